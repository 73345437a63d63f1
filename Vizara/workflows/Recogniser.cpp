#include "Recogniser.h"

#include <Neurox.h>
#include <Normkit.h>
#include <Projex.h>

#include <algorithm>
#include <array>
#include <limits>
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

// ---- the stranger judge --------------------------------------------------------------------

constexpr int kGrid = 8;                // cells per side
constexpr int kCell = kPictureSide / kGrid;
constexpr int kBins = 59;               // 58 uniform patterns and one for all others
constexpr int kHistogram = kGrid * kGrid * kBins;
constexpr int kCandidates = 3;          // the network's runners-up the face is also held against

// A member's spread is taken as at least this fraction of how far the members lie from one
// another. Collection keeps ten frames of one sitting, half a second apart, and from a still
// person or a camera without noise they are nearly or wholly the same picture: the measured
// spread then says nothing about how the member's face varies, and a spread near 0 would make
// the member a stranger to the camera. ORL's members, photographed on different occasions,
// spread at 0.44 to 0.66 times the distance between members; faces94's, taken from one
// sequence each, at 0.35 to 0.45. The floor sits at the top of faces94's: ORL's judgement
// stays as it was, faces94's members are lifted a little (1 stranger's face in 40 more is
// taken for a member there), and a member of ten like pictures is judged as one of those.
constexpr double kSpreadFloor = 0.45;
// The distance between two people's pictures where there is only one member to measure it
// on: the median measured on ORL and faces94 lies between 2800 and 3400.
constexpr double kTypicalBetween = 3000.0;
constexpr int kScaleSample = 100;

using Histogram = std::array<unsigned char, kHistogram>;  // a cell holds at most 64 pixels

const std::array<unsigned char, 256>& UniformBins()
{
    static const std::array<unsigned char, 256> bins = [] {
        std::array<unsigned char, 256> b{};
        unsigned char next = 0;
        for (int code = 0; code < 256; ++code) {
            int changes = 0;
            for (int bit = 0; bit < 8; ++bit)
                changes += ((code >> bit) & 1) != ((code >> ((bit + 1) % 8)) & 1);
            b[code] = changes <= 2 ? next++ : kBins - 1;
        }
        return b;
    }();
    return bins;
}

// Each inner pixel's eight neighbours, clockwise from the upper left, compared with it.
Histogram Texture(const unsigned char* picture)
{
    static constexpr int dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    static constexpr int dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    const auto& bins = UniformBins();
    Histogram h{};
    for (int y = 1; y < kPictureSide - 1; ++y)
        for (int x = 1; x < kPictureSide - 1; ++x) {
            const int centre = picture[y * kPictureSide + x];
            int code = 0;
            for (int b = 0; b < 8; ++b)
                code |= (picture[(y + dy[b]) * kPictureSide + x + dx[b]] >= centre ? 1 : 0) << b;
            const int cell = (y / kCell) * kGrid + x / kCell;
            ++h[static_cast<std::size_t>(cell) * kBins + bins[code]];
        }
    return h;
}

// Chi-square distance between two histograms.
double Distance(const Histogram& a, const Histogram& b)
{
    double sum = 0.0;
    for (int i = 0; i < kHistogram; ++i) {
        const int total = a[i] + b[i];
        if (total != 0) {
            const double d = static_cast<double>(a[i]) - b[i];
            sum += d * d / total;
        }
    }
    return sum;
}

struct StrangerJudge {
    bool loaded = false;
    std::vector<std::vector<Histogram>> pictures;  // per member
    std::vector<double> spread;                    // per member
    std::vector<double> outputs;                   // the network's outputs, scratch
};

StrangerJudge& Judge()
{
    static StrangerJudge judge;
    return judge;
}

