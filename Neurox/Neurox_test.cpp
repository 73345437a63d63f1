#include "Neurox.h"
#include "NeuroxEngine.h"
#include "TestFolder.h"
#include "VectorExp.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh engine whose settings point at the fixture's ints, and runs in a
// temporary folder of its own with an empty Data/ subfolder for the weight file.
class NeuroxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Neurox_Creat();
        Neurox_SetCell(&cell_);
        Neurox_SetAlpha(&alpha_);
        Neurox_SetEta(&eta_);
    }

    void TearDown() override { Neurox_Exit(); }

    static void Generate(int inputs, int outputs)
    {
        Neurox_SetPara(inputs, outputs);
        Neurox_GenerateNetwork();
    }

    static bool HasNetwork() { return neurox::Engine() != nullptr && neurox::Engine()->HasNetwork(); }
    static neurox::Layer& LayerAt(int l) { return *neurox::Engine()->Net->Layers[l]; }
    static double& Weight(int l, int i, int j) { return LayerAt(l).WeightRow(i)[j]; }

    // Hidden then output weights, unit by unit, bias weight first: the weight file's order.
    static std::vector<double> FileOrderWeights()
    {
        std::vector<double> all;
        for (int l = 1; l <= 2; ++l)
            for (int i = 1; i <= LayerAt(l).Units; ++i)
                all.insert(all.end(), LayerAt(l).WeightRow(i), LayerAt(l).WeightRow(i) + LayerAt(l).RowLength());
        return all;
    }

    static void WriteWeightFile(const std::string& text) { vizara::test::WriteText(kWeightFile, text); }
    static std::string ReadWeightFile() { return vizara::test::ReadText(kWeightFile); }

    static constexpr const char* kWeightFile = "Data/Weight.dat";
    vizara::test::TestFolder folder_;
    int cell_ = 0;
    int alpha_ = 0;
    int eta_ = 0;
};

// ---------------------------------------------------------------------------------------
// Sizing

TEST_F(NeuroxTest, HiddenLayerIsRootOfInputsPlusOutputsPlusCell)
{
    struct Case {
        int inputs, outputs, cell, hidden;
    };
    const Case cases[] = {
        {64, 10, 1, 9},  {64, 10, 0, 8},  {90, 10, 0, 10}, {90, 10, 2, 12},
        {80, 19, 0, 9},  // 99: just below a square
        {64, 10, -8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.inputs << "+" << c.outputs << " cell " << c.cell);
        cell_ = c.cell;
        Generate(c.inputs, c.outputs);
        ASSERT_TRUE(HasNetwork());
        EXPECT_EQ(LayerAt(0).Units, c.inputs);
        EXPECT_EQ(LayerAt(1).Units, c.hidden);
        EXPECT_EQ(LayerAt(2).Units, c.outputs);
        EXPECT_EQ(LayerAt(1).RowLength(), c.inputs + 1);
        EXPECT_EQ(LayerAt(2).RowLength(), c.hidden + 1);
        EXPECT_EQ(LayerAt(1).Weight.size(), c.hidden * LayerAt(1).Stride());
        EXPECT_EQ(LayerAt(2).Weight.size(), c.outputs * LayerAt(2).Stride());
        Neurox_ReleaseNetwork();
    }
}

// ---------------------------------------------------------------------------------------
// Initial weights

TEST(NeuroxRandom, FirstDrawsOfTheGenerator)
{
    neurox::CRandom random;
    for (const int expected : {38, 7719, 21238, 2437, 8855, 11797})
        EXPECT_EQ(random.Next(), expected);
}

