// The control panel's button icons by resource number, drawn rather than shipped so that they
// stay one coherent set at 32 × 32: a dark glyph for the activity (camera, face, target,
// member) with a corner badge for what a click does (green start, red stop, plus, cross, i).
#pragma once

#include <QIcon>

namespace vizara {

// 142 camera; 138/131 detection idle/running; 139/136 recognition; 140/137 tracking;
// 135 member information; 133 delete member; 132 collect faces. Null for other numbers.
QIcon PanelIcon(int resource);

}  // namespace vizara
