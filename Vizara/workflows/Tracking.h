// Tracking: its toggle button (1019), the tracking view and the tracking worker, which follows
// one face by its colour until it is stopped or the face reaches the frame's border.
#pragma once

#include <functional>

class QPushButton;

namespace vizara {

class CFacePane;
class CWorkerThread;
struct CPanelSettings;

class CTracking {
public:
    // changed: the panel applies its enable rules again (Tracking changed).
    CTracking(QPushButton* button, CFacePane* view, CWorkerThread& worker, const CPanelSettings& settings,
              std::function<void()> changed);

    void OnButton();
    // As the button's stop; joins the worker.
    void Stop();
    bool Tracking() const { return tracking_; }

    // The worker's post, on the user-interface thread.
    void OnEnded(int run, bool lostAtBorder);

private:
    void Start();

    QPushButton* button_;
    CFacePane* view_;
    CWorkerThread& worker_;
    const CPanelSettings& settings_;
    std::function<void()> changed_;
    bool tracking_ = false;  // the button shows its running state
};

}  // namespace vizara