TEST_F(NeuroxTest, RandomWeightsAreReproducible)
{
    Generate(100, 21);
    Neurox_RandomWeights();
    EXPECT_NEAR(Weight(1, 1, 0), -0.0997680593, 1e-10);
    EXPECT_NEAR(Weight(1, 1, 1), -0.0528855251, 1e-10);
    const std::vector<double> first = FileOrderWeights();

    // Once trained, the weights return to the same start on the next call ...
    const std::vector<double> input(100, 0.3);
    const double target[21] = {1.0};
    eta_ = 50;
    Generate(100, 21);
    Neurox_RandomWeights();
    Neurox_SetInput(input.data());
    Neurox_PropagateNet();
    Neurox_ComputeOutputError(target);
    Neurox_BackpropagateNet();
    Neurox_AdjustWeights();
    ASSERT_NE(FileOrderWeights(), first);
    Neurox_RandomWeights();
    EXPECT_EQ(FileOrderWeights(), first);

    // ... and on a new network of the same sizes.
    Generate(100, 21);
    Neurox_RandomWeights();
    EXPECT_EQ(FileOrderWeights(), first);
}

// ---------------------------------------------------------------------------------------
// Recognition

TEST_F(NeuroxTest, ZeroWeightsGiveHalfEverywhereAndUnitZero)
{
    Generate(4, 3);
    const double input[4] = {0.9, -2.0, 7.5, 0.1};
    Neurox_SetInput(input);
    Neurox_PropagateNet();
    for (int l = 1; l <= 2; ++l)
        for (int i = 1; i <= LayerAt(l).Units; ++i)
            EXPECT_EQ(LayerAt(l).Output[i], 0.5) << "layer " << l << " unit " << i;
    int index = -1;
    Neurox_GetOutput(&index);
    EXPECT_EQ(index, 0);
    // The values come without the bias unit, exactly O of them.
    double values[4] = {-1, -1, -1, -1};
    Neurox_GetOutputValues(values);
    EXPECT_EQ(std::vector<double>(values, values + 4), (std::vector<double>{0.5, 0.5, 0.5, -1}));
}

// Hidden weights zero and output weights zero except the bias, so each output is the
// logistic of its bias weight.
TEST_F(NeuroxTest, StrongestOutputWinsLowestIndexOnTies)
{
    struct Case {
        const char* outputLine;  // output units 1..3: bias weight, then two hidden weights
        int winner;
    };
    const Case cases[] = {
        {"0.5000,\t0,\t0,\t0.5000,\t0,\t0,\t0.5000,\t0,\t0,\t", 0},
        {"1.0000,\t0,\t0,\t2.0000,\t0,\t0,\t2.0000,\t0,\t0,\t", 1},
        {"-1.0000,\t0,\t0,\t-3.0000,\t0,\t0,\t-1.0000,\t0,\t0,\t", 0},
        {"-1.0000,\t0,\t0,\t-1.0000,\t0,\t0,\t1.5000,\t0,\t0,\t", 2},
        // Every output underflows to exactly 0: nothing beats the start value.
        {"-800.0000,\t0,\t0,\t-900.0000,\t0,\t0,\t-800.0000,\t0,\t0,\t", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputLine);
        Generate(2, 3);  // H = 2
        WriteWeightFile(std::string("0,\t0,\t0,\t0,\t0,\t0,\t\n") + c.outputLine + "\n");
        Neurox_ReadWeight();
        const double input[2] = {0.25, 0.75};
        Neurox_SetInput(input);
        Neurox_PropagateNet();
        int index = -1;
        Neurox_GetOutput(&index);
        EXPECT_EQ(index, c.winner);
    }
}

// ---------------------------------------------------------------------------------------
// Training

TEST_F(NeuroxTest, OutputErrorAccumulatesUntilResetOrRegeneration)
{
    Generate(2, 2);
    const double input[2] = {1.0, 0.0};
    const double target[2] = {1.0, 0.0};
    Neurox_SetInput(input);
    Neurox_PropagateNet();
    Neurox_ComputeOutputError(target);  // outputs 0.5: 2 * 0.5 * 0.25
    EXPECT_EQ(Neurox_GetError(), 0.25);
    Neurox_ComputeOutputError(target);
    EXPECT_EQ(Neurox_GetError(), 0.5);
    EXPECT_EQ(LayerAt(2).Error[1], 0.125);
    EXPECT_EQ(LayerAt(2).Error[2], -0.125);

    Neurox_SetError(0);
    EXPECT_EQ(Neurox_GetError(), 0.0);

    Neurox_SetError(3.5);
    Generate(2, 2);
    EXPECT_EQ(Neurox_GetError(), 0.0);
}

