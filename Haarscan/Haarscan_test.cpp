#include "Haarscan.h"
#include "HaarscanEngine.h"

#include <LibraryMessage.h>
#include <TestFolder.h>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <dlfcn.h>
#include <sys/stat.h>
#include <malloc.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer run-time (sanitizer/allocator_interface.h, not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

// The tracker and the program read the record by this layout.
static_assert(sizeof(FaceRect) == 16 && offsetof(FaceRect, bottom) == 12, "FaceRect is four packed int32");
static_assert(offsetof(FaceRectArray, rects) == 4, "the rectangles follow the count directly");
static_assert(sizeof(FaceRectArray3) == 4 + 3 * sizeof(FaceRect), "three-face record");

namespace {

struct ShownMessage {
    std::string text;
    std::string caption;
    int icon;
};
std::vector<ShownMessage> g_shown;

}  // namespace

// The program's message hook, found by the library at run time; here it records instead of
// showing a box.
extern "C" __attribute__((visibility("default"))) int Vizara_ShowMessage(const char* text, const char* caption,
                                                                        int icon)
{
    g_shown.push_back({text, caption, icon});
    return 1;
}

bool operator==(const FaceRect& a, const FaceRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::ostream& operator<<(std::ostream& os, const FaceRect& r)
{
    return os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

using vizara::test::TestFolder;

// Marks the slots that Haarscan must not write.
const FaceRect kUntouched{-7, -7, -7, -7};

// A record with more slots than any case asks for, so writes past the count show up.
const int kSlots = 6;
union Record {
    FaceRectArray array;
    struct {
        int32_t count;
        FaceRect rects[kSlots];
    } slots;
};

Record MakeRecord(int count)
{
    Record r;
    r.array.count = count;
    for (int i = 0; i < kSlots; ++i)
        r.array.rects[i] = kUntouched;
    return r;
}

// ---------------------------------------------------------------------------------------
// Writing the detector's list into the record

struct ApplyCase {
    const char* name;
    std::vector<cv::Rect> found;  // in the detector's order
    int preset;
    int singleFace;
    int result;
    int count;
    std::vector<FaceRect> slots;  // what the first slots hold afterwards; the rest stay untouched
};

// Five separate faces in a row (x, y, width, height) and their records.
const cv::Rect E0(0, 0, 50, 50), E1(100, 0, 50, 50), E2(200, 0, 50, 50), E3(300, 0, 50, 50), E4(400, 0, 50, 50);
const FaceRect F0{0, 0, 49, 49}, F1{100, 0, 149, 49}, F2{200, 0, 249, 49}, F3{300, 0, 349, 49}, F4{400, 0, 449, 49};

// Rectangles for the suppression cases, named by the record slot they land in.
const cv::Rect Big(0, 0, 100, 100);        // {0, 0, 99, 99}, centre (49, 49)
const cv::Rect Mid(20, 20, 60, 60);        // {20, 20, 79, 79}, centre (49, 49)
const cv::Rect Small(40, 40, 20, 20);      // {40, 40, 59, 59}, centre (49, 49)
const cv::Rect Corner(0, 0, 20, 20);       // {0, 0, 19, 19}, centre (9, 9)
const cv::Rect Far(300, 300, 60, 60);      // {300, 300, 359, 359}, centre (329, 329)
const cv::Rect InFar(320, 320, 20, 20);    // {320, 320, 339, 339}, centre (329, 329)
const FaceRect BigF{0, 0, 99, 99}, MidF{20, 20, 79, 79}, SmallF{40, 40, 59, 59}, CornerF{0, 0, 19, 19}, FarF{300, 300, 359, 359},
    InFarF{320, 320, 339, 339};

const ApplyCase kApplyCases[] = {
    {"nothing found, multi-face", {}, 3, 0, 0, 3, {}},
    {"nothing found, single-face", {}, 3, 1, 0, 3, {}},
    {"five found, three wanted: elements 4, 3, 2", {E0, E1, E2, E3, E4}, 3, 0, 1, 3, {F4, F3, F2}},
    {"one found, three wanted", {E0}, 3, 0, 1, 1, {F0}},
    {"two found, three wanted: third slot untouched", {E0, E1}, 3, 0, 1, 2, {F1, F0}},
    {"preset 0 copies nothing", {E0, E1}, 0, 0, 1, 0, {}},
    {"negative preset copies nothing", {E0, E1}, -1, 0, 1, -1, {}},
    {"preset 1 takes the last", {E0, E1, E2}, 1, 0, 1, 1, {F2}},
    {"right and bottom inclusive", {cv::Rect(10, 20, 80, 60)}, 3, 0, 1, 1, {{10, 20, 89, 79}}},

    {"two: centre of [1] strictly inside [0]", {Small, Big}, 3, 0, 1, 1, {BigF, SmallF}},
    {"two: centre of [1] on the left edge of [0]", {cv::Rect(0, 40, 101, 20), cv::Rect(50, 0, 100, 100)}, 2, 0, 1, 2,
     {{50, 0, 149, 99}, {0, 40, 100, 59}}},
    {"two: centre of [1] on the right edge of [0]", {cv::Rect(40, 40, 21, 20), cv::Rect(0, 0, 51, 100)}, 2, 0, 1, 2,
     {{0, 0, 50, 99}, {40, 40, 60, 59}}},
    {"two: centre of [1] on the top edge of [0]", {cv::Rect(40, 0, 20, 101), cv::Rect(0, 50, 100, 100)}, 2, 0, 1, 2,
     {{0, 50, 99, 149}, {40, 0, 59, 100}}},
    {"two: centre of [1] on the bottom edge of [0]", {cv::Rect(40, 40, 20, 21), cv::Rect(0, 0, 100, 51)}, 2, 0, 1, 2,
     {{0, 0, 99, 50}, {40, 40, 59, 60}}},
    // {10, 10, 13, 13} has the centre (11, 11) by truncation; rounded it would be (12, 12),
    // on the edge of {0, 0, 12, 12}.
    {"two: centre truncated, not rounded", {cv::Rect(10, 10, 4, 4), cv::Rect(0, 0, 13, 13)}, 2, 0, 1, 1,
     {{0, 0, 12, 12}, {10, 10, 13, 13}}},
    {"two: only the later centre is tested", {Big, Corner}, 3, 0, 1, 2, {CornerF, BigF}},
    {"two apart", {E0, E1}, 2, 0, 1, 2, {F1, F0}},

    {"three: [2] inside [1], [1] not inside [0]", {InFar, Far, E2}, 3, 0, 1, 2, {F2, FarF, InFarF}},
    {"three: [2] inside [0] only", {Small, E2, Big}, 3, 0, 1, 2, {BigF, F2, SmallF}},
    {"three: [1] inside [0], [2] inside neither: [2] moves up", {Far, Small, Big}, 3, 0, 1, 2, {BigF, FarF, FarF}},
    {"three: [2] inside [1] and [1] inside [0]", {Small, Mid, Big}, 3, 0, 1, 1, {BigF, MidF, SmallF}},
    {"three: [2] inside [0] and [1] inside [0]", {Corner, Small, Big}, 3, 0, 1, 1, {BigF, SmallF, CornerF}},
    {"three apart", {E0, E1, E2}, 3, 0, 1, 3, {F2, F1, F0}},
    {"four: no suppression", {E0, E1, Small, Big}, 4, 0, 1, 4, {BigF, SmallF, F1, F0}},

    {"single-face: the last, whatever the preset", {E0, E1, E2}, 3, 1, 1, 1, {F2}},
    {"single-face: preset 0", {E0, E1}, 0, 1, 1, 1, {F1}},
    {"single-face: negative preset", {E0}, -5, 7, 1, 1, {F0}},
    {"single-face: nested rectangles are not looked at", {Big, Small}, 2, 1, 1, 1, {SmallF}},
};

TEST(HaarscanRecord, DetectionsAreWrittenByTheRulesOfBothModes)
{
    for (const ApplyCase& c : kApplyCases) {
        SCOPED_TRACE(c.name);
        Record r = MakeRecord(c.preset);
        EXPECT_EQ(ApplyDetections(c.found, &r.array, c.singleFace), c.result);
        EXPECT_EQ(r.array.count, c.count);
        for (int i = 0; i < kSlots; ++i)
            EXPECT_EQ(r.array.rects[i], size_t(i) < c.slots.size() ? c.slots[i] : kUntouched) << "slot " << i;
    }
}

// ---------------------------------------------------------------------------------------
// Frames

const char* const kCascade = HAARSCAN_FACE_CASCADE;

std::filesystem::path DataFolder()
{
    const char* env = std::getenv("VIZARA_TEST_DATA");
    return env != nullptr ? env : "";
}

// Where the face lies in the faces94 pictures the tests use (checked by eye).
struct FacePicture {
    const char* file;
    cv::Rect face;
};
const FacePicture kAnpage{"faces94/anpage/1.jpg", cv::Rect(22, 48, 131, 131)};
const FacePicture kPerson9336923{"faces94/9336923/1.jpg", cv::Rect(44, 40, 127, 127)};

struct Placement {
    FacePicture picture;
    double scale;
    cv::Point at;  // where the picture's top-left corner goes
};

cv::Rect PlacedFace(const Placement& p)
{
    return cv::Rect(p.at.x + int(p.picture.face.x * p.scale), p.at.y + int(p.picture.face.y * p.scale),
                    int(p.picture.face.width * p.scale), int(p.picture.face.height * p.scale));
}

// A camera-like frame: a wall shaded both ways with the pictures pasted in.
cv::Mat ComposeFrame(int width, int height, const std::vector<Placement>& placements)
{
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(90 + 60 * x / width), uchar(110 + 40 * y / height), 130);
    for (const Placement& p : placements) {
        cv::Mat pic = cv::imread((DataFolder() / p.picture.file).string(), cv::IMREAD_COLOR);
        if (pic.empty())
            return cv::Mat();
        cv::resize(pic, pic, cv::Size(), p.scale, p.scale, p.scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
        pic.copyTo(frame(cv::Rect(p.at, pic.size())));
    }
    return frame;
}

bool Around(const FaceRect& r, const cv::Rect& face)
{
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    const double fx = face.x + face.width / 2.0, fy = face.y + face.height / 2.0;
    const double ratio = (r.right - r.left + 1.0) / face.width;
    return std::abs(cx - fx) < 0.2 * face.width && std::abs(cy - fy) < 0.2 * face.height && ratio > 0.75 &&
           ratio < 1.33;
}

// Each test runs in a fresh working folder with the chosen cascade as "Face.xml" and a new
// engine.
class HaarscanDetection : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kCascade))
            GTEST_SKIP() << "cascade " << kCascade << " not installed (Debian package opencv-data)";
        std::filesystem::copy_file(kCascade, folder.Path() / "Face.xml");
        g_shown.clear();
        ASSERT_NE(Haarscan_Creat(), 0);
        ASSERT_TRUE(g_shown.empty()) << g_shown.front().text;
        ASSERT_TRUE(Haarscan_Engine()->HasCascade());
    }
    void TearDown() override { Haarscan_Exit(); }

    // A 320 × 240 frame with one face (empty without the face data).
    static cv::Mat OneFaceFrame() { return ComposeFrame(320, 240, {{kAnpage, 0.6, {150, 70}}}); }

    TestFolder folder;
};

