// The member table as the workflows use it: the start-up scan, the by-name lookup, record
// numbers, photo file names and birthday date numbers.
#include "Members.h"
#include "Settings.h"
#include "TestHome.h"

#include <QtTest>

using namespace vizara;

namespace {

void AddMember(db::CRecordset& rs, db::CConnection& c, const std::string& name, bool withPictures)
{
    rs.Open(kAllMembersQuery, c);
    rs.AddNew();
    rs.SetCollect("name", db::CValue(name));
    if (withPictures) {
        const std::vector<unsigned char> picture(4096, static_cast<unsigned char>(name.size()));
        for (int k = 1; k <= kPhotosPerMember; ++k)
            rs.AppendChunk(PhotoColumn(k), picture.data(), picture.size());
    }
    rs.Update();
    rs.Close();
}

}  // namespace

class CMembersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        home_ = std::make_unique<test::CTestHome>();
        connection_.Open(db::kJetConnectionString);
    }
    void cleanup()
    {
        connection_.Close();
        home_.reset();
    }

    void scanDropsRecordsWithoutFirstPictureAndCountsTheRest()
    {
        db::CRecordset rs;
        AddMember(rs, connection_, "Anna", true);
        AddMember(rs, connection_, "Broken", false);
        AddMember(rs, connection_, "Carl", true);
        CSettingsStore::WriteProfileInt(setting::RecordNum, 7);

        QStringList names;
        QCOMPARE(ScanMembers(rs, connection_, &names), 2);
        QCOMPARE(names, (QStringList{"Anna", "Carl"}));
        QCOMPARE(CSettingsStore::GetProfileInt(setting::RecordNum), 2);
        QVERIFY(!rs.IsOpen());

        // The table itself agrees, and record numbers follow insertion order.
        rs.Open(kAllMembersQuery, connection_);
        QCOMPARE(rs.RecordCount(), 2L);
        QString name;
        QVERIFY(MemberNameAt(rs, 1, &name));
        QCOMPARE(name, QStringLiteral("Carl"));
        QVERIFY(MemberNameAt(rs, 0, &name));
        QCOMPARE(name, QStringLiteral("Anna"));
        // An answer that names no record reads nothing.
        name = QStringLiteral("unchanged");
        QVERIFY(!MemberNameAt(rs, 2, &name));
        QVERIFY(!MemberNameAt(rs, -1, &name));
        QCOMPARE(name, QStringLiteral("unchanged"));
        rs.Close();

        // Deleting the last members leaves a count of 0.
        for (const char* who : {"Anna", "Carl"}) {
            OpenMemberByName(rs, connection_, QString::fromUtf8(who));
            rs.Delete();
            rs.Update();
            rs.Close();
        }
        QCOMPARE(ScanMembers(rs, connection_, &names), 0);
        QCOMPARE(CSettingsStore::GetProfileInt(setting::RecordNum), 0);
    }

    void byNameLookupTakesAnyNameAsAValue()
    {
        db::CRecordset rs;
        const std::string tricky = "Robert'); DROP TABLE faceinf;--";
        AddMember(rs, connection_, "O'Neil", true);
        AddMember(rs, connection_, tricky, true);
        AddMember(rs, connection_, "Oneil", true);

        for (const std::string& who : {std::string("O'Neil"), tricky}) {
            OpenMemberByName(rs, connection_, QString::fromStdString(who));
            QVERIFY(!rs.IsEOF());
            QCOMPARE(rs.Collect("name").ToText(), who);
            rs.SetCollect("email", db::CValue("x@y"));
            rs.Update();
            rs.Close();
        }
        OpenMemberByName(rs, connection_, QStringLiteral("O'Neil"));
        QCOMPARE(rs.Collect("email").ToText(), std::string("x@y"));
        rs.Delete();
        rs.Update();
        rs.Close();

        QStringList names;
        QCOMPARE(ScanMembers(rs, connection_, &names), 2);
        QCOMPARE(names, (QStringList{QString::fromStdString(tricky), "Oneil"}));
        OpenMemberByName(rs, connection_, QStringLiteral("Nobody"));
        QVERIFY(rs.IsEOF());
        rs.Close();
    }

    void photoFileLiesDirectlyInData_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "Anna" << "Data/Anna.bmp";
        QTest::newRow("apostrophe and space") << "O'Neil Jr" << "Data/O'Neil Jr.bmp";
        QTest::newRow("chinese") << QString::fromUtf8("李雷") << QString::fromUtf8("Data/李雷.bmp");
        QTest::newRow("slash") << "../../etc/x" << "Data/.._.._etc_x.bmp";
        QTest::newRow("backslash") << "a\\b" << "Data/a_b.bmp";
        QTest::newRow("reserved") << "a:b*c?\"<>|" << "Data/a_b_c_____.bmp";
        QTest::newRow("control") << QString("a\nb") << "Data/a_b.bmp";
        QTest::newRow("dot dot") << ".." << "Data/___.bmp";
        QTest::newRow("empty") << "" << "Data/_.bmp";
    }
    void photoFileLiesDirectlyInData()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QCOMPARE(PhotoPathFor(name), path);
    }

    void birthdayDateNumbers_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<double>("number");
        QTest::newRow("epoch") << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << 0.0;
        QTest::newRow("1900") << QDateTime(QDate(1900, 1, 1), QTime(0, 0)) << 2.0;
        QTest::newRow("noon 2000") << QDateTime(QDate(2000, 1, 1), QTime(12, 0)) << 36526.5;
        QTest::newRow("before epoch") << QDateTime(QDate(1899, 12, 29), QTime(6, 0)) << -1.25;
    }
    void birthdayDateNumbers()
    {
        QFETCH(QDateTime, when);
        QFETCH(double, number);
        QCOMPARE(ToOleDate(when), number);
        QCOMPARE(FromOleDate(number), when);
    }

private:
    std::unique_ptr<test::CTestHome> home_;
    db::CConnection connection_;
};

VIZARA_TEST_MAIN(CMembersTest)
#include "Members_test.moc"
