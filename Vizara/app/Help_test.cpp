// Help, links, About and the driver notice; the message boxes from any thread and the hook
// the libraries call.
#include "ControlView.h"
#include "Dialogs.h"
#include "TestHome.h"
#include "DesktopLinks.h"
#include "VizaraDoc.h"
#include "WorkFolder.h"

#include "LibraryMessage.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <thread>

using namespace vizara;

// Each test drives the real panel, dialog or message call and checks what would have left the
// program: the addresses handed to the desktop, or the message shown. A test with a `_data`
// partner runs once per row of that table, fetching its columns by name. The catcher in `urls_`
// collects opened addresses for the running test, except where a test installs its own opener to
// refuse them. Settings and openers are put in place before the command runs, and the openers and
// responders that capture a test's locals are removed again within that test.
class CHelpTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { test::QuietPlatformWarnings(); }
    // Qt Test calls this before each test and before each data row, so settings written or files
    // removed by one row start afresh in the next.
    void init()
    {
        home_ = std::make_unique<test::CTestHome>();
        test::RecordEngines();
        urls_ = std::make_unique<test::CUrlCatcher>();
    }
    // Runs after a failed test too, because a failing check merely returns from the test function.
    // The members go in the reverse of the order in which they were made.
    void cleanup()
    {
        urls_.reset();
        home_.reset();
    }

    // An empty path means that the path is not compared: the help row is checked as a local file
    // and the contact row by its '@' instead.
    void linksAndHelpOpenThroughTheDesktop_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("path");
        QTest::newRow("contact") << 32791 << "mailto" << "";
        QTest::newRow("web site") << 32793 << "https" << "/";
        QTest::newRow("forum") << 32795 << "https" << "/studio.asp";
        QTest::newRow("help") << 32797 << "file" << "";
    }
    void linksAndHelpOpenThroughTheDesktop()
    {
        QFETCH(int, command);
        QFETCH(QString, scheme);
        QFETCH(QString, path);
        CVideoSurface surface;
        CVizaraDoc doc(&surface);
        // The panel gets no frame, so the command is handed to it directly instead of being routed
        // through the main window.
        CControlView panel(&doc, nullptr, nullptr);
        QVERIFY(panel.OnCmdMsg(command));
        QCOMPARE(urls_->opened.size(), 1);
        const QUrl url = urls_->opened[0];
        QCOMPARE(url.scheme(), scheme);
        if (command == cmd::Help)
            QCOMPARE(url.toLocalFile(), home_->Home() + "/VizaraHelp.html");  // the current directory's
        else if (!path.isEmpty())
            QCOMPARE(url.path(), path);
        // `QUrl::path()` leaves the query out, so the path comparison above would pass even if the
        // forum's id were lost.
        if (command == cmd::Forum)
            QVERIFY(QUrlQuery(url).hasQueryItem("id"));
        // A mailto address has no host: the whole mail address is the path of the URL.
        if (command == cmd::Contact)
            QVERIFY(url.path().contains('@'));
    }

    // Help opens at the section of the language chosen: the desktop gets the page's way in for
    // that language (its opener may drop a #section), which leads on to the section; the
    // program's own view gets the page at the section; without the way in the desktop gets the
    // page at the section too.
    void helpOpensAtTheSectionOfTheLanguage_data()
    {
        // Language 1 is Chinese and 2 is English; 0 makes the test write no setting at all, and
        // the English section is expected then.
        QTest::addColumn<int>("language");
        QTest::addColumn<bool>("seeded");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("heading");
        QTest::newRow("Chinese") << 1 << true << "zh" << QStringLiteral("中文");
        QTest::newRow("English") << 2 << true << "en" << "English";
        QTest::newRow("no choice stored") << 0 << true << "en" << "English";
        QTest::newRow("English, no way in") << 2 << false << "en" << "English";
        QTest::newRow("Chinese, no way in") << 1 << false << "zh" << QStringLiteral("中文");
    }
    void helpOpensAtTheSectionOfTheLanguage()
    {
        QFETCH(int, language);
        QFETCH(bool, seeded);
        QFETCH(QString, section);
        QFETCH(QString, heading);
        QString reason;
        QVERIFY(PrepareWorkFolder(&reason));
        // Removing the page also proves that preparing the work folder had put it there, since
        // `QFile::remove` returns false for a file that does not exist.
        if (!seeded)
            QVERIFY(QFile::remove("VizaraHelp-" + section + ".html"));
        // Stored before the panel is built and initialised, so that the choice is already there
        // whenever the panel reads it.
        if (language != 0)
            CSettingsStore::WriteProfileInt(setting::Language, language);
        CVideoSurface surface;
        CVizaraDoc doc(&surface);
        CControlView panel(&doc, nullptr, nullptr);
        panel.OnInitialUpdate();
        QVERIFY(panel.OnCmdMsg(cmd::Help));
        QCOMPARE(urls_->opened.size(), 1);
        const QString page = QDir::current().absoluteFilePath("VizaraHelp.html");
        if (seeded) {
            // For language 1 this is VizaraHelp-zh.html. The URL itself carries no fragment; the
            // jump to #zh is made by the refresh line inside that page, which is why the file's
            // content is checked as well.
            const QString wayIn = QDir::current().absoluteFilePath("VizaraHelp-" + section + ".html");
            QCOMPARE(urls_->opened[0], QUrl::fromLocalFile(wayIn));
            QFile file(wayIn);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().contains("<meta http-equiv=\"refresh\" content=\"0; url=VizaraHelp.html#" +
                                            section.toLatin1() + "\">"));
        } else {
            // The section is set as a fragment afterwards because `fromLocalFile` would take a '#'
            // in its argument as part of the file name.
            QUrl expected = QUrl::fromLocalFile(page);
            expected.setFragment(section);
            QCOMPARE(urls_->opened[0], expected);
        }

        // The program's own view, when no desktop program opens it, at the section's heading.
        SetUrlOpener([](const QUrl&) { return false; });
        QTextBrowser view;
        OpenHelp(page, language, &view, nullptr);
        // Cleared before the checks, since a failing one leaves the function at once.
        SetUrlOpener(nullptr);
        QCOMPARE(view.source().fragment(), section);
        // The section the view scrolls to is there, at its heading.
        QString anchored;
        // The fragment of the source only shows what was asked for. This walk looks through the
        // text pieces of each block for the anchor name and keeps that block's text; if no piece
        // carries the anchor, the string stays empty and the comparison with the heading fails.
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
            for (auto piece = block.begin(); !piece.atEnd(); ++piece)
                if (piece.fragment().charFormat().anchorNames().contains(section))
                    anchored = block.text();
        QCOMPARE(anchored, heading);
    }

    void linksNoProgramOpensAreOfferedToCopy_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("caption");
        QTest::newRow("contact") << 32791 << 1 << "提示";
        QTest::newRow("web site, English") << 32793 << 2 << "Note";
        QTest::newRow("forum") << 32795 << 1 << "提示";
    }
    void linksNoProgramOpensAreOfferedToCopy()
    {
        QFETCH(int, command);
        QFETCH(int, language);
        QFETCH(QString, caption);
        // The language decides the caption expected below: 1 gives the Chinese one, 2 gives
        // "Note".
        CSettingsStore::WriteProfileInt(setting::Language, language);
        QList<QUrl> tried;
        SetUrlOpener([&](const QUrl& url) {
            tried << url;
            return false;  // a desktop without a browser or mail program
        });
        test::CMessageLog messages;
        CVideoSurface surface;
        CVizaraDoc doc(&surface);
        CControlView panel(&doc, nullptr, nullptr);
        panel.OnInitialUpdate();
        // The command still counts as handled when nothing could open the address; the message
        // takes the place of the browser.
        QVERIFY(panel.OnCmdMsg(command));
        SetUrlOpener(nullptr);
        // One attempt and one message: a refusal is neither retried nor reported twice.
        QCOMPARE(tried.size(), 1);
        QCOMPARE(messages.records.size(), std::size_t(1));
        // The full address must be in the text, as that is what the user copies; the text is
        // printed if the check fails.
        QVERIFY2(messages.records[0].text.contains(tried[0].toString()), qPrintable(messages.records[0].text));
        QCOMPARE(messages.records[0].caption, caption);
    }

    void addressesAreSettings()
    {
        QSettings settings("Heronworks", "Vizara");
        settings.setValue("Links/WebSite", "https://vizara.test/");
        settings.sync();
        CVideoSurface surface;
        CVizaraDoc doc(&surface);
        CControlView panel(&doc, nullptr, nullptr);
        panel.OnCmdMsg(cmd::WebSite);
        // `value(0)` yields an empty URL when nothing was opened, so the comparison fails instead
        // of indexing an empty list.
        QCOMPARE(urls_->opened.value(0), QUrl("https://vizara.test/"));
    }

    void aboutBox()
    {
        CAboutDlg about(nullptr);
        // The dialog and its controls are found by object names that are numbers written as text,
        // so a renamed control breaks these lookups.
        QCOMPARE(about.objectName(), QStringLiteral("100"));
        QCOMPARE(about.windowTitle(), QStringLiteral("关于 Vizara"));
        QVERIFY(!about.findChild<QLabel*>("128")->pixmap().isNull());
        QStringList lines;
        // `findChildren` returns the labels in the order they were added to the dialog. The icon's
        // label comes first with no text, which makes the title line number 1; adding a label
        // before it shifts the index.
        for (auto* label : about.findChildren<QLabel*>())
            lines << label->text();
        QCOMPARE(lines.value(1), QStringLiteral("Vizara v4.3 - 基于视频的人脸识别系统"));
        QCOMPARE(lines.size(), 5);  // icon, title line, three credit lines
        auto* ok = about.findChild<QAbstractButton*>("IDOK");
        QCOMPARE(ok->text(), QStringLiteral("确定"));
    }

    void driverNoticeLinksToTheEngineInstaller()
    {
        CAccessDlg notice(nullptr);
        QCOMPARE(notice.windowTitle(), QStringLiteral("数据库连接失败！"));
        // Neither the window menu nor the close button is offered in the caption of this notice.
        QVERIFY(!(notice.windowFlags() & Qt::WindowSystemMenuHint));
        QVERIFY(!(notice.windowFlags() & Qt::WindowCloseButtonHint));
        QStringList texts;
        for (auto* label : notice.findChildren<QLabel*>())
            texts << label->text();
        // The list compares whole strings, so the leading spaces count.
        QVERIFY(texts.contains(
            QStringLiteral("           如果没有安装 ACCESS 2007 , 请点击下列地址下载 ACCESS 2007 的驱动并安装。")));
        auto* link = notice.findChild<QLabel*>("1028");
        QVERIFY(link->text().contains(QStringLiteral(">下载 Access 2007 的驱动程序</a>")));
        // The tooltip holds the link's target; only its end is compared, which leaves the host
        // open.
        QVERIFY(link->toolTip().endsWith(
            "/download/7/0/3/703ffbcb-dc0c-4e19-b0da-1463960fdcdb/AccessDatabaseEngine.exe"));
        // Emitting the label's signal does what a click on the link would do, without showing the
        // dialog.
        Q_EMIT link->linkActivated(link->toolTip());
        QCOMPARE(urls_->opened.value(0), QUrl(link->toolTip()));
        QCOMPARE(notice.findChild<QAbstractButton*>("IDOK")->text(), QStringLiteral("确定"));
    }

    void libraryMessagesReachTheUserInterfaceThread_data()
    {
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("answer");
        QTest::newRow("error") << 0 << 1;
        QTest::newRow("question answered No") << 3 << 0;
    }
    void libraryMessagesReachTheUserInterfaceThread()
    {
        QFETCH(int, icon);
        QFETCH(int, answer);
        QThread* uiThread = QThread::currentThread();
        QThread* shownOn = nullptr;
        CMessageRecord seen{};
        // The responder answers in place of a box, and its return value has to travel back to the
        // worker as the result of the call.
        SetMessageResponder([&](const CMessageRecord& record) {
            shownOn = QThread::currentThread();
            seen = record;
            return answer;
        });
        // Neither row expects -1, so a result that was never assigned cannot pass.
        int result = -1;
        // A library on a worker thread, through the same lookup the libraries use.
        std::thread worker([&] {
            result = ShowLibraryMessage("Fail to load cascade!", "Error", static_cast<LibraryMessageIcon>(icon));
        });
        // The worker waits for its answer while the message is handled on this thread, so events
        // must be processed here first; joining straight away would leave both threads waiting.
        // `shownOn` becomes non-null inside the responder and ends the loop.
        while (shownOn == nullptr)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The responder runs before the worker has stored its result, so `result` may be read only
        // after the join.
        worker.join();
        SetMessageResponder(nullptr);
        QCOMPARE(shownOn, uiThread);
        QCOMPARE(result, answer);
        QCOMPARE(seen.text, QStringLiteral("Fail to load cascade!"));
        QCOMPARE(int(seen.icon), icon);
        QVERIFY(!seen.hasOwner);
    }

    // The box icon travels as an int so that the column needs no registered type. Only kind 3 is a
    // question with a No button.
    void messageBoxHasTheIconAndButtonsOfItsKind_data()
    {
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("boxIcon");
        QTest::addColumn<bool>("question");
        QTest::newRow("error") << 0 << int(QMessageBox::Critical) << false;
        QTest::newRow("warning") << 1 << int(QMessageBox::Warning) << false;
        QTest::newRow("information") << 2 << int(QMessageBox::Information) << false;
        QTest::newRow("question") << 3 << int(QMessageBox::Question) << true;
    }
    void messageBoxHasTheIconAndButtonsOfItsKind()
    {
        QFETCH(int, icon);
        QFETCH(int, boxIcon);
        QFETCH(bool, question);
        // No `QMessageBox` icon has the value -1, so the check fails if the timer's code never saw
        // a box.
        int seenIcon = -1;
        bool hasNo = false;
        bool onTop = false;
        bool selectable = false;
        QString title;
        // Queued before the call below, which blocks until the box is closed. The timer fires
        // inside the box's own event loop, reads its properties and clicks a button to let the
        // call return.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            seenIcon = box->icon();
            title = box->windowTitle();
            onTop = box->windowFlags() & Qt::WindowStaysOnTopHint;
            hasNo = box->button(QMessageBox::No) != nullptr;
            selectable = box->textInteractionFlags() & Qt::TextSelectableByMouse;
            (hasNo ? box->button(QMessageBox::No) : box->button(QMessageBox::Ok))->click();
        });
        const int result = Vizara_ShowMessage("没有安装摄像头!", "错误", icon);
        QCOMPARE(seenIcon, boxIcon);
        QCOMPARE(title, QStringLiteral("错误"));
        QVERIFY(onTop);
        QVERIFY(selectable);  // an address or a path in it can be copied
        QCOMPARE(hasNo, question);
        // The click was No for a question, giving 0, and OK for the other kinds, giving 1.
        QCOMPARE(result, question ? 0 : 1);
    }

private:
    // Declared before `urls_`, so it is also destroyed after it if the object goes without a
    // cleanup.
    std::unique_ptr<test::CTestHome> home_;
    std::unique_ptr<test::CUrlCatcher> urls_;
};

VIZARA_TEST_MAIN(CHelpTest)
#include "Help_test.moc"
