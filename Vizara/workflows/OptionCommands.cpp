#include "OptionCommands.h"

#include "../shell/Dialogs.h"
#include "../shell/Engines.h"
#include "../shell/Settings.h"
#include "DeepRecogniser.h"
#include "WorkerThread.h"

namespace vizara {

COptionCommands::COptionCommands(CPanelSettings& settings, const CWorkerThread& worker, QWidget* owner)
    : settings_(settings), worker_(worker), owner_(owner)
{
}

void COptionCommands::ReadSettings()
{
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

void COptionCommands::OnSnapshot()
{
    Engines().CamgrabSnapStill(settings_.PhotoPath.toUtf8().constData(), settings_.PhotoMode, settings_.PhotoColor);
}

void COptionCommands::OnPhotoOptions()
{
    CPhotoEdit dialog(owner_);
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

void COptionCommands::OnFaceCount()
{
    CPerNum dialog(owner_);
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    settings_.PerNum = dialog.sliderPos + 1;
    CSettingsStore::WriteProfileInt(setting::PerNum, settings_.PerNum);
    if (CThreadParams* running = worker_.Params())
        running->perNum = settings_.PerNum;
}

void COptionCommands::OnPcaEnergy()
{
    CPCADlg dialog(owner_);
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    settings_.PCAEnergy = dialog.sliderPos + 80;
    CSettingsStore::WriteProfileInt(setting::PCAEnergy, settings_.PCAEnergy);
    Engines().ProjexSetEnergy(&settings_.PCAEnergy);
}

void COptionCommands::OnNetworkOptions()
{
    CNeuroxDlg dialog(owner_);
    EnsureDeepRecogniser();
    dialog.deepAvailable = DeepRecogniserAvailable();
    dialog.deepProblem = DeepRecogniserProblem(settings_.Language);
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    using S = CSettingsStore;
    S::WriteProfileInt(setting::ImpulseGene, settings_.ImpulseGene = dialog.impulsePos + 80);
    S::WriteProfileInt(setting::StudySpeed, settings_.StudySpeed = dialog.speedPos + 10);
    S::WriteProfileInt(setting::Epoch, settings_.Epoch = dialog.epochPos + 1);
    S::WriteProfileInt(setting::StopGene, settings_.StopGene = dialog.stopPos);
    S::WriteProfileInt(setting::Cell, settings_.Cell = dialog.cellPos + 1);
    S::WriteProfileInt(setting::RejectStranger, settings_.RejectStranger = dialog.rejectStranger != 0 ? 1 : 0);
    S::WriteProfileInt(setting::Recogniser, settings_.Recogniser = dialog.recogniser != 0 ? 1 : 0);
    HandNetworkSettings();
}

void COptionCommands::OnRestoreDefaults()
{
    WriteDefaultSettings(settings_);
    Engines().ProjexSetEnergy(&settings_.PCAEnergy);
    HandNetworkSettings();
}

void COptionCommands::HandNetworkSettings()
{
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
