// Labeled Faces in the Wild (G. B. Huang, M. Ramesh, T. Berg and E. Learned-Miller, UMass
// technical report 07-49, 2007) for the deep recogniser.
//
// Every picture is described once, on two threads, from the box the detector finds nearest
// its centre (the set's face is centred; other faces may appear). Verification follows the
// set's protocol: the threshold is chosen on four folds and measured on the fifth, a pair
// with a face not found counting as wrong. The open set enrols the first five pictures of
// each person with ten or more as a member, asks the rest of theirs, and asks the first
// picture of every other person as a stranger, naming with Embedkit_MemberDistance and
// Embedkit_Named as the program is to name faces.
#include "Lfw.h"

#include <Embedkit.h>
#include <Haarscan.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace quality {

namespace {

// One picture file of a person and what the description run leaves for it. The descriptor d is
// resized before Embedkit_Describe is called, so a failed description leaves a sized vector
// behind: test found, not whether d is empty. Members, asked pictures and surveys keep bare
// pointers into this data, so the picture list must not grow, and d must not be resized, once
// those pointers have been taken.
struct Picture {
    std::string person;
    int number = 0;
    bool found = false;
    std::vector<float> d;
};

struct Pair {
    int a, b;  // indices into the pictures
    bool same;
    int fold;
};

// The detector's box nearest the picture's centre; false when it finds none.
bool FindBox(const cv::Mat& bgr, bool deep, int box[4])
{
    // Both threads of DescribeAll come through here, so this one mutex makes them take turns at
    // Haarscan. The Embedkit branch runs without it.
    static std::mutex haarscan;  // one detection at a time
    const int w = bgr.cols, h = bgr.rows;
    std::vector<std::array<int, 4>> boxes;
    if (deep) {
        int faces[4 * 8];
        // A negative return, like zero, leaves the loop without a turn, so boxes stays empty and
        // the function reports no face. No row stride is passed to either detector, so the rows of
        // the image must lie back to back, as they do in a Mat from imread.
        const int n = Embedkit_Detect(bgr.data, w, h, faces, nullptr, 8);
        for (int i = 0; i < n; ++i)
            boxes.push_back({faces[4 * i], faces[4 * i + 1], faces[4 * i + 2], faces[4 * i + 3]});
    } else {
        // The byte member stretches the storage past the array header so that eight rectangles fit
        // behind it. The count is set to that room before the call and read afterwards as the
        // number of boxes.
        union {
            FaceRectArray array;
            char bytes[sizeof(FaceRectArray) + 8 * sizeof(FaceRect)];
        } record{};
        record.array.count = 8;
        std::lock_guard<std::mutex> lock(haarscan);
        if (Haarscan_Detect(bgr.data, &record.array, &w, &h, 0) != 0)
            for (int i = 0; i < record.array.count; ++i) {
                const FaceRect& r = record.array.rects[i];
                boxes.push_back({r.left, r.top, r.right, r.bottom});
            }
    }
    double best = INFINITY;
    for (const auto& b : boxes) {
        const double dx = 0.5 * (b[0] + b[2]) - 0.5 * w, dy = 0.5 * (b[1] + b[3]) - 0.5 * h;
        // Squared distances are enough for a comparison. In a picture 250 wide, a box from 75 to
        // 175 has its centre at 125 and gives dx = 0. The strict comparison keeps the earlier of
        // two equally near boxes, and box is left unwritten when there is none.
        if (dx * dx + dy * dy < best) {
            best = dx * dx + dy * dy;
            std::copy(b.begin(), b.end(), box);
        }
    }
    return !boxes.empty();
}

// Describes the pictures in place with one extra thread and the calling thread. The vector keeps
// its size throughout, and each picture is written by the one thread that claimed its index, so
// the entries need no lock. The joined thread's results are complete when the function returns.
void DescribeAll(const fs::path& dir, std::vector<Picture>& pictures, bool deep)
{
    std::atomic<size_t> next{0};
    auto work = [&] {
        // The atomic post-increment hands out each index once, whichever thread asks, so a slow
        // picture holds up one thread while the other goes on. Each thread stops at its first
        // index past the end.
        for (size_t i = next++; i < pictures.size(); i = next++) {
            Picture& p = pictures[i];
            char file[32];
            std::snprintf(file, sizeof file, "_%04d.jpg", p.number);
            const cv::Mat bgr = cv::imread((dir / p.person / (p.person + file)).string(), cv::IMREAD_COLOR);
            int box[4];
            // An unreadable file and a picture without a box end the same way: found keeps its
            // initial false, and the later counts treat both as a face not found.
            if (bgr.empty() || !FindBox(bgr, deep, box))
                continue;
            p.d.resize(static_cast<size_t>(Embedkit_Length()));
            p.found = Embedkit_Describe(bgr.data, bgr.cols, bgr.rows, box, p.d.data()) != 0;
        }
    };
    std::thread other(work);
    work();
    other.join();
}

// Accuracy of the pairs of the folds chosen (fold mask) at threshold t: same below t,
// different at or above; a pair with a face not found is wrong.
double Accuracy(const std::vector<Pair>& pairs, const std::vector<Picture>& pics, const std::vector<float>& dist,
                unsigned folds, float t)
{
    int n = 0, right = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        // Bit f of the mask stands for fold f, counted from 0. With five folds the full mask is
        // 31, and leaving out fold 2 gives 31 & ~4 = 27.
        if (!(folds & (1u << pairs[i].fold)))
            continue;
        ++n;
        // A pair with a missing face has already been counted in n but adds nothing to right,
        // which is how it becomes wrong at every threshold, whether its people are the same or
        // not.
        if (pics[pairs[i].a].found && pics[pairs[i].b].found)
            right += (dist[i] < t) == pairs[i].same;
    }
    return n ? static_cast<double>(right) / n : 0;
}

