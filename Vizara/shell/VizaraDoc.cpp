#include "VizaraDoc.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QWidget>

#include <cstring>

namespace vizara {

void CVideoSurface::Present(const unsigned char* frame, int width, int height)
{
    if (frame == nullptr || width <= 0 || height <= 0)
        return;
    QImage picture(width, height, QImage::Format_BGR888);
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(picture.scanLine(y), frame + static_cast<std::size_t>(height - 1 - y) * row, row);
    QMutexLocker lock(&mutex_);
    picture_ = std::move(picture);
    if (view_ != nullptr)
        QMetaObject::invokeMethod(view_, "update", Qt::QueuedConnection);
}

QImage CVideoSurface::Picture() const
{
    QMutexLocker lock(&mutex_);
    return picture_;
}

void CVideoSurface::Clear()
{
    QMutexLocker lock(&mutex_);
    picture_ = QImage();
    if (view_ != nullptr)
        QMetaObject::invokeMethod(view_, "update", Qt::QueuedConnection);
}

void CVideoSurface::SetView(QWidget* view)
{
    QMutexLocker lock(&mutex_);
    view_ = view;
}

void CVideoSurface::PresentCallback(void* context, const unsigned char* frame, int width, int height)
{
    static_cast<CVideoSurface*>(context)->Present(frame, width, height);
}

int CVideoSurface::AttachCallback(void*)
{
    return 0;  // the view paints the surface whenever it is visible; nothing to take over
}

void CVideoSurface::DetachCallback(void* context)
{
    static_cast<CVideoSurface*>(context)->Clear();
}

}  // namespace vizara
