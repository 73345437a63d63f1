/*
 * Puts camera settings on screen with Qt and lets other threads hand work to the user-interface
 * thread. Controls travel from driver records through MapControls to plain widget descriptions,
 * from which BuildControlsDialog makes a dialog that applies a change at once and then asks for
 * the state again. StreamDialog instead only collects a selection from the StreamOptions it holds,
 * and choice() turns that into a StreamChoice. Hand-offs share g_later and g_laterAction under one
 * mutex; PrepareUiThreadTasks has to run on the user-interface thread before RunOnUiThreadLater
 * accepts a task.
 */
#include "Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QVBoxLayout>

#include <DialogTitle.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

namespace camgrab {

// False without an application object, with a plain QCoreApplication (the cast gives null), and on
// a thread other than the application's own.
bool GuiAvailable()
{
    const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app != nullptr && QThread::currentThread() == app->thread();
}

namespace {

// Tasks wait here under a lock of our own. What wakes the user-interface thread is a queued
// call of an action's trigger slot, an event Qt makes and frees itself: the hand-off of the task
// from the capture thread is then one the lock orders, which the thread checker (blind to
// Qt's own queue) and a reader can both see.
std::mutex g_laterMutex;
// Oldest task first; guarded by g_laterMutex.
std::deque<std::function<void()>> g_later;
QAction* g_laterAction = nullptr;  // lives on the user-interface thread; under g_laterMutex

// Drains the queue rather than taking one task per trigger, so a later trigger may find it empty
// and simply return.
void RunLaterTasks()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(g_laterMutex);
            if (g_later.empty())
                return;
            // One at a time: a message box's own event loop runs the next one from there.
            task = std::move(g_later.front());
            g_later.pop_front();
        }
        // Runs with the lock released: a task that calls RunOnUiThreadLater, or a nested event
        // loop that re-enters this function, would otherwise deadlock on the non-recursive mutex.
        task();
    }
}

}  // namespace

// The action belongs to the thread that creates it, and its queued triggers run there; hence the
// check for the user-interface thread. Further calls change nothing while the action lives.
void PrepareUiThreadTasks()
{
    if (!GuiAvailable())
        return;
    std::lock_guard<std::mutex> lock(g_laterMutex);
    if (g_laterAction != nullptr)
        return;
    auto* action = new QAction(QCoreApplication::instance());  // goes with the application
    QObject::connect(action, &QAction::triggered, action, &RunLaterTasks);
    // Once the application has deleted the action, the null pointer makes RunOnUiThreadLater
    // refuse tasks instead of calling into a dead object.
    QObject::connect(action, &QObject::destroyed, [] {
        std::lock_guard<std::mutex> gone(g_laterMutex);
        g_laterAction = nullptr;
    });
    g_laterAction = action;
}

// False means the task was dropped and will not run; true means it is queued, not that it has run.
bool RunOnUiThreadLater(std::function<void()> task)
{
    // Held through the invokeMethod call, so the destroyed handler cannot clear the pointer
    // between the test and its use.
    std::lock_guard<std::mutex> lock(g_laterMutex);
    if (g_laterAction == nullptr)
        return false;
    g_later.push_back(std::move(task));
    QMetaObject::invokeMethod(g_laterAction, "trigger", Qt::QueuedConnection);
    return true;
}

namespace {

// Stops at the first zero byte or at size, so a name that fills its whole array without a
// terminator is not read past its end.
std::string FixedString(const uint8_t* text, size_t size)
{
    const char* s = reinterpret_cast<const char*>(text);
    return std::string(s, strnlen(s, size));
}

QString Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The key by which a control's widget is found again after a refresh: id 7 gives "control-7", and
// a slider's number label adds "-value".
QString ObjectName(uint32_t id) { return QStringLiteral("control-%1").arg(id); }

}  // namespace

