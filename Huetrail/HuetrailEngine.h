// The engine behind the Huetrail functions (internal; the tests reach it through
// Huetrail_Engine()).
#pragma once

#include "Huetrail.h"

#include <opencv2/core.hpp>

class CHuetrail {
public:
    virtual ~CHuetrail();

    // Each returns true when the step was done; false leaves the engine as it was, except
    // Init, which always ends the previous run.
    bool Init(const int* width, const int* height);
    bool ExtrackFeature(const unsigned char* frame, const FaceRectArray* faces, const int* width);
    bool Track(const unsigned char* frame, FaceRectArray* faces, const int* width);

    cv::Mat frameImage;   // header over the caller's frame during a call; never owns pixels
    cv::Mat hsvImage;     // W x H, 8-bit, 3 channels
    cv::Mat hueImage;     // W x H, 8-bit: hue plane of hsvImage, 0..179 (half degrees)
    cv::Mat maskImage;    // W x H, 8-bit: 255 where a pixel is saturated and bright enough
    cv::Mat backProject;  // W x H, 8-bit: back-projection of hueHistogram, masked
    cv::Mat hueHistogram; // hueBins x 1, 32-bit float; its largest bin is 255 after learning
    cv::Rect trackWindow; // the current search window
    cv::Rect trackResult; // window found by the last mean shift
    const int hueBins = 16;
    const float hueRange[2] = {0.0f, 180.0f};
    const int valueLow = 10;
    const int valueHigh = 256;
    const int saturationLow = 30;
    float maxBinValue = 0.0f;  // largest bin of the last learned histogram before scaling
    bool faceLearned = false;  // a histogram and a window exist for this run

private:
    bool Initialised() const { return !backProject.empty(); }
    bool PrepareFrame(const unsigned char* frame, const int* width);
    // Back-projects histogram onto the prepared frame, masks it and moves window by mean shift.
    void ProjectAndShift(const cv::Mat& histogram, cv::Rect& window);
};

// The process-wide engine, or null before Huetrail_Creat.
CHuetrail* Huetrail_Engine();
