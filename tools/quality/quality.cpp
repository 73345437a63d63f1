// Recognition quality survey.
//
// Trains and tests the recogniser the way the program does (Normkit on every picture, two
// samples per picture with the mirror image, (2D)²PCA at 95 % energy, the network with
// momentum 0.90, learning rate 0.25, at most 52 epochs, stop factor 0.30, Cell 5, the model
// read back from its rounded files for recognition), generalised to k pictures per member,
// and compares it on the same crops and splits with OpenCV's Eigenfaces, Fisherfaces and
// LBPH recognisers: accuracy (a test face the frontal test refuses counts as a miss), refused
// faces, time per face and training time. It also surveys the frontal test: how many of the
// databases' faces it accepts, whether every faces94 person could be enrolled, and how many
// cut-outs without a usable frontal face it refuses (--no-negatives leaves that set out). And it
// measures the open set: how many members are still named correctly and how many strangers are
// rejected by the stranger judge, with the members enrolled from the databases' photographs
// and, for comparison, from one sitting as the program's collection enrols them.
//
// Beside them it measures the deep recogniser (Embedkit): every picture scaled 2x onto a
// 640 x 480 camera-like frame, the face found there by Haarscan and described from the frame;
// closed set by the nearest enrolled descriptor, open set at Embedkit_Threshold() with a
// table by threshold. --embed-crops surveys the crop around the detector's box instead.
// It measures the deep recogniser with the members enrolled from their stored 64 x 64 grey
// pictures (members enrolled before it, see StoredFaces.h), the test faces still described
// from their frames: --stored-only runs that part alone, --stored-placements surveys how a
// stored picture is best shown to the network.
//
//   vizara_quality --data DIR [--min-accuracy F] [--min-open-set F] [--dump FOLDER] [--no-baselines]
//                  [--no-negatives] [--model DIR] [--min-embed-accuracy F] [--embed-only] [--embed-crops]
//                  [--stored-only] [--stored-placements] [--no-embed]
//                  [--lfw DIR [--boxes haarscan|deep] [--lfw-survey] [--min-lfw F]]
//   vizara_quality --lfw-detect LFW_DIR [--model DIR]
//
// --lfw-detect compares the face detectors instead (see LfwDetect.h) on LFW_DIR/*/*.jpg.
// DIR holds orl/ and faces94/. Exit status 77 when the data is missing, 1 when the
// recogniser's accuracy on any split is below F, or either open-set rate of either set below
// the --min-open-set fraction, or the deep recogniser's accuracy on any split below the
// --min-embed-accuracy fraction. --dump writes the crops as mosaics. Without the model in
// --model DIR (default: the build tree's model/) the deep recogniser is left out with a note.
// --lfw DIR adds Labeled Faces in the Wild (Lfw.h): verification by its protocol, false
// accepts and rejects at Embedkit_Threshold(), an open set with the per-member decision (Embedkit_MemberDistance, Embedkit_Named); the
// faces found by Haarscan, or with --boxes deep by Embedkit_Detect; --lfw-survey prints the
// tables the decision's constants were chosen from; exit status 1 when the verification's
// mean over the folds is below the --min-lfw fraction.
#include "LfwDetect.h"

#include <Embedkit.h>
#include <EmbedkitEngine.h>
#include <Haarscan.h>
#include <Neurox.h>
#include <Normkit.h>
#include <NormkitEngine.h>
#include <Projex.h>
#include <Recogniser.h>
#include <StoredFaces.h>
#include <TestFolder.h>

#include "Lfw.h"

#include <opencv2/face.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Small = std::array<unsigned char, 4096>;

