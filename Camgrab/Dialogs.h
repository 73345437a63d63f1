// The dialogs Camgrab shows itself (internal): the camera's controls, its stream parameters
// and the snapshot save dialog, all Qt Widgets. They need the program's QApplication and its
// thread; elsewhere (a tool, a test without one) they count as unavailable.
#pragma once

#include "Capture.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;

namespace camgrab {

// A QApplication exists and this is its thread.
bool GuiAvailable();

// Runs task on the QApplication's thread once it gets to it, without waiting; false (task not
// run) when there is no QApplication.
bool RunOnUiThreadLater(std::function<void()> task);

// How one camera control is shown.
struct ControlWidget {
    enum Kind { kSlider, kCheckBox, kComboBox, kButton };
    Kind kind = kSlider;
    uint32_t id = 0;
    std::string label;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t step = 1;
    int32_t defaultValue = 0;
    int32_t value = 0;
    std::vector<std::pair<int32_t, std::string>> items;  // combo box: control value, text
    bool enabled = true;  // false: read-only, inactive (an automatic mode rules it) or grabbed
};

// Integer controls become sliders, booleans check boxes, menus combo boxes, buttons (an action
// such as a pan reset) push buttons; disabled controls, other kinds, empty ranges and menus
// without entries are left out. Order kept.
std::vector<ControlWidget> MapControls(const std::vector<ControlRecord>& records);

// A parentless, application-modal dialog of the controls. apply(id, value) runs at once on
// every change; refresh() then gives the controls as the device now has them (a change may
// switch others active or inactive, or the driver may adjust the value), shown without
// applying them again. Every control widget is named "control-<id>".
std::unique_ptr<QDialog> BuildControlsDialog(const std::string& title, const std::vector<ControlWidget>& controls,
                                             std::function<bool(uint32_t, int32_t)> apply,
                                             std::function<std::vector<ControlRecord>()> refresh);

// A parentless, application-modal dialog offering the pixel formats, frame sizes and frame
// rates of options (combo boxes "pixelFormat", "frameSize", "frameRate"), the current ones
// selected. choice() gives what is selected.
class StreamDialog : public QDialog {
public:
    StreamDialog(const std::string& title, StreamOptions options);
    StreamChoice choice() const;

private:
    void FillSizes();
    void FillRates();

    StreamOptions options_;
    QComboBox* format_;
    QComboBox* size_;
    QComboBox* rate_;
};

// The save dialog of a snapshot ("位图文件 (*.bmp)", in English "Bitmap files (*.bmp)" when
// language is not 1; default suffix .bmp, asking before an existing file is replaced); the
// chosen file as a local path, nothing when cancelled or unavailable.
std::optional<std::string> AskSnapshotFile(int language);

}  // namespace camgrab
