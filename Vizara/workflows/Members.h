// The member table faceinf and what hangs on it: the queries the workflows use, the start-up
// scan, a member's name by record number, the photo file of a member and the date numbers of
// the birthday column.
//
// Record order is the link to the recogniser: member k of the network is record k of
// "SELECT * FROM faceinf", so every workflow walks that one query in the order the store
// returns it (insertion order).
#pragma once

#include "Database.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>
#include <vector>

namespace vizara {

inline constexpr const char* kAllMembersQuery = "SELECT * FROM faceinf";
// The name is always bound as a parameter, so any name (O'Neil, quotes, semicolons) is a value.
inline constexpr const char* kMemberByNameQuery = "SELECT * FROM faceinf WHERE name = ?";
// A name need not be valid UTF-8 (a table written by another tool, or damaged): only the
// record's key finds every member again whatever its name holds.
inline constexpr const char* kMemberByIdQuery = "SELECT * FROM faceinf WHERE id = ?";
inline constexpr int kPhotosPerMember = 10;
inline constexpr long kMemberPictureBytes = 4096;  // 64 × 64 grey bytes

// "photo1" ... "photo10".
std::string PhotoColumn(int number);

// What the start-up scan did for a member whose photo file was missing (a process that ended
// between storing the record and writing the photo, a write that failed, a restored table).
enum class PhotoRepair {
    None,            // the photo was there, or the member has no pictures at all (told apart)
    Restored,        // made again from the member's first whole stored picture
    NoWholePicture,  // none of its stored pictures holds 64 × 64 bytes to make one from
    NotWritten,      // made, but it could not be written (photoFailure says why)
};

// A member as the member list keeps it: the record's key and the name exactly as stored.
struct MemberRef {
    long long id = 0;
    std::string storedName;
    bool noPictures = false;  // the record holds no first picture: it can be neither trained nor named
    PhotoRepair photoRepair = PhotoRepair::None;
    QString photoFailure{};  // NotWritten: the file system's reason
};

// The byte counts of a member's ten pictures, read without the pictures themselves: 0 for an
// empty or NULL column, -1 for a value that is no picture at all (text, a number).
struct MemberPictureSizes {
    long long id = 0;
    std::string storedName;
    long long bytes[kPhotosPerMember] = {};
};
// Every record of faceinf in record order; database errors propagate.
std::vector<MemberPictureSizes> ReadMemberPictureSizes(db::CConnection& connection);

// Counts the members of faceinf, writes the count to RecordNum and appends the names to
// *names (as text) and to *members (key, stored bytes, whether it has pictures, what became of
// a missing photo) in record order; either may be null. A record without a first picture (an
// interrupted write of an earlier version, another tool, a restore) is kept and counted like
// any other: only the user deletes members. Only the pictures' sizes are read, so that a huge
// damaged column costs nothing here. Returns the member count. Database errors propagate.
//
// A member with pictures whose photo file is missing (nothing under its own photo name, and no
// photo from before names were escaped that is its alone) gets one made from its first whole
// stored picture, enlarged to kRestoredPhotoSide and written as a collection writes a photo:
// whole, as a new file, never over anything. What could not be mended is in *members for the
// user to be told (MissingPhotosNote).
int ScanMembers(db::CConnection& connection, QStringList* names, std::vector<MemberRef>* members = nullptr);

// The side of a photo made again from a stored 64 × 64 picture: about a camera's face box.
inline constexpr int kRestoredPhotoSide = 128;

// What the scan did about missing photos, in the language given (1 Chinese, else English):
// which members got a photo back and which could not, with the way to mend them. Empty when
// there is nothing to tell.
QString MissingPhotosNote(const std::vector<MemberRef>& members, int language);

// A new member's details as the details dialog gives them.
struct MemberDetails {
    QString name;
    QDateTime birthday;
    QString email;
    QString phone;
};
// Opens the recordset on all members and starts a new record with the details; the pictures
// and the Update are the caller's.
void StartNewMemberRecord(db::CRecordset& recordset, db::CConnection& connection, const MemberDetails& details);

// Opens the recordset on the members named `name` (bound as a parameter).
void OpenMemberByName(db::CRecordset& recordset, db::CConnection& connection, const QString& name);
// Opens the recordset on the member whose key is `id` (bound as a parameter).
void OpenMemberById(db::CRecordset& recordset, db::CConnection& connection, long long id);
// The key of the recordset's current record, 0 when it has none.
long long CurrentMemberId(const db::CRecordset& recordset);

// The name of record k (0-based) of an open all-members recordset; false when k names no
// record (negative, or past the last), in which case nothing is read.
bool MemberNameAt(db::CRecordset& recordset, long k, QString* name);

// The record keys (faceinf.id) of the members in record order: of an open all-members
// recordset (which is left on its first record), or read from the table directly.
std::vector<long long> MemberKeys(db::CRecordset& recordset);
std::vector<long long> MemberKeys(db::CConnection& connection);

// The photo file name of member `id` named `storedName` (the name's bytes as stored), without
// the ".bmp". Every member's file is its own, and it always lies directly in Data:
// - a safe name is its own file name: valid UTF-8 without path separators, characters a file
//   name cannot hold on the desktops the folder may be shared with ( \ : * ? " < > | ), control
//   characters or '%', and short enough for the file system with ".bmp";
// - otherwise each such character (and each byte that is not UTF-8) is written %XX, one
//   escape per byte, so that no two names meet and none meets a safe name (which holds no '%');
// - what is still too long, and an empty name, is cut on a character boundary and marked
//   "%~<id>", which escaping never produces, so that long names alike at the start still part.
QString PhotoFileNameFor(const std::string& storedName, long long id);
// "Data/" + PhotoFileNameFor(storedName, id) + ".bmp", relative to the working folder.
QString PhotoPathFor(const std::string& storedName, long long id);
// The same for a name given as text (stored as its UTF-8).
QString PhotoPathFor(const QString& name, long long id);
// Where earlier versions kept the photo: every unsafe character became '_', so look-alike
// names shared one file; "." and ".." and an empty name were made harmless the same way.
// Read only to find photos taken before names were escaped.
QString LegacyPhotoPathFor(const QString& name);

// ---- photo changes that survive the end of the process -------------------------------------
//
// A rename moves the member's photo and changes the record; a delete removes the record and
// then the photo. The process may end between the two (a crash, a power cut, kill -9): the
// photo would then lie under a name no member has, and a later member of that name would be
// shown a stranger's face. So the change is first written down (Data/Photo.pending: the
// member's key and the photo files concerned), the record is changed, the files follow, and
// the note goes last. The next start-up scan settles a note it finds, by the member table,
// which is the truth: the member's photo file (under its name as stored now) stays, the other
// files named in the note go; a member that is gone takes them all along. Leftovers of photos
// that were being written when the process ended (hidden temporaries) are removed too.

// The note's file, relative to the working folder.
inline constexpr const char* kPhotoJournal = "Data/Photo.pending";

// Where the steps of a photo change stop in tests that end the process in the middle.
using PhotoStepHook = void (*)(const char* step);
void SetPhotoStepHook(PhotoStepHook hook);

// Renames member `id`: the recordset is on its record (other columns may be set already);
// its photo `photo` (empty: none) becomes `target`, the name newStoredName, all or nothing as
// far as the user can see. A database error is raised after the photo is back in place; a
// photo that cannot be linked to the target raises CPhotoError before anything changed.
class CPhotoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
void StoreRenamedMember(db::CRecordset& recordset, long long id, const std::string& newStoredName,
                        const QString& photo, const QString& target);
// Deletes the recordset's current record (member `id`) and then its photo `photo` (empty:
// none). Database errors propagate before anything changed; true when the photo is gone (or
// there was none), false with *why when the file stays.
bool DeleteMemberWithPhoto(db::CRecordset& recordset, long long id, const QString& photo, QString* why);
// Settles a note left by a change that did not finish (see above); nothing when there is none.
void SettlePhotoChanges(db::CConnection& connection);

// OLE Automation date numbers: days since 30 December 1899 00:00, the fraction the time of day
// (local wall-clock time, as the date picker shows it).
double ToOleDate(const QDateTime& dateTime);
QDateTime FromOleDate(double oleDate);

}  // namespace vizara