namespace {

// Whether the deep recogniser's decision is surveyed by its constants (--lfw-survey).
bool g_decisionSurvey = false;

// The program's settings for training and recognition.
int g_energy = 95;
int g_cell = 5;
int g_momentum = 90;
int g_rate = 25;
const int kEpochs = 52;
const int kStopGene = 30;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A camera frame as the capture library delivers it: BGR, bottom row first.
std::vector<unsigned char> CameraFrame(const cv::Mat& bgrTopDown)
{
    const int w = bgrTopDown.cols, h = bgrTopDown.rows;
    std::vector<unsigned char> frame(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        std::memcpy(&frame[static_cast<size_t>(h - 1 - y) * w * 3], bgrTopDown.ptr(y), static_cast<size_t>(w) * 3);
    return frame;
}

struct Crop {
    Small small{};
    bool accepted = false;  // Normkit judged the face frontal
    int verdict = NORMKIT_FRONTAL;  // why Normkit refused it
    bool found = true;      // the detector found a face (always true without detection)
};

// Normkit's path for one cut-out face (w × h BGR, bottom row first). A face the frontal test
// rejects is still cut, with the typical eye places, so that every recogniser sees the
// same crops; the rejection is counted separately.
Crop Normalise(const std::vector<unsigned char>& cut, int w, int h)
{
    Crop crop;
    std::vector<unsigned char> grey(static_cast<size_t>(w) * h);
    int size = w * h, gw = w, gh = h;
    crop.accepted = Normkit_FrontalFace(cut.data(), grey.data(), &size, &gw, &gh) != 0;
    crop.verdict = Normkit_LastVerdict();
    if (crop.accepted) {
        Normkit_Zoom(grey.data(), &gw, &gh, crop.small.data());
    } else {
        const cv::Mat upright = normkit::GreyFromBottomUpBgr(cut.data(), w, h);
        const cv::Mat aligned = normkit::CNormkit::Align(upright, normkit::TypicalEyes(w, h));
        normkit::Zoom(aligned, crop.small.data());
    }
    return crop;
}

// A whole picture taken as the cut-out face.
Crop CropWhole(const cv::Mat& bgr) { return Normalise(CameraFrame(bgr), bgr.cols, bgr.rows); }

// The detection worker's path: reverse the frame's bytes, detect one face, cut it out of the
// unreversed frame. where: the face in the top-down picture (empty when none was found).
Crop CropDetected(const cv::Mat& bgr, cv::Rect* where = nullptr)
{
    const int W = bgr.cols, H = bgr.rows;
    const std::vector<unsigned char> frame = CameraFrame(bgr);
    std::vector<unsigned char> reversed(frame.rbegin(), frame.rend());
    FaceRectArray3 record{};
    record.array.count = 1;
    if (Haarscan_Detect(reversed.data(), &record.array, &W, &H, 1) == 0) {
        Crop none = CropWhole(bgr);
        none.found = false;
        return none;
    }
    const FaceRect& r = record.array.rects[0];
    const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    if (where != nullptr)
        *where = cv::Rect(W - 1 - r.right, r.top, w, h);
    std::vector<unsigned char> cut(static_cast<size_t>(w) * h * 3);
    size_t at = 0;
    for (int row = H - 1 - r.bottom; row <= H - 1 - r.top; ++row) {
        const unsigned char* src = &frame[(static_cast<size_t>(row) * W + (W - 1 - r.right)) * 3];
        std::memcpy(&cut[at], src, static_cast<size_t>(w) * 3);
        at += static_cast<size_t>(w) * 3;
    }
    Crop crop = Normalise(cut, w, h);
    crop.found = true;
    return crop;
}


// The frontal test's negative set: cut-outs that a detector could hand over but that hold no
// usable frontal face, made from each picture around the face the detector found there.
struct NegativeKind {
    const char* name;
    int total = 0, refused = 0;
};

struct NegativeSet {
    std::vector<NegativeKind> kinds{{"rotated 30 deg"}, {"rotated 45 deg"}, {"rotated 90 deg"}, {"half face"},
                                    {"off-centre"},     {"background"}};
    NegativeKind& operator[](const char* name)
    {
        for (NegativeKind& k : kinds)
            if (std::strcmp(k.name, name) == 0)
                return k;
        std::abort();
    }
};

bool g_negatives = true;

// Normkit's judgement of the part r of a top-down BGR picture.
bool Accepted(const cv::Mat& bgr, const cv::Rect& r)
{
    const cv::Mat part = bgr(r).clone();
    const std::vector<unsigned char> cut = CameraFrame(part);
    std::vector<unsigned char> grey(static_cast<size_t>(r.width) * r.height);
    int size = r.width * r.height, w = r.width, h = r.height;
    return Normkit_FrontalFace(cut.data(), grey.data(), &size, &w, &h) != 0;
}

// face: where the detector found the face in bgr. corners: the picture's corners are
// background (faces94); otherwise the face's surroundings at a whole face width are (ORL).
void AddNegatives(const cv::Mat& bgr, const cv::Rect& face, bool corners, NegativeSet& set)
{
    // The picture continued by its border, as a camera's wider view of the same room.
    const int pad = 2 * std::max(face.width, face.height);
    cv::Mat padded;
    cv::copyMakeBorder(bgr, padded, pad, pad, pad, pad, cv::BORDER_REPLICATE);
    const cv::Rect at = face + cv::Point(pad, pad);
    auto count = [&](const char* kind, const cv::Mat& picture, const cv::Rect& r) {
        NegativeKind& k = set[kind];
        ++k.total;
        k.refused += !Accepted(picture, r);
    };
    const cv::Point2f centre(at.x + at.width / 2.0f, at.y + at.height / 2.0f);
    for (const auto& [kind, angles] : {std::pair<const char*, std::vector<double>>{"rotated 30 deg", {30, -30}},
                                       {"rotated 45 deg", {45, -45}},
                                       {"rotated 90 deg", {90, -90}}})
        for (const double angle : angles) {
            cv::Mat turned;
            cv::warpAffine(padded, turned, cv::getRotationMatrix2D(centre, angle, 1.0), padded.size(), cv::INTER_LINEAR,
                           cv::BORDER_REPLICATE);
            count(kind, turned, at);
        }
    for (const cv::Point shift : {cv::Point(at.width / 2, 0), cv::Point(-at.width / 2, 0), cv::Point(0, at.height / 2)})
        count("half face", padded, at + shift);
    for (const cv::Point shift : {cv::Point(at.width / 3, 0), cv::Point(-at.width / 3, 0), cv::Point(0, -at.height / 3),
                                  cv::Point(0, at.height / 3)})
        count("off-centre", padded, at + shift);
    if (corners) {
        const int side = bgr.cols / 4;
        for (const cv::Point corner : {cv::Point(0, 0), cv::Point(bgr.cols - side, 0), cv::Point(0, bgr.rows - side),
                                       cv::Point(bgr.cols - side, bgr.rows - side)})
            count("background", bgr, cv::Rect(corner, cv::Size(side, side)));
    } else {
        for (const cv::Point shift : {cv::Point(at.width, 0), cv::Point(-at.width, 0)})
            count("background", padded, at + shift);
    }
}

struct Model {
    int dr = 0, dc = 0, members = 0, epochs = 0;
    double seconds = 0;
};

// Training as the program does it, with k pictures per member instead of ten.
Model Train(const std::vector<std::vector<Small>>& pictures)
{
    const auto start = Clock::now();
    const int M = static_cast<int>(pictures.size());
    const int k = static_cast<int>(pictures[0].size());
    const auto result = vizara::TrainRecogniser(
        M, k, [&](int member, int picture, unsigned char* bytes) {
            std::copy(pictures[member][picture].begin(), pictures[member][picture].end(), bytes);
        },
        kEpochs, kStopGene);
    Model model;
    model.dr = result.dimR;
    model.dc = result.dimC;
    model.members = M;
    model.epochs = result.epochsRun;
    model.seconds = Seconds(start);
    return model;
}

struct Outcome {
    int total = 0, correct = 0, accepted = 0, correctAccepted = 0, notFound = 0;
    double microsPerFace = 0;
};

// Recognition as the detection worker does it: the model read back from its files.
Outcome Recognise(const Model& model, const std::vector<std::vector<Crop>>& tests)
{
    vizara::LoadRecogniser(model.dr, model.dc, model.members);
    std::vector<double> feature(static_cast<size_t>(model.dr) * model.dc);
    Outcome o;
    double seconds = 0;
    for (size_t member = 0; member < tests.size(); ++member)
        for (const Crop& c : tests[member]) {
            const auto start = Clock::now();
            const int answer = vizara::RecogniseFace(c.small.data(), feature.data());
            seconds += Seconds(start);
            const bool right = answer == static_cast<int>(member);
            ++o.total;
            o.correct += right;
            o.accepted += c.accepted;
            o.correctAccepted += right && c.accepted;
            o.notFound += !c.found;
        }
    vizara::ReleaseRecogniser();
    o.microsPerFace = o.total ? seconds / o.total * 1e6 : 0;
    return o;
}

struct Baseline {
    const char* name;
    double accuracy = 0, microsPerFace = 0, trainSeconds = 0;
};

Baseline RunBaseline(const char* name, cv::Ptr<cv::face::FaceRecognizer> recogniser,
                     const std::vector<std::vector<Small>>& train, const std::vector<std::vector<Crop>>& tests)
{
    Baseline b{name};
    std::vector<cv::Mat> images;
    std::vector<int> labels;
    for (size_t i = 0; i < train.size(); ++i)
        for (const Small& s : train[i]) {
            cv::Mat m(64, 64, CV_8UC1, const_cast<unsigned char*>(s.data()));
            images.push_back(m.clone());
            labels.push_back(static_cast<int>(i));
        }
    auto start = Clock::now();
    recogniser->train(images, labels);
    b.trainSeconds = Seconds(start);
    int total = 0, correct = 0;
    double seconds = 0;
    for (size_t i = 0; i < tests.size(); ++i)
        for (const Crop& c : tests[i]) {
            cv::Mat m(64, 64, CV_8UC1, const_cast<unsigned char*>(c.small.data()));
            start = Clock::now();
            const int label = recogniser->predict(m);
            seconds += Seconds(start);
            ++total;
            correct += label == static_cast<int>(i);
        }
    b.accuracy = total ? static_cast<double>(correct) / total : 0;
    b.microsPerFace = total ? seconds / total * 1e6 : 0;
    return b;
}

struct Split {
    std::string name;
    std::vector<std::vector<Crop>> train, test;
};

std::vector<std::vector<Small>> Smalls(const std::vector<std::vector<Crop>>& crops)
{
    std::vector<std::vector<Small>> out(crops.size());
    for (size_t i = 0; i < crops.size(); ++i)
        for (const Crop& c : crops[i])
            out[i].push_back(c.small);
    return out;
}

// Runs one split; returns the recogniser's accuracy over all test faces.
bool g_baselines = true;

double RunSplit(const Split& split)
{
    vizara::test::TestFolder folder;
    const Model model = Train(Smalls(split.train));
    const Outcome o = Recognise(model, split.test);
    int trainAccepted = 0, trainTotal = 0;
    for (const auto& member : split.train)
        for (const Crop& c : member) {
            ++trainTotal;
            trainAccepted += c.accepted;
        }
    // A face the frontal test refuses gets no name in the program: it counts as a miss.
    const double accuracy = o.total ? static_cast<double>(o.correctAccepted) / o.total : 0;
    std::printf("\n%s: %d members, d x q = %d x %d, %d epochs\n", split.name.c_str(), model.members, model.dr,
                model.dc, model.epochs);
    std::printf("  frontal test accepts %d/%d training faces (all are trained on); detector missed %d test faces\n",
                trainAccepted, trainTotal, o.notFound);
    std::printf("  %-12s %9s %9s %10s %10s\n", "recogniser", "accuracy", "refused", "us/face", "training");
    std::printf("  %-12s %7.2f %% %5d/%-3d %10.1f %8.2f s   (%.2f %% of the accepted faces)\n", "Vizara",
                100 * accuracy, o.total - o.accepted, o.total, o.microsPerFace, model.seconds,
                o.accepted ? 100.0 * o.correctAccepted / o.accepted : 0.0);
    const auto train = Smalls(split.train);
    if (!g_baselines)
        return accuracy;
    for (const Baseline& b : {RunBaseline("Eigenfaces", cv::face::EigenFaceRecognizer::create(), train, split.test),
                              RunBaseline("Fisherfaces", cv::face::FisherFaceRecognizer::create(), train, split.test),
                              RunBaseline("LBPH", cv::face::LBPHFaceRecognizer::create(), train, split.test)})
        std::printf("  %-12s %7.2f %% %5d/%-3d %10.1f %8.2f s\n", b.name, 100 * b.accuracy, 0, o.total,
                    b.microsPerFace, b.trainSeconds);
    std::fflush(stdout);
    return accuracy;
}

// ORL: 40 people, pictures 1..10. The pictures are cut tight around the head, so each is
// widened to twice its size by repeating its border before the detector looks for the face,
// as it would in a camera frame.
std::vector<std::vector<Crop>> LoadOrl(const fs::path& dir, NegativeSet& negatives)
{
    std::vector<std::vector<Crop>> people;
    for (int s = 1; s <= 40; ++s) {
        std::vector<Crop> crops;
        for (int i = 1; i <= 10; ++i) {
            const cv::Mat grey = cv::imread((dir / ("s" + std::to_string(s)) / (std::to_string(i) + ".pgm")).string(),
                                            cv::IMREAD_GRAYSCALE);
            if (grey.empty())
                return {};
            cv::Mat bgr, framed;
            cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
            cv::copyMakeBorder(bgr, framed, grey.rows / 2, grey.rows / 2, grey.cols / 2, grey.cols / 2,
                               cv::BORDER_REPLICATE);
            cv::Rect where;
            crops.push_back(CropDetected(framed, &where));
            if (crops.back().found && g_negatives)
                AddNegatives(framed, where, false, negatives);
        }
        people.push_back(std::move(crops));
    }
    return people;
}

// faces94: every person folder, pictures 1..20, the face found by the detector.
std::vector<std::vector<Crop>> LoadFaces94(const fs::path& dir, NegativeSet& negatives, std::vector<std::string>& names)
{
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_directory())
            folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders)
        names.push_back(folder.filename().string());
    std::vector<std::vector<Crop>> people;
    for (const fs::path& folder : folders) {
        std::vector<Crop> crops;
        for (int i = 1; i <= 20; ++i) {
            const cv::Mat bgr = cv::imread((folder / (std::to_string(i) + ".jpg")).string(), cv::IMREAD_COLOR);
            if (bgr.empty())
                return {};
            cv::Rect where;
            crops.push_back(CropDetected(bgr, &where));
            if (crops.back().found && g_negatives)
                AddNegatives(bgr, where, true, negatives);
        }
        people.push_back(std::move(crops));
    }
    return people;
}