// Keeps the records' order. Disabled controls, integer controls with an empty range, menus without
// entries and types without a widget here are left out; a continue inside the switch skips the
// push_back at the end of the loop.
std::vector<ControlWidget> MapControls(const std::vector<ControlRecord>& records)
{
    std::vector<ControlWidget> widgets;
    for (const ControlRecord& r : records) {
        const v4l2_queryctrl& q = r.query;
        if (q.flags & V4L2_CTRL_FLAG_DISABLED)
            continue;
        ControlWidget w;
        w.id = q.id;
        w.label = FixedString(q.name, sizeof q.name);
        w.minimum = q.minimum;
        w.maximum = q.maximum;
        w.step = q.step > 0 ? q.step : 1;
        w.defaultValue = q.default_value;
        w.value = r.value;
        // Such controls are still shown, only greyed out; a refresh can enable them when another
        // setting releases them.
        w.enabled = !(q.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED));
        switch (q.type) {
        case V4L2_CTRL_TYPE_INTEGER:
            if (q.maximum < q.minimum)
                continue;
            w.kind = ControlWidget::kSlider;
            break;
        case V4L2_CTRL_TYPE_BOOLEAN:
            w.kind = ControlWidget::kCheckBox;
            w.minimum = 0;
            w.maximum = 1;
            w.value = r.value != 0;
            break;
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU:
            w.kind = ControlWidget::kComboBox;
            // The driver's index is kept beside the text because indexes may have gaps: with
            // entries 0 and 2, the second row stands for value 2, not 1.
            for (const v4l2_querymenu& m : r.menu)
                w.items.emplace_back(static_cast<int32_t>(m.index),
                                     q.type == V4L2_CTRL_TYPE_MENU ? FixedString(m.name, sizeof m.name)
                                                                   : std::to_string(m.value));
            if (w.items.empty())
                continue;
            break;
        case V4L2_CTRL_TYPE_BUTTON:
            w.kind = ControlWidget::kButton;
            w.minimum = w.maximum = w.value = 0;
            break;
        default:
            continue;
        }
        widgets.push_back(std::move(w));
    }
    return widgets;
}

namespace {

// Shows w in the widget made for it, without sending the change back to the device.
void ShowState(QWidget* widget, const ControlWidget& w)
{
    // Without this, setting a value would call the change handler, which refreshes and comes back
    // here.
    const QSignalBlocker block(widget);
    widget->setEnabled(w.enabled);
    if (auto* slider = qobject_cast<QSlider*>(widget)) {
        slider->setValue(w.value);
        // The blocked signal would have updated the label, so it is done by hand, from the slider
        // because setValue clamps to the range.
        if (auto* label = widget->parentWidget()->findChild<QLabel*>(ObjectName(w.id) + "-value"))
            label->setNum(slider->value());
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        box->setChecked(w.value != 0);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // A value without an entry gives index -1, which shows no selection.
        combo->setCurrentIndex(combo->findData(w.value));
    }
}

}  // namespace

