#include "MainFrame.h"

#include "../shell/Modal.h"
#include "../shell/Views.h"
#include "../shell/VizaraDoc.h"
#include "../workflows/ControlView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QPalette>
#include <QShortcut>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace vizara {

CPaneSizes PaneSizesFor(int clientWidth)
{
    const double width = clientWidth * (1.0 / 1024) * 625;
    const double height = width * 3 * 0.25;
    return {static_cast<int>(std::trunc(width)), static_cast<int>(std::trunc(height))};
}

namespace {

struct CMenuItem {
    int id;  // 0: separator
    const char* text;
    bool enabled;
};
struct CMenuPopup {
    const char* title;
    std::vector<CMenuItem> items;
};

const char* const kMenu = "Menu128";

const std::vector<CMenuPopup>& MenuResource()
{
    static const std::vector<CMenuPopup> menu = {
        {"系统(&S)",
         {{cmd::Train, "训练样本(&T)\tCtrl+T", true},
          {cmd::EnrolFromPhotos, "从照片文件采集(&P)...", true},
          {cmd::EnrolFromPhotoFolder, "从照片文件夹采集(&O)...", true},
          {cmd::Snapshot, "截图(&C)\tCtrl+C", false},
          {0, nullptr, true},
          {cmd::Exit, "退出(&E)\tEsc", true}}},
        {"视频(&V)",
         {{cmd::VideoProperties, "视频属性(&S)\tCtrl+S", false},
          {cmd::VideoParameters, "视频参数(&M)\tCtrl+M", false},
          {cmd::VideoFormat, "视频格式(&F)\tCtrl+F", false}}},
        {"选项(&O)",
         {{cmd::PhotoOptions, "截图属性(&J)\tCtrl+J", true},
          {cmd::FaceCount, "检测识别的人脸数(&N)\tCtrl+N", true},
          {cmd::PcaEnergy, "(2D*2D)PCA(&D)\tCtrl+D", true},
          {cmd::NetworkOptions, "Neurox(&B)\tCtrl+B", true},
          {cmd::RecogniserChoice, "识别方法(&R)...", true},
          {0, nullptr, true},
          {cmd::RestoreDefaults, "恢复默认设置(&G)\tCtrl+G", true}}},
        {"交流(&C)",
         {{cmd::Contact, "联系作者(&Z)\tCtrl+Z", true},
          {cmd::WebSite, "官方网站(&W)\tCtrl+W", true},
          {cmd::Forum, "官方论坛(&L)\tCtrl+L", true}}},
        {"帮助(&H)",
         {{cmd::Help, "帮助文档(&H)\tCtrl+H", true}, {cmd::About, "关于 Vizara(&A)...\tCtrl+A", true}}},
    };
    return menu;
}

}  // namespace

CMainFrame::CMainFrame(CVizaraDoc* doc, CCmdTarget* application, std::function<db::CConnection*()> memberDatabase)
    : QMainWindow(nullptr,
                  Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                      Qt::WindowCloseButtonHint),
      doc_(doc),
      application_(application),
      memberDatabase_(std::move(memberDatabase))
{
    setObjectName(QStringLiteral("MainFrame"));
    // The title of document string 128; a document name never shows.
    setWindowTitle(Res("StringTable", "Vizara 4.3\n\nVizara\n\n\nVizara.Document\nVizara.Document").section('\n', 0, 0));
}

CMainFrame::~CMainFrame()
{
    // Destroying the children moves the focus; by then this is no longer a frame to tell.
    disconnect(focusConnection_);
    qApp->removeEventFilter(this);
}

bool CMainFrame::LoadFrame()
{
    BuildMenu();
    if (!OnCreateClient())
        return false;
    focusConnection_ = connect(qApp, &QApplication::focusChanged, this, &CMainFrame::OnFocusChanged);
    qApp->installEventFilter(this);

    // Maximised at the top-left of the area the desktop leaves to windows; until the window
    // manager has maximised it (or when it is restored), the whole frame, title bar included,
    // is kept inside that area.
    FitIntoAvailableArea();
    setWindowState(Qt::WindowMaximized);
    return true;
}

void CMainFrame::BuildMenu()
{
    for (const CMenuPopup& popup : MenuResource()) {
        QMenu* menu = menuBar()->addMenu(Res(kMenu, popup.title));
        // Only items given a tooltip show one: a greyed item's reason (ExplainMenuItem).
        menu->setToolTipsVisible(true);
        for (const CMenuItem& item : popup.items) {
            if (item.id == 0) {
                menu->addSeparator();
                continue;
            }
            const QString text = Res(kMenu, item.text);
            auto* action = new QAction(text, this);
            action->setObjectName(QString::number(item.id));
            // The accelerator is the key named after the tab of the item's text.
            action->setShortcut(QKeySequence(text.section('\t', 1), QKeySequence::PortableText));
            action->setShortcutContext(Qt::WindowShortcut);
            action->setEnabled(item.enabled);
            const int id = item.id;
            connect(action, &QAction::triggered, this, [this, id] { OnCmdMsg(id); });
            menu->addAction(action);
            addAction(action);
            actions_[id] = action;
        }
    }
}

