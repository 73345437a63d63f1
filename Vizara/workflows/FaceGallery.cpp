/*
 * Keeps each member's face descriptors as rows of floats in SQLite and serves them from one
 * in-memory gallery for nearest-member search. ReadDescriptors turns the usable rows into a
 * CGallery, whose ids, first and counts run in parallel with ascending keys; the binary search and
 * the merge in SetMany depend on that order. A published gallery is not edited: a change builds
 * another from it and swaps the pointer. change_ is held through a whole change, mutex_ only for
 * brief access to the fields, and where both are needed change_ comes first. StoreDescriptors
 * writes the database alone, so memory follows through Set, SetMany or Load.
 */
#include "FaceGallery.h"

#include "Database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vizara {

namespace {

// A prepared statement that is finalised however its user leaves.
class CQuery {
public:
    CQuery(sqlite3* db, const char* sql) : db_(db)
    {
        // When this throws, the destructor does not run; nothing leaks, because SQLite leaves the
        // statement null after a failed prepare.
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            Fail("The face descriptors cannot be read or written");
    }
    ~CQuery() { sqlite3_finalize(statement_); }
    // A copy would finalise the same statement twice.
    CQuery(const CQuery&) = delete;
    CQuery& operator=(const CQuery&) = delete;

    sqlite3_stmt* Get() const { return statement_; }
    void Check(int rc, const char* what) const
    {
        if (rc != SQLITE_OK)
            Fail(what);
    }
    // True while a row is waiting to be read, false once the statement has run to its end;
    // anything else throws.
    bool Step(const char* what) const
    {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            Fail(what);
        return false;
    }

private:
    [[noreturn]] void Fail(const char* what) const
    {
        // The database's own words, which also tell a damaged file from a full disk.
        throw db::CDatabaseError(std::string(what) + ": " + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Whether a stored row's shape can be used: a whole number of descriptors of the length asked.
bool WholeShape(const void* blob, std::size_t bytes, long long count, int length)
{
    // The count is bounded before it is multiplied, so a damaged row cannot make the product wrap
    // round. With length 4 and count 2 the blob must be exactly 32 bytes.
    return count > 0 && count <= kMostDescriptorsPerMember && blob != nullptr &&
           bytes == static_cast<std::size_t>(count) * static_cast<std::size_t>(length) * sizeof(float);
}

// Whether no value is infinite or not a number (its exponent bits all set). On the bits, so
// that the loop runs over many values at once: a large gallery is read as recognition starts.
bool AllFinite(const float* values, std::size_t n)
{
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, values + i, sizeof bits);
        // 1.0f is 0x3f800000 and keeps only some of the mask's bits, so it passes; infinity
        // (0x7f800000) and every NaN keep all eight. There is no early exit, which would stop the
        // loop from being vectorised.
        bad |= static_cast<std::uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
    }
    return bad == 0;
}

// Adds one entry at the end, so callers must come in ascending key order and with a length above
// 0. The start is taken before the values grow: with 8 floats held and length 4, the new entry's
// first is 2.
void Append(CGallery& gallery, long long id, const float* values, std::size_t floats)
{
    const std::size_t length = static_cast<std::size_t>(gallery.length);
    gallery.ids.push_back(id);
    gallery.first.push_back(gallery.values.size() / length);
    gallery.counts.push_back(static_cast<int>(floats / length));
    gallery.values.insert(gallery.values.end(), values, values + floats);
}

// Zero is tested first because the remainder would divide by it. A negative length becomes a huge
// unsigned number, and the remainder test then refuses it.
void RequireWhole(const std::vector<float>& descriptors, int length)
{
    const std::size_t n = static_cast<std::size_t>(length);
    if (n == 0 || descriptors.empty() || descriptors.size() % n != 0 ||
        descriptors.size() / n > static_cast<std::size_t>(kMostDescriptorsPerMember))
        throw std::invalid_argument("The descriptors are not whole descriptors of the face model");
}

}  // namespace

bool CGallery::Has(long long id) const { return std::binary_search(ids.begin(), ids.end(), id); }

CGalleryMatch NearestMember(const CGallery& gallery, const float* descriptor, DescriptorDistance distance)
{
    CGalleryMatch best;
    // Starting at infinity lets the first finite distance win, and an empty gallery returns id 0
    // at infinite distance. The strict comparison below gives a tie to the smaller key, and a NaN
    // distance never wins.
    best.distance = std::numeric_limits<float>::infinity();
    const std::size_t length = static_cast<std::size_t>(gallery.length);
    for (std::size_t i = 0; i < gallery.ids.size(); ++i) {
        const float* values = gallery.values.data() + gallery.first[i] * length;
        for (int k = 0; k < gallery.counts[i]; ++k) {
            const float d = distance(descriptor, values + static_cast<std::size_t>(k) * length);
            if (d < best.distance) {
                best.distance = d;
                best.id = gallery.ids[i];
            }
        }
    }
    return best;
}

void StoreDescriptors(db::CConnection& connection, long long id, const std::string& kind, int length,
                      const std::vector<float>& values)
{
    // Callers here handle one kind of failure, so the shape check's invalid_argument is turned
    // into a database error.
    try {
        RequireWhole(values, length);
    } catch (const std::invalid_argument& error) {
        throw db::CDatabaseError(error.what());
    }
    // Refused before writing, since ReadDescriptors would pass over the whole row for one such
    // value.
    for (const float v : values)
        if (!std::isfinite(v))
            throw db::CDatabaseError("A face descriptor holds a value that is not a finite number");
    CQuery insert(connection.Handle(),
                  "INSERT OR REPLACE INTO facedesc (member, kind, length, count, data) VALUES (?, ?, ?, ?, ?)");
    sqlite3_stmt* s = insert.Get();
    const char* what = "The face descriptors cannot be stored";
    insert.Check(sqlite3_bind_int64(s, 1, id), what);
    // SQLite copies the kind here, but is only lent the descriptor bytes bound below; values must
    // stay unchanged until the statement has run.
    insert.Check(sqlite3_bind_text(s, 2, kind.data(), static_cast<int>(kind.size()), SQLITE_TRANSIENT), what);
    insert.Check(sqlite3_bind_int(s, 3, length), what);
    insert.Check(sqlite3_bind_int64(s, 4, static_cast<long long>(values.size() / static_cast<std::size_t>(length))), what);
    // The bytes as this machine holds floats: little-endian on every machine the program runs on.
    insert.Check(sqlite3_bind_blob64(s, 5, values.data(), values.size() * sizeof(float), SQLITE_STATIC), what);
    // An INSERT returns no row, so the result carries nothing; a broken constraint, such as a key
    // with no member, throws from here.
    insert.Step(what);
}

CGallery ReadDescriptors(db::CConnection& connection, const std::string& kind, int length)
{
    CGallery gallery;
    gallery.length = length;
    if (length <= 0)
        return gallery;
    // In key order, so that the gallery's keys come out sorted without a sort.
    CQuery select(connection.Handle(),
                  "SELECT member, count, data FROM facedesc WHERE kind = ? AND length = ? ORDER BY member");
    const char* what = "The face descriptors cannot be read from the member database";
    select.Check(sqlite3_bind_text(select.Get(), 1, kind.data(), static_cast<int>(kind.size()), SQLITE_TRANSIENT), what);
    select.Check(sqlite3_bind_int(select.Get(), 2, length), what);
    while (select.Step(what)) {
        sqlite3_stmt* s = select.Get();
        const long long id = sqlite3_column_int64(s, 0);
        const long long count = sqlite3_column_int64(s, 1);
        const bool bytesStored = sqlite3_column_type(s, 2) == SQLITE_BLOB;  // asked before a conversion
        const void* blob = sqlite3_column_blob(s, 2);
        // Asked after the blob, so that the size belongs to the bytes just fetched.
        const std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(s, 2));
        // Keys of 0 and below are passed over too, as id 0 means no member in a CGalleryMatch.
        if (id <= 0 || !bytesStored || !WholeShape(blob, bytes, count, length))
            continue;
        // Copied byte by byte: a blob inside a database page has no alignment to rely on.
        const std::size_t at = gallery.values.size();
        gallery.values.resize(at + bytes / sizeof(float));
        std::memcpy(gallery.values.data() + at, blob, bytes);
        if (!AllFinite(gallery.values.data() + at, bytes / sizeof(float))) {
            gallery.values.resize(at);  // as if the member had none: it is described again
            continue;
        }
        // The entry is recorded only after its values pass, which keeps the arrays in step. The
        // division is exact, because each row kept adds whole descriptors.
        gallery.ids.push_back(id);
        gallery.first.push_back(at / static_cast<std::size_t>(length));
        gallery.counts.push_back(static_cast<int>(count));
    }
    return gallery;
}

