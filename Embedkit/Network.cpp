// The layers of the face networks, and the forward pass of the face-recognition network, in float.
//
// Unlike the classical recogniser, this code keeps no fixed order of sums and no double
// precision: the network was trained in float, and its descriptors are compared by distance
// with a margin far above float rounding. It is built (see CMakeLists.txt) with contraction
// on, so that every multiply-add below becomes one fused instruction.
//
// A convolution runs as a register-blocked product straight from the padded feature map
// (no im2col copy): a block of P neighbouring output pixels times NV vectors of output
// channels stays in registers while the sum walks over the kernel's rows, columns and input
// channels; each step loads NV weight vectors (the weights are stored with the output
// channels innermost, as the files give them) and broadcasts one input value per pixel.
// The same code is compiled for AVX-512, AVX2 and plain SSE2 and chosen at first use.
// Measured on one thread of the development machine (AVX-512): 7.6-9 ms a face, against
// 10-14 ms for OpenCV 4.6's dnn module with the same net built layer by layer, which also
// keeps a second, repacked copy of the 22 MB of weights.
#include "EmbedkitEngine.h"

#include <algorithm>
#include <cstring>

namespace embedkit {

void Activation::Reset(int height, int width, int channels)
{
    h = height;
    w = width;
    c = channels;
    data.assign(static_cast<size_t>(h + 2) * (w + 2) * c, 0.0f);
}

void Activation::Shape(int height, int width, int channels)
{
    h = height;
    w = width;
    c = channels;
    data.resize(static_cast<size_t>(h + 2) * (w + 2) * c);
    const size_t row = static_cast<size_t>(RowFloats());
    std::fill_n(data.begin(), row, 0.0f);
    std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(row * (h + 1)), row, 0.0f);
    for (int y = 0; y < h; ++y) {
        std::fill_n(At(y, -1), c, 0.0f);
        std::fill_n(At(y, w), c, 0.0f);
    }
}

namespace {

typedef float F16 __attribute__((vector_size(64)));
typedef float F8 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));

template <typename V>
struct Lanes {
    static constexpr int n = sizeof(V) / sizeof(float);
};

template <typename V>
__attribute__((always_inline)) inline V Splat(float x)
{
    return V{} + x;
}

// Unaligned access: the rows of a feature map start anywhere (a template argument loses a
// typedef's alignment attribute, so the copy is what tells the compiler).
template <typename V>
__attribute__((always_inline)) inline V Load(const float* p)
{
    V v;
    std::memcpy(&v, p, sizeof(V));
    return v;
}

template <typename V>
__attribute__((always_inline)) inline void Store(float* p, const V& v)
{
    std::memcpy(p, &v, sizeof(V));
}

// The arguments of one convolution over whole output rows.
struct ConvCall {
    const ConvLayer* layer;
    const Activation* in;
    Activation* out;
    int outH, outW;
    bool accumulate, relu;
};

// P output pixels of row y from column x on, output channels oc .. oc + NV x lanes - 1.
template <typename V, int NV, int P>
__attribute__((always_inline)) inline void ConvBlock(const ConvCall& c, int y, int x, int oc)
{
    constexpr int L = Lanes<V>::n;
    const ConvLayer& layer = *c.layer;
    const int K = layer.size, s = layer.stride, cin = layer.in, cout = layer.out;
    const int origin = layer.same ? -(K / 2) : 0;
    const float* src0 = c.in->At(y * s + origin, x * s + origin);
    const int rowFloats = c.in->RowFloats();
    const int pixelStep = s * cin;

    V acc[P][NV];
    #pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) {
        const V b = Load<V>(&layer.bias[oc + v * L]);
        #pragma GCC unroll 16
        for (int p = 0; p < P; ++p)
            acc[p][v] = b;
    }
    const float* wk = layer.weights.data() + oc;
    for (int ky = 0; ky < K; ++ky) {
        const float* row = src0 + static_cast<size_t>(ky) * rowFloats;
        for (int kx = 0; kx < K; ++kx) {
            const float* src = row + kx * cin;
            for (int ic = 0; ic < cin; ++ic, wk += cout) {
                V wv[NV];
                #pragma GCC unroll 16
                for (int v = 0; v < NV; ++v)
                    wv[v] = Load<V>(wk + v * L);
                #pragma GCC unroll 16
                for (int p = 0; p < P; ++p) {
                    const V a = Splat<V>(src[p * pixelStep + ic]);
                    #pragma GCC unroll 16
                    for (int v = 0; v < NV; ++v)
                        acc[p][v] += a * wv[v];
                }
            }
        }
    }
    #pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
        float* dst = c.out->At(y, x + p) + oc;
        #pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) {
            V r = acc[p][v];
            if (c.accumulate)
                r += Load<V>(dst + v * L);
            if (c.relu)
                r = r > V{} ? r : V{};
            Store<V>(dst + v * L, r);
        }
    }
}

