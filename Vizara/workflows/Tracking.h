// Tracking: its toggle button (1019), the tracking view and the tracking worker, which follows
// one face by its colour until it is stopped or the face reaches the frame's border.
#pragma once

#include <QRect>

#include <functional>
#include <vector>

class QPushButton;

namespace vizara {

class CFacePane;
class CVideoSurface;
class CWorkerThread;
struct CPanelSettings;

class CTracking {
public:
    // changed: the panel applies its enable rules again (Tracking changed).
    // video: where the tracked region is boxed (null: nowhere).
    CTracking(QPushButton* button, CFacePane* view, CVideoSurface* video, CWorkerThread& worker,
              const CPanelSettings& settings, std::function<void()> changed);

    void OnButton();
    // As the button's stop; joins the worker.
    void Stop();
    bool Tracking() const { return tracking_; }

    // The worker's post, on the user-interface thread.
    void OnEnded(int run, bool lostAtBorder);
    void ShowBoxes(int run, const std::vector<QRect>& boxes);

private:
    void Start();

    QPushButton* button_;
    CFacePane* view_;
    CVideoSurface* video_;
    CWorkerThread& worker_;
    const CPanelSettings& settings_;
    std::function<void()> changed_;
    bool tracking_ = false;  // the button shows its running state
};

}  // namespace vizara
