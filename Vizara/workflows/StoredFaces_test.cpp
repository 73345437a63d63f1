#include "StoredFaces.h"

#include "Recogniser.h"

#include <Embedkit.h>
#include <Haarscan.h>
#include <Normkit.h>
#include <TestFolder.h>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(StoredFaces, NothingIsWrittenWithoutAModelOrAPicture)
{
    Embedkit_Exit();
    std::vector<unsigned char> picture(vizara::kPictureBytes, 128);
    std::vector<float> out(128, 7.0f);
    EXPECT_FALSE(vizara::DescribeStoredPicture(picture.data(), out.data()));
    EXPECT_FALSE(vizara::DescribeStoredPicture(nullptr, out.data()));
    EXPECT_FALSE(vizara::DescribeStoredPicture(picture.data(), nullptr));
    EXPECT_EQ(out, std::vector<float>(128, 7.0f));
}

// An ORL face on a 640 x 480 frame as the camera would show it, the box Haarscan finds there,
// and the picture collection stores of it (the face cut out, the frontal test, the zoom).
struct OrlFace {
    int person = 0;
    cv::Mat frame;  // BGR, top row first
    int box[4] = {};
    std::vector<unsigned char> stored;
};

bool Shoot(const fs::path& pgm, OrlFace& face)
{
    const cv::Mat grey = cv::imread(pgm.string(), cv::IMREAD_GRAYSCALE);
    if (grey.empty())
        return false;
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    cv::resize(bgr, bgr, cv::Size(), 2, 2);
    cv::copyMakeBorder(bgr, face.frame, 128, 128, 228, 228, cv::BORDER_REPLICATE);
    FaceRectArray3 found{};
    found.array.count = 1;
    const int W = face.frame.cols, H = face.frame.rows;
    if (Haarscan_Detect(face.frame.data, &found.array, &W, &H, 1) == 0)
        return false;
    const FaceRect& r = found.array.rects[0];
    face.box[0] = r.left;
    face.box[1] = r.top;
    face.box[2] = r.right;
    face.box[3] = r.bottom;
    // Normkit takes the cut-out bottom row first, as the capture library delivers frames.
    cv::Mat cut;
    cv::flip(face.frame(cv::Rect(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1)), cut, 0);
    int w = cut.cols, h = cut.rows, size = w * h;
    std::vector<unsigned char> upright(static_cast<size_t>(size));
    if (Normkit_FrontalFace(cut.data, upright.data(), &size, &w, &h) == 0)
        return false;
    face.stored.resize(vizara::kPictureBytes);
    return Normkit_Zoom(upright.data(), &w, &h, face.stored.data()) != 0;
}

class StoredOrlFaces : public testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(fs::path(EMBEDKIT_MODEL_DIR) / "face_recognition_model.bin"))
            GTEST_SKIP() << "no model in " EMBEDKIT_MODEL_DIR;
        const char* env = std::getenv("VIZARA_TEST_DATA");
        const fs::path data = env != nullptr ? env : "";
        if (!fs::exists(data / "orl/s1/1.pgm"))
            GTEST_SKIP() << "no ORL pictures in " << data << " (VIZARA_TEST_DATA)";
        {
            vizara::test::TestFolder folder;
            fs::copy_file(HAARSCAN_FACE_CASCADE, "Face.xml");
            Haarscan_Creat();
        }
        Normkit_Creat();
        for (int person : {1, 2, 3})
            for (int picture : {1, 6}) {
                OrlFace face;
                face.person = person;
                const fs::path pgm = data / "orl" / ("s" + std::to_string(person)) / (std::to_string(picture) + ".pgm");
                ASSERT_TRUE(Shoot(pgm, face)) << pgm << ": no frontal face found";
                (picture == 1 ? stored : live).push_back(std::move(face));
            }
        ASSERT_NE(Embedkit_Creat(EMBEDKIT_MODEL_DIR), 0) << Embedkit_LastError();
    }
    void TearDown() override
    {
        Embedkit_Exit();
        Normkit_Exit();
        Haarscan_Exit();
    }

    std::vector<OrlFace> stored, live;  // each person's first and sixth picture
};

// A member enrolled from a stored picture is named by another photograph's face as the camera
// shows it, and only that member: the picture lands where the network expects a face.
TEST_F(StoredOrlFaces, StoredPictureMeetsTheSamePersonsLiveFaceOnly)
{
    const int n = Embedkit_Length();
    for (const OrlFace& s : stored) {
        std::vector<float> enrolled(n);
        ASSERT_TRUE(vizara::DescribeStoredPicture(s.stored.data(), enrolled.data()));
        for (const OrlFace& l : live) {
            std::vector<float> face(n);
            ASSERT_NE(Embedkit_Describe(l.frame.data, l.frame.cols, l.frame.rows, l.box, face.data()), 0);
            const float dist = Embedkit_Distance(enrolled.data(), face.data());
            SCOPED_TRACE(testing::Message() << "stored person " << s.person << " against live " << l.person);
            if (s.person == l.person)
                EXPECT_LT(dist, Embedkit_Threshold());
            else
                EXPECT_GT(dist, Embedkit_Threshold());
        }
    }
}

// Every placement the quality tool surveys keeps the box inside the frame it makes.
TEST_F(StoredOrlFaces, EveryPlacementSurveyedDescribes)
{
    using P = vizara::StoredPlacement;
    const P placements[] = {
        {1.1f, 0.05f, P::Replicate, 1}, {1.1f, -0.10f, P::Replicate, 1}, {0.8f, 0.05f, P::Replicate, 1},
        {0.8f, -0.10f, P::Replicate, 1}, {1.0f, 0.0f, P::Reflect, 1},    {1.0f, 0.0f, P::MeanGrey, 1},
        {1.1f, 0.05f, P::Replicate, 3},  {0.8f, -0.10f, P::Replicate, 3},
    };
    std::vector<float> out(Embedkit_Length());
    for (const P& p : placements)
        EXPECT_TRUE(vizara::DescribeStoredPicture(stored[0].stored.data(), out.data(), p))
            << "scale " << p.boxScale << ", shift " << p.shift << ", border " << p.border << ", x" << p.enlarge;
}

}  // namespace