bool CMainFrame::OnCreateClient()
{
    outerSplitter = new CMySplitterWnd(Qt::Horizontal, this);
    outerSplitter->setObjectName(QStringLiteral("outerSplitter"));
    innerSplitter = new CMySplitterWnd(Qt::Vertical, outerSplitter);
    innerSplitter->setObjectName(QStringLiteral("innerSplitter"));
    panelScroller = new QScrollArea(outerSplitter);
    panelScroller->setObjectName(QStringLiteral("panelScroller"));
    panelScroller->setFrameShape(QFrame::NoFrame);
    // The panel fills the column and is laid out for it; it is only larger when its captions
    // need more room than the column has.
    panelScroller->setWidgetResizable(true);
    controlView = new CControlView(doc_, this, panelScroller);
    screenView = new CScreenView(doc_, innerSplitter);
    webView = new CWebView(innerSplitter);
    if (controlView == nullptr || screenView == nullptr || webView == nullptr)
        return false;
    doc_->AddView(controlView, controlView);
    doc_->AddView(screenView, screenView);
    doc_->AddView(webView, webView);

    outerSplitter->addWidget(innerSplitter);
    panelScroller->setWidget(controlView);
    outerSplitter->addWidget(panelScroller);
    innerSplitter->addWidget(screenView);
    innerSplitter->addWidget(webView);
    setCentralWidget(outerSplitter);

    // Whatever size the frame ends up with, only the right column and the web view change.
    outerSplitter->setStretchFactor(0, 0);
    outerSplitter->setStretchFactor(1, 1);
    innerSplitter->setStretchFactor(0, 0);
    innerSplitter->setStretchFactor(1, 1);
    const QRect available = AvailableArea();
    outerSplitter->resize(available.size());
    ApplyPaneProportions();

    screenView->OnInitialUpdate();
    webView->OnInitialUpdate();
    connect(controlView, &CControlView::neededSizeChanged, this, &CMainFrame::FitPanelColumn);
    controlView->OnInitialUpdate();
    FitPanelColumn();
    // The video view is the active view at first, and holds the focus when the frame activates.
    activeView_ = screenView;
    screenView->setFocus();
    return true;
}

bool CMainFrame::OnCmdMsg(int id)
{
    auto* active = dynamic_cast<CCmdTarget*>(activeView_);
    if (active != nullptr && active->OnCmdMsg(id))
        return true;
    if (application_ != nullptr && application_->OnCmdMsg(id))
        return true;
    for (const auto& view : doc_->Views()) {
        if (view.widget == activeView_)
            continue;
        if (view.target->OnCmdMsg(id))
            return true;
    }
    return false;
}

void CMainFrame::EnableMenuItem(int id, bool enabled)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, id, enabled] { EnableMenuItem(id, enabled); }, Qt::QueuedConnection);
        return;
    }
    if (QAction* action = MenuAction(id))
        action->setEnabled(enabled);
    UpdateGreyedKey(id);
}

void CMainFrame::ExplainMenuItem(int id, const QString& reason, const QString& caption)
{
    QAction* action = MenuAction(id);
    if (action == nullptr)
        return;
    CGreyedKey& greyed = greyedKeys_[id];
    greyed.reason = reason;
    greyed.caption = caption;
    action->setToolTip(reason);
    if (greyed.key == nullptr && !reason.isEmpty()) {
        greyed.key = new QShortcut(action->shortcut(), this);
        greyed.key->setContext(Qt::WindowShortcut);
        connect(greyed.key, &QShortcut::activated, this, [this, id] {
            const CGreyedKey& pressed = greyedKeys_[id];
            ShowMessage(pressed.reason, pressed.caption, MessageIcon::Information, this);
        });
    }
    UpdateGreyedKey(id);
}

void CMainFrame::UpdateGreyedKey(int id)
{
    // Two enabled shortcuts of one key would cancel each other out: the key is the item's
    // while it is enabled.
    const auto found = greyedKeys_.find(id);
    QAction* action = MenuAction(id);
    if (found != greyedKeys_.end() && found->second.key != nullptr && action != nullptr)
        found->second.key->setEnabled(!action->isEnabled() && !found->second.reason.isEmpty());
}

void CMainFrame::RepaintVideo()
{
    if (screenView != nullptr)
        screenView->update();
}

void CMainFrame::ShowStatus(const QString& text)
{
    // Over the video rather than in a status bar: the window keeps its three panes, and the
    // note is where the user looks when taking a snapshot.
    if (screenView == nullptr)
        return;
    if (notice_ == nullptr) {
        notice_ = new QLabel(screenView);
        notice_->setObjectName(QStringLiteral("notice"));
        notice_->setWordWrap(true);
        notice_->setAutoFillBackground(true);
        QPalette colours = notice_->palette();
        colours.setColor(QPalette::Window, QColor(0, 0, 0, 190));
        colours.setColor(QPalette::WindowText, Qt::white);
        notice_->setPalette(colours);
        const int margin = notice_->fontMetrics().height() / 3;
        notice_->setContentsMargins(margin, margin, margin, margin);
        noticeTimer_ = new QTimer(this);
        noticeTimer_->setSingleShot(true);
        connect(noticeTimer_, &QTimer::timeout, notice_, &QWidget::hide);
    }
    notice_->setText(text);
    const int width = screenView->width();
    notice_->setFixedWidth(width);
    notice_->setFixedHeight(notice_->heightForWidth(width));
    notice_->move(0, screenView->height() - notice_->height());
    notice_->show();
    notice_->raise();
    noticeTimer_->start(6000);
}