// The rest of a row, fewer than P pixels.
template <typename V, int NV, int P>
__attribute__((always_inline)) inline void ConvTail(const ConvCall& c, int y, int x, int oc, int left)
{
    if constexpr (P > 1) {
        if (left == P - 1)
            return ConvBlock<V, NV, P - 1>(c, y, x, oc);
        ConvTail<V, NV, P - 1>(c, y, x, oc, left);
    }
}

template <typename V, int NV, int P>
__attribute__((always_inline)) inline void ConvRows(const ConvCall& c)
{
    constexpr int block = NV * Lanes<V>::n;
    for (int y = 0; y < c.outH; ++y)
        for (int oc = 0; oc < c.layer->out; oc += block) {
            int x = 0;
            for (; x + P <= c.outW; x += P)
                ConvBlock<V, NV, P>(c, y, x, oc);
            if (x < c.outW)
                ConvTail<V, NV, P>(c, y, x, oc, c.outW - x);
        }
}

// Register budgets: AVX-512 has 32 vector registers (P x NV sums, NV weights, a broadcast),
// AVX2 and SSE2 16.
__attribute__((target("avx512f"))) void Conv512(const ConvCall& c)
{
    if (c.layer->out % 64 == 0)
        ConvRows<F16, 4, 6>(c);
    else if (c.layer->out % 32 == 0)
        ConvRows<F16, 2, 12>(c);
    else
        ConvRows<F16, 1, 16>(c);  // the detector's first layer: 16 channels
}

__attribute__((target("avx2,fma"))) void Conv256(const ConvCall& c) { ConvRows<F8, 2, 6>(c); }

void Conv128(const ConvCall& c) { ConvRows<F4, 2, 6>(c); }

// Plain loops for channel counts the kernels cannot block (not a multiple of 16), as in the
// tests' small layers.
void ConvScalar(const ConvCall& c)
{
    const ConvLayer& layer = *c.layer;
    const int K = layer.size, s = layer.stride, origin = layer.same ? -(K / 2) : 0;
    for (int y = 0; y < c.outH; ++y)
        for (int x = 0; x < c.outW; ++x) {
            float* dst = c.out->At(y, x);
            for (int oc = 0; oc < layer.out; ++oc) {
                float sum = layer.bias[oc];
                for (int ky = 0; ky < K; ++ky)
                    for (int kx = 0; kx < K; ++kx) {
                        const float* src = c.in->At(y * s + origin + ky, x * s + origin + kx);
                        const float* w = &layer.weights[(static_cast<size_t>(ky * K + kx) * layer.in) * layer.out + oc];
                        for (int ic = 0; ic < layer.in; ++ic)
                            sum += src[ic] * w[static_cast<size_t>(ic) * layer.out];
                    }
                if (c.accumulate)
                    sum += dst[oc];
                dst[oc] = c.relu ? std::max(sum, 0.0f) : sum;
            }
        }
}

using ConvKernel = void (*)(const ConvCall&);

ConvKernel KernelFor(Isa isa)
{
    switch (isa) {
    case Isa::Avx512:
        return Conv512;
    case Isa::Avx2:
        return Conv256;
    default:
        return Conv128;
    }
}

}  // namespace

bool IsaSupported(Isa isa)
{
    __builtin_cpu_init();
    switch (isa) {
    case Isa::Avx512:
        return __builtin_cpu_supports("avx512f");
    case Isa::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    default:
        return true;
    }
}

Isa BestIsa()
{
    static const Isa best = IsaSupported(Isa::Avx512) ? Isa::Avx512 : IsaSupported(Isa::Avx2) ? Isa::Avx2 : Isa::Sse2;
    return best;
}

