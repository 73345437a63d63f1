/* Projex: two-directional two-dimensional PCA, (2D)²PCA, of face pictures.
 *
 * Learns a mean image Am (m × c), a column-direction projection Xd (c × d) and a
 * row-direction projection Zq (q × m) from training pictures, keeps them in the text
 * files "Data/Am.dat", "Data/Xd.dat", "Data/Zq.dat" (relative to the current directory),
 * and turns a picture A into the feature vector Zq · (A − Am) · Xd, q × d values written
 * row by row. One engine per process; calls come from one thread at a time. No function
 * reports an error; a missing model file leaves zeros.
 */
#ifndef PROJEX_H
#define PROJEX_H

#define PROJEX_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the engine (replacing any earlier one). */
PROJEX_API void Projex_Creat(void);
/* Destroys the engine and everything it holds. */
PROJEX_API void Projex_Exit(void);
/* Keeps the address of the energy ratio in percent (80..100); the caller keeps the int alive. */
PROJEX_API void Projex_SetEnergy(const int* energyPercent);
/* Sets picture rows, columns and the kept dimensions d (dimR) and q (dimC) before reading model files. */
PROJEX_API void Projex_SetPara(int rows, int cols, int dimR, int dimC);
/* Starts a training set of sampleCount pictures of rows × cols, dropping any earlier one. */
PROJEX_API void Projex_Init(int sampleCount, int rows, int cols);
/* Copies rows × cols doubles (row by row, caller-owned) as training picture index. */
PROJEX_API void Projex_LoadSample(int index, const double* image);
/* Computes the mean image and saves "Data/Am.dat". */
PROJEX_API void Projex_CalcAm(void);
/* Computes the column projection Xd and d by the energy ratio; saves "Data/Xd.dat". */
PROJEX_API void Projex_CalcXd(void);
/* Computes the row projection Zq and q by the energy ratio; saves "Data/Zq.dat". */
PROJEX_API void Projex_CalcZq(void);
/* d, the number of columns of Xd (feature matrix columns). */
PROJEX_API int Projex_GetTSPDimR(void);
/* q, the number of rows of Zq (feature matrix rows). */
PROJEX_API int Projex_GetTSPDimC(void);
/* Writes the d·q feature values of training picture index into the caller's out. */
PROJEX_API void Projex_GetTrainVector(int index, double* out);
/* Projects rows × cols doubles of image (caller-owned) into the caller's d·q values at out. */
PROJEX_API void Projex_GetTestVector(const double* image, double* out);
/* Reads Am (rows × cols) from "Data/Am.dat". */
PROJEX_API void Projex_ReadAm(void);
/* Reads Xd (cols × d) from "Data/Xd.dat". */
PROJEX_API void Projex_ReadXd(void);
/* Reads Zq (q × rows) from "Data/Zq.dat". */
PROJEX_API void Projex_ReadZq(void);
/* Folder (UTF-8 path, copied) in place of "Data" for the model files written and read from now on; null or "" restores "Data". */
PROJEX_API void Projex_SetModelFolder(const char* folder);

#ifdef __cplusplus
}
#endif

#endif
