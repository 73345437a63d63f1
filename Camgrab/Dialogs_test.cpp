/*
 * Exercises the camera dialogs without a camera or a display: hand-built V4L2 records go through
 * MapControls and BuildControlsDialog, a StreamOptions list goes through StreamDialog, and the
 * save dialog is reached through the exported snapshot calls. The widget tests run on the
 * fixture's QApplication, while the mapping test needs none. The controls and stream tests never
 * execute their dialogs; they set the widgets from code and read the result straight away. The
 * snapshot tests put a frame into the engine themselves, and because the snapshot call blocks in a
 * modal dialog, the code that plays the user is handed to WhenModal before that call.
 */
#include "Camgrab.h"
#include "CamgrabEngine.h"
#include "Dialogs.h"
#include "Snapshot.h"
#include "TestFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace camgrab {
namespace {

using test::WhenModal;

// Widgets need an application; "offscreen" needs no display.
class CamgrabDialogTest : public ::testing::Test {
protected:
    // Both environment variables have to be set before the QApplication is built: its constructor
    // picks the platform plugin.
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The file dialog keeps its history and last folder in the user's Qt settings; a
        // folder an earlier run left there (and has since deleted) would steer this one.
        config_.emplace();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_->Path().string()));
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    // Takes things down in the reverse of SetUp, so the folder XDG_CONFIG_HOME names outlives the
    // application that may still write settings there.
    void TearDown() override
    {
        app_.reset();
        config_.reset();
    }

private:
    // Optional, so that the folder begins in SetUp and ends in TearDown rather than with the
    // fixture object.
    std::optional<vizara::test::TestFolder> config_;
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are
    // members, not locals of SetUp. They stand before app_, which makes them outlive it even when
    // the fixture is destroyed without TearDown.
    int argc_ = 1;
    char name_[16] = "Camgrab_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Builds the record of one control as a driver would report it. The default is set to the minimum,
// separate from the current value. strncpy would leave no terminator if a name filled the field,
// so names must stay shorter than V4L2's 32 bytes.
ControlRecord Control(uint32_t id, uint32_t type, const char* name, int32_t min, int32_t max, int32_t step,
                      int32_t value, uint32_t flags = 0)
{
    ControlRecord r;
    r.query.id = id;
    r.query.type = type;
    std::strncpy(reinterpret_cast<char*>(r.query.name), name, sizeof r.query.name);
    r.query.minimum = min;
    r.query.maximum = max;
    r.query.step = step;
    r.query.default_value = min;
    r.query.flags = flags;
    r.value = value;
    return r;
}

// Appends one named entry to a menu control. The index is the control value the entry stands for,
// not its place in the list, so gaps are possible. The entry takes its id from r, which must
// therefore be filled in first.
void AddMenuEntry(ControlRecord& r, uint32_t index, const char* name)
{
    v4l2_querymenu m{};
    m.id = r.query.id;
    m.index = index;
    std::strncpy(reinterpret_cast<char*>(m.name), name, sizeof m.name);
    r.menu.push_back(m);
}

// A camera as UVC drivers describe one: brightness, auto exposure (a menu whose entry 2 is
// missing), absolute exposure made inactive by it, a white-balance switch, a pan reset button,
// and controls the dialog cannot show.
std::vector<ControlRecord> Camera(int32_t exposureMode)
{
    // The menu's range is 0 to 3 but only values 1 and 3 get entries, so list position and control
    // value differ: value 3 sits at position 1.
    ControlRecord exposure = Control(V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3, 1, exposureMode);
    AddMenuEntry(exposure, 1, "Manual Mode");
    AddMenuEntry(exposure, 3, "Aperture Priority Mode");
    // An integer menu carries a number in each entry instead of a name. The first entry keeps
    // index 0 from the zeroed structure, so value 1 of this control selects 60.
    ControlRecord lineFrequency = Control(V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_INTEGER_MENU, "Line", 0, 1, 1, 1);
    v4l2_querymenu hz{};
    hz.value = 50;
    lineFrequency.menu = {hz, hz};
    lineFrequency.menu[1].index = 1;
    lineFrequency.menu[1].value = 60;
    // The order matters, because the mapping test expects the surviving controls in the same
    // sequence. Some records are deliberately odd: brightness has step 0, the white-balance switch
    // holds 5, one range runs from 10 down to 0, and one menu has no entries.
    return {
        Control(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 0, 10),
        exposure,
        Control(V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time, Absolute", 3, 2047, 1, 156,
                exposureMode == 3 ? V4L2_CTRL_FLAG_INACTIVE : 0),
        Control(V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1, 5),
        Control(V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 255, 1, 0, V4L2_CTRL_FLAG_READ_ONLY),
        lineFrequency,
        Control(V4L2_CID_CAMERA_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "Camera Controls", 0, 0, 0, 0),
        Control(V4L2_CID_PAN_RESET, V4L2_CTRL_TYPE_BUTTON, "Pan, Reset", 0, 0, 0, 0),
        Control(V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 95, 1, 32, V4L2_CTRL_FLAG_DISABLED),
        Control(V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER, "Broken range", 10, 0, 1, 5),
        Control(V4L2_CID_HUE_AUTO, V4L2_CTRL_TYPE_MENU, "Menu without entries", 0, 2, 1, 0),
    };
}

