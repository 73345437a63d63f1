// Test support: a fresh working folder for code that reads and writes files relative to
// the current directory, and a watchdog for calls that could block for ever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace vizara::test {

// Creates a temporary folder with a Data/ subfolder and makes it the current directory;
// the previous directory comes back and the folder is removed on destruction.
class TestFolder {
public:
    TestFolder() : previous_(std::filesystem::current_path())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vizara-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder from " + pattern);
        path_ = pattern;
        std::filesystem::create_directory(path_ / "Data");
        std::filesystem::current_path(path_);
    }
    ~TestFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs call on a thread of its own and waits for it at most ten seconds: false when it has not
// returned by then (a hang; the thread is left behind, blocked). Not a speed limit.
inline bool ReturnsWithinTenSeconds(std::function<void()> call)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool returned = false;
    };
    const auto shared = std::make_shared<Shared>();
    std::thread([shared, call = std::move(call)] {
        call();
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->returned = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    return shared->done.wait_for(lock, std::chrono::seconds(10), [&] { return shared->returned; });
}

}  // namespace vizara::test