// A mosaic of every crop, a row per member, for looking at what the recogniser sees;
// rejected faces are marked with a dark bar.
void WriteMosaic(const fs::path& file, const std::vector<std::vector<Crop>>& people)
{
    size_t most = 0;
    for (const auto& p : people)
        most = std::max(most, p.size());
    cv::Mat mosaic(static_cast<int>(people.size()) * 64, static_cast<int>(most) * 64, CV_8UC1, cv::Scalar(0));
    for (size_t i = 0; i < people.size(); ++i)
        for (size_t j = 0; j < people[i].size(); ++j) {
            const Crop& c = people[i][j];
            cv::Mat tile(64, 64, CV_8UC1, const_cast<unsigned char*>(c.small.data()));
            tile.copyTo(mosaic(cv::Rect(static_cast<int>(j) * 64, static_cast<int>(i) * 64, 64, 64)));
            if (!c.accepted)
                mosaic(cv::Rect(static_cast<int>(j) * 64, static_cast<int>(i) * 64, 64, 6)).setTo(0);
        }
    cv::imwrite(file.string(), mosaic);
}


const char* VerdictName(int verdict)
{
    switch (verdict) {
    case NORMKIT_EYES_NOT_FOUND:
        return "eyes not found";
    case NORMKIT_NOT_LEVEL:
        return "not level";
    case NORMKIT_TOO_DARK:
        return "too dark";
    default:
        return "accepted";
    }
}

// How often the frontal test accepts the databases' faces and why it refuses the others.
// Returns the share accepted.
double ReportAcceptance(const char* name, const std::vector<std::vector<Crop>>& people)
{
    int total = 0, accepted = 0, why[4] = {};
    for (const auto& person : people)
        for (const Crop& c : person) {
            ++total;
            accepted += c.accepted;
            if (!c.accepted && c.verdict > 0 && c.verdict < 4)
                ++why[c.verdict];
        }
    std::printf("  %-8s accepts %3d of %3d faces (%5.1f %%); refused: %d %s, %d %s, %d %s\n", name, accepted, total,
                total ? 100.0 * accepted / total : 0.0, why[1], VerdictName(1), why[2], VerdictName(2), why[3],
                VerdictName(3));
    return total ? static_cast<double>(accepted) / total : 0.0;
}

// Collection keeps the first ten accepted pictures a person shows: the number of pictures it
// goes through for each person, and who never reaches ten.
void ReportEnrolment(const std::vector<std::string>& names, const std::vector<std::vector<Crop>>& people)
{
    int most = 0;
    std::string slowest, unenrolable;
    for (size_t i = 0; i < people.size(); ++i) {
        int accepted = 0, seen = 0;
        for (const Crop& c : people[i]) {
            ++seen;
            if (c.accepted && ++accepted == 10)
                break;
        }
        if (accepted < 10) {
            unenrolable += " " + names[i] + " (" + std::to_string(accepted) + " of " + std::to_string(seen) + ")";
        } else if (seen > most) {
            most = seen;
            slowest = names[i];
        }
    }
    if (unenrolable.empty())
        std::printf("  faces94: every person is enrolable; collection takes ten of the first %d pictures at most (%s)\n",
                    most, slowest.c_str());
    else
        std::printf("  faces94: cannot be enrolled from their pictures:%s\n", unenrolable.c_str());
}

void ReportNegatives(const NegativeSet& set)
{
    int total = 0, refused = 0;
    for (const NegativeKind& k : set.kinds) {
        total += k.total;
        refused += k.refused;
    }
    std::printf("  negative set refuses %d of %d cut-outs (%5.1f %%):", refused, total, total ? 100.0 * refused / total : 0.0);
    for (const NegativeKind& k : set.kinds)
        std::printf(" %s %.1f %%;", k.name, k.total ? 100.0 * k.refused / k.total : 0.0);
    std::printf("\n");
}

Split MakeSplit(const std::string& name, const std::vector<std::vector<Crop>>& people, int firstTrain, int count)
{
    Split s{name, {}, {}};
    for (const auto& person : people) {
        std::vector<Crop> train, test;
        for (int i = 0; i < static_cast<int>(person.size()); ++i)
            (i >= firstTrain && i < firstTrain + count ? train : test).push_back(person[i]);
        s.train.push_back(train);
        s.test.push_back(test);
    }
    return s;
}

// ---- Open set: members and strangers ------------------------------------------------------
//
// Half the people are enrolled (trained as the program trains, on the pictures the closed-set
// splits train on), the other half are strangers, all of whose pictures are shown. A member's
// test face counts as named correctly only when the frontal test takes it, the network names
// the right member and the stranger judge lets the name stand; a stranger's face counts as
// rejected only when the judge rejects it (a face the frontal test refuses is judged all the
// same, on the crop with the typical eye places, so that a strict frontal test cannot hide a
// weak judge). Each set is run twice with the roles of the two halves swapped and the counts
// pooled, so that the measure does not hang on which half happens to be enrolled.

struct Judged {
    bool member = false;
    bool right = false;     // the network named the right member (members only)
    bool accepted = false;  // the frontal test took the face
    double conviction = 0;
};

struct OpenSetFold {
    std::vector<std::vector<Crop>> train, test, strangers;
};

std::vector<Judged> RunOpenSetFold(const OpenSetFold& fold)
{
    vizara::test::TestFolder folder;
    const auto train = Smalls(fold.train);
    const Model model = Train(train);
    vizara::LoadRecogniser(model.dr, model.dc, model.members);
    vizara::LoadStrangerJudge(model.members, static_cast<int>(train[0].size()),
                              [&](int member, int picture, unsigned char* bytes) {
                                  std::copy(train[member][picture].begin(), train[member][picture].end(), bytes);
                                  return true;
                              });
    std::vector<double> features(static_cast<size_t>(model.dr) * model.dc);
    std::vector<Judged> judged;
    auto judge = [&](const Crop& c, int truth) {
        const vizara::FaceMatch match = vizara::MatchFace(c.small.data(), features.data());
        judged.push_back({truth >= 0, match.member == truth, c.accepted, match.conviction});
    };
    for (size_t m = 0; m < fold.test.size(); ++m)
        for (const Crop& c : fold.test[m])
            judge(c, static_cast<int>(m));
    for (const auto& person : fold.strangers)
        for (const Crop& c : person)
            judge(c, -1);
    vizara::ReleaseRecogniser();
    return judged;
}

struct OpenSetRates {
    double named = 0, namedFrontalAside = 0, rejected = 0;
};

OpenSetRates Rates(const std::vector<Judged>& judged, double threshold)
{
    int members = 0, named = 0, namedAside = 0, strangers = 0, rejected = 0;
    for (const Judged& j : judged) {
        const bool stands = j.conviction >= threshold;
        if (j.member) {
            ++members;
            namedAside += j.right && stands;
            named += j.right && stands && j.accepted;
        } else {
            ++strangers;
            rejected += !stands;
        }
    }
    OpenSetRates r;
    r.named = members ? 100.0 * named / members : 0;
    r.namedFrontalAside = members ? 100.0 * namedAside / members : 0;
    r.rejected = strangers ? 100.0 * rejected / strangers : 0;
    return r;
}

// How the members are enrolled. The databases hold photographs of each person taken apart
// (ORL: on different occasions; faces94: a sequence in which the person talks). The program
// keeps ten frames of one sitting, half a second apart, which for a person sitting still are
// one picture up to a pixel's wobble of the face's box and the camera's noise, or, from a
// camera without noise (a file camera), the very same picture. Video and Still stand one of
// the member's training pictures in for such a sitting.
enum class Enrolment { Photos, Video, Still };

