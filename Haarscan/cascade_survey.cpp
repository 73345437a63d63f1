// haarscan_survey: measures the frontal-face cascades that OpenCV ships, with exactly the
// detector settings of Haarscan_Detect, on camera-sized frames composed from the public face
// databases, so that the choice of "Face.xml" rests on numbers. Run by hand:
//
//   haarscan_survey [--data DIR] [--cascades DIR] [--frames N] [--empty N] [--seed S]
//                   [--dump DIR [--dump-of K]] [--truth-sheet FILE]
//
// DIR defaults to $VIZARA_TEST_DATA (orl/ and faces94/ inside). For each frame size
// (640 × 480 and 320 × 240) it composes N frames with one to three faces and N empty frames
// over synthetic rooms (gradients, furniture, windows, shelves, textures, skin-coloured
// blobs, pieces of the pictures without the face), with the faces scaled to 1.15 to 2.2
// times the smallest window, tilted up to 15 degrees, lit unevenly, and the frame blurred,
// noisy and JPEG-compressed as webcams deliver it. Every cascade runs on every frame.
// A face counts as found when a detection's centre lies inside its true box and the
// detection's width is within a factor 1.5 of the true width; every detection that finds
// no face is a false detection. The "shown" columns count the same after Haarscan's record
// rules (three faces wanted, nested rectangles suppressed), which is what the user sees.
// The pairwise table counts the faces one cascade finds and another misses (McNemar's test
// on it tells whether a difference in the found rate is more than chance).
//
// The true box of a source picture is the median of the boxes that the cascades find on the
// picture alone (doubled in size, dense search: scale 1.05, three neighbours), where at least
// two cascades agree; otherwise the person's median box, relative to the picture. The
// measured runs use other scales, backgrounds and settings, so this consensus only fixes
// where the face is; --truth-sheet draws the boxes for checking by eye (green: consensus,
// red: the person's box), --dump writes frames with the true boxes in green and each
// cascade's detections in its own colour (the first dozen and up to 40 with an error, of
// cascade K only with --dump-of K).
#include "HaarscanEngine.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The settings of Haarscan_Detect.
const double kScaleFactor = 1.1;
const int kMinNeighbours = 2;
// OpenCV documents this flag as having meaning for cascades in the old file format only. main
// therefore repeats a sample of the frames with flags 0 and reports whether the result changes.
const int kFlags = cv::CASCADE_DO_CANNY_PRUNING;

// One picture of a database. The face box is in pixels of the picture as loaded. It has width 0
// until FindTruth sets it, and pictures that still have width 0 after that are dropped, so later
// code may divide by the width.
struct Source {
    cv::Mat image;  // BGR
    cv::Rect2d face;
    bool fromFaces94 = false;
    // True when at least two cascades agreed on the box. False after FindTruth means that the box
    // was borrowed from the person's other pictures.
    bool consensus = false;
    std::string person;
    std::string name;
};

// A face as pasted, in frame pixels. PasteFace fills it from the rounded paste position, so the
// box matches the pixels that were drawn.
struct TrueFace {
    cv::Rect2d box;
    bool fromFaces94 = false;
};

struct Frame {
    cv::Mat image;
    std::vector<TrueFace> faces;
};

// One cascade and its running counts. The position in main's vector is the cascade's identity: it
// indexes found, faceFound, onlyFoundBy and the dump colours, and it is the K of --dump-of.
struct Tally {
    std::string name;
    bool loaded = false;
    cv::CascadeClassifier cascade;
    // [size][source]: faces and found faces; size 0 640 × 480, 1 320 × 240; source 0 faces94, 1 ORL
    long faces[2][2] = {};
    long found[2][2] = {};
    long falses[2][2] = {};  // [size][0 frames with faces, 1 empty frames]
    // Indexed like falses, by size and by frame kind, because it is the divisor for falses. With
    // the default counts each row ends as 300 and 100.
    long frames[2][2] = {};
    // The same after the record rules of the program's detection worker (three wanted,
    // nested rectangles suppressed): what the user is shown.
    long shownFound = 0;
    // Indexed by frame kind alone, with both sizes added together.
    long shownFalses[2] = {};
    // Indexed by size. It holds the time of the measured detection calls, without composing,
    // matching or the flag check.
    double seconds[2] = {};
    long flagDifferences = 0;
    long flagChecks = 0;
};

