// File-backed cameras: a video file, a still picture or a folder of pictures standing in for a
// camera, so that the program, its demos and its tests run without one. They loop for ever at
// the file's own frame rate (25 frames per second for pictures) and deliver frames exactly as
// a device does.
#include "Capture.h"
#include "FrameFormat.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace camgrab {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPictureRate = 25.0;

// Whatever a decoder hands out (grey, with alpha, 16-bit) as 8-bit BGR; false when empty.
bool ToBgr(cv::Mat& picture)
{
    if (picture.empty())
        return false;
    if (picture.depth() != CV_8U) {
        cv::Mat bytes;
        picture.convertTo(bytes, CV_8U, picture.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
        picture = bytes;
    }
    if (picture.channels() == 1)
        cv::cvtColor(picture, picture, cv::COLOR_GRAY2BGR);
    else if (picture.channels() == 4)
        cv::cvtColor(picture, picture, cv::COLOR_BGRA2BGR);
    return picture.type() == CV_8UC3;
}

class FileSource : public CaptureSource {
public:
    FileSource(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}

    const std::string& Name() const override { return name_; }
    bool SetMediaType() override { return true; }  // OpenCV decodes into BGR already

    bool ReadFormat(SourceFormat& format) override
    {
        if (size_.empty())
            return false;
        format.width = size_.width;
        format.height = size_.height;
        return true;
    }

    bool Start() override
    {
        due_ = Clock::now();
        return true;
    }
    void Stop() override {}

    Result Capture(uint8_t* frame, int width, int height, const StopSignal& stop) override
    {
        // Frames are due on a fixed grid from the start, so that decoding time does not slow
        // the rate down; after a stall the grid restarts instead of rushing to catch up.
        const Clock::time_point now = Clock::now();
        if (due_ > now) {
            if (stop.WaitUntil(due_))
                return kStopped;
        } else if (stop.Raised()) {
            return kStopped;
        } else if (now - due_ > period_) {
            due_ = now;
        }
        due_ += period_;
        cv::Mat picture;
        if (!NextPicture(picture) || !ToBgr(picture))
            return Ended();
        if (picture.cols != size_.width || picture.rows != size_.height) {
            cv::Mat scaled;
            cv::resize(picture, scaled, size_, 0, 0, cv::INTER_AREA);
            picture = scaled;
        }
        BgrToFrame(picture.data, picture.step, width, height, frame);
        return kFrame;
    }

protected:
    void SetRate(double framesPerSecond)
    {
        if (!(framesPerSecond > 0.0 && framesPerSecond <= 1000.0))
            framesPerSecond = kPictureRate;
        period_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / framesPerSecond));
    }
    // The next picture in play order, 8-bit BGR; false when none can be had any more.
    virtual bool NextPicture(cv::Mat& picture) = 0;

    const std::string name_;
    const std::string path_;
    cv::Size size_;  // of every frame; empty until Render succeeds

private:
    Clock::duration period_{};
    Clock::time_point due_;
    bool toldEnded_ = false;

    // The pictures went away under a running stream (deleted, moved, a disk unmounted): the
    // preview goes black, so the user is told why, once.
    Result Ended()
    {
        if (!toldEnded_) {
            toldEnded_ = true;
            PostCameraError("文件摄像头“" + name_ + "”已读不到画面（" + path_ + "）。请检查这些文件是否还在，然后再启动它。",
                            "The file camera \"" + name_ + "\" can read no more pictures (" + path_ +
                                "). Check that its files are still there, then start it again.");
        }
        return kEnded;
    }
};

cv::Mat ReadPicture(const std::string& path)
{
    try {
        return cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return cv::Mat();
    }
}

class StillSource final : public FileSource {
public:
    using FileSource::FileSource;

    bool Render() override
    {
        picture_ = ReadPicture(path_);
        size_ = picture_.size();
        SetRate(kPictureRate);
        return !picture_.empty();
    }

protected:
    bool NextPicture(cv::Mat& picture) override
    {
        picture = picture_;
        return true;
    }

private:
    cv::Mat picture_;
};

class FolderSource final : public FileSource {
public:
    using FileSource::FileSource;

    bool Render() override
    {
        files_.clear();
        const std::string folder = path_.empty() || path_.back() == '/' ? path_ : path_ + '/';
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* e = readdir(dir)) {
                const std::string file = folder + e->d_name;
                struct stat st {};
                if (e->d_name[0] != '.' && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                    cv::haveImageReader(file))
                    files_.push_back(file);
            }
            closedir(dir);
        }
        std::sort(files_.begin(), files_.end());
        // The first picture that decodes sets the frame size; later ones of another size are
        // scaled to it, as a camera's frames never change size.
        for (next_ = 0; next_ < files_.size(); ++next_) {
            first_ = ReadPicture(files_[next_]);
            if (!first_.empty())
                break;
        }
        size_ = first_.size();
        SetRate(kPictureRate);
        return !first_.empty();
    }

protected:
    bool NextPicture(cv::Mat& picture) override
    {
        if (!first_.empty()) {  // decoded by Render already
            picture = first_;
            first_.release();
            next_ = (next_ + 1) % files_.size();
            return true;
        }
        // Pictures that no longer decode are passed over; a whole round without one ends it.
        for (size_t tried = 0; tried < files_.size(); ++tried) {
            picture = ReadPicture(files_[next_]);
            next_ = (next_ + 1) % files_.size();
            if (!picture.empty())
                return true;
        }
        return false;
    }

private:
    std::vector<std::string> files_;
    size_t next_ = 0;
    cv::Mat first_;
};

class VideoSource final : public FileSource {
public:
    using FileSource::FileSource;

    bool Render() override
    {
        try {
            if (!Open() || !video_.read(first_) || first_.empty())
                return false;
        } catch (const cv::Exception&) {
            return false;
        }
        size_ = first_.size();
        SetRate(video_.get(cv::CAP_PROP_FPS));
        return true;
    }

protected:
    bool NextPicture(cv::Mat& picture) override
    {
        if (!first_.empty()) {
            picture = first_;
            first_.release();
            return true;
        }
        try {
            if (video_.read(picture) && !picture.empty())
                return true;
            // The end: round again from the first frame, reopening the file when it cannot seek.
            if (!video_.set(cv::CAP_PROP_POS_FRAMES, 0) || !video_.read(picture) || picture.empty())
                return Open() && video_.read(picture) && !picture.empty();
            return true;
        } catch (const cv::Exception&) {
            return false;
        }
    }

private:
    // Only the file readers: left to choose, OpenCV would also try camera back-ends (gPhoto2
    // scans the USB bus) on a path it cannot read.
    bool Open()
    {
        for (const cv::VideoCaptureAPIs api : {cv::CAP_FFMPEG, cv::CAP_OPENCV_MJPEG})
            if (cv::videoio_registry::hasBackend(api) && video_.open(path_, api))
                return true;
        return false;
    }

    cv::VideoCapture video_;
    cv::Mat first_;
};

}  // namespace

std::unique_ptr<CaptureSource> OpenFileSource(const CameraEntry& entry)
{
    struct stat st {};
    if (entry.name.empty() || stat(entry.path.c_str(), &st) != 0)
        return nullptr;
    if (S_ISDIR(st.st_mode))
        return std::make_unique<FolderSource>(entry.name, entry.path);
    bool picture = false;
    try {
        picture = cv::haveImageReader(entry.path);
    } catch (const cv::Exception&) {
    }
    if (picture)
        return std::make_unique<StillSource>(entry.name, entry.path);
    return std::make_unique<VideoSource>(entry.name, entry.path);
}

}  // namespace camgrab
