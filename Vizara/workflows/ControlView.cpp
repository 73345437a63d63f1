/*
 * Runs the control panel: it builds the controls, creates one object per workflow (camera,
 * detection, tracking, enrolment, training, options) and turns command numbers into calls on them.
 * Workers report back through the panel's posting methods, which copy their arguments into a
 * closure for the post box, so the widgets are touched on the panel's own thread. What is enabled
 * is not stored: State asks the workflows what they are doing and ApplyRules derives buttons and
 * menu items from the answer. OnInitialUpdate must follow construction, as it fills the lists and
 * reads the settings. Activities are told to stop before they are waited for, both when the camera
 * changes and when the panel goes.
 */
#include "ControlView.h"
#include "FaceGallery.h"

#include "../shell/DesktopLinks.h"
#include "../shell/Engines.h"
#include "../shell/Modal.h"
#include "../shell/PostBox.h"
#include "../shell/Views.h"
#include "../shell/VizaraDoc.h"
#include "CameraControl.h"
#include "Detection.h"
#include "Enrolment.h"
#include "PhotoEnrolment.h"
#include "MemberDatabase.h"
#include "MemberManager.h"
#include "Members.h"
#include "OptionCommands.h"
#include "PanelHost.h"
#include "PanelTemplate.h"
#include "Tracking.h"
#include "TrainingRun.h"
#include "WorkerThread.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <algorithm>


namespace vizara {

// The order of construction matters: the workflows take references to worker_, database_, members_
// and camera_, so those exist first. Several lambdas name members that are created further down
// (busy uses training_, mayEndActivities uses enrolment_). They are only stored here, and none of
// them may be called before the constructor has finished.
CControlView::CControlView(CVizaraDoc* doc, CPanelHost* host, QWidget* parent)
    : QWidget(parent), doc_(doc), host_(host), posts_(new CPostBox(this))
{
    setObjectName(QStringLiteral("103"));
    setFocusPolicy(Qt::ClickFocus);
    // Comes before the lookups below: Control finds a widget by its number among the panel's
    // direct children, so the template has to have put them there.
    BuildPanelTemplate(*this, [this](int id) { OnCmdMsg(id); }, [this](int index) { members_->OnSelected(index); });
    // The connection is asked of the host at each use instead of being kept, and a panel without a
    // host gets null. The language goes in as an address, so a value read later, as in
    // OnInitialUpdate, reaches this object too.
    database_ = std::make_unique<CMemberDatabase>(
        [this] { return host_ != nullptr ? host_->MemberDatabase() : nullptr; }, &settings_.Language, this);
    worker_ = std::make_unique<CWorkerThread>(posts_, this, &settings_, doc_);
    members_ = std::make_unique<CMemberManager>(
        qobject_cast<QComboBox*>(Control(1014)), qobject_cast<CFacePane*>(Control(1012)), this, &settings_.Language,
        [this](const std::function<void(db::CConnection&)>& use) { return database_->With(use); });
    // Null for a panel without a document; the camera control tests for that before it clears the
    // surface.
    CVideoSurface* video = doc_ != nullptr ? doc_->screenDC : nullptr;
    CCameraControl::CPanelCalls calls;
    calls.stopActivities = [this](bool cameraGone) { StopActivities(cameraGone); };
    calls.cameraStateChanged = [this](bool) { ApplyRules(); };
    // While one of these three holds, CCameraControl puts off the end of a stream and tries again
    // every 200 ms. Waiting is among them because StopActivities itself waits: a camera lost
    // during that wait must not start a second stop inside it.
    calls.busy = [this] {
        return worker_->Waiting() || training_->Running() || QApplication::activeModalWidget() != nullptr;
    };
    // Asked only when a camera already runs, and before stopActivities; false leaves the running
    // camera and its workers as they are.
    calls.mayEndActivities = [this] { return enrolment_->MayEndForCameraSwitch(); };
    camera_ = std::make_unique<CCameraControl>(qobject_cast<QComboBox*>(Control(1001)), Button(1002),
                                               video, posts_,
                                               &settings_.Language, this, std::move(calls));
    // One callback shared by the workflows: whichever of them changes state, the whole panel is
    // worked out again by ApplyRules.
    const auto changed = [this] { ApplyRules(); };
    CDetection::CControls detection{Button(1004), Button(1005), {}, {}, video};
    for (int i = 0; i < kFacePanes; ++i) {
        detection.panes[i] = Pane(i);
        detection.names[i] = NameLabel(i);
    }
    detection_ = std::make_unique<CDetection>(detection, *worker_, *database_, settings_, this, changed);
    tracking_ = std::make_unique<CTracking>(Button(1019), Pane(kTrackingPane), video, *worker_, settings_, changed);
    enrolment_ = std::make_unique<CEnrolment>(*members_, qobject_cast<QComboBox*>(Control(1014)), *worker_,
                                              *database_, settings_, video, this, changed);
    photoEnrolment_ = std::make_unique<CPhotoEnrolment>(
        *members_, *database_, settings_, this,
        [this] { return worker_->Running() || worker_->Waiting() || training_->Running(); });
    training_ = std::make_unique<CTrainingRun>(*database_, *camera_, posts_, settings_, host_, this,
                                               CTrainingRun::CPanelCalls{changed, [this](int percent) {
                                                                             emit trainingProgress(percent);
                                                                         }});
    options_ = std::make_unique<COptionCommands>(settings_, *worker_, host_, this);
}

CControlView::~CControlView()
{
    // The workers read the camera's frames and post through this panel, so they have to end while
    // both are still whole.
    StopWorkers();
    // Before the post box goes with the panel's children: the capture thread posts through it.
    camera_.reset();
}

bool CControlView::event(QEvent* event)
{
    // A caption, the font or the style changed: the controls without a layout ask their
    // parent to lay them out again, and the panel may need more room than before.
    if (event->type() == QEvent::LayoutRequest)
        KeepNeededSize();
    return QWidget::event(event);
}

// Keeps the minimum size equal to what the controls need now, and tells whoever holds the panel
// when that changes.
void CControlView::KeepNeededSize()
{
    const QSize needed = PanelTemplateNeededSize(*this);
    // Only a real change is set and announced; a layout request that leaves the need as it was
    // ends here without causing another resize.
    if (needed != minimumSize()) {
        setMinimumSize(needed);
        emit neededSizeChanged(needed);
    }
    // Done even when the needed size is the same, since a changed caption can shift controls
    // within it.
    LayOutPanelTemplate(*this);
}

void CControlView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayOutPanelTemplate(*this);
}

