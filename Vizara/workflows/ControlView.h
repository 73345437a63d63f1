// The control panel: the right pane of the main window, laid out from template 103. It keeps
// the live copies of the settings whose addresses the libraries hold, dispatches the commands
// that reach it, and wires the classes that do the work: the camera (CCameraControl), the
// member list (CMemberManager), detection and recognition (CDetection), tracking (CTracking),
// the collection (CEnrolment), the training (CTrainingRun), the option commands
// (COptionCommands), all around the one worker thread (CWorkerThread) and the member
// database (CMemberDatabase). Each tells the panel when its state changed; the panel then
// applies the enable/grey rules (PanelEnabled) that keep the activities apart. What needs a
// camera stays grey while none runs.
//
// Workers run on threads of their own and reach the panel only through CWorkerSink, whose
// calls post to the user-interface thread through the panel's CPostBox. Stopping a worker
// clears its flag and waits while still dispatching what the worker posts (message boxes
// included), never user input.
#pragma once

#include "../shell/Commands.h"
#include "../shell/Settings.h"
#include "FacePane.h"
#include "PanelRules.h"
#include "PanelTemplate.h"
#include "ThreadParams.h"

#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace vizara {

class CCameraControl;
class CDetection;
class CEnrolment;
class CPhotoEnrolment;
class CMemberDatabase;
class CMemberManager;
class COptionCommands;
class CPanelHost;
class CPostBox;
class CTracking;
class CTrainingRun;
class CVizaraDoc;
class CWorkerThread;
namespace db {
class CConnection;
}

class CControlView : public QWidget, public CCmdTarget, public CWorkerSink {
    Q_OBJECT
public:
    // host: the window around the panel; null for a panel made on its own.
    CControlView(CVizaraDoc* doc, CPanelHost* host, QWidget* parent);
    ~CControlView() override;

    // Once, when the view is first shown: layout to the panel's size, settings into the
    // panel's copies, their addresses to the libraries.
    void OnInitialUpdate();
    bool OnCmdMsg(int id) override;

    // Ends every running worker and waits for it; the frame calls it before it closes.
    void StopWorkers();

    // See CMemberDatabase.
    bool WithMemberDatabase(const std::function<void(db::CConnection&)>& use);
    void ShowDatabaseFailure(const QString& failure);
    void ShowDatabaseEmpty();

    const CPanelSettings& Settings() const { return settings_; }
    int MemberCount() const;
    bool WorkerRunning() const;

    // CWorkerSink: any thread; each call posts to the user-interface thread.
    void ShowPane(int pane, const QImage& picture) override;
    void ErasePane(int pane) override;
    void ShowName(int label, const QString& name, int session, bool stranger, const QString& sureness) override;
    void ShowBoxes(int run, const std::vector<QRect>& boxes) override;
    void EnableMenuCommands() override;
    void DetectionEnded(int run, const QString& failure) override;
    void TrackingEnded(int run, bool lostAtBorder) override;
    void CollectionProgress(int run, int percent) override;
    void CollectionHint(int run, int hint) override;
    void TrainingProgress(int percent) override;
    void CollectionEnded(int run, bool stored, int members, long long memberId, const QString& failure) override;

    // False while a training runs on behalf of the panel; the close is then made when the
    // training has ended.
    bool CanClose();
    bool Training() const;

signals:
    void commandHandled(int id);
    // The smallest size that keeps every caption whole changed (a caption, the font).
    void neededSizeChanged(QSize size);
    // A worker's end has been applied to the panel (tests wait for it).
    void workerEnded();
    // The training's progress window shows this percentage (−1: it closed).
    void trainingProgress(int percent);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The panel at least as large as its captions need, the template scaled to its size.
    void KeepNeededSize();
    void ScanMemberTable();
    void OnStartCamera();
    // Ends every activity as its own stop would (buttons back to idle) and waits for the worker;
    // cameraGone: the camera stopped by itself (a collection then tells what was lost).
    void StopActivities(bool cameraGone);
    CPanelState State() const;
    // Enables and greys the ruled controls and commands for the panel's state.
    void ApplyRules();
    void OnDeleteMember();
    // The classical recogniser chosen instead of the deep one (in the network options or on its
    // own): its model is trained if members changed meanwhile.
    void OnClassicalChosenAgain();
    void OnHelp();

    QWidget* Control(int id) const;
    QPushButton* Button(int id) const;
    CFacePane* Pane(int slot) const;
    QLabel* NameLabel(int slot) const;

    CVizaraDoc* doc_;
    CPanelHost* host_;
    CPostBox* posts_;  // what workers hand to this thread (a child: it goes with the panel)
    CPanelSettings settings_;

    std::unique_ptr<CMemberDatabase> database_;
    std::unique_ptr<CWorkerThread> worker_;
    std::unique_ptr<CMemberManager> members_;  // the member list and its commands
    std::unique_ptr<CCameraControl> camera_;   // the camera list and Start Camera
    std::unique_ptr<CDetection> detection_;
    std::unique_ptr<CTracking> tracking_;
    std::unique_ptr<CEnrolment> enrolment_;
    std::unique_ptr<CPhotoEnrolment> photoEnrolment_;
    std::unique_ptr<CTrainingRun> training_;
    std::unique_ptr<COptionCommands> options_;
};

}  // namespace vizara
