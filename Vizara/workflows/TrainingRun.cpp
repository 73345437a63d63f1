/*
 * Runs a training from the member table on a thread of its own and keeps the panel, the camera
 * preview and a pending close in step with it. OnTrain is the core: it sets running_, starts the
 * thread, dispatches events until that thread has returned, and only then clears the flag and
 * reports the outcome. Percentages travel from the trainer through the post box to ShowProgress,
 * so the window is touched on the user-interface thread alone. OnClassicalChosen comes to the same
 * path when the stored model no longer fits the members.
 */
#include "TrainingRun.h"

#include "../shell/Commands.h"
#include "../shell/Dialogs.h"
#include "../shell/Engines.h"
#include "../shell/Modal.h"
#include "../shell/PostBox.h"
#include "../shell/Settings.h"
#include "CameraControl.h"
#include "MemberDatabase.h"
#include "Members.h"
#include "ModelStore.h"
#include "PanelHost.h"
#include "Training.h"
#include "WorkerThread.h"

#include <QThread>

#include <atomic>

namespace vizara {

CTrainingRun::CTrainingRun(CMemberDatabase& database, const CCameraControl& camera, CPostBox* posts,
                           const CPanelSettings& settings, CPanelHost* host, QWidget* owner, CPanelCalls panel)
    : database_(database), camera_(camera), posts_(posts), settings_(settings), host_(host), owner_(owner),
      panel_(std::move(panel))
{
}

bool CTrainingRun::CanClose()
{
    if (!running_)
        return true;
    // Remembered rather than refused for good: OnTrain looks at this flag as its last step and
    // asks the host to close then.
    closePending_ = true;
    return false;
}

// The window is made on the first value of 0 or more and reused for later ones, so a sequence such
// as 0, 10, 20, −1 creates and deletes it once. A value arriving after −1 would open a new window.
void CTrainingRun::ShowProgress(int percent)
{
    panel_.progressShown(percent);
    if (percent < 0) {
        delete window_;
        window_ = nullptr;
        return;
    }
    if (window_ == nullptr) {
        window_ = new CTrainPrs(owner_);
        window_->show();
    }
    window_->SetProgress(percent);
}

void CTrainingRun::OnClassicalChosen(const QString& greyedReason)
{
    if (running_ || database_.Members() == 0)
        return;
    CModelCheck check;
    // The fit is judged only if the database could be used; otherwise check still holds its
    // initial state and must not be read.
    if (!database_.With([&](db::CConnection& connection) {
            check = CheckStoredModel(MemberKeys(connection), CSettingsStore::GetProfileInt(setting::DimentionR),
                                     CSettingsStore::GetProfileInt(setting::DimentionC), settings_.Cell);
        }))
        return;
    if (check.fit == ModelFit::Fits)
        return;
    const int language = settings_.Language;
    const QString why = Pick(language, "经典识别方法的模型与现在的成员不符（使用深度识别期间有成员被采集或删除）。",
                             "The classical recogniser's model does not fit today's members (members were enrolled or "
                             "deleted while the deep recogniser named faces).");
    // A non-empty reason means a training is barred at present, so the user is told both facts and
    // nothing is started.
    if (!greyedReason.isEmpty()) {
        ShowMessage(why + Pick(language, "\n需要训练样本，但现在还不能训练：%1",
                               "\nIt needs a training, which cannot run now: %1")
                              .arg(greyedReason),
                    Pick(language, "提示", "Note"), MessageIcon::Information, owner_);
        return;
    }
    ShowMessage(why + Pick(language, "\n现在训练样本。", "\nIt is trained now."), Pick(language, "提示", "Note"),
                MessageIcon::Information, owner_);
    OnTrain();
}

void CTrainingRun::OnTrain()
{
    if (running_)
        return;
    const int language = settings_.Language;
    if (database_.Members() == 0) {
        database_.ShowEmpty();
        return;
    }
    db::CConnection* connection = database_.Connection();
    if (!database_.IsOpen()) {
        database_.With([](db::CConnection&) {});  // says that the database cannot be used
        return;
    }
    const bool camera = camera_.Running();
    if (camera) {
        Engines().CamgrabVideoStop();
        if (host_ != nullptr)
            host_->RepaintVideo();
    }
    // The training has begun with its start message: the panel and its menu items are greyed
    // while the message waits for OK, so that nothing looks usable that the training then holds.
    running_ = true;
    panel_.changed();
    ShowMessage(settings_.RejectStranger != 0
                    ? Pick(language, "开始训练样本, 请耐心等待数分钟!", "Please wait a minute!")
                    : Pick(language, "开始训练样本, 请耐心等待数分钟! 没有设置陌生人拒绝机制!",
                           "Please wait a minute! No set to reject stranger in Vizara!"),
                Pick(language, "信息", "Information"), MessageIcon::Information, owner_);
    ShowProgress(0);
    ShowProgress(10);

    // The training runs beside the user-interface thread, which keeps painting and shows the
    // progress; user input waits, so nothing can start meanwhile.
    const int members = database_.Members();
    // Copied before the thread starts, so the trainer works with fixed values and does not read
    // settings_ from another thread.
    const int epochs = settings_.Epoch;
    const int stopGene = settings_.StopGene;
    const int cell = settings_.Cell;
    db::CRecordset& recordset = *database_.Recordset();
    QString failure;
    std::atomic<bool> trained{false};
    // The lambda captures locals by reference, which holds only because this method waits for the
    // thread before it returns. An exception must not leave the thread function, so its text is
    // kept in failure and read after the join.
    QThread* trainer = QThread::create([&] {
        try {
            TrainFromMemberTable(recordset, *connection, members, epochs, stopGene, cell,
                                 [this](int percent) { posts_->Post([this, percent] { ShowProgress(percent); }); });
        } catch (const std::exception& error) {  // the database's words, or what ran out
            failure = QString::fromUtf8(error.what());
        }
        trained.store(true, std::memory_order_release);
    });
    trainer->start(QThread::NormalPriority);
    WaitDispatching(*trainer, trained);
    delete trainer;
    // Progress still queued has to land before the window is closed, or a late 100 would open it
    // again.
    posts_->Deliver();
    ShowProgress(-1);
    running_ = false;
    panel_.changed();

    if (failure.isEmpty())
        ShowMessage(Pick(language, "训练样本结束!", "Training samples is over!"), Pick(language, "信息", "Information"),
                    MessageIcon::Information, owner_);
    else
        ShowMessage(Pick(language, "训练失败：", "Training failed: ") + failure, Pick(language, "错误", "Error"),
                    MessageIcon::Error, owner_);
    // Not a camera that went away meanwhile: running it again would only find it gone again.
    if (camera && camera_.Running())
        Engines().CamgrabVideoRun();
    // Cleared first, so that one request leads to one close.
    if (closePending_ && host_ != nullptr) {
        closePending_ = false;
        host_->CloseLater();
    }
}

}  // namespace vizara
