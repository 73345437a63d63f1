#include "ControlView.h"

#include "../shell/DesktopLinks.h"
#include "../shell/Dialogs.h"
#include "../shell/Engines.h"
#include "../shell/Modal.h"
#include "../shell/PostBox.h"
#include "../shell/VizaraApp.h"
#include "../shell/MainFrame.h"
#include "../shell/Views.h"
#include "../shell/VizaraDoc.h"
#include "CameraControl.h"
#include "Database.h"
#include "MemberManager.h"
#include "Members.h"
#include "ModelStore.h"
#include "PanelIcons.h"
#include "Training.h"
#include "Workers.h"

#include <QComboBox>
#include <QLineEdit>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QApplication>
#include <QPushButton>
#include <QThread>
#include <QUrl>

#include <atomic>

namespace vizara {

QRect ScaleControlRect(const QRect& r, double sx, double sy, bool keepHeight)
{
    return QRect(static_cast<int>(sx * r.x() + 0.5), static_cast<int>(sy * r.y() + 0.5),
                 static_cast<int>(sx * r.width() + 0.5), keepHeight ? r.height() : static_cast<int>(sy * r.height() + 0.5));
}

namespace {

const char* const kTemplate = "Dialog103";

enum class Kind { Group, Combo, EditCombo, Button, Frame, Label };
struct CControl {
    int id;
    Kind kind;
    const char* caption;
    QRect rect;  // in the 1024 × 768 design
    bool enabled;
};

// The right column template 103 is drawn for: a 1024-pixel frame's, as high as its lowest
// group needs.
const QSize kDesignPanel(399, 692);

// Template 103, laid out for the 399-pixel-wide right column of a 1024-pixel screen. Every
// button is wide enough for its 32 × 32 icon and its longest caption in either language
// ("Start Recognition", "Delete Member"), with room to spare for a wider font: the two member
// buttons lie under each other beside the photo, which a row of two could not give them.
const CControl kTemplate103[] = {
    {1000, Kind::Group, "摄像头设备", {8, 6, 383, 64}, true},
    {1001, Kind::Combo, nullptr, {20, 30, 204, 26}, true},
    {1002, Kind::Button, "启动摄像头", {232, 26, 150, 34}, true},
    {1003, Kind::Group, "人脸检测识别", {8, 76, 383, 64}, true},
    {1004, Kind::Button, "启动检测", {20, 98, 176, 34}, false},
    {1005, Kind::Button, "启动识别", {206, 98, 176, 34}, false},
    {1006, Kind::Group, "人脸采集", {8, 146, 383, 64}, true},
    {1007, Kind::Button, "采集人脸", {20, 168, 176, 34}, false},
    {1008, Kind::Group, "成员数据库", {8, 216, 383, 140}, true},
    {1012, Kind::Frame, nullptr, {20, 238, 96, 108}, true},
    {1014, Kind::EditCombo, nullptr, {126, 240, 256, 26}, true},
    {1015, Kind::Button, "成员信息", {126, 274, 256, 34}, true},
    {1016, Kind::Button, "删除成员", {126, 312, 256, 34}, true},
    {1017, Kind::Group, "人脸跟踪", {8, 362, 383, 140}, true},
    {1018, Kind::Frame, nullptr, {20, 384, 144, 108}, true},
    {1019, Kind::Button, "启动跟踪", {238, 421, 144, 34}, false},
    {1020, Kind::Group, "人脸检测识别结果", {8, 508, 383, 176}, true},
    {1021, Kind::Frame, nullptr, {20, 532, 114, 114}, true},
    {1022, Kind::Frame, nullptr, {142, 532, 114, 114}, true},
    {1023, Kind::Frame, nullptr, {264, 532, 114, 114}, true},
    {1024, Kind::Label, nullptr, {20, 652, 114, 22}, true},
    {1025, Kind::Label, nullptr, {142, 652, 114, 22}, true},
    {1026, Kind::Label, nullptr, {264, 652, 114, 22}, true},
};

// The five commands that need the camera to themselves or the recogniser's engines: snapshot,
// train and the three camera dialogs.
const int kFiveCommands[] = {cmd::Snapshot, cmd::Train, cmd::VideoProperties, cmd::VideoParameters, cmd::VideoFormat};

// Toggle buttons keep their state in their caption; either language's idle caption means idle.
struct CToggle {
    const char* idleChinese;
    const char* idleEnglish;
    const char* runningChinese;
    const char* runningEnglish;
    int idleIcon;
    int runningIcon;
};
const CToggle kDetectToggle{"启动检测", "Start Detection", "停止检测", "Stop Detection", 138, 131};
const CToggle kRecogniseToggle{"启动识别", "Start Recognition", "停止识别", "Stop Recognition", 139, 136};
const CToggle kTrackToggle{"启动跟踪", "Start Tracking", "停止跟踪", "Stop Tracking", 140, 137};

// Idle icons of the seven buttons.
const std::pair<int, int> kButtonIcons[] = {{1002, 142}, {1004, 138}, {1005, 139}, {1019, 140},
                                            {1015, 135}, {1016, 133}, {1007, 132}};

// Waits until a thread's function has returned, dispatching meanwhile what the thread posts
// (its updates, its message boxes) but no user input. The function stores `returned` last:
// QThread::wait learns of the end through a lock inside Qt that ThreadSanitizer cannot see,
// whereas this flag orders everything the thread did before what the waiter does next.
void WaitDispatching(QThread& thread, const std::atomic<bool>& returned)
{
    while (!returned.load(std::memory_order_acquire)) {
        thread.wait(QDeadlineTimer(20));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    thread.wait();
}

bool ShowsIdle(const QPushButton* button, const CToggle& toggle)
{
    const QString text = button->text();
    return text == QString::fromUtf8(toggle.idleChinese) || text == QString::fromUtf8(toggle.idleEnglish);
}

void SetIdle(QPushButton* button, const CToggle& toggle, int language)
{
    button->setText(Pick(language, toggle.idleChinese, toggle.idleEnglish));
    button->setIcon(PanelIcon(toggle.idleIcon));
}

void SetRunning(QPushButton* button, const CToggle& toggle, int language)
{
    button->setText(Pick(language, toggle.runningChinese, toggle.runningEnglish));
    button->setIcon(PanelIcon(toggle.runningIcon));
}

}  // namespace

CFacePane::CFacePane(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Sunken);
}

void CFacePane::SetPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

void CFacePane::Erase()
{
    picture_ = QImage();
    update();
}

void CFacePane::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(rect(), picture_);
}

