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
    case 1014:  // the member list and its commands: the workers read the member table
    case 1015:
    case 1016:
        enabled = !s.detecting && !s.collecting;
        break;
    case 1007:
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
    // change midway would give a model that no longer fits them.
    case cmd::PcaEnergy:
    case cmd::NetworkOptions:
    case cmd::RestoreDefaults:
        enabled = !s.collecting && !s.training;
        break;
    default:
        break;
    }
    return enabled && (s.camera || !NeedsCamera(id));
}

}  // namespace vizara
