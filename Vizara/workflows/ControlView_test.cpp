// The control panel with the real libraries on file-backed cameras: the enable/grey rules
// event by event, the toggle buttons, the refusals, and the detection, recognition and
// tracking workers on pictures composed from the face databases.
#include "ControlView.h"
#include "FaceTestSupport.h"
#include "MainFrame.h"
#include "Members.h"
#include "PanelIcons.h"
#include "Recogniser.h"
#include "Training.h"
#include "TestHome.h"
#include "Views.h"
#include "VizaraApp.h"
#include "VizaraDoc.h"
#include "Workers.h"

#include <Haarscan.h>
#include <Normkit.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

using namespace vizara;

Q_DECLARE_METATYPE(vizara::CPanelState)

namespace {

const int kControls[] = {1002, 1004, 1005, 1007, 1014, 1015, 1016, 1019};
const int kCommands[] = {cmd::Train, cmd::Snapshot, cmd::VideoProperties, cmd::VideoParameters, cmd::VideoFormat};

QString TestData()
{
    const QString root = qEnvironmentVariable("VIZARA_TEST_DATA");
    return QDir(root + QStringLiteral("/faces94")).exists() ? root : QString();
}

bool Uniform(const QImage& image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    int lo = 255, hi = 0;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) {
            lo = std::min<int>(lo, grey.constScanLine(y)[x]);
            hi = std::max<int>(hi, grey.constScanLine(y)[x]);
        }
    return hi - lo < 30;
}

// Mean grey difference of a thumbnail and a part of the picture scaled to its size.
double Unlike(const QImage& pane, const QImage& part)
{
    const QImage a = pane.convertToFormat(QImage::Format_Grayscale8);
    const QImage b = part.scaled(pane.size()).convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x]));
    return sum / std::max(1, a.width() * a.height());
}

}  // namespace

class CControlViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { test::QuietPlatformWarnings(); }
    void init()
    {
        home_ = std::make_unique<test::CTestHome>();
        Engines() = LibraryEngineCalls();
        messages_ = std::make_unique<test::CMessageLog>();
        dialogs_ = std::make_unique<test::CDialogScript>();  // language: cancelled, Chinese
        QImage blank(320, 240, QImage::Format_RGB888);
        blank.fill(QColor(90, 120, 150));
        const QString still = pictures_.path() + QStringLiteral("/blank.png");
        QVERIFY(blank.save(still));
        cameras_ = QStringList{still};
    }
    void cleanup()
    {
        StopApp();
        dialogs_.reset();
        messages_.reset();
        home_.reset();
        qunsetenv("VIZARA_CAMERAS");
    }

    void enableAndGreyRulesByEvent_data()
    {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QList<int>>("enabled");  // controls and menu commands; the rest greyed
        const int T = cmd::Train, S = cmd::Snapshot, P = cmd::VideoProperties, V = cmd::VideoParameters,
                  F = cmd::VideoFormat;
        QTest::newRow("panel created") << QList<int>{} << QList<int>{1002, 1014, 1015, 1016, T};
        QTest::newRow("camera started")
            << QList<int>{1002} << QList<int>{1004, 1007, 1014, 1015, 1016, 1019, T, S, P, V, F};
        QTest::newRow("detection started") << QList<int>{1002, 1004} << QList<int>{1004, 1005};
        QTest::newRow("recognition refused without members")
            << QList<int>{1002, 1004, 1005} << QList<int>{1004, 1005};
        QTest::newRow("detection stopped")
            << QList<int>{1002, 1004, 1004} << QList<int>{1004, 1007, 1014, 1015, 1016, 1019, T, S, P, V, F};
        QTest::newRow("tracking started") << QList<int>{1002, 1019} << QList<int>{1014, 1015, 1016, 1019};
        QTest::newRow("tracking stopped")
            << QList<int>{1002, 1019, 1019} << QList<int>{1004, 1007, 1014, 1015, 1016, 1019, T, S, P, V, F};
        QTest::newRow("detection after tracking")
            << QList<int>{1002, 1019, 1019, 1004} << QList<int>{1004, 1005};
        QTest::newRow("tracking after detection")
            << QList<int>{1002, 1004, 1004, 1019} << QList<int>{1014, 1015, 1016, 1019};
        // Clicks on greyed controls do nothing.
        QTest::newRow("greyed buttons ignored")
            << QList<int>{1004, 1019, 1002, 1005, 1019} << QList<int>{1014, 1015, 1016, 1019};
    }
    void enableAndGreyRulesByEvent()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(QList<int>, enabled);
        StartApp();
        for (const int id : clicks)
            Button(id)->click();
        for (const int id : kControls)
            QVERIFY2(Panel()->findChild<QWidget*>(QString::number(id))->isEnabled() == enabled.contains(id),
                     qPrintable(QString::number(id)));
        for (const int id : kCommands)
            QVERIFY2(Frame()->MenuAction(id)->isEnabled() == enabled.contains(id), qPrintable(QString::number(id)));
    }

    // The rules by state, for the states the clicks above cannot reach on a still camera: a
    // collection (and the training that may follow it), the train command, recognition, and
    // a worker's end still to come after its camera went away.
    void enableRulesByState_data()
    {
        QTest::addColumn<CPanelState>("state");
        QTest::addColumn<QList<int>>("enabled");  // the rest greyed
        const int T = cmd::Train, S = cmd::Snapshot, P = cmd::VideoProperties, V = cmd::VideoParameters,
                  F = cmd::VideoFormat, E = cmd::PcaEnergy, N = cmd::NetworkOptions, R = cmd::RestoreDefaults,
                  C = cmd::RecogniserChoice;
        auto state = [](bool camera, bool detecting, bool recognising, bool tracking, bool collecting, bool training) {
            return CPanelState{camera, detecting, recognising, tracking, collecting, training};
        };
        QTest::newRow("idle, no camera") << state(false, false, false, false, false, false)
                                         << QList<int>{1014, 1015, 1016, 1027, T, E, N, C, R};
        QTest::newRow("idle") << state(true, false, false, false, false, false)
                              << QList<int>{1004, 1007, 1014, 1015, 1016, 1019, 1027, T, S, P, V, F, E, N, C, R};
        QTest::newRow("detecting") << state(true, true, false, false, false, false) << QList<int>{1004, 1005, E, N, C, R};
        QTest::newRow("recognising") << state(true, true, true, false, false, false) << QList<int>{1005, E, N, C, R};
        QTest::newRow("tracking") << state(true, false, false, true, false, false)
                                  << QList<int>{1014, 1015, 1016, 1019, E, N, C, R};
        QTest::newRow("collecting") << state(true, false, false, false, true, false) << QList<int>{};
        // The train command holds back input until it ends: nothing may look usable meanwhile.
        QTest::newRow("training") << state(true, false, false, false, false, true) << QList<int>{};
        QTest::newRow("training, no camera") << state(false, false, false, false, false, true) << QList<int>{};
        QTest::newRow("detecting, camera gone") << state(false, true, false, false, false, false)
                                                << QList<int>{E, N, C, R};
    }
    void enableRulesByState()
    {
        QFETCH(CPanelState, state);
        QFETCH(QList<int>, enabled);
        for (const int id : kRuledControls)
            QVERIFY2(PanelEnabled(id, state) == enabled.contains(id), qPrintable(QString::number(id)));
        for (const int id : kRuledCommands)
            QVERIFY2(PanelEnabled(id, state) == enabled.contains(id), qPrintable(QString::number(id)));
        // Choosing and starting a camera ends the workers first; only a training holds them.
        for (const int id : kCameraControls)
            QVERIFY2(PanelEnabled(id, state) == !state.training, qPrintable(QString::number(id)));
    }

    // The greyed train command says why and what to do, on its menu item and when its key is
    // pressed; enabled again, the key trains (here: finds no members) instead.
    void trainGreyedUnderAWorkerSaysWhy_data()
    {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QString>("reason");
        QTest::newRow("detection") << QList<int>{1004} << QString::fromUtf8("请先单击“停止检测”");
        QTest::newRow("tracking") << QList<int>{1019} << QString::fromUtf8("请先单击“停止跟踪”");
    }
    void trainGreyedUnderAWorkerSaysWhy()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(QString, reason);
        StartApp();
        Frame()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Frame()));
        QAction* train = Frame()->MenuAction(cmd::Train);
        QVERIFY(!train->toolTip().contains(reason));
        Button(1002)->click();
        for (const int id : clicks)
            Button(id)->click();
        QVERIFY(!train->isEnabled());
        QVERIFY2(train->toolTip().contains(reason), qPrintable(train->toolTip()));
        QTest::keyClick(Frame(), Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(messages_->records.size(), std::size_t(1));
        QCOMPARE(messages_->records[0].text, train->toolTip());
        QCOMPARE(messages_->records[0].caption, QString::fromUtf8("提示"));
        QVERIFY(Panel()->WorkerRunning());

        Button(clicks.back())->click();  // the worker's stop
        QVERIFY(train->isEnabled());
        QVERIFY(!train->toolTip().contains(reason));
        QTest::keyClick(Frame(), Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(messages_->records.size(), std::size_t(2));
        QCOMPARE(messages_->records[1].text, QString::fromUtf8("数据库为空, 请先采集人脸!"));
    }

    void togglesReadTheirCaptionInEitherLanguage()
    {
        StartApp();
        Button(1002)->click();
        Button(1004)->click();
        QCOMPARE(Button(1004)->text(), QString::fromUtf8("停止检测"));
        QVERIFY(SameIcon(Button(1004), 131));
        QVERIFY(Panel()->WorkerRunning());
        Button(1004)->setText(QStringLiteral("Stop Detection"));
        Button(1004)->click();
        QVERIFY(!Panel()->WorkerRunning());
        QCOMPARE(Button(1004)->text(), QString::fromUtf8("启动检测"));
        QVERIFY(SameIcon(Button(1004), 138));
        Button(1004)->setText(QStringLiteral("Start Detection"));
        Button(1004)->click();
        QVERIFY(Panel()->WorkerRunning());
        Button(1004)->click();
        QVERIFY(!Panel()->WorkerRunning());
        QVERIFY(messages_->records.empty());
    }

    void startCameraLeavesTheFocusOnThePanel()
    {
        StartApp();
        Frame()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Frame()));
        Button(1002)->setFocus();  // as a click or Return on the default button leaves it
        Button(1002)->click();
        // Not the member list's text field, where Ctrl+C would copy text instead of a snapshot.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Panel()));
    }

    void recognitionRefusedWithoutMembers()
    {
        StartApp();
        Button(1002)->click();
        Button(1004)->click();
        Button(1005)->click();
        QCOMPARE(messages_->records.size(), std::size_t(1));
        QCOMPARE(messages_->records[0].text, QString::fromUtf8("数据库为空, 请先采集人脸!"));
        QCOMPARE(messages_->records[0].caption, QString::fromUtf8("提示"));
        QCOMPARE(messages_->records[0].icon, MessageIcon::Warning);
        QCOMPARE(Button(1005)->text(), QString::fromUtf8("启动识别"));
        QVERIFY(Button(1004)->isEnabled());
    }

    void databaseFailureEndsDetectionWithAMessage()
    {
        StartApp();
        Button(1002)->click();
        app_->Connection()->Close();
        Button(1004)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!Panel()->WorkerRunning(), 20000);
        QTRY_COMPARE(messages_->records.size(), std::size_t(1));
        QCOMPARE(messages_->records[0].caption, QString::fromUtf8("错误"));
        QCOMPARE(messages_->records[0].icon, MessageIcon::Error);
        QCOMPARE(Button(1004)->text(), QString::fromUtf8("启动检测"));
        for (const int id : {1004, 1007, 1014, 1015, 1016, 1019})
            QVERIFY(Panel()->findChild<QWidget*>(QString::number(id))->isEnabled());
        QVERIFY(!Button(1005)->isEnabled());
        QVERIFY(Frame()->MenuAction(cmd::Train)->isEnabled());
    }

    void closingWithWorkersRunningStopsThem()
    {
        StartApp();
        Button(1002)->click();
        Button(1019)->click();
        QVERIFY(Panel()->WorkerRunning());
        StopApp();  // the engines go after the worker; a crash or a hang fails the test
    }

    // A close asked for while the train command writes the model waits for it: the window
    // stays until the training has ended, then closes by itself.
    void closeDuringTrainingWaitsForTheModel()
    {
        const QString data = TestData();
        if (data.isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94; the training needs face pictures");
        const QString faces = data + QStringLiteral("/faces94/");
        StartApp();
        EnrolAndRestart(faces, QDir(faces).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name).mid(0, 2));
        int asked = 0;
        bool refused = false;
        connect(Panel(), &CControlView::trainingProgress, this, [&](int) {
            if (asked++ == 0)
                refused = !Frame()->close() && Panel()->Training() && Frame()->isVisible();
        });
        Frame()->MenuAction(cmd::Train)->trigger();
        QVERIFY(refused);
        QVERIFY(!Panel()->Training());
        QCOMPARE(messages_->records.back().text, QString::fromUtf8("训练样本结束!"));
        QTRY_VERIFY(!Frame()->isVisible());
    }

    // While the train command runs, the panel's controls and the commands it rules are greyed
    // (input waits meanwhile); afterwards they are as before.
    void trainingGreysThePanel()
    {
        const QString data = TestData();
        if (data.isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94; the training needs face pictures");
        const QString faces = data + QStringLiteral("/faces94/");
        StartApp();
        EnrolAndRestart(faces, QDir(faces).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name).mid(0, 2));
        Button(1002)->click();
        QList<int> all{1001};
        for (const int id : kControls)
            all << id;
        const auto enabledNow = [&] {
            QList<int> enabled;
            for (const int id : all)
                if (Panel()->findChild<QWidget*>(QString::number(id))->isEnabled())
                    enabled << id;
            for (const int id : kRuledCommands)
                if (Frame()->MenuAction(id)->isEnabled())
                    enabled << id;
            return enabled;
        };
        const QList<int> before = enabledNow();
        QList<int> during{-1};
        connect(Panel(), &CControlView::trainingProgress, this, [&](int) {
            if (during == QList<int>{-1})
                during = enabledNow();
        });
        Frame()->MenuAction(cmd::Train)->trigger();
        QCOMPARE(during, QList<int>{});
        QCOMPARE(enabledNow(), before);
        QCOMPARE(messages_->records.back().text, QString::fromUtf8("训练样本结束!"));
    }

    void detectionShowsFacesAndNamesThem()
    {
        const QString data = TestData();
        if (data.isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94; the detection worker needs face pictures");
        const QString faces = data + QStringLiteral("/faces94/");
        const QStringList people = QDir(faces).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name).mid(0, 3);
        QCOMPARE(people.size(), 3);
        auto picture = [&](int person, int k) { return faces + people[person] + QStringLiteral("/%1.jpg").arg(k); };
        const QList<QPoint> grid{{0, 0}, {180, 0}, {90, 200}};
        const QStringList stills{QStringLiteral("three.png"), QStringLiteral("one.png"), QStringLiteral("none.png"),
                                 QStringLiteral("known.png")};
        QVERIFY(test::Compose({picture(0, 11), picture(1, 11), picture(2, 11)}, grid).save(pictures_.filePath(stills[0])));
        QVERIFY(test::Compose({picture(1, 12)}, {{90, 100}}).save(pictures_.filePath(stills[1])));
        QVERIFY(test::Compose({}, {}).save(pictures_.filePath(stills[2])));
        QVERIFY(test::Compose({picture(2, 15)}, {{90, 100}}).save(pictures_.filePath(stills[3])));
        cameras_.clear();
        for (const QString& still : stills)
            cameras_ << pictures_.filePath(still);

        StartApp();
        EnrolAndRestart(faces, people);
        QCOMPARE(Panel()->MemberCount(), 3);
        CSettingsStore::WriteProfileInt(setting::PerNum, 3);
        const_cast<CPanelSettings&>(Panel()->Settings()).PerNum = 3;

        Button(1002)->click();
        Button(1004)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!Pane(0).isNull() && !Pane(1).isNull() && !Pane(2).isNull(), 20000);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(!Uniform(Pane(i)), "a thumbnail shows grey background instead of a face");

        // Each face boxed where it was composed, numbered as its thumbnail: the thumbnail is
        // the picture under its own box, not under another.
        QTRY_COMPARE_WITH_TIMEOUT(Boxes().size(), std::size_t(3), 20000);
        const std::vector<CVideoBox> boxes = Boxes();
        const QImage shown = Preview();
        QList<int> cells;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(boxes[i].label, QString::number(i + 1));
            QCOMPARE(boxes[i].kind, CVideoBox::Kind::Found);
            for (int c = 0; c < 3; ++c)
                if (QRect(grid[c], QSize(180, 200)).contains(boxes[i].rect.center()))
                    cells << c;
            std::vector<double> unlike;
            for (const CVideoBox& other : boxes)
                unlike.push_back(Unlike(Pane(i), shown.copy(other.rect)));
            QCOMPARE(std::min_element(unlike.begin(), unlike.end()) - unlike.begin(), i);
        }
        std::sort(cells.begin(), cells.end());
        QCOMPARE(cells, QList<int>({0, 1, 2}));
        // Drawn by the view over the picture, never into it (the thumbnails are cut from it).
        const QImage view = Frame()->screenView->grab().toImage();
        const QPoint edge((boxes[0].rect.left() + boxes[0].rect.right()) / 2 * view.width() / shown.width(),
                          boxes[0].rect.top() * view.height() / shown.height());
        QCOMPARE(QColor(view.pixel(edge)), QColor(255, 214, 64));
        QVERIFY(QColor(shown.pixel((boxes[0].rect.left() + boxes[0].rect.right()) / 2, boxes[0].rect.top())) !=
                QColor(255, 214, 64));

        SwitchCamera(1);  // one face: panes 2 and 3 erased
        QTRY_VERIFY_WITH_TIMEOUT(Pane(1).isNull() && Pane(2).isNull(), 20000);
        QVERIFY(!Pane(0).isNull());
        QTRY_COMPARE_WITH_TIMEOUT(Boxes().size(), std::size_t(1), 20000);
        SwitchCamera(2);  // no face: the thumbnail stays, the box goes
        QTRY_VERIFY_WITH_TIMEOUT(Boxes().empty(), 20000);
        QVERIFY(!Pane(0).isNull());

        SwitchCamera(3);
        Button(1005)->click();
        QVERIFY(messages_->records.empty());
        QVERIFY(!Button(1004)->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(Label(0), people[2], 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!Boxes().empty() && Boxes()[0].label == QStringLiteral("1  ") + people[2], 20000);
        QCOMPARE(Boxes()[0].kind, CVideoBox::Kind::Member);

        Button(1005)->click();  // off: names go at once and do not come back
        QCOMPARE(Label(0), QString());
        QTest::qWait(1000);
        QCOMPARE(Label(0), QString());
        QVERIFY(!Pane(0).isNull());

        Button(1004)->click();
        for (int i = 0; i < 3; ++i)
            QVERIFY(Pane(i).isNull());
        QVERIFY(Boxes().empty());
        QTest::qWait(500);  // nor does a box the stopped worker posted come back
        QVERIFY(Boxes().empty());
        QTRY_VERIFY(Frame()->MenuAction(cmd::Train)->isEnabled());
    }

    // A face that is not convincingly a member's is shown as a stranger under its pane, in
    // the program's language, while a member's face keeps its name; with the switch off the
    // stranger is named after some member as before.
    void strangersAreShownAsUnknown_data()
    {
        QTest::addColumn<int>("rejectStranger");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("strangerLabel");  // empty: some member's name
        QTest::newRow("on, English") << 1 << 2 << QStringLiteral("Unknown");
        QTest::newRow("on, Chinese") << 1 << 1 << QStringLiteral("陌生人");
        QTest::newRow("off") << 0 << 2 << QString();
    }
    void strangersAreShownAsUnknown()
    {
        QFETCH(int, rejectStranger);
        QFETCH(int, language);
        QFETCH(QString, strangerLabel);
        const QString data = TestData();
        if (data.isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94; recognition needs face pictures");
        const QString faces = data + QStringLiteral("/faces94/");
        const QStringList folders = QDir(faces).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        QVERIFY(folders.size() >= 4);
        const QStringList members = folders.mid(0, 3);
        StartApp();  // the detector and the frontal test, for choosing the pictures
        // The stranger's picture must be one the frontal test takes, or no label is written.
        QString stranger;
        for (int k = 11; k <= 20 && stranger.isEmpty(); ++k) {
            const QString file = faces + folders[3] + QStringLiteral("/%1.jpg").arg(k);
            std::vector<unsigned char> small;
            if (test::CollectPicture(QImage(file), &small))
                stranger = file;
        }
        QVERIFY(!stranger.isEmpty());
        QVERIFY(test::Compose({stranger}, {{90, 100}}).save(pictures_.filePath("stranger.png")));
        QVERIFY(test::Compose({faces + members[2] + QStringLiteral("/15.jpg")}, {{90, 100}})
                    .save(pictures_.filePath("member.png")));
        cameras_ = QStringList{pictures_.filePath("stranger.png"), pictures_.filePath("member.png")};
        EnrolAndRestart(faces, members, language);
        CSettingsStore::WriteProfileInt(setting::RejectStranger, rejectStranger);
        const_cast<CPanelSettings&>(Panel()->Settings()).RejectStranger = rejectStranger;

        Button(1002)->click();
        Button(1004)->click();
        Button(1005)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!Label(0).isEmpty(), 20000);
        if (strangerLabel.isEmpty())
            QVERIFY2(members.contains(Label(0)), qPrintable(Label(0)));
        else
            QCOMPARE(Label(0), strangerLabel);
        const CVideoBox::Kind kind = strangerLabel.isEmpty() ? CVideoBox::Kind::Member : CVideoBox::Kind::Stranger;
        QTRY_VERIFY_WITH_TIMEOUT(!Boxes().empty() && Boxes()[0].kind == kind, 20000);
        SwitchCamera(1);
        QTRY_COMPARE_WITH_TIMEOUT(Label(0), members[2], 20000);
        Button(1005)->click();
        Button(1004)->click();
        QTRY_VERIFY(Frame()->MenuAction(cmd::Train)->isEnabled());
    }

    void trackingFollowsAFaceToTheBorder()
    {
        const QString data = TestData();
        if (data.isEmpty())
            QSKIP("VIZARA_TEST_DATA does not hold faces94; the tracking worker needs a face picture");
        const QString faces = data + QStringLiteral("/faces94/");
        const QString person = QDir(faces).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name).value(0);
        const QImage face(faces + person + QStringLiteral("/1.jpg"));
        // A clip of 60 frames: the face waits, then slides out over the left edge.
        QDir clip(pictures_.path());
        clip.mkdir(QStringLiteral("clip"));
        for (int f = 0; f < 60; ++f) {
            QImage frame(480, 360, QImage::Format_RGB888);
            frame.fill(QColor(40, 90, 40));
            QPainter painter(&frame);
            const int x = f < 25 ? 150 : 150 - (f - 25) * 8;
            painter.drawImage(QPoint(x, 80), face);
            painter.end();
            QVERIFY(frame.save(pictures_.filePath(QStringLiteral("clip/%1.png").arg(f, 3, 10, QChar('0')))));
        }
        cameras_ = QStringList{pictures_.filePath(QStringLiteral("clip"))};
        StartApp();
        Button(1002)->click();
        Button(1019)->click();
        QCOMPARE(Button(1019)->text(), QString::fromUtf8("停止跟踪"));
        QTRY_VERIFY_WITH_TIMEOUT(!Pane(3).isNull(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(Boxes().size(), std::size_t(1), 20000);  // the tracked region
        QTRY_COMPARE_WITH_TIMEOUT(Button(1019)->text(), QString::fromUtf8("启动跟踪"), 30000);
        QVERIFY(Boxes().empty());
        QVERIFY(SameIcon(Button(1019), 140));
        QTRY_VERIFY(!Panel()->WorkerRunning());
        QVERIFY(Button(1004)->isEnabled());
        QVERIFY(Button(1007)->isEnabled());
        QVERIFY(Frame()->MenuAction(cmd::Train)->isEnabled());
        QVERIFY(Pane(3).isNull());
    }

    // A start that fails (Camgrab says why) leaves the panel as before any start, also when it
    // was to replace a camera that ran with detection on.
    void failedStartLeavesThePanelWithoutCamera_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<bool>("detectingBefore");
        QTest::newRow("empty folder") << QStringLiteral("empty") << false;
        QTest::newRow("not a picture") << QStringLiteral("notes.txt") << false;
        QTest::newRow("not a picture, replacing a running camera") << QStringLiteral("notes.txt") << true;
    }
    void failedStartLeavesThePanelWithoutCamera()
    {
        QFETCH(QString, camera);
        QFETCH(bool, detectingBefore);
        QVERIFY(QDir(pictures_.path()).mkpath(QStringLiteral("empty")));
        QFile notes(pictures_.filePath(QStringLiteral("notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("no picture in here") > 0);
        notes.close();
        cameras_ << pictures_.filePath(camera);
        StartApp();
        if (detectingBefore) {
            Button(1002)->click();
            Button(1004)->click();
            QVERIFY(Panel()->WorkerRunning());
        }
        const QString remembered = RememberedCamera();
        ChooseCamera(1);
        Button(1002)->click();
        QCOMPARE(messages_->records.size(), std::size_t(1));
        QCOMPARE(messages_->records[0].caption, QString::fromUtf8("错误"));
        QVERIFY(!Panel()->WorkerRunning());
        QCOMPARE(Button(1004)->text(), QString::fromUtf8("启动检测"));
        VerifyStartable();
        QCOMPARE(RememberedCamera(), remembered);
    }

    // Choosing another camera offers Start Camera again; starting it ends detection and shows
    // the new camera's picture at its own size.
    void switchingCameraWhileDetectionRuns()
    {
        QImage red(160, 120, QImage::Format_RGB888);
        red.fill(QColor(200, 30, 20));
        QVERIFY(red.save(pictures_.filePath(QStringLiteral("red.png"))));
        cameras_ << pictures_.filePath(QStringLiteral("red.png"));
        StartApp();
        Button(1002)->click();
        Button(1004)->click();
        QTRY_COMPARE(Preview().size(), QSize(320, 240));
        ChooseCamera(1);
        QVERIFY(Button(1002)->isEnabled());
        ChooseCamera(0);
        QVERIFY2(!Button(1002)->isEnabled(), "the running camera needs no start");
        ChooseCamera(1);
        QVERIFY(Panel()->WorkerRunning());

        Button(1002)->click();
        QVERIFY(!Panel()->WorkerRunning());
        QCOMPARE(Button(1004)->text(), QString::fromUtf8("启动检测"));
        QVERIFY(!Button(1002)->isEnabled());
        for (const int id : {1004, 1007, 1019})
            QVERIFY(Button(id)->isEnabled());
        QVERIFY(!Button(1005)->isEnabled());
        QTRY_COMPARE(Preview().size(), QSize(160, 120));
        QCOMPARE(Preview().pixelColor(80, 60), QColor(200, 30, 20));
        QCOMPARE(Engines().CamgrabVideoWidth(), 160);
        Button(1004)->click();
        QVERIFY(Panel()->WorkerRunning());  // a worker of the new size
        QVERIFY(messages_->records.empty());
    }

    // The camera started last is found again by its name wherever it stands; when it is gone,
    // the first entry is chosen.
    void rememberedCameraIsChosenAtTheNextStart_data()
    {
        QTest::addColumn<QList<int>>("next");  // the cameras of the next start, by number
        QTest::addColumn<int>("chosen");
        QTest::newRow("same list") << QList<int>{0, 1} << 1;
        QTest::newRow("moved to another place") << QList<int>{0, 2, 1} << 2;
        QTest::newRow("gone") << QList<int>{2, 0} << 0;
    }
    void rememberedCameraIsChosenAtTheNextStart()
    {
        QFETCH(QList<int>, next);
        QFETCH(int, chosen);
        const QStringList all{cameras_[0], Still(QStringLiteral("second.png")), Still(QStringLiteral("third.png"))};
        cameras_ = all.mid(0, 2);
        StartApp();
        ChooseCamera(1);
        Button(1002)->click();
        QCOMPARE(RememberedCamera(), all[1]);
        StopApp();
        cameras_.clear();
        for (const int k : next)
            cameras_ << all[k];
        StartApp(false);
        QCOMPARE(CameraList()->currentIndex(), firstCamera_ + chosen);
    }

    // A camera that goes away mid-stream (its one picture deleted) ends the workers and leaves
    // the panel ready for a start, without the frozen picture; started again, it runs.
    void cameraGoneReturnsThePanelToStartable_data()
    {
        QTest::addColumn<int>("activity");  // button clicked after the start; 0: none
        QTest::newRow("camera alone") << 0;
        QTest::newRow("detection") << 1004;
        QTest::newRow("tracking") << 1019;
    }
    void cameraGoneReturnsThePanelToStartable()
    {
        QFETCH(int, activity);
        const QString blank = cameras_[0];
        const QString folder = pictures_.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        const QString picture = folder + QStringLiteral("/1.png");
        QVERIFY(QFile::copy(blank, picture));
        cameras_ = QStringList{folder};
        StartApp();
        Frame()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Frame()));
        Button(1002)->click();
        if (activity != 0) {
            Button(activity)->click();
            Button(activity)->setFocus();  // as a click leaves it
            QVERIFY(Panel()->WorkerRunning());
        }
        QTRY_VERIFY(!Preview().isNull());
        QVERIFY(QFile::remove(picture));
        QTRY_VERIFY_WITH_TIMEOUT(Button(1002)->isEnabled(), 20000);
        if (activity != 0)  // its button went grey: the focus goes where the next step is
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Button(1002)));
        QVERIFY(!Panel()->WorkerRunning());
        QCOMPARE(Button(1004)->text(), QString::fromUtf8("启动检测"));
        QCOMPARE(Button(1019)->text(), QString::fromUtf8("启动跟踪"));
        VerifyStartable();
        QVERIFY(Preview().isNull());

        QVERIFY(QFile::copy(blank, picture));
        Button(1002)->click();
        QVERIFY(!Button(1002)->isEnabled());
        QVERIFY(Button(1004)->isEnabled());
        QTRY_VERIFY(!Preview().isNull());
    }

    void facePaneArithmetic()
    {
        // A face at reversed-frame columns 10..89 of a 320-wide frame lies at picture columns 230..309.
        const int W = 320, H = 240;
        const FaceRect face{10, 20, 89, 119};
        QCOMPARE(FacePaneSource(QRect(0, 0, 320, 240), W, H, face), QRect(230, 20, 79, 99));
        QCOMPARE(FacePaneSource(QRect(0, 0, 640, 360), W, H, face), QRect(460, 30, 158, 148));
        // The cut-out takes the same columns from the bottom-up frame, the right way round.
        std::vector<unsigned char> frame(static_cast<std::size_t>(W) * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                unsigned char* p = &frame[(static_cast<std::size_t>(y) * W + x) * 3];
                p[0] = static_cast<unsigned char>(x);
                p[1] = static_cast<unsigned char>(y);
                p[2] = 7;
            }
        const std::vector<unsigned char> cut = CutFace(frame.data(), W, H, face);
        QCOMPARE(cut.size(), std::size_t(80 * 100 * 3));
        QCOMPARE(int(cut[0]), 230);                   // first pixel: buffer row H-1-b, column 230
        QCOMPARE(int(cut[1]), H - 1 - 119);
        QCOMPARE(int(cut[(80 - 1) * 3]), 309 & 0xFF);  // last column of the first row
        QCOMPARE(int(cut[(99 * 80) * 3 + 1]), H - 1 - 20);  // last row: buffer row H-1-t
        // Reversing a bottom-up BGR frame gives the mirrored top-down RGB picture.
        std::vector<unsigned char> reversed(frame.size());
        ReverseBytes(frame.data(), reversed.data(), frame.size());
        const unsigned char* p = &reversed[(static_cast<std::size_t>(5) * W + 10) * 3];  // (x 10, y 5 from the top)
        QCOMPARE(int(p[0]), 7);
        QCOMPARE(int(p[1]), H - 1 - 5);
        QCOMPARE(int(p[2]), (W - 1 - 10) & 0xFF);
    }

