// The collection of a new member: the details dialog, the record started in the shared
// recordset (stored by the worker with one INSERT after the tenth picture), the name in the
// member list meanwhile, the collection worker, its progress window with the hints why no
// picture is taken, and its end (the name keeps its record or leaves the list).
#pragma once

#include <QString>

#include <QRect>

#include <functional>
#include <vector>

class QComboBox;
class QWidget;

namespace vizara {

class CCollectPrs;
class CMemberDatabase;
class CVideoSurface;
class CMemberManager;
class CWorkerThread;
struct CPanelSettings;

class CEnrolment {
public:
    // changed: the panel applies its enable rules again (Collecting changed); video: where the
    // face being collected is boxed (null: nowhere).
    CEnrolment(CMemberManager& members, QComboBox* memberList, CWorkerThread& worker, CMemberDatabase& database,
               const CPanelSettings& settings, CVideoSurface* video, QWidget* owner, std::function<void()> changed);

    void OnCollectButton();
    // Leaves a running collection before its tenth picture; its end, posted by the worker,
    // puts the panel back. cameraGone: the camera stopped by itself, and the user is told
    // that nothing was stored.
    void Leave(bool cameraGone = false);
    // Another camera is to start, which ends a running collection with nothing stored: asks
    // the user first. True when there is none or the user lets it end.
    bool MayEndForCameraSwitch();
    bool Collecting() const { return collecting_; }

    // The worker's posts, on the user-interface thread.
    void ShowProgress(int run, int percent);
    void ShowHint(int run, int hint);
    // The faces in view: the one being collected (the first) boxed with the member's name; with
    // several, every one boxed as not taken.
    void ShowBoxes(int run, const std::vector<QRect>& boxes);
    // False when the end is not the running collection's (nothing was applied).
    bool OnEnded(int run, bool stored, int members, long long memberId, const QString& failure);

private:
    CMemberManager& members_;
    QComboBox* memberList_;
    CWorkerThread& worker_;
    CMemberDatabase& database_;
    const CPanelSettings& settings_;
    CVideoSurface* video_;
    QWidget* owner_;
    std::function<void()> changed_;
    bool collecting_ = false;       // a collection worker runs
    QString collectingName_;        // the name it collects, already in the member list
    bool endedByCamera_ = false;    // left because the camera went away
    CCollectPrs* window_ = nullptr;  // the progress window while shown (a child of the owner)
};

}  // namespace vizara
