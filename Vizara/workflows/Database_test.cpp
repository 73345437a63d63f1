// The member database layer on SQLite: providers, the member table, the recordset operations
// the workflows use, parameter binding and transactions.
#include "Database.h"
#include "MemberDatabase.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

using namespace vizara::db;

namespace {

// Fills 4096 bytes counting up from seed and wrapping after 255, so Picture(1) starts 1, 2, 3 and
// Picture(2) starts 2, 3, 4. Two seeds differ at each offset, which makes a picture stored in or
// read from the wrong column show up in a comparison.
Bytes Picture(unsigned char seed)
{
    Bytes bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(seed + i);
    return bytes;
}

// A member as the collection stores it: details, then ten pictures appended chunk by chunk.
void AddMember(CRecordset& rs, const std::string& name, bool withPictures = true)
{
    // AddNew has to come first: the calls after it fill the edit buffer of the new record, and
    // Update at the end stores them all as one record. The caller passes an open recordset and
    // closes it.
    rs.AddNew();
    rs.SetCollect("name", CValue(name));
    // An OLE date number counts days from 30 December 1899, with the time as the fraction: 36526.5
    // is noon on 1 January 2000. The half shows whether the time survives storage.
    rs.SetCollect("birthday", CValue(36526.5));
    rs.SetCollect("email", CValue(name + "@example.org"));
    // The leading zero matters: a phone kept as a number would come back as 123.
    rs.SetCollect("phone", CValue(std::string("0123")));
    if (withPictures) {
        for (int k = 1; k <= 10; ++k) {
            const Bytes picture = Picture(static_cast<unsigned char>(k));
            rs.AppendChunk("photo" + std::to_string(k), picture.data(), picture.size());
        }
    }
    rs.Update();
}

// Opens a recordset of its own rather than taking the caller's, because a recordset is a snapshot
// and would not show later changes. The result is what the table holds now, in insertion order,
// and an empty list for an empty table. An error thrown on the way passes to the caller.
QStringList Names(CConnection& connection)
{
    QStringList names;
    CRecordset rs;
    rs.Open("SELECT * FROM faceinf", connection);
    for (; !rs.IsEOF(); rs.MoveNext())
        names << QString::fromStdString(rs.Collect("name").ToText());
    rs.Close();
    return names;
}

}  // namespace

