/* Normkit: face picture normaliser.
 *
 * Turns a face cut out of a camera frame into the 64 × 64 picture the recogniser learns
 * from and recognises, in three steps that the callers chain:
 *
 *   Normkit_FrontalFace  judges whether the face looks into the camera and, if so, cuts the
 *                        face region out as grey bytes, upright and aligned;
 *   Normkit_Zoom         scales that region to 64 × 64 grey bytes (the stored picture);
 *   Normkit_NormImage    normalises the 4096 grey levels (as doubles) for the projection.
 *
 * Design (details and measurements in Normkit.cpp):
 *  - frontal: a pair of eyes in the upper half, about as far apart and as centred as eyes in
 *    the face detector's frame and tilted by at most 15 degrees; failing that, the frontal-face
 *    cascade finds the face again, centred and filling the cut-out; never a face too dark or
 *    too flat to show its features;
 *  - crop: a square of min(width, height) tight around eyes, nose and mouth; centre and scale
 *    come from the detector's frame, the tilt from the found eyes;
 *  - scale: area averaging to 64 × 64;
 *  - grey levels: rank equalisation, then mean 0 and standard deviation 0.2.
 *
 * Every call is deterministic (same input, same output) and never produces NaN or infinity;
 * the only state kept between calls is the last frontal verdict of each thread.
 */
#ifndef NORMKIT_H
#define NORMKIT_H

#define NORMKIT_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Prepares the normaliser (loads its eye detector); returns nonzero. Call once at start-up. */
NORMKIT_API int Normkit_Creat(void);
/* Releases what Normkit_Creat made. */
NORMKIT_API void Normkit_Exit(void);
/* face: *width × *height pixels, 3 bytes each (blue, green, red), bottom row first, caller-owned.
 * grey: caller's buffer of *width × *height bytes. On a nonzero result (face accepted as frontal)
 * grey holds an upright grey picture of the new *width × *height (never more bytes than before),
 * top row first. *size is the byte count of grey on entry and is not read back. */
NORMKIT_API int Normkit_FrontalFace(const unsigned char* face, unsigned char* grey, int* size, int* width, int* height);
/* Verdicts of the frontal test, as Normkit_LastVerdict reports them. */
#define NORMKIT_FRONTAL 0        /* accepted */
#define NORMKIT_EYES_NOT_FOUND 1 /* neither a level pair of eyes nor a frontal face pattern */
#define NORMKIT_NOT_LEVEL 2      /* the eyes were found, but the head is tilted too far */
#define NORMKIT_TOO_DARK 3       /* too dark or too flat to show the face's features */

/* The verdict of the last Normkit_FrontalFace call on the calling thread (NORMKIT_FRONTAL
 * when it accepted the face); cheap, for telling the user what to change. */
NORMKIT_API int Normkit_LastVerdict(void);
/* Scales the *width × *height grey picture (top row first) into exactly 4096 bytes at small:
 * 64 rows of 64 pixels. Returns nonzero on success. */
NORMKIT_API int Normkit_Zoom(const unsigned char* grey, int* width, int* height, unsigned char* small);
/* Normalises 4096 grey levels (64 rows of 64 doubles, 0..255) in place. Returns nonzero. */
NORMKIT_API int Normkit_NormImage(double* picture);

#ifdef __cplusplus
}
#endif

#endif
