// The exported functions, the engine, and the way from a detector's box to the recognition
// network's input.
#include "Embedkit.h"
#include "EmbedkitEngine.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace embedkit {

// The crop around a box when no chip can be had: the detector's box itself, moved down by a
// tenth of its width: Haarscan's box reaches from the eyebrows to below the mouth, and the
// network was trained on faces framed down to the chin. Measured with vizara_quality --embed-crops (ORL and faces94 pictures scaled 2x onto
// 640 x 480 frames, faces found by Haarscan): every size from 0.9 to 1.3 box widths and
// shift from 0 to 0.15 names 99-100 % on every closed-set split, so the open set decides; the
// best balance of members named and strangers rejected, pooled over both databases, was
//   scale \ shift   0      0.05   0.10   0.15
//   0.9             99.5   99.9   99.7   99.2
//   1.0             98.6   99.7   100.0  99.5
//   1.1             97.8   99.6   99.7   99.5
//   1.2             98.4   99.2   98.6   99.5
//   1.3             97.0   98.6   98.1   99.5
// per cent at its best threshold. Faces are now described from the chip aligned by their
// landmarks (Align.cpp); this crop remains for a face whose landmarks are unusable.
const CropGeometry kCrop{1.0f, 0.10f};

namespace {

// The files as @vladmandic/face-api 1.7.15 ships them: the crop and the threshold were measured
// with exactly these weights, so other ones are refused rather than trusted.
const ModelFile kManifestFile{"face_recognition_model-weights_manifest.json",
                               "cbaffa501b0b9275a12b63357a6843e7e30c054e1c9151e1a5f879b26e32986b"};
const std::vector<ModelFile> kWeightFiles = {
    {"face_recognition_model.bin", "b413e420d6840b2775fba32008db6f3cddb07d485967fb42cfcf379c16a8c589"},
};
const ModelFile kDetectorManifestFile{"tiny_face_detector_model-weights_manifest.json",
                                       "5d1af4849ac48d5b985f4a9b16010c512353ddd6fcc63d50fd0bc9e9e64296e5"};
const std::vector<ModelFile> kDetectorWeightFiles = {
    {"tiny_face_detector_model.bin", "b7503ce7df31039b1c43316a9b865cab6a70dd748cc602d3fa28b551503c3871"},
};
const ModelFile kLandmarkManifest{"face_landmark_68_model-weights_manifest.json",
                                   "ca4886639f86e99b39fed0c155f81b63317225773bd9616716e887b0153389c9"};
const std::vector<ModelFile> kLandmarkFiles = {
    {"face_landmark_68_model.bin", "4611ef65c87d836d03d684b30eec4d195d8b219fa1dd58fc58945831c6b9299b"},
};

// The network's training pictures were scaled from 0..255 around these channel means (RGB).
const float kMeanRgb[3] = {122.782f, 117.001f, 104.298f};

std::unique_ptr<CEmbedkit> g_engine;
std::string g_lastError;

}  // namespace

void CutFace(const unsigned char* frame, int width, int height, const int* face, const CropGeometry& crop,
             Activation& input)
{
    const int n = CNetwork::kInput;
    const cv::Mat image(height, width, CV_8UC3, const_cast<unsigned char*>(frame));  // only read
    const float boxW = static_cast<float>(face[2] - face[0] + 1);
    const float cx = 0.5f * (face[0] + face[2] + 1);
    const float cy = 0.5f * (face[1] + face[3] + 1) + crop.shift * boxW;
    const int side = std::max(1, static_cast<int>(std::lround(crop.scale * boxW)));
    const cv::Rect square(static_cast<int>(std::lround(cx - 0.5f * side)),
                          static_cast<int>(std::lround(cy - 0.5f * side)), side, side);
    const cv::Rect inside = square & cv::Rect(0, 0, width, height);
    cv::Mat cut;
    if (inside == square) {
        cut = image(square);
    } else {
        cv::copyMakeBorder(image(inside), cut, inside.y - square.y, square.br().y - inside.br().y, inside.x - square.x,
                           square.br().x - inside.br().x, cv::BORDER_REPLICATE);
    }
    cv::Mat scaled;
    cv::resize(cut, scaled, cv::Size(n, n), 0, 0, side > n ? cv::INTER_AREA : cv::INTER_LINEAR);
    NormaliseChip(scaled.data, input);
}

void NormaliseChip(const unsigned char* bgr, Activation& input)
{
    const int n = CNetwork::kInput;
    input.Reset(n, n, 3);
    for (int y = 0; y < n; ++y) {
        const unsigned char* src = bgr + static_cast<size_t>(y) * n * 3;
        float* dst = input.At(y, 0);
        for (int x = 0; x < n; ++x, src += 3, dst += 3) {
            dst[0] = (src[2] - kMeanRgb[0]) / 255.0f;
            dst[1] = (src[1] - kMeanRgb[1]) / 255.0f;
            dst[2] = (src[0] - kMeanRgb[2]) / 255.0f;
        }
    }
}

