/*
 * Checks the tracker against synthetic frames whose colours, face position and usable pixels are
 * known in advance. A Scene paints the frame bytes, Record wraps a face rectangle with sentinels
 * around it, and the fixture gives each of its tests a fresh engine. Calls go through the C
 * functions in the order they require, Init, then learn, then track, while Engine() exposes the
 * images, histogram and window they leave behind. The last test stands apart from the fixture: it
 * loads the built shared library and looks its symbols up by name.
 */
#include "Huetrail.h"
#include "HuetrailEngine.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <opencv2/core.hpp>

#include <climits>
#include <cstdint>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

// In the namespace of FaceRect, where the assertions look for them.
static bool operator==(const FaceRect& a, const FaceRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Lets a failed comparison, and the trace text built with PrintToString, show the four edges in
// the order left, top, right, bottom.
static std::ostream& operator<<(std::ostream& os, const FaceRect& r)
{
    return os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

namespace {

struct Bgr {
    uint8_t b, g, r;
};

// Equal channels give saturation 0, below the bound of 30, so the mask drops these pixels in
// either byte order.
const Bgr kGrey{128, 128, 128};
const Bgr kFaceRed{40, 60, 200};    // hue 4 read as B, G, R (bin 0); 116 when read reversed (bin 10)
// Saturated and bright enough to pass the mask, yet in another bin than the face in both byte
// orders, so the histogram alone has to reject it.
const Bgr kGrassGreen{60, 200, 40}; // hue 64 (bin 5); 56 when read reversed (bin 4)

// A synthetic frame in the layout the tracker reads: rows of width * 3 bytes, row 0 first.
// reversed stores every pixel red first, as the program's byte-reversed frames do.
class Scene {
public:
    // The buffer must have its full size before Paint writes the fill, hence the call in the body.
    // The cast makes the product size_t from the first factor on.
    Scene(int width, int height, Bgr fill, bool reversed = false)
        : width_(width), reversed_(reversed), bytes_(static_cast<size_t>(width) * height * 3)
    {
        Paint(cv::Rect(0, 0, width, height), fill);
    }
    // Later paint covers earlier paint. Nothing is clipped here, so r must lie inside the frame.
    void Paint(cv::Rect r, Bgr c)
    {
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) {
                // Rows follow each other without padding, as PrepareFrame assumes: in a frame 320
                // wide, pixel (2, 1) starts at byte (1 * 320 + 2) * 3 = 966.
                uint8_t* p = &bytes_[(static_cast<size_t>(y) * width_ + x) * 3];
                p[0] = reversed_ ? c.r : c.b;
                p[1] = c.g;
                p[2] = reversed_ ? c.b : c.r;
            }
    }
    // Valid while the Scene lives. That is long enough, because the engine releases its frame
    // header before a call returns.
    const unsigned char* Data() const { return bytes_.data(); }

private:
    int width_;
    bool reversed_;
    std::vector<uint8_t> bytes_;
};

// A value the tracker cannot produce: its windows are clipped to the frame, so no edge it writes
// is as low as -7.
const FaceRect kUntouched{-7, -7, -7, -7};

// Puts the face in slot 0, the one the tracker uses, and sentinels in the two after it. The count
// of 3 is a sentinel too, checked by ExpectOnlyFirstSlotMayChange.
FaceRectArray3 Record(FaceRect face)
{
    FaceRectArray3 record{};
    record.slots.count = 3;
    record.slots.rects[0] = face;
    record.slots.rects[1] = kUntouched;
    record.slots.rects[2] = kUntouched;
    return record;
}

// Converts OpenCV's x, y, width, height to inclusive edges: (80, 60, 60, 80) becomes 80, 60, 139,
// 139.
FaceRect Inclusive(cv::Rect r) { return {r.x, r.y, r.x + r.width - 1, r.y + r.height - 1}; }

void ExpectOnlyFirstSlotMayChange(const FaceRectArray3& record)
{
    EXPECT_EQ(record.slots.count, 3);
    EXPECT_EQ(record.slots.rects[1], kUntouched);
    EXPECT_EQ(record.slots.rects[2], kUntouched);
}

// The engine is one per process, so it is created and destroyed around each test to keep a learned
// face or frame size from reaching the next. A test may call Huetrail_Exit itself, since the
// second call in TearDown then finds nothing to destroy.
class HuetrailTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Huetrail_Creat(), 0); }
    void TearDown() override { Huetrail_Exit(); }

    // Keeps the size in members because the C functions take it by address, and because Learn and
    // Track must pass the same width as Init.
    void Init(int width, int height)
    {
        width_ = width;
        height_ = height;
        ASSERT_EQ(Huetrail_Init(&width_, &height_), 1);
    }
    int Learn(const Scene& scene, FaceRectArray3& record)
    {
        return Huetrail_ExtrackFeature(scene.Data(), &record.array, &width_);
    }
    int Track(const Scene& scene, FaceRectArray3& record) { return Huetrail_Track(scene.Data(), &record.array, &width_); }
    // Dereferences the process-wide pointer, so it may be used only between Huetrail_Creat and
    // Huetrail_Exit.
    static CHuetrail& Engine() { return *Huetrail_Engine(); }

    int width_ = 0;
    int height_ = 0;
};

