// Two-directional two-dimensional PCA: D. Zhang and Z.-H. Zhou, "(2D)²PCA: Two-directional
// two-dimensional PCA for efficient face representation and recognition", Neurocomputing
// 69 (2005) 224-231. The column projection is the 2DPCA of J. Yang et al., IEEE PAMI 26
// (2004); the row projection is the same analysis of the transposed pictures.
#include "Projex.h"
#include "ProjexEngine.h"

#include <ModelText.h>
#include <Vec4.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace {

const char* const kAmFile = "Am.dat";
const char* const kXdFile = "Xd.dat";
const char* const kZqFile = "Zq.dat";
const double kEigenEps = 1e-7;

std::unique_ptr<CProjex> g_projex;

void SaveMatrix(const char* path, const CMatrix& m)
{
    vizara::CModelTextFile file(path, "w");
    if (!file)
        return;
    for (int i = 0; i < m.GetRows(); ++i) {
        for (int j = 0; j < m.GetCols(); ++j)
            file.WriteValue(m(i, j));
        file.EndRow();
    }
}

// A value that does not scan takes the last value read before it (0.0 at the start), so
// a damaged file still yields a matrix of the expected shape and never more than it.
void ReadMatrix(const char* path, CMatrix& m, int rows, int cols)
{
    m.Init(rows, cols);
    vizara::CModelTextFile file(path, "r");
    if (!file)
        return;
    double value = 0.0;
    for (int i = 0; i < m.GetRows(); ++i) {
        for (int j = 0; j < m.GetCols(); ++j) {
            file.ReadValue(&value);
            m.Set(i, j, value);
        }
        file.SkipRowEnd();
    }
}

// Adds x_r x_rᵀ for the rows r = 0..rows-1 of x (rows × k, in ascending r) to the rows
// aBegin..aEnd-1 of the lower triangle of g (k × k); a few elements right of the diagonal
// are summed too and later overwritten from the lower triangle. Every element of g stays
// one running sum with its terms in ascending r. Two rows of g and sixteen columns are
// carried in registers across all r, which gives the processor four independent chains of
// additions and reads each picture row once per block instead of once per element.
// Clones are chosen by an ifunc resolver during relocation, before a sanitizer run-time is ready.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void AddGram(const double* x, int rows, int k, double* g, int aBegin, int aEnd)
{
    using vizara::Vec4;
    constexpr int W = 16;
    for (int a = aBegin; a < aEnd; a += 2) {
        const bool pair = a + 1 < aEnd;
        const int a1 = pair ? a + 1 : a;
        double* g0 = g + static_cast<size_t>(a) * k;
        double* g1 = g + static_cast<size_t>(a1) * k;
        int b0 = 0;
        for (; b0 <= a1 && b0 + W <= k; b0 += W) {
            Vec4 p0 = vizara::Load4(g0 + b0), p1 = vizara::Load4(g0 + b0 + 4), p2 = vizara::Load4(g0 + b0 + 8),
                 p3 = vizara::Load4(g0 + b0 + 12);
            Vec4 q0 = vizara::Load4(g1 + b0), q1 = vizara::Load4(g1 + b0 + 4), q2 = vizara::Load4(g1 + b0 + 8),
                 q3 = vizara::Load4(g1 + b0 + 12);
            for (int r = 0; r < rows; ++r) {
                const double* xr = x + static_cast<size_t>(r) * k;
                const Vec4 x0 = vizara::Splat4(xr[a]);
                const Vec4 x1 = vizara::Splat4(xr[a1]);
                const Vec4 v0 = vizara::Load4(xr + b0), v1 = vizara::Load4(xr + b0 + 4),
                           v2 = vizara::Load4(xr + b0 + 8), v3 = vizara::Load4(xr + b0 + 12);
                p0 += x0 * v0;
                p1 += x0 * v1;
                p2 += x0 * v2;
                p3 += x0 * v3;
                q0 += x1 * v0;
                q1 += x1 * v1;
                q2 += x1 * v2;
                q3 += x1 * v3;
            }
            vizara::Store4(g0 + b0, p0);
            vizara::Store4(g0 + b0 + 4, p1);
            vizara::Store4(g0 + b0 + 8, p2);
            vizara::Store4(g0 + b0 + 12, p3);
            if (pair) {
                vizara::Store4(g1 + b0, q0);
                vizara::Store4(g1 + b0 + 4, q1);
                vizara::Store4(g1 + b0 + 8, q2);
                vizara::Store4(g1 + b0 + 12, q3);
            }
        }
        for (; b0 <= a1; ++b0) {  // columns left over when k is not a multiple of W
            double acc0 = g0[b0];
            double acc1 = g1[b0];
            for (int r = 0; r < rows; ++r) {
                const double* xr = x + static_cast<size_t>(r) * k;
                acc0 += xr[a] * xr[b0];
                acc1 += xr[a1] * xr[b0];
            }
            g0[b0] = acc0;
            if (pair)
                g1[b0] = acc1;
        }
    }
}

