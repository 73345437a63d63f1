#include "Recogniser.h"

#include <Neurox.h>
#include <Normkit.h>
#include <Projex.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vizara {
namespace {

void ToNormalisedDoubles(const unsigned char* bytes, double* picture)
{
    for (int i = 0; i < kPictureBytes; ++i)
        picture[i] = bytes[i];
    Normkit_NormImage(picture);
}

void MirrorRows(double* picture)
{
    for (int y = 0; y < kPictureSide; ++y)
        std::reverse(picture + y * kPictureSide, picture + (y + 1) * kPictureSide);
}

void Report(const TrainingProgress& progress, int percent)
{
    if (progress)
        progress(percent);
}

}  // namespace

TrainingResult TrainRecogniser(int members, int picturesPerMember, const PictureSource& pictures, int epochs,
                               int stopGene, const TrainingProgress& progress)
{
    TrainingResult result;
    const int M = std::max(members, 0);
    const int per = 2 * std::max(picturesPerMember, 0);
    std::vector<unsigned char> bytes(kPictureBytes);
    std::vector<double> picture(kPictureBytes);

    Projex_Init(per * M, kPictureSide, kPictureSide);
    Report(progress, 20);
    for (int i = 0; i < M; ++i) {
        for (int k = 0; k < per / 2; ++k) {
            pictures(i, k, bytes.data());
            ToNormalisedDoubles(bytes.data(), picture.data());
            Projex_LoadSample(per * i + 2 * k, picture.data());
            MirrorRows(picture.data());
            Projex_LoadSample(per * i + 2 * k + 1, picture.data());
        }
    }
    Report(progress, 30);
    Projex_CalcAm();
    Report(progress, 40);
    Projex_CalcXd();
    Report(progress, 55);
    Projex_CalcZq();
    Report(progress, 70);

    result.dimR = Projex_GetTSPDimR();
    result.dimC = Projex_GetTSPDimC();
    std::vector<double> features(static_cast<size_t>(std::max(result.dimR, 0)) * std::max(result.dimC, 0));
    Neurox_SetPara(result.dimR * result.dimC, M);
    Neurox_GenerateNetwork();
    Neurox_RandomWeights();
    Report(progress, 80);

    // The feature vectors do not change during training: projected once, not once per epoch.
    const std::size_t N = features.size();
    std::vector<double> trainVectors(N * static_cast<std::size_t>(per) * M);
    for (int s = 0; s < per * M; ++s)
        Projex_GetTrainVector(s, trainVectors.data() + N * static_cast<std::size_t>(s));

    // Patterns come member by member within each sample slot, so that every member is seen
    // once before any is seen again.
    double previous = 0.0;
    int calm = 0;
    for (int e = 0; e < epochs; ++e) {
        result.epochsRun = e + 1;
        Neurox_SetError(0.0);
        for (int z = 0; z < per; ++z) {
            for (int i = 0; i < M; ++i) {
                Neurox_TrainPattern(trainVectors.data() + N * static_cast<std::size_t>(per * i + z), i);
            }
        }
        // The epochs are most of a large training: the window moves on between 80 and 90.
        const int reached = 80 + 10 * (e + 1) / epochs;
        if (reached < 90 && reached > 80 + 10 * e / epochs)
            Report(progress, reached);
        const double error = Neurox_GetError();
        if (std::fabs(previous - error) < stopGene / 100.0) {
            if (++calm >= 3)
                break;
        } else {
            calm = 0;
        }
        previous = Neurox_GetError();
    }
    Report(progress, 90);
    Neurox_SaveWeight();
    Neurox_ReleaseNetwork();
    return result;
}

void LoadRecogniser(int dimR, int dimC, int members)
{
    Projex_SetPara(kPictureSide, kPictureSide, dimR, dimC);
    Projex_ReadXd();
    Projex_ReadZq();
    Projex_ReadAm();
    Neurox_SetPara(dimR * dimC, members);
    Neurox_GenerateNetwork();
    Neurox_ReadWeight();
}

int RecogniseFace(const unsigned char* picture, double* features)
{
    double normalised[kPictureBytes];
    ToNormalisedDoubles(picture, normalised);
    Projex_GetTestVector(normalised, features);
    Neurox_SetInput(features);
    Neurox_PropagateNet();
    int answer = 0;
    Neurox_GetOutput(&answer);
    return answer;
}

void ReleaseRecogniser() { Neurox_ReleaseNetwork(); }

}  // namespace vizara
