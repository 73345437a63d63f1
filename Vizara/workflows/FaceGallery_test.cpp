// The deep recogniser's gallery in the member database: what it keeps, what it passes over,
// that descriptors belong to their member and their database alone, which member a descriptor
// is nearest to, and the describing of members from their stored pictures (kept batch by
// batch, across a Cancel and a kill).
#include "Database.h"
#include "FaceGallery.h"
#include "Members.h"
#include "StoredDescriptions.h"
#include "TestHome.h"

#include <QtTest>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>

using namespace vizara;

namespace {

constexpr int kLength = 4;
const std::string kKind = "test model";

float Euclid(const float* a, const float* b)
{
    float sum = 0.0f;
    for (int i = 0; i < kLength; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

// Member m's descriptors: count of them around (m, m, m, m).
std::vector<float> Around(float m, int count)
{
    std::vector<float> values;
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < kLength; ++i)
            values.push_back(m + 0.01f * static_cast<float>(k + i));
    return values;
}

// A member with key id; with pictures, ten whole ones whose first byte is `shade`.
void AddMember(db::CConnection& connection, long long id, bool pictures = false, unsigned char shade = 1)
{
    db::CRecordset rs;
    rs.Open(kAllMembersQuery, connection);
    rs.AddNew();
    rs.SetCollect("id", db::CValue(id));
    rs.SetCollect("name", db::CValue("member " + std::to_string(id)));
    if (pictures) {
        std::vector<unsigned char> picture(static_cast<std::size_t>(kMemberPictureBytes), shade);
        for (int k = 1; k <= kPhotosPerMember; ++k)
            rs.AppendChunk(PhotoColumn(k), picture.data(), picture.size());
    }
    rs.Update();
    rs.Close();
}

long long Scalar(db::CConnection& connection, const char* sql)
{
    sqlite3_stmt* s = nullptr;
    long long value = -1;
    if (sqlite3_prepare_v2(connection.Handle(), sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return value;
}

// A stand-in for the network: cheap, the same on every thread, and refusing a black picture.
bool FakeDescribe(const unsigned char* grey64, float* out)
{
    if (grey64[0] == 0)
        return false;
    for (int i = 0; i < kLength; ++i)
        out[i] = static_cast<float>(grey64[0]) + 0.5f * static_cast<float>(i);
    return true;
}

std::vector<long long> Keys(int from, int to)
{
    std::vector<long long> keys;
    for (int id = from; id <= to; ++id)
        keys.push_back(id);
    return keys;
}

}  // namespace

class CFaceGalleryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { test::QuietPlatformWarnings(); }
    void init()
    {
        home_ = std::make_unique<test::CTestHome>();
        CFaceGallery::Instance().Reset();
        connection_ = std::make_unique<db::CConnection>();
        connection_->Open(db::kJetConnectionString);
    }
    void cleanup()
    {
        CFaceGallery::Instance().Reset();
        connection_.reset();
        home_.reset();
    }

    // Stored descriptors are read back whole and in key order at a new start; a change in
    // memory keeps the order; the nearest member is the one whose nearest descriptor is nearest.
    void keepsMembersAcrossAStartAndNamesTheNearest()
    {
        for (const long long id : {7, 9, 12})
            AddMember(*connection_, id);
        StoreDescriptors(*connection_, 9, kKind, kLength, Around(5.0f, 2));
        StoreDescriptors(*connection_, 7, kKind, kLength, Around(1.0f, 3));
        StoreDescriptors(*connection_, 12, kKind, kLength, Around(9.0f, 1));
        StoreDescriptors(*connection_, 7, kKind, kLength, Around(2.0f, 2));  // collected again: replaces
        // A member that is not in the table has no place for descriptors.
        QVERIFY_THROWS_EXCEPTION(db::CDatabaseError, StoreDescriptors(*connection_, 99, kKind, kLength, Around(1.0f, 1)));
        QVERIFY_THROWS_EXCEPTION(db::CDatabaseError, StoreDescriptors(*connection_, 9, kKind, kLength, {1.0f, 2.0f}));

        CFaceGallery& gallery = CFaceGallery::Instance();
        gallery.Set(9, Around(3.0f, 1));  // not loaded: nothing to change
        QVERIFY(!gallery.Loaded());
        gallery.Load(*connection_, kKind, kLength);
        QVERIFY(gallery.Loaded());
        const std::shared_ptr<const CGallery> kept = gallery.Snapshot();
        QCOMPARE(kept->ids, (std::vector<long long>{7, 9, 12}));
        QCOMPARE(kept->counts, (std::vector<int>{2, 2, 1}));
        std::vector<float> expected = Around(2.0f, 2);
        for (const std::vector<float>& more : {Around(5.0f, 2), Around(9.0f, 1)})
            expected.insert(expected.end(), more.begin(), more.end());
        QVERIFY(kept->values == expected);

        const float nearTwo[kLength] = {2.2f, 2.0f, 2.1f, 2.0f};
        CGalleryMatch match = NearestMember(*kept, nearTwo, &Euclid);
        QCOMPARE(match.id, 7LL);
        QVERIFY(match.distance < 0.3f);
        const float nearFive[kLength] = {4.0f, 4.0f, 4.0f, 4.0f};
        QCOMPARE(NearestMember(*kept, nearFive, &Euclid).id, 9LL);
        QCOMPARE(NearestMember(CGallery{}, nearFive, &Euclid).id, 0LL);

        // Changes in memory keep the keys sorted and leave an earlier snapshot alone.
        gallery.SetMany({{10, Around(6.0f, 1)}, {3, Around(0.5f, 1)}, {9, Around(4.0f, 3)}});
        gallery.Forget(12);
        QCOMPARE(kept->ids.size(), std::size_t(3));
        const std::shared_ptr<const CGallery> now = gallery.Snapshot();
        QCOMPARE(now->ids, (std::vector<long long>{3, 7, 9, 10}));
        QCOMPARE(now->counts, (std::vector<int>{1, 2, 3, 1}));
        QVERIFY(now->Has(10) && !now->Has(12));
        QCOMPARE(NearestMember(*now, nearFive, &Euclid).id, 9LL);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, gallery.Set(5, {1.0f}));
    }

    // A deletion takes the member's descriptors along, whether or not the recogniser ever
    // loaded them; rows a program without the foreign key left behind go when the file opens.
    void descriptorsGoWithTheirMember()
    {
        AddMember(*connection_, 1);
        AddMember(*connection_, 2);
        StoreDescriptors(*connection_, 1, kKind, kLength, Around(1.0f, 2));
        StoreDescriptors(*connection_, 2, kKind, kLength, Around(2.0f, 2));
        db::CRecordset rs;
        OpenMemberById(rs, *connection_, 1);
        QString why;
        QVERIFY(DeleteMemberWithPhoto(rs, 1, QString(), &why));
        rs.Close();
        QCOMPARE(Scalar(*connection_, "SELECT count(*) FROM facedesc WHERE member = 1"), 0LL);
        QCOMPARE(Scalar(*connection_, "SELECT count(*) FROM facedesc"), 1LL);

        // Another program deletes member 2 without the foreign key: the row is orphaned.
        connection_->Execute("PRAGMA foreign_keys = OFF");
        connection_->Execute("DELETE FROM faceinf WHERE id = 2");
        QCOMPARE(Scalar(*connection_, "SELECT count(*) FROM facedesc"), 1LL);
        connection_->Close();
        connection_->Open(db::kJetConnectionString);
        QCOMPARE(Scalar(*connection_, "SELECT count(*) FROM facedesc"), 0LL);
    }

    // Descriptors live in the database they were made for: another database (a replaced
    // file, whose keys start again at 1) brings none of them, and the file an earlier
    // version kept them in, keyed by record alone, is removed.
    void anotherDatabaseNeverLendsItsDescriptors()
    {
        AddMember(*connection_, 1, true);
        StoreDescriptors(*connection_, 1, kKind, kLength, Around(1.0f, 10));
        connection_->Close();
        QVERIFY(QFile::rename(QStringLiteral("FaceData.mdb"), QStringLiteral("FaceData.mdb.damaged")));
        QFile former(QStringLiteral("Data/Faces.desc"));
        QVERIFY(former.open(QIODevice::WriteOnly));
        former.write("VZFACES1 an earlier version's descriptors of member 1");
        former.close();
        QVERIFY(RemoveFormerGalleryFile());
        QVERIFY(!QFile::exists(QStringLiteral("Data/Faces.desc")));
        QVERIFY(!RemoveFormerGalleryFile());

        connection_->Open(db::kJetConnectionString);  // a new, empty database
        AddMember(*connection_, 1, true);             // a new person under the same key
        CFaceGallery::Instance().Load(*connection_, kKind, kLength);
        QVERIFY(!CFaceGallery::Instance().Snapshot()->Has(1));
        const std::vector<MemberPictureSizes> toDescribe = MembersToDescribe(ReadMemberPictureSizes(*connection_));
        QCOMPARE(toDescribe.size(), std::size_t(1));
        QCOMPARE(toDescribe[0].id, 1LL);
    }

    // Rows that cannot be used are passed over as if the member had none (and the member is
    // then described again); the others are read.
    void rowsThatCannotBeUsedArePassedOver_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("another model") << "UPDATE facedesc SET kind = 'earlier model' WHERE member = 2";
        QTest::newRow("another length") << "UPDATE facedesc SET length = 8 WHERE member = 2";
        QTest::newRow("a count the bytes do not hold") << "UPDATE facedesc SET count = 3 WHERE member = 2";
        QTest::newRow("no descriptors") << "UPDATE facedesc SET count = 0, data = x'' WHERE member = 2";
        QTest::newRow("bytes cut short") << "UPDATE facedesc SET data = substr(data, 1, 20) WHERE member = 2";
        QTest::newRow("not a number") << "UPDATE facedesc SET data = x'0000c07f0000c07f0000c07f0000c07f"
                                         "0000803f0000803f0000803f0000803f' WHERE member = 2";
        QTest::newRow("text for bytes") << "UPDATE facedesc SET data = 'abcdefghijklmnopqrstuvwxyz012345' WHERE member = 2";
    }
    void rowsThatCannotBeUsedArePassedOver()
    {
        QFETCH(QString, sql);
        for (const long long id : {1, 2, 3}) {
            AddMember(*connection_, id, true);
            StoreDescriptors(*connection_, id, kKind, kLength, Around(static_cast<float>(id), 2));
        }
        connection_->Execute(sql.toStdString());
        const CGallery gallery = ReadDescriptors(*connection_, kKind, kLength);
        QCOMPARE(gallery.ids, (std::vector<long long>{1, 3}));
        QCOMPARE(gallery.values.size(), std::size_t(4 * kLength));
        CFaceGallery::Instance().Load(*connection_, kKind, kLength);
        const std::vector<MemberPictureSizes> again = MembersToDescribe(ReadMemberPictureSizes(*connection_));
        QCOMPARE(again.size(), std::size_t(1));
        QCOMPARE(again[0].id, 2LL);
    }

