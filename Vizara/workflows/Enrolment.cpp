/*
 * Runs the enrolment of one new member from the camera, from the details dialog to the end of the
 * collection worker. A click starts a record in the shared recordset, puts the name in the list
 * and starts the worker with its own parameters; progress, hints, boxes and one end then come back
 * as posts. Each post carries a run number and is dropped when that is not the worker's present
 * run. Leaving only clears a flag in the parameters, so the state is put back in one place, when
 * the end arrives, and there the name keeps its record or leaves the list.
 */
#include "Enrolment.h"

#include "../shell/Commands.h"
#include "../shell/Dialogs.h"
#include "../shell/Modal.h"
#include "../shell/Settings.h"
#include "../shell/VizaraDoc.h"
#include "DeepRecogniser.h"
#include "MemberDatabase.h"
#include "MemberManager.h"
#include "Members.h"
#include "WorkerThread.h"
#include "Workers.h"

#include <QComboBox>

namespace vizara {

CEnrolment::CEnrolment(CMemberManager& members, QComboBox* memberList, CWorkerThread& worker,
                       CMemberDatabase& database, const CPanelSettings& settings, CVideoSurface* video, QWidget* owner,
                       std::function<void()> changed)
    : members_(members), memberList_(memberList), worker_(worker), database_(database), settings_(settings),
      video_(video), owner_(owner), changed_(std::move(changed))
{
}

void CEnrolment::OnCollectButton()
{
    MemberDetails details;
    if (!members_.AskNewMember(&details))
        return;
    const QString name = details.name;
    db::CRecordset& recordset = *database_.Recordset();
    const bool opened = database_.With(
        [&](db::CConnection& connection) { StartNewMemberRecord(recordset, connection, details); });
    if (!opened) {
        // The failure may have come after the recordset was opened, so it is closed here. The name
        // has not reached the list yet and no worker runs, which leaves nothing else to undo.
        if (recordset.IsOpen())
            recordset.Close();
        return;
    }
    members_.Add(name);

    CCollectNotice notice(owner_);
    notice.DoModal();

    // Set before the worker starts, because its posts are dropped or misread without them:
    // ShowBoxes and OnEnded test collecting_, and the name labels the box. changed_ comes last so
    // that the enable rules already see Collecting() as true.
    collecting_ = true;
    collectingName_ = name;
    endedByCamera_ = false;
    changed_();

    std::shared_ptr<CThreadParams> params = worker_.NewParams();
    params->memberCount = database_.Members();
    params->epoch = settings_.Epoch;
    params->stopGene = settings_.StopGene;
    params->cell = settings_.Cell;
    params->memberName = name;
    params->recordset = database_.Recordset();
    params->connection = database_.Connection();
    // 1 lets the worker go on; Leave and the progress window's cancel set it to 0.
    params->collectRun = 1;
    // The new member's descriptors are taken with its pictures, whichever recogniser names faces.
    EnsureDeepRecogniser();
    worker_.Start(&CollectionWorker, std::move(params));
}

void CEnrolment::Leave(bool cameraGone)
{
    // Only the flag is cleared and nothing is waited for: collecting_ stays true until OnEnded.
    // Testing collecting_ keeps the parameters of a worker that is no collection untouched.
    if (CThreadParams* running = worker_.Params(); collecting_ && running != nullptr) {
        running->collectRun = 0;
        endedByCamera_ = cameraGone;
    }
}

bool CEnrolment::MayEndForCameraSwitch()
{
    if (!collecting_)
        return true;
    // The pictures taken so far would be lost without a word; the user may rather finish.
    const int language = settings_.Language;
    // Yes is answer 1; every other answer keeps the collection running.
    return ShowMessage(Pick(language,
                            "正在采集“%1”的人脸。切换摄像头将结束这次采集，已采集的图像不会保存。\n\n"
                            "是否切换摄像头？选“是”切换并结束采集，选“否”继续采集。",
                            "The faces of \"%1\" are being collected. Switching the camera ends this collection, "
                            "and nothing of it is stored.\n\nSwitch the camera? Yes switches and ends the "
                            "collection; No keeps collecting.")
                           .arg(collectingName_),
                       Pick(language, "确认", "Question"), MessageIcon::Question, owner_) == 1;
}

void CEnrolment::ShowProgress(int run, int percent)
{
    if (run != worker_.Run())
        return;
    // A negative percentage closes the window. The pointer is cleared as well, so a later hint is
    // dropped and the next progress opens a new window.
    if (percent < 0) {
        delete window_;
        window_ = nullptr;
        return;
    }
    if (window_ == nullptr) {
        window_ = new CCollectPrs(owner_);
        QObject::connect(window_, &CCollectPrs::cancelRequested, owner_, [this] {
            // The parameters are asked for at each click, since the worker may have ended
            // meanwhile. The window itself stays until a negative percentage arrives.
            if (CThreadParams* running = worker_.Params())
                running->collectRun = 0;
        });
        window_->show();
    }
    window_->SetProgress(percent);
}

void CEnrolment::ShowHint(int run, int hint)
{
    if (run != worker_.Run() || window_ == nullptr)
        return;
    const int language = settings_.Language;
    // Stays empty for a hint not listed below, which clears the line in the window.
    QString text;
    if (hint == kHintNoFace)
        text = Pick(language, "画面中没有找到人脸。请面向摄像头。", "No face in the picture. Please face the camera.");
    else if (hint == kHintNotFrontal)
        text = Pick(language, "找不到双眼。请睁开眼睛，正对摄像头。",
                    "The eyes are not found. Please look straight into the camera with your eyes open.");
    else if (hint == kHintNotLevel)
        text = Pick(language, "头部倾斜。请把头摆正，正对摄像头。",
                    "The head is tilted. Please hold your head upright and look into the camera.");
    else if (hint == kHintTooDark)
        text = Pick(language, "人脸太暗或光照太平。请从正面把脸照亮。",
                    "The face is too dark. Please light it evenly from the front.");
    else if (hint == kHintSeveralFaces)
        text = Pick(language, "画面中有不止一张人脸。请只让“%1”一人留在画面中。",
                    "There is more than one face in the picture. Please leave only %1 in view.")
                   .arg(collectingName_);
    window_->SetHint(text);
}

void CEnrolment::ShowBoxes(int run, const std::vector<QRect>& boxes)
{
    if (video_ == nullptr || run != worker_.Run() || !collecting_)
        return;
    // No face gives an empty list, which takes the old boxes away.
    std::vector<CVideoBox> shown;
    for (const QRect& box : boxes)
        shown.push_back(boxes.size() == 1 ? CVideoBox{box, collectingName_, CVideoBox::Kind::Member}
                                          : CVideoBox{box, QString(), CVideoBox::Kind::Stranger});
    video_->SetBoxes(std::move(shown));
}

bool CEnrolment::OnEnded(int run, bool stored, int members, long long memberId, const QString& failure)
{
    if (run != worker_.Run() || !collecting_)
        return false;
    collecting_ = false;
    if (video_ != nullptr)
        video_->SetBoxes({});
    if (stored) {
        database_.SetMembers(members);
        members_.SetId(collectingName_, memberId);
        // The member just enrolled is the one the user looks for next, with its photo.
        members_.Show(memberId);
    } else {
        // Nothing was stored: the name leaves the list again.
        members_.Remove(collectingName_);
        memberList_->setEditText(QString());
    }
    // The camera's own message says that it stopped, not what became of the pictures.
    const bool tellCameraGone = !stored && endedByCamera_ && failure.isEmpty();
    // Copied, like tellCameraGone above, before the members are reset, because the message at the
    // end still needs both.
    const QString name = collectingName_;
    endedByCamera_ = false;
    collectingName_.clear();
    changed_();
    // The worker is waited for before a message opens, so no message stands in front of a
    // collection still finishing.
    worker_.Wait();
    if (!failure.isEmpty())
        database_.ShowFailure(failure);
    if (tellCameraGone) {
        const int language = settings_.Language;
        ShowMessage(Pick(language,
                         "摄像头已停止提供画面，“%1”的人脸采集因此结束，没有保存任何内容。请重新启动摄像头，"
                         "然后单击“采集人脸”重新采集。",
                         "The camera stopped delivering pictures, so the collection of \"%1\" was ended and nothing "
                         "was stored. Start a camera again, then click Collect Faces to collect the faces again.")
                        .arg(name),
                    Pick(language, "提示", "Note"), MessageIcon::Warning, owner_);
    }
    return true;
}

}  // namespace vizara
