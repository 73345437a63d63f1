/*
 * Tests the normaliser through its C interface and, for the alignment step, through the engine
 * class directly. Most tests run between Normkit_Creat and Normkit_Exit, feed synthetic pictures
 * or database faces and check the result flag, the numbers and the bytes just past the output.
 * Database faces first become the bottom-up colour layout Normkit_FrontalFace takes; the call
 * overwrites width and height, so every run starts from fresh variables. The database tests skip
 * themselves when their folders are missing. The creation and library tests stand outside the
 * fixture, since they control the loading themselves.
 */
#include "Normkit.h"
#include "NormkitEngine.h"

#include <TestFolder.h>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A grey picture as the capture path hands it over: BGR, bottom row first.
std::vector<unsigned char> BottomUpBgr(const cv::Mat& grey)
{
    // Three bytes per pixel with no padding between rows. Row y lands at rows - 1 - y: in a
    // picture 92 wide and 112 high, the top left pixel starts at byte 111 * 92 * 3 = 30636 of
    // 30912. The cast makes the product size_t before it can overflow int.
    std::vector<unsigned char> out(static_cast<size_t>(grey.cols) * grey.rows * 3);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            for (int c = 0; c < 3; ++c)
                out[(static_cast<size_t>(grey.rows - 1 - y) * grey.cols + x) * 3 + c] = grey.at<unsigned char>(y, x);
    return out;
}

// Without the variable the path is empty, so a subfolder such as orl is then looked up relative to
// the working folder, and the tests that need it skip if it is not there.
fs::path DataFolder()
{
    const char* env = std::getenv("VIZARA_TEST_DATA");
    return env != nullptr ? fs::path(env) : fs::path();
}

// Each test gets its own Creat and Exit. A failed assertion in SetUp keeps the test body from
// running, but TearDown still calls Normkit_Exit.
class NormkitTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Normkit_Creat(), 0); }
    void TearDown() override { Normkit_Exit(); }
};

TEST_F(NormkitTest, NormImageIsFiniteDeterministicAndStandardised)
{
    // The fixed seed gives the same 4096 levels on every run, so a failure can be repeated.
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> level(0, 255);
    std::vector<double> random(4096);
    for (double& v : random)
        v = level(gen);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> picture;
        bool flat;
    };
    // Adding the same half to every value keeps the order and the ties of random, so the ranks
    // must be the same although no value is whole.
    std::vector<double> fractional(4096);
    for (int i = 0; i < 4096; ++i)
        fractional[i] = random[i] + 0.5;  // not whole grey levels: ranked by sorting
    // Only two of the 4096 values are not finite; the picture must still come out finite and with
    // the full spread.
    std::vector<double> withNan = random;
    withNan[17] = nan;
    withNan[18] = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"random", random, false},
        {"fractional", fractional, false},
        {"flat", std::vector<double>(4096, 128.0), true},
        {"black", std::vector<double>(4096, 0.0), true},
        {"non-finite", withNan, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two copies are needed because the call works in place. The comparison below is exact,
        // and a NaN would fail it too, as NaN is not equal to itself.
        std::vector<double> a = c.picture, b = c.picture;
        ASSERT_NE(Normkit_NormImage(a.data()), 0);
        Normkit_NormImage(b.data());
        EXPECT_EQ(a, b);
        double sum = 0, squares = 0;
        for (double v : a) {
            ASSERT_TRUE(std::isfinite(v));
            sum += v;
            squares += v * v;
        }
        EXPECT_NEAR(sum / 4096, 0.0, 1e-9);
        // With the mean at 0, the root of the mean square is the standard deviation. A flat
        // picture has no spread to scale up, so it must come out as zeros instead of being divided
        // by nothing.
        EXPECT_NEAR(std::sqrt(squares / 4096), c.flat ? 0.0 : 0.2, 1e-9);
    }

    // Whole grey levels are ranked through a histogram, anything else by sorting; both ways
    // give the same numbers for the same order of values.
    std::vector<double> viaHistogram = random, viaSort = fractional;
    Normkit_NormImage(viaHistogram.data());
    Normkit_NormImage(viaSort.data());
    EXPECT_EQ(viaHistogram, viaSort);

    // Brightness and contrast of the room light do not change the result.
    std::vector<double> darker(4096), original = random;
    // Halving and adding 20 maps 0..255 to 20..147.5 without merging or swapping levels: 1 becomes
    // 20.5 and 2 becomes 21. Only the order counts for ranking, so the results must be equal to
    // the last bit.
    for (int i = 0; i < 4096; ++i)
        darker[i] = 0.5 * random[i] + 20;
    Normkit_NormImage(original.data());
    Normkit_NormImage(darker.data());
    EXPECT_EQ(original, darker);
}

