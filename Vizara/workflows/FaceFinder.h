// Which detector finds the faces, and the faces it finds in a camera frame.
#pragma once

#include "Haarscan.h"

#include <vector>

namespace vizara {

// The classical recogniser's normaliser was made for the Haar cascade's boxes, and the classical
// pipeline stays as it is with it; the deep recogniser gets the deep detector, which finds the
// tilted, turned and unevenly lit faces the cascade misses.
enum class FaceDetector { Cascade, Deep };

// The deep detector when the deep recogniser is chosen (recogniser 1) and its model is
// loaded, the cascade otherwise.
FaceDetector DetectorFor(int recogniser);

// The narrowest face the detector is asked for in a frame `width` pixels wide: the cascade
// looks for nothing narrower than a fifth of it; the deep detector goes down to a tenth (a
// person a step farther from the desk), below which a description is not worth making.
int NarrowestFace(FaceDetector detector, int width);

// Up to max faces (1..3) of a W x H frame, in the workers' coordinates (those of the reversed
// picture the cascade looks at: mirrored, top row first), widest first, each wholly inside the
// frame and at least NarrowestFace wide. reversed: the camera frame reversed byte by byte (the
// cascade's input); upright: the camera frame with its rows turned top down (blue, green, red;
// the deep detector's input), needed only for FaceDetector::Deep.
std::vector<FaceRect> FindFaces(FaceDetector detector, const unsigned char* reversed, const unsigned char* upright,
                                int W, int H, int max);

// The box the face normaliser is given for a face the detector found: the normaliser looks for
// the eyes where the cascade's boxes put them, so for a deep detector's face the cascade's box
// of the same face is taken (cascade: FindFaces(FaceDetector::Cascade, ...) of the same frame,
// found once for all its faces), else the deep box moved and scaled onto the cascade's framing
// and kept inside the W x H frame.
FaceRect NormaliserBox(FaceDetector detector, const FaceRect& face, const std::vector<FaceRect>& cascade, int W,
                       int H);

}  // namespace vizara