// Divides every column (or row) by its Euclidean length, the squares summed in ascending order.
void ScaleToUnitLength(CMatrix& m, bool columns)
{
    const int vectors = columns ? m.GetCols() : m.GetRows();
    const int length = columns ? m.GetRows() : m.GetCols();
    auto at = [&](int v, int j) { return columns ? m(j, v) : m(v, j); };
    for (int v = 0; v < vectors; ++v) {
        double squares = 0.0;
        for (int j = 0; j < length; ++j)
            squares += at(v, j) * at(v, j);
        const double norm = std::sqrt(squares);
        for (int j = 0; j < length; ++j) {
            const double scaled = at(v, j) / norm;
            if (columns)
                m.Set(j, v, scaled);
            else
                m.Set(v, j, scaled);
        }
    }
}

template <class F>
void WithEngine(F&& f) noexcept
{
    if (!g_projex)
        return;
    try {
        f(*g_projex);
    } catch (...) {
        // Nothing may unwind into a C caller; a failed step leaves the model as it was.
    }
}

}  // namespace

int EnergyDimension(const double* values, int count, double energy)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += values[i];
    int k = 0;
    double total = 0.0;
    // Strict comparisons: a ratio that cannot be decided (0/0) counts as reached.
    if (total / sum < energy) {
        do {
            total = total + values[k];
            k = k + 1;
        } while (total / sum < energy && k < count);
    }
    return k;
}

CProjex::~CProjex() = default;

double CProjex::Energy() const { return EnergyRef != nullptr ? *EnergyRef / 100.0 : 0.0; }

void CProjex::Init(int sampleCount, int rows, int cols)
{
    ImageRows = rows;
    ImageCols = cols;
    SampleCount = 0;
    std::vector<CSample>().swap(Samples);
    if (sampleCount > 0) {
        Samples.resize(static_cast<size_t>(sampleCount));
        SampleCount = sampleCount;
    }
}

bool CSample::Load(const double* image, int rows, int cols, const CSample* previous)
{
    *this = CSample();
    if (rows < 0 || cols < 0)
        return false;
    const std::size_t size = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    // Distinct bit patterns (so -0.0 and +0.0, or two NaNs, stay apart) in a small hash
    // table, up to 256 of them.
    constexpr int kSlots = 1024;
    std::uint64_t keys[kSlots];
    short ids[kSlots];
    std::fill(ids, ids + kSlots, static_cast<short>(-1));
    std::uint64_t distinct[256];
    int count = 0;
    try {
        std::vector<unsigned char> codes(size);
        for (std::size_t e = 0; e < size && count <= 256; ++e) {
            std::uint64_t bits;
            std::memcpy(&bits, image + e, sizeof bits);
            unsigned slot = static_cast<unsigned>((bits * 0x9E3779B97F4A7C15ull) >> 54);
            while (ids[slot] >= 0 && keys[slot] != bits)
                slot = (slot + 1) % kSlots;
            if (ids[slot] < 0) {
                if (count == 256) {
                    count = 257;
                    break;
                }
                keys[slot] = bits;
                ids[slot] = static_cast<short>(count);
                distinct[count++] = bits;
            }
            codes[e] = static_cast<unsigned char>(ids[slot]);
        }
        if (count > 256) {
            std::vector<unsigned char>().swap(codes);
            Values.assign(image, image + size);
        } else {
            int order[256];
            for (int k = 0; k < count; ++k)
                order[k] = k;
            std::sort(order, order + count, [&](int a, int b) { return distinct[a] < distinct[b]; });
            unsigned char rank[256];
            std::vector<double> table(static_cast<std::size_t>(count));
            for (int k = 0; k < count; ++k) {
                rank[order[k]] = static_cast<unsigned char>(k);
                std::memcpy(&table[static_cast<std::size_t>(k)], &distinct[order[k]], sizeof(double));
            }
            for (unsigned char& code : codes)
                code = rank[code];
            if (previous != nullptr && previous->Table && previous->Table->size() == table.size() &&
                std::memcmp(previous->Table->data(), table.data(), table.size() * sizeof(double)) == 0)
                Table = previous->Table;
            else
                Table = std::make_shared<const std::vector<double>>(std::move(table));
            // The mirror image of the previous picture: the same bytes, read with rows reversed.
            bool mirror = Table == (previous != nullptr ? previous->Table : nullptr) && !previous->Mirrored &&
                          previous->Codes && previous->Rows == rows && previous->Cols == cols;
            for (int y = 0; mirror && y < rows; ++y) {
                const unsigned char* mine = codes.data() + static_cast<std::size_t>(y) * cols;
                const unsigned char* theirs = previous->Codes->data() + static_cast<std::size_t>(y) * cols;
                for (int x = 0; x < cols; ++x)
                    mirror = mirror && mine[x] == theirs[cols - 1 - x];
            }
            if (mirror) {
                Codes = previous->Codes;
                Mirrored = true;
            } else {
                Codes = std::make_shared<const std::vector<unsigned char>>(std::move(codes));
            }
        }
    } catch (const std::bad_alloc&) {
        *this = CSample();
        return false;
    } catch (const std::length_error&) {
        *this = CSample();
        return false;
    }
    Rows = rows;
    Cols = cols;
    return true;
}