TEST(CamgrabControlMapping, IntegersBooleansMenusAndButtonsBecomeSlidersCheckBoxesComboBoxesAndPushButtons)
{
    using Items = std::vector<std::pair<int32_t, std::string>>;
    // Mode 3 gives the exposure time the inactive flag, so that slider is expected to be present
    // but not enabled.
    const std::vector<ControlWidget> widgets = MapControls(Camera(3));
    // Several expected values differ from the records: brightness step 0 becomes 1, the button's
    // step 0 becomes 1, and the switch's 5 becomes 1. Inactive and read-only controls stay in the
    // list with enabled false.
    const struct {
        ControlWidget::Kind kind;
        uint32_t id;
        const char* label;
        int32_t minimum, maximum, step, value;
        bool enabled;
        Items items;
    } expected[] = {
        {ControlWidget::kSlider, V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 1, 10, true, {}},
        {ControlWidget::kComboBox, V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", 0, 3, 1, 3, true,
         {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}},
        {ControlWidget::kSlider, V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 3, 2047, 1, 156, false, {}},
        {ControlWidget::kCheckBox, V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", 0, 1, 1, 1, true, {}},
        {ControlWidget::kSlider, V4L2_CID_GAIN, "Gain", 0, 255, 1, 0, false, {}},
        {ControlWidget::kComboBox, V4L2_CID_POWER_LINE_FREQUENCY, "Line", 0, 1, 1, 1, true, {{0, "50"}, {1, "60"}}},
        {ControlWidget::kButton, V4L2_CID_PAN_RESET, "Pan, Reset", 0, 0, 1, 0, true, {}},
    };
    // Of the 11 records 7 remain; the class heading, the disabled contrast, the reversed range and
    // the empty menu are dropped. A mismatch has to stop the test here, since the loop indexes
    // both lists together.
    ASSERT_EQ(widgets.size(), std::size(expected));
    for (size_t i = 0; i < widgets.size(); ++i) {
        const ControlWidget& w = widgets[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.label);
        EXPECT_EQ(w.kind, e.kind);
        EXPECT_EQ(w.id, e.id);
        EXPECT_EQ(w.label, e.label);
        EXPECT_EQ(w.minimum, e.minimum);
        EXPECT_EQ(w.maximum, e.maximum);
        EXPECT_EQ(w.step, e.step);
        EXPECT_EQ(w.value, e.value);
        EXPECT_EQ(w.enabled, e.enabled);
        EXPECT_EQ(w.items, e.items);
    }
}

// Every change reaches the device at once; what the device then reports is shown.
TEST_F(CamgrabDialogTest, ControlsDialogAppliesChangesAtOnceAndFollowsTheDevice)
{
    std::vector<std::pair<uint32_t, int32_t>> applied;
    int32_t exposureMode = 3;
    // The two callbacks play the device and share exposureMode. Only that control is remembered:
    // any other change is recorded in applied, but the next refresh reports the old value again,
    // like a driver that refuses it.
    const auto dialog = BuildControlsDialog(
        "Camera", MapControls(Camera(exposureMode)),
        [&](uint32_t id, int32_t value) {
            applied.emplace_back(id, value);
            if (id == V4L2_CID_EXPOSURE_AUTO)
                exposureMode = value;
            return true;
        },
        [&] { return Camera(exposureMode); });
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->parent(), nullptr);
    // Looks a widget up by the name the dialog promises for it and gives null when there is none,
    // which is how the left-out contrast control is checked. The casts below then confirm the kind
    // of widget.
    const auto named = [&](uint32_t id) { return dialog->findChild<QWidget*>(QStringLiteral("control-%1").arg(id)); };

    auto* brightness = qobject_cast<QSlider*>(named(V4L2_CID_BRIGHTNESS));
    auto* exposure = qobject_cast<QComboBox*>(named(V4L2_CID_EXPOSURE_AUTO));
    auto* exposureTime = qobject_cast<QSlider*>(named(V4L2_CID_EXPOSURE_ABSOLUTE));
    auto* whiteBalance = qobject_cast<QCheckBox*>(named(V4L2_CID_AUTO_WHITE_BALANCE));
    ASSERT_TRUE(brightness && exposure && exposureTime && whiteBalance);
    EXPECT_EQ(named(V4L2_CID_CONTRAST), nullptr);
    EXPECT_EQ(brightness->minimum(), -64);
    EXPECT_EQ(brightness->value(), 10);
    EXPECT_EQ(exposure->currentText(), "Aperture Priority Mode");
    EXPECT_FALSE(exposureTime->isEnabled());
    EXPECT_TRUE(whiteBalance->isChecked());
    EXPECT_FALSE(named(V4L2_CID_GAIN)->isEnabled()) << "read-only";
    EXPECT_TRUE(applied.empty()) << "showing the values applies nothing";

    // Setting a value from code emits the same change signal as a user's action, and it is handled
    // before the call returns, so no event loop is needed. Here -20 is applied, then the refresh
    // puts the slider back to 10.
    brightness->setValue(-20);
    whiteBalance->setChecked(false);
    // Index 0 is the position in the combo box; the value that must reach the device is that
    // entry's 1.
    exposure->setCurrentIndex(0);  // "Manual Mode": the exposure time becomes active
    EXPECT_EQ(applied, (std::vector<std::pair<uint32_t, int32_t>>{
                           {V4L2_CID_BRIGHTNESS, -20}, {V4L2_CID_AUTO_WHITE_BALANCE, 0}, {V4L2_CID_EXPOSURE_AUTO, 1}}));
    EXPECT_TRUE(exposureTime->isEnabled());
    EXPECT_EQ(brightness->value(), 10) << "the device (here: the refresh) still reports 10";
    EXPECT_EQ(applied.size(), 3u) << "showing the device's state does not apply it again";
}

