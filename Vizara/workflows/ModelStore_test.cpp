// The model as one generation tied to the members it was trained on: what recognition refuses,
// what a failed or interrupted training leaves behind.
#include "Database.h"
#include "Members.h"
#include "ModelStore.h"
#include "TestHome.h"
#include "Training.h"

#include <ModelText.h>
#include <Neurox.h>
#include <Projex.h>

#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <random>

using namespace vizara;

namespace {

// The four model files and the key file that ties them together. ReadModel opens these names as
// they stand, and the interrupted-training test cuts off the first four characters to build paths
// in another folder, so an entry has to begin with "Data/".
const char* const kFiles[] = {"Data/Am.dat", "Data/Xd.dat", "Data/Zq.dat", "Data/Weight.dat", "Data/Model.key"};

// Takes a snapshot that can be compared with == byte for byte. A file that cannot be opened is
// recorded as "(missing)" rather than as empty, so a file that vanished between two snapshots
// shows up as a difference.
std::map<QString, QByteArray> ReadModel()
{
    std::map<QString, QByteArray> files;
    for (const char* name : kFiles) {
        QFile file(QString::fromLatin1(name));
        files[QString::fromLatin1(name)] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    return files;
}

// The folder must exist already, since QFile does not create it. A failed QVERIFY or QCOMPARE
// marks the test as failed but returns only from this helper, so the calling test runs on.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Lowers the largest file this process may write, as a full disk would stop it.
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous_);
        // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, the write fails with an error instead, as on a full disk. This comes before the
        // limit is lowered, so that no write meets the limit with the default action in place.
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        // Only the soft limit is lowered. The hard limit keeps its old value, because a process
        // without privileges could not raise it again in the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~CFileSizeLimit()
    {
        // The limit goes back first and the signal handler second, so the low limit is not in
        // force while SIGXFSZ could end the process.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousSignal_);
    }

private:
    rlimit previous_{};
    void (*previousSignal_)(int) = nullptr;
};

}  // namespace

