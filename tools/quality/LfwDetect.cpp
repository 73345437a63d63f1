// The two face detectors side by side on Labeled Faces in the Wild, where every picture holds
// a face: a picture without one found is a miss. Turned by 30 degrees, the pictures show what
// a tilted head costs each detector.
#include "LfwDetect.h"

#include <Embedkit.h>
#include <EmbedkitEngine.h>
#include <Haarscan.h>
#include <TestFolder.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from since until now, read from the steady clock, so a change of the system time
// during the run cannot distort a figure.
double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// Haarscan as the detection worker calls it: the camera's frame (BGR, bottom row first) with
// its bytes reversed, one face wanted. where: the face in the top-down picture.
bool HaarFace(const cv::Mat& bgr, cv::Rect& where)
{
    const int w = bgr.cols, h = bgr.rows;
    std::vector<unsigned char> reversed(static_cast<size_t>(w) * h * 3);
    // The camera frame holds the rows bottom first; reversing its bytes gives the rows top
    // first, each mirrored, the channels as red, green, blue.
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = bgr.ptr(y);
        unsigned char* dst = &reversed[static_cast<size_t>(y) * w * 3];
        // Reversing each row of the top-down picture in place gives the same bytes as reversing
        // the whole bottom-up frame, so that frame need not be built first. For w = 2 the bytes B0
        // G0 R0 B1 G1 R1 become R1 G1 B1 R0 G0 B0.
        for (int i = 0; i < w * 3; ++i)
            dst[i] = src[w * 3 - 1 - i];
    }
    FaceRectArray3 record{};
    record.array.count = 1;
    if (Haarscan_Detect(reversed.data(), &record.array, &w, &h, 1) == 0)
        return false;
    // The detector saw the rows mirrored, so its right edge is the left edge in the picture; both
    // edges belong to the box, hence the + 1 in the sizes. With w = 250, left = 60 and right = 179
    // the face starts at x = 70 and is 120 wide, covering columns 70 to 189.
    const FaceRect& r = record.array.rects[0];
    where = cv::Rect(w - 1 - r.right, r.top, r.right - r.left + 1, r.bottom - r.top + 1);
    return true;
}

// The result keeps the picture's size: corners turned out of it are cut off, and the gaps they
// leave are filled by repeating the edge pixels, so no black wedges appear. A positive angle turns
// counter-clockwise.
cv::Mat Turned(const cv::Mat& bgr, double degrees)
{
    cv::Mat out;
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(bgr.cols / 2.0f, bgr.rows / 2.0f), degrees, 1.0);
    cv::warpAffine(bgr, out, m, bgr.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

// A picture on a camera-sized frame at its own size, as a face some way from the camera.
cv::Mat OnFrame(const cv::Mat& bgr)
{
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 120, 140));
    // A 250 x 250 picture lands at (195, 115). A larger one is clipped to the frame: at 700 wide
    // its left edge would be -30, so inside starts at 0 with a width of 640.
    const cv::Rect inside = cv::Rect((640 - bgr.cols) / 2, (480 - bgr.rows) / 2, bgr.cols, bgr.rows) &
                            cv::Rect(0, 0, 640, 480);
    // Takes the part of the picture that inside still shows: for the 700 wide picture the columns
    // from 0 - (-30) = 30 on.
    bgr(cv::Rect(inside.x - (640 - bgr.cols) / 2, inside.y - (480 - bgr.rows) / 2, inside.width, inside.height))
        .copyTo(frame(inside));
    return frame;
}

// Indexes the framings array and the arrays in Tally, so the order here must match the order in
// which SurveyLfwDetection fills framings. kFramings is the number of framings and has to stay
// last.
enum Framing { Alone, Turned30, OnFrame640, kFramings };

// The score of one detector configuration over all pictures, by framing. ms holds sums, which are
// divided by the number of pictures only when printed.
struct Tally {
    int missed[kFramings] = {};
    double ms[kFramings] = {};
    std::vector<std::string> misses;  // the pictures alone
};

std::string Label(const std::vector<int>& sizes)
{
    std::string label = "Embedkit_Detect, input";
    for (size_t i = 0; i < sizes.size(); ++i)
        label += (i ? " + " : " ") + std::to_string(sizes[i]);
    return label;
}

double Quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * (v.size() - 1) + 0.5)];
}

void PrintSpread(const char* what, const std::vector<double>& v)
{
    std::printf("  %-44s %6.3f  (%6.3f .. %6.3f)\n", what, Quantile(v, 0.5), Quantile(v, 0.25), Quantile(v, 0.75));
}

}  // namespace

int SurveyLfwDetection(const fs::path& lfw, const fs::path& model, const fs::path& cascade)
{
    std::vector<fs::path> files;
    if (fs::is_directory(lfw))
        for (const auto& person : fs::directory_iterator(lfw))
            if (person.is_directory())
                for (const auto& file : fs::directory_iterator(person.path()))
                    if (file.path().extension() == ".jpg")
                        files.push_back(file.path());
    // The order of directory iteration is unspecified; sorting keeps the printed names in the same
    // order from run to run.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "No pictures <name>/*.jpg in '%s'; skipping.\n", lfw.string().c_str());
        return 77;
    }
    if (Embedkit_Creat(model.string().c_str()) == 0) {
        std::fprintf(stderr, "The deep detector needs the model: %s\n", Embedkit_LastError());
        return 2;
    }
    {
        // The cascade is read as "Face.xml" from the working folder.
        vizara::test::TestFolder folder;
        fs::copy_file(cascade, "Face.xml");
        Haarscan_Creat();
    }
    // OpenCV would otherwise spread work over the cores and blur the comparison of times per
    // picture; -1 at the end brings back its default.
    cv::setNumThreads(1);
    embedkit::CEmbedkit& engine = *embedkit::Engine();
    const std::vector<int>& chosen = embedkit::CEmbedkit::kDetectorInputs;
    std::vector<std::vector<int>> configurations = {{160}, {192}, {224}, {256}, {320}, {416}};
    // The library's own sizes must stay last: the box comparison, the label in the table and the
    // list of misses all take the last configuration for the library's.
    configurations.push_back(chosen);
    Tally haar;
    std::vector<Tally> deep(configurations.size());
    std::vector<double> widthRatio, heightRatio, shiftX, shiftY;
    std::vector<std::string> nested;
    // Four inclusive edges per face (left, top, right, bottom) for up to 8 faces; both sizes go
    // with the 8 passed to Embedkit_Detect.
    int faces[4 * 8];
    float scores[8];
    for (const fs::path& file : files) {
        const cv::Mat picture = cv::imread(file.string(), cv::IMREAD_COLOR);
        // One unreadable picture ends the survey, as the means and miss counts are taken over
        // every file listed.
        if (picture.empty()) {
            std::fprintf(stderr, "Cannot read %s\n", file.string().c_str());
            return 2;
        }
        const cv::Mat framings[kFramings] = {picture, Turned(picture, 30), OnFrame(picture)};
        const std::string name = file.filename().string();
        // Stays empty when Haarscan misses the face, which later skips the box comparison for this
        // picture.
        cv::Rect haarBox;
        for (int f = 0; f < kFramings; ++f) {
            cv::Rect box;
            const auto start = Clock::now();
            const bool found = HaarFace(framings[f], box);
            // The time includes reversing the bytes, which is part of HaarFace.
            haar.ms[f] += Ms(start);
            haar.missed[f] += found ? 0 : 1;
            if (f == Alone && found)
                haarBox = box;
            if (f == Alone && !found)
                haar.misses.push_back(name);
        }
        for (size_t c = 0; c < configurations.size(); ++c) {
            engine.SetDetectorInputs(configurations[c]);
            for (int f = 0; f < kFramings; ++f) {
                const cv::Mat& frame = framings[f];
                const auto start = Clock::now();
                // No row stride is passed, so the rows must lie without gaps; the framings are
                // whole matrices, not views into larger ones.
                const int n = Embedkit_Detect(frame.data, frame.cols, frame.rows, faces, scores, 8);
                deep[c].ms[f] += Ms(start);
                if (n <= 0) {
                    ++deep[c].missed[f];
                    if (f == Alone)
                        deep[c].misses.push_back(name);
                }
                if (f != Alone || c + 1 != configurations.size())
                    continue;
                // Where the library's box lies against Haarscan's, for the face both found.
                for (int i = 0; !haarBox.empty() && i < n; ++i) {
                    const cv::Rect box(faces[4 * i], faces[4 * i + 1], faces[4 * i + 2] - faces[4 * i] + 1,
                                       faces[4 * i + 3] - faces[4 * i + 1] + 1);
                    // The overlap is measured against the smaller box, so a tight box inside a
                    // wide one still counts as the same face. For boxes of 9900 and 14400 pixels,
                    // 2970 shared pixels are enough.
                    if ((box & haarBox).area() < 0.3 * std::min(box.area(), haarBox.area()))
                        continue;
                    // Dividing by Haarscan's width makes faces of different sizes comparable; the
                    // height and both shifts use the same unit.
                    const double hw = haarBox.width;
                    widthRatio.push_back(box.width / hw);
                    heightRatio.push_back(box.height / hw);
                    // Positive means further right. A Haarscan box at x = 70, 120 wide, has its
                    // centre at 130; a library box at x = 80, 90 wide, at 125: the shift is -5 /
                    // 120, about -0.04.
                    shiftX.push_back((box.x + box.width / 2.0 - (haarBox.x + haarBox.width / 2.0)) / hw);
                    shiftY.push_back((box.y + box.height / 2.0 - (haarBox.y + haarBox.height / 2.0)) / hw);
                    break;
                }
                // Boxes nested in a better one, as Embedkit_Detect pools and drops them.
                std::vector<embedkit::Detection> pooled;
                for (const int size : chosen) {
                    const auto pass = engine.Detector().Locate(picture.data, picture.cols, picture.rows, size);
                    pooled.insert(pooled.end(), pass.begin(), pass.end());
                }
                embedkit::CDetector::Suppress(pooled);
                // Counted after Suppress, so that only the boxes DropNested removes make a
                // difference. A picture is listed once, however many boxes went.
                const size_t before = pooled.size();
                embedkit::DropNested(pooled);
                if (pooled.size() < before)
                    nested.push_back(name);
            }
        }
    }
    engine.SetDetectorInputs(chosen);
    Haarscan_Exit();
    Embedkit_Exit();
    cv::setNumThreads(-1);

    const double n = static_cast<double>(files.size());
    std::printf("Face detection on LFW: %zu pictures, each holding a face; one thread. Pictures without a face "
                "found:\n",
                files.size());
    std::printf("  %-50s %8s %14s %16s %10s %10s\n", "", "alone", "turned 30 deg", "on 640 x 480", "ms alone",
                "ms 640x480");
    auto row = [&](const std::string& label, const Tally& t) {
        std::printf("  %-50s %8d %14d %16d %10.2f %10.2f\n", label.c_str(), t.missed[Alone], t.missed[Turned30],
                    t.missed[OnFrame640], t.ms[Alone] / n, t.ms[OnFrame640] / n);
    };
    row("Haarscan", haar);
    for (size_t c = 0; c < configurations.size(); ++c)
        row(Label(configurations[c]) + (c + 1 == configurations.size() ? " (the library's)" : ""), deep[c]);
    std::printf("  (alone: the 250 x 250 picture; turned: the same turned by 30 degrees about its centre; on 640 x 480: "
                "at its own size in the middle of a plain camera-sized frame)\n");
    // The names are printed only for 1 to 20 misses; the table gives the count in any case.
    if (!deep.back().misses.empty() && deep.back().misses.size() <= 20) {
        std::printf("  The library finds no face in:");
        for (const std::string& m : deep.back().misses)
            std::printf(" %s", m.c_str());
        std::printf("\n");
    }
    std::printf("  A box nested in a better one dropped in %zu pictures", nested.size());
    // The count above covers every such picture, the names only the first ten.
    for (size_t i = 0; i < nested.size() && i < 10; ++i)
        std::printf("%s%s", i ? ", " : ": ", nested[i].c_str());
    std::printf("\n\nEmbedkit_Detect's box against Haarscan's (%zu faces both found), in Haarscan box widths, "
                "median (quartiles):\n",
                widthRatio.size());
    PrintSpread("width", widthRatio);
    PrintSpread("height", heightRatio);
    PrintSpread("centre to the right", shiftX);
    PrintSpread("centre lower", shiftY);
    return 0;
}
