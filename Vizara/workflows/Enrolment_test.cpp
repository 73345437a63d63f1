// Enrolment, training and member management through the control panel with the real
// libraries, on a file-backed camera whose pictures the test changes like people stepping in
// front of it; and the whole program end to end as a user would run it.
#include "ControlView.h"
#include "DeepRecogniser.h"
#include "Dialogs.h"
#include "FaceTestSupport.h"
#include "MainFrame.h"
#include "PhotoEnrolment.h"
#include "Members.h"
#include "ModelStore.h"
#include "Recogniser.h"
#include "StoredFaces.h"
#include "TestHome.h"
#include "VizaraDoc.h"
#include "Training.h"
#include "VizaraApp.h"
#include "Workers.h"

#include <Camgrab.h>

#include <QBuffer>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTransform>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <random>

using namespace vizara;

namespace {

// Gives the picture folder with a trailing slash, which Pictures needs because it appends the
// person's name directly. The result is empty when the folder does not exist, and the tests that
// need real faces skip on that.
QString FacesFolder()
{
    const QString folder = qEnvironmentVariable("VIZARA_TEST_DATA") + QStringLiteral("/faces94/");
    return QDir(folder).exists() ? folder : QString();
}

// The first n people by name, so that each run works with the same ones; fewer folders give a
// shorter list. An empty FacesFolder() would make QDir look in the working folder, so callers test
// for it first.
QStringList People(int n)
{
    return QDir(FacesFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name).mid(0, n);
}

// Ten pictures of random grey bytes, alike within a member.
std::vector<unsigned char> SyntheticPicture(int member, int k)
{
    // The seed is fixed by member and picture, so a run can be repeated byte for byte: member 1,
    // picture 3 is seeded with 103. Pictures count from 1 to 10 here, which keeps the seeds of two
    // members apart.
    std::mt19937 gen(static_cast<unsigned>(member * 100 + k));
    std::uniform_int_distribution<int> noise(0, 20);
    std::vector<unsigned char> bytes(kPictureBytes);
    // Stripes of 3 + member bytes, dark and light in turn, tell the members apart. For member 0,
    // bytes 0 to 2 lie at 0 and bytes 3 to 5 at 120; the noise adds 0 to 20, so the brightest byte
    // is 140 and none overflows.
    for (int i = 0; i < kPictureBytes; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(((i / (3 + member)) % 2) * 120 + noise(gen));
    return bytes;
}

// Globals, because the counting lambdas set in init capture nothing, and atomic, because a
// worker's thread may make the calls as well as the test's own.
std::atomic<int> g_videoStops{0};
std::atomic<int> g_videoRuns{0};

}  // namespace

// Drives the program through its widgets and menu, found by their ids. Dialogs are answered by
// steps queued in dialogs_ before the action that opens them; messages are recorded in messages_
// and answered from answers_. The camera reads picture files from stage_, which Stage and
// StageFrames replace while it runs. A test first adds its members and settings, then calls
// StartApp; whatever it leaves running is stopped by cleanup.
class CEnrolmentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { test::QuietPlatformWarnings(); }
    void init()
    {
        // Qt Test runs init before every row of a data-driven test too, so each row starts with a
        // home of its own and no members left by the row before.
        home_ = std::make_unique<test::CTestHome>();
        // The whole table is assigned anew, which drops hooks of an earlier test. The two hooks
        // below count the call and then pass it on to the library, so the camera behaves as usual.
        Engines() = LibraryEngineCalls();
        g_videoStops = 0;
        g_videoRuns = 0;
        Engines().CamgrabVideoStop = [] { ++g_videoStops; return Camgrab_VideoStop(); };
        Engines().CamgrabVideoRun = [] { ++g_videoRuns; return Camgrab_VideoRun(); };
        messages_.clear();
        answers_.clear();
        otherCamera_.clear();
        seen_ = nullptr;
        // The message is recorded first, then shown to seen_, which lets a test look at the
        // program while the message is still up. The answer is looked up by the full text; a text
        // without an entry gets 1, which stands for OK or Yes. Entries in answers_ hold for every
        // later message of the same text until the test changes them.
        SetMessageResponder([this](const CMessageRecord& record) {
            messages_.push_back(record);
            if (seen_)
                seen_(record);
            const auto answer = answers_.find(record.text);
            return answer == answers_.end() ? 1 : answer->second;
        });
        dialogs_ = std::make_unique<test::CDialogScript>();
        QVERIFY(stage_.isValid());
        // stage_ lives as long as the test object, so the folder still holds the frames of the
        // test before. Staging nothing overwrites all twenty with plain grey, which gives the
        // camera pictures without a face.
        QDir(stage_.path()).mkpath(QStringLiteral("stage"));
        Stage({});
    }
    void cleanup()
    {
        // The program is stopped while the responder and the dialog script are still in place, so
        // whatever it shows on its way out is answered. Only then may its home go. This also runs
        // after a failed check, when the test body returned early.
        StopApp();
        dialogs_.reset();
        SetMessageResponder(nullptr);
        SetPhotoFilePicker(nullptr);
        home_.reset();
        qunsetenv("VIZARA_CAMERAS");
    }