#define REQUIRE_FACE_DATA()                                                                                 \
    do {                                                                                                    \
        if (!std::filesystem::exists(DataFolder() / kAnpage.file))                                          \
            GTEST_SKIP() << "face data not found: set VIZARA_TEST_DATA to the folder with faces94/ and orl/"; \
    } while (0)

struct SceneCase {
    const char* name;
    int width, height;
    std::vector<Placement> placements;
    int preset;
    int singleFace;
    std::vector<int> faces;  // the placement that each reported rectangle lies around; none: nothing found
};

// Two faces of clearly different sizes in a 640 × 480 frame, anpage 151 px wide and 9336923
// 203 px wide, the larger once at the lower right and once at the upper left (the detector
// tends to hand them over top to bottom).
const std::vector<Placement> kLargerBelow = {{kAnpage, 1.15, {20, 30}}, {kPerson9336923, 1.6, {340, 150}}};
const std::vector<Placement> kLargerAbove = {{kAnpage, 1.15, {420, 250}}, {kPerson9336923, 1.6, {20, 20}}};

const SceneCase kScenes[] = {
    {"320 x 240, three wanted", 320, 240, {{kAnpage, 0.6, {150, 70}}}, 3, 0, {0}},
    {"321 x 241: rows of 963 bytes", 321, 241, {{kAnpage, 0.6, {20, 100}}}, 3, 0, {0}},
    {"320 x 240, single-face, preset 0", 320, 240, {{kAnpage, 0.6, {150, 70}}}, 0, 1, {0}},
    {"640 x 480, larger face below: first", 640, 480, kLargerBelow, 3, 0, {1, 0}},
    {"640 x 480, larger face above: first", 640, 480, kLargerAbove, 3, 0, {1, 0}},
    {"640 x 480, larger face below, single-face: the larger", 640, 480, kLargerBelow, 3, 1, {1}},
    {"640 x 480, larger face above, single-face: the larger", 640, 480, kLargerAbove, 3, 1, {1}},
    // The face of the first case (79 px wide) is not searched for in a frame 640 px wide: the
    // smallest window is a fifth of the width, whatever the height.
    {"640 x 240, face narrower than a fifth of the width", 640, 240, {{kAnpage, 0.6, {150, 70}}}, 3, 0, {}},
};