// The threshold of best accuracy on those folds, the middle of the best range.
float BestThreshold(const std::vector<Pair>& pairs, const std::vector<Picture>& pics, const std::vector<float>& dist,
                    unsigned folds)
{
    double best = -1;
    float first = 0, last = 0;
    // Tries 0.200 to 1.000 in steps of 0.001. The integer counter keeps rounding errors from
    // building up over the 801 steps.
    for (int k = 200; k <= 1000; ++k) {
        const float t = k * 0.001f;
        const double a = Accuracy(pairs, pics, dist, folds, t);
        // The tolerance of 1e-12 makes accuracies that differ by rounding alone count as equal. A
        // real gain starts a new range at this threshold.
        if (a > best + 1e-12) {
            best = a;
            first = last = t;
        } else if (a > best - 1e-12 && last > t - 0.0015f) {
            // The range grows only while it is unbroken: last must be the step just before t. If
            // 0.500 to 0.504 tie for best, 0.505 is worse and 0.506 ties again, the range stays at
            // 0.500 to 0.504 and the result is 0.502.
            last = t;
        }
    }
    return 0.5f * (first + last);
}

// Counts from one run of Judge. Members named neither rightly nor wrongly are unknown, and that
// remainder includes missedMembers; missedStrangers are already contained in rejected.
struct OpenSetFigures {
    int asked = 0, right = 0, wrong = 0, strangers = 0, rejected = 0, missedMembers = 0, missedStrangers = 0;
};

// The member distance with the spread as a parameter, for the survey (the program's is
// Embedkit_MemberDistance); mean and count per member.
struct Member {
    std::vector<float> mean;
    // Points into the descriptors of the picture list and owns nothing. Copying or moving a Member
    // therefore keeps the pointers good as long as the pictures stay put.
    std::vector<const float*> descriptors;
    float scatter = 0;  // mean squared distance of its descriptors to their mean
};