void RunConv(const ConvLayer& layer, const Activation& in, Activation& out, bool accumulate, bool relu, Isa isa)
{
    const int outH = layer.OutHeight(in.h), outW = layer.OutWidth(in.w);
    if (!accumulate)
        out.Shape(outH, outW, layer.out);  // every pixel written below
    const ConvCall call{&layer, &in, &out, outH, outW, accumulate, relu};
    if (layer.out % 16 == 0)
        KernelFor(isa)(call);
    else
        ConvScalar(call);
}

namespace {

// One output row of a depthwise convolution: the nine taps of each channel block summed in
// registers, channels not filling a vector in plain code.
template <typename V>
__attribute__((always_inline)) inline void DepthwiseRows(const DepthwiseLayer& layer, const Activation& in,
                                                         Activation& out)
{
    constexpr int L = Lanes<V>::n;
    const int c = layer.channels, rowFloats = in.RowFloats();
    const int vectorEnd = c - c % L;
    const float* w = layer.weights.data();
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            const float* src = in.At(y - 1, x - 1);
            float* dst = out.At(y, x);
            for (int ch = 0; ch < vectorEnd; ch += L) {
                V acc{};
                #pragma GCC unroll 3
                for (int ky = 0; ky < 3; ++ky)
                    #pragma GCC unroll 3
                    for (int kx = 0; kx < 3; ++kx)
                        acc += Load<V>(src + ky * rowFloats + kx * c + ch) * Load<V>(w + (ky * 3 + kx) * c + ch);
                Store<V>(dst + ch, acc);
            }
            for (int ch = vectorEnd; ch < c; ++ch) {
                float acc = 0;
                for (int ky = 0; ky < 3; ++ky)
                    for (int kx = 0; kx < 3; ++kx)
                        acc += src[ky * rowFloats + kx * c + ch] * w[(ky * 3 + kx) * c + ch];
                dst[ch] = acc;
            }
        }
}

__attribute__((target("avx512f"))) void Depthwise512(const DepthwiseLayer& l, const Activation& in, Activation& out)
{
    DepthwiseRows<F16>(l, in, out);
}

__attribute__((target("avx2,fma"))) void Depthwise256(const DepthwiseLayer& l, const Activation& in, Activation& out)
{
    DepthwiseRows<F8>(l, in, out);
}

void Depthwise128(const DepthwiseLayer& l, const Activation& in, Activation& out) { DepthwiseRows<F4>(l, in, out); }

}  // namespace

void RunDepthwise(const DepthwiseLayer& layer, const Activation& in, Activation& out, Isa isa)
{
    out.Shape(in.h, in.w, in.c);
    switch (isa) {
    case Isa::Avx512:
        return Depthwise512(layer, in, out);
    case Isa::Avx2:
        return Depthwise256(layer, in, out);
    default:
        return Depthwise128(layer, in, out);
    }
}

void MaxPool3(const Activation& in, Activation& out)
{
    out.Reset((in.h - 3) / 2 + 1, (in.w - 3) / 2 + 1, in.c);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            float* dst = out.At(y, x);
            std::memcpy(dst, in.At(2 * y, 2 * x), sizeof(float) * in.c);
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx) {
                    const float* src = in.At(2 * y + dy, 2 * x + dx);
                    for (int ch = 0; ch < in.c; ++ch)
                        dst[ch] = std::max(dst[ch], src[ch]);
                }
        }
}

void AvgPool2(const Activation& in, Activation& out, int channels)
{
    out.Reset(in.h / 2, in.w / 2, channels);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            const float* a = in.At(2 * y, 2 * x);
            const float* b = in.At(2 * y, 2 * x + 1);
            const float* c = in.At(2 * y + 1, 2 * x);
            const float* d = in.At(2 * y + 1, 2 * x + 1);
            float* dst = out.At(y, x);
            for (int ch = 0; ch < in.c; ++ch)
                dst[ch] = 0.25f * (a[ch] + b[ch] + c[ch] + d[ch]);
        }
}

bool MakeConvLayer(WeightMap& weights, const std::string& prefix, int size, int in, int out, int stride,
                   bool same, ConvLayer& layer, std::string& error)
{
    std::vector<float> filters, bias, scale, shift;
    if (!TakeTensor(weights, prefix + "/conv/filters", {size, size, in, out}, filters, error) ||
        !TakeTensor(weights, prefix + "/conv/bias", {out}, bias, error) ||
        !TakeTensor(weights, prefix + "/scale/weights", {out}, scale, error) ||
        !TakeTensor(weights, prefix + "/scale/biases", {out}, shift, error))
        return false;
    layer.size = size;
    layer.stride = stride;
    layer.in = in;
    layer.out = out;
    layer.same = same;
    // Moved, not copied: the weights are most of the model's memory.
    layer.weights = std::move(filters);
    for (size_t i = 0; i < layer.weights.size(); ++i)
        layer.weights[i] *= scale[i % out];
    layer.bias.resize(out);
    for (int o = 0; o < out; ++o)
        layer.bias[o] = bias[o] * scale[o] + shift[o];
    return true;
}

