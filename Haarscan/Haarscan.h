/* Haarscan: frontal face detection in one video frame.
 *
 * A boosted cascade of Haar-like features (P. Viola and M. Jones, "Rapid object detection
 * using a boosted cascade of simple features", CVPR 2001; extended feature set of
 * R. Lienhart and J. Maydt, ICIP 2002), evaluated by OpenCV, finds the faces in a frame
 * and reports them as rectangles in a caller-owned record. The cascade is read once from
 * "Face.xml" in the current directory. One engine per process; detections must not overlap
 * (one call at a time). Nothing is reported but the return values, apart from one message
 * when the cascade cannot be loaded.
 */
#ifndef HAARSCAN_H
#define HAARSCAN_H

#include <stdint.h>

#define HAARSCAN_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* One face: pixel columns left..right and rows top..bottom of the frame, both ends included
 * (right = left + width - 1). Row 0 is the first row in memory; nothing is flipped. */
typedef struct FaceRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} FaceRect;

/* The face record: a count followed directly by the rectangles, no gap (16 bytes each,
 * starting at byte 4). The caller allocates it with as many slots as it asks faces for
 * (multi-face mode) or at least one (single-face mode); Haarscan writes only
 * rects[0] .. rects[count - 1] and never allocates or frees it. A record of any size can be
 * made with malloc(sizeof(FaceRectArray) + n * sizeof(FaceRect)); the program's three-face
 * record is FaceRectArray3 below. */
typedef struct FaceRectArray {
    int32_t count;   /* in: faces wanted = slots provided (multi-face); out: valid rectangles */
    FaceRect rects[]; /* count slots, provided by the caller */
} FaceRectArray;

/* A face record with room for three faces, as the program's workers keep it; hand over
 * &record.array and read record.array.count and record.array.rects[0..2]. */
typedef union FaceRectArray3 {
    FaceRectArray array;
    struct {
        int32_t count;
        FaceRect rects[3];
    } slots; /* storage only: sizes the union to a count and three rectangles */
} FaceRectArray3;

/* Creates the engine (replacing any earlier one) and loads "Face.xml"; 0 only when the engine
 * cannot be allocated, nonzero otherwise, also when the cascade failed to load (then shown as
 * "Fail to load cascade!" and every detection finds nothing). */
HAARSCAN_API int Haarscan_Creat(void);

/* Finds faces in a frame of *width x *height pixels, 3 bytes each, rows of exactly
 * *width * 3 bytes, row 0 first (read only, never copied or changed); faces narrower than
 * a fifth of the width are not looked for. singleFace 0: up to faces->count faces (the
 * caller's slots), widest first, nested duplicates dropped; nonzero: the widest face,
 * count 1. Returns 1 when faces were found; 0 when none were (also before Haarscan_Creat,
 * without a cascade, for sizes <= 0 or null pointers), the record then left untouched. */
HAARSCAN_API int Haarscan_Detect(const unsigned char* frame, FaceRectArray* faces, const int* width,
                                 const int* height, int singleFace);

/* Destroys the engine and the cascade it holds; harmless without one. */
HAARSCAN_API void Haarscan_Exit(void);

/* 1 when the file (a path as the file system spells it) loads as a cascade, 0 when it is missing,
 * unreadable, damaged or holds no cascade; shows nothing and needs no engine. */
HAARSCAN_API int Haarscan_CascadeLoads(const char* file);

#ifdef __cplusplus
}
#endif

#endif
