#include "Projex.h"
#include "ProjexEngine.h"

#include <TestFolder.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using vizara::test::ReadText;
using vizara::test::WriteText;

// Each test runs in a fresh working folder with a Data/ subfolder and its own engine.
class ProjexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Projex_Creat();
        Projex_SetEnergy(&energy);
    }
    void TearDown() override { Projex_Exit(); }

    void Train(const std::vector<std::vector<double>>& samples, int rows, int cols)
    {
        Projex_Init(static_cast<int>(samples.size()), rows, cols);
        for (size_t i = 0; i < samples.size(); ++i)
            Projex_LoadSample(static_cast<int>(i), samples[i].data());
        Projex_CalcAm();
        Projex_CalcXd();
        Projex_CalcZq();
    }

    static std::vector<std::vector<double>> RandomFaces(int count, int rows, int cols, unsigned seed)
    {
        // Smooth random pictures with a shared structure, so that the spectrum falls off
        // the way it does for faces.
        std::mt19937 gen(seed);
        std::normal_distribution<double> g;
        std::vector<std::vector<double>> out(count, std::vector<double>(static_cast<size_t>(rows) * cols));
        for (auto& s : out) {
            const double a = g(gen), b = g(gen), c = g(gen);
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < cols; ++j)
                    s[static_cast<size_t>(i) * cols + j] = a * std::sin(0.1 * i) + b * std::cos(0.13 * j) +
                                                           c * std::sin(0.05 * i * j) + 0.3 * g(gen);
        }
        return out;
    }

    vizara::test::TestFolder folder;
    int energy = 80;
};

TEST_F(ProjexTest, TwoSampleExampleEndToEnd)
{
    Train({{1, 2, 3, 4}, {3, 2, 1, 0}}, 2, 2);
    const CProjex& e = *Projex_Engine();

    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ(e.Am(i, j), 2.0);
    EXPECT_NEAR(e.ColumnEigenvalues[0], 6.0 + 2.0 * std::sqrt(5.0), 1e-9);  // 10.4721360...
    EXPECT_NEAR(e.ColumnEigenvalues[1], 6.0 - 2.0 * std::sqrt(5.0), 1e-9);  // 1.5278640...
    EXPECT_NEAR(e.RowEigenvalues[0], 10.4721360, 1e-7);
    EXPECT_NEAR(e.RowEigenvalues[1], 1.5278640, 1e-7);

    ASSERT_EQ(Projex_GetTSPDimR(), 1);
    ASSERT_EQ(Projex_GetTSPDimC(), 1);
    EXPECT_NEAR(e.Xd(0, 0), 0.5257311, 1e-7);
    EXPECT_NEAR(e.Xd(1, 0), 0.8506508, 1e-7);
    EXPECT_NEAR(e.Zq(0, 0), -0.2297529, 1e-7);
    EXPECT_NEAR(e.Zq(0, 1), 0.9732490, 1e-7);

    double v0 = 0, v1 = 0, t = 99;
    Projex_GetTrainVector(0, &v0);
    Projex_GetTrainVector(1, &v1);
    EXPECT_NEAR(v0, 2.2882456, 1e-7);
    EXPECT_NEAR(v1, -2.2882456, 1e-7);
    const double mean[4] = {2, 2, 2, 2};
    Projex_GetTestVector(mean, &t);
    EXPECT_EQ(t, 0.0);

    EXPECT_EQ(ReadText("Data/Am.dat"), "2.0000,\t2.0000,\t\n2.0000,\t2.0000,\t\n");
    EXPECT_EQ(ReadText("Data/Xd.dat"), "0.5257,\t\n0.8507,\t\n");
    EXPECT_EQ(ReadText("Data/Zq.dat"), "-0.2298,\t0.9732,\t\n");
}