void CSample::Decode(CMatrix& out) const
{
    if (out.GetRows() != Rows || out.GetCols() != Cols)
        out.Init(Rows, Cols);
    if (out.GetRows() != Rows || out.GetCols() != Cols)
        return;
    double* data = out.GetData();
    if (Table && Mirrored) {
        const double* table = Table->data();
        const unsigned char* codes = Codes->data();
        for (int y = 0; y < Rows; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * Cols;
            for (int x = 0; x < Cols; ++x)
                data[row + x] = table[codes[row + Cols - 1 - x]];
        }
    } else if (Table) {
        const double* table = Table->data();
        const unsigned char* codes = Codes->data();
        for (std::size_t e = 0, size = Codes->size(); e < size; ++e)
            data[e] = table[codes[e]];
    } else if (!Values.empty()) {
        std::memcpy(data, Values.data(), Values.size() * sizeof(double));
    }
}

void CProjex::LoadSample(int index, const double* image)
{
    if (index < 0 || index >= SampleCount || image == nullptr)
        return;
    const CSample* previous = index > 0 ? &Samples[static_cast<size_t>(index) - 1] : nullptr;
    Samples[static_cast<size_t>(index)].Load(image, ImageRows, ImageCols, previous);
}

void CProjex::CalcAm()
{
    const int m = std::max(ImageRows, 0);
    const int c = std::max(ImageCols, 0);
    CMatrix sum(m, c);
    double* out = sum.GetData();
    CMatrix s;
    for (const CSample& sample : Samples) {
        sample.Decode(s);
        if (s.GetRows() == m && s.GetCols() == c) {
            const double* in = s.GetData();
            for (size_t e = 0, size = static_cast<size_t>(m) * c; e < size; ++e)
                out[e] += in[e];
        } else {
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < c; ++j)
                    out[static_cast<size_t>(i) * c + j] += s.At(i, j);
        }
    }
    Am = sum / static_cast<double>(SampleCount);
    SaveMatrix(ModelPath(kAmFile).c_str(), Am);
}

void CProjex::Centre(const CMatrix& s, double* out, bool transposed) const
{
    const int m = std::max(ImageRows, 0);
    const int c = std::max(ImageCols, 0);
    const bool exact = s.GetRows() == m && s.GetCols() == c && Am.GetRows() == m && Am.GetCols() == c;
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < c; ++j) {
            const double v = exact ? s(i, j) - Am(i, j) : s.At(i, j) - Am.At(i, j);
            if (transposed)
                out[static_cast<size_t>(j) * m + i] = v;
            else
                out[static_cast<size_t>(i) * c + j] = v;
        }
    }
}

