/*
 * Checks the library from the inside out: the weight reader and single layers on tiny inputs whose
 * results can be worked out by hand, then the recognition network against reference values, then
 * the C functions on real faces and on bad input. Tests that write files first make a TestFolder
 * and then use bare file names, so the folder object has to exist before the first write and
 * outlive the last read. The C functions share one process-wide model, so a test that needs it
 * loads it itself and drops it with Embedkit_Exit. Tests that need the model or the ORL pictures
 * skip when these are not there.
 */
#include "Embedkit.h"
#include "EmbedkitEngine.h"

#include <Haarscan.h>
#include <TestFolder.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace embedkit;

namespace {

const char* const kManifest = "face_recognition_model-weights_manifest.json";
// Every file Embedkit_Creat reads: the recognition network's and the detection network's.
const char* const kModelFiles[] = {kManifest,
                                   "face_recognition_model.bin",
                                   "tiny_face_detector_model-weights_manifest.json",
                                   "tiny_face_detector_model.bin",
                                   "face_landmark_68_model-weights_manifest.json",
                                   "face_landmark_68_model.bin"};

// One file stands for the whole model here: a folder that holds this manifest but lacks another
// model file makes the tests fail instead of skip.
bool HaveModel() { return fs::exists(fs::path(EMBEDKIT_MODEL_DIR) / kManifest); }

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body or
// SetUp; in a helper it would leave only the helper and the test would run on. EMBEDKIT_MODEL_DIR
// must be a string literal, since it is joined to its neighbours at compile time.
#define SKIP_WITHOUT_MODEL()                                                                                    \
    if (!HaveModel())                                                                                           \
    GTEST_SKIP() << "no model in " EMBEDKIT_MODEL_DIR " (the configure step fetches it with npm; without npm " \
                    "or network it is left out)"

void WriteFile(const fs::path& file, const std::string& bytes)
{
    // Binary mode and an explicit length keep zero bytes in the contents. The temporary stream
    // closes at the end of the statement, so the file is complete when the next line reads it.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The raw bytes of the floats in the machine's own byte order, 4 per value, to be appended to a
// hand-made weight file.
std::string Floats(std::initializer_list<float> values)
{
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// ---- The weight files ------------------------------------------------------------------------

// A manifest of two tensors: a [2,3] quantised to bytes and a [2] plain float32.
const char* const kSmallManifest = R"([{"paths": ["w.bin"], "weights": [
  {"name": "a", "shape": [2, 3], "dtype": "float32", "quantization": {"dtype": "uint8", "min": -1.0, "scale": 0.5}},
  {"name": "b", "shape": [2], "dtype": "float32"}]}])";
// The length 6 is needed because the literal starts with a zero byte, which would otherwise end
// the string at once. The file holds 6 bytes for a and 2 x 4 for b, 14 in all, in the manifest's
// order; nothing separates the tensors.
const std::string kSmallBin = std::string("\x00\x01\x02\x03\x04\xff", 6) + Floats({1.5f, -2.25f});

TEST(EmbedkitWeights, DequantisesBytesAndReadsPlainFloats)
{
    vizara::test::TestFolder folder;
    WriteFile("m.json", kSmallManifest);
    WriteFile("w.bin", kSmallBin);
    WeightMap w;
    std::string error;
    ASSERT_TRUE(ReadWeights("m.json", w, error)) << error;
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w["a"].shape, (std::vector<int>{2, 3}));
    // Each stored byte q becomes -1 + 0.5 q: 0 gives -1, 4 gives 1 and 255 gives 126.5, which also
    // shows that bytes are read as unsigned. These values are exact in binary, so plain equality
    // holds.
    EXPECT_EQ(w["a"].values, (std::vector<float>{-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 126.5f}));
    EXPECT_EQ(w["b"].values, (std::vector<float>{1.5f, -2.25f}));
}

