/*
 * Carries out the control panel's option commands and its snapshot. An accepted dialog's values go
 * into the shared settings struct and the stored profile, then to whatever needs telling at once:
 * the engines, or the record of a running worker. A cancelled dialog returns early and changes no
 * setting. ReadSettings does the first hand-over of addresses to the engines; both recogniser
 * dialogs end in ChooseRecogniser, which shares HandNetworkSettings with Restore Defaults.
 */
#include "OptionCommands.h"

#include "../shell/Commands.h"
#include "../shell/Dialogs.h"
#include "../shell/Engines.h"
#include "../shell/Modal.h"
#include "../shell/Settings.h"
#include "DeepRecogniser.h"
#include "PanelHost.h"
#include "WorkerThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vizara {

// Nothing here is owned. Both references must outlive this object, and since the engines are given
// addresses of members of settings, that struct must stay where it is while they can read through
// them.
COptionCommands::COptionCommands(CPanelSettings& settings, const CWorkerThread& worker, CPanelHost* host,
                                 QWidget* owner)
    : settings_(settings), worker_(worker), host_(host), owner_(owner)
{
}

void COptionCommands::ShowStatus(const QString& text)
{
    if (host_ != nullptr)
        host_->ShowStatus(text);
}

void COptionCommands::ReadSettings()
{
    // Comes first, because the calls below take their values from the struct it fills.
    ReadPanelSettings(settings_);
    CEngineCalls& engines = Engines();
    // The library cannot see the program's language; its messages follow it all the same.
    engines.CamgrabSetLanguage(settings_.Language);
    engines.ProjexSetEnergy(&settings_.PCAEnergy);
    // These two dimensions have no copy in settings_: they come straight from the profile and go
    // to the engine by value, so a later change in the profile reaches it from here only when
    // ReadSettings runs again.
    const int dimC = CSettingsStore::GetProfileInt(setting::DimentionC);
    const int dimR = CSettingsStore::GetProfileInt(setting::DimentionR);
    engines.ProjexSetPara(64, 64, dimR, dimC);
    engines.NeuroxSetAlpha(&settings_.ImpulseGene);
    engines.NeuroxSetEta(&settings_.StudySpeed);
    engines.NeuroxSetCell(&settings_.Cell);
}

void COptionCommands::OnSnapshot()
{
    CEngineCalls& engines = Engines();
    const int language = settings_.Language;
    // Only a missing picture gives a non-zero result here. Zero still covers a cancelled dialog or
    // a failed write, which is why the name of the written file is asked for next. The UTF-8 bytes
    // of the path are a temporary that lives just until this call returns.
    if (engines.CamgrabSnapStill(settings_.PhotoPath.toUtf8().constData(), settings_.PhotoMode, settings_.PhotoColor) !=
        0) {
        // The menu item is only there while the camera runs, but its first picture may not
        // have come yet, or the camera may have stopped delivering.
        ShowStatus(Pick(language, "截图未保存。", "No snapshot was saved."));
        ShowMessage(Pick(language, "截图需要摄像头的当前画面，但摄像头还没有送来画面。请等视频窗口出现画面后再截图；如果一直没有画面，请重新启动摄像头。",
                         "A snapshot needs the camera's current picture, but the camera has not delivered one yet. "
                         "Wait until the video shows a picture, then take the snapshot again; if none comes, start "
                         "the camera again."),
                    Pick(language, "提示", "Note"), MessageIcon::Warning, owner_);
        return;
    }
    // Camgrab has told the user why a file could not be written; a cancelled save dialog
    // needs no word either.
    QByteArray written(4096, '\0');
    // The result is the name's full length, which may exceed what the buffer holds. It has to stay
    // below the buffer size, so that a terminating zero fits too.
    int length = engines.CamgrabLastSnapshot(written.data(), static_cast<int>(written.size()));
    if (length >= written.size()) {  // a name longer than the buffer: asked again with room for it
        // For a reported length of 5000 the buffer grows to 5001 bytes, the extra one being for
        // the terminating zero.
        written.fill('\0', length + 1);
        length = engines.CamgrabLastSnapshot(written.data(), static_cast<int>(written.size()));
    }
    // Zero or less means that no file was written. A name that does not fit even the second time
    // is given up as well, rather than shown cut off.
    if (length <= 0 || length >= written.size()) {
        ShowStatus(Pick(language, "截图未保存。", "No snapshot was saved."));
        return;
    }
    // Cuts off the zero bytes after the name, which would otherwise be decoded as part of the
    // path.
    written.truncate(length);
    // Named relative to the working folder, the current directory; the user needs the whole path.
    const QString path = QDir::toNativeSeparators(QFileInfo(QFile::decodeName(written)).absoluteFilePath());
    ShowStatus(Pick(language, "截图已保存到 %1", "Snapshot saved to %1").arg(path));
}

void COptionCommands::OnPhotoOptions()
{
    CPhotoEdit dialog(owner_);
    dialog.folderPath = settings_.PhotoPath;
    // A stored mode of 0 leaves modeChoice at the dialog's own initial value.
    if (settings_.PhotoMode != 0)
        dialog.modeChoice = 1;
    dialog.colorChoice = settings_.PhotoColor != 0 ? 1 : 0;
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    // No engine is told of these three: OnSnapshot passes them with each call, so the next
    // snapshot uses them.
    settings_.PhotoMode = dialog.modeChoice;
    settings_.PhotoColor = dialog.colorChoice;
    settings_.PhotoPath = dialog.folderPath;
    CSettingsStore::WriteProfileInt(setting::PhotoMode, settings_.PhotoMode);
    CSettingsStore::WriteProfileInt(setting::PhotoColor, settings_.PhotoColor);
    CSettingsStore::WriteProfileString(setting::PhotoPath, settings_.PhotoPath);
}