CControlView::CControlView(CVizaraDoc* doc, CMainFrame* frame, QWidget* parent)
    : QWidget(parent), doc_(doc), frame_(frame), posts_(new CPostBox(this))
{
    setObjectName(QStringLiteral("103"));
    setFocusPolicy(Qt::ClickFocus);
    BuildTemplate();
    members_ = std::make_unique<CMemberManager>(
        MemberList(), qobject_cast<CFacePane*>(Control(1012)), this, &settings_.Language,
        [this](const std::function<void(db::CConnection&)>& use) { return WithMemberDatabase(use); });
    CCameraControl::CPanelCalls calls;
    calls.stopActivities = [this] { StopActivities(); };
    calls.cameraStateChanged = [this](bool running) { ShowCameraState(running); };
    calls.busy = [this] { return waiting_ || training_ || QApplication::activeModalWidget() != nullptr; };
    camera_ = std::make_unique<CCameraControl>(qobject_cast<QComboBox*>(Control(1001)), Button(1002),
                                               doc_ != nullptr ? doc_->screenDC : nullptr, posts_,
                                               &settings_.Language, this, std::move(calls));
}

CControlView::~CControlView()
{
    StopWorkers();
    // Before the post box goes with the panel's children: the capture thread posts through it.
    camera_.reset();
}

void CControlView::BuildTemplate()
{
    for (const CControl& c : kTemplate103) {
        QWidget* w = nullptr;
        const QString caption = c.caption != nullptr ? Res(kTemplate, c.caption) : QString();
        switch (c.kind) {
        case Kind::Group:
            w = new QGroupBox(caption, this);
            break;
        case Kind::Combo:
            w = new QComboBox(this);
            break;
        case Kind::EditCombo: {
            auto* combo = new QComboBox(this);
            combo->setEditable(true);
            // Entries come from the member table only; typing names a member, it adds none.
            combo->setInsertPolicy(QComboBox::NoInsert);
            connect(combo, &QComboBox::activated, this, [this](int index) { members_->OnSelected(index); });
            w = combo;
            break;
        }
        case Kind::Button: {
            auto* button = new QPushButton(caption, this);
            button->setDefault(c.id == 1002);
            const int id = c.id;
            connect(button, &QPushButton::clicked, this, [this, id] { OnCmdMsg(id); });
            w = button;
            break;
        }
        case Kind::Frame: {
            if (c.id == 1012 || c.id == 1018 || (c.id >= 1021 && c.id <= 1023)) {
                w = new CFacePane(this);
                break;
            }
            auto* frame = new QFrame(this);
            frame->setFrameShape(QFrame::Box);
            frame->setFrameShadow(QFrame::Sunken);
            w = frame;
            break;
        }
        case Kind::Label: {
            auto* label = new QLabel(this);
            label->setAlignment(Qt::AlignCenter);
            w = label;
            break;
        }
        }
        w->setObjectName(QString::number(c.id));
        w->setGeometry(c.rect);
        w->setEnabled(c.enabled);
    }
    // Group boxes are frames behind the controls they hold.
    for (const CControl& c : kTemplate103)
        if (c.kind == Kind::Group)
            findChild<QWidget*>(QString::number(c.id))->lower();
}

