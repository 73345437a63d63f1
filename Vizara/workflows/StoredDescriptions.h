// Descriptors for the members the deep recogniser cannot name yet, made from the pictures the
// classical recogniser keeps of them (members enrolled before the deep recogniser existed, or
// whose descriptors were made by another model). Measured with the quality tool on the face
// databases, members described from their stored pictures are named as well as members
// described from camera frames, within a face or two in a few hundred (StoredFaces.cpp), so no
// member has to be collected again.
//
// A thousand members take about a minute, so the work runs on every core and keeps what it
// has done: each batch of members is stored in a transaction of its own as it is finished,
// and a Cancel or the end of the process loses at most the batch under way. The next start of
// a deep recognition goes on with the members still without descriptors.
#pragma once

#include "Members.h"

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace vizara {

// Describes one stored picture (4096 grey bytes) into `length` floats; false when it cannot.
// Called on several threads at once.
using PictureDescriber = bool (*)(const unsigned char* grey64, float* out);

struct CDescribed {
    int described = 0;  // members whose descriptors were stored
    int unusable = 0;   // members none of whose pictures could be described, or not whole
    bool stopped = false;  // progress asked to stop before every member was done
};

// Describes the members `ids` from their stored pictures, storing each batch in the member
// database (descriptors of `kind`, `length` floats) and in the gallery in memory as it is
// done. progress(done, total) is called on the calling thread between batches and stops the
// work when it returns false. threads: how many describe at once (0: one per core). Throws
// db::CDatabaseError; what was stored before stays.
CDescribed DescribeMembers(db::CConnection& connection, const std::vector<long long>& ids, const std::string& kind,
                           int length, PictureDescriber describe, const std::function<bool(int, int)>& progress,
                           int threads = 0);

// The same for the program with its face model: `members` (each with ten stored pictures of
// the right size), with a progress window and Cancel when there are many, the user-interface
// thread kept painting. A database error is told to the user on top of `owner`.
CDescribed DescribeFromStoredPictures(db::CConnection& connection, const std::vector<MemberPictureSizes>& members,
                                      int language, QWidget* owner);

// The members of `table` that have all ten pictures but no descriptors in the gallery.
std::vector<MemberPictureSizes> MembersToDescribe(const std::vector<MemberPictureSizes>& table);

}  // namespace vizara
