#include "Views.h"

#include "Settings.h"
#include "VizaraDoc.h"

#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace vizara {

CScreenView::CScreenView(CVizaraDoc* doc, QWidget* parent) : QWidget(parent), doc_(doc)
{
    setObjectName(QStringLiteral("ScreenView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(0, 0);
    doc_->screenDC->SetView(this);
}

CScreenView::~CScreenView()
{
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
    const QImage picture = doc_->screenDC->Picture();
    if (picture.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(rect(), picture);
}

void CScreenView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (doc_->screenWnd == this)
        doc_->screenRect = rect();
}

CWebView::CWebView(QWidget* parent) : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("WebView"));
    setFrameShape(QFrame::NoFrame);
    setOpenExternalLinks(true);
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
    setSource(QUrl::fromLocalFile(QDir::current().absoluteFilePath(file)));  // a missing page stays empty
}

namespace {

class CFixedHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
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
    handle->setCursor(Qt::ArrowCursor);
    return handle;
}

}  // namespace vizara