// Takes the vector by value, so the sort leaves the caller's order alone; FindTruth relies on this
// because cx, cy and w stay parallel. The vector must not be empty. The values 3, 9, 5 give 5, and
// 4, 10 give 7.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The order of a directory iterator is unspecified. Sorting fixes the index of each picture, and
// the random choices in ComposeFrame and NonFacePatch are indices, so the same seed needs the same
// order.
std::vector<fs::path> SortedEntries(const fs::path& dir)
{
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Expects one folder per person below each database folder and pictures inside it. A missing
// database is skipped, so a run with one of the two is possible.
void LoadSources(const fs::path& data, std::vector<Source>& sources)
{
    for (const char* db : {"faces94", "orl"}) {
        const fs::path root = data / db;
        if (!fs::is_directory(root))
            continue;
        for (const auto& person : SortedEntries(root)) {
            if (!fs::is_directory(person))
                continue;
            for (const auto& file : SortedEntries(person)) {
                cv::Mat img = cv::imread(file.string(), cv::IMREAD_COLOR);
                // imread returns an empty matrix for a file it cannot decode, which lets other
                // files lie among the pictures.
                if (img.empty())
                    continue;
                Source s;
                s.image = img;
                s.fromFaces94 = std::strcmp(db, "faces94") == 0;
                // The database name is part of the key, so equally named folders of the two
                // databases do not share a median box in FindTruth.
                s.person = std::string(db) + "/" + person.filename().string();
                s.name = s.person + "/" + file.filename().string();
                sources.push_back(std::move(s));
            }
        }
    }
}

// Works in two passes: first a vote among the cascades on each picture, then a fallback that needs
// the results of the whole first pass. It removes pictures from sources, so the caller must take
// any count of loaded pictures beforehand.
void FindTruth(std::vector<Source>& sources, std::vector<Tally>& cascades)
{
    for (Source& s : sources) {
        cv::Mat big;
        cv::resize(s.image, big, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
        std::vector<cv::Rect2d> boxes;
        for (Tally& t : cascades) {
            if (!t.loaded)
                continue;
            std::vector<cv::Rect> found;
            // For a picture 92 pixels wide, the doubled copy has 184 columns and the smallest
            // window is 61, about 30 pixels in the original.
            const int least = big.cols / 3;  // the databases' faces fill most of the picture
            t.cascade.detectMultiScale(big, found, 1.05, 3, 0, cv::Size(least, least));
            if (found.empty())
                continue;
            // One box per cascade is kept, so a cascade with many detections has no more weight in
            // the vote than one with a single detection.
            const auto largest = *std::max_element(found.begin(), found.end(),
                                                   [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
            // Halving brings the box back from the doubled copy to the pixels of the original
            // picture.
            boxes.emplace_back(largest.x / 2.0, largest.y / 2.0, largest.width / 2.0, largest.height / 2.0);
        }
        if (boxes.empty())
            continue;
        std::vector<double> cx, cy, w;
        for (const auto& b : boxes) {
            cx.push_back(b.x + b.width / 2);
            cy.push_back(b.y + b.height / 2);
            w.push_back(b.width);
        }
        // These first medians include the outliers and serve as the reference for rejecting them.
        // The final box comes from a second round of medians over the boxes that remain.
        const double mcx = Median(cx), mcy = Median(cy), mw = Median(w);
        std::vector<double> acx, acy, aw;
        for (size_t i = 0; i < boxes.size(); ++i) {
            // With widths 60, 62 and 100 the median is 62, so widths between about 47.7 and 80.6
            // pass and the 100 is rejected. The centre may be up to 15.5 pixels from the median
            // centre.
            if (std::hypot(cx[i] - mcx, cy[i] - mcy) < 0.25 * mw && w[i] < 1.3 * mw && w[i] > mw / 1.3) {
                acx.push_back(cx[i]);
                acy.push_back(cy[i]);
                aw.push_back(w[i]);
            }
        }
        // A lone box agrees with itself, so two survivors are the least that counts as agreement.
        // The picture is then left for the fallback below.
        if (acx.size() < 2)
            continue;
        const double fw = Median(aw);
        // The consensus box is square, with the median width as both sides around the median
        // centre.
        s.face = cv::Rect2d(Median(acx) - fw / 2, Median(acy) - fw / 2, fw, fw);
        s.consensus = true;
    }
    // Pictures without a consensus take their person's median box relative to the picture.
    std::map<std::string, std::vector<cv::Rect2d>> relative;
    for (const Source& s : sources)
        if (s.consensus)
            relative[s.person].emplace_back(s.face.x / s.image.cols, s.face.y / s.image.rows,
                                            s.face.width / s.image.cols, s.face.height / s.image.rows);
    for (Source& s : sources) {
        if (s.consensus)
            continue;
        const auto it = relative.find(s.person);
        // A person without a single consensus picture offers nothing to borrow. The face keeps
        // width 0 and the picture is erased below.
        if (it == relative.end())
            continue;
        std::vector<double> x, y, w, h;
        for (const auto& r : it->second) {
            x.push_back(r.x);
            y.push_back(r.y);
            w.push_back(r.width);
            h.push_back(r.height);
        }
        s.face = cv::Rect2d(Median(x) * s.image.cols, Median(y) * s.image.rows, Median(w) * s.image.cols,
                            Median(h) * s.image.rows);
    }
    // From here on each source has a box of positive width, which PasteFace and ComposeFrame need
    // as a divisor.
    sources.erase(std::remove_if(sources.begin(), sources.end(), [](const Source& s) { return s.face.width <= 0; }),
                  sources.end());
}

cv::Scalar MutedColour(std::mt19937& rng)
{
    std::uniform_int_distribution<int> c(40, 220);
    return cv::Scalar(c(rng), c(rng), c(rng));
}

// A linear ramp between two colours over a rectangle, in a random direction.
void FillGradient(cv::Mat& img, const cv::Rect& r, const cv::Scalar& a, const cv::Scalar& b, double angle)
{
    // The position along the ramp is the projection on the direction (dx, dy). base is the
    // smallest projection in the rectangle and span the whole extent plus one, which keeps t from
    // 0 to just below 1. At angle pi and width 100, base is -100 and span 101, so t falls from
    // 100/101 at the left to 1/101 at the right.
    const double dx = std::cos(angle), dy = std::sin(angle);
    const double span = std::abs(dx) * r.width + std::abs(dy) * r.height + 1;
    const double base = std::min(0.0, dx * r.width) + std::min(0.0, dy * r.height);
    for (int y = r.y; y < r.y + r.height; ++y) {
        auto* row = img.ptr<cv::Vec3b>(y);
        for (int x = r.x; x < r.x + r.width; ++x) {
            const double t = (dx * (x - r.x) + dy * (y - r.y) - base) / span;
            for (int c = 0; c < 3; ++c)
                row[x][c] = cv::saturate_cast<uchar>(a[c] + t * (b[c] - a[c]));
        }
    }
}

// Texture that a room offers: blurred noise at a random grain (fabric, wood, plaster).
cv::Mat NoiseTexture(cv::Size size, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(0, 1);
    // The noise is drawn at the size divided by the grain and then enlarged, so a bigger grain
    // gives coarser spots. At grain 7 a texture 140 pixels wide starts from 20 random columns. The
    // floor of 2 keeps the small picture from becoming empty.
    const double grain = 1 + 6 * u(rng);
    cv::Mat small(std::max(2, int(size.height / grain)), std::max(2, int(size.width / grain)), CV_8UC3);
    cv::randu(small, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat tex;
    cv::resize(small, tex, size, 0, 0, cv::INTER_CUBIC);
    cv::GaussianBlur(tex, tex, cv::Size(0, 0), 0.8);
    const cv::Scalar tint = MutedColour(rng);
    // The tint outweighs the noise, 65 to 35 percent, which keeps the texture near one colour
    // instead of full-range speckle.
    cv::addWeighted(tex, 0.35, cv::Mat(size, CV_8UC3, tint), 0.65, 0, tex);
    return tex;
}

// A picture region without the face: the strip beside or above the true box, scaled up.
cv::Mat NonFacePatch(const std::vector<Source>& sources, std::mt19937& rng)
{
    // Tries a random picture and side each time, because the strip next to a face may be too thin
    // to use. After 20 failures it returns an empty matrix, which Background skips. sources must
    // not be empty.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const Source& s = sources[std::uniform_int_distribution<size_t>(0, sources.size() - 1)(rng)];
        const cv::Rect face(s.face);
        const cv::Rect pic(0, 0, s.image.cols, s.image.rows);
        // The strips right of and below the face are deliberately oversized; the intersection with
        // the picture trims them. A strip that lies wholly outside becomes an empty rectangle and
        // fails the size test below. Two pixels next to the box are left out.
        std::vector<cv::Rect> candidates = {
            cv::Rect(0, 0, std::max(0, face.x - 2), s.image.rows) & pic,
            cv::Rect(face.br().x + 2, 0, s.image.cols, s.image.rows) & pic,
            cv::Rect(0, 0, s.image.cols, std::max(0, face.y - 2)) & pic,
            cv::Rect(0, face.br().y + 2, s.image.cols, s.image.rows) & pic,
        };
        const cv::Rect r = candidates[std::uniform_int_distribution<size_t>(0, 3)(rng)];
        if (r.width >= 12 && r.height >= 12)
            return s.image(r).clone();
    }
    return cv::Mat();
}

void PastePatch(cv::Mat& frame, const cv::Mat& patch, cv::Point at)
{
    // Clips the patch to the frame and copies the matching part. A 50 x 50 patch at (-10, 5) gives
    // a target of 40 x 50 at (0, 5), taken from (10, 0) in the patch.
    const cv::Rect dst = cv::Rect(at, patch.size()) & cv::Rect(0, 0, frame.cols, frame.rows);
    if (dst.area() > 0)
        patch(cv::Rect(dst.tl() - at, dst.size())).copyTo(frame(dst));
}

// Paints from back to front: gradient, rectangles, picture patches, blobs. Later layers may cover
// earlier ones, and ComposeFrame pastes the faces on top of the finished room, so nothing painted
// here can hide a true face.
cv::Mat Background(cv::Size size, const std::vector<Source>& sources, bool cluttered, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(0, 1);
    cv::Mat img(size, CV_8UC3);
    FillGradient(img, cv::Rect(0, 0, size.width, size.height), MutedColour(rng), MutedColour(rng), u(rng) * 2 * CV_PI);
    // Gives 4 to 10 rectangles, since u stays below 1.
    const int rects = 4 + int(u(rng) * 7);
    for (int i = 0; i < rects; ++i) {
        const int w = int(size.width * (0.05 + 0.45 * u(rng)));
        const int h = int(size.height * (0.05 + 0.45 * u(rng)));
        // The position is drawn from the space left after subtracting the width and height, so r
        // lies inside the picture. The views img(r) below depend on that.
        const cv::Rect r(int(u(rng) * (size.width - w)), int(u(rng) * (size.height - h)), w, h);
        const double kind = u(rng);
        if (kind < 0.55) {  // furniture, doors, posters
            const cv::Scalar c = MutedColour(rng);
            FillGradient(img, r, c, c * (0.6 + 0.5 * u(rng)), u(rng) * 2 * CV_PI);
            if (u(rng) < 0.5)
                cv::rectangle(img, r, c * 0.5, 1 + int(u(rng) * 3));
        } else if (kind < 0.7) {  // a window with its bars
            img(r).setTo(cv::Scalar::all(200 + 55 * u(rng)));
            cv::line(img, cv::Point(r.x + w / 2, r.y), cv::Point(r.x + w / 2, r.y + h), cv::Scalar::all(90), 3);
            cv::line(img, cv::Point(r.x, r.y + h / 2), cv::Point(r.x + w, r.y + h / 2), cv::Scalar::all(90), 3);
        } else if (kind < 0.85) {  // shelves and stripes
            const int pitch = 4 + int(u(rng) * 20);
            const cv::Scalar a = MutedColour(rng), b = MutedColour(rng);
            // x advances by exactly one pitch, so x / pitch rises by one and the colours
            // alternate: with pitch 10 from x = 35 the quotients are 3, 4, 5. The width is cut at
            // the right edge of r for the last stripe.
            for (int x = r.x; x < r.x + w; x += pitch)
                cv::rectangle(img, cv::Rect(x, r.y, std::min(pitch / 2 + 1, r.x + w - x), h), (x / pitch) % 2 ? a : b,
                              cv::FILLED);
        } else {
            NoiseTexture(r.size(), rng).copyTo(img(r));
        }
    }
    const int patches = cluttered ? 2 + int(u(rng) * 4) : int(u(rng) * 2);
    for (int i = 0; i < patches; ++i) {
        cv::Mat p = NonFacePatch(sources, rng);
        if (p.empty())
            continue;
        // The factor grows with the frame width, so patches cover a similar share of both sizes:
        // 0.5 to 3 at 320 pixels, 1 to 6 at 640.
        const double s = (0.5 + 2.5 * u(rng)) * size.width / 320.0;
        cv::resize(p, p, cv::Size(), s, s, cv::INTER_LINEAR);
        // The random point is the centre of the patch, which may therefore hang over the frame's
        // edge; PastePatch clips it.
        PastePatch(img, p, cv::Point(int(u(rng) * size.width) - p.cols / 2, int(u(rng) * size.height) - p.rows / 2));
    }
    const int blobs = cluttered ? 1 + int(u(rng) * 3) : 0;
    for (int i = 0; i < blobs; ++i) {  // skin-coloured shapes without a face
        // Channels are in BGR order, so the last and largest range is red.
        const cv::Scalar skin(90 + 60 * u(rng), 120 + 60 * u(rng), 170 + 70 * u(rng));
        const int ax = int(size.width * (0.05 + 0.12 * u(rng)));
        cv::ellipse(img, cv::Point(int(u(rng) * size.width), int(u(rng) * size.height)), cv::Size(ax, int(ax * 1.3)),
                    0, 0, 360, skin, cv::FILLED, cv::LINE_AA);
    }
    return img;
}

// Pastes the area around a source face so that the face becomes targetWidth pixels wide with
// its box at the given place; edges are feathered and, for the green-screen pictures,
// sometimes the green is keyed out so that the room shows around the head.
struct Look {
    bool mirror = false;
    bool key = false;       // green-screen pictures only
    double tilt = 0;        // degrees, in the picture plane
    // Applied as value * gain + bias to each channel, before the side light.
    double gain = 1, bias = 0;
    double lightLeft = 1, lightRight = 1;  // side light across the face
};

// Cuts out the head, mirrors, scales and relights it, builds a matching alpha mask, tilts both and
// blends them into the frame. The face box is carried through each step that moves it, so truth
// can be given in frame pixels. The source picture is not changed, because the crop is cloned.
void PasteFace(cv::Mat& frame, const Source& s, double targetWidth, cv::Point2d faceAt, const Look& look,
               TrueFace& truth)
{
    const cv::Rect2d f = s.face;
    // Takes more than the face box, so that hair, ears and chin come along and the feathered rim
    // falls outside the face where the picture has room. Where it has not, the crop ends at the
    // picture's edge.
    cv::Rect crop(cv::Point(int(f.x - 0.5 * f.width), int(f.y - 0.6 * f.height)),
                  cv::Point(int(f.br().x + 0.5 * f.width), int(f.br().y + 0.8 * f.height)));
    crop &= cv::Rect(0, 0, s.image.cols, s.image.rows);
    cv::Mat patch = s.image(crop).clone();
    // From here the box is relative to the crop.
    cv::Rect2d face(f.x - crop.x, f.y - crop.y, f.width, f.height);
    if (look.mirror) {
        cv::flip(patch, patch, 1);
        // In a patch 100 wide, a face at 20 with width 50 moves to 100 - 20 - 50 = 30.
        face.x = patch.cols - face.x - face.width;
    }
    const double scale = targetWidth / f.width;
    cv::Mat scaled;
    cv::resize(patch, scaled, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    // In floating point, values below 0 or above 255 survive the gain, bias and side light. They
    // are clipped once, when the blended pixel is stored.
    scaled.convertTo(scaled, CV_32FC3, look.gain, look.bias);
    face = cv::Rect2d(face.x * scale, face.y * scale, face.width * scale, face.height * scale);
    for (int x = 0; x < scaled.cols; ++x) {
        const double t = double(x) / std::max(1, scaled.cols - 1);
        // The factor runs linearly across the patch. Mirroring came first, so lightLeft is the
        // left side as seen in the frame.
        scaled.col(x) *= look.lightLeft + t * (look.lightRight - look.lightLeft);
    }

    cv::Mat alpha(scaled.size(), CV_32F);
    // The feather is 12 percent of the shorter side. For a shorter side of 200 it is 24 pixels: a
    // pixel 6 from the edge gets alpha 0.25, and the outermost row gets 0.
    const double ramp = 0.12 * std::min(scaled.cols, scaled.rows);
    for (int y = 0; y < scaled.rows; ++y)
        for (int x = 0; x < scaled.cols; ++x) {
            const double d = std::min({x, y, scaled.cols - 1 - x, scaled.rows - 1 - y});
            float a = float(std::min(1.0, d / ramp));
            if (look.key) {
                const cv::Vec3f p = scaled.at<cv::Vec3f>(y, x);
                // Measures how far green exceeds the stronger of blue and red. An excess up to 10
                // keeps the pixel, 40 or more removes it, and 25 makes it half transparent. The
                // bias cancels in the difference, while gain and side light scale it.
                const double green = p[1] - std::max(p[0], p[2]);
                a *= float(std::clamp(1.0 - (green - 10) / 30.0, 0.0, 1.0));
            }
            alpha.at<float>(y, x) = a;
        }
    if (look.tilt != 0) {  // turn head and alpha about the face centre; the face box stays
        const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(float(face.x + face.width / 2), float(face.y + face.height / 2)),
                                                  look.tilt, 1.0);
        // The picture repeats its edge pixels, so interpolation at the rim mixes in no black. The
        // alpha gets 0 there instead, so the corners turned in from outside the patch stay
        // invisible.
        cv::warpAffine(scaled, scaled, m, scaled.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        cv::warpAffine(alpha, alpha, m, alpha.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    }
    // Shifts the patch so that the face box, not the patch corner, lands at faceAt. With faceAt
    // (10, 10) and the face at (40, 30) in the patch, at is (-30, -20) and the loop below starts
    // at the frame's edge.
    const cv::Point at(int(std::lround(faceAt.x - face.x)), int(std::lround(faceAt.y - face.y)));
    const cv::Rect dst = cv::Rect(at, scaled.size()) & cv::Rect(0, 0, frame.cols, frame.rows);
    for (int y = dst.y; y < dst.y + dst.height; ++y)
        for (int x = dst.x; x < dst.x + dst.width; ++x) {
            const float a = alpha.at<float>(y - at.y, x - at.x);
            const cv::Vec3f p = scaled.at<cv::Vec3f>(y - at.y, x - at.x);
            cv::Vec3b& q = frame.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c)
                q[c] = cv::saturate_cast<uchar>(a * p[c] + (1 - a) * q[c]);
        }
    truth.box = cv::Rect2d(at.x + face.x, at.y + face.y, face.width, face.height);
    truth.fromFaces94 = s.fromFaces94;
}

// The order follows a camera: optical blur, then sensor noise, then compression. Blurring after
// the noise would smooth the noise away.
void CameraEffects(cv::Mat& frame, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(0, 1);
    const double blur = u(rng) < 0.4 ? 0 : 0.4 + 1.1 * u(rng);
    if (blur > 0)
        cv::GaussianBlur(frame, frame, cv::Size(0, 0), blur);
    // Noise has both signs, so the sum is formed in signed 16-bit values and saturated on the way
    // back to bytes.
    cv::Mat noise(frame.size(), CV_16SC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(2 + 6 * u(rng)));
    cv::Mat f16;
    frame.convertTo(f16, CV_16SC3);
    f16 += noise;
    f16.convertTo(frame, CV_8UC3);
    // Webcam drivers hand over compressed frames.
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, 35 + int(55 * u(rng))});
    frame = cv::imdecode(jpeg, cv::IMREAD_COLOR);
}

// Builds the room, pastes the faces where they do not crowd each other, and runs the camera
// effects over the whole, so pasted heads and room share the same blur, noise and compression.
// Adding or removing a draw from rng changes the choices that follow it in the frame.
Frame ComposeFrame(cv::Size size, const std::vector<Source>& faces94, const std::vector<Source>& orl,
                   const std::vector<Source>& all, bool withFaces, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(0, 1);
    Frame fr;
    // Empty frames are all cluttered, to provoke false detections; of the face frames about 30
    // percent are.
    fr.image = Background(size, all, !withFaces || u(rng) < 0.3, rng);
    if (withFaces) {
        const double k = u(rng);
        const int wanted = k < 0.55 ? 1 : k < 0.85 ? 2 : 3;
        // Equals the minimum window that main gives the detector, 128 or 64 pixels. The two must
        // stay equal, or the promised face sizes relative to the window no longer hold.
        const double minSide = size.width / 5;
        std::vector<cv::Rect2d> taken;
        for (int i = 0; i < wanted; ++i) {
            // When one database is missing the other supplies every face; with both present about
            // 60 percent come from faces94.
            const bool useFaces94 = orl.empty() || (!faces94.empty() && u(rng) < 0.6);
            const auto& pool = useFaces94 ? faces94 : orl;
            const Source& s = pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
            // At 640 pixels a single face is 147 to 282 wide. With two or three wanted the upper
            // limit drops to about 218, which leaves room for them side by side.
            const double width = minSide * (1.15 + (wanted == 1 ? 1.05 : 0.55) * u(rng));
            // If no free place turns up in 60 tries the face is left out, so a frame may hold
            // fewer faces than wanted. The statistics count fr.faces, not the wish.
            for (int attempt = 0; attempt < 60; ++attempt) {
                const double h = width * s.face.height / s.face.width;
                const cv::Rect2d box(u(rng) * (size.width - width), u(rng) * (size.height - h), width, h);
                // The box widened by 30 percent on each side, hence 1.6 times its size. It must
                // not touch an earlier face box, which limits how much a later head covers an
                // earlier face.
                const cv::Rect2d margin(box.x - 0.3 * width, box.y - 0.3 * h, 1.6 * width, 1.6 * h);
                bool clear = true;
                for (const auto& t : taken)
                    clear = clear && (t & margin).area() == 0;
                if (!clear)
                    continue;
                Look look;
                look.mirror = u(rng) < 0.5;
                look.key = s.fromFaces94 && u(rng) < 0.5;
                look.tilt = -15 + 30 * u(rng);
                look.gain = 0.55 + 0.65 * u(rng);
                look.bias = -25 + 50 * u(rng);
                if (u(rng) < 0.4) {
                    look.lightLeft = 0.5 + 0.6 * u(rng);
                    look.lightRight = 0.5 + 0.6 * u(rng);
                }
                TrueFace truth;
                PasteFace(fr.image, s, width, box.tl(), look, truth);
                // The next face is tested against the box as really placed.
                taken.push_back(truth.box);
                fr.faces.push_back(truth);
                break;
            }
        }
    }
    CameraEffects(fr.image, rng);
    return fr;
}

// Which true faces the detections find, and how many detections find none.
long Match(const Frame& fr, const std::vector<cv::Rect>& found, std::vector<bool>& faceFound)
{
    // Sized by the faces even when nothing is found, because main indexes it by face.
    faceFound.assign(fr.faces.size(), false);
    std::vector<bool> used(found.size(), false);
    for (size_t f = 0; f < fr.faces.size(); ++f) {
        const cv::Rect2d& box = fr.faces[f].box;
        for (size_t i = 0; i < found.size(); ++i) {
            if (used[i])
                continue;
            const cv::Rect& d = found[i];
            const cv::Point2d c(d.x + d.width / 2.0, d.y + d.height / 2.0);
            const double ratio = d.width / box.width;
            // For a true width of 150, detection widths from 100 to 225 pass.
            if (box.contains(c) && ratio <= 1.5 && ratio >= 1 / 1.5) {
                // A detection serves one face, and a face takes the first detection that fits. A
                // second detection on the same face stays unused and is counted as false by the
                // return value.
                used[i] = faceFound[f] = true;
                break;
            }
        }
    }
    return std::count(used.begin(), used.end(), false);
}

// The rectangles that the program's detection worker gets: three wanted, multi-face mode.
std::vector<cv::Rect> Shown(std::vector<cv::Rect> found)
{
    FaceRectArray3 record;
    // The count goes in as the number of faces wanted, and it bounds the loop that reads the
    // rectangles back.
    record.array.count = 3;
    std::vector<cv::Rect> out;
    PutInScanOrder(found);
    if (ApplyDetections(found, &record.array, 0) == 0)
        return out;
    for (int i = 0; i < record.array.count; ++i) {
        const FaceRect& r = record.array.rects[i];
        // Right and bottom are inclusive here: left 10 and right 109 make a width of 100.
        out.emplace_back(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1);
    }
    return out;
}

void Dump(const fs::path& dir, const std::string& name, const Frame& fr, const std::vector<Tally>& cascades,
          const std::vector<std::vector<cv::Rect>>& found)
{
    // In BGR order: red, blue, amber and magenta for cascades 0 to 3. Green is left to the true
    // boxes.
    static const cv::Scalar colours[] = {{0, 0, 255}, {255, 0, 0}, {0, 200, 255}, {255, 0, 255}};
    cv::Mat out = fr.image.clone();
    for (const auto& f : fr.faces)
        cv::rectangle(out, cv::Rect(f.box), cv::Scalar(0, 255, 0), 2);
    // Each cascade's boxes are shifted by its index in pixels, so that equal detections do not
    // cover each other. A cascade that did not load has an empty list here.
    for (size_t c = 0; c < cascades.size(); ++c)
        for (const auto& r : found[c])
            cv::rectangle(out, r + cv::Point(int(c), int(c)), colours[c % 4], 1);
    cv::imwrite((dir / (name + ".png")).string(), out);
}

void TruthSheet(const std::string& file, const std::vector<Source>& sources)
{
    const int cell = 100, cols = 20;
    // Rounds up, so 45 pictures take 3 rows of 20.
    const int rows = int((sources.size() + cols - 1) / cols);
    cv::Mat sheet(rows * cell, cols * cell, CV_8UC3, cv::Scalar::all(0));
    for (size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        // Scales the longer side to the cell, so a picture of 92 x 112 becomes about 82 x 100 and
        // fits its place without distortion.
        const double k = double(cell) / std::max(s.image.cols, s.image.rows);
        cv::Mat small;
        cv::resize(s.image, small, cv::Size(), k, k, cv::INTER_AREA);
        const cv::Rect2d f = s.face;
        cv::rectangle(small, cv::Rect(int(f.x * k), int(f.y * k), int(f.width * k), int(f.height * k)),
                      s.consensus ? cv::Scalar(0, 255, 0) : cv::Scalar(0, 0, 255), 1);
        small.copyTo(sheet(cv::Rect(int(i % cols) * cell, int(i / cols) * cell, small.cols, small.rows)));
    }
    cv::imwrite(file, sheet);
}

// A zero divisor yields 0, so a run without face frames or without empty frames still prints its
// table.
double Percent(long a, long b) { return b > 0 ? 100.0 * a / b : 0.0; }
double PerFrame(long a, long b) { return b > 0 ? double(a) / b : 0.0; }

}  // namespace

// Loads cascades and pictures, fixes the true boxes, then measures frame by frame and prints the
// tables. It returns 2 for bad arguments and 1 when there are no pictures.
int main(int argc, char** argv)
{
    const char* env = std::getenv("VIZARA_TEST_DATA");
    fs::path data = env != nullptr ? env : "";
    fs::path cascadeDir = "/usr/share/opencv4/haarcascades";
    int framesPerSize = 300, emptyPerSize = 100, dumpLimit = 0, dumped = 0, dumpOf = -1;
    unsigned seed = 2001;
    fs::path dumpDir;
    std::string truthSheet;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Null for the last argument, so an option without its value falls through to the usage
        // message.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--data" && v) data = argv[++i];
        else if (a == "--cascades" && v) cascadeDir = argv[++i];
        else if (a == "--frames" && v) framesPerSize = std::atoi(argv[++i]);
        else if (a == "--empty" && v) emptyPerSize = std::atoi(argv[++i]);
        else if (a == "--seed" && v) seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--dump" && v) { dumpDir = argv[++i]; dumpLimit = 40; }
        else if (a == "--dump-of" && v) dumpOf = std::atoi(argv[++i]);
        else if (a == "--truth-sheet" && v) truthSheet = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--data DIR] [--cascades DIR] [--frames N] [--empty N] [--seed S] "
                                 "[--dump DIR [--dump-of K]] [--truth-sheet FILE]\n", argv[0]);
            return 2;
        }
    }

    std::vector<Tally> cascades;
    // This order gives the cascades their numbers 0 to 3 for --dump-of and for the colours in
    // Dump.
    for (const char* n : {"haarcascade_frontalface_default.xml", "haarcascade_frontalface_alt.xml",
                          "haarcascade_frontalface_alt2.xml", "haarcascade_frontalface_alt_tree.xml"}) {
        Tally t;
        t.name = n;
        try {
            // A cascade that fails, by returning false or by throwing, stays in the list so that
            // the numbers of the others do not shift. The loops skip it and the table says that it
            // does not load.
            t.loaded = t.cascade.load((cascadeDir / n).string());
        } catch (const cv::Exception&) {
            t.loaded = false;
        }
        cascades.push_back(std::move(t));
    }

    std::vector<Source> sources;
    LoadSources(data, sources);
    if (sources.empty()) {
        std::fprintf(stderr, "no face pictures under '%s' (orl/, faces94/); set VIZARA_TEST_DATA or --data\n",
                     data.string().c_str());
        return 1;
    }
    // Taken before FindTruth erases pictures without a box; the difference is printed as "without
    // any".
    const size_t pictures = sources.size();
    FindTruth(sources, cascades);
    const long consensus = std::count_if(sources.begin(), sources.end(), [](const Source& s) { return s.consensus; });
    if (!truthSheet.empty())
        TruthSheet(truthSheet, sources);
    std::vector<Source> faces94, orl;
    // Copying a Source copies the matrix header, and the pixels stay shared with sources. Code
    // that edits a source picture must therefore clone it first, as PasteFace does.
    for (const Source& s : sources)
        (s.fromFaces94 ? faces94 : orl).push_back(s);
    std::printf("%zu pictures, %ld with a consensus box, %zu with the person's box, %zu without any\n", pictures,
                consensus, sources.size() - size_t(consensus), pictures - sources.size());
    if (!dumpDir.empty())
        fs::create_directories(dumpDir);

    // Entry [a][b] counts faces that a finds and b misses. The pair [a][b] and [b][a] is what
    // McNemar's test needs; the diagonal stays 0.
    std::vector<std::vector<long>> onlyFoundBy(cascades.size(), std::vector<long>(cascades.size(), 0));
    const cv::Size sizes[2] = {{640, 480}, {320, 240}};
    for (int si = 0; si < 2; ++si) {
        const cv::Size size = sizes[si];
        const cv::Size minSize(size.width / 5, size.width / 5);
        // The first framesPerSize indices are frames with faces, the rest are empty ones.
        for (int i = 0; i < framesPerSize + emptyPerSize; ++i) {
            // A fresh generator per frame, seeded by seed, size and index, so the choices drawn
            // from it do not depend on how many draws earlier frames made.
            std::mt19937 rng(seed * 7919u + unsigned(si) * 1000003u + unsigned(i));
            const Frame fr = ComposeFrame(size, faces94, orl, sources, i < framesPerSize, rng);
            const int kind = fr.faces.empty() ? 1 : 0;
            std::vector<std::vector<cv::Rect>> found(cascades.size());
            std::vector<std::vector<bool>> faceFound(cascades.size());
            bool wrong = false;
            for (size_t c = 0; c < cascades.size(); ++c) {
                Tally& t = cascades[c];
                if (!t.loaded)
                    continue;
                // The steady clock cannot jump back, and the interval encloses nothing but the
                // detection call.
                const auto start = std::chrono::steady_clock::now();
                t.cascade.detectMultiScale(fr.image, found[c], kScaleFactor, kMinNeighbours, kFlags, minSize);
                t.seconds[si] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                ++t.frames[si][kind];
                const long falses = Match(fr, found[c], faceFound[c]);
                t.falses[si][kind] += falses;
                for (size_t f = 0; f < fr.faces.size(); ++f) {
                    const int src = fr.faces[f].fromFaces94 ? 0 : 1;
                    // Faces are counted for each cascade separately, although the loaded ones all
                    // see the same frames. This lets each row of the table be computed from its
                    // own Tally.
                    ++t.faces[si][src];
                    t.found[si][src] += faceFound[c][f];
                }
                std::vector<bool> shownFound;
                t.shownFalses[kind] += Match(fr, Shown(found[c]), shownFound);
                t.shownFound += std::count(shownFound.begin(), shownFound.end(), true);
                // Decides whether the frame deserves a dump: a false detection or a missed face,
                // by any loaded cascade or by the one chosen with --dump-of.
                if (dumpOf < 0 || size_t(dumpOf) == c)
                    wrong = wrong || falses > 0 || std::count(faceFound[c].begin(), faceFound[c].end(), false) > 0;
                if (i % 10 == 0) {  // does the pruning flag change anything for this cascade format?
                    std::vector<cv::Rect> plain;
                    t.cascade.detectMultiScale(fr.image, plain, kScaleFactor, kMinNeighbours, 0, minSize);
                    // Sorted as a copy, since Dump still uses found[c]. The order in which the
                    // detector returns rectangles must not count as a difference.
                    std::vector<cv::Rect> pruned = found[c];
                    const auto order = [](const cv::Rect& a, const cv::Rect& b) {
                        return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
                    };
                    std::sort(plain.begin(), plain.end(), order);
                    std::sort(pruned.begin(), pruned.end(), order);
                    ++t.flagChecks;
                    t.flagDifferences += plain != pruned;
                }
            }
            for (size_t a = 0; a < cascades.size(); ++a)
                for (size_t b = 0; b < cascades.size(); ++b)
                    if (cascades[a].loaded && cascades[b].loaded)
                        for (size_t f = 0; f < fr.faces.size(); ++f)
                            onlyFoundBy[a][b] += faceFound[a][f] && !faceFound[b][f];
            // The first 12 frames of each size are dumped regardless. Later ones need an error and
            // share a single limit of 40 across both sizes, because dumped is not reset.
            if (!dumpDir.empty() && (i < 12 || (wrong && dumped < dumpLimit))) {
                dumped += i >= 12;
                Dump(dumpDir, std::to_string(size.width) + "_" + std::to_string(i), fr, cascades, found);
            }
        }
    }

    std::printf("\nSettings: scale 1.1, min neighbours 2, Canny pruning flag, min size W/5 x W/5; %d face frames "
                "and %d empty frames per size, seed %u; OpenCV %s, %d threads\n\n",
                framesPerSize, emptyPerSize, seed, CV_VERSION, cv::getNumThreads());
    std::printf("| cascade | found | 640x480 | 320x240 | faces94 | ORL | false / face frame | false / empty frame "
                "| shown: found | shown: false / frame | ms / frame 640x480 | ms / frame 320x240 |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Tally& t : cascades) {
        if (!t.loaded) {
            std::printf("| %s | does not load | | | | | | | | | | |\n", t.name.c_str());
            continue;
        }
        // Adds up a 2 x 2 count table, where a negative index means both values. sum(t.found, 0,
        // -1) is found[0][0] + found[0][1], the faces found at 640 x 480.
        auto sum = [](const long a[2][2], int first, int second) {
            long total = 0;
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    if ((first < 0 || first == i) && (second < 0 || second == j))
                        total += a[i][j];
            return total;
        };
        // Face frames and empty frames together, the divisor for the false detections shown to the
        // user.
        const long frames = sum(t.frames, -1, -1);
        std::printf("| %s | %.1f %% | %.1f %% | %.1f %% | %.1f %% | %.1f %% | %.3f | %.3f | %.1f %% | %.3f | %.1f | %.1f |\n",
                    t.name.c_str(), Percent(sum(t.found, -1, -1), sum(t.faces, -1, -1)),
                    Percent(sum(t.found, 0, -1), sum(t.faces, 0, -1)), Percent(sum(t.found, 1, -1), sum(t.faces, 1, -1)),
                    Percent(sum(t.found, -1, 0), sum(t.faces, -1, 0)), Percent(sum(t.found, -1, 1), sum(t.faces, -1, 1)),
                    PerFrame(sum(t.falses, -1, 0), sum(t.frames, -1, 0)), PerFrame(sum(t.falses, -1, 1), sum(t.frames, -1, 1)),
                    Percent(t.shownFound, sum(t.faces, -1, -1)), PerFrame(t.shownFalses[0] + t.shownFalses[1], frames),
                    1000 * t.seconds[0] / std::max(1L, sum(t.frames, 0, -1)),
                    1000 * t.seconds[1] / std::max(1L, sum(t.frames, 1, -1)));
    }
    long faces = 0;
    // The loaded cascades have seen the same faces, so the first one's total stands for all. It
    // stays 0 when none loads.
    for (const Tally& t : cascades)
        if (t.loaded) {
            faces = t.faces[0][0] + t.faces[0][1] + t.faces[1][0] + t.faces[1][1];
            break;
        }
    std::printf("\n%ld faces in all. Faces found by the row's cascade and missed by the column's:\n\n|  |", faces);
    for (const Tally& t : cascades)
        std::printf(" %s |", t.name.c_str());
    std::printf("\n|---|");
    for (size_t c = 0; c < cascades.size(); ++c)
        std::printf("---|");
    std::printf("\n");
    // Rows and columns include cascades that did not load; their entries are 0 because nothing was
    // counted for them.
    for (size_t a = 0; a < cascades.size(); ++a) {
        std::printf("| %s |", cascades[a].name.c_str());
        for (size_t b = 0; b < cascades.size(); ++b)
            std::printf(" %ld |", onlyFoundBy[a][b]);
        std::printf("\n");
    }
    std::printf("\nResults (as sets) with flags 0 instead of the Canny pruning flag differed on:");
    for (const Tally& t : cascades)
        if (t.loaded)
            std::printf(" %s %ld/%ld;", t.name.c_str(), t.flagDifferences, t.flagChecks);
    std::printf("\n");
    return 0;
}
