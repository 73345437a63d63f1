// Colour tracking of one face after G. R. Bradski, "Computer Vision Face Tracking For Use in
// a Perceptual User Interface", Intel Technology Journal Q2 1998: skin of all kinds differs
// mostly in brightness and saturation and little in hue, so a hue histogram of the face,
// back-projected onto a frame, gives every pixel the likelihood that it is face; mean shift
// then climbs that likelihood from the previous window to the nearest mode (K. Fukunaga and
// L. D. Hostetler, "The estimation of the gradient of a density function, with applications
// in pattern recognition", IEEE Trans. Information Theory 21 (1975); D. Comaniciu and
// P. Meer, "Mean shift: a robust approach toward feature space analysis", IEEE PAMI 24
// (2002)). Unlike the full CAMShift of that paper the window keeps the size of the face as
// it was detected.
#include "Huetrail.h"
#include "HuetrailEngine.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

std::unique_ptr<CHuetrail> g_huetrail;

// Hue is meaningless where a pixel is nearly grey or nearly black (Bradski 1998), so such
// pixels are left out of the histogram and out of the back-projection. The bounds below are
// half-open, [low, high): hue under 180 (every hue the 8-bit conversion yields, 0..179),
// saturation from saturationLow and value from valueLow up to and including 255.
// cv::inRange takes closed bounds; on 8-bit planes "v < high" is "v <= high - 1".
constexpr int kHueHigh = 180;
constexpr int kSaturationHigh = 256;
constexpr int ClosedUpper(int exclusiveUpper) { return exclusiveUpper - 1; }

// At most 20 steps, and stop once the window moves by less than a pixel.
const cv::TermCriteria kMeanShiftStop(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 1.0);

const int kHueChannel[] = {0};

// The frame header points into the caller's buffer only while a call runs.
class FrameBinding {
public:
    explicit FrameBinding(cv::Mat& header) : header_(header) {}
    ~FrameBinding() { header_.release(); }
    FrameBinding(const FrameBinding&) = delete;
    FrameBinding& operator=(const FrameBinding&) = delete;

private:
    cv::Mat& header_;
};

template <class F>
int WithEngine(F&& f) noexcept
{
    if (!g_huetrail)
        return 0;
    try {
        return f(*g_huetrail) ? 1 : 0;
    } catch (...) {
        // Nothing may unwind into a C caller; a failed step leaves the window and the
        // learned histogram as they were.
        return 0;
    }
}

// The search window of a face rectangle (right and bottom inclusive) clipped to the frame;
// empty when the two do not overlap or the rectangle has no pixel.
cv::Rect WindowFromFace(const FaceRect& face, cv::Size frame)
{
    // 64-bit, so that no rectangle the caller can write overflows on the way.
    const int64_t x0 = std::max<int64_t>(face.left, 0);
    const int64_t y0 = std::max<int64_t>(face.top, 0);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(face.right) + 1, frame.width);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(face.bottom) + 1, frame.height);
    if (x1 <= x0 || y1 <= y0)
        return cv::Rect();
    return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                    static_cast<int>(y1 - y0));
}

}  // namespace

CHuetrail::~CHuetrail() = default;

bool CHuetrail::Init(const int* width, const int* height)
{
    // A new run starts from nothing, also when its size is unusable: frames of the old size
    // must not be read against a size the caller has given up.
    faceLearned = false;
    trackWindow = cv::Rect();
    trackResult = cv::Rect();
    frameImage.release();
    hsvImage.release();
    hueImage.release();
    maskImage.release();
    backProject.release();
    hueHistogram.release();
    if (width == nullptr || height == nullptr || *width <= 0 || *height <= 0)
        return false;

    const cv::Size size(*width, *height);
    cv::Mat hsv(size, CV_8UC3);
    cv::Mat hue(size, CV_8UC1);
    cv::Mat mask(size, CV_8UC1);
    cv::Mat back(size, CV_8UC1);
    cv::Mat histogram = cv::Mat::zeros(hueBins, 1, CV_32F);
    hsvImage = hsv;
    hueImage = hue;
    maskImage = mask;
    backProject = back;
    hueHistogram = histogram;
    return true;
}