// There is nothing to confirm or undo: closing the dialog keeps what was applied. Either function
// may be empty. Both are copied into the widgets' handlers, so whatever they refer to must outlive
// the dialog.
std::unique_ptr<QDialog> BuildControlsDialog(const std::string& title, const std::vector<ControlWidget>& controls,
                                             std::function<bool(uint32_t, int32_t)> apply,
                                             std::function<std::vector<ControlRecord>()> refresh)
{
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(Text(title));
    vizara::KeepTitleWhole(*dialog);
    dialog->setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(dialog.get());
    auto* form = new QFormLayout;
    layout->addLayout(form);
    QDialog* const d = dialog.get();

    // After every change the device is asked again, so that what the dialog shows is what
    // the camera does.
    const auto changed = [d, apply, refresh](uint32_t id, int32_t value) {
        if (apply)
            apply(id, value);
        if (!refresh)
            return;
        // Only values and enabled states are renewed; ranges and menu entries stay as built, and a
        // control that had no widget at the start gets none now.
        for (const ControlWidget& w : MapControls(refresh()))
            if (auto* widget = d->findChild<QWidget*>(ObjectName(w.id)))
                ShowState(widget, w);
    };

    for (const ControlWidget& w : controls) {
        const QString name = ObjectName(w.id);
        QWidget* widget = nullptr;
        switch (w.kind) {
        case ControlWidget::kSlider: {
            auto* row = new QWidget;
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            auto* slider = new QSlider(Qt::Horizontal);
            // Set before valueChanged is connected: a range that excludes the slider's initial 0
            // moves it, and that must not reach the device.
            slider->setRange(w.minimum, w.maximum);
            slider->setSingleStep(w.step);
            // A tenth of the range but at least one step: 0 to 255 with step 1 gives 25. The
            // difference is taken in 64 bits because a full 32-bit range would overflow int.
            slider->setPageStep(static_cast<int>(std::max<int64_t>(w.step, (int64_t(w.maximum) - w.minimum) / 10)));
            auto* value = new QLabel;
            value->setObjectName(name + "-value");
            value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QString::number(w.minimum)) + 8);
            rowLayout->addWidget(slider, 1);
            rowLayout->addWidget(value);
            // [=] copies the whole ControlWidget, so the handler does not depend on the controls
            // vector after this function returns.
            QObject::connect(slider, &QSlider::valueChanged, d, [=](int v) {
                value->setNum(v);
                changed(w.id, v);
            });
            form->addRow(Text(w.label), row);
            widget = slider;
            break;
        }
        case ControlWidget::kCheckBox: {
            auto* box = new QCheckBox;
            QObject::connect(box, &QCheckBox::toggled, d, [=](bool on) { changed(w.id, on ? 1 : 0); });
            form->addRow(Text(w.label), box);
            widget = box;
            break;
        }
        case ControlWidget::kComboBox: {
            auto* combo = new QComboBox;
            for (const auto& [value, text] : w.items)
                combo->addItem(Text(text), value);
            // Connected after the items are in: the first addItem selects row 0 and would
            // otherwise write that entry to the device.
            QObject::connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), d, [=](int index) {
                if (index >= 0)
                    changed(w.id, combo->itemData(index).toInt());
            });
            form->addRow(Text(w.label), combo);
            widget = combo;
            break;
        }
        case ControlWidget::kButton: {
            // The device acts on every write; the value is not looked at.
            auto* button = new QPushButton(Text(w.label));
            QObject::connect(button, &QPushButton::clicked, d, [=] { changed(w.id, 0); });
            form->addRow(QString(), button);
            widget = button;
            break;
        }
        }
        widget->setObjectName(name);
        // Signals are blocked in there, so showing the starting values writes nothing to the
        // camera.
        ShowState(widget, w);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // Close has the reject role, so rejected is the signal it causes.
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

// ---- Stream parameters ----------------------------------------------------------------------

namespace {

// Lowest byte first: 0x56595559 gives "YUYV". Unprintable bytes become '?', and padding blanks are
// trimmed.
QString FourccText(uint32_t fourcc)
{
    QString s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((fourcc >> (8 * i)) & 0xff);
        s += (c >= 32 && c < 127) ? QChar(c) : QChar('?');
    }
    return s.trimmed();
}

// The interval is time per frame, so the rate is its inverse: 1/30 gives "30 fps", 1001/30000
// gives "29.97 fps".
QString RateText(const v4l2_fract& interval)
{
    return QStringLiteral("%1 fps").arg(static_cast<double>(interval.denominator) / interval.numerator, 0, 'g', 4);
}

// Cross-multiplied, so that 1/30 equals 2/60 (60 on both sides); 64 bits keep the products from
// overflowing.
bool SameInterval(const v4l2_fract& a, const v4l2_fract& b)
{
    return uint64_t(a.numerator) * b.denominator == uint64_t(b.numerator) * a.denominator;
}

}  // namespace