TEST_F(NormkitTest, ZoomWritesExactlyOneSmallPicture)
{
    // The sizes cover enlarging, no change, shrinking, and a picture that is narrower than 64 but
    // taller than it.
    for (const cv::Size size : {cv::Size(8, 8), cv::Size(64, 64), cv::Size(200, 150), cv::Size(37, 91)}) {
        cv::Mat grey(size, CV_8UC1);
        cv::randu(grey, 0, 256);
        // The 64 extra bytes are a guard zone: a write past the 4096 output bytes shows up unless
        // it happens to store 0xA5.
        std::vector<unsigned char> out(4096 + 64, 0xA5);
        int w = size.width, h = size.height;
        ASSERT_NE(Normkit_Zoom(grey.data, &w, &h, out.data()), 0);
        for (size_t i = 4096; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xA5) << "wrote past 4096 bytes for " << size;
        // Averaging equal levels must give that level back, so weights that do not add up to one,
        // or a read outside the picture, would show here. The call reuses w and h and relies on
        // the first call having left them as they were.
        cv::Mat flat(size, CV_8UC1, cv::Scalar(77));
        Normkit_Zoom(flat.data, &w, &h, out.data());
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ(out[i], 77);
    }
}

// Align is static and takes the eye places as arguments, so this test needs neither the fixture
// nor a cascade.
TEST(NormkitAlign, PutsTheEyesAtTheirStandardPlaces)
{
    // Two dark eyes on a bright face, the head tilted by 12 degrees.
    cv::Mat grey(120, 100, CV_8UC1, cv::Scalar(200));
    // The eyes are 40 pixels apart along a line tilted by 0.21 radians, which puts the right one
    // at about (69.1, 58.3). Only the drawn discs are rounded to whole pixels; Align gets the
    // exact places.
    const cv::Point2d left(30, 50), right(30 + 40 * std::cos(0.21), 50 + 40 * std::sin(0.21));
    cv::circle(grey, cv::Point(left), 3, cv::Scalar(0), cv::FILLED);
    cv::circle(grey, cv::Point(right), 3, cv::Scalar(0), cv::FILLED);
    const cv::Mat aligned = normkit::CNormkit::Align(grey, {left, right});
    // The crop is a square of the shorter side: min(100, 120) = 100.
    ASSERT_EQ(aligned.cols, 100);
    ASSERT_EQ(aligned.rows, 100);
    // The darkest spots of the left and right halves are where the eyes belong.
    for (int half = 0; half < 2; ++half) {
        cv::Point at;
        // The position is relative to the half that is searched, so the right eye, expected at x =
        // 73 of the whole crop, is compared with 73 - 50 = 23. Equal heights of 45 show that the
        // tilt is gone.
        cv::minMaxLoc(aligned(cv::Rect(half * 50, 0, 50, 100)), nullptr, nullptr, &at, nullptr);
        const cv::Point expected = half == 0 ? cv::Point(27, 45) : cv::Point(73 - 50, 45);
        EXPECT_NEAR(at.x, expected.x, 2) << "half " << half;
        EXPECT_NEAR(at.y, expected.y, 2) << "half " << half;
    }
}

