#include "Recogniser.h"

#include <Neurox.h>
#include <NeuroxEngine.h>
#include <Normkit.h>
#include <Projex.h>
#include <ProjexEngine.h>
#include <TestFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using vizara::kPictureBytes;

// Picture k of member i: the left half dark and the right half bright, with a pattern and
// noise of the member's own, so that members differ and pictures of one member are alike.
void MemberPicture(int member, int picture, unsigned char* bytes)
{
    std::mt19937 gen(static_cast<unsigned>(member * 100 + picture));
    std::uniform_int_distribution<int> noise(0, 12);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int base = x < 32 ? 30 : 190;
            const int pattern = ((x / (4 + member) + y / (3 + member)) % 2) * 40;
            bytes[y * 64 + x] = static_cast<unsigned char>(base + pattern + noise(gen));
        }
}

// Member i's picture 0 as a later frame of the same sitting shows it: a grey step or two of
// noise (seeded by frame) on every pixel; frame 0 is the stored picture itself.
void CameraFrameOf(int member, int frame, unsigned char* bytes)
{
    MemberPicture(member, 0, bytes);
    if (frame == 0)
        return;
    std::mt19937 gen(static_cast<unsigned>(1000 + frame));
    std::uniform_int_distribution<int> noise(-2, 2);
    for (int i = 0; i < kPictureBytes; ++i)
        bytes[i] = static_cast<unsigned char>(std::clamp(bytes[i] + noise(gen), 0, 255));
}

class RecogniserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Normkit_Creat();
        Projex_Creat();
        Projex_SetEnergy(&energy);
        Neurox_Creat();
        Neurox_SetCell(&cell);
        Neurox_SetAlpha(&momentum);
        Neurox_SetEta(&rate);
    }
    void TearDown() override
    {
        Neurox_Exit();
        Projex_Exit();
        Normkit_Exit();
    }

    vizara::test::TestFolder folder;
    int energy = 95, cell = 5, momentum = 90, rate = 25;
};

TEST_F(RecogniserTest, SamplesArePicturesAndTheirMirrorsMemberByMember)
{
    std::vector<int> steps;
    const auto result =
        vizara::TrainRecogniser(3, 10, MemberPicture, 2, 30, [&](int percent) { steps.push_back(percent); });
    EXPECT_EQ(steps, (std::vector<int>{20, 30, 40, 55, 70, 80, 85, 90}));  // 85: the first of two epochs
    EXPECT_EQ(result.dimR, Projex_GetTSPDimR());
    EXPECT_EQ(result.dimC, Projex_GetTSPDimC());

    const CProjex& projex = *Projex_Engine();
    ASSERT_EQ(projex.SampleCount, 60);
    unsigned char bytes[kPictureBytes];
    std::vector<double> expected(kPictureBytes);
    for (const auto& [member, picture] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{2, 9}}) {
        MemberPicture(member, picture, bytes);
        for (int i = 0; i < kPictureBytes; ++i)
            expected[i] = bytes[i];
        Normkit_NormImage(expected.data());
        CMatrix sample, mirror;
        projex.Samples[20 * member + 2 * picture].Decode(sample);
        projex.Samples[20 * member + 2 * picture + 1].Decode(mirror);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                ASSERT_EQ(sample(y, x), expected[y * 64 + x]);
                ASSERT_EQ(mirror(y, x), expected[y * 64 + 63 - x]);
            }
        // The dark left half is on the right in the mirror image.
        EXPECT_LT(sample(10, 5), sample(10, 58));
        EXPECT_GT(mirror(10, 5), mirror(10, 58));
    }
}

