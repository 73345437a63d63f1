#include "Capture.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace camgrab {
namespace {

TEST(CamgrabCameraList, DeviceNodesComeInDeviceNumberOrder)
{
    vizara::test::TestFolder folder;
    for (const char* name : {"video10", "video2", "video0", "videoX", "video", "video1a", "vbi0", "media0"})
        vizara::test::WriteText(name, "");
    const std::string here = folder.Path().string();
    EXPECT_EQ(VideoDeviceNodes(here),
              (std::vector<std::string>{here + "/video0", here + "/video2", here + "/video10"}));
    EXPECT_TRUE(VideoDeviceNodes(here + "/absent").empty());
}

// Plain files named like device nodes are no video-capture devices; the file cameras follow
// in their order, a missing one keeping its place without a name, empty items skipped.
TEST(CamgrabCameraList, FileCamerasFollowDevicesAndKeepTheirPlaces)
{
    vizara::test::TestFolder folder;
    std::filesystem::create_directory("dev");
    vizara::test::WriteText("dev/video0", "");
    std::filesystem::create_directory("pictures");
    vizara::test::WriteText("clip.avi", "");
    const auto entries = ListCameras("dev", "clip.avi::missing.png:pictures/:/");
    ASSERT_EQ(entries.size(), 4u);
    const struct {
        const char* path;
        const char* name;
    } expected[] = {{"clip.avi", "clip.avi"}, {"missing.png", ""}, {"pictures/", "pictures"}, {"/", "/"}};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].kind, CameraEntry::kFile);
        EXPECT_EQ(entries[i].path, expected[i].path);
        EXPECT_EQ(entries[i].name, expected[i].name);
    }
    EXPECT_TRUE(ListCameras("dev", nullptr).empty());
    EXPECT_TRUE(ListCameras("dev", "::").empty());
}

// File cameras whose names would look alike in the list take as many of their folders as
// they need to differ; the others keep their file names.
TEST(CamgrabCameraList, FileCamerasThatWouldLookAlikeShowTheirFolders)
{
    vizara::test::TestFolder folder;
    namespace fs = std::filesystem;
    for (const char* path : {"a/face.png", "b/face.png", "x/a/face.png", "y/a/face.png", "c/clip.avi", "pictures/p"})
    {
        fs::create_directories(fs::path(path).parent_path());
        vizara::test::WriteText(path, "");
    }
    const std::string root = fs::absolute("a").parent_path().string();
    const struct {
        std::string list;
        std::vector<std::string> names;
    } cases[] = {
        {"a/face.png:c/clip.avi", {"face.png", "clip.avi"}},
        {"a/face.png:b/face.png", {"a/face.png", "b/face.png"}},
        {"a/face.png:x/a/face.png:b/face.png", {"a/face.png", "x/a/face.png", "b/face.png"}},
        {"x/a/face.png:y/a/face.png:c/clip.avi", {"x/a/face.png", "y/a/face.png", "clip.avi"}},
        {root + "/a/face.png:b/face.png", {"a/face.png", "b/face.png"}},
        {"a/face.png:pictures/:missing/face.png", {"face.png", "pictures", ""}},
        {"a/face.png:./a/face.png", {"a/face.png", "./a/face.png"}},
        {"a/face.png:a/face.png", {"a/face.png", "a/face.png"}},  // one file listed twice
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<std::string> names;
        for (const CameraEntry& e : ListCameras("dev", c.list.c_str()))
            names.push_back(e.name);
        EXPECT_EQ(names, c.names);
    }
}