// Oracle for the training tests: the network written out plainly from the training rules
// (nested vectors, its own generator), sharing nothing with the engine.
struct ReferenceNet {
    int units[3];
    double alpha, eta;
    std::vector<std::vector<double>> out, delta;          // [layer][unit], unit 0 = bias
    std::vector<std::vector<std::vector<double>>> w, dw;  // [layer][unit][unit below]
    double error = 0.0;

    ReferenceNet(int n, int o, int cell, int alphaPercent, int etaPercent)
        : units{n, static_cast<int>(std::sqrt(static_cast<double>(n + o))) + cell, o},
          alpha(alphaPercent / 100.0), eta(etaPercent / 100.0), out(3), delta(3), w(3), dw(3)
    {
        for (int l = 0; l < 3; ++l) {
            out[l].assign(units[l] + 1, 0.0);
            out[l][0] = 1.0;
            delta[l].assign(units[l] + 1, 0.0);
            if (l > 0) {
                w[l].assign(units[l] + 1, std::vector<double>(units[l - 1] + 1, 0.0));
                dw[l] = w[l];
            }
        }
    }

    void RandomWeights()
    {
        std::uint32_t state = 0;
        for (int l = 1; l < 3; ++l) {
            const double r = 1.0 / std::sqrt(static_cast<double>(units[l - 1]));
            for (int i = 1; i <= units[l]; ++i)
                for (int j = 0; j <= units[l - 1]; ++j) {
                    state = state * 214013u + 2531011u;
                    const int d = (state >> 16) & 0x7FFF;
                    w[l][i][j] = (d / 32767.0) * (2 * r) + (-r);
                }
        }
    }

    void Train(const std::vector<double>& input, const std::vector<double>& target)
    {
        const double gain = 1.0;
        for (int i = 1; i <= units[0]; ++i)
            out[0][i] = input[i - 1];
        for (int l = 1; l < 3; ++l)
            for (int i = 1; i <= units[l]; ++i) {
                double sum = 0.0;
                for (int j = 0; j <= units[l - 1]; ++j)
                    sum += w[l][i][j] * out[l - 1][j];
                out[l][i] = 1 / (1 + std::exp(-gain * sum));
            }
        for (int i = 1; i <= units[2]; ++i) {
            const double o = out[2][i];
            const double e = target[i - 1] - o;
            delta[2][i] = gain * o * (1 - o) * e;
            error += 0.5 * e * e;
        }
        for (int i = 1; i <= units[1]; ++i) {
            double sum = 0.0;
            for (int j = 1; j <= units[2]; ++j)
                sum += w[2][j][i] * delta[2][j];
            delta[1][i] = gain * out[1][i] * (1 - out[1][i]) * sum;
        }
        for (int l = 1; l < 3; ++l)
            for (int i = 1; i <= units[l]; ++i)
                for (int j = 0; j <= units[l - 1]; ++j) {
                    w[l][i][j] += alpha * dw[l][i][j] + eta * delta[l][i] * out[l - 1][j];
                    dw[l][i][j] = eta * delta[l][i] * out[l - 1][j];
                }
    }
};

::testing::AssertionResult SameWeights(const ReferenceNet& ref)
{
    for (int l = 1; l < 3; ++l) {
        const neurox::Layer& layer = *neurox::Engine()->Net->Layers[l];
        for (int i = 1; i <= ref.units[l]; ++i)
            for (int j = 0; j <= ref.units[l - 1]; ++j)
                if (layer.WeightRow(i)[j] != ref.w[l][i][j])
                    return ::testing::AssertionFailure()
                           << "weight " << l << "/" << i << "/" << j << ": " << layer.WeightRow(i)[j]
                           << " instead of " << ref.w[l][i][j];
    }
    return ::testing::AssertionSuccess();
}