TEST_F(ProjexTest, ScattersAreTheSumsOverTheCentredSamples)
{
    // Before diagonalisation the scatters are the stack products of the example.
    Projex_Init(2, 2, 2);
    const double s0[4] = {1, 2, 3, 4}, s1[4] = {3, 2, 1, 0};
    Projex_LoadSample(0, s0);
    Projex_LoadSample(1, s1);
    Projex_CalcAm();
    energy = 0;  // nothing kept; the scatter itself is what is looked at
    CProjex& e = *Projex_Engine();
    // Diagonalisation overwrites the scatter, so compare the off-diagonal trace: the sum of
    // the eigenvalues equals the trace of [[4, 4], [4, 8]] and of [[2, -2], [-2, 10]].
    Projex_CalcXd();
    Projex_CalcZq();
    EXPECT_NEAR(e.ColumnEigenvalues[0] + e.ColumnEigenvalues[1], 12.0, 1e-12);
    EXPECT_NEAR(e.RowEigenvalues[0] + e.RowEigenvalues[1], 12.0, 1e-12);
    EXPECT_NEAR(e.ColumnEigenvalues[0] * e.ColumnEigenvalues[1], 4.0 * 8 - 4 * 4, 1e-9);
    EXPECT_NEAR(e.RowEigenvalues[0] * e.RowEigenvalues[1], 2.0 * 10 - 2 * 2, 1e-9);
    EXPECT_EQ(Projex_GetTSPDimR(), 0);
    EXPECT_EQ(Projex_GetTSPDimC(), 0);
}

TEST_F(ProjexTest, ModelIsNumberForNumberTheStackedComputation)
{
    // Large enough (20 pictures of 64 × 64) for the scatter to be split over two threads.
    const int m = 64, c = 64;
    const auto faces = RandomFaces(20, m, c, 3);
    energy = 95;
    Projex_Init(static_cast<int>(faces.size()), m, c);
    for (size_t i = 0; i < faces.size(); ++i)
        Projex_LoadSample(static_cast<int>(i), faces[i].data());
    Projex_CalcAm();
    const CProjex& e = *Projex_Engine();

    // The same model the long way: stacks, transposed copies, CMatrix products.
    const int n = static_cast<int>(faces.size());
    CMatrix columnStack(n * m, c), rowStack(m, n * c);
    for (int i = 0; i < n; ++i) {
        CMatrix s(m, c);
        for (int r = 0; r < m; ++r)
            for (int k = 0; k < c; ++k)
                s.Set(r, k, faces[i][static_cast<size_t>(r) * c + k]);
        const CMatrix centred = s - e.Am;
        columnStack.CopyRowsFrom(i * m, centred, i * m + m);
        rowStack.CopyColumnsFrom(i * c, centred, i * c + c);
    }
    CMatrix columnScatter = columnStack.Transpose() * columnStack;
    CMatrix rowScatter = rowStack * rowStack.Transpose();

    Projex_CalcXd();
    Projex_CalcZq();
    std::vector<double> cValues(c), rValues(m);
    CMatrix cVectors, rVectors;
    ASSERT_TRUE(columnScatter.SymmetricEigen(cValues.data(), cVectors, 1e-7));
    ASSERT_TRUE(rowScatter.SymmetricEigen(rValues.data(), rVectors, 1e-7));
    CMatrix::SortEigenPairs(cValues.data(), cVectors, 0, 0, c - 1);
    CMatrix::SortEigenPairs(rValues.data(), rVectors, 0, 0, m - 1);
    for (int k = 0; k < c; ++k)
        ASSERT_EQ(e.ColumnEigenvalues[k], cValues[k]) << k;
    for (int k = 0; k < m; ++k)
        ASSERT_EQ(e.RowEigenvalues[k], rValues[k]) << k;

    const int d = Projex_GetTSPDimR(), q = Projex_GetTSPDimC();
    ASSERT_GT(d, 0);
    ASSERT_LT(d, c);
    ASSERT_GT(q, 0);
    for (int k = 0; k < d; ++k) {  // unit columns
        double s = 0;
        for (int j = 0; j < c; ++j)
            s += e.Xd(j, k) * e.Xd(j, k);
        EXPECT_NEAR(s, 1.0, 1e-12);
    }
    for (int k = 0; k < q; ++k) {  // unit rows
        double s = 0;
        for (int j = 0; j < m; ++j)
            s += e.Zq(k, j) * e.Zq(k, j);
        EXPECT_NEAR(s, 1.0, 1e-12);
    }

    // Feature vectors: Zq · (A − Am) · Xd with the left product first.
    std::vector<double> out(static_cast<size_t>(d) * q), test(static_cast<size_t>(d) * q);
    for (int i : {0, 7, 19}) {
        CMatrix a(m, c);
        for (int r = 0; r < m; ++r)
            for (int k = 0; k < c; ++k)
                a.Set(r, k, faces[i][static_cast<size_t>(r) * c + k]);
        // Written out plainly here so that the check does not share the library's kernels.
        std::vector<double> t(static_cast<size_t>(q) * c, 0.0), y(static_cast<size_t>(q) * d, 0.0);
        for (int r = 0; r < q; ++r)
            for (int j = 0; j < c; ++j) {
                double sum = 0.0;
                for (int k = 0; k < m; ++k)
                    sum += e.Zq(r, k) * (a(k, j) - e.Am(k, j));
                t[static_cast<size_t>(r) * c + j] = sum;
            }
        for (int r = 0; r < q; ++r)
            for (int k = 0; k < d; ++k) {
                double sum = 0.0;
                for (int j = 0; j < c; ++j)
                    sum += t[static_cast<size_t>(r) * c + j] * e.Xd(j, k);
                y[static_cast<size_t>(r) * d + k] = sum;
            }
        Projex_GetTrainVector(i, out.data());
        Projex_GetTestVector(faces[i].data(), test.data());
        for (int r = 0; r < q; ++r)
            for (int k = 0; k < d; ++k) {
                ASSERT_EQ(out[static_cast<size_t>(r) * d + k], y[static_cast<size_t>(r) * d + k]);
                ASSERT_EQ(test[static_cast<size_t>(r) * d + k], y[static_cast<size_t>(r) * d + k]);
            }
    }
}