TEST_F(RecogniserTest, EpochLoopStopsAfterThreeCalmEpochsOrAtTheLimit)
{
    struct Case {
        int epochs;
        int stopGene;
        int expectedRun;
    };
    // A threshold no error change can exceed: three calm epochs from the first on. Zero
    // epochs keep the random weights, which are still saved.
    for (const Case c : {Case{52, 1000000, 3}, Case{2, 0, 2}, Case{0, 30, 0}}) {
        SCOPED_TRACE(c.epochs);
        std::filesystem::remove("Data/Weight.dat");
        const auto result = vizara::TrainRecogniser(2, 10, MemberPicture, c.epochs, c.stopGene);
        EXPECT_EQ(result.epochsRun, c.expectedRun);
        EXPECT_TRUE(std::filesystem::exists("Data/Weight.dat"));
        EXPECT_GT(result.dimR * result.dimC, 0);
    }
}

TEST_F(RecogniserTest, TrainedModelNamesEveryMemberFromTheFiles)
{
    const int members = 4;
    const auto result = vizara::TrainRecogniser(members, 10, MemberPicture, 52, 30);
    // Recognition starts from the rounded files, in a fresh process as the worker does.
    Projex_Exit();
    Neurox_Exit();
    Projex_Creat();
    Neurox_Creat();
    Neurox_SetCell(&cell);
    Neurox_SetAlpha(&momentum);
    Neurox_SetEta(&rate);
    vizara::LoadRecogniser(result.dimR, result.dimC, members);
    std::vector<double> features(static_cast<size_t>(result.dimR) * result.dimC);
    unsigned char bytes[kPictureBytes];
    for (int member = 0; member < members; ++member) {
        MemberPicture(member, 50 + member, bytes);  // a picture not trained on
        EXPECT_EQ(vizara::RecogniseFace(bytes, features.data()), member);
    }
    vizara::ReleaseRecogniser();
    EXPECT_FALSE(neurox::Engine()->HasNetwork());
}

TEST_F(RecogniserTest, OneMemberHasOneOutputAndAlwaysWins)
{
    const auto result = vizara::TrainRecogniser(1, 10, MemberPicture, 5, 30);
    vizara::LoadRecogniser(result.dimR, result.dimC, 1);
    EXPECT_EQ(neurox::Engine()->Net->OutputLayer->Units, 1);
    std::vector<double> features(static_cast<size_t>(result.dimR) * result.dimC);
    unsigned char bytes[kPictureBytes];
    MemberPicture(7, 3, bytes);
    EXPECT_EQ(vizara::RecogniseFace(bytes, features.data()), 0);
    vizara::ReleaseRecogniser();
}

// The judge lets a member's name stand for the member's own faces and not for somebody else's,
// needs its member's pictures to vouch for a name, and is gone with the recogniser; also when
// every member was enrolled from one sitting in front of a camera without noise, so that the
// ten stored pictures are one picture ten times and show nothing of how the member's face varies.
TEST_F(RecogniserTest, StrangerJudgeVouchesForMembersOnly)
{
    const int members = 4;
    for (const bool sitting : {false, true}) {
        SCOPED_TRACE(sitting ? "enrolled from one sitting, seen again in it" : "enrolled from ten pictures");
        const auto enrolled = [sitting](int member, int picture, unsigned char* out) {
            MemberPicture(member, sitting ? 0 : picture, out);
        };
        const auto result = vizara::TrainRecogniser(members, 10, enrolled, 52, 30);
        vizara::LoadRecogniser(result.dimR, result.dimC, members);
        std::vector<double> features(static_cast<size_t>(result.dimR) * result.dimC);
        unsigned char bytes[kPictureBytes];
        MemberPicture(1, 60, bytes);
        EXPECT_EQ(vizara::MatchFace(bytes, features.data()).conviction, 0.0) << "no judge: nothing vouches";
        EXPECT_TRUE(vizara::IsStranger(vizara::MatchFace(bytes, features.data())));

        // Member 3's pictures cannot be read: nothing vouches for its name.
        vizara::LoadStrangerJudge(members, 10, [&](int member, int picture, unsigned char* out) {
            enrolled(member, picture, out);
            return member != 3;
        });
        ASSERT_TRUE(vizara::StrangerJudgeLoaded());
        struct Case {
            int person, picture;  // person -1, -2: a stranger, whose texture is no member's
            int named;            // the member the network names, -1: any
            bool stranger;
        };
        const Case cases[] = {
            {0, 50, 0, false}, {1, 51, 1, false}, {2, 52, 2, false},  // members' faces not trained on
            {1, sitting ? 0 : 4, 1, false},                           // a stored picture itself
            {3, 53, 3, true},                                         // a member without pictures
            {-1, 0, -1, true}, {-2, 0, -1, true},                     // people never enrolled
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "person " << c.person << " picture " << c.picture);
            if (c.person >= 0 && sitting)  // the sitting's picture again, with the camera's noise of a frame
                CameraFrameOf(c.person, c.picture, bytes);
            else if (c.person >= 0)
                MemberPicture(c.person, c.picture, bytes);
            else  // the members' halves, but fine stripes (or a smooth ramp) in place of their pattern
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 64; ++x)
                        bytes[y * 64 + x] = static_cast<unsigned char>(
                            (x < 32 ? 30 : 190) + (c.person == -1 ? ((x + y) % 3) * 20 : (x + 2 * y) / 4));
            const vizara::FaceMatch match = vizara::MatchFace(bytes, features.data());
            EXPECT_EQ(match.member, vizara::RecogniseFace(bytes, features.data()));  // the network's answer
            if (c.named >= 0) {
                EXPECT_EQ(match.member, c.named);
            }
            EXPECT_EQ(vizara::IsStranger(match), c.stranger) << "conviction " << match.conviction;
        }
        vizara::ReleaseRecogniser();
        EXPECT_FALSE(vizara::StrangerJudgeLoaded());
    }
}

