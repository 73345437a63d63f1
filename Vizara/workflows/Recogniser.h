// The recogniser's two halves as the program runs them: training from the stored member
// pictures, and naming one face. Plain C++ over the libraries' C interfaces, no user
// interface, so that the detection worker, the training command, the collection worker and
// the quality tool all run exactly the same steps.
#pragma once

#include <functional>

namespace vizara {

constexpr int kPictureSide = 64;
constexpr int kPictureBytes = kPictureSide * kPictureSide;

// Writes picture k (0-based) of member i as 4096 grey bytes into the buffer.
using PictureSource = std::function<void(int member, int picture, unsigned char* bytes)>;
// Told the percentage reached (the steps of a training run: 20, 30, 40, 55, 70, 80, then
// 81 ... 89 as the epochs go by, and 90).
using TrainingProgress = std::function<void(int percent)>;

struct TrainingResult {
    int dimR = 0;       // d, feature matrix columns, for the DimentionR setting
    int dimC = 0;       // q, feature matrix rows, for the DimentionC setting
    int epochsRun = 0;  // network epochs actually run
};

// Trains Projex and a fresh Neurox network on members × picturesPerMember pictures and their
// mirror images (sample 2·p·i + 2·k and the mirror after it, p pictures per member), runs at
// most `epochs` epochs and stops after three epochs in a row whose summed error changed by
// less than stopGene / 100, then saves the weights and releases the network. Projex's
// energy and Neurox's Cell, momentum and rate are read through the addresses the caller has
// handed to those libraries. The caller writes the settings from the result.
TrainingResult TrainRecogniser(int members, int picturesPerMember, const PictureSource& pictures, int epochs,
                               int stopGene, const TrainingProgress& progress = {});

// Reads the stored model (Data/Am.dat, Xd.dat, Zq.dat, Weight.dat) for pictures of 64 × 64,
// the stored dimensions and the member count, and builds the network it belongs to.
void LoadRecogniser(int dimR, int dimC, int members);
// The member index (0-based, record order) that one 64 × 64 face picture resembles most.
// picture: 4096 grey bytes; features: scratch of at least dimR·dimC doubles.
int RecogniseFace(const unsigned char* picture, double* features);
// Frees the network built by LoadRecogniser.
void ReleaseRecogniser();

}  // namespace vizara