private:
    // Enrols the people (faces94 folders) as collection would (detect, cut, frontal, zoom, a photo),
    // trains as the program trains, so the model is tied to their records, and starts again
    // (language: 1 Chinese, 2 English) so the panel finds them.
    void EnrolAndRestart(const QString& faces, const QStringList& people, int language = 1)
    {
        auto picture = [&](int person, int k) { return faces + people[person] + QStringLiteral("/%1.jpg").arg(k); };
        {
            db::CRecordset rs;
            db::CConnection& connection = *app_->Connection();
            for (int person = 0; person < people.size(); ++person) {
                rs.Open(kAllMembersQuery, connection);
                rs.AddNew();
                rs.SetCollect("name", db::CValue(people[person].toStdString()));
                int k = 0;
                for (int n = 1; n <= 20 && k < kPhotosPerMember; ++n) {
                    std::vector<unsigned char> small;
                    if (!test::CollectPicture(QImage(picture(person, n)), &small))
                        continue;
                    ++k;
                    rs.AppendChunk(PhotoColumn(k), small.data(), small.size());
                }
                QCOMPARE(k, kPhotosPerMember);
                rs.Update();
                rs.Close();
                // and the photo a collection leaves
                QVERIFY(QImage(picture(person, 1)).save(PhotoPathFor(people[person], MemberKeys(connection).back()), "BMP"));
            }
            const CPanelSettings& s = Panel()->Settings();
            TrainFromMemberTable(rs, connection, static_cast<int>(people.size()), s.Epoch, s.StopGene, s.Cell);
        }
        StopApp();
        if (language == 2)
            dialogs_->Then([](QDialog& d) {
                d.findChild<QComboBox*>(QStringLiteral("1029"))->setEditText(QStringLiteral("English"));
                d.accept();
            });
        StartApp();
    }
    // chooseFirst: the first file camera is chosen, whatever the panel chose itself.
    void StartApp(bool chooseFirst = true)
    {
        qputenv("VIZARA_CAMERAS", cameras_.join(QLatin1Char(':')).toLocal8Bit());
        app_ = std::make_unique<CVizaraApp>();
        QVERIFY(app_->InitInstance());
        firstCamera_ = CameraList()->count() - static_cast<int>(cameras_.size());
        QVERIFY(firstCamera_ >= 0);
        if (chooseFirst)
            CameraList()->setCurrentIndex(firstCamera_);
    }
    // As the user chooses an entry of the camera list.
    void ChooseCamera(int k) { CameraList()->setCurrentIndex(firstCamera_ + k); }
    QComboBox* CameraList() const { return Panel()->findChild<QComboBox*>(QStringLiteral("1001")); }
    QImage Preview() const { return app_->Document()->screenDC->Picture(); }
    std::vector<CVideoBox> Boxes() const { return app_->Document()->screenDC->Boxes(); }
    // A still picture of its own colour, by name, in the pictures folder.
    QString Still(const QString& name)
    {
        QImage picture(320, 240, QImage::Format_RGB888);
        picture.fill(QColor(static_cast<int>(qHash(name) % 256), 60, 60));
        const QString path = pictures_.filePath(name);
        return picture.save(path) ? path : QString();
    }
    // The panel as before any start: Start Camera and the member controls enabled, what needs
    // a camera greyed.
    void VerifyStartable()
    {
        const QList<int> enabled{1002, 1014, 1015, 1016, cmd::Train};
        for (const int id : kControls)
            QVERIFY2(Panel()->findChild<QWidget*>(QString::number(id))->isEnabled() == enabled.contains(id),
                     qPrintable(QString::number(id)));
        for (const int id : kCommands)
            QVERIFY2(Frame()->MenuAction(id)->isEnabled() == enabled.contains(id), qPrintable(QString::number(id)));
    }
    void StopApp()
    {
        if (app_ == nullptr)
            return;
        app_->ExitInstance();
        app_.reset();
    }
    void SwitchCamera(int k)
    {
        CVideoSurface* surface = app_->Document()->screenDC;
        Engines().CamgrabInit(firstCamera_ + k, surface, &CVideoSurface::PresentCallback,
                              &CVideoSurface::AttachCallback, &CVideoSurface::DetachCallback);
    }
    static bool SameIcon(QPushButton* button, int resource)
    {
        return button->icon().pixmap(32, 32).toImage() == PanelIcon(resource).pixmap(32, 32).toImage();
    }
    CControlView* Panel() const { return app_->MainFrame()->controlView; }
    CMainFrame* Frame() const { return app_->MainFrame(); }
    QPushButton* Button(int id) const { return Panel()->findChild<QPushButton*>(QString::number(id)); }
    QImage Pane(int slot) const
    {
        return Panel()->findChild<CFacePane*>(QString::number(slot == 3 ? 1018 : 1021 + slot))->Picture();
    }
    QString Label(int slot) const { return Panel()->findChild<QLabel*>(QString::number(1024 + slot))->text(); }

    std::unique_ptr<test::CTestHome> home_;
    std::unique_ptr<test::CMessageLog> messages_;
    std::unique_ptr<test::CDialogScript> dialogs_;
    std::unique_ptr<CVizaraApp> app_;
    QTemporaryDir pictures_;
    QStringList cameras_;
    int firstCamera_ = 0;
};

VIZARA_TEST_MAIN(CControlViewTest)
#include "ControlView_test.moc"
