/*
 * Paints the camera picture with its face boxes, shows a local start page, and builds splitters
 * whose bars stay put. Frames go through the document's drawing surface: PresentFrame stores one
 * there and the surface queues a repaint, in which paintEvent fetches picture and boxes back and
 * DrawBoxes scales both alike. The view must be registered with the surface to be repainted, and
 * OnInitialUpdate must run before resizes are recorded in the document. The web view sends each
 * address through doSetSource, which splits local pages from the rest.
 */
#include "Views.h"

#include "Modal.h"
#include "Settings.h"
#include "VizaraDoc.h"

#include <QDir>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>
#include <QUrl>

#include <algorithm>

namespace vizara {

CScreenView::CScreenView(CVizaraDoc* doc, QWidget* parent) : QWidget(parent), doc_(doc)
{
    setObjectName(QStringLiteral("ScreenView"));
    // Qt no longer clears the background, so paintEvent has to cover the whole rectangle itself,
    // with black or with the picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(0, 0);
    doc_->screenDC->SetView(this);
}

CScreenView::~CScreenView()
{
    // The surface outlives this view and may still receive frames; without this it would queue
    // repaints on a destroyed widget.
    doc_->screenDC->SetView(nullptr);
}

void CScreenView::OnInitialUpdate()
{
    doc_->screenWnd = this;
    doc_->screenRect = rect();
}

void CScreenView::PresentFrame(const unsigned char* frame, int width, int height)
{
    doc_->screenDC->Present(frame, width, height);
}

void CScreenView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // This copy shares its pixels with the surface. While it is held, Present finds the buffer not
    // detached and allocates another instead of writing over it.
    const QImage picture = doc_->screenDC->Picture();
    if (picture.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.drawImage(rect(), picture);
    // Taken under a second lock, so a frame arriving in between can leave these boxes newer than
    // the picture.
    const std::vector<CVideoBox> boxes = doc_->screenDC->Boxes();
    if (!boxes.empty())
        DrawBoxes(painter, boxes, picture.size());
}

void CScreenView::DrawBoxes(QPainter& painter, const std::vector<CVideoBox>& boxes, const QSize& picture)
{
    // The picture is stretched over the whole view; its boxes are stretched alike.
    const double sx = static_cast<double>(width()) / picture.width();
    const double sy = static_cast<double>(height()) / picture.height();
    const QFontMetrics metrics(font());
    const int pad = std::max(2, metrics.height() / 6);
    for (const CVideoBox& box : boxes) {
        // A 640×480 picture in a 1280×720 view gives sx 2 and sy 1.5, so a box at (100, 100) sized
        // 80×80 is shown at (200, 150) sized 160×120.
        const QRectF shown(box.rect.x() * sx, box.rect.y() * sy, box.rect.width() * sx, box.rect.height() * sy);
        const QColor colour = box.kind == CVideoBox::Kind::Member     ? QColor(64, 220, 96)
                              : box.kind == CVideoBox::Kind::Stranger ? QColor(255, 96, 64)
                                                                      : QColor(255, 214, 64);
        // Four filled edges: a stroked outline costs the raster engine several times more, and
        // this is drawn at every frame.
        const QRect edge = shown.toRect();
        const int line = 2;
        painter.fillRect(QRect(edge.left(), edge.top(), edge.width(), line), colour);
        // QRect's bottom() is top + height - 1: for top 150 and height 120 it is 269, and the edge
        // fills rows 268 and 269.
        painter.fillRect(QRect(edge.left(), edge.bottom() - line + 1, edge.width(), line), colour);
        painter.fillRect(QRect(edge.left(), edge.top(), line, edge.height()), colour);
        painter.fillRect(QRect(edge.right() - line + 1, edge.top(), line, edge.height()), colour);
        if (box.label.isEmpty())
            continue;
        // The label sits on the box's top edge, inside the view when the face touches its top.
        // Laid out once per text and width: the labels change a few times a second, the
        // picture twenty-five.
        const int room = std::max(width() - 2 * pad, 0);
        CLabelText& label = labels_[box.label];
        // A new entry has room -1, which the clamped room can't equal, so it is laid out on first
        // use.
        if (label.room != room || label.font != font()) {
            label.room = room;
            label.font = font();
            label.text.setText(metrics.elidedText(box.label, Qt::ElideRight, room));
            label.text.prepare(QTransform(), font());
            label.width = qCeil(label.text.size().width());
        }
        QRect tag(edge.left(), edge.top() - metrics.height() - 2 * pad, label.width + 2 * pad, metrics.height() + 2 * pad);
        if (tag.top() < 0)
            tag.moveTop(edge.top());
        if (tag.right() >= width())
            tag.moveRight(width() - 1);
        // Done last so that a tag wider than the view keeps the start of its text visible.
        tag.moveLeft(std::max(tag.left(), 0));
        painter.fillRect(tag, colour);
        painter.setPen(Qt::black);
        painter.drawStaticText(QPoint(tag.left() + pad, tag.top() + pad), label.text);
    }
    // Labels of faces long gone are not kept for ever.
    if (labels_.size() > 32)
        labels_.clear();
}

void CScreenView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Until OnInitialUpdate has named this view as the document's, its size is not recorded.
    if (doc_->screenWnd == this)
        doc_->screenRect = rect();
}

CWebView::CWebView(QWidget* parent) : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("WebView"));
    setFrameShape(QFrame::NoFrame);
}

// Returning without the base call leaves the current page in place when an address goes to the
// desktop.
void CWebView::doSetSource(const QUrl& name, QTextDocument::ResourceType type)
{
    const QString scheme = name.scheme();
    if (!scheme.isEmpty() && scheme != QLatin1String("file") && scheme != QLatin1String("qrc")) {
        OpenDesktopUrl(name);
        return;
    }
    QTextBrowser::doSetSource(name, type);
}

void CWebView::OnInitialUpdate()
{
    const QString page = CLinks::StartPage();
    const QUrl url(page);
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
        // This view reads local pages only; a page on the web is offered as a link instead.
        setHtml(QStringLiteral("<p><a href=\"%1\">%1</a></p>").arg(page.toHtmlEscaped()));
        return;
    }
    const QString file = url.isLocalFile() ? url.toLocalFile() : page;
    // A relative name is resolved against the working folder, an absolute one stays as it is; the
    // resulting file address passes doSetSource to the base class.
    setSource(QUrl::fromLocalFile(QDir::current().absoluteFilePath(file)));  // a missing page stays empty
}

namespace {

class CFixedHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    // Accepting the event without calling the base class keeps a drag from starting.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

}  // namespace

CMySplitterWnd::CMySplitterWnd(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent)
{
    setChildrenCollapsible(false);
    setOpaqueResize(false);
}

QSplitterHandle* CMySplitterWnd::createHandle()
{
    auto* handle = new CFixedHandle(orientation(), this);
    // QSplitterHandle's constructor sets a resize cursor, so the arrow has to be set afterwards.
    handle->setCursor(Qt::ArrowCursor);
    return handle;
}

}  // namespace vizara