    // Describing keeps each batch as it is done: a stop keeps what was stored, the next run
    // goes on with the rest, and members without usable pictures are counted, not stored.
    void describingKeepsWhatIsDoneAndGoesOn()
    {
        constexpr int kMembers = 40;
        for (int id = 1; id <= kMembers; ++id)
            AddMember(*connection_, id, true, static_cast<unsigned char>(id == 5 ? 0 : id));
        CFaceGallery::Instance().Load(*connection_, kKind, kLength);
        int calls = 0, told = 0;
        const CDescribed first = DescribeMembers(*connection_, Keys(1, kMembers), kKind, kLength, &FakeDescribe,
                                                 [&](int done, int total) {
                                                     ++calls;
                                                     told = total;
                                                     return done == 0;  // stop once anything is kept
                                                 });
        QVERIFY(first.stopped);
        QVERIFY(calls > 0);
        QCOMPARE(told, kMembers);
        const long long kept = Scalar(*connection_, "SELECT count(*) FROM facedesc");
        QVERIFY2(kept > 0 && kept < kMembers, qPrintable(QString::number(kept)));
        QCOMPARE(static_cast<long long>(first.described), kept);
        QCOMPARE(CFaceGallery::Instance().Snapshot()->ids.size(), static_cast<std::size_t>(kept));

        std::vector<long long> rest;
        for (const MemberPictureSizes& member : MembersToDescribe(ReadMemberPictureSizes(*connection_)))
            rest.push_back(member.id);
        const CDescribed second =
            DescribeMembers(*connection_, rest, kKind, kLength, &FakeDescribe, [](int, int) { return true; }, 2);
        QVERIFY(!second.stopped);
        QCOMPARE(second.unusable, 1);  // the black member, tried again each time
        QCOMPARE(first.described + second.described, kMembers - 1);
        const std::shared_ptr<const CGallery> gallery = CFaceGallery::Instance().Snapshot();
        QCOMPARE(gallery->ids.size(), std::size_t(kMembers - 1));
        QVERIFY(!gallery->Has(5));
        QCOMPARE(gallery->counts.front(), kPhotosPerMember);
        QCOMPARE(gallery->values[gallery->first[2] * kLength], 3.0f);  // member 3, its own
        CFaceGallery::Instance().Reset();
        CFaceGallery::Instance().Load(*connection_, kKind, kLength);
        QCOMPARE(CFaceGallery::Instance().Snapshot()->ids, gallery->ids);
    }