TEST_F(NeuroxTest, TrainingMatchesThePlainRules)
{
    struct Case {
        int inputs, outputs, cell, alpha, eta;
    };
    // Alpha 0: each weight moves by the learning-rate term alone. Alpha > 0: the previous
    // learning-rate term (not the previous full step) is added once more. Three or more
    // terms per sum make a change of summation order show; five units in a layer cover the
    // engine's blocks of four and the rest; 70 and 35 percent are among the rates where
    // /100.0 and *0.01 differ.
    // The last three are trained with the fused step too (see below): 37 outputs and 39 inputs
    // cover its blocks of sixteen (or eight) units and four (or eight) columns with every kind
    // of remainder, and split unevenly between the threads; 2500 inputs give 51 hidden units,
    // more than the eight-lane kernels keep in registers at once. Rows that end one or two
    // weights past their last whole vector, as a large member table's network has (40 hidden
    // units over 225 inputs): 40 and 9 hidden units, 8 inputs.
    const Case cases[] = {{3, 2, 0, 0, 30},    {3, 2, 1, 50, 30},    {6, 5, 2, 70, 35},
                          {39, 37, 3, 90, 25}, {21, 16, 0, 90, 25}, {2500, 30, 0, 90, 25},
                          {30, 34, 32, 90, 25}, {50, 31, 0, 90, 25}, {8, 25, 0, 90, 25}};

    // Way 0: the five separate steps. Way 1: Neurox_TrainPattern alone in one thread, way 2
    // with its helper thread (from 24 outputs on). Way 3: the separate and the fused steps in
    // turn, so that a fused step follows separate ones and the other way round (the changes
    // the momentum needs pass between the two forms). Ways 4 and 5: as 1 and 2 with the
    // four-lane kernels, which processors without the eight-lane ones run. Way 6: the helper
    // taken or left window by window as the step is timed, so that the work changes hands.
    for (const Case& c : cases)
      for (int way = 0; way < 7; ++way) {
        SCOPED_TRACE(::testing::Message() << c.inputs << "+" << c.outputs << " cell " << c.cell
                                          << " alpha " << c.alpha << " eta " << c.eta << " way " << way);
        const int patterns = 2 * c.outputs;
        std::vector<std::vector<double>> inputs(patterns), targets(patterns);
        for (int p = 0; p < patterns; ++p) {
            for (int k = 0; k < c.inputs; ++k)
                inputs[p].push_back(((p * 7 + k * 3) % 11) / 10.0);
            targets[p].assign(c.outputs, 0.0);
            targets[p][p % c.outputs] = 1.0;
        }

        cell_ = c.cell;
        alpha_ = c.alpha;
        eta_ = c.eta;
        neurox::Engine()->HelperPolicy = way == 1 || way == 4 ? -1 : way == 6 ? 0 : 1;
        neurox::Engine()->KernelPolicy = way >= 4 ? -1 : 0;
        Generate(c.inputs, c.outputs);
        Neurox_RandomWeights();
        ReferenceNet ref(c.inputs, c.outputs, c.cell, c.alpha, c.eta);
        ref.RandomWeights();
        ASSERT_TRUE(SameWeights(ref)) << "initial weights";

        for (int epoch = 0; epoch < 4; ++epoch) {
            Neurox_SetError(0);
            ref.error = 0.0;
            for (int p = 0; p < patterns; ++p) {
                if (way == 1 || way == 2 || way >= 4 || (way == 3 && p % 2 == 1)) {
                    Neurox_TrainPattern(inputs[p].data(), p % c.outputs);
                } else {
                    Neurox_SetInput(inputs[p].data());
                    Neurox_PropagateNet();
                    Neurox_ComputeOutputError(targets[p].data());
                    Neurox_BackpropagateNet();
                    Neurox_AdjustWeights();
                }
                ref.Train(inputs[p], targets[p]);
                ASSERT_EQ(Neurox_GetError(), ref.error) << "epoch " << epoch << " pattern " << p;
                ASSERT_TRUE(SameWeights(ref)) << "epoch " << epoch << " pattern " << p;
            }
        }
        Neurox_ReleaseNetwork();
    }
}