void CControlView::OnInitialUpdate()
{
    LayOutPanelTemplate(*this);
    SetPanelIcons(*this);
    // With the icons in place the captions' needs are known; a scroll area around the panel
    // keeps it at least this large.
    KeepNeededSize();
    // The settings are read after the scan, but what the scan has to say is said in the
    // language chosen at this start.
    settings_.Language = CSettingsStore::GetProfileInt(setting::Language);
    // Runs before the camera list is filled and may show message boxes, so start-up can pause here
    // for the user.
    ScanMemberTable();
    camera_->FillList();
    options_->ReadSettings();
}

// Takes numbers from the panel's own controls and from commands alike. commandHandled is emitted
// after the handler has returned, thus after any modal box it showed; an unknown number returns
// false and emits nothing.
bool CControlView::OnCmdMsg(int id)
{
    CEngineCalls& engines = Engines();
    switch (id) {
    case 1002: OnStartCamera(); break;
    case 1004: detection_->OnDetectButton(); break;
    case 1005: detection_->OnRecogniseButton(); break;
    case 1019: tracking_->OnButton(); break;
    case 1007: enrolment_->OnCollectButton(); break;
    // The panel's button and the menu command lead to the same handler.
    case 1027:
    case cmd::EnrolFromPhotos: photoEnrolment_->OnEnrolFromPhotos(); break;
    case cmd::EnrolFromPhotoFolder: photoEnrolment_->OnEnrolFromPhotoFolder(); break;
    case 1015: members_->OnInfo(); break;
    case 1016: OnDeleteMember(); break;
    case cmd::Train: training_->OnTrain(); break;
    case cmd::Snapshot: options_->OnSnapshot(); break;
    case cmd::VideoProperties: engines.CamgrabShowFilterPropertyPage(); break;
    case cmd::VideoParameters: engines.CamgrabParameterShowDialog(); break;
    case cmd::VideoFormat: engines.CamgrabShowVideoFormat(); break;
    case cmd::PhotoOptions: options_->OnPhotoOptions(); break;
    case cmd::FaceCount: options_->OnFaceCount(); break;
    case cmd::PcaEnergy: options_->OnPcaEnergy(); break;
    case cmd::NetworkOptions:
        // True from the options handler leads on to the training workflow, the same way as for
        // RecogniserChoice below.
        if (options_->OnNetworkOptions())
            OnClassicalChosenAgain();
        break;
    case cmd::RecogniserChoice:
        if (options_->OnRecogniserChoice())
            OnClassicalChosenAgain();
        break;
    case cmd::RestoreDefaults: options_->OnRestoreDefaults(); break;
    case cmd::Contact: OpenAddress(CLinks::Contact(), settings_.Language, this); break;
    case cmd::WebSite: OpenAddress(CLinks::WebSite(), settings_.Language, this); break;
    case cmd::Forum: OpenAddress(CLinks::Forum(), settings_.Language, this); break;
    case cmd::Help: OnHelp(); break;
    default:
        return false;
    }
    emit commandHandled(id);
    return true;
}

