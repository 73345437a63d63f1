// The engine behind the Projex functions (internal; the tests reach it through
// Projex_Engine()).
#pragma once

#include "Matrix.h"

#include <memory>
#include <string>
#include <vector>

// One training picture, kept compactly where that loses nothing: a picture normalised from
// grey bytes has at most 256 distinct values, so it is kept as one byte per element indexing
// a table of its distinct values (ascending by bit pattern, so a picture and its mirror image
// share one table), an eighth of the doubles. A picture with more distinct values keeps them
// all. A mirror image (each row reversed) of the picture loaded just before it shares that
// picture's bytes as well. Decoding gives back every element bit for bit.
class CSample {
public:
    // Keeps rows × cols values of image; previous, when given, is the sample loaded just
    // before, whose table is shared when equal. False (and the sample left empty) when
    // there is no memory for it.
    bool Load(const double* image, int rows, int cols, const CSample* previous);
    // The picture as it was loaded; 0 × 0 when none was.
    void Decode(CMatrix& out) const;

private:
    int Rows = 0;
    int Cols = 0;
    std::shared_ptr<const std::vector<unsigned char>> Codes;
    bool Mirrored = false;  // Codes are read with every row reversed
    std::shared_ptr<const std::vector<double>> Table;  // null: Values holds the elements
    std::vector<double> Values;
};

class CProjex {
public:
    virtual ~CProjex();

    void Init(int sampleCount, int rows, int cols);
    void LoadSample(int index, const double* image);
    void CalcAm();
    void CalcXd();
    void CalcZq();
    void GetTrainVector(int index, double* out);
    void GetTestVector(const double* image, double* out);
    void ReadAm();
    void ReadXd();
    void ReadZq();
    // The model file `file` ("Am.dat", ...) in the model folder.
    std::string ModelPath(const char* file) const;

    int TSPDimR = 0;  // d: columns of Xd
    int TSPDimC = 0;  // q: rows of Zq
    std::vector<CSample> Samples;
    CMatrix Am;
    CMatrix ColumnScatter;      // c × c, diagonalised in place by CalcXd
    CMatrix RowScatter;         // m × m, diagonalised in place by CalcZq
    CMatrix ColumnEigenvectors; // columns, by descending eigenvalue
    CMatrix RowEigenvectors;    // rows, by descending eigenvalue
    CMatrix Xd;
    CMatrix Zq;
    CMatrix TestImage;
    CMatrix TrainImage;  // the decoded sample of GetTrainVector
    std::vector<double> ColumnEigenvalues;
    std::vector<double> RowEigenvalues;
    int SampleCount = 0;
    int ImageRows = 0;
    int ImageCols = 0;
    const int* EnergyRef = nullptr;  // caller's energy ratio in percent, not owned
    // Where the model files are written and read; a training can be sent to a folder of its
    // own and moved into place whole by the caller.
    std::string ModelFolder = "Data";

private:
    double Energy() const;
    // Writes picture s minus Am into out (m × c, or c × m when transposed).
    void Centre(const CMatrix& s, double* out, bool transposed) const;
    bool Scatter(bool rowDirection, CMatrix& scatter) const;
    void Project(const CMatrix& a, double* out);

    std::vector<double> Centred;  // scratch of Project: A − Am
    std::vector<double> Partial;  // scratch of Project: Zq · (A − Am)
};

// The smallest count k of leading eigenvalues (sorted, descending) whose sum reaches the
// share energy (a fraction) of the sum of all count values.
int EnergyDimension(const double* values, int count, double energy);

// The process-wide engine, or null before Projex_Creat.
CProjex* Projex_Engine();