TEST(EmbedkitWeights, RefusesFilesThatDoNotMatchTheManifest)
{
    const float nan = std::nanf("");
    // Six valid bytes for a, then a NaN as the second value of b: the sizes fit the manifest, so
    // only the check of the values can refuse the file.
    const std::string floatsWithNan = std::string(6, '\0') + Floats({1.0f, nan});
    // Each case spoils one thing, and says is a part of the message that proves the refusal came
    // from that very check. Cut to 10 bytes, the file still covers a's 6 but leaves 4 where b
    // needs 8; with one byte more it has 15 instead of 14.
    struct Case {
        const char* what;
        std::string manifest, bin;
        const char* says;
    } cases[] = {
        {"bin too short", kSmallManifest, kSmallBin.substr(0, 10), "too few"},
        {"bin too long", kSmallManifest, kSmallBin + "x", "expected 14"},
        {"no bin", kSmallManifest, "", "w.bin cannot be used: it does not exist"},
        {"not a finite value", kSmallManifest, floatsWithNan, "not a finite number"},
        {"not JSON", "[{\"paths\": ", kSmallBin, "not a weights manifest"},
        {"other quantisation",
         R"([{"paths": ["w.bin"], "weights": [{"name": "a", "shape": [2], "dtype": "float32",
             "quantization": {"dtype": "float16", "min": 0, "scale": 1}}]}])",
         kSmallBin, "expected uint8 or uint16"},
        {"other dtype", R"([{"paths": ["w.bin"], "weights": [{"name": "a", "shape": [2], "dtype": "int32"}]}])",
         kSmallBin, "expected float32"},
        {"file outside the folder", R"([{"paths": ["../w.bin"], "weights": []}])", kSmallBin, "plain file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vizara::test::TestFolder folder;
        WriteFile("m.json", c.manifest);
        // An empty bin means that no file is written at all, so the reader meets a missing file
        // and not an empty one.
        if (!c.bin.empty())
            WriteFile("w.bin", c.bin);
        WeightMap w;
        std::string error;
        EXPECT_FALSE(ReadWeights("m.json", w, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// ---- The layers --------------------------------------------------------------------------------

// A convolution layer's four tensors as the files name them.
void AddConv(WeightMap& w, const std::string& prefix, int size, int in, int out, std::vector<float> filters,
             std::vector<float> bias, std::vector<float> scale, std::vector<float> shift)
{
    // The shapes come from size, in and out alone; the caller has to pass value lists of matching
    // length, size x size x in x out for the filters and out for the other three. The inner braces
    // around out make a shape of one dimension, not a list of out entries.
    w[prefix + "/conv/filters"] = {{size, size, in, out}, std::move(filters)};
    w[prefix + "/conv/bias"] = {{out}, std::move(bias)};
    w[prefix + "/scale/weights"] = {{out}, std::move(scale)};
    w[prefix + "/scale/biases"] = {{out}, std::move(shift)};
}

// Takes the values row by row, pixel by pixel, channels fastest, and needs at least h x w x c of
// them. Reset has zeroed the border, which stays zero because only inner pixels are written.
Activation Filled(int h, int w, int c, const std::vector<float>& values)
{
    Activation a;
    a.Reset(h, w, c);
    size_t i = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < c; ++ch)
                a.At(y, x)[ch] = values[i++];
    return a;
}

TEST(EmbedkitLayers, ConvolutionWithScaleComputedByHand)
{
    // A layer as the files hold it: filters quantised to bytes (min 1, scale 1: every weight 1,
    // the centre 2), the convolution's bias a plain float 1, the scale quantised (3), its
    // bias a plain float -2. 3 x 3 "same" on a 2 x 2 picture: every window covers all four
    // pixels and the centre weight counts the pixel itself once more, conv = 10 + p; then
    // 3 x (conv + 1) - 2 = 31 + 3p.
    vizara::test::TestFolder folder;
    WriteFile("layer.json", R"([{"paths": ["layer.bin"], "weights": [
      {"name": "c/conv/filters", "shape": [3, 3, 1, 1], "dtype": "float32",
       "quantization": {"dtype": "uint8", "min": 1, "scale": 1}},
      {"name": "c/conv/bias", "shape": [1], "dtype": "float32"},
      {"name": "c/scale/weights", "shape": [1], "dtype": "float32",
       "quantization": {"dtype": "uint8", "min": 3, "scale": 1}},
      {"name": "c/scale/biases", "shape": [1], "dtype": "float32"}]}])");
    // Tensors lie here in the manifest's order: 9 filter bytes, the bias float, one scale byte,
    // the last float. The counts are spelled out because the bytes begin with zeros. The scale
    // byte 0 stands for 3 + 1 x 0 = 3.
    WriteFile("layer.bin", std::string("\0\0\0\0\1\0\0\0\0", 9) + Floats({1}) + std::string(1, '\0') + Floats({-2}));
    WeightMap w;
    std::string error;
    ASSERT_TRUE(ReadWeights("layer.json", w, error)) << error;
    ConvLayer layer;
    ASSERT_TRUE(MakeConvLayer(w, "c", 3, 1, 1, 1, true, layer, error)) << error;
    // For the pixel 1 the sum is 10 + 1 = 11, then 3 x (11 + 1) - 2 = 34. Folded into one layer
    // the same comes out with weights 3, centre 6 and bias 3 x 1 - 2 = 1: 3 x 10 + 3 x 1 + 1 = 34.
    // Small whole numbers are exact in float, hence EXPECT_EQ.
    const Activation in = Filled(2, 2, 1, {1, 2, 3, 4});
    Activation out;
    RunConv(layer, in, out, false, false);
    ASSERT_EQ(out.h, 2);
    EXPECT_EQ(out.At(0, 0)[0], 34);
    EXPECT_EQ(out.At(0, 1)[0], 37);
    EXPECT_EQ(out.At(1, 0)[0], 40);
    EXPECT_EQ(out.At(1, 1)[0], 43);
    // The residual form adds to what out holds and rectifies: 34 - 40 < 0.
    Activation residual = Filled(2, 2, 1, {-40, 0, 0, 0});
    // The rectification has to come after the addition: -40 + 34 = -6 becomes 0, while 0 + 37
    // stays 37. Rectifying the convolution alone would leave -6 in the first pixel.
    RunConv(layer, in, residual, true, true);
    EXPECT_EQ(residual.At(0, 0)[0], 0);
    EXPECT_EQ(residual.At(0, 1)[0], 37);
}