TEST_F(NormkitTest, FrontalFaceAcceptsFacesAndRejectsTheRest)
{
    const fs::path orl = DataFolder() / "orl";
    if (!fs::is_directory(orl))
        GTEST_SKIP() << "ORL faces not found under VIZARA_TEST_DATA (" << DataFolder() << ")";
    int accepted = 0, total = 0;
    for (int s = 1; s <= 40; ++s) {
        const cv::Mat grey = cv::imread((orl / ("s" + std::to_string(s)) / "1.pgm").string(), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(grey.empty());
        const std::vector<unsigned char> face = BottomUpBgr(grey);
        // The output needs one byte per pixel, a third of the colour bytes; the 16 bytes after
        // that are the guard zone, checked below for refused faces as well.
        std::vector<unsigned char> out(face.size() / 3 + 16, 0xA5), again(out.size(), 0xA5);
        int size = grey.cols * grey.rows, w = grey.cols, h = grey.rows;
        // The second call needs its own variables, because the first one may have changed w and h
        // to the size of the crop.
        int size2 = size, w2 = w, h2 = h;
        const int result = Normkit_FrontalFace(face.data(), out.data(), &size, &w, &h);
        EXPECT_EQ(Normkit_FrontalFace(face.data(), again.data(), &size2, &w2, &h2), result);
        ++total;
        if (result != 0) {
            ++accepted;
            EXPECT_LE(w * h, grey.cols * grey.rows);
            EXPECT_GT(w, 0);
            // Whole buffers are compared, so the bytes after the crop must match as well, not just
            // the picture.
            EXPECT_EQ(out, again);
            EXPECT_EQ(w, w2);
        }
        for (size_t i = face.size() / 3; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xA5);
    }
    // With 40 faces the integer arithmetic asks for at least 32 accepted.
    EXPECT_GE(accepted, total * 8 / 10) << accepted << " of " << total << " frontal ORL faces accepted";

    // Things that are no face.
    cv::Mat noise(112, 92, CV_8UC1);
    cv::randu(noise, 0, 256);
    cv::Mat gradient(112, 92, CV_8UC1);
    // The levels climb by 2 per column up to 182 in the last one, so the ramp never wraps around.
    // It has contrast but no features, unlike the flat picture, which has neither.
    for (int y = 0; y < gradient.rows; ++y)
        for (int x = 0; x < gradient.cols; ++x)
            gradient.at<unsigned char>(y, x) = static_cast<unsigned char>(2 * x);
    for (const cv::Mat& thing : {cv::Mat(112, 92, CV_8UC1, cv::Scalar(90)), noise, gradient}) {
        const std::vector<unsigned char> bgr = BottomUpBgr(thing);
        std::vector<unsigned char> out(thing.total());
        int size = static_cast<int>(thing.total()), w = thing.cols, h = thing.rows;
        EXPECT_EQ(Normkit_FrontalFace(bgr.data(), out.data(), &size, &w, &h), 0);
    }
}

// The frontal test on the face databases, each face cut where the face detector finds it:
// faces it once refused must pass (the faces94 person who squints and looks down, lit from
// one side, in every one of her first ten pictures; ORL faces with glasses or slightly
// turned), and cut-outs that hold no usable frontal face must not (turned in the picture
// plane, half a face, off centre, background, too dark).
TEST_F(NormkitTest, FrontalTestOnTheFaceDatabases)
{
    if (!fs::is_directory(DataFolder() / "orl") || !fs::is_directory(DataFolder() / "faces94"))
        GTEST_SKIP() << "ORL and faces94 not found under VIZARA_TEST_DATA (" << DataFolder() << ")";
    enum Cut { Face, Turned30, Turned45, HalfFace, OffCentre, Background, Dark };
    struct Case {
        const char* picture;  // under the data folder; ORL pictures get the border the camera would show
        cv::Rect face;        // where the detector finds the face
        Cut cut;
        int verdict;          // NORMKIT_FRONTAL when accepted
    };
    // No verdict has the value -1, so it can mark the rows where the reason for the refusal is
    // left open.
    const int refused = -1;  // any refusal
    const Case cases[] = {
        {"faces94/asewil/1.jpg", {38, 46, 118, 118}, Face, NORMKIT_FRONTAL},
        {"faces94/asewil/2.jpg", {39, 49, 117, 117}, Face, NORMKIT_FRONTAL},
        {"faces94/asewil/3.jpg", {41, 49, 116, 116}, Face, NORMKIT_FRONTAL},
        {"faces94/asewil/4.jpg", {41, 50, 115, 115}, Face, NORMKIT_FRONTAL},
        {"faces94/asewil/5.jpg", {41, 50, 116, 116}, Face, NORMKIT_FRONTAL},
        {"faces94/asewil/6.jpg", {42, 50, 115, 115}, Face, NORMKIT_FRONTAL},
        {"faces94/asewil/7.jpg", {42, 50, 114, 114}, Face, NORMKIT_FRONTAL},
        {"faces94/asewil/8.jpg", {42, 49, 117, 117}, Face, NORMKIT_FRONTAL},
        {"faces94/asewil/9.jpg", {46, 48, 114, 114}, Face, NORMKIT_FRONTAL},
        {"faces94/asewil/10.jpg", {45, 46, 116, 116}, Face, NORMKIT_FRONTAL},
        {"faces94/sbains/1.jpg", {25, 64, 124, 124}, Face, NORMKIT_FRONTAL},
        {"orl/s34/1.pgm", {38, 56, 104, 104}, Face, NORMKIT_FRONTAL},
        {"orl/s2/6.pgm", {52, 74, 90, 90}, Face, NORMKIT_FRONTAL},
        {"orl/s33/6.pgm", {46, 74, 84, 84}, Face, NORMKIT_FRONTAL},
        {"orl/s1/1.pgm", {44, 72, 95, 95}, Face, NORMKIT_FRONTAL},
        {"faces94/asewil/1.jpg", {38, 46, 118, 118}, Turned30, refused},
        {"faces94/sbains/1.jpg", {25, 64, 124, 124}, Turned45, refused},
        {"orl/s1/1.pgm", {44, 72, 95, 95}, Turned30, refused},
        {"orl/s34/1.pgm", {38, 56, 104, 104}, Turned45, refused},
        {"faces94/asewil/1.jpg", {38, 46, 118, 118}, HalfFace, refused},
        {"orl/s1/1.pgm", {44, 72, 95, 95}, HalfFace, refused},
        {"faces94/sbains/1.jpg", {25, 64, 124, 124}, OffCentre, refused},
        {"orl/s1/1.pgm", {44, 72, 95, 95}, OffCentre, refused},
        {"faces94/asewil/1.jpg", {38, 46, 118, 118}, Background, refused},
        {"orl/s1/1.pgm", {44, 72, 95, 95}, Background, refused},
        {"faces94/asewil/1.jpg", {38, 46, 118, 118}, Dark, NORMKIT_TOO_DARK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.picture) + " cut " + std::to_string(c.cut));
        cv::Mat picture = cv::imread((DataFolder() / c.picture).string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(picture.empty());
        // The face rectangles of the ORL rows count from the corner of this enlarged picture, so
        // the border has to be added before they are used.
        if (fs::path(c.picture).extension() == ".pgm")
            cv::copyMakeBorder(picture, picture, picture.rows / 2, picture.rows / 2, picture.cols / 2,
                               picture.cols / 2, cv::BORDER_REPLICATE);
        // The room around the picture, continued by its border, for cuts that leave it.
        const int pad = 2 * c.face.width;
        // The new border moves the origin, so the rectangle moves by pad as well: x = 38 with a
        // width of 118 becomes 38 + 236 = 274. Two face widths on each side leave room for the
        // largest shift below, one width, as a cut outside the picture would throw.
        cv::copyMakeBorder(picture, picture, pad, pad, pad, pad, cv::BORDER_REPLICATE);
        cv::Rect r = c.face + cv::Point(pad, pad);
        const cv::Point2f centre(r.x + r.width / 2.0f, r.y + r.height / 2.0f);
        switch (c.cut) {
        case Turned30:
        case Turned45:
            // The picture turns about the middle of the face, so the face stays inside the cut and
            // only its tilt changes. The two angles go in opposite directions and both exceed the
            // 15 degrees allowed.
            cv::warpAffine(picture, picture, cv::getRotationMatrix2D(centre, c.cut == Turned30 ? 30 : -45, 1.0),
                           picture.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            break;
        case HalfFace:
            // The cut starts at the middle of the face, so its left half shows the right half of
            // the face and the rest is what lies beside it.
            r += cv::Point(r.width / 2, 0);
            break;
        case OffCentre:
            // A third of the width leaves most of the face in the cut, which tests the demand that
            // it be centred: for a width of 95 the shift is 31 pixels.
            r += cv::Point(-r.width / 3, 0);
            break;
        case Background:
            // A shift by the full width starts the cut where the face rectangle ends, so the two
            // do not overlap.
            r += cv::Point(r.width, 0);
            break;
        case Dark:
            // Even a white pixel drops to about 26, so the face keeps its shape but loses nearly
            // all its light and contrast.
            picture *= 0.1;
            break;
        case Face:
            break;
        }
        const cv::Mat cut = picture(r).clone();
        std::vector<unsigned char> bgr(cut.total() * 3);
        // Turns the rows over as BottomUpBgr does, but keeps the three colours of the picture, so
        // the conversion to grey is tested with real colours.
        for (int y = 0; y < cut.rows; ++y)
            std::memcpy(&bgr[static_cast<size_t>(cut.rows - 1 - y) * cut.cols * 3], cut.ptr(y), cut.cols * 3u);
        std::vector<unsigned char> grey(cut.total());
        int size = static_cast<int>(cut.total()), w = cut.cols, h = cut.rows;
        const int result = Normkit_FrontalFace(bgr.data(), grey.data(), &size, &w, &h);
        if (c.verdict == refused) {
            EXPECT_EQ(result, 0);
            EXPECT_NE(Normkit_LastVerdict(), NORMKIT_FRONTAL);
        } else {
            EXPECT_EQ(result != 0, c.verdict == NORMKIT_FRONTAL);
            // The verdict belongs to the last call on this thread, so it is read before the next
            // face is judged. The dark row must name its exact reason, not just be refused.
            EXPECT_EQ(Normkit_LastVerdict(), c.verdict);
        }
    }
}

TEST_F(NormkitTest, BadArgumentsAreRefused)
{
    unsigned char bytes[64 * 64 * 3] = {};
    unsigned char small[4096];
    // Sizes are passed by address, so each bad value needs a variable of its own.
    int size = 64 * 64, w = 64, h = 64, zero = 0, negative = -5;
    EXPECT_EQ(Normkit_FrontalFace(nullptr, bytes, &size, &w, &h), 0);
    EXPECT_EQ(Normkit_FrontalFace(bytes, nullptr, &size, &w, &h), 0);
    EXPECT_EQ(Normkit_FrontalFace(bytes, bytes, &size, &zero, &h), 0);
    int small1 = 10;
    // The buffer size claims 10 bytes where 64 * 64 = 4096 are needed, so the call must refuse
    // before it writes.
    EXPECT_EQ(Normkit_FrontalFace(bytes, bytes, &small1, &w, &h), 0) << "grey buffer smaller than the face";
    EXPECT_EQ(Normkit_Zoom(bytes, &negative, &h, small), 0);
    EXPECT_EQ(Normkit_Zoom(nullptr, &w, &h, small), 0);
    EXPECT_EQ(Normkit_NormImage(nullptr), 0);
}

// An Eye.xml in the working folder that is a pipe or leads to a device: creation returns (it
// falls back to the installed eye cascade) instead of waiting on the pipe or reading for ever.
TEST(NormkitCreation, OddEyeCascadeFilesAreSkippedWithoutBlocking)
{
    // Opening a pipe for reading waits until someone opens it for writing, which nobody does here,
    // and /dev/zero never reaches an end. The makers return void because ASSERT_EQ can only leave
    // a void function.
    const struct {
        const char* name;
        void (*make)();
    } cases[] = {
        {"a named pipe", [] { ASSERT_EQ(mkfifo("Eye.xml", 0600), 0); }},
        {"a link to /dev/zero", [] { fs::create_symlink("/dev/zero", "Eye.xml"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vizara::test::TestFolder folder;
        c.make();
        int created = 0;
        // A timeout ends the test here, so created is only read after Normkit_Creat has returned.
        ASSERT_TRUE(vizara::test::ReturnsWithinTenSeconds([&] { created = Normkit_Creat(); }))
            << "reading Eye.xml blocked";
        EXPECT_NE(created, 0);
        Normkit_Exit();
    }
}

TEST(NormkitLibrary, ExportsEveryFunctionWithCLinkage)
{
    // RTLD_NOW resolves every function the library needs at once, so a missing dependency fails
    // here and not at a later call.
    void* lib = dlopen(VIZARA_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name :
         {"Normkit_Creat", "Normkit_Exit", "Normkit_FrontalFace", "Normkit_LastVerdict", "Normkit_Zoom",
          "Normkit_NormImage"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}

}  // namespace
