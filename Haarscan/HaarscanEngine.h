// The engine behind the Haarscan functions (internal; the tests reach it through
// Haarscan_Engine() and feed ApplyDetections with rectangle lists of their own).
#pragma once

#include "Haarscan.h"

#include <opencv2/core/types.hpp>
#include <opencv2/objdetect.hpp>

#include <vector>

class CHaarscan {
public:
    // Loads "Face.xml" from the current directory; on failure shows the message and stays
    // without a cascade.
    CHaarscan();
    virtual ~CHaarscan();

    bool HasCascade() const { return !faceCascade.empty(); }
    // Haarscan_Detect with the sizes read and checked (width, height > 0).
    int Detect(const unsigned char* frame, FaceRectArray* faces, int width, int height, int singleFace);

private:
    cv::CascadeClassifier faceCascade;  // empty when "Face.xml" did not load
    std::vector<cv::Rect> workStorage;  // the detector's output, reused from call to call
};

// Orders the detector's groups by width, then top, then left, then height (all ascending):
// the order of a single scan from the smallest window upward.
void PutInScanOrder(std::vector<cv::Rect>& groups);

// Writes the detector's rectangles (in the order the detector returned them) into the
// caller's record by the rules of the two modes, including the suppression of nested
// duplicates; returns 1, or 0 with the record untouched when found is empty.
int ApplyDetections(const std::vector<cv::Rect>& found, FaceRectArray* faces, int singleFace);

// The process-wide engine, or null before Haarscan_Creat and after Haarscan_Exit.
CHaarscan* Haarscan_Engine();