// Root of the squared distance to the member's mean plus a spread term. The term is the member's
// own scatter, capped at spread * (1 - 1/n): with n = 5 and spread 0.0888 the cap is 0.07104, and
// with one descriptor the term is 0. The division needs at least one descriptor, which RunLfw
// ensures by leaving out members without any.
float SurveyDistance(const float* face, const Member& m, float spread)
{
    float sum = 0;
    for (size_t i = 0; i < m.mean.size(); ++i) {
        const float d = face[i] - m.mean[i];
        sum += d * d;
    }
    const float n = static_cast<float>(m.descriptors.size());
    return std::sqrt(sum + std::min(m.scatter, spread * (1.0f - 1.0f / n)));
}

// A decision rule: the program's (exported functions), or the survey's parameters.
struct Rule {
    // While program is true the three numbers below are ignored, so a plain Rule{} asks for the
    // exported functions.
    bool program = true;
    float threshold = 0, spread = 0, margin = 0;
};

// Finds the nearest and second nearest member and decides whether the face may be named. The index
// in nearest is set even when the answer is no, so it means something to the caller only on true;
// it is -1 when no member is enrolled.
bool Decide(const Rule& rule, const std::vector<Member>& members, const float* face, int& nearest)
{
    float best = INFINITY, second = INFINITY;
    nearest = -1;
    const int length = Embedkit_Length();
    for (size_t m = 0; m < members.size(); ++m) {
        std::vector<float> joined;
        float s;
        if (rule.program) {
            // Embedkit_MemberDistance takes the descriptors as one run of floats, while a Member
            // holds separate pointers, so they are copied end to end for each member asked about.
            joined.reserve(members[m].descriptors.size() * length);
            for (const float* d : members[m].descriptors)
                joined.insert(joined.end(), d, d + length);
            s = Embedkit_MemberDistance(face, joined.data(), static_cast<int>(members[m].descriptors.size()));
        } else {
            s = SurveyDistance(face, members[m], rule.spread);
        }
        if (s < best) {
            // The old best has to move down before it is overwritten, or the runner-up needed for
            // the margin test would be lost.
            second = best;
            best = s;
            nearest = static_cast<int>(m);
        } else if (s < second) {
            second = s;
        }
    }
    if (rule.program)
        return Embedkit_Named(best, second) != 0;
    // The face must be near enough and also clearly nearer than the runner-up: with margin 0.9 and
    // a second distance of 0.60, the best may be at most 0.54. A lone member has no runner-up, so
    // the infinite second passes on the threshold alone.
    return best <= rule.threshold && (std::isinf(second) || best <= rule.margin * second);
}

// Members and questions for the open-set runs. memberFold runs parallel to members and askedFold
// to asked, so each pair of vectors must be extended together.
struct OpenSet {
    std::vector<Member> members;
    std::vector<int> memberFold;
    std::vector<std::pair<int, const Picture*>> asked;  // member index, or -1 for a stranger
    std::vector<int> askedFold;
};

// Puts the questions of the chosen folds to the members of the same folds and counts the outcomes.
// Fewer folds therefore mean fewer members to be confused with, not just fewer questions.
OpenSetFigures Judge(const OpenSet& set, const Rule& rule, unsigned folds)
{
    // Only the members of the folds chosen are enrolled.
    std::vector<Member> enrolled;
    // Decide answers with a position among the enrolled, while the questions carry positions in
    // the whole set; this table translates between them. With members in folds 0, 1, 0 and only
    // fold 0 chosen it reads 0, -1, 1. A member's questions share the member's fold, so an asked
    // member has a real position here.
    std::vector<int> index(set.members.size(), -1);
    for (size_t m = 0; m < set.members.size(); ++m)
        if (folds & (1u << set.memberFold[m])) {
            index[m] = static_cast<int>(enrolled.size());
            enrolled.push_back(set.members[m]);
        }
    OpenSetFigures f;
    for (size_t i = 0; i < set.asked.size(); ++i) {
        if (!(folds & (1u << set.askedFold[i])))
            continue;
        const auto& [member, picture] = set.asked[i];
        if (member < 0) {
            ++f.strangers;
            int nearest;
            if (!picture->found)
                ++f.missedStrangers, ++f.rejected;
            else
                f.rejected += !Decide(rule, enrolled, picture->d.data(), nearest);
            continue;
        }
        ++f.asked;
        if (!picture->found) {
            ++f.missedMembers;
            continue;
        }
        int nearest;
        if (Decide(rule, enrolled, picture->d.data(), nearest)) {
            // A wrong name is counted apart from no name at all: when Decide refuses, neither
            // counter moves and the question falls to the unknown share.
            if (nearest == index[member])
                ++f.right;
            else
                ++f.wrong;
        }
    }
    return f;
}