TEST(EmbedkitLayers, MakeConvLayerNamesTheTensorAndBothShapes)
{
    WeightMap w;
    // The filters hold 3 x 3 x 2 x 1 = 18 values, so the tensor is sound in itself and only the
    // request for 4 input channels below disagrees with it.
    AddConv(w, "c", 3, 2, 1, std::vector<float>(18), {0}, {1}, {0});
    ConvLayer layer;
    std::string error;
    EXPECT_FALSE(MakeConvLayer(w, "c", 3, 4, 1, 1, true, layer, error));
    EXPECT_EQ(error, "c/conv/filters: shape [3,3,2,1], expected [3,3,4,1]");
    w.erase("c/scale/biases");
    // Now the channel count fits, so the one tensor erased is what the message has to name.
    EXPECT_FALSE(MakeConvLayer(w, "c", 3, 2, 1, 1, true, layer, error));
    EXPECT_EQ(error, "tensor c/scale/biases [1] is missing");
}

// The blocked kernels of every instruction set this processor runs against plain loops, on
// the network's layer kinds with sizes whose rows end in part blocks of pixels.
TEST(EmbedkitLayers, BlockedConvolutionMatchesPlainLoops)
{
    // The sizes h and w are the input's. The first case gives (21 - 7) / 2 + 1 = 8 rows of (23 -
    // 7) / 2 + 1 = 9 pixels, the third 4 rows of 5. A new kernel or block width needs cases here
    // whose output rows do not divide evenly by it.
    struct Case {
        int size, stride, in, out, h, w;
        bool same, accumulate, relu;
    } cases[] = {
        {7, 2, 3, 32, 21, 23, false, false, true},  // the first layer
        {3, 1, 32, 32, 7, 13, true, true, true},    // a residual block's second convolution
        {3, 2, 32, 64, 9, 11, false, false, true},  // a down-sampling block's first
        {3, 1, 64, 128, 3, 5, true, false, false},  // more output channels than one block
        {3, 1, 3, 16, 4, 40, false, false, false},  // the detector's first layer: 16 channels
        {1, 1, 64, 32, 3, 7, false, false, false},  // a pointwise layer of the detector
    };
    // The fixed seed gives the same numbers in every run, so a failure can be repeated.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(-1, 1);
    // Kernels the processor cannot run are left out before anything is called, since executing one
    // would stop the whole test program with an illegal instruction.
    std::vector<std::pair<Isa, Case>> runs;
    for (const Isa isa : {Isa::Sse2, Isa::Avx2, Isa::Avx512})
        for (const Case& c : cases)
            if (IsaSupported(isa))
                runs.emplace_back(isa, c);
    for (const auto& [isa, c] : runs) {
        SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(isa) << ", " << c.size << "x" << c.size
                                        << " stride " << c.stride << ", " << c.in << " -> " << c.out);
        ConvLayer layer;
        layer.size = c.size;
        layer.stride = c.stride;
        layer.in = c.in;
        layer.out = c.out;
        layer.same = c.same;
        layer.weights.resize(static_cast<size_t>(c.size) * c.size * c.in * c.out);
        for (float& v : layer.weights)
            v = u(gen);
        layer.bias.resize(c.out);
        for (float& v : layer.bias)
            v = u(gen);
        Activation in;
        in.Reset(c.h, c.w, c.in);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                for (int ch = 0; ch < c.in; ++ch)
                    in.At(y, x)[ch] = u(gen);
        const int oh = layer.OutHeight(c.h), ow = layer.OutWidth(c.w);
        // start keeps the values the residual form adds to. RunConv overwrites out, so the plain
        // loops below need this second copy to work out what the sum should be.
        Activation out, start;
        start.Reset(oh, ow, c.out);
        for (float& v : start.data)
            v = u(gen);
        for (int y = -1; y <= oh; ++y)  // the border stays zero
            for (int x = -1; x <= ow; ++x)
                if (y < 0 || x < 0 || y == oh || x == ow)
                    std::fill(start.At(y, x), start.At(y, x) + c.out, 0.0f);
        if (c.accumulate)
            out = start;
        RunConv(layer, in, out, c.accumulate, c.relu, isa);
        ASSERT_EQ(out.h, oh);
        ASSERT_EQ(out.w, ow);
        // With "same" padding the 3 x 3 window starts one pixel above and left of the output
        // pixel, so at the edges the loops read the zero border through At(-1, ...). A "valid"
        // window starts at the pixel itself.
        const int origin = c.same ? -1 : 0;
        double worst = 0;
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                for (int o = 0; o < c.out; ++o) {
                    // The reference adds up in double, so the difference measured is practically
                    // all the kernel's own float rounding. The weight index follows
                    // [ky][kx][in][out], the output channel running fastest.
                    double sum = layer.bias[o] + (c.accumulate ? start.At(y, x)[o] : 0.0);
                    for (int ky = 0; ky < c.size; ++ky)
                        for (int kx = 0; kx < c.size; ++kx)
                            for (int i = 0; i < c.in; ++i)
                                sum += static_cast<double>(in.At(y * c.stride + origin + ky,
                                                                 x * c.stride + origin + kx)[i]) *
                                       layer.weights[((static_cast<size_t>(ky) * c.size + kx) * c.in + i) * c.out + o];
                    if (c.relu)
                        sum = std::max(sum, 0.0);
                    worst = std::max(worst, std::fabs(sum - out.At(y, x)[o]));
                }
        // Exact equality cannot be asked for: the kernels may add the products in another order
        // than these loops, and float sums depend on the order.
        EXPECT_LT(worst, 1e-4);
    }
}