// Ten copies of one picture as collection would keep them from live video: shifted and scaled
// by under a pixel, with grey-level noise of two steps; or, still, unchanged.
std::vector<Crop> SittingCopies(const Crop& picture, unsigned seed, Enrolment enrolment)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> wobble(-0.7, 0.7);
    std::normal_distribution<double> noise(0.0, 2.0);
    std::vector<Crop> copies;
    const cv::Mat original(64, 64, CV_8UC1, const_cast<unsigned char*>(picture.small.data()));
    for (int k = 0; k < 10; ++k) {
        Crop copy = picture;
        if (enrolment == Enrolment::Video) {
            cv::Mat warp = cv::getRotationMatrix2D(cv::Point2f(31.5f, 31.5f), 0.0, 1.0 + wobble(gen) / 32.0);
            warp.at<double>(0, 2) += wobble(gen);
            warp.at<double>(1, 2) += wobble(gen);
            cv::Mat moved;
            cv::warpAffine(original, moved, warp, original.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            for (int i = 0; i < 4096; ++i)
                copy.small[static_cast<size_t>(i)] =
                    cv::saturate_cast<unsigned char>(moved.data[i] + std::lround(noise(gen)));
        }
        copies.push_back(copy);
    }
    return copies;
}

// people: every person's crops; enrolled(p): whether person p is a member in the first fold;
// the first trainCount pictures from firstTrain on are a member's training pictures, or, for
// a sitting, the first of them stands in for it; the test faces are the same either way.
OpenSetRates RunOpenSet(const char* name, const std::vector<std::vector<Crop>>& people,
                        const std::function<bool(size_t)>& enrolled, int firstTrain, int trainCount,
                        Enrolment enrolment)
{
    const char* how = enrolment == Enrolment::Photos  ? "photographs"
                      : enrolment == Enrolment::Video ? "a sitting on live video"
                                                      : "a sitting on a noiseless camera";
    std::vector<Judged> pooled;
    for (bool swapped : {false, true}) {
        OpenSetFold fold;
        for (size_t p = 0; p < people.size(); ++p) {
            if (enrolled(p) == swapped) {
                fold.strangers.push_back(people[p]);
                continue;
            }
            std::vector<Crop> train, test;
            for (int i = 0; i < static_cast<int>(people[p].size()); ++i)
                (i >= firstTrain && i < firstTrain + trainCount ? train : test).push_back(people[p][i]);
            fold.train.push_back(enrolment == Enrolment::Photos
                                     ? train
                                     : SittingCopies(train[0], static_cast<unsigned>(p), enrolment));
            fold.test.push_back(test);
        }
        const std::vector<Judged> judged = RunOpenSetFold(fold);
        const OpenSetRates r = Rates(judged, vizara::kStrangerThreshold);
        std::printf("  %s from %s, %s half enrolled: %zu members, %zu strangers: %.1f %% of members named correctly "
                    "(%.1f %% leaving the frontal test aside), %.1f %% of strangers rejected\n",
                    name, how, swapped ? "second" : "first", fold.train.size(), fold.strangers.size(), r.named,
                    r.namedFrontalAside, r.rejected);
        pooled.insert(pooled.end(), judged.begin(), judged.end());
    }
    std::printf("  %s from %s, both ways, by threshold (default %.2f): members named correctly / strangers rejected\n",
                name, how, vizara::kStrangerThreshold);
    for (double t : {0.5, 0.6, 0.7, 0.75, 0.78, 0.8, 0.82, 0.85, 0.9, 1.0}) {
        const OpenSetRates r = Rates(pooled, t);
        std::printf("    %.2f: %5.1f %% (%5.1f %% frontal test aside) / %5.1f %%\n", t, r.named, r.namedFrontalAside,
                    r.rejected);
    }
    const OpenSetRates r = Rates(pooled, vizara::kStrangerThreshold);
    if (enrolment == Enrolment::Photos)
        std::printf("open set %s: %.1f%% of members named correctly, %.1f%% of strangers rejected\n", name, r.named,
                    r.rejected);
    else
        std::printf("  %s, members enrolled from %s: %.1f%% of members named correctly, %.1f%% of strangers "
                    "rejected\n",
                    name, how, r.named, r.rejected);
    std::fflush(stdout);
    return r;
}


// ---- The deep recogniser (Embedkit) ------------------------------------------------------

// One picture as the camera would show it: scaled 2x and centred on a 640 x 480 frame whose
// rest continues the picture's edges (a room behind the person), BGR, top row first.
struct Shot {
    cv::Mat frame;
    int face[4] = {};
    bool found = false;
};

Shot MakeShot(const cv::Mat& bgr)
{
    Shot shot;
    cv::Mat scaled;
    cv::resize(bgr, scaled, cv::Size(), 2.0, 2.0, cv::INTER_LINEAR);
    const int W = 640, H = 480;
    if (scaled.cols > W || scaled.rows > H) {
        const double f = std::min(static_cast<double>(W) / scaled.cols, static_cast<double>(H) / scaled.rows);
        cv::resize(scaled, scaled, cv::Size(), f, f, cv::INTER_AREA);
    }
    const int left = (W - scaled.cols) / 2, top = (H - scaled.rows) / 2;
    cv::copyMakeBorder(scaled, shot.frame, top, H - scaled.rows - top, left, W - scaled.cols - left,
                       cv::BORDER_REPLICATE);
    FaceRectArray3 record{};
    record.array.count = 1;
    if (Haarscan_Detect(shot.frame.data, &record.array, &W, &H, 1) != 0) {
        const FaceRect& r = record.array.rects[0];
        shot.face[0] = r.left;
        shot.face[1] = r.top;
        shot.face[2] = r.right;
        shot.face[3] = r.bottom;
        shot.found = true;
    }
    return shot;
}

std::vector<std::vector<Shot>> ShootOrl(const fs::path& dir)
{
    std::vector<std::vector<Shot>> people;
    for (int s = 1; s <= 40; ++s) {
        std::vector<Shot> shots;
        for (int i = 1; i <= 10; ++i) {
            const cv::Mat grey = cv::imread((dir / ("s" + std::to_string(s)) / (std::to_string(i) + ".pgm")).string(),
                                            cv::IMREAD_GRAYSCALE);
            if (grey.empty())
                return {};
            cv::Mat bgr;
            cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
            shots.push_back(MakeShot(bgr));
        }
        people.push_back(std::move(shots));
    }
    return people;
}

std::vector<std::vector<Shot>> ShootFaces94(const fs::path& dir)
{
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_directory())
            folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    std::vector<std::vector<Shot>> people;
    for (const fs::path& folder : folders) {
        std::vector<Shot> shots;
        for (int i = 1; i <= 20; ++i) {
            const cv::Mat bgr = cv::imread((folder / (std::to_string(i) + ".jpg")).string(), cv::IMREAD_COLOR);
            if (bgr.empty())
                return {};
            shots.push_back(MakeShot(bgr));
        }
        people.push_back(std::move(shots));
    }
    return people;
}

// A descriptor, or none when the detector found no face (the program would have nothing to
// name: a member's miss, a stranger's rejection).
struct Described {
    std::vector<float> d;
    bool found = false;
};
using Descriptors = std::vector<std::vector<Described>>;

Descriptors DescribeAll(const std::vector<std::vector<Shot>>& people, double* msPerFace = nullptr)
{
    Descriptors out(people.size());
    int n = 0;
    const auto start = Clock::now();
    for (size_t p = 0; p < people.size(); ++p)
        for (const Shot& s : people[p]) {
            Described d;
            d.found = s.found;
            if (s.found) {
                d.d.resize(static_cast<size_t>(Embedkit_Length()));
                d.found = Embedkit_Describe(s.frame.data, s.frame.cols, s.frame.rows, s.face, d.d.data()) != 0;
                ++n;
            }
            out[p].push_back(std::move(d));
        }
    if (msPerFace != nullptr)
        *msPerFace = n ? Seconds(start) / n * 1e3 : 0;
    return out;
}

// Which pictures of each person are enrolled; the rest are test faces.
using Pick = std::function<bool(int picture)>;

struct Nearest {
    int member = -1;
    float distance = INFINITY;
};

// The nearest enrolled picture's member among the members' enrolled pictures in gallery
// (the descriptors members are enrolled with: of the same frames as the test faces, or of
// their stored pictures).
Nearest FindNearest(const Descriptors& gallery, const std::vector<size_t>& members, const Pick& enrolled,
                    const Described& face)
{
    Nearest best;
    for (size_t m = 0; m < members.size(); ++m) {
        const auto& pictures = gallery[members[m]];
        for (size_t i = 0; i < pictures.size(); ++i) {
            if (!enrolled(static_cast<int>(i)) || !pictures[i].found)
                continue;
            const float dist = Embedkit_Distance(face.d.data(), pictures[i].d.data());
            if (dist < best.distance)
                best = {static_cast<int>(m), dist};
        }
    }
    return best;
}