double Percent(int part, int whole) { return whole ? 100.0 * part / whole : 0; }

void PrintOpenSet(const char* what, const OpenSetFigures& f)
{
    std::printf("  %s: members asked %d: named correctly %.2f %%, wrongly %.2f %%, unknown %.2f %% (faces not found "
                "%d); strangers %d: rejected %.2f %% (faces not found %d, counted rejected)\n",
                what, f.asked, Percent(f.right, f.asked), Percent(f.wrong, f.asked),
                Percent(f.asked - f.right - f.wrong, f.asked), f.missedMembers, f.strangers,
                Percent(f.rejected, f.strangers), f.missedStrangers);
}

}  // namespace

LfwResult RunLfw(const LfwOptions& options)
{
    LfwResult result;
    std::ifstream in(options.dir / "pairs.txt");
    int folds = 0, perFold = 0;
    // The reads must succeed before the numbers are compared. Five is required because the report
    // and the fold masks work with four folds against one.
    if (!(in >> folds >> perFold) || folds != 5 || perFold <= 0) {
        std::fprintf(stderr, "LFW: expected %s starting with '5 300' (five folds of pairs); not found or not so\n",
                     (options.dir / "pairs.txt").string().c_str());
        return result;
    }
    if (options.deepBoxes) {
        // A one-pixel black picture serves as a trial call: zero faces is an acceptable answer,
        // and a negative one means the function is not offered. Asking here stops the run before
        // the long description pass.
        const unsigned char probe[3] = {};
        int box[4];
        if (Embedkit_Detect(probe, 1, 1, box, nullptr, 1) < 0) {
            std::fprintf(stderr, "LFW: --boxes deep needs Embedkit_Detect, which this Embedkit does not offer yet "
                                 "(it returned -1); run without --boxes deep for Haarscan's boxes\n");
            return result;
        }
    }
    // Every picture of the folder, each person's in number order.
    std::vector<Picture> pics;
    std::map<std::pair<std::string, int>, int> byName;
    std::map<std::string, std::vector<int>> byPerson;
    std::vector<fs::path> people;
    for (const auto& entry : fs::directory_iterator(options.dir))
        if (entry.is_directory())
            people.push_back(entry.path());
    // Directory iteration comes in no defined order. Sorting gives the pictures the same indices
    // on each run over the same folder.
    std::sort(people.begin(), people.end());
    for (const fs::path& folder : people) {
        const std::string name = folder.filename().string();
        std::vector<int> numbers;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string file = entry.path().filename().string();
            // The nine extra characters are the underscore, four digits and ".jpg". The number
            // starts after the underscore, and atoi stops at the dot, so "_0012.jpg" gives 12.
            if (file.size() == name.size() + 9 && file.compare(0, name.size(), name) == 0)
                numbers.push_back(std::atoi(file.c_str() + name.size() + 1));
        }
        std::sort(numbers.begin(), numbers.end());
        for (int n : numbers) {
            byName[{name, n}] = static_cast<int>(pics.size());
            byPerson[name].push_back(static_cast<int>(pics.size()));
            pics.push_back({name, n, false, {}});
        }
    }
    // The pairs, and each person's fold.
    std::vector<Pair> pairs;
    std::map<std::string, int> foldOf;
    for (int fold = 0; fold < folds; ++fold)
        for (int i = 0; i < 2 * perFold; ++i) {
            std::string a, b;
            int ia = 0, ib = 0;
            // Each fold lists its same-person pairs first, as one name and two numbers, then as
            // many different pairs with two names. With 300 per fold, i from 0 to 299 is the first
            // kind and 300 to 599 the second.
            if (i < perFold) {
                in >> a >> ia >> ib;
                b = a;
            } else {
                in >> a >> ia >> b >> ib;
            }
            const auto pa = byName.find({a, ia}), pb = byName.find({b, ib});
            // The stream state and both lookups are checked before the iterators are used, so a
            // short or malformed list ends here too.
            if (!in || pa == byName.end() || pb == byName.end()) {
                std::fprintf(stderr, "LFW: pair %d of fold %d (%s %d, %s %d) names a picture not in %s\n", i + 1,
                             fold + 1, a.c_str(), ia, b.c_str(), ib, options.dir.string().c_str());
                return result;
            }
            pairs.push_back({pa->second, pb->second, i < perFold, fold});
            // A name met again takes the fold of its latest pair. The open set uses this to keep a
            // person's pictures in one fold.
            foldOf[a] = fold;
            foldOf[b] = fold;
        }

    const auto start = std::chrono::steady_clock::now();
    DescribeAll(options.dir, pics, options.deepBoxes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int missed = 0;
    for (const Picture& p : pics)
        missed += !p.found;
    std::printf("\nLFW (deep recogniser, %s boxes, the box nearest each picture's centre): %zu pictures of %zu "
                "people described in %.0f s on two threads; no face found in %d (%.2f %%)\n",
                options.deepBoxes ? "Embedkit_Detect" : "Haarscan", pics.size(), people.size(), seconds, missed,
                Percent(missed, static_cast<int>(pics.size())));

    // ---- Verification ----
    std::vector<float> dist(pairs.size(), INFINITY);
    for (size_t i = 0; i < pairs.size(); ++i)
        if (pics[pairs[i].a].found && pics[pairs[i].b].found)
            dist[i] = Embedkit_Distance(pics[pairs[i].a].d.data(), pics[pairs[i].b].d.data());
    const unsigned all = (1u << folds) - 1;
    double sum = 0, sum2 = 0;
    std::printf("  verification, threshold chosen on the other four folds:");
    for (int fold = 0; fold < folds; ++fold) {
        // The mask leaves out the fold measured on the next line, so its pairs have no part in
        // choosing their own threshold.
        const float t = BestThreshold(pairs, pics, dist, all & ~(1u << fold));
        const double a = Accuracy(pairs, pics, dist, 1u << fold, t);
        sum += a;
        sum2 += a * a;
        std::printf("  fold %d %.2f %% (at %.3f)", fold + 1, 100 * a, t);
    }
    // Sample standard deviation from the running sums, with division by four for five folds.
    // Accuracies of 0.89, 0.90, 0.91, 0.92 and 0.93 have squared deviations adding to 0.0010,
    // hence about 0.0158. The max with 0 keeps a tiny negative rounding result out of the square
    // root.
    const double mean = sum / folds, sd = std::sqrt(std::max(0.0, (sum2 - folds * mean * mean) / (folds - 1)));
    std::printf("\n  verification: %.2f +- %.2f %% (mean and standard deviation over the five folds)\n", 100 * mean,
                100 * sd);
    int both = 0, bothRight = 0, sameN = 0, diffN = 0, falseAccepts = 0, falseRejects = 0;
    const float t = Embedkit_Threshold();
    for (size_t i = 0; i < pairs.size(); ++i) {
        const bool found = pics[pairs[i].a].found && pics[pairs[i].b].found;
        // A missed face is never accepted, so it adds a false reject to a same pair but no false
        // accept to a different pair. Accuracy counts both as wrong, so the two rates alone do not
        // add up to its error.
        const bool accepted = found && dist[i] < t;
        if (found) {
            ++both;
            bothRight += accepted == pairs[i].same;
        }
        if (pairs[i].same) {
            ++sameN;
            falseRejects += !accepted;
        } else {
            ++diffN;
            falseAccepts += accepted;
        }
    }
    std::printf("  at the program's threshold %.3f: accuracy %.2f %%, false accepts %.2f %% of %d different pairs, "
                "false rejects %.2f %% of %d same pairs (a face not found rejects); pairs with both faces found: %d, "
                "%.2f %% right\n",
                t, 100 * Accuracy(pairs, pics, dist, all, t), Percent(falseAccepts, diffN), diffN,
                Percent(falseRejects, sameN), sameN, both, Percent(bothRight, both));
    result.ran = true;
    result.verification = mean;

    // ---- Open set ----
    OpenSet set;
    for (const auto& [name, list] : byPerson) {
        const auto f = foldOf.find(name);
        // People who appear in no pair are put in fold 0, so that everyone takes part in the fold
        // runs.
        const int fold = f == foldOf.end() ? 0 : f->second;
        if (list.size() >= 10) {
            Member m;
            m.mean.assign(static_cast<size_t>(Embedkit_Length()), 0.0f);
            for (size_t k = 0; k < 5; ++k)
                if (pics[list[k]].found)
                    m.descriptors.push_back(pics[list[k]].d.data());
            // The mean is taken over the faces found among the five: with two missed, each of the
            // other three weighs one third.
            for (const float* d : m.descriptors)
                for (size_t i = 0; i < m.mean.size(); ++i)
                    m.mean[i] += d[i] / static_cast<float>(m.descriptors.size());
            if (m.descriptors.empty())
                continue;  // no face of the five: never enrolled; the person is left out
            for (const float* d : m.descriptors)
                for (size_t i = 0; i < m.mean.size(); ++i)
                    m.scatter += (d[i] - m.mean[i]) * (d[i] - m.mean[i]) / static_cast<float>(m.descriptors.size());
            // Taken before the push, so it is the position the new member is about to get, and the
            // questions below refer to it.
            const int index = static_cast<int>(set.members.size());
            set.members.push_back(std::move(m));
            set.memberFold.push_back(fold);
            for (size_t k = 5; k < list.size(); ++k) {
                set.asked.push_back({index, &pics[list[k]]});
                set.askedFold.push_back(fold);
            }
        } else {
            set.asked.push_back({-1, &pics[list[0]]});
            set.askedFold.push_back(fold);
        }
    }
    std::printf("  open set: %zu members enrolled with (up to) their first five pictures, the rest asked; the first "
                "picture of every other person asked as a stranger; the per-member decision (threshold %.3f)\n",
                set.members.size(), t);
    PrintOpenSet("all folds", Judge(set, Rule{}, all));

    if (options.survey) {
        // The squared scatter of one person's descriptors about their mean (unbiased), over
        // the people with ten pictures or more: what the member distance's spread stands for.
        double scatter = 0;
        int counted = 0;
        const int length = Embedkit_Length();
        for (const auto& [name, list] : byPerson) {
            if (list.size() < 10)
                continue;
            // Unlike enrolment, which stops at five, this takes every described picture of the
            // person. At least two are needed, because the sum is divided by one less than their
            // number.
            std::vector<const float*> found;
            for (int k : list)
                if (pics[k].found)
                    found.push_back(pics[k].d.data());
            if (found.size() < 2)
                continue;
            std::vector<double> mean(length, 0.0);
            for (const float* d : found)
                for (int i = 0; i < length; ++i)
                    mean[i] += d[i] / static_cast<double>(found.size());
            double sum = 0;
            for (const float* d : found)
                for (int i = 0; i < length; ++i)
                    sum += (d[i] - mean[i]) * (d[i] - mean[i]);
            scatter += sum / static_cast<double>(found.size() - 1);
            ++counted;
        }
        std::printf("  survey: squared scatter of a person's descriptors about their mean, over %d people: %.4f\n",
                    counted, counted ? scatter / counted : 0.0);
        std::printf("  survey: verification false accepts / false rejects by threshold (all folds)\n");
        for (float x = 0.40f; x < 0.70f; x += 0.02f) {
            int fa = 0, fr = 0;
            for (size_t i = 0; i < pairs.size(); ++i) {
                const bool acc = pics[pairs[i].a].found && pics[pairs[i].b].found && dist[i] < x;
                fa += !pairs[i].same && acc;
                fr += pairs[i].same && !acc;
            }
            std::printf("    %.2f: FA %.2f %%  FR %.2f %%\n", x, Percent(fa, diffN), Percent(fr, sameN));
        }
        std::printf("  survey: open set by spread, margin and threshold: named right / wrong / strangers rejected "
                    "(all folds)\n");
        for (float spread : {0.0444f, 0.0888f, 0.12f})
            for (float margin : {1.0f, 0.95f, 0.93f, 0.9f}) {
                std::printf("    spread %.4f margin %.2f:", spread, margin);
                for (float x = 0.50f; x < 0.62f; x += 0.01f) {
                    // Each setting judges the whole set again from the stored descriptors; no
                    // picture is described a second time.
                    const auto f = Judge(set, Rule{false, x, spread, margin}, all);
                    std::printf("  %.2f %.1f/%.2f/%.1f", x, Percent(f.right, f.asked), Percent(f.wrong, f.asked),
                                Percent(f.rejected, f.strangers));
                }
                std::printf("\n");
            }
        // The open-set threshold chosen on four folds' people (best min(named right, strangers
        // rejected) with at most 0.5 % named wrongly), checked on the fifth's.
        for (const auto& [spread, margin] : {std::pair<float, float>{0.0444f, 0.90f}, {0.0888f, 0.90f}, {0.0888f, 0.93f},
                                             {0.0888f, 0.95f}, {0.12f, 0.93f}, {0.12f, 0.95f}}) {
        std::printf("  survey: open-set threshold chosen on four folds' people (spread %.4f, margin %.2f), checked on "
                    "the fifth's\n",
                    spread, margin);
        OpenSetFigures pooled;
        for (int fold = 0; fold < folds; ++fold) {
            const unsigned train = all & ~(1u << fold);
            // Starting at -1 lets even a score of 0 win. If every threshold names too many
            // wrongly, at stays 0, and the held-out fold is judged with a threshold that only a
            // distance of 0 could meet.
            double best = -1;
            float at = 0;
            for (float x = 0.40f; x < 0.70f; x += 0.002f) {
                const auto f = Judge(set, Rule{false, x, spread, margin}, train);
                if (Percent(f.wrong, f.asked) > 0.5)
                    continue;
                // The weaker of the two rates is the score, so neither can be bought at the
                // other's cost: 92 % named right with 97 % rejected scores 92. On a tie the lower
                // threshold stays.
                const double score = std::min(Percent(f.right, f.asked), Percent(f.rejected, f.strangers));
                if (score > best) {
                    best = score;
                    at = x;
                }
            }
            const auto f = Judge(set, Rule{false, at, spread, margin}, 1u << fold);
            std::printf("    fold %d: threshold %.3f: named right %.2f %%, wrong %.2f %%, strangers rejected %.2f %%\n",
                        fold + 1, at, Percent(f.right, f.asked), Percent(f.wrong, f.asked),
                        Percent(f.rejected, f.strangers));
            // Counts are added rather than percentages averaged, so a fold with more questions
            // weighs more in the pooled figures.
            pooled.asked += f.asked, pooled.right += f.right, pooled.wrong += f.wrong;
            pooled.strangers += f.strangers, pooled.rejected += f.rejected;
        }
        std::printf("    the five folds pooled: named right %.2f %%, wrong %.2f %%, strangers rejected %.2f %%\n",
                    Percent(pooled.right, pooled.asked), Percent(pooled.wrong, pooled.asked),
                    Percent(pooled.rejected, pooled.strangers));
        }
    }
    std::fflush(stdout);
    return result;
}

}  // namespace quality