bool RemoveFormerGalleryFile()
{
    bool found = false;
    // unlink stands left of the ||, so the second file is tried even when the first was there.
    for (const char* file : {"Data/Faces.desc", "Data/Faces.desc.new"})
        found = ::unlink(file) == 0 || found;
    return found;
}

CFaceGallery& CFaceGallery::Instance()
{
    static CFaceGallery gallery;
    return gallery;
}

void CFaceGallery::Load(db::CConnection& connection, const std::string& kind, int length)
{
    // Held across the read, so that a member a collection stores meanwhile is either in what is
    // read or added after it, never lost between the two.
    std::lock_guard<std::mutex> changing(change_);
    {
        // Cleared before the read, so that a throw leaves the gallery not loaded. The lock ends
        // with this block, and readers are not held up by the database.
        std::lock_guard<std::mutex> lock(mutex_);
        loaded_ = false;
    }
    auto gallery = std::make_shared<const CGallery>(ReadDescriptors(connection, kind, length));
    std::lock_guard<std::mutex> lock(mutex_);
    gallery_ = std::move(gallery);
    loaded_ = true;
    ++generation_;
}

bool CFaceGallery::Loaded() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return loaded_;
}

std::shared_ptr<const CGallery> CFaceGallery::Snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Before a Load and after a Reset readers get an empty gallery, never a null pointer.
    return gallery_ != nullptr ? gallery_ : std::make_shared<const CGallery>();
}