// 64-bit FNV-1a of a whole file; 0 when it cannot be read.
std::uint64_t FileHash(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint64_t hash = 14695981039346656037ull;
    for (const char b : bytes) {
        hash ^= static_cast<unsigned char>(b);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Picture k of member i from a generator of its own (the C runtime's constants, so the
// pictures are the same with every standard library): a member-specific blend of two
// gradients and a blob, plus noise. Faces enough alike that the network needs many epochs.
void SeededPicture(int member, int picture, unsigned char* bytes)
{
    std::uint32_t state = static_cast<std::uint32_t>(member * 7919 + picture * 104729 + 1);
    auto next = [&state] {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    };
    const int cx = 16 + (member * 13) % 32, cy = 16 + (member * 29) % 32;
    const int slope = 1 + member % 3;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int blob = (x - cx) * (x - cx) + (y - cy) * (y - cy) < 120 ? 60 : 0;
            const int v = 40 + slope * x + (member % 5) * y / 2 + blob + next() % 24;
            bytes[y * 64 + x] = static_cast<unsigned char>(std::min(v, 255));
        }
}

// Every model file must come out byte for byte as the straightforward one-sum-at-a-time
// arithmetic writes it, whatever the loops are rearranged or shared between threads for
// speed. The hashes were taken from that arithmetic with the program's default tunables.
TEST_F(RecogniserTest, ModelFilesAreBitForBitTheReferenceOnes)
{
  // The network's step in one thread, then shared with its helper thread.
  for (const int helper : {-1, 1}) {
    SCOPED_TRACE(helper);
    neurox::Engine()->HelperPolicy = helper;
    const auto result = vizara::TrainRecogniser(30, 10, SeededPicture, 52, 30);
    struct Expected {
        const char* file;
        std::uint64_t hash;
    };
    ASSERT_EQ(result.epochsRun, 44);  // the stop rule ends it: the summed errors count too
    EXPECT_EQ(result.dimR * result.dimC, 64);
    for (const Expected e : {Expected{"Data/Am.dat", 0xeebfdacdfd7d9211ull}, Expected{"Data/Xd.dat", 0x77e0ae6d9db5cd4full},
                             Expected{"Data/Zq.dat", 0xb8da6351524830b9ull},
                             Expected{"Data/Weight.dat", 0x3bd653063dbdf151ull}}) {
        SCOPED_TRACE(e.file);
        EXPECT_EQ(FileHash(e.file), e.hash);
    }
  }
}

}  // namespace
