// File-backed cameras: a video file, a still picture or a folder of pictures standing in for a
// camera, so that the program, its demos and its tests run without one. They loop for ever at
// the file's own frame rate (25 frames per second for pictures) and deliver frames exactly as
// a device does.
#include "Capture.h"
#include "FrameFormat.h"

#include <SafeRead.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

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

// The frame sizes a file camera may have. The largest is what a camera could send (8K UHD);
// beyond it a small file (a PNG of a plain area compresses to almost nothing) could ask for
// gigabytes and half a minute of decoding. The smallest is the face detector's smallest
// window: nothing smaller can ever show a face.
constexpr int kLeastSide = 20;
constexpr int kMostSide = 7680;
constexpr long long kMostPixels = 7680LL * 4320LL;
// A picture file is read whole before it is decoded: an uncompressed 8K picture with 16 bits
// per channel and alpha is 265 MB.
constexpr std::size_t kPictureFileLimit = std::size_t(320) << 20;
// A video file is read by the decoder as it plays; the limit only keeps out what is no video.
constexpr std::size_t kVideoFileLimit = std::size_t(1) << 40;

using vizara::CFileRefusal;

std::string Dimensions(long long width, long long height)
{
    return std::to_string(width) + " × " + std::to_string(height);
}

// Whether frames of width × height can come from a camera; the reason in *why when not.
bool FrameSizeFits(long long width, long long height, CFileRefusal* why)
{
    if (width >= kLeastSide && height >= kLeastSide && width <= kMostSide && height <= kMostSide &&
        width * height <= kMostPixels)
        return true;
    const std::string size = Dimensions(width, height);
    if (width < kLeastSide || height < kLeastSide)
        *why = CFileRefusal{"它的画面为 " + size + " 像素，小于人脸检测至少需要的 " + Dimensions(kLeastSide, kLeastSide) + " 像素",
                            "its pictures are " + size + " pixels, smaller than the " +
                                Dimensions(kLeastSide, kLeastSide) + " the face detector needs at the least"};
    else
        *why = CFileRefusal{"它的画面为 " + size + " 像素，大于摄像头最多能送出的 " + Dimensions(7680, 4320) + " 像素（8K）",
                            "its pictures are " + size + " pixels, more than the " + Dimensions(7680, 4320) +
                                " (8K) a camera can send"};
    return false;
}

// What to do about a file camera that cannot start.
struct CRemedy {
    const char* chinese;
    const char* english;
};
const CRemedy kOtherSize{"请换用 20 × 20 到 7680 × 4320 像素之间的图片或视频。",
                         "Use pictures or a video between 20 × 20 and 7680 × 4320 pixels."};
const CRemedy kOtherPicture{"请换用一个不超过 320 MB 的普通图片文件，然后再启动它。",
                            "Use a regular picture file of at most 320 MB instead, then start it again."};
const CRemedy kOtherFormat{"请把它转换为 PNG 或 JPEG 图片，然后再启动它。",
                           "Convert it to a PNG or JPEG picture, then start it again."};
const CRemedy kWholePicture{"请换用一张完好的图片，然后再启动它。", "Use a picture that is whole instead, then start it again."};
const CRemedy kOtherVideo{"请把它转换为常见的视频格式（例如 MP4）或图片，然后再启动它。",
                          "Convert it to a common video format (MP4, for example) or to pictures, then start it again."};
const CRemedy kOtherFolder{"请放入图片，或在 VIZARA_CAMERAS 中指定另一个文件夹，然后再启动它。",
                           "Put pictures in it, or name another folder in VIZARA_CAMERAS, then start it again."};
const CRemedy kOtherFile{"文件摄像头必须是视频文件、图片或图片文件夹；请在 VIZARA_CAMERAS 中改为指定这样的文件，然后重新启动 Vizara。",
                         "A file camera must be a video file, a picture or a folder of pictures; name one of these in "
                         "VIZARA_CAMERAS instead and start Vizara again."};

// A file camera that cannot start, with what was found and what to do.
void TellCannotStart(const std::string& name, const std::string& path, const CFileRefusal& why, const CRemedy& remedy)
{
    ShowCameraError("文件摄像头“" + name + "”（" + path + "）无法启动：" + why.chinese + "。" + remedy.chinese,
                    "The file camera \"" + name + "\" (" + path + ") cannot be started: " + why.english + ". " +
                        remedy.english);
}