// Share of the test faces named after the right person (nearest enrolled descriptor).
double EmbedClosedSet(const Descriptors& gallery, const Descriptors& people, const Pick& enrolled,
                      int* missedDetections = nullptr)
{
    std::vector<size_t> everyone(people.size());
    for (size_t p = 0; p < people.size(); ++p)
        everyone[p] = p;
    int total = 0, right = 0, missed = 0;
    for (size_t p = 0; p < people.size(); ++p)
        for (size_t i = 0; i < people[p].size(); ++i) {
            if (enrolled(static_cast<int>(i)))
                continue;
            ++total;
            const Described& face = people[p][i];
            if (!face.found) {
                ++missed;
                continue;
            }
            right += FindNearest(gallery, everyone, enrolled, face).member == static_cast<int>(p);
        }
    if (missedDetections != nullptr)
        *missedDetections = missed;
    return total ? static_cast<double>(right) / total : 0;
}

// The open set's answers: for each test face, whether it is a member's, whether the nearest
// enrolled picture is that member's, and the distance to it.
struct EmbedJudged {
    bool member, right;
    float distance;
};

std::vector<EmbedJudged> EmbedOpenSet(const Descriptors& gallery, const Descriptors& people,
                                      const std::function<bool(size_t)>& firstHalf, const Pick& enrolled)
{
    std::vector<EmbedJudged> judged;
    for (bool swapped : {false, true}) {
        std::vector<size_t> members;
        for (size_t p = 0; p < people.size(); ++p)
            if (firstHalf(p) != swapped)
                members.push_back(p);
        for (size_t p = 0; p < people.size(); ++p) {
            const auto it = std::find(members.begin(), members.end(), p);
            const bool member = it != members.end();
            for (size_t i = 0; i < people[p].size(); ++i) {
                if (member && enrolled(static_cast<int>(i)))
                    continue;
                const Described& face = people[p][i];
                if (!face.found) {
                    judged.push_back({member, false, INFINITY});
                    continue;
                }
                const Nearest n = FindNearest(gallery, members, enrolled, face);
                judged.push_back({member, member && n.member == it - members.begin(), n.distance});
            }
        }
    }
    return judged;
}

// Members named correctly and strangers rejected, in per cent, at threshold t.
std::pair<double, double> EmbedRates(const std::vector<EmbedJudged>& judged, float t)
{
    int members = 0, named = 0, strangers = 0, rejected = 0;
    for (const EmbedJudged& j : judged) {
        if (j.member) {
            ++members;
            named += j.right && j.distance < t;
        } else {
            ++strangers;
            rejected += !(j.distance < t);
        }
    }
    return {members ? 100.0 * named / members : 0, strangers ? 100.0 * rejected / strangers : 0};
}

struct EmbedSet {
    const char* name;
    const std::vector<std::vector<Shot>>* shots;
    std::function<bool(size_t)> firstHalf;
    Pick openSetEnrolled;
};

const std::vector<std::pair<const char*, Pick>>& OrlSplits()
{
    static const std::vector<std::pair<const char*, Pick>> splits{
        {"ORL, pictures 1-5 enrolled, 6-10 test", [](int i) { return i < 5; }},
        {"ORL, pictures 6-10 enrolled, 1-5 test", [](int i) { return i >= 5; }},
        {"ORL, odd pictures enrolled, even test", [](int i) { return i % 2 == 0; }}};
    return splits;
}

const Pick kFaces94Split = [](int i) { return i < 10; };

// The open set with the per-member decision: each member summed up by Embedkit_MemberDistance
// over its enrolled descriptors, named by Embedkit_Named from the nearest and the second
// nearest member. Members named correctly, named wrongly and strangers rejected, in per cent.
// With a survey rule (spread >= 0), the same with the member distance's spread, the threshold
// and the margin given instead of the library's.
struct SurveyRule {
    float spread = -1, threshold = 0, margin = 0;
};

float SurveyMemberDistance(const float* face, const std::vector<float>& table, int n, float spread)
{
    const size_t count = table.size() / n;
    float sum = 0, scatter = 0;
    for (int i = 0; i < n; ++i) {
        float mean = 0;
        for (size_t k = 0; k < count; ++k)
            mean += table[k * n + i];
        mean /= static_cast<float>(count);
        const float d = face[i] - mean;
        sum += d * d;
        for (size_t k = 0; k < count; ++k)
            scatter += (table[k * n + i] - mean) * (table[k * n + i] - mean) / static_cast<float>(count);
    }
    return std::sqrt(sum + std::min(scatter, spread * (1.0f - 1.0f / static_cast<float>(count))));
}

std::array<double, 3> ProgramOpenSet(const Descriptors& people, const std::function<bool(size_t)>& firstHalf,
                                     const Pick& enrolled, const SurveyRule& rule = {})
{
    const int n = Embedkit_Length();
    int asked = 0, right = 0, wrong = 0, strangers = 0, rejected = 0;
    for (bool swapped : {false, true}) {
        std::vector<size_t> members;
        std::vector<std::vector<float>> tables;
        for (size_t p = 0; p < people.size(); ++p) {
            if (firstHalf(p) == swapped)
                continue;
            members.push_back(p);
            tables.emplace_back();
            for (size_t i = 0; i < people[p].size(); ++i)
                if (enrolled(static_cast<int>(i)) && people[p][i].found)
                    tables.back().insert(tables.back().end(), people[p][i].d.begin(), people[p][i].d.end());
        }
        for (size_t p = 0; p < people.size(); ++p) {
            const auto it = std::find(members.begin(), members.end(), p);
            const bool member = it != members.end();
            for (size_t i = 0; i < people[p].size(); ++i) {
                if (member && enrolled(static_cast<int>(i)))
                    continue;
                const Described& face = people[p][i];
                float best = INFINITY, second = INFINITY;
                size_t nearest = members.size();
                for (size_t m = 0; face.found && m < members.size(); ++m) {
                    const float s = rule.spread < 0 ? Embedkit_MemberDistance(face.d.data(), tables[m].data(),
                                                                              static_cast<int>(tables[m].size() / n))
                                                    : SurveyMemberDistance(face.d.data(), tables[m], n, rule.spread);
                    if (s < best) {
                        second = best;
                        best = s;
                        nearest = m;
                    } else if (s < second) {
                        second = s;
                    }
                }
                const bool named =
                    face.found && (rule.spread < 0 ? Embedkit_Named(best, second) != 0
                                                   : best <= rule.threshold &&
                                                         (std::isinf(second) || best <= rule.margin * second));
                if (member) {
                    ++asked;
                    right += named && nearest == static_cast<size_t>(it - members.begin());
                    wrong += named && nearest != static_cast<size_t>(it - members.begin());
                } else {
                    ++strangers;
                    rejected += !named;
                }
            }
        }
    }
    return {asked ? 100.0 * right / asked : 0, asked ? 100.0 * wrong / asked : 0,
            strangers ? 100.0 * rejected / strangers : 0};
}