// Qt Test calls init before and cleanup after each test function and each row of its data table,
// so every case trains its own model in a new home. A slot whose name ends in _data supplies the
// rows for the slot of the same name without that ending.
class CModelStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { test::QuietPlatformWarnings(); }
    void init()
    {
        // The home is made before the libraries and the connection, and cleanup releases it after
        // them, so it exists for as long as they are in use.
        home_ = std::make_unique<test::CTestHome>();
        energy_ = 95;  // a test may have changed it
        Projex_Creat();
        Neurox_Creat();
        // The libraries get the addresses of the fields, not their values. A test that sets
        // energy_ later therefore changes the next training without another call, and the fields
        // must live until Neurox_Exit and Projex_Exit.
        Projex_SetEnergy(&energy_);
        Neurox_SetAlpha(&alpha_);
        Neurox_SetEta(&eta_);
        Neurox_SetCell(&cell_);
        connection_.Open(db::kJetConnectionString);
    }
    void cleanup()
    {
        connection_.Close();
        Neurox_Exit();
        Projex_Exit();
        home_.reset();
    }

    void modelIsTiedToTheMembersAndShapeItWasTrainedOn_data()
    {
        QTest::addColumn<QString>("change");
        // The enum travels as an int, so a failing QCOMPARE can print both numbers.
        QTest::addColumn<int>("fit");
        QTest::newRow("nothing changed") << "" << int(ModelFit::Fits);
        // The count stays 3: a check of counts alone would name faces after the wrong records.
        QTest::newRow("one deleted, one enrolled") << "replace" << int(ModelFit::MembersChanged);
        QTest::newRow("one enrolled") << "add" << int(ModelFit::MembersChanged);
        QTest::newRow("Cell changed") << "cell" << int(ModelFit::ShapeChanged);
        QTest::newRow("dimensions changed") << "dimensions" << int(ModelFit::ShapeChanged);
        QTest::newRow("key file gone") << "untie" << int(ModelFit::Untied);
        QTest::newRow("weight file gone") << "weights" << int(ModelFit::Missing);
        QTest::newRow("a value edited") << "edit" << int(ModelFit::Damaged);
    }
    void modelIsTiedToTheMembersAndShapeItWasTrainedOn()
    {
        QFETCH(QString, change);
        QFETCH(int, fit);
        AddMembers(3);
        Train(3);
        // The "cell" and "dimensions" rows change only these local copies, which are handed to the
        // check. The stored model and settings stay as the training left them.
        int dimR = CSettingsStore::GetProfileInt(setting::DimentionR);
        int cell = cell_;
        if (change == "replace") {
            // The members trained on are 'Member 0' to 'Member 2'. Taking out the middle one and
            // enrolling 'Member 700' gives three again, but with a different list of record keys.
            connection_.Execute("DELETE FROM faceinf WHERE name = 'Member 1'");
            AddMembers(1, 7);
        } else if (change == "add") {
            AddMembers(1, 7);
        } else if (change == "cell") {
            cell = cell_ + 1;
        } else if (change == "dimensions") {
            dimR += 1;
        } else if (change == "untie") {
            QVERIFY(QFile::remove(kModelKeyFile));
        } else if (change == "weights") {
            QVERIFY(QFile::remove("Data/Weight.dat"));
        } else if (change == "edit") {
            QFile file("Data/Zq.dat");
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray text = file.readAll();
            // Flips the digit before the first decimal point: "0.1234" becomes "1.1234", and
            // "7.5000" becomes "0.5000". The text remains a readable number of equal length, so
            // neither the size nor the number format gives the edit away.
            text[text.indexOf('.') - 1] = text[text.indexOf('.') - 1] == '0' ? '1' : '0';  // same size
            // readAll left the position at the end of the file. Without going back, the write
            // would append a second copy and the size would change as well.
            file.seek(0);
            file.write(text);
        }
        const CModelCheck check =
            CheckStoredModel(MemberKeys(connection_), dimR, CSettingsStore::GetProfileInt(setting::DimentionC), cell);
        QCOMPARE(int(check.fit), fit);
        // Every misfit needs a message in both languages, so each changed row asks for Chinese (1)
        // and English (2).
        if (check.fit != ModelFit::Fits) {
            for (const int language : {1, 2})
                QVERIFY(ModelCheckMessage(check, language).contains(language == 1 ? "识别模型与成员数据库不符"
                                                                                  : "does not match the member database"));
        }
    }

    void modelValuesAreNumbersOfTheModelFormat_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Counts values from 0 and names the first one refused: in "1.0000,\tnan,\t" the 1.0000 is
        // value 0 and reads well, so the row expects 1.
        QTest::addColumn<int>("bad");  // -1: all read
        // Tabs and line ends may stand between values, and the separators after the last comma
        // must not count as a fourth, empty value.
        QTest::newRow("as written") << QByteArray("0.5000,\t-12.2500,\t\n3.0000,\t\n") << -1;
        QTest::newRow("nan") << QByteArray("1.0000,\tnan,\t") << 1;
        QTest::newRow("inf") << QByteArray("-inf,\t") << 0;
        QTest::newRow("exponent") << QByteArray("1.0000,\t1e308,\t") << 1;
        QTest::newRow("beyond any trained value") << QByteArray("2000000000.0000,\t") << 0;
        QTest::newRow("text") << QByteArray("0.1000,\t0.2000,\tabc,\t") << 2;
        QTest::newRow("no comma") << QByteArray("0.1000\t") << 0;
        QTest::newRow("sign alone") << QByteArray("-,\t") << 0;
    }
    void modelValuesAreNumbersOfTheModelFormat()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, bad);
        std::vector<double> values;
        // No row expects 99, so a parser that refuses the text without reporting a position fails
        // the comparison below.
        std::size_t at = 99;
        QCOMPARE(ParseModelValues(text.constData(), static_cast<std::size_t>(text.size()), &values, &at), bad < 0);
        if (bad >= 0)
            QCOMPARE(int(at), bad);
        else
            QCOMPARE(values, std::vector<double>({0.5, -12.25, 3.0}));
    }

    void modelFileWithAValueThatIsNotANumberIsRefused()
    {
        AddMembers(2);
        Train(2);
        // Written back with a fresh key file, as if the training itself had written "nan".
        QFile file("Data/Xd.dat");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        // Replaces everything before the first comma, which stays, so the first value becomes
        // "nan" and the rest keep their places. The message checked below counts from 1, unlike
        // the position ParseModelValues gives.
        text.replace(0, text.indexOf(','), "nan");
        RewriteKeyFor("Data/Xd.dat", text);
        const CModelCheck check = CheckModel();
        QCOMPARE(int(check.fit), int(ModelFit::Damaged));
        QCOMPARE(check.file, QStringLiteral("Data/Xd.dat"));
        QVERIFY2(check.detail.contains("value 1 is not a finite number"), qPrintable(check.detail));
    }

    void modelFileFarLargerThanItsShapeIsRefusedUnread()
    {
        AddMembers(2);
        Train(2);
        QFile weights("Data/Weight.dat");
        // 2 << 30 is 2147483648 bytes, one more than a 32-bit int can hold, hence the cast to
        // qint64 before the shift.
        QVERIFY(weights.resize(qint64(2) << 30));  // sparse: no disk space used
        CModelCheck check = CheckModel();
        QCOMPARE(int(check.fit), int(ModelFit::Damaged));
        QCOMPARE(check.file, QStringLiteral("Data/Weight.dat"));
        // Also when the key file's size agrees with it.
        RewriteKeyFor("Data/Weight.dat", QByteArray());
        // The empty text left the big file as it was, and the key file now states its full size.
        // The checksum there covers only the first part, so the test looks for "far more than" to
        // see that the size against the shape was the reason.
        check = CheckModel();
        QCOMPARE(int(check.fit), int(ModelFit::Damaged));
        QVERIFY2(check.detail.contains("far more than"), qPrintable(check.detail));
    }

    // A key file that is a pipe or a link to /dev/zero is refused unread: the check neither
    // waits on the pipe nor reads the device without end.
    void oddKeyFileIsRefusedWithoutBlocking_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("pipe") << "pipe" << "it is a named pipe (FIFO), not a regular file";
        QTest::newRow("link to /dev/zero") << "zero" << "it is a link that leads out of the folder";
    }
    void oddKeyFileIsRefusedWithoutBlocking()
    {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        AddMembers(2);
        Train(2);
        const QByteArray key = QFile::encodeName(kModelKeyFile);
        // mkfifo and symlink both fail when the name is already taken, so the real key file has to
        // go first.
        QVERIFY(QFile::remove(kModelKeyFile));
        if (kind == "pipe")
            QCOMPARE(::mkfifo(key.constData(), 0600), 0);
        else
            QCOMPARE(::symlink("/dev/zero", key.constData()), 0);
        CModelCheck check;
        {
            // Opening a pipe for reading normally waits until someone opens it for writing, and
            // nobody does here. The inner block keeps the watch to the one call that could hang.
            const test::CHangWatch watch("the model check");
            check = CheckModel();
        }
        QCOMPARE(int(check.fit), int(ModelFit::Damaged));
        QVERIFY2(check.detail.contains(says), qPrintable(check.detail));
    }

    void trainingThatCannotWriteItsModelLeavesThePreviousOne()
    {
        AddMembers(3);
        Train(3);
        const auto before = ReadModel();
        const int dimR = CSettingsStore::GetProfileInt(setting::DimentionR);
        const int dimC = CSettingsStore::GetProfileInt(setting::DimentionC);
        AddMembers(1, 9);
        db::CRecordset recordset;
        bool failed = false;
        {
            // A picture has 4096 bytes and a value such as "0.5000,\t" takes 8 characters, so a
            // mean with one value per byte needs at least 32768 bytes, twice this limit. The limit
            // holds for every file the process writes, so the new member is added before it and
            // the block ends before the checks.
            CFileSizeLimit full(16 * 1024);  // the mean image alone needs more
            try {
                TrainFromMemberTable(recordset, connection_, 4, 3, 0, cell_);
            } catch (const CModelError& error) {
                failed = true;
                QVERIFY2(QString::fromUtf8(error.what()).contains("previous model stays in use"), error.what());
            }
        }
        QVERIFY(failed);
        QVERIFY(ReadModel() == before);
        QCOMPARE(CSettingsStore::GetProfileInt(setting::DimentionR), dimR);
        QCOMPARE(CSettingsStore::GetProfileInt(setting::DimentionC), dimC);
        QVERIFY(!QFileInfo::exists(kModelStagingFolder));
        // The members the old model knows are still named by it; the new one is not silently.
        std::vector<long long> keys = MemberKeys(connection_);
        QCOMPARE(int(CheckStoredModel(keys, dimR, dimC, cell_).fit), int(ModelFit::MembersChanged));
        // The member added last is last in record order, so dropping the final key leaves just the
        // three the old model was trained on.
        keys.pop_back();
        QCOMPARE(int(CheckStoredModel(keys, dimR, dimC, cell_).fit), int(ModelFit::Fits));
    }

    // A training stopped by what it was given names that, not the disk: a picture column of
    // the wrong size or kind (read without loading it), a setting outside its range. The
    // previous model stays.
    void trainingNamesTheRealCauseOfAFailure_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        // Record ids count from 1 but AddMembers names from 0, so the record with id 2 is reported
        // as 'Member 1'. The fault is an SQL statement to run as it stands, except for the words
        // "epoch 0" and "energy 0", which the test turns into settings.
        QTest::newRow("picture too large") << "UPDATE faceinf SET photo3 = zeroblob(5000000) WHERE id = 2"
                                           << "Picture 3 of member 'Member 1' holds 5000000 bytes instead of 4096";
        QTest::newRow("picture one byte long") << "UPDATE faceinf SET photo10 = zeroblob(4097) WHERE id = 3"
                                               << "Picture 10 of member 'Member 2' holds 4097 bytes instead of 4096";
        QTest::newRow("picture missing") << "UPDATE faceinf SET photo1 = NULL WHERE id = 1"
                                         << "Picture 1 of member 'Member 0' holds 0 bytes instead of 4096";
        QTest::newRow("picture is text") << "UPDATE faceinf SET photo2 = 'abc' WHERE id = 1"
                                         << "Picture 2 of member 'Member 0' is not a picture";
        QTest::newRow("no epoch") << "epoch 0" << "The setting Epoch is 0, but a training needs 1 to 100";
        QTest::newRow("energy 0") << "energy 0" << "PCAEnergy (80 to 100)";
    }
    void trainingNamesTheRealCauseOfAFailure()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        AddMembers(3);
        Train(3);
        const auto before = ReadModel();
        int epochs = 3;
        if (fault == "epoch 0")
            epochs = 0;
        else if (fault == "energy 0")
            energy_ = 0;
        else
            connection_.Execute(fault.toStdString());
        db::CRecordset recordset;
        QString failure;
        // Catches any standard exception, since the cause may be found before the model store is
        // involved. If nothing is thrown, the failure stays empty and the message check fails,
        // except for "energy 0".
        try {
            TrainFromMemberTable(recordset, connection_, 3, epochs, 0, cell_);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        // A training that succeeded has replaced the model, so the comparison with the earlier
        // files would not hold. The row is skipped before it gets there.
        if (fault == "energy 0" && failure.isEmpty())
            QSKIP("this energy trains a usable model here; nothing to name");
        QVERIFY2(failure.contains(message), qPrintable(failure));
        QVERIFY2(!failure.contains("make room on the disk"), qPrintable(failure));
        QVERIFY(ReadModel() == before);
        QVERIFY(!recordset.IsOpen());
    }

    void interruptedTrainingIsFinishedOrDiscardedWhole()
    {
        AddMembers(2);
        Train(2);
        const auto first = ReadModel();
        const int firstDimR = CSettingsStore::GetProfileInt(setting::DimentionR);
        AddMembers(1, 5);
        energy_ = 100;  // other dimensions for the second model
        Train(3);
        const auto second = ReadModel();
        const int secondDimR = CSettingsStore::GetProfileInt(setting::DimentionR);
        const int secondDimC = CSettingsStore::GetProfileInt(setting::DimentionC);
        // If both trainings gave the same dimension, the later check that recovery restores it
        // would pass without recovery doing anything.
        QVERIFY(firstDimR != secondDimR);

        // Ended after the commit point with only the mean image moved into place.
        QVERIFY(QDir().mkpath(kModelReadyFolder));
        // Data keeps the second model's Am.dat as already moved. Each other file lies in the ready
        // folder in its second version and in Data in its first.
        for (const char* name : kFiles) {
            const QString file = QString::fromLatin1(name);
            if (file == "Data/Am.dat")
                continue;
            // mid(4) drops "Data" and keeps the slash, so "Data/Xd.dat" becomes
            // "Data/Model.ready/Xd.dat".
            WriteFile(QString::fromLatin1(kModelReadyFolder) + file.mid(4), second.at(file));
            WriteFile(file, first.at(file));
        }
        // The dimensions are written after all files have moved, so a process that ended during
        // the move still has the old one stored.
        CSettingsStore::WriteProfileInt(setting::DimentionR, firstDimR);
        QVERIFY(CheckModel().fit != ModelFit::Fits);  // the mix is never used
        RecoverModelGeneration();
        QVERIFY(ReadModel() == second);
        QCOMPARE(CSettingsStore::GetProfileInt(setting::DimentionR), secondDimR);
        QCOMPARE(CSettingsStore::GetProfileInt(setting::DimentionC), secondDimC);
        QVERIFY(!QFileInfo::exists(kModelReadyFolder));
        QCOMPARE(int(CheckModel().fit), int(ModelFit::Fits));

        // Ended before the commit point: the half-written generation goes, the model stays.
        QVERIFY(QDir().mkpath(kModelStagingFolder));
        // One short file and no key file: nothing here was committed, so recovery must delete the
        // folder rather than move it.
        WriteFile(QString::fromLatin1(kModelStagingFolder) + "/Am.dat", "0.1000,\t");
        RecoverModelGeneration();
        QVERIFY(!QFileInfo::exists(kModelStagingFolder));
        QVERIFY(ReadModel() == second);
        QCOMPARE(int(CheckModel().fit), int(ModelFit::Fits));
    }

