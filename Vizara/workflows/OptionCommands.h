// The menu commands that change the panel's settings (photo options, face count, PCA energy,
// network options, Restore defaults) and the snapshot that uses them. Each writes the profile,
// the panel's live copies whose addresses the libraries hold, and what a running worker keeps
// current (PerNum, RejectStranger, Recogniser).
#pragma once

class QString;
class QWidget;

namespace vizara {

class CPanelHost;
class CWorkerThread;
struct CPanelSettings;

class COptionCommands {
public:
    // settings: the panel's live copies; worker: the panel's worker, whose record may run;
    // host: the window whose note over the video tells what a command did (none: not told).
    COptionCommands(CPanelSettings& settings, const CWorkerThread& worker, CPanelHost* host, QWidget* owner);

    // The settings from the profile into the live copies, their addresses to the libraries.
    void ReadSettings();

    void OnSnapshot();
    void OnPhotoOptions();
    void OnFaceCount();
    void OnPcaEnergy();
    // True when the classical recogniser was chosen instead of the deep one.
    bool OnNetworkOptions();
    // The recogniser alone (the choice the network options hold too); true as above.
    bool OnRecogniserChoice();
    void OnRestoreDefaults();

private:
    // The running worker's record follows RejectStranger; the libraries read the network's
    // settings through their addresses.
    void HandNetworkSettings();
    // Stores the recogniser chosen in a dialog; true when that is the classical one instead of
    // the deep one.
    bool ChooseRecogniser(int recogniser);
    void ShowStatus(const QString& text);

    CPanelSettings& settings_;
    const CWorkerThread& worker_;
    CPanelHost* host_;
    QWidget* owner_;
};

}  // namespace vizara