bool CNetwork::Build(WeightMap& weights, std::string& error)
{
    blocks.clear();
    if (!MakeConvLayer(weights, "conv32_down", 7, 3, 32, 2, false, stem, error))
        return false;
    size_t used = 4;
    struct Plan {
        const char* name;
        int in, out;
        bool down;
    };
    const Plan plan[] = {{"conv32_1", 32, 32, false},      {"conv32_2", 32, 32, false},
                         {"conv32_3", 32, 32, false},      {"conv64_down", 32, 64, true},
                         {"conv64_1", 64, 64, false},      {"conv64_2", 64, 64, false},
                         {"conv64_3", 64, 64, false},      {"conv128_down", 64, 128, true},
                         {"conv128_1", 128, 128, false},   {"conv128_2", 128, 128, false},
                         {"conv256_down", 128, 256, true}, {"conv256_1", 256, 256, false},
                         {"conv256_2", 256, 256, false},   {"conv256_down_out", 256, 256, true}};
    for (const Plan& p : plan) {
        Block b;
        b.down = p.down;
        const std::string name = p.name;
        if (!MakeConvLayer(weights, name + "/conv1", 3, p.in, p.out, p.down ? 2 : 1, !p.down, b.conv1, error) ||
            !MakeConvLayer(weights, name + "/conv2", 3, p.out, p.out, 1, true, b.conv2, error))
            return false;
        blocks.push_back(std::move(b));
        used += 8;
    }
    const auto it = weights.find("fc");
    if (it == weights.end() || it->second.shape != std::vector<int>{256, kLength}) {
        error = it == weights.end() ? "tensor fc [256,128] is missing" : "fc: expected shape [256,128]";
        return false;
    }
    fc = std::move(it->second.values);
    ++used;
    if (used != weights.size()) {
        error = "the weights hold " + std::to_string(weights.size()) + " tensors, expected " + std::to_string(used) +
                " (another network's file?)";
        return false;
    }
    return true;
}

size_t CNetwork::Bytes() const
{
    size_t n = stem.weights.size() + stem.bias.size() + fc.size();
    for (const Block& b : blocks)
        n += b.conv1.weights.size() + b.conv1.bias.size() + b.conv2.weights.size() + b.conv2.bias.size();
    return n * sizeof(float);
}

void CNetwork::Forward(const Activation& input, float* out) const
{
    Activation x, t, y;
    RunConv(stem, input, t, false, true);
    MaxPool3(t, x);
    for (const Block& b : blocks) {
        RunConv(b.conv1, x, t, false, true);
        if (!b.down) {
            // x + F(x), written over x: the second convolution reads only t.
            RunConv(b.conv2, t, x, true, true);
            continue;
        }
        // The shortcut is the 2 x 2 average of x, its channels continued with zeros. Where
        // the stride-2 convolution yields one row and column fewer than the average
        // (8 -> 3 against 4, 4 -> 1 against 2), the package pads its result with zeros at the
        // bottom and right, so there the block's output is the average alone; the average of
        // rectified values needs no further rectification.
        AvgPool2(x, y, b.conv2.out);
        RunConv(b.conv2, t, y, true, true);
        std::swap(x, y);
    }
    // Global average pooling, then the linear layer.
    float mean[256] = {};
    for (int yy = 0; yy < x.h; ++yy)
        for (int xx = 0; xx < x.w; ++xx) {
            const float* p = x.At(yy, xx);
            for (int ch = 0; ch < x.c; ++ch)
                mean[ch] += p[ch];
        }
    const float n = static_cast<float>(x.h * x.w);
    for (int i = 0; i < kLength; ++i)
        out[i] = 0;
    for (int ch = 0; ch < 256; ++ch) {
        const float m = mean[ch] / n;
        const float* row = &fc[static_cast<size_t>(ch) * kLength];
        for (int i = 0; i < kLength; ++i)
            out[i] += m * row[i];
    }
}

}  // namespace embedkit
