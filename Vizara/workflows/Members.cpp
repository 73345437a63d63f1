/*
 * Reads and changes the member records of the faceinf table and keeps the photo files in Data in
 * step with them. A rename or deletion first writes a note of the files concerned, then changes
 * the record, then drops the old file and last the note. ScanMembers begins by settling a note
 * left behind, because the check for missing photos after it relies on files lying under the names
 * the table holds. Photo file names are derived from the stored bytes of a name, and dates are
 * kept as day numbers.
 */
#include "Members.h"

#include "../shell/Commands.h"
#include "../shell/Settings.h"
#include "../shell/WorkFolder.h"
#include "Workers.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <NewFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>

namespace vizara {

// Columns count from 1: PhotoColumn(1) is photo1, while the same picture's size lies at bytes[0].
std::string PhotoColumn(int number) { return "photo" + std::to_string(number); }

std::vector<MemberPictureSizes> ReadMemberPictureSizes(db::CConnection& connection)
{
    // length() of a blob is read from the record's header, never the bytes themselves.
    std::string sql = "SELECT id, name";
    for (int k = 1; k <= kPhotosPerMember; ++k) {
        const std::string column = PhotoColumn(k);
        // NULL gives 0, a blob its length and a value of another type -1, so that a result of 0 or
        // less means there are no picture bytes in the column.
        sql += ", CASE WHEN " + column + " IS NULL THEN 0 WHEN typeof(" + column + ") = 'blob' THEN length(" +
               column + ") ELSE -1 END";
    }
    sql += " FROM faceinf";
    sqlite3* db = connection.Handle();
    sqlite3_stmt* statement = nullptr;
    // A failed prepare leaves the statement null, so there is nothing to finalize before the
    // throw.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw db::CDatabaseError(std::string("Cannot read the members' pictures: ") + sqlite3_errmsg(db));
    std::vector<MemberPictureSizes> records;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        MemberPictureSizes record;
        record.id = sqlite3_column_int64(statement, 0);
        // The text is fetched before its byte count, so the count belongs to the text form.
        // Assigning by length keeps the bytes as stored, and a NULL name leaves storedName empty.
        if (const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)))
            record.storedName.assign(name, static_cast<std::size_t>(sqlite3_column_bytes(statement, 1)));
        // Result columns 0 and 1 are the id and the name, so the size of photo1 comes from column
        // 2.
        for (int k = 0; k < kPhotosPerMember; ++k)
            record.bytes[k] = sqlite3_column_int64(statement, 2 + k);
        records.push_back(std::move(record));
    }
    // Finalized before rc is looked at, so the statement is released on the failing path too; rc
    // still holds the reason for the message.
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
        throw db::CDatabaseError(std::string("Cannot read the members' pictures: ") + sqlite3_errstr(rc));
    return records;
}

namespace {
// Declared ahead for ScanMembers; the body stands with the other code on missing photos.
PhotoRepair MendMissingPhoto(db::CConnection& connection, const MemberPictureSizes& member,
                             const std::vector<MemberPictureSizes>& all, QString* failure);
}  // namespace

// Either output may be null when the caller does not want it. The count returned is also written
// to the settings as RecordNum, and it includes members without pictures.
int ScanMembers(db::CConnection& connection, QStringList* names, std::vector<MemberRef>* members)
{
    // Has to come before the photo check: a photo already moved to a new name whose record kept
    // the old one would otherwise look missing and be replaced by a coarse grey one.
    SettlePhotoChanges(connection);
    const std::vector<MemberPictureSizes> records = ReadMemberPictureSizes(connection);
    for (const MemberPictureSizes& record : records) {
        // The first picture alone decides: 0 (NULL or an empty blob) or -1 (not a blob) in photo1
        // counts as no pictures, whatever the later columns hold.
        const bool noPictures = record.bytes[0] <= 0;
        QString failure;
        // A member without pictures is told of as such; deleting and collecting it mends both.
        const PhotoRepair repair =
            noPictures ? PhotoRepair::None : MendMissingPhoto(connection, record, records, &failure);
        if (names != nullptr)
            names->append(QString::fromStdString(record.storedName));
        if (members != nullptr)
            members->push_back(MemberRef{record.id, record.storedName, noPictures, repair, failure});
    }
    const int count = static_cast<int>(records.size());
    CSettingsStore::WriteProfileInt(setting::RecordNum, count);
    return count;
}

