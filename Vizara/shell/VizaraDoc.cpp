#include "VizaraDoc.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QWidget>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif


namespace vizara {

namespace {

// One row of blue, green, red bytes as 0xFFRRGGBB pixels.
void BgrRowToRgb32Plain(const unsigned char* s, quint32* d, int from, int width)
{
    for (int x = from; x < width; ++x)
        d[x] = 0xFF000000u | quint32(s[3 * x + 2]) << 16 | quint32(s[3 * x + 1]) << 8 | s[3 * x];
}

#if defined(__x86_64__)
// Four pixels from twelve bytes per step. The step loads sixteen, so the last pixels of a row
// (whose load would reach past the frame's end on its last row) go the plain way.
__attribute__((target("ssse3"))) void BgrRowToRgb32Ssse3(const unsigned char* s, quint32* d, int width)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 6 <= width; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                         _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x)), spread),
                                      opaque));
    BgrRowToRgb32Plain(s, d, x, width);
}
#endif

void BgrRowToRgb32(const unsigned char* s, quint32* d, int width)
{
#if defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        BgrRowToRgb32Ssse3(s, d, width);
        return;
    }
#endif
    BgrRowToRgb32Plain(s, d, 0, width);
}

}  // namespace

void CVideoSurface::Present(const unsigned char* frame, int width, int height)
{
    if (frame == nullptr || width <= 0 || height <= 0)
        return;
    // Kept as 32-bit RGB: the view stretches it over its area at every frame, which Qt does
    // straight from this format but only after converting the whole picture from 24-bit BGR,
    // a cost that alone took most of the preview's processor time.
    // The picture shown before last comes back to be written over, unless someone (a paint
    // in progress, a worker's face pane) still holds it: a frame costs no allocation.
    QImage picture;
    {
        QMutexLocker lock(&mutex_);
        picture.swap(spare_);
    }
    if (picture.width() != width || picture.height() != height || !picture.isDetached())
        picture = QImage(width, height, QImage::Format_RGB32);
    if (picture.isNull())
        return;  // no memory for it: the previous frame stays
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    uchar* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    for (int y = 0; y < height; ++y)
        BgrRowToRgb32(frame + static_cast<std::size_t>(height - 1 - y) * row,
                      reinterpret_cast<quint32*>(bits + y * stride), width);
    QMutexLocker lock(&mutex_);
    spare_ = std::move(picture_);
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
    boxes_.clear();
    if (view_ != nullptr)
        QMetaObject::invokeMethod(view_, "update", Qt::QueuedConnection);
}

void CVideoSurface::SetBoxes(std::vector<CVideoBox> boxes)
{
    // Shown with the next frame: a repaint of its own would cost the preview a picture more
    // per detection pass, and boxes only change while frames arrive.
    QMutexLocker lock(&mutex_);
    boxes_.swap(boxes);
}

std::vector<CVideoBox> CVideoSurface::Boxes() const
{
    QMutexLocker lock(&mutex_);
    return boxes_;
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
