#include "Camgrab.h"
#include "CamgrabEngine.h"
#include "Snapshot.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace camgrab {
namespace {

using vizara::test::ReadText;

uint32_t Le32(const std::string& f, size_t at)
{
    return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8 | uint32_t(uint8_t(f[at + 2])) << 16 |
           uint32_t(uint8_t(f[at + 3])) << 24;
}
uint32_t Le16(const std::string& f, size_t at) { return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8; }

// A frame whose bytes differ from place to place, so that a shifted or reordered copy shows.
std::vector<uint8_t> Pattern(int width, int height)
{
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>((i * 31 + i / 7) & 0xff);
    return frame;
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

void ExpectHeaders(const std::string& file, uint32_t fileSize, uint32_t offset, uint32_t bits)
{
    const struct {
        size_t at;
        int size;
        uint32_t value;
        const char* field;
    } fields[] = {
        {2, 4, fileSize, "file size"},  {6, 2, 0, "reserved"},     {8, 2, 0, "reserved"},
        {10, 4, offset, "data offset"}, {14, 4, 40, "header size"}, {18, 4, 320, "width"},
        {22, 4, 240, "height"},         {26, 2, 1, "planes"},       {28, 2, bits, "bits per pixel"},
        {30, 4, 0, "compression"},      {34, 4, 0, "image size"},   {38, 4, 0, "horizontal resolution"},
        {42, 4, 0, "vertical resolution"}, {46, 4, 0, "colours used"}, {50, 4, 0, "important colours"},
    };
    ASSERT_GE(file.size(), 54u);
    EXPECT_EQ(file.substr(0, 2), "BM");
    for (const auto& f : fields)
        EXPECT_EQ(f.size == 4 ? Le32(file, f.at) : Le16(file, f.at), f.value) << f.field;
}

TEST(CamgrabSnapshotFile, ColourFileIsTheHeadersThenTheFrameAsItIs)
{
    const std::vector<uint8_t> frame = Pattern(320, 240);
    const std::string file = Bytes(SnapshotFile(frame.data(), frame.size(), 320, 240, false));
    ASSERT_EQ(file.size(), 230454u);
    ExpectHeaders(file, 230454, 54, 24);
    EXPECT_TRUE(file.compare(54, std::string::npos, Bytes(frame)) == 0);
}

TEST(CamgrabSnapshotFile, GreyFileHasTheGreyRampAndWeightedGreyBytes)
{
    std::vector<uint8_t> frame = Pattern(320, 240);
    const struct {
        const char* name;
        uint8_t b, g, r;
        uint8_t grey;
    } pixels[] = {
        {"white", 255, 255, 255, 255}, {"blue", 255, 0, 0, 25},  {"green", 0, 255, 0, 153},
        {"red", 0, 0, 255, 76},        {"black", 0, 0, 0, 0},    {"10 20 30", 10, 20, 30, 22},
    };
    for (size_t i = 0; i < std::size(pixels); ++i) {
        frame[3 * i] = pixels[i].b;
        frame[3 * i + 1] = pixels[i].g;
        frame[3 * i + 2] = pixels[i].r;
    }
    const std::string file = Bytes(SnapshotFile(frame.data(), frame.size(), 320, 240, true));
    ASSERT_EQ(file.size(), 77878u);
    ExpectHeaders(file, 77878, 1078, 8);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(Le32(file, 54 + 4 * i), uint32_t(i) * 0x010101u) << "palette entry " << i;
    for (size_t i = 0; i < std::size(pixels); ++i)
        EXPECT_EQ(uint8_t(file[1078 + i]), pixels[i].grey) << pixels[i].name;
}

TEST(CamgrabSnapshotFile, GreyBytesAreOnePerThreeFrameBytes)
{
    const uint8_t frame[7] = {255, 255, 255, 0, 0, 255, 9};
    EXPECT_EQ(GreyFromFrame(frame, sizeof frame), (std::vector<uint8_t>{255, 76}));
}

TEST(CamgrabSnapshotName, FolderGetsOneSlashUnlessEmptyOrEndingInOne)
{
    const struct {
        const char* folder;
        int number;
        const char* name;
    } cases[] = {
        {"", 1, "Photo1.bmp"},          {"/", 1, "/Photo1.bmp"},
        {"shots", 2, "shots/Photo2.bmp"}, {"shots/", 3, "shots/Photo3.bmp"},
        {"/home/u/Pictures", 12, "/home/u/Pictures/Photo12.bmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberedSnapshotName(c.folder, c.number), c.name) << '"' << c.folder << '"';
}

// Snapshots through the engine, with a frame put where the capture thread would put it.
class CamgrabSnapshot : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Camgrab_Creat(), 0); }
    void TearDown() override { Camgrab_Exit(); }

    static void Deliver(const std::vector<uint8_t>& frame, int width, int height)
    {
        CCamgrab& e = *Camgrab_Engine();
        e.frames.Enable(static_cast<int>(frame.size()));
        std::copy(frame.begin(), frame.end(), e.frames.Back());
        e.frames.Publish();
        e.frameWidth = width;
        e.frameHeight = height;
    }

    vizara::test::TestFolder folder_;
};

TEST_F(CamgrabSnapshot, NumberedFilesUseUpTheirNumberEvenWhenTheyCannotBeWritten)
{
    EXPECT_EQ(Camgrab_SnapStill("shots", 1, 0), CAMGRAB_E_FAIL) << "no frame yet";
    EXPECT_FALSE(std::filesystem::exists("shots"));

    const std::vector<uint8_t> frame = Pattern(8, 2);
    Deliver(frame, 8, 2);
    const std::string colour = Bytes(SnapshotFile(frame.data(), frame.size(), 8, 2, false));
    const std::string grey = Bytes(SnapshotFile(frame.data(), frame.size(), 8, 2, true));
    const struct {
        const char* folder;
        int colourMode;
        const char* written;  // null: no file
        const std::string* content;
    } steps[] = {
        {"shots", 0, "shots/Photo1.bmp", &colour},  // the folder is made
        {"", 7, "Photo2.bmp", &grey},               // the current directory; any nonzero mode is grey
        {"missing/parent", 0, nullptr, nullptr},    // one level only: Photo3 is lost
        {"shots/", 0, "shots/Photo4.bmp", &colour},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.folder);
        EXPECT_EQ(Camgrab_SnapStill(s.folder, 1, s.colourMode), 0);
        if (s.written != nullptr) {
            EXPECT_EQ(ReadText(s.written), *s.content);
        }
    }
    EXPECT_FALSE(std::filesystem::exists("missing"));
    EXPECT_FALSE(std::filesystem::exists("shots/Photo3.bmp"));

    // A new engine, a new run: numbering starts again and replaces the old file.
    Camgrab_Exit();
    ASSERT_EQ(Camgrab_Creat(), 0);
    const std::vector<uint8_t> other(4 * 1 * 3, 0x5A);
    Deliver(other, 4, 1);
    EXPECT_EQ(Camgrab_SnapStill("shots", 1, 0), 0);
    EXPECT_EQ(ReadText("shots/Photo1.bmp"), Bytes(SnapshotFile(other.data(), other.size(), 4, 1, false)));
}

TEST_F(CamgrabSnapshot, AskModeWithoutAWindowingSessionWritesNothing)
{
    Deliver(Pattern(4, 1), 4, 1);
    const auto before = std::filesystem::current_path();
    EXPECT_EQ(Camgrab_SnapStill(nullptr, 0, 0), 0);
    EXPECT_EQ(std::filesystem::current_path(), before);
    for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
        EXPECT_NE(entry.path().extension(), ".bmp") << entry.path();
}

}  // namespace
}  // namespace camgrab
