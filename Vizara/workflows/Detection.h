// Detection and recognition: the two toggle buttons (1004, 1005), the face panes and the name
// labels under them, and the detection worker. Recognition is a switch of the running
// detection worker; a name reaches its label only while the recognition session it was
// computed in is still on.
#pragma once

#include "ThreadParams.h"

#include <QRect>
#include <QString>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QWidget;

namespace vizara {

class CFacePane;
class CMemberDatabase;
class CVideoSurface;
class CWorkerThread;
struct CPanelSettings;

class CDetection {
public:
    struct CControls {
        QPushButton* detect;
        QPushButton* recognise;
        CFacePane* panes[kFacePanes];
        QLabel* names[kFacePanes];
        CVideoSurface* video;  // where the faces are boxed (null: nowhere)
    };

    // changed: the panel applies its enable rules again (Detecting or Recognising changed).
    CDetection(const CControls& controls, CWorkerThread& worker, CMemberDatabase& database,
               const CPanelSettings& settings, QWidget* owner, std::function<void()> changed);

    void OnDetectButton();
    void OnRecogniseButton();
    // Recognition off, then detection, as their buttons would; joins the worker.
    void Stop();
    // No name is shown from now on; the buttons stay as they are (the window is closing).
    void SilenceNames() { recognitionOn_ = false; }

    bool Detecting() const { return detecting_; }
    bool Recognising() const { return recognitionOn_; }

    // The worker's posts, on the user-interface thread.
    void ShowName(int label, const QString& name, int session, bool stranger, const QString& sureness);
    // A face gone from the picture: its thumbnail empties and its name goes with it.
    void EmptyPane(int pane);
    // Boxes the faces on the video view, each labelled with its pane's number and name.
    void ShowBoxes(int run, const std::vector<QRect>& boxes);
    void OnEnded(int run, const QString& failure);

private:
    void StartDetection();
    void StopDetection();
    void StartRecognition();
    // Whether the chosen recogniser can name faces now; otherwise the user is told why.
    bool ClassicalRecognitionReady();
    bool DeepRecognitionReady();
    void StopRecognition();
    void EmptyNameLabels();
    void ErasePanes();
    void ClearBoxes();

    CControls controls_;
    CWorkerThread& worker_;
    CMemberDatabase& database_;
    const CPanelSettings& settings_;
    QWidget* owner_;
    std::function<void()> changed_;
    bool detecting_ = false;      // the detection button shows its running state
    bool recognitionOn_ = false;  // names may be shown
    int recognitionSession_ = 0;  // numbers the times recognition was switched on
    bool toldMissingDescriptors_ = false;  // members the deep recogniser cannot name were named
    bool strangers_[kFacePanes] = {};      // the name label shows the stranger label
};

}  // namespace vizara
