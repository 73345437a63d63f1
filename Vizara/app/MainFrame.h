// The main window: a maximised frame at the top-left corner of the area the desktop leaves
// to windows, three panes that keep their proportions, and menu 128. It makes the control
// panel and is the window the panel asks for its menu, help view and member database.
#pragma once

#include "../shell/Commands.h"
#include "../workflows/PanelHost.h"

#include <QMainWindow>

#include <functional>
#include <map>

class QAction;
class QLabel;
class QTimer;
class QMenu;
class QScrollArea;
class QShortcut;

namespace vizara {

class CControlView;
class CMySplitterWnd;
class CScreenView;
class CVizaraDoc;
class CWebView;

struct CPaneSizes {
    int leftWidth;    // column 0 of the outer splitter: the video and web views
    int videoHeight;  // row 0 of the inner splitter: the video view
};
// The left column's width trunc(S × 625 ÷ 1024) and the video row's height, three quarters
// of the unrounded width, truncated; S is the width of the frame's client area.
CPaneSizes PaneSizesFor(int clientWidth);

class CMainFrame : public QMainWindow, public CCmdTarget, public CPanelHost {
    Q_OBJECT
public:
    // memberDatabase: the connection the panel works with, asked at every use (none without it).
    CMainFrame(CVizaraDoc* doc, CCmdTarget* application,
               std::function<db::CConnection*()> memberDatabase = {});
    ~CMainFrame() override;

    // Builds menu, panes and views; false when a pane could not be made.
    bool LoadFrame();

    // The standard routing (active view, frame, application), then every other view of the
    // document in creation order, until one handles the command.
    bool OnCmdMsg(int id) override;

    // Greys or enables a menu command; callable from any thread.
    void EnableMenuItem(int id, bool enabled) override;
    void ExplainMenuItem(int id, const QString& reason, const QString& caption) override;
    QAction* MenuAction(int id) const;

    // The pane that last had the keyboard focus (the video view at first).
    QWidget* ActiveView() const { return activeView_; }
    void SetActiveView(QWidget* view) { activeView_ = view; }

    CControlView* controlView = nullptr;
    // Holds the panel in the right column: a panel that needs more room than the column
    // (large text, a small screen) scrolls instead of clipping its captions.
    QScrollArea* panelScroller = nullptr;
    CScreenView* screenView = nullptr;
    CWebView* webView = nullptr;
    CMySplitterWnd* outerSplitter = nullptr;
    CMySplitterWnd* innerSplitter = nullptr;

    // CPanelHost
    CWebView* HelpView() const override { return webView; }
    void RepaintVideo() override;
    void CloseLater() override;
    db::CConnection* MemberDatabase() const override { return memberDatabase_ ? memberDatabase_() : nullptr; }
    void ShowStatus(const QString& text) override;
    // The note ShowStatus shows now; empty when none is shown.
    QString Notice() const;

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenu();
    bool OnCreateClient();
    void OnFocusChanged(QWidget* old, QWidget* now);
    QRect AvailableArea() const;
    // Sizes the frame, title bar and borders included, to the available area.
    void FitIntoAvailableArea();
    // A frame that is neither maximised nor full screen and reaches past the available area
    // is fitted into it.
    void KeepInsideAvailableArea();
    void ApplyPaneProportions();
    // Keeps the right column at least as wide as the panel needs.
    void FitPanelColumn();

    CVizaraDoc* doc_;
    CCmdTarget* application_;
    std::function<db::CConnection*()> memberDatabase_;
    QWidget* activeView_ = nullptr;
    std::map<int, QAction*> actions_;
    QLabel* notice_ = nullptr;  // ShowStatus's note over the video view
    QTimer* noticeTimer_ = nullptr;
    // A greyed command with a reason: the reason, its caption, and its key, which a greyed
    // item would swallow without a word (enabled only while the item is greyed).
    struct CGreyedKey {
        QString reason;
        QString caption;
        QShortcut* key = nullptr;
    };
    std::map<int, CGreyedKey> greyedKeys_;
    void UpdateGreyedKey(int id);
    QMetaObject::Connection focusConnection_;
};

}  // namespace vizara