// Rows are added in the order of options_, so a row number is also the index into its vectors;
// FillSizes, FillRates and choice() rely on this.
StreamDialog::StreamDialog(const std::string& title, StreamOptions options)
    : options_(std::move(options)), format_(new QComboBox), size_(new QComboBox), rate_(new QComboBox)
{
    setWindowTitle(Text(title));
    vizara::KeepTitleWhole(*this);
    setWindowModality(Qt::ApplicationModal);
    format_->setObjectName("pixelFormat");
    size_->setObjectName("frameSize");
    rate_->setObjectName("frameRate");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Labels in English, as the names the driver gives its formats and controls.
    form->addRow(QStringLiteral("Pixel format"), format_);
    form->addRow(QStringLiteral("Frame size"), size_);
    form->addRow(QStringLiteral("Frame rate"), rate_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    int current = 0;
    for (size_t i = 0; i < options_.formats.size(); ++i) {
        const PixelFormatOption& f = options_.formats[i];
        format_->addItem(QStringLiteral("%1 (%2)").arg(Text(f.description), FourccText(f.fourcc)));
        if (f.fourcc == options_.current.fourcc)
            current = static_cast<int>(i);
    }
    format_->setCurrentIndex(current);
    FillSizes();
    // Connected only after the first fill, which has already set up all three lists.
    connect(format_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) { FillSizes(); });
    connect(size_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) { FillRates(); });
}

// Preselects the running stream's size if the chosen format offers it, else the first one; a size
// picked under the previous format is not carried over.
void StreamDialog::FillSizes()
{
    // clear and addItem change the current row, which would run FillRates against a half-filled
    // list.
    const QSignalBlocker block(size_);
    size_->clear();
    const int f = format_->currentIndex();
    if (f < 0)
        return;
    int current = 0;
    const auto& sizes = options_.formats[static_cast<size_t>(f)].sizes;
    for (size_t i = 0; i < sizes.size(); ++i) {
        size_->addItem(QStringLiteral("%1 x %2").arg(sizes[i].width).arg(sizes[i].height));
        if (sizes[i].width == options_.current.width && sizes[i].height == options_.current.height)
            current = static_cast<int>(i);
    }
    size_->setCurrentIndex(current);
    // Called directly because the blocked signal did not do it.
    FillRates();
}

// A size without intervals leaves the list empty, which choice() reports as 0/0.
void StreamDialog::FillRates()
{
    rate_->clear();
    const int f = format_->currentIndex(), s = size_->currentIndex();
    if (f < 0 || s < 0)
        return;
    int current = 0;
    const auto& intervals = options_.formats[static_cast<size_t>(f)].sizes[static_cast<size_t>(s)].intervals;
    for (size_t i = 0; i < intervals.size(); ++i) {
        rate_->addItem(RateText(intervals[i]));
        if (SameInterval(intervals[i], options_.current.interval))
            current = static_cast<int>(i);
    }
    rate_->setCurrentIndex(current);
}

// Without a format or size to select, the running stream's parameters come back unchanged.
StreamChoice StreamDialog::choice() const
{
    StreamChoice c;
    const int f = format_->currentIndex(), s = size_->currentIndex(), r = rate_->currentIndex();
    if (f < 0 || s < 0)
        return options_.current;
    const PixelFormatOption& format = options_.formats[static_cast<size_t>(f)];
    const FrameSizeOption& size = format.sizes[static_cast<size_t>(s)];
    c.fourcc = format.fourcc;
    c.width = size.width;
    c.height = size.height;
    if (r >= 0)
        c.interval = size.intervals[static_cast<size_t>(r)];
    return c;
}

// ---- Snapshot file ----------------------------------------------------------------------------

std::optional<std::string> AskSnapshotFile(int language)
{
    // Callers get the same empty result here as when the user cancels.
    if (!GuiAvailable())
        return std::nullopt;
    QFileDialog dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(language == 1 ? QString::fromUtf8("位图文件 (*.bmp)") : QStringLiteral("Bitmap files (*.bmp)"));
    // Added when the typed name has no suffix: "shot" becomes "shot.bmp".
    dialog.setDefaultSuffix(QStringLiteral("bmp"));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return std::nullopt;
    // In the encoding the file system functions expect, which need not be UTF-8.
    return QFile::encodeName(files.first()).toStdString();
}

}  // namespace camgrab