TEST_F(CamgrabDialogTest, StreamDialogOffersTheSizesAndRatesOfTheChosenFormat)
{
    StreamOptions options;
    options.formats = {
        {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {{640, 480, {{1, 30}, {1, 15}}}, {1280, 720, {{1, 10}}}}},
        {V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {{1920, 1080, {{1, 30}}}, {640, 480, {{1, 60}, {1, 30}}}}},
    };
    // An interval is the time per frame in seconds, so 1/15 has to appear as 15 fps. It is the
    // second rate of its size, which shows that the current rate is selected and not just the
    // first one.
    options.current = {V4L2_PIX_FMT_YUYV, 640, 480, {1, 15}};
    StreamDialog dialog("Camera", options);
    auto* format = dialog.findChild<QComboBox*>("pixelFormat");
    auto* size = dialog.findChild<QComboBox*>("frameSize");
    auto* rate = dialog.findChild<QComboBox*>("frameRate");
    ASSERT_TRUE(format && size && rate);
    EXPECT_EQ(format->currentText(), "YUYV 4:2:2 (YUYV)");
    EXPECT_EQ(size->currentText(), "640 x 480");
    EXPECT_EQ(rate->currentText(), "15 fps");

    // The new format lists 1920 x 1080 first, so finding 640 x 480 selected proves the size is
    // carried over and not reset to the top entry. The rates must then be that size's 60 and 30.
    format->setCurrentIndex(1);
    EXPECT_EQ(size->count(), 2);
    EXPECT_EQ(size->currentText(), "640 x 480") << "the current size where the format has it";
    ASSERT_EQ(rate->count(), 2);
    EXPECT_EQ(rate->itemText(0), "60 fps");
    size->setCurrentIndex(0);
    EXPECT_EQ(rate->count(), 1);
    // Read after both changes, the choice has to combine the second format, its first size and
    // that size's single rate, 1/30.
    const StreamChoice c = dialog.choice();
    EXPECT_EQ(c.fourcc, static_cast<uint32_t>(V4L2_PIX_FMT_MJPEG));
    EXPECT_EQ(c.width, 1920u);
    EXPECT_EQ(c.height, 1080u);
    EXPECT_EQ(c.interval.numerator, 1u);
    EXPECT_EQ(c.interval.denominator, 30u);
}

