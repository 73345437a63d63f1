// The record a worker is started with. The panel makes it, the worker owns it from its first
// instruction and destroys it on its way out, so the panel never touches it after the wait.
//
// Workers never touch widgets: everything they show goes through the panel's CWorkerSink,
// whose calls may be made from any thread and only post to the user-interface thread.
#pragma once

#include "Database.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace vizara {

class CVideoSurface;

// Slots of the panes: the three face panes, then the tracking view.
inline constexpr int kFacePanes = 3;
inline constexpr int kTrackingPane = 3;

// Why a collection takes no picture: nothing, no face, or the frontal test's refusals.
inline constexpr int kHintNone = 0;
inline constexpr int kHintNoFace = 1;
inline constexpr int kHintNotFrontal = 2;  // the eyes were not found: not looking into the camera
inline constexpr int kHintNotLevel = 3;    // the head is tilted
inline constexpr int kHintTooDark = 4;     // the face is too dark or too flat
inline constexpr int kHintSeveralFaces = 5;  // more than one face in view: whose would be taken?

class CWorkerSink {
public:
    virtual ~CWorkerSink() = default;
    virtual void ShowPane(int pane, const QImage& picture) = 0;
    virtual void ErasePane(int pane) = 0;
    // session: the recognition switch-on the name belongs to; a name of a session that has
    // ended is never shown. stranger: the name is the stranger label, not a member's.
    // sureness: how sure the recogniser is, for the name's tooltip (may be empty).
    virtual void ShowName(int label, const QString& name, int session, bool stranger, const QString& sureness) = 0;
    // Where the faces of this pass are on the shown picture (top row first, not mirrored), in
    // the panes' order; none when no face was found. Tracking: the tracked region.
    virtual void ShowBoxes(int run, const std::vector<QRect>& boxes) = 0;
    // The five camera and training commands come back.
    virtual void EnableMenuCommands() = 0;
    // The detection worker is about to end; a non-empty failure ended it early.
    virtual void DetectionEnded(int run, const QString& failure) = 0;
    // The tracking worker is about to end; lostAtBorder: the face reached the frame's border.
    virtual void TrackingEnded(int run, bool lostAtBorder) = 0;
    // The collection's progress window: 0 ... 100 shows it at that value, −1 closes it.
    virtual void CollectionProgress(int run, int percent) = 0;
    // Why the collection has not taken a picture for a while (kHintNone, kHintNoFace,
    // kHintNotFrontal, kHintNotLevel, kHintTooDark or kHintSeveralFaces), shown in the
    // collection's progress window.
    virtual void CollectionHint(int run, int hint) = 0;
    // The training's progress window: 0 ... 100 shows it at that value, −1 closes it.
    virtual void TrainingProgress(int percent) = 0;
    // The collection worker is about to end. stored: the new member's record was stored under
    // the key memberId and the table now holds `members` members; otherwise nothing was
    // stored and a non-empty failure says why (an empty one: the user left the collection).
    virtual void CollectionEnded(int run, bool stored, int members, long long memberId, const QString& failure) = 0;
};

class CThreadParams {
public:
    CThreadParams() = default;
    virtual ~CThreadParams() { recordset.reset(); }
    CThreadParams(const CThreadParams&) = delete;
    CThreadParams& operator=(const CThreadParams&) = delete;

    // Written by the panel, polled by the worker once per pass.
    std::atomic<int> detectRun{0};
    std::atomic<int> trackRun{0};
    std::atomic<int> collectRun{0};  // cleared to leave a collection before its tenth picture
    std::atomic<int> recognizeOn{0};
    std::atomic<int> recognitionSession{0};
    // The PerNum setting, kept current by the panel while the worker runs.
    std::atomic<int> perNum{1};
    // The RejectStranger setting, kept current by the panel: names that are not convincing
    // are shown as a stranger (detection); the training's start message (collection).
    std::atomic<int> rejectStranger{1};
    // The Recogniser setting, kept current by the panel: 0 the classical recogniser names the
    // faces, 1 the deep one (detection).
    std::atomic<int> recogniser{0};

    int run = 0;  // which start of the panel this record belongs to
    CWorkerSink* sink = nullptr;
    int videoWidth = 0;   // frame size read from the camera at the start
    int videoHeight = 0;
    int memberCount = 0;  // the network's output count (detection)
    int language = 0;     // the Language setting at the start (tracking, collection)
    int cell = 0;         // the Cell setting the network is built with (detection)
    int epoch = 0;        // Epoch and StopGene for a training after the collection
    int stopGene = 0;
    QString memberName;   // the member being collected
    QRect paneRects[4];   // client rectangles of the panes, tracking view last
    QRect videoRect;      // client rectangle of the video view
    CVideoSurface* videoDC = nullptr;  // the picture the video view shows
    std::shared_ptr<db::CRecordset> recordset;
    db::CConnection* connection = nullptr;
};

}  // namespace vizara