// Reads the picture at path and decodes it into 8-bit BGR, its size checked from the file's
// header before anything is decoded; false with the reason in *why and what to do in *remedy.
bool ReadPicture(const std::string& path, cv::Mat& picture, CFileRefusal* why, const CRemedy** remedy)
{
    picture.release();
    std::string bytes;
    *remedy = &kOtherPicture;
    if (!vizara::SafeReadFile(path, vizara::CFileRules{kPictureFileLimit, std::string()}, &bytes, why))
        return false;
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // Sized by the header alone: PNG, JPEG, BMP, GIF and the PBM family without further plugins.
    *remedy = &kOtherFormat;
    if (!size.isValid()) {
        *why = CFileRefusal{"读不出它的画面大小（不是图片，或是一种无法从文件头读出大小的格式）",
                            "its picture size cannot be read (it is no picture, or of a format whose header is not "
                            "understood)"};
        return false;
    }
    *remedy = &kOtherSize;
    if (!FrameSizeFits(size.width(), size.height(), why))
        return false;
    try {
        picture = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, &bytes[0]), cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        picture.release();
    }
    // The decoder may turn the picture by its orientation tag; the size still has to fit.
    if (picture.empty() || !FrameSizeFits(picture.cols, picture.rows, why)) {
        if (picture.empty()) {
            *why = CFileRefusal{"它无法解码为图片（已损坏或不完整）", "it cannot be decoded as a picture (damaged or cut off)"};
            *remedy = &kWholePicture;
        }
        picture.release();
        return false;
    }
    return true;
}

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
    bool IsFile() const override { return true; }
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

class StillSource final : public FileSource {
public:
    using FileSource::FileSource;

    bool Render() override
    {
        CFileRefusal why;
        const CRemedy* remedy = nullptr;
        if (!ReadPicture(path_, picture_, &why, &remedy)) {
            TellCannotStart(name_, path_, why, *remedy);
            return false;
        }
        size_ = picture_.size();
        SetRate(kPictureRate);
        return true;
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
        // The first picture that can be used sets the frame size; later ones of another size
        // are scaled to it, as a camera's frames never change size.
        CFileRefusal firstWhy;
        const CRemedy* firstRemedy = &kOtherFolder;
        std::string firstRefused;
        for (next_ = 0; next_ < files_.size(); ++next_) {
            CFileRefusal why;
            const CRemedy* remedy = nullptr;
            if (ReadPicture(files_[next_], first_, &why, &remedy))
                break;
            if (firstRefused.empty()) {
                firstRefused = files_[next_];
                firstWhy = why;
                firstRemedy = remedy;
            }
        }
        if (first_.empty()) {
            if (files_.empty())
                TellCannotStart(name_, path_, CFileRefusal{"文件夹中没有图片文件", "the folder holds no picture files"},
                                kOtherFolder);
            else
                TellCannotStart(name_, path_,
                                CFileRefusal{"文件夹中没有可用的图片；例如 " + firstRefused + "：" + firstWhy.chinese,
                                             "none of its pictures can be used; " + firstRefused + ", for one: " +
                                                 firstWhy.english},
                                *firstRemedy);
            return false;
        }
        size_ = first_.size();
        SetRate(kPictureRate);
        return true;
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
        // Pictures that no longer decode (or have become too large, or no file) are passed
        // over; a whole round without one ends it.
        for (size_t tried = 0; tried < files_.size(); ++tried) {
            CFileRefusal why;
            const CRemedy* remedy = nullptr;
            const bool read = ReadPicture(files_[next_], picture, &why, &remedy);
            next_ = (next_ + 1) % files_.size();
            if (read)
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
        const CFileRefusal unreadable{"它无法作为视频打开（不是视频文件，或是一种解码器不认识的格式）",
                                      "it cannot be opened as a video (it is no video file, or of a format the "
                                      "decoder does not know)"};
        CFileRefusal why;
        try {
            if (!Open()) {
                TellCannotStart(name_, path_, unreadable, kOtherVideo);
                return false;
            }
            // The size the container declares is checked before a frame is decoded.
            const double width = video_.get(cv::CAP_PROP_FRAME_WIDTH), height = video_.get(cv::CAP_PROP_FRAME_HEIGHT);
            if (width > 0 && height > 0 && !FrameSizeFits(std::llround(width), std::llround(height), &why)) {
                TellCannotStart(name_, path_, why, kOtherSize);
                return false;
            }
            if (!video_.read(first_) || first_.empty()) {
                TellCannotStart(name_, path_, unreadable, kOtherVideo);
                return false;
            }
        } catch (const cv::Exception&) {
            TellCannotStart(name_, path_, unreadable, kOtherVideo);
            return false;
        }
        if (!FrameSizeFits(first_.cols, first_.rows, &why)) {
            TellCannotStart(name_, path_, why, kOtherSize);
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
    // Only a regular file is looked into: the format probe below opens it, and would wait for
    // ever on a pipe (or read a device without end) on the user-interface thread.
    CFileRefusal why;
    if (!vizara::SafeCheckFile(entry.path, vizara::CFileRules{kVideoFileLimit, std::string()}, &why)) {
        TellCannotStart(entry.name, entry.path, why, kOtherFile);
        return nullptr;
    }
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
