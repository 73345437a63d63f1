/*
 * Checks the BMP bytes, names and disk behaviour of snapshots, first through the plain functions
 * and then through the engine's exported calls. The fixture starts an engine for each test,
 * Deliver publishes a frame in place of the capture thread, and Camgrab_SnapStill then writes it.
 * Results are read from the files, the folder listing of Entries, the name from LastSnapshot and
 * the recorded messages. TakeMessages empties that record, so each call sees just what came since
 * the one before.
 */
#include "Camgrab.h"
#include "CamgrabEngine.h"
#include "Snapshot.h"
#include "TestFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace camgrab {
namespace {

using test::TakeMessages;
using vizara::test::ReadText;

// Every name under folder (relative to it), links not followed: what a run left behind.
std::set<std::string> Entries(const std::string& folder)
{
    // Folders and hidden names are listed too, so a stray .snapshot- temporary shows up.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.insert(entry.path().lexically_relative(folder).string());
    return names;
}

// Each char passes through uint8_t first, because a signed char of 0x80 or more would be
// sign-extended into the higher bits. The size 230454 is stored as 36 84 03 00 and has such a
// byte.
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

// Width and height are fixed at 320 and 240, so the helper fits files of that size only. A failed
// ASSERT_GE leaves this helper, not the calling test.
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
    // Only the first six pixels get known colours. Blue gives 0.1 * 255 = 25.5 and red 0.3 * 255 =
    // 76.5, so 25 and 76 prove truncation; rounding would give 26 and 77.
    for (size_t i = 0; i < std::size(pixels); ++i) {
        frame[3 * i] = pixels[i].b;
        frame[3 * i + 1] = pixels[i].g;
        frame[3 * i + 2] = pixels[i].r;
    }
    const std::string file = Bytes(SnapshotFile(frame.data(), frame.size(), 320, 240, true));
    // 54 header bytes, 1024 palette bytes and 320 * 240 = 76800 grey bytes; the pixels therefore
    // start at 1078.
    ASSERT_EQ(file.size(), 77878u);
    ExpectHeaders(file, 77878, 1078, 8);
    // The factor 0x010101 puts i into blue, green and red and leaves the fourth byte 0: entry 2
    // reads 0x00020202.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(Le32(file, 54 + 4 * i), uint32_t(i) * 0x010101u) << "palette entry " << i;
    for (size_t i = 0; i < std::size(pixels); ++i)
        EXPECT_EQ(uint8_t(file[1078 + i]), pixels[i].grey) << pixels[i].name;
}

TEST(CamgrabSnapshotFile, GreyBytesAreOnePerThreeFrameBytes)
{
    // 7 / 3 = 2 grey bytes; the trailing 9 is no whole pixel and is dropped.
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
    // Messages left by an earlier test are dropped first. If the engine does not start, the failed
    // assertion skips the test body.
    void SetUp() override
    {
        TakeMessages();
        ASSERT_EQ(Camgrab_Creat(), 0);
    }
    void TearDown() override { Camgrab_Exit(); }

    // Call this after Camgrab_Creat, and again after a restart of the engine. The bytes are copied
    // before Publish hands them over, and frame must hold width * height * 3 of them for the
    // snapshot's headers to match its pixels.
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

// The file the last snapshot wrote, as Camgrab_LastSnapshot tells it (a buffer just large
// enough); "-" when it says none.
std::string LastSnapshot()
{
    const int length = Camgrab_LastSnapshot(nullptr, 0);
    if (length <= 0)
        return length == 0 ? "-" : "(negative)";
    // The length leaves out the terminator: "Photo2.bmp" gives 10 and needs 11 bytes. A call with
    // room for 10 must still return 10 but write nothing, which the '?' filling shows. The final
    // resize cuts the terminator off.
    std::string name(static_cast<size_t>(length) + 1, '?');
    EXPECT_EQ(Camgrab_LastSnapshot(name.data(), length), length) << "too small a buffer is left alone";
    EXPECT_EQ(name[0], '?');
    EXPECT_EQ(Camgrab_LastSnapshot(name.data(), length + 1), length);
    name.resize(static_cast<size_t>(length));
    return name;
}

TEST_F(CamgrabSnapshot, NumberedFilesCountOnInTheFolderGivenAndMakeIt)
{
    EXPECT_EQ(Camgrab_SnapStill("shots", 1, 0), CAMGRAB_E_FAIL) << "no frame yet";
    EXPECT_FALSE(std::filesystem::exists("shots"));
    EXPECT_EQ(LastSnapshot(), "-");

    const std::vector<uint8_t> frame = Pattern(8, 2);
    Deliver(frame, 8, 2);
    const std::string colour = Bytes(SnapshotFile(frame.data(), frame.size(), 8, 2, false));
    const std::string grey = Bytes(SnapshotFile(frame.data(), frame.size(), 8, 2, true));
    // The number belongs to the engine, not to a folder: it runs 1, 2, 3 while the folder changes
    // and changes back.
    const struct {
        const char* folder;
        int colourMode;
        const char* written;
        const std::string* content;
    } steps[] = {
        {"shots", 0, "shots/Photo1.bmp", &colour},  // the folder is made
        {"", 7, "Photo2.bmp", &grey},               // the current directory; any nonzero mode is grey
        {"shots/", 0, "shots/Photo3.bmp", &colour},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.folder);
        EXPECT_EQ(Camgrab_SnapStill(s.folder, 1, s.colourMode), 0);
        EXPECT_EQ(ReadText(s.written), *s.content);
        EXPECT_EQ(LastSnapshot(), s.written);  // what the program tells the user
    }
    EXPECT_EQ(Entries("."), (std::set<std::string>{"Data", "Photo2.bmp", "shots", "shots/Photo1.bmp",
                                                    "shots/Photo3.bmp"}));
    EXPECT_TRUE(TakeMessages().empty());
}