bool CEmbedkit::Load(const std::string& dir, std::string& error)
{
    WeightMap weights;
    if (!ReadCheckedWeights(dir, kManifestFile, kWeightFiles, weights, error))
        return false;
    bool built = network.Build(weights, error);
    weights.clear();
    if (built) {
        built = ReadCheckedWeights(dir, kDetectorManifestFile, kDetectorWeightFiles, weights, error) &&
                detector.Build(weights, error);
        weights.clear();
    }
    if (built) {
        built = ReadCheckedWeights(dir, kLandmarkManifest, kLandmarkFiles, weights, error) &&
                landmarks.Build(weights, error);
        weights.clear();
    }
    // The file's bytes and the tensors' small pieces were freed into the heap; hand them back
    // so that the process keeps the weights alone (22 MB instead of twice that).
    malloc_trim(0);
    return built;
}

void CEmbedkit::Describe(const unsigned char* frame, int width, int height, const int* face, float* out) const
{
    Activation input;
    float points[2 * CLandmarkNet::kPoints];
    double chipToFrame[6];
    // The landmarks are taken on the detector's box itself. On LFW with Haarscan's boxes
    // (vizara_quality --lfw), verification was 97.43 % so; 96.83-97.27 % with the landmarks
    // taken on a box enlarged 1.2-1.4 times (moved down by up to a tenth), and 97.07-97.23 %
    // with a second pass on the square around the first pass's points.
    bool chip = false;
    if (aligned) {
        FindLandmarks(landmarks, frame, width, height, face, points);
        chip = ChipTransform(points, chipToFrame);
    }
    if (chip)
        CutChip(frame, width, height, chipToFrame, input);
    else
        CutFace(frame, width, height, face, crop, input);
    network.Forward(input, out);
}

void CEmbedkit::Landmarks(const unsigned char* frame, int width, int height, const int* face, float* points) const
{
    FindLandmarks(landmarks, frame, width, height, face, points);
}

CEmbedkit* Engine() { return g_engine.get(); }

namespace {

// A model, a frame and a face box wholly inside it.
bool CallUsable(const CEmbedkit* engine, const unsigned char* frame, int width, int height, const int* face)
{
    if (engine == nullptr || frame == nullptr || face == nullptr || width <= 0 || height <= 0)
        return false;
    return face[0] >= 0 && face[1] >= 0 && face[2] < width && face[3] < height && face[0] <= face[2] &&
           face[1] <= face[3];
}

}  // namespace

}  // namespace embedkit

using embedkit::g_engine;
using embedkit::g_lastError;

