// The member table as the workflows use it: the start-up scan, the by-name and by-key
// lookups, record numbers, photo file names and birthday date numbers.
#include "Members.h"
#include "Settings.h"
#include "TestHome.h"
#include "Workers.h"

#include <QSaveFile>
#include <QSet>
#include <QtTest>

#include <NewFile.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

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

// The step at which a child process ends itself as kill -9 would end it: nothing of its own
// runs after that, not even a destructor.
const char* g_killAt = nullptr;
void KillAtStep(const char* step)
{
    if (g_killAt != nullptr && std::strcmp(step, g_killAt) == 0)
        std::raise(SIGKILL);
}

// The system calls a new file's writing makes, ended the same way at their n-th call once a
// child arms them: `fsync` 1 is the photo's own flush, `link` 1 the photo taking its name,
// `fsync` 2 the folder's flush after it. Everything else (and every unarmed process) gets the
// C library's call.
struct CSyscallKill {
    const char* call = nullptr;
    int at = 0;
    int seen = 0;
};
CSyscallKill g_syscallKill;

void MaybeKillAt(const char* call)
{
    if (g_syscallKill.call != nullptr && std::strcmp(call, g_syscallKill.call) == 0 && ++g_syscallKill.seen == g_syscallKill.at)
        std::raise(SIGKILL);
}

}  // namespace

extern "C" int fsync(int fd)
{
    MaybeKillAt("fsync");
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

extern "C" int link(const char* from, const char* to)
{
    MaybeKillAt("link");
    static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "link"));
    return real(from, to);
}