unsigned CFaceGallery::Generation() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

void CFaceGallery::Set(long long id, const std::vector<float>& descriptors) { SetMany({{id, descriptors}}); }

void CFaceGallery::SetMany(const std::vector<std::pair<long long, std::vector<float>>>& members)
{
    std::lock_guard<std::mutex> changing(change_);
    // Loaded and Snapshot lock mutex_ themselves, so it must not be held here; change_ alone keeps
    // the gallery from being replaced meanwhile.
    if (!Loaded() || members.empty())
        return;
    const std::shared_ptr<const CGallery> now = Snapshot();
    // All are checked before anything is built, so one bad member leaves the gallery as it was.
    for (const auto& member : members)
        RequireWhole(member.second, now->length);
    // The new entries by key, then one merge with today's entries: linear in the gallery.
    std::vector<const std::pair<long long, std::vector<float>>*> added;
    for (const auto& member : members)
        added.push_back(&member);
    // Stable, so that two entries for one member stay in the order given, which the choice of the
    // later one below relies on.
    std::stable_sort(added.begin(), added.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    auto next = std::make_shared<CGallery>();
    next->length = now->length;
    next->values.reserve(now->values.size());
    const std::size_t length = static_cast<std::size_t>(now->length);
    std::size_t i = 0;
    for (std::size_t a = 0; a < added.size(); ++a) {
        const long long id = added[a]->first;
        if (a + 1 < added.size() && added[a + 1]->first == id)
            continue;  // the later of two for one member wins, as two commits would leave it
        // i only moves forward. Merging 3, 9 and 10 into 7, 9 and 12 appends 3, then 7, steps over
        // the old 9 for the new one, appends 10, and leaves 12 to the last loop.
        for (; i < now->ids.size() && now->ids[i] < id; ++i)
            Append(*next, now->ids[i], now->values.data() + now->first[i] * length,
                   static_cast<std::size_t>(now->counts[i]) * length);
        if (i < now->ids.size() && now->ids[i] == id)
            ++i;  // replaced
        Append(*next, id, added[a]->second.data(), added[a]->second.size());
    }
    for (; i < now->ids.size(); ++i)
        Append(*next, now->ids[i], now->values.data() + now->first[i] * length,
               static_cast<std::size_t>(now->counts[i]) * length);
    Install(std::move(next));
}

void CFaceGallery::Forget(long long id)
{
    std::lock_guard<std::mutex> changing(change_);
    const std::shared_ptr<const CGallery> now = Snapshot();
    // Returning early leaves the generation alone, so readers do not renew their snapshot for
    // nothing.
    if (!Loaded() || !now->Has(id))
        return;
    auto next = std::make_shared<CGallery>();
    next->length = now->length;
    const std::size_t length = static_cast<std::size_t>(now->length);
    for (std::size_t i = 0; i < now->ids.size(); ++i)
        if (now->ids[i] != id)
            Append(*next, now->ids[i], now->values.data() + now->first[i] * length,
                   static_cast<std::size_t>(now->counts[i]) * length);
    Install(std::move(next));
}

// The caller holds change_ from its Snapshot until this returns; otherwise a change made in
// between would be overwritten. Earlier snapshots keep their own gallery alive.
void CFaceGallery::Install(std::shared_ptr<const CGallery> next)
{
    std::lock_guard<std::mutex> lock(mutex_);
    gallery_ = std::move(next);
    ++generation_;
}

void CFaceGallery::Reset()
{
    std::lock_guard<std::mutex> changing(change_);
    std::lock_guard<std::mutex> lock(mutex_);
    gallery_.reset();
    loaded_ = false;
    // Counted up rather than set back to 0, so that a reader holding an older number still sees a
    // change.
    ++generation_;
}

}  // namespace vizara