// Samples are kept compactly where that is lossless; every kind of picture must come back
// bit for bit: few distinct values (with -0.0 beside +0.0 and NaNs of two payloads, which a
// comparison of values would merge), exactly 256, 257 (kept whole), each with mirror images.
TEST(ProjexSamples, DecodeGivesBackEveryBitOfTheLoadedPicture)
{
    const double nanA = std::numeric_limits<double>::quiet_NaN();
    const double nanB = -nanA;
    struct Case {
        const char* name;
        int distinct;  // values i % distinct, scaled
        std::vector<double> specials;
    };
    const Case cases[] = {{"few with signed zeros and NaNs", 7, {0.0, -0.0, nanA, nanB}},
                          {"exactly 256", 256, {}},
                          {"257, kept whole", 257, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> picture(64 * 64);
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = static_cast<double>((i * 37) % c.distinct) / 3.0 - 20.0;
        for (size_t k = 0; k < c.specials.size(); ++k)
            picture[100 * k + 5] = c.specials[k];
        // Its mirror image (which shares its bytes), then the mirror turned upside down
        // (which does not) after the mirror.
        std::vector<double> mirror(picture.size()), turned(picture.rbegin(), picture.rend());
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                mirror[64 * y + x] = picture[64 * y + 63 - x];
        CSample first, second, third;
        ASSERT_TRUE(first.Load(picture.data(), 64, 64, nullptr));
        ASSERT_TRUE(second.Load(mirror.data(), 64, 64, &first));
        ASSERT_TRUE(third.Load(turned.data(), 64, 64, &second));
        for (const auto& [sample, expected] :
             {std::pair{&first, &picture}, std::pair{&second, &mirror}, std::pair{&third, &turned}}) {
            CMatrix out;
            sample->Decode(out);
            ASSERT_EQ(out.GetRows(), 64);
            ASSERT_EQ(out.GetCols(), 64);
            EXPECT_EQ(std::memcmp(out.GetData(), expected->data(), expected->size() * sizeof(double)), 0);
        }
    }
    CSample never;
    CMatrix out(2, 2);
    never.Decode(out);
    EXPECT_EQ(out.GetRows() * out.GetCols(), 0);  // not loaded: an empty matrix, as before any load
}

TEST(ProjexEnergyRule, SmallestCountReachingTheShare)
{
    struct Case {
        std::vector<double> values;
        double energy;
        int expected;
    };
    const Case cases[] = {
        {{10, 4, 1, 0}, 0.8, 2},
        {{10, 4, 1, 0}, 1.0, 3},   // the zeros add nothing
        {{1, 1, 1, 1}, 0.5, 2},    // exactly the share is enough
        {{10, 4, 1, 0}, 0.0, 0},
        {{0, 0, 0}, 0.8, 0},       // 0/0 counts as reached
        {{}, 0.9, 0},
        {{5}, 1.0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EnergyDimension(c.values.data(), static_cast<int>(c.values.size()), c.energy), c.expected)
            << "energy " << c.energy;
}

TEST_F(ProjexTest, DegenerateTrainingSets)
{
    energy = 0;
    Train({{1, 2, 3, 4}, {3, 2, 1, 0}}, 2, 2);
    EXPECT_EQ(Projex_GetTSPDimR(), 0);
    EXPECT_EQ(Projex_GetTSPDimC(), 0);

    energy = 90;
    Train({{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}, 2, 2);  // all equal: zero scatter
    EXPECT_EQ(Projex_GetTSPDimR(), 0);
    EXPECT_EQ(Projex_GetTSPDimC(), 0);
    EXPECT_EQ(ReadText("Data/Xd.dat"), "\n\n");
}

TEST_F(ProjexTest, NonFiniteSamplesLeaveTheProjectionAsItWas)
{
    Train({{1, 2, 3, 4}, {3, 2, 1, 0}}, 2, 2);
    const std::string xd = ReadText("Data/Xd.dat"), zq = ReadText("Data/Zq.dat");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf}) {
        SCOPED_TRACE(bad);
        Train({{1, 2, bad, 4}, {3, 2, 1, 0}}, 2, 2);
        EXPECT_EQ(Projex_GetTSPDimR(), 1);
        EXPECT_EQ(Projex_GetTSPDimC(), 1);
        EXPECT_EQ(ReadText("Data/Xd.dat"), xd);
        EXPECT_EQ(ReadText("Data/Zq.dat"), zq);
    }
    // No samples: the mean is 0/0, but there is nothing to scatter, so nothing is kept.
    Train({}, 2, 2);
    EXPECT_NE(ReadText("Data/Am.dat").find("nan,\t"), std::string::npos);
    EXPECT_EQ(Projex_GetTSPDimR(), 0);
    EXPECT_EQ(ReadText("Data/Xd.dat"), "\n\n");
}

TEST_F(ProjexTest, ModelFilesReadBackWithTheirReadingRules)
{
    Train({{1, 2, 3, 4}, {3, 2, 1, 0}}, 2, 2);
    Projex_Exit();
    Projex_Creat();
    CProjex& e = *Projex_Engine();

    struct Case {
        const char* text;
        std::vector<double> expected;  // Xd, 2 × 1, or 2 × 2 below
    };
    Projex_SetPara(2, 2, 1, 1);
    const Case xdCases[] = {
        {"0.5257,\t\n0.8507,\t\n", {0.5257, 0.8507}},
        {"0.5257,\t0.8507,\t", {0.5257, 0.8507}},               // one line
        {"  0.5257,   \n\n   0.8507,  ", {0.5257, 0.8507}},     // other white space
        {"  0.5257 ,\t\n\n   0.8507,  \n", {0.5257, 0.5257}},   // a space before the comma stops the scan
        {"0.5257,\t\n", {0.5257, 0.5257}},                      // last value missing: previous one
        {"junk", {0.0, 0.0}},
        {"1e400,\t-1e400,\t", {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}},
    };
    for (const Case& c : xdCases) {
        WriteText("Data/Xd.dat", c.text);
        Projex_ReadXd();
        ASSERT_EQ(e.Xd.GetRows(), 2);
        ASSERT_EQ(e.Xd.GetCols(), 1);
        EXPECT_EQ(e.Xd(0, 0), c.expected[0]) << c.text;
        EXPECT_EQ(e.Xd(1, 0), c.expected[1]) << c.text;
    }

    // More values than the shape: only the expected ones are read, in order, whatever the
    // line breaks; fewer kept dimensions take the first values of the file.
    WriteText("Data/Zq.dat", "1,\t2,\t3,\t4,\t5,\t6,\t7,\t8,\t9,\t\n");
    Projex_SetPara(2, 2, 2, 2);
    Projex_ReadZq();
    ASSERT_EQ(e.Zq.GetRows(), 2);
    EXPECT_EQ(e.Zq(0, 0), 1);
    EXPECT_EQ(e.Zq(1, 1), 4);
    WriteText("Data/Xd.dat", "1,\t2,\t\n3,\t4,\t\n");
    Projex_SetPara(2, 2, 1, 2);
    Projex_ReadXd();
    EXPECT_EQ(e.Xd(0, 0), 1);
    EXPECT_EQ(e.Xd(1, 0), 2);

    // A missing file leaves zeros of the expected shape.
    std::remove("Data/Am.dat");
    Projex_SetPara(3, 2, 1, 1);
    Projex_ReadAm();
    ASSERT_EQ(e.Am.GetRows(), 3);
    ASSERT_EQ(e.Am.GetCols(), 2);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ(e.Am(i, j), 0.0);
}

TEST_F(ProjexTest, RecognitionUsesTheRoundedModel)
{
    const auto faces = RandomFaces(12, 8, 6, 11);
    energy = 90;
    Projex_Init(static_cast<int>(faces.size()), 8, 6);
    for (size_t i = 0; i < faces.size(); ++i)
        Projex_LoadSample(static_cast<int>(i), faces[i].data());
    Projex_CalcAm();
    Projex_CalcXd();
    Projex_CalcZq();
    const int d = Projex_GetTSPDimR(), q = Projex_GetTSPDimC();
    std::vector<double> train(static_cast<size_t>(d) * q);
    Projex_GetTrainVector(3, train.data());

    Projex_Exit();
    Projex_Creat();
    Projex_SetPara(8, 6, d, q);
    Projex_ReadXd();
    Projex_ReadZq();
    Projex_ReadAm();
    const CProjex& e = *Projex_Engine();
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(e.Am(i, j), std::round(e.Am(i, j) * 1e4) / 1e4);
    std::vector<double> test(static_cast<size_t>(d) * q, 1e9);
    Projex_GetTestVector(faces[3].data(), test.data());
    for (size_t k = 0; k < test.size(); ++k)
        EXPECT_NEAR(test[k], train[k], 0.05 * (1 + std::fabs(train[k])));
}

TEST_F(ProjexTest, CallsOutsideTheContractDoNoHarm)
{
    double out[4] = {7, 7, 7, 7};
    const double img[4] = {1, 2, 3, 4};
    Projex_Init(2, 2, 2);
    Projex_LoadSample(-1, img);
    Projex_LoadSample(2, img);
    Projex_GetTrainVector(5, out);
    Projex_GetTrainVector(-1, out);
    EXPECT_EQ(out[0], 7);
    Projex_Init(-3, 2, 2);
    Projex_CalcAm();
    Projex_Init(1, -2, 5);
    Projex_LoadSample(0, img);
    Projex_CalcAm();
    Projex_CalcXd();
    Projex_CalcZq();

    // New dimensions without reading the model: the vector is still d·q values long and
    // the computation stays inside the matrices it has.
    Train({{1, 2, 3, 4}, {3, 2, 1, 0}}, 2, 2);
    Projex_SetPara(2, 2, 2, 2);
    Projex_GetTestVector(img, out);
    Projex_GetTrainVector(0, out);

    Projex_Exit();
    Projex_Exit();
    Projex_SetPara(1, 1, 1, 1);
    Projex_CalcXd();
    Projex_GetTestVector(img, out);
    EXPECT_EQ(Projex_GetTSPDimR(), 0);
}

TEST_F(ProjexTest, ModelFilesGoToTheModelFolderNamed)
{
    std::filesystem::create_directory("Data/next");
    Projex_SetModelFolder("Data/next");
    Train({{1, 2, 3, 4}, {3, 2, 1, 0}}, 2, 2);
    for (const char* file : {"Am.dat", "Xd.dat", "Zq.dat"}) {
        EXPECT_FALSE(std::filesystem::exists(std::string("Data/") + file)) << file;
        EXPECT_TRUE(std::filesystem::exists(std::string("Data/next/") + file)) << file;
    }
    EXPECT_EQ(ReadText("Data/next/Xd.dat"), "0.5257,\t\n0.8507,\t\n");
    Projex_SetPara(2, 2, 1, 1);
    Projex_ReadXd();
    EXPECT_EQ(Projex_Engine()->Xd(1, 0), 0.8507);
    Projex_SetModelFolder(nullptr);
    Projex_ReadXd();  // "Data/Xd.dat" does not exist: zeros
    EXPECT_EQ(Projex_Engine()->Xd(1, 0), 0.0);
}

TEST(ProjexLibrary, ExportsEveryFunctionWithCLinkage)
{
    void* lib = dlopen(VIZARA_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name :
         {"Projex_Creat", "Projex_Exit", "Projex_SetEnergy", "Projex_SetPara", "Projex_Init", "Projex_LoadSample",
          "Projex_CalcAm", "Projex_CalcXd", "Projex_CalcZq", "Projex_GetTSPDimR", "Projex_GetTSPDimC",
          "Projex_GetTrainVector", "Projex_GetTestVector", "Projex_ReadAm", "Projex_ReadXd", "Projex_ReadZq",
          "Projex_SetModelFolder"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    EXPECT_EQ(dlsym(lib, "_ZN7CMatrix4InitEii"), nullptr) << "internals must stay hidden";
    dlclose(lib);
}

}  // namespace
