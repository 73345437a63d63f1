/* Embedkit: a face as 128 numbers, for naming faces by distance.
 *
 * A 29-layer residual network (K. He, X. Zhang, S. Ren and J. Sun, "Deep residual learning
 * for image recognition", CVPR 2016) trained for face recognition with a metric loss maps a
 * face cut out of a frame to a descriptor: pictures of one person lie close together,
 * pictures of different people far apart (Euclidean distance). A small single-shot detection
 * network finds the faces in a frame, also turned or tilted ones that a cascade of frontal
 * features misses. The package's 68-point landmark network places the face first: the
 * descriptor is taken of the face turned upright and scaled to where the network's training
 * pictures held it. The weights are the MIT-licensed ones of the npm package
 * @vladmandic/face-api 1.7.15, read from the package's own files.
 *
 * Threads: after Embedkit_Creat, every call but Embedkit_Creat and Embedkit_Exit may run at the
 * same time on any threads (each description has its own working memory, each thread that
 * detects keeps about 8 MB of it for its next frame; the model is only read). Embedkit_Creat and Embedkit_Exit must not overlap
 * with any call. No call throws; failures are return values.
 */
#ifndef EMBEDKIT_H
#define EMBEDKIT_H

#define EMBEDKIT_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the model from folder dir (a path as the file system spells it) holding
 * face_recognition_model-weights_manifest.json, face_recognition_model.bin,
 * tiny_face_detector_model-weights_manifest.json, tiny_face_detector_model.bin,
 * face_landmark_68_model-weights_manifest.json and face_landmark_68_model.bin as the
 * package ships them (each checked against its SHA-256), replacing any model loaded before. Nonzero
 * on success; 0 on failure, with no model loaded and Embedkit_LastError() telling what was
 * expected and what was found (a missing file, a file that is no regular file of at most
 * 8 MB such as a pipe or a link to /dev/zero, refused without waiting on it; a checksum, a
 * tensor's shape, a value that is not finite). Each file is read once: the bytes checked are
 * the bytes used. */
EMBEDKIT_API int Embedkit_Creat(const char* dir);

/* Frees the model (about 23 MB); harmless without one. */
EMBEDKIT_API void Embedkit_Exit(void);

/* Why the last Embedkit_Creat failed, or "" after a success; a text owned by the library,
 * valid until the next Embedkit_Creat. */
EMBEDKIT_API const char* Embedkit_LastError(void);

/* Floats per descriptor: 128. */
EMBEDKIT_API int Embedkit_Length(void);

/* Describes the face at face[0..3] = left, top, right, bottom (pixels, both ends included,
 * as Haarscan_Detect or Embedkit_Detect reports it for this frame) in a frame of width x
 * height pixels of 3 bytes each (blue, green, red), rows of width * 3 bytes, top row first;
 * the library finds the face's landmarks in the box and turns and scales the face upright by
 * them (a crop around the box when they are unusable). Writes Embedkit_Length() floats to out (caller-owned).
 * Nonzero on success; 0 without a model, for null pointers, sizes <= 0 or a face box not
 * wholly inside the frame (out then untouched). Reads frame, never keeps it. */
EMBEDKIT_API int Embedkit_Describe(const unsigned char* frame, int width, int height, const int* face, float* out);

/* Finds faces in a frame as Embedkit_Describe takes it (width x height BGR, top row first)
 * with the detection network. Writes up to max boxes to faces (4 ints each: left, top, right,
 * bottom in pixels, both ends included, inside the frame) and their scores in [0, 1] to scores
 * (both caller-owned; scores may be null), best first. Returns the count (0 for none), or -1
 * without a model or for null pointers, sizes <= 0 or max < 0. Reads frame, never keeps it. */
EMBEDKIT_API int Embedkit_Detect(const unsigned char* frame, int width, int height, int* faces, float* scores, int max);

/* Puts the 68 landmarks of the face at face[0..3] (a box as Embedkit_Detect or Haarscan
 * gives it, wholly inside the frame) into points: 68 x (x, y) floats in frame pixels
 * (caller-owned, 136 floats), in the order of the usual 68-point markup (jaw 0-16, brows
 * 17-26, nose 27-35, eyes 36-47, mouth 48-67). Nonzero on success; 0 as Embedkit_Describe. */
EMBEDKIT_API int Embedkit_Landmarks(const unsigned char* frame, int width, int height, const int* face, float* points);

/* Euclidean distance between two descriptors of Embedkit_Length() floats each; smaller is
 * likelier the same person. Needs no model. */
EMBEDKIT_API float Embedkit_Distance(const float* a, const float* b);

/* The distance under which two descriptors are taken for the same person: a face farther
 * than this from every member's pictures is a stranger. Needs no model. */
EMBEDKIT_API float Embedkit_Threshold(void);

/* How far a face's descriptor lies from a member known by count descriptors (count x
 * Embedkit_Length() floats, caller-owned): one figure on the scale of Embedkit_Threshold
 * whatever the member's count, so that members with few and with many pictures compare
 * fairly. INFINITY for null pointers or count <= 0. Needs no model. */
EMBEDKIT_API float Embedkit_MemberDistance(const float* face, const float* descriptors, int count);

/* Whether a face is named after its nearest member: nearest and second are the
 * Embedkit_MemberDistance of the nearest and the second-nearest member (INFINITY when there
 * is no second). Nonzero to name it, 0 for a stranger. Needs no model. */
EMBEDKIT_API int Embedkit_Named(float nearest, float second);

#ifdef __cplusplus
}
#endif

#endif