void CControlView::LayOutControls()
{
    // Scaled to the column the panel really gets: the frame fits into what the desktop leaves
    // free, so the column is narrower than the screen's share, and a group wider than the
    // column would lose its right border under its buttons.
    const QSize area = size().isEmpty() ? kDesignPanel : size();
    const double sx = area.width() / double(kDesignPanel.width());
    const double sy = area.height() / double(kDesignPanel.height());
    for (const CControl& c : kTemplate103) {
        const bool combo = c.kind == Kind::Combo || c.kind == Kind::EditCombo;
        Control(c.id)->setGeometry(ScaleControlRect(c.rect, sx, sy, combo));
    }
}

void CControlView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayOutControls();
}

void CControlView::OnInitialUpdate()
{
    LayOutControls();

    for (const auto& [id, icon] : kButtonIcons) {
        QPushButton* button = Button(id);
        button->setIcon(PanelIcon(icon));
        button->setIconSize(QSize(32, 32));
    }
    recordset_ = std::make_shared<db::CRecordset>();
    ScanMemberTable();
    camera_->FillList();

    ReadPanelSettings(settings_);
    CEngineCalls& engines = Engines();
    // The library cannot see the program's language; its messages follow it all the same.
    engines.CamgrabSetLanguage(settings_.Language);
    engines.ProjexSetEnergy(&settings_.PCAEnergy);
    const int dimC = CSettingsStore::GetProfileInt(setting::DimentionC);
    const int dimR = CSettingsStore::GetProfileInt(setting::DimentionR);
    engines.ProjexSetPara(64, 64, dimR, dimC);
    engines.NeuroxSetAlpha(&settings_.ImpulseGene);
    engines.NeuroxSetEta(&settings_.StudySpeed);
    engines.NeuroxSetCell(&settings_.Cell);
}

bool CControlView::OnCmdMsg(int id)
{
    CEngineCalls& engines = Engines();
    switch (id) {
    case 1002: OnStartCamera(); break;
    case 1004: OnDetectButton(); break;
    case 1005: OnRecogniseButton(); break;
    case 1019: OnTrackButton(); break;
    case 1007: OnCollectButton(); break;
    case 1015: members_->OnInfo(); break;
    case 1016: OnDeleteMember(); break;
    case cmd::Train: OnTrain(); break;
    case cmd::Snapshot: OnSnapshot(); break;
    case cmd::VideoProperties: engines.CamgrabShowFilterPropertyPage(); break;
    case cmd::VideoParameters: engines.CamgrabParameterShowDialog(); break;
    case cmd::VideoFormat: engines.CamgrabShowVideoFormat(); break;
    case cmd::PhotoOptions: OnPhotoOptions(); break;
    case cmd::FaceCount: OnFaceCount(); break;
    case cmd::PcaEnergy: OnPcaEnergy(); break;
    case cmd::NetworkOptions: OnNetworkOptions(); break;
    case cmd::RestoreDefaults: OnRestoreDefaults(); break;
    case cmd::Contact: OnOpenAddress(CLinks::Contact()); break;
    case cmd::WebSite: OnOpenAddress(CLinks::WebSite()); break;
    case cmd::Forum: OnOpenAddress(CLinks::Forum()); break;
    case cmd::Help: OnHelp(); break;
    default:
        return false;
    }
    emit commandHandled(id);
    return true;
}

void CControlView::StopWorkers()
{
    if (workerParams_ != nullptr) {
        workerParams_->recognizeOn = 0;
        workerParams_->detectRun = 0;
        workerParams_->trackRun = 0;
        workerParams_->collectRun = 0;
    }
    recognitionOn_ = false;
    WaitForWorker();
}

bool CControlView::WithMemberDatabase(const std::function<void(db::CConnection&)>& use)
{
    try {
        CVizaraApp* app = CVizaraApp::Instance();
        db::CConnection* connection = app != nullptr ? app->Connection() : nullptr;
        if (connection == nullptr || !connection->IsOpen())
            throw db::CDatabaseError("The member database is not open");
        use(*connection);
        return true;
    } catch (const db::CDatabaseError& error) {
        ShowDatabaseFailure(QString::fromUtf8(error.what()));
        return false;
    }
}

void CControlView::ShowDatabaseFailure(const QString& failure)
{
    const int language = settings_.Language;
    ShowMessage(Pick(language, "成员数据库无法使用：", "The member database cannot be used: ") + failure,
                Pick(language, "错误", "Error"), MessageIcon::Error, this);
}

void CControlView::ShowDatabaseEmpty()
{
    const int language = settings_.Language;
    ShowMessage(Pick(language, "数据库为空, 请先采集人脸!", "Database is NULL! First, collect faces."),
                Pick(language, "提示", "Information"), MessageIcon::Warning, this);
}

void CControlView::OnSnapshot()
{
    Engines().CamgrabSnapStill(settings_.PhotoPath.toUtf8().constData(), settings_.PhotoMode, settings_.PhotoColor);
}