// Leaves the recordset open on the new row without calling Update, so the caller can add to the
// row before storing it.
void StartNewMemberRecord(db::CRecordset& recordset, db::CConnection& connection, const MemberDetails& details)
{
    recordset.Open(kAllMembersQuery, connection);
    recordset.AddNew();
    recordset.SetCollect("name", db::CValue(details.name.toStdString()));
    recordset.SetCollect("birthday", db::CValue(ToOleDate(details.birthday)));
    recordset.SetCollect("email", db::CValue(details.email.toStdString()));
    recordset.SetCollect("phone", db::CValue(details.phone.toStdString()));
}

// The name is passed as a parameter and not pasted into the SQL, so a quote in it remains part of
// the name. When nobody has that name the recordset is at its end, which the caller must test.
void OpenMemberByName(db::CRecordset& recordset, db::CConnection& connection, const QString& name)
{
    recordset.Open(kMemberByNameQuery, connection, {db::CValue(name.toStdString())});
}

void OpenMemberById(db::CRecordset& recordset, db::CConnection& connection, long long id)
{
    recordset.Open(kMemberByIdQuery, connection, {db::CValue(id)});
}

// Gives 0 when there is no current record or its id is not an integer; callers treat 0 as a member
// without a key.
long long CurrentMemberId(const db::CRecordset& recordset)
{
    if (recordset.IsEOF() || recordset.IsBOF())
        return 0;
    const db::CValue id = recordset.Collect("id");
    return std::holds_alternative<long long>(id.Raw()) ? id.ToInt() : 0;
}

// Positions run from 0 to RecordCount() - 1. On false, *name is left as it was.
bool MemberNameAt(db::CRecordset& recordset, long k, QString* name)
{
    if (k < 0 || k >= recordset.RecordCount())
        return false;
    recordset.Move(k);
    if (recordset.IsEOF())
        return false;
    *name = QString::fromStdString(recordset.Collect("name").ToText());
    return true;
}

// Visits every record by position, so the caller's place in the recordset is lost.
std::vector<long long> MemberKeys(db::CRecordset& recordset)
{
    std::vector<long long> keys;
    const long count = recordset.RecordCount();
    // A negative count is raised to 0 first; cast to size_t it would ask for an enormous
    // reservation.
    keys.reserve(static_cast<std::size_t>(std::max(count, 0L)));
    for (long k = 0; k < count; ++k) {
        recordset.Move(k);
        keys.push_back(recordset.Collect("id").ToInt());
    }
    // The loop ends on the last record; this puts the recordset back on the first, if there is
    // one.
    if (count > 0)
        recordset.Move(0);
    return keys;
}