// The scatter matrices are summed picture by picture instead of being formed from a stack
// of all centred pictures and its transposed copy; every element still sums its terms in
// stack order (pictures in index order, then their rows or columns in order), so the
// result is the same number for number. The two halves of the triangle go to two threads
// when the work is large enough to pay for one.
bool CProjex::Scatter(bool rowDirection, CMatrix& scatter) const
{
    const int m = std::max(ImageRows, 0);
    const int c = std::max(ImageCols, 0);
    const int k = rowDirection ? m : c;
    const int len = rowDirection ? c : m;
    if (!scatter.Init(k, k))
        return false;
    double* g = scatter.GetData();

    auto work = [&](int aBegin, int aEnd) {
        std::vector<double> x(static_cast<size_t>(m) * c);
        CMatrix s;
        for (const CSample& sample : Samples) {
            sample.Decode(s);
            Centre(s, x.data(), rowDirection);
            AddGram(x.data(), len, k, g, aBegin, aEnd);
        }
    };

    const double flops = static_cast<double>(Samples.size()) * len * k * k;
    const int split = static_cast<int>(k / std::sqrt(2.0));
    bool threaded = false;
    if (flops > 4e6 && split > 0 && std::thread::hardware_concurrency() > 1) {
        bool workerFailed = false;
        try {
            std::thread worker([&] {
                try {
                    work(split, k);
                } catch (...) {
                    workerFailed = true;
                }
            });
            threaded = true;
            try {
                work(0, split);
            } catch (...) {
                worker.join();
                throw;
            }
            worker.join();
        } catch (const std::system_error&) {
            if (threaded)
                throw;
        }
        if (workerFailed)
            return false;
    }
    if (!threaded)
        work(0, k);

    for (int a = 0; a < k; ++a)
        for (int b = 0; b < a; ++b)
            g[static_cast<size_t>(b) * k + a] = g[static_cast<size_t>(a) * k + b];
    return true;
}

void CProjex::CalcXd()
{
    const int c = std::max(ImageCols, 0);
    if (!Scatter(false, ColumnScatter))
        return;
    std::vector<double>(static_cast<size_t>(c), 0.0).swap(ColumnEigenvalues);
    if (!ColumnScatter.SymmetricEigen(ColumnEigenvalues.data(), ColumnEigenvectors, kEigenEps))
        return;
    CMatrix::SortEigenPairs(ColumnEigenvalues.data(), ColumnEigenvectors, 0, 0, c - 1);
    const int d = EnergyDimension(ColumnEigenvalues.data(), c, Energy());
    TSPDimR = d;

    Xd.Init(c, d);
    Xd.CopyColumnsFrom(0, ColumnEigenvectors, d);
    ScaleToUnitLength(Xd, true);
    SaveMatrix(ModelPath(kXdFile).c_str(), Xd);
}

void CProjex::CalcZq()
{
    const int m = std::max(ImageRows, 0);
    if (!Scatter(true, RowScatter))
        return;
    std::vector<double>(static_cast<size_t>(m), 0.0).swap(RowEigenvalues);
    if (!RowScatter.SymmetricEigen(RowEigenvalues.data(), RowEigenvectors, kEigenEps))
        return;
    CMatrix::SortEigenPairs(RowEigenvalues.data(), RowEigenvectors, 0, 0, m - 1);
    RowEigenvectors = RowEigenvectors.Transpose();
    const int q = EnergyDimension(RowEigenvalues.data(), m, Energy());
    TSPDimC = q;

    Zq.Init(q, m);
    Zq.CopyRowsFrom(0, RowEigenvectors, q);
    ScaleToUnitLength(Zq, false);
    SaveMatrix(ModelPath(kZqFile).c_str(), Zq);
}

// Y = Zq · (A − Am) · Xd, the left product first, each element one running sum over its
// inner index in ascending order. The loop orders keep the innermost loop on contiguous
// rows, and the scratch buffers live in the engine so that a call allocates nothing.
void CProjex::Project(const CMatrix& a, double* out)
{
    const int m = ImageRows;
    const int c = ImageCols;
    const int d = TSPDimR;
    const int q = TSPDimC;
    if (out == nullptr || d < 0 || q < 0)
        return;
    const bool shapesAgree = m >= 0 && c >= 0 && a.GetRows() == m && a.GetCols() == c &&
                             Am.GetRows() == m && Am.GetCols() == c && Zq.GetRows() == q &&
                             Zq.GetCols() == m && Xd.GetRows() == c && Xd.GetCols() == d;
    if (!shapesAgree) {
        // A model that does not fit the dimensions (files not read after new dimensions):
        // the same arithmetic on the matrices as they are, missing elements reading 0.
        const CMatrix y = (Zq * (a - Am)) * Xd;
        for (int r = 0; r < q; ++r)
            for (int k = 0; k < d; ++k)
                out[static_cast<size_t>(r) * d + k] = y.At(r, k);
        return;
    }

    const size_t mc = static_cast<size_t>(m) * c;
    if (Centred.size() != mc)
        Centred.resize(mc);
    if (Partial.size() != static_cast<size_t>(q) * c)
        Partial.resize(static_cast<size_t>(q) * c);
    const double* src = a.GetData();
    const double* mean = Am.GetData();
    for (size_t e = 0; e < mc; ++e)
        Centred[e] = src[e] - mean[e];

    MultiplyInto(Zq.GetData(), q, m, Centred.data(), c, Partial.data());
    MultiplyInto(Partial.data(), q, c, Xd.GetData(), d, out);
}