void CControlView::OnPhotoOptions()
{
    CPhotoEdit dialog(this);
    dialog.folderPath = settings_.PhotoPath;
    if (settings_.PhotoMode != 0)
        dialog.modeChoice = 1;
    dialog.colorChoice = settings_.PhotoColor != 0 ? 1 : 0;
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    settings_.PhotoMode = dialog.modeChoice;
    settings_.PhotoColor = dialog.colorChoice;
    settings_.PhotoPath = dialog.folderPath;
    CSettingsStore::WriteProfileInt(setting::PhotoMode, settings_.PhotoMode);
    CSettingsStore::WriteProfileInt(setting::PhotoColor, settings_.PhotoColor);
    CSettingsStore::WriteProfileString(setting::PhotoPath, settings_.PhotoPath);
}

void CControlView::OnFaceCount()
{
    CPerNum dialog(this);
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    settings_.PerNum = dialog.sliderPos + 1;
    CSettingsStore::WriteProfileInt(setting::PerNum, settings_.PerNum);
    if (workerParams_ != nullptr)
        workerParams_->perNum = settings_.PerNum;
}

void CControlView::OnPcaEnergy()
{
    CPCADlg dialog(this);
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    settings_.PCAEnergy = dialog.sliderPos + 80;
    CSettingsStore::WriteProfileInt(setting::PCAEnergy, settings_.PCAEnergy);
    Engines().ProjexSetEnergy(&settings_.PCAEnergy);
}

void CControlView::OnNetworkOptions()
{
    CNeuroxDlg dialog(this);
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    using S = CSettingsStore;
    S::WriteProfileInt(setting::ImpulseGene, settings_.ImpulseGene = dialog.impulsePos + 80);
    S::WriteProfileInt(setting::StudySpeed, settings_.StudySpeed = dialog.speedPos + 10);
    S::WriteProfileInt(setting::Epoch, settings_.Epoch = dialog.epochPos + 1);
    S::WriteProfileInt(setting::StopGene, settings_.StopGene = dialog.stopPos);
    S::WriteProfileInt(setting::Cell, settings_.Cell = dialog.cellPos + 1);
    S::WriteProfileInt(setting::RejectStranger, settings_.RejectStranger = dialog.rejectStranger != 0 ? 1 : 0);
    if (workerParams_ != nullptr)
        workerParams_->rejectStranger = settings_.RejectStranger;
    CEngineCalls& engines = Engines();
    engines.NeuroxSetAlpha(&settings_.ImpulseGene);
    engines.NeuroxSetEta(&settings_.StudySpeed);
    engines.NeuroxSetCell(&settings_.Cell);
}

void CControlView::OnRestoreDefaults()
{
    WriteDefaultSettings(settings_);
    if (workerParams_ != nullptr)
        workerParams_->rejectStranger = settings_.RejectStranger;
    CEngineCalls& engines = Engines();
    engines.ProjexSetEnergy(&settings_.PCAEnergy);
    engines.NeuroxSetAlpha(&settings_.ImpulseGene);
    engines.NeuroxSetEta(&settings_.StudySpeed);
    engines.NeuroxSetCell(&settings_.Cell);
}

void CControlView::OnOpenAddress(const QString& address)
{
    OpenAddress(address, settings_.Language, this);
}

void CControlView::OnHelp()
{
    // Looked up in the current directory, the working folder.
    OpenHelp(QDir::current().absoluteFilePath(QStringLiteral("VizaraHelp.html")), settings_.Language,
             frame_ != nullptr ? frame_->webView : nullptr, this);
}

// ---- controls and menu ---------------------------------------------------------------------

QWidget* CControlView::Control(int id) const { return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly); }
QPushButton* CControlView::Button(int id) const { return qobject_cast<QPushButton*>(Control(id)); }
CFacePane* CControlView::Pane(int slot) const
{
    return qobject_cast<CFacePane*>(Control(slot == kTrackingPane ? 1018 : 1021 + slot));
}
QLabel* CControlView::NameLabel(int slot) const { return qobject_cast<QLabel*>(Control(1024 + slot)); }

void CControlView::EnableControl(int id, bool enabled)
{
    // A worker's end may be delivered after its camera went away; what needs one stays grey.
    if (enabled && NeedsCamera(id) && !camera_->Running())
        return;
    if (QWidget* w = Control(id))
        w->setEnabled(enabled);
}

void CControlView::EnableMenu(int id, bool enabled)
{
    if (enabled && NeedsCamera(id) && !camera_->Running())
        return;
    if (frame_ != nullptr)
        frame_->EnableMenuItem(id, enabled);
}

void CControlView::EnableFiveCommands(bool enabled)
{
    for (const int id : kFiveCommands)
        EnableMenu(id, enabled);
}

void CControlView::EnableTrainingOptions(bool enabled)
{
    // A training sizes the projection and the network from these settings while it runs; a
    // change midway would give a model that no longer fits them.
    for (const int id : {cmd::PcaEnergy, cmd::NetworkOptions, cmd::RestoreDefaults})
        EnableMenu(id, enabled);
}

