#include "ControlView.h"

#include "../shell/Dialogs.h"
#include "../shell/Engines.h"
#include "../shell/Modal.h"
#include "../shell/VizaraApp.h"
#include "Database.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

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

// Template 103, laid out for the 399-pixel-wide right column of a 1024-pixel screen.
const CControl kTemplate103[] = {
    {1000, Kind::Group, "摄像头设备", {8, 6, 383, 64}, true},
    {1001, Kind::Combo, nullptr, {20, 30, 226, 26}, true},
    {1002, Kind::Button, "启动摄像头", {258, 26, 120, 34}, true},
    {1003, Kind::Group, "人脸检测识别", {8, 76, 230, 64}, true},
    {1004, Kind::Button, "启动检测", {16, 98, 106, 34}, false},
    {1005, Kind::Button, "启动识别", {126, 98, 106, 34}, false},
    {1006, Kind::Group, "人脸采集", {244, 76, 147, 64}, true},
    {1007, Kind::Button, "采集人脸", {256, 98, 122, 34}, false},
    {1008, Kind::Group, "成员数据库", {8, 146, 383, 140}, true},
    {1012, Kind::Frame, nullptr, {20, 168, 96, 108}, true},
    {1014, Kind::EditCombo, nullptr, {130, 172, 248, 26}, true},
    {1015, Kind::Button, "成员信息", {130, 236, 120, 34}, true},
    {1016, Kind::Button, "删除成员", {258, 236, 120, 34}, true},
    {1017, Kind::Group, "人脸跟踪", {8, 292, 383, 140}, true},
    {1018, Kind::Frame, nullptr, {20, 314, 144, 108}, true},
    {1019, Kind::Button, "启动跟踪", {258, 351, 120, 34}, false},
    {1020, Kind::Group, "人脸检测识别结果", {8, 438, 383, 176}, true},
    {1021, Kind::Frame, nullptr, {20, 462, 114, 114}, true},
    {1022, Kind::Frame, nullptr, {142, 462, 114, 114}, true},
    {1023, Kind::Frame, nullptr, {264, 462, 114, 114}, true},
    {1024, Kind::Label, nullptr, {20, 582, 114, 22}, true},
    {1025, Kind::Label, nullptr, {142, 582, 114, 22}, true},
    {1026, Kind::Label, nullptr, {264, 582, 114, 22}, true},
};

}  // namespace

CControlView::CControlView(CVizaraDoc* doc, CMainFrame* frame, QWidget* parent)
    : QWidget(parent), doc_(doc), frame_(frame)
{
    setObjectName(QStringLiteral("103"));
    setFocusPolicy(Qt::ClickFocus);
    BuildTemplate();
}

CControlView::~CControlView() = default;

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
            combo->setInsertPolicy(QComboBox::InsertAlphabetically);
            w = combo;
            break;
        }
        case Kind::Button: {
            auto* button = new QPushButton(caption, this);
            button->setDefault(c.id == 1002);
            w = button;
            break;
        }
        case Kind::Frame: {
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

void CControlView::OnInitialUpdate()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const double sx = screen.width() / 1024.0;
    const double sy = screen.height() / 768.0;
    for (const CControl& c : kTemplate103) {
        QWidget* w = findChild<QWidget*>(QString::number(c.id));
        const bool combo = c.kind == Kind::Combo || c.kind == Kind::EditCombo;
        w->setGeometry(ScaleControlRect(w->geometry(), sx, sy, combo));
    }

    ReadPanelSettings(settings_);
    CEngineCalls& engines = Engines();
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
    case cmd::Train:
        break;  // training arrives with the workflows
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
    // No worker runs yet: the camera, detection, collection and tracking workers stop here.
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
        const int language = settings_.Language;
        ShowMessage(Pick(language, "成员数据库无法使用：", "The member database cannot be used: ") +
                        QString::fromUtf8(error.what()),
                    Pick(language, "错误", "Error"), MessageIcon::Error, this);
        return false;
    }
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
    CEngineCalls& engines = Engines();
    engines.NeuroxSetAlpha(&settings_.ImpulseGene);
    engines.NeuroxSetEta(&settings_.StudySpeed);
    engines.NeuroxSetCell(&settings_.Cell);
}

void CControlView::OnRestoreDefaults()
{
    WriteDefaultSettings(settings_);
    CEngineCalls& engines = Engines();
    engines.ProjexSetEnergy(&settings_.PCAEnergy);
    engines.NeuroxSetAlpha(&settings_.ImpulseGene);
    engines.NeuroxSetEta(&settings_.StudySpeed);
    engines.NeuroxSetCell(&settings_.Cell);
}

void CControlView::OnOpenAddress(const QString& address)
{
    // The desktop's handler for the address (mail program, browser); never a command line.
    QDesktopServices::openUrl(QUrl(address));
}

void CControlView::OnHelp()
{
    // Looked up in the current directory, the working folder.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("VizaraHelp.html"))));
}

}  // namespace vizara