// Needs no open recordset. The query has no ORDER BY, so callers must not rely on the order of the
// keys.
std::vector<long long> MemberKeys(db::CConnection& connection)
{
    // Only the keys: the pictures of a large table need not be read to compare them.
    sqlite3_stmt* statement = nullptr;
    sqlite3* db = connection.Handle();
    if (sqlite3_prepare_v2(db, "SELECT id FROM faceinf", -1, &statement, nullptr) != SQLITE_OK)
        throw db::CDatabaseError(std::string("Cannot read the member keys: ") + sqlite3_errmsg(db));
    std::vector<long long> keys;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        keys.push_back(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
        throw db::CDatabaseError(std::string("Cannot read the member keys: ") + sqlite3_errstr(rc));
    return keys;
}

namespace {

// File names are limited to 255 bytes on the file systems the working folder lives on.
constexpr std::size_t kMaxFileNameBytes = 255;
const std::string kPhotoExtension = ".bmp";

// The percent sign is in the list because it starts an escape. A name typed as a%2F becomes a%252F
// and so cannot meet the name a/, which becomes a%2F.
bool UnsafeAscii(unsigned char c)
{
    static const std::string forbidden = "/\\:*?\"<>|%";
    return c < 0x20 || forbidden.find(static_cast<char>(c)) != std::string::npos;
}

// Length of the well-formed UTF-8 sequence at text[at], 0 when the bytes there are not one
// (stray continuation bytes, overlong forms, surrogates, beyond U+10FFFF, cut short).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    // Leads from 0x80 to 0xC1 fall through to the last branch: they are continuation bytes or
    // could only start an overlong form.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 A0 80 is U+0800, the first character that needs three bytes; a smaller second byte
        // would be an overlong form. After ED, a second byte above 9F would encode a surrogate.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 90 80 80 is U+10000, the first character that needs four bytes, and F4 8F BF BF is
        // U+10FFFF, the last one there is.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so that the reads of the second and later bytes stay inside the
    // text.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

// The name cut into the pieces a file name is made of: a safe character as itself, every
// other byte as %XX. Cutting between pieces never splits a character or an escape.
std::vector<std::string> EscapedPieces(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = Utf8SequenceAt(name, at);
        // Only one byte is escaped when a sequence is malformed, and the scan resumes at the next.
        // The bytes a, / and a stray FF give the pieces a, %2F and %FF.
        if (length == 0 || (length == 1 && UnsafeAscii(static_cast<unsigned char>(name[at])))) {
            const auto c = static_cast<unsigned char>(name[at]);
            pieces.push_back({'%', hex[c >> 4], hex[c & 0x0F]});
            ++at;
        } else {
            pieces.push_back(name.substr(at, length));
            at += length;
        }
    }
    return pieces;
}

}  // namespace

// The result has no folder or extension. The id takes part only when the name is empty or too
// long, so an ordinary member's file name depends on the stored name alone.
QString PhotoFileNameFor(const std::string& storedName, long long id)
{
    // 255 bytes less the 4 of the extension leave 251 for the escaped name.
    const std::size_t room = kMaxFileNameBytes - kPhotoExtension.size();
    const std::vector<std::string> pieces = EscapedPieces(storedName);
    std::string file;
    for (const std::string& piece : pieces)
        file += piece;
    if (!file.empty() && file.size() <= room)
        return QString::fromUtf8(file.data(), static_cast<qsizetype>(file.size()));
    // Too long or empty: the beginning that fits, and the record's key to tell it apart.
    const std::string mark = "%~" + std::to_string(id);
    file.clear();
    for (const std::string& piece : pieces) {
        // For 300 letters a and id 42, the mark %~42 takes 4 bytes, so 247 letters are kept and
        // the whole comes to 251.
        if (file.size() + piece.size() + mark.size() > room)
            break;
        file += piece;
    }
    // An escape has two hex digits after its percent sign, so %~ cannot come out of EscapedPieces
    // and a marked name never equals a fully escaped one. An empty name with id 7 becomes %~7.
    file += mark;
    return QString::fromUtf8(file.data(), static_cast<qsizetype>(file.size()));
}

// The path is relative to the working folder: a/b gives Data/a%2Fb.bmp.
QString PhotoPathFor(const std::string& storedName, long long id)
{
    return QStringLiteral("Data/") + PhotoFileNameFor(storedName, id) + QString::fromStdString(kPhotoExtension);
}

QString PhotoPathFor(const QString& name, long long id) { return PhotoPathFor(name.toStdString(), id); }

// Different names can fall onto one file here, since each forbidden character becomes the same
// underscore. Whoever uses the path must first check that no other member lays claim to it.
QString LegacyPhotoPathFor(const QString& name)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString file;
    file.reserve(name.size());
    for (const QChar c : name)
        file.append(forbidden.contains(c) || c.unicode() < 0x20 ? QChar('_') : c);
    // An empty name becomes _, a single dot __ and two dots ___.
    if (file.isEmpty() || file == QLatin1String(".") || file == QLatin1String(".."))
        file.replace(QLatin1Char('.'), QLatin1Char('_')).append(QLatin1Char('_'));
    return QStringLiteral("Data/") + file + QStringLiteral(".bmp");
}

// ---- photo changes ---------------------------------------------------------------------------