    // A BMP row takes width × 3 bytes rounded up to a multiple of four: 61 pixels are 183 bytes
    // and give 184, 64 are 192 and need no padding, one pixel is 3 bytes and gives 4.
    void photoRowsArePaddedToFourBytes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("stride");
        QTest::newRow("61 wide") << 61 << 184;
        QTest::newRow("64 wide") << 64 << 192;
        QTest::newRow("1 wide") << 1 << 4;
    }
    void photoRowsArePaddedToFourBytes()
    {
        QFETCH(int, width);
        QFETCH(int, stride);
        // Both sides stay below 256, so a column and a row number each fit into one colour byte.
        // Every pixel thus says where in the frame it came from, and the written file can be
        // checked against positions.
        const int W = 120, H = 90;
        std::vector<unsigned char> frame(static_cast<std::size_t>(W) * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                unsigned char* p = &frame[(static_cast<std::size_t>(y) * W + x) * 3];
                p[0] = static_cast<unsigned char>(x);  // blue: frame column
                p[1] = static_cast<unsigned char>(y);  // green: frame row (bottom first)
                p[2] = 200;
            }
        // The right and bottom edges belong to the face: rows 20 to 59 are 40 rows, and width
        // pixels end at column 10 + width − 1. For 61 pixels that is column 70.
        const FaceRect face{10, 20, 10 + width - 1, 59};  // reversed-frame coordinates, h = 40
        QVERIFY(WriteFacePhoto(frame.data(), W, H, face, QStringLiteral("Data/face.bmp")));
        QFile file(QStringLiteral("Data/face.bmp"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
        // 54 bytes of headers and then the padded rows: for 61 pixels 54 + 184 × 40 = 7414 bytes.
        // The fields read below are, in order, the file size, the offset of the pixels, the size
        // of the second header, width, height, bits per pixel and compression.
        QCOMPARE(bytes.size(), 54 + stride * 40);
        QCOMPARE(bytes.left(2), QByteArray("BM"));
        QCOMPARE(qFromLittleEndian<quint32>(b + 2), quint32(54 + stride * 40));
        QCOMPARE(qFromLittleEndian<quint32>(b + 10), quint32(54));
        QCOMPARE(qFromLittleEndian<quint32>(b + 14), quint32(40));
        QCOMPARE(qFromLittleEndian<qint32>(b + 18), qint32(width));
        QCOMPARE(qFromLittleEndian<qint32>(b + 22), qint32(40));
        QCOMPARE(qFromLittleEndian<quint16>(b + 28), quint16(24));
        QCOMPARE(qFromLittleEndian<quint32>(b + 30), quint32(0));
        // Row y holds frame row H-1-b+y from column W-1-r on; padding bytes are zero.
        for (const int y : {0, 39}) {
            const unsigned char* row = b + 54 + y * stride;
            // With numbers, for 61 pixels: the green byte is 30 in row 0 and 69 in row 39, and the
            // blue byte runs from 49 in the first column to 109 in the last. The picture is thus
            // mirrored from left to right against the coordinates of the face.
            QCOMPARE(int(row[1]), H - 1 - 59 + y);
            QCOMPARE(int(row[0]), W - 1 - face.right);
            QCOMPARE(int(row[(width - 1) * 3]), W - 1 - face.left);
            for (int pad = width * 3; pad < stride; ++pad)
                QCOMPARE(int(row[pad]), 0);
        }
        // Any reader sees the face the right way up: its top row is frame row H-1-t.
        const QImage read(QStringLiteral("Data/face.bmp"));
        QCOMPARE(read.size(), QSize(width, 40));
        // A positive height stores the bottom row first, so the file's last row is what a reader
        // puts on top: green 90 − 1 − 20 = 69.
        QCOMPARE(qGreen(read.pixel(0, 0)), H - 1 - 20);
    }

    // An empty refusal stands for a name that is accepted. The rows expect names to be compared
    // without outer blanks and without regard to letter case, but as a whole: "Ann" is free
    // although "Anna" exists.
    void collectionRefusesExistingAndEmptyNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("same name") << "Anna" << "The name has existed in database! Please modify the name.";
        QTest::newRow("other letter case") << "aNNA" << "The name has existed in database! Please modify the name.";
        QTest::newRow("empty") << "" << "Please input the name!";
        QTest::newRow("blanks only") << "   " << "Please input the name!";
        QTest::newRow("blanks around the same name") << " Anna  " << "The name has existed in database! Please modify the name.";
        QTest::newRow("beginning like another") << "Ann" << "";
    }
    void collectionRefusesExistingAndEmptyNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        AddMember(QStringLiteral("Anna"), 0);
        StartApp(2);
        // The camera is started first, because collecting needs it running; only then does a click
        // on 1007 lead to the dialog.
        Button(1002)->click();
        Collect(name);
        if (refusal.isEmpty()) {
            QVERIFY(Panel()->WorkerRunning());
            QVERIFY(List()->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0);
            // The details dialog (149) and after it the notice (147): both were opened once and in
            // this order, which is the path of an accepted name.
            QCOMPARE(dialogs_->shown, QStringList({"149", "147"}));
            return;  // the collection goes on without a face; cleanup leaves it
        }
        QCOMPARE(messages_.size(), std::size_t(1));
        QCOMPARE(messages_[0].text, refusal);
        QCOMPARE(messages_[0].caption, QStringLiteral("Error"));
        // Only Anna is listed, so the refused name was not added, and no worker was started for
        // it. The button is usable again for another try.
        QCOMPARE(List()->count(), 1);
        QVERIFY(!Panel()->WorkerRunning());
        QVERIFY(Button(1007)->isEnabled());
    }

    void detailsDialogKeepsWhatWasTypedOnARefusedName_data()
    {
        QTest::addColumn<bool>("newMember");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal");
        // The same dialog serves two commands, collecting a new member and changing an existing
        // one, so each refusal is tried in both. "bob" differs from the existing Bob in letter
        // case alone.
        for (const bool newMember : {true, false}) {
            const char* mode = newMember ? "new member" : "member info";
            QTest::addRow("%s, empty", mode) << newMember << "" << "Please input the name!";
            QTest::addRow("%s, existing", mode) << newMember << "bob"
                                                << "The name has existed in database! Please modify the name.";
        }
    }
    void detailsDialogKeepsWhatWasTypedOnARefusedName()
    {
        QFETCH(bool, newMember);
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        AddMember(QStringLiteral("Anna"), 0);
        AddMember(QStringLiteral("Bob"), 1);
        StartApp(2);
        // The dialog's state is copied out by the step and checked after the dialog is gone. A
        // failing check inside the step would only leave the lambda, and the dialog would stay
        // unanswered.
        bool openAfterRefusal = false;
        QString emailAfterRefusal;
        std::size_t messagesAfterRefusal = 0;
        dialogs_->Then([&](QDialog& d) {
            // Shown by hand so that isVisible() means something: accepting a dialog hides it, so a
            // dialog still visible after accept() is one that refused to close.
            d.show();
            auto* nameEdit = d.findChild<QLineEdit*>(QStringLiteral("1042"));
            auto* emailEdit = d.findChild<QLineEdit*>(QStringLiteral("1045"));
            nameEdit->setText(name);
            emailEdit->setText(QStringLiteral("typed@example.org"));
            d.accept();
            openAfterRefusal = d.isVisible();
            emailAfterRefusal = emailEdit->text();
            // Counted before the second accept, so that the number tells what the refusal alone
            // brought up: one message and no more.
            messagesAfterRefusal = messages_.size();
            nameEdit->setText(QStringLiteral("Zoe"));  // mended: now it closes
            d.accept();
        });
        if (newMember) {
            // Collecting opens a second dialog after the details, so one more step is queued;
            // changing a member opens only the one.
            dialogs_->Then(test::Accept);  // the notice
            Button(1002)->click();
            Button(1007)->click();
        } else {
            List()->setEditText(QStringLiteral("Anna"));
            Button(1015)->click();
        }
        QVERIFY(openAfterRefusal);
        QCOMPARE(emailAfterRefusal, QStringLiteral("typed@example.org"));
        QCOMPARE(messagesAfterRefusal, std::size_t(1));
        QCOMPARE(Texts(), QStringList({refusal}));
        QVERIFY(messages_[0].hasOwner);
        QVERIFY(List()->findText(QStringLiteral("Zoe"), Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0);
        // The address typed before the refusal reaches the record under the new name, so it
        // survived the refusal and was stored and not merely left in the field.
        if (!newMember)
            QCOMPARE(Field(QStringLiteral("Zoe"), "email"), QStringLiteral("typed@example.org"));
    }

    void libraryMessagesSpeakThePanelsLanguage_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        QTest::newRow("English") << 2 << "The camera cannot be connected (no filter graph)!" << "Error";
        QTest::newRow("Chinese, as it always was") << 1 << "不能建立 Filter Graph !" << "错误";
    }
    void libraryMessagesSpeakThePanelsLanguage()
    {
        QFETCH(int, language);
        QFETCH(QString, text);
        QFETCH(QString, caption);
        StartApp(language);
        // An entry past the library's cameras: the library cannot bind it and says so.
        auto* cameras = Panel()->findChild<QComboBox*>(QStringLiteral("1001"));
        cameras->addItem(QStringLiteral("gone"));
        cameras->setCurrentIndex(cameras->count() - 1);
        // The added entry has an index but no camera behind it, so starting it fails in the
        // library. Its message must come through the program's own responder, in the language
        // given to StartApp.
        Button(1002)->click();
        QCOMPARE(Texts(), QStringList({text}));
        QCOMPARE(messages_[0].caption, caption);
    }

    void collectionStoresTenPicturesAndThePhoto()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        // Twenty pictures are staged for ten to be taken, because a picture in which the face is
        // turned or tilted may be passed over.
        const QString person = People(1).value(0);
        Stage(Pictures(person, 1, 20));
        StartApp(2);
        Button(1002)->click();
        answers_[QStringLiteral("Continue to collect faces?")] = 1;
        QElapsedTimer clock;
        clock.start();
        // The apostrophe is deliberate input: it would end a quoted text in SQL, and the name must
        // still be stored, found again and used for a photo file.
        Collect(QStringLiteral("Ann O'Neil"), QStringLiteral("ann@example.org"));
        // While the worker runs, nothing else may use the camera, the detector or the table.
        for (const int id : {1004, 1007, 1014, 1015, 1016, 1019})
            QVERIFY2(!Panel()->findChild<QWidget*>(QString::number(id))->isEnabled(), qPrintable(QString::number(id)));
        QVERIFY(!Frame()->MenuAction(cmd::Train)->isEnabled());
        // A training may follow on the worker's thread: what it reads cannot change meanwhile.
        QVERIFY(!TrainingOptionsEnabled());
        // The window exists only from the worker's first progress post on, so it is waited for.
        // The collection itself gets far longer, because the time depends on how many frames are
        // refused.
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->findChild<CCollectPrs*>() != nullptr, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!Panel()->WorkerRunning(), 60000);
        qInfo("collection of ten pictures took %.1f s", clock.elapsed() / 1000.0);

        QVERIFY(Panel()->findChild<CCollectPrs*>() == nullptr);
        // The panel's own count and the number kept in the settings must agree with each other and
        // with the table, since a restart reads what was kept.
        QCOMPARE(Panel()->MemberCount(), 1);
        QCOMPARE(CSettingsStore::GetProfileInt(setting::RecordNum), 1);
        db::CRecordset rs;
        OpenMemberByName(rs, *app_->Connection(), QStringLiteral("Ann O'Neil"));
        QVERIFY(!rs.IsEOF());
        QCOMPARE(QString::fromStdString(rs.Collect("email").ToText()), QStringLiteral("ann@example.org"));
        // Picture columns are numbered from 1. Each must hold exactly kPictureBytes, so a record
        // with a missing or short picture fails here.
        for (int k = 1; k <= kPhotosPerMember; ++k)
            QCOMPARE(rs.ActualSize(PhotoColumn(k)), long(kPictureBytes));
        rs.Close();
        const QImage photo(Photo(QStringLiteral("Ann O'Neil")), "BMP");
        // Qt reads a BMP of 24 bits per pixel as Format_RGB32, so the format shows that the photo
        // was written in colour and not as the small grey picture.
        QVERIFY(!photo.isNull());
        QCOMPARE(photo.format(), QImage::Format_RGB32);
        // "Yes, go on collecting": the reminder, and no training.
        QCOMPARE(Texts(), QStringList({"Continue to collect faces?",
                                       "If you don't continue to collect faces, don't forget to train samples!"}));
        QCOMPARE(messages_[0].icon, MessageIcon::Question);
        QVERIFY(!messages_[0].hasOwner);
        QCOMPARE(messages_[1].caption, QStringLiteral("Note"));
        QVERIFY(!QFile::exists(QStringLiteral("Data/Weight.dat")));
        // A training stops the video while it works, as trainCommand shows, so a count of 0 means
        // that none ran behind the user's back. The missing weight file says the same.
        QCOMPARE(g_videoStops.load(), 0);
        for (const int id : {1004, 1007, 1014, 1015, 1016, 1019})
            QVERIFY(Panel()->findChild<QWidget*>(QString::number(id))->isEnabled());
        QVERIFY(Frame()->MenuAction(cmd::Train)->isEnabled());
        QVERIFY(TrainingOptionsEnabled());
        // The new member stands in the list with its photo, without being looked for.
        QCOMPARE(List()->currentText(), QStringLiteral("Ann O'Neil"));
        QVERIFY(!Panel()->findChild<CFacePane*>(QStringLiteral("1012"))->Picture().isNull());
        // The pane is emptied so that the next check proves something: after it, only the choice
        // from the list can have put the photo back.
        Panel()->findChild<CFacePane*>(QStringLiteral("1012"))->Erase();

        // Selecting the member shows the photo in 1012.
        const int entry = List()->findText(QStringLiteral("Ann O'Neil"));
        QVERIFY(entry >= 0);
        List()->setCurrentIndex(entry);
        // Changing the index from code does not emit activated, which Qt reserves for a choice by
        // the user. It is emitted by hand, or the panel would not react.
        emit List()->activated(entry);
        QVERIFY(!Panel()->findChild<CFacePane*>(QStringLiteral("1012"))->Picture().isNull());
    }

    // A face the detector finds but that is too dark to take: the window says what to change,
    // and nothing is taken meanwhile.
    void collectionSaysWhyTheFaceIsRefused()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        // At a fifth of its brightness the face is still found but refused, which is what this
        // hint is about; far darker frames would lead to another refusal.
        Stage(Pictures(People(1).value(0), 1, 20), 0.2);
        StartApp(2);
        Button(1002)->click();
        Collect(QStringLiteral("Carla"));
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->findChild<CCollectPrs*>() != nullptr, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(Panel()->findChild<CCollectPrs*>()->Hint(),
                                  QStringLiteral("The face is too dark. Please light it evenly from the front."), 10000);
        // Still at 0, so the hint goes with no picture taken, not just with slow progress.
        QCOMPARE(Panel()->findChild<CCollectPrs*>()->Progress(), 0);
        // Closing the window asks the worker to leave, and the wait below shows that it does so
        // even though no acceptable picture ever came.
        static_cast<QDialog*>(Panel()->findChild<CCollectPrs*>())->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!Panel()->WorkerRunning(), 10000);
    }

    // Two faces in view: nothing is taken, each face is boxed as not taken and the window asks
    // to leave one; with one face left, it is boxed with the member's name and collected.
    void collectionTakesOnlyALoneFace()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        const QStringList people = People(2);
        QList<QImage> pairs, alone;
        for (int k = 1; k <= 10; ++k) {
            // The pictures are 180 pixels wide and the frame 360, so placed at columns 0 and 180
            // they stand side by side without covering each other. The lone face keeps the place
            // it had in the pair.
            pairs << test::Compose({Pictures(people[0], k, k)[0], Pictures(people[1], k, k)[0]}, {{0, 100}, {180, 100}});
            alone << test::Compose({Pictures(people[0], k, k)[0]}, {{0, 100}});
        }
        StageFrames(pairs);
        StartApp(2);
        Button(1002)->click();
        Collect(QStringLiteral("Carla"));
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->findChild<CCollectPrs*>() != nullptr, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(Panel()->findChild<CCollectPrs*>()->Hint(),
                                  QStringLiteral("There is more than one face in the picture. Please leave only Carla in view."),
                                  10000);
        QCOMPARE(Panel()->findChild<CCollectPrs*>()->Progress(), 0);
        // Boxes are posted separately from hints, so they get a wait of their own and are not
        // expected at the moment the hint appears.
        QTRY_COMPARE_WITH_TIMEOUT(Boxes().size(), std::size_t(2), 5000);
        for (const CVideoBox& box : Boxes())
            QCOMPARE(box.kind, CVideoBox::Kind::Stranger);

        // The frames are exchanged while camera and worker run, as if the second person stepped
        // out of view. The collection must go on by itself from there.
        StageFrames(alone);
        QTRY_VERIFY_WITH_TIMEOUT(Boxes().size() == 1 && Boxes()[0].label == QStringLiteral("Carla"), 10000);
        QCOMPARE(Boxes()[0].kind, CVideoBox::Kind::Member);
        // The collection may finish between two looks at the window. A window already gone
        // therefore counts as progress too, or a quick run would fail here.
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->findChild<CCollectPrs*>() == nullptr ||
                                     Panel()->findChild<CCollectPrs*>()->Progress() > 0,
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!Panel()->WorkerRunning(), 60000);
        QVERIFY(Boxes().empty());  // the collection's boxes go with it
        QCOMPARE(Panel()->MemberCount(), 1);
    }

    // Compares the table, the panel's count, the kept number and the list after a cancel: the four
    // places where a half-made member could be left behind. Bob is there beforehand to show that
    // existing members stay.
    void leavingACollectionStoresNothing()
    {
        AddMember(QStringLiteral("Bob"), 0);
        StartApp(2);
        Button(1002)->click();
        Collect(QStringLiteral("Carla"));  // the camera shows nobody: the collection waits
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->findChild<CCollectPrs*>() != nullptr, 10000);
        QCOMPARE(Panel()->findChild<CCollectPrs*>()->Progress(), 0);
        QVERIFY(List()->findText(QStringLiteral("Carla")) >= 0);
        // Nobody in the picture: after a while the window says so.
        QTRY_COMPARE_WITH_TIMEOUT(Panel()->findChild<CCollectPrs*>()->Hint(),
                                  QStringLiteral("No face in the picture. Please face the camera."), 10000);
        // This leads to the window's cancel request, which clears collectRun. The worker then ends
        // as not stored, and OnEnded takes the name out of the list.
        static_cast<QDialog*>(Panel()->findChild<CCollectPrs*>())->reject();  // Cancel or the close button
        QTRY_VERIFY_WITH_TIMEOUT(!Panel()->WorkerRunning(), 10000);
        QCOMPARE(List()->findText(QStringLiteral("Carla")), -1);
        QCOMPARE(List()->count(), 1);
        QCOMPARE(Panel()->MemberCount(), 1);
        QCOMPARE(CSettingsStore::GetProfileInt(setting::RecordNum), 1);
        db::CRecordset rs;
        rs.Open(kAllMembersQuery, *app_->Connection());
        QCOMPARE(rs.RecordCount(), 1L);
        rs.Close();
        // The user left by choice, so nothing is explained. Only a collection ended by the camera
        // brings up a message.
        QVERIFY(messages_.empty());
        QVERIFY(Button(1007)->isEnabled());
        QVERIFY(Button(1019)->isEnabled());
    }

    void closingMidCollectionStoresNothing()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        Stage(Pictures(People(1).value(0), 1, 20));
        StartApp(2);
        Button(1002)->click();
        Collect(QStringLiteral("Dora"));
        // Each picture is worth ten per cent, so 30 means that three are taken and seven are
        // missing. The record is then begun but not complete.
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->findChild<CCollectPrs*>() != nullptr &&
                                     Panel()->findChild<CCollectPrs*>()->Progress() >= 30,
                                 20000);
        // Stopped without cancelling first, which is the point of the test: the shutdown itself
        // has to end the worker. The program is started again because the list and the count are
        // then built from what is really in the table.
        StopApp();  // the program ends with three pictures taken
        StartApp(2);
        QCOMPARE(List()->count(), 0);
        QCOMPARE(Panel()->MemberCount(), 0);
        db::CRecordset rs;
        rs.Open(kAllMembersQuery, *app_->Connection());
        QCOMPARE(rs.RecordCount(), 0L);
        rs.Close();
        QVERIFY(!QFile::exists(Photo(QStringLiteral("Dora"))));
    }

    void trainCommand_data()
    {
        // The rows vary three things at once: how many members there are, whether the camera has
        // to be paused for the training, and which start message fits the setting for strangers.
        QTest::addColumn<int>("members");
        QTest::addColumn<bool>("cameraOn");
        // The start message says that strangers are not rejected only when they are not.
        QTest::addColumn<int>("rejectStranger");
        QTest::addColumn<QString>("startMessage");
        const QString rejecting = QStringLiteral("Please wait a minute!");
        const QString naming = QStringLiteral("Please wait a minute! No set to reject stranger in Vizara!");
        QTest::newRow("empty table") << 0 << true << 1 << QString();
        QTest::newRow("camera off, strangers named") << 2 << false << 0 << naming;
        QTest::newRow("camera on, strangers rejected") << 3 << true << 1 << rejecting;
    }
    void trainCommand()
    {
        QFETCH(int, members);
        QFETCH(bool, cameraOn);
        QFETCH(int, rejectStranger);
        QFETCH(QString, startMessage);
        for (int i = 0; i < members; ++i)
            AddMember(QStringLiteral("Member %1").arg(i), i);
        StartApp(2);
        // The setting is written to the store and also into the running panel, which works from
        // its own copy. The cast is needed because Settings() hands that copy out as const.
        CSettingsStore::WriteProfileInt(setting::RejectStranger, rejectStranger);
        const_cast<CPanelSettings&>(Panel()->Settings()).RejectStranger = rejectStranger;
        if (cameraOn)
            Button(1002)->click();
        QList<int> progress;
        bool optionsOffWhileTraining = true;
        // Collects the percentages in the order they arrive. A negative one marks the end of the
        // training and is left out of the check that the options stay greyed.
        connect(Panel(), &CControlView::trainingProgress, this, [&](int percent) {
            progress << percent;
            optionsOffWhileTraining = optionsOffWhileTraining && (percent < 0 || !TrainingOptionsEnabled());
        });
        // While the start message waits for OK nothing looks usable that the training then holds.
        QStringList usableAtStart{"(no start message)"};
        // The list starts with a marker entry that no control can have. If the start message never
        // appeared, the later comparison with an empty list would fail instead of passing for the
        // wrong reason.
        seen_ = [&](const CMessageRecord& record) {
            if (record.text == startMessage)
                usableAtStart = UsableControlsAndCommands();
        };
        // No wait follows: the checks below rely on the command returning only when the training
        // and its last message are over.
        Frame()->MenuAction(cmd::Train)->trigger();
        seen_ = nullptr;
        if (members == 0) {
            QCOMPARE(Texts(), QStringList({"Database is NULL! First, collect faces."}));
            QCOMPARE(messages_[0].icon, MessageIcon::Warning);
            QVERIFY(progress.isEmpty());
            // An empty table is noticed before the camera is touched, so the video was not stopped
            // even though it was running.
            QCOMPARE(g_videoStops.load(), 0);
            return;
        }
        QCOMPARE(Texts(), QStringList({startMessage, "Training samples is over!"}));
        QVERIFY(messages_[0].hasOwner);
        QCOMPARE(usableAtStart, QStringList());
        // Every step in order; the epochs may add steps between 80 and 90.
        QCOMPARE(progress.takeLast(), -1);
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        // Removes 81 to 89 only. The number of steps in that range depends on the epochs, while 80
        // and 90 themselves must remain for the comparison.
        progress.removeIf([](int percent) { return percent > 80 && percent < 90; });
        QCOMPARE(progress, QList<int>({0, 10, 20, 30, 40, 55, 70, 80, 90, 100}));
        QVERIFY(optionsOffWhileTraining);
        QVERIFY(TrainingOptionsEnabled());
        // Stopped once and run once if the camera was on. If it was off, neither call may happen,
        // or the training would switch on a camera the user had not started.
        QCOMPARE(g_videoStops.load(), cameraOn ? 1 : 0);
        QCOMPARE(g_videoRuns.load(), cameraOn ? 1 : 0);
        QVERIFY(CSettingsStore::GetProfileInt(setting::DimentionR) > 0);
        QVERIFY(CSettingsStore::GetProfileInt(setting::DimentionC) > 0);
        QCOMPARE(static_cast<int>(MemberKeys(*app_->Connection()).size()), members);
        // A model may exist and still belong to other members or sizes, so the test asks for a fit
        // and not merely for files.
        QVERIFY(ModelFits());
    }

    // A record without pictures (an interrupted write of an earlier version, another tool, a
    // restore) survives the start: listed, marked, reported with the way to mend it; a training
    // names it instead of failing vaguely; deleting it lets the training through.
    void membersWithoutPicturesAreKeptAndReported()
    {
        AddMember(QStringLiteral("Anna"), 0);
        // Written directly with SQL while the program is not running, since the program itself
        // does not leave such records. Broken has no value in the picture columns and Empty has a
        // picture of zero bytes; both must count as holding none.
        OnTable([](db::CConnection& c) {
            c.Execute("INSERT INTO faceinf (name) VALUES ('Broken')");
            c.Execute("INSERT INTO faceinf (name, photo1) VALUES ('Empty', x'')");
        });
        AddMember(QStringLiteral("Carl"), 1);
        StartApp(2);
        QCOMPARE(Entries(), QStringList({"Anna", "Broken", "Carl", "Empty"}));
        QCOMPARE(Panel()->MemberCount(), 4);
        QCOMPARE(Texts().size(), 1);
        // One message names both members in list order. Only its beginning is compared here, and
        // the way to mend the records is looked for in the rest.
        QVERIFY2(Texts()[0].startsWith("These member records hold no face pictures: Broken, Empty. "), qPrintable(Texts()[0]));
        QVERIFY(Texts()[0].contains("delete it with Delete Member, then collect its faces again"));
        QCOMPARE(messages_[0].icon, MessageIcon::Warning);
        // The tooltip is the mark on the entry: present for a record without pictures, absent for
        // a sound one.
        QVERIFY(!List()->itemData(List()->findText("Broken"), Qt::ToolTipRole).toString().isEmpty());
        QVERIFY(List()->itemData(List()->findText("Anna"), Qt::ToolTipRole).toString().isEmpty());

        messages_.clear();
        Frame()->MenuAction(cmd::Train)->trigger();
        // The first text is the usual start message, the second the failure. It names the first
        // bad picture found, so Empty is not mentioned although it would fail as well.
        QCOMPARE(Texts().size(), 2);
        QCOMPARE(Texts()[1], QStringLiteral("Training failed: Picture 1 of member 'Broken' holds 0 bytes instead of "
                                            "4096; delete the member and collect the faces again"));
        QVERIFY(!QFile::exists(QStringLiteral("Data/Weight.dat")));

        // Answering Yes to "Continue to delete?" puts the training off, so both records can go
        // before the table is trained once.
        answers_[QStringLiteral("Delete?")] = 1;
        answers_[QStringLiteral("Continue to delete?")] = 1;
        for (const char* who : {"Broken", "Empty"}) {
            Choose(QString::fromLatin1(who));
            Button(1016)->click();
        }
        messages_.clear();
        Frame()->MenuAction(cmd::Train)->trigger();
        QCOMPARE(Texts().last(), QStringLiteral("Training samples is over!"));
        QVERIFY(ModelFits());
        // The next start finds nothing to report.
        StopApp();
        // The messages so far are dropped before the restart, because StartApp keeps what the
        // start itself reports, and that is what is checked.
        messages_.clear();
        StartApp(2);
        QCOMPARE(Texts(), QStringList());
        QCOMPARE(Entries(), QStringList({"Anna", "Carl"}));
    }

    void memberInformationChangesDetails()
    {
        AddMember(QStringLiteral("Anna"), 0);
        AddMember(QStringLiteral("anna-maria"), 1);
        QImage(8, 8, QImage::Format_RGB32).save(Photo(QStringLiteral("Anna")), "BMP");
        StartApp(2);

        // Nothing chosen; a name that is nobody's.
        Button(1015)->click();
        List()->setEditText(QStringLiteral("Nobody"));
        Button(1015)->click();
        // Two different answers: an empty field asks for a choice, and a name that matches no
        // member is repeated to the user.
        QCOMPARE(Texts(), QStringList({"Please select name from list!",
                                       "No member is named \"Nobody\" in the database. Please select name from list!"}));
        messages_.clear();

        // The e-mail only: accepted, the list keeps its entries. The dialog names the change.
        List()->setEditText(QStringLiteral("Anna"));
        QString caption, button;
        // Besides making the change, the step reads the title and the button, which tell this use
        // of the dialog apart from the one for a new member.
        dialogs_->Then([&](QDialog& d) {
            caption = d.windowTitle();
            button = d.findChild<QPushButton*>(QStringLiteral("IDOK"))->text();
            QCOMPARE(d.findChild<QLineEdit*>(QStringLiteral("1042"))->text(), QStringLiteral("Anna"));
            d.findChild<QLineEdit*>(QStringLiteral("1045"))->setText(QStringLiteral("anna@example.org"));
            d.accept();
        });
        Button(1015)->click();
        QCOMPARE(caption, QStringLiteral("Information"));
        QCOMPARE(button, QStringLiteral("Modify and Close"));
        QCOMPARE(Field(QStringLiteral("Anna"), "email"), QStringLiteral("anna@example.org"));
        // The order ignores letter case. With plain byte order it would come out the same here but
        // not after the rename below, where "Zoe" would stand before "anna-maria".
        QCOMPARE(Entries(), QStringList({"Anna", "anna-maria"}));

        // A change of letter case only is an existing name.
        dialogs_->Then([](QDialog& d) {
            d.findChild<QLineEdit*>(QStringLiteral("1042"))->setText(QStringLiteral("anna"));
            d.accept();
        });
        Button(1015)->click();
        QCOMPARE(Texts(), QStringList({"The name has existed in database! Please modify the name."}));
        // The record still has its old spelling, so the refused change was not stored halfway.
        QCOMPARE(Field(QStringLiteral("Anna"), "name"), QStringLiteral("Anna"));

        // A new name: list and photo follow.
        dialogs_->Then([](QDialog& d) {
            d.findChild<QLineEdit*>(QStringLiteral("1042"))->setText(QStringLiteral("Zoe"));
            d.accept();
        });
        Button(1015)->click();
        QCOMPARE(Entries(), QStringList({"anna-maria", "Zoe"}));
        QCOMPARE(List()->currentText(), QStringLiteral("Zoe"));
        // The address entered earlier is found under the new name, so the rename changed the
        // existing record and did not make a second one.
        QCOMPARE(Field(QStringLiteral("Zoe"), "email"), QStringLiteral("anna@example.org"));
        // The photo file is named after the member, so it has to move with the name: present under
        // the new one and gone under the old one.
        QVERIFY(QFile::exists(Photo(QStringLiteral("Zoe"))));
        QVERIFY(!QFile::exists(Photo(QStringLiteral("Anna"))));
    }

    void deletingMembersOffersTraining()
    {
        AddMember(QStringLiteral("Anna"), 0);
        AddMember(QStringLiteral("Bob"), 1);
        QImage(8, 8, QImage::Format_RGB32).save(Photo(QStringLiteral("Bob")), "BMP");
        StartApp(2);
        Button(1016)->click();
        QCOMPARE(Texts(), QStringList({"Only after you select member, you can delete data!"}));
        messages_.clear();

        // "Delete?" answered No: nothing happens.
        answers_[QStringLiteral("Delete?")] = 0;
        // The name is typed and not chosen from the list, so deleting has to find the member by
        // its text.
        List()->setEditText(QStringLiteral("Bob"));
        Button(1016)->click();
        QCOMPARE(Panel()->MemberCount(), 2);
        messages_.clear();

        // Deleted, and "Continue to delete?" answered No: training with the member left.
        answers_[QStringLiteral("Delete?")] = 1;
        answers_[QStringLiteral("Continue to delete?")] = 0;
        // The field still says Bob after the refusal, so the second click needs no new choice.
        Button(1016)->click();
        // The order matters: the deletion is finished before the training starts, so the model is
        // made for the members that are left.
        QCOMPARE(Texts(), QStringList({"Delete?", "Continue to delete?",
                                       "Please wait a minute!", "Training samples is over!"}));
        QCOMPARE(Entries(), QStringList({"Anna"}));
        QCOMPARE(List()->currentText(), QString());
        QCOMPARE(Panel()->MemberCount(), 1);
        // Lowered along with the list. The kept number would otherwise still count Bob at the next
        // start.
        QCOMPARE(CSettingsStore::GetProfileInt(setting::RecordNum), 1);
        QVERIFY(!QFile::exists(Photo(QStringLiteral("Bob"))));
        QVERIFY(ModelFits());
        messages_.clear();

        // The last one: the training has nobody left to learn.
        List()->setEditText(QStringLiteral("Anna"));
        Button(1016)->click();
        // The answers are still Yes to deleting and No to going on, so a training is tried; with
        // the table now empty it stops at its first check.
        QCOMPARE(Texts(), QStringList({"Delete?", "Continue to delete?", "Database is NULL! First, collect faces."}));
        QCOMPARE(List()->count(), 0);
        QCOMPARE(CSettingsStore::GetProfileInt(setting::RecordNum), 0);
        messages_.clear();

        // "Continue to delete?" answered Yes: the reminder instead of training.
        AddMember(QStringLiteral("Carla"), 2);
        StopApp();
        StartApp(2);
        answers_[QStringLiteral("Continue to delete?")] = 1;
        List()->setEditText(QStringLiteral("Carla"));
        Button(1016)->click();
        QCOMPARE(Texts(), QStringList({"Delete?", "Continue to delete?",
                                       "If you don't continue to delete member, don't forget to train samples!"}));
    }

    // Names that one file name could not tell apart (an unsafe character or its '_'; a long
    // beginning in common) each keep a photo of their own. A photo from before names were
    // escaped stays the member's while no other member can lay claim to its file.
    void photosOfLookAlikeNamesStayApart()
    {
        // 300 characters are more than the 255 bytes a file name may have on common file systems.
        // The two long names differ only in their last character, which a name simply cut short
        // would lose.
        const QString longName(300, QLatin1Char('x'));
        const QStringList names{"a/b", "a_b", longName + "1", longName + "2", "c:d", "a:b"};
        // One colour for each photo that is placed by hand. The sixth name, "a:b", has none,
        // because its photo is to be made by the program.
        const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan};
        for (int i = 0; i < names.size(); ++i)
            AddMember(names[i], i, false);
        // The first four members get files under today's naming; "c:d" gets its photo under the
        // older one, where the colon became an underscore.
        for (int i = 0; i < 4; ++i)
            QVERIFY2(SavePhoto(Photo(names[i]), colours[i]), qPrintable(Photo(names[i])));
        QVERIFY(SavePhoto(LegacyPhotoPathFor(QStringLiteral("c:d")), colours[4]));  // "Data/c_d.bmp"
        // The paths are taken while the members exist. Photo() looks up the record's key, which is
        // no longer found after the deletion, so the path could not be asked for then.
        const QString firstPhotos[] = {Photo(names[0]), Photo(names[2])};
        StartApp(2);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(Choose(names[i]).pixel(0, 0), colours[i].rgb());
        // "Data/a_b.bmp" is a_b's own: a:b, which has none, gets a photo of its own from its pictures.
        QCOMPARE(Texts().size(), 1);
        QVERIFY2(Texts()[0].endsWith(QStringLiteral(" (grey, of low resolution): a:b.")), qPrintable(Texts()[0]));
        // Not green, so the photo shown is not the one that belongs to "a_b", although the older
        // naming would have led both names to the same file.
        QVERIFY(Choose(QStringLiteral("a:b")).pixel(0, 0) != colours[1].rgb());
        messages_.clear();

        answers_[QStringLiteral("Delete?")] = 1;
        answers_[QStringLiteral("Continue to delete?")] = 1;
        // One name of each look-alike pair is deleted. Its twin is checked afterwards, because a
        // wrongly shared file would vanish with it.
        for (const QString& name : {names[0], names[2]}) {
            Choose(name);
            Button(1016)->click();
        }
        QCOMPARE(Entries(), QStringList({"a:b", "a_b", "c:d", longName + "2"}));
        for (const QString& photo : firstPhotos)
            QVERIFY(!QFile::exists(photo));
        // The twins still show their own colours, green and yellow, so the deletions took only the
        // files of the members deleted.
        QCOMPARE(Choose(names[1]).pixel(0, 0), colours[1].rgb());
        QCOMPARE(Choose(names[3]).pixel(0, 0), colours[3].rgb());

        // Renamed, "c:d" takes that photo along to a file of its own.
        Choose(QStringLiteral("c:d"));
        dialogs_->Then([](QDialog& d) {
            d.findChild<QLineEdit*>(QStringLiteral("1042"))->setText(QStringLiteral("e"));
            d.accept();
        });
        Button(1015)->click();
        // The old file must be gone and not just copied, or it could later be taken for the photo
        // of another name that maps to it.
        QVERIFY(!QFile::exists(QStringLiteral("Data/c_d.bmp")));
        QCOMPARE(Colour(Photo(QStringLiteral("e"))), colours[4].rgb());
        QCOMPARE(Choose(QStringLiteral("e")).pixel(0, 0), colours[4].rgb());
        QCOMPARE(Texts().filter(QStringLiteral("photo")), QStringList());
    }

    // A member's photo file replaced by something else shows no photo, at once: a pipe (which
    // would block the window), a link to an endless device or out of the working folder, a
    // picture that claims more pixels than any camera sends.
    void oddPhotoFilesShowNothing_data()
    {
        QTest::addColumn<QString>("odd");
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("link out of the working folder") << "outside";
        QTest::newRow("a header of 30000 x 30000") << "huge";
    }
    void oddPhotoFilesShowNothing()
    {
        QFETCH(QString, odd);
        AddMember(QStringLiteral("Anna"), 0, false);
        const QString photo = Photo(QStringLiteral("Anna"));
        const QString elsewhere = stage_.filePath(QStringLiteral("elsewhere.bmp"));
        if (odd == "pipe") {
            // Opening a pipe for reading waits until someone writes to it, and nobody does here.
            // The file must be recognised for what it is before it is opened in that way.
            QCOMPARE(mkfifo(QFile::encodeName(photo).constData(), 0600), 0);
        } else if (odd == "zero") {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), photo));
        } else if (odd == "outside") {
            // The picture behind the link is perfectly readable, so an empty pane can only mean
            // that the link itself was refused.
            QVERIFY(SavePhoto(elsewhere, Qt::red));
            QVERIFY(QFile::link(elsewhere, photo));
        } else {
            QVERIFY(SavePhoto(photo, Qt::red));
            QFile file(photo);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Width and height of a BMP stand at bytes 18 and 22, so the two writes replace both
            // and leave the rest of the small file as it was. The header then claims 900 million
            // pixels.
            file.seek(18);
            const qint32 side = 30000;
            file.write(reinterpret_cast<const char*>(&side), 4);
            file.write(reinterpret_cast<const char*>(&side), 4);
        }
        StartApp(2);
        test::CHangWatch watch("showing an odd photo file");
        // The entry can still be chosen and the program goes on; only the photo is missing.
        QVERIFY(Choose(QStringLiteral("Anna")).isNull());
    }

    // A file already under the new name may be another member's: the rename is refused and
    // no photo moves or goes.
    void renameNeverReplacesAFile_data()
    {
        QTest::addColumn<bool>("withPhoto");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("existing");
        // Three ways a file can stand in the way: belonging to nobody, facing a photo the program
        // made itself, and being the older photo of a member whose name maps to the same file.
        QTest::newRow("left-over file") << true << "Zoe" << "Data/Zoe.bmp";
        QTest::newRow("member whose photo was made again at the start") << false << "Zoe" << "Data/Zoe.bmp";
        QTest::newRow("another member's photo from before") << true << "a_b" << "Data/a_b.bmp";
    }
    void renameNeverReplacesAFile()
    {
        QFETCH(bool, withPhoto);
        QFETCH(QString, newName);
        QFETCH(QString, existing);
        AddMember(QStringLiteral("Anna"), 0, false);
        // Its photo from before is "Data/a_b.bmp" when that lies there.
        AddMember(QStringLiteral("a/b"), 1, existing != QLatin1String("Data/a_b.bmp"));
        if (withPhoto)
            QVERIFY(SavePhoto(Photo(QStringLiteral("Anna")), Qt::red));
        // Blue marks the file in the way and red Anna's own photo, so a wrong move or overwrite
        // shows in the colour and not only in which files exist.
        QVERIFY(SavePhoto(existing, Qt::blue));
        StartApp(2);
        // In the row without a photo the start makes one from Anna's stored pictures and says so.
        // In the last row "a/b" gets none made, because the file just placed counts as its photo.
        QCOMPARE(Texts().size(), withPhoto ? 0 : 1);  // a photo made from Anna's pictures is told
        messages_.clear();
        Choose(QStringLiteral("Anna"));
        dialogs_->Then([newName](QDialog& d) {
            d.findChild<QLineEdit*>(QStringLiteral("1042"))->setText(newName);
            d.accept();
        });
        Button(1015)->click();
        QCOMPARE(Texts(), QStringList({QStringLiteral("The photo file \"%1\" already exists and may belong to another "
                                                      "member, so the name was not changed. Choose another name, or "
                                                      "move that file away and try again.")
                                           .arg(existing)}));
        QCOMPARE(messages_[0].caption, QStringLiteral("Error"));
        // Checks both sides of the refused rename: the file in the way keeps its content, Anna
        // keeps her photo, and neither the record nor the list shows the new name.
        QCOMPARE(Colour(existing), QColor(Qt::blue).rgb());
        QVERIFY(QFile::exists(Photo(QStringLiteral("Anna"))));
        if (withPhoto)
            QCOMPARE(Colour(Photo(QStringLiteral("Anna"))), QColor(Qt::red).rgb());
        QCOMPARE(Field(QStringLiteral("Anna"), "name"), QStringLiteral("Anna"));
        QCOMPARE(Entries(), QStringList({"a/b", "Anna"}));
    }

    // Names written by another tool need not be UTF-8: the list shows them with replacement
    // characters, two of them alike, and each entry still reaches its own record and photo.
    void namesThatAreNoTextCanBeShownEditedAndDeleted()
    {
        // The bytes FF and FE occur nowhere in valid UTF-8. The cast stores them as text all the
        // same. The first picture gets its full length, so the start has no reason to report these
        // records as empty.
        OnTable([](db::CConnection& c) {
            for (const char* bytes : {"61FF62", "61FE62"})
                c.Execute(std::string("INSERT INTO faceinf (name, photo1) VALUES (CAST(x'") + bytes +
                          "' AS TEXT), zeroblob(4096))");
        });
        // The literals are split because a hexadecimal escape takes in every hex digit that
        // follows; unsplit, the b would become part of the escape.
        const std::string stored[] = {"a\xFF" "b", "a\xFE" "b"};
        const QColor colours[] = {Qt::red, Qt::blue};
        // The table was empty, so the two records have the keys 1 and 2. The photo path is built
        // from the stored bytes and the key.
        for (int i = 0; i < 2; ++i)
            QVERIFY(SavePhoto(PhotoPathFor(stored[i], i + 1), colours[i]));
        StartApp(2);
        // EF BF BD is the UTF-8 form of the replacement character U+FFFD. Both names look the same
        // with it, so from here on the entries are chosen by position and not by text.
        const QString shown = QString::fromUtf8("a\xEF\xBF\xBD" "b");
        QCOMPARE(Entries(), QStringList({shown, shown}));
        for (int i = 0; i < 2; ++i)
            QCOMPARE(Choose(i).pixel(0, 0), colours[i].rgb());

        // The second one's e-mail; its name keeps its bytes.
        Choose(1);
        QString nameShown;
        dialogs_->Then([&](QDialog& d) {
            nameShown = d.findChild<QLineEdit*>(QStringLiteral("1042"))->text();
            d.findChild<QLineEdit*>(QStringLiteral("1045"))->setText(QStringLiteral("ab@example.org"));
            d.accept();
        });
        Button(1015)->click();
        QCOMPARE(Texts(), QStringList());
        // The field shows the replacement character. Writing that back would change the name, so a
        // name left as shown must not be stored again; the bytes read from the record below prove
        // it.
        QCOMPARE(nameShown, shown);
        db::CRecordset rs;
        // Looked up by key, since the shown text fits both records.
        OpenMemberById(rs, *app_->Connection(), 2);
        QCOMPARE(rs.Collect("name").ToText(), stored[1]);
        QCOMPARE(rs.Collect("email").ToText(), std::string("ab@example.org"));
        rs.Close();

        // The first one deleted: the second, its record and its photo stay.
        answers_[QStringLiteral("Delete?")] = 1;
        answers_[QStringLiteral("Continue to delete?")] = 1;
        Choose(0);
        Button(1016)->click();
        QCOMPARE(Texts(), QStringList({"Delete?", "Continue to delete?",
                                       "If you don't continue to delete member, don't forget to train samples!"}));
        QCOMPARE(Entries(), QStringList({shown}));
        QCOMPARE(Panel()->MemberCount(), 1);
        OpenMemberById(rs, *app_->Connection(), 1);
        // No record has key 1 any more, so of the two entries that look alike the chosen one was
        // deleted.
        QVERIFY(rs.IsEOF());
        rs.Close();
        QVERIFY(!QFile::exists(PhotoPathFor(stored[0], 1)));
        QCOMPARE(Choose(0).pixel(0, 0), colours[1].rgb());
    }

    // The record is stored before the photo is written: a name too long for a file name
    // still gets a photo file of its own, and a photo that cannot be written is reported.
    void collectionStoresTheMemberWhateverBecomesOfThePhoto_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<QString>("obstacle");  // what lies where the photo would go
        // The character takes three bytes in UTF-8, so a hundred of them make 300 bytes, beyond
        // the usual limit of 255 for a file name although only 100 characters long.
        QTest::newRow("name too long for a file name") << QString::fromUtf8("李").repeated(100) << false << "";
        QTest::newRow("a folder in the way") << "Eve" << true << "folder";
        // Never written through: the link leads out of the working folder.
        QTest::newRow("a link to a file elsewhere") << "Eve" << true << "link";
        // Never replaced: it may be another member's photo from before names were escaped.
        QTest::newRow("an older photo") << "Eve" << true << "file";
    }
    void collectionStoresTheMemberWhateverBecomesOfThePhoto()
    {
        QFETCH(QString, name);
        QFETCH(bool, blocked);
        QFETCH(QString, obstacle);
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        Stage(Pictures(People(1).value(0), 1, 20));
        // Lies outside the working folder, so a photo written through the link would change a file
        // that does not belong to the program.
        const QString elsewhere = stage_.filePath(QStringLiteral("someone's file"));
        if (obstacle == "folder")
            QVERIFY(QDir().mkpath(QStringLiteral("Data/Eve.bmp")));
        else if (obstacle == "file")
            QVERIFY(SavePhoto(QStringLiteral("Data/Eve.bmp"), Qt::blue));
        else if (obstacle == "link")
            QVERIFY(SavePhoto(elsewhere, Qt::blue) && QFile::link(elsewhere, QStringLiteral("Data/Eve.bmp")));
        StartApp(2);
        Button(1002)->click();
        answers_[QStringLiteral("Continue to collect faces?")] = 1;
        Collect(name);
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->findChild<CCollectPrs*>() != nullptr, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!Panel()->WorkerRunning(), 60000);

        // Checked before the obstacle is looked at: the member counts as stored in every row,
        // including those in which its photo could not be written.
        QCOMPARE(Panel()->MemberCount(), 1);
        QCOMPARE(Entries(), QStringList({name}));
        const QStringList asked{"Continue to collect faces?",
                                "If you don't continue to collect faces, don't forget to train samples!"};
        if (blocked) {
            // The report about the photo comes first and the usual questions follow, so the
            // failure does not cut the collection's normal end short.
            QCOMPARE(Texts().mid(1), asked);
            QVERIFY2(Texts()[0].startsWith(QStringLiteral("The member \"Eve\" is stored, but its photo could not be "
                                                          "written to \"Data/Eve.bmp\" (")),
                     qPrintable(Texts()[0]));
            QCOMPARE(messages_[0].caption, QStringLiteral("Note"));
            QCOMPARE(messages_[0].icon, MessageIcon::Warning);
            // The folder is still a folder, and nothing is shown for the member, because there is
            // no photo file to read.
            if (obstacle == "folder") {
                QVERIFY(QFileInfo(QStringLiteral("Data/Eve.bmp")).isDir());
                QVERIFY(Choose(name).isNull());
            } else {
                QVERIFY(Texts()[0].contains(obstacle == "link" ? "a link of that name already exists"
                                                               : "a file of that name already exists"));
                QCOMPARE(QFileInfo(QStringLiteral("Data/Eve.bmp")).isSymLink(), obstacle == "link");
                // For the link, the file it leads to is examined; for the older photo, the file
                // itself. Blue in both cases means that nothing was written over it.
                QCOMPARE(Colour(obstacle == "link" ? elsewhere : QStringLiteral("Data/Eve.bmp")), QColor(Qt::blue).rgb());
            }
        } else {
            QCOMPARE(Texts(), asked);
            // The mark shows that the file name was shortened. That the file can be read and is
            // shown for the entry proves that writing and looking up arrive at the same shortened
            // name.
            QVERIFY(Photo(name).contains(QStringLiteral("%~")));
            QVERIFY(!QImage(Photo(name), "BMP").isNull());
            QVERIFY(!Choose(name).isNull());  // the entry knows its record
        }
    }

    // The deep recogniser: a collected member is named at once without a training, a stranger
    // is shown as one, a member enrolled before (only stored pictures) is described from them,
    // and a deleted member's descriptors go with the record.
    void deepRecogniserNamesNewMembersWithoutTraining()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        if (!DeepModelFetched())
            QSKIP("the face model was not fetched (npm or the network was missing at configure time)");
        const QStringList people = People(3);
        // 1 chooses the deep recogniser and 0 the classical one. Written before the start, so that
        // the program reads it with its other settings.
        CSettingsStore::WriteProfileInt(setting::Recogniser, 1);
        StartApp(2);
        // Enrolled before: stored pictures only, as a collection of an earlier version left them.
        AddStoredMember(QStringLiteral("Earlier"), people[2]);
        Button(1002)->click();
        Stage(Pictures(people[0], 1, 10));
        messages_.clear();
        Collect(QStringLiteral("Nora"));
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->findChild<CCollectPrs*>() != nullptr, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!Panel()->WorkerRunning(), 60000);
        // Named at once: no training is asked for, none runs.
        QVERIFY2(!Texts().join(QLatin1Char(' ')).contains(QStringLiteral("train")), qPrintable(Texts().join(" / ")));
        QVERIFY(!Texts().contains(QStringLiteral("Continue to collect faces?")));
        QVERIFY(!QFile::exists(QStringLiteral("Data/Weight.dat")));
        const long long nora = Id(QStringLiteral("Nora"));
        // Only Nora has descriptors so far. Earlier has pictures but is not described until a
        // recognition needs it, which the check after Recognise confirms.
        QCOMPARE(StoredGallery().ids, std::vector<long long>{nora});  // with its record, in the database
        QCOMPARE(StoredGallery().counts.back(), kPhotosPerMember);

        int named = 0, asked = 0, unknown = 0;
        messages_.clear();
        // The list of names runs parallel to the people: Nora is person 0 and Earlier person 2.
        // Six readings each make 12, and 12 × 9 / 10 is 10 in whole numbers, so two misses are
        // allowed.
        Recognise(people, {QStringLiteral("Nora"), QString(), QStringLiteral("Earlier")}, {0, 2}, &named, &asked, &unknown);
        QVERIFY2(Texts().isEmpty(), qPrintable(Texts().join(QStringLiteral(" / "))));
        QVERIFY(CFaceGallery::Instance().Snapshot()->Has(Id(QStringLiteral("Earlier"))));
        QVERIFY2(named >= asked * 9 / 10, qPrintable(QStringLiteral("%1 of %2 named").arg(named).arg(asked)));
        int strangerNamed = 0, strangerAsked = 0, strangerUnknown = 0;
        // Person 1 is enrolled nowhere, so the count that matters is that of labels reading
        // "Unknown": at least 5 of the 6 readings.
        Recognise(people, {QString(), QString(), QString()}, {1}, &strangerNamed, &strangerAsked, &strangerUnknown);
        QVERIFY2(strangerUnknown >= strangerAsked * 9 / 10,
                 qPrintable(QStringLiteral("%1 of %2 shown as strangers").arg(strangerUnknown).arg(strangerAsked)));

        answers_[QStringLiteral("Delete?")] = 1;
        messages_.clear();
        Choose(QStringLiteral("Nora"));
        Button(1016)->click();
        // The descriptors in memory must go at once, since the recogniser compares with them and
        // could still give the deleted member's name.
        QVERIFY(!CFaceGallery::Instance().Snapshot()->Has(nora));
        QCOMPARE(Texts(), QStringList({"Delete?"}));  // nothing to train afterwards
        QVERIFY(!QFile::exists(QStringLiteral("Data/Weight.dat")));
        StopApp();
        // What is kept is read back whole at the next start; a member deleted before any deep
        // recognition of the run takes its descriptors along all the same.
        StartApp(2);
        // Loads the recogniser, whose kind and length StoredGallery asks for, but not the gallery.
        // The check on Loaded() keeps it so: the deletion below must work on the database without
        // the gallery in memory.
        EnsureDeepRecogniser();
        const long long earlier = Id(QStringLiteral("Earlier"));
        QCOMPARE(StoredGallery().ids, std::vector<long long>{earlier});
        QVERIFY(!CFaceGallery::Instance().Loaded());
        Choose(QStringLiteral("Earlier"));
        Button(1016)->click();
        QCOMPARE(StoredGallery().ids.size(), std::size_t(0));
    }

    // With the deep recogniser chosen a photo enrolment asks for no training; going back to
    // the classical one (in the network options or on its own, from the menu) says that its
    // model no longer fits and trains it.
    void classicalModelIsTrainedWhenChosenAgain_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("dialog");
        // The same radio button is reached through two dialogs, and the change has to have the
        // same effect from either.
        QTest::newRow("Options → Neurox") << int(cmd::NetworkOptions) << "166";
        QTest::newRow("Options → Recogniser") << int(cmd::RecogniserChoice) << "Recogniser";
    }
    void classicalModelIsTrainedWhenChosenAgain()
    {
        QFETCH(int, command);
        QFETCH(QString, dialog);
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        CSettingsStore::WriteProfileInt(setting::Recogniser, 1);
        // A member without a trained model: once the classical recogniser is chosen, the model
        // cannot fit the table.
        AddMember(QStringLiteral("Earlier"), 1);
        StartApp(2);
        const QStringList files = Pictures(People(1)[0], 1, 3);
        SetPhotoFilePicker([&](QWidget*, const QString&) { return files; });
        // The first step accepts the faces offered, the second fills in the details. The steps are
        // used up in the order in which the dialogs open.
        dialogs_->Then([](QDialog& d) { d.accept(); });
        dialogs_->Then([](QDialog& d) {
            d.findChild<QLineEdit*>(QStringLiteral("1042"))->setText(QStringLiteral("Pia"));
            d.accept();
        });
        messages_.clear();
        QVERIFY(Panel()->OnCmdMsg(cmd::EnrolFromPhotos));
        // The picker refers to the local list of files, so it is taken away before that list goes
        // out of scope.
        SetPhotoFilePicker(nullptr);
        QCOMPARE(Texts().size(), 1);
        QVERIFY2(Texts()[0].contains(QStringLiteral("The member \"Pia\" is enrolled from 3 photos.")), qPrintable(Texts()[0]));
        QVERIFY2(!Texts()[0].contains(QStringLiteral("train")), qPrintable(Texts()[0]));

        messages_.clear();
        // Cleared so that the comparison below sees only the dialog opened by the command and not
        // those of the enrolment.
        dialogs_->shown.clear();
        dialogs_->Then([](QDialog& d) {
            // Button 1095 is the classical recogniser: after the dialog is accepted the setting
            // reads 0.
            d.findChild<QRadioButton*>(QStringLiteral("1095"))->setChecked(true);
            d.accept();
        });
        QVERIFY(Frame()->MenuAction(command)->isEnabled());
        Frame()->MenuAction(command)->trigger();
        QCOMPARE(dialogs_->shown, QStringList({dialog}));
        QCOMPARE(CSettingsStore::GetProfileInt(setting::Recogniser), 0);
        QVERIFY2(Texts().value(0).contains(QStringLiteral("does not fit today's members")) &&
                     Texts().value(0).contains(QStringLiteral("It is trained now.")),
                 qPrintable(Texts().join(QStringLiteral(" / "))));
        QVERIFY(QFile::exists(QStringLiteral("Data/Weight.dat")));
        // Chosen again with a model that fits: nothing to say, nothing to train.
        messages_.clear();
        // Sets the deep recogniser back by hand, in the store and in the running panel, so that
        // choosing the classical one is a change again. This time the model trained above fits.
        CSettingsStore::WriteProfileInt(setting::Recogniser, 1);
        const_cast<CPanelSettings&>(Panel()->Settings()).Recogniser = 1;
        dialogs_->Then([](QDialog& d) {
            d.findChild<QRadioButton*>(QStringLiteral("1095"))->setChecked(true);
            d.accept();
        });
        Frame()->MenuAction(command)->trigger();
        QCOMPARE(Texts(), QStringList());
    }

    // Two faces, then one: the second thumbnail empties and its name goes with it, at once.
    void aNameNeverOutlivesItsFace()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        if (!DeepModelFetched())
            QSKIP("the face model was not fetched (npm or the network was missing at configure time)");
        const QStringList people = People(2);
        CSettingsStore::WriteProfileInt(setting::Recogniser, 1);
        const QString first = Pictures(people[0], 11, 11)[0], second = Pictures(people[1], 11, 11)[0];
        StageFrames({test::Compose({first, second}, {{0, 100}, {180, 100}})});
        StartApp(2);
        // The member can only be made while the program runs, because its pictures go through the
        // program's detector. The restart then lets the program read the new record into its list.
        AddStoredMember(QStringLiteral("Ann"), people[0]);
        StopApp();
        StartApp(2);
        Button(1002)->click();
        Button(1004)->click();
        Button(1005)->click();
        QCOMPARE(Button(1005)->text(), QStringLiteral("Stop Recognition"));
        auto* secondName = Panel()->findChild<QLabel*>(QStringLiteral("1025"));
        // Any text will do for the second face, which belongs to no member; the test is about the
        // text leaving again.
        QTRY_VERIFY_WITH_TIMEOUT(!secondName->text().isEmpty(), 20000);
        StageFrames({test::Compose({first}, {{0, 100}})});
        QTRY_VERIFY_WITH_TIMEOUT(secondName->text().isEmpty(), 5000);
        QCOMPARE(secondName->toolTip(), QString());
        // It stays empty while the one face stays; the first keeps its own.
        QTest::qWait(1500);
        QCOMPARE(secondName->text(), QString());
        QCOMPARE(Panel()->findChild<QLabel*>(QStringLiteral("1024"))->text(), QStringLiteral("Ann"));
        Button(1005)->click();
        Button(1004)->click();
    }

    // With the deep recogniser chosen, a head tilted 30 degrees is found and named, the name's
    // tooltip saying how sure; the cascade that stays with the classical recogniser misses it.
    void deepDetectorFindsATiltedHead()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        if (!DeepModelFetched())
            QSKIP("the face model was not fetched (npm or the network was missing at configure time)");
        const QStringList people = People(1);
        QImage tilted(360, 400, QImage::Format_RGB888);
        tilted.fill(QColor(128, 128, 128));
        {
            // The painter has a scope of its own, so that it has finished with the picture before
            // the picture is staged.
            QPainter painter(&tilted);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // Rotation turns about the origin, so the origin is moved to the middle of the 360 ×
            // 400 frame first. The picture of 180 × 200 is then drawn from (−90, −100), which puts
            // its centre there.
            painter.translate(180, 200);
            painter.rotate(30);
            painter.drawImage(QPoint(-90, -100), QImage(Pictures(people[0], 11, 11)[0]));
        }
        StageFrames({tilted});
        CSettingsStore::WriteProfileInt(setting::Recogniser, 1);
        StartApp(2);
        AddStoredMember(QStringLiteral("Ann"), people[0]);
        StopApp();
        StartApp(2);
        Button(1002)->click();
        Button(1004)->click();
        Button(1005)->click();
        auto* name = Panel()->findChild<QLabel*>(QStringLiteral("1024"));
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), QStringLiteral("Ann"), 20000);
        QVERIFY2(name->toolTip().startsWith(QStringLiteral("Ann\nNearest member at distance ")), qPrintable(name->toolTip()));
        // Ann is the only member, so there is no second-nearest to set her distance against, and
        // the tooltip says so.
        QVERIFY2(name->toolTip().contains(QStringLiteral("No other member to compare with")), qPrintable(name->toolTip()));
        QCOMPARE(Boxes().size(), std::size_t(1));
        Button(1005)->click();
        Button(1004)->click();
        StopApp();

        CSettingsStore::WriteProfileInt(setting::Recogniser, 0);
        StartApp(2);
        Button(1002)->click();
        Button(1004)->click();
        // That nothing appears can only be shown by waiting a fixed time; a check that retries
        // until it succeeds would pass at once on the first empty look.
        QTest::qWait(2000);
        QVERIFY(Boxes().empty());
        Button(1004)->click();
    }

    // Fewer than ten faces fill the record: each face once, then the mirror images, then both
    // again in turn ("m" mirrored, "r" repeated).
    void photoFillPlan_data()
    {
        QTest::addColumn<int>("usable");
        QTest::addColumn<QString>("plan");
        // With three faces the ten places are 3 plain, 3 mirrored, 3 repeated and 1 mirrored and
        // repeated. With seven, only the first three mirror images are needed.
        QTest::newRow("ten") << 10 << "0 1 2 3 4 5 6 7 8 9";
        QTest::newRow("seven") << 7 << "0 1 2 3 4 5 6 0m 1m 2m";
        QTest::newRow("five") << 5 << "0 1 2 3 4 0m 1m 2m 3m 4m";
        QTest::newRow("three") << 3 << "0 1 2 0m 1m 2m 0r 1r 2r 0mr";
        QTest::newRow("one") << 1 << "0 0m 0r 0mr 0r 0mr 0r 0mr 0r 0mr";
    }
    void photoFillPlan()
    {
        QFETCH(int, usable);
        QFETCH(QString, plan);
        QStringList got;
        // The order of the letters matters for the comparison: m comes before r, so a repeated
        // mirror image reads "0mr".
        for (const CPictureSource& source : FillPlan(usable))
            got << QString::number(source.face) + (source.mirrored ? "m" : "") + (source.repeated ? "r" : "");
        QCOMPARE(got.join(QLatin1Char(' ')), plan);
    }

    // Each picture file gives its face or the reason why not, and nothing but a regular file
    // of a sane size is decoded.
    void photoFileRefusals_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("reason");
        QTest::newRow("face") << "face" << int(PhotoRefusal::None) << "";
        QTest::newRow("face turned by its EXIF orientation") << "sideways" << int(PhotoRefusal::None) << "";
        QTest::newRow("missing") << "missing" << int(PhotoRefusal::Unreadable) << "";
        QTest::newRow("folder") << "folder" << int(PhotoRefusal::Unreadable) << "";
        QTest::newRow("no picture") << "broken" << int(PhotoRefusal::Unreadable)
                                    << "not a picture this program can read";
        QTest::newRow("more pixels than 8K") << "huge" << int(PhotoRefusal::Unreadable)
                                             << "the picture is larger than 7680×4320 pixels";
        // The least width looked for is a fifth of the picture's: 360 / 5 = 72 here, and 640 / 5 =
        // 128 for the tiny face below.
        QTest::newRow("no face") << "grey" << int(PhotoRefusal::NoFace)
                                 << "no face found at least 72 pixels wide (a fifth of the picture's width)";
        QTest::newRow("a face too small to look for") << "tiny" << int(PhotoRefusal::NoFace)
                                                      << "no face found at least 128 pixels wide";
        QTest::newRow("the face too dark") << "dark" << int(PhotoRefusal::TooDark) << "";
        QTest::newRow("the picture too dark") << "night" << int(PhotoRefusal::TooDark)
                                              << "the picture is too dark to find a face in (mean brightness";
    }
    void photoFileRefusals()
    {
        QFETCH(QString, file);
        QFETCH(int, refusal);
        QFETCH(QString, reason);
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        StartApp(2);  // the detector and the normaliser
        const QString face = Pictures(People(1).value(0), 1, 1).value(0);
        // "missing" has no branch below, so its path leads to a file that was never made.
        QString path = stage_.filePath(file);
        if (file == QStringLiteral("face")) {
            path = face;
        } else if (file == QStringLiteral("sideways")) {
            path = SidewaysPicture(face, QStringLiteral("sideways.jpg"));
        } else if (file == QStringLiteral("folder")) {
            QVERIFY(QDir(stage_.path()).mkpath(file));
        } else if (file == QStringLiteral("broken")) {
            path = BrokenPicture();
        } else if (file == QStringLiteral("grey")) {
            path = FacelessPicture();
        } else if (file == QStringLiteral("huge")) {
            // Only the header of a BMP of 8000 × 8000: the size is known before any pixel.
            QByteArray header(54, '\0');
            auto* h = reinterpret_cast<uchar*>(header.data());
            h[0] = 'B';
            h[1] = 'M';
            // The header claims 54 + 192,000,000 bytes while the file ends after 54. A reader that
            // went on to the pixels would fail for another reason than the size, and the expected
            // text would not match.
            qToLittleEndian<quint32>(54 + 8000u * 8000u * 3u, h + 2);
            qToLittleEndian<quint32>(54, h + 10);
            qToLittleEndian<quint32>(40, h + 14);
            qToLittleEndian<qint32>(8000, h + 18);
            qToLittleEndian<qint32>(8000, h + 22);
            qToLittleEndian<quint16>(1, h + 26);
            qToLittleEndian<quint16>(24, h + 28);
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(header);
        } else if (file == QStringLiteral("dark") || file == QStringLiteral("night")) {
            QImage dark = test::Compose({face}, {{90, 100}});
            // At 0.2 the face is still found and then refused for its darkness; at 0.06 the
            // picture as a whole is refused before any face is looked for. Each gives a different
            // reason.
            const double light = file == QStringLiteral("dark") ? 0.2 : 0.06;
            for (int y = 0; y < dark.height(); ++y) {
                // Walks the bytes and not the pixels, three to a pixel, so all colours are dimmed
                // alike.
                unsigned char* row = dark.scanLine(y);
                for (int x = 0; x < dark.width() * 3; ++x)
                    row[x] = static_cast<unsigned char>(row[x] * light);
            }
            // PNG keeps each byte as it is, so the brightness tested is exactly the one computed
            // above.
            path += QStringLiteral(".png");
            QVERIFY(dark.save(path));
        } else if (file == QStringLiteral("tiny")) {
            // A face of 54 × 60 pixels in a picture of 640 × 480.
            QImage wide(640, 480, QImage::Format_RGB888);
            wide.fill(QColor(128, 128, 128));
            QPainter painter(&wide);
            // 54 pixels are well below the 128 that a picture 640 wide asks for, so a real face is
            // present and still not offered.
            painter.drawImage(QPoint(300, 200), QImage(face).scaledToWidth(54, Qt::SmoothTransformation));
            painter.end();
            path += QStringLiteral(".png");
            QVERIFY(wide.save(path));
        }
        // English, and no descriptor wanted: the last argument is why the descriptor must be empty
        // even for a good face.
        const CPhotoFace read = ReadPhotoFace(path, 2, false);
        QCOMPARE(int(read.refusal), refusal);
        if (!reason.isEmpty())
            QVERIFY2(read.detail.startsWith(reason), qPrintable(read.detail));
        if (read.refusal == PhotoRefusal::Unreadable)
            QVERIFY(!read.detail.isEmpty());
        // A refused file gives no picture bytes and no face image, so a caller cannot store
        // something by overlooking the refusal.
        QCOMPARE(read.small.size(), std::size_t(refusal == int(PhotoRefusal::None) ? kPictureBytes : 0));
        QVERIFY(read.descriptor.empty());
        QCOMPARE(read.face.isNull(), refusal != int(PhotoRefusal::None));
    }

    // A member from photo files: the pictures without a usable face are listed with the
    // reason, the five usable faces fill ten pictures (mirrored), and the deep recogniser
    // names the person on other photos at once.
    void photoFilesEnrolAMember()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        const QStringList people = People(2);
        StartApp(2);
        // Five usable photos and two that are not, so one enrolment shows both the list of
        // refusals and the filling up to ten.
        const QStringList files = Pictures(people[0], 1, 5) << BrokenPicture() << FacelessPicture();
        QString pickerTitle;
        SetPhotoFilePicker([&](QWidget*, const QString& title) {
            pickerTitle = title;
            return files;
        });
        QString refused;
        QStringList offered;
        dialogs_->Then([&](QDialog& d) {
            refused = d.findChild<QLabel*>(QStringLiteral("refused"))->text();
            const auto* faces = d.findChild<QListWidget*>(QStringLiteral("faces"));
            // An unticked face would get a suffix and spoil the comparison, so the plain file
            // names expected below also say that each was ticked.
            for (int i = 0; i < faces->count(); ++i)
                offered << faces->item(i)->text() + (faces->item(i)->checkState() == Qt::Checked ? "" : " unticked");
            d.accept();
        });
        dialogs_->Then([](QDialog& d) {
            d.findChild<QLineEdit*>(QStringLiteral("1042"))->setText(QStringLiteral("Pia"));
            d.findChild<QLineEdit*>(QStringLiteral("1045"))->setText(QStringLiteral("pia@example.org"));
            d.accept();
        });
        QVERIFY(Panel()->OnCmdMsg(cmd::EnrolFromPhotos));
        SetPhotoFilePicker(nullptr);
        QCOMPARE(pickerTitle, QStringLiteral("Choose photos of one person"));
        // The faces dialog and then the details dialog. The notice before a collection is missing,
        // since nobody has to sit in front of the camera.
        QCOMPARE(dialogs_->shown, QStringList({"PhotoFaces", "149"}));
        QCOMPARE(refused, QStringLiteral("These photos have no usable face:\n"
                                         "broken.jpg: cannot be read: not a picture this program can read\n"
                                         "grey.png: no face found at least 72 pixels wide (a fifth of the "
                                         "picture's width); for a smaller face, crop the photo around it first"));
        QCOMPARE(offered, QStringList({"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}));

        const QStringList texts = Texts();
        QCOMPARE(texts.size(), 1);
        QCOMPARE(messages_[0].icon, MessageIcon::Information);
        QVERIFY2(texts[0].contains(QStringLiteral("The member \"Pia\" is enrolled from 5 photos.")), qPrintable(texts[0]));
        for (int k = 1; k <= 5; ++k)
            QVERIFY2(texts[0].contains(QStringLiteral("%1.jpg (mirrored)").arg(k)), qPrintable(texts[0]));
        // The classical recogniser is in use here, which knows the new member only after a
        // training; with the deep one chosen the reminder is absent, as another test checks.
        QVERIFY(texts[0].endsWith(QStringLiteral("Don't forget to train samples!")));

        QCOMPARE(Panel()->MemberCount(), 1);
        QCOMPARE(CSettingsStore::GetProfileInt(setting::RecordNum), 1);
        QCOMPARE(Entries(), QStringList({"Pia"}));
        const long long pia = Id(QStringLiteral("Pia"));
        QVERIFY(pia > 0);
        QCOMPARE(Field(QStringLiteral("Pia"), "email"), QStringLiteral("pia@example.org"));
        db::CRecordset rs;
        OpenMemberByName(rs, *app_->Connection(), QStringLiteral("Pia"));
        std::vector<std::vector<unsigned char>> stored;
        for (int k = 1; k <= kPhotosPerMember; ++k) {
            QCOMPARE(rs.ActualSize(PhotoColumn(k)), long(kPictureBytes));
            const auto chunk = rs.GetChunk(PhotoColumn(k), kPictureBytes);
            stored.emplace_back(chunk.begin(), chunk.end());
        }
        rs.Close();
        // Pictures 1–5 are the faces as a collection takes them, 6–10 their mirror images.
        for (int k = 0; k < 5; ++k) {
            std::vector<unsigned char> collected;
            // The expected bytes come from the same photo by the way a collected picture takes.
            // Equality means that an enrolment from files and one from the camera give the
            // recogniser the same input.
            QVERIFY(test::CollectPicture(QImage(files[k]), &collected));
            QVERIFY2(stored[static_cast<std::size_t>(k)] == collected, qPrintable(QString::number(k + 1)));
            QVERIFY(stored[static_cast<std::size_t>(k + 5)] == MirrorPicture(collected));
            // Without this, a picture that equals its own mirror image would let the line above
            // pass even if nothing had been mirrored.
            QVERIFY(stored[static_cast<std::size_t>(k + 5)] != collected);
        }
        QVERIFY(!QImage(Photo(QStringLiteral("Pia")), "BMP").isNull());

        // Placed after the checks that need no face model, so these run in any case; only the part
        // about descriptors is left out.
        if (!DeepModelFetched())
            QSKIP("the face model was not fetched (npm or the network was missing at configure time)");
        const CGallery gallery = StoredGallery();
        QCOMPARE(gallery.ids, std::vector<long long>{pia});
        // Five descriptors for ten stored pictures: the real photos are described, the mirror
        // images made to fill the record are not.
        QCOMPARE(gallery.counts.back(), 5);
        int named = 0, asked = 0, strangers = 0, strangersAsked = 0;
        for (int p = 0; p < 2; ++p)
            for (const QString& picture : Pictures(people[p], 11, 20)) {
                const CPhotoFace face = ReadPhotoFace(picture, 2, true);
                // Without a usable face there is nothing to name. Such a photo does not count as a
                // miss, and the least number asked below keeps the share meaningful.
                if (face.descriptor.empty())
                    continue;
                const CDeepAnswer answer = NameByGallery(gallery, {pia}, face.descriptor.data());
                if (p == 0) {
                    ++asked;
                    named += (!answer.stranger && answer.id == pia) ? 1 : 0;
                } else {
                    ++strangersAsked;
                    strangers += answer.stranger ? 1 : 0;
                }
            }
        // At least eight of the ten photos must have been usable; otherwise a share of nine tenths
        // could rest on one or two pictures.
        QVERIFY(asked >= 8);
        QVERIFY2(named >= asked * 9 / 10, qPrintable(QStringLiteral("%1 of %2 named").arg(named).arg(asked)));
        QVERIFY2(strangers >= strangersAsked * 9 / 10,
                 qPrintable(QStringLiteral("%1 of %2 shown as strangers").arg(strangers).arg(strangersAsked)));
    }

    // A folder of one person's photos: its pictures in counting order, nothing else from it
    // (other files, hidden ones, subfolders); a folder without pictures is refused by name.
    void photoFolderEnrolsItsPictures()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        const QString person = People(1).value(0);
        QTemporaryDir folder;
        const QDir photos(folder.path());
        // 1, 2 and 10 show the order: sorted as text, 10 would come before 2. The endings in
        // capitals show that letter case does not matter.
        for (const int k : {1, 2, 10})
            QVERIFY(QFile::copy(FacesFolder() + person + QStringLiteral("/%1.jpg").arg(k),
                                photos.filePath(QStringLiteral("%1.JPG").arg(k))));
        QVERIFY(QFile::copy(FacesFolder() + person + QStringLiteral("/3.jpg"), photos.filePath(".hidden.jpg")));
        // A folder with the name of a picture: going by the ending alone would take it for one.
        QVERIFY(photos.mkdir(QStringLiteral("more.jpg")));
        QFile notes(photos.filePath(QStringLiteral("notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        QCOMPARE(PhotoFilesInFolder(folder.path()),
                 QStringList({photos.filePath("1.JPG"), photos.filePath("2.JPG"), photos.filePath("10.JPG")}));

        StartApp(2);
        QTemporaryDir empty;
        QString pickerTitle;
        SetPhotoFilePicker([&](QWidget*, const QString& title) {
            pickerTitle = title;
            // For this command the picker gives back one folder in place of files.
            return QStringList{empty.path()};
        });
        QVERIFY(Panel()->OnCmdMsg(cmd::EnrolFromPhotoFolder));
        QCOMPARE(pickerTitle, QStringLiteral("Choose a folder of photos of one person"));
        QCOMPARE(Texts().size(), 1);
        QVERIFY2(Texts()[0].startsWith(QStringLiteral("The folder \"%1\" holds no picture files (*.jpg ")
                                           .arg(QDir::toNativeSeparators(empty.path()))),
                 qPrintable(Texts()[0]));
        // With no picture to offer, neither the faces nor the details are asked for.
        QVERIFY(dialogs_->shown.isEmpty());

        messages_.clear();
        SetPhotoFilePicker([&](QWidget*, const QString&) { return QStringList{folder.path()}; });
        QStringList offered;
        dialogs_->Then([&](QDialog& d) {
            const auto* faces = d.findChild<QListWidget*>(QStringLiteral("faces"));
            for (int i = 0; i < faces->count(); ++i)
                offered << faces->item(i)->text();
            d.accept();
        });
        dialogs_->Then([](QDialog& d) {
            d.findChild<QLineEdit*>(QStringLiteral("1042"))->setText(QStringLiteral("Ola"));
            d.accept();
        });
        QVERIFY(Panel()->OnCmdMsg(cmd::EnrolFromPhotoFolder));
        SetPhotoFilePicker(nullptr);
        // The dialog offers the pictures in the order PhotoFilesInFolder gave, which is then also
        // the order in which they fill the record.
        QCOMPARE(offered, QStringList({"1.JPG", "2.JPG", "10.JPG"}));
        QCOMPARE(Panel()->MemberCount(), 1);
        QCOMPARE(Entries(), QStringList({"Ola"}));
        QVERIFY2(Texts().value(0).contains(QStringLiteral("The member \"Ola\" is enrolled from 3 photos.")),
                 qPrintable(Texts().join(QLatin1Char('\n'))));
    }

    // Among the photos chosen, or in the folder chosen, a pipe and a link to /dev/zero are
    // listed as refused with the reason (never waited on, never left out unsaid), and a photo
    // a phone wrote sideways with its EXIF orientation is turned upright and enrolled.
    void photoEnrolmentRefusesOddFilesAndTurnsSidewaysPhotos_data()
    {
        QTest::addColumn<bool>("fromFolder");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("refused");
        const QString english = QStringLiteral(
            "These photos have no usable face:\n"
            "pipe.jpg: cannot be read: it is a named pipe (FIFO), not a regular file\n"
            "zero.jpg: cannot be read: it is a device, not a regular file");
        // Files chosen one by one and the same files found in a folder must give the same
        // refusals, so both rows share the expected text.
        QTest::newRow("files") << false << 2 << english;
        QTest::newRow("folder") << true << 2 << english;
        QTest::newRow("folder, in Chinese") << true << 1
                                            << QStringLiteral("以下照片没有可用的人脸：\n"
                                                              "pipe.jpg: 无法读取：它是命名管道（FIFO），不是普通文件\n"
                                                              "zero.jpg: 无法读取：它是设备，不是普通文件");
    }
    void photoEnrolmentRefusesOddFilesAndTurnsSidewaysPhotos()
    {
        QFETCH(bool, fromFolder);
        QFETCH(int, language);
        QFETCH(QString, refused);
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        const QStringList faces = Pictures(People(1).value(0), 1, 3);
        QTemporaryDir folder;
        const QDir photos(folder.path());
        // The photos are numbered so that the upright ones come first and the sideways one third;
        // the order of the offered faces can then be compared directly.
        QVERIFY(QFile::copy(faces[0], photos.filePath(QStringLiteral("1.jpg"))));
        QVERIFY(QFile::copy(faces[1], photos.filePath(QStringLiteral("2.jpg"))));
        QVERIFY(QFile::rename(SidewaysPicture(faces[2], QStringLiteral("3.jpg")), photos.filePath(QStringLiteral("3.jpg"))));
        // Both odd files are named like pictures, so their names let them through and only a look
        // at what kind of file they are can refuse them.
        QCOMPARE(mkfifo(QFile::encodeName(photos.filePath(QStringLiteral("pipe.jpg"))).constData(), 0600), 0);
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), photos.filePath(QStringLiteral("zero.jpg"))));
        StartApp(language);
        QStringList chosen{folder.path()};
        if (!fromFolder) {
            chosen.clear();
            // The same five files that the folder holds, named singly and in the order the folder
            // would give.
            for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "pipe.jpg", "zero.jpg"})
                chosen << photos.filePath(QString::fromLatin1(name));
        }
        SetPhotoFilePicker([&](QWidget*, const QString&) { return chosen; });
        QString refusedShown;
        QStringList offered;
        dialogs_->Then([&](QDialog& d) {
            refusedShown = d.findChild<QLabel*>(QStringLiteral("refused"))->text();
            const auto* list = d.findChild<QListWidget*>(QStringLiteral("faces"));
            for (int i = 0; i < list->count(); ++i)
                offered << list->item(i)->text();
            d.accept();
        });
        dialogs_->Then([](QDialog& d) {
            d.findChild<QLineEdit*>(QStringLiteral("1042"))->setText(QStringLiteral("Ida"));
            d.accept();
        });
        QVERIFY(Panel()->OnCmdMsg(fromFolder ? cmd::EnrolFromPhotoFolder : cmd::EnrolFromPhotos));
        SetPhotoFilePicker(nullptr);
        QCOMPARE(refusedShown, refused);
        // 3.jpg is among the faces offered, so it was turned upright before the search; a face
        // lying on its side would be missing here.
        QCOMPARE(offered, QStringList({"1.jpg", "2.jpg", "3.jpg"}));
        QCOMPARE(Entries(), QStringList({"Ida"}));
    }

    // A photo with two faces offers both, neither ticked: the face of the person meant is
    // the user's choice, and only that one is taken.
    void photoWithSeveralFacesOffersEachUnticked()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        const QStringList people = People(2);
        StartApp(2);
        const QString pair = stage_.filePath(QStringLiteral("pair.png"));
        QVERIFY(test::Compose({Pictures(people[0], 1, 1)[0], Pictures(people[1], 1, 1)[0]}, {{0, 100}, {180, 100}})
                    .save(pair));
        // The two further photos have one face each, which shows that the missing ticks belong to
        // the photo with several faces and not to the whole selection.
        const QStringList files = QStringList{pair} + Pictures(people[0], 2, 3);
        SetPhotoFilePicker([&](QWidget*, const QString&) { return files; });
        QStringList offered;
        QList<bool> ticked;
        bool told = false;
        dialogs_->Then([&](QDialog& d) {
            auto* faces = d.findChild<QListWidget*>(QStringLiteral("faces"));
            for (int i = 0; i < faces->count(); ++i) {
                offered << faces->item(i)->text();
                ticked << (faces->item(i)->checkState() == Qt::Checked);
            }
            // Asks whether the label would be seen once the dialog is shown. isVisible() would be
            // false while the dialog itself is not on screen.
            told = d.findChild<QLabel*>(QStringLiteral("several"))->isVisibleTo(&d);
            // The states were read above before this tick, so it does not show in the comparison.
            faces->item(0)->setCheckState(Qt::Checked);  // the user's choice
            d.accept();
        });
        dialogs_->Then([](QDialog& d) {
            d.findChild<QLineEdit*>(QStringLiteral("1042"))->setText(QStringLiteral("Two"));
            d.accept();
        });
        messages_.clear();
        QVERIFY(Panel()->OnCmdMsg(cmd::EnrolFromPhotos));
        SetPhotoFilePicker(nullptr);
        QCOMPARE(offered, QStringList({"pair.png (face 1 of 2)", "pair.png (face 2 of 2)", "2.jpg", "3.jpg"}));
        QCOMPARE(ticked, QList<bool>({false, false, true, true}));
        QVERIFY(told);
        // Three photos: the one face ticked in the pair and the two single ones. The second face
        // of the pair is not counted.
        QVERIFY2(Texts().value(0).contains(QStringLiteral("The member \"Two\" is enrolled from 3 photos.")),
                 qPrintable(Texts().join(QLatin1Char('\n'))));
    }

    // After an enrolment from photos the list shows the new member and its photo, wherever
    // its name falls among the others.
    void photoEnrolmentShowsTheNewMember()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        // Members before and after Pia in the alphabet, so that her entry lands in the middle;
        // showing simply the first or the last entry would fail.
        AddMember(QStringLiteral("Anna"), 0);
        AddMember(QStringLiteral("Zoe"), 1);
        StartApp(2);
        const QStringList files = Pictures(People(1).value(0), 1, 3);
        SetPhotoFilePicker([&](QWidget*, const QString&) { return files; });
        dialogs_->Then(test::Accept);  // the faces offered
        dialogs_->Then([](QDialog& d) {
            d.findChild<QLineEdit*>(QStringLiteral("1042"))->setText(QStringLiteral("Pia"));
            d.accept();
        });
        Button(1027)->click();  // the panel's way to the same command
        SetPhotoFilePicker(nullptr);
        QCOMPARE(Entries(), QStringList({"Anna", "Pia", "Zoe"}));
        QCOMPARE(List()->currentIndex(), 1);
        QCOMPARE(List()->currentText(), QStringLiteral("Pia"));
        QVERIFY(!Panel()->findChild<CFacePane*>(QStringLiteral("1012"))->Picture().isNull());
        // Member Info works on the member shown.
        QString shownName;
        // Only looks at the name and leaves again, so the member stays unchanged.
        dialogs_->Then([&](QDialog& d) {
            shownName = d.findChild<QLineEdit*>(QStringLiteral("1042"))->text();
            d.reject();
        });
        Button(1015)->click();
        QCOMPARE(shownName, QStringLiteral("Pia"));
    }

    // Another camera started during a collection would end it with nothing stored: the user
    // is asked first. No keeps the collection and the camera; Yes ends it and switches.
    void switchingCameraMidCollectionAsksFirst()
    {
        AddMember(QStringLiteral("Bob"), 0);
        // 320 pixels wide, while the staged frames are 360, so the video width tells which of the
        // two cameras runs.
        QImage other(320, 240, QImage::Format_RGB888);
        other.fill(QColor(30, 160, 40));
        otherCamera_ = stage_.filePath(QStringLiteral("other.png"));
        QVERIFY(other.save(otherCamera_));
        StartApp(2);
        auto* cameras = Panel()->findChild<QComboBox*>(QStringLiteral("1001"));
        // StartApp chose the last entry, the staged camera; the second camera stands just before
        // it.
        const int stage = cameras->count() - 1;
        Button(1002)->click();
        Collect(QStringLiteral("Carla"));  // the camera shows nobody: the collection waits
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->findChild<CCollectPrs*>() != nullptr, 10000);
        const QString question = QStringLiteral(
            "The faces of \"Carla\" are being collected. Switching the camera ends this collection, and nothing of "
            "it is stored.\n\nSwitch the camera? Yes switches and ends the collection; No keeps collecting.");

        // The answer is changed between the two attempts while the question stays the same: first
        // No, then Yes.
        answers_[question] = 0;
        cameras->setCurrentIndex(stage - 1);
        Button(1002)->click();
        QCOMPARE(Texts(), QStringList({question}));
        QCOMPARE(messages_[0].icon, MessageIcon::Question);
        QCOMPARE(messages_[0].caption, QStringLiteral("Question"));
        QVERIFY(Panel()->WorkerRunning());
        QVERIFY(Panel()->findChild<CCollectPrs*>() != nullptr);
        QVERIFY(List()->findText(QStringLiteral("Carla")) >= 0);
        // After a No the list goes back to the running camera and its start button is greyed, so
        // the panel does not show a choice that was not carried out.
        QCOMPARE(cameras->currentIndex(), stage);  // the camera that runs
        QVERIFY(!Button(1002)->isEnabled());
        QCOMPARE(Engines().CamgrabVideoWidth(), 360);

        answers_[question] = 1;
        cameras->setCurrentIndex(stage - 1);
        Button(1002)->click();
        QCOMPARE(Texts(), QStringList({question, question}));
        // Checked without waiting: by the time the click returns, the old collection has ended and
        // its name and window are gone, and only then does the other camera deliver.
        QVERIFY(!Panel()->WorkerRunning());
        QVERIFY(Panel()->findChild<CCollectPrs*>() == nullptr);
        QCOMPARE(List()->findText(QStringLiteral("Carla")), -1);
        QCOMPARE(Panel()->MemberCount(), 1);
        db::CRecordset rs;
        rs.Open(kAllMembersQuery, *app_->Connection());
        QCOMPARE(rs.RecordCount(), 1L);
        rs.Close();
        QCOMPARE(Engines().CamgrabVideoWidth(), 320);
        QVERIFY(Button(1007)->isEnabled());
    }

    // A camera that stops by itself mid-collection ends it: the user learns that nothing was
    // stored and how to collect again, beside the camera's own message.
    void cameraGoneMidCollectionSaysNothingWasStored()
    {
        StartApp(2);
        Button(1002)->click();
        Collect(QStringLiteral("Carla"));  // the camera shows nobody: the collection waits
        QTRY_VERIFY_WITH_TIMEOUT(Panel()->findChild<CCollectPrs*>() != nullptr, 10000);
        // The camera reads these files in a loop, so with all of them removed it has nothing left
        // to deliver and stops by itself. init puts new ones there for the next test.
        for (const QString& frame : QDir(stage_.filePath(QStringLiteral("stage"))).entryList(QDir::Files))
            QVERIFY(QFile::remove(stage_.filePath(QStringLiteral("stage/") + frame)));
        QTRY_VERIFY_WITH_TIMEOUT(!Panel()->WorkerRunning(), 20000);
        // The message follows the end of the worker, so it gets a wait of its own. It is looked
        // for among the texts, because the camera's message may come before or after it.
        QTRY_VERIFY_WITH_TIMEOUT(Texts().contains(QStringLiteral(
                                     "The camera stopped delivering pictures, so the collection of \"Carla\" was "
                                     "ended and nothing was stored. Start a camera again, then click Collect Faces to "
                                     "collect the faces again.")),
                                 10000);
        QCOMPARE(List()->findText(QStringLiteral("Carla")), -1);
        QCOMPARE(Panel()->MemberCount(), 0);
        // The text tells the user to start a camera again, so the button for it must be usable.
        QVERIFY(Button(1002)->isEnabled());
    }

    // The classical recogniser on members enrolled from five photos each (their mirror images
    // fill the ten pictures): after a training it names them on other photos of theirs, as the
    // detection worker would.
    void photoEnrolledMembersAreNamedAfterATraining()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        const QStringList people = People(5);
        StartApp(2);
        for (int p = 0; p < people.size(); ++p) {
            const QStringList files = Pictures(people[p], 1, 5);
            SetPhotoFilePicker([&](QWidget*, const QString&) { return files; });
            // One step for the faces and one for the name, queued anew for each member because
            // each enrolment uses up two.
            dialogs_->Then(test::Accept);
            dialogs_->Then([p](QDialog& d) {
                d.findChild<QLineEdit*>(QStringLiteral("1042"))->setText(QStringLiteral("Member %1").arg(p));
                d.accept();
            });
            QVERIFY(Panel()->OnCmdMsg(cmd::EnrolFromPhotos));
        }
        SetPhotoFilePicker(nullptr);
        QCOMPARE(Panel()->MemberCount(), 5);

        db::CConnection& connection = *app_->Connection();
        db::CRecordset rs;
        const CPanelSettings& s = Panel()->Settings();
        // The training is called directly and not through the menu, because its result, the size
        // of the features, is needed to load the recogniser below.
        const TrainingResult model = TrainFromMemberTable(rs, connection, 5, s.Epoch, s.StopGene, s.Cell);
        // Opened for the rest of the test: the pictures for the judge and the names of the matches
        // are both read from this recordset by position.
        rs.Open(kAllMembersQuery, connection);
        LoadRecogniser(model.dimR, model.dimC, 5);
        // Members and pictures are counted from 0 here and picture columns from 1, hence the + 1.
        // The return value says whether the picture has its full size.
        LoadStrangerJudge(5, kPhotosPerMember, [&](int member, int picture, unsigned char* bytes) {
            rs.Move(member);
            const db::Bytes chunk = rs.GetChunk(PhotoColumn(picture + 1), kPictureBytes);
            std::copy(chunk.begin(), chunk.end(), bytes);
            return chunk.size() == std::size_t(kPictureBytes);
        });
        // One value for each cell of the feature matrix. MatchFace writes into this buffer, so it
        // has to be as large as the model says.
        std::vector<double> features(static_cast<std::size_t>(model.dimR) * model.dimC);
        int named = 0, asked = 0, strangers = 0;
        for (int p = 0; p < people.size(); ++p)
            for (const QString& picture : Pictures(people[p], 11, 20)) {
                const CPhotoFace face = ReadPhotoFace(picture, 2, false);
                if (face.refusal != PhotoRefusal::None)
                    continue;
                ++asked;
                const FaceMatch match = MatchFace(face.small.data(), features.data());
                QString name;
                // Strangers are told apart first: a match has a nearest member even when the face
                // belongs to nobody, so its name counts only after this test.
                if (IsStranger(match))
                    ++strangers;
                else if (MemberNameAt(rs, match.member, &name) && name == QStringLiteral("Member %1").arg(p))
                    ++named;
            }
        ReleaseRecogniser();
        rs.Close();
        qInfo("members enrolled from 5 photos each, classical recogniser: %d of %d faces named correctly (%.0f %%), "
              "%d shown as strangers",
              named, asked, 100.0 * named / std::max(asked, 1), strangers);
        // Of the fifty photos at least thirty must have given a face, so that the share of eight
        // in ten rests on a fair number.
        QVERIFY(asked >= 30);
        QVERIFY2(named >= asked * 8 / 10, "fewer than 80 % of the faces were named correctly");
    }

    // More than ten faces: the first ten ticked are stored, the rest named as not used.
    void photoEnrolmentKeepsTheFirstTenTickedFaces()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        StartApp(2);
        const QStringList files = Pictures(People(1).value(0), 1, 13);
        SetPhotoFilePicker([&](QWidget*, const QString&) { return files; });
        dialogs_->Then([](QDialog& d) {
            // With the second photo unticked, twelve faces remain for ten places: 1 and 3 to 11
            // are stored, 12 and 13 are left over.
            d.findChild<QListWidget*>(QStringLiteral("faces"))->item(1)->setCheckState(Qt::Unchecked);  // 2.jpg
            d.accept();
        });
        dialogs_->Then([](QDialog& d) {
            d.findChild<QLineEdit*>(QStringLiteral("1042"))->setText(QStringLiteral("Ten"));
            d.accept();
        });
        QVERIFY(Panel()->OnCmdMsg(cmd::EnrolFromPhotos));
        QCOMPARE(Texts().size(), 1);
        QVERIFY2(Texts()[0].startsWith(QStringLiteral("The member \"Ten\" is enrolled from 10 photos.\n"
                                                      "A member keeps ten pictures; these photos were not used:\n"
                                                      "12.jpg\n13.jpg\n\n")),
                 qPrintable(Texts()[0]));
        // Ten real faces fill the record, so no mirror image is needed.
        QVERIFY(!Texts()[0].contains(QStringLiteral("mirrored")));
        db::CRecordset rs;
        OpenMemberByName(rs, *app_->Connection(), QStringLiteral("Ten"));
        int k = 0;
        for (const int picture : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11}) {
            std::vector<unsigned char> collected;
            QVERIFY(test::CollectPicture(QImage(files[picture - 1]), &collected));
            // k counts the columns 1 to 10 while picture gives the number of the photo: the second
            // column must hold photo 3.
            const auto chunk = rs.GetChunk(PhotoColumn(++k), kPictureBytes);
            QVERIFY2(std::vector<unsigned char>(chunk.begin(), chunk.end()) == collected, qPrintable(QString::number(k)));
        }
        rs.Close();
    }

    // Leaving at any step stores nothing: no record, no entry, no photo, no descriptors.
    void photoEnrolmentLeftStoresNothing_data()
    {
        QTest::addColumn<QString>("leave");
        QTest::addColumn<QStringList>("shown");
        // The dialogs listed show how far each row gets before it leaves. In the last row the
        // command is refused before any file is asked for.
        QTest::newRow("progress cancelled") << "progress" << QStringList();
        QTest::newRow("faces dialog cancelled") << "faces" << QStringList({"PhotoFaces"});
        QTest::newRow("no face ticked") << "untick" << QStringList({"PhotoFaces"});
        QTest::newRow("details dialog cancelled") << "details" << QStringList({"PhotoFaces", "149"});
        QTest::newRow("detection running") << "busy" << QStringList();
    }
    void photoEnrolmentLeftStoresNothing()
    {
        QFETCH(QString, leave);
        QFETCH(QStringList, shown);
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        StartApp(2);
        bool picked = false;
        // Records that it was asked at all, which tells a refused command from one left later on.
        SetPhotoFilePicker([&picked](QWidget*, const QString&) {
            picked = true;
            return Pictures(People(1).value(0), 1, 4);
        });
        if (leave == QStringLiteral("busy")) {
            Button(1002)->click();
            Button(1004)->click();
            QVERIFY(Panel()->WorkerRunning());
        }
        if (leave == QStringLiteral("progress")) {
            // The progress window is cancelled as soon as it is there, before any file is read.
            auto* poll = new QTimer(Panel());
            connect(poll, &QTimer::timeout, Panel(), [this, poll] {
                if (auto* progress = Panel()->findChild<QProgressDialog*>()) {
                    progress->cancel();
                    poll->stop();
                }
            });
            poll->start(0);
        }
        if (leave == QStringLiteral("untick"))
            dialogs_->Then([](QDialog& d) {
                auto* faces = d.findChild<QListWidget*>(QStringLiteral("faces"));
                for (int i = 0; i < faces->count(); ++i)
                    faces->item(i)->setCheckState(Qt::Unchecked);
                // Accepted, not cancelled: with nothing ticked there is no face to enrol, and that
                // too has to end without a record.
                d.accept();
            });
        if (leave == QStringLiteral("details"))
            dialogs_->Then(test::Accept);
        // A dialog without a step is cancelled.
        QVERIFY(Panel()->OnCmdMsg(cmd::EnrolFromPhotos));
        SetPhotoFilePicker(nullptr);
        QCOMPARE(dialogs_->shown, shown);
        QCOMPARE(picked, leave != QStringLiteral("busy"));
        QCOMPARE(Texts(), leave == QStringLiteral("busy")
                              ? QStringList({"Please stop the detection, tracking, collection or training first."})
                              : QStringList());
        QCOMPARE(Panel()->MemberCount(), 0);
        QVERIFY(Entries().isEmpty());
        // Starts at −1, so the comparison with 0 fails if the table was not read at all.
        int rows = -1;
        OnTable([&](db::CConnection& c) {
            db::CRecordset rs;
            rs.Open(kAllMembersQuery, c);
            rows = 0;
            for (; !rs.IsEOF(); rs.MoveNext())
                ++rows;
            rs.Close();
        });
        QCOMPARE(rows, 0);
        // A photo file without a record would stand in the way of a later member of the same name,
        // so the folder must be empty too.
        QVERIFY(QDir(QStringLiteral("Data")).entryList({QStringLiteral("*.bmp")}, QDir::Files).isEmpty());
    }

    // An earlier version kept descriptors in a file keyed by record alone: after the database
    // was replaced, its member 1 (another person) gave a new member 1 its name. The file is
    // never read again; the new member is described from its own pictures.
    void formerDescriptorFileNeverNamesAnotherPerson()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        if (!DeepModelFetched())
            QSKIP("the face model was not fetched (npm or the network was missing at configure time)");
        const QStringList people = People(2);
        CSettingsStore::WriteProfileInt(setting::Recogniser, 1);
        StartApp(2);
        // Needed for DescriptorLength() and for describing the pictures below, and no recognition
        // has run yet that would have loaded it.
        EnsureDeepRecogniser();
        const int length = DescriptorLength();
        QVERIFY(length > 0);
        // The other person's descriptors, as the earlier version kept them for its member 1.
        std::vector<float> other;
        std::vector<float> descriptor(static_cast<std::size_t>(length));
        for (const QString& picture : Pictures(people[1], 1, 10)) {
            std::vector<unsigned char> small;
            // Only pictures that give a face and a descriptor are added, so the list is made of
            // whole descriptors and its size is a multiple of length.
            if (test::CollectPicture(test::Compose({picture}, {{90, 100}}), &small) &&
                DescribeStoredPicture(small.data(), descriptor.data()))
                other.insert(other.end(), descriptor.begin(), descriptor.end());
        }
        QVERIFY(!other.empty());
        AddStoredMember(QStringLiteral("Anna"), people[0]);
        // The test depends on this: the old file names another person under key 1, and the clash
        // exists only if Anna has that key.
        QCOMPARE(Id(QStringLiteral("Anna")), 1LL);
        StopApp();
        // Written while the program is stopped, so that the next start finds it as an earlier
        // version would have left it.
        WriteFormerGalleryFile(1, other, length);

        StartApp(2);
        QVERIFY(!QFile::exists(QStringLiteral("Data/Faces.desc")));
        Button(1002)->click();
        int named = 0, asked = 0, unknown = 0;
        Recognise(people, {QStringLiteral("Anna"), QString()}, {1}, &named, &asked, &unknown);
        QVERIFY2(named == 0 && unknown >= asked * 9 / 10,
                 qPrintable(QStringLiteral("the other person: %1 of %2 named Anna, %3 Unknown").arg(named).arg(asked).arg(unknown)));
        // Recognise adds to the counters it is given, so they are set back before the second
        // round.
        named = asked = unknown = 0;
        Recognise(people, {QStringLiteral("Anna"), QString()}, {0}, &named, &asked, &unknown);
        QVERIFY2(named >= asked * 9 / 10, qPrintable(QStringLiteral("%1 of %2 named").arg(named).arg(asked)));
    }

    // Start, choose English, start the camera, enrol five people, train after the last,
    // recognise each of them, delete one and retrain, restart and find everything again.
    void wholeProgramEndToEnd()
    {
        if (FacesFolder().isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94");
        const QStringList names{QStringLiteral("Li Wei"), QStringLiteral("Ann O'Neil"), QStringLiteral("Bob"),
                                QStringLiteral("carla"), QStringLiteral("Dmitri")};

        // Started before the people are chosen, because CollectPicture works with the detector of
        // the running program.
        StartApp(2);
        // Five people whose pictures face the camera well enough to be collected; some of the
        // database's people turn or squint in most pictures and would never be collected.
        QStringList people;
        int collectable = 0;
        for (const QString& person : People(17)) {
            // Counts the pictures in which a face can be collected, each placed in the frame just
            // as Stage places it. Eight of ten are asked for, so that the looping camera gives
            // enough good frames.
            int frontal = 0;
            for (const QString& picture : Pictures(person, 1, 10)) {
                std::vector<unsigned char> small;
                frontal += test::CollectPicture(test::Compose({picture}, {{90, 100}}), &small) ? 1 : 0;
            }
            collectable += frontal >= 8 ? 1 : 0;
            // Stops adding after five but goes on counting, so the line printed below tells how
            // many of the 17 would have done.
            if (frontal >= 8 && people.size() < 5)
                people << person;
        }
        qInfo("%d of the 17 faces94 people show a frontal face in 8 of their first 10 pictures; enrolling %s",
              collectable, qPrintable(people.join(QStringLiteral(", "))));
        QCOMPARE(people.size(), 5);
        QCOMPARE(app_->Language(), 2);
        QCOMPARE(Button(1007)->text(), QStringLiteral("Collect Faces"));
        Button(1002)->click();
        answers_[QStringLiteral("Continue to collect faces?")] = 1;
        for (int p = 0; p < 5; ++p) {
            // Only after the fifth person is the question answered No, which starts the training.
            // The four before are followed by a reminder alone.
            if (p == 4)
                answers_[QStringLiteral("Continue to collect faces?")] = 0;
            Stage(Pictures(people[p], 1, 10));
            Collect(names[p]);
            QTRY_VERIFY_WITH_TIMEOUT(Panel()->findChild<CCollectPrs*>() != nullptr, 10000);
            int progress = 0;
            // A loop of its own instead of a waiting macro, since the progress has to be read
            // while the window exists. If a collection stalls, the message can then say at what
            // percentage.
            for (int waited = 0; Panel()->WorkerRunning() && waited < 60000; waited += 100) {
                if (const CCollectPrs* window = Panel()->findChild<CCollectPrs*>())
                    progress = window->Progress();
                QTest::qWait(100);
            }
            QVERIFY2(!Panel()->WorkerRunning(),
                     qPrintable(QStringLiteral("the collection of %1 stopped at %2 %").arg(people[p]).arg(progress)));
        }
        QCOMPARE(Panel()->MemberCount(), 5);
        QCOMPARE(Entries(), QStringList({"Ann O'Neil", "Bob", "carla", "Dmitri", "Li Wei"}));
        QVERIFY(Texts().contains(QStringLiteral("Training samples is over!")));
        QVERIFY(Texts().contains(QStringLiteral("Please wait a minute!")));  // strangers are rejected
        // Five collections and a single stop of the video: the model was trained once, after the
        // last member.
        QCOMPARE(g_videoStops.load(), 1);
        QCOMPARE(g_videoRuns.load(), 1);

        // With strangers rejected, as the program starts: a member's face shown as a stranger is a
        // miss like a wrong name.
        QCOMPARE(Panel()->Settings().RejectStranger, 1);
        int named = 0, asked = 0, unknown = 0;
        // Five people with six readings each are 30 faces, of which at least 24 must carry the
        // right name.
        Recognise(people, names, {0, 1, 2, 3, 4}, &named, &asked, &unknown);
        qInfo("recognition after enrolment: %d of %d faces named correctly (%.0f %%), %d shown as strangers", named,
              asked, 100.0 * named / std::max(asked, 1), unknown);
        QVERIFY2(named >= asked * 8 / 10, "fewer than 80 % of the faces were named correctly");

        // Delete Bob and retrain at once.
        answers_[QStringLiteral("Delete?")] = 1;
        answers_[QStringLiteral("Continue to delete?")] = 0;
        List()->setEditText(QStringLiteral("Bob"));
        Button(1016)->click();
        QCOMPARE(Panel()->MemberCount(), 4);
        QVERIFY(!QFile::exists(Photo(QStringLiteral("Bob"))));

        // Everything as it was after a restart.
        StopApp();
        StartApp(2);
        QCOMPARE(Panel()->MemberCount(), 4);
        QCOMPARE(Entries(), QStringList({"Ann O'Neil", "carla", "Dmitri", "Li Wei"}));
        QCOMPARE(CSettingsStore::GetProfileInt(setting::RecordNum), 4);
        for (const QString& name : {QStringLiteral("Ann O'Neil"), QStringLiteral("Dmitri")})
            QVERIFY(QFile::exists(Photo(name)));
        Button(1002)->click();
        QCOMPARE(Panel()->Settings().RejectStranger, 1);
        int namedAfter = 0, askedAfter = 0, unknownAfter = 0;
        // Bob is number 2 and is left out; the others keep their places in both lists, which are
        // not shortened. Of 24 readings, 19 must be right.
        Recognise(people, names, {0, 1, 3, 4}, &namedAfter, &askedAfter, &unknownAfter);
        qInfo("recognition after deleting one member and restarting: %d of %d faces named correctly (%.0f %%), "
              "%d shown as strangers",
              namedAfter, askedAfter, 100.0 * namedAfter / std::max(askedAfter, 1), unknownAfter);
        QVERIFY2(namedAfter >= askedAfter * 8 / 10, "fewer than 80 % of the faces were named correctly");
    }

private:
    // language: 1 Chinese (the language dialog cancelled), 2 English.
    void StartApp(int language)
    {
        // The language dialog opens at the start, so its answer is queued beforehand. For Chinese
        // no step is queued and the dialog is cancelled.
        if (language == 2) {
            dialogs_->Then([](QDialog& d) {
                d.findChild<QComboBox*>(QStringLiteral("1029"))->setEditText(QStringLiteral("English"));
                d.accept();
            });
        }
        // A second camera, when a test has one, comes before the stage, which stays last.
        const QString stage = stage_.path() + QStringLiteral("/stage");
        // The cameras are given as paths joined by a colon, read when the program starts. With a
        // second camera the value is that file and then the stage folder.
        qputenv("VIZARA_CAMERAS", (otherCamera_.isEmpty() ? stage : otherCamera_ + ':' + stage).toLocal8Bit());
        app_ = std::make_unique<CVizaraApp>();
        QVERIFY(app_->InitInstance());
        auto* cameras = Panel()->findChild<QComboBox*>(QStringLiteral("1001"));
        // The staged folder is the last entry, whatever other cameras the list holds.
        cameras->setCurrentIndex(cameras->count() - 1);
        // Forgets the dialogs of the start, so a test compares only those it opened. Messages are
        // kept, because some tests check what the start reports.
        dialogs_->shown.clear();
    }
    void StopApp()
    {
        // May be called twice: a test can stop the program itself and cleanup comes by again. Once
        // app_ is empty, OnTable opens a connection of its own.
        if (app_ == nullptr)
            return;
        app_->ExitInstance();
        app_.reset();
    }

    // Puts pictures in front of the camera: every frame of the looping folder is replaced at
    // once (renamed over), so the camera never reads half a picture. light below 1 dims the
    // whole frame, as a dark room would.
    void Stage(const QStringList& pictures, double light = 1.0)
    {
        QList<QImage> frames;
        // Fewer than twenty pictures are repeated in turn; with ten, frame 10 shows the first
        // again. Without any the frame stays plain grey, a view with nobody in it.
        for (int f = 0; f < 20; ++f) {
            QImage frame(360, 400, QImage::Format_RGB888);
            frame.fill(QColor(128, 128, 128));
            if (!pictures.isEmpty()) {
                QPainter painter(&frame);
                // A picture of 180 × 200 drawn at (90, 100) stands in the middle of the 360 × 400
                // frame.
                painter.drawImage(QPoint(90, 100), QImage(pictures[f % pictures.size()]));
            }
            frames << frame;
        }
        StageFrames(frames, light);
    }
    // The same with whole frames of 360 × 400, repeated to fill the camera's twenty.
    void StageFrames(const QList<QImage>& frames, double light = 1.0)
    {
        for (int f = 0; f < 20; ++f) {
            // Brought to three bytes a pixel first, because the dimming below counts the bytes of
            // a row that way.
            QImage frame = frames[f % frames.size()].convertToFormat(QImage::Format_RGB888);
            // Scales each byte: at 0.2 the grey of 128 becomes 25.
            if (light < 1.0)
                for (int y = 0; y < frame.height(); ++y) {
                    unsigned char* row = frame.scanLine(y);
                    for (int x = 0; x < frame.width() * 3; ++x)
                        row[x] = static_cast<unsigned char>(row[x] * light);
                }
            // Written beside the looping folder and not into it, so the camera cannot come across
            // the unfinished file. Both lie in the same temporary folder, which lets the rename be
            // a single step.
            const QString temporary = stage_.filePath(QStringLiteral("next.png"));
            QVERIFY(frame.save(temporary));
            // Two digits, 00 to 19, so that the order by name is also the order by number.
            const QString target = stage_.filePath(QStringLiteral("stage/%1.png").arg(f, 2, 10, QChar('0')));
            // std::rename replaces the target on this platform, whereas QFile::rename refuses when
            // the target exists.
            QCOMPARE(std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()), 0);
        }
    }
    // Both ends are included: 1 to 20 gives twenty paths. The files are not looked for, so a wrong
    // number shows only when the picture is loaded.
    static QStringList Pictures(const QString& person, int first, int last)
    {
        QStringList pictures;
        for (int k = first; k <= last; ++k)
            pictures << FacesFolder() + person + QStringLiteral("/%1.jpg").arg(k);
        return pictures;
    }

    void Collect(const QString& name, const QString& email = QString())
    {
        // Both steps are queued before the click, because the dialogs open and are answered within
        // it. Name and address are captured by value for the same reason of order: the step runs
        // later than this line.
        dialogs_->Then([name, email](QDialog& d) {
            d.findChild<QLineEdit*>(QStringLiteral("1042"))->setText(name);
            d.findChild<QLineEdit*>(QStringLiteral("1045"))->setText(email);
            d.accept();
        });
        dialogs_->Then(test::Accept);  // the notice
        Button(1007)->click();
    }

    // Shows each person's other pictures to the camera and reads the name under the face.
    void Recognise(const QStringList& people, const QStringList& names, const QList<int>& who, int* named, int* asked,
                   int* unknown)
    {
        // Detection stays on for all people, while recognition is switched on and off for each.
        // The names read for one person thus come from a recognition session of their own.
        Button(1004)->click();
        for (const int p : who) {
            Stage(Pictures(people[p], 11, 20));
            Button(1005)->click();
            QVERIFY2(Button(1005)->text() == QStringLiteral("Stop Recognition"),  // not refused
                     qPrintable(Texts().join(QStringLiteral(" / "))));
            for (int read = 0; read < 6; ++read) {
                // The first reading waits 2.5 s, time for the new frames to reach the camera and
                // for a name to be worked out. The other five follow at 0.4 s, about 4.5 s a
                // person in all.
                QTest::qWait(read == 0 ? 2500 : 400);
                const QString label = Panel()->findChild<QLabel*>(QStringLiteral("1024"))->text();
                // The counters are raised and not set, so a caller can add up several calls and
                // has to start them at 0.
                ++*asked;
                if (label == names[p])
                    ++*named;
                if (label == QStringLiteral("Unknown"))
                    ++*unknown;
            }
            Button(1005)->click();
        }
        Button(1004)->click();
    }

    // Runs a use of the member table: the program's connection, or before it starts one of
    // the test's own on the file a first start opens.
    void OnTable(const std::function<void(db::CConnection&)>& use)
    {
        // Opened only when the program is not running, and closed with the end of the function,
        // before a StartApp that follows.
        db::CConnection own;
        if (app_ == nullptr)
            own.Open(db::kJetConnectionString);
        use(app_ == nullptr ? own : *app_->Connection());
    }
    // A member as a collection leaves it, with its photo unless the test places photos itself
    // (a member without one gets it from its pictures at the next start).
    void AddMember(const QString& name, int seed, bool withPhoto = true)
    {
        OnTable([&](db::CConnection& c) {
            db::CRecordset rs;
            rs.Open(kAllMembersQuery, c);
            rs.AddNew();
            rs.SetCollect("name", db::CValue(name.toStdString()));
            // Ten pictures by the same seed, so the member looks alike in all of them and unlike a
            // member with another seed.
            for (int k = 1; k <= kPhotosPerMember; ++k) {
                const std::vector<unsigned char> picture = SyntheticPicture(seed, k);
                rs.AppendChunk(PhotoColumn(k), picture.data(), picture.size());
            }
            rs.Update();
            rs.Close();
            if (withPhoto)
                QVERIFY(SavePhoto(PhotoPathFor(name, MemberKeys(c).back()), Qt::darkGray));
        });
    }
    // A member with only the ten stored pictures of `person`'s first frontal faces, made with
    // the program's own detector and normaliser (which exist once the program runs).
    void AddStoredMember(const QString& name, const QString& person)
    {
        OnTable([&](db::CConnection& c) {
            db::CRecordset rs;
            rs.Open(kAllMembersQuery, c);
            rs.AddNew();
            rs.SetCollect("name", db::CValue(name.toStdString()));
            int k = 0;
            for (const QString& picture : Pictures(person, 1, 20)) {
                std::vector<unsigned char> small;
                // k is tested first, so after ten pictures no further one goes through the
                // detector. Pictures without a usable face are passed over and leave no gap in the
                // columns.
                if (k < kPhotosPerMember && test::CollectPicture(test::Compose({picture}, {{90, 100}}), &small))
                    rs.AppendChunk(PhotoColumn(++k), small.data(), small.size());
            }
            // Checked before Update: with fewer than ten pictures the lambda is left here and the
            // unfinished record is not stored.
            QCOMPARE(k, kPhotosPerMember);
            rs.Update();
            rs.Close();
        });
    }
    // A file named like a picture that holds no picture.
    QString BrokenPicture()
    {
        const QString path = stage_.filePath(QStringLiteral("broken.jpg"));
        QFile file(path);
        // The check stands in a lambda because the macro returns without a value, which a function
        // that returns a string does not allow.
        [&] { QVERIFY(file.open(QIODevice::WriteOnly)); }();
        file.write("these bytes are no picture");
        return path;
    }
    // A photo as a phone held sideways writes it: the pixels turned a quarter to the left and
    // an EXIF orientation of 6 (turn a quarter to the right to show it), which puts it
    // upright again in a photo viewer. Qt writes no EXIF, so the APP1 segment goes in by hand.
    QString SidewaysPicture(const QString& upright, const QString& name)
    {
        const QString path = stage_.filePath(name);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        [&] {
            QVERIFY(buffer.open(QIODevice::WriteOnly));
            // Qt turns clockwise for positive angles, so −90 lays the picture on its left side,
            // the counterpart of what orientation 6 asks a viewer to do.
            QVERIFY(QImage(upright).transformed(QTransform().rotate(-90)).save(&buffer, "JPEG", 95));
            QVERIFY(jpeg.startsWith("\xff\xd8"));
        }();
        // The lengths are given because these pieces contain zero bytes, at which a plain text
        // constructor would stop.
        QByteArray exif("Exif\0\0", 6);
        exif += QByteArray("II*\0\x08\0\0\0", 8);  // TIFF header, little-endian, directory at byte 8
        exif += QByteArray("\x01\0", 2);            // one entry:
        exif += QByteArray("\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 12);  // Orientation, SHORT, 1 value: 6
        exif += QByteArray("\0\0\0\0", 4);        // no further directory
        QByteArray segment("\xff\xe1", 2);
        // The segment's length has its high byte first and counts its own two bytes but not the
        // marker. The pieces above make 6 + 8 + 2 + 12 + 4 = 32 bytes, so 34 is written, as 00 22.
        segment += char((exif.size() + 2) >> 8);
        segment += char((exif.size() + 2) & 0xff);
        // The first two bytes are the marker that opens each JPEG file, so the segment goes in at
        // offset 2.
        jpeg.insert(2, segment + exif);  // right after the start of the picture
        QFile file(path);
        [&] {
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(jpeg), jpeg.size());
        }();
        return path;
    }
    // A picture of nothing but grey.
    QString FacelessPicture()
    {
        const QString path = stage_.filePath(QStringLiteral("grey.png"));
        QImage grey(360, 400, QImage::Format_RGB888);
        grey.fill(QColor(128, 128, 128));
        [&] { QVERIFY(grey.save(path)); }();
        return path;
    }
    // Data/Faces.desc as an earlier version wrote it: marker, length, entries, each a key,
    // a count and floats, then an FNV-1a checksum of everything before it.
    static void WriteFormerGalleryFile(long long id, const std::vector<float>& values, int length)
    {
        QByteArray bytes("VZFACES1");
        // Appends the bytes of a value as they lie in memory. The width of each field is therefore
        // set by the casts at the calls, and a missing cast would shift everything after it.
        const auto put = [&bytes](const auto value) {
            bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
        };
        put(static_cast<std::uint32_t>(length));
        put(static_cast<std::uint32_t>(1));
        put(static_cast<std::int64_t>(id));
        // The number of descriptors, not of floats: ten descriptors hold ten times length values
        // and are written as 10.
        put(static_cast<std::uint32_t>(values.size() / static_cast<std::size_t>(length)));
        for (const float v : values)
            put(v);
        std::uint64_t hash = 14695981039346656037ULL;
        // The cast keeps bytes from 0x80 on from being widened as negative numbers, which would
        // change the upper bits of the hash. The product wraps at 64 bits, as the method wants.
        for (const char c : bytes)
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        // Added after the loop, so the checksum does not cover itself.
        put(hash);
        QFile file(QStringLiteral("Data/Faces.desc"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    // The descriptors the member database holds.
    CGallery StoredGallery()
    {
        CGallery gallery;
        // Reads from the database and not from memory, and asks for the kind and length of the
        // recogniser in use. After a restart a test therefore loads the recogniser first.
        OnTable([&](db::CConnection& c) { gallery = ReadDescriptors(c, DescriptorKind(), DescriptorLength()); });
        return gallery;
    }
    // Goes by one file of the model in any of the folders the program would search. Tests that
    // need descriptors skip when it is absent.
    static bool DeepModelFetched()
    {
        for (const QString& folder : DeepModelFolders())
            if (QFile::exists(folder + QStringLiteral("/face_recognition_model.bin")))
                return true;
        return false;
    }
    // The key of the member named `name`, 0 when there is none.
    long long Id(const QString& name)
    {
        long long id = 0;
        OnTable([&](db::CConnection& c) {
            db::CRecordset rs;
            OpenMemberByName(rs, c, name);
            id = CurrentMemberId(rs);
            rs.Close();
        });
        return id;
    }
    // Looks the key up at each call, so the path follows the table as it is now. For a deleted
    // member the key is 0, and a path needed afterwards has to be taken before the deletion.
    QString Photo(const QString& name) { return PhotoPathFor(name, Id(name)); }
    static bool SavePhoto(const QString& path, const QColor& colour)
    {
        // A single colour all over, so that one pixel is enough to say whose photo is shown. BMP
        // stores it without loss and the colours can be compared exactly.
        QImage photo(8, 8, QImage::Format_RGB32);
        photo.fill(colour);
        return photo.save(path, "BMP");
    }
    static QRgb Colour(const QString& path) { return QImage(path, "BMP").pixel(0, 0); }
    // Chooses list entry `index` as the user does, and returns the photo it shows.
    QImage Choose(int index)
    {
        // The index alone would not reach the panel, which reacts to a choice by the user; hence
        // the signal that follows.
        List()->setCurrentIndex(index);
        emit List()->activated(index);
        return Panel()->findChild<CFacePane*>(QStringLiteral("1012"))->Picture();
    }
    QImage Choose(const QString& name)
    {
        // Case counts and the whole text must match, since some tests have names that differ in
        // very little. Of two entries that read the same it finds the first; for those there is
        // the version by index.
        const int index = List()->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        [&] { QVERIFY2(index >= 0, qPrintable(name)); }();
        return Choose(index);
    }
    QString Field(const QString& name, const char* column)
    {
        db::CRecordset rs;
        OpenMemberByName(rs, *app_->Connection(), name);
        // An absent record gives an empty text, the same as an empty field, so a test that has to
        // tell the two apart opens the record itself.
        const QString value = rs.IsEOF() ? QString() : QString::fromStdString(rs.Collect(column).ToText());
        rs.Close();
        return value;
    }

    std::vector<CVideoBox> Boxes() const { return app_->Document()->screenDC->Boxes(); }
    QStringList Texts() const
    {
        QStringList texts;
        // In the order shown, including messages from the start unless the test cleared them.
        for (const CMessageRecord& r : messages_)
            texts << r.text;
        return texts;
    }
    QStringList Entries() const
    {
        QStringList entries;
        for (int i = 0; i < List()->count(); ++i)
            entries << List()->itemText(i);
        return entries;
    }
    CControlView* Panel() const { return app_->MainFrame()->controlView; }
    // The (2D)²PCA and network options and Restore defaults, which a training reads.
    bool TrainingOptionsEnabled() const
    {
        return Frame()->MenuAction(cmd::PcaEnergy)->isEnabled() && Frame()->MenuAction(cmd::NetworkOptions)->isEnabled() &&
               Frame()->MenuAction(cmd::RestoreDefaults)->isEnabled();
    }
    // The panel's buttons and lists and the menu items the panel greys that can be used now.
    QStringList UsableControlsAndCommands() const
    {
        // Goes through the same id lists that the panel's enable rules work from, so a control
        // added there is covered here without a change.
        QStringList usable;
        for (const int id : kRuledControls)
            if (Panel()->findChild<QWidget*>(QString::number(id))->isEnabled())
                usable << QString::number(id);
        for (const int id : kCameraControls)
            if (Panel()->findChild<QWidget*>(QString::number(id))->isEnabled())
                usable << QString::number(id);
        for (const int id : kRuledCommands)
            if (Frame()->MenuAction(id)->isEnabled())
                usable << QString::number(id);
        return usable;
    }
    // The stored model is the one the recognition worker would load for today's member table.
    bool ModelFits() const
    {
        // Compares the stored model with the keys of today's members, the sizes kept in the
        // settings and the present cell setting. Deleting or adding a member without a training
        // makes it false.
        return CheckStoredModel(MemberKeys(*app_->Connection()), CSettingsStore::GetProfileInt(setting::DimentionR),
                                CSettingsStore::GetProfileInt(setting::DimentionC), Panel()->Settings().Cell)
                   .fit == ModelFit::Fits;
    }
    CMainFrame* Frame() const { return app_->MainFrame(); }
    QComboBox* List() const { return Panel()->findChild<QComboBox*>(QStringLiteral("1014")); }
    QPushButton* Button(int id) const { return Panel()->findChild<QPushButton*>(QString::number(id)); }

    // The order of these three matters when they are destroyed: the program, declared last of
    // them, goes before the dialogs and the home it uses.
    std::unique_ptr<test::CTestHome> home_;
    std::unique_ptr<test::CDialogScript> dialogs_;
    std::unique_ptr<CVizaraApp> app_;
    std::vector<CMessageRecord> messages_;
    // Keyed by the full text of a message in the language of the run.
    std::map<QString, int> answers_;
    std::function<void(const CMessageRecord&)> seen_;  // told of every message as it is shown
    QString otherCamera_;  // a second file camera for the next start; none when empty
    // One folder for all tests of the run. It holds the stage with the camera's frames and, beside
    // it, the files that single tests make.
    QTemporaryDir stage_;
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code
// generated for it is included below.
VIZARA_TEST_MAIN(CEnrolmentTest)
#include "Enrolment_test.moc"
