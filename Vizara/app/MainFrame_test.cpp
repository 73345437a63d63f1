// The main window: pane sizes, menu 128, command routing from every pane, accelerators,
// Escape, fixed splitters and position, and the video view fed from another thread.
#include "ControlView.h"
#include "MainFrame.h"
#include "Settings.h"
#include "TestHome.h"
#include "Views.h"
#include "VizaraApp.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QSignalSpy>

#include <thread>

using namespace vizara;
using test::EngineLog;

// Starts the whole program afresh for each test and checks its main window from outside: the
// sizes, the menu, routing, keys and the panes. QtTest calls init and cleanup around every test
// function and, for a test with a data function, around every row, so no row sees the window of
// another. Most checks go through frame_, which belongs to the running program, and through
// recorders that stand in for the camera engine, dialogs, message boxes and links. A test that
// needs English ends the Chinese program and starts a second one in the same home, and must then
// fetch frame_ again.
class CMainFrameTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { vizara::test::QuietPlatformWarnings(); }
    // The order counts: the home, the engine recorder and the dialog script must exist before
    // InitInstance, which already shows the language dialog and writes the first settings.
    void init()
    {
        home_ = std::make_unique<test::CTestHome>();
        test::RecordEngines();
        dialogs_ = std::make_unique<test::CDialogScript>();  // the language dialog: cancelled, Chinese
        app_ = std::make_unique<CVizaraApp>();
        QVERIFY(app_->InitInstance());
        // Borrowed from app_, so it dangles as soon as app_ is reset. Fetched only after
        // InitInstance has succeeded.
        frame_ = app_->MainFrame();
        urls_ = std::make_unique<test::CUrlCatcher>();
    }
    // Takes things down in the reverse order of init. ExitInstance runs while the program object
    // still exists, and both go before the dialog script and the home that they may still use.
    void cleanup()
    {
        urls_.reset();
        app_->ExitInstance();
        app_.reset();
        dialogs_.reset();
        home_.reset();
    }

    // The widths are truncated, not rounded: 1366 × 625 ÷ 1024 is 833.74 and gives 833, where
    // rounding would give 834. The same row proves that the height comes from the unrounded width:
    // 833.74 × 0.75 is 625.3 and gives 625, while 833 × 0.75 would give 624.
    void paneSizeRule_data()
    {
        QTest::addColumn<int>("screenWidth");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("800") << 800 << 488 << 366;
        QTest::newRow("1024") << 1024 << 625 << 468;
        QTest::newRow("1280") << 1280 << 781 << 585;
        QTest::newRow("1366") << 1366 << 833 << 625;
        QTest::newRow("1920") << 1920 << 1171 << 878;  // the height from the unrounded 1171.875
    }
    void paneSizeRule()
    {
        QFETCH(int, screenWidth);
        QFETCH(int, width);
        QFETCH(int, height);
        const CPaneSizes sizes = PaneSizesFor(screenWidth);
        QCOMPARE(sizes.leftWidth, width);
        QCOMPARE(sizes.videoHeight, height);
    }

    // Checks the built window against the rule, then the nesting: the outer splitter holds the
    // inner splitter and the panel's scroll area, the inner one the video view above the web view.
    void panesGetTheRuleSizesAndTheDocumentItsVideoView()
    {
        // Measured on the splitter, not the screen, because the rule applies to the client area
        // that the frame really got.
        const CPaneSizes expected = PaneSizesFor(frame_->outerSplitter->width());
        QCOMPARE(frame_->outerSplitter->sizes().value(0), expected.leftWidth);
        QCOMPARE(frame_->innerSplitter->sizes().value(0), expected.videoHeight);
        QCOMPARE(frame_->outerSplitter->widget(1), static_cast<QWidget*>(frame_->panelScroller));
        QCOMPARE(frame_->panelScroller->widget(), static_cast<QWidget*>(frame_->controlView));
        QCOMPARE(frame_->innerSplitter->widget(0), static_cast<QWidget*>(frame_->screenView));
        QCOMPARE(frame_->innerSplitter->widget(1), static_cast<QWidget*>(frame_->webView));
        QCOMPARE(app_->Document()->screenWnd, frame_->screenView);
        // The document keeps its own copy of the video view's rectangle, so it has to follow the
        // view's final size, not the one from before the layout.
        QCOMPARE(app_->Document()->screenRect, frame_->screenView->rect());
        QCOMPARE(frame_->windowTitle(), QStringLiteral("Vizara 4.3"));
        // The frame is maximised by the program although it offers no maximise button, hence the
        // two separate checks.
        QVERIFY(!(frame_->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(frame_->windowState() & Qt::WindowMaximized);

        // Pressing and dragging a splitter bar changes nothing.
        QSplitterHandle* bar = frame_->outerSplitter->handle(1);
        // Taken before the press, so that a change at any stage of the drag shows up in the
        // comparison after the release.
        const QList<int> before = frame_->outerSplitter->sizes();
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(1, 5));
        // Built by hand so that it carries the left button as held: a splitter handle ignores a
        // move without it, and the test would then pass even with a movable bar.
        QMouseEvent move(QEvent::MouseMove, QPointF(-120, 5), bar->mapToGlobal(QPointF(-120, 5)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &move);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(-120, 5));
        QCOMPARE(frame_->outerSplitter->sizes(), before);
        // A movable bar would show a resize cursor; the arrow tells the user that there is nothing
        // to drag.
        QCOMPARE(bar->cursor().shape(), Qt::ArrowCursor);
    }

    // Moves the frame away and expects it back. The correction may take several posted events, so
    // the loop runs a few rounds before the position is read, and frameGeometry is used because it
    // counts the title bar and borders.
    void frameStaysAtTheTopLeft()
    {
        frame_->move(60, 40);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(frame_->frameGeometry().topLeft(), QPoint(0, 0));
    }

    // One row for each menu item. The text column holds the full caption with the key after a tab,
    // and the accelerator column the shortcut that really works; the two are stored separately and
    // could drift apart. The four items with false start greyed: 32774, 32778, 32779 and 32800.
    void menuResource_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("accelerator");
        QTest::addColumn<bool>("enabled");
        const struct {
            int id;
            const char* text;
            const char* key;
            bool enabled;
        } rows[] = {
            {32772, "训练样本(&T)\tCtrl+T", "Ctrl+T", true}, {32802, "从照片文件采集(&P)...", "", true},
            {32803, "从照片文件夹采集(&O)...", "", true},
            {32774, "截图(&C)\tCtrl+C", "Ctrl+C", false},
            {57665, "退出(&E)\tEsc", "Esc", true},           {32778, "视频属性(&S)\tCtrl+S", "Ctrl+S", false},
            {32779, "视频参数(&M)\tCtrl+M", "Ctrl+M", false}, {32800, "视频格式(&F)\tCtrl+F", "Ctrl+F", false},
            {32781, "截图属性(&J)\tCtrl+J", "Ctrl+J", true}, {32783, "检测识别的人脸数(&N)\tCtrl+N", "Ctrl+N", true},
            {32785, "(2D*2D)PCA(&D)\tCtrl+D", "Ctrl+D", true}, {32787, "Neurox(&B)\tCtrl+B", "Ctrl+B", true},
            {32804, "识别方法(&R)...", "", true},
            {32789, "恢复默认设置(&G)\tCtrl+G", "Ctrl+G", true}, {32791, "联系作者(&Z)\tCtrl+Z", "Ctrl+Z", true},
            {32793, "官方网站(&W)\tCtrl+W", "Ctrl+W", true}, {32795, "官方论坛(&L)\tCtrl+L", "Ctrl+L", true},
            {32797, "帮助文档(&H)\tCtrl+H", "Ctrl+H", true}, {57664, "关于 Vizara(&A)...\tCtrl+A", "Ctrl+A", true},
        };
        // The captions hold Chinese text and need UTF-8; the key names are plain ASCII. The
        // caption also names the row in the test's output.
        for (const auto& r : rows)
            QTest::newRow(r.text) << r.id << QString::fromUtf8(r.text) << QString::fromLatin1(r.key) << r.enabled;
    }
    void menuResource()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(QString, accelerator);
        QFETCH(bool, enabled);
        QAction* action = frame_->MenuAction(id);
        QVERIFY(action != nullptr);
        QCOMPARE(action->text(), text);
        QCOMPARE(action->shortcut(), QKeySequence(accelerator));
        QCOMPARE(action->isEnabled(), enabled);
    }

    // Flattens the menu bar into one list, each popup's caption followed by its items, so a single
    // comparison catches a wrong order, a lost separator, an extra item or an item in the wrong
    // popup.
    void menuPopupsInOrderWithTheirSeparators()
    {
        QStringList layout;
        for (QAction* popup : frame_->menuBar()->actions()) {
            layout << popup->text();
            // An item is known by its object name, which is its command number in decimal; a
            // separator is written as a dash.
            for (QAction* item : popup->menu()->actions())
                layout << (item->isSeparator() ? QStringLiteral("-") : item->objectName());
        }
        QCOMPARE(layout, QStringList({"系统(&S)", "32772", "32802", "32803", "32774", "-", "57665", "视频(&V)", "32778", "32779", "32800",
                                      "选项(&O)", "32781", "32783", "32785", "32787", "32804", "-", "32789", "交流(&C)", "32791",
                                      "32793", "32795", "帮助(&H)", "32797", "57664"}));
    }

    // Crosses 3 panes with 15 commands into 45 rows. About and Exit are not among them, as the
    // panel does not handle those; the next test covers them.
    void panelCommandsReachThePanelFromEveryPane_data()
    {
        QTest::addColumn<int>("pane");
        QTest::addColumn<int>("id");
        const int ids[] = {32772, 32774, 32778, 32779, 32800, 32781, 32783, 32785, 32787, 32804, 32789, 32791, 32793, 32795, 32797};
        const char* panes[] = {"video", "web", "panel"};
        for (int pane = 0; pane < 3; ++pane)
            for (int id : ids)
                QTest::addRow("%s %d", panes[pane], id) << pane << id;
    }
    // With the video or web view active, the command first goes to a view that does not handle it
    // and must still arrive at the panel through the frame's fallback to the document's other
    // views.
    void panelCommandsReachThePanelFromEveryPane()
    {
        QFETCH(int, pane);
        QFETCH(int, id);
        QWidget* panes[] = {frame_->screenView, frame_->webView, frame_->controlView};
        // Set directly instead of through the keyboard focus, so the row tests routing alone and
        // does not depend on the window being active.
        frame_->SetActiveView(panes[pane]);
        test::CMessageLog messages;  // the train command says that there is nobody to learn
        QSignalSpy handled(frame_->controlView, &CControlView::commandHandled);
        // Triggering a disabled action does nothing, and some of these commands start greyed.
        frame_->MenuAction(id)->setEnabled(true);
        frame_->MenuAction(id)->trigger();
        // Exactly one: zero means the routing lost the command, two that it went on after the
        // panel had handled it.
        QCOMPARE(handled.count(), 1);
        QCOMPARE(handled.at(0).at(0).toInt(), id);
    }

    // Covers the link from keyboard focus to active pane, then the two commands that the
    // application handles rather than the panel.
    void activePaneFollowsTheFocusAndApplicationCommandsWork()
    {
        frame_->activateWindow();
        // Widgets take the keyboard focus only in the active window, so setFocus before this point
        // would not change the active pane.
        QVERIFY(QTest::qWaitForWindowActive(frame_));
        QCOMPARE(frame_->ActiveView(), static_cast<QWidget*>(frame_->screenView));
        frame_->webView->setFocus();
        QCOMPARE(frame_->ActiveView(), static_cast<QWidget*>(frame_->webView));
        frame_->findChild<QWidget*>("1014")->setFocus();  // a control inside the panel
        // The focus sits in a control, but the active view has to be the pane around it, since
        // routing asks views and not their controls.
        QCOMPARE(frame_->ActiveView(), static_cast<QWidget*>(frame_->controlView));

        frame_->MenuAction(cmd::About)->trigger();
        QCOMPARE(dialogs_->shown.last(), QStringLiteral("100"));
        QVERIFY(frame_->isVisible());
        // Comes last because it closes the frame. The object outlives the closing, which is why
        // its visibility can still be read.
        frame_->MenuAction(cmd::Exit)->trigger();
        QVERIFY(!frame_->isVisible());
    }

    // Uses the same key twice: greyed, Ctrl+C belongs to the web view; enabled, it belongs to the
    // menu, even with text selected in the focused view.
    void acceleratorsWorkOnlyWhileEnabledAndBeforeTheFocusedControl()
    {
        frame_->show();
        frame_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame_));
        frame_->webView->setFocus();
        frame_->webView->selectAll();
        // Starting the program may have logged engine calls; from here on the log holds only what
        // the keys cause.
        EngineLog().clear();

        QTest::keyClick(frame_->webView, Qt::Key_C, Qt::ControlModifier);  // greyed: the web view copies
        QVERIFY(EngineLog().isEmpty());

        // A worker enables the items; the change reaches the menu on the user-interface thread.
        std::thread worker([this] {
            // EnableMenuItem may be called from any thread, but an action may only be touched on
            // the user-interface thread, so the call has to hand the change over.
            for (int id : {cmd::Snapshot, cmd::VideoProperties, cmd::VideoParameters, cmd::VideoFormat})
                frame_->EnableMenuItem(id, true);
        });
        worker.join();
        // After the join every change has been posted, so one pass over the event queue delivers
        // all four.
        QCoreApplication::processEvents();
        QVERIFY(frame_->MenuAction(cmd::Snapshot)->isEnabled());

        QTest::keyClick(frame_->webView, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(frame_->webView, Qt::Key_S, Qt::ControlModifier);
        // A first start has written the working defaults, the pictures folder among them.
        const QString snapshot = QStringLiteral("Camgrab_SnapStill(%1,0,0)").arg(DefaultPhotoFolder());
        // The whole log is compared, so the order of the two calls counts, and a key that fired
        // twice would fail as well.
        QCOMPARE(EngineLog(), QStringList({snapshot, "Camgrab_ShowFilterPropertyPage"}));

        QTest::keyClick(frame_->webView, Qt::Key_Escape);
        QVERIFY(!frame_->isVisible());
    }

    // A snapshot tells in a note over the video where the picture went, or that none was saved (and,
    // when the camera had no picture, why and what to do); Restore defaults tells that it
    // restored them and asks nothing. In the language chosen.
    void snapshotAndRestoreDefaultsSayWhatTheyDid_data()
    {
        // The result and the written name together choose the outcome: 0 with a name gives a note
        // with the path, 0 without one gives only the note that nothing was saved, and the failing
        // result gives that note and also a warning box. The Restore defaults rows carry values
        // for the snapshot that their command does not use.
        QTest::addColumn<bool>("english");
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("result");       // what the snapshot returns
        QTest::addColumn<QByteArray>("written");  // the file it says it wrote
        QTest::addColumn<QString>("status");   // HOME: the working folder
        QTest::addColumn<QString>("message");  // the start of the message box; empty: none
        // The engine names the file relative to the working folder, and the note has to show the
        // full path. In the English row below, the name is already absolute and appears unchanged.
        QTest::newRow("saved in a folder of the working folder")
            << false << int(cmd::Snapshot) << 0 << QByteArray("shots/Photo3.bmp")
            << QStringLiteral("截图已保存到 HOME/shots/Photo3.bmp") << QString();
        QTest::newRow("saved where the user chose, English")
            << true << int(cmd::Snapshot) << 0 << QByteArray("/pictures/me.bmp") << "Snapshot saved to /pictures/me.bmp"
            << QString();
        QTest::newRow("not written (told by the library) or cancelled")
            << false << int(cmd::Snapshot) << 0 << QByteArray() << QStringLiteral("截图未保存。") << QString();
        QTest::newRow("no picture from the camera yet")
            << false << int(cmd::Snapshot) << int(0x80004005) << QByteArray() << QStringLiteral("截图未保存。")
            << QStringLiteral("截图需要摄像头的当前画面，但摄像头还没有送来画面。");
        QTest::newRow("no picture from the camera yet, English")
            << true << int(cmd::Snapshot) << int(0x80004005) << QByteArray() << "No snapshot was saved."
            << "A snapshot needs the camera's current picture, but the camera has not delivered one yet.";
        QTest::newRow("Restore defaults")
            << false << int(cmd::RestoreDefaults) << 0 << QByteArray()
            << QStringLiteral("已恢复默认设置：截图、人脸数、(2D*2D)PCA 与 Neurox 选项。") << QString();
        QTest::newRow("Restore defaults, English")
            << true << int(cmd::RestoreDefaults) << 0 << QByteArray()
            << "Defaults restored: snapshot, face count, (2D*2D)PCA and Neurox options." << QString();
    }
    // Sets the engine's next answer, triggers the command and compares three things: the note, the
    // number of dialogs and the message boxes.
    void snapshotAndRestoreDefaultsSayWhatTheyDid()
    {
        QFETCH(bool, english);
        QFETCH(int, command);
        QFETCH(int, result);
        QFETCH(QByteArray, written);
        QFETCH(QString, status);
        QFETCH(QString, message);
        if (english) {  // a start in English
            // The first program must be gone before the second is built. The home stays, so the
            // second start finds the settings that the first one wrote.
            app_->ExitInstance();
            app_.reset();
            // Has to be set before InitInstance, because the language dialog opens and waits
            // inside that call.
            dialogs_->Then([](QDialog& dialog) {
                dialog.findChild<QComboBox*>("1029")->setEditText("English");
                dialog.accept();
            });
            app_ = std::make_unique<CVizaraApp>();
            QVERIFY(app_->InitInstance());
            QCOMPARE(app_->Language(), 2);
            // The old pointer went with the first program.
            frame_ = app_->MainFrame();
        }
        QVERIFY(frame_->findChild<QStatusBar*>() == nullptr);  // the window keeps its three panes
        // Proves that the note read after the command was put there by the command.
        QVERIFY(frame_->Notice().isEmpty());
        test::SnapshotAnswer() = test::CSnapshotAnswer{result, written};
        // Triggering a greyed snapshot command would do nothing, and the rows would fail for the
        // wrong reason.
        frame_->EnableMenuItem(cmd::Snapshot, true);  // as while the camera runs
        test::CMessageLog messages;
        // Counted after the restart, so that the language dialog of the English start is not taken
        // for one that the command opened.
        const int dialogsBefore = dialogs_->shown.size();
        frame_->MenuAction(command)->trigger();
        QCOMPARE(frame_->Notice(), QString(status).replace("HOME", QDir::toNativeSeparators(home_->Home())));
        QCOMPARE(dialogs_->shown.size(), dialogsBefore);
        if (message.isEmpty()) {
            QCOMPARE(messages.records.size(), std::size_t(0));
        } else {
            QCOMPARE(messages.records.size(), std::size_t(1));
            // The column holds only the start of the text; the box goes on with advice that is not
            // compared here.
            QVERIFY2(messages.records[0].text.startsWith(message), qPrintable(messages.records[0].text));
            QCOMPARE(messages.records[0].icon, MessageIcon::Warning);
        }
    }

    // The first two rows name combo boxes in the panel; the third matches no combo box and so
    // selects the menu branch of the test.
    void escapeClosesWhatIsOpenBeforeTheProgram_data()
    {
        QTest::addColumn<QString>("open");
        QTest::newRow("camera list") << "1001";
        QTest::newRow("member list") << "1014";
        QTest::newRow("menu") << "menu";
    }
    // Presses Escape twice: the first may close only the open list or menu, the second, with
    // nothing open, has to close the frame.
    void escapeClosesWhatIsOpenBeforeTheProgram()
    {
        QFETCH(QString, open);
        frame_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame_));
        auto* combo = frame_->findChild<QComboBox*>(open);
        if (combo != nullptr) {
            combo->addItem(QStringLiteral("entry"));  // a list with nothing in it opens no popup
            combo->setFocus();
            combo->showPopup();
        } else {
            // Opened with popup, which returns at once; exec would block here until the menu
            // closed and the key could never be sent.
            frame_->menuBar()->actions().value(0)->menu()->popup(frame_->mapToGlobal(QPoint(10, 10)));
        }
        // A list or menu may need some rounds of the event loop to appear, so the test waits for
        // it instead of checking once.
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        // Through the window system, as a key pressed on the keyboard arrives.
        QWindow* popup = QApplication::activePopupWidget()->windowHandle();
        QVERIFY(popup != nullptr);
        QTest::keyClick(popup, Qt::Key_Escape);
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
        QVERIFY(frame_->isVisible());

        // With nothing open, Escape in the frame ends the program. (The offscreen platform
        // leaves the closed popup the active window; a desktop gives it back to the frame.)
        QApplication::setActiveWindow(frame_);
        QTest::keyClick(frame_->windowHandle(), Qt::Key_Escape);
        QVERIFY(!frame_->isVisible());
    }

    // The icon number also decides the buttons: 3 gives Yes and No, 0 only OK.
    void chineseModeGivesQtsOwnButtonsChineseTexts_data()
    {
        QTest::addColumn<int>("icon");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("question") << 3 << QStringList({"是(&Y)", "否(&N)"});
        QTest::newRow("error") << 0 << QStringList({"确定"});
    }
    void chineseModeGivesQtsOwnButtonsChineseTexts()
    {
        QFETCH(int, icon);
        QFETCH(QStringList, buttons);
        QCOMPARE(app_->Language(), 1);
        QStringList shown;
        // Queued beforehand because the message box blocks the call below. The timer fires inside
        // the box's own event loop, reads the captions and clicks a button; without the click the
        // call would not return.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            for (QAbstractButton* button : box->buttons())
                shown << button->text();
            box->buttons().value(0)->click();
        });
        Vizara_ShowMessage("请确认是否删除?", "确认", icon);
        // The order of the buttons depends on the platform's style, so both lists are sorted and
        // only the texts are compared.
        shown.sort();
        buttons.sort();
        QCOMPARE(shown, buttons);
    }

    // With an opener that always refuses, the help has to fall back to the web view, without a
    // message box.
    void helpShowsInTheWebViewWhenNoViewerOpensIt()
    {
        SetUrlOpener([](const QUrl&) { return false; });  // no browser installed
        test::CMessageLog messages;
        frame_->MenuAction(cmd::Help)->trigger();
        // Taken out before the first check: a failing check leaves the function at once and would
        // leave the refusing opener in place for later tests.
        SetUrlOpener(nullptr);
        // The help may open at a section, which adds a fragment to the address; only the file is
        // compared.
        QCOMPARE(frame_->webView->source().adjusted(QUrl::RemoveFragment),
                 QUrl::fromLocalFile(QDir::current().absoluteFilePath("VizaraHelp.html")));
        // The source alone does not show that the page was loaded; its text does.
        QVERIFY(!frame_->webView->toPlainText().isEmpty());
        QVERIFY(messages.records.empty());
    }

    void frameFitsTheAvailableAreaAndKeepsThePaneProportions_data()
    {
        QTest::addColumn<bool>("restored");
        QTest::newRow("maximised") << false;
        QTest::newRow("restored") << true;
    }
    // Maximised, the frame only has to lie inside the available area; restored, it has to fill
    // that area exactly.
    void frameFitsTheAvailableAreaAndKeepsThePaneProportions()
    {
        QFETCH(bool, restored);
        QVERIFY(QTest::qWaitForWindowExposed(frame_));
        if (restored)
            frame_->setWindowState(Qt::WindowNoState);
        const QRect available = frame_->screen()->availableGeometry();
        // The window system answers a change of state later, so the check is repeated until it
        // holds or times out. The available area leaves out task bars, and frameGeometry counts
        // the frame's own borders.
        QTRY_VERIFY2(available.contains(frame_->frameGeometry()),
                     qPrintable(QStringLiteral("frame %1,%2 %3x%4 outside the available area %5x%6")
                                    .arg(frame_->frameGeometry().x())
                                    .arg(frame_->frameGeometry().y())
                                    .arg(frame_->frameGeometry().width())
                                    .arg(frame_->frameGeometry().height())
                                    .arg(available.width())
                                    .arg(available.height())));
        if (restored)  // restored, the frame still fills the area: the program has no other size
            QTRY_COMPARE(frame_->frameGeometry(), available);
        // The proportions hold for the client area the frame got, not for the whole screen.
        const CPaneSizes expected = PaneSizesFor(frame_->outerSplitter->width());
        QCOMPARE(frame_->outerSplitter->sizes().value(0), expected.leftWidth);
        QCOMPARE(frame_->innerSplitter->sizes().value(0), expected.videoHeight);
    }

    void panelButtonsLieInsideTheirGroups_data()
    {
        QTest::addColumn<int>("language");
        // A caption that changes while the program runs (a start button's stop caption),
        // here longer than any: the panel makes room for it as well.
        QTest::addColumn<QString>("longerCaption");
        QTest::newRow("Chinese") << 1 << QString();
        QTest::newRow("English") << 2 << QString();
        QTest::newRow("English, a longer caption") << 2 << QStringLiteral("Stop Recognition of Every Face");
    }
    // Restarts in English where the row asks for it, then measures every button against the group
    // it lies in and against its own icon and caption.
    void panelButtonsLieInsideTheirGroups()
    {
        // ctest runs this on 1024x768 and 1280x1024, and on the latter with QT_SCALE_FACTOR
        // 1, 1.5 and 2 (at 2 the screen has 640 × 512 logical pixels: the panel scrolls).
        QFETCH(int, language);
        if (language == 2) {
            app_->ExitInstance();
            app_.reset();
            dialogs_->Then([](QDialog& d) {
                d.findChild<QComboBox*>(QStringLiteral("1029"))->setEditText(QStringLiteral("English"));
                d.accept();
            });
            app_ = std::make_unique<CVizaraApp>();
            QVERIFY(app_->InitInstance());
            frame_ = app_->MainFrame();
            QCOMPARE(app_->Language(), 2);
        }
        QVERIFY(QTest::qWaitForWindowExposed(frame_));
        QFETCH(QString, longerCaption);
        if (!longerCaption.isEmpty()) {
            frame_->findChild<QPushButton*>(QStringLiteral("1005"))->setText(longerCaption);
            // The button asks the panel to lay it out again, the panel its column to widen,
            // and the scroll area then settles its scroll bars: each a posted event.
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
        }
        const QWidget* panel = frame_->controlView;
        const QString screen = QStringLiteral("%1x%2 at %3")
                                   .arg(frame_->screen()->size().width())
                                   .arg(frame_->screen()->size().height())
                                   .arg(frame_->devicePixelRatioF());
        // What does not fit the column can be scrolled to, and the panel is never smaller than
        // the column it fills.
        const QScrollArea* scroller = frame_->panelScroller;
        // Together with the width check below, this leaves no strip of the column uncovered by the
        // panel.
        QVERIFY(panel->width() >= scroller->viewport()->width());
        QVERIFY(panel->height() >= scroller->viewport()->height());
        // Sideways it is never scrolled: a row of buttons would be cut in half. The column
        // takes the panel's width from the video column instead.
        QVERIFY2(panel->width() == scroller->viewport()->width() && !scroller->horizontalScrollBar()->isVisible(),
                 qPrintable(QStringLiteral("%1: the panel is %2 px wide, its column shows %3")
                                .arg(screen)
                                .arg(panel->width())
                                .arg(scroller->viewport()->width())));
        // Downwards there are two good outcomes: the panel is exactly as high as its column, or it
        // is higher and the scroll bar shows.
        QVERIFY2(panel->height() == scroller->viewport()->height() || scroller->verticalScrollBar()->isVisible(),
                 qPrintable(screen + ": the panel is higher than its column and cannot be scrolled"));
        // Groups and buttons are siblings, both direct children of the panel, so a button's group
        // cannot be asked from its parent and is found by position.
        const QList<QGroupBox*> groups = panel->findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(groups.size(), 6);
        for (const QGroupBox* group : groups)
            QVERIFY2(panel->rect().contains(group->geometry()),
                     qPrintable(screen + ": group " + group->title() + " reaches past the panel"));
        for (const QPushButton* button : panel->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
            const QGroupBox* home = nullptr;
            // The centre decides, so a button that runs over a border is still assigned to its
            // group and is then reported by the border check instead of as homeless.
            for (const QGroupBox* group : groups)
                if (group->geometry().contains(button->geometry().center()))
                    home = group;
            QVERIFY2(home != nullptr, qPrintable(button->text()));
            // Inside the group's border, and wide enough for its icon and caption.
            QVERIFY2(home->geometry().adjusted(2, 2, -2, -2).contains(button->geometry()),
                     qPrintable(screen + ": " + button->text() + " runs into the border of " + home->title()));
            // The caption and the icon beside it, measured as they are drawn: neither cut off
            // nor drawn over each other.
            const QStyle* style = button->style();
            const int margins = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                                2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            // Four pixels are counted between the icon and the caption, so an icon 16 pixels wide
            // adds 20; a button without an icon adds nothing.
            const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            const int caption = button->fontMetrics().horizontalAdvance(button->text());
            QVERIFY2(caption + icon + margins <= button->width(),
                     qPrintable(QStringLiteral("%1: %2 needs %3 + %4 + %5 px, has %6")
                                    .arg(screen, button->text())
                                    .arg(caption)
                                    .arg(icon)
                                    .arg(margins)
                                    .arg(button->width())));
            QVERIFY2(button->iconSize().height() <= button->height(),
                     qPrintable(screen + ": the icon of " + button->text() + " is higher than the button"));
            // Qt's own idea of the needed width is checked as well as the sum above, since either
            // one may be the larger.
            QVERIFY2(button->sizeHint().width() <= button->width(),
                     qPrintable(QStringLiteral("%1: %2 needs %3 px, has %4")
                                    .arg(screen, button->text())
                                    .arg(button->sizeHint().width())
                                    .arg(button->width())));
        }
    }

    // Each pixel is three bytes, blue first, and the rows follow each other without padding: 12
    // bytes for 2 × 2 pixels. The first pixel in memory, 255, 0, 0, is therefore blue and ends up
    // at (0, 1), the bottom left, because the picture is stored with its top row first.
    void videoViewShowsFramesDeliveredFromAnotherThread()
    {
        // 2 × 2 frame, bottom row first: bottom-left blue, bottom-right green, top-left red, top-right white.
        const unsigned char frame[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
        std::thread capture([&] { frame_->screenView->PresentFrame(frame, 2, 2); });
        // The array must outlive the thread that reads it, and after the join the picture can be
        // read without a race.
        capture.join();
        // Read before the event loop runs: PresentFrame has stored the picture by the time it
        // returns, and only the repaint waits for the user-interface thread.
        const QImage picture = app_->Document()->screenDC->Picture();
        QCOMPARE(picture.size(), QSize(2, 2));
        QCOMPARE(picture.pixelColor(0, 0), QColor(Qt::red));
        QCOMPARE(picture.pixelColor(1, 0), QColor(Qt::white));
        QCOMPARE(picture.pixelColor(0, 1), QColor(Qt::blue));
        QCOMPARE(picture.pixelColor(1, 1), QColor(Qt::green));
        QCoreApplication::processEvents();  // the queued repaint
        const QImage shown = frame_->screenView->grab().toImage();
        // The picture is stretched over the whole view, so points just inside two opposite corners
        // show the colours of its top left and bottom right pixels.
        QCOMPARE(shown.pixelColor(1, 1), QColor(Qt::red));
        QCOMPARE(shown.pixelColor(shown.width() - 2, shown.height() - 2), QColor(Qt::green));
    }

    // The factors are 1280 ÷ 1024 = 1.25 across and 1024 ÷ 768 = 1.333 down. The left edge, 14 ×
    // 1.25 = 17.5, becomes 18, so values are rounded here and not truncated as the pane sizes are.
    // Scaled like the rest, the combo box's height of 24 would be 32; it stays 24 while its
    // position and width still scale.
    void panelControlsScaleToTheScreen_data()
    {
        QTest::addColumn<QRect>("design");
        QTest::addColumn<bool>("combo");
        QTest::addColumn<QRect>("scaled");
        QTest::newRow("picture frame") << QRect(14, 252, 60, 60) << false << QRect(18, 336, 75, 80);
        QTest::newRow("combo keeps its height") << QRect(14, 252, 60, 24) << true << QRect(18, 336, 75, 24);
    }
    void panelControlsScaleToTheScreen()
    {
        QFETCH(QRect, design);
        QFETCH(bool, combo);
        QFETCH(QRect, scaled);
        QCOMPARE(ScaleControlRect(design, 1280 / 1024.0, 1024 / 768.0, combo), scaled);
    }

private:
    // Members are destroyed from the last to the first, the same order that cleanup uses: the
    // program goes before the dialog script and the home. Keep it when adding a member.
    std::unique_ptr<test::CTestHome> home_;
    std::unique_ptr<test::CDialogScript> dialogs_;
    std::unique_ptr<CVizaraApp> app_;
    CMainFrame* frame_ = nullptr;
    std::unique_ptr<test::CUrlCatcher> urls_;
};

// The test class is defined in this source file, so its generated code has to be included below
// the class; without that the build fails at linking.
VIZARA_TEST_MAIN(CMainFrameTest)
#include "MainFrame_test.moc"