// The deep recogniser on every split and the open set; returns its worst closed-set accuracy.
// dOrl, dFaces94: every face described from its frame; ms*: the time that took a face.
double RunEmbedkit(const Descriptors& dOrl, const Descriptors& dFaces94, double msOrl, double msFaces94)
{
    std::printf("\nDeep recogniser (Embedkit): faces found by Haarscan in 640 x 480 frames (pictures scaled 2x), "
                "%.2f ms a face (ORL), %.2f ms (faces94), model %.1f MB\n",
                msOrl, msFaces94, embedkit::Engine()->Network().Bytes() / 1e6);
    double worst = 1.0;
    std::vector<std::pair<std::string, std::pair<const Descriptors*, Pick>>> splits;
    for (const auto& [name, pick] : OrlSplits())
        splits.push_back({name, {&dOrl, pick}});
    splits.push_back({"faces94, pictures 1-10 enrolled, 11-20 test", {&dFaces94, kFaces94Split}});
    for (const auto& [name, set] : splits) {
        int missed = 0;
        const double a = EmbedClosedSet(*set.first, *set.first, set.second, &missed);
        worst = std::min(worst, a);
        std::printf("  %-46s %7.2f %% named correctly (detector missed %d test faces)\n", name.c_str(), 100 * a,
                    missed);
    }
    const float t = Embedkit_Threshold();
    std::vector<EmbedJudged> pooled;
    for (const auto& [name, people, half, pick] :
         {std::tuple<const char*, const Descriptors*, std::function<bool(size_t)>, Pick>{
              "ORL", &dOrl, [](size_t p) { return p < 20; }, OrlSplits()[0].second},
          {"faces94", &dFaces94, [](size_t p) { return p % 2 == 0; }, kFaces94Split}}) {
        const auto judged = EmbedOpenSet(*people, *people, half, pick);
        const auto [named, rejected] = EmbedRates(judged, t);
        std::printf("open set %s (deep, threshold %.2f, both halves enrolled in turn): %.1f%% of members named "
                    "correctly, %.1f%% of strangers rejected\n",
                    name, t, named, rejected);
        pooled.insert(pooled.end(), judged.begin(), judged.end());
    }
    for (const auto& [name, people, half, pick] :
         {std::tuple<const char*, const Descriptors*, std::function<bool(size_t)>, Pick>{
              "ORL", &dOrl, [](size_t p) { return p < 20; }, OrlSplits()[0].second},
          {"faces94", &dFaces94, [](size_t p) { return p % 2 == 0; }, kFaces94Split}}) {
        const auto [right, wrong, rejected] = ProgramOpenSet(*people, half, pick);
        std::printf("open set %s, the per-member decision (member distance, nearest against second): %.1f%% of members "
                    "named correctly, %.1f%% wrongly, %.1f%% of strangers rejected\n",
                    name, right, wrong, rejected);
    }
    if (g_decisionSurvey) {
        std::printf("  the per-member decision by spread, margin and threshold: ORL named right / wrong / strangers "
                    "rejected, faces94 the same\n");
        for (float spread : {0.0444f, 0.0888f, 0.12f})
            for (float margin : {1.0f, 0.95f, 0.93f, 0.9f}) {
                std::printf("    spread %.4f margin %.2f:", spread, margin);
                for (float x = 0.50f; x < 0.62f; x += 0.01f) {
                    const auto o = ProgramOpenSet(dOrl, [](size_t p) { return p < 20; }, OrlSplits()[0].second,
                                                  SurveyRule{spread, x, margin});
                    const auto f = ProgramOpenSet(dFaces94, [](size_t p) { return p % 2 == 0; }, kFaces94Split,
                                                  SurveyRule{spread, x, margin});
                    std::printf("  %.2f %.1f/%.1f/%.1f %.1f/%.1f/%.1f", x, o[0], o[1], o[2], f[0], f[1], f[2]);
                }
                std::printf("\n");
            }
    }
    // The same threshold with other pictures enrolled and other people as strangers: sets the
    // threshold was not chosen on.
    for (const auto& [name, half, pick] :
         {std::tuple<const char*, std::function<bool(size_t)>, Pick>{
              "ORL, pictures 6-10 enrolled", [](size_t p) { return p < 20; }, OrlSplits()[1].second},
          {"ORL, odd pictures enrolled, odd people members", [](size_t p) { return p % 2 == 0; },
           OrlSplits()[2].second}}) {
        const auto [named, rejected] = EmbedRates(EmbedOpenSet(dOrl, dOrl, half, pick), t);
        std::printf("  open set %s: %.1f%% of members named correctly, %.1f%% of strangers rejected\n", name, named,
                    rejected);
    }
    std::printf("  deep open set by threshold, ORL and faces94 pooled: members named correctly / strangers rejected\n");
    for (float x : {0.38f, 0.40f, 0.42f, 0.44f, 0.45f, 0.46f, 0.48f, 0.50f, 0.55f, 0.60f}) {
        const auto [named, rejected] = EmbedRates(pooled, x);
        std::printf("    %.2f: %5.1f %% / %5.1f %%%s\n", x, named, rejected,
                    std::fabs(x - t) < 1e-4f ? "  (chosen)" : "");
    }
    std::fflush(stdout);
    return worst;
}

// The crop around the detector's box: closed-set accuracy on every split and the open set's
// best balance for a grid of sizes and vertical shifts.
void SurveyEmbedCrops(const std::vector<std::vector<Shot>>& orl, const std::vector<std::vector<Shot>>& faces94)
{
    std::printf("\nDeep recogniser, crop survey (side = scale x box width, centre shift x box width below the "
                "box's):\n  scale shift   ORL 1-5  ORL 6-10  ORL odd  faces94   open set: best min(named, rejected) at "
                "threshold\n");
    for (float scale : {0.9f, 1.0f, 1.1f, 1.2f, 1.3f})
        for (float shift : {0.0f, 0.05f, 0.1f, 0.15f}) {
            embedkit::Engine()->SetCrop({scale, shift});
            const Descriptors dOrl = DescribeAll(orl);
            const Descriptors dFaces94 = DescribeAll(faces94);
            std::printf("  %5.2f %5.2f", scale, shift);
            for (const auto& [name, pick] : OrlSplits())
                std::printf("  %7.2f", 100 * EmbedClosedSet(dOrl, dOrl, pick));
            std::printf("  %7.2f", 100 * EmbedClosedSet(dFaces94, dFaces94, kFaces94Split));
            auto pooled = EmbedOpenSet(dOrl, dOrl, [](size_t p) { return p < 20; }, OrlSplits()[0].second);
            const auto more = EmbedOpenSet(dFaces94, dFaces94, [](size_t p) { return p % 2 == 0; }, kFaces94Split);
            pooled.insert(pooled.end(), more.begin(), more.end());
            double best = 0;
            float at = 0;
            for (float x = 0.30f; x < 0.80f; x += 0.01f) {
                const auto [named, rejected] = EmbedRates(pooled, x);
                if (std::min(named, rejected) > best) {
                    best = std::min(named, rejected);
                    at = x;
                }
            }
            std::printf("   %5.1f %% at %.2f\n", best, at);
            std::fflush(stdout);
        }
    embedkit::Engine()->SetCrop(embedkit::kCrop);
}

// ---- Members enrolled from their stored pictures --------------------------------------------
//
// Members enrolled before the deep recogniser exist only as the classical recogniser's stored
// pictures. Each member's enrolled pictures are made as collection makes them, from the same
// camera-like frames the test faces come from (detector on the reversed frame, the face cut
// out, the frontal test, Normkit's zoom; a picture the frontal test refuses is one collection
// would not have stored), described by DescribeStoredPicture; the test faces are described
// from their frames as above.

using Stored = std::vector<std::vector<Crop>>;

// Every picture of the first `count` of each person (all when count is 0) as collection stores it.
Stored MakeStored(const std::vector<std::vector<Shot>>& people, int count = 0)
{
    Stored out(people.size());
    for (size_t p = 0; p < people.size(); ++p)
        for (size_t i = 0; i < people[p].size() && (count == 0 || static_cast<int>(i) < count); ++i)
            out[p].push_back(CropDetected(people[p][i].frame));
    return out;
}

Descriptors DescribeStored(const Stored& stored, const vizara::StoredPlacement& placement)
{
    Descriptors out(stored.size());
    for (size_t p = 0; p < stored.size(); ++p)
        for (const Crop& c : stored[p]) {
            Described d;
            d.found = c.found && c.accepted;
            if (d.found) {
                d.d.resize(static_cast<size_t>(Embedkit_Length()));
                d.found = vizara::DescribeStoredPicture(c.small.data(), d.d.data(), placement);
            }
            out[p].push_back(std::move(d));
        }
    return out;
}

int NotStored(const Stored& stored)
{
    int n = 0;
    for (const auto& person : stored)
        for (const Crop& c : person)
            n += !(c.found && c.accepted);
    return n;
}

// The same faces described from their frames turned grey (the box found in the colour frame).
Descriptors DescribeGrey(const std::vector<std::vector<Shot>>& people)
{
    std::vector<std::vector<Shot>> grey(people.size());
    for (size_t p = 0; p < people.size(); ++p)
        for (const Shot& s : people[p]) {
            Shot g = s;
            cv::Mat one;
            cv::cvtColor(s.frame, one, cv::COLOR_BGR2GRAY);
            cv::cvtColor(one, g.frame, cv::COLOR_GRAY2BGR);
            grey[p].push_back(std::move(g));
        }
    return DescribeAll(grey);
}

const auto kOrlHalves = [](size_t p) { return p < 20; };
const auto kFaces94Halves = [](size_t p) { return p % 2 == 0; };

// The open set of both databases pooled (ORL with pictures 1-5 enrolled), members of either
// half enrolled in turn.
std::vector<EmbedJudged> PooledOpenSet(const Descriptors& gOrl, const Descriptors& orl, const Descriptors& gFaces94,
                                       const Descriptors& faces94)
{
    auto pooled = EmbedOpenSet(gOrl, orl, kOrlHalves, OrlSplits()[0].second);
    const auto more = EmbedOpenSet(gFaces94, faces94, kFaces94Halves, kFaces94Split);
    pooled.insert(pooled.end(), more.begin(), more.end());
    return pooled;
}

// The best balance min(named, rejected) over thresholds, and the threshold it lies at.
std::pair<double, float> BestBalance(const std::vector<EmbedJudged>& judged)
{
    double best = 0;
    float at = 0;
    for (int k = 30; k <= 80; ++k) {
        const float x = k / 100.0f;
        const auto [named, rejected] = EmbedRates(judged, x);
        if (std::min(named, rejected) > best) {
            best = std::min(named, rejected);
            at = x;
        }
    }
    return {best, at};
}