TEST_F(HaarscanDetection, FindsComposedFacesWhereTheyAre)
{
    REQUIRE_FACE_DATA();
    for (const SceneCase& c : kScenes) {
        SCOPED_TRACE(c.name);
        const cv::Mat frame = ComposeFrame(c.width, c.height, c.placements);
        ASSERT_FALSE(frame.empty());
        ASSERT_TRUE(frame.isContinuous());
        const cv::Mat before = frame.clone();
        // Repeated, because the detector's parallel scan may hand over its groups in any order.
        for (int run = 0; run < 10; ++run) {
            Record r = MakeRecord(c.preset);
            const int found = Haarscan_Detect(frame.data, &r.array, &c.width, &c.height, c.singleFace);
            ASSERT_EQ(found, c.faces.empty() ? 0 : 1);
            ASSERT_EQ(r.array.count, c.faces.empty() ? c.preset : int(c.faces.size()));
            for (int i = 0; i < r.array.count && !c.faces.empty(); ++i)
                EXPECT_TRUE(Around(r.array.rects[i], PlacedFace(c.placements[size_t(c.faces[size_t(i)])])))
                    << "rectangle " << i << " " << r.array.rects[i] << ", run " << run;
            if (HasFailure())
                break;
        }
        EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0) << "the frame was changed";
    }
}

