// Three-layer feed-forward network trained pattern by pattern with the generalised delta
// rule and a momentum term (Rumelhart, Hinton & Williams, "Learning representations by
// back-propagating errors", Nature 323, 1986).
//
// Results must be reproducible to the last bit between training and recognition runs, so
// every sum is one running accumulator in ascending index order (the build forbids fused
// multiply-adds) and no pattern operation allocates.
#include "Neurox.h"
#include "NeuroxEngine.h"

#include "ModelText.h"
#include "Vec4.h"
#include "VectorExp.h"
#include "WideKernels.h"

#include <climits>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <chrono>
#include <thread>

namespace neurox {

namespace {

constexpr const char* kWeightFile = "/Weight.dat";

std::unique_ptr<CNeurox> g_engine;

int ReadSetting(const int* setting) { return setting != nullptr ? *setting : 0; }

// Every weight of the layer uniform on [-range, +range], drawn row by row, bias weight first.
void DrawWeights(Layer& layer, double range, CRandom& random)
{
    for (int i = 1; i <= layer.Units; ++i) {
        double* row = layer.WeightRow(i);
        for (int j = 0; j < layer.RowLength(); ++j) {
            const int draw = random.Next();
            row[j] = (draw / 32767.0) * (2.0 * range) + (-range);
        }
    }
}

using vizara::Load4;
using vizara::Splat4;
using vizara::Store4;
using vizara::Vec4;
typedef long long Vec4i __attribute__((vector_size(32)));

// Clones are chosen by an ifunc resolver during relocation, before a sanitizer run-time is ready.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define NEUROX_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define NEUROX_KERNEL
#endif

// The sums of `units` consecutive rows of w (row stride `stride`) with lower[0..count-1],
// written to sums[0..units-1]; each one running sum from 0.0 in ascending j, so the same
// number as the plain loop. Sixteen rows go at once: four columns of four rows are turned
// into vectors across the rows (a transpose in registers), and each lane adds its own terms
// in order; four such accumulators keep the adder busy.
NEUROX_KERNEL
void RowSums(const double* w, std::size_t stride, const double* lower, int count, int units, double* sums)
{
    int u = 0;
    auto transpose = [](Vec4 a, Vec4 b, Vec4 c, Vec4 d, Vec4* t) {
        const Vec4 abLo = __builtin_shuffle(a, b, Vec4i{0, 4, 2, 6});
        const Vec4 abHi = __builtin_shuffle(a, b, Vec4i{1, 5, 3, 7});
        const Vec4 cdLo = __builtin_shuffle(c, d, Vec4i{0, 4, 2, 6});
        const Vec4 cdHi = __builtin_shuffle(c, d, Vec4i{1, 5, 3, 7});
        t[0] = __builtin_shuffle(abLo, cdLo, Vec4i{0, 1, 4, 5});
        t[1] = __builtin_shuffle(abHi, cdHi, Vec4i{0, 1, 4, 5});
        t[2] = __builtin_shuffle(abLo, cdLo, Vec4i{2, 3, 6, 7});
        t[3] = __builtin_shuffle(abHi, cdHi, Vec4i{2, 3, 6, 7});
    };
    for (; u + 16 <= units; u += 16) {
        const double* r = w + static_cast<std::size_t>(u) * stride;
        Vec4 acc[4] = {Splat4(0.0), Splat4(0.0), Splat4(0.0), Splat4(0.0)};
        int j = 0;
        for (; j + 4 <= count; j += 4) {
            const Vec4 x0 = Splat4(lower[j]), x1 = Splat4(lower[j + 1]), x2 = Splat4(lower[j + 2]),
                       x3 = Splat4(lower[j + 3]);
            for (int b = 0; b < 4; ++b) {
                const double* rb = r + static_cast<std::size_t>(4 * b) * stride + j;
                Vec4 t[4];
                transpose(Load4(rb), Load4(rb + stride), Load4(rb + 2 * stride), Load4(rb + 3 * stride), t);
                acc[b] += t[0] * x0;
                acc[b] += t[1] * x1;
                acc[b] += t[2] * x2;
                acc[b] += t[3] * x3;
            }
        }
        for (int k = 0; k < 16; ++k) {
            const double* row = r + static_cast<std::size_t>(k) * stride;
            double sum = acc[k / 4][k % 4];
            for (int jj = j; jj < count; ++jj)
                sum += row[jj] * lower[jj];
            sums[u + k] = sum;
        }
    }
    for (; u < units; ++u) {
        const double* row = w + static_cast<std::size_t>(u) * stride;
        double sum = 0.0;
        for (int j = 0; j < count; ++j)
            sum += row[j] * lower[j];
        sums[u] = sum;
    }
}

// Adds rows 0..rows-1 of products (count values each, stride apart) to sums, one row after
// another.
NEUROX_KERNEL
void AddRows(const double* products, int rows, std::size_t stride, int count, double* sums)
{
    for (int r = 0; r < rows; ++r) {
        const double* row = products + static_cast<std::size_t>(r) * stride;
        int j = 0;
        for (; j + 4 <= count; j += 4)
            Store4(sums + j, Load4(sums + j) + Load4(row + j));
        for (; j < count; ++j)
            sums[j] += row[j];
    }
}

// The update of one row of weights by the step factor ee (eta * err) over lower[0..count-1],
// with the momentum of the previous change: either explicit (change, which is then left
// stale) or the product pe * previous[j]. When sums is given, the row's old weights times err
// are added to it first (the back-propagation of this unit's error, element by element), or
// stored there when store is set.
// Sums: 0 none, 1 add, 2 store. One body per kind, so that no choice is left in the loop.
template <bool Explicit, int Sums>
inline __attribute__((always_inline)) void UpdateRowBody(double* __restrict weight, const double* __restrict change,
                                                         double pe, const double* __restrict previous,
                                                         const double* __restrict lower, int count, double alpha,
                                                         double ee, double err, double* __restrict sums)
{
    int j = 0;
    const Vec4 a = Splat4(alpha), e = Splat4(ee), p = Splat4(pe), r = Splat4(err);
    for (; j + 4 <= count; j += 4) {
        const Vec4 w = Load4(weight + j);
        if (Sums == 1)
            Store4(sums + j, Load4(sums + j) + w * r);
        else if (Sums == 2)
            Store4(sums + j, w * r);
        const Vec4 c = Explicit ? Load4(change + j) : p * Load4(previous + j);
        const Vec4 step = e * Load4(lower + j);
        Store4(weight + j, w + (a * c + step));
    }
    for (; j < count; ++j) {
        const double w = weight[j];
        if (Sums == 1)
            sums[j] = sums[j] + w * err;
        else if (Sums == 2)
            sums[j] = w * err;
        const double c = Explicit ? change[j] : pe * previous[j];
        const double step = ee * lower[j];
        weight[j] = w + (alpha * c + step);
    }
}

NEUROX_KERNEL
void UpdateRow(bool explicitChange, bool store, double* weight, const double* change, double pe, const double* previous,
               const double* lower, int count, double alpha, double ee, double err, double* sums)
{
    const int mode = sums == nullptr ? 0 : store ? 2 : 1;
    if (explicitChange) {
        if (mode == 0)
            UpdateRowBody<true, 0>(weight, change, pe, previous, lower, count, alpha, ee, err, sums);
        else if (mode == 1)
            UpdateRowBody<true, 1>(weight, change, pe, previous, lower, count, alpha, ee, err, sums);
        else
            UpdateRowBody<true, 2>(weight, change, pe, previous, lower, count, alpha, ee, err, sums);
    } else {
        if (mode == 0)
            UpdateRowBody<false, 0>(weight, change, pe, previous, lower, count, alpha, ee, err, sums);
        else if (mode == 1)
            UpdateRowBody<false, 1>(weight, change, pe, previous, lower, count, alpha, ee, err, sums);
        else
            UpdateRowBody<false, 2>(weight, change, pe, previous, lower, count, alpha, ee, err, sums);
    }
}

// values[0..count-1] = 1 / (1 + exp(-gain * values)), the exponentials eight at a time
// through scratch (count rounded up to eight values).
void Logistic(double* values, int count, double gain, double* scratch)
{
    for (int i = 0; i < count; ++i)
        scratch[i] = -gain * values[i];
    for (int i = count; i % 8 != 0; ++i)
        scratch[i] = 0.0;
    for (int i = 0; i < count; i += 8)
        ExpEight(scratch + i, scratch + i);
    for (int i = 0; i < count; ++i)
        values[i] = 1.0 / (1.0 + scratch[i]);
}

}  // namespace

CNeurox* Engine() { return g_engine.get(); }

CNeurox::CNeurox() : Net(std::make_unique<Network>()), ErrorRef(&Net->Error) {}

CNeurox::~CNeurox() { StopHelper(); }

void CNeurox::SetPara(int inputs, int outputs)
{
    Gain = 1.0;
    LayerCount = 3;
    UnitCounts.reset();
    if (inputs < 0 || outputs < 0)
        return;
    // Widened so that neither the sum nor the addend can overflow; for every size the int
    // arithmetic could hold this gives the same hidden count.
    const long long sum = static_cast<long long>(inputs) + outputs;
    const long long hidden =
        static_cast<long long>(std::sqrt(static_cast<double>(sum))) + ReadSetting(CellRef);
    if (hidden < 0 || hidden > INT_MAX)
        return;
    int* counts = new (std::nothrow) int[3]{inputs, static_cast<int>(hidden), outputs};
    UnitCounts.reset(counts);
}

void CNeurox::GenerateNetwork()
{
    if (!UnitCounts)
        return;
    const std::unique_ptr<int[]> counts = std::move(UnitCounts);
    ReleaseNetwork();

    std::vector<std::unique_ptr<Layer>> layers;
    try {
        layers.reserve(static_cast<std::size_t>(LayerCount));
        for (int l = 0; l < LayerCount; ++l) {
            auto layer = std::make_unique<Layer>();
            layer->Units = counts[l];
            layer->LowerUnits = l == 0 ? 0 : counts[l - 1];
            const std::size_t units = static_cast<std::size_t>(layer->Units) + 1;
            layer->Output.assign(units, 0.0);
            layer->Error.assign(units, 0.0);
            layer->Output[0] = 1.0;
            if (l >= 1) {
                const std::size_t weights = static_cast<std::size_t>(layer->Units) * layer->Stride();
                layer->Weight.assign(weights, 0.0);
                layer->WeightChange.assign(weights, 0.0);
            }
            layer->StepFactor.assign(units, 0.0);
            layer->LowerFactor.assign(static_cast<std::size_t>(layer->LowerUnits) + 1, 0.0);
            layers.push_back(std::move(layer));
        }
    } catch (const std::exception&) {
        return;  // out of memory: no network rather than half of one
    }

    Net->Layers = std::move(layers);
    Net->InputLayer = Net->Layers.front().get();
    Net->OutputLayer = Net->Layers.back().get();
    Net->Alpha = ReadSetting(AlphaRef) / 100.0;
    Net->Eta = ReadSetting(EtaRef) / 100.0;
    Net->Gain = Gain;
    Net->Error = 0.0;
    Net->ChangesExplicit = true;
    const std::size_t widest = std::max(Net->Layers[1]->Stride(), Net->OutputLayer->Stride());
    Net->Sums.assign(widest, 0.0);
    Net->ZeroRow.assign(widest, 0.0);
    Net->StepScratch.assign(static_cast<std::size_t>(counts[1]) + 1, 0.0);
    int widestLayer = 0;
    for (int l = 0; l < LayerCount; ++l)
        widestLayer = std::max(widestLayer, counts[l]);
    Net->Exps.assign((static_cast<std::size_t>(widestLayer) + 7) / 8 * 8, 0.0);
}

// Range 1/sqrt(fan-in), fan-in without the bias, keeps the initial net input of a unit
// around unit size whatever the layer width, so no unit starts out saturated.
void CNeurox::RandomWeights()
{
    if (!HasNetwork())
        return;
    const double inputRange = 1.0 / std::sqrt(static_cast<double>(Net->InputLayer->Units));
    const double hiddenRange = 1.0 / std::sqrt(static_cast<double>(Net->Layers[1]->Units));
    CRandom random;
    for (int l = 1; l <= LayerCount - 2; ++l)
        DrawWeights(*Net->Layers[l], inputRange, random);
    DrawWeights(*Net->OutputLayer, hiddenRange, random);
}

// A layer's weight block lies in the file's order (unit by unit, bias weight first), so it is
// read and written front to back.
void CNeurox::ReadWeight()
{
    if (!HasNetwork())
        return;
    vizara::CModelTextFile file((ModelFolder + kWeightFile).c_str(), "r");
    if (!file)
        return;
    for (int l = 1; l < LayerCount; ++l) {
        Layer& layer = *Net->Layers[l];
        for (int i = 1; i <= layer.Units; ++i) {
            double* row = layer.WeightRow(i);
            for (int j = 0; j < layer.RowLength(); ++j) {
                if (!file.ReadValue(&row[j]))
                    return;  // the rest keep their values
            }
        }
        file.SkipRowEnd();
    }
}

void CNeurox::SaveWeight() const
{
    if (!HasNetwork())
        return;
    vizara::CModelTextFile file((ModelFolder + kWeightFile).c_str(), "w");
    if (!file)
        return;
    for (int l = 1; l < LayerCount; ++l) {
        const Layer& layer = *Net->Layers[l];
        for (int i = 1; i <= layer.Units; ++i) {
            const double* row = layer.WeightRow(i);
            for (int j = 0; j < layer.RowLength(); ++j)
                file.WriteValue(row[j]);
        }
        file.EndRow();
    }
}

void CNeurox::ReleaseNetwork()
{
    StopHelper();
    Net->InputLayer = nullptr;
    Net->OutputLayer = nullptr;
    Net->Layers.clear();
}

void CNeurox::SetInput(const double* values)
{
    if (!HasNetwork() || values == nullptr)
        return;
    Layer& input = *Net->InputLayer;
    for (int i = 1; i <= input.Units; ++i)
        input.Output[i] = values[i - 1];
}

// Each unit's sum runs over the units below in ascending order, however many units the
// kernels take at once, so the outputs are the same numbers as one unit at a time gives.
void CNeurox::PropagateNet()
{
    if (!HasNetwork())
        return;
    for (int l = 1; l < LayerCount; ++l)
        ForwardLayer(l);
}

// The outputs of layer l from those of the layer below.
void CNeurox::ForwardLayer(int l)
{
    const double* lower = Net->Layers[l - 1]->Output.data();
    Layer& upper = *Net->Layers[l];
    double* outputs = upper.Output.data() + 1;
    if (Wide())
        wide::RowSums(RowsOf(l), 0, upper.Units, lower, outputs);
    else
        RowSums(upper.Weight.data(), upper.Stride(), lower, upper.RowLength(), upper.Units, outputs);
    Logistic(outputs, upper.Units, Net->Gain, Net->Exps.data());
}

// Ties go to the lowest unit and nothing above 0 gives unit 0; the caller gets only the index.
void CNeurox::GetOutput(int* index) const
{
    if (!HasNetwork() || index == nullptr)
        return;
    const Layer& output = *Net->OutputLayer;
    double best = 0.0;
    int winner = 1;
    for (int i = 1; i <= output.Units; ++i) {
        if (output.Output[i] > best) {
            best = output.Output[i];
            winner = i;
        }
    }
    *index = winner - 1;
}

// How convincing the winner is, which the caller judges; unit 0 of the layer is the bias.
void CNeurox::GetOutputValues(double* values) const
{
    if (!HasNetwork() || values == nullptr)
        return;
    const Layer& output = *Net->OutputLayer;
    std::copy(output.Output.begin() + 1, output.Output.begin() + 1 + output.Units, values);
}

// out * (1 - out) is the derivative of the logistic function at the unit's output.
void CNeurox::ComputeOutputError(const double* target)
{
    if (!HasNetwork() || target == nullptr)
        return;
    Layer& output = *Net->OutputLayer;
    const double gain = Net->Gain;
    for (int i = 1; i <= output.Units; ++i) {
        const double out = output.Output[i];
        const double e = target[i - 1] - out;
        output.Error[i] = gain * out * (1 - out) * e;
        Net->Error += 0.5 * e * e;
    }
}

void CNeurox::BackpropagateNet()
{
    if (!HasNetwork())
        return;
    const double gain = Net->Gain;
    for (int l = LayerCount - 1; l >= 2; --l) {
        const Layer& upper = *Net->Layers[l];
        Layer& lower = *Net->Layers[l - 1];
        // Lower unit i sums column i of the upper weights. Walking the rows instead and keeping
        // the P running sums in lower.Error adds the same terms to each sum in the same
        // ascending order (so the same bits) while reading the weights contiguously.
        double* sum = lower.Error.data();
        for (int i = 1; i <= lower.Units; ++i)
            sum[i] = 0.0;
        for (int j = 1; j <= upper.Units; ++j) {
            const double* weight = upper.WeightRow(j);
            const double err = upper.Error[j];
            for (int i = 1; i <= lower.Units; ++i)
                sum[i] += weight[i] * err;
        }
        for (int i = 1; i <= lower.Units; ++i) {
            const double out = lower.Output[i];
            lower.Error[i] = gain * out * (1 - out) * sum[i];
        }
    }
}

// Only the learning-rate term is remembered, so momentum carries one previous step, not a
// decaying sum of all of them.
void CNeurox::AdjustWeights()
{
    if (!HasNetwork())
        return;
    ExplicitChanges();
    const double alpha = Net->Alpha;
    const double eta = Net->Eta;
    for (int l = 1; l < LayerCount; ++l) {
        Layer& layer = *Net->Layers[l];
        const double* lower = Net->Layers[l - 1]->Output.data();
        const int lowerUnits = layer.LowerUnits;
        for (int i = 1; i <= layer.Units; ++i) {
            const double err = layer.Error[i];
            double* weight = layer.WeightRow(i);
            double* change = layer.ChangeRow(i);
            for (int j = 0; j <= lowerUnits; ++j) {
                const double step = eta * err * lower[j];
                weight[j] = weight[j] + (alpha * change[j] + step);
                change[j] = step;
            }
        }
    }
}

void CNeurox::ExplicitChanges()
{
    if (!HasNetwork() || Net->ChangesExplicit)
        return;
    for (int l = 1; l < LayerCount; ++l) {
        Layer& layer = *Net->Layers[l];
        for (int i = 1; i <= layer.Units; ++i) {
            double* change = layer.ChangeRow(i);
            for (int j = 0; j <= layer.LowerUnits; ++j)
                change[j] = layer.StepFactor[i] * layer.LowerFactor[j];
        }
    }
    Net->ChangesExplicit = true;
}

bool CNeurox::Wide() const { return KernelPolicy >= 0 && wide::Available(); }

wide::Rows CNeurox::RowsOf(int l)
{
    Layer& layer = *Net->Layers[l];
    wide::Rows rows;
    rows.w = layer.Weight.data();
    rows.stride = layer.Stride();
    rows.count = layer.RowLength();
    rows.zeroRow = Net->ZeroRow.data();
    return rows;
}

// Output units begin+1..end (1-based): sums, outputs and error terms. Each unit's share of
// the summed error, 0.5 e², is added to *summedError in unit order, or kept in terms[i] for
// the caller to add in that order later.
void CNeurox::ForwardOutputs(int begin, int end, int target, double* summedError, double* terms)
{
    Layer& hidden = *Net->Layers[1];
    Layer& output = *Net->OutputLayer;
    const double gain = Net->Gain;
    RowSums(output.WeightRow(begin + 1), output.Stride(), hidden.Output.data(), output.RowLength(), end - begin,
            output.Output.data() + 1 + begin);
    for (int i = begin + 1; i <= end; ++i) {
        const double out = 1.0 / (1.0 + std::exp(-gain * output.Output[i]));
        output.Output[i] = out;
        const double e = (i - 1 == target ? 1.0 : 0.0) - out;
        output.Error[i] = gain * out * (1 - out) * e;
        const double term = 0.5 * e * e;
        if (terms != nullptr)
            terms[i] = term;
        else
            *summedError += term;
    }
}

// Back-propagation and update of the rows of layer l for units begin+1..end: each row's old
// weights times the unit's error go into the running sums (store false) or, one row after
// another, into a block of products (stride apart) for the caller to add in order (store true).
void CNeurox::SweepRows(int l, int begin, int end, bool explicitChanges, double* sums, bool store)
{
    Layer& layer = *Net->Layers[l];
    const double* lower = Net->Layers[l - 1]->Output.data();
    const int count = layer.RowLength();
    const double alpha = Net->Alpha;
    const double eta = Net->Eta;
    for (int i = begin + 1; i <= end; ++i) {
        const double err = layer.Error[i];
        const double ee = eta * err;
        double* s = sums == nullptr ? nullptr
                    : store         ? sums + static_cast<std::size_t>(i - 1 - begin) * layer.Stride()
                                    : sums;
        UpdateRow(explicitChanges, store, layer.WeightRow(i), layer.ChangeRow(i), layer.StepFactor[i],
                  layer.LowerFactor.data(), lower, count, alpha, ee, err, s);
        layer.StepFactor[i] = ee;
    }
}

// The output layer's part of a step for units begin+1..end; see ForwardOutputs and SweepRows
// for where the error terms and the back-propagated products go.
void CNeurox::OutputPart(int begin, int end, int target, bool explicitChanges, double* summedError, double* terms,
                         double* sums, double* products)
{
    if (begin >= end)
        return;
    if (Wide()) {
        Layer& output = *Net->OutputLayer;
        wide::OutputStep step;
        step.rows = RowsOf(2);
        step.lower = Net->Layers[1]->Output.data();
        step.previous = output.LowerFactor.data();
        step.change = explicitChanges ? output.WeightChange.data() : nullptr;
        step.output = output.Output.data();
        step.error = output.Error.data();
        step.stepFactor = output.StepFactor.data();
        step.target = target;
        step.gain = Net->Gain;
        step.alpha = Net->Alpha;
        step.eta = Net->Eta;
        step.summedError = summedError;
        step.terms = terms;
        step.sums = sums;
        step.products = products;
        wide::OutputRows(step, begin, end);
        return;
    }
    ForwardOutputs(begin, end, target, summedError, terms);
    SweepRows(2, begin, end, explicitChanges, products != nullptr ? products : sums, products != nullptr);
}

namespace {

// Waits until flag holds value: spinning first (a step takes microseconds), then yielding
// the processor to whoever else needs it.
void Await(const std::atomic<unsigned>& flag, unsigned value)
{
    for (int spin = 0; flag.load(std::memory_order_acquire) != value; ++spin) {
        if (spin < 4000) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

}  // namespace

// The two threads meet twice per pattern, every few microseconds. Whether that pays depends
// on the machine and on what else runs: on a desktop with idle cores a meeting costs well
// under a microsecond, but where the processors are shared (a virtual machine, other busy
// programs) each meeting can wait tens of microseconds for a thread to be scheduled again,
// ten times what the helper saves. So the step is timed both ways over windows of patterns
// and the faster way kept; the other way is tried again for a short window after a while,
// each losing trial waiting four times as long for the next, so that on a machine where the
// helper never pays the trials cost well under one percent. The results are the same either
// way.
bool CNeurox::PaceHelper()
{
    // Asked once: the library reads it from a file.
    static const bool processors = std::thread::hardware_concurrency() >= 2;
    if (HelperPolicy != 0)
        return HelperPolicy > 0 && processors;
    if (Net->OutputLayer->Units < kHelperUnits || !processors)
        return false;
    HelperPacer& pacer = Helper.Pacer;
    if (pacer.Patterns == 0)
        pacer.Start = std::chrono::steady_clock::now();
    const int window = pacer.Trial ? HelperPacer::kTrialWindow : HelperPacer::kWindow;
    if (++pacer.Patterns <= window)
        return pacer.Helped;
    const auto now = std::chrono::steady_clock::now();
    pacer.Cost[pacer.Helped ? 1 : 0] = std::chrono::duration<double>(now - pacer.Start).count() / window;
    pacer.Patterns = 1;
    pacer.Start = now;
    if (pacer.Trial) {
        pacer.Trial = false;
        if (pacer.Cost[pacer.Helped ? 1 : 0] < pacer.Cost[pacer.Helped ? 0 : 1]) {
            pacer.Interval = 1;  // the trial won: keep it
        } else {
            pacer.Helped = !pacer.Helped;
            pacer.Interval = std::min(pacer.Interval * 4, HelperPacer::kLongestInterval);
        }
        pacer.Windows = 0;
    } else if (++pacer.Windows >= pacer.Interval) {
        pacer.Trial = true;
        pacer.Helped = !pacer.Helped;
    }
    return pacer.Helped;
}

void CNeurox::StartHelper(int split)
{
    const int outputs = Net->OutputLayer->Units;
    const std::size_t stride = Net->OutputLayer->Stride();
    Helper.Split = split;
    Helper.Sums.assign(stride, 0.0);
    Helper.Terms.assign(static_cast<std::size_t>(outputs) + 1, 0.0);
    Helper.Products.assign(static_cast<std::size_t>(outputs - split) * stride, 0.0);
    Helper.Go.store(0);
    Helper.Done.store(0);
    Helper.Quit = false;
    Helper.Thread = std::thread([this] {
        unsigned seen = 0;
        for (;;) {
            for (int spin = 0; Helper.Go.load(std::memory_order_acquire) == seen && !Helper.Quit.load(); ++spin) {
                if (spin < 4000) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                    continue;
                }
                // Idle (between trainings or epochs): sleep until there is work.
                std::unique_lock<std::mutex> lock(Helper.Mutex);
                Helper.Sleeping.store(true);
                Helper.Wake.wait(lock, [&] { return Helper.Go.load() != seen || Helper.Quit.load(); });
                Helper.Sleeping.store(false);
            }
            if (Helper.Quit.load())
                return;
            seen = Helper.Go.load(std::memory_order_acquire);
            std::fill(Helper.Sums.begin(), Helper.Sums.end(), 0.0);
            Helper.Error = Helper.ErrorBefore;
            OutputPart(0, Helper.Split, Helper.Target, Helper.ExplicitChanges, &Helper.Error, nullptr,
                       Helper.Sums.data(), nullptr);
            Helper.Done.store(seen, std::memory_order_release);
        }
    });
}

void CNeurox::StopHelper()
{
    Helper.Pacer = HelperPacer();
    if (!Helper.Thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(Helper.Mutex);
        Helper.Quit.store(true);
    }
    Helper.Wake.notify_all();
    Helper.Thread.join();
    std::vector<double>().swap(Helper.Sums);
    std::vector<double>().swap(Helper.Terms);
    AlignedDoubles().swap(Helper.Products);
}

// One pass per layer instead of five: the output units' sums, outputs and error terms and,
// row by row while the row is still in the cache, the back-propagation of each unit's error
// with the old weights and their update; then the hidden units. Every sum keeps its terms
// and their order (the back-propagated sum of hidden unit i still adds output unit 1's term
// first), and every weight, output and error term is computed by the same expression as in
// the separate steps, so the results are the same to the last bit.
//
// A large output layer is split between a helper thread, which lives until the network is
// released, and this thread: each keeps its part of the output weights in its own cache. The
// helper takes the first units, so its summed error and back-propagated sums come first in
// their order; this thread keeps its error terms and its rows' products aside and adds them
// after the helper's, in unit order.
void CNeurox::TrainPattern(const double* values, int target)
{
    if (!HasNetwork() || (values == nullptr && Net->InputLayer->Units > 0) || LayerCount != 3)
        return;
    SetInput(values);
    Layer& input = *Net->InputLayer;
    Layer& hidden = *Net->Layers[1];
    Layer& output = *Net->OutputLayer;
    const double gain = Net->Gain;
    const int outputs = output.Units;

    bool helped = PaceHelper();
    if (helped && !Helper.Thread.joinable() && !Helper.Failed) {
        try {
            StartHelper((outputs * 9 / 16 + 4) / 8 * 8);
        } catch (const std::exception&) {
            StopHelper();  // no thread (or no memory): one thread does it all
            Helper.Failed = true;
        }
    }
    helped = helped && Helper.Thread.joinable();
    const int split = helped ? Helper.Split : 0;
    const bool wide = Wide();

    ForwardLayer(1);

    const bool explicitChanges = Net->ChangesExplicit;
    double* sums = Net->Sums.data();
    if (helped) {
        Helper.Target = target;
        Helper.ExplicitChanges = explicitChanges;
        Helper.ErrorBefore = Net->Error;
        const unsigned ticket = Helper.Go.load() + 1;
        Helper.Go.store(ticket, std::memory_order_seq_cst);
        if (Helper.Sleeping.load()) {
            std::lock_guard<std::mutex> lock(Helper.Mutex);
            Helper.Wake.notify_one();
        }
        OutputPart(split, outputs, target, explicitChanges, nullptr, Helper.Terms.data(), nullptr,
                   Helper.Products.data());
        Await(Helper.Done, ticket);
        double error = Helper.Error;
        for (int i = split + 1; i <= outputs; ++i)
            error += Helper.Terms[i];
        Net->Error = error;
        std::copy(Helper.Sums.begin(), Helper.Sums.end(), Net->Sums.begin());
        AddRows(Helper.Products.data(), outputs - split, output.Stride(), output.RowLength(), sums);
    } else {
        std::fill(Net->Sums.begin(), Net->Sums.end(), 0.0);
        OutputPart(0, outputs, target, explicitChanges, &Net->Error, nullptr, sums, nullptr);
    }

    for (int i = 1; i <= hidden.Units; ++i) {
        const double out = hidden.Output[i];
        hidden.Error[i] = gain * out * (1 - out) * sums[i];
    }
    if (wide) {
        double* ee = Net->StepScratch.data();
        for (int i = 1; i <= hidden.Units; ++i)
            ee[i] = Net->Eta * hidden.Error[i];
        wide::UpdateRows(RowsOf(1), 0, hidden.Units, explicitChanges ? hidden.WeightChange.data() : nullptr,
                         hidden.StepFactor.data() + 1, hidden.LowerFactor.data(), input.Output.data(), ee + 1,
                         Net->Alpha);
        std::copy(ee + 1, ee + 1 + hidden.Units, hidden.StepFactor.begin() + 1);
    } else {
        SweepRows(1, 0, hidden.Units, explicitChanges, nullptr, false);
    }
    std::copy(input.Output.begin(), input.Output.end(), hidden.LowerFactor.begin());
    std::copy(hidden.Output.begin(), hidden.Output.end(), output.LowerFactor.begin());
    Net->ChangesExplicit = false;
}

}  // namespace neurox

using neurox::g_engine;

extern "C" {

void Neurox_Creat(void)
{
    g_engine.reset();
    try {
        g_engine = std::make_unique<neurox::CNeurox>();
    } catch (const std::exception&) {
        // out of memory: stays without an engine, every call a no-op
    }
}

void Neurox_Exit(void) { g_engine.reset(); }

void Neurox_SetCell(const int* cell)
{
    if (g_engine)
        g_engine->SetCell(cell);
}

void Neurox_SetAlpha(const int* momentumPercent)
{
    if (g_engine)
        g_engine->SetAlpha(momentumPercent);
}

void Neurox_SetEta(const int* learningRatePercent)
{
    if (g_engine)
        g_engine->SetEta(learningRatePercent);
}

void Neurox_SetPara(int inputs, int outputs)
{
    if (g_engine)
        g_engine->SetPara(inputs, outputs);
}

void Neurox_GenerateNetwork(void)
{
    if (g_engine)
        g_engine->GenerateNetwork();
}

void Neurox_RandomWeights(void)
{
    if (g_engine)
        g_engine->RandomWeights();
}

void Neurox_ReadWeight(void)
{
    if (g_engine)
        g_engine->ReadWeight();
}

void Neurox_SaveWeight(void)
{
    if (g_engine)
        g_engine->SaveWeight();
}

void Neurox_SetModelFolder(const char* folder)
{
    if (!g_engine)
        return;
    try {
        g_engine->ModelFolder = folder != nullptr && *folder != '\0' ? folder : "Data";
    } catch (const std::bad_alloc&) {
        // The folder stays as it was.
    }
}

void Neurox_ReleaseNetwork(void)
{
    if (g_engine)
        g_engine->ReleaseNetwork();
}

void Neurox_SetInput(const double* values)
{
    if (g_engine)
        g_engine->SetInput(values);
}

void Neurox_PropagateNet(void)
{
    if (g_engine)
        g_engine->PropagateNet();
}

void Neurox_GetOutput(int* index)
{
    if (g_engine)
        g_engine->GetOutput(index);
}

void Neurox_GetOutputValues(double* values)
{
    if (g_engine)
        g_engine->GetOutputValues(values);
}

void Neurox_ComputeOutputError(const double* target)
{
    if (g_engine)
        g_engine->ComputeOutputError(target);
}

void Neurox_BackpropagateNet(void)
{
    if (g_engine)
        g_engine->BackpropagateNet();
}

void Neurox_AdjustWeights(void)
{
    if (g_engine)
        g_engine->AdjustWeights();
}

void Neurox_TrainPattern(const double* values, int target)
{
    if (g_engine)
        g_engine->TrainPattern(values, target);
}

double Neurox_GetError(void) { return g_engine ? g_engine->GetError() : 0.0; }

void Neurox_SetError(double value)
{
    if (g_engine)
        g_engine->SetError(value);
}

}  // extern "C"
