// The one worker the panel runs at a time (detection, tracking or collection): its thread, the
// record it was started with while it runs, and the number of its start. A worker's posted
// end carries that number; an end whose number is no longer the latest belongs to a worker
// the panel has already moved past, and is ignored.
#pragma once

#include "ThreadParams.h"

#include <atomic>
#include <memory>

class QThread;

namespace vizara {

class CPostBox;
class CVizaraDoc;
struct CPanelSettings;

// Waits until a thread's function has returned, dispatching meanwhile what the thread posts
// (its updates, its message boxes) but no user input. The function stores `returned` last.
void WaitDispatching(QThread& thread, const std::atomic<bool>& returned);

class CWorkerThread {
public:
    using Worker = int (*)(std::shared_ptr<CThreadParams>);

    // posts: where the worker's sink posts (delivered once more after the join); sink,
    // settings, doc: what every new record is filled from.
    CWorkerThread(CPostBox* posts, CWorkerSink* sink, const CPanelSettings* settings, CVizaraDoc* doc);
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // A record for the next start, already numbered: from now on the ends of earlier workers
    // are stale. Reads the camera's frame size.
    std::shared_ptr<CThreadParams> NewParams();
    // Joins a worker that ended by itself, then runs `worker` on a thread of its own.
    void Start(Worker worker, std::shared_ptr<CThreadParams> params);
    // Joins the worker, if any, dispatching what it posts; a wait inside a wait returns at once.
    void Wait();
    // Clears every switch of the running worker's record; Wait then joins it.
    void ClearSwitches();

    // The running worker's record (its switches, the settings it keeps current); null when none runs.
    CThreadParams* Params() const { return params_.get(); }
    int Run() const { return run_; }
    bool Running() const { return thread_ != nullptr; }
    bool Waiting() const { return waiting_; }

private:
    CPostBox* posts_;
    CWorkerSink* sink_;
    const CPanelSettings* settings_;
    CVizaraDoc* doc_;
    QThread* thread_ = nullptr;                     // the worker started last, until it is joined
    std::shared_ptr<std::atomic<bool>> returned_;  // set by its thread when the worker returned
    std::shared_ptr<CThreadParams> params_;        // its record, while it runs
    int run_ = 0;           // numbers the starts
    bool waiting_ = false;  // inside Wait
};

}  // namespace vizara