// --- Following a face -------------------------------------------------------------------

struct TrackCase {
    const char* name;
    Bgr background;
    bool reversed;
    int faceBin;  // where the face's hue falls as the tracker reads the bytes
};

// Found by GoogleTest through the argument's type; it prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

class HuetrailTracking : public HuetrailTest, public ::testing::WithParamInterface<TrackCase> {};

// A 60 x 80 face moves 3 pixels right and 2 down per frame. On the saturated green
// background only the hue histogram tells face from background; on grey the mask does too.
TEST_P(HuetrailTracking, WindowFollowsTheFaceWithItsSize)
{
    const TrackCase& c = GetParam();
    Init(320, 240);
    cv::Rect face(80, 60, 60, 80);
    // The face rectangle matches the painted patch exactly, so no background pixel enters the
    // histogram.
    Scene first(320, 240, c.background, c.reversed);
    first.Paint(face, kFaceRed);
    FaceRectArray3 record = Record(Inclusive(face));

    ASSERT_EQ(Learn(first, record), 1);
    EXPECT_EQ(record.slots.rects[0], Inclusive(face)) << "learning must not write the record";
    ExpectOnlyFirstSlotMayChange(record);
    // The bin of the face is the largest, so scaling brings it to 255; maxBinValue keeps the count
    // before scaling, here 60 * 80 = 4800 pixels.
    EXPECT_EQ(Engine().hueHistogram.at<float>(c.faceBin), 255.0f);
    EXPECT_EQ(Engine().maxBinValue, 60.0f * 80.0f);

    // Taken after learning, which puts a new histogram in place. From here on the buffers must
    // stay where they are, so addresses are compared and not contents.
    const uchar* images[] = {Engine().hsvImage.data, Engine().hueImage.data, Engine().maskImage.data,
                             Engine().backProject.data, Engine().hueHistogram.data};
    // Twelve steps move the face from (80, 60) to (116, 84), still wholly inside the frame, so
    // clipping plays no part. Each search starts from the window of the call before, so a lag that
    // built up would show in the later frames.
    for (int frame = 1; frame <= 12; ++frame) {
        face.x += 3;
        face.y += 2;
        // A new scene each time, so that no trace of the face remains at its former place.
        Scene next(320, 240, c.background, c.reversed);
        next.Paint(face, kFaceRed);
        ASSERT_EQ(Track(next, record), 1);

        const FaceRect& got = record.slots.rects[0];
        EXPECT_EQ(got.right - got.left + 1, 60) << "frame " << frame;
        EXPECT_EQ(got.bottom - got.top + 1, 80) << "frame " << frame;
        // Mean shift stops once a step is under a pixel; on a flat patch that leaves the
        // window up to two pixels behind.
        EXPECT_NEAR((got.left + got.right) / 2.0, face.x + 29.5, 2.5) << "frame " << frame;
        // The centre of 80 inclusive rows lies 39.5 below the first: with face.y = 62 the rows are
        // 62 to 139 + 2 = 141, and their mean is 101.5.
        EXPECT_NEAR((got.top + got.bottom) / 2.0, face.y + 39.5, 2.5) << "frame " << frame;
        ExpectOnlyFirstSlotMayChange(record);
    }

    const uchar* after[] = {Engine().hsvImage.data, Engine().hueImage.data, Engine().maskImage.data,
                            Engine().backProject.data, Engine().hueHistogram.data};
    for (size_t i = 0; i < std::size(images); ++i)
        EXPECT_EQ(after[i], images[i]) << "tracking reallocated image " << i;
}