// The ask mode through the engine: the save dialog's filter and suffix, and the current
// directory as it was, whether the user saves or cancels.
TEST_F(CamgrabDialogTest, AskModeSavesWhereTheUserSaysOrNowhere)
{
    vizara::test::TestFolder folder;
    // Made by a relative name but used below by its full path, which relies on the test folder
    // being the current directory.
    std::filesystem::create_directory("elsewhere");
    const std::string elsewhere = (folder.Path() / "elsewhere").string();
    ASSERT_EQ(Camgrab_Creat(), 0);
    CCamgrab& engine = *Camgrab_Engine();
    // Four by two pixels at 3 bytes each, 24 bytes in all.
    const std::vector<uint8_t> frame(4 * 2 * 3, 0x3C);
    // Stands in for a running camera: the buffers are enabled for this frame size, the back one is
    // filled, and publishing makes it the frame a snapshot takes. The engine's width and height
    // must match those 24 bytes.
    engine.frames.Enable(static_cast<int>(frame.size()));
    std::copy(frame.begin(), frame.end(), engine.frames.Back());
    engine.frames.Publish();
    engine.frameWidth = 4;
    engine.frameHeight = 2;
    const auto start = std::filesystem::current_path();

    QStringList filters;
    // Registered before the snapshot call, which does not return until the dialog closes. The
    // handler runs inside that call, so capturing local variables by reference is fine.
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        dialog->setDirectory(QString::fromStdString(elsewhere));
        // The name is given without an extension, so the .bmp found later can only come from the
        // dialog's default suffix.
        dialog->selectFile(QString::fromStdString(elsewhere + "/shot"));
        // accept() is protected in QFileDialog, hence the cast to the base class; being virtual,
        // it still reaches the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own checks run
    });
    EXPECT_EQ(Camgrab_SnapStill("ignored", 0, 1), 0);
    EXPECT_EQ(filters, QStringList{QString::fromUtf8("位图文件 (*.bmp)")});
    EXPECT_EQ(std::filesystem::current_path(), start);
    // A grey bitmap has 14 + 40 bytes of headers and a palette of 256 × 4, which makes 1078; two
    // rows of 4 one-byte pixels add 8.
    EXPECT_EQ(vizara::test::ReadText(elsewhere + "/shot.bmp").size(), 1078u + 8u) << "grey, default suffix added";
    char written[4096] = "";
    // The result is the length of the path without its terminator, and "/shot.bmp" accounts for
    // the 9.
    EXPECT_EQ(Camgrab_LastSnapshot(written, sizeof written), static_cast<int>(elsewhere.size() + 9));
    EXPECT_EQ(std::string(written), elsewhere + "/shot.bmp");

    WhenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    // A cancel returns 0 just as a save does, so the two can be told apart only by the files and
    // by Camgrab_LastSnapshot.
    EXPECT_EQ(Camgrab_SnapStill("ignored", 0, 0), 0);
    EXPECT_EQ(std::filesystem::current_path(), start);
    EXPECT_FALSE(std::filesystem::exists("ignored"));
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(elsewhere))
        ++files;
    EXPECT_EQ(files, 1u) << "a cancelled dialog writes nothing";
    // The cancelled attempt clears the remembered path; the earlier shot.bmp is no longer
    // reported.
    EXPECT_EQ(Camgrab_LastSnapshot(written, sizeof written), 0);
    Camgrab_Exit();
}

