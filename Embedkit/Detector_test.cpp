#include "Embedkit.h"
#include "EmbedkitEngine.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace embedkit;

namespace {

bool HaveModel() { return fs::exists(fs::path(EMBEDKIT_MODEL_DIR) / "tiny_face_detector_model-weights_manifest.json"); }

#define SKIP_WITHOUT_MODEL()                                                                                    \
    if (!HaveModel())                                                                                           \
    GTEST_SKIP() << "no model in " EMBEDKIT_MODEL_DIR " (the configure step fetches it with npm; without npm " \
                    "or network it is left out)"

fs::path Data()
{
    const char* env = std::getenv("VIZARA_TEST_DATA");
    return env != nullptr ? env : "";
}

// ---- The depthwise layer ---------------------------------------------------------------------

// Every instruction set this processor runs against plain loops, with channel counts that fill
// vectors, leave a part vector over, or fill none; the output's border must come out zero
// even where its memory held other values before.
TEST(EmbedkitDetectorLayers, DepthwiseMatchesPlainLoops)
{
    struct Case {
        int channels, h, w;
    } cases[] = {{16, 5, 7}, {40, 3, 9}, {3, 4, 4}, {256, 2, 3}};
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> u(-1, 1);
    for (const Isa isa : {Isa::Sse2, Isa::Avx2, Isa::Avx512}) {
        if (!IsaSupported(isa))
            continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(isa) << ", " << c.channels << " channels");
            DepthwiseLayer layer;
            layer.channels = c.channels;
            layer.weights.resize(static_cast<size_t>(9) * c.channels);
            for (float& v : layer.weights)
                v = u(gen);
            Activation in;
            in.Reset(c.h, c.w, c.channels);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    for (int ch = 0; ch < c.channels; ++ch)
                        in.At(y, x)[ch] = u(gen);
            Activation out;
            out.data.assign(static_cast<size_t>(c.h + 4) * (c.w + 4) * c.channels, 7.0f);
            RunDepthwise(layer, in, out, isa);
            ASSERT_EQ(out.h, c.h);
            ASSERT_EQ(out.w, c.w);
            double worst = 0;
            for (int y = -1; y <= c.h; ++y)
                for (int x = -1; x <= c.w; ++x)
                    for (int ch = 0; ch < c.channels; ++ch) {
                        double sum = 0;
                        if (y >= 0 && x >= 0 && y < c.h && x < c.w)
                            for (int ky = 0; ky < 3; ++ky)
                                for (int kx = 0; kx < 3; ++kx)
                                    sum += static_cast<double>(in.At(y - 1 + ky, x - 1 + kx)[ch]) *
                                           layer.weights[(ky * 3 + kx) * c.channels + ch];
                        worst = std::max(worst, std::fabs(sum - out.At(y, x)[ch]));
                    }
            EXPECT_LT(worst, 1e-5);
        }
    }
}

// ---- Faces in frames -----------------------------------------------------------------------------

// An ORL picture scaled 2x into a 640 x 480 frame, its edges continued.
cv::Mat OrlFrame(int person, int picture)
{
    const cv::Mat bgr = cv::imread(
        (Data() / "orl" / ("s" + std::to_string(person)) / (std::to_string(picture) + ".pgm")).string(), cv::IMREAD_COLOR);
    if (bgr.empty())
        return bgr;
    cv::Mat scaled, frame;
    cv::resize(bgr, scaled, cv::Size(), 2, 2);
    cv::copyMakeBorder(scaled, frame, 128, 128, 228, 228, cv::BORDER_REPLICATE);
    return frame;
}

cv::Mat LfwPicture(const std::string& name)
{
    const std::string person = name.substr(0, name.size() - 5);
    return cv::imread((Data() / "lfw" / person / (name + ".jpg")).string(), cv::IMREAD_COLOR);
}

class EmbedkitDetect : public testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_MODEL();
        if (!fs::exists(Data() / "orl/s1/1.pgm") || !fs::is_directory(Data() / "lfw"))
            GTEST_SKIP() << "no ORL and LFW pictures in " << Data() << " (VIZARA_TEST_DATA)";
        ASSERT_NE(Embedkit_Creat(EMBEDKIT_MODEL_DIR), 0) << Embedkit_LastError();
    }
    void TearDown() override { Embedkit_Exit(); }

    // Embedkit_Detect's faces (at most 8): left, top, right, bottom and score.
    struct Face {
        int box[4];
        float score;
    };
    static std::vector<Face> Detect(const cv::Mat& frame)
    {
        int boxes[4 * 8];
        float scores[8];
        const int n = Embedkit_Detect(frame.data, frame.cols, frame.rows, boxes, scores, 8);
        EXPECT_GE(n, 0);
        std::vector<Face> faces;
        for (int i = 0; i < n; ++i)
            faces.push_back({{boxes[4 * i], boxes[4 * i + 1], boxes[4 * i + 2], boxes[4 * i + 3]}, scores[i]});
        return faces;
    }
};