// The lambda makes each name part of the test's name, so names must be unique and made of letters
// and digits. The last field follows from the hues noted at kFaceRed: bin 0 read in order, bin 10
// read reversed.
INSTANTIATE_TEST_SUITE_P(Scenes, HuetrailTracking,
                         ::testing::Values(TrackCase{"GreyBackground", kGrey, false, 0},
                                           TrackCase{"SaturatedBackground", kGrassGreen, false, 0},
                                           TrackCase{"ReversedBytesGrey", kGrey, true, 10},
                                           TrackCase{"ReversedBytesSaturated", kGrassGreen, true, 10}),
                         [](const ::testing::TestParamInfo<TrackCase>& info) { return info.param.name; });

// --- Which pixels count -----------------------------------------------------------------

TEST_F(HuetrailTest, MaskKeepsSaturatedBrightPixelsOfEveryHue)
{
    struct Case {
        const char* name;
        Bgr pixel;  // bytes in frame order
        int h, s, v;  // HSV as the tracker reads the bytes (blue first)
        bool kept;
    };
    // The pairs straddle each lower bound. Saturation is 255 * (max - min) / max, so {226, 226,
    // 255} gives 29 and {225, 225, 255} gives 30. For {9, 0, 255} the hue is 360 - 60 * 9 / 255 =
    // 357.9 degrees, halved and rounded to 179.
    const Case cases[] = {
        {"value 9 is too dark", {0, 0, 9}, 0, 255, 9, false},
        {"value 10 is bright enough", {0, 0, 10}, 0, 255, 10, true},
        {"saturation 29 is too grey", {226, 226, 255}, 0, 29, 255, false},
        {"saturation 30 is coloured enough", {225, 225, 255}, 0, 30, 255, true},
        {"white has no hue", {255, 255, 255}, 0, 0, 255, false},
        {"saturation and value 255 pass", {0, 0, 255}, 0, 255, 255, true},
        {"hue 179, the last one, passes", {9, 0, 255}, 179, 255, 255, true},
    };
    const int n = static_cast<int>(std::size(cases));
    // One pixel per case in a single row, so column i of each engine image belongs to cases[i].
    Init(n, 1);
    Scene scene(n, 1, kGrey);
    for (int i = 0; i < n; ++i)
        scene.Paint(cv::Rect(i, 0, 1, 1), cases[i].pixel);
    FaceRectArray3 record = Record({0, 0, n - 1, 0});
    // Learning is the shortest way to have a frame converted and masked, as tracking needs a
    // learned face first. The images stay readable after the call.
    ASSERT_EQ(Learn(scene, record), 1);

    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        const cv::Vec3b hsv = Engine().hsvImage.at<cv::Vec3b>(0, i);
        // Checks the conversion first: if the pixel did not have the intended saturation or value,
        // the mask result would say nothing about the bounds.
        ASSERT_EQ(hsv, cv::Vec3b(cases[i].h, cases[i].s, cases[i].v));
        EXPECT_EQ(Engine().maskImage.at<uchar>(0, i), cases[i].kept ? 255 : 0);
        EXPECT_EQ(Engine().hueImage.at<uchar>(0, i), cases[i].h);
    }
}

// --- What is learned --------------------------------------------------------------------

TEST_F(HuetrailTest, FaceWithoutUsablePixelsLearnsAnEmptyHistogram)
{
    Init(320, 240);
    Scene scene(320, 240, kGrey);
    const cv::Rect elsewhere(200, 150, 40, 40);
    scene.Paint(elsewhere, kFaceRed);
    // An 80 x 100 rectangle on plain grey, well clear of the red square, so its histogram counts
    // no pixel.
    FaceRectArray3 record = Record({20, 20, 99, 119});

    // Succeeds all the same: the scale factor is 0 when the largest bin is 0, which avoids the
    // division and leaves the histogram at zero.
    ASSERT_EQ(Learn(scene, record), 1);
    EXPECT_EQ(Engine().maxBinValue, 0.0f);
    EXPECT_EQ(cv::countNonZero(Engine().hueHistogram), 0);
    ASSERT_EQ(cv::countNonZero(Engine().maskImage), elsewhere.area()) << "the red square passes the mask";
    EXPECT_EQ(cv::countNonZero(Engine().backProject), 0) << "but an empty histogram finds nothing";
    EXPECT_EQ(Engine().trackWindow, cv::Rect(20, 20, 80, 100));

    ASSERT_EQ(Track(scene, record), 1);
    EXPECT_EQ(record.slots.rects[0], (FaceRect{20, 20, 99, 119})) << "nothing to climb: the window stays";
}

