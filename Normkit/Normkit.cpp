// Face picture normalisation.
//
// Design. The recogniser compares faces pixel by pixel after a linear projection, so what
// matters most is that the same person's face lands on the same pixels, at the same size and
// with the same grey levels, whatever the camera, the distance and the room light.
//
// * Frontality. A face counts as frontal when a pair of eyes is found in the upper half, as
//   far apart, as high and as centred as eyes in the face detector's frame and tilted by at
//   most 15 degrees (a boosted cascade of Haar-like features for the eye, P. Viola and
//   M. Jones, CVPR 2001); or, when no such pair is found (eyes half closed, glasses, light
//   from one side), when the frontal-face cascade finds the face again in the cut-out,
//   centred and filling it. A face too dark or too flat to show its features is refused
//   first. A mirror-symmetry test served before the face pattern: it refused a face lit
//   from one side and accepted half faces and background, and with it 6 % of ORL's and
//   12 % of faces94's faces were refused against 0.2 % and none now, while a set of cut-outs
//   without a usable face (turned by 30 to 90 degrees, half faces, off centre, background;
//   see tools/quality) is refused in 99 % of cases against 79 %.
// * Crop. A square tight around eyes, nose and mouth, with little hair or background, cut
//   by a similarity transform that brings two eye places to fixed points of the square. The
//   face detector's frame decides where the face is and how big: the eye places are those
//   typical of the detector's frame. Detected eyes only level the head's tilt (the line
//   between them turns the typical pair about its middle). Taking centre and scale from
//   the eyes as well was tried: an eye detector that picks an eyebrow or a spectacle rim
//   costs more than exact eye alignment gains (89 % against 95 % correct on ORL).
// * Scale. Area averaging down to 64 × 64 (no aliasing from the camera's sensor noise).
// * Grey levels. Histogram equalisation by rank (the picture's own grey-level distribution
//   is mapped onto a uniform one; ties share their mean rank, so the mapping is exact and
//   deterministic), then the values are centred and scaled to a fixed spread. This removes
//   the overall brightness and contrast of the room light. A flat picture becomes all
//   zeros. (Local contrast normalisation, smoothing and an elliptical mask were tried and
//   recognised no better.)
#include "Normkit.h"
#include "NormkitEngine.h"

#include <CascadeFile.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