// What the package's own pipeline finds (tools/embed_js_bench/detect.mjs: the package's
// detector on TensorFlow.js, given each frame written by cv::imwrite as PPM): score and box
// in frame pixels, at three input sizes; the 640 x 480 frame is padded to a square below.
TEST_F(EmbedkitDetect, FindsWhatThePackageFinds)
{
    struct Case {
        const char* what;
        cv::Mat frame;
        int size;
        std::vector<Detection> expected;
    } cases[] = {
        {"ORL s1/1 in a 640 x 480 frame", OrlFrame(1, 1), 320,
         {{223.070858f, 178.053520f, 403.788154f, 380.289762f, 0.707935f}}},
        {"the same at 416", OrlFrame(1, 1), 416, {{213.684365f, 192.403884f, 399.156601f, 360.745534f, 0.964628f}}},
        {"the same at 160", OrlFrame(1, 1), 160, {{219.481996f, 194.275446f, 397.939876f, 372.961731f, 0.731222f}}},
        {"LFW Aaron_Sorkin_0001 at 416", LfwPicture("Aaron_Sorkin_0001"), 416,
         {{54.586090f, 82.616876f, 180.109537f, 205.547709f, 0.812339f}}},
    };
    const CDetector& detector = Engine()->Detector();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.frame.empty());
        const std::vector<Detection> found = detector.Locate(c.frame.data, c.frame.cols, c.frame.rows, c.size);
        ASSERT_EQ(found.size(), c.expected.size());
        const float side = static_cast<float>(std::max(c.frame.cols, c.frame.rows));
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_NEAR(found[i].score, c.expected[i].score, 1e-4);
            EXPECT_NEAR(found[i].left, c.expected[i].left, 1e-4 * side);
            EXPECT_NEAR(found[i].top, c.expected[i].top, 1e-4 * side);
            EXPECT_NEAR(found[i].right, c.expected[i].right, 1e-4 * side);
            EXPECT_NEAR(found[i].bottom, c.expected[i].bottom, 1e-4 * side);
        }
    }
    // Through the library's interface, which pools its passes at 320, 192 and 160: of the boxes
    // of the one face, the better, in whole pixels.
    const std::vector<Face> faces = Detect(OrlFrame(1, 1));
    ASSERT_EQ(faces.size(), 1u);
    // (The 192 pass's box scores best here: 0.794, against 0.731 at 160 and 0.708 at 320.)
    EXPECT_EQ(std::vector<int>(faces[0].box, faces[0].box + 4), (std::vector<int>{204, 176, 424, 377}));
    EXPECT_NEAR(faces[0].score, 0.794374f, 1e-4);
}

// A head tilted by 30 degrees, which a cascade of upright frontal features does not find
// (Haarscan misses this one): ORL s4/1 turned about the frame's centre.
TEST_F(EmbedkitDetect, FindsATiltedFace)
{
    const cv::Mat frame = OrlFrame(4, 1);
    ASSERT_FALSE(frame.empty());
    cv::Mat tilted;
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(320, 240), 30, 1.0);
    cv::warpAffine(frame, tilted, turn, frame.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const std::vector<Face> faces = Detect(tilted);
    ASSERT_EQ(faces.size(), 1u);
    // The face's centre stays near the frame's (ORL's faces fill the picture's middle).
    EXPECT_NEAR((faces[0].box[0] + faces[0].box[2]) / 2.0, 320, 30);
    EXPECT_NEAR((faces[0].box[1] + faces[0].box[3]) / 2.0, 270, 30);
    EXPECT_GT(faces[0].score, 0.5f);
}

// Frames without a face: flat, a smooth ramp, and noise.
TEST_F(EmbedkitDetect, FindsNothingWhereThereIsNoFace)
{
    cv::Mat flat(480, 640, CV_8UC3, cv::Scalar(90, 120, 140));
    cv::Mat ramp(480, 640, CV_8UC3);
    for (int y = 0; y < ramp.rows; ++y)
        for (int x = 0; x < ramp.cols; ++x)
            ramp.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 255 / 639, y * 255 / 479, 128);
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, 0, 256);
    for (const cv::Mat* frame : {&flat, &ramp, &noise})
        EXPECT_EQ(Detect(*frame).size(), 0u);
}

