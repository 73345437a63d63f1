// Deep descriptors for members who exist only as the classical recogniser's stored pictures:
// ten 64 x 64 grey faces each, cut and aligned by Normkit from the detector's box.
#pragma once

namespace vizara {

// How a stored picture is shown to the descriptor network. The picture is put on a canvas
// (enlarged by enlarge, the canvas beyond it filled as border says) and a face box is
// chosen there, as if the detector had found the face on that canvas.
struct StoredPlacement {
    // The box's width as a multiple of the detector's box the picture was cut from, scaled
    // about the eyes' middle so that the eyes keep their place in it (1: that very box).
    float boxScale;
    // The box moved down by this fraction of its width (negative: up).
    float shift;
    enum Border { Replicate, Reflect, MeanGrey } border;
    int enlarge;  // 1, or a factor the picture is enlarged by (bicubic) before the canvas
};
extern const StoredPlacement kStoredPlacement;  // the measured choice (see StoredFaces.cpp)

// Describes one stored picture (4096 grey bytes, 64 rows of 64, top row first) with
// Embedkit, writing Embedkit_Length() floats to out. The model must have been loaded
// (Embedkit_Creat); false without one or for null pointers (out then untouched).
bool DescribeStoredPicture(const unsigned char* grey64, float* out);
// The same with another placement (for measuring placements).
bool DescribeStoredPicture(const unsigned char* grey64, float* out, const StoredPlacement& placement);

}  // namespace vizara