TEST(EmbedkitLayers, PoolingWindowsDropTheLastOddRowAndColumn)
{
    // 5 x 5, values 0..24: 3 x 3 max windows at stride 2 end on rows and columns 2 and 4.
    std::vector<float> v(25);
    for (int i = 0; i < 25; ++i)
        v[i] = static_cast<float>(i);
    const Activation in = Filled(5, 5, 1, v);
    Activation out;
    // Two windows fit along each side, (5 - 3) / 2 + 1. The first covers rows and columns 0 to 2
    // and its largest value is 2 x 5 + 2 = 12; the last covers 2 to 4 and ends on 24.
    MaxPool3(in, out);
    ASSERT_EQ(out.h, 2);
    EXPECT_EQ(out.At(0, 0)[0], 12);
    EXPECT_EQ(out.At(1, 1)[0], 24);
    // 2 x 2 means, channels continued with a zero.
    AvgPool2(in, out, 2);
    // Only here is a row and a column left over: two windows of 2 cover 0 to 3, and 4 is dropped.
    // out still had the one-channel shape of the max pooling, so the call must also reshape it.
    ASSERT_EQ(out.h, 2);
    ASSERT_EQ(out.c, 2);
    EXPECT_EQ(out.At(0, 0)[0], 3);   // (0 + 1 + 5 + 6) / 4
    EXPECT_EQ(out.At(1, 1)[0], 15);  // (12 + 13 + 17 + 18) / 4
    EXPECT_EQ(out.At(1, 1)[1], 0);
}

// ---- The whole network -------------------------------------------------------------------------

TEST(EmbedkitNetwork, RefusesWeightsThatDoNotFitTheArchitecture)
{
    SKIP_WITHOUT_MODEL();
    WeightMap real;
    std::string error;
    ASSERT_TRUE(ReadWeights((fs::path(EMBEDKIT_MODEL_DIR) / kManifest).string(), real, error)) << error;
    CNetwork net;
    // Build moves the values out of the map it is given, so every attempt works on a fresh copy
    // and real stays whole.
    WeightMap w = real;
    ASSERT_TRUE(net.Build(w, error)) << error;
    EXPECT_LE(net.Bytes(), 30u << 20);

    w = real;
    w.erase("conv128_1/conv2/scale/weights");
    EXPECT_FALSE(net.Build(w, error));
    EXPECT_EQ(error, "tensor conv128_1/conv2/scale/weights [128] is missing");
    w = real;
    // Both shapes hold 32,768 values, so a check of the count alone would let the transposed layer
    // through; the shape itself must be compared.
    w["fc"].shape = {128, 256};
    EXPECT_FALSE(net.Build(w, error));
    EXPECT_NE(error.find("fc"), std::string::npos) << error;
    w = real;
    // The architecture is complete and one tensor is left over: the surplus has to be refused too,
    // by the message that gives the expected count.
    w["extra"] = {{1}, {0}};
    EXPECT_FALSE(net.Build(w, error));
    EXPECT_NE(error.find("expected 117"), std::string::npos) << error;
}