// Qt Test runs init before and cleanup after each test function, and again for each data row. The
// tests use relative file names and compare the exact contents of the table, so they rely on no
// FaceData file being left over from the test before.
class CDatabaseTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { vizara::test::QuietPlatformWarnings(); }
    void init() { home_ = std::make_unique<vizara::test::CTestHome>(); }
    // Runs even when a failed check has returned early from a test. The connections are locals of
    // the test functions, so they are closed by the time the home goes.
    void cleanup() { home_.reset(); }

    void providerOpensItsFileWithTheMemberTable_data()
    {
        QTest::addColumn<QString>("connectionString");
        QTest::addColumn<QString>("file");
        QTest::newRow("Jet 4.0") << kJetConnectionString << "FaceData.mdb";
        QTest::newRow("ACE 12.0") << kAceConnectionString << "FaceData.accdb";
    }
    void providerOpensItsFileWithTheMemberTable()
    {
        QFETCH(QString, connectionString);
        QFETCH(QString, file);
        CConnection connection;
        connection.Open(connectionString.toStdString());
        QVERIFY(connection.IsOpen());
        QVERIFY(QFile::exists(file));
        CRecordset rs;
        rs.Open("SELECT * FROM faceinf", connection);
        // The file was created a moment ago by Open, so its table has no records and the recordset
        // starts at EOF.
        QVERIFY(rs.IsEOF());
        std::vector<std::string> expected = {"name", "birthday", "email", "phone"};
        for (int k = 1; k <= 10; ++k)
            expected.push_back("photo" + std::to_string(k));
        // Looks for each name anywhere in the list, so neither the column order nor additional
        // columns, such as the key, make the test fail.
        for (const auto& column : expected)
            QVERIFY2(std::find(rs.Columns().begin(), rs.Columns().end(), column) != rs.Columns().end(), column.c_str());
    }

    void openFailuresAreExceptionsWithAReason_data()
    {
        // An empty "withdrawn" leaves the environment variable alone and an empty "fileContent"
        // writes no file. "reason" need only be a part of the error text.
        QTest::addColumn<QString>("connectionString");
        QTest::addColumn<QString>("withdrawn");
        QTest::addColumn<QString>("fileContent");
        QTest::addColumn<QString>("reason");
        QTest::newRow("withdrawn provider") << kJetConnectionString << "Microsoft.Jet.OLEDB.4.0" << ""
                                           << "Provider cannot be found: Microsoft.Jet.OLEDB.4.0";
        // The provider asked for is the second entry, so it is found only if the list is split at
        // the semicolon and the search goes on past the first entry.
        QTest::newRow("one of two withdrawn") << kAceConnectionString << " microsoft.jet.oledb.4.0;Microsoft.ACE.OLEDB.12.0"
                                             << "" << "Provider cannot be found: Microsoft.ACE.OLEDB.12.0";
        QTest::newRow("unknown provider") << "Provider=SQLOLEDB;Data Source=x.db" << "" << ""
                                         << "Provider cannot be found: SQLOLEDB";
        QTest::newRow("no data source") << "Provider=Microsoft.Jet.OLEDB.4.0" << "" << "" << "without provider or data source";
        QTest::newRow("not a database") << kJetConnectionString << "" << "this is not a database file, honestly"
                                       << "Cannot open the database \"FaceData.mdb\"";
    }
    void openFailuresAreExceptionsWithAReason()
    {
        QFETCH(QString, connectionString);
        QFETCH(QString, withdrawn);
        QFETCH(QString, fileContent);
        QFETCH(QString, reason);
        if (!withdrawn.isEmpty())
            qputenv(kUnavailableProvidersVariable, withdrawn.toUtf8());
        if (!fileContent.isEmpty()) {
            QFile file("FaceData.mdb");
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The 37 characters repeated 200 times give 7400 bytes, well beyond SQLite's 100-byte
            // file header, so the file is refused for its content and not for being short. The
            // QFile closes at the end of this block, before Open looks at the file.
            file.write(fileContent.toUtf8().repeated(200));
        }
        CConnection connection;
        try {
            connection.Open(connectionString.toStdString());
            QFAIL("Open succeeded");
        } catch (const CDatabaseError& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(reason), error.what());
        }
        // A failed Open must not leave a half-open handle behind, whichever step it failed at.
        QVERIFY(!connection.IsOpen());
    }

    void aStoredMemberReadsBackColumnByColumn()
    {
        CConnection connection;
        connection.Open(kAceConnectionString);
        CRecordset rs;
        rs.Open("SELECT * FROM faceinf", connection);
        AddMember(rs, "Anna");
        rs.Close();

        // Opened a second time so that the values come from the table and not from the recordset
        // that wrote them.
        rs.Open("SELECT * FROM faceinf", connection);
        QVERIFY(!rs.IsEOF());
        QCOMPARE(rs.Collect("name").ToText(), std::string("Anna"));
        QCOMPARE(rs.Collect("birthday").ToDouble(), 36526.5);
        QCOMPARE(rs.Collect("email").ToText(), std::string("Anna@example.org"));
        QCOMPARE(rs.Collect("phone").ToText(), std::string("0123"));
        for (int k = 1; k <= 10; ++k) {
            const std::string column = "photo" + std::to_string(k);
            QCOMPARE(rs.ActualSize(column), 4096L);
            QVERIFY(rs.GetChunk(column, 4096) == Picture(static_cast<unsigned char>(k)));
            QVERIFY(rs.GetChunk(column, 4096).empty());  // chunks continue where the last stopped
        }
        rs.MoveNext();
        QVERIFY(rs.IsEOF());
        rs.Close();
    }

    void chunksAppendWithinOneEditAndReadInPieces()
    {
        CConnection connection;
        connection.Open(kJetConnectionString);
        CRecordset rs;
        rs.Open("SELECT * FROM faceinf", connection);
        rs.AddNew();
        const Bytes picture = Picture(7);
        rs.AppendChunk("photo1", picture.data(), 1000);
        // Continues the field begun above: 1000 bytes, then the other 3096, within the same edit.
        // After an Update in between, this chunk would replace the first one.
        rs.AppendChunk("photo1", picture.data() + 1000, picture.size() - 1000);
        rs.Update();
        rs.Close();
        rs.Open("SELECT * FROM faceinf", connection);
        // Asks for 6000 bytes in two calls where the field has 4096: the first call gives 3000,
        // the second the remaining 1096.
        Bytes read = rs.GetChunk("photo1", 3000);
        const Bytes rest = rs.GetChunk("photo1", 3000);
        QCOMPARE(rest.size(), std::size_t(1096));
        read.insert(read.end(), rest.begin(), rest.end());
        QVERIFY(read == picture);
        QCOMPARE(rs.ActualSize("photo2"), 0L);  // never written
    }

    void recordsKeepInsertionOrderAndMoveCountsFromTheFirst()
    {
        CConnection connection;
        connection.Open(kJetConnectionString);
        CRecordset rs;
        rs.Open("SELECT * FROM faceinf", connection);
        // Deliberately not in alphabetical order, so that a sorted result (Adam, Mia, Zoe) could
        // not pass for insertion order.
        for (const char* name : {"Zoe", "Adam", "Mia"})
            AddMember(rs, name, false);
        rs.Close();
        QCOMPARE(Names(connection), QStringList({"Zoe", "Adam", "Mia"}));
        rs.Open("SELECT * FROM faceinf", connection);
        rs.Move(2);
        QCOMPARE(rs.Collect("name").ToText(), std::string("Mia"));
        // Tells a move counted from the first record from one relative to the current: a relative
        // move by 0 would stay on Mia.
        rs.Move(0);
        QCOMPARE(rs.Collect("name").ToText(), std::string("Zoe"));
        // The three records are 0 to 2, so 3 is just past the end. That move is allowed; reading a
        // column there is what throws.
        rs.Move(3);
        QVERIFY(rs.IsEOF());
        QVERIFY_THROWS_EXCEPTION(CDatabaseError, rs.Collect("name"));
    }

    // The control panel's start-up scan: records without a first picture are deleted.
    void scanDeletesRecordsWithoutAFirstPicture()
    {
        CConnection connection;
        connection.Open(kJetConnectionString);
        CRecordset rs;
        rs.Open("SELECT * FROM faceinf", connection);
        AddMember(rs, "Kept1");
        AddMember(rs, "Broken", false);
        AddMember(rs, "Kept2");
        rs.Close();

        int count = 0;
        rs.Open("SELECT * FROM faceinf", connection);
        while (!rs.IsEOF()) {
            // A picture that was never written is NULL, and its size is 0.
            if (rs.ActualSize("photo1") <= 0) {
                // The deleted record stays current, so the MoveNext below goes to the record right
                // after it. If Delete moved on by itself, "Kept2" would be skipped and the count
                // would be 1.
                rs.Delete();
                // Nothing is left in the edit buffer after Delete, and Update has to accept that
                // quietly.
                rs.Update();
            } else {
                ++count;
            }
            rs.MoveNext();
        }
        rs.Close();
        QCOMPARE(count, 2);
        QCOMPARE(Names(connection), QStringList({"Kept1", "Kept2"}));
    }

    void byNameLookupBindsTheName()
    {
        CConnection connection;
        connection.Open(kJetConnectionString);
        CRecordset rs;
        rs.Open("SELECT * FROM faceinf", connection);
        AddMember(rs, "O'Neil", false);
        AddMember(rs, "Other", false);
        rs.Close();
        const char* const byName = "SELECT * FROM faceinf WHERE name = ?";

        // Bound as a value, this is merely a name nobody has. Pasted into the statement between
        // quotes, it would end the text early and make the condition true for all records.
        rs.Open(byName, connection, {CValue("x' OR '1'='1")});
        QVERIFY(rs.IsEOF());
        rs.Close();

        rs.Open(byName, connection, {CValue("O'Neil")});
        QVERIFY(!rs.IsEOF());
        rs.SetCollect("phone", CValue("999"));
        // Changes the very column the query selected by. The write still reaches the record
        // because it goes by the key, but afterwards only a query for the new name finds it.
        rs.SetCollect("name", CValue("O'Neil Jr"));
        rs.Update();
        rs.Close();
        rs.Open(byName, connection, {CValue("O'Neil Jr")});
        QCOMPARE(rs.Collect("phone").ToText(), std::string("999"));
        rs.Delete();
        rs.Update();
        rs.Close();
        QCOMPARE(Names(connection), QStringList({"Other"}));

        QVERIFY_THROWS_EXCEPTION(CDatabaseError, rs.Open(byName, connection));  // parameter missing
    }

    void transactionRollsBackUnlessCommitted()
    {
        CConnection connection;
        connection.Open(kJetConnectionString);
        {
            // Declared before the recordset, so it is destroyed after it: leaving the block
            // without Commit rolls the insert back while the connection is still open.
            CTransaction transaction(connection);
            CRecordset rs;
            rs.Open("SELECT * FROM faceinf", connection);
            AddMember(rs, "Gone", false);
        }
        QVERIFY(Names(connection).isEmpty());
        {
            // SQLite refuses a BEGIN inside a transaction, so this also shows that the rollback
            // above really ended the first one.
            CTransaction transaction(connection);
            CRecordset rs;
            rs.Open("SELECT * FROM faceinf", connection);
            AddMember(rs, "Stays", false);
            transaction.Commit();
        }
        QCOMPARE(Names(connection), QStringList({"Stays"}));
    }

    // A process killed in the middle of a write leaves a hot journal, and the file may already
    // hold part of the change. The next look rolls it back (a read-only look could not, and
    // took that for missing rights): the members are those before the write, the file whole.
    void aWriteCutShortIsRolledBackAtTheNextLook()
    {
        {
            // The block closes this connection before the fork, since an SQLite connection must
            // not be carried into a child process. The child opens its own.
            CConnection connection;
            connection.Open(kJetConnectionString);
            CRecordset rs;
            rs.Open("SELECT * FROM faceinf", connection);
            for (const char* name : {"Ann", "Bo", "Cy"})
                AddMember(rs, name);
            rs.Close();
        }
        // Empties the output buffers first, or the child would inherit a copy of pending text that
        // could be printed twice.
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            try {
                CConnection connection;
                connection.Open(kJetConnectionString);
                // A small cache spills changed pages into the file before the commit.
                connection.Execute("PRAGMA cache_size = 2");
                connection.Execute("BEGIN");
                CRecordset rs;
                rs.Open("SELECT * FROM faceinf", connection);
                // Forty members with ten pictures of 4096 bytes are about 1.6 MB, far more than a
                // cache of two pages can hold back.
                for (int k = 0; k < 40; ++k)
                    AddMember(rs, "New " + std::to_string(k));
                // Touches the three old records as well, so an incomplete rollback would show in
                // their names.
                connection.Execute("UPDATE faceinf SET name = 'Changed'");
                std::raise(SIGKILL);  // as kill -9 mid-transaction: not even a destructor runs
            } catch (...) {
            }
            // Reached only if something threw or the signal did not end the process. It leaves
            // without running the parent's test code or exit handlers, and a normal exit makes the
            // signal check below fail.
            _exit(3);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        QVERIFY(QFileInfo(QStringLiteral("FaceData.mdb-journal")).size() > 0);

        // The probe has to come before any Open: a connection reading the file would roll the
        // journal back itself, and the test would no longer show that the probe does it.
        const CFileProbe probe = ProbeMemberFile("FaceData.mdb");
        QVERIFY2(probe.state == CFileProbe::State::Members, probe.reason.c_str());
        QCOMPARE(probe.members, 3LL);
        QVERIFY(!QFileInfo::exists(QStringLiteral("FaceData.mdb-journal")));
        CConnection connection;
        connection.Open(kJetConnectionString);
        QCOMPARE(Names(connection), QStringList({"Ann", "Bo", "Cy"}));
        CRecordset check;
        // SQLite offers this check as a table, so a recordset can read it like any query. A sound
        // file gives a single row saying "ok".
        check.Open("SELECT * FROM pragma_integrity_check", connection);
        QCOMPARE(check.Collect("integrity_check").ToText(), std::string("ok"));
    }

    // A file found damaged while the program uses it: the message names the file, says it is
    // damaged and left as it was, and the way out; other failures keep their plain words.
    void damageFoundInUseIsToldAsDamage()
    {
        {
            CConnection writer;
            writer.Open(kJetConnectionString);
            CRecordset rs;
            rs.Open("SELECT * FROM faceinf", writer);
            for (int i = 0; i < 20; ++i)
                AddMember(rs, "member" + std::to_string(i));
            rs.Close();
        }
        // The members' pages overwritten midway (a disk or a copy that failed); the schema stays.
        QFile file(QStringLiteral("FaceData.mdb"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        const qint64 size = file.size();
        QVERIFY(file.seek(size / 2));
        // Overwrites the third quarter: in a file of 800000 bytes, those from 400000 up to 600000.
        // The length stays the same, and the start of the file, where SQLite keeps its header and
        // schema, is not touched.
        QCOMPARE(file.write(QByteArray(static_cast<int>(size / 4), '\xff')), size / 4);
        file.close();

        CConnection connection;
        // Succeeds in spite of the damage, which comes to light only when the records are read.
        connection.Open(kJetConnectionString);
        vizara::test::CMessageLog messages;
        const int english = 0;
        vizara::CMemberDatabase database([&] { return &connection; }, &english, nullptr);
        // Names throws while reading the damaged pages. With must turn that into a result of false
        // and one message, not let the exception out.
        QVERIFY(!database.With([](CConnection& c) { Names(c); }));
        QCOMPARE(messages.records.size(), std::size_t(1));
        const QString text = messages.records[0].text;
        const QString path = QDir::current().absoluteFilePath(QStringLiteral("FaceData.mdb"));
        for (const QString& part : {path + QStringLiteral(" is damaged"), QStringLiteral("left untouched"),
                                    QStringLiteral("restore the file from a backup"), QStringLiteral("move it aside")})
            QVERIFY2(text.contains(part), qPrintable(text));
        // Together with the message's "left untouched": the file was neither cut short nor
        // replaced by a new one.
        QCOMPARE(QFileInfo(file).size(), size);

        // The same call on the same connection, now closed, fails for another reason, and the text
        // must not speak of damage this time.
        connection.Close();
        QVERIFY(!database.With([](CConnection& c) { Names(c); }));
        QCOMPARE(messages.records.size(), std::size_t(2));
        QCOMPARE(messages.records[1].text,
                 QStringLiteral("The member database cannot be used: The member database is not open"));
    }

    void closedConnectionAndRecordsetFailWithAReason()
    {
        CConnection connection;  // never opened, as after an unknown stored format
        CRecordset rs;
        try {
            rs.Open("SELECT * FROM faceinf", connection);
            QFAIL("Open on a closed connection succeeded");
        } catch (const CDatabaseError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("The member database is not open"));
        }
        QVERIFY_THROWS_EXCEPTION(CDatabaseError, rs.IsEOF());
        QVERIFY_THROWS_EXCEPTION(CDatabaseError, rs.MoveNext());
        // Closing a recordset that is not open is an error too, so a caller must not close one
        // twice or after a failed Open.
        QVERIFY_THROWS_EXCEPTION(CDatabaseError, rs.Close());
        connection.Open(kJetConnectionString);
        // A recordset accepts only queries; statements without results go through the connection's
        // Execute. The refusal leaves the recordset usable, as the next Open shows.
        QVERIFY_THROWS_EXCEPTION(CDatabaseError, rs.Open("DELETE FROM faceinf", connection));
        rs.Open("SELECT * FROM faceinf", connection);
        QVERIFY_THROWS_EXCEPTION(CDatabaseError, rs.Collect("nosuchcolumn"));
    }

private:
    std::unique_ptr<vizara::test::CTestHome> home_;
};

VIZARA_TEST_MAIN(CDatabaseTest)
#include "Database_test.moc"
