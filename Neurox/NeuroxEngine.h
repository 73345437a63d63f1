// The engine behind the flat Neurox interface. Internal to the library and its tests: the
// shared library exports only the C functions of Neurox.h.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WideKernels.h"

namespace neurox {

// Storage on 64-byte boundaries, so that a row starting on a multiple of eight doubles is one
// cache line per eight weights.
template <typename T>
struct CacheAligned {
    using value_type = T;
    CacheAligned() = default;
    template <typename U>
    CacheAligned(const CacheAligned<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(64))); }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t(64)); }
    template <typename U>
    bool operator==(const CacheAligned<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const CacheAligned<U>&) const noexcept
    {
        return false;
    }
};
using AlignedDoubles = std::vector<double, CacheAligned<double>>;

// The 32-bit linear congruential generator of the C runtime's rand() family (multiplier
// 214013, increment 2531011, draws of 15 bits). Initial weights come from it so that the
// same network sizes always give the same initial weights on every machine.
class CRandom {
public:
    int Next()
    {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFFu);
    }

private:
    std::uint32_t state_ = 0;
};

// One layer of units. U = Units, P = LowerUnits (units of the layer below, 0 for the input
// layer). Index 0 of Output is the bias unit, fixed at 1.0; index 0 of Error is unused.
// Weight holds rows 1..U (there is no row 0) one after another, P + 1 values per row with the
// bias weight first, so a unit's weights are contiguous for the forward pass and the update.
// Each row is padded with zeros to a multiple of eight values (Stride), so that every row
// starts on a cache line.
struct Layer {
    int Units = 0;
    int LowerUnits = 0;
    std::vector<double> Output;
    std::vector<double> Error;
    AlignedDoubles Weight;
    AlignedDoubles WeightChange;  // learning-rate part of each weight's last change
    // After a fused training step the last changes are kept as their two factors instead of
    // WeightChange: the change of weight [i][j] is StepFactor[i] * LowerFactor[j], the very
    // product the step was computed as. This halves the memory a step has to stream.
    std::vector<double> StepFactor;   // eta * err of unit i at the last update (index 1..U)
    std::vector<double> LowerFactor;  // the lower layer's outputs at the last update (0..P)

    int RowLength() const { return LowerUnits + 1; }
    std::size_t Stride() const { return (static_cast<std::size_t>(LowerUnits) + 1 + 7) / 8 * 8; }
    double* WeightRow(int i) { return Weight.data() + static_cast<std::size_t>(i - 1) * Stride(); }
    const double* WeightRow(int i) const
    {
        return Weight.data() + static_cast<std::size_t>(i - 1) * Stride();
    }
    double* ChangeRow(int i) { return WeightChange.data() + static_cast<std::size_t>(i - 1) * Stride(); }
};

struct Network {
    std::vector<std::unique_ptr<Layer>> Layers;  // 0 input, 1 hidden, 2 output; empty: none generated
    Layer* InputLayer = nullptr;
    Layer* OutputLayer = nullptr;
    double Alpha = 0.0;  // momentum factor
    double Eta = 0.0;    // learning rate
    double Gain = 0.0;   // gain of the logistic function
    double Error = 0.0;  // training error accumulated over patterns
    // False while the last changes are held as factors (see Layer::StepFactor) rather than
    // in WeightChange.
    bool ChangesExplicit = true;
    std::vector<double> Sums;  // scratch of TrainPattern: the hidden units' back-propagated sums
    AlignedDoubles ZeroRow;    // a row of zeros as wide as the widest layer's stride
    std::vector<double> StepScratch;  // the hidden units' new step factors, by unit
    std::vector<double> Exps;         // a layer's exponentials, eight at a time
};

class CNeurox {
public:
    CNeurox();
    virtual ~CNeurox();
    CNeurox(const CNeurox&) = delete;
    CNeurox& operator=(const CNeurox&) = delete;

