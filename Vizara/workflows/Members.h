// The member table faceinf and what hangs on it: the two queries every workflow uses, the
// start-up scan, a member's name by record number, the photo file of a member and the date
// numbers of the birthday column.
//
// Record order is the link to the recogniser: member k of the network is record k of
// "SELECT * FROM faceinf", so every workflow walks that one query in the order the store
// returns it (insertion order).
#pragma once

#include "Database.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace vizara {

inline constexpr const char* kAllMembersQuery = "SELECT * FROM faceinf";
// The name is always bound as a parameter, so any name (O'Neil, quotes, semicolons) is a value.
inline constexpr const char* kMemberByNameQuery = "SELECT * FROM faceinf WHERE name = ?";
inline constexpr int kPhotosPerMember = 10;

// "photo1" ... "photo10".
std::string PhotoColumn(int number);

// Opens the recordset on all members, deletes every record without a first picture, closes
// it and writes the member count to RecordNum. The names kept are appended to *names in
// record order. Returns the member count. Database errors propagate.
int ScanMembers(db::CRecordset& recordset, db::CConnection& connection, QStringList* names);

// Opens the recordset on the members named `name` (bound as a parameter).
void OpenMemberByName(db::CRecordset& recordset, db::CConnection& connection, const QString& name);

// The name of record k (0-based) of an open all-members recordset; false when k names no
// record (negative, or past the last), in which case nothing is read.
bool MemberNameAt(db::CRecordset& recordset, long k, QString* name);

// The record keys (faceinf.id) of the members in record order: of an open all-members
// recordset (which is left on its first record), or read from the table directly.
std::vector<long long> MemberKeys(db::CRecordset& recordset);
std::vector<long long> MemberKeys(db::CConnection& connection);

// Characters a file name cannot hold on the desktops the folder may be shared with, and path
// separators, become '_', so the photo always lies directly in Data; "." and ".." and an
// empty name are made harmless the same way.
QString PhotoFileNameFor(const QString& name);
// "Data/" + PhotoFileNameFor(name) + ".bmp", relative to the working folder.
QString PhotoPathFor(const QString& name);

// OLE Automation date numbers: days since 30 December 1899 00:00, the fraction the time of day
// (local wall-clock time, as the date picker shows it).
double ToOleDate(const QDateTime& dateTime);
QDateTime FromOleDate(double oleDate);

}  // namespace vizara
