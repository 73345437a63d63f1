// The deep recogniser's gallery: each member's face descriptors, tied to the member's record
// key (faceinf.id, never reused), kept in Data/Faces.desc.
//
// A descriptor is what the face-embedding library makes of one face; a member has one per
// picture taken at the collection. A face is named after the member whose nearest descriptor
// lies nearest, when that is under the library's threshold; otherwise it is a stranger.
// Since every entry carries its record key, a gallery that does not match today's table can
// never give a face a wrong name: entries of members that are gone are passed over, members
// without entries are never named.
//
// The file is written whole or not at all (temporary, flush, rename) and checked whole on
// every read: its marker, the descriptor length, every count against the file's size, a
// checksum of everything, and every value a finite number. A file that fails is refused with
// what was found; nothing in it is used.
//
// One gallery serves the process: the user-interface thread and the collection worker change
// it, the detection worker reads it. Readers take a snapshot, which a change never alters.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vizara {

inline constexpr const char* kGalleryFile = "Data/Faces.desc";

class CGalleryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The descriptors of every member, as one unchanging whole.
struct CGallery {
    int length = 0;                 // floats per descriptor
    std::vector<long long> ids;     // member keys, one entry each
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

// The file's bytes for a gallery, and back; Parse throws CGalleryError saying what was found.
std::vector<unsigned char> GalleryBytes(const CGallery& gallery);
CGallery ParseGallery(const unsigned char* bytes, std::size_t size, int length);

class CFaceGallery {
public:
    static CFaceGallery& Instance();

    // Reads Data/Faces.desc for descriptors of `length` floats; a missing file is an empty
    // gallery. False (the gallery then empty and unusable until Load succeeds) with *why.
    bool Load(int length, QString* why);
    bool Usable() const;
    // The gallery now; a change later makes a new one and leaves this one as it is.
    std::shared_ptr<const CGallery> Snapshot() const;
    // Counts the changes, so that a reader knows when to take a new snapshot.
    unsigned Generation() const;

    // Sets member id's descriptors (count × length floats) and writes the file; CGalleryError
    // when the file cannot be written whole (the gallery in memory then stays as it was).
    void Put(long long id, const std::vector<float>& descriptors);
    // The same for many members at once, with one write of the file.
    void PutMany(const std::vector<std::pair<long long, std::vector<float>>>& members);
    // Forgets member id and writes the file (nothing when it had no entry).
    void Remove(long long id);
    // Tests only: forget everything, as at a new start.
    void Reset();

private:
    void Store(std::shared_ptr<const CGallery> next);

    std::mutex change_;  // one change at a time, each from the gallery the last one left
    mutable std::mutex mutex_;
    std::shared_ptr<const CGallery> gallery_;
    bool usable_ = false;
    unsigned generation_ = 0;
};

}  // namespace vizara