// Names taken before the run (by an earlier run, by hand, by a link to nothing) are stepped
// over, by this engine and by the next one, and keep what they hold.
TEST_F(CamgrabSnapshot, NumberedFilesNeverReplaceWhatIsThere)
{
    std::filesystem::create_directory("shots");
    const char* kept[] = {"shots/Photo1.bmp", "shots/Photo2.bmp", "shots/Photo4.bmp"};
    for (const char* name : kept)
        vizara::test::WriteText(name, name);
    // A link to nothing still occupies its name: the no-replace rename and the hard link both fail
    // on it with EEXIST.
    std::filesystem::create_symlink("nowhere.bmp", "shots/Photo5.bmp");

    const std::vector<uint8_t> frame = Pattern(4, 1);
    Deliver(frame, 4, 1);
    const std::string colour = Bytes(SnapshotFile(frame.data(), frame.size(), 4, 1, false));
    // The first snapshot tries 1 and 2 and gets 3; the second passes 4 and the link at 5 and gets
    // 6. A new engine counts from 1 again and meets six taken names before 7.
    const struct {
        bool newRun;  // a new engine, as in the next run of the program
        const char* written;
    } steps[] = {{false, "shots/Photo3.bmp"}, {false, "shots/Photo6.bmp"}, {true, "shots/Photo7.bmp"}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.written);
        if (s.newRun) {
            Camgrab_Exit();
            ASSERT_EQ(Camgrab_Creat(), 0);
            Deliver(frame, 4, 1);
        }
        EXPECT_EQ(Camgrab_SnapStill("shots", 1, 0), 0);
        EXPECT_EQ(ReadText(s.written), colour);
    }
    for (const char* name : kept)
        EXPECT_EQ(ReadText(name), name);
    EXPECT_FALSE(std::filesystem::exists("nowhere.bmp")) << "the link was written through";
    EXPECT_EQ(Entries("shots"), (std::set<std::string>{"Photo1.bmp", "Photo2.bmp", "Photo3.bmp", "Photo4.bmp",
                                                        "Photo5.bmp", "Photo6.bmp", "Photo7.bmp"}));
    EXPECT_TRUE(TakeMessages().empty());
}

// Each failure names the place and the system's reason, writes nothing, leaves no temporary
// behind and does not use up the number.
TEST_F(CamgrabSnapshot, NumberedFilesThatCannotBeWrittenSayWhyAndLeaveNothing)
{
    Deliver(Pattern(8, 2), 8, 2);  // a 102-byte file
    vizara::test::WriteText("blocker", "a file, not a folder");
    std::filesystem::create_directory("full");
    const std::string remedy = "。请在截图属性中选择另一个目录。";
    // The first three fail at the folder, so the message repeats it as given, trailing slash
    // included. The last fails while writing and names the file instead.
    const struct {
        const char* folder;
        unsigned long sizeLimit;  // 0: none
        std::string message;
    } cases[] = {
        {"missing/parent", 0, "截图无法保存到 missing/parent：" + std::string(std::strerror(ENOENT)) + remedy},
        {"blocker", 0, "截图无法保存到 blocker：" + std::string(std::strerror(ENOTDIR)) + remedy},
        {"blocker/inner/", 0, "截图无法保存到 blocker/inner/：" + std::string(std::strerror(ENOTDIR)) + remedy},
        // Full after 64 bytes: a partial file is written first.
        {"full", 64, "截图无法保存到 full/Photo1.bmp：" + std::string(std::strerror(EFBIG)) + remedy},
    };
    const std::set<std::string> before = Entries(".");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        {
            // The limit holds for the whole process, so the inner block lifts it again before the
            // checks run.
            std::optional<test::FileSizeLimit> limit;
            if (c.sizeLimit != 0)
                limit.emplace(c.sizeLimit);
            // A snapshot that cannot be written still returns 0; the message and LastSnapshot tell
            // of the failure.
            EXPECT_EQ(Camgrab_SnapStill(c.folder, 1, 0), 0);
        }
        EXPECT_EQ(LastSnapshot(), "-");
        EXPECT_EQ(TakeMessages(), std::vector<test::Message>{test::Error(c.message.c_str())});
        EXPECT_EQ(Entries("."), before);
    }
    EXPECT_EQ(ReadText("blocker"), "a file, not a folder");

    EXPECT_EQ(Camgrab_SnapStill("full", 1, 0), 0);
    EXPECT_TRUE(std::filesystem::exists("full/Photo1.bmp")) << "no number used up by the failures";
    EXPECT_TRUE(TakeMessages().empty());
}

