#include "SafeRead.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using vizara::CFileRefusal;
using vizara::CFileRules;
using vizara::test::TestFolder;
using vizara::test::WriteText;

// Every kind of thing that can stand where a file is expected, read with and without the
// working-folder rule. Each read must return (a pipe or a device must not block or run on),
// and read exactly the regular files within their limit.
TEST(SafeRead, ReadsOnlyRegularFilesWithinTheLimitAndTheFolder)
{
    TestFolder outer;
    WriteText("outside.txt", "outside");
    fs::create_directory("work");
    fs::create_directory("work2");
    fs::current_path("work");
    const std::string work = fs::current_path().string();
    WriteText("plain.txt", "0123456789");
    WriteText("empty.txt", "");
    WriteText("eleven.txt", "0123456789A");
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    fs::create_directory("folder");
    fs::create_symlink("/dev/zero", "zero");
    fs::create_symlink("plain.txt", "near");
    fs::create_symlink("../outside.txt", "far");
    fs::create_symlink("nowhere.txt", "dangling");

    const struct {
        const char* path;
        bool confined;        // read under the working-folder rule
        const char* result;   // the bytes read, or what the English refusal says
        bool read;
    } cases[] = {
        {"plain.txt", true, "0123456789", true},
        {"plain.txt", false, "0123456789", true},
        {"empty.txt", true, "", true},
        {"near", true, "0123456789", true},  // a link that stays in the folder
        {"far", false, "outside", true},  // the user may name a file anywhere
        {"eleven.txt", true, "it holds 11 bytes, more than the 10 bytes such a file may hold", false},
        {"pipe", true, "it is a named pipe (FIFO), not a regular file", false},
        {"pipe", false, "it is a named pipe (FIFO), not a regular file", false},
        {"zero", false, "it is a device, not a regular file", false},
        {"zero", true, "it is a link that leads out of the folder", false},
        {"far", true, "it is a link that leads out of the folder", false},
        {"folder", true, "it is a folder, not a file", false},
        {"missing.txt", true, "it does not exist", false},
        {"dangling", false, "it does not exist", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.confined ? " in the folder" : " anywhere"));
        const CFileRules rules{10, c.confined ? std::string(".") : std::string()};
        auto bytes = std::make_shared<std::string>("left over");
        auto why = std::make_shared<CFileRefusal>();
        auto read = std::make_shared<bool>(false);
        const std::string path = c.path;
        ASSERT_TRUE(vizara::test::ReturnsWithinTenSeconds([=] { *read = vizara::SafeReadFile(path, rules, bytes.get(), why.get()); }))
            << "the read blocked";
        EXPECT_EQ(*read, c.read);
        EXPECT_EQ(vizara::SafeCheckFile(path, rules, nullptr), c.read);
        if (c.read) {
            EXPECT_EQ(*bytes, c.result);
            EXPECT_TRUE(why->english.empty());
        } else {
            EXPECT_TRUE(bytes->empty());
            EXPECT_EQ(why->english.rfind(c.result, 0), 0u) << why->english;
            EXPECT_FALSE(why->chinese.empty());
        }
    }
    EXPECT_TRUE(vizara::PathInsideFolder("near", work));
    EXPECT_TRUE(vizara::PathInsideFolder("folder", "."));
    EXPECT_FALSE(vizara::PathInsideFolder(".", "."));
    EXPECT_FALSE(vizara::PathInsideFolder("far", work));
    EXPECT_FALSE(vizara::PathInsideFolder("../work2", work)) << "a sibling whose name starts alike";
    EXPECT_FALSE(vizara::PathInsideFolder("missing.txt", work));
}

}  // namespace
