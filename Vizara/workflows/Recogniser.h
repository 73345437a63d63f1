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
// Frees the network built by LoadRecogniser, and the stranger judge.
void ReleaseRecogniser();

// Strangers. The network always names somebody; whether that somebody is convincing is judged
// apart from it, on the stored pictures themselves: texture histograms (uniform local binary
// patterns in an 8 × 8 grid) of the face against those of the named member and of the
// network's next three candidates. The conviction is
//     (member's own spread / nearest own picture) × (nearest picture of the candidates / nearest own picture),
// where the spread is how far the member's pictures lie from one another (the mean distance of
// each to its nearest sibling), so that a member photographed under changing conditions is not
// held to a stricter measure than one photographed twice alike. The spread counts as at least
// a fixed fraction of how far the members lie from one another: ten frames of one sitting can
// be one picture ten times, and a spread of nearly 0 would make the member a stranger to the
// camera. A face below the threshold is shown as a stranger. The threshold was chosen on the public face databases (half the people
// enrolled, half strangers), see the quality tool.
constexpr double kStrangerThreshold = 0.80;

// Builds the judge from members × picturesPerMember stored pictures (the ones the network was
// trained on, same member order). A picture the source cannot give (returns false) is left out.
using CheckedPictureSource = std::function<bool(int member, int picture, unsigned char* bytes)>;
void LoadStrangerJudge(int members, int picturesPerMember, const CheckedPictureSource& pictures);
bool StrangerJudgeLoaded();

struct FaceMatch {
    int member = 0;           // as RecogniseFace
    double conviction = 0.0;  // see above; 0 without a judge (nothing can vouch for the name)
};
// RecogniseFace and the judge's conviction for its answer.
FaceMatch MatchFace(const unsigned char* picture, double* features);
inline bool IsStranger(const FaceMatch& match) { return !(match.conviction >= kStrangerThreshold); }

}  // namespace vizara