TEST_F(HuetrailTest, UniformFaceFillsOneBinAndProjectsOntoItselfOnly)
{
    Init(320, 240);
    Scene scene(320, 240, kGrey);
    const cv::Rect patch(100, 60, 50, 40);
    scene.Paint(patch, {0, 255, 0});                       // hue 60: bin 5
    scene.Paint(cv::Rect(220, 150, 40, 40), {255, 0, 0});  // hue 120: another bin
    scene.Paint(cv::Rect(20, 150, 40, 40), {200, 220, 200}); // hue 60 but saturation 23: masked
    // The rectangle has 70 * 60 = 4200 pixels, of which the 50 * 40 = 2000 of the patch may count.
    FaceRectArray3 record = Record({90, 50, 159, 109});    // the patch with a grey border

    ASSERT_EQ(Learn(scene, record), 1);
    EXPECT_EQ(Engine().maxBinValue, static_cast<float>(patch.area())) << "grey border must not count";
    for (int bin = 0; bin < Engine().hueBins; ++bin)
        EXPECT_EQ(Engine().hueHistogram.at<float>(bin), bin == 5 ? 255.0f : 0.0f) << "bin " << bin;
    // Blue projects to 0 because its bin is empty. The pale green square shares bin 5 and would
    // project to 255, so the mask has to remove it.
    cv::Mat expected = cv::Mat::zeros(240, 320, CV_8UC1);
    expected(patch).setTo(255);
    EXPECT_EQ(cv::norm(Engine().backProject, expected, cv::NORM_INF), 0.0);
}

// --- The window -------------------------------------------------------------------------

// On an all-grey frame the back-projection is empty and mean shift leaves the window where
// the face rectangle put it, so the window shows the rectangle as learned.
TEST_F(HuetrailTest, WindowComesFromTheFaceClippedToTheFrame)
{
    struct Case {
        FaceRect face;
        cv::Rect window;  // empty: nothing learned
    };
    // Right and bottom are inclusive, so {300, 200, 339, 259} keeps 320 - 300 = 20 columns and 240
    // - 200 = 40 rows. The INT_MAX edges exercise the 64-bit sum, and {50, 50, 49, 60} has its
    // right edge one short of its left, hence no column.
    const Case cases[] = {
        {{100, 50, 179, 149}, {100, 50, 80, 100}},
        {{5, 5, 5, 5}, {5, 5, 1, 1}},
        {{-10, -20, 49, 59}, {0, 0, 50, 60}},
        {{300, 200, 339, 259}, {300, 200, 20, 40}},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 0, 320, 240}},
        {{320, 0, 400, 100}, {}},
        {{0, 240, 10, 250}, {}},
        {{50, 50, 49, 60}, {}},
        {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {}},
    };
    Init(320, 240);
    const Scene grey(320, 240, kGrey);
    const cv::Rect before(10, 10, 10, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.face));
        // Learned anew for each case, so a refused rectangle has a known earlier window to leave
        // in place.
        FaceRectArray3 earlier = Record(Inclusive(before));
        ASSERT_EQ(Learn(grey, earlier), 1);

        FaceRectArray3 record = Record(c.face);
        const bool learns = !c.window.empty();
        EXPECT_EQ(Learn(grey, record), learns ? 1 : 0);
        EXPECT_EQ(Engine().trackWindow, learns ? c.window : before);
        EXPECT_EQ(record.slots.rects[0], c.face);

        // Tracking works even after a refusal, since the earlier face still counts as learned.
        ASSERT_EQ(Track(grey, record), 1);
        EXPECT_EQ(record.slots.rects[0], Inclusive(learns ? c.window : before));
    }
}

// --- Calls the tracker refuses ----------------------------------------------------------