TEST_F(HaarscanDetection, FramesWithoutFacesLeaveTheRecord)
{
    cv::Mat grey(240, 320, CV_8UC3, cv::Scalar::all(128));
    cv::Mat ramp(240, 320, CV_8UC3);
    for (int x = 0; x < 320; ++x)
        ramp.col(x).setTo(cv::Scalar::all(40 + x / 2));
    const int width = 320, height = 240;
    for (const cv::Mat* frame : {&grey, &ramp})
        for (int single : {0, 1}) {
            SCOPED_TRACE(single ? "single-face" : "multi-face");
            Record r = MakeRecord(3);
            EXPECT_EQ(Haarscan_Detect(frame->data, &r.array, &width, &height, single), 0);
            EXPECT_EQ(r.array.count, 3);
            for (int i = 0; i < kSlots; ++i)
                EXPECT_EQ(r.array.rects[i], kUntouched);
        }
}

TEST_F(HaarscanDetection, UnusableArgumentsFindNothing)
{
    REQUIRE_FACE_DATA();
    const cv::Mat frame = OneFaceFrame();
    ASSERT_FALSE(frame.empty());
    const int w = 320, h = 240, zero = 0, minus = -320, one = 1, ten = 10;
    {
        Record r = MakeRecord(3);
        ASSERT_EQ(Haarscan_Detect(frame.data, &r.array, &w, &h, 0), 1) << "the same frame with its sizes has a face";
    }
    struct {
        const char* name;
        const unsigned char* frame;
        const int* width;
        const int* height;
    } cases[] = {
        {"null frame", nullptr, &w, &h},   {"null width", frame.data, nullptr, &h},
        {"null height", frame.data, &w, nullptr}, {"width 0", frame.data, &zero, &h},
        {"height 0", frame.data, &w, &zero},   {"negative width", frame.data, &minus, &h},
        {"negative height", frame.data, &w, &minus}, {"1 x 1", frame.data, &one, &one},
        {"10 x 10, below the cascade's window", frame.data, &ten, &ten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int single : {0, 1}) {
            Record r = MakeRecord(3);
            EXPECT_EQ(Haarscan_Detect(c.frame, &r.array, c.width, c.height, single), 0);
            EXPECT_EQ(r.array.count, 3);
            EXPECT_EQ(r.array.rects[0], kUntouched);
        }
    }
    EXPECT_EQ(Haarscan_Detect(frame.data, nullptr, &w, &h, 0), 0);

    Haarscan_Exit();
    Record r = MakeRecord(3);
    EXPECT_EQ(Haarscan_Detect(frame.data, &r.array, &w, &h, 0), 0) << "no engine";
    EXPECT_EQ(r.array.count, 3);
    EXPECT_EQ(r.array.rects[0], kUntouched);
}