// The boxes stay inside the frame when the face runs past its edge, and max bounds the count.
TEST_F(EmbedkitDetect, BoxesStayInsideTheFrameAndWithinMax)
{
    const cv::Mat frame = OrlFrame(1, 1);
    ASSERT_FALSE(frame.empty());
    const cv::Mat cut = frame(cv::Rect(260, 0, 380, 480)).clone();  // the face's left third gone
    const std::vector<Face> faces = Detect(cut);
    ASSERT_FALSE(faces.empty());
    for (const Face& f : faces) {
        EXPECT_EQ(f.box[0], 0);
        EXPECT_LE(f.box[2], cut.cols - 1);
        EXPECT_GE(f.box[1], 0);
        EXPECT_LE(f.box[3], cut.rows - 1);
        EXPECT_LT(f.box[0], f.box[2]);
        EXPECT_LT(f.box[1], f.box[3]);
    }
    // A frame of two faces side by side, asked for one: the better of the two.
    cv::Mat pair;
    cv::hconcat(OrlFrame(4, 1)(cv::Rect(160, 0, 320, 480)), OrlFrame(5, 1)(cv::Rect(160, 0, 320, 480)), pair);
    const std::vector<Face> both = Detect(pair);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_GE(both[0].score, both[1].score);
    int box[4] = {};
    float score = 0;
    EXPECT_EQ(Embedkit_Detect(pair.data, pair.cols, pair.rows, box, &score, 1), 1);
    EXPECT_EQ(score, both[0].score);
    EXPECT_EQ(std::vector<int>(box, box + 4), std::vector<int>(both[0].box, both[0].box + 4));
}

// The detection worker and an enrolment may detect at once: two threads give what one gives.
TEST_F(EmbedkitDetect, ConcurrentDetectionsEqualSerialOnes)
{
    const cv::Mat a = OrlFrame(1, 1), b = LfwPicture("Aaron_Sorkin_0001");
    ASSERT_FALSE(a.empty() || b.empty());
    const std::vector<Face> aloneA = Detect(a), aloneB = Detect(b);
    std::vector<Face> inA, inB;
    std::thread ta([&] { for (int i = 0; i < 3; ++i) inA = Detect(a); });
    std::thread tb([&] { for (int i = 0; i < 3; ++i) inB = Detect(b); });
    ta.join();
    tb.join();
    auto same = [](const std::vector<Face>& p, const std::vector<Face>& q) {
        return p.size() == q.size() && std::equal(p.begin(), p.end(), q.begin(), [](const Face& x, const Face& y) {
                   return x.score == y.score && std::equal(x.box, x.box + 4, y.box);
               });
    };
    EXPECT_TRUE(same(inA, aloneA));
    EXPECT_TRUE(same(inB, aloneB));
}

// ---- Boxes nested in a better one -------------------------------------------------------------

TEST(EmbedkitDetectorBoxes, DropsABoxLyingMostlyInsideABetterOne)
{
    const Detection face{100, 100, 200, 220, 0.9f};
    struct Case {
        const char* what;
        Detection other;
        bool kept;
    } cases[] = {
        {"wholly inside, weaker", {130, 160, 170, 210, 0.6f}, false},
        {"85 % inside, weaker", {166, 150, 206, 200, 0.6f}, false},  // 6 of its 40 columns outside
        {"75 % inside, weaker", {170, 150, 210, 200, 0.6f}, true},
        {"apart", {300, 100, 400, 220, 0.6f}, true},
        {"inside but stronger", {130, 160, 170, 210, 0.95f}, true},  // the face box is not inside it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Detection> d = {face, c.other};
        std::stable_sort(d.begin(), d.end(), [](const Detection& p, const Detection& q) { return p.score > q.score; });
        DropNested(d);
        EXPECT_EQ(d.size(), c.kept ? 2u : 1u);
    }
    // Every better box counts, also one dropped itself: the last box lies inside the second
    // (nested in the first) and only 40 % inside the first.
    std::vector<Detection> chain = {{0, 0, 100, 100, 0.9f}, {10, 10, 105, 105, 0.8f}, {96, 50, 106, 60, 0.7f}};
    DropNested(chain);
    EXPECT_EQ(chain.size(), 1u);
}

// ---- The interface ------------------------------------------------------------------------------

TEST(EmbedkitDetectInterface, RefusesBadArguments)
{
    unsigned char frame[8 * 8 * 3] = {};
    int boxes[4] = {};
    float score = 0;
    Embedkit_Exit();
    EXPECT_EQ(Embedkit_Detect(frame, 8, 8, boxes, &score, 1), -1) << "no model";
    SKIP_WITHOUT_MODEL();
    ASSERT_NE(Embedkit_Creat(EMBEDKIT_MODEL_DIR), 0) << Embedkit_LastError();
    struct Case {
        const char* what;
        const unsigned char* frame;
        int width, height;
        int* boxes;
        int max;
        int expected;
    } cases[] = {
        {"no frame", nullptr, 8, 8, boxes, 1, -1},   {"no boxes", frame, 8, 8, nullptr, 1, -1},
        {"width 0", frame, 0, 8, boxes, 1, -1},      {"negative height", frame, 8, -1, boxes, 1, -1},
        {"max below 0", frame, 8, 8, boxes, -1, -1}, {"max 0", frame, 8, 8, boxes, 0, 0},
        {"a tiny black frame", frame, 8, 8, boxes, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Embedkit_Detect(c.frame, c.width, c.height, c.boxes, &score, c.max), c.expected);
    }
    EXPECT_EQ(Embedkit_Detect(frame, 8, 8, boxes, nullptr, 1), 0) << "scores may be null";
    Embedkit_Exit();
}

}  // namespace