TEST_F(HuetrailTest, CallsOutOfOrderDoNothing)
{
    int width = 64, height = 48;
    Scene scene(64, 48, kGrey);
    scene.Paint(cv::Rect(20, 10, 20, 20), kFaceRed);
    FaceRectArray3 record = Record({20, 10, 39, 29});
    const FaceRect face = record.slots.rects[0];

    EXPECT_EQ(Huetrail_ExtrackFeature(scene.Data(), &record.array, &width), 0) << "before Init";
    EXPECT_EQ(Huetrail_Track(scene.Data(), &record.array, &width), 0) << "before Init";

    ASSERT_EQ(Huetrail_Init(&width, &height), 1);
    EXPECT_EQ(Huetrail_Track(scene.Data(), &record.array, &width), 0) << "before a face is learned";
    EXPECT_EQ(record.slots.rects[0], face);

    ASSERT_EQ(Huetrail_ExtrackFeature(scene.Data(), &record.array, &width), 1);
    ASSERT_EQ(Huetrail_Init(&width, &height), 1);
    EXPECT_EQ(Huetrail_Track(scene.Data(), &record.array, &width), 0) << "a new run forgets the face";

    int zero = 0;
    // A refused Init has already dropped the images and the face, which is why learning fails
    // below although the engine exists.
    EXPECT_EQ(Huetrail_Init(&width, &zero), 0);
    EXPECT_EQ(Huetrail_Init(nullptr, &height), 0);
    EXPECT_EQ(Huetrail_ExtrackFeature(scene.Data(), &record.array, &width), 0) << "after an unusable Init";

    // Twice, to show that the second call does nothing; TearDown makes a third.
    Huetrail_Exit();
    Huetrail_Exit();
    EXPECT_EQ(Huetrail_Init(&width, &height), 0) << "without an engine";
    EXPECT_EQ(Huetrail_ExtrackFeature(scene.Data(), &record.array, &width), 0) << "without an engine";
    EXPECT_EQ(Huetrail_Track(scene.Data(), &record.array, &width), 0) << "without an engine";
    EXPECT_EQ(record.slots.rects[0], face);
    ExpectOnlyFirstSlotMayChange(record);
}

TEST_F(HuetrailTest, BadArgumentsLeaveEngineAndRecordAlone)
{
    Init(64, 48);
    Scene scene(64, 48, kGrey);
    scene.Paint(cv::Rect(20, 10, 20, 20), kFaceRed);
    FaceRectArray3 learned = Record({20, 10, 39, 29});
    ASSERT_EQ(Learn(scene, learned), 1);
    // Read back from the engine, as learning may shift the window off the rectangle it was given.
    const cv::Rect window = Engine().trackWindow;

    // A wider buffer, so that a tracker reading rows of the wrong length stays inside it.
    const std::vector<unsigned char> wide(65 * 48 * 3, 128);
    int zero = 0, negative = -64, wider = 65;
    struct Case {
        const char* name;
        const unsigned char* frame;
        bool record;
        const int* width;
    };
    // Each case spoils one argument and keeps the others valid, so a refusal can be put down to
    // that argument.
    const Case cases[] = {
        {"null frame", nullptr, true, &width_},
        {"null record", scene.Data(), false, &width_},
        {"null width", scene.Data(), true, nullptr},
        {"width 0", scene.Data(), true, &zero},
        {"negative width", scene.Data(), true, &negative},
        {"width other than Init", wide.data(), true, &wider},
    };
    using Call = std::function<int(const unsigned char*, FaceRectArray*, const int*)>;
    // Learning and tracking take the same parameters, so one table serves both.
    const std::pair<const char*, Call> calls[] = {{"learn", Huetrail_ExtrackFeature}, {"track", Huetrail_Track}};
    for (const auto& [callName, call] : calls)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(callName) + ": " + c.name);
            // A valid rectangle, so learning cannot refuse it for being empty, and unlike the
            // learned window, so a write by tracking would show.
            FaceRectArray3 record = Record({0, 0, 9, 9});
            EXPECT_EQ(call(c.frame, c.record ? &record.array : nullptr, c.width), 0);
            EXPECT_EQ(record.slots.rects[0], (FaceRect{0, 0, 9, 9}));
            ExpectOnlyFirstSlotMayChange(record);
            EXPECT_EQ(Engine().trackWindow, window);
        }
}

// --- The shared object ------------------------------------------------------------------

TEST(HuetrailLibrary, ExportsEveryFunctionWithCLinkage)
{
    // RTLD_NOW resolves the library's undefined functions at load, so a missing one fails here and
    // not at a later call.
    void* lib = dlopen(VIZARA_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name :
         {"Huetrail_Creat", "Huetrail_Exit", "Huetrail_Init", "Huetrail_ExtrackFeature", "Huetrail_Track"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // The C++ mangled name of Huetrail_Engine(): 15 is the length of the name and v means no
    // parameters. If that function is renamed or gains a parameter, this string must follow, or
    // the check passes without testing anything.
    EXPECT_EQ(dlsym(lib, "_Z15Huetrail_Enginev"), nullptr) << "internals must stay hidden";

    auto creat = reinterpret_cast<int (*)()>(dlsym(lib, "Huetrail_Creat"));
    auto destroy = reinterpret_cast<void (*)()>(dlsym(lib, "Huetrail_Exit"));
    ASSERT_TRUE(creat && destroy);
    EXPECT_NE(creat(), 0);
    destroy();
    // Last, because creat and destroy point into the library and must not be called once it is
    // closed.
    dlclose(lib);
}

}  // namespace
