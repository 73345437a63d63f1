// The control panel: the right pane of the main window, laid out from template 103. It keeps
// the live copies of the settings whose addresses the libraries hold, owns the member
// recordset and every activity: the camera (its list and start through CCameraControl),
// detection and recognition, tracking (and the collection and member workflows, the member
// list's through CMemberManager), and the enable/grey rules that keep them apart; what needs
// a camera stays grey while none runs. It also
// handles the menu commands of the options, the snapshot, the camera dialogs, Restore
// defaults, the links and help.
//
// Workers run on threads of their own and reach the panel only through CWorkerSink, whose
// calls post to the user-interface thread through the panel's CPostBox. Stopping a worker
// clears its flag and waits while still dispatching what the worker posts (message boxes
// included), never user input.
#pragma once

#include "../shell/Commands.h"
#include "../shell/Settings.h"
#include "ThreadParams.h"

#include <QFrame>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QThread;

namespace vizara {

class CCameraControl;
class CCollectPrs;
class CMainFrame;
class CMemberManager;
class CPostBox;
class CTrainPrs;
class CVizaraDoc;
namespace db {
class CConnection;
}

// Moves a control of the 1024 × 768 design to the screen: every coordinate scaled and
// rounded half up; combo boxes (keepHeight) keep their height.
QRect ScaleControlRect(const QRect& design, double sx, double sy, bool keepHeight);

// A face pane or the tracking view: a sunken frame showing the last thumbnail it was given.
class CFacePane : public QFrame {
    Q_OBJECT
public:
    explicit CFacePane(QWidget* parent);
    void SetPicture(const QImage& picture);
    void Erase();  // back to the empty frame
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

class CControlView : public QWidget, public CCmdTarget, public CWorkerSink {
    Q_OBJECT
public:
    CControlView(CVizaraDoc* doc, CMainFrame* frame, QWidget* parent);
    ~CControlView() override;

    // Once, when the view is first shown: layout to the panel's size, settings into the
    // panel's copies, their addresses to the libraries.
    void OnInitialUpdate();
    bool OnCmdMsg(int id) override;

    // Ends every running worker and waits for it; the frame calls it before it closes.
    void StopWorkers();

    // Runs a use of the member database; a database that is not open, or any error of the
    // database layer, ends the use with a message in the panel's language instead of ending
    // the program. True when the use ran to its end.
    bool WithMemberDatabase(const std::function<void(db::CConnection&)>& use);
    // The message of a database error, in the panel's language.
    void ShowDatabaseFailure(const QString& failure);
    // "Database is NULL! First, collect faces." in the panel's language.
    void ShowDatabaseEmpty();

    const CPanelSettings& Settings() const { return settings_; }
    int MemberCount() const { return memberCount_; }
    bool WorkerRunning() const { return workerThread_ != nullptr; }

    // CWorkerSink: any thread; each call posts to the user-interface thread.
    void ShowPane(int pane, const QImage& picture) override;
    void ErasePane(int pane) override;
    void ShowName(int label, const QString& name, int session) override;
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
    bool Training() const { return training_; }

signals:
    void commandHandled(int id);
    // A worker's end has been applied to the panel (tests wait for it).
    void workerEnded();
    // The training's progress window shows this percentage (−1: it closed).
    void trainingProgress(int percent);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildTemplate();
    // Places the template's controls, scaled to the panel's size.
    void LayOutControls();
    void ScanMemberTable();
    void OnStartCamera();
    // Enables what needs a camera when one runs, greys it when none does.
    void ShowCameraState(bool running);
    // Ends every activity as its own stop would (buttons back to idle) and waits for the worker.
    void StopActivities();
    // Controls and commands that are of no use without a running camera.
    static bool NeedsCamera(int id);
    void OnDetectButton();
    void OnRecogniseButton();
    void OnTrackButton();
    void StartDetection();
    void StopDetection();
    void StartRecognition();
    void StopRecognition();
    void StartTracking();
    void StopTracking();
    void ShowDetectionStopped();
    void OnCollectButton();
    void OnTrain();
    void OnDeleteMember();
    void ShowTrainingProgress(int percent);
    QComboBox* MemberList() const;
    void StartWorker(int (*worker)(std::shared_ptr<CThreadParams>), std::shared_ptr<CThreadParams> params);
    void WaitForWorker();
    std::shared_ptr<CThreadParams> NewParams();

    QWidget* Control(int id) const;
    QPushButton* Button(int id) const;
    CFacePane* Pane(int slot) const;
    QLabel* NameLabel(int slot) const;
    void EnableControl(int id, bool enabled);
    void EnableMenu(int id, bool enabled);
    void EnableFiveCommands(bool enabled);
    void EnableTrainingOptions(bool enabled);
    void EmptyNameLabels();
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
    CPostBox* posts_;  // what workers hand to this thread (a child: it goes with the panel)
    CPanelSettings settings_;

    std::shared_ptr<db::CRecordset> recordset_;
    std::unique_ptr<CMemberManager> members_;      // the member list and its commands
    std::unique_ptr<CCameraControl> camera_;       // the camera list and Start Camera
    QThread* workerThread_ = nullptr;               // the worker started last, until it is joined
    std::shared_ptr<std::atomic<bool>> workerReturned_;  // set by its thread when the worker returned
    std::shared_ptr<CThreadParams> workerParams_;   // its record, while it runs
    int memberCount_ = 0;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
    int run_ = 0;                 // numbers the worker starts
    bool detecting_ = false;      // the detection button shows its running state
    bool tracking_ = false;       // the tracking button shows its running state
    bool recognitionOn_ = false;  // names may be shown
    int recognitionSession_ = 0;  // numbers the times recognition was switched on
    bool waiting_ = false;        // inside WaitForWorker
    bool collecting_ = false;     // a collection worker runs
    QString collectingName_;      // the name it collects, already in the member list
    bool training_ = false;       // the train command runs
    bool closePending_ = false;   // the window was asked to close while training ran
    CCollectPrs* collectPrs_ = nullptr;  // the collection's progress window while shown
    CTrainPrs* trainPrs_ = nullptr;      // the training's progress window while shown
};

}  // namespace vizara