namespace {

PhotoStepHook g_photoStepHook = nullptr;

// Tells the hook, when one is set, which stage of a photo change has just been completed.
void Step(const char* step)
{
    if (g_photoStepHook != nullptr)
        g_photoStepHook(step);
}

std::string SystemReason(int error) { return std::strerror(error); }

void FlushDataFolder() { FlushFolder("Data"); }

// A photo path the note may name: a file directly in Data, as PhotoPathFor and
// LegacyPhotoPathFor make them. Anything else in a note is not ours to touch.
bool PhotoPathShape(const QString& path)
{
    // The prefix is 5 characters long, so something must follow it, without a further slash:
    // Data/a.bmp passes, Data/x/a.bmp does not.
    return path.startsWith(QLatin1String("Data/")) && path.size() > 5 && !path.mid(5).contains(QLatin1Char('/')) &&
           path != QLatin1String("Data/.") && path != QLatin1String("Data/..");
}

bool Exists(const QString& path)
{
    // lstat does not follow links, so a link whose target is gone still counts as a name that is
    // taken.
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Removes a file or link (never a folder); true when nothing is left under the name.
bool RemovePhotoFile(const QString& path, QString* why)
{
    // A file already gone counts as removed, so a removal can be repeated after an interruption.
    // The reason is filled in only on failure.
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return true;
    if (why != nullptr)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// The first line carries the id and each further line one path in hex, which keeps a path on its
// line and returns its exact bytes. Data/a.bmp is written as 446174612f612e626d70.
void WriteNote(long long id, const QStringList& paths)
{
    QByteArray text = "member " + QByteArray::number(id) + '\n';
    for (const QString& path : paths)
        text += QFile::encodeName(path).toHex() + '\n';
    const int error = ReplaceFileWhole(kPhotoJournal, text.constData(), static_cast<std::size_t>(text.size()));
    // Thrown before the photo or the record is touched, so the callers have nothing to undo.
    if (error != 0)
        throw CPhotoError(std::string("The change to the photo could not be noted in ") + kPhotoJournal + " (" +
                          SystemReason(error) + "); nothing was changed. Make sure the folder Data can be written "
                          "and the disk has room, then try again.");
}

// Ends a change. It must be the last step, because once the note is gone nothing tells the next
// scan which files were concerned.
void RemoveNote()
{
    ::unlink(kPhotoJournal);
    FlushDataFolder();
}

}  // namespace

void SetPhotoStepHook(PhotoStepHook hook) { g_photoStepHook = hook; }

// Stores the new name together with the fields the caller has already set in the recordset. With
// no photo, or one already at the target, the file work is skipped and only the record is written.
// CPhotoError is thrown before the record is stored; an error of the database is passed on.
void StoreRenamedMember(db::CRecordset& recordset, long long id, const std::string& newStoredName,
                        const QString& photo, const QString& target)
{
    const bool moves = !photo.isEmpty() && photo != target;
    if (moves) {
        // Written before the first file is touched, so that a process ending at a later step
        // leaves both paths for SettlePhotoChanges.
        WriteNote(id, {photo, target});
        Step("noted");
        // Linked, not moved: until the record has the new name, the old file stays its photo.
        // A file system without hard links gets a move that never replaces; the note then
        // brings the photo back should the record keep the old name.
        const QByteArray from = QFile::encodeName(photo);
        const QByteArray to = QFile::encodeName(target);
        // link fails with EEXIST when the target is taken, so another file lying there is never
        // replaced.
        int error = ::link(from.constData(), to.constData()) == 0 ? 0 : errno;
        // Only errors that can mean links are unavailable lead to the move; others, such as
        // EEXIST, go on to the failure below.
        if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS)
            error = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0 ? 0 : errno;
        if (error != 0) {
            RemoveNote();
            throw CPhotoError(QStringLiteral("The photo \"%1\" could not be linked to \"%2\" (%3)")
                                  .arg(photo, target, QString::fromLocal8Bit(std::strerror(error)))
                                  .toStdString());
        }
        // The new name is flushed to the folder before the record starts to refer to it.
        FlushDataFolder();
        Step("linked");
    }
    try {
        recordset.SetCollect("name", db::CValue(newStoredName));
        recordset.Update();
    } catch (...) {
        if (moves) {
            RemovePhotoFile(target, nullptr);
            RemoveNote();
        }
        throw;
    }
    Step("stored");
    if (moves) {
        // After a link both names lead to the same file, so dropping the old one keeps the
        // picture. After a move the old name is already gone, which counts as removed.
        RemovePhotoFile(photo, nullptr);
        // Flushed before the note is removed, so that the note does not disappear ahead of the
        // removal it covers.
        FlushDataFolder();
        Step("unlinked");
        RemoveNote();
    }
}

// True means no photo is left, also when there was none. False means the record is deleted but its
// file could not be removed, with the reason in why.
bool DeleteMemberWithPhoto(db::CRecordset& recordset, long long id, const QString& photo, QString* why)
{
    if (!photo.isEmpty()) {
        WriteNote(id, {photo});
        Step("noted");
    }
    try {
        recordset.Delete();
        recordset.Update();
    } catch (...) {
        // The photo has not been touched yet, so a failed deletion needs only its note taken back.
        if (!photo.isEmpty())
            RemoveNote();
        throw;
    }
    Step("stored");
    if (photo.isEmpty())
        return true;
    // The file goes after the record, so a member whose record could not be deleted still has its
    // photo.
    const bool removed = RemovePhotoFile(photo, why);
    FlushDataFolder();
    Step("removed");
    RemoveNote();
    return removed;
}

// Completes or reverses a noted change by what the table holds now. For a rename from a to b: if
// the record says b, Data/b.bmp stays and Data/a.bmp goes; if it still says a, the other way
// round. If the record is gone, all noted files go. Without a note only the temporaries are
// cleared.
void SettlePhotoChanges(db::CConnection& connection)
{
    // Temporaries of photos (and notes) whose writing the end of the process cut short.
    RemoveUnfinishedWrites();
    struct stat info;
    if (::lstat(kPhotoJournal, &info) != 0)
        return;
    // Only a note of ours: a regular file of a few lines.
    QList<QByteArray> lines;
    // For anything else lines stays empty, which makes ok false below, and the entry is removed
    // without being acted on.
    if (S_ISREG(info.st_mode) && info.st_size < 64 * 1024) {
        QFile note(QString::fromLatin1(kPhotoJournal));
        if (note.open(QIODevice::ReadOnly))
            lines = note.readAll().split('\n');
    }
    long long id = 0;
    QStringList paths;
    bool ok = !lines.isEmpty() && lines[0].startsWith("member ");
    // The prefix with its blank is 7 characters, so member 42 yields 42; text that is not a number
    // clears ok.
    if (ok)
        id = lines[0].mid(7).toLongLong(&ok);
    // One path of the wrong shape stops the loop and voids the whole note, so no file is touched
    // on its account. The newline that ends the note leaves an empty last entry, which is skipped.
    for (int i = 1; ok && i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QString path = QFile::decodeName(QByteArray::fromHex(lines[i]));
        ok = PhotoPathShape(path);
        paths << path;
    }
    if (ok) {
        db::CRecordset recordset;
        OpenMemberById(recordset, connection, id);
        const bool present = !recordset.IsEOF();
        const std::string name = present ? recordset.Collect("name").ToText() : std::string();
        recordset.Close();
        // The member's photo under the name the table holds now; the others were the change's.
        QString current;
        // The file under the member's own name comes first. One under the old rule counts only
        // when the note lists it, since otherwise it may belong to someone else.
        if (present) {
            const QString own = PhotoPathFor(name, id);
            const QString legacy = LegacyPhotoPathFor(QString::fromStdString(name));
            if (Exists(own))
                current = own;
            else if (paths.contains(legacy) && Exists(legacy))
                current = legacy;
        }
        if (present && current.isEmpty()) {
            // Moved rather than linked (a file system without hard links) and the record kept
            // its name: the one photo the note knows of goes back under that name.
            QStringList found;
            for (const QString& path : paths)
                if (Exists(path))
                    found << path;
            const QString own = PhotoPathFor(name, id);
            // Moved only when exactly one noted file exists, so there is no guessing between two,
            // and never over a file that already has the name.
            if (found.size() == 1 && ::renameat2(AT_FDCWD, QFile::encodeName(found[0]).constData(), AT_FDCWD,
                                                 QFile::encodeName(own).constData(), RENAME_NOREPLACE) == 0)
                current = own;
        } else {
            // For a deleted member current is empty and every noted path is removed; otherwise the
            // member's present photo is spared.
            for (const QString& path : paths)
                if (path != current)
                    RemovePhotoFile(path, nullptr);
        }
    }
    // A malformed note is removed as well, so it is not read again at each scan. An exception from
    // the database above skips this line and leaves the note for the next try.
    RemoveNote();
}

// ---- missing photos ---------------------------------------------------------------------------

namespace {

// Whether the member list would find a photo for the member: anything under its own name (an
// odd file there is not the scan's to replace), or a photo from before names were escaped
// that no other member can claim (as CMemberManager::PhotoOf decides).
bool HasPhoto(const MemberPictureSizes& member, const std::vector<MemberPictureSizes>& all)
{
    const QString own = PhotoPathFor(member.storedName, member.id);
    if (Exists(own))
        return true;
    const QString legacy = LegacyPhotoPathFor(QString::fromStdString(member.storedName));
    if (legacy == own || !Exists(legacy))
        return false;
    // Members named a/b and a:b both map to Data/a_b.bmp, so neither is taken to own it; each then
    // counts as lacking a photo until one lies under its own name.
    for (const MemberPictureSizes& other : all)
        if (other.id != member.id && (PhotoPathFor(other.storedName, other.id) == legacy ||
                                      LegacyPhotoPathFor(QString::fromStdString(other.storedName)) == legacy))
            return false;
    return true;
}

// The result tells ScanMembers what to report: None when a photo is there, Restored when one was
// made, NoWholePicture when no stored picture has the full size, NotWritten when the file could
// not be written.
PhotoRepair MendMissingPhoto(db::CConnection& connection, const MemberPictureSizes& member,
                             const std::vector<MemberPictureSizes>& all, QString* failure)
{
    if (HasPhoto(member, all))
        return PhotoRepair::None;
    // Takes the first picture of exactly the full size. One found at bytes[2] is read from photo3,
    // hence the 1 added to the index below.
    const auto whole = std::find(std::begin(member.bytes), std::end(member.bytes), kMemberPictureBytes);
    if (whole == std::end(member.bytes))
        return PhotoRepair::NoWholePicture;
    db::CRecordset recordset;
    OpenMemberById(recordset, connection, member.id);
    const db::Bytes picture =
        recordset.IsEOF() ? db::Bytes()
                          : recordset.GetChunk(PhotoColumn(static_cast<int>(whole - std::begin(member.bytes)) + 1),
                                               static_cast<std::size_t>(kMemberPictureBytes));
    recordset.Close();
    // The record is read anew after the sizes were collected; if it is gone or the picture now has
    // another size, it is treated as not whole.
    if (picture.size() != static_cast<std::size_t>(kMemberPictureBytes))
        return PhotoRepair::NoWholePicture;

    // The stored picture is grey, upright, top row first; a photo is a camera frame's face:
    // colour, bottom row first, not mirrored.
    const int side = kRestoredPhotoSide;
    // The inner QImage refers to the bytes of picture without copying them, so picture must stay
    // alive until the scaling is done.
    const QImage enlarged = QImage(picture.data(), 64, 64, 64, QImage::Format_Grayscale8)
                                .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::vector<unsigned char> frame(static_cast<std::size_t>(side) * side * 3);
    for (int y = 0; y < side; ++y) {
        // Turns the picture upside down: output row 0 takes image row side - 1. The grey value
        // goes into all three channels, so their order does not matter.
        const uchar* row = enlarged.constScanLine(side - 1 - y);
        unsigned char* out = frame.data() + static_cast<std::size_t>(y) * side * 3;
        for (int x = 0; x < side; ++x)
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
    }
    // The right and bottom edges are inclusive, so the last index is side - 1 and the rectangle
    // covers the whole frame.
    const FaceRect wholeFrame{0, 0, side - 1, side - 1};
    if (WriteFacePhoto(frame.data(), side, side, wholeFrame, PhotoPathFor(member.storedName, member.id), failure))
        return PhotoRepair::Restored;
    return PhotoRepair::NotWritten;
}

}  // namespace

// Builds up to two paragraphs, one for restored photos and one for those that could not be made.
// The text is empty when there is nothing to tell.
QString MissingPhotosNote(const std::vector<MemberRef>& members, int language)
{
    QStringList restored;
    QStringList lost;
    // Members whose repair is None enter neither list. The values of a message go in through one
    // arg call, because a path such as Data/a%2Fb.bmp holds %2, which a second call would take for
    // a place marker.
    for (const MemberRef& member : members) {
        const QString name = QString::fromStdString(member.storedName);
        if (member.photoRepair == PhotoRepair::Restored)
            restored << name;
        else if (member.photoRepair == PhotoRepair::NoWholePicture)
            lost << Pick(language, "%1：存储的人脸图像已损坏，无法生成照片。请在成员列表中选中它，用“删除成员”删除，然后重新采集其人脸。",
                         "%1: its stored face pictures are damaged, so no photo can be made from them. Choose it in "
                         "the member list, delete it with Delete Member, then collect its faces again.")
                        .arg(name);
        else if (member.photoRepair == PhotoRepair::NotWritten)
            lost << Pick(language, "%1：照片无法写入 %2（%3）。请确认 Data 是工作目录中可以写入的文件夹且磁盘有空间，"
                                   "Vizara 下次启动时会再试。",
                         "%1: the photo could not be written to %2 (%3). Make sure Data is a folder in the working "
                         "folder that can be written and the disk has room; Vizara tries again at its next start.")
                        .arg(name, PhotoPathFor(member.storedName, member.id), member.photoFailure);
    }
    QStringList parts;
    if (!restored.isEmpty())
        parts << Pick(language, "以下成员的照片文件丢失（例如写入照片时程序被中断），已用其存储的第一张人脸图像重新生成（灰度，分辨率较低）：",
                      "The photo files of these members were missing (the program may have ended while it wrote "
                      "them); each has a photo again, made from its first stored face picture (grey, of low "
                      "resolution): ") +
                     restored.join(Pick(language, "、", ", ")) + Pick(language, "。", ".");
    if (!lost.isEmpty())
        parts << Pick(language, "以下成员的照片文件丢失，也无法重新生成：", "The photo files of these members are missing and "
                                                                         "could not be made again:") +
                     QStringLiteral("\n") + lost.join(QStringLiteral("\n"));
    return parts.join(QStringLiteral("\n\n"));
}

namespace {
// Day 0 of the stored dates is midnight at the start of 30 December 1899.
const QDateTime& OleEpoch()
{
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    return epoch;
}
}  // namespace

double ToOleDate(const QDateTime& dateTime)
{
    // Calendar days plus the wall-clock fraction, so a summer-time change never moves a date.
    const qint64 days = OleEpoch().date().daysTo(dateTime.date());
    const double fraction = dateTime.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the fraction is subtracted to point away from zero: 1 January 1900 at 06:00
    // is 2.25, and 29 December 1899 at 06:00 is -1.25.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

QDateTime FromOleDate(double oleDate)
{
    // Before the epoch the integer part counts days back and the fraction still runs forward.
    const double whole = std::trunc(oleDate);
    // Reverses ToOleDate: -1.25 splits into -1 and 0.25, which is 29 December 1899 at 06:00.
    const double fraction = std::fabs(oleDate - whole);
    const QDate date = OleEpoch().date().addDays(static_cast<qint64>(whole));
    const int msecs = static_cast<int>(std::llround(fraction * 86400000.0));
    // A fraction just below 1 can round up to 86400000 ms, a full day; it is held at 23:59:59.999
    // so that the date does not move on.
    return QDateTime(date, QTime(0, 0)).addMSecs(std::min(msecs, 86400000 - 1));
}

}  // namespace vizara