TEST(EmbedkitNetwork, SyntheticPictureGivesThePackagesDescriptor)
{
    SKIP_WITHOUT_MODEL();
    // Values printed by tools/embed_js_bench/bench.mjs (TensorFlow.js running the package's
    // own network code) for the picture below: byte i of the RGB rows = (37 i + 11 (i / 450)) mod 256.
    const float first[8] = {-0.074308f, 0.065995f,  0.061005f,  -0.012314f,
                            -0.164411f, -0.058131f, -0.061162f, -0.086079f};
    const float last[8] = {-0.042196f, -0.020185f, -0.122595f, -0.129261f,
                           -0.050191f, -0.070566f, 0.015710f,  0.095694f};
    std::vector<unsigned char> bgr(150 * 150 * 3);
    for (int i = 0; i < 150 * 150 * 3; ++i) {
        // An example: byte 450, the first of row 1, is (16650 + 11) mod 256 = 21. The step of 11
        // per row keeps the pattern from depending on the position in the stream alone.
        const int value = (i * 37 + (i / 450) * 11) % 256;
        // i - i % 3 is the pixel's first byte and 2 - i % 3 the mirrored channel: bytes 3, 4, 5 go
        // to 5, 4, 3.
        bgr[i - i % 3 + 2 - i % 3] = static_cast<unsigned char>(value);  // RGB order to BGR
    }
    // An engine of the test's own, not the process-wide one, because the C functions would align
    // the face by landmarks first and the network would no longer see this exact picture.
    CEmbedkit engine;
    std::string error;
    ASSERT_TRUE(engine.Load(EMBEDKIT_MODEL_DIR, error)) << error;
    Activation input;
    // Both ends count, so the box is 150 pixels wide. With scale 1 and shift 0 the square cut out
    // is the frame itself, and the network gets the pixels without any rescaling.
    const int whole[4] = {0, 0, 149, 149};
    CutFace(bgr.data(), 150, 150, whole, CropGeometry{1.0f, 0.0f}, input);
    float d[128];
    engine.Network().Forward(input, d);
    // The reference was printed with six decimals, an error of at most 5e-7, well inside the
    // tolerance; the rest of it is for differences in float arithmetic between the two
    // implementations.
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(d[i], first[i], 2e-5) << i;
        EXPECT_NEAR(d[120 + i], last[i], 2e-5) << 120 + i;
    }
}

// Three ORL people, two pictures each, scaled 2x into a camera-sized frame and found by
// Haarscan as the program finds them.
struct Face {
    int person;
    // Owns its pixels, rows packed without padding, as Embedkit_Describe expects them.
    std::vector<unsigned char> frame;
    int width, height;
    int box[4];
};

std::vector<Face> OrlFaces(const fs::path& data)
{
    // Haarscan_Creat is given no path, so the cascade is put into the current folder as Face.xml
    // before it is called. The folder has to stay until the detector is done.
    vizara::test::TestFolder folder;
    fs::copy_file(HAARSCAN_FACE_CASCADE, "Face.xml");
    Haarscan_Creat();
    std::vector<Face> faces;
    for (int person : {1, 2, 3})
        for (int picture : {1, 6}) {
            const cv::Mat grey = cv::imread(
                (data / "orl" / ("s" + std::to_string(person)) / (std::to_string(picture) + ".pgm")).string(),
                cv::IMREAD_GRAYSCALE);
            // This leaves only the loop over the pictures; the next person is still tried. A
            // missing picture or a face not found makes the list shorter, which the fixture
            // notices by its count of six.
            if (grey.empty())
                break;
            cv::Mat bgr, frame;
            // The ORL pictures are grey, while detector and descriptor read three bytes per pixel.
            cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
            cv::resize(bgr, bgr, cv::Size(), 2, 2);
            cv::copyMakeBorder(bgr, frame, 128, 128, 228, 228, cv::BORDER_REPLICATE);  // 640 x 480
            FaceRectArray3 found{};
            found.array.count = 1;
            const int w = frame.cols, h = frame.rows;
            if (Haarscan_Detect(frame.data, &found.array, &w, &h, 1) == 0)
                continue;
            const FaceRect& r = found.array.rects[0];
            // The pixels are copied because the Mat is gone after this round. Taking total() x 3
            // bytes in one piece relies on the rows lying without gaps, which holds for a Mat that
            // copyMakeBorder has just allocated.
            faces.push_back({person, std::vector<unsigned char>(frame.data, frame.data + frame.total() * 3), w, h,
                             {r.left, r.top, r.right, r.bottom}});
        }
    Haarscan_Exit();
    return faces;
}

int Describe(const Face& f, float* out) { return Embedkit_Describe(f.frame.data(), f.width, f.height, f.box, out); }