// A device is named by the udev link that leads to its node (whatever the link's own path),
// else by its card name; a file camera by its path; an entry without a name by nothing.
TEST(CamgrabCameraList, StableNamesFollowTheByIdLinks)
{
    vizara::test::TestFolder folder;
    namespace fs = std::filesystem;
    fs::create_directories("dev/v4l/by-id");
    for (const char* node : {"dev/video0", "dev/video1", "dev/video2"})
        vizara::test::WriteText(node, "");
    fs::create_symlink("../../video1", "dev/v4l/by-id/usb-Maker_Cam_42-video-index1");
    fs::create_symlink("../../video0", "dev/v4l/by-id/usb-Maker_Cam_42-video-index0");
    fs::create_symlink("../../gone", "dev/v4l/by-id/usb-Old_Cam-video-index0");
    const std::string byId = "dev/v4l/by-id";
    const struct {
        CameraEntry entry;
        std::string name;
    } cases[] = {
        {{CameraEntry::kDevice, "dev/video0", "Maker Cam"}, byId + "/usb-Maker_Cam_42-video-index0"},
        {{CameraEntry::kDevice, fs::absolute("dev/video1").string(), "Maker Cam"}, byId + "/usb-Maker_Cam_42-video-index1"},
        {{CameraEntry::kDevice, "dev/video2", "Built-in"}, "Built-in"},
        {{CameraEntry::kDevice, "dev/video0", ""}, ""},
        {{CameraEntry::kFile, "pictures/", "pictures"}, "pictures/"},
        {{CameraEntry::kFile, "missing.png", ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.path + " " + c.entry.name);
        EXPECT_EQ(StableCameraName(c.entry, byId), c.name);
    }
    EXPECT_EQ(StableCameraName(cases[0].entry, "dev/v4l/absent"), "Maker Cam");
}

TEST(CamgrabFrameStore, HandsOutWholeFramesOnlyOnceOneIsThereAndFits)
{
    FrameStore store;
    std::vector<uint8_t> buffer(12, 0xAB);
    int size = 12;
    EXPECT_FALSE(store.CopyLatest(&size, buffer.data())) << "not buffering";

    store.Enable(6);
    EXPECT_EQ(store.LatestBytes(), 0);
    EXPECT_FALSE(store.CopyLatest(&size, buffer.data())) << "no frame yet";
    for (int i = 0; i < 6; ++i)
        store.Back()[i] = static_cast<uint8_t>(i + 1);
    const uint8_t* published = store.Publish();
    EXPECT_EQ(published[5], 6);
    store.Back()[0] = 99;  // the next frame in the making must not show
    EXPECT_EQ(store.LatestBytes(), 6);

    size = 5;
    EXPECT_FALSE(store.CopyLatest(&size, buffer.data()));
    EXPECT_EQ(size, 5);
    EXPECT_EQ(buffer[0], 0xAB);
    size = 12;
    ASSERT_TRUE(store.CopyLatest(&size, buffer.data()));
    EXPECT_EQ(size, 6);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 7),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0xAB}));

    store.Enable(6);
    EXPECT_EQ(store.LatestBytes(), 0) << "a new size starts without a frame";
    store.Disable();
    EXPECT_FALSE(store.Enabled());
}

TEST(CamgrabStreamParameters, RangesOfferCommonSizesAndRatesOnTheirGrid)
{
    v4l2_frmsize_stepwise sizes{};
    sizes.min_width = 160;
    sizes.max_width = 1280;
    sizes.step_width = 16;
    sizes.min_height = 120;
    sizes.max_height = 720;
    sizes.step_height = 8;
    using Size = std::pair<uint32_t, uint32_t>;
    // 176 x 144: 176 is on the width grid, 144 on the height grid; 1280 x 960 is too tall;
    // 640 x 360 is on the grid too.
    EXPECT_EQ(SizesInRange(sizes), (std::vector<Size>{{160, 120}, {176, 144}, {320, 240}, {352, 288},
                                                      {640, 360}, {640, 480}, {800, 600}, {1280, 720}}));

    v4l2_frmival_stepwise rates{};
    rates.min = {1, 30};  // 30 fps at most
    rates.max = {1, 5};   // 5 fps at least
    rates.step = {1, 1};
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const v4l2_fract& f : IntervalsInRange(rates))
        got.emplace_back(f.numerator, f.denominator);
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 30}, {1, 25}, {1, 20}, {1, 15}, {1, 10}, {1, 5}}));
}

}  // namespace
}  // namespace camgrab
