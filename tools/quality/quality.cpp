// Recognition quality survey.
//
// Trains and tests the recogniser the way the program does (Normkit on every picture, two
// samples per picture with the mirror image, (2D)²PCA at 95 % energy, the network with
// momentum 0.90, learning rate 0.25, at most 52 epochs, stop factor 0.30, Cell 5, the model
// read back from its rounded files for recognition), generalised to k pictures per member,
// and compares it on the same crops and splits with OpenCV's Eigenfaces, Fisherfaces and
// LBPH recognisers. It also measures the open set: how many members are still named
// correctly and how many strangers are rejected by the stranger judge, with the members
// enrolled from the databases' photographs and, for comparison, from one sitting as the
// program's collection enrols them.
//
//   vizara_quality --data DIR [--min-accuracy F] [--min-open-set F] [--dump FOLDER] [--no-baselines]
//
// DIR holds orl/ and faces94/. Exit status 77 when the data is missing, 1 when the
// recogniser's accuracy on any split is below F, or either open-set rate of either set below
// the --min-open-set fraction. --dump writes the crops as mosaics.
#include <Haarscan.h>
#include <Neurox.h>
#include <Normkit.h>
#include <NormkitEngine.h>
#include <Projex.h>
#include <Recogniser.h>
#include <TestFolder.h>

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
// unreversed frame.
Crop CropDetected(const cv::Mat& bgr)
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
    const double accuracy = o.total ? static_cast<double>(o.correct) / o.total : 0;
    std::printf("\n%s: %d members, d x q = %d x %d, %d epochs, training %.2f s\n", split.name.c_str(), model.members,
                model.dr, model.dc, model.epochs, model.seconds);
    std::printf("  frontal test accepts %d/%d training and %d/%d test faces; detector missed %d test faces\n",
                trainAccepted, trainTotal, o.accepted, o.total, o.notFound);
    std::printf("  %-12s accuracy %6.2f %%  (%6.2f %% of accepted faces)  %8.1f us/face\n", "Vizara", 100 * accuracy,
                o.accepted ? 100.0 * o.correctAccepted / o.accepted : 0.0, o.microsPerFace);
    const auto train = Smalls(split.train);
    if (!g_baselines)
        return accuracy;
    for (const Baseline& b : {RunBaseline("Eigenfaces", cv::face::EigenFaceRecognizer::create(), train, split.test),
                              RunBaseline("Fisherfaces", cv::face::FisherFaceRecognizer::create(), train, split.test),
                              RunBaseline("LBPH", cv::face::LBPHFaceRecognizer::create(), train, split.test)})
        std::printf("  %-12s accuracy %6.2f %%  training %.2f s            %8.1f us/face\n", b.name,
                    100 * b.accuracy, b.trainSeconds, b.microsPerFace);
    std::fflush(stdout);
    return accuracy;
}

// ORL: 40 people, pictures 1..10. The pictures are cut tight around the head, so each is
// widened to twice its size by repeating its border before the detector looks for the face,
// as it would in a camera frame.
std::vector<std::vector<Crop>> LoadOrl(const fs::path& dir)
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
            crops.push_back(CropDetected(framed));
        }
        people.push_back(std::move(crops));
    }
    return people;
}

// faces94: every person folder, pictures 1..20, the face found by the detector.
std::vector<std::vector<Crop>> LoadFaces94(const fs::path& dir)
{
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_directory())
            folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    std::vector<std::vector<Crop>> people;
    for (const fs::path& folder : folders) {
        std::vector<Crop> crops;
        for (int i = 1; i <= 20; ++i) {
            const cv::Mat bgr = cv::imread((folder / (std::to_string(i) + ".jpg")).string(), cv::IMREAD_COLOR);
            if (bgr.empty())
                return {};
            crops.push_back(CropDetected(bgr));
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

}  // namespace

int main(int argc, char** argv)
{
    fs::path data;
    double minAccuracy = 0.0;
    double minOpenSet = 0.0;
    fs::path dump;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--data" && i + 1 < argc)
            data = argv[++i];
        else if (arg == "--min-open-set" && i + 1 < argc)
            minOpenSet = std::atof(argv[++i]);
        else if (arg == "--no-baselines")
            g_baselines = false;
        else if (arg == "--dump" && i + 1 < argc)
            dump = argv[++i];
        else if (arg == "--min-accuracy" && i + 1 < argc)
            minAccuracy = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s --data DIR [--min-accuracy FRACTION] [--min-open-set FRACTION] [--dump FOLDER] "
                                 "[--no-baselines]\n", argv[0]);
            return 2;
        }
    }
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

    const auto orl = LoadOrl(data / "orl");
    const auto faces94 = LoadFaces94(data / "faces94");
    if (orl.empty() || faces94.empty()) {
        std::fprintf(stderr, "Could not read the face pictures under '%s'.\n", data.string().c_str());
        return 2;
    }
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
    if (worstOpenSet < 100 * minOpenSet) {
        std::printf("\nFAILED: an open-set rate of %.1f %% is below the required %.1f %%\n", worstOpenSet,
                    100 * minOpenSet);
        return 1;
    }
    return 0;
}