// A snapshot being written when the process is killed is whole or absent; the hidden
// temporary it leaves behind goes with the next snapshot into that folder.
TEST_F(CamgrabSnapshot, SnapshotKilledMidwayIsWholeOrAbsentAndItsLeftoverGoes)
{
    std::filesystem::create_directory("shots");
    const std::vector<uint8_t> bytes(16 << 20, 0x5A);  // long enough to be caught midway
    int leftovers = 0;
    for (int trial = 0; trial < 10; ++trial) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            int number = 1;
            // _exit runs no destructors or exit handlers, so the child does not shut down its copy
            // of the engine or go on with the test.
            _exit(WriteNumberedFile("shots", number, bytes) == 0 ? 0 : 1);
        }
        // The pause grows from 0 to 27 ms in steps of 3 ms, so that the kills fall at different
        // stages of the write.
        usleep(static_cast<useconds_t>(trial * 3000));
        kill(child, SIGKILL);
        int status = 0;
        // Until it is waited for, a killed child still answers kill(pid, 0), and RemoveLeftovers
        // would take it for a running process and keep its temporary.
        waitpid(child, &status, 0);
        // Finished files of earlier trials stay, and later children step over them. Any name
        // without the temporary prefix must have all 16777216 bytes.
        for (const std::string& name : Entries("shots")) {
            if (name.rfind(".snapshot-", 0) == 0) {
                ++leftovers;
                continue;
            }
            EXPECT_EQ(std::filesystem::file_size("shots/" + name), bytes.size()) << name;
        }
    }
    // How many kills hit a write depends on timing, so the count is printed and not asserted.
    std::printf("%d of 10 kills left a temporary behind\n", leftovers);
    Deliver(Pattern(4, 1), 4, 1);
    EXPECT_EQ(Camgrab_SnapStill("shots", 1, 0), 0);
    for (const std::string& name : Entries("shots"))
        EXPECT_EQ(name.rfind(".snapshot-", 0), std::string::npos) << name << " stayed";
    EXPECT_TRUE(TakeMessages().empty());
}

// The ask mode's writer: the chosen file is replaced only by a whole new one.
TEST_F(CamgrabSnapshot, ChosenFileIsReplacedWholeOrNotAtAll)
{
    vizara::test::WriteText("chosen.bmp", "the picture before");
    const std::vector<uint8_t> bytes(102, 0x42);
    {
        // 64 of the 102 bytes fit and the next write fails with EFBIG. They went to the temporary,
        // which its destructor removes; the rename that would touch chosen.bmp is not reached.
        test::FileSizeLimit limit(64);
        EXPECT_EQ(WriteWholeFile("chosen.bmp", bytes), EFBIG);
    }
    EXPECT_EQ(ReadText("chosen.bmp"), "the picture before");
    EXPECT_EQ(Entries("."), (std::set<std::string>{"Data", "chosen.bmp"}));

    EXPECT_EQ(WriteWholeFile("chosen.bmp", bytes), 0);
    EXPECT_EQ(ReadText("chosen.bmp"), Bytes(bytes));
    // This writer makes no folder: opening the temporary already fails with ENOENT.
    EXPECT_EQ(WriteWholeFile("nowhere/chosen.bmp", bytes), ENOENT);
    EXPECT_EQ(Entries("."), (std::set<std::string>{"Data", "chosen.bmp"}));
}

// A second argument of 0 selects the ask mode. The working directory has to stay as it was,
// because relative snapshot folders are resolved against it.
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