// Every OpenCV call here writes into an image made by Init, of the size and type it would
// create itself, so a frame allocates nothing of ours.
bool CHuetrail::PrepareFrame(const unsigned char* frame, const int* width)
{
    if (!Initialised() || frame == nullptr || width == nullptr || *width != hsvImage.cols)
        return false;
    frameImage = cv::Mat(hsvImage.size(), CV_8UC3, const_cast<unsigned char*>(frame),
                         static_cast<size_t>(*width) * 3);
    // The bytes are converted as blue, green, red whatever order the caller keeps them in;
    // learning and tracking see the same hues either way.
    cv::cvtColor(frameImage, hsvImage, cv::COLOR_BGR2HSV);
    cv::inRange(hsvImage, cv::Scalar(0, saturationLow, std::min(valueLow, valueHigh)),
                cv::Scalar(ClosedUpper(kHueHigh), ClosedUpper(kSaturationHigh),
                           ClosedUpper(std::max(valueLow, valueHigh))),
                maskImage);
    cv::extractChannel(hsvImage, hueImage, 0);
    return true;
}

void CHuetrail::ProjectAndShift(const cv::Mat& histogram, cv::Rect& window)
{
    const float* ranges[] = {hueRange};
    cv::calcBackProject(&hueImage, 1, kHueChannel, histogram, backProject, ranges, 1.0, true);
    cv::bitwise_and(backProject, maskImage, backProject);
    cv::meanShift(backProject, window, kMeanShiftStop);
}

bool CHuetrail::ExtrackFeature(const unsigned char* frame, const FaceRectArray* faces, const int* width)
{
    if (faces == nullptr || !Initialised())
        return false;
    cv::Rect window = WindowFromFace(faces->rects[0], hsvImage.size());
    if (window.empty())
        return false;
    FrameBinding binding(frameImage);
    if (!PrepareFrame(frame, width))
        return false;

    // Learned into a fresh histogram (once per face, not per frame) so that a failure keeps
    // the previous one.
    const float* ranges[] = {hueRange};
    const cv::Mat hueFace = hueImage(window);
    cv::Mat histogram;
    cv::calcHist(&hueFace, 1, kHueChannel, maskImage(window), histogram, 1, &hueBins, ranges, true, false);
    double largest = 0.0;
    cv::minMaxLoc(histogram, nullptr, &largest);
    const float binMax = static_cast<float>(largest);
    // The largest bin becomes 255, the most a back-projection pixel can hold; a face without
    // one usable pixel leaves an all-zero histogram, which then finds nothing anywhere.
    histogram.convertTo(histogram, -1, binMax != 0.0f ? 255.0 / binMax : 0.0, 0.0);

    ProjectAndShift(histogram, window);

    hueHistogram = histogram;
    maxBinValue = binMax;
    trackResult = window;
    trackWindow = window;
    faceLearned = true;
    return true;
}

bool CHuetrail::Track(const unsigned char* frame, FaceRectArray* faces, const int* width)
{
    if (faces == nullptr || !faceLearned)
        return false;
    FrameBinding binding(frameImage);
    if (!PrepareFrame(frame, width))
        return false;

    // Mean shift moves the window and never resizes it: the window was clipped to the frame
    // when it was learned and meanShift keeps it inside.
    cv::Rect window = trackWindow;
    ProjectAndShift(hueHistogram, window);
    trackResult = window;
    trackWindow = window;

    FaceRect& face = faces->rects[0];
    face.left = window.x;
    face.top = window.y;
    face.right = window.x + window.width - 1;
    face.bottom = window.y + window.height - 1;
    return true;
}

CHuetrail* Huetrail_Engine() { return g_huetrail.get(); }

extern "C" {

int Huetrail_Creat(void)
{
    try {
        g_huetrail = std::make_unique<CHuetrail>();
    } catch (...) {
        g_huetrail.reset();
    }
    return g_huetrail ? 1 : 0;
}

void Huetrail_Exit(void) { g_huetrail.reset(); }

int Huetrail_Init(const int* width, const int* height)
{
    return WithEngine([&](CHuetrail& e) { return e.Init(width, height); });
}

int Huetrail_ExtrackFeature(const unsigned char* frame, FaceRectArray* faces, const int* width)
{
    return WithEngine([&](CHuetrail& e) { return e.ExtrackFeature(frame, faces, width); });
}

int Huetrail_Track(const unsigned char* frame, FaceRectArray* faces, const int* width)
{
    return WithEngine([&](CHuetrail& e) { return e.Track(frame, faces, width); });
}

}  // extern "C"