// Gives each test the six faces, in the order person 1, 1, 2, 2, 3, 3, and a loaded model. Faces
// are found first, so a run without pictures skips before it spends time on loading the model.
class EmbedkitFaces : public testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_MODEL();
        const char* env = std::getenv("VIZARA_TEST_DATA");
        const fs::path data = env != nullptr ? env : "";
        // Only the first picture is looked for. With the variable unset the path is relative to
        // the current folder, and normally the test then skips.
        if (!fs::exists(data / "orl/s1/1.pgm"))
            GTEST_SKIP() << "no ORL pictures in " << data << " (VIZARA_TEST_DATA)";
        faces = OrlFaces(data);
        ASSERT_EQ(faces.size(), 6u) << "Haarscan should find every one of the six faces";
        ASSERT_NE(Embedkit_Creat(EMBEDKIT_MODEL_DIR), 0) << Embedkit_LastError();
    }
    // GoogleTest calls this also when SetUp has skipped or failed, so Embedkit_Exit has to cope
    // with there being no model.
    void TearDown() override { Embedkit_Exit(); }

    std::vector<Face> faces;
};

TEST_F(EmbedkitFaces, SamePersonsPicturesLieWithinTheThresholdOthersBeyond)
{
    const int n = Embedkit_Length();
    std::vector<std::vector<float>> d(faces.size(), std::vector<float>(n));
    for (size_t i = 0; i < faces.size(); ++i)
        ASSERT_NE(Describe(faces[i], d[i].data()), 0);
    // Six faces make 15 pairs, 3 of the same person and 12 of different ones; starting j at i + 1
    // takes each pair once.
    for (size_t i = 0; i < faces.size(); ++i)
        for (size_t j = i + 1; j < faces.size(); ++j) {
            const float dist = Embedkit_Distance(d[i].data(), d[j].data());
            SCOPED_TRACE(testing::Message() << "person " << faces[i].person << " against " << faces[j].person);
            if (faces[i].person == faces[j].person)
                EXPECT_LT(dist, Embedkit_Threshold());
            else
                EXPECT_GT(dist, Embedkit_Threshold());
        }
}

// The detection worker describes while the user-interface thread enrols: two threads at once
// give what one gives alone.
TEST_F(EmbedkitFaces, ConcurrentDescriptionsEqualSerialOnes)
{
    const int n = Embedkit_Length();
    std::vector<float> alone0(n), alone1(n), t0(n), t1(n);
    ASSERT_NE(Describe(faces[0], alone0.data()), 0);
    // Face 3 is the second person's, so the threads work on different input and working memory
    // shared by mistake would show in the results.
    ASSERT_NE(Describe(faces[3], alone1.data()), 0);
    int ok0 = 0, ok1 = 0;
    std::thread a([&] { ok0 = Describe(faces[0], t0.data()); });
    std::thread b([&] { ok1 = Describe(faces[3], t1.data()); });
    a.join();
    b.join();
    EXPECT_TRUE(ok0 && ok1);
    // Exact equality is right here: the same code on the same input must give the same bits,
    // whatever the other thread does.
    EXPECT_EQ(t0, alone0);
    EXPECT_EQ(t1, alone1);
}

// ---- The interface -------------------------------------------------------------------------------

TEST(EmbedkitInterface, CreatSaysWhatIsMissing)
{
    vizara::test::TestFolder folder;
    EXPECT_EQ(Embedkit_Creat(folder.Path().c_str()), 0);
    EXPECT_NE(std::string(Embedkit_LastError()).find(kManifest), std::string::npos) << Embedkit_LastError();
    EXPECT_EQ(Embedkit_Creat(nullptr), 0);
    unsigned char frame[4 * 4 * 3] = {};
    const int face[4] = {0, 0, 3, 3};
    float out[128];
    // A failed load must leave no model behind, so even a valid call is refused. The part up to
    // here needs no model files and runs on every machine.
    EXPECT_EQ(Embedkit_Describe(frame, 4, 4, face, out), 0) << "no model after a failed Creat";
    if (!HaveModel())
        return;
    // The recognition network alone is not the whole model: the detector's files are named,
    // then, with those, the landmark network's (the landmarks place the face).
    const struct {
        // The steps build on each other: files copied in one stay for the next, so their order
        // must follow the order in which Embedkit_Creat reads the networks.
        std::vector<const char*> added;
        const char* missing;
    } steps[] = {
        {{kManifest, "face_recognition_model.bin"}, "tiny_face_detector_model-weights_manifest.json"},
        {{"tiny_face_detector_model-weights_manifest.json", "tiny_face_detector_model.bin"},
         "face_landmark_68_model-weights_manifest.json"},
    };
    for (const auto& step : steps) {
        for (const char* name : step.added)
            fs::copy_file(fs::path(EMBEDKIT_MODEL_DIR) / name, name);
        EXPECT_EQ(Embedkit_Creat(folder.Path().c_str()), 0);
        EXPECT_NE(std::string(Embedkit_LastError()).find(step.missing), std::string::npos) << Embedkit_LastError();
    }
}