QString CMainFrame::Notice() const
{
    return notice_ != nullptr && !notice_->isHidden() ? notice_->text() : QString();
}

void CMainFrame::CloseLater()
{
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

QAction* CMainFrame::MenuAction(int id) const
{
    const auto found = actions_.find(id);
    return found == actions_.end() ? nullptr : found->second;
}

void CMainFrame::OnFocusChanged(QWidget*, QWidget* now)
{
    for (QWidget* w = now; w != nullptr; w = w->parentWidget()) {
        for (const auto& view : doc_->Views()) {
            if (view.widget == w) {
                activeView_ = w;
                return;
            }
        }
    }
}

QRect CMainFrame::AvailableArea() const
{
    const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    return where->availableGeometry();
}

void CMainFrame::FitIntoAvailableArea()
{
    // The frame's margins are known once it is shown; before, the client area is the guess.
    const QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                         frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    setGeometry(AvailableArea().marginsRemoved(frame));
}

void CMainFrame::KeepInsideAvailableArea()
{
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;  // the window manager places the frame itself
    if (!AvailableArea().contains(frameGeometry()))
        FitIntoAvailableArea();
}

void CMainFrame::FitPanelColumn()
{
    // Scrolling sideways would hide half of every button row (Start Camera among them): the
    // column takes the panel's whole width from the video column, and only the height scrolls.
    // Where the panel's design fits (at normal text size on 1024 pixels and more) this asks for
    // less than the proportions give, and changes nothing.
    panelScroller->setMinimumWidth(controlView->minimumWidth() + panelScroller->verticalScrollBar()->sizeHint().width());
    ApplyPaneProportions();
}

void CMainFrame::ApplyPaneProportions()
{
    // The video column is 625/1024 of the client width, the video 3/4 as high as it is wide;
    // the panel and the web view take the rest.
    // A panel that needs a wider column (large text on a small screen) narrows the video
    // column, and the video keeps its 4:3 shape.
    CPaneSizes sizes = PaneSizesFor(outerSplitter->width());
    const int panelWidth = panelScroller != nullptr ? panelScroller->minimumWidth() : 0;
    if (outerSplitter->width() - sizes.leftWidth < panelWidth) {
        sizes.leftWidth = std::max(0, outerSplitter->width() - panelWidth);
        sizes.videoHeight = sizes.leftWidth * 3 / 4;
    }
    outerSplitter->setSizes({sizes.leftWidth, std::max(0, outerSplitter->width() - sizes.leftWidth)});
    innerSplitter->setSizes({sizes.videoHeight, std::max(0, outerSplitter->height() - sizes.videoHeight)});
}

void CMainFrame::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // The frame stays at the top-left corner of the available area, whatever drags its caption.
    const QPoint corner = AvailableArea().topLeft();
    if (isVisible() && frameGeometry().topLeft() != corner)
        QTimer::singleShot(0, this, [this, corner] { move(corner); });
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Maximised, restored or sized by the window manager: the panes keep their proportions.
    if (outerSplitter != nullptr)
        ApplyPaneProportions();
}

void CMainFrame::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        QTimer::singleShot(0, this, &CMainFrame::KeepInsideAvailableArea);
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The frame's margins are known from now on.
    QTimer::singleShot(0, this, &CMainFrame::KeepInsideAvailableArea);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // A training rewrites the model files: the window closes when it has ended.
    if (controlView != nullptr && !controlView->CanClose()) {
        event->ignore();
        return;
    }
    // Workers use the engines and the panel's windows; they end before either goes.
    if (controlView != nullptr)
        controlView->StopWorkers();
    event->accept();
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    // The menu's accelerators come before the keys of the control that has the focus (the
    // web view's and the member list's own Ctrl+C, Ctrl+A ...), as long as the command is enabled.
    if (event->type() == QEvent::ShortcutOverride) {
        // Escape belongs to whatever is open above the frame (a drop-down list, a menu, a
        // dialog): that closes first, and only Escape in the bare frame reaches Exit.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier &&
            (QApplication::activePopupWidget() != nullptr || QApplication::activeModalWidget() != nullptr)) {
            event->accept();  // the key goes to the open window as a key press
            return true;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->window() == this) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const QKeySequence pressed(key->keyCombination());
            for (const auto& entry : actions_) {
                if (entry.second->isEnabled() && entry.second->shortcut() == pressed) {
                    event->ignore();
                    return true;
                }
            }
            for (const auto& entry : greyedKeys_) {
                if (entry.second.key != nullptr && entry.second.key->isEnabled() && entry.second.key->key() == pressed) {
                    event->ignore();
                    return true;
                }
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace vizara