// An existing file is replaced only when the user says so, and only by a whole new file; a
// file that cannot be written is reported with the system's reason.
TEST_F(CamgrabDialogTest, AskModeAsksBeforeReplacingAndSaysWhenItCannotSave)
{
    vizara::test::TestFolder folder;
    const std::string shot = (folder.Path() / "shot.bmp").string();
    // One engine and one published frame serve all the cases below.
    ASSERT_EQ(Camgrab_Creat(), 0);
    CCamgrab& engine = *Camgrab_Engine();
    // The 78 bytes are 54 of headers and two rows of 12; 4 pixels × 3 bytes is already a multiple
    // of 4, so the rows need no padding.
    const std::vector<uint8_t> frame(4 * 2 * 3, 0x3C);  // a 78-byte colour file
    engine.frames.Enable(static_cast<int>(frame.size()));
    std::copy(frame.begin(), frame.end(), engine.frames.Back());
    engine.frames.Publish();
    engine.frameWidth = 4;
    engine.frameHeight = 2;
    const std::vector<uint8_t> file = SnapshotFile(frame.data(), frame.size(), 4, 2, false);
    // Empties the message list, so that the first case is compared with its own messages only.
    test::TakeMessages();

    // Each case gives the answer to the replace question, a limit on file size, and what the file
    // and the messages must be afterwards. The limit of 64 is below the 78 bytes needed, so that
    // write fails with EFBIG and the old picture has to survive.
    const struct {
        QMessageBox::StandardButton answer;
        unsigned long sizeLimit;  // 0: none
        std::string content;
        std::vector<test::Message> messages;
    } cases[] = {
        {QMessageBox::No, 0, "the picture before", {}},  // then cancelled
        {QMessageBox::Yes, 64, "the picture before",
         {test::Error(("截图无法保存到 " + shot + "：" + std::strerror(EFBIG) + "。请重新截图并选择另一个文件。").c_str())}},
        {QMessageBox::Yes, 0, std::string(file.begin(), file.end()), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer == QMessageBox::No ? "no" : c.sizeLimit != 0 ? "yes, disk full" : "yes");
        std::filesystem::remove(shot);
        QString question;
        // Declared outside the handler because the limit must still hold after the dialog has
        // closed, when the picture is written.
        std::optional<test::FileSizeLimit> limit;
        WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            // The old file appears only now: one the dialog's folder view has already listed
            // may get selected there, and the name field emptied, at any moment.
            dialog->setDirectory(QString::fromStdString(folder.Path().string()));
            dialog->selectFile(QStringLiteral("shot.bmp"));
            vizara::test::WriteText(shot, "the picture before");
            // The inner handler has to be in place before accept() is called below, since accept()
            // opens the replace question and waits there for an answer.
            WhenModal([&](QWidget* box) {
                auto* message = qobject_cast<QMessageBox*>(box);
                ASSERT_NE(message, nullptr);
                question = message->text();
                message->button(c.answer)->click();
            });
            if (c.sizeLimit != 0)
                limit.emplace(c.sizeLimit);
            // The folder view may still know the file removed before this case and clear the
            // name field when it hears of the new one: the name is typed last, as a user would.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QStringLiteral("shot.bmp"));
            static_cast<QDialog*>(dialog)->accept();
            // After a "no" accept() returns with the dialog still open, and the snapshot call
            // would go on waiting without this reject. After a "yes" it is already closed.
            if (dialog->isVisible())
                dialog->reject();  // the user said no and stays in the dialog
        });
        // The result is 0 even for the failed write; that failure shows only in the messages.
        EXPECT_EQ(Camgrab_SnapStill("ignored", 0, 0), 0);
        // Lifted before anything else is checked or written, so the limit touches only the
        // snapshot.
        limit.reset();
        EXPECT_TRUE(question.contains("shot.bmp")) << "asked before replacing: " << question.toStdString();
        EXPECT_EQ(vizara::test::ReadText(shot), c.content);
        // Taking the messages also clears them for the next case.
        EXPECT_EQ(test::TakeMessages(), c.messages);
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            ++files;
        EXPECT_EQ(files, 2u) << "Data/ and the one picture, no temporary";
    }
    Camgrab_Exit();
}

}  // namespace
}  // namespace camgrab