TEST(EmbedkitInterface, CreatRefusesOtherWeights)
{
    SKIP_WITHOUT_MODEL();
    vizara::test::TestFolder folder;
    for (const char* name : {kManifest, "face_recognition_model.bin"})
        fs::copy_file(fs::path(EMBEDKIT_MODEL_DIR) / name, name);
    {
        // Opening for reading and writing keeps the contents; for writing alone the file would be
        // emptied. One byte changes and the size stays, so only the checksum can tell. The block
        // closes the stream, and so writes the byte out, before the load reads the file.
        std::fstream bin("face_recognition_model.bin", std::ios::in | std::ios::out | std::ios::binary);
        bin.seekp(1000);
        bin.put('\x7f');
    }
    EXPECT_EQ(Embedkit_Creat(folder.Path().c_str()), 0);
    const std::string error = Embedkit_LastError();
    EXPECT_NE(error.find("face_recognition_model.bin: SHA-256"), std::string::npos) << error;
    EXPECT_NE(error.find("expected b413e420"), std::string::npos) << error;
}

// A model file that is no regular file of a model's size is refused at once with the reason:
// the load neither waits for ever on a pipe nor reads an endless device.
TEST(EmbedkitInterface, CreatRefusesModelFilesThatAreNoRegularFiles)
{
    SKIP_WITHOUT_MODEL();
    enum Kind { Pipe, ZeroLink, Large };
    const struct {
        Kind kind;
        const char* what;
        const char* says;
    } kinds[] = {
        {Pipe, "pipe", "it is a named pipe (FIFO), not a regular file"},
        {ZeroLink, "link to /dev/zero", "it is a device, not a regular file"},
        {Large, "file of 64 MB", "it holds 64 MB, more than the "},
    };
    // Every file is replaced in turn, 6 x 3 = 18 loads, because a reader that is careful with one
    // file could still open another one directly.
    for (const char* replaced : kModelFiles)
        for (const auto& k : kinds) {
            SCOPED_TRACE(testing::Message() << replaced << " replaced by a " << k.what);
            vizara::test::TestFolder folder;
            for (const char* name : kModelFiles)
                if (std::string(name) != replaced)
                    fs::copy_file(fs::path(EMBEDKIT_MODEL_DIR) / name, name);
            switch (k.kind) {
            // Nobody writes to this pipe, so an ordinary open for reading would wait for ever.
            case Pipe: ASSERT_EQ(mkfifo(replaced, 0600), 0); break;
            case ZeroLink: fs::create_symlink("/dev/zero", replaced); break;
            case Large:
                // resize_file needs a file that exists, hence the empty one first.
                WriteFile(replaced, "");
                fs::resize_file(replaced, std::uintmax_t(64) << 20);  // sparse: nothing written
                break;
            }
            // Shared with the call's thread, which a hang leaves behind.
            struct Outcome {
                int created = -1;
                std::string error;
            };
            const auto outcome = std::make_shared<Outcome>();
            // A copy the thread takes by value, so that a call still hanging after the test has
            // ended does not use a string that is gone.
            const std::string dir = folder.Path().string();
            ASSERT_TRUE(vizara::test::ReturnsWithinTenSeconds([outcome, dir] {
                outcome->created = Embedkit_Creat(dir.c_str());
                outcome->error = Embedkit_LastError();
            })) << "Embedkit_Creat did not return";
            EXPECT_EQ(outcome->created, 0);
            // The full path in the message shows that the replaced file was the one refused, not
            // another of the six.
            EXPECT_NE(outcome->error.find((folder.Path() / replaced).string() + " cannot be used: " + k.says),
                      std::string::npos)
                << outcome->error;
        }
}

TEST(EmbedkitInterface, DescribeRefusesBadArguments)
{
    SKIP_WITHOUT_MODEL();
    ASSERT_NE(Embedkit_Creat(EMBEDKIT_MODEL_DIR), 0) << Embedkit_LastError();
    std::vector<unsigned char> frame(64 * 48 * 3, 128);
    // The 7s are a mark: any write by a refused call would change them and show in the comparison
    // below.
    std::vector<float> out(Embedkit_Length(), 7.0f);
    // Box ends are inclusive, so in a frame of 48 rows the last valid bottom is 47 and the 48 in
    // the second case is just one too far.
    struct Case {
        const char* what;
        int width, height;
        int face[4];
        bool nullFrame, nullOut;
    } cases[] = {
        {"left of the frame", 64, 48, {-1, 0, 20, 20}, false, false},
        {"below the frame", 64, 48, {10, 10, 30, 48}, false, false},
        {"right end before left end", 64, 48, {30, 10, 20, 20}, false, false},
        {"zero width", 0, 48, {0, 0, 10, 10}, false, false},
        {"null frame", 64, 48, {0, 0, 10, 10}, true, false},
        {"null output", 64, 48, {0, 0, 10, 10}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Embedkit_Describe(c.nullFrame ? nullptr : frame.data(), c.width, c.height, c.face,
                                    c.nullOut ? nullptr : out.data()),
                  0);
    }
    // Tested apart because the face in a Case is an array and cannot be null.
    EXPECT_EQ(Embedkit_Describe(frame.data(), 64, 48, nullptr, out.data()), 0);
    EXPECT_EQ(out, std::vector<float>(Embedkit_Length(), 7.0f)) << "a refused call leaves out untouched";
    // A box touching the frame's corner is inside: its square reaches beyond and continues the edges.
    const int corner[4] = {44, 28, 63, 47};
    EXPECT_NE(Embedkit_Describe(frame.data(), 64, 48, corner, out.data()), 0);
    for (float v : out)
        EXPECT_TRUE(std::isfinite(v));
    Embedkit_Exit();
    EXPECT_EQ(Embedkit_Describe(frame.data(), 64, 48, corner, out.data()), 0) << "no model after Exit";
}