// With zero weights every output is 0.5, so output unit 1 aiming at 1.0 has the error term
// 0.125 and its bias weight moves by eta * 0.125 (plus alpha times that on the second step).
TEST_F(NeuroxTest, RatesAreReadWhenTheNetworkIsGenerated)
{
    const double input[2] = {0.2, 0.7};
    const double target[1] = {1.0};
    auto biasAfterTwoSteps = [&] {
        Neurox_SetInput(input);
        Neurox_PropagateNet();
        Neurox_ComputeOutputError(target);
        Neurox_BackpropagateNet();
        Neurox_AdjustWeights();
        Neurox_AdjustWeights();
        return Weight(2, 1, 0);
    };

    alpha_ = 0;
    eta_ = 30;
    Generate(2, 1);
    alpha_ = 50;
    eta_ = 90;
    const double step = 0.30 * 0.125;
    EXPECT_DOUBLE_EQ(biasAfterTwoSteps(), step + step);

    Generate(2, 1);
    const double newStep = 0.90 * 0.125;
    EXPECT_DOUBLE_EQ(biasAfterTwoSteps(), newStep + (0.5 * newStep + newStep));
}

// ---------------------------------------------------------------------------------------
// Weight file

TEST_F(NeuroxTest, SavedFileHasOneLinePerLayerBiasWeightFirst)
{
    Generate(2, 2);  // H = 2
    const double hidden[2][3] = {{1.0, 1.1, 1.2}, {-0.00004, 2.1, -2.2}};
    const double output[2][3] = {{0.56789, -0.56789, 10.5}, {-3.0, 3.1, 0.0}};
    for (int i = 1; i <= 2; ++i)
        for (int j = 0; j <= 2; ++j) {
            Weight(1, i, j) = hidden[i - 1][j];
            Weight(2, i, j) = output[i - 1][j];
        }
    Neurox_SaveWeight();
    EXPECT_EQ(ReadWeightFile(),
              "1.0000,\t1.1000,\t1.2000,\t-0.0000,\t2.1000,\t-2.2000,\t\n"
              "0.5679,\t-0.5679,\t10.5000,\t-3.0000,\t3.1000,\t0.0000,\t\n");

    Generate(2, 2);
    Neurox_ReadWeight();
    EXPECT_EQ(Weight(1, 2, 0), 0.0);
    EXPECT_EQ(Weight(2, 1, 0), 0.5679);
    EXPECT_EQ(Weight(2, 1, 1), -0.5679);
}

TEST_F(NeuroxTest, ReadBackWeightsAreRoundedToFourDecimals)
{
    cell_ = 1;
    Generate(7, 3);
    Neurox_RandomWeights();
    const std::vector<double> original = FileOrderWeights();
    Neurox_SaveWeight();

    Generate(7, 3);
    Neurox_ReadWeight();
    const std::vector<double> read = FileOrderWeights();
    ASSERT_EQ(read.size(), original.size());
    for (std::size_t k = 0; k < read.size(); ++k) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", original[k]);
        EXPECT_EQ(read[k], std::strtod(text, nullptr)) << "weight " << k << " was " << original[k];
    }
}

