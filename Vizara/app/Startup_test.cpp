// Start-up and shutdown: the working folder, the engines' order, the member database table
// row by row, the language choice, and the whole shutdown after every failed start.
#include "ControlView.h"
#include "Database.h"
#include "MainFrame.h"
#include "Members.h"
#include "TestHome.h"
#include "Views.h"
#include "VizaraApp.h"
#include "WorkFolder.h"

#include <NewFile.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

using namespace vizara;
using test::EngineLog;

namespace {

const QStringList kCreated = {"Camgrab_Creat", "Normkit_Creat", "Haarscan_Creat",
                              "Huetrail_Creat", "Projex_Creat", "Neurox_Creat"};
const QStringList kDestroyed = {"Neurox_Exit", "Projex_Exit", "Huetrail_Exit",
                                "Haarscan_Exit", "Normkit_Exit", "Camgrab_Exit"};

QByteArray ReadAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

void WriteAll(const QString& file, const QByteArray& content)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content), qint64(content.size()));
}

// "FaceData.mdb" an empty member database; with "+" it holds a member (and the member's photo
// lies in Data, as a collection leaves it), with "!" it is a file
// that is no database, with "#" another program holds it locked while the program starts,
// with "%" it held members and was cut short (a copy or a disk that failed midway).
void MakeDatabaseFile(const QString& entry, std::unique_ptr<db::CConnection>* locker)
{
    const QString file = entry.section(QRegularExpression("[+!#%]"), 0, 0);
    const char* connectionString = file.endsWith(".mdb") ? db::kJetConnectionString : db::kAceConnectionString;
    if (entry.endsWith('!')) {
        QFile text(file);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("members: Anna, Bob\n");
        return;
    }
    auto connection = std::make_unique<db::CConnection>();
    connection->Open(connectionString);
    if (entry.endsWith('+') || entry.endsWith('#'))
        connection->Execute("INSERT INTO faceinf (name, photo1) VALUES ('Anna', x'00')");
    if (entry.endsWith('+'))
        WriteAll("Data/Anna.bmp", "BM");
    if (entry.endsWith('#')) {
        connection->Execute("BEGIN EXCLUSIVE");
        *locker = std::move(connection);
    }
    if (entry.endsWith('%')) {
        connection->Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                            "INSERT INTO faceinf (name, photo1, photo2) SELECT 'member' || i, randomblob(4096), "
                            "randomblob(4096) FROM n");
        connection->Close();
        QFile cut(file);
        QVERIFY(cut.resize(cut.size() / 2));
    }
}

// The permission bits of a name (a link's own), -1 when nothing is there.
int Mode(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

mode_t CurrentUmask()
{
    const mode_t current = ::umask(0);
    ::umask(current);
    return current;
}

// The umask a user's session gives, while it lives.
class CUmask {
public:
    explicit CUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~CUmask() { ::umask(previous_); }
    CUmask(const CUmask&) = delete;
    CUmask& operator=(const CUmask&) = delete;

private:
    mode_t previous_;
};

}  // namespace

class CStartupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { vizara::test::QuietPlatformWarnings(); }
    void init()
    {
        home_ = std::make_unique<test::CTestHome>();
        test::RecordEngines();
    }
    void cleanup() { home_.reset(); }

    void memberDatabaseTable_data()
    {
        QTest::addColumn<int>("stored");  // -1: absent
        QTest::addColumn<QString>("withdrawn");
        QTest::addColumn<QStringList>("filesBefore");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<int>("storedAfter");
        QTest::addColumn<QStringList>("filesAfter");
        QTest::addColumn<QString>("shown");  // "143", a message text, or empty

        const QStringList both = {"FaceData.mdb", "FaceData.accdb"};
        QTest::newRow("first start, Jet works, both files") << -1 << "" << both << true << 2000 << both << "";
        QTest::newRow("first start, only ACE works")
            << -1 << db::kJetProvider << QStringList() << true << 2007 << QStringList({"FaceData.accdb"}) << "";
        QTest::newRow("first start, no provider")
            << -1 << QStringLiteral("%1;%2").arg(db::kJetProvider, db::kAceProvider) << QStringList() << false << 0
            << QStringList() << "143";
        QTest::newRow("2000 deletes the accdb") << 2000 << "" << both << true << 2000
                                                << QStringList({"FaceData.mdb"}) << "";
        QTest::newRow("2000 without Jet, no fallback")
            << 2000 << db::kJetProvider << QStringList({"FaceData.accdb"}) << false << 2000
            << QStringList({"FaceData.accdb"}) << "Fail to start Access 2003!";
        QTest::newRow("2007 deletes the mdb") << 2007 << "" << both << true << 2007
                                              << QStringList({"FaceData.accdb"}) << "";
        QTest::newRow("2007 without ACE") << 2007 << db::kAceProvider << both << false << 2007 << both << "143";
        QTest::newRow("unknown format opens nothing") << 1999 << "" << QStringList() << true << 1999 << QStringList()
                                                      << "";
        // A file that holds members is never deleted nor replaced by an empty one.
        QTest::newRow("2007, the members in the mdb")
            << 2007 << "" << QStringList({"FaceData.mdb+"}) << true << 2000 << QStringList({"FaceData.mdb"}) << "";
        QTest::newRow("2000, the members in the accdb")
            << 2000 << "" << QStringList({"FaceData.mdb", "FaceData.accdb+"}) << true << 2007
            << QStringList({"FaceData.accdb"}) << "";
        QTest::newRow("first start, the members in the accdb")
            << -1 << "" << QStringList({"FaceData.accdb+"}) << true << 2007 << QStringList({"FaceData.accdb"}) << "";
        QTest::newRow("both hold members: the recorded one is used, the other kept")
            << 2000 << "" << QStringList({"FaceData.mdb+", "FaceData.accdb+"}) << true << 2000 << both
            << "~FaceData.accdb also holds members (1)";
        // A file that cannot be opened is named with its place and left as it is; the advice
        // fits what is wrong ('|' separates what the message says, '-' what it must not).
        const QString damagedAdvice = "~HOME/FaceData.mdb is damaged and cannot be opened|left untouched|"
                                      "Restore it from a backup|move it aside (for example, rename it to "
                                      "HOME/FaceData.mdb.damaged), and Vizara starts again with a new, empty "
                                      "member database|-Close the program";
        QTest::newRow("first start, the mdb locked")
            << -1 << "" << QStringList({"FaceData.mdb#"}) << false << 0 << QStringList({"FaceData.mdb"})
            << "~HOME/FaceData.mdb cannot be opened: it is locked by another program|left as it is|Close the "
               "program that uses it, then start Vizara again|-damaged|-backup";
        QTest::newRow("2000, the mdb is no database")
            << 2000 << "" << QStringList({"FaceData.mdb!"}) << false << 2000 << QStringList({"FaceData.mdb"})
            << damagedAdvice + "|: it is not a database";
        QTest::newRow("2000, the mdb cut short")
            << 2000 << "" << QStringList({"FaceData.mdb%"}) << false << 2000 << QStringList({"FaceData.mdb"})
            << damagedAdvice + "|: the database is damaged";
        QTest::newRow("2007, the other file is no database: kept")
            << 2007 << "" << QStringList({"FaceData.mdb!", "FaceData.accdb"}) << true << 2007 << both
            << "~HOME/FaceData.mdb is damaged and cannot be opened: it is not a database|Vizara uses "
               "FaceData.accdb instead|restore it from a backup|-Close the program";
    }
    void memberDatabaseTable()
    {
        QFETCH(int, stored);
        QFETCH(QString, withdrawn);
        QFETCH(QStringList, filesBefore);
        QFETCH(bool, starts);
        QFETCH(int, storedAfter);
        QFETCH(QStringList, filesAfter);
        QFETCH(QString, shown);

        std::unique_ptr<db::CConnection> locker;
        for (const QString& file : filesBefore)
            MakeDatabaseFile(file, &locker);
        if (stored >= 0)
            CSettingsStore::WriteProfileInt(setting::Database, stored);
        if (!withdrawn.isEmpty())
            qputenv(db::kUnavailableProvidersVariable, withdrawn.toUtf8());
        test::CMessageLog messages;
        test::CDialogScript dialogs;

        CVizaraApp app;
        const bool started = app.InitInstance();
        const bool connectionOpen = app.Connection() != nullptr && app.Connection()->IsOpen();
        app.ExitInstance();
        locker.reset();

        QCOMPARE(started, starts);
        QCOMPARE(connectionOpen, starts && stored != 1999);
        QCOMPARE(CSettingsStore::GetProfileInt(setting::Database), storedAfter);
        for (const QString& file : {QStringLiteral("FaceData.mdb"), QStringLiteral("FaceData.accdb")})
            QVERIFY2(QFile::exists(file) == filesAfter.contains(file), qPrintable(file));
        if (shown == "143") {
            QCOMPARE(dialogs.shown.value(0), QStringLiteral("143"));
            QVERIFY(messages.records.empty());
        } else if (shown.startsWith('~')) {
            QCOMPARE(messages.records.size(), std::size_t(1));
            const QString text = messages.records[0].text;
            for (QString part : shown.mid(1).split('|')) {
                part.replace("HOME", QDir::currentPath());
                if (part.startsWith('-'))
                    QVERIFY2(!text.contains(part.mid(1)), qPrintable(text));
                else
                    QVERIFY2(text.contains(part), qPrintable(text));
            }
        } else if (!shown.isEmpty()) {
            QCOMPARE(messages.records.size(), std::size_t(1));
            QCOMPARE(messages.records[0].text, shown);
            QCOMPARE(messages.records[0].caption, QStringLiteral("Error"));
            QCOMPARE(messages.records[0].icon, MessageIcon::Error);
            QVERIFY(!messages.records[0].hasOwner);
        }
        // A member is never lost on the way.
        for (const QString& entry : filesBefore) {
            if (!entry.endsWith('+'))
                continue;
            const QString file = entry.chopped(1);
            QCOMPARE(int(db::ProbeMemberFile(file.toStdString()).state), int(db::CFileProbe::State::Members));
        }
        // The language is asked only of a start that got past the database.
        QCOMPARE(dialogs.shown.contains("145"), starts);
        // Every engine is made in order and, on every path, destroyed in reverse.
        QCOMPARE(EngineLog().mid(0, 6), kCreated);
        QCOMPARE(EngineLog().mid(EngineLog().size() - 6), kDestroyed);
    }

    void onlyOneProgramPerWorkingFolder()
    {
        test::CMessageLog messages;
        test::CDialogScript dialogs;
        {
            CVizaraApp first;
            QVERIFY(first.InitInstance());
            CVizaraApp second;
            QVERIFY(!second.InitInstance());
            second.ExitInstance();
            QCOMPARE(messages.records.size(), std::size_t(1));
            QVERIFY2(messages.records[0].text.contains("Vizara is already running on the folder " + home_->Home()),
                     qPrintable(messages.records[0].text));
            QCOMPARE(messages.records[0].icon, MessageIcon::Error);
            first.ExitInstance();
        }
        // A lock file left behind by a program that has ended keeps nobody out.
        QFile lock(home_->Home() + "/Vizara.lock");
        QVERIFY(lock.exists());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("4194303\n");
        lock.close();
        CVizaraApp next;
        QVERIFY(next.InitInstance());
        next.ExitInstance();
        QCOMPARE(messages.records.size(), std::size_t(1));
    }

    // A start that ends with a message tells whoever started the program by its exit status too.
    void aRefusedStartEndsWithAFailureStatus_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("said");
        QTest::newRow("a second copy on the folder") << "second copy" << "Vizara is already running on the folder";
        QTest::newRow("no working folder") << "no folder" << "blocker";
        QTest::newRow("no database driver") << "no driver" << "143";
    }
    void aRefusedStartEndsWithAFailureStatus()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, said);
        test::CMessageLog messages;
        test::CDialogScript dialogs;
        std::unique_ptr<CVizaraApp> first;
        if (refusal == "second copy") {
            first = std::make_unique<CVizaraApp>();
            QVERIFY(first->InitInstance());
        } else if (refusal == "no folder") {
            QFile blocker(home_->Home() + "/../blocker");
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            qputenv("VIZARA_HOME", QFileInfo(blocker).absoluteFilePath().toLocal8Bit());
        } else {
            qputenv(db::kUnavailableProvidersVariable,
                    QStringLiteral("%1;%2").arg(db::kJetProvider, db::kAceProvider).toUtf8());
        }
        {
            CVizaraApp app;
            QCOMPARE_NE(app.Run(), 0);
        }
        QStringList shown = dialogs.shown;
        for (const CMessageRecord& record : messages.records)
            shown << record.text;
        QVERIFY2(shown.join('\n').contains(said), qPrintable(shown.join('\n')));
        if (first != nullptr)
            first->ExitInstance();
    }

    void unknownFormatMeetsAClosedConnectionWithAMessage()
    {
        CSettingsStore::WriteProfileInt(setting::Database, 1999);
        test::CDialogScript dialogs;
        CVizaraApp app;
        QVERIFY(app.InitInstance());
        test::CMessageLog messages;
        bool ran = false;
        QVERIFY(!app.MainFrame()->controlView->WithMemberDatabase([&](db::CConnection&) { ran = true; }));
        QVERIFY(!ran);
        QCOMPARE(messages.records.size(), std::size_t(1));
        QCOMPARE(messages.records[0].text, QStringLiteral("成员数据库无法使用：The member database is not open"));
        QCOMPARE(messages.records[0].caption, QStringLiteral("错误"));
        app.ExitInstance();
    }

    void unusableWorkingFolderEndsTheStartWithTheWholeShutdown()
    {
        QFile blocker(home_->Home() + "/../blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("VIZARA_HOME", QFileInfo(blocker).absoluteFilePath().toLocal8Bit());
        test::CMessageLog messages;
        CVizaraApp app;
        QVERIFY(!app.InitInstance());
        app.ExitInstance();
        QCOMPARE(messages.records.size(), std::size_t(1));
        QVERIFY(messages.records[0].text.contains("blocker"));
        QCOMPARE(EngineLog(), kDestroyed);  // nothing was made; the exits find nothing
    }

    void workingFolderIsSeeded()
    {
        qputenv("VIZARA_HOME", (home_->Home() + "/fresh/Vizara").toLocal8Bit());
        QString reason;
        QVERIFY(PrepareWorkFolder(&reason));
        QCOMPARE(QDir::currentPath(), home_->Home() + "/fresh/Vizara");
        QVERIFY(QDir("Data").exists());
        QCOMPARE(SeedFileNames(), QStringList({"Face.xml", "Eye.xml", "VizaraHelp.html", "VizaraHelp-zh.html",
                                              "VizaraHelp-en.html", "Start.html", "Language.qm"}));
        for (const QString& name : SeedFileNames()) {
            QFile file(name);
            QVERIFY2(file.size() > 0, qPrintable(name));
            QVERIFY2(file.permissions() & QFile::WriteOwner, qPrintable(name));
        }
        QVERIFY(QFile("Face.xml").open(QIODevice::ReadOnly));

        // A cascade of the user's own stays (here the eye cascade standing in for the face
        // one); the program's own files come back as built.
        test::CMessageLog none;
        const QByteArray ownCascade = ReadAll(":/seed/Eye.xml");
        WriteAll("Face.xml", ownCascade);
        WriteAll("VizaraHelp.html", "mine");
        QList<CSetAside> setAside;
        QVERIFY(PrepareWorkFolder(&reason, &setAside));
        QCOMPARE(ReadAll("Face.xml"), ownCascade);
        QVERIFY(QFile("VizaraHelp.html").size() > 4);
        QVERIFY(setAside.isEmpty());
    }

    // A cascade that no longer loads is renamed, never deleted, the built-in one takes its
    // place, and the user is told once.
    void damagedCascadeIsSetAsideAndReplaced_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");  // "half": the built-in cascade cut off halfway
        QTest::addColumn<bool>("earlierCopy");    // a Face.xml.damaged from before is in the way
        QTest::addColumn<QString>("keptAs");
        QTest::newRow("cut off") << "Face.xml" << QByteArray("half") << false << "Face.xml.damaged";
        QTest::newRow("overwritten") << "Face.xml" << QByteArray("mine") << false << "Face.xml.damaged";
        QTest::newRow("empty") << "Face.xml" << QByteArray() << false << "Face.xml.damaged";
        QTest::newRow("an earlier copy stays") << "Face.xml" << QByteArray("mine") << true << "Face.xml.damaged.2";
        QTest::newRow("eye cascade cut off") << "Eye.xml" << QByteArray("half") << false << "Eye.xml.damaged";
    }
    void damagedCascadeIsSetAsideAndReplaced()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, earlierCopy);
        QFETCH(QString, keptAs);
        const QByteArray builtIn = ReadAll(":/seed/" + name);
        QVERIFY(!builtIn.isEmpty());
        const QByteArray damaged = content == "half" ? builtIn.left(builtIn.size() / 2) : content;
        WriteAll(name, damaged);
        if (earlierCopy)
            WriteAll(name + ".damaged", "older");

        test::CMessageLog messages;
        test::CDialogScript dialogs;
        for (int start = 0; start < 2; ++start) {
            CVizaraApp app;
            QVERIFY(app.InitInstance());
            app.ExitInstance();
        }

        QCOMPARE(ReadAll(name), builtIn);
        QCOMPARE(ReadAll(keptAs), damaged);
        if (earlierCopy)
            QCOMPARE(ReadAll(name + ".damaged"), QByteArray("older"));
        // Told once: the second start finds the built-in cascade in place.
        QCOMPARE(messages.records.size(), std::size_t(1));
        const CMessageRecord& told = messages.records[0];
        QCOMPARE(told.text, QStringLiteral("%1 in %2 could not be loaded as a cascade (damaged or cut off). It was kept "
                                           "as %3 and the built-in %1 put in its place.")
                                .arg(name, QDir::toNativeSeparators(home_->Home()), keptAs));
        QCOMPARE(told.caption, QStringLiteral("Note"));
        QCOMPARE(told.icon, MessageIcon::Warning);
    }

    // Things that are no file of the kind expected, in place of a cascade or the skin: the start
    // finishes (nothing waits on a pipe or reads a device without end), the thing is renamed
    // out of the way as a damaged cascade is, a cascade is replaced by the built-in one, and
    // the user is told what was found. A good skin is applied as before.
    void oddFilesAreSetAsideWithoutBlockingTheStart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");  // pipe, zero (a link to /dev/zero), big, sheet (a good skin)
        QTest::addColumn<QString>("told");  // FOLDER, RESOLVED (its links followed), NAME; empty: nothing
        const QString builtInCascade = " It was kept as NAME.damaged and the built-in NAME put in its place.";
        const QString ownLook = " It was kept as Skin.u3.damaged and the program starts with its own look. To use a "
                                "style sheet, put a regular file Skin.u3 of at most 1 MB in the folder.";
        QTest::newRow("face cascade leads to /dev/zero")
            << "Face.xml" << "zero"
            << "The cascade Face.xml in FOLDER cannot be used: it is a link that leads out of the folder RESOLVED (to "
               "/dev/zero)." + builtInCascade;
        QTest::newRow("eye cascade a pipe")
            << "Eye.xml" << "pipe"
            << "The cascade Eye.xml in FOLDER cannot be used: it is a named pipe (FIFO), not a regular file." +
                   builtInCascade;
        QTest::newRow("skin leads to /dev/zero")
            << "Skin.u3" << "zero"
            << "The style sheet Skin.u3 in FOLDER cannot be used: it is a link that leads out of the folder RESOLVED (to "
               "/dev/zero)." + ownLook;
        QTest::newRow("skin a pipe")
            << "Skin.u3" << "pipe"
            << "The style sheet Skin.u3 in FOLDER cannot be used: it is a named pipe (FIFO), not a regular file." + ownLook;
        QTest::newRow("skin too large")
            << "Skin.u3" << "big"
            << "The style sheet Skin.u3 in FOLDER cannot be used: it holds 2 MB, more than the 1 MB such a file may "
               "hold." + ownLook;
        QTest::newRow("good skin") << "Skin.u3" << "sheet" << QString();
        QTest::newRow("help page leads to /dev/zero") << "VizaraHelp.html" << "zero" << QString();
    }
    void oddFilesAreSetAsideWithoutBlockingTheStart()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, told);
        const QByteArray path = QFile::encodeName(name);
        if (kind == "pipe")
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else if (kind == "zero")
            QCOMPARE(::symlink("/dev/zero", path.constData()), 0);
        else if (kind == "big") {
            WriteAll(name, "QWidget { }\n");
            QVERIFY(QFile::resize(name, 2 << 20));
        } else
            WriteAll(name, "QWidget { color: red; }\n");

        test::CMessageLog messages;
        test::CDialogScript dialogs;
        {
            const test::CHangWatch watch("the start");
            CVizaraApp app;
            QVERIFY(app.InitInstance());
            QCOMPARE(qApp->styleSheet(), kind == "sheet" ? QStringLiteral("QWidget { color: red; }\n") : QString());
            app.ExitInstance();
        }
        if (told.isEmpty()) {
            QCOMPARE(messages.records.size(), std::size_t(0));
            if (name.endsWith(".html"))
                QCOMPARE(ReadAll(name), ReadAll(":/seed/" + name));
            return;
        }
        QCOMPARE(messages.records.size(), std::size_t(1));
        QCOMPARE(messages.records[0].text, QString(told)
                                               .replace("FOLDER", QDir::toNativeSeparators(home_->Home()))
                                               .replace("RESOLVED", QFileInfo(home_->Home()).canonicalFilePath())
                                               .replace("NAME", name));
        // The thing itself is kept as it was, under the new name.
        struct stat kept {};
        QCOMPARE(::lstat(QFile::encodeName(name + ".damaged").constData(), &kept), 0);
        QCOMPARE(S_ISFIFO(kept.st_mode), kind == "pipe");
        QCOMPARE(S_ISLNK(kept.st_mode), kind == "zero");
        if (name.endsWith(".xml"))
            QCOMPARE(ReadAll(name), ReadAll(":/seed/" + name));
        else
            QVERIFY(!QFileInfo::exists(name));
    }

    // A settings file that cannot be read or parsed is kept aside as it was, the user is told
    // once what was found and what happens, and the program starts on the working defaults in a
    // new file; a sound file, comments and all, is used as it is.
    void damagedSettingsFileIsKeptAsideAndTold_data()
    {
        QTest::addColumn<QByteArray>("content");  // "folder", "pipe": a folder or a named pipe in its place
        QTest::addColumn<bool>("earlierCopy");    // a Vizara.conf.damaged from before is in the way
        QTest::addColumn<QString>("why");         // empty: sound, nothing told
        QTest::addColumn<QString>("keptAs");
        const QByteArray sound = "; kept by hand\n[4.3]\nPerNum=2\nPhotoPath=/home/ann/Pictures\n\n[Camera]\nLastUsed=/dev/video0\n";
        QTest::newRow("binary garbage") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18) << false
                                        << "it holds data that is no UTF-8 text" << "Vizara.conf.damaged";
        QTest::newRow("a line that is no setting") << QByteArray("[4.3]\nPerNum=2\nPerNum 3\n") << false
                                                   << "line 3 is no setting: \"PerNum 3\"" << "Vizara.conf.damaged";
        QTest::newRow("a section left open") << QByteArray("[4.3\nPerNum=2\n") << false
                                             << "line 1 is no setting: \"[4.3\"" << "Vizara.conf.damaged";
        QTest::newRow("zeros after a crash") << sound + QByteArray(64, '\0') << false
                                             << "line 8 holds control characters (no text)" << "Vizara.conf.damaged";
        QTest::newRow("a folder in its place") << QByteArray("folder") << false << "it is a folder, not a file"
                                               << "Vizara.conf.damaged";
        QTest::newRow("a pipe in its place") << QByteArray("pipe") << false
                                             << "it is a named pipe (FIFO), not a regular file" << "Vizara.conf.damaged";
        QTest::newRow("an earlier copy stays") << QByteArray("\x01\x02") << true
                                               << "line 1 holds control characters (no text)" << "Vizara.conf.damaged.2";
        QTest::newRow("sound") << sound << false << QString() << QString();
    }
    void damagedSettingsFileIsKeptAsideAndTold()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, earlierCopy);
        QFETCH(QString, why);
        QFETCH(QString, keptAs);
        const QString file = home_->ConfigFile();
        const QString folder = QFileInfo(file).path();
        QVERIFY(QDir().mkpath(folder));
        if (content == "folder")
            QVERIFY(QDir().mkpath(file));
        else if (content == "pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        else
            WriteAll(file, content);
        if (earlierCopy)
            WriteAll(file + ".damaged", "older");

        test::CMessageLog messages;
        test::CDialogScript dialogs;
        for (int start = 0; start < 2; ++start) {
            const test::CHangWatch watch("the start");
            CVizaraApp app;
            QVERIFY(app.InitInstance());
            app.ExitInstance();
        }
        QSettings settings("Heronworks", "Vizara");
        QCOMPARE(settings.status(), QSettings::NoError);
        QCOMPARE(CSettingsStore::GetProfileInt(setting::Language), 1);  // the start went on and wrote
        if (why.isEmpty()) {
            QCOMPARE(messages.records.size(), std::size_t(0));
            QCOMPARE(CSettingsStore::GetProfileInt(setting::PerNum), 2);
            QCOMPARE(RememberedCamera(), QStringLiteral("/dev/video0"));
            QVERIFY(!QFileInfo::exists(file + ".damaged"));
            return;
        }
        // Told once, the second start finding a sound file.
        QCOMPARE(messages.records.size(), std::size_t(1));
        const CMessageRecord& told = messages.records[0];
        const QString english = QStringLiteral("The settings file %1 cannot be used: %2. It was kept as %3, and Vizara "
                                               "starts with the default settings in a new file. The earlier settings "
                                               "can be looked up in the kept file.")
                                    .arg(file, why, folder + "/" + keptAs);
        QVERIFY2(told.text.endsWith("\n\n" + english), qPrintable(told.text));
        QVERIFY(told.text.contains(QStringLiteral("设置文件 %1 无法使用：").arg(file)));
        QCOMPARE(told.icon, MessageIcon::Warning);
        // Kept as it was; the defaults are in use.
        struct stat kept {};
        QCOMPARE(::lstat(QFile::encodeName(folder + "/" + keptAs).constData(), &kept), 0);
        if (content == "folder")
            QVERIFY(S_ISDIR(kept.st_mode));
        else if (content == "pipe")
            QVERIFY(S_ISFIFO(kept.st_mode));
        else
            QCOMPARE(ReadAll(folder + "/" + keptAs), content);
        if (earlierCopy)
            QCOMPARE(ReadAll(file + ".damaged"), QByteArray("older"));
        QCOMPARE(CSettingsStore::GetProfileInt(setting::PerNum), CSettingsStore::WorkingDefault(setting::PerNum));
    }

    // Face pictures and members' details are the user's alone whatever umask the session has:
    // a first start under 022 makes its folders 0700 and every file it writes 0600, the member
    // database's journal and the settings file included, and the program's own writes with a
    // mode of their own keep to it under a wider umask too.
    void newFilesArePrivateWhateverTheUmask()
    {
        const CUmask session(022);
        const QString folder = home_->Home() + "/fresh/Vizara";
        qputenv("VIZARA_HOME", folder.toLocal8Bit());
        test::CMessageLog messages;
        test::CDialogScript dialogs;
        CVizaraApp app;
        QVERIFY(app.InitInstance());
        QCOMPARE(CurrentUmask(), mode_t(077));
        // The journal lives while a change to the members is open.
        app.Connection()->Execute("BEGIN IMMEDIATE");
        app.Connection()->Execute("INSERT INTO faceinf (name) VALUES ('Anna')");
        const int journal = Mode("FaceData.mdb-journal");
        app.Connection()->Execute("ROLLBACK");
        {
            const CUmask wider(022);
            QCOMPARE(ReplaceFileWhole("Data/Photo.pending", "member 1\n", 9), 0);
            std::string why;
            QVERIFY(WriteNewFile("Data/Anna.bmp", "BM", 2, std::string(), &why));
        }
        app.ExitInstance();

        QCOMPARE(QDir::currentPath(), folder);
        QCOMPARE(journal, 0600);
        const std::pair<QString, int> expected[] = {
            {folder, 0700}, {"Data", 0700}, {"FaceData.mdb", 0600}, {"Vizara.lock", 0600}, {"Face.xml", 0600},
            {"Data/Photo.pending", 0600}, {"Data/Anna.bmp", 0600}, {home_->ConfigFile(), 0600}};
        for (const auto& [path, mode] : expected)
            QVERIFY2(Mode(path) == mode, qPrintable(QStringLiteral("%1: %2").arg(path).arg(Mode(path), 0, 8)));
        QCOMPARE(messages.records.size(), std::size_t(0));
    }

    // What an earlier version left readable by every user (0755 folders, 0644 files) is made
    // private at the next start, and the user is told once what and why. A link is neither
    // followed nor changed; another owner's file is left alone.
    void earlierInstallationIsMadePrivateAndToldOnce()
    {
        const QString elsewhere = home_->Home() + "/../elsewhere.bmp";
        {
            const CUmask earlier(022);
            QCOMPARE(::chmod(".", 0755), 0);
            QCOMPARE(::chmod("Data", 0755), 0);
            db::CConnection database;
            database.Open(db::kJetConnectionString);
            database.Close();
            WriteAll("Vizara.lock", "");
            for (const char* file : {"Data/Am.dat", "Data/Anna.bmp", "Data/Weight.dat"})
                WriteAll(file, "earlier");
            QVERIFY(QDir().mkpath("Data/Backup"));
            WriteAll("Data/Backup/Anna.bmp", "earlier");
            QVERIFY(QDir().mkpath(QFileInfo(home_->ConfigFile()).path()));
            WriteAll(home_->ConfigFile(), "[4.3]\nPerNum=2\n");
            WriteAll(elsewhere, "not ours to change");
            QVERIFY(QFile::link(elsewhere, "Data/Elsewhere.bmp"));
            WriteAll("Data/Other.bmp", "another user's");
        }
        // Only root can give a file away; then it must stay as its owner left it.
        const bool otherOwner = ::geteuid() == 0 && ::chown("Data/Other.bmp", 65534, 65534) == 0;

        test::CMessageLog messages;
        test::CDialogScript dialogs;
        for (int start = 0; start < 2; ++start) {
            CVizaraApp app;
            QVERIFY(app.InitInstance());
            app.ExitInstance();
        }
        QCOMPARE(messages.records.size(), std::size_t(1));
        const CMessageRecord& told = messages.records[0];
        // In order: the folder and its files, Data and its files, the folders in Data, the settings.
        QStringList changed{home_->Home(), "FaceData.mdb", "Vizara.lock", "Data", "Data/Am.dat", "Data/Anna.bmp"};
        if (!otherOwner)
            changed << "Data/Other.bmp";
        changed << "Data/Weight.dat" << "Data/Backup" << "Data/Backup/Anna.bmp" << home_->ConfigFile();
        const QString english =
            "Vizara's files hold face pictures and members' personal details (names, birthdays, e-mail addresses, "
            "phone numbers), and other users of this computer could read them. They are now private to you (folders "
            "0700, files 0600):\n    " +
            changed.mid(0, 8).join("\n    ") + QStringLiteral("\n    … and %1 more").arg(changed.size() - 8);
        QVERIFY2(told.text.endsWith("\n\n" + english), qPrintable(told.text));
        QVERIFY2(told.text.startsWith(QStringLiteral("Vizara 的文件存有人脸照片和成员的个人资料")), qPrintable(told.text));
        QCOMPARE(told.icon, MessageIcon::Information);

        for (const char* folder : {".", "Data", "Data/Backup"})
            QVERIFY2(Mode(folder) == 0700, folder);
        for (const QString& file : QStringList{"FaceData.mdb", "Vizara.lock", "Data/Am.dat", "Data/Anna.bmp",
                                               "Data/Weight.dat", "Data/Backup/Anna.bmp", home_->ConfigFile()})
            QVERIFY2(Mode(file) == 0600, qPrintable(file));
        QCOMPARE(Mode(elsewhere), 0644);
        QVERIFY(QFileInfo("Data/Elsewhere.bmp").isSymLink());
        QCOMPARE(Mode("Data/Other.bmp"), otherOwner ? 0644 : 0600);
        QCOMPARE(CSettingsStore::GetProfileInt(setting::PerNum), 2);  // the settings themselves as they were
    }

    // What writes cut short by the end of a process (a crash, kill -9) left in Data goes at the
    // next start: the temporaries of new files and of replaced ones, and nothing else.
    void unfinishedWritesAreClearedAtStart()
    {
        const QStringList leftovers{"Data/.new-Ab3xY9", "Data/.new-000000", "Data/Weight.dat.new",
                                    "Data/Photo.pending.new", "Data/x.new"};
        const QStringList kept{"Data/Alice.bmp",     "Data/Alice.bmp.new-notes.txt", "Data/.new-abc",
                               "Data/.new-abcdefg",  "Data/.new-ab_cd9",             "Data/.new",
                               "Data/Weight.dat",    "Data/notes.new.txt",           "Data/Weight.dat.NEW",
                               "Data/Backup/x.new",  "keep.new",                     "Data/Model.new"};
        QVERIFY(QDir().mkpath("Data/Backup"));
        for (const QString& file : leftovers + kept.mid(0, kept.size() - 1))
            WriteAll(file, "bytes");
        QVERIFY(QDir().mkpath("Data/Model.new/Am.dat.new"));  // a folder of that shape is no temporary
        QVERIFY(QFile::link(home_->Home() + "/keep.new", "Data/link.new"));

        test::CMessageLog messages;
        test::CDialogScript dialogs;
        CVizaraApp app;
        QVERIFY(app.InitInstance());
        app.ExitInstance();
        for (const QString& file : leftovers)
            QVERIFY2(Mode(file) < 0, qPrintable(file));
        for (const QString& file : kept.mid(0, kept.size() - 1))
            QVERIFY2(ReadAll(file) == "bytes", qPrintable(file));
        QVERIFY(QFileInfo("Data/link.new").isSymLink());
        QCOMPARE(messages.records.size(), std::size_t(0));
    }

    // A member whose photo file is missing has one again after the start, made from its first
    // stored picture, and the user is told once.
    void missingPhotoIsMadeAgainAtStartAndToldOnce()
    {
        {
            db::CConnection database;
            database.Open(db::kJetConnectionString);
            database.Execute("INSERT INTO faceinf (name, photo1) VALUES ('Anna', zeroblob(4096))");
            database.Close();
        }
        test::CMessageLog messages;
        test::CDialogScript dialogs;
        for (int start = 0; start < 2; ++start) {
            CVizaraApp app;
            QVERIFY(app.InitInstance());
            app.ExitInstance();
        }
        QCOMPARE(QImage("Data/Anna.bmp", "BMP").size(), QSize(kRestoredPhotoSide, kRestoredPhotoSide));
        QCOMPARE(messages.records.size(), std::size_t(1));
        QVERIFY2(messages.records[0].text.startsWith(QStringLiteral("以下成员的照片文件丢失（例如写入照片时程序被中断），"
                                                                    "已用其存储的第一张人脸图像重新生成")) &&
                     messages.records[0].text.endsWith(QStringLiteral("：Anna。")),
                 qPrintable(messages.records[0].text));
        QCOMPARE(messages.records[0].caption, QStringLiteral("提示"));
    }

    // The program's umask is not the browser's or the mail program's: what they save for the
    // user gets the user's own, however the address reaches the desktop.
    void programsStartedForTheUserGetTheUsersUmask()
    {
        const CUmask session(027);
        test::CMessageLog messages;
        test::CDialogScript dialogs;
        test::CUrlCatcher urls;
        CVizaraApp app;
        QVERIFY(app.InitInstance());
        QVERIFY(OpenDesktopUrl(QUrl("https://vizara.test/")));
        CWebView view(nullptr);
        view.setSource(QUrl("mailto:someone@vizara.test"));
        app.ExitInstance();
        QCOMPARE(urls.opened, QList<QUrl>({QUrl("https://vizara.test/"), QUrl("mailto:someone@vizara.test")}));
        QCOMPARE(urls.umasks, QList<mode_t>({027, 027}));
        QCOMPARE(CurrentUmask(), mode_t(077));
    }

    void languageChoice_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("removeTranslation");
        QTest::addColumn<int>("language");
        QTest::newRow("English") << "English" << true << false << 2;
        QTest::newRow("english (case)") << "english" << true << false << 1;
        QTest::newRow("English with a blank") << "English " << true << false << 1;
        QTest::newRow("Chinese") << QStringLiteral("Chinese (简体中文)") << true << false << 1;
        QTest::newRow("cancelled") << "English" << false << false << 1;
        QTest::newRow("English without Language.qm") << "English" << true << true << 1;
    }
    void languageChoice()
    {
        QFETCH(QString, answer);
        QFETCH(bool, confirm);
        QFETCH(bool, removeTranslation);
        QFETCH(int, language);
        CSettingsStore::WriteProfileInt(setting::Language, 2);  // the last choice is not offered again
        test::CDialogScript dialogs;
        QString preselected;
        dialogs.Then([&](QDialog& dialog) {
            auto* combo = dialog.findChild<QComboBox*>("1029");
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Please select language"));
            QVERIFY(!(dialog.windowFlags() & Qt::WindowSystemMenuHint));
            QCOMPARE(combo->itemText(0), QStringLiteral("Chinese (简体中文)"));
            QCOMPARE(combo->itemText(1), QStringLiteral("English"));
            preselected = combo->currentText();
            if (removeTranslation)
                QFile::remove("Language.qm");
            combo->setEditText(answer);
            confirm ? dialog.accept() : dialog.reject();
        });
        CVizaraApp app;
        QVERIFY(app.InitInstance());
        QCOMPARE(preselected, QStringLiteral("Chinese (简体中文)"));
        QCOMPARE(app.Language(), language);
        QCOMPARE(CSettingsStore::GetProfileInt(setting::Language), language);
        // The menu was made after the choice, in the chosen language.
        QCOMPARE(app.MainFrame()->MenuAction(cmd::Train)->text(),
                 language == 2 ? QStringLiteral("&Train Samples\tCtrl+T") : QStringLiteral("训练样本(&T)\tCtrl+T"));
        app.ExitInstance();
    }

private:
    std::unique_ptr<test::CTestHome> home_;
};

VIZARA_TEST_MAIN(CStartupTest)
#include "Startup_test.moc"