void CControlView::StopWorkers()
{
    // The switches go first: waiting before the workers are told to stop could last for ever.
    // Names are silenced before the wait too, so that late results find detection already quiet.
    worker_->ClearSwitches();
    detection_->SilenceNames();
    worker_->Wait();
}

bool CControlView::WithMemberDatabase(const std::function<void(db::CConnection&)>& use) { return database_->With(use); }
void CControlView::ShowDatabaseFailure(const QString& failure) { database_->ShowFailure(failure); }
void CControlView::ShowDatabaseEmpty() { database_->ShowEmpty(); }
int CControlView::MemberCount() const { return database_->Members(); }
bool CControlView::WorkerRunning() const { return worker_->Running(); }
bool CControlView::CanClose() { return training_->CanClose(); }
bool CControlView::Training() const { return training_->Running(); }

void CControlView::OnClassicalChosenAgain()
{
    // The reason why Train is greyed is worked out at this moment, from the same rule that
    // explains the menu item in ApplyRules.
    training_->OnClassicalChosen(PanelGreyedReason(cmd::Train, State(), settings_.Language));
}

void CControlView::OnHelp()
{
    // Looked up in the current directory, the working folder.
    OpenHelp(QDir::current().absoluteFilePath(QStringLiteral("VizaraHelp.html")), settings_.Language,
             host_ != nullptr ? host_->HelpView() : nullptr, this);
}

// A control's object name is its number in decimal. Only direct children count, so a widget of the
// same name inside a dialog or a nested control is not found; an absent number gives null.
QWidget* CControlView::Control(int id) const { return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly); }
QPushButton* CControlView::Button(int id) const { return qobject_cast<QPushButton*>(Control(id)); }
// Face panes are numbered from 1021 and their name labels from 1024, so slot 2 is pane 1023 with
// label 1026. Slot 3 would already give 1024, the first label: the numbering has room for three
// slots. The tracking pane stands apart as 1018.
CFacePane* CControlView::Pane(int slot) const
{
    return qobject_cast<CFacePane*>(Control(slot == kTrackingPane ? 1018 : 1021 + slot));
}
QLabel* CControlView::NameLabel(int slot) const { return qobject_cast<QLabel*>(Control(1024 + slot)); }

void CControlView::ScanMemberTable()
{
    // Start-up ends before the panel exists when the database cannot be opened; a panel
    // without the program around it (a test of its dialogs) has no members.
    if (!database_->IsOpen())
        return;
    // An earlier version's descriptor file, bound to no database, is never read again.
    RemoveFormerGalleryFile();
    database_->With([&](db::CConnection& connection) {
        std::vector<MemberRef> found;
        // The scan returns the member count and fills found in the same pass. The members are
        // listed first, and the notes on missing pictures and photos come after, so the list is
        // complete while a message is open.
        database_->SetMembers(ScanMembers(connection, nullptr, &found));
        for (const MemberRef& member : found)
            members_->Add(member);
        members_->ReportMembersWithoutPictures(found);
        const QString photos = MissingPhotosNote(found, settings_.Language);
        if (!photos.isEmpty())
            ShowMessage(photos, Pick(settings_.Language, "提示", "Note"), MessageIcon::Warning, this);
    });
}

void CControlView::OnStartCamera()
{
    camera_->OnStart();
    // The button goes grey under the focus, which would pass on to the member list's text
    // field and make the menu's Ctrl+C copy text there; the panel itself takes it instead.
    setFocus(Qt::OtherFocusReason);
}

// CCameraControl calls this before it starts another camera (false) and after one has gone by
// itself (true). All activities are told to stop first, so that a single wait covers whichever
// worker is running.
void CControlView::StopActivities(bool cameraGone)
{
    detection_->Stop();
    if (tracking_->Tracking())
        tracking_->Stop();
    enrolment_->Leave(cameraGone);  // its end, delivered in the wait, puts the panel back
    worker_->Wait();
}

// A fresh snapshot on each call, so there is no second copy of these flags to fall out of step
// with the workflows.
CPanelState CControlView::State() const
{
    CPanelState state;
    state.camera = camera_->Running();
    state.detecting = detection_->Detecting();
    state.recognising = detection_->Recognising();
    state.tracking = tracking_->Tracking();
    state.collecting = enrolment_->Collecting();
    state.training = training_->Running();
    return state;
}