TEST(EmbedkitInterface, DistanceIsEuclidean)
{
    std::vector<float> a(Embedkit_Length(), 1.0f), b = a;
    // The differences sit in the first and the last coordinate: a sum that stopped early would
    // miss the 4 and give 3 instead of 5.
    b[0] = 4.0f;
    b[127] = 5.0f;  // (3, 4) apart in two coordinates
    EXPECT_FLOAT_EQ(Embedkit_Distance(a.data(), b.data()), 5.0f);
    EXPECT_EQ(Embedkit_Distance(a.data(), a.data()), 0.0f);
}

// A member's distance is on one picture's scale whatever its count: one picture gives the
// plain distance; a face equal to the mean of n pictures still lies as far as the scatter
// the mean took away, and no farther than the pictures scatter (one sitting's alike frames). A face is named only below the threshold and clearly nearer its
// nearest member than the second.
TEST(EmbedkitInterface, MemberDistanceAndNaming)
{
    const int n = Embedkit_Length();
    // The third picture is never filled in and stays all zeros, equal to the face, so the mean of
    // all three is the face as well and the plain distance to it is 0.
    std::vector<float> face(n, 0.0f), pictures(3 * static_cast<size_t>(n), 0.0f);
    pictures[0] = 0.3f;             // first picture: (0.3, 0.4, 0, ...)
    pictures[1] = 0.4f;
    pictures[n] = -0.3f;            // second: (-0.3, -0.4, 0, ...): the mean is the face
    pictures[n + 1] = -0.4f;
    EXPECT_FLOAT_EQ(Embedkit_MemberDistance(face.data(), pictures.data(), 1), 0.5f);
    // The plain distance to the mean would be 0 here; anything above it comes from the scatter,
    // each picture lying 0.5 from the mean.
    const float two = Embedkit_MemberDistance(face.data(), pictures.data(), 2);
    EXPECT_GT(two, 0.0f) << "the mean of two pictures is nearer than one picture would be";
    EXPECT_LT(two, Embedkit_MemberDistance(face.data(), pictures.data(), 3)) << "more pictures, more taken away";
    EXPECT_EQ(Embedkit_MemberDistance(face.data(), pictures.data(), 0), INFINITY);
    EXPECT_EQ(Embedkit_MemberDistance(nullptr, pictures.data(), 1), INFINITY);
    // Ten frames of one sitting, alike: their mean is no nearer than one of them.
    std::vector<float> sitting(10 * static_cast<size_t>(n), 0.0f);
    for (int k = 0; k < 10; ++k) {
        sitting[static_cast<size_t>(k) * n] = 0.3f;
        sitting[static_cast<size_t>(k) * n + 1] = 0.4f;
    }
    // Alike pictures have no scatter, so nothing may be added for the count and the result is the
    // plain sqrt(0.09 + 0.16) = 0.5. The comparison allows for the rounding of a mean of ten.
    EXPECT_FLOAT_EQ(Embedkit_MemberDistance(face.data(), sitting.data(), 10), 0.5f);

    // The cases are multiples of the threshold, so they still hold when its value is tuned.
    const float t = Embedkit_Threshold();
    // In the fourth case the second member is only 1 % farther than the nearest, too little to
    // choose between them. NaN compares false with everything, so Embedkit_Named must ask whether
    // the distance is below the threshold; asking whether it is above would name the face.
    const struct {
        float nearest, second;
        int named;
        const char* what;
    } cases[] = {
        {0.5f * t, INFINITY, 1, "one member, near"},
        {1.01f * t, INFINITY, 0, "one member, beyond the threshold"},
        {0.5f * t, t, 1, "the second clearly farther"},
        {0.5f * t, 0.505f * t, 0, "between two members"},
        {NAN, INFINITY, 0, "no distance"},
    };
    // Compared with exactly 1, though the header promises only a nonzero value: returning another
    // nonzero number would fail here.
    for (const auto& c : cases)
        EXPECT_EQ(Embedkit_Named(c.nearest, c.second), c.named) << c.what;
}

}  // namespace