TEST_F(NeuroxTest, MissingWeightFileLeavesTheNetworkAsItWas)
{
    Generate(3, 2);
    Neurox_ReadWeight();
    const double input[3] = {0.3, 0.6, 0.9};
    Neurox_SetInput(input);
    Neurox_PropagateNet();
    EXPECT_EQ(LayerAt(2).Output[1], 0.5);
    EXPECT_EQ(LayerAt(2).Output[2], 0.5);
    int index = -1;
    Neurox_GetOutput(&index);
    EXPECT_EQ(index, 0);

    Neurox_RandomWeights();
    const std::vector<double> weights = FileOrderWeights();
    Neurox_ReadWeight();
    EXPECT_EQ(FileOrderWeights(), weights);

    // Without the Data folder nothing can be saved, and nothing breaks.
    fs::remove("Data");
    Neurox_SaveWeight();
    EXPECT_FALSE(fs::exists("Data"));
}

// Values are taken in order whatever the line breaks; the first value that does not parse
// ends the reading and every weight from there on keeps its value.
TEST_F(NeuroxTest, ImperfectWeightFilesFillWhatTheyCanAndNoMore)
{
    auto values = [](int count, double first) {
        std::string text;
        for (int k = 0; k < count; ++k)
            text += std::to_string(first + k) + ",\t" + (k % 5 == 4 ? "\n" : "");
        return text;
    };
    auto sequence = [](int count, double first) {
        std::vector<double> v;
        for (int k = 0; k < count; ++k)
            v.push_back(first + k);
        return v;
    };
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::string text;
        std::vector<double> leading;  // the weights the file supplies, in file order
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"short", "0.5,\t-0.25,\t1.0,\t2.0,\t\n", {0.5, -0.25, 1.0, 2.0}},
        {"garbage", "0.5,\t0.25,\tabc,\t0.75,\t", {0.5, 0.25}},
        {"lone sign", "0.5,\t- 2.0,\t3.0,\t", {0.5}},
        {"one line, spaces", "1 2 3 4 5 6 7 8 9 10 11 12", sequence(12, 1.0)},
        {"written for bigger sizes", values(5000, 1.0), sequence(12, 1.0)},
        {"overlong number", std::string(100000, '9') + ",\t7,\t", {inf, 7.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Generate(2, 2);  // 6 hidden and 6 output weights
        Neurox_RandomWeights();
        std::vector<double> expected = FileOrderWeights();
        std::copy(c.leading.begin(), c.leading.end(), expected.begin());
        WriteWeightFile(c.text);
        Neurox_ReadWeight();
        EXPECT_EQ(FileOrderWeights(), expected);
    }
}

// ---------------------------------------------------------------------------------------
// Calls out of order

// Every operation that needs a generated network.
void CallNetworkOperations()
{
    const double values[64] = {};
    int index = -7;
    Neurox_RandomWeights();
    Neurox_ReadWeight();
    Neurox_SaveWeight();
    Neurox_SetInput(values);
    Neurox_PropagateNet();
    Neurox_GetOutput(&index);
    EXPECT_EQ(index, -7);
    Neurox_ComputeOutputError(values);
    Neurox_BackpropagateNet();
    Neurox_AdjustWeights();
    Neurox_ReleaseNetwork();
}

TEST_F(NeuroxTest, CallsWithoutEngineDoNothing)
{
    Neurox_Exit();
    const int setting = 1;
    Neurox_SetCell(&setting);
    Neurox_SetAlpha(&setting);
    Neurox_SetEta(&setting);
    Neurox_SetPara(4, 2);
    Neurox_GenerateNetwork();
    Neurox_SetError(2.0);
    CallNetworkOperations();
    EXPECT_EQ(Neurox_GetError(), 0.0);
    EXPECT_EQ(neurox::Engine(), nullptr);
    Neurox_Exit();
}

TEST_F(NeuroxTest, CallsWithoutNetworkDoNothing)
{
    CallNetworkOperations();  // created, never sized
    EXPECT_FALSE(fs::exists(kWeightFile));

    Neurox_GenerateNetwork();  // no sizes given
    EXPECT_FALSE(HasNetwork());

    Generate(4, 2);
    Neurox_ReleaseNetwork();
    CallNetworkOperations();
    EXPECT_FALSE(HasNetwork());
    EXPECT_FALSE(fs::exists(kWeightFile));
}

