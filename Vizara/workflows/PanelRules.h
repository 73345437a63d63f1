// The control panel's enable/grey rules: which of its controls and menu commands can be used,
// as a function of what the panel is doing. The panel applies them whenever one of its
// activities starts or ends and whenever a camera starts or goes.
#pragma once

#include "../shell/Commands.h"

namespace vizara {

// What the panel is doing, as far as the rules care.
struct CPanelState {
    bool camera = false;       // a camera runs
    bool detecting = false;
    bool recognising = false;  // names are shown (counts while detecting)
    bool tracking = false;
    bool collecting = false;   // a collection runs, with the training that may follow it
    bool training = false;     // the train command runs
};

// The controls and menu commands the rules decide; Start Camera (1002) follows the camera
// list instead (CCameraControl).
inline constexpr int kRuledControls[] = {1004, 1005, 1007, 1014, 1015, 1016, 1019, 1027};
inline constexpr int kRuledCommands[] = {cmd::Train,           cmd::Snapshot,    cmd::VideoProperties,
                                         cmd::VideoParameters, cmd::VideoFormat, cmd::PcaEnergy,
                                         cmd::NetworkOptions,  cmd::RecogniserChoice, cmd::RestoreDefaults};

// The camera list and Start Camera: greyed with the rest while a training runs (Start Camera
// is besides enabled only when the camera chosen is not the one running, CCameraControl).
inline constexpr int kCameraControls[] = {1001, 1002};

// Whether control or menu command `id` (one of the above) can be used in `state`.
bool PanelEnabled(int id, const CPanelState& state);

// Why menu command `id` is greyed in `state` and what to do about it, in the language
// (1 Chinese); empty when it is not greyed or the reason is plain (no camera yet).
QString PanelGreyedReason(int id, const CPanelState& state, int language);

}  // namespace vizara
