// The control panel: the right pane of the main window, laid out from template 103. It keeps
// the live copies of the settings whose addresses the libraries hold, and it handles the menu
// commands of the options, the snapshot, the camera dialogs, Restore defaults, the links and
// help. The camera, detection, collection, tracking and member workflows join it later; the
// controls they use are already here, in their starting states.
#pragma once

#include "../shell/Commands.h"
#include "../shell/Settings.h"

#include <QRect>
#include <QWidget>

#include <functional>

namespace vizara {

class CMainFrame;
class CVizaraDoc;
namespace db {
class CConnection;
}

// Moves a control of the 1024 × 768 design to the screen: every coordinate scaled and
// rounded half up; combo boxes (keepHeight) keep their height.
QRect ScaleControlRect(const QRect& design, double sx, double sy, bool keepHeight);

class CControlView : public QWidget, public CCmdTarget {
    Q_OBJECT
public:
    CControlView(CVizaraDoc* doc, CMainFrame* frame, QWidget* parent);
    ~CControlView() override;

    // Once, when the view is first shown: layout to the screen, settings into the panel's
    // copies, their addresses to the libraries.
    void OnInitialUpdate();
    bool OnCmdMsg(int id) override;

    // Ends every running worker and waits for it; the frame calls it before it closes.
    void StopWorkers();

    // Runs a use of the member database; a database that is not open, or any error of the
    // database layer, ends the use with a message in the panel's language instead of ending
    // the program. True when the use ran to its end.
    bool WithMemberDatabase(const std::function<void(db::CConnection&)>& use);

    const CPanelSettings& Settings() const { return settings_; }

signals:
    void commandHandled(int id);

private:
    void BuildTemplate();
    void OnSnapshot();
    void OnPhotoOptions();
    void OnFaceCount();
    void OnPcaEnergy();
    void OnNetworkOptions();
    void OnRestoreDefaults();
    void OnOpenAddress(const QString& address);
    void OnHelp();

    CVizaraDoc* doc_;
    CMainFrame* frame_;
    CPanelSettings settings_;
};

}  // namespace vizara