TEST_F(NeuroxTest, GenerationConsumesTheSizes)
{
    Generate(4, 2);
    Neurox_RandomWeights();
    Neurox_SetError(1.5);
    const std::vector<double> weights = FileOrderWeights();
    Neurox_GenerateNetwork();  // sizes already used: keeps the network and its error
    EXPECT_EQ(FileOrderWeights(), weights);
    EXPECT_EQ(Neurox_GetError(), 1.5);

    Generate(9, 3);  // replaces the network without a release in between
    EXPECT_EQ(LayerAt(0).Units, 9);
    EXPECT_EQ(FileOrderWeights(), std::vector<double>(3 * 10 + 3 * 4, 0.0));
}

TEST_F(NeuroxTest, NegativeSizesGiveNoNetwork)
{
    struct Case {
        int inputs, outputs, cell;
    };
    const Case cases[] = {{-1, 5, 0}, {5, -1, 0}, {3, -10, 0}, {64, 10, -9}, {64, 10, INT_MIN}, {INT_MAX, 0, INT_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.inputs << "+" << c.outputs << " cell " << c.cell);
        cell_ = c.cell;
        Generate(c.inputs, c.outputs);
        EXPECT_FALSE(HasNetwork());
        CallNetworkOperations();
    }
}

TEST_F(NeuroxTest, NullSettingsReadAsZero)
{
    Neurox_SetCell(nullptr);
    Neurox_SetAlpha(nullptr);
    Neurox_SetEta(nullptr);
    Generate(64, 10);
    ASSERT_TRUE(HasNetwork());
    EXPECT_EQ(LayerAt(1).Units, 8);

    Neurox_RandomWeights();
    const std::vector<double> weights = FileOrderWeights();
    std::vector<double> input(64, 0.5);
    std::vector<double> target(10, 1.0);
    Neurox_SetInput(input.data());
    Neurox_PropagateNet();
    Neurox_ComputeOutputError(target.data());
    Neurox_BackpropagateNet();
    Neurox_AdjustWeights();
    EXPECT_EQ(FileOrderWeights(), weights);  // learning rate 0

    Neurox_SetInput(nullptr);
    Neurox_ComputeOutputError(nullptr);
    Neurox_GetOutput(nullptr);
}

TEST_F(NeuroxTest, WeightFileGoesToTheModelFolderNamed)
{
    fs::create_directory("Data/next");
    Generate(2, 2);
    Weight(2, 1, 0) = 0.25;
    Neurox_SetModelFolder("Data/next");
    Neurox_SaveWeight();
    EXPECT_FALSE(fs::exists(kWeightFile));  // the model in use is not touched
    EXPECT_TRUE(fs::exists("Data/next/Weight.dat"));
    Neurox_SetModelFolder(nullptr);
    Neurox_SaveWeight();
    EXPECT_TRUE(fs::exists(kWeightFile));
    Generate(2, 2);
    Neurox_SetModelFolder("Data/next");
    Neurox_ReadWeight();
    EXPECT_EQ(Weight(2, 1, 0), 0.25);
    Neurox_SetModelFolder("");
}

// ---------------------------------------------------------------------------------------
// The eight-lane exp

// Training's weight files stay the same only while every exp is the library's to the bit.
// The arguments go through ExpEight in chunks of eight, every other chunk in place.
TEST(NeuroxVectorExp, SameBitsAsTheLibrary)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma")) {
        EXPECT_TRUE(neurox::VectorExpMatchesLibm())
            << "The processor has AVX-512F and FMA, so ExpEight should take its eight-lane path, but its "
               "comparison with std::exp at first use found a difference and every call falls back to "
               "std::exp. Check which exp the C library dispatches to and compare it with VectorExp.cpp.";
    }
