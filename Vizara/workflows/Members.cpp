#include "Members.h"

#include "../shell/Settings.h"

#include <algorithm>
#include <cmath>

namespace vizara {

std::string PhotoColumn(int number) { return "photo" + std::to_string(number); }

int ScanMembers(db::CRecordset& recordset, db::CConnection& connection, QStringList* names)
{
    recordset.Open(kAllMembersQuery, connection);
    int count = 0;
    try {
        while (!recordset.IsEOF()) {
            if (recordset.ActualSize(PhotoColumn(1)) <= 0) {
                recordset.Delete();
                recordset.Update();
            } else {
                ++count;
                if (names != nullptr)
                    names->append(QString::fromStdString(recordset.Collect("name").ToText()));
            }
            recordset.MoveNext();
        }
    } catch (...) {
        recordset.Close();
        throw;
    }
    CSettingsStore::WriteProfileInt(setting::RecordNum, count);
    recordset.Close();
    return count;
}

void OpenMemberByName(db::CRecordset& recordset, db::CConnection& connection, const QString& name)
{
    recordset.Open(kMemberByNameQuery, connection, {db::CValue(name.toStdString())});
}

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

std::vector<long long> MemberKeys(db::CRecordset& recordset)
{
    std::vector<long long> keys;
    const long count = recordset.RecordCount();
    keys.reserve(static_cast<std::size_t>(std::max(count, 0L)));
    for (long k = 0; k < count; ++k) {
        recordset.Move(k);
        keys.push_back(recordset.Collect("id").ToInt());
    }
    if (count > 0)
        recordset.Move(0);
    return keys;
}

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

QString PhotoFileNameFor(const QString& name)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString file;
    file.reserve(name.size());
    for (const QChar c : name)
        file.append(forbidden.contains(c) || c.unicode() < 0x20 ? QChar('_') : c);
    if (file.isEmpty() || file == QLatin1String(".") || file == QLatin1String(".."))
        file.replace(QLatin1Char('.'), QLatin1Char('_')).append(QLatin1Char('_'));
    return file;
}

QString PhotoPathFor(const QString& name) { return QStringLiteral("Data/") + PhotoFileNameFor(name) + QStringLiteral(".bmp"); }

namespace {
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
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

QDateTime FromOleDate(double oleDate)
{
    // Before the epoch the integer part counts days back and the fraction still runs forward.
    const double whole = std::trunc(oleDate);
    const double fraction = std::fabs(oleDate - whole);
    const QDate date = OleEpoch().date().addDays(static_cast<qint64>(whole));
    const int msecs = static_cast<int>(std::llround(fraction * 86400000.0));
    return QDateTime(date, QTime(0, 0)).addMSecs(std::min(msecs, 86400000 - 1));
}

}  // namespace vizara
