#include "PanelTemplate.h"

#include "../shell/Commands.h"
#include "FacePane.h"
#include "PanelIcons.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace vizara {

QRect ScaleControlRect(const QRect& r, double sx, double sy, bool keepHeight)
{
    return QRect(static_cast<int>(sx * r.x() + 0.5), static_cast<int>(sy * r.y() + 0.5),
                 static_cast<int>(sx * r.width() + 0.5), keepHeight ? r.height() : static_cast<int>(sy * r.height() + 0.5));
}

namespace {

const char* const kTemplate = "Dialog103";

enum class Kind { Group, Combo, EditCombo, Button, Frame, Label };
struct CControl {
    int id;
    Kind kind;
    const char* caption;
    QRect rect;  // in the 1024 × 768 design
    bool enabled;
};

// The right column template 103 is drawn for: a 1024-pixel frame's, as high as its lowest
// group needs.
const QSize kDesignPanel(399, 692);

// Template 103, laid out for the 399-pixel-wide right column of a 1024-pixel screen. Every
// button is wide enough for its 32 × 32 icon and its longest caption in either language
// ("Start Recognition", "Delete Member"), with room to spare for a wider font: the two member
// buttons lie under each other beside the photo, which a row of two could not give them.
const CControl kTemplate103[] = {
    {1000, Kind::Group, "摄像头设备", {8, 6, 383, 64}, true},
    {1001, Kind::Combo, nullptr, {20, 30, 204, 26}, true},
    {1002, Kind::Button, "启动摄像头", {232, 26, 150, 34}, true},
    {1003, Kind::Group, "人脸检测识别", {8, 76, 383, 64}, true},
    {1004, Kind::Button, "启动检测", {20, 98, 176, 34}, false},
    {1005, Kind::Button, "启动识别", {206, 98, 176, 34}, false},
    {1006, Kind::Group, "人脸采集", {8, 146, 383, 64}, true},
    {1007, Kind::Button, "采集人脸", {20, 168, 176, 34}, false},
    {1027, Kind::Button, "从照片采集...", {206, 168, 176, 34}, true},
    {1008, Kind::Group, "成员数据库", {8, 216, 383, 140}, true},
    {1012, Kind::Frame, nullptr, {20, 238, 96, 108}, true},
    {1014, Kind::EditCombo, nullptr, {126, 240, 256, 26}, true},
    {1015, Kind::Button, "成员信息", {126, 274, 256, 34}, true},
    {1016, Kind::Button, "删除成员", {126, 312, 256, 34}, true},
    {1017, Kind::Group, "人脸跟踪", {8, 362, 383, 140}, true},
    {1018, Kind::Frame, nullptr, {20, 384, 144, 108}, true},
    {1019, Kind::Button, "启动跟踪", {238, 421, 144, 34}, false},
    {1020, Kind::Group, "人脸检测识别结果", {8, 508, 383, 176}, true},
    {1021, Kind::Frame, nullptr, {20, 532, 114, 114}, true},
    {1022, Kind::Frame, nullptr, {142, 532, 114, 114}, true},
    {1023, Kind::Frame, nullptr, {264, 532, 114, 114}, true},
    {1024, Kind::Label, nullptr, {20, 652, 114, 22}, true},
    {1025, Kind::Label, nullptr, {142, 652, 114, 22}, true},
    {1026, Kind::Label, nullptr, {264, 652, 114, 22}, true},
};

QWidget* Control(const QWidget& panel, int id)
{
    return panel.findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

// Idle icons of the eight buttons.
const std::pair<int, int> kButtonIcons[] = {{1002, 142}, {1004, 138}, {1005, 139}, {1019, 140},
                                            {1015, 135}, {1016, 133}, {1007, 132}, {1027, 143}};

}  // namespace

void BuildPanelTemplate(QWidget& panel, const std::function<void(int)>& clicked,
                        const std::function<void(int)>& memberChosen)
{
    for (const CControl& c : kTemplate103) {
        QWidget* w = nullptr;
        const QString caption = c.caption != nullptr ? Res(kTemplate, c.caption) : QString();
        switch (c.kind) {
        case Kind::Group:
            w = new QGroupBox(caption, &panel);
            break;
        case Kind::Combo:
            w = new QComboBox(&panel);
            break;
        case Kind::EditCombo: {
            auto* combo = new QComboBox(&panel);
            combo->setEditable(true);
            // Entries come from the member table only; typing names a member, it adds none.
            combo->setInsertPolicy(QComboBox::NoInsert);
            QObject::connect(combo, &QComboBox::activated, &panel, memberChosen);
            w = combo;
            break;
        }
        case Kind::Button: {
            auto* button = new QPushButton(caption, &panel);
            button->setDefault(c.id == 1002);
            const int id = c.id;
            QObject::connect(button, &QPushButton::clicked, &panel, [clicked, id] { clicked(id); });
            w = button;
            break;
        }
        case Kind::Frame: {
            if (c.id == 1012 || c.id == 1018 || (c.id >= 1021 && c.id <= 1023)) {
                w = new CFacePane(&panel);
                break;
            }
            auto* frame = new QFrame(&panel);
            frame->setFrameShape(QFrame::Box);
            frame->setFrameShadow(QFrame::Sunken);
            w = frame;
            break;
        }
        case Kind::Label: {
            auto* label = new QLabel(&panel);
            label->setAlignment(Qt::AlignCenter);
            w = label;
            break;
        }
        }
        w->setObjectName(QString::number(c.id));
        w->setGeometry(c.rect);
        w->setEnabled(c.enabled);
    }
    // Group boxes are frames behind the controls they hold.
    for (const CControl& c : kTemplate103)
        if (c.kind == Kind::Group)
            Control(panel, c.id)->lower();
}

void LayOutPanelTemplate(QWidget& panel)
{
    // Scaled to the column the panel really gets: the frame fits into what the desktop leaves
    // free, so the column is narrower than the screen's share, and a group wider than the
    // column would lose its right border under its buttons.
    const QSize area = panel.size().isEmpty() ? kDesignPanel : panel.size();
    const double sx = area.width() / double(kDesignPanel.width());
    const double sy = area.height() / double(kDesignPanel.height());
    for (const CControl& c : kTemplate103) {
        const bool combo = c.kind == Kind::Combo || c.kind == Kind::EditCombo;
        Control(panel, c.id)->setGeometry(ScaleControlRect(c.rect, sx, sy, combo));
    }
}

QSize PanelTemplateNeededSize(const QWidget& panel)
{
    // One factor for the whole template keeps its proportions (buttons inside their groups,
    // groups under each other); it is the largest any caption asks for. The template itself
    // is the floor: a panel smaller than the design only ever shrinks what has room to spare.
    double sx = 0.0;
    double sy = 0.0;
    for (const CControl& c : kTemplate103) {
        if (c.kind != Kind::Button && c.kind != Kind::Group)
            continue;
        const QWidget* w = Control(panel, c.id);
        const QSize hint = c.kind == Kind::Button ? w->sizeHint() : w->minimumSizeHint();
        sx = std::max(sx, hint.width() / double(c.rect.width()));
        // A button's height is its icon and one line of text: enough to show both whole, and
        // never taller than the design asks, so that 1024 × 768 does not scroll.
        if (c.kind == Kind::Button) {
            const int line = w->fontMetrics().height() + 8;
            sy = std::max(sy, std::min(hint.height(), std::max(line, c.rect.height())) / double(c.rect.height()));
        }
    }
    return QSize(static_cast<int>(std::ceil(kDesignPanel.width() * sx)),
                 static_cast<int>(std::ceil(kDesignPanel.height() * sy)));
}

void SetPanelIcons(QWidget& panel)
{
    for (const auto& [id, icon] : kButtonIcons) {
        auto* button = qobject_cast<QPushButton*>(Control(panel, id));
        button->setIcon(PanelIcon(icon));
        button->setIconSize(QSize(32, 32));
    }
}

}  // namespace vizara