#endif

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double ln2 = std::log(2.0);

    std::vector<double> training(4'000'000);
    std::mt19937_64 random(1986);
    std::uniform_real_distribution<double> sums(-40.0, 40.0);
    for (double& x : training)
        x = sums(random);

    // k/128 picks the table entry k mod 128; several turns on either side of zero, each
    // from one end of the rounding interval to the other.
    std::vector<double> entries;
    for (int k = -1024; k < 1024; ++k)
        for (double f : {-0.5, -0.3, 0.0, 0.2, 0.4999})
            entries.push_back((k + f) * ln2 / 128.0);

    // Where the main path starts and ends, and what it leaves to std::exp. An odd count
    // repeated eight times puts every value in every lane.
    const double below512 = std::nextafter(512.0, 0.0);
    std::vector<double> edges = {
        0.0, -0.0, 0x1p-60, -0x1p-60, 0x1p-54, -0x1p-54, std::nextafter(0x1p-54, 0.0),
        -std::nextafter(0x1p-54, 0.0), std::numeric_limits<double>::denorm_min(), 1e-300, 1e-5, -1e-5,
        511.9, -511.9, below512, -below512, 512.0, -512.0, 708.0, -708.0, 709.79, 745.0, -745.0, -745.2,
        1000.0, -1000.0, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        inf, -inf, nan, -nan, 1.0};
    if (edges.size() % 2 == 0)
        edges.push_back(-1.0);
    const std::vector<double> distinct = edges;
    for (int copy = 1; copy < 8; ++copy)
        edges.insert(edges.end(), distinct.begin(), distinct.end());

    const struct {
        const char* what;
        std::vector<double>& args;
    } cases[] = {
        {"random sums in [-40, 40]", training},
        {"every table entry", entries},
        {"range ends and special values", edges},
    };
    for (const auto& c : cases) {
        c.args.resize((c.args.size() + 7) / 8 * 8, 1.0);
        std::size_t wrong = 0;
        double firstArg = 0.0, firstGot = 0.0;
        double got[8];
        for (std::size_t at = 0; at < c.args.size(); at += 8) {
            const double* in = &c.args[at];
            if ((at / 8) % 2 == 0) {
                neurox::ExpEight(in, got);
            } else {
                std::copy(in, in + 8, got);
                neurox::ExpEight(got, got);
            }
            for (int i = 0; i < 8; ++i) {
                const double want = std::exp(in[i]);
                const bool same = (std::isnan(want) && std::isnan(got[i])) ||
                                  std::memcmp(&want, &got[i], sizeof want) == 0;
                if (!same && wrong++ == 0) {
                    firstArg = in[i];
                    firstGot = got[i];
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << c.what << " (" << c.args.size() << " values): exp(" << std::hexfloat << firstArg
                             << ") is " << std::exp(firstArg) << " from std::exp but " << firstGot
                             << " from ExpEight";
    }
}

// ---------------------------------------------------------------------------------------
// The shared library

TEST(NeuroxLibrary, ExportsEveryFunctionByItsCName)
{
    void* library = dlopen(VIZARA_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const char* const names[] = {
        "Neurox_Creat",           "Neurox_Exit",          "Neurox_SetCell",
        "Neurox_SetAlpha",        "Neurox_SetEta",        "Neurox_SetPara",
        "Neurox_GenerateNetwork", "Neurox_RandomWeights", "Neurox_ReadWeight",
        "Neurox_SaveWeight",      "Neurox_ReleaseNetwork", "Neurox_SetInput",
        "Neurox_PropagateNet",    "Neurox_GetOutput",     "Neurox_ComputeOutputError",
        "Neurox_BackpropagateNet", "Neurox_AdjustWeights", "Neurox_GetError",
        "Neurox_SetError",        "Neurox_SetModelFolder", "Neurox_TrainPattern",
        "Neurox_GetOutputValues",
    };
    for (const char* name : names)
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // The engine stays inside: neurox::Engine() is not exported.
    EXPECT_EQ(dlsym(library, "_ZN6neurox6EngineEv"), nullptr);
    dlclose(library);
}

}  // namespace
