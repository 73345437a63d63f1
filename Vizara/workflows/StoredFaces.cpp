// A stored picture as a camera frame for the descriptor network.
//
// Normkit cut the stored picture from the detector's box by a similarity transform taking
// the eye places typical of that box to fixed places of the picture; inverting it puts the
// box back around the picture, and Embedkit's own crop around that box then frames the face
// as it does in the camera's frames. What the picture lost (the chin and the cheeks' edges
// beyond Normkit's tight square) has to be filled in, and the picture holds 64 pixels where
// a camera's face holds a hundred or more: both decide how well the descriptors of stored
// pictures meet those of live faces, hence the placement below was measured
// (vizara_quality --stored-placements).
#include "StoredFaces.h"

#include "Recogniser.h"

#include <Embedkit.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace vizara {

// Measured with vizara_quality --stored-placements on ORL and faces94: each member enrolled
// from the pictures collection stores of the faces Haarscan finds in camera-like frames (the
// pictures scaled 2x onto 640 x 480), the test faces described from their frames. Members
// named correctly / strangers rejected at Embedkit_Threshold(), both databases pooled:
//   scale \ shift   +0.05          0             -0.05          -0.10
//   1.10            90.3 / 99.5    97.0 / 99.6   95.9 / 99.6    62.4 / 99.7
//   1.00            97.8 / 99.7    99.5 / 99.7   97.3 / 100     63.2 / 100
//   0.95            97.0 / 99.6    99.2 / 99.9   96.5 / 100     47.0 / 100
//   0.90            97.8 / 99.3    99.5 / 99.9   97.3 / 100     48.6 / 100
//   0.80            93.2 / 99.7    90.0 / 99.9   68.1 / 99.7    21.1 / 100
// Closed-set accuracy was 98.5-100 % on every split in the middle of that grid, so the open
// set decides: the box Normkit cut from, unmoved, at 0.9 to 1.0 of its size. 0.9 invents a
// little less of the chin beyond the picture and named every closed-set face (ORL 1-5, 6-10,
// odd/even, faces94); a box moved up frames the face higher than the network was trained
// on and pushes members beyond the threshold. At 0.9, a border reflecting the picture or of
// its mean grey instead of continuing its edge, or the picture enlarged 3x (bicubic) first,
// changed one or two faces either way (99.5-99.7 / 99.7 %): the plain choice stays.
const StoredPlacement kStoredPlacement{0.9f, 0.0f, StoredPlacement::Replicate, 1};

namespace {

// Normkit's geometry (Normkit.cpp): the eye places typical of the detector's box, as
// fractions of its side, and the places the alignment brings them to in the stored picture.
constexpr double kTypicalEyeX = 0.31, kTypicalEyeY = 0.38;
constexpr double kStoredEyeX = 0.27, kStoredEyeY = 0.45;

}  // namespace

bool DescribeStoredPicture(const unsigned char* grey64, float* out)
{
    return DescribeStoredPicture(grey64, out, kStoredPlacement);
}

bool DescribeStoredPicture(const unsigned char* grey64, float* out, const StoredPlacement& placement)
{
    if (grey64 == nullptr || out == nullptr || placement.enlarge < 1 || !(placement.boxScale > 0.0f))
        return false;
    const cv::Mat grey(kPictureSide, kPictureSide, CV_8UC1, const_cast<unsigned char*>(grey64));  // only read
    cv::Mat picture = grey;
    if (placement.enlarge > 1)
        cv::resize(grey, picture, cv::Size(), placement.enlarge, placement.enlarge, cv::INTER_CUBIC);
    const int side = picture.cols;
    // The detector's box in units of the picture's side: the alignment scaled the box by the
    // ratio of the eye distances and moved the typical eyes onto the stored ones.
    const double natural = (1.0 - 2.0 * kStoredEyeX) / (1.0 - 2.0 * kTypicalEyeX);
    const double box = placement.boxScale * natural;
    const double left = 0.5 - 0.5 * box;
    const double top = kStoredEyeY - kTypicalEyeY * box + placement.shift * box;
    // A margin of one picture side on every side holds the box and Embedkit's crop around it
    // for every placement worth trying; the box must lie wholly inside the frame.
    const int margin = side;
    cv::Mat canvas;
    const int border = placement.border == StoredPlacement::Reflect   ? cv::BORDER_REFLECT_101
                       : placement.border == StoredPlacement::MeanGrey ? cv::BORDER_CONSTANT
                                                                       : cv::BORDER_REPLICATE;
    cv::copyMakeBorder(picture, canvas, margin, margin, margin, margin, border, cv::Scalar(cv::mean(grey)[0]));
    cv::Mat frame;
    cv::cvtColor(canvas, frame, cv::COLOR_GRAY2BGR);
    const int boxSide = static_cast<int>(std::lround(box * side));
    const int x0 = margin + static_cast<int>(std::lround(left * side));
    const int y0 = margin + static_cast<int>(std::lround(top * side));
    const int face[4] = {x0, y0, x0 + boxSide - 1, y0 + boxSide - 1};
    return Embedkit_Describe(frame.data, frame.cols, frame.rows, face, out) != 0;
}

}  // namespace vizara