void COptionCommands::OnFaceCount()
{
    CPerNum dialog(owner_);
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    // The slider counts from 0 and the setting from 1: position 4 stores 5.
    settings_.PerNum = dialog.sliderPos + 1;
    CSettingsStore::WriteProfileInt(setting::PerNum, settings_.PerNum);
    // Without a worker record the new count just stays in settings_ and the profile.
    if (CThreadParams* running = worker_.Params())
        running->perNum = settings_.PerNum;
}

void COptionCommands::OnPcaEnergy()
{
    CPCADlg dialog(owner_);
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    // The slider position is an offset from 80, so position 15 gives 95.
    settings_.PCAEnergy = dialog.sliderPos + 80;
    CSettingsStore::WriteProfileInt(setting::PCAEnergy, settings_.PCAEnergy);
    Engines().ProjexSetEnergy(&settings_.PCAEnergy);
}

bool COptionCommands::OnNetworkOptions()
{
    CNeuroxDlg dialog(owner_);
    // Precedes the two questions below, so that the dialog shows the outcome of this attempt.
    EnsureDeepRecogniser();
    dialog.deepAvailable = DeepRecogniserAvailable();
    dialog.deepProblem = DeepRecogniserProblem(settings_.Language);
    if (dialog.DoModal() != QDialog::Accepted)
        return false;
    using S = CSettingsStore;
    // Each assignment inside an argument sets the live copy and stores the same value. Positions
    // carry different offsets: impulsePos 10 gives 90, speedPos 10 gives 20, epochPos 0 gives 1,
    // while stopPos is taken as it is.
    S::WriteProfileInt(setting::ImpulseGene, settings_.ImpulseGene = dialog.impulsePos + 80);
    S::WriteProfileInt(setting::StudySpeed, settings_.StudySpeed = dialog.speedPos + 10);
    S::WriteProfileInt(setting::Epoch, settings_.Epoch = dialog.epochPos + 1);
    S::WriteProfileInt(setting::StopGene, settings_.StopGene = dialog.stopPos);
    S::WriteProfileInt(setting::Cell, settings_.Cell = dialog.cellPos + 1);
    S::WriteProfileInt(setting::RejectStranger, settings_.RejectStranger = dialog.rejectStranger != 0 ? 1 : 0);
    // Has to follow the lines above, since it also hands the new network values to the engines and
    // the running worker.
    return ChooseRecogniser(dialog.recogniser);
}

bool COptionCommands::OnRecogniserChoice()
{
    CRecogniserDlg dialog(owner_);
    EnsureDeepRecogniser();
    dialog.deepAvailable = DeepRecogniserAvailable();
    dialog.deepProblem = DeepRecogniserProblem(settings_.Language);
    if (dialog.DoModal() != QDialog::Accepted)
        return false;
    return ChooseRecogniser(dialog.recogniser);
}

bool COptionCommands::ChooseRecogniser(int recogniser)
{
    // Taken before the next line overwrites it. The result is true just for a change from 1 to 0;
    // 0 to 0, 0 to 1 and 1 to 1 give false. Any non-zero choice is stored as 1.
    const bool wasDeep = settings_.Recogniser == 1;
    CSettingsStore::WriteProfileInt(setting::Recogniser, settings_.Recogniser = recogniser != 0 ? 1 : 0);
    HandNetworkSettings();
    return wasDeep && settings_.Recogniser == 0;
}

void COptionCommands::OnRestoreDefaults()
{
    // Must be remembered before the defaults replace it, or the note could not tell that the
    // recogniser changed.
    const bool wasDeep = settings_.Recogniser == 1;
    WriteDefaultSettings(settings_);
    // The PCA energy is handed over separately because HandNetworkSettings covers the network's
    // values alone.
    Engines().ProjexSetEnergy(&settings_.PCAEnergy);
    HandNetworkSettings();
    QString note = Pick(settings_.Language, "已恢复默认设置：截图、人脸数、(2D*2D)PCA 与 Neurox 选项。",
                        "Defaults restored: snapshot, face count, (2D*2D)PCA and Neurox options.");
    // The recogniser is among the defaults: a change of who names the faces is said.
    if (wasDeep && settings_.Recogniser == 0)
        note += Pick(settings_.Language, "识别方法恢复为经典方法。", " The classical recogniser names the faces again.");
    ShowStatus(note);
}

void COptionCommands::HandNetworkSettings()
{
    // The worker's record holds copies, so they are assigned anew here; the engines below get
    // addresses instead.
    if (CThreadParams* running = worker_.Params()) {
        running->rejectStranger = settings_.RejectStranger;
        running->recogniser = settings_.Recogniser;  // a running recognition changes at its next face
    }
    CEngineCalls& engines = Engines();
    engines.NeuroxSetAlpha(&settings_.ImpulseGene);
    engines.NeuroxSetEta(&settings_.StudySpeed);
    engines.NeuroxSetCell(&settings_.Cell);
}

}  // namespace vizara