// Sets each ruled control and menu item from one snapshot, whatever its state was before, so it
// can be called at any time and any number of times. A number in kRuledControls needs a control of
// that name in the template, as the lookup's result is used directly.
void CControlView::ApplyRules()
{
    const CPanelState state = State();
    for (const int id : kRuledControls)
        Control(id)->setEnabled(PanelEnabled(id, state));
    Control(1001)->setEnabled(PanelEnabled(1001, state));
    // Two conditions meet here: the panel's rule, and whether a start would do anything. With
    // entry 0 running and chosen the button is grey; with entry 1 chosen instead, StartWanted is
    // true and the rule decides. CCameraControl calls back here after setting the button itself,
    // so this result stands.
    Button(1002)->setEnabled(PanelEnabled(1002, state) && camera_->StartWanted());
    if (host_ != nullptr) {
        for (const int id : kRuledCommands)
            host_->EnableMenuItem(id, PanelEnabled(id, state));
        host_->ExplainMenuItem(cmd::Train, PanelGreyedReason(cmd::Train, state, settings_.Language),
                               Pick(settings_.Language, "提示", "Note"));
    }
}

// ---- the workers' posts --------------------------------------------------------------------

void CControlView::ShowPane(int pane, const QImage& picture)
{
    // A null picture leaves the pane showing what it had; emptying it is ErasePane's work.
    if (picture.isNull())
        return;
    // The closure holds its own QImage, which shares the pixels until one side writes to them, so
    // the worker may let go of its picture at once.
    posts_->Post([this, pane, picture] { Pane(pane)->SetPicture(picture); });
}

void CControlView::ErasePane(int pane) { posts_->Post([this, pane] { detection_->EmptyPane(pane); }); }

void CControlView::ShowName(int label, const QString& name, int session, bool stranger, const QString& sureness)
{
    posts_->Post([this, label, name, session, stranger, sureness] {
        detection_->ShowName(label, name, session, stranger, sureness);
    });
}

void CControlView::ShowBoxes(int run, const std::vector<QRect>& boxes)
{
    // Boxes carry nothing but the run number to tell which activity they belong to, so all three
    // get them together with that number.
    posts_->Post([this, run, boxes] {
        detection_->ShowBoxes(run, boxes);
        tracking_->ShowBoxes(run, boxes);
        enrolment_->ShowBoxes(run, boxes);
    });
}

// The worker's end, posted after this, says what the panel does now.
void CControlView::EnableMenuCommands() { posts_->Post([this] { ApplyRules(); }); }

void CControlView::DetectionEnded(int run, const QString& failure)
{
    // The failure text is copied into the closure, since the worker may be gone when it runs.
    // workerEnded follows OnEnded, so a listener finds the workflow's state already updated.
    posts_->Post([this, run, failure] {
        detection_->OnEnded(run, failure);
        emit workerEnded();
    });
}

void CControlView::TrackingEnded(int run, bool lostAtBorder)
{
    posts_->Post([this, run, lostAtBorder] {
        tracking_->OnEnded(run, lostAtBorder);
        emit workerEnded();
    });
}

void CControlView::CollectionProgress(int run, int percent)
{
    posts_->Post([this, run, percent] { enrolment_->ShowProgress(run, percent); });
}
void CControlView::CollectionHint(int run, int hint) { posts_->Post([this, run, hint] { enrolment_->ShowHint(run, hint); }); }
// Progress arrives here from the training side and is posted on; the signal of nearly the same
// name is emitted by the callback given to training_ in the constructor.
void CControlView::TrainingProgress(int percent) { posts_->Post([this, percent] { training_->ShowProgress(percent); }); }

void CControlView::CollectionEnded(int run, bool stored, int members, long long memberId, const QString& failure)
{
    posts_->Post([this, run, stored, members, memberId, failure] {
        // Unlike the two ends above, this one is announced only when the enrolment returns true
        // for it.
        if (enrolment_->OnEnded(run, stored, members, memberId, failure))
            emit workerEnded();
    });
}

// ---- member deletion -----------------------------------------------------------------------

void CControlView::OnDeleteMember()
{
    // False leaves the count and the stored setting untouched.
    if (!members_->OnDelete())
        return;
    const int language = settings_.Language;
    // Counts down without another scan and never below zero: 5 becomes 4, while 0 would give -1
    // and stays 0. The result is written to the settings at once.
    database_->SetMembers(std::max(database_->Members() - 1, 0));
    CSettingsStore::WriteProfileInt(setting::RecordNum, database_->Members());

    // The deep recogniser forgot the member with its record: nothing to train.
    if (settings_.Recogniser == 1)
        return;
    // Answer 1 means more deletions will follow, so training waits and a reminder is shown
    // instead. Any other answer starts training now; several deletions in a row can thus share one
    // training at the end.
    if (ShowMessage(Pick(language, "是否继续删除成员删除?", "Continue to delete?"), Pick(language, "确认", "Question"),
                    MessageIcon::Question, this) != 1)
        training_->OnTrain();
    else
        ShowMessage(Pick(language, "如果不再删除成员, 请勿忘训练样本, 以避免识别错误!",
                         "If you don't continue to delete member, don't forget to train samples!"),
                    Pick(language, "提示", "Note"), MessageIcon::Warning, this);
}

}  // namespace vizara
