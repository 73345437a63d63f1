/*
 * Keeps one picture and paints it over the frame's whole rectangle; setting or erasing it only
 * schedules a repaint, and a null picture leaves the bare frame.
 */
#include "FacePane.h"

#include <QPainter>

namespace vizara {

CFacePane::CFacePane(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Sunken);
}

void CFacePane::SetPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

void CFacePane::Erase()
{
    picture_ = QImage();
    update();
}

void CFacePane::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(rect(), picture_);
}

}  // namespace vizara
