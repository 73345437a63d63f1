/*
 * Runs the detection panel: the two toggle buttons start and stop the detection worker and
 * recognition, and the worker's boxes, names and end are shown on the panes, labels and video.
 * Detection owns the worker's run, while recognition is a switch inside the running worker's
 * parameters that is turned on after the chosen recogniser has proved ready. Results may arrive
 * after a stop, so boxes are matched against the worker's run and names against the recognition
 * session before they are shown. The stop methods therefore change the flags first and clear the
 * display afterwards.
 */
#include "Detection.h"

#include "../shell/Commands.h"
#include "../shell/Modal.h"
#include "../shell/Settings.h"
#include "../shell/VizaraDoc.h"
#include "DeepRecogniser.h"
#include "FacePane.h"
#include "MemberDatabase.h"
#include "Members.h"
#include "ModelStore.h"
#include "StoredDescriptions.h"
#include "ToggleButton.h"
#include "WorkerThread.h"
#include "Workers.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <iterator>

namespace vizara {

namespace {

const CToggle kDetectToggle{"启动检测", "Start Detection", "停止检测", "Stop Detection", 138, 131};
const CToggle kRecogniseToggle{"启动识别", "Start Recognition", "停止识别", "Stop Recognition", 139, 136};

}  // namespace

CDetection::CDetection(const CControls& controls, CWorkerThread& worker, CMemberDatabase& database,
                       const CPanelSettings& settings, QWidget* owner, std::function<void()> changed)
    : controls_(controls), worker_(worker), database_(database), settings_(settings), owner_(owner),
      changed_(std::move(changed))
{
}

void CDetection::OnDetectButton()
{
    // What the button shows decides the action, so its look has to be changed together with the
    // state, as the start and stop methods do.
    if (kDetectToggle.ShowsIdle(controls_.detect))
        StartDetection();
    else
        StopDetection();
}

void CDetection::OnRecogniseButton()
{
    if (kRecogniseToggle.ShowsIdle(controls_.recognise))
        StartRecognition();
    else
        StopRecognition();
}

// Recognition goes off first: StopRecognition clears its switch in the running worker's
// parameters, and StopDetection then waits for that worker to end.
void CDetection::Stop()
{
    if (recognitionOn_)
        StopRecognition();
    if (detecting_)
        StopDetection();
}

void CDetection::StartDetection()
{
    kDetectToggle.SetRunning(controls_.detect, settings_.Language);
    detecting_ = true;
    // Called after the flag has changed, so that a listener asking for the state sees the new one.
    changed_();

    std::shared_ptr<CThreadParams> params = worker_.NewParams();
    for (int i = 0; i < kFacePanes; ++i)
        params->paneRects[i] = controls_.panes[i]->rect();
    params->memberCount = database_.Members();
    params->cell = settings_.Cell;
    params->recordset = database_.Recordset();
    params->connection = database_.Connection();
    // Set before the thread starts, since this is the flag StopDetection clears to ask the worker
    // to end. The parameters are handed over on the next line and reached through worker_.Params()
    // from then on.
    params->detectRun = 1;
    worker_.Start(&DetectionWorker, std::move(params));
}

void CDetection::StopDetection()
{
    // Cleared before the wait, so that ShowBoxes turns away boxes of this run that arrive late.
    detecting_ = false;
    kDetectToggle.SetIdle(controls_.detect, settings_.Language);
    changed_();
    if (CThreadParams* running = worker_.Params())
        running->detectRun = 0;
    // The panes are erased after the worker has ended; erased earlier, they could be filled again
    // by a face it was still handling.
    worker_.Wait();
    ErasePanes();
    ClearBoxes();
}

void CDetection::StartRecognition()
{
    const int language = settings_.Language;
    // An empty member table is reported before the recogniser is looked at, so neither the model
    // nor the gallery is loaded for it.
    if (database_.Members() == 0) {
        database_.ShowEmpty();
        return;
    }
    if (settings_.Recogniser == 1) {
        if (!DeepRecognitionReady())
            return;
    } else if (!ClassicalRecognitionReady()) {
        return;
    }
    kRecogniseToggle.SetRunning(controls_.recognise, language);
    recognitionOn_ = true;
    changed_();
    // A new number for each start: if session 3 is stopped and recognition starts again as 4, a
    // name still on its way from 3 is dropped by ShowName although recognition is on.
    ++recognitionSession_;
    if (CThreadParams* running = worker_.Params()) {
        // The session is written before the switch, so that the number is in place when
        // recognition is turned on.
        running->recognitionSession = recognitionSession_;
        running->recognizeOn = 1;
    }
}

bool CDetection::ClassicalRecognitionReady()
{
    const int language = settings_.Language;
    // A model trained on other members, of other dimensions, or damaged would name faces after
    // the wrong records: recognition waits for a training instead, and says why.
    CModelCheck check;
    const bool read = database_.With([&](db::CConnection& connection) {
        check = CheckStoredModel(MemberKeys(connection), CSettingsStore::GetProfileInt(setting::DimentionR),
                                 CSettingsStore::GetProfileInt(setting::DimentionC), settings_.Cell);
    });
    // The check was not completed, so there is no verdict to show and recognition stays off.
    if (!read)
        return false;
    if (check.fit != ModelFit::Fits) {
        ShowMessage(ModelCheckMessage(check, language), Pick(language, "提示", "Information"), MessageIcon::Warning,
                    owner_);
        return false;
    }
    return true;
}

// Works in order: load the model, load the gallery, describe members still lacking descriptors,
// then count who is missing. Returns true when at least one member can be named, even if others
// cannot; the messages differ by whether the user stopped the describing or pictures gave no
// descriptors.
bool CDetection::DeepRecognitionReady()
{
    const int language = settings_.Language;
    EnsureDeepRecogniser();
    if (!DeepRecogniserAvailable()) {
        ShowMessage(DeepRecogniserProblem(language), Pick(language, "提示", "Information"), MessageIcon::Warning, owner_);
        return false;
    }
    // Members without descriptors of today's model (enrolled before the deep recogniser, or
    // described by another model) are described from their stored pictures first; a Cancel
    // keeps those done, and the next recognition goes on with the rest.
    std::vector<MemberPictureSizes> members;
    CDescribed described;
    std::size_t toDescribe = 0;
    if (!database_.With([&](db::CConnection& connection) {
            EnsureGallery(connection);
            members = ReadMemberPictureSizes(connection);
            const std::vector<MemberPictureSizes> pending = MembersToDescribe(members);
            toDescribe = pending.size();
            described = DescribeFromStoredPictures(connection, pending, language, owner_);
        }))
        return false;
    // Taken after the describing, so that members described just now are not counted as missing.
    const std::shared_ptr<const CGallery> gallery = CFaceGallery::Instance().Snapshot();
    QStringList missing;
    for (const MemberPictureSizes& member : members)
        if (!gallery->Has(member.id))
            missing << QString::fromStdString(member.storedName);
    // With 20 members pending and a stop after 8, the message says 8 of 20 and, if none of the
    // others has descriptors, 12 to follow. Recognition then starts with those in the gallery.
    if (described.stopped && !gallery->ids.empty()) {
        // Not a fault of the members': the user stopped, and the rest follow next time.
        ShowMessage(Pick(language, "已为 %1 位成员（共 %2 位）生成并保存了特征。其余 %3 位成员将在下次开始深度识别时继续生成，在此之前不会被认出。",
                         "Descriptors of %1 of %2 members were made and kept. The other %3 are described the next "
                         "time deep recognition starts; until then they are not named.")
                        .arg(described.described)
                        .arg(toDescribe)
                        .arg(missing.size()),
                    Pick(language, "提示", "Information"), MessageIcon::Information, owner_);
        return true;
    }
    if (missing.isEmpty())
        return true;
    const bool none = missing.size() == static_cast<int>(members.size());
    if (none && described.stopped)
        return false;  // nothing to recognise with yet, as the user chose
    // A partly described table is mentioned once, as the flag below is kept between starts; a
    // table with no descriptors at all is reported at each attempt, because recognition is then
    // refused.
    if (none || !toldMissingDescriptors_)
        ShowMessage(MembersWithoutDescriptorsMessage(missing, none, language), Pick(language, "提示", "Information"),
                    MessageIcon::Warning, owner_);
    toldMissingDescriptors_ = true;
    return !none;
}

void CDetection::StopRecognition()
{
    kRecogniseToggle.SetIdle(controls_.recognise, settings_.Language);
    // Off before the labels are emptied, so that a name arriving later is refused by ShowName and
    // cannot fill a label again.
    recognitionOn_ = false;
    changed_();
    if (CThreadParams* running = worker_.Params())
        running->recognizeOn = 0;
    EmptyNameLabels();
}

void CDetection::ShowName(int label, const QString& name, int session, bool stranger, const QString& sureness)
{
    // A name computed before recognition went off never reaches the label.
    if (!recognitionOn_ || session != recognitionSession_)
        return;
    // Remembered for ShowBoxes, which colours the box of the same index as a stranger's or a
    // member's.
    strangers_[label] = stranger;
    // A name longer than the pane ends in "…"; the whole name is the tooltip, with how sure
    // the recogniser is.
    QLabel* target = controls_.names[label];
    // The text is cut to the label's present width, so the tooltip is where the full name
    // survives.
    target->setText(target->fontMetrics().elidedText(name, Qt::ElideRight, target->width()));
    target->setToolTip(sureness.isEmpty() ? name : name + QLatin1Char('\n') + sureness);
}

void CDetection::EmptyPane(int pane)
{
    // A pane number outside the range is ignored, as it would index past the panes, the labels and
    // the stranger flags.
    if (pane < 0 || pane >= kFacePanes)
        return;
    controls_.panes[pane]->Erase();
    controls_.names[pane]->clear();
    controls_.names[pane]->setToolTip(QString());
    strangers_[pane] = false;
}

void CDetection::OnEnded(int run, const QString& failure)
{
    // An end notice can come from a run that has since been replaced, or after StopDetection has
    // already tidied up; neither may switch off the panel. A failure text is shown in those cases
    // too.
    if (run == worker_.Run() && detecting_) {
        // The worker ended by itself (its database failed): the panel stops too.
        detecting_ = false;
        kDetectToggle.SetIdle(controls_.detect, settings_.Language);
        // Recognition is switched off here without StopRecognition, as the worker whose switch
        // that would clear has ended.
        if (recognitionOn_) {
            recognitionOn_ = false;
            kRecogniseToggle.SetIdle(controls_.recognise, settings_.Language);
            EmptyNameLabels();
        }
        changed_();
        ErasePanes();
        ClearBoxes();
        worker_.Wait();
    }
    if (!failure.isEmpty())
        database_.ShowFailure(failure);
}

void CDetection::ShowBoxes(int run, const std::vector<QRect>& boxes)
{
    // Boxes of a worker that has been stopped would stay on the picture.
    if (controls_.video == nullptr || run != worker_.Run() || !detecting_)
        return;
    std::vector<CVideoBox> shown;
    // Boxes beyond the number of panes are dropped, since they have no thumbnail or name label to
    // belong to. The first box, index 0, is labelled 1.
    for (std::size_t i = 0; i < boxes.size() && i < static_cast<std::size_t>(kFacePanes); ++i) {
        // The number ties a box to its thumbnail; the name is the one under the thumbnail.
        CVideoBox box{boxes[i], QString::number(i + 1), CVideoBox::Kind::Found};
        const QString name = controls_.names[i]->toolTip();
        // An empty tooltip means no name has come for this pane yet, so the box keeps its number
        // alone and the kind Found.
        if (recognitionOn_ && !name.isEmpty()) {
            box.label += QStringLiteral("  ") + name;
            box.kind = strangers_[i] ? CVideoBox::Kind::Stranger : CVideoBox::Kind::Member;
        }
        shown.push_back(std::move(box));
    }
    controls_.video->SetBoxes(std::move(shown));
}

void CDetection::ClearBoxes()
{
    if (controls_.video != nullptr)
        controls_.video->SetBoxes({});
}

// Resets the stranger flags with the labels, so that the next session does not start from the
// verdicts of the last.
void CDetection::EmptyNameLabels()
{
    for (QLabel* label : controls_.names) {
        label->clear();
        label->setToolTip(QString());
    }
    std::fill(std::begin(strangers_), std::end(strangers_), false);
}

void CDetection::ErasePanes()
{
    for (CFacePane* pane : controls_.panes)
        pane->Erase();
}

}  // namespace vizara
