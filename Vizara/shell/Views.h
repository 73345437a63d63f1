// The two left panes of the main window and the splitter that holds the panes.
#pragma once

#include "Commands.h"

#include <QFont>
#include <QSplitter>
#include <QStaticText>
#include <QSplitterHandle>
#include <QTextBrowser>
#include <QWidget>

#include <map>
#include <vector>

class QPainter;

namespace vizara {

struct CVideoBox;
class CVizaraDoc;

// The video view: the camera picture stretched over the whole pane, black before the first
// frame, with the found faces' boxes over it.
class CScreenView : public QWidget, public CCmdTarget {
    Q_OBJECT
public:
    CScreenView(CVizaraDoc* doc, QWidget* parent);
    ~CScreenView() override;
    void OnInitialUpdate();
    bool OnCmdMsg(int) override { return false; }
    // Shows one frame (blue, green, red bytes, bottom row first); callable from any thread.
    void PresentFrame(const unsigned char* frame, int width, int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void DrawBoxes(QPainter& painter, const std::vector<CVideoBox>& boxes, const QSize& picture);

    CVizaraDoc* doc_;
    // A box label laid out for the view's width and font.
    struct CLabelText {
        QStaticText text;
        int width = 0;
        int room = -1;
        QFont font;
    };
    std::map<QString, CLabelText> labels_;
};

// The web view: a light HTML view on the start page; links to the web open in the desktop's browser.
class CWebView : public QTextBrowser, public CCmdTarget {
    Q_OBJECT
public:
    explicit CWebView(QWidget* parent);
    void OnInitialUpdate();
    bool OnCmdMsg(int) override { return false; }

protected:
    // Addresses on the web and mail addresses go to the desktop (OpenDesktopUrl); local pages
    // show here.
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;
};

// A splitter whose bars cannot be dragged: the pane sizes are fixed at creation.
class CMySplitterWnd : public QSplitter {
    Q_OBJECT
public:
    CMySplitterWnd(Qt::Orientation orientation, QWidget* parent);

protected:
    QSplitterHandle* createHandle() override;
};

}  // namespace vizara