// Members enrolled from their stored pictures, beside the same members enrolled from the
// frames (the program's new members). orl, faces94: the test faces described from their frames.
void RunStored(const std::vector<std::vector<Shot>>& orlShots, const std::vector<std::vector<Shot>>& faces94Shots,
               const Descriptors& orl, const Descriptors& faces94)
{
    const Stored sOrl = MakeStored(orlShots);
    const Stored sFaces94 = MakeStored(faces94Shots, 10);
    const auto start = Clock::now();
    const Descriptors gOrl = DescribeStored(sOrl, vizara::kStoredPlacement);
    const Descriptors gFaces94 = DescribeStored(sFaces94, vizara::kStoredPlacement);
    const double pictures = 10.0 * static_cast<double>(sOrl.size() + sFaces94.size());
    std::printf("\nDeep recogniser, members enrolled from stored pictures (64 x 64 grey, as collection stores them; "
                "%.2f ms a picture): ORL %d of %zu, faces94 %d of %zu pictures not stored (no frontal face)\n",
                Seconds(start) / pictures * 1e3, NotStored(sOrl), 10 * sOrl.size(), NotStored(sFaces94),
                10 * sFaces94.size());
    std::printf("  %-46s %9s %9s   (closed set, named correctly)\n", "split", "stored", "frames");
    std::vector<std::tuple<std::string, const Descriptors*, const Descriptors*, Pick>> splits;
    for (const auto& [name, pick] : OrlSplits())
        splits.emplace_back(name, &gOrl, &orl, pick);
    splits.emplace_back("faces94, pictures 1-10 enrolled, 11-20 test", &gFaces94, &faces94, kFaces94Split);
    for (const auto& [name, gallery, people, pick] : splits)
        std::printf("  %-46s %7.2f %% %7.2f %%\n", name.c_str(), 100 * EmbedClosedSet(*gallery, *people, pick),
                    100 * EmbedClosedSet(*people, *people, pick));
    const float t = Embedkit_Threshold();
    std::printf("  open set at threshold %.2f, members of either half enrolled in turn: members named correctly / "
                "strangers rejected\n  %-50s %17s %17s\n",
                t, "", "stored", "frames");
    std::vector<std::vector<EmbedJudged>> variants;
    for (const auto& [name, gallery, people, half, pick] :
         {std::tuple<const char*, const Descriptors*, const Descriptors*, std::function<bool(size_t)>, Pick>{
              "ORL, pictures 1-5 enrolled", &gOrl, &orl, kOrlHalves, OrlSplits()[0].second},
          {"ORL, pictures 6-10 enrolled", &gOrl, &orl, kOrlHalves, OrlSplits()[1].second},
          {"ORL, odd pictures enrolled, odd people members", &gOrl, &orl, kFaces94Halves, OrlSplits()[2].second},
          {"faces94, pictures 1-10 enrolled", &gFaces94, &faces94, kFaces94Halves, kFaces94Split}}) {
        variants.push_back(EmbedOpenSet(*gallery, *people, half, pick));
        const auto [named, rejected] = EmbedRates(variants.back(), t);
        const auto [fNamed, fRejected] = EmbedRates(EmbedOpenSet(*people, *people, half, pick), t);
        std::printf("  %-50s %6.1f %% / %5.1f %% %6.1f %% / %5.1f %%\n", name, named, rejected, fNamed, fRejected);
    }
    std::printf("  stored, by threshold, each open set above in turn: members named correctly / strangers rejected\n");
    for (float x : {0.42f, 0.44f, 0.45f, 0.46f, 0.47f, 0.48f, 0.50f}) {
        std::printf("    %.2f:", x);
        for (const auto& judged : variants) {
            const auto [named, rejected] = EmbedRates(judged, x);
            std::printf("  %5.1f / %5.1f", named, rejected);
        }
        std::printf("\n");
    }
    const auto pooled = PooledOpenSet(gOrl, orl, gFaces94, faces94);
    const auto pooledFrames = PooledOpenSet(orl, orl, faces94, faces94);
    std::printf("  open set by threshold, ORL (pictures 1-5) and faces94 pooled: members named correctly / strangers "
                "rejected\n            stored           frames\n");
    for (float x : {0.40f, 0.42f, 0.45f, 0.48f, 0.50f, 0.52f, 0.55f, 0.58f, 0.60f, 0.65f}) {
        const auto [named, rejected] = EmbedRates(pooled, x);
        const auto [fNamed, fRejected] = EmbedRates(pooledFrames, x);
        std::printf("    %.2f: %5.1f %% / %5.1f %%  %5.1f %% / %5.1f %%%s\n", x, named, rejected, fNamed, fRejected,
                    std::fabs(x - t) < 1e-4f ? "  (library's)" : "");
    }
    const auto [best, at] = BestBalance(pooled);
    std::printf("  stored: best balance %.1f %% at threshold %.2f\n", best, at);

    // The camera's faces are in colour, the stored pictures grey: faces94's test faces once
    // more from their frames turned grey, against members enrolled from stored pictures and
    // from the frames (grey ones for grey faces).
    const Descriptors greyFaces94 = DescribeGrey(faces94Shots);
    std::printf("  faces94, grey or colour test faces (closed set; open set at %.2f):\n", t);
    for (const auto& [name, gallery, people] :
         {std::tuple<const char*, const Descriptors*, const Descriptors*>{"stored pictures, colour faces", &gFaces94,
                                                                          &faces94},
          {"stored pictures, grey faces", &gFaces94, &greyFaces94},
          {"colour frames, colour faces", &faces94, &faces94},
          {"grey frames, grey faces", &greyFaces94, &greyFaces94}}) {
        const auto [named, rejected] = EmbedRates(EmbedOpenSet(*gallery, *people, kFaces94Halves, kFaces94Split), t);
        std::printf("    %-32s %7.2f %%   %5.1f %% / %5.1f %%\n", name, 100 * EmbedClosedSet(*gallery, *people, kFaces94Split),
                    named, rejected);
    }
    std::printf("open set from stored pictures (deep, threshold %.2f, ORL and faces94 pooled): %.1f%% of members named "
                "correctly, %.1f%% of strangers rejected\n",
                t, EmbedRates(pooled, t).first, EmbedRates(pooled, t).second);
    std::fflush(stdout);
}

