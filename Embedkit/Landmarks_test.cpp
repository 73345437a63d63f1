/*
 * Tests the landmark calls against reference points made by another implementation, and the
 * alignment step built on those points. The fixture loads the model through the C-style interface
 * before each of its tests and releases it afterwards; tests that need neither pictures nor that
 * loaded model stand outside it. Tests skip themselves when the model or picture folders they need
 * are absent, so a bare checkout still passes. The reference table feeds both the point comparison
 * and the turned-face test, and the faces94 points also serve as a real face shape for the
 * transform test.
 */
#include "Embedkit.h"
#include "EmbedkitEngine.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace embedkit;

namespace {

// The manifest's presence stands for the whole model here; a folder with the manifest but damaged
// weights is not skipped and fails when loading.
bool HaveModel() { return fs::exists(fs::path(EMBEDKIT_MODEL_DIR) / "face_landmark_68_model-weights_manifest.json"); }

// With the variable unset the result is an empty path, so Data() / "lfw" becomes the relative path
// "lfw" and is looked up in the working directory.
fs::path Data()
{
    const char* env = std::getenv("VIZARA_TEST_DATA");
    return env != nullptr ? env : "";
}

// This has to be a macro: GTEST_SKIP returns from the function it is written in, so a helper
// function would only leave itself and let the caller go on.
#define SKIP_WITHOUT_MODEL_AND_DATA()                                                                      \
    if (!HaveModel())                                                                                      \
        GTEST_SKIP() << "no model in " EMBEDKIT_MODEL_DIR " (the configure step fetches it with npm)";     \
    if (!fs::exists(Data() / "lfw") || !fs::exists(Data() / "faces94"))                                    \
    GTEST_SKIP() << "no LFW or faces94 pictures in " << Data() << " (VIZARA_TEST_DATA)"

// Points printed by tools/embed_js_bench/landmarks.mjs (TensorFlow.js running the package's own
// landmark network) for the box cut out of each picture: x, y in the cut-out's pixels. The
// LFW box is taller than wide by an odd number of pixels, so the package's padding to a square
// (one column more after the picture than before it) is checked too.
const float kLfwPoints[136] = {
    -6.07230f, 42.44612f, -3.96027f, 57.01555f, -1.19027f, 70.13721f, 1.46984f, 81.95230f,
    6.28014f, 94.99664f, 13.94670f, 105.38871f, 23.78889f, 113.18189f, 36.97424f, 122.38719f,
    54.39644f, 126.47015f, 70.14018f, 120.27759f, 77.99610f, 110.99188f, 83.83824f, 102.86833f,
    89.25269f, 91.39018f, 92.96322f, 78.63898f, 94.70620f, 66.82555f, 96.37608f, 54.82860f,
    96.19197f, 41.27396f, 9.45391f, 33.93581f, 17.15059f, 30.35142f, 25.72078f, 29.47253f,
    33.64780f, 30.06876f, 40.37586f, 32.38615f, 66.43794f, 32.07458f, 72.30950f, 29.59396f,
    78.50565f, 28.09193f, 85.85220f, 28.46837f, 90.68772f, 30.90538f, 54.19630f, 45.69137f,
    55.72190f, 55.17504f, 57.14917f, 63.89293f, 57.32312f, 71.72417f, 45.61812f, 75.35228f,
    50.10260f, 76.97744f, 55.62209f, 77.75339f, 60.86425f, 76.17298f, 64.30214f, 74.96701f,
    20.62747f, 43.26894f, 26.11104f, 41.94490f, 32.38122f, 41.76904f, 38.02456f, 44.53988f,
    33.22091f, 46.50019f, 26.29352f, 46.03046f, 65.38078f, 43.51525f, 71.59899f, 40.16993f,
    78.13166f, 40.19066f, 81.55048f, 41.93365f, 77.78310f, 44.79238f, 71.28282f, 44.58096f,
    30.80796f, 92.36518f, 39.65620f, 88.24818f, 50.79940f, 85.85887f, 55.82765f, 86.50258f,
    60.39163f, 85.25429f, 70.08407f, 87.45428f, 75.64630f, 91.03119f, 69.31564f, 101.90609f,
    63.05686f, 107.11939f, 55.17786f, 108.83244f, 47.77468f, 107.85308f, 39.45756f, 103.69569f,
    31.68409f, 92.69983f, 47.66979f, 89.90480f, 55.43903f, 89.68538f, 62.33386f, 89.63012f,
    74.20839f, 91.18202f, 62.34223f, 101.16634f, 55.43247f, 102.69686f, 47.97403f, 102.06395f,
};
// The box of this picture is square, 100 by 100 pixels, so these points come from the path without
// padding. Coordinates are relative to the box's corner and may be negative: the first point,
// (-1.06, 40.99), lies at about (38.94, 100.99) in the picture once the corner (40, 60) is added.
const float kFaces94Points[136] = {
    -1.05773f, 40.99073f, 0.97077f, 53.85655f, 3.64859f, 65.93012f, 6.94560f, 75.87427f,
    11.27337f, 85.40320f, 17.64581f, 92.31014f, 25.85813f, 96.55717f, 36.36578f, 100.33050f,
    50.70335f, 101.67942f, 64.10462f, 98.36984f, 73.63201f, 93.90777f, 80.95822f, 89.23345f,
    87.31592f, 81.15345f, 91.86195f, 71.21188f, 94.33908f, 61.12736f, 96.99625f, 49.32152f,
    97.48232f, 36.54232f, 5.29065f, 28.57382f, 10.85554f, 22.69658f, 18.29584f, 21.18030f,
    25.64117f, 21.75621f, 32.07392f, 23.43895f, 57.78953f, 22.17467f, 64.23008f, 19.68008f,
    71.75825f, 18.20374f, 79.88786f, 19.26453f, 86.03109f, 24.36528f, 46.10455f, 39.69775f,
    46.15319f, 48.41164f, 46.21873f, 56.62910f, 46.10578f, 64.35388f, 39.63033f, 69.96446f,
    43.02011f, 71.23581f, 46.99944f, 72.03590f, 51.55171f, 70.79180f, 55.33834f, 69.91329f,
    15.22738f, 39.15399f, 19.65845f, 37.32122f, 26.11958f, 37.23876f, 32.48444f, 40.07111f,
    27.20782f, 42.32481f, 20.33223f, 42.29101f, 60.00437f, 38.51506f, 65.54177f, 34.62332f,
    71.98557f, 34.26009f, 77.24986f, 36.76211f, 72.23107f, 39.86215f, 65.38047f, 39.72228f,
    32.44129f, 85.55373f, 38.07750f, 83.89772f, 43.78922f, 82.21486f, 47.20362f, 83.05693f,
    50.59596f, 81.94851f, 57.75532f, 84.63970f, 64.45884f, 85.70849f, 59.16007f, 88.40707f,
    53.90159f, 90.67764f, 48.39088f, 91.18877f, 43.40501f, 90.63584f, 37.49759f, 89.16867f,
    33.56631f, 85.60339f, 42.85684f, 85.93796f, 47.57957f, 86.04666f, 52.33784f, 85.93588f,
    62.79079f, 85.71677f, 53.03395f, 85.54147f, 48.24348f, 85.91010f, 43.50387f, 85.88486f,
};

// The box is left, top, right, bottom with the last column and row included, so {72, 66, 181, 192}
// is 110 wide and 127 tall. The points array must hold 136 floats, x and y alternating for 68
// points.
struct Reference {
    const char* picture;
    int box[4];
    const float* points;
} const kReferences[] = {
    {"lfw/Aaron_Sorkin/Aaron_Sorkin_0001.jpg", {72, 66, 181, 192}, kLfwPoints},
    {"faces94/anpage/1.jpg", {40, 60, 139, 159}, kFaces94Points},
};

// Every test of this fixture starts with a freshly loaded model, so one that calls Embedkit_Exit
// itself does not disturb the next.
class EmbedkitLandmarks : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip here also keeps the test body from running, but googletest still calls TearDown
        // afterwards.
        SKIP_WITHOUT_MODEL_AND_DATA();
        ASSERT_NE(Embedkit_Creat(EMBEDKIT_MODEL_DIR), 0) << Embedkit_LastError();
    }
    // Runs after a skip, after a failed load and after a test that has already called
    // Embedkit_Exit, so that call has to tolerate having nothing to release.
    void TearDown() override { Embedkit_Exit(); }
};

