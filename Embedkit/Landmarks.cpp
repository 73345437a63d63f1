// The 68-point landmark network and the way from a detector's box to its input.
//
// The network is small (some 50 million multiply-adds against the recognition network's
// 1.8 billion): its 1 x 1 convolutions run on the recognition network's blocked kernels
// (RunConv), its 3 x 3 depthwise ones in the plain loops below, which the compiler
// vectorises over the channels (innermost in memory).
#include "EmbedkitEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace embedkit {

namespace {

// The package's input scaling: the same channel means as the recognition network's.
const float kMeanRgb[3] = {122.782f, 117.001f, 104.298f};
const int kChannels[4] = {32, 64, 128, 256};
constexpr int kOutputs = 2 * CLandmarkNet::kPoints;

// A 3 x 3 depthwise convolution with TensorFlow's "same" padding: at stride 1 one pixel of
// zeros on every side; at stride 2 on an even size, none before and one after, which the
// activation's zero border supplies.
void Depthwise(const std::vector<float>& w, int stride, const Activation& in, Activation& out)
{
    const int c = in.c;
    out.Reset((in.h + stride - 1) / stride, (in.w + stride - 1) / stride, c);
    const int origin = stride == 1 ? -1 : 0;
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            float* __restrict dst = out.At(y, x);
            for (int ky = 0; ky < 3; ++ky)
                for (int kx = 0; kx < 3; ++kx) {
                    const float* __restrict src = in.At(y * stride + origin + ky, x * stride + origin + kx);
                    const float* __restrict wk = &w[static_cast<size_t>(ky * 3 + kx) * c];
                    for (int ch = 0; ch < c; ++ch)
                        dst[ch] += src[ch] * wk[ch];
                }
        }
}

// A bilinear sample of the 3-channel float picture src (h x w) the way TensorFlow's
// resizeBilinear takes it without aligned corners or half-pixel centres: output pixel i
// reads source position i x (source size / output size).
void ResizeLikeTensorFlow(const std::vector<float>& src, int h, int w, int n, std::vector<float>& dst)
{
    dst.assign(static_cast<size_t>(n) * n * 3, 0.0f);
    const float sy = static_cast<float>(h) / n, sx = static_cast<float>(w) / n;
    for (int y = 0; y < n; ++y) {
        const float fy = y * sy;
        const int y0 = static_cast<int>(std::floor(fy)), y1 = std::min(y0 + 1, h - 1);
        const float dy = fy - y0;
        for (int x = 0; x < n; ++x) {
            const float fx = x * sx;
            const int x0 = static_cast<int>(std::floor(fx)), x1 = std::min(x0 + 1, w - 1);
            const float dx = fx - x0;
            for (int ch = 0; ch < 3; ++ch) {
                const float tl = src[(static_cast<size_t>(y0) * w + x0) * 3 + ch];
                const float tr = src[(static_cast<size_t>(y0) * w + x1) * 3 + ch];
                const float bl = src[(static_cast<size_t>(y1) * w + x0) * 3 + ch];
                const float br = src[(static_cast<size_t>(y1) * w + x1) * 3 + ch];
                const float top = tl + (tr - tl) * dx;
                const float bottom = bl + (br - bl) * dx;
                dst[(static_cast<size_t>(y) * n + x) * 3 + ch] = top + (bottom - top) * dy;
            }
        }
    }
}

}  // namespace

bool CLandmarkNet::Build(WeightMap& weights, std::string& error)
{
    size_t used = 0;
    int in = 3;
    for (int b = 0; b < 4; ++b) {
        Block& block = blocks[b];
        const int out = kChannels[b];
        const std::string prefix = "dense" + std::to_string(b) + "/conv";
        block.first = b == 0;
        for (int k = 0; k < 4; ++k) {
            const std::string name = prefix + std::to_string(k);
            const int cin = k == 0 ? in : out;
            if (k == 0 && block.first) {
                ConvLayer& conv = block.plain;
                if (!TakeTensor(weights, name + "/filters", {3, 3, cin, out}, conv.weights, error) ||
                    !TakeTensor(weights, name + "/bias", {out}, conv.bias, error))
                    return false;
                // Stride 2 "valid" over a picture one pixel larger than the input, whose last
                // row and column are zero: TensorFlow's "same" at stride 2 on an even size.
                conv.size = 3;
                conv.stride = 2;
                conv.in = cin;
                conv.out = out;
                conv.same = false;
                used += 2;
                continue;
            }
            Separable& sep = block.conv[k];
            sep.stride = k == 0 ? 2 : 1;
            ConvLayer& pw = sep.pointwise;
            if (!TakeTensor(weights, name + "/depthwise_filter", {3, 3, cin, 1}, sep.depthwise, error) ||
                !TakeTensor(weights, name + "/pointwise_filter", {1, 1, cin, out}, pw.weights, error) ||
                !TakeTensor(weights, name + "/bias", {out}, pw.bias, error))
                return false;
            pw.size = 1;
            pw.stride = 1;
            pw.in = cin;
            pw.out = out;
            pw.same = false;
            used += 3;
        }
        in = out;
    }
    if (!TakeTensor(weights, "fc/weights", {256, kOutputs}, fc, error) ||
        !TakeTensor(weights, "fc/bias", {kOutputs}, fcBias, error))
        return false;
    used += 2;
    if (used != weights.size()) {
        error = "the landmark weights hold " + std::to_string(weights.size()) + " tensors, expected " +
                std::to_string(used) + " (another network's file?)";
        return false;
    }
    return true;
}