void CControlView::EmptyNameLabels()
{
    for (int i = 0; i < kFacePanes; ++i) {
        NameLabel(i)->clear();
        NameLabel(i)->setToolTip(QString());
    }
}

// ---- start-up ------------------------------------------------------------------------------

void CControlView::ScanMemberTable()
{
    // Start-up ends before the panel exists when the database cannot be opened; a panel
    // without the program around it (a test of its dialogs) has no members.
    CVizaraApp* app = CVizaraApp::Instance();
    if (app == nullptr || app->Connection() == nullptr || !app->Connection()->IsOpen())
        return;
    WithMemberDatabase([&](db::CConnection& connection) {
        std::vector<MemberRef> found;
        memberCount_ = ScanMembers(connection, nullptr, &found);
        for (const MemberRef& member : found)
            members_->Add(member);
        members_->ReportMembersWithoutPictures(found);
    });
}

void CControlView::OnStartCamera()
{
    camera_->OnStart();
    // The button goes grey under the focus, which would pass on to the member list's text
    // field and make the menu's Ctrl+C copy text there; the panel itself takes it instead.
    setFocus(Qt::OtherFocusReason);
}

void CControlView::ShowCameraState(bool running)
{
    for (const int id : {1019, 1004, 1007})
        EnableControl(id, running);
    EnableControl(1005, false);
    for (const int id : {cmd::Snapshot, cmd::VideoProperties, cmd::VideoParameters, cmd::VideoFormat})
        EnableMenu(id, running);
}

bool CControlView::NeedsCamera(int id)
{
    switch (id) {
    case 1004:
    case 1005:
    case 1007:
    case 1019:
    case cmd::Snapshot:
    case cmd::VideoProperties:
    case cmd::VideoParameters:
    case cmd::VideoFormat:
        return true;
    default:
        return false;
    }
}

void CControlView::StopActivities()
{
    if (recognitionOn_)
        StopRecognition();
    if (detecting_)
        StopDetection();
    if (tracking_)
        StopTracking();
    if (collecting_ && workerParams_ != nullptr)
        workerParams_->collectRun = 0;  // its end, delivered in the wait, puts the panel back
    WaitForWorker();
}

// ---- workers -------------------------------------------------------------------------------

std::shared_ptr<CThreadParams> CControlView::NewParams()
{
    auto params = std::make_shared<CThreadParams>();
    params->run = ++run_;
    params->sink = this;
    params->language = settings_.Language;
    params->perNum = settings_.PerNum;
    params->rejectStranger = settings_.RejectStranger;
    if (doc_ != nullptr) {
        params->videoRect = doc_->screenRect;
        params->videoDC = doc_->screenDC;
    }
    videoWidth_ = Engines().CamgrabVideoWidth();
    videoHeight_ = Engines().CamgrabVideoHeight();
    params->videoWidth = videoWidth_;
    params->videoHeight = videoHeight_;
    return params;
}

void CControlView::StartWorker(int (*worker)(std::shared_ptr<CThreadParams>), std::shared_ptr<CThreadParams> params)
{
    WaitForWorker();  // a worker that ended by itself is joined before the next starts
    workerParams_ = params;
    auto returned = std::make_shared<std::atomic<bool>>(false);
    workerReturned_ = returned;
    workerThread_ = QThread::create([worker, params = std::move(params), returned]() mutable {
        worker(std::move(params));
        returned->store(true, std::memory_order_release);
    });
    workerThread_->start(QThread::NormalPriority);
}

void CControlView::WaitForWorker()
{
    if (waiting_ || workerThread_ == nullptr)
        return;
    waiting_ = true;
    // The worker may be waiting for this thread (a message box, a queued update): keep
    // dispatching, but no user input, so nothing new starts meanwhile.
    WaitDispatching(*workerThread_, *workerReturned_);
    // What the worker posted before it ended lands now, before the panel moves on.
    posts_->Deliver();
    delete workerThread_;
    workerThread_ = nullptr;
    workerReturned_.reset();
    workerParams_.reset();
    waiting_ = false;
}

void CControlView::ShowPane(int pane, const QImage& picture)
{
    if (picture.isNull())
        return;
    posts_->Post([this, pane, picture] { Pane(pane)->SetPicture(picture); });
}

void CControlView::ErasePane(int pane)
{
    posts_->Post([this, pane] { Pane(pane)->Erase(); });
}

void CControlView::ShowName(int label, const QString& name, int session)
{
    posts_->Post(
        [this, label, name, session] {
            // A name computed before recognition went off never reaches the label.
            if (recognitionOn_ && session == recognitionSession_) {
                // A name longer than the pane ends in "…"; the whole name is the tooltip.
                QLabel* target = NameLabel(label);
                target->setText(target->fontMetrics().elidedText(name, Qt::ElideRight, target->width()));
                target->setToolTip(name);
            }
        });
}

void CControlView::EnableMenuCommands()
{
    posts_->Post([this] { EnableFiveCommands(true); });
}

