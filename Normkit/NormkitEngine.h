// The normaliser's inside (internal; tests and the quality tool reach it directly).
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <string>

namespace normkit {

constexpr int kSide = 64;  // the normalised picture is kSide × kSide

// Where the two eyes of a face picture are (x, y in pixels, image left first).
struct EyePair {
    cv::Point2d left;
    cv::Point2d right;
};

// Result of judging one face picture.
struct FaceJudgement {
    bool frontal = false;
    bool eyesFound = false;  // both eyes were found; they level the tilt of the crop
    double symmetry = 0.0;   // left-right correlation of the face, -1..1
    EyePair eyes;            // the eye places the crop brings to the standard points
};

class CNormkit {
public:
    // Loads the eye detector from eyeCascadePath; without one, frontality rests on symmetry.
    explicit CNormkit(const std::string& eyeCascadePath);
    virtual ~CNormkit();

    bool HasEyeDetector() const { return !eyes_.empty(); }

    // Judges an upright grey face picture (as cut by the face detector).
    FaceJudgement Judge(const cv::Mat& grey);
    // Cuts the aligned face out of grey: a square of min(width, height) with the eyes at
    // their standard places.
    static cv::Mat Align(const cv::Mat& grey, const EyePair& eyes);

private:
    bool FindEyes(const cv::Mat& grey, EyePair& eyes);
    cv::CascadeClassifier eyes_;
};

// Upright grey picture from a bottom-up blue-green-red picture (ITU-R BT.601 weights).
cv::Mat GreyFromBottomUpBgr(const unsigned char* bgr, int width, int height);
// Eye positions typical of a face as the frontal face detector frames it.
EyePair TypicalEyes(int width, int height);
// The typical eye places turned about their middle to the tilt of the found eyes.
EyePair LevelledEyes(int width, int height, const EyePair& found);
// Left-right symmetry of the central face region: correlation with its mirror image.
double Symmetry(const cv::Mat& grey);
// Zoom: any grey picture to kSide × kSide bytes.
void Zoom(const cv::Mat& grey, unsigned char* small);
// Grey-level normalisation of kSide² values in place.
void NormImage(double* picture);

}  // namespace normkit