// How a stored picture is best shown to the network: closed set on every split and the pooled
// open set (at the library's threshold and at its best) for a few placements.
void SurveyStoredPlacements(const std::vector<std::vector<Shot>>& orlShots,
                            const std::vector<std::vector<Shot>>& faces94Shots, const Descriptors& orl,
                            const Descriptors& faces94)
{
    const Stored sOrl = MakeStored(orlShots);
    const Stored sFaces94 = MakeStored(faces94Shots, 10);
    using P = vizara::StoredPlacement;
    const char* borders[] = {"replicate", "reflect", "mean grey"};
    std::printf("\nStored pictures, placement survey (box = scale x the detector's box, moved down by shift x its "
                "width; border; enlargement):\n  scale shift border    x   ORL 1-5  ORL 6-10  ORL odd  faces94   "
                "open set at %.2f      best balance\n",
                Embedkit_Threshold());
    std::vector<P> placements;
    for (float scale : {1.1f, 1.0f, 0.95f, 0.9f, 0.8f})
        for (float shift : {0.05f, 0.0f, -0.05f, -0.10f})
            placements.push_back({scale, shift, P::Replicate, 1});
    for (P::Border border : {P::Reflect, P::MeanGrey})
        placements.push_back({vizara::kStoredPlacement.boxScale, vizara::kStoredPlacement.shift, border, 1});
    placements.push_back({vizara::kStoredPlacement.boxScale, vizara::kStoredPlacement.shift,
                          vizara::kStoredPlacement.border, 3});
    for (const P& placement : placements) {
        const Descriptors gOrl = DescribeStored(sOrl, placement);
        const Descriptors gFaces94 = DescribeStored(sFaces94, placement);
        std::printf("  %5.2f %5.2f %-9s %d", placement.boxScale, placement.shift, borders[placement.border],
                    placement.enlarge);
        for (const auto& [name, pick] : OrlSplits())
            std::printf("  %7.2f", 100 * EmbedClosedSet(gOrl, orl, pick));
        std::printf("  %7.2f", 100 * EmbedClosedSet(gFaces94, faces94, kFaces94Split));
        const auto pooled = PooledOpenSet(gOrl, orl, gFaces94, faces94);
        const auto [named, rejected] = EmbedRates(pooled, Embedkit_Threshold());
        const auto [best, at] = BestBalance(pooled);
        std::printf("   %5.1f %% / %5.1f %%   %5.1f %% at %.2f\n", named, rejected, best, at);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path data;
    double minAccuracy = 0.0;
    double minOpenSet = 0.0;
    fs::path dump;
    fs::path model = EMBEDKIT_MODEL_DIR;
    double minEmbedAccuracy = 0.0;
    bool embedOnly = false, embedCrops = false, embed = true, storedOnly = false, storedPlacements = false;
    fs::path lfwDetect;
    quality::LfwOptions lfw;
    double minLfw = 0.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--data" && i + 1 < argc)
            data = argv[++i];
        else if (arg == "--min-open-set" && i + 1 < argc)
            minOpenSet = std::atof(argv[++i]);
        else if (arg == "--no-baselines")
            g_baselines = false;
        else if (arg == "--no-negatives")
            g_negatives = false;
        else if (arg == "--dump" && i + 1 < argc)
            dump = argv[++i];
        else if (arg == "--min-accuracy" && i + 1 < argc)
            minAccuracy = std::atof(argv[++i]);
        else if (arg == "--model" && i + 1 < argc)
            model = argv[++i];
        else if (arg == "--min-embed-accuracy" && i + 1 < argc)
            minEmbedAccuracy = std::atof(argv[++i]);
        else if (arg == "--no-embed")
            embed = false;
        else if (arg == "--embed-only")
            embedOnly = true;
        else if (arg == "--embed-crops")
            embedOnly = embedCrops = true;
        else if (arg == "--stored-only")
            embedOnly = storedOnly = true;
        else if (arg == "--stored-placements")
            embedOnly = storedPlacements = true;
        else if (arg == "--lfw-detect" && i + 1 < argc)
            lfwDetect = argv[++i];
        else if (arg == "--lfw" && i + 1 < argc)
            lfw.dir = argv[++i];
        else if (arg == "--boxes" && i + 1 < argc && std::string(argv[i + 1]) == "deep")
            lfw.deepBoxes = (++i, true);
        else if (arg == "--boxes" && i + 1 < argc && std::string(argv[i + 1]) == "haarscan")
            lfw.deepBoxes = (++i, false);
        else if (arg == "--lfw-survey")
            lfw.survey = g_decisionSurvey = true;
        else if (arg == "--min-lfw" && i + 1 < argc)
            minLfw = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s --data DIR [--min-accuracy FRACTION] [--min-open-set FRACTION] [--dump FOLDER] "
                                 "[--no-baselines] [--no-negatives] [--model DIR] [--min-embed-accuracy FRACTION] "
                                 "[--embed-only] [--embed-crops] [--stored-only] [--stored-placements] [--no-embed] "
                                 "[--lfw DIR [--boxes haarscan|deep] [--lfw-survey] [--min-lfw FRACTION]]\n"
                                 "       %s --lfw-detect LFW_DIR [--model DIR]\n",
                         argv[0], argv[0]);
            return 2;
        }
    }
    if (!lfwDetect.empty())
        return SurveyLfwDetection(lfwDetect, model, HAARSCAN_FACE_CASCADE);
    if (data.empty() || !fs::is_directory(data / "orl") || !fs::is_directory(data / "faces94")) {
        std::fprintf(stderr, "No face data at '%s' (expected orl/ and faces94/ in it); skipping.\n",
                     data.string().c_str());
        return 77;
    }
    const fs::path cascade = HAARSCAN_FACE_CASCADE;

    Normkit_Creat();
    Projex_Creat();
    Projex_SetEnergy(&g_energy);
    Neurox_Creat();
    Neurox_SetCell(&g_cell);
    Neurox_SetAlpha(&g_momentum);
    Neurox_SetEta(&g_rate);
    {
        // The detector reads "Face.xml" from the working folder.
        vizara::test::TestFolder folder;
        fs::copy_file(cascade, "Face.xml");
        Haarscan_Creat();
    }

    // The deep recogniser first: its figures do not wait for the classical survey.
    double worstEmbed = 1.0;
    double lfwVerification = 1.0;
    if (embed && Embedkit_Creat(model.string().c_str()) != 0) {
        const auto orlShots = ShootOrl(data / "orl");
        const auto faces94Shots = ShootFaces94(data / "faces94");
        if (orlShots.empty() || faces94Shots.empty()) {
            std::fprintf(stderr, "Could not read the face pictures under '%s'.\n", data.string().c_str());
            return 2;
        }
        if (embedCrops) {
            SurveyEmbedCrops(orlShots, faces94Shots);
        } else {
            double msOrl = 0, msFaces94 = 0;
            const Descriptors dOrl = DescribeAll(orlShots, &msOrl);
            const Descriptors dFaces94 = DescribeAll(faces94Shots, &msFaces94);
            if (storedPlacements) {
                SurveyStoredPlacements(orlShots, faces94Shots, dOrl, dFaces94);
            } else {
                if (!storedOnly)
                    worstEmbed = RunEmbedkit(dOrl, dFaces94, msOrl, msFaces94);
                RunStored(orlShots, faces94Shots, dOrl, dFaces94);
            }
        }
        if (!lfw.dir.empty()) {
            const quality::LfwResult r = quality::RunLfw(lfw);
            if (!r.ran)
                return 2;
            lfwVerification = r.verification;
        }
        Embedkit_Exit();
    } else if (embed) {
        std::printf("Deep recogniser left out: %s\n", Embedkit_LastError());
    }
    if (embedOnly) {
        Haarscan_Exit();
        Neurox_Exit();
        Projex_Exit();
        Normkit_Exit();
        if (lfwVerification < minLfw) {
            std::printf("\nFAILED: LFW verification %.2f %% is below the required %.2f %%\n", 100 * lfwVerification,
                        100 * minLfw);
            return 1;
        }
        return worstEmbed < minEmbedAccuracy ? 1 : 0;
    }

    NegativeSet negatives;
    std::vector<std::string> faces94Names;
    const auto orl = LoadOrl(data / "orl", negatives);
    const auto faces94 = LoadFaces94(data / "faces94", negatives, faces94Names);
    if (orl.empty() || faces94.empty()) {
        std::fprintf(stderr, "Could not read the face pictures under '%s'.\n", data.string().c_str());
        return 2;
    }
    std::printf("Frontal test, on the faces the detector cuts out of every picture:\n");
    ReportAcceptance("ORL", orl);
    ReportAcceptance("faces94", faces94);
    ReportEnrolment(faces94Names, faces94);
    if (g_negatives)
        ReportNegatives(negatives);
    if (!dump.empty()) {
        fs::create_directories(dump);
        WriteMosaic(dump / "orl.png", orl);
        WriteMosaic(dump / "faces94.png", faces94);
    }
    double worst = 1.0;
    for (const Split& s : {MakeSplit("ORL, pictures 1-5 train, 6-10 test", orl, 0, 5),
                           MakeSplit("ORL, pictures 6-10 train, 1-5 test", orl, 5, 5),
                           MakeSplit("faces94, pictures 1-10 train, 11-20 test", faces94, 0, 10)})
        worst = std::min(worst, RunSplit(s));

    std::printf("\nOpen set (stranger threshold %.2f)\n", vizara::kStrangerThreshold);
    double worstOpenSet = 100.0;
    const auto orlHalves = [](size_t p) { return p < 20; };
    const auto faces94Halves = [](size_t p) { return p % 2 == 0; };
    for (const OpenSetRates& r : {RunOpenSet("ORL", orl, orlHalves, 0, 5, Enrolment::Photos),
                                  RunOpenSet("faces94", faces94, faces94Halves, 0, 10, Enrolment::Photos)})
        worstOpenSet = std::min({worstOpenSet, r.named, r.rejected});
    // Members enrolled as the program enrols them, shown for the judge's sake; one picture of a
    // person cannot stand for ORL's changes of pose and expression, so these set no bar.
    for (Enrolment sitting : {Enrolment::Video, Enrolment::Still}) {
        RunOpenSet("ORL", orl, orlHalves, 0, 5, sitting);
        RunOpenSet("faces94", faces94, faces94Halves, 0, 10, sitting);
    }

    Haarscan_Exit();
    Neurox_Exit();
    Projex_Exit();
    Normkit_Exit();
    if (worst < minAccuracy) {
        std::printf("\nFAILED: accuracy %.2f %% is below the required %.2f %%\n", 100 * worst, 100 * minAccuracy);
        return 1;
    }
    if (worstEmbed < minEmbedAccuracy) {
        std::printf("\nFAILED: the deep recogniser's accuracy %.2f %% is below the required %.2f %%\n", 100 * worstEmbed,
                    100 * minEmbedAccuracy);
        return 1;
    }
    if (lfwVerification < minLfw) {
        std::printf("\nFAILED: LFW verification %.2f %% is below the required %.2f %%\n", 100 * lfwVerification,
                    100 * minLfw);
        return 1;
    }
    if (worstOpenSet < 100 * minOpenSet) {
        std::printf("\nFAILED: an open-set rate of %.1f %% is below the required %.1f %%\n", worstOpenSet,
                    100 * minOpenSet);
        return 1;
    }
    return 0;
}