void CControlView::DetectionEnded(int run, const QString& failure)
{
    posts_->Post(
        [this, run, failure] {
            if (run == run_ && detecting_) {
                // The worker ended by itself (its database failed): the panel stops too.
                detecting_ = false;
                ShowDetectionStopped();
                WaitForWorker();
            }
            if (!failure.isEmpty())
                ShowDatabaseFailure(failure);
            emit workerEnded();
        });
}

void CControlView::TrackingEnded(int run, bool lostAtBorder)
{
    posts_->Post(
        [this, run, lostAtBorder] {
            if (run == run_) {
                if (lostAtBorder && tracking_) {
                    tracking_ = false;
                    SetIdle(Button(1019), kTrackToggle, settings_.Language);
                    Pane(kTrackingPane)->Erase();
                }
                EnableControl(1007, true);
                EnableControl(1004, true);
                if (!tracking_)
                    WaitForWorker();
            }
            emit workerEnded();
        });
}

// ---- detection and recognition -------------------------------------------------------------

void CControlView::OnDetectButton()
{
    if (ShowsIdle(Button(1004), kDetectToggle))
        StartDetection();
    else
        StopDetection();
}

void CControlView::StartDetection()
{
    SetRunning(Button(1004), kDetectToggle, settings_.Language);
    EnableControl(1019, false);
    EnableControl(1005, true);
    for (const int id : {1007, 1016, 1015, 1014})
        EnableControl(id, false);
    EnableFiveCommands(false);

    std::shared_ptr<CThreadParams> params = NewParams();
    for (int i = 0; i < kFacePanes; ++i)
        params->paneRects[i] = Pane(i)->rect();
    params->memberCount = memberCount_;
    params->cell = settings_.Cell;
    params->recordset = recordset_;
    CVizaraApp* app = CVizaraApp::Instance();
    params->connection = app != nullptr ? app->Connection() : nullptr;
    params->detectRun = 1;
    detecting_ = true;
    StartWorker(&DetectionWorker, std::move(params));
}

void CControlView::ShowDetectionStopped()
{
    SetIdle(Button(1004), kDetectToggle, settings_.Language);
    EnableControl(1004, true);
    EnableControl(1019, true);
    EnableControl(1005, false);
    for (const int id : {1007, 1016, 1015, 1014})
        EnableControl(id, true);
    if (recognitionOn_) {
        recognitionOn_ = false;
        SetIdle(Button(1005), kRecogniseToggle, settings_.Language);
        EmptyNameLabels();
    }
    for (int i = 0; i < kFacePanes; ++i)
        Pane(i)->Erase();
}

void CControlView::StopDetection()
{
    detecting_ = false;
    SetIdle(Button(1004), kDetectToggle, settings_.Language);
    EnableControl(1019, true);
    EnableControl(1005, false);
    for (const int id : {1007, 1016, 1015, 1014})
        EnableControl(id, true);
    if (workerParams_ != nullptr)
        workerParams_->detectRun = 0;
    WaitForWorker();
    for (int i = 0; i < kFacePanes; ++i)
        Pane(i)->Erase();
}

void CControlView::OnRecogniseButton()
{
    if (ShowsIdle(Button(1005), kRecogniseToggle))
        StartRecognition();
    else
        StopRecognition();
}

void CControlView::StartRecognition()
{
    const int language = settings_.Language;
    if (memberCount_ == 0) {
        ShowDatabaseEmpty();
        return;
    }
    // A model trained on other members, of other dimensions, or damaged would name faces after
    // the wrong records: recognition waits for a training instead, and says why.
    CModelCheck check;
    const bool read = WithMemberDatabase([&](db::CConnection& connection) {
        check = CheckStoredModel(MemberKeys(connection), CSettingsStore::GetProfileInt(setting::DimentionR),
                                 CSettingsStore::GetProfileInt(setting::DimentionC), settings_.Cell);
    });
    if (!read)
        return;
    if (check.fit != ModelFit::Fits) {
        ShowMessage(ModelCheckMessage(check, language), Pick(language, "提示", "Information"), MessageIcon::Warning,
                    this);
        return;
    }
    SetRunning(Button(1005), kRecogniseToggle, language);
    EnableControl(1004, false);
    recognitionOn_ = true;
    ++recognitionSession_;
    if (workerParams_ != nullptr) {
        workerParams_->recognitionSession = recognitionSession_;
        workerParams_->recognizeOn = 1;
    }
}

void CControlView::StopRecognition()
{
    SetIdle(Button(1005), kRecogniseToggle, settings_.Language);
    EnableControl(1004, true);
    recognitionOn_ = false;
    if (workerParams_ != nullptr)
        workerParams_->recognizeOn = 0;
    EmptyNameLabels();
}

// ---- tracking ------------------------------------------------------------------------------

void CControlView::OnTrackButton()
{
    if (ShowsIdle(Button(1019), kTrackToggle))
        StartTracking();
    else
        StopTracking();
}

