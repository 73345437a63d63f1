// Face pictures for the program's tests: frames composed from the face databases, and the
// 64 × 64 picture that collection would store from one of them.
#pragma once

#include "Recogniser.h"
#include "Workers.h"

#include <Haarscan.h>
#include <Normkit.h>

#include <QImage>
#include <QList>
#include <QPainter>
#include <QPoint>
#include <QStringList>

#include <vector>

namespace vizara::test {

// A picture of 360 × 400 (mid grey) with faces94 pictures at the given places.
inline QImage Compose(const QStringList& faces, const QList<QPoint>& places)
{
    QImage canvas(360, 400, QImage::Format_RGB888);
    canvas.fill(QColor(128, 128, 128));
    QPainter painter(&canvas);
    for (int i = 0; i < faces.size(); ++i)
        painter.drawImage(places[i], QImage(faces[i]));
    return canvas;
}

// The picture as collection stores it (detect, cut, frontal test, zoom); false when the
// detector finds no face or the face is not frontal.
inline bool CollectPicture(const QImage& picture, std::vector<unsigned char>* small)
{
    QImage rgb = picture.convertToFormat(QImage::Format_RGB888).mirrored(false, true);
    const int W = rgb.width() & ~3, H = rgb.height();
    std::vector<unsigned char> frame(static_cast<std::size_t>(W) * H * 3);
    for (int y = 0; y < H; ++y) {
        const unsigned char* in = rgb.constScanLine(y);
        for (int x = 0; x < W; ++x) {
            unsigned char* out = &frame[(static_cast<std::size_t>(y) * W + x) * 3];
            out[0] = in[x * 3 + 2];
            out[1] = in[x * 3 + 1];
            out[2] = in[x * 3];
        }
    }
    std::vector<unsigned char> reversed(frame.size());
    ReverseBytes(frame.data(), reversed.data(), frame.size());
    FaceRectArray3 faces{};
    faces.array.count = 1;
    if (Haarscan_Detect(reversed.data(), &faces.array, &W, &H, 1) == 0)
        return false;
    const FaceRect f = faces.array.rects[0];
    std::vector<unsigned char> cut = CutFace(frame.data(), W, H, f);
    int w = f.right - f.left + 1, h = f.bottom - f.top + 1, size = w * h;
    std::vector<unsigned char> grey(static_cast<std::size_t>(size));
    if (Normkit_FrontalFace(cut.data(), grey.data(), &size, &w, &h) == 0)
        return false;
    small->resize(kPictureBytes);
    Normkit_Zoom(grey.data(), &w, &h, small->data());
    return true;
}

}  // namespace vizara::test
