// The deep recogniser's gallery: each member's face descriptors, kept in the member database
// itself (table facedesc), one row per member under the member's record key.
//
// A descriptor is what the face-embedding library makes of one face; a member has one per
// picture taken at the collection. A face is named after the member whose nearest descriptor
// lies nearest, when that is under the library's threshold; otherwise it is a stranger.
//
// Kept in the member database, the descriptors belong to that database and no other: a
// database replaced by another one (a backup, an empty one) brings its own descriptors or none,
// never those of members that had the same keys elsewhere. A new member's record and its
// descriptors are stored in one transaction, and the row goes with its member's record (a
// foreign key with ON DELETE CASCADE), so a crash at any step leaves both or neither.
//
// Every row is checked when it is read: the model that made it, the descriptor length, the
// count against the bytes, every value a finite number. A row that fails is passed over as if
// the member had none, so that the member is described again from its stored pictures.
//
// One gallery in memory serves the process: the user-interface thread loads and changes it,
// the collection worker adds to it after its commit, the detection worker reads it. Readers
// take a snapshot, which a change never alters.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vizara {

namespace db {
class CConnection;
}

// The descriptors of every member, as one unchanging whole.
struct CGallery {
    int length = 0;                 // floats per descriptor
    std::vector<long long> ids;     // member keys, ascending, one entry each
    std::vector<std::size_t> first; // entry i's descriptors start at values[first[i] * length]
    std::vector<int> counts;        // descriptors of entry i
    std::vector<float> values;

    bool Has(long long id) const;
};

struct CGalleryMatch {
    long long id = 0;         // 0: no member in the gallery
    float distance = 0.0f;    // to that member's nearest descriptor
};
using DescriptorDistance = float (*)(const float* a, const float* b);
// The member whose nearest descriptor lies nearest to `descriptor`.
CGalleryMatch NearestMember(const CGallery& gallery, const float* descriptor, DescriptorDistance distance);

// The most descriptors one member may have.
inline constexpr int kMostDescriptorsPerMember = 1000;

// Stores member id's descriptors (whole descriptors of `length` floats, made by the model
// `kind`) in the member database, replacing any it had; inside the caller's transaction when
// one is open. Throws db::CDatabaseError (also for a member that is not in the table).
void StoreDescriptors(db::CConnection& connection, long long id, const std::string& kind, int length,
                      const std::vector<float>& values);
// Every member's descriptors made by `kind` with `length` floats; rows of another model and
// rows that are not whole are left out. Throws db::CDatabaseError.
CGallery ReadDescriptors(db::CConnection& connection, const std::string& kind, int length);

// Earlier versions kept the descriptors in Data/Faces.desc, keyed by record id alone and so
// readable against any database that reuses the ids. That file (and a temporary of it) is
// removed; its members are described again from their stored pictures. Returns whether there
// was one. A file set aside as damaged is the user's and stays.
bool RemoveFormerGalleryFile();

class CFaceGallery {
public:
    static CFaceGallery& Instance();

    // Reads the gallery from the member database (user-interface thread), replacing what was
    // in memory. Throws db::CDatabaseError; the gallery is then not loaded.
    void Load(db::CConnection& connection, const std::string& kind, int length);
    bool Loaded() const;
    // The gallery now; a change later makes a new one and leaves this one as it is.
    std::shared_ptr<const CGallery> Snapshot() const;
    // Counts the changes, so that a reader knows when to take a new snapshot.
    unsigned Generation() const;

    // What a commit just stored, in memory too (nothing while the gallery is not loaded: the
    // next Load reads it). Descriptors that are not whole are refused with std::invalid_argument.
    void Set(long long id, const std::vector<float>& descriptors);
    void SetMany(const std::vector<std::pair<long long, std::vector<float>>>& members);
    // A member the database no longer holds.
    void Forget(long long id);
    // Forgets everything, as at a new start (the database was closed, tests).
    void Reset();

private:
    void Install(std::shared_ptr<const CGallery> next);

    std::mutex change_;  // one change at a time, each from the gallery the last one left
    mutable std::mutex mutex_;
    std::shared_ptr<const CGallery> gallery_;
    bool loaded_ = false;
    unsigned generation_ = 0;
};

}  // namespace vizara