void CControlView::StartTracking()
{
    SetRunning(Button(1019), kTrackToggle, settings_.Language);
    EnableControl(1004, false);
    EnableControl(1007, false);
    EnableFiveCommands(false);
    std::shared_ptr<CThreadParams> params = NewParams();
    params->paneRects[kTrackingPane] = Pane(kTrackingPane)->rect();
    params->trackRun = 1;
    tracking_ = true;
    StartWorker(&TrackingWorker, std::move(params));
}

void CControlView::StopTracking()
{
    tracking_ = false;
    SetIdle(Button(1019), kTrackToggle, settings_.Language);
    EnableControl(1004, true);
    EnableControl(1007, true);
    if (workerParams_ != nullptr)
        workerParams_->trackRun = 0;
    WaitForWorker();
    Pane(kTrackingPane)->Erase();
}

// ---- member list ---------------------------------------------------------------------------

QComboBox* CControlView::MemberList() const { return qobject_cast<QComboBox*>(Control(1014)); }

// ---- collection ----------------------------------------------------------------------------

void CControlView::OnCollectButton()
{
    MemberList()->setCurrentIndex(-1);
    MemberList()->setEditText(QString());

    CCollectInf info(this);
    info.mode = 0;
    info.nameAccepted = [&](const QString& typed) { return members_->NameAcceptable(typed, QString(), &info); };
    if (info.DoModal() != QDialog::Accepted)
        return;
    const QString name = info.name;
    const bool opened = WithMemberDatabase([&](db::CConnection& connection) {
        recordset_->Open(kAllMembersQuery, connection);
        recordset_->AddNew();
        recordset_->SetCollect("name", db::CValue(name.toStdString()));
        recordset_->SetCollect("birthday", db::CValue(ToOleDate(info.birthday)));
        recordset_->SetCollect("email", db::CValue(info.email.toStdString()));
        recordset_->SetCollect("phone", db::CValue(info.phone.toStdString()));
    });
    if (!opened) {
        if (recordset_->IsOpen())
            recordset_->Close();
        return;
    }
    members_->Add(name);

    CCollectNotice notice(this);
    notice.DoModal();

    // Tracking stays away too: the collection and the tracker would both use the one detector.
    for (const int id : {1007, 1004, 1015, 1016, 1014, 1019})
        EnableControl(id, false);
    EnableFiveCommands(false);
    // The collection may end in a training on its own thread.
    EnableTrainingOptions(false);

    std::shared_ptr<CThreadParams> params = NewParams();  // reads the frame size into the panel
    params->memberCount = memberCount_;
    params->epoch = settings_.Epoch;
    params->stopGene = settings_.StopGene;
    params->cell = settings_.Cell;
    params->memberName = name;
    params->recordset = recordset_;
    params->connection = CVizaraApp::Instance() != nullptr ? CVizaraApp::Instance()->Connection() : nullptr;
    params->collectRun = 1;
    collecting_ = true;
    collectingName_ = name;
    StartWorker(&CollectionWorker, std::move(params));
}

void CControlView::CollectionProgress(int run, int percent)
{
    posts_->Post(
        [this, run, percent] {
            if (run != run_)
                return;
            if (percent < 0) {
                delete collectPrs_;
                collectPrs_ = nullptr;
                return;
            }
            if (collectPrs_ == nullptr) {
                collectPrs_ = new CCollectPrs(this);
                connect(collectPrs_, &CCollectPrs::cancelRequested, this, [this] {
                    if (workerParams_ != nullptr)
                        workerParams_->collectRun = 0;
                });
                collectPrs_->show();
            }
            collectPrs_->SetProgress(percent);
        });
}

void CControlView::CollectionHint(int run, int hint)
{
    posts_->Post(
        [this, run, hint] {
            if (run != run_ || collectPrs_ == nullptr)
                return;
            const int language = settings_.Language;
            QString text;
            if (hint == kHintNoFace)
                text = Pick(language, "画面中没有找到人脸。请面向摄像头。", "No face in the picture. Please face the camera.");
            else if (hint == kHintNotFrontal)
                text = Pick(language, "找不到双眼。请睁开眼睛，正对摄像头。",
                            "The eyes are not found. Please look straight into the camera with your eyes open.");
            else if (hint == kHintNotLevel)
                text = Pick(language, "头部倾斜。请把头摆正，正对摄像头。",
                            "The head is tilted. Please hold your head upright and look into the camera.");
            else if (hint == kHintTooDark)
                text = Pick(language, "人脸太暗或光照太平。请从正面把脸照亮。",
                            "The face is too dark. Please light it evenly from the front.");
            collectPrs_->SetHint(text);
        });
}

void CControlView::TrainingProgress(int percent)
{
    posts_->Post([this, percent] { ShowTrainingProgress(percent); });
}

