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
    int verdict = 0;              // NORMKIT_FRONTAL or why the face was refused (Normkit.h)
    bool eyesFound = false;       // a level pair of eyes was found; it levels the crop
    bool faceConfirmed = false;   // the face pattern fills the picture, centred
    double tilt = 0.0;            // of the best eye pair found, radians (0 without one)
    EyePair eyes;                 // the eye places the crop brings to the standard points
};

class CNormkit {
public:
    // Loads the eye detector and the face pattern (a frontal-face cascade); without the
    // eye detector the crop is never levelled, without the face pattern only faces whose
    // eyes are found are accepted.
    CNormkit(const std::string& eyeCascadePath, const std::string& faceCascadePath);
    virtual ~CNormkit();

    bool HasEyeDetector() const { return !eyes_.empty(); }
    bool HasFacePattern() const { return !face_.empty(); }

    // Judges an upright grey face picture (as cut by the face detector).
    FaceJudgement Judge(const cv::Mat& grey);
    // Cuts the aligned face out of grey: a square of min(width, height) with the eyes at
    // their standard places.
    static cv::Mat Align(const cv::Mat& grey, const EyePair& eyes);

private:
    // The most plausible pair of eyes in grey; false when no pair is plausible. A pair of
    // any tilt is returned: the caller decides how much tilt it takes.
    bool FindEyes(const cv::Mat& grey, EyePair& eyes);
    // True when the face pattern finds a frontal face that fills grey, centred.
    bool ConfirmFace(const cv::Mat& grey);
    cv::CascadeClassifier eyes_;
    cv::CascadeClassifier face_;
};

// The light on a face: good, dim (usable, but the likely cause when the eyes are not found),
// or too dark or too flat to show its features at all.
enum class Lighting { Good, Dim, TooDark };
Lighting JudgeLighting(const cv::Mat& grey);

// Upright grey picture from a bottom-up blue-green-red picture (ITU-R BT.601 weights).
cv::Mat GreyFromBottomUpBgr(const unsigned char* bgr, int width, int height);
// Eye positions typical of a face as the frontal face detector frames it.
EyePair TypicalEyes(int width, int height);
// The typical eye places turned about their middle to the tilt of the found eyes.
EyePair LevelledEyes(int width, int height, const EyePair& found);
// Zoom: any grey picture to kSide × kSide bytes.
void Zoom(const cv::Mat& grey, unsigned char* small);
// Grey-level normalisation of kSide² values in place.
void NormImage(double* picture);

}  // namespace normkit