// Live heap bytes of the process.
size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

TEST_F(HaarscanDetection, RepeatedDetectionsKeepNoMemory)
{
    REQUIRE_FACE_DATA();
    const cv::Mat frame = OneFaceFrame();
    ASSERT_FALSE(frame.empty());
    const int w = 320, h = 240;
    auto detect = [&] {
        Record r = MakeRecord(3);
        ASSERT_EQ(Haarscan_Detect(frame.data, &r.array, &w, &h, 0), 1);
    };
    for (int i = 0; i < 10; ++i)  // lets the detector's thread pool and caches settle
        detect();
    const size_t before = HeapInUse();
    for (int i = 0; i < 200; ++i)
        detect();
    const size_t after = HeapInUse();
    // Anything kept from a call, down to a few hundred bytes (a bare image header), adds up
    // past this; a frame copy would be 230 kB a call.
    EXPECT_LT(after, before + 64 * 1024) << "live heap grew from " << before << " to " << after << " bytes";
}

// ---------------------------------------------------------------------------------------
// Creation

const struct {
    const char* name;
    const char* content;  // null: no file
} kUnloadableCascades[] = {
    {"no Face.xml", nullptr},
    {"empty file", ""},
    {"not XML", "Fail\n"},
    {"XML without a cascade", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<x>1</x>\n</opencv_storage>\n"},
    {"cut-off cascade", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade type_id=\"opencv-cascade-classifier\">"
                        "<stageType>BOOST</stageType>\n"},
};

TEST(HaarscanCreation, AnUnloadableCascadeIsShownOnceAndFindsNothing)
{
    cv::Mat grey(240, 320, CV_8UC3, cv::Scalar::all(128));
    const int w = 320, h = 240;
    for (const auto& c : kUnloadableCascades) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        if (c.content != nullptr)
            vizara::test::WriteText("Face.xml", c.content);
        g_shown.clear();
        EXPECT_NE(Haarscan_Creat(), 0);
        ASSERT_EQ(g_shown.size(), 1u);
        EXPECT_EQ(g_shown[0].text, "Fail to load cascade!");
        EXPECT_EQ(g_shown[0].caption, "Error");
        EXPECT_EQ(g_shown[0].icon, vizara::kIconError);
        ASSERT_NE(Haarscan_Engine(), nullptr);
        EXPECT_FALSE(Haarscan_Engine()->HasCascade());

        for (int single : {0, 1}) {
            Record r = MakeRecord(3);
            EXPECT_EQ(Haarscan_Detect(grey.data, &r.array, &w, &h, single), 0);
            EXPECT_EQ(r.array.count, 3);
            EXPECT_EQ(r.array.rects[0], kUntouched);
        }
        Haarscan_Exit();
        EXPECT_EQ(Haarscan_Engine(), nullptr);
        EXPECT_EQ(g_shown.size(), 1u) << "shown once, at creation";
    }
}

