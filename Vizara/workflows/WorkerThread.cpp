#include "WorkerThread.h"

#include "../shell/Engines.h"
#include "../shell/PostBox.h"
#include "../shell/Settings.h"
#include "../shell/VizaraDoc.h"
#include "DeepRecogniser.h"

#include <QCoreApplication>
#include <QThread>

namespace vizara {

// QThread::wait learns of the end through a lock inside Qt that ThreadSanitizer cannot see,
// whereas the flag orders everything the thread did before what the waiter does next.
void WaitDispatching(QThread& thread, const std::atomic<bool>& returned)
{
    while (!returned.load(std::memory_order_acquire)) {
        thread.wait(QDeadlineTimer(20));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    thread.wait();
}

CWorkerThread::CWorkerThread(CPostBox* posts, CWorkerSink* sink, const CPanelSettings* settings, CVizaraDoc* doc)
    : posts_(posts), sink_(sink), settings_(settings), doc_(doc)
{
}

CWorkerThread::~CWorkerThread()
{
    ClearSwitches();
    Wait();
}

std::shared_ptr<CThreadParams> CWorkerThread::NewParams()
{
    auto params = std::make_shared<CThreadParams>();
    params->run = ++run_;
    params->sink = sink_;
    params->language = settings_->Language;
    params->perNum = settings_->PerNum;
    params->rejectStranger = settings_->RejectStranger;
    params->recogniser = settings_->Recogniser;
    // The deep recogniser's detector finds the faces from a worker's first frame on, not only
    // once a recognition has loaded the model (loaded once, on this thread).
    if (settings_->Recogniser == 1)
        EnsureDeepRecogniser();
    if (doc_ != nullptr) {
        params->videoRect = doc_->screenRect;
        params->videoDC = doc_->screenDC;
    }
    params->videoWidth = Engines().CamgrabVideoWidth();
    params->videoHeight = Engines().CamgrabVideoHeight();
    return params;
}

void CWorkerThread::Start(Worker worker, std::shared_ptr<CThreadParams> params)
{
    Wait();  // a worker that ended by itself is joined before the next starts
    params_ = params;
    auto returned = std::make_shared<std::atomic<bool>>(false);
    returned_ = returned;
    thread_ = QThread::create([worker, params = std::move(params), returned]() mutable {
        worker(std::move(params));
        returned->store(true, std::memory_order_release);
    });
    thread_->start(QThread::NormalPriority);
}

void CWorkerThread::Wait()
{
    if (waiting_ || thread_ == nullptr)
        return;
    waiting_ = true;
    // The worker may be waiting for this thread (a message box, a queued update): keep
    // dispatching, but no user input, so nothing new starts meanwhile.
    WaitDispatching(*thread_, *returned_);
    // What the worker posted before it ended lands now, before the panel moves on.
    posts_->Deliver();
    delete thread_;
    thread_ = nullptr;
    returned_.reset();
    params_.reset();
    waiting_ = false;
}

void CWorkerThread::ClearSwitches()
{
    if (params_ == nullptr)
        return;
    params_->recognizeOn = 0;
    params_->detectRun = 0;
    params_->trackRun = 0;
    params_->collectRun = 0;
}

}  // namespace vizara