extern "C" {

int Embedkit_Creat(const char* dir)
{
    g_engine.reset();
    try {
        g_lastError.clear();
        if (dir == nullptr) {
            g_lastError = "no model folder given";
            return 0;
        }
        auto engine = std::make_unique<embedkit::CEmbedkit>();
        std::string error;
        if (!engine->Load(dir, error)) {
            g_lastError = error;
            return 0;
        }
        g_engine = std::move(engine);
        return 1;
    } catch (const std::bad_alloc&) {
        g_lastError = "out of memory while loading the model";
    } catch (const std::exception& e) {
        g_lastError = e.what();
    } catch (...) {
        g_lastError = "unexpected failure while loading the model";
    }
    return 0;
}

void Embedkit_Exit(void) { g_engine.reset(); }

const char* Embedkit_LastError(void) { return g_lastError.c_str(); }

int Embedkit_Length(void) { return embedkit::CNetwork::kLength; }

int Embedkit_Describe(const unsigned char* frame, int width, int height, const int* face, float* out)
{
    const embedkit::CEmbedkit* engine = g_engine.get();
    if (!embedkit::CallUsable(engine, frame, width, height, face) || out == nullptr)
        return 0;
    try {
        engine->Describe(frame, width, height, face, out);
        return 1;
    } catch (...) {
        return 0;
    }
}

float Embedkit_Distance(const float* a, const float* b)
{
    if (a == nullptr || b == nullptr)
        return INFINITY;
    float sum = 0;
    for (int i = 0; i < embedkit::CNetwork::kLength; ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

// The decision's three constants were chosen on development data: LFW's open set (vizara_quality
// --lfw DIR --boxes deep --lfw-survey, the detector then at 320 and 160 pixels: the 79 people
// with ten pictures or more enrolled with their first five, the rest of theirs asked, the
// first picture of each of the 2007 others asked as a stranger) and the open sets of ORL and faces94 (half the people enrolled, the
// others strangers, in turn). Members named correctly / wrongly / strangers rejected %, with
// the member distance's added scatter capped at spread x (1 - 1/n):
//   spread margin           0.50            0.51            0.52            0.53            0.54
//   0.0444 0.90  LFW        97.0/0/99.2     97.5/0/98.6     97.8/0/98.3     98.0/0/97.7     98.0/0/97.3
//                ORL        100/0/99.8      100/0/99.5      100/0/99.2      100/0/98.2      100/0/96.5
//                faces94    100/0/99.4      100/0/99.1      100/0/98.5      100/0/97.4      100/0/94.7
//   0.0444 0.95  LFW        97.3/0/98.6     97.8/0/97.8     98.4/0/97.2     98.6/0/96.2     98.7/0/95.0
//   0.0888 0.90  LFW        91.7/0/99.5     93.3/0/99.4     95.5/0/99.3     96.8/0/99.0     97.4/0/98.6
//   0.1200 0.95  LFW        86.8/0/99.4     89.9/0/99.1     92.6/0/98.9     94.1/0/98.6     95.6/0/98.2
// (ORL and faces94 hardly depend on the spread and margin: their members scatter little.) In
// the wild a threshold near 0.55 would name more, but the lab sets' strangers, alike in light
// and pose, then pass as members (faces94 90 % rejected at 0.55); 0.52 with spread 0.0444 and
// margin 0.90 leaves the most room above 97 % named and rejected on all three at once, names
// nobody wrongly, and accepts no LFW pair of two people (verification's false accepts 0.00 %
// of 1500, false rejects 15 %: a face not named is asked about again, a wrong name is worse).
// With the detector at 320, 192 and 160 (12 more of LFW's faces found) the same constants give
// LFW 97.7/0/98.4, ORL 100/0/99.2, faces94 100/0/98.5.
// The margin: a face is named only when its nearest member is clearly nearer than the second;
// without it (1.00) LFW's members are named wrongly 0.07 % and more.
float Embedkit_Threshold(void) { return 0.52f; }

// A member's pictures are summed up by their mean: its distance to a new picture of the same
// person shrinks as pictures are added (the mean's own scatter falls as 1/n), so the squared
// distance to the mean is put back towards the scale of one picture by adding what n pictures
// took away, at most kSpread x (1 - 1/n) (LFW's people scatter 0.100 about their mean; half of
// it named the most on the survey above), and never more than the member's own pictures
// scatter: a collection's ten frames of one sitting lie close together and their mean is no
// nearer the person than one of them.
namespace {
constexpr float kSpread = 0.0444f;
constexpr float kMargin = 0.90f;
}  // namespace

float Embedkit_MemberDistance(const float* face, const float* descriptors, int count)
{
    if (face == nullptr || descriptors == nullptr || count <= 0)
        return INFINITY;
    const int n = embedkit::CNetwork::kLength;
    float mean[embedkit::CNetwork::kLength] = {};
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < n; ++i)
            mean[i] += descriptors[static_cast<size_t>(k) * n + i];
    float sum = 0;
    for (int i = 0; i < n; ++i) {
        mean[i] /= static_cast<float>(count);
        const float d = face[i] - mean[i];
        sum += d * d;
    }
    // The member's own scatter about its mean: pictures of one sitting (a collection's ten
    // frames) scatter little and their mean lies no nearer the person than one of them, so
    // they get no more added than they scatter.
    float scatter = 0;
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < n; ++i) {
            const float d = descriptors[static_cast<size_t>(k) * n + i] - mean[i];
            scatter += d * d;
        }
    scatter /= static_cast<float>(count);
    return std::sqrt(sum + std::min(scatter, kSpread * (1.0f - 1.0f / static_cast<float>(count))));
}

int Embedkit_Named(float nearest, float second)
{
    if (!(nearest <= Embedkit_Threshold()))
        return 0;
    return std::isinf(second) || nearest <= kMargin * second ? 1 : 0;
}

int Embedkit_Detect(const unsigned char* frame, int width, int height, int* faces, float* scores, int max)
{
    const embedkit::CEmbedkit* engine = g_engine.get();
    if (engine == nullptr || frame == nullptr || faces == nullptr || width <= 0 || height <= 0 || max < 0)
        return -1;
    if (max == 0)
        return 0;
    try {
        return engine->Detect(frame, width, height, faces, scores, max);
    } catch (...) {
        return -1;
    }
}

int Embedkit_Landmarks(const unsigned char* frame, int width, int height, const int* face, float* points)
{
    const embedkit::CEmbedkit* engine = g_engine.get();
    if (!embedkit::CallUsable(engine, frame, width, height, face) || points == nullptr)
        return 0;
    try {
        engine->Landmarks(frame, width, height, face, points);
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
