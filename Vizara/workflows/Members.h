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

// A member as the member list keeps it: the record's key and the name exactly as stored.
struct MemberRef {
    long long id = 0;
    std::string storedName;
    bool noPictures = false;  // the record holds no first picture: it can be neither trained nor named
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
// *names (as text) and to *members (key, stored bytes, whether it has pictures) in record
// order; either may be null. A record without a first picture (an interrupted write of an
// earlier version, another tool, a restore) is kept and counted like any other: only the
// user deletes members. Only the pictures' sizes are read, so that a huge damaged column
// costs nothing here. Returns the member count. Database errors propagate.
int ScanMembers(db::CConnection& connection, QStringList* names, std::vector<MemberRef>* members = nullptr);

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

// OLE Automation date numbers: days since 30 December 1899 00:00, the fraction the time of day
// (local wall-clock time, as the date picker shows it).
double ToOleDate(const QDateTime& dateTime);
QDateTime FromOleDate(double oleDate);

}  // namespace vizara