private:
    // Members with distinct noise pictures; seed sets them apart.
    void AddMembers(int count, int seed = 0)
    {
        db::CRecordset rs;
        for (int m = 0; m < count; ++m) {
            // The same number seeds the pictures and makes the name, so a member looks the same in
            // every run. Members stay distinct across seeds while count is at most 100: seed 0
            // starts at 0, seed 5 at 500.
            std::mt19937 random(static_cast<unsigned>(seed * 100 + m));
            rs.Open(kAllMembersQuery, connection_);
            rs.AddNew();
            rs.SetCollect("name", db::CValue(QStringLiteral("Member %1").arg(seed * 100 + m).toStdString()));
            for (int k = 1; k <= kPhotosPerMember; ++k) {
                std::vector<unsigned char> picture(kPictureBytes);
                for (unsigned char& p : picture)
                    p = static_cast<unsigned char>(random() % 256);
                rs.AppendChunk(PhotoColumn(k), picture.data(), picture.size());
            }
            rs.Update();
            rs.Close();
        }
    }
    void Train(int members)
    {
        // The caller passes the number of members now in the table. The 3 is the number of epochs,
        // within the 1 to 100 a training accepts. Exceptions are not caught here.
        db::CRecordset recordset;
        TrainFromMemberTable(recordset, connection_, members, 3, 0, cell_);
    }
    // Reads the member keys and stored dimensions afresh on each call, so changes a test made to
    // the table or settings since the training count in the result.
    CModelCheck CheckModel()
    {
        return CheckStoredModel(MemberKeys(connection_), CSettingsStore::GetProfileInt(setting::DimentionR),
                                CSettingsStore::GetProfileInt(setting::DimentionC), cell_);
    }
    // Puts text into the model file and gives the key file that file's size and checksum, so
    // that only the values themselves are wrong.
    void RewriteKeyFor(const QString& path, const QByteArray& text)
    {
        // An empty text means that the file stays as it is and only its line in the key file is
        // renewed.
        if (!text.isEmpty())
            WriteFile(path, text);
        QFile key(kModelKeyFile);
        QVERIFY(key.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = key.readAll().split('\n');
        key.close();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // This is the 64-bit FNV-1a hash, and it must agree with the one the model check computes,
        // or the check would stop at the checksum and not reach the values. Each byte is taken as
        // unsigned, since a negative char would alter the upper bits, and the product wraps at 64
        // bits.
        quint64 hash = 14695981039346656037ULL;
        qint64 size = 0;
        // Reads at most 1048576 bytes in pieces of 65536, so the 2 GiB file of the size test is
        // not read through. For a longer file the checksum covers only that beginning.
        while (!file.atEnd() && size < (1 << 20)) {
            const QByteArray chunk = file.read(1 << 16);
            size += chunk.size();
            for (const char c : chunk)
                hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        }
        // mid(5) drops "Data/", and the space after the name makes it match in full. The size
        // comes from the file itself, not from the bytes hashed, and the checksum is written in
        // hexadecimal. The other lines, with the members and shape, go back unchanged.
        for (QByteArray& line : lines)
            if (line.startsWith("file " + path.mid(5).toLatin1() + ' '))
                line = "file " + path.mid(5).toLatin1() + ' ' + QByteArray::number(file.size()) + ' ' +
                       QByteArray::number(hash, 16);
        WriteFile(kModelKeyFile, lines.join('\n'));
    }

    std::unique_ptr<test::CTestHome> home_;
    db::CConnection connection_;
    // The libraries hold the addresses of these four from init on. cell_ is also passed by value
    // to the trainings and checks, which must agree on it for a model to fit.
    int energy_ = 95;
    int alpha_ = 90;
    int eta_ = 25;
    int cell_ = 5;
};

VIZARA_TEST_MAIN(CModelStoreTest)
#include "ModelStore_test.moc"