double Nearest(const Histogram& face, const std::vector<Histogram>& pictures)
{
    double nearest = std::numeric_limits<double>::infinity();
    for (const Histogram& p : pictures)
        nearest = std::min(nearest, Distance(face, p));
    return nearest;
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

void ReleaseRecogniser()
{
    Neurox_ReleaseNetwork();
    Judge() = StrangerJudge{};
}

void LoadStrangerJudge(int members, int picturesPerMember, const CheckedPictureSource& pictures)
{
    StrangerJudge judge;
    const int M = std::max(members, 0);
    judge.pictures.resize(static_cast<std::size_t>(M));
    judge.spread.assign(static_cast<std::size_t>(M), 0.0);
    judge.outputs.assign(static_cast<std::size_t>(M), 0.0);
    unsigned char bytes[kPictureBytes];
    for (int i = 0; i < M; ++i) {
        auto& own = judge.pictures[static_cast<std::size_t>(i)];
        for (int k = 0; k < picturesPerMember; ++k)
            if (pictures(i, k, bytes))
                own.push_back(Texture(bytes));
        // With fewer than two pictures there is no spread to measure; the floor below stands in.
        if (own.size() < 2)
            continue;
        double sum = 0.0;
        for (std::size_t a = 0; a < own.size(); ++a) {
            double nearest = std::numeric_limits<double>::infinity();
            for (std::size_t b = 0; b < own.size(); ++b)
                if (a != b)
                    nearest = std::min(nearest, Distance(own[a], own[b]));
            sum += nearest;
        }
        judge.spread[static_cast<std::size_t>(i)] = sum / static_cast<double>(own.size());
    }
    // How far the members lie from one another: the median, over the members, of the distance
    // from a member's first picture to the nearest first picture of another member. A large
    // table is sampled evenly, at most kScaleSample members, so that this costs no more than
    // ten thousand comparisons however many members there are (the spreads cost 90 per member).
    const int sampled = std::min(M, kScaleSample);
    std::vector<double> between;
    for (int a = 0; a < sampled; ++a) {
        const auto& own = judge.pictures[static_cast<std::size_t>(static_cast<long long>(a) * M / sampled)];
        double nearest = std::numeric_limits<double>::infinity();
        for (int b = 0; b < sampled && !own.empty(); ++b) {
            const auto& other = judge.pictures[static_cast<std::size_t>(static_cast<long long>(b) * M / sampled)];
            if (b != a && !other.empty())
                nearest = std::min(nearest, Distance(own.front(), other.front()));
        }
        if (std::isfinite(nearest))
            between.push_back(nearest);
    }
    double scale = kTypicalBetween;
    if (!between.empty()) {
        std::nth_element(between.begin(), between.begin() + between.size() / 2, between.end());
        scale = between[between.size() / 2];
    }
    for (int i = 0; i < M; ++i)
        if (!judge.pictures[static_cast<std::size_t>(i)].empty())
            judge.spread[static_cast<std::size_t>(i)] = std::max(judge.spread[static_cast<std::size_t>(i)],
                                                                 kSpreadFloor * scale);
    judge.loaded = true;
    Judge() = std::move(judge);
}

bool StrangerJudgeLoaded() { return Judge().loaded; }

FaceMatch MatchFace(const unsigned char* picture, double* features)
{
    FaceMatch match;
    match.member = RecogniseFace(picture, features);
    StrangerJudge& judge = Judge();
    const int M = static_cast<int>(judge.pictures.size());
    if (!judge.loaded || match.member < 0 || match.member >= M)
        return match;
    Neurox_GetOutputValues(judge.outputs.data());

    // The runners-up: the strongest outputs after the winner, lowest index on ties.
    std::vector<int> order(static_cast<std::size_t>(M));
    for (int i = 0; i < M; ++i)
        order[static_cast<std::size_t>(i)] = i;
    const int take = std::min(M, kCandidates + 1);
    std::partial_sort(order.begin(), order.begin() + take, order.end(), [&](int a, int b) {
        const double oa = judge.outputs[static_cast<std::size_t>(a)], ob = judge.outputs[static_cast<std::size_t>(b)];
        return oa != ob ? oa > ob : a < b;
    });

    const Histogram face = Texture(picture);
    const double own = Nearest(face, judge.pictures[static_cast<std::size_t>(match.member)]);
    double other = std::numeric_limits<double>::infinity();
    for (int k = 0; k < take; ++k)
        if (order[static_cast<std::size_t>(k)] != match.member)
            other = std::min(other, Nearest(face, judge.pictures[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])]));
    if (!std::isfinite(own))
        return match;  // the member has no picture to compare with
    if (!std::isfinite(other))
        other = own;  // a single member: nobody else to tell apart
    const double spread = judge.spread[static_cast<std::size_t>(match.member)];
    // The very picture stored: as convincing as can be (0 / 0 would read as a stranger).
    match.conviction = own > 0.0 ? spread / own * (other / own) : std::numeric_limits<double>::infinity();
    return match;
}

}  // namespace vizara
