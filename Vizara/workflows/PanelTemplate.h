// Template 103: the control panel's controls (ids, kinds, captions and design rectangles of
// the 1024 × 768 layout), made as children of the panel, scaled to the panel's size, and the
// smallest size at which every caption stays whole.
#pragma once

#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

namespace vizara {

// Moves a control of the 1024 × 768 design to the screen: every coordinate scaled and
// rounded half up; combo boxes (keepHeight) keep their height.
QRect ScaleControlRect(const QRect& design, double sx, double sy, bool keepHeight);

// Makes the template's controls as children of panel, named by their ids; a button's click
// calls clicked(id), choosing a member list entry memberChosen(index).
void BuildPanelTemplate(QWidget& panel, const std::function<void(int)>& clicked,
                        const std::function<void(int)>& memberChosen);
// Places the controls, scaled to the panel's size.
void LayOutPanelTemplate(QWidget& panel);
// The smallest panel the template can be scaled to with every caption whole, from the
// controls' own size hints (font, icons, style, text scale).
QSize PanelTemplateNeededSize(const QWidget& panel);
// The seven buttons' idle icons.
void SetPanelIcons(QWidget& panel);

}  // namespace vizara