// The start-up's check of a cascade file agrees with what creation can load, quietly and
// without touching the engine.
TEST(HaarscanCreation, TheCascadeCheckAgreesWithCreation)
{
    for (const auto& c : kUnloadableCascades) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        if (c.content != nullptr)
            vizara::test::WriteText("Face.xml", c.content);
        g_shown.clear();
        EXPECT_EQ(Haarscan_CascadeLoads("Face.xml"), 0);
        EXPECT_TRUE(g_shown.empty());
    }
    EXPECT_EQ(Haarscan_CascadeLoads(nullptr), 0);
    EXPECT_EQ(Haarscan_CascadeLoads("."), 0) << "a folder";
    if (!std::filesystem::exists(kCascade))
        GTEST_SKIP() << "cascade " << kCascade << " not installed (Debian package opencv-data)";
    // The real cascade cut in half, as an interrupted copy leaves it.
    TestFolder folder;
    const std::string whole = vizara::test::ReadText(kCascade);
    vizara::test::WriteText("Face.xml", whole.substr(0, whole.size() / 2));
    EXPECT_EQ(Haarscan_CascadeLoads("Face.xml"), 0);
    EXPECT_EQ(Haarscan_CascadeLoads(kCascade), 1);
    EXPECT_EQ(Haarscan_Engine(), nullptr);
    EXPECT_TRUE(g_shown.empty());
}

// Things that are no cascade file at all in Face.xml's place: creation and the start-up's
// check both return (no pipe waited on, no device read without end) and refuse them, and a
// link out of the working folder is not followed even to a good cascade.
TEST(HaarscanCreation, OddFilesInPlaceOfTheCascadeAreRefusedWithoutBlocking)
{
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        void (*make)();
    } cases[] = {
        {"a named pipe", [] { ASSERT_EQ(mkfifo("Face.xml", 0600), 0); }},
        {"a link to /dev/zero", [] { fs::create_symlink("/dev/zero", "Face.xml"); }},
        {"a link out of the working folder", [] { fs::create_symlink(kCascade, "Face.xml"); }},
        {"a file larger than any cascade", [] {
             vizara::test::WriteText("Face.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n");
             fs::resize_file("Face.xml", std::uintmax_t(40) << 20);  // sparse: no disk taken
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        c.make();
        g_shown.clear();
        int loads = -1, created = -1;
        ASSERT_TRUE(vizara::test::ReturnsWithinTenSeconds([&] {
            loads = Haarscan_CascadeLoads("Face.xml");
            created = Haarscan_Creat();
        })) << "reading Face.xml blocked";
        EXPECT_EQ(loads, 0);
        EXPECT_NE(created, 0);
        ASSERT_NE(Haarscan_Engine(), nullptr);
        EXPECT_FALSE(Haarscan_Engine()->HasCascade());
        ASSERT_EQ(g_shown.size(), 1u);
        EXPECT_EQ(g_shown[0].text, "Fail to load cascade!");
        Haarscan_Exit();
    }
}

TEST(HaarscanLibrary, ExportsEveryFunctionWithCLinkage)
{
    void* lib = dlopen(VIZARA_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : {"Haarscan_Creat", "Haarscan_Detect", "Haarscan_Exit", "Haarscan_CascadeLoads"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    for (const char* hidden : {"_Z15Haarscan_Enginev", "_ZN9CHaarscanD2Ev"})
        EXPECT_EQ(dlsym(lib, hidden), nullptr) << hidden << ": internals must stay hidden";
    dlclose(lib);
}

}  // namespace
