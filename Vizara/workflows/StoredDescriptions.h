// Descriptors for the members the deep recogniser cannot name yet, made from the pictures the
// classical recogniser keeps of them (members enrolled before the deep recogniser existed, or
// whose descriptors were lost with a damaged gallery). Measured with the quality tool on the
// face databases, members described from their stored pictures are named as well as members
// described from camera frames, within a face or two in a few hundred (StoredFaces.cpp), so no
// member has to be collected again.
#pragma once

#include "Members.h"

#include <vector>

class QWidget;

namespace vizara {

// Describes `members` (each with ten stored pictures of the right size) and adds them to the
// gallery in one write, showing the progress when there are many; Cancel stores nothing. The
// model must be loaded. Returns how many members got descriptors; a database or gallery error
// is told to the user on top of `owner` and counts as none.
int DescribeFromStoredPictures(db::CConnection& connection, const std::vector<MemberPictureSizes>& members,
                               int language, QWidget* owner);

// The members of `table` that have all ten pictures but no descriptors in the gallery.
std::vector<MemberPictureSizes> MembersToDescribe(const std::vector<MemberPictureSizes>& table);

}  // namespace vizara