namespace normkit {
namespace {

std::unique_ptr<CNormkit> g_normkit;

// Standard eye places in the aligned square, as fractions of its side. Eyes low in the
// square keep the forehead and lose the chin, which moves with speech and expression: over
// ten splits of ORL (five pictures to train, five to test) the recogniser named 95.2 % of
// the faces right with the eyes at 0.45 against 94.2 % at 0.36; 0.39 and 0.42 lay between.
constexpr double kEyeX = 0.27;  // left eye; the right one at 1 − kEyeX
constexpr double kEyeY = 0.45;
// Typical eye places in a frontal face detector's frame (fractions of width and height).
constexpr double kTypicalEyeX = 0.31;
constexpr double kTypicalEyeY = 0.38;
// Eye candidates need this many neighbouring hits.
constexpr int kEyeNeighbours = 3;
// Face pattern confirmation: windows from this fraction of the picture up, centred within
// this fraction of its size, with this many neighbouring hits.
constexpr double kConfirmSmallest = 0.6;
constexpr double kConfirmOffset = 0.12;
constexpr int kFaceNeighbours = 2;
// Largest tilt of the eyes that the crop levels (radians).
constexpr double kMaxTilt = 15.0 * 3.14159265358979 / 180.0;
// Darkest mean and smallest spread of the face's middle that still show its features.
constexpr double kDarkMean = 28.0;
constexpr double kFlatSpread = 8.0;
// Below this mean a refused face is taken to be refused for the light.
constexpr double kDimMean = 60.0;
// Spread (standard deviation) of the normalised grey levels. It sets the scale of the
// feature vectors and so of the network's inputs: with the learning rate and momentum the
// program trains with, pictures of unit spread drive the logistic units into saturation
// after a few patterns, and a spread much below 0.1 makes the error fall so slowly that the
// stop rule (three calm epochs) ends training early. On the ORL database 0.15 to 0.3 recognise
// within a point of each other, 1.0 some ten points worse and 0.05 hardly at all.
constexpr double kSpread = 0.2;

const char* const kEyeCascadeFiles[] = {
    "Eye.xml",
    "/usr/share/opencv4/haarcascades/haarcascade_eye.xml",
};
// The face pattern is the face detector's own cascade: a face it found in the frame is
// found again in the cut-out, centred and filling it, unless the cut is off the face.
const char* const kFaceCascadeFiles[] = {
    "Face.xml",
    "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml",
};

// Why the last Normkit_FrontalFace call on this thread refused its face.
thread_local int t_lastVerdict = NORMKIT_FRONTAL;

}  // namespace

namespace {

void LoadQuietly(cv::CascadeClassifier& cascade, const std::string& path)
{
    if (!path.empty())
        vizara::LoadCascadeFile(cascade, path, nullptr);
}

}  // namespace

CNormkit::CNormkit(const std::string& eyeCascadePath, const std::string& faceCascadePath)
{
    LoadQuietly(eyes_, eyeCascadePath);
    LoadQuietly(face_, faceCascadePath);
}

CNormkit::~CNormkit() = default;

cv::Mat GreyFromBottomUpBgr(const unsigned char* bgr, int width, int height)
{
    cv::Mat grey(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = bgr + static_cast<size_t>(height - 1 - y) * width * 3;
        unsigned char* out = grey.ptr<unsigned char>(y);
        for (int x = 0; x < width; ++x, in += 3)
            out[x] = static_cast<unsigned char>((29 * in[0] + 150 * in[1] + 77 * in[2] + 128) >> 8);
    }
    return grey;
}

EyePair TypicalEyes(int width, int height)
{
    return {{kTypicalEyeX * width, kTypicalEyeY * height}, {(1.0 - kTypicalEyeX) * width, kTypicalEyeY * height}};
}

EyePair LevelledEyes(int width, int height, const EyePair& found)
{
    const EyePair typical = TypicalEyes(width, height);
    const double angle = std::atan2(found.right.y - found.left.y, found.right.x - found.left.x);
    const cv::Point2d middle = (typical.left + typical.right) * 0.5;
    const double half = (typical.right.x - typical.left.x) / 2.0;
    const cv::Point2d offset(half * std::cos(angle), half * std::sin(angle));
    return {middle - offset, middle + offset};
}

Lighting JudgeLighting(const cv::Mat& grey)
{
    // The middle of the face, where the features are: a face in the dark or washed out by
    // a lamp behind the camera has too little spread there for any alignment to find.
    const int w = grey.cols, h = grey.rows;
    const cv::Rect centre(w / 5, h / 5, w - 2 * (w / 5), h - 2 * (h / 5));
    cv::Scalar mean, sd;
    cv::meanStdDev(grey(centre), mean, sd);
    if (mean[0] < kDarkMean || sd[0] < kFlatSpread)
        return Lighting::TooDark;
    return mean[0] < kDimMean ? Lighting::Dim : Lighting::Good;
}

bool CNormkit::FindEyes(const cv::Mat& grey, EyePair& eyes)
{
    if (eyes_.empty())
        return false;
    const int w = grey.cols, h = grey.rows;
    // The eye detector's smallest window is 20 pixels; faces from a distant camera are
    // enlarged so that their eyes are at least that big.
    const double scale = std::max(1.0, 200.0 / w);
    const cv::Rect band(0, static_cast<int>(0.15 * h), w, static_cast<int>(0.45 * h));
    cv::Mat region;
    cv::resize(grey(band), region, cv::Size(), scale, scale, scale > 1.0 ? cv::INTER_LINEAR : cv::INTER_AREA);
    std::vector<cv::Rect> found;
    const int minEye = std::max(12, static_cast<int>(0.12 * w * scale));
    eyes_.detectMultiScale(region, found, 1.1, kEyeNeighbours, 0, cv::Size(minEye, minEye),
                           cv::Size(static_cast<int>(0.45 * w * scale), static_cast<int>(0.45 * w * scale)));
    std::vector<cv::Point2d> left, right;
    for (const cv::Rect& r : found) {
        const cv::Point2d c((r.x + r.width / 2.0) / scale, band.y + (r.y + r.height / 2.0) / scale);
        (c.x < w / 2.0 ? left : right).push_back(c);
    }
    // Of all pairs, one eye from each half, the one closest to a pair of eyes in a detector's
    // frame: about as far apart, as high and as centred. A false eye (an eyebrow, a nostril,
    // a spectacle frame) shows in that geometry; the tilt is left to the caller.
    const EyePair typical = TypicalEyes(w, h);
    const double typicalGap = typical.right.x - typical.left.x;
    const cv::Point2d typicalMiddle = (typical.left + typical.right) * 0.5;
    double best = 1e300;
    for (const cv::Point2d& l : left)
        for (const cv::Point2d& r : right) {
            const double gap = cv::norm(r - l);
            const cv::Point2d middle = (l + r) * 0.5;
            if (gap < 0.7 * typicalGap || gap > 1.35 * typicalGap || std::fabs(middle.x - typicalMiddle.x) > 0.1 * w ||
                std::fabs(middle.y - typicalMiddle.y) > 0.12 * h)
                continue;
            const double cost = std::fabs(gap - typicalGap) + cv::norm(middle - typicalMiddle);
            if (cost < best) {
                best = cost;
                eyes = {l, r};
            }
        }
    return best < 1e300;
}

bool CNormkit::ConfirmFace(const cv::Mat& grey)
{
    if (face_.empty())
        return false;
    const int w = grey.cols, h = grey.rows;
    std::vector<cv::Rect> found;
    const int smallest = static_cast<int>(kConfirmSmallest * std::min(w, h));
    face_.detectMultiScale(grey, found, 1.05, kFaceNeighbours, 0, cv::Size(smallest, smallest), cv::Size(w, h));
    for (const cv::Rect& r : found) {
        const double dx = (r.x + r.width / 2.0) / w - 0.5, dy = (r.y + r.height / 2.0) / h - 0.5;
        if (std::fabs(dx) <= kConfirmOffset && std::fabs(dy) <= kConfirmOffset)
            return true;
    }
    return false;
}

FaceJudgement CNormkit::Judge(const cv::Mat& grey)
{
    FaceJudgement j;
    j.eyes = TypicalEyes(grey.cols, grey.rows);
    const Lighting lighting = JudgeLighting(grey);
    if (lighting == Lighting::TooDark) {
        j.verdict = NORMKIT_TOO_DARK;
        return j;
    }
    EyePair found;
    const bool pair = FindEyes(grey, found);
    if (pair) {
        j.tilt = std::atan2(found.right.y - found.left.y, found.right.x - found.left.x);
        if (std::fabs(j.tilt) <= kMaxTilt) {
            j.frontal = true;
            j.eyesFound = true;
            j.eyes = LevelledEyes(grey.cols, grey.rows, found);
            j.verdict = NORMKIT_FRONTAL;
            return j;
        }
    }
    j.faceConfirmed = ConfirmFace(grey);
    j.frontal = j.faceConfirmed;
    // A dim face whose eyes were not found is most likely refused for the light: that is
    // what the user is told to change.
    j.verdict = j.frontal                         ? NORMKIT_FRONTAL
                : pair                            ? NORMKIT_NOT_LEVEL
                : lighting == Lighting::Dim       ? NORMKIT_TOO_DARK
                                                  : NORMKIT_EYES_NOT_FOUND;
    return j;
}

cv::Mat CNormkit::Align(const cv::Mat& grey, const EyePair& eyes)
{
    const int side = std::min(grey.cols, grey.rows);
    const cv::Point2d toLeft(kEyeX * side, kEyeY * side);
    const cv::Point2d toRight((1.0 - kEyeX) * side, kEyeY * side);
    const cv::Point2d from = eyes.right - eyes.left;
    const cv::Point2d to = toRight - toLeft;
    // Similarity transform (rotation, uniform scale, shift) taking one eye pair to the other.
    const double fromLen2 = from.dot(from);
    const double a = (to.x * from.x + to.y * from.y) / fromLen2;  // s·cos
    const double b = (to.y * from.x - to.x * from.y) / fromLen2;  // s·sin
    cv::Mat m = (cv::Mat_<double>(2, 3) << a, -b, 0.0, b, a, 0.0);
    m.at<double>(0, 2) = toLeft.x - (a * eyes.left.x - b * eyes.left.y);
    m.at<double>(1, 2) = toLeft.y - (b * eyes.left.x + a * eyes.left.y);
    cv::Mat out;
    cv::warpAffine(grey, out, m, cv::Size(side, side), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

void Zoom(const cv::Mat& grey, unsigned char* small)
{
    cv::Mat out(kSide, kSide, CV_8UC1, small);
    const bool shrinking = grey.cols >= kSide && grey.rows >= kSide;
    cv::resize(grey, out, cv::Size(kSide, kSide), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    if (out.data != small)  // resize reallocated: copy back into the caller's bytes
        std::memcpy(small, out.data, kSide * kSide);
}

namespace {

typedef double Doubles4 __attribute__((vector_size(32), aligned(8)));
typedef long long Masks4 __attribute__((vector_size(32)));
typedef int Ints4 __attribute__((vector_size(16)));

// True when every one of the count values (a multiple of four) is a whole grey level 0..255,
// which is then written to codes; four values at a time, without branches. (A NaN fails
// every comparison and an infinity the range, so neither passes.)
// Clones are chosen by an ifunc resolver during relocation, before a sanitizer run-time is ready.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
bool WholeGreyLevels(const double* picture, int count, unsigned char* codes)
{
    Masks4 ok = {-1, -1, -1, -1};
    for (int i = 0; i < count; i += 4) {
        const Doubles4 v = *reinterpret_cast<const Doubles4*>(picture + i);
        const Masks4 inRange = (v >= 0.0) & (v <= 255.0);
        // Out-of-range lanes become 0.0 before the conversion, which is then always defined.
        const Doubles4 clamped = reinterpret_cast<Doubles4>(reinterpret_cast<Masks4>(v) & inRange);
        const Ints4 level = __builtin_convertvector(clamped, Ints4);
        ok &= inRange & (v == __builtin_convertvector(level, Doubles4));
        for (int k = 0; k < 4; ++k)
            codes[i + k] = static_cast<unsigned char>(level[k]);
    }
    return (ok[0] & ok[1] & ok[2] & ok[3]) != 0;
}

}  // namespace

void NormImage(double* picture)
{
    constexpr int n = kSide * kSide;
    // Rank equalisation: every value becomes the mean rank of its equals, scaled to 0..1; the
    // ranks are then centred and scaled to kSpread. Pictures from the camera hold whole grey
    // levels 0..255, whose ranks come from a histogram; anything else is sorted. Both ways
    // work on the distinct values in ascending order with their multiplicities, so they give
    // the same numbers for the same picture.
    // The grey levels as bytes: found in one straight pass for a camera picture; otherwise
    // the values are looked at one by one, non-finite ones set to 0 first.
    unsigned char codes[n];
    bool bytes = WholeGreyLevels(picture, n, codes);
    if (!bytes) {
        bytes = true;
        for (int i = 0; i < n; ++i) {
            if (!std::isfinite(picture[i]))
                picture[i] = 0.0;
            const double v = picture[i];
            bytes = bytes && v >= 0.0 && v <= 255.0 && v == static_cast<double>(static_cast<int>(v));
            if (bytes)
                codes[i] = static_cast<unsigned char>(v);
        }
    }
    // Distinct values ascending: their rank and how often they occur.
    struct Level {
        double rank;
        int count;
    };
    auto standardise = [](Level* levels, int count, double* mapped) {
        double sum = 0.0;
        for (int k = 0; k < count; ++k)
            sum += levels[k].count * levels[k].rank;
        const double mean = sum / n;
        double squares = 0.0;
        for (int k = 0; k < count; ++k)
            squares += levels[k].count * ((levels[k].rank - mean) * (levels[k].rank - mean));
        const double sd = std::sqrt(squares / n);
        for (int k = 0; k < count; ++k)
            mapped[k] = sd > 0.0 ? (levels[k].rank - mean) / sd * kSpread : 0.0;
    };
    if (bytes) {
        // Four partial counts, so that runs of one grey level do not wait on each other.
        int partial[4][256] = {};
        for (int i = 0; i < n; i += 4) {
            ++partial[0][codes[i]];
            ++partial[1][codes[i + 1]];
            ++partial[2][codes[i + 2]];
            ++partial[3][codes[i + 3]];
        }
        int histogram[256];
        for (int v = 0; v < 256; ++v)
            histogram[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
        Level levels[256];
        int index[256];
        int count = 0;
        for (int v = 0, start = 0; v < 256; ++v) {
            if (histogram[v] == 0)
                continue;
            const int last = start + histogram[v] - 1;
            levels[count] = {(start + last) / 2.0 / (n - 1), histogram[v]};
            index[v] = count++;
            start = last + 1;
        }
        double mapped[256];
        standardise(levels, count, mapped);
        double byLevel[256];
        for (int v = 0; v < 256; ++v)
            byLevel[v] = histogram[v] != 0 ? mapped[index[v]] : 0.0;
        for (int i = 0; i < n; ++i)
            picture[i] = byLevel[codes[i]];
        return;
    }
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [picture](int a, int b) { return picture[a] < picture[b]; });
    std::vector<Level> levels;
    std::vector<int> levelOf(n);
    for (int i = 0; i < n;) {
        int j = i;
        while (j + 1 < n && picture[order[j + 1]] == picture[order[i]])
            ++j;
        for (int k = i; k <= j; ++k)
            levelOf[order[k]] = static_cast<int>(levels.size());
        levels.push_back({(i + j) / 2.0 / (n - 1), j - i + 1});
        i = j + 1;
    }
    std::vector<double> mapped(levels.size());
    standardise(levels.data(), static_cast<int>(levels.size()), mapped.data());
    for (int i = 0; i < n; ++i)
        picture[i] = mapped[levelOf[i]];
}

}  // namespace normkit

using namespace normkit;

namespace {

// The first candidate that loads as a cascade, or "".
std::string FirstCascade(const char* const* candidates, size_t count)
{
    // Eye.xml may have become a pipe or a link to a device: read only as a regular file of
    // bounded size (and a working-folder file only inside the folder).
    for (size_t i = 0; i < count; ++i) {
        cv::CascadeClassifier probe;
        if (vizara::LoadCascadeFile(probe, candidates[i], nullptr))
            return candidates[i];
    }
    return {};
}

}  // namespace

extern "C" {

int Normkit_Creat(void)
{
    try {
        g_normkit = std::make_unique<CNormkit>(
            FirstCascade(kEyeCascadeFiles, std::size(kEyeCascadeFiles)),
            FirstCascade(kFaceCascadeFiles, std::size(kFaceCascadeFiles)));
        return 1;
    } catch (...) {
        g_normkit.reset();
        return 0;
    }
}

void Normkit_Exit(void) { g_normkit.reset(); }

int Normkit_FrontalFace(const unsigned char* face, unsigned char* grey, int* size, int* width, int* height)
{
    t_lastVerdict = NORMKIT_EYES_NOT_FOUND;
    if (face == nullptr || grey == nullptr || width == nullptr || height == nullptr)
        return 0;
    const int w = *width, h = *height;
    if (w < 8 || h < 8 || (size != nullptr && *size < w * h))
        return 0;
    try {
        const cv::Mat upright = GreyFromBottomUpBgr(face, w, h);
        CNormkit fallback("", "");
        CNormkit& engine = g_normkit ? *g_normkit : fallback;
        const FaceJudgement j = engine.Judge(upright);
        t_lastVerdict = j.verdict;
        if (!j.frontal)
            return 0;
        const cv::Mat aligned = CNormkit::Align(upright, j.eyes);
        const cv::Mat packed = aligned.isContinuous() ? aligned : aligned.clone();
        std::memcpy(grey, packed.data, static_cast<size_t>(packed.rows) * packed.cols);
        *width = packed.cols;
        *height = packed.rows;
        return 1;
    } catch (...) {
        return 0;
    }
}

int Normkit_LastVerdict(void) { return t_lastVerdict; }

int Normkit_Zoom(const unsigned char* grey, int* width, int* height, unsigned char* small)
{
    if (grey == nullptr || width == nullptr || height == nullptr || small == nullptr || *width <= 0 || *height <= 0)
        return 0;
    try {
        const cv::Mat in(*height, *width, CV_8UC1, const_cast<unsigned char*>(grey));
        Zoom(in, small);
        return 1;
    } catch (...) {
        return 0;
    }
}

int Normkit_NormImage(double* picture)
{
    if (picture == nullptr)
        return 0;
    try {
        NormImage(picture);
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