// Checks the network together with the cutting, padding and mapping back to the frame, since the
// call returns frame coordinates while the references are relative to the box.
TEST_F(EmbedkitLandmarks, MatchThePackagesPoints)
{
    for (const Reference& r : kReferences) {
        SCOPED_TRACE(r.picture);
        // IMREAD_COLOR yields three bytes a pixel in BGR order even for a grey file. The call
        // below gets no row stride, which works because imread returns rows without gaps.
        const cv::Mat picture = cv::imread((Data() / r.picture).string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(picture.empty());
        float points[136];
        ASSERT_NE(Embedkit_Landmarks(picture.data, picture.cols, picture.rows, r.box, points), 0);
        // Within 1e-4 of the box's side: float sums in another order, nothing more.
        const float side = static_cast<float>(std::max(r.box[2] - r.box[0], r.box[3] - r.box[1]) + 1);
        // Holds the largest deviation in x or y over all 68 points as a fraction of the box's
        // longer side. For the LFW box that side is 127, so the limit of 1e-4 allows about 0.013
        // pixels.
        float worst = 0;
        for (int i = 0; i < 68; ++i) {
            // Subtracting the box's corner brings the returned point into the cut-out's
            // coordinates, where the reference was printed.
            worst = std::max(worst, std::fabs(points[2 * i] - r.box[0] - r.points[2 * i]) / side);
            worst = std::max(worst, std::fabs(points[2 * i + 1] - r.box[1] - r.points[2 * i + 1]) / side);
        }
        EXPECT_LT(worst, 1e-4f);
    }
}

// Goes through the argument errors first and the state without a model last. The order matters:
// the accepted call writes points, so the check that they are untouched has to come before it.
TEST_F(EmbedkitLandmarks, RefusesWhatDescribeRefuses)
{
    std::vector<unsigned char> frame(64 * 48 * 3, 128);
    // Filled with 7 so that any write by a refused call shows up in the comparison below.
    std::vector<float> points(136, 7.0f);
    // The first box starts one column left of the frame, the smallest step outside; the second
    // touches the corner but stays within the 64 by 48 pixels.
    const int outside[4] = {-1, 0, 20, 20}, inside[4] = {0, 0, 20, 20};
    EXPECT_EQ(Embedkit_Landmarks(frame.data(), 64, 48, outside, points.data()), 0);
    EXPECT_EQ(Embedkit_Landmarks(nullptr, 64, 48, inside, points.data()), 0);
    EXPECT_EQ(Embedkit_Landmarks(frame.data(), 64, 48, nullptr, points.data()), 0);
    EXPECT_EQ(points, std::vector<float>(136, 7.0f)) << "a refused call leaves points untouched";
    EXPECT_EQ(Embedkit_Landmarks(frame.data(), 64, 48, inside, nullptr), 0);
    // A flat grey frame is accepted: the call judges its arguments, not whether the box holds a
    // face.
    EXPECT_NE(Embedkit_Landmarks(frame.data(), 64, 48, inside, points.data()), 0);
    Embedkit_Exit();
    EXPECT_EQ(Embedkit_Landmarks(frame.data(), 64, 48, inside, points.data()), 0) << "no model after Exit";
}

// Each case spoils one thing in an otherwise good set of weights and checks that the message names
// it, since that text is what a user with the wrong file gets to see.
TEST(EmbedkitLandmarkNet, RefusesWeightsThatDoNotFitTheArchitecture)
{
    if (!HaveModel())
        GTEST_SKIP() << "no model in " EMBEDKIT_MODEL_DIR;
    WeightMap real;
    std::string error;
    ASSERT_TRUE(ReadWeights((fs::path(EMBEDKIT_MODEL_DIR) / "face_landmark_68_model-weights_manifest.json").string(),
                            real, error))
        << error;
    CLandmarkNet net;
    // Build receives a copy because it may move values out of the map it is given; real has to
    // stay whole for the cases below.
    WeightMap w = real;
    ASSERT_TRUE(net.Build(w, error)) << error;
    EXPECT_LE(net.Bytes(), 2u << 20);
    // The reshaped case keeps the number of values, 136 x 256 = 256 x 136, so only a comparison of
    // the dimensions in order can catch it. The extra tensor makes 50 where the network uses 49.
    struct Case {
        const char* what;
        void (*change)(WeightMap&);
        const char* says;
    } cases[] = {
        {"missing", [](WeightMap& m) { m.erase("dense2/conv3/bias"); }, "tensor dense2/conv3/bias [128] is missing"},
        {"shaped otherwise", [](WeightMap& m) { m["fc/weights"].shape = {136, 256}; },
         "fc/weights: shape [136,256], expected [256,136]"},
        {"one too many", [](WeightMap& m) { m["extra"] = {{1}, {0}}; }, "expected 49"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the intact weights again, so that one case's change cannot cause the next
        // one's error.
        w = real;
        c.change(w);
        EXPECT_FALSE(net.Build(w, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// ---- The aligned chip ---------------------------------------------------------------------------

// The picture turned by degrees about the box's centre, on a frame of its own size (the
// corners continue its edges), and the same box: what a detector reports for a tilted head.
cv::Mat Turned(const cv::Mat& picture, const int* box, double degrees)
{
    // For the LFW box this is (126.5, 129). Turning about the box's centre keeps the face under
    // the same box, which is why callers can reuse the box unchanged.
    const cv::Point2f centre(0.5f * (box[0] + box[2]), 0.5f * (box[1] + box[3]));
    cv::Mat turned;
    cv::warpAffine(picture, turned, cv::getRotationMatrix2D(centre, degrees, 1.0), picture.size(), cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    return turned;
}

// Describes each face upright and turned, with alignment and without. Alignment must bring the two
// descriptors within half the threshold and also to less than half the distance found without it,
// so the test fails if the switch has no effect.
TEST_F(EmbedkitLandmarks, TurnedFaceKeepsItsDescriptor)
{
    // A separate engine, because the switch for alignment is set on the object; the fixture is
    // used for its skip conditions.
    CEmbedkit engine;
    std::string error;
    ASSERT_TRUE(engine.Load(EMBEDKIT_MODEL_DIR, error)) << error;
    for (const Reference& r : kReferences)
        for (const double degrees : {-20.0, 20.0}) {
            SCOPED_TRACE(testing::Message() << r.picture << " turned by " << degrees << " degrees");
            const cv::Mat picture = cv::imread((Data() / r.picture).string(), cv::IMREAD_COLOR);
            ASSERT_FALSE(picture.empty());
            const cv::Mat turned = Turned(picture, r.box, degrees);
            float distance[2];
            for (const bool aligned : {true, false}) {
                // Set before both descriptions, so upright and tilted are always made the same way
                // and only the turn separates them.
                engine.SetAligned(aligned);
                float upright[128], tilted[128];
                engine.Describe(picture.data, picture.cols, picture.rows, r.box, upright);
                engine.Describe(turned.data, turned.cols, turned.rows, r.box, tilted);
                distance[aligned ? 0 : 1] = Embedkit_Distance(upright, tilted);
            }
            EXPECT_LT(distance[0], 0.5f * Embedkit_Threshold()) << "aligned";
            EXPECT_LT(2 * distance[0], distance[1]) << "aligned against the crop around the box";
        }
}

// The chip places the landmarks where the mean face has them: the eyes level and as far
// apart as in the training chips, whatever the face's tilt and size in the frame.
TEST(EmbedkitAlignment, ChipTransformUndoesTurnScaleAndShift)
{
    // The faces94 reference's points taken into their own chip, then out by a chosen
    // similarity: the fit is the same whatever similarity moved the points, so the chip's
    // transform must be the chosen one.
    double chip[6];
    float points[136] = {};
    const double angle = 0.4, scale = 2.5, tx = 300, ty = 120;
    std::vector<float> chipPoints(136);
    {
        ASSERT_TRUE(ChipTransform(kFaces94Points, chip));
        // frame = chip transform x c  ->  c = inverse(frame)
        const double a = chip[0], b = chip[3], det = a * a + b * b;
        for (int i = 0; i < 68; ++i) {
            const double x = kFaces94Points[2 * i] - chip[2], y = kFaces94Points[2 * i + 1] - chip[5];
            chipPoints[2 * i] = static_cast<float>((a * x + b * y) / det);
            chipPoints[2 * i + 1] = static_cast<float>((-b * x + a * y) / det);
        }
    }
    for (int i = 0; i < 68; ++i) {
        const double x = chipPoints[2 * i], y = chipPoints[2 * i + 1];
        // Scale 2.5 and angle 0.4 make the expected entries chip[0] = 2.5 x cos 0.4, about 2.303,
        // and chip[3] = 2.5 x sin 0.4, about 0.974.
        points[2 * i] = static_cast<float>(scale * (std::cos(angle) * x - std::sin(angle) * y) + tx);
        points[2 * i + 1] = static_cast<float>(scale * (std::sin(angle) * x + std::cos(angle) * y) + ty);
    }
    ASSERT_TRUE(ChipTransform(points, chip));
    EXPECT_NEAR(chip[0], scale * std::cos(angle), 1e-4);
    EXPECT_NEAR(chip[3], scale * std::sin(angle), 1e-4);
    // Tests the form of the matrix, not the fit: without this relation the chip would be sheared
    // or stretched. The shifts below are in pixels, hence their wider tolerance.
    EXPECT_NEAR(chip[1], -chip[3], 1e-9);
    EXPECT_NEAR(chip[2], tx, 1e-2);
    EXPECT_NEAR(chip[5], ty, 1e-2);

    // Points of no face (all in one place, or scattered at random) have no chip.
    float same[136];
    // Coinciding points have no extent, so no scale or angle can be derived from them.
    std::fill(same, same + 136, 50.0f);
    EXPECT_FALSE(ChipTransform(same, chip));
    float scattered[136];
    // A fixed sequence from 0 to 96, starting 0, 62, 27, 89, so the scatter is the same in every
    // run.
    for (int i = 0; i < 136; ++i)
        scattered[i] = static_cast<float>((i * 7919) % 97);
    EXPECT_FALSE(ChipTransform(scattered, chip));
    // The x of point 40. The other values are those that were fitted successfully above, so the
    // NaN alone has to cause the refusal.
    points[80] = NAN;
    EXPECT_FALSE(ChipTransform(points, chip));
}

}  // namespace