void CProjex::GetTrainVector(int index, double* out)
{
    if (index < 0 || index >= SampleCount)
        return;
    Samples[static_cast<size_t>(index)].Decode(TrainImage);
    Project(TrainImage, out);
}

void CProjex::GetTestVector(const double* image, double* out)
{
    if (image == nullptr)
        return;
    if (TestImage.GetRows() != ImageRows || TestImage.GetCols() != ImageCols)
        TestImage.Init(ImageRows, ImageCols);
    std::memcpy(TestImage.GetData(), image,
                sizeof(double) * static_cast<size_t>(TestImage.GetRows()) * TestImage.GetCols());
    Project(TestImage, out);
}

void CProjex::ReadAm() { ReadMatrix(ModelPath(kAmFile).c_str(), Am, ImageRows, ImageCols); }
void CProjex::ReadXd() { ReadMatrix(ModelPath(kXdFile).c_str(), Xd, ImageCols, TSPDimR); }
void CProjex::ReadZq() { ReadMatrix(ModelPath(kZqFile).c_str(), Zq, TSPDimC, ImageRows); }

std::string CProjex::ModelPath(const char* file) const { return ModelFolder + "/" + file; }

CProjex* Projex_Engine() { return g_projex.get(); }

extern "C" {

void Projex_Creat(void)
{
    try {
        g_projex = std::make_unique<CProjex>();
    } catch (...) {
        g_projex.reset();
    }
}

void Projex_Exit(void) { g_projex.reset(); }

void Projex_SetEnergy(const int* energyPercent)
{
    WithEngine([&](CProjex& e) { e.EnergyRef = energyPercent; });
}

void Projex_SetPara(int rows, int cols, int dimR, int dimC)
{
    WithEngine([&](CProjex& e) {
        e.ImageRows = rows;
        e.ImageCols = cols;
        e.TSPDimR = dimR;
        e.TSPDimC = dimC;
    });
}

void Projex_Init(int sampleCount, int rows, int cols)
{
    WithEngine([&](CProjex& e) { e.Init(sampleCount, rows, cols); });
}

void Projex_LoadSample(int index, const double* image)
{
    WithEngine([&](CProjex& e) { e.LoadSample(index, image); });
}

void Projex_CalcAm(void) { WithEngine([](CProjex& e) { e.CalcAm(); }); }
void Projex_CalcXd(void) { WithEngine([](CProjex& e) { e.CalcXd(); }); }
void Projex_CalcZq(void) { WithEngine([](CProjex& e) { e.CalcZq(); }); }

int Projex_GetTSPDimR(void) { return g_projex ? g_projex->TSPDimR : 0; }
int Projex_GetTSPDimC(void) { return g_projex ? g_projex->TSPDimC : 0; }

void Projex_GetTrainVector(int index, double* out)
{
    WithEngine([&](CProjex& e) { e.GetTrainVector(index, out); });
}

void Projex_GetTestVector(const double* image, double* out)
{
    WithEngine([&](CProjex& e) { e.GetTestVector(image, out); });
}

void Projex_ReadAm(void) { WithEngine([](CProjex& e) { e.ReadAm(); }); }
void Projex_ReadXd(void) { WithEngine([](CProjex& e) { e.ReadXd(); }); }
void Projex_ReadZq(void) { WithEngine([](CProjex& e) { e.ReadZq(); }); }

void Projex_SetModelFolder(const char* folder)
{
    WithEngine([folder](CProjex& e) { e.ModelFolder = folder != nullptr && *folder != '\0' ? folder : "Data"; });
}

}  // extern "C"
