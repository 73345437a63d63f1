#include "PanelRules.h"

namespace vizara {

namespace {

// Controls and commands that are of no use without a running camera.
bool NeedsCamera(int id)
{
    switch (id) {
    case 1004:
    case 1005:
    case 1007:
    case 1019:
    case cmd::Snapshot:
    case cmd::VideoProperties:
    case cmd::VideoParameters:
    case cmd::VideoFormat:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool PanelEnabled(int id, const CPanelState& s)
{
    // A training holds back the user's input until it ends: nothing may look usable meanwhile.
    if (s.training)
        return false;
    // One worker at a time: detection, tracking and the collection exclude each other, and
    // tracking stays away from a collection because both would use the one detector.
    const bool worker = s.detecting || s.tracking || s.collecting;
    bool enabled = true;
    switch (id) {
    case 1004:  // detection: its stop stays, but not under recognition, which needs it
        enabled = !s.tracking && !s.collecting && !(s.detecting && s.recognising);
        break;
    case 1005:  // recognition is a switch of the running detection
        enabled = s.detecting;
        break;
    case 1019:  // tracking: its stop stays
        enabled = !s.detecting && !s.collecting;
        break;
    case 1001:  // the camera list and Start Camera: a switch ends the workers first
    case 1002:
        break;
    case 1014:  // the member list and its commands: the workers read the member table
    case 1015:
    case 1016:
        enabled = !s.detecting && !s.collecting;
        break;
    case 1007:
    case 1027:  // enrolment from photo files: the workers read the member table
    // The snapshot, the training and the camera dialogs need the camera to themselves or the
    // recogniser's engines.
    case cmd::Train:
    case cmd::Snapshot:
    case cmd::VideoProperties:
    case cmd::VideoParameters:
    case cmd::VideoFormat:
        enabled = !worker;
        break;
    // A training sizes the projection and the network from these settings while it runs; a
    // change midway would give a model that no longer fits them. The recogniser decides whether
    // a collection ends with a training and whose descriptors it stores.
    case cmd::PcaEnergy:
    case cmd::NetworkOptions:
    case cmd::RecogniserChoice:
    case cmd::RestoreDefaults:
        enabled = !s.collecting && !s.training;
        break;
    default:
        break;
    }
    return enabled && (s.camera || !NeedsCamera(id));
}

QString PanelGreyedReason(int id, const CPanelState& s, int language)
{
    if (id != cmd::Train || PanelEnabled(id, s))
        return QString();
    // The training rebuilds the engines a running worker uses; the way out is that worker's stop.
    if (s.training)
        return Pick(language, "正在训练样本，请等待训练结束。", "A training is running. Please wait until it ends.");
    if (s.collecting)
        return Pick(language, "正在采集人脸，无法训练样本。请等待采集结束（或在采集进度窗口中取消），然后再训练。",
                    "Faces are being collected, so the samples cannot be trained now. Wait until the collection "
                    "ends (or cancel it in its progress window), then train.");
    if (s.detecting)
        return s.recognising
                   ? Pick(language, "检测识别正在运行，无法训练样本。请先单击“停止识别”，再单击“停止检测”，然后再训练。",
                          "Detection and recognition are running, so the samples cannot be trained now. Click Stop "
                          "Recognition, then Stop Detection, then train.")
                   : Pick(language, "人脸检测正在运行，无法训练样本。请先单击“停止检测”，然后再训练。",
                          "Face detection is running, so the samples cannot be trained now. Click Stop Detection "
                          "first, then train.");
    if (s.tracking)
        return Pick(language, "人脸跟踪正在运行，无法训练样本。请先单击“停止跟踪”，然后再训练。",
                    "Face tracking is running, so the samples cannot be trained now. Click Stop Tracking first, "
                    "then train.");
    return QString();
}

}  // namespace vizara
