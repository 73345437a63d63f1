/*
 * Runs the tracking worker from one button and shows what it reports. tracking_ is set before the
 * worker starts and cleared before Stop waits for it, so boxes arriving after a stop are dropped;
 * the run number does the same for reports of an earlier start.
 */
#include "Tracking.h"

#include "../shell/Settings.h"
#include "../shell/VizaraDoc.h"
#include "FacePane.h"
#include "ToggleButton.h"
#include "WorkerThread.h"
#include "Workers.h"

namespace vizara {

namespace {

const CToggle kTrackToggle{"启动跟踪", "Start Tracking", "停止跟踪", "Stop Tracking", 140, 137};

}  // namespace

CTracking::CTracking(QPushButton* button, CFacePane* view, CVideoSurface* video, CWorkerThread& worker,
                     const CPanelSettings& settings, std::function<void()> changed)
    : button_(button), view_(view), video_(video), worker_(worker), settings_(settings), changed_(std::move(changed))
{
}

void CTracking::OnButton()
{
    if (kTrackToggle.ShowsIdle(button_))
        Start();
    else
        Stop();
}

void CTracking::Start()
{
    kTrackToggle.SetRunning(button_, settings_.Language);
    tracking_ = true;
    changed_();
    std::shared_ptr<CThreadParams> params = worker_.NewParams();
    params->paneRects[kTrackingPane] = view_->rect();
    // Must be 1 before the start: it defaults to 0, and the worker polls it.
    params->trackRun = 1;
    worker_.Start(&TrackingWorker, std::move(params));
}

void CTracking::Stop()
{
    tracking_ = false;
    kTrackToggle.SetIdle(button_, settings_.Language);
    changed_();
    // Cleared before Wait, which would otherwise wait on a worker still told to run.
    if (CThreadParams* running = worker_.Params())
        running->trackRun = 0;
    worker_.Wait();
    view_->Erase();
    if (video_ != nullptr)
        video_->SetBoxes({});
}

void CTracking::ShowBoxes(int run, const std::vector<QRect>& boxes)
{
    // The tracked region has no name: the tracker follows a colour, not a member.
    if (video_ == nullptr || run != worker_.Run() || !tracking_)
        return;
    std::vector<CVideoBox> shown;
    for (const QRect& box : boxes)
        shown.push_back(CVideoBox{box, QString(), CVideoBox::Kind::Found});
    video_->SetBoxes(std::move(shown));
}

void CTracking::OnEnded(int run, bool lostAtBorder)
{
    // A late end of an earlier run must not reset the button of the present one.
    if (run != worker_.Run())
        return;
    // Skipped when Stop came first, as it has already reset the button and pane.
    if (lostAtBorder && tracking_) {
        tracking_ = false;
        kTrackToggle.SetIdle(button_, settings_.Language);
        view_->Erase();
    }
    if (!tracking_ && video_ != nullptr)
        video_->SetBoxes({});
    changed_();
    if (!tracking_)
        worker_.Wait();
}

}  // namespace vizara
