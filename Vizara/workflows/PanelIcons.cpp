/*
 * Paints the panel's button icons at run time. PanelIcon turns a resource number into a glyph and
 * a badge, and Draw paints the two on a transparent 32 × 32 pixmap, glyph first, so that the badge
 * covers its lower right corner. The drawing functions share one painter whose pen and brush stay
 * as last set, so each sets its own before it draws. Coordinates are pixels from the top left,
 * with y growing downwards.
 */
#include "PanelIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vizara {

namespace {

const QColor kGlyph(52, 64, 84);
const QColor kStart(40, 160, 70);
const QColor kStop(205, 50, 45);
const QColor kInfo(40, 110, 200);

enum class Glyph { Camera, Face, NamedFace, Target, Member, Photo };
enum class Badge { None, Start, Stop, Plus, Cross, Info };

void DrawFace(QPainter& p)
{
    // On return the painter has the dark 2-pixel pen and no brush; a caller that draws on must set
    // what it needs.
    p.setPen(QPen(kGlyph, 2));
    p.setBrush(QColor(238, 214, 180));
    p.drawEllipse(QRectF(6, 3, 18, 22));
    p.setBrush(kGlyph);
    p.drawEllipse(QPointF(11.5, 12), 1.5, 1.5);
    p.drawEllipse(QPointF(18.5, 12), 1.5, 1.5);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting
    // at 200° and sweeping 140° to 340° follows the bottom of the ellipse, which gives a smile.
    p.drawArc(QRectF(10, 14, 10, 6), 200 * 16, 140 * 16);
}

void DrawGlyph(QPainter& p, Glyph glyph)
{
    switch (glyph) {
    case Glyph::Camera:
        p.setPen(QPen(kGlyph, 2));
        p.setBrush(QColor(120, 132, 150));
        p.drawRoundedRect(QRectF(3, 9, 24, 16), 3, 3);
        p.drawRect(QRectF(9, 5, 8, 4));
        p.setBrush(QColor(90, 170, 230));
        p.drawEllipse(QPointF(15, 17), 5.5, 5.5);
        break;
    case Glyph::Face:
        DrawFace(p);
        // Corner marks of the detector's rectangle.
        p.setPen(QPen(kGlyph, 2));
        // Both strokes of a mark run inwards, their signs chosen by the side of the middle the
        // corner lies on. From (28, 2) dx is -5 and dy is 5, so they end at (23, 2) and (28, 7).
        for (const QPointF& c : {QPointF(2, 2), QPointF(28, 2), QPointF(2, 28), QPointF(28, 28)}) {
            const double dx = c.x() < 15 ? 5 : -5;
            const double dy = c.y() < 15 ? 5 : -5;
            p.drawLine(c, c + QPointF(dx, 0));
            p.drawLine(c, c + QPointF(0, dy));
        }
        break;
    case Glyph::NamedFace:
        DrawFace(p);
        p.setPen(Qt::NoPen);
        p.setBrush(kGlyph);
        // The name plate starts at y = 25, where the face's ellipse ends.
        p.drawRoundedRect(QRectF(3, 25, 22, 5), 2, 2);
        break;
    case Glyph::Target:
        p.setPen(QPen(kGlyph, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(14, 14), 10, 10);
        p.drawEllipse(QPointF(14, 14), 4, 4);
        // Each hair crosses the outer ring and stops 2 pixels short of the inner one: this one
        // runs from y = 1 to 8, with the rings' tops at 4 and 10.
        p.drawLine(QPointF(14, 1), QPointF(14, 8));
        p.drawLine(QPointF(14, 20), QPointF(14, 27));
        p.drawLine(QPointF(1, 14), QPointF(8, 14));
        p.drawLine(QPointF(20, 14), QPointF(27, 14));
        break;
    case Glyph::Member:
        p.setPen(QPen(kGlyph, 2));
        p.setBrush(QColor(120, 132, 150));
        p.drawEllipse(QPointF(14, 9), 6, 6);
        // Half a turn from three o'clock keeps the upper half of the ellipse, the shoulders. Its
        // rectangle reaches down to y = 39, beyond the pixmap, but the flat edge lies at y = 28.
        p.drawChord(QRectF(3, 17, 22, 22), 0, 180 * 16);
        break;
    case Glyph::Photo: {
        // A print with a person on it.
        p.setPen(QPen(kGlyph, 2));
        p.setBrush(QColor(250, 250, 246));
        p.drawRect(QRectF(2, 4, 24, 22));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(120, 132, 150));
        p.drawEllipse(QPointF(14, 12), 4, 4);
        p.drawChord(QRectF(6, 17, 16, 14), 0, 180 * 16);
        break;
    }
    }
}

void DrawBadge(QPainter& p, Badge badge)
{
    // Without this return a glyph with no badge would get an empty green disc, green being the
    // fallback colour below.
    if (badge == Badge::None)
        return;
    // Spans 18 to 31 both ways, so the centre the symbols are placed around is (24.5, 24.5).
    const QRectF disc(18, 18, 13, 13);
    const QColor colour = badge == Badge::Stop || badge == Badge::Cross ? kStop : badge == Badge::Info ? kInfo : kStart;
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(colour);
    p.drawEllipse(disc);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::white);
    const QPointF c = disc.center();
    switch (badge) {
    case Badge::Start: {
        QPainterPath play;
        // The tip reaches 3.5 to the right but the back only 2 to the left, which puts the
        // triangle's centre of gravity close to the disc's centre.
        play.moveTo(c + QPointF(-2, -3.5));
        play.lineTo(c + QPointF(3.5, 0));
        play.lineTo(c + QPointF(-2, 3.5));
        play.closeSubpath();
        p.setPen(Qt::NoPen);
        p.drawPath(play);
        break;
    }
    case Badge::Stop:
        // The 2-pixel white pen would widen the 6 × 6 square by a pixel on each side.
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(c.x() - 3, c.y() - 3, 6, 6));
        break;
    case Badge::Plus:
        p.drawLine(c + QPointF(-3.5, 0), c + QPointF(3.5, 0));
        p.drawLine(c + QPointF(0, -3.5), c + QPointF(0, 3.5));
        break;
    case Badge::Cross:
        p.drawLine(c + QPointF(-3, -3), c + QPointF(3, 3));
        p.drawLine(c + QPointF(-3, 3), c + QPointF(3, -3));
        break;
    case Badge::Info:
        p.drawLine(c + QPointF(0, -1), c + QPointF(0, 3.5));
        // With the wide pen a point shows as a dot; it sits 2.5 above the top of the stem, making
        // an "i".
        p.drawPoint(c + QPointF(0, -3.5));
        break;
    case Badge::None:
        break;
    }
}

QIcon Draw(Glyph glyph, Badge badge)
{
    QPixmap pixmap(32, 32);
    // A new pixmap's contents are undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    DrawGlyph(p, glyph);
    DrawBadge(p, badge);
    // Painting is finished before the icon takes the pixmap.
    p.end();
    return QIcon(pixmap);
}

}  // namespace

QIcon PanelIcon(int resource)
{
    switch (resource) {
    case 142: return Draw(Glyph::Camera, Badge::Start);
    case 138: return Draw(Glyph::Face, Badge::Start);
    case 131: return Draw(Glyph::Face, Badge::Stop);
    case 139: return Draw(Glyph::NamedFace, Badge::Start);
    case 136: return Draw(Glyph::NamedFace, Badge::Stop);
    case 140: return Draw(Glyph::Target, Badge::Start);
    case 137: return Draw(Glyph::Target, Badge::Stop);
    case 135: return Draw(Glyph::Member, Badge::Info);
    case 133: return Draw(Glyph::Member, Badge::Cross);
    case 132: return Draw(Glyph::Member, Badge::Plus);
    case 143: return Draw(Glyph::Photo, Badge::Plus);
    // A null icon, which leaves a button with its caption alone.
    default: return QIcon();
    }
}

}  // namespace vizara
