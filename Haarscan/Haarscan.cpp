// Face detection with a boosted cascade of Haar-like features: P. Viola and M. Jones, "Rapid
// object detection using a boosted cascade of simple features", CVPR 2001, with the rotated
// features of R. Lienhart and J. Maydt, "An extended set of Haar-like features for rapid
// object detection", ICIP 2002, as the trained OpenCV cascades use them.
#include "Haarscan.h"
#include "HaarscanEngine.h"

#include <CascadeFile.h>
#include <LibraryMessage.h>

#include <opencv2/core/mat.hpp>

#include <algorithm>
#include <memory>
#include <tuple>

namespace {

const char* const kCascadeFile = "Face.xml";

// The detector's search: each scale 10 % above the last, a face needs two neighbouring hits
// to survive the grouping, and nothing narrower than a fifth of the frame width is searched
// for (both sides of the window come from the width).
const double kScaleFactor = 1.1;
const int kMinNeighbours = 2;
const int kMinSizeDivisor = 5;

std::unique_ptr<CHaarscan> g_haarscan;

FaceRect ToFaceRect(const cv::Rect& r)
{
    return FaceRect{r.x, r.y, r.x + r.width - 1, r.y + r.height - 1};
}

// Integer centre, truncated toward zero, strictly inside: a centre on an edge is outside.
bool CentreInside(const FaceRect& inner, const FaceRect& outer)
{
    const int cx = (inner.left + inner.right) / 2;
    const int cy = (inner.top + inner.bottom) / 2;
    return outer.left < cx && cx < outer.right && outer.top < cy && cy < outer.bottom;
}

}  // namespace

void PutInScanOrder(std::vector<cv::Rect>& groups)
{
    // The parallel scan hands its groups over in an order that changes from call to call.
    // A single scan from the smallest window upward, row by row, meets them by size, then top
    // to bottom, then left to right; that order makes the result repeatable and puts the
    // largest (nearest) face last, where single-face mode takes it and multi-face mode
    // starts, so that the nested-face tests look for small windows inside large ones.
    std::sort(groups.begin(), groups.end(), [](const cv::Rect& a, const cv::Rect& b) {
        return std::tie(a.width, a.y, a.x, a.height) < std::tie(b.width, b.y, b.x, b.height);
    });
}

int ApplyDetections(const std::vector<cv::Rect>& found, FaceRectArray* faces, int singleFace)
{
    const int n = static_cast<int>(found.size());
    if (n == 0)
        return 0;

    if (singleFace != 0) {
        // The collection and tracking workers want one face; the caller's count plays no part.
        faces->count = 1;
        faces->rects[0] = ToFaceRect(found[n - 1]);
        return 1;
    }

    int count = faces->count;
    if (n < count)
        count = n;
    faces->count = count;
    FaceRect* rects = faces->rects;
    for (int j = 0; j < count; ++j)
        rects[j] = ToFaceRect(found[n - 1 - j]);

    // The grouping of neighbouring hits can leave a face and a smaller or larger window on
    // the same face; a later rectangle whose centre falls inside an earlier one is taken for
    // such a duplicate. Only later-in-earlier is tested, never the reverse.
    if (count == 2) {
        if (CentreInside(rects[1], rects[0]))
            faces->count = 1;
    } else if (count == 3) {
        if (CentreInside(rects[2], rects[0]) || CentreInside(rects[2], rects[1]))
            count = 2;
        if (CentreInside(rects[1], rects[0])) {
            if (count == 2) {
                count = 1;
            } else {
                rects[1] = rects[2];
                count = 2;
            }
        }
        faces->count = count;
    }
    return 1;
}

namespace {

bool LoadCascade(cv::CascadeClassifier& cascade, const char* file)
{
    // Read safely and parsed from memory: a Face.xml that is a pipe or leads to a device must
    // not stop the program's start.
    try {
        return vizara::LoadCascadeFile(cascade, file, nullptr);
    } catch (...) {
        // Out of memory while reading: fails like a damaged file.
        cascade = cv::CascadeClassifier();
        return false;
    }
}

}  // namespace

CHaarscan::CHaarscan()
{
    if (!LoadCascade(faceCascade, kCascadeFile)) {
        faceCascade = cv::CascadeClassifier();
        vizara::ShowLibraryMessage("Fail to load cascade!", "Error", vizara::kIconError);
    }
}

CHaarscan::~CHaarscan() = default;

int CHaarscan::Detect(const unsigned char* frame, FaceRectArray* faces, int width, int height, int singleFace)
{
    if (faceCascade.empty())
        return 0;
    // A header over the caller's rows (stride exactly width * 3 bytes): the frame is read in
    // place, never copied, and nothing of it outlives the call. The detector only reads it.
    const cv::Mat frameHeader(height, width, CV_8UC3, const_cast<unsigned char*>(frame),
                              static_cast<size_t>(width) * 3);
    // The three-channel frame goes in as it is: the detector makes its own grey integral
    // images and normalises every window by its variance (Viola and Jones), so an
    // equalisation of ours would add nothing. Canny pruning (skipping windows with too few
    // edges) is asked for, but OpenCV applies it only to cascades of its old format; with
    // the shipped ones the faces found are the same with or without it.
    workStorage.clear();
    faceCascade.detectMultiScale(frameHeader, workStorage, kScaleFactor, kMinNeighbours,
                                 cv::CASCADE_DO_CANNY_PRUNING,
                                 cv::Size(width / kMinSizeDivisor, width / kMinSizeDivisor));
    PutInScanOrder(workStorage);
    return ApplyDetections(workStorage, faces, singleFace);
}

CHaarscan* Haarscan_Engine() { return g_haarscan.get(); }

extern "C" {

int Haarscan_Creat(void)
{
    try {
        g_haarscan.reset();
        g_haarscan = std::make_unique<CHaarscan>();
        return 1;
    } catch (...) {
        g_haarscan.reset();
        return 0;
    }
}

int Haarscan_Detect(const unsigned char* frame, FaceRectArray* faces, const int* width, const int* height,
                    int singleFace)
{
    if (!g_haarscan || frame == nullptr || faces == nullptr || width == nullptr || height == nullptr)
        return 0;
    const int w = *width;
    const int h = *height;
    if (w <= 0 || h <= 0)
        return 0;
    try {
        return g_haarscan->Detect(frame, faces, w, h, singleFace);
    } catch (...) {
        // Nothing may unwind into a C caller; a detection that failed found nothing.
        return 0;
    }
}

void Haarscan_Exit(void) { g_haarscan.reset(); }

int Haarscan_CascadeLoads(const char* file)
{
    if (file == nullptr)
        return 0;
    try {
        cv::CascadeClassifier probe;
        return LoadCascade(probe, file) ? 1 : 0;
    } catch (...) {
        return 0;  // out of memory while making the probe
    }
}

}  // extern "C"