    // A kill in the middle keeps every batch stored before it, leaves the database whole, and
    // the next run describes only the members still without descriptors.
    void describingSurvivesAKill()
    {
#ifdef __SANITIZE_THREAD__
        QSKIP("ThreadSanitizer cannot start threads in a child forked from a process with threads");
#endif
        constexpr int kMembers = 40;
        for (int id = 1; id <= kMembers; ++id)
            AddMember(*connection_, id, true, static_cast<unsigned char>(id));
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            try {
                db::CConnection own;
                own.Open(db::kJetConnectionString);
                DescribeMembers(own, Keys(1, kMembers), kKind, kLength, &FakeDescribe, [](int done, int) {
                    if (done > 0)
                        std::raise(SIGKILL);  // as kill -9: nothing of the process runs after it
                    return true;
                });
            } catch (...) {
            }
            _exit(3);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the child was not killed mid-way");

        connection_->Close();
        connection_->Open(db::kJetConnectionString);
        sqlite3_stmt* check = nullptr;
        QCOMPARE(sqlite3_prepare_v2(connection_->Handle(), "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(check), SQLITE_ROW);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))), QByteArray("ok"));
        sqlite3_finalize(check);
        const long long kept = Scalar(*connection_, "SELECT count(*) FROM facedesc");
        QVERIFY2(kept > 0 && kept < kMembers, qPrintable(QString::number(kept)));

        CFaceGallery::Instance().Load(*connection_, kKind, kLength);
        std::vector<long long> rest;
        for (const MemberPictureSizes& member : MembersToDescribe(ReadMemberPictureSizes(*connection_)))
            rest.push_back(member.id);
        QCOMPARE(static_cast<long long>(rest.size()), kMembers - kept);
        const CDescribed after = DescribeMembers(*connection_, rest, kKind, kLength, &FakeDescribe, {});
        QCOMPARE(static_cast<long long>(after.described), kMembers - kept);
        QCOMPARE(Scalar(*connection_, "SELECT count(*) FROM facedesc"), static_cast<long long>(kMembers));
    }

private:
    std::unique_ptr<test::CTestHome> home_;
    std::unique_ptr<db::CConnection> connection_;
};

VIZARA_TEST_MAIN(CFaceGalleryTest)
#include "FaceGallery_test.moc"
