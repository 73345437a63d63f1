#include "FaceFinder.h"

#include "DeepRecogniser.h"
#include "Embedkit.h"

#include <algorithm>
#include <cmath>

namespace vizara {

FaceDetector DetectorFor(int recogniser)
{
    return recogniser == 1 && DeepRecogniserAvailable() ? FaceDetector::Deep : FaceDetector::Cascade;
}

int NarrowestFace(FaceDetector detector, int width)
{
    return detector == FaceDetector::Deep ? (width + 9) / 10 : (width + 4) / 5;
}

std::vector<FaceRect> FindFaces(FaceDetector detector, const unsigned char* reversed, const unsigned char* upright,
                                int W, int H, int max)
{
    max = std::clamp(max, 1, 3);
    std::vector<FaceRect> found;
    if (detector == FaceDetector::Cascade) {
        FaceRectArray3 faces{};
        faces.array.count = max;
        if (reversed == nullptr || Haarscan_Detect(reversed, &faces.array, &W, &H, max == 1 ? 1 : 0) == 0)
            return found;
        const int n = std::clamp(static_cast<int>(faces.array.count), 0, max);
        found.assign(faces.array.rects, faces.array.rects + n);
    } else {
        // More than asked for: the best-scored may be too narrow, and the widest are kept.
        constexpr int kAsked = 8;
        int boxes[4 * kAsked];
        const int n = upright == nullptr ? 0 : Embedkit_Detect(upright, W, H, boxes, nullptr, kAsked);
        const int narrowest = NarrowestFace(detector, W);
        for (int i = 0; i < n; ++i) {
            const int* b = boxes + 4 * i;
            if (b[2] - b[0] + 1 < narrowest)
                continue;
            // Mirrored: the reversed picture's columns run the other way.
            found.push_back(FaceRect{W - 1 - b[2], b[1], W - 1 - b[0], b[3]});
        }
        std::stable_sort(found.begin(), found.end(), [](const FaceRect& a, const FaceRect& b) {
            return a.right - a.left > b.right - b.left;
        });
    }
    found.erase(std::remove_if(found.begin(), found.end(),
                               [W, H](const FaceRect& f) {
                                   return !(f.left >= 0 && f.top >= 0 && f.left <= f.right && f.top <= f.bottom &&
                                            f.right < W && f.bottom < H);
                               }),
                found.end());
    if (static_cast<int>(found.size()) > max)
        found.resize(static_cast<std::size_t>(max));
    return found;
}

FaceRect NormaliserBox(FaceDetector detector, const FaceRect& face, const std::vector<FaceRect>& cascade, int W,
                       int H)
{
    if (detector == FaceDetector::Cascade)
        return face;
    // The cascade's own box where it finds this face too: the normaliser's eye search was
    // measured on exactly those.
    for (const FaceRect& c : cascade) {
        const int cx = (c.left + c.right) / 2, cy = (c.top + c.bottom) / 2;
        if (cx >= face.left && cx <= face.right && cy >= face.top && cy <= face.bottom)
            return c;
    }
    // Measured on the 5017 LFW pictures where both find the face (vizara_quality
    // --lfw-detect): the deep detector's box is 1.115 (quartiles 1.06-1.17) of the cascade's
    // width, its centre 0.16 (0.14-0.18) of the cascade's width lower and level across.
    constexpr double kCascadeScale = 1.0 / 1.115;
    constexpr double kCascadeShift = 0.16;
    const double width = kCascadeScale * (face.right - face.left + 1);
    const double cx = 0.5 * (face.left + face.right + 1);
    const double cy = 0.5 * (face.top + face.bottom + 1) - kCascadeShift * width;
    FaceRect box{static_cast<int>(std::lround(cx - 0.5 * width)), static_cast<int>(std::lround(cy - 0.5 * width)),
                 static_cast<int>(std::lround(cx + 0.5 * width)) - 1, static_cast<int>(std::lround(cy + 0.5 * width)) - 1};
    box.left = std::clamp(box.left, 0, W - 1);
    box.top = std::clamp(box.top, 0, H - 1);
    box.right = std::clamp(box.right, box.left, W - 1);
    box.bottom = std::clamp(box.bottom, box.top, H - 1);
    return box;
}

}  // namespace vizara
