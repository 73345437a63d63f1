/* Huetrail: follows one face from frame to frame by the colour of its skin.
 *
 * Learns a hue histogram of the face region of one frame, then, for every later frame,
 * back-projects it onto the frame and moves a search window of the face's size to the
 * densest part of the back-projection by mean shift (G. R. Bradski, "Computer Vision Face
 * Tracking For Use in a Perceptual User Interface", Intel Technology Journal Q2 1998).
 *
 * Frames are width x height pixels, 3 bytes each taken as blue, green, red, rows of exactly
 * width * 3 bytes, row 0 first; they are only read during a call, never copied or kept.
 * The face is rects[0] of the caller's FaceRectArray (see Haarscan.h), in pixels of the
 * frame, right and bottom inclusive; count and the other rectangles are never touched.
 * One engine per process; one call at a time. Results are informative only: 1 when the step
 * was done, 0 when it was skipped (no engine, no Huetrail_Init, a null pointer, a wrong
 * width, ...) and the engine, the record and the frame were left as they were.
 */
#ifndef HUETRAIL_H
#define HUETRAIL_H

#include "Haarscan.h"

#define HUETRAIL_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the engine (replacing any earlier one, images and all); nonzero when it exists. */
HUETRAIL_API int Huetrail_Creat(void);
/* Destroys the engine and everything it holds; harmless without one. */
HUETRAIL_API void Huetrail_Exit(void);
/* Starts a tracking run for frames of *width x *height pixels (both > 0), dropping the earlier run. */
HUETRAIL_API int Huetrail_Init(const int* width, const int* height);
/* Learns the face rects[0] (clipped to the frame) of frame; *width must be the Init width; record unchanged. */
HUETRAIL_API int Huetrail_ExtrackFeature(const unsigned char* frame, FaceRectArray* faces, const int* width);
/* Moves the face window to its place in frame and writes it to rects[0], size unchanged; needs a learned face. */
HUETRAIL_API int Huetrail_Track(const unsigned char* frame, FaceRectArray* faces, const int* width);

#ifdef __cplusplus
}
#endif

#endif