size_t CLandmarkNet::Bytes() const
{
    size_t n = fc.size() + fcBias.size();
    for (const Block& b : blocks) {
        n += b.plain.weights.size() + b.plain.bias.size();
        for (const Separable& s : b.conv)
            n += s.depthwise.size() + s.pointwise.weights.size() + s.pointwise.bias.size();
    }
    return n * sizeof(float);
}

void CLandmarkNet::RunBlock(const Block& block, const Activation& in, Activation& out) const
{
    // sum: the block's outputs so far, unrectified; out: their rectified sum, the next input.
    Activation sum, t;
    if (block.first) {
        RunConv(block.plain, in, sum, false, true);
    } else {
        Depthwise(block.conv[0].depthwise, 2, in, t);
        RunConv(block.conv[0].pointwise, t, sum, false, true);
    }
    out = sum;  // the first output is rectified already
    for (int k = 1; k < 4; ++k) {
        Depthwise(block.conv[k].depthwise, 1, out, t);
        RunConv(block.conv[k].pointwise, t, sum, true, false);
        for (size_t i = 0; i < sum.data.size(); ++i)
            out.data[i] = std::max(sum.data[i], 0.0f);
    }
}

void CLandmarkNet::Forward(const Activation& input, float* out) const
{
    // One pixel more on the right and bottom, zero (see Build).
    Activation x, y;
    x.Reset(input.h + 1, input.w + 1, input.c);
    for (int r = 0; r < input.h; ++r)
        std::memcpy(x.At(r, 0), input.At(r, 0), sizeof(float) * input.w * input.c);
    for (const Block& b : blocks) {
        RunBlock(b, x, y);
        std::swap(x, y);
    }
    // 7 x 7 average (the whole map), then the linear layer.
    float mean[256] = {};
    for (int r = 0; r < x.h; ++r)
        for (int c = 0; c < x.w; ++c) {
            const float* p = x.At(r, c);
            for (int ch = 0; ch < x.c; ++ch)
                mean[ch] += p[ch];
        }
    const float n = static_cast<float>(x.h * x.w);
    for (int i = 0; i < kOutputs; ++i)
        out[i] = fcBias[i];
    for (int ch = 0; ch < 256; ++ch) {
        const float m = mean[ch] / n;
        const float* row = &fc[static_cast<size_t>(ch) * kOutputs];
        for (int i = 0; i < kOutputs; ++i)
            out[i] += m * row[i];
    }
}

void FindLandmarks(const CLandmarkNet& net, const unsigned char* frame, int width, int height, const int* face,
                   float* points)
{
    (void)height;
    const int w = face[2] - face[0] + 1, h = face[3] - face[1] + 1;
    const int side = std::max(w, h);
    // The package pads the shorter side with black (zero before the means are taken off):
    // round(difference / 2) after the picture, the rest before it.
    const int diff = side - std::min(w, h);
    const int after = (diff + 1) / 2;  // JavaScript's Math.round of diff / 2
    const int before = diff - after;
    const int padX = w < h ? before : 0, padY = h < w ? before : 0;
    std::vector<float> square(static_cast<size_t>(side) * side * 3, 0.0f);
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = frame + (static_cast<size_t>(face[1] + y) * width + face[0]) * 3;
        float* dst = &square[(static_cast<size_t>(y + padY) * side + padX) * 3];
        for (int x = 0; x < w; ++x, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    const int n = CLandmarkNet::kInput;
    std::vector<float> scaled;
    if (side == n)
        scaled.swap(square);
    else
        ResizeLikeTensorFlow(square, side, side, n, scaled);
    Activation input;
    input.Reset(n, n, 3);
    for (int y = 0; y < n; ++y) {
        float* dst = input.At(y, 0);
        const float* src = &scaled[static_cast<size_t>(y) * n * 3];
        for (int i = 0; i < n * 3; ++i)
            dst[i] = (src[i] - kMeanRgb[i % 3]) / 255.0f;
    }
    float out[kOutputs];
    net.Forward(input, out);
    // The package maps the square's fractions back as if half the difference lay on each side.
    const float half = 0.5f * static_cast<float>(diff);
    const float shiftX = w < h ? half : 0.0f, shiftY = h < w ? half : 0.0f;
    for (int i = 0; i < CLandmarkNet::kPoints; ++i) {
        points[2 * i] = face[0] + out[2 * i] * side - shiftX;
        points[2 * i + 1] = face[1] + out[2 * i + 1] * side - shiftY;
    }
}

}  // namespace embedkit
