// The deep recogniser as the program runs it: the face-embedding model, found and loaded once
// at start-up; descriptors of the faces the detector finds in a camera frame; and a face's
// name from the gallery of members' descriptors (FaceGallery.h).
//
// The classical recogniser stays the default (setting Recogniser 0); with Recogniser 1 the
// detection worker names faces by their nearest member in the gallery, and the collection
// stores a new member's descriptors the moment it ends, so that no training is needed.
#pragma once

#include "FaceGallery.h"

#include <Haarscan.h>

#include <QString>

#include <string>
#include <vector>

namespace vizara {

// Where the model is looked for, first found first: the folder in VIZARA_MODEL_DIR, the
// installed share/vizara/model beside the program, the build tree's model folder.
QStringList DeepModelFolders();
// Loads the model the first time it is needed (the network options, a collection, a
// recognition), so that a user of the classical recogniser never pays for it; user-interface
// thread. Without a model the deep recogniser is unavailable and DeepRecogniserProblem says
// why; the next call does not look again.
void EnsureDeepRecogniser();
// Frees the model and forgets the gallery (shutdown, after the workers have ended); the next
// Ensure loads it again.
void ReleaseDeepRecogniser();
bool DeepRecogniserAvailable();
// Why the deep recogniser cannot be used and what to do, in the program's language; empty
// when it can.
QString DeepRecogniserProblem(int language);
// What the user is told of members the deep recogniser cannot name, since they have no
// descriptors (names: theirs; none: no member has any, so recognition cannot start).
QString MembersWithoutDescriptorsMessage(const QStringList& names, bool none, int language);
// Which model and crop made a descriptor, stored with it: descriptors of another model (an
// earlier version's) are never compared with today's, and their members are described again.
const std::string& DescriptorKind();
// Loads the gallery from the member database when it is not loaded yet (the model must be);
// user-interface thread. Throws db::CDatabaseError.
void EnsureGallery(db::CConnection& connection);

// Floats per descriptor (0 without a model).
int DescriptorLength();

// A camera frame (blue, green, red, bottom row first, as the capture library hands it out)
// turned upright once, so that every face found in it can be described.
class CUprightFrame {
public:
    void From(const unsigned char* frame, int width, int height);
    // Describes the face the detector found in the frame's reversed picture (the workers'
    // coordinates); false when it lies outside the frame or there is no model.
    bool Describe(const FaceRect& face, float* out) const;

private:
    std::vector<unsigned char> upright_;
    int width_ = 0;
    int height_ = 0;
};

struct CDeepAnswer {
    long long id = 0;       // the nearest member's record key; 0: nobody in the gallery
    bool stranger = true;   // no member's descriptor lies under the threshold
    float distance = 0.0f;
};
// The member a descriptor is nearest to, among those whose keys are in `members` (today's
// table's keys, sorted: a gallery entry of a member that is gone never names anyone).
CDeepAnswer NameByGallery(const CGallery& gallery, const std::vector<long long>& members, const float* descriptor);

}  // namespace vizara