namespace {

// Runs `work` in a child process on a connection of its own; true when it was killed.
bool RunAndMaybeKill(const char* killAt, const std::function<void(db::CConnection&)>& work)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        g_killAt = killAt;
        SetPhotoStepHook(&KillAtStep);
        try {
            db::CConnection own;
            own.Open(db::kJetConnectionString);
            work(own);
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        qWarning("the child failed with %d", WEXITSTATUS(status));
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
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

    // Members are deleted only by the user: a record without a first picture (empty or NULL)
    // is kept, counted and listed as one without pictures.
    void scanKeepsRecordsWithoutPicturesAndMarksThem()
    {
        db::CRecordset rs;
        AddMember(rs, connection_, "Anna", true);
        AddMember(rs, connection_, "Broken", false);
        AddMember(rs, connection_, "Carl", true);
        connection_.Execute("INSERT INTO faceinf (name, photo1) VALUES ('Empty', x'')");
        CSettingsStore::WriteProfileInt(setting::RecordNum, 7);

        QStringList names;
        std::vector<MemberRef> members;
        QCOMPARE(ScanMembers(connection_, &names, &members), 4);
        QCOMPARE(names, (QStringList{"Anna", "Broken", "Carl", "Empty"}));
        QCOMPARE(members.size(), std::size_t(4));
        const std::pair<long long, bool> expected[] = {{1, false}, {2, true}, {3, false}, {4, true}};
        for (std::size_t i = 0; i < 4; ++i) {
            QCOMPARE(members[i].id, expected[i].first);
            QCOMPARE(members[i].noPictures, expected[i].second);
            QCOMPARE(QString::fromStdString(members[i].storedName), names[int(i)]);
        }
        QCOMPARE(CSettingsStore::GetProfileInt(setting::RecordNum), 4);
        rs.Open(kAllMembersQuery, connection_);
        QCOMPARE(rs.RecordCount(), 4L);
        rs.Close();
        for (const char* who : {"Broken", "Empty"}) {
            OpenMemberByName(rs, connection_, QString::fromUtf8(who));
            rs.Delete();
            rs.Update();
            rs.Close();
        }
        QCOMPARE(ScanMembers(connection_, &names), 2);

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
        QCOMPARE(ScanMembers(connection_, &names), 0);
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
        QCOMPARE(ScanMembers(connection_, &names), 2);
        QCOMPARE(names, (QStringList{QString::fromStdString(tricky), "Oneil"}));
        OpenMemberByName(rs, connection_, QStringLiteral("Nobody"));
        QVERIFY(rs.IsEOF());
        rs.Close();
    }

    // A name that is not valid UTF-8 shows as replacement characters; its text finds nothing,
    // its key finds it with its bytes as stored.
    void memberWhoseNameIsNoTextIsFoundByItsKey()
    {
        db::CRecordset rs;
        AddMember(rs, connection_, "Anna", true);
        connection_.Execute("INSERT INTO faceinf (name, photo1) VALUES (CAST(x'61FF62' AS TEXT), zeroblob(4096))");
        std::vector<MemberRef> members;
        QStringList names;
        QCOMPARE(ScanMembers(connection_, &names, &members), 2);
        QCOMPARE(names[1], QString::fromUtf8("a\xEF\xBF\xBD" "b"));
        QCOMPARE(members[1].storedName, std::string("a\xFF" "b"));

        OpenMemberByName(rs, connection_, names[1]);
        QVERIFY(rs.IsEOF());
        rs.Close();
        OpenMemberById(rs, connection_, members[1].id);
        QVERIFY(!rs.IsEOF());
        QCOMPARE(CurrentMemberId(rs), members[1].id);
        QCOMPARE(rs.Collect("name").ToText(), std::string("a\xFF" "b"));
        rs.Close();
        OpenMemberById(rs, connection_, 99);
        QVERIFY(rs.IsEOF());
        QCOMPARE(CurrentMemberId(rs), 0LL);
        rs.Close();
    }

    // A rename or a delete ended at any step, as kill -9 ends a process: after the next
    // start-up scan the table and the photos agree again, whichever side of the change the
    // table is on, and a bystander's photo is never touched.
    void renameAndDeleteEndedAtAnyStepLeaveTableAndPhotosAgreeing_data()
    {
        QTest::addColumn<bool>("rename");
        QTest::addColumn<QString>("killAt");  // empty: never
        for (const char* step : {"noted", "linked", "stored", "unlinked", ""})
            QTest::addRow("rename, %s", *step ? step : "whole") << true << step;
        for (const char* step : {"noted", "stored", "removed", ""})
            QTest::addRow("delete, %s", *step ? step : "whole") << false << step;
    }
    void renameAndDeleteEndedAtAnyStepLeaveTableAndPhotosAgreeing()
    {
        QFETCH(bool, rename);
        QFETCH(QString, killAt);
        db::CRecordset rs;
        AddMember(rs, connection_, "Anna", true);
        AddMember(rs, connection_, "Carl", true);
        const QByteArray annasFace("BM Anna's face"), carlsFace("BM Carl's face");
        WriteBytes(QStringLiteral("Data/Anna.bmp"), annasFace);
        WriteBytes(QStringLiteral("Data/Carl.bmp"), carlsFace);

        const QByteArray step = killAt.toLatin1();
        const bool killed = RunAndMaybeKill(step.isEmpty() ? nullptr : step.constData(), [&](db::CConnection& c) {
            db::CRecordset own;
            OpenMemberById(own, c, 1);
            if (rename)
                StoreRenamedMember(own, 1, "Bea", QStringLiteral("Data/Anna.bmp"), QStringLiteral("Data/Bea.bmp"));
            else
                DeleteMemberWithPhoto(own, 1, QStringLiteral("Data/Anna.bmp"), nullptr);
        });
        QCOMPARE(killed, !killAt.isEmpty());
        QCOMPARE(QFile::exists(kPhotoJournal), killed);

        QStringList names;
        ScanMembers(connection_, &names);  // the next start
        QVERIFY(!QFile::exists(kPhotoJournal));
        QCOMPARE(FileBytes(QStringLiteral("Data/Carl.bmp")), carlsFace);
        QVERIFY(names.contains(QStringLiteral("Carl")));
        const QStringList photos = QDir(QStringLiteral("Data")).entryList(QDir::Files | QDir::Hidden);
        if (names.contains(QStringLiteral("Anna"))) {
            QCOMPARE(photos, (QStringList{"Anna.bmp", "Carl.bmp"}));
            QCOMPARE(FileBytes(QStringLiteral("Data/Anna.bmp")), annasFace);
        } else if (names.contains(QStringLiteral("Bea"))) {
            QVERIFY(rename);
            QCOMPARE(photos, (QStringList{"Bea.bmp", "Carl.bmp"}));
            QCOMPARE(FileBytes(QStringLiteral("Data/Bea.bmp")), annasFace);
        } else {
            QVERIFY(!rename);
            QCOMPARE(photos, QStringList{"Carl.bmp"});
        }
        // Where the change had got to decides the side, not chance.
        const bool changed = killAt.isEmpty() || killAt == "stored" || killAt == "unlinked" || killAt == "removed";
        QCOMPARE(names.size(), rename || !changed ? 2 : 1);
        QCOMPARE(names.contains(rename ? QStringLiteral("Bea") : QStringLiteral("Anna")), rename == changed);
    }

    // On a file system without hard links a rename moves the photo; ended before the record
    // changed, the next start brings the photo back under the name the record kept.
    void movedPhotoComesBackWhenTheRecordKeptItsName()
    {
        db::CRecordset rs;
        AddMember(rs, connection_, "Anna", true);
        WriteBytes(QStringLiteral("Data/Bea.bmp"), "BM Anna's face");
        QFile note(QString::fromLatin1(kPhotoJournal));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("member 1\n" + QByteArray("Data/Anna.bmp").toHex() + '\n' + QByteArray("Data/Bea.bmp").toHex() + '\n');
        note.close();
        QStringList names;
        ScanMembers(connection_, &names);
        QCOMPARE(names, QStringList{"Anna"});
        QCOMPARE(FileBytes(QStringLiteral("Data/Anna.bmp")), QByteArray("BM Anna's face"));
        QVERIFY(!QFile::exists(QStringLiteral("Data/Bea.bmp")));
        QVERIFY(!QFile::exists(kPhotoJournal));
    }

    // An enrolment ended between storing the record and the photo's name (as kill -9 ends it):
    // the member has no photo and perhaps a hidden temporary. The next start-up scan makes the
    // photo again from the first stored picture, upright, and says so once, in either
    // language; the temporary is gone. A photo that got its name is left as it is.
    void enrolmentEndedBeforeThePhotoGetsItBackAtTheNextStart_data()
    {
        QTest::addColumn<QString>("killAt");  // "stored", or "<call> <n>", or empty: never
        QTest::addColumn<bool>("photoLost");
        QTest::newRow("after the record's commit") << "stored" << true;
        QTest::newRow("at the photo's flush") << "fsync 1" << true;
        QTest::newRow("at the photo's link") << "link 1" << true;
        QTest::newRow("at the folder's flush") << "fsync 2" << false;
        QTest::newRow("whole") << "" << false;
    }
    void enrolmentEndedBeforeThePhotoGetsItBackAtTheNextStart()
    {
        QFETCH(QString, killAt);
        QFETCH(bool, photoLost);
        // Dark above, light below; a step to the right: the restored photo shows which way is up.
        std::vector<unsigned char> picture(4096);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                picture[static_cast<std::size_t>(y * 64 + x)] = static_cast<unsigned char>((y < 32 ? 40 : 200) + (x < 32 ? 0 : 30));
        // The camera's frame: blue, its face box red.
        const int W = 160, H = 120;
        const FaceRect face{40, 20, 119, 99};
        std::vector<unsigned char> frame(static_cast<std::size_t>(W) * H * 3);
        for (int i = 0; i < W * H; ++i) {
            const int x = W - 1 - i % W, y = H - 1 - i / W;  // in the reversed frame's coordinates
            const bool inFace = x >= face.left && x <= face.right && y >= face.top && y <= face.bottom;
            frame[static_cast<std::size_t>(3 * i)] = inFace ? 0 : 255;
            frame[static_cast<std::size_t>(3 * i + 2)] = inFace ? 255 : 0;
        }

        const QStringList parts = killAt.split(' ');
        const QByteArray call = parts.value(0).toLatin1();
        const bool killed = RunAndMaybeKill(nullptr, [&](db::CConnection& c) {
            // What an enrolment does: the record, whole, then its photo.
            db::CRecordset rs;
            StartNewMemberRecord(rs, c, MemberDetails{QStringLiteral("Anna"), QDateTime(QDate(1990, 5, 17), QTime(0, 0)), QString(), QString()});
            for (int k = 1; k <= kPhotosPerMember; ++k)
                rs.AppendChunk(PhotoColumn(k), picture.data(), picture.size());
            rs.Update();
            rs.Close();
            if (killAt == "stored")
                std::raise(SIGKILL);
            if (parts.size() == 2)
                g_syscallKill = CSyscallKill{call.constData(), parts[1].toInt(), 0};
            if (!WriteFacePhoto(frame.data(), W, H, face, PhotoPathFor(std::string("Anna"), MemberKeys(c).back())))
                _exit(3);
        });
        QCOMPARE(killed, !killAt.isEmpty());
        const QString photo = QStringLiteral("Data/Anna.bmp");
        QCOMPARE(QFile::exists(photo), !photoLost);
        const QStringList hidden{".new-*"};
        QCOMPARE(QDir(QStringLiteral("Data")).entryList(hidden, QDir::Files | QDir::Hidden).size(),
                 qsizetype(killAt == "fsync 1" || killAt == "link 1" ? 1 : 0));

        std::vector<MemberRef> members;
        QCOMPARE(ScanMembers(connection_, nullptr, &members), 1);  // the next start
        QCOMPARE(QDir(QStringLiteral("Data")).entryList(hidden, QDir::Files | QDir::Hidden), QStringList());
        const QImage shown(photo, "BMP");
        QVERIFY(!shown.isNull());
        if (!photoLost) {
            QCOMPARE(int(members[0].photoRepair), int(PhotoRepair::None));
            QCOMPARE(shown.size(), QSize(80, 80));
            QCOMPARE(shown.pixel(40, 40), qRgb(255, 0, 0));
            QCOMPARE(MissingPhotosNote(members, 2), QString());
            return;
        }
        QCOMPARE(int(members[0].photoRepair), int(PhotoRepair::Restored));
        QCOMPARE(shown.size(), QSize(kRestoredPhotoSide, kRestoredPhotoSide));
        const auto near = [&](int x, int y, int grey) {
            const QRgb p = shown.pixel(x, y);
            return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && std::abs(qGray(p) - grey) <= 2;
        };
        QVERIFY(near(10, 10, 40) && near(118, 10, 70) && near(10, 118, 200) && near(118, 118, 230));
        QCOMPARE(MissingPhotosNote(members, 2),
                 QStringLiteral("The photo files of these members were missing (the program may have ended while it "
                                "wrote them); each has a photo again, made from its first stored face picture (grey, "
                                "of low resolution): Anna."));
        QVERIFY(MissingPhotosNote(members, 1).startsWith(QStringLiteral("以下成员的照片文件丢失")));
        QVERIFY(MissingPhotosNote(members, 1).endsWith(QStringLiteral("：Anna。")));

        // Told once: the start after that finds the photo.
        members.clear();
        ScanMembers(connection_, nullptr, &members);
        QCOMPARE(int(members[0].photoRepair), int(PhotoRepair::None));
        QCOMPARE(MissingPhotosNote(members, 2), QString());
    }

    // A missing photo is made again only for the member who lacks one: a photo from before
    // names were escaped that is the member's alone still counts, and whatever lies under the
    // member's own name is not replaced. Where no photo can be made, the note says why and how
    // to mend it, at every start until it is mended.
    void missingPhotosThatCannotBeMadeAreToldWithTheRemedy()
    {
        db::CRecordset rs;
        AddMember(rs, connection_, "c:d", true);                // its photo from before: Data/c_d.bmp
        AddMember(rs, connection_, "Link", true);                // a link where its photo would go
        AddMember(rs, connection_, "Anna", true);
        AddMember(rs, connection_, "Broken", false);             // no pictures: told of elsewhere
        connection_.Execute("INSERT INTO faceinf (name, photo1) VALUES ('Cut', x'0102')");
        WriteBytes(QStringLiteral("Data/c_d.bmp"), "BM before");
        QVERIFY(QFile::link(QStringLiteral("/nonexistent"), QStringLiteral("Data/Link.bmp")));
        // Data leads out of the working folder: no photo is written through it.
        QTemporaryDir outside;
        QVERIFY(QDir().rename(QStringLiteral("Data"), outside.filePath(QStringLiteral("Data"))));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("Data")), QStringLiteral("Data")));

        std::vector<MemberRef> members;
        QCOMPARE(ScanMembers(connection_, nullptr, &members), 5);
        const PhotoRepair expected[] = {PhotoRepair::None, PhotoRepair::None, PhotoRepair::NotWritten,
                                        PhotoRepair::None, PhotoRepair::NoWholePicture};
        for (std::size_t i = 0; i < 5; ++i)
            QCOMPARE(int(members[i].photoRepair), int(expected[i]));
        QVERIFY(!QFile::exists(outside.filePath(QStringLiteral("Data/Anna.bmp"))));
        const QString note = MissingPhotosNote(members, 2);
        QVERIFY2(note.startsWith(QStringLiteral("The photo files of these members are missing and could not be made "
                                                "again:\nAnna: the photo could not be written to Data/Anna.bmp (the "
                                                "folder Data/ leads out of ")),
                 qPrintable(note));
        QVERIFY2(note.endsWith(QStringLiteral("Vizara tries again at its next start.\nCut: its stored face pictures are "
                                              "damaged, so no photo can be made from them. Choose it in the member "
                                              "list, delete it with Delete Member, then collect its faces again.")),
                 qPrintable(note));

        // Data back in place: Anna's photo is made; Cut is told again.
        QVERIFY(QFile::remove(QStringLiteral("Data")));
        QVERIFY(QDir().rename(outside.filePath(QStringLiteral("Data")), QStringLiteral("Data")));
        members.clear();
        ScanMembers(connection_, nullptr, &members);
        QCOMPARE(int(members[2].photoRepair), int(PhotoRepair::Restored));
        QCOMPARE(int(members[4].photoRepair), int(PhotoRepair::NoWholePicture));
        QCOMPARE(FileBytes(QStringLiteral("Data/c_d.bmp")), QByteArray("BM before"));
        QVERIFY(QFileInfo(QStringLiteral("Data/Link.bmp")).isSymLink());
        QVERIFY(!QFile::exists(QStringLiteral("Data/c%3Ad.bmp")));
        QVERIFY(!QFile::exists(QStringLiteral("Data/Broken.bmp")));
    }

    // A photo being written when the process ends is whole or absent, never half a file under
    // the member's name; a temporary it leaves behind goes at the next start.
    void photoWriteEndedAtAnyMomentIsWholeOrAbsent()
    {
        const QByteArray photo(24 << 20, 'p');  // long enough to be caught midway
        for (int trial = 0; trial < 12; ++trial) {
            const QString path = QStringLiteral("Data/Photo%1.bmp").arg(trial);
            const std::string target = QFile::encodeName(path).toStdString();
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                std::string why;
                _exit(WriteNewFile(target, photo.constData(), static_cast<std::size_t>(photo.size()), std::string(), &why)
                          ? 0 : 1);
            }
            usleep(static_cast<useconds_t>(trial * 4000));
            kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            QVERIFY(!QFile::exists(path) || FileBytes(path) == photo);
        }
        db::CRecordset rs;
        AddMember(rs, connection_, "Anna", true);
        QStringList names;
        ScanMembers(connection_, &names);
        // Anna, who has no photo, gets one from her stored picture.
        for (const QString& name : QDir(QStringLiteral("Data")).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(name.startsWith(QLatin1String("Photo")) || name == QLatin1String("Anna.bmp"), qPrintable(name));
    }

    // The new file never goes over anything, nor through a link out of the working folder.
    void newFileNeverReplacesAnythingNorLeavesTheFolder()
    {
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim"));
        WriteBytes(victim, "keep");
        QVERIFY(QFile::link(victim, QStringLiteral("Data/link.bmp")));
        WriteBytes(QStringLiteral("Data/older.bmp"), "older");
        QVERIFY(QDir().mkpath(QStringLiteral("Data/folder.bmp")));
        QVERIFY(QFile::link(outside.path(), QStringLiteral("Data/out")));
        const std::string here = QFile::encodeName(QDir::currentPath()).toStdString();
        for (const char* path : {"Data/link.bmp", "Data/older.bmp", "Data/folder.bmp", "Data/out/new.bmp"}) {
            std::string why;
            QVERIFY2(!WriteNewFile(path, "new", 3, here, &why), path);
            QVERIFY2(!why.empty(), path);
        }
        QCOMPARE(FileBytes(victim), QByteArray("keep"));
        QCOMPARE(FileBytes(QStringLiteral("Data/older.bmp")), QByteArray("older"));
        QVERIFY(!QFile::exists(outside.filePath(QStringLiteral("new.bmp"))));
        std::string why;
        QVERIFY(WriteNewFile("Data/new.bmp", "new", 3, here, &why));
        QCOMPARE(FileBytes(QStringLiteral("Data/new.bmp")), QByteArray("new"));
    }

    void photoFileLiesDirectlyInData_data()
    {
        QTest::addColumn<QByteArray>("name");  // as stored
        QTest::addColumn<qlonglong>("id");
        QTest::addColumn<QString>("path");
        const QByteArray li = QByteArray("\xE6\x9D\x8E");  // 李, three bytes
        QTest::newRow("plain") << QByteArray("Anna") << 1LL << "Data/Anna.bmp";
        QTest::newRow("apostrophe and space") << QByteArray("O'Neil Jr") << 1LL << "Data/O'Neil Jr.bmp";
        QTest::newRow("chinese") << QByteArray("\xE6\x9D\x8E\xE9\x9B\xB7") << 1LL << QString::fromUtf8("Data/李雷.bmp");
        QTest::newRow("dots") << QByteArray("..") << 1LL << "Data/...bmp";
        QTest::newRow("slash") << QByteArray("../../etc/x") << 1LL << "Data/..%2F..%2Fetc%2Fx.bmp";
        QTest::newRow("backslash") << QByteArray("a\\b") << 1LL << "Data/a%5Cb.bmp";
        QTest::newRow("reserved") << QByteArray("a:b*c?\"<>|") << 1LL << "Data/a%3Ab%2Ac%3F%22%3C%3E%7C.bmp";
        QTest::newRow("control") << QByteArray("a\nb") << 1LL << "Data/a%0Ab.bmp";
        QTest::newRow("percent") << QByteArray("100%") << 1LL << "Data/100%25.bmp";
        QTest::newRow("looks escaped") << QByteArray("a%2Fb") << 1LL << "Data/a%252Fb.bmp";
        QTest::newRow("not utf-8") << QByteArray("a\xFF" "b") << 1LL << "Data/a%FFb.bmp";
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << 1LL << "Data/%C0%AF.bmp";
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << 1LL << "Data/%ED%A0%80.bmp";
        QTest::newRow("cut short") << QByteArray("x\xE6\x9D") << 1LL << "Data/x%E6%9D.bmp";
        QTest::newRow("empty") << QByteArray() << 7LL << "Data/%~7.bmp";
        // 255 bytes with ".bmp"; one more and the name is cut and marked with the key.
        QTest::newRow("longest kept") << QByteArray(251, 'x') << 1LL << "Data/" + QString(251, 'x') + ".bmp";
        QTest::newRow("one too long") << QByteArray(252, 'x') << 42LL << "Data/" + QString(247, 'x') + "%~42.bmp";
        QTest::newRow("cut between characters") << li.repeated(100) << 5LL
                                                << "Data/" + QString::fromUtf8(li.repeated(82)) + "%~5.bmp";
        QTest::newRow("cut between escapes") << QByteArray(246, 'x') + "//" << 1LL
                                             << "Data/" + QString(246, 'x') + "%~1.bmp";
    }
    void photoFileLiesDirectlyInData()
    {
        QFETCH(QByteArray, name);
        QFETCH(qlonglong, id);
        QFETCH(QString, path);
        QCOMPARE(PhotoPathFor(name.toStdString(), id), path);
        QVERIFY(path.mid(5).toUtf8().size() <= 255);
    }

    // Names a file name cannot tell apart under a simpler rule, and names that imitate an
    // escape or the key mark (the 13th is the first long one): each gets a file of its own,
    // and the file system takes every one of them.
    void photoFilesOfLookAlikeNamesNeverMeet()
    {
        const std::string longName(300, 'x');
        const std::vector<std::string> names{"a/b", "a_b", "a:b", "a%2Fb", "a%2fb", "a%252Fb", "_", "", ".",
                                             "a\xFF" "b", "a\xFE" "b", "a\xEF\xBF\xBD" "b", longName + "1",
                                             longName + "2", std::string(247, 'x') + "%~13", "x%~1"};
        QSet<QString> paths;
        long long id = 0;
        for (const std::string& name : names) {
            const QString path = PhotoPathFor(name, ++id);
            QVERIFY2(!paths.contains(path), qPrintable(path));
            paths.insert(path);
            QSaveFile file(path);
            QVERIFY2(file.open(QIODevice::WriteOnly) && file.write("BM", 2) == 2 && file.commit(),
                     qPrintable(path + ": " + file.errorString()));
        }
        QCOMPARE(QDir(QStringLiteral("Data")).entryList(QDir::Files | QDir::Hidden).size(), qsizetype(names.size()));
    }

    // Where earlier versions put the photo, looked for only to find photos taken back then.
    void legacyPhotoFileUnderscoresUnsafeCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "Anna" << "Data/Anna.bmp";
        QTest::newRow("percent") << "100%" << "Data/100%.bmp";
        QTest::newRow("slash") << "../../etc/x" << "Data/.._.._etc_x.bmp";
        QTest::newRow("backslash") << "a\\b" << "Data/a_b.bmp";
        QTest::newRow("reserved") << "a:b*c?\"<>|" << "Data/a_b_c_____.bmp";
        QTest::newRow("control") << QString("a\nb") << "Data/a_b.bmp";
        QTest::newRow("dot dot") << ".." << "Data/___.bmp";
        QTest::newRow("empty") << "" << "Data/_.bmp";
    }
    void legacyPhotoFileUnderscoresUnsafeCharacters()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QCOMPARE(LegacyPhotoPathFor(name), path);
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
