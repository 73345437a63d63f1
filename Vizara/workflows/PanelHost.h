// What the control panel asks of the window that holds it. The main frame answers; a panel
// made on its own (tests of its dialogs) has none: no menu to grey, no help view, no member
// database.
#pragma once

class QString;

namespace vizara {

class CWebView;
namespace db {
class CConnection;
}

class CPanelHost {
public:
    // Greys or enables a menu command.
    virtual void EnableMenuItem(int id, bool enabled) = 0;
    // Why a greyed menu command is greyed and what to do (empty: no reason to give), shown on
    // the greyed item and, with caption, when its key is pressed. User-interface thread.
    virtual void ExplainMenuItem(int id, const QString& reason, const QString& caption) = 0;
    // Where help opens; null: the desktop's browser.
    virtual CWebView* HelpView() const = 0;
    // The video view shows its last picture again (the camera has stopped for a training).
    virtual void RepaintVideo() = 0;
    // Closes the window once the current event has been handled.
    virtual void CloseLater() = 0;
    // The member database connection; null when there is none.
    virtual db::CConnection* MemberDatabase() const = 0;
    // A short note of what a command did (where a snapshot went), shown for a few seconds over
    // the bottom of the video view; asks nothing.
    virtual void ShowStatus(const QString& text) = 0;

protected:
    ~CPanelHost() = default;
};

}  // namespace vizara