    void SetCell(const int* cell) { CellRef = cell; }
    void SetAlpha(const int* alpha) { AlphaRef = alpha; }
    void SetEta(const int* eta) { EtaRef = eta; }
    void SetPara(int inputs, int outputs);
    void GenerateNetwork();
    void RandomWeights();
    void ReadWeight();
    void SaveWeight() const;
    void ReleaseNetwork();
    void SetInput(const double* values);
    void PropagateNet();
    void GetOutput(int* index) const;
    void GetOutputValues(double* values) const;
    void ComputeOutputError(const double* target);
    void BackpropagateNet();
    void AdjustWeights();
    // SetInput, PropagateNet, ComputeOutputError (target 1.0 at unit target, 0-based),
    // BackpropagateNet and AdjustWeights in one pass, bit for bit the same results.
    void TrainPattern(const double* values, int target);
    // Writes the factored changes back into WeightChange.
    void ExplicitChanges();
    // Output layers of at least this many units may share TrainPattern's work with a helper
    // thread (see PaceHelper).
    static constexpr int kHelperUnits = 24;
    // Whether TrainPattern takes a helper thread: 0 whichever way is measured faster, 1 always
    // (where there is more than one processor), -1 never. The results are the same either way;
    // tests pin it to cover both ways.
    int HelperPolicy = 0;
    // Whether TrainPattern runs its eight-lane kernels where the processor has them (0) or
    // the four-lane ones (-1); the results are the same either way.
    int KernelPolicy = 0;
    double GetError() const { return *ErrorRef; }
    void SetError(double value) { *ErrorRef = value; }

    bool HasNetwork() const { return !Net->Layers.empty(); }

    std::unique_ptr<Network> Net;
    std::unique_ptr<int[]> UnitCounts;  // sizes awaiting GenerateNetwork; null when none
    const int* CellRef = nullptr;
    const int* AlphaRef = nullptr;
    const int* EtaRef = nullptr;
    double Gain = 1.0;
    int LayerCount = 3;
    double* ErrorRef = nullptr;
    // Folder of the weight file; a training can be sent to a folder of its own and moved into
    // place whole by the caller.
    std::string ModelFolder = "Data";

private:
    bool Wide() const;
    wide::Rows RowsOf(int l);
    void ForwardLayer(int l);
    void ForwardOutputs(int begin, int end, int target, double* summedError, double* terms);
    void SweepRows(int l, int begin, int end, bool explicitChanges, double* sums, bool store);
    void OutputPart(int begin, int end, int target, bool explicitChanges, double* summedError, double* terms,
                    double* sums, double* products);
    bool PaceHelper();
    void StartHelper(int split);
    void StopHelper();

    // Which way TrainPattern runs, from the time it took each way over windows of patterns.
    struct HelperPacer {
        static constexpr int kWindow = 128;                  // patterns
        static constexpr int kTrialWindow = 32;              // patterns
        static constexpr long kLongestInterval = 1L << 16;  // windows between trials
        bool Helped = false;
        bool Trial = false;
        int Patterns = 0;    // in the current window
        long Windows = 0;    // since the last trial
        long Interval = 1;   // windows from one trial to the next
        double Cost[2] = {0.0, 0.0};  // seconds per pattern, alone and helped
        std::chrono::steady_clock::time_point Start;
    };

    // The helper thread of TrainPattern: output units 1..Split are its part, the rest the
    // calling thread's.
    struct HelperThread {
        std::thread Thread;
        std::atomic<unsigned> Go{0};    // raised by one per pattern
        std::atomic<unsigned> Done{0};  // the last pattern finished
        std::atomic<bool> Quit{false};
        std::atomic<bool> Sleeping{false};
        std::mutex Mutex;
        std::condition_variable Wake;
        HelperPacer Pacer;
        bool Failed = false;  // the thread could not be started: never again for this engine
        int Split = 0;
        int Target = 0;
        bool ExplicitChanges = true;
        double ErrorBefore = 0.0;      // the summed error before the pattern
        double Error = 0.0;            // ... with the helper's units' 0.5 e² added in order
        std::vector<double> Sums;      // the back-propagated sums over the helper's rows
        std::vector<double> Terms;     // 0.5 e² of the calling thread's units, by unit index
        AlignedDoubles Products;       // its rows' old weights times their errors, row by row
    } Helper;
};

// The engine of the flat interface; null before Neurox_Creat and after Neurox_Exit.
CNeurox* Engine();

}  // namespace neurox
