// The face-detection network: preparing a frame, the forward pass, and the boxes read from its grid.
//
// Every step follows the package's own pipeline (@vladmandic/face-api 1.7.15, run on
// TensorFlow.js), so that its results carry over: the same padding and scaling of the frame,
// the same box decoding and the same suppression of overlapping boxes. This library's own are
// the two passes at different sizes (CEmbedkit::Detect), the score a face needs (0.4, where
// the package's default is 0.5) and the dropping of boxes nested in a better one (DropNested).
#include "EmbedkitEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace embedkit {

namespace {

// The package's mean of the training pictures (RGB) and its anchor boxes (width, height in
// grid cells), one per predictor of a cell.
const float kMeanRgb[3] = {117.001f, 114.697f, 97.404f};
const float kAnchorBoxes[CDetector::kAnchors][2] = {
    {1.603231f, 2.094468f}, {6.041143f, 7.080126f}, {2.882459f, 3.518061f},
    {4.266906f, 5.178857f}, {9.041765f, 10.66308f},
};
constexpr int kValues = 5;  // x, y, w, h, objectness
constexpr float kLeak = 0.1f;

// TakeTensor, a missing tensor's message asking whether these are the detector's weights.
bool Take(WeightMap& weights, const std::string& name, const std::vector<int>& shape, std::vector<float>& values,
          std::string& error)
{
    if (TakeTensor(weights, name, shape, values, error))
        return true;
    if (weights.find(name) == weights.end())
        error += " (is this the detector's weights file?)";
    return false;
}

// A plain convolution layer (no scale layer: the files' biases already hold the folded
// batch normalisation), its output channels continued with zero filters up to a multiple of
// 16 so that the blocked kernels take it.
bool TakeConv(WeightMap& weights, const std::string& prefix, const char* filtersName, int size, int in, int out,
              ConvLayer& layer, std::string& error)
{
    std::vector<float> filters, bias;
    if (!Take(weights, prefix + filtersName, {size, size, in, out}, filters, error) ||
        !Take(weights, prefix + "/bias", {out}, bias, error))
        return false;
    const int padded = (out + 15) / 16 * 16;
    layer.size = size;
    layer.stride = 1;
    layer.in = in;
    layer.out = padded;
    layer.same = false;
    layer.weights.assign(static_cast<size_t>(size) * size * in * padded, 0.0f);
    for (size_t k = 0; k < static_cast<size_t>(size) * size * in; ++k)
        std::copy_n(&filters[k * out], out, &layer.weights[k * padded]);
    layer.bias.assign(padded, 0.0f);
    std::copy(bias.begin(), bias.end(), layer.bias.begin());
    return true;
}

typedef float F4 __attribute__((vector_size(16)));

inline F4 Load4(const float* p)
{
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline F4 Max(F4 p, F4 q) { return p > q ? p : q; }

// 2 x 2 max pooling with TensorFlow's "same" padding (windows that run past the last row or
// column take the pixels inside only), then the leaky rectification, which commutes with
// the maximum: the network's max(leaky(x)) at a quarter of the rectifications.
// The rows of out from firstRow on whose windows start in in, in holding the pooled layer's
// rows from firstRow x stride on (all of them, or a strip).
void PoolRowsLeaky(const Activation& in, int stride, Activation& out, int firstRow)
{
    const int c = in.c;
    for (int y = firstRow; y < out.h && (y - firstRow) * stride < in.h; ++y) {
        const int y0 = (y - firstRow) * stride, y1 = std::min(y0 + 1, in.h - 1);
        for (int x = 0; x < out.w; ++x) {
            const int x0 = x * stride, x1 = std::min(x0 + 1, in.w - 1);
            const float* a = in.At(y0, x0);
            const float* b = in.At(y0, x1);
            const float* d = in.At(y1, x0);
            const float* e = in.At(y1, x1);
            float* dst = out.At(y, x);
            // Four channels a step (every map here has a multiple of 16); max(m, 0.1 m) is the
            // leaky rectification without a branch.
            for (int ch = 0; ch < c; ch += 4) {
                const F4 m = Max(Max(Load4(a + ch), Load4(b + ch)), Max(Load4(d + ch), Load4(e + ch)));
                const F4 r = Max(m, kLeak * m);
                std::memcpy(dst + ch, &r, sizeof r);
            }
        }
    }
}

void PoolLeaky(const Activation& in, int stride, Activation& out)
{
    out.Shape((in.h + stride - 1) / stride, (in.w + stride - 1) / stride, in.c);
    PoolRowsLeaky(in, stride, out, 0);
}

float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

float Area(const Detection& d) { return std::max(0.0f, d.right - d.left) * std::max(0.0f, d.bottom - d.top); }

float Intersection(const Detection& a, const Detection& b)
{
    const float w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const float h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0.0f;
}

}  // namespace

bool CDetector::Build(WeightMap& weights, std::string& error)
{
    separable.clear();
    if (!TakeConv(weights, "conv0", "/filters", 3, 3, 16, first, error))
        return false;
    int channels = 16;
    for (int i = 1; i <= 5; ++i, channels *= 2) {
        const std::string prefix = "conv" + std::to_string(i);
        Separable s;
        s.depthwise.channels = channels;
        if (!Take(weights, prefix + "/depthwise_filter", {3, 3, channels, 1}, s.depthwise.weights, error) ||
            !TakeConv(weights, prefix, "/pointwise_filter", 1, channels, 2 * channels, s.pointwise, error))
            return false;
        separable.push_back(std::move(s));
    }
    if (!TakeConv(weights, "conv8", "/filters", 1, 512, kAnchors * kValues, head, error))
        return false;
    const size_t used = 2 + 5 * 3 + 2;
    if (weights.size() != used) {
        error = "the detector's weights hold " + std::to_string(weights.size()) + " tensors, expected " +
                std::to_string(used) + " (another network's file?)";
        return false;
    }
    return true;
}

size_t CDetector::Bytes() const
{
    size_t n = first.weights.size() + first.bias.size() + head.weights.size() + head.bias.size();
    for (const Separable& s : separable)
        n += s.depthwise.weights.size() + s.pointwise.weights.size() + s.pointwise.bias.size();
    return n * sizeof(float);
}

// The package pads the frame with black to a square at the bottom or right and scales that
// square with TensorFlow's bilinear resize without half-pixel centres (source = destination x
// ratio, the next row and column clamped to the square): reproduced here straight from the
// frame, the padding read as zeros, the coordinates in double as the package's JavaScript has them.
void CDetector::Prepare(const unsigned char* frame, int width, int height, int size, Activation& input)
{
    const int side = std::max(width, height);
    const double ratio = static_cast<double>(side) / size;
    input.Shape(size, size, 3);
    // Per column of the input: the two frame columns it lies between (-1 in the padding) and
    // the weight of the second.
    std::vector<int> x0(size), x1(size);
    std::vector<float> fx(size);
    for (int c = 0; c < size; ++c) {
        const double at = ratio * c;
        const int left = static_cast<int>(std::floor(at));
        const int right = std::min(side - 1, static_cast<int>(std::ceil(at)));
        x0[c] = left < width ? left : -1;
        x1[c] = right < width ? right : -1;
        fx[c] = static_cast<float>(at - left);
    }
    // A frame row scaled across (RGB), zeros in the padding.
    std::vector<float> upper(static_cast<size_t>(size) * 3), lower(upper.size());
    auto across = [&](int y, std::vector<float>& out) {
        if (y >= height) {
            std::fill(out.begin(), out.end(), 0.0f);
            return;
        }
        const unsigned char* row = frame + static_cast<size_t>(y) * width * 3;
        for (int c = 0; c < size; ++c)
            for (int ch = 0; ch < 3; ++ch) {
                const float a = x0[c] < 0 ? 0.0f : row[x0[c] * 3 + 2 - ch];
                const float b = x1[c] < 0 ? 0.0f : row[x1[c] * 3 + 2 - ch];
                out[c * 3 + ch] = a + (b - a) * fx[c];
            }
    };
    for (int r = 0; r < size; ++r) {
        const double at = ratio * r;
        const int y0 = static_cast<int>(std::floor(at));
        const int y1 = std::min(side - 1, static_cast<int>(std::ceil(at)));
        const float fy = static_cast<float>(at - y0);
        across(y0, upper);
        across(y1, lower);
        float* dst = input.At(r, 0);
        for (int i = 0; i < size * 3; ++i) {
            const float value = upper[i] + (lower[i] - upper[i]) * fy;
            dst[i] = (value - kMeanRgb[i % 3]) / 255.0f;
        }
    }
}

void CDetector::Forward(const Activation& input, Activation& out) const
{
    // The feature maps of the last frame stay with the thread for the next: allocated anew,
    // their pages would be faulted in and cleared at every frame, which took longer than the
    // network's arithmetic.
    thread_local Activation a, b, c;
    // The first layer's output is the largest map (16 channels at nearly the input's size):
    // it is made two rows at a time from a strip of four input rows and pooled at once, so
    // that it never leaves the cache.
    const int firstH = first.OutHeight(input.h), firstW = first.OutWidth(input.w);
    b.Shape((firstH + 1) / 2, (firstW + 1) / 2, first.out);
    for (int y = 0; y < b.h; ++y) {
        const int rows = std::min(4, input.h - 2 * y);
        c.Shape(rows, input.w, input.c);
        std::memcpy(c.At(0, -1), input.At(2 * y, -1), sizeof(float) * c.RowFloats() * rows);
        RunConv(first, c, a, false, false);
        PoolRowsLeaky(a, 2, b, y);
    }
    for (size_t i = 0; i < separable.size(); ++i) {
        RunDepthwise(separable[i].depthwise, b, a);
        RunConv(separable[i].pointwise, a, c, false, false);
        PoolLeaky(c, i + 1 < separable.size() ? 2 : 1, b);
    }
    RunConv(head, b, out, false, false);
}

std::vector<Detection> CDetector::Locate(const unsigned char* frame, int width, int height, int size) const
{
    thread_local Activation input, grid;
    Prepare(frame, width, height, size, input);
    Forward(input, grid);

    // Box centres and sizes are fractions of the scaled frame inside the square (its width and
    // height rounded to whole pixels, as the package rounds them), then frame pixels.
    const double scale = static_cast<double>(size) / std::max(width, height);
    const float fitX = static_cast<float>(size / std::floor(width * scale + 0.5));
    const float fitY = static_cast<float>(size / std::floor(height * scale + 0.5));
    const int cells = grid.h;
    std::vector<Detection> found;
    for (int row = 0; row < cells; ++row)
        for (int col = 0; col < cells; ++col) {
            const float* cell = grid.At(row, col);
            for (int a = 0; a < kAnchors; ++a) {
                const float* v = cell + a * kValues;
                const float score = Sigmoid(v[4]);
                if (!(score > kMinScore))
                    continue;
                const float cx = (col + Sigmoid(v[0])) / cells * fitX;
                const float cy = (row + Sigmoid(v[1])) / cells * fitY;
                const float w = std::exp(v[2]) * kAnchorBoxes[a][0] / cells * fitX;
                const float h = std::exp(v[3]) * kAnchorBoxes[a][1] / cells * fitY;
                const float left = cx - w / 2, top = cy - h / 2;
                found.push_back({left * width, top * height, (left + w) * width, (top + h) * height, score});
            }
        }

    Suppress(found);
    return found;
}

// Greedy non-maximum suppression: the best box stays, every box overlapping it by an IoU
// above kOverlap goes, and so on down the list.
void CDetector::Suppress(std::vector<Detection>& detections)
{
    std::stable_sort(detections.begin(), detections.end(),
                     [](const Detection& p, const Detection& q) { return p.score > q.score; });
    std::vector<Detection> kept;
    std::vector<bool> gone(detections.size(), false);
    for (size_t i = 0; i < detections.size(); ++i) {
        if (gone[i])
            continue;
        kept.push_back(detections[i]);
        for (size_t j = i + 1; j < detections.size(); ++j) {
            const float inter = Intersection(detections[i], detections[j]);
            if (!gone[j] && inter / (Area(detections[i]) + Area(detections[j]) - inter) > kOverlap)
                gone[j] = true;
        }
    }
    detections = std::move(kept);
}

void DropNested(std::vector<Detection>& detections)
{
    std::vector<bool> nested(detections.size(), false);
    for (size_t i = 0; i < detections.size(); ++i) {
        const float area = Area(detections[i]);
        for (size_t j = 0; j < i && !nested[i]; ++j)
            nested[i] = detections[j].score >= detections[i].score &&
                        Intersection(detections[i], detections[j]) >= CDetector::kInside * area;
    }
    size_t kept = 0;
    for (size_t i = 0; i < detections.size(); ++i)
        if (!nested[i])
            detections[kept++] = detections[i];
    detections.resize(kept);
}

// The network finds faces best when they span some 50 to 100 pixels of its input, whatever
// the input's size (its anchors are fixed in grid cells), so one size cannot serve both a face
// far from the camera and one filling the frame. vizara_quality --lfw-detect, pictures without
// a face found among LFW's 5071 (each holds one):
//   input                          160   192   224   256   320   416   320+160  320+192+160  (Haarscan)
//   the picture alone (250 x 250)   65    24   167    89   125   552     14          2          43
//   the same turned by 30 degrees  235   399   470  1181  1409  2269    161         77        4864
//   on a 640 x 480 frame          2961   562    46    48    50    18     28         13         688
// (320+224+160: 8 / 104 / 7; 416+224+160: 9 / 98 / 2 at half as much time again; 320+160+128:
// 3 / 57 / 28.) So every frame is scanned at 320, 192 and 160, the faces of all three pooled and
// suppressed as one list: 8.9 ms a 640 x 480 frame in that survey's run on a busy machine,
// where 320 + 160 took 6.8 and Haarscan 10.3.
const std::vector<int> CEmbedkit::kDetectorInputs = {320, 192, 160};

int CEmbedkit::Detect(const unsigned char* frame, int width, int height, int* faces, float* scores, int max) const
{
    std::vector<Detection> found;
    for (const int size : detectorInputs) {
        const std::vector<Detection> pass = detector.Locate(frame, width, height, size);
        found.insert(found.end(), pass.begin(), pass.end());
    }
    if (detectorInputs.size() > 1)
        CDetector::Suppress(found);
    DropNested(found);
    int count = 0;
    for (const Detection& d : found) {
        if (count == max)
            break;
        // Whole pixels whose centres lie inside the box, kept inside the frame (clamped before
        // rounding: a box may reach far beyond it).
        auto pixel = [](float edge, int limit) {
            return static_cast<int>(std::lround(std::clamp(edge, 0.0f, static_cast<float>(limit))));
        };
        const int left = pixel(d.left, width), top = pixel(d.top, height);
        const int right = pixel(d.right, width) - 1, bottom = pixel(d.bottom, height) - 1;
        if (left > right || top > bottom)
            continue;
        int* box = faces + 4 * count;
        box[0] = left;
        box[1] = top;
        box[2] = right;
        box[3] = bottom;
        if (scores != nullptr)
            scores[count] = d.score;
        ++count;
    }
    return count;
}

}  // namespace embedkit