void CControlView::ShowTrainingProgress(int percent)
{
    emit trainingProgress(percent);
    if (percent < 0) {
        delete trainPrs_;
        trainPrs_ = nullptr;
        return;
    }
    if (trainPrs_ == nullptr) {
        trainPrs_ = new CTrainPrs(this);
        trainPrs_->show();
    }
    trainPrs_->SetProgress(percent);
}

void CControlView::CollectionEnded(int run, bool stored, int members, long long memberId, const QString& failure)
{
    posts_->Post(
        [this, run, stored, members, memberId, failure] {
            if (run != run_ || !collecting_)
                return;
            collecting_ = false;
            if (stored) {
                memberCount_ = members;
                members_->SetId(collectingName_, memberId);
            } else {
                // Nothing was stored: the name leaves the list again.
                members_->Remove(collectingName_);
                MemberList()->setEditText(QString());
            }
            collectingName_.clear();
            for (const int id : {1007, 1004, 1015, 1016, 1014, 1019})
                EnableControl(id, true);
            EnableTrainingOptions(true);
            WaitForWorker();
            if (!failure.isEmpty())
                ShowDatabaseFailure(failure);
            emit workerEnded();
        });
}

// ---- training ------------------------------------------------------------------------------

bool CControlView::CanClose()
{
    if (!training_)
        return true;
    closePending_ = true;
    return false;
}

void CControlView::OnTrain()
{
    if (training_)
        return;
    const int language = settings_.Language;
    if (memberCount_ == 0) {
        ShowDatabaseEmpty();
        return;
    }
    CVizaraApp* app = CVizaraApp::Instance();
    db::CConnection* connection = app != nullptr ? app->Connection() : nullptr;
    if (connection == nullptr || !connection->IsOpen()) {
        WithMemberDatabase([](db::CConnection&) {});  // says that the database cannot be used
        return;
    }
    const bool camera = camera_->Running();
    if (camera) {
        Engines().CamgrabVideoStop();
        if (frame_ != nullptr && frame_->screenView != nullptr)
            frame_->screenView->update();
    }
    ShowMessage(settings_.RejectStranger != 0
                    ? Pick(language, "开始训练样本, 请耐心等待数分钟!", "Please wait a minute!")
                    : Pick(language, "开始训练样本, 请耐心等待数分钟! 没有设置陌生人拒绝机制!",
                           "Please wait a minute! No set to reject stranger in Vizara!"),
                Pick(language, "信息", "Information"), MessageIcon::Information, this);
    training_ = true;
    EnableTrainingOptions(false);
    ShowTrainingProgress(0);
    ShowTrainingProgress(10);

    // The training runs beside the user-interface thread, which keeps painting and shows the
    // progress; user input waits, so nothing can start meanwhile.
    const int members = memberCount_;
    const int epochs = settings_.Epoch;
    const int stopGene = settings_.StopGene;
    const int cell = settings_.Cell;
    QString failure;
    std::atomic<bool> trained{false};
    QThread* trainer = QThread::create([&] {
        try {
            TrainFromMemberTable(*recordset_, *connection, members, epochs, stopGene, cell,
                                 [this](int percent) { TrainingProgress(percent); });
        } catch (const std::exception& error) {  // the database's words, or what ran out
            failure = QString::fromUtf8(error.what());
        }
        trained.store(true, std::memory_order_release);
    });
    trainer->start(QThread::NormalPriority);
    WaitDispatching(*trainer, trained);
    delete trainer;
    posts_->Deliver();
    ShowTrainingProgress(-1);
    training_ = false;
    EnableTrainingOptions(true);

    if (failure.isEmpty())
        ShowMessage(Pick(language, "训练样本结束!", "Training samples is over!"), Pick(language, "信息", "Information"),
                    MessageIcon::Information, this);
    else
        ShowMessage(Pick(language, "训练失败：", "Training failed: ") + failure, Pick(language, "错误", "Error"),
                    MessageIcon::Error, this);
    // Not a camera that went away meanwhile: running it again would only find it gone again.
    if (camera && camera_->Running())
        Engines().CamgrabVideoRun();
    if (closePending_ && frame_ != nullptr) {
        closePending_ = false;
        QMetaObject::invokeMethod(frame_, [frame = frame_] { frame->close(); }, Qt::QueuedConnection);
    }
}

// ---- member management ---------------------------------------------------------------------

void CControlView::OnDeleteMember()
{
    if (!members_->OnDelete())
        return;
    const int language = settings_.Language;
    memberCount_ = std::max(memberCount_ - 1, 0);
    CSettingsStore::WriteProfileInt(setting::RecordNum, memberCount_);

    if (ShowMessage(Pick(language, "是否继续删除成员删除?", "Continue to delete?"), Pick(language, "确认", "Question"),
                    MessageIcon::Question, this) != 1)
        OnTrain();
    else
        ShowMessage(Pick(language, "如果不再删除成员, 请勿忘训练样本, 以避免识别错误!",
                         "If you don't continue to delete member, don't forget to train samples!"),
                    Pick(language, "提示", "Note"), MessageIcon::Warning, this);
}

}  // namespace vizara
