// The document: the meeting point of the video view, the control panel and the workers.
#pragma once

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>

#include <vector>

class QWidget;

namespace vizara {

class CCmdTarget;
class CScreenView;

// A face marked on the video view: its rectangle in the picture's pixels (as the picture is
// shown, top row first), the text beside it, and what is known of it (its colour).
struct CVideoBox {
    enum class Kind { Found, Member, Stranger };
    QRect rect;
    QString label;
    Kind kind = Kind::Found;
};

// What the video view shows: the newest camera picture, kept for the view to paint and for
// the workers to cut face thumbnails from, and the boxes the view draws over it. Frames arrive on the capture thread; the view
// repaints on the user-interface thread. It outlives the view (the capture library may still
// deliver a frame while the window goes), so a frame without a view is simply kept.
class CVideoSurface {
public:
    // frame: width × height pixels of blue, green, red bytes, bottom row first. Any thread.
    void Present(const unsigned char* frame, int width, int height);
    QImage Picture() const;  // top-down copy of the newest frame; null before the first
    void Clear();            // no picture and no boxes
    // The boxes drawn over the picture from the next frame on, never into it (the thumbnails
    // are cut from the picture).
    void SetBoxes(std::vector<CVideoBox> boxes);
    std::vector<CVideoBox> Boxes() const;
    void SetView(QWidget* view);  // the widget to repaint on a new frame (null: none)

    // The preview host callbacks of the capture library; context is the surface.
    static void PresentCallback(void* context, const unsigned char* frame, int width, int height);
    static int AttachCallback(void* context);
    static void DetachCallback(void* context);

private:
    mutable QMutex mutex_;
    QImage picture_;
    QImage spare_;  // the picture before, to be written over by the next frame
    std::vector<CVideoBox> boxes_;
    QWidget* view_ = nullptr;
};

class CVizaraDoc : public QObject {
    Q_OBJECT
public:
    explicit CVizaraDoc(CVideoSurface* surface) : screenDC(surface) {}

    // Filled by the video view when it is first shown.
    CScreenView* screenWnd = nullptr;  // the video view: host of the camera preview
    QRect screenRect;                  // its client rectangle
    CVideoSurface* screenDC;           // its drawing surface

    // The views in the order they were created; commands nobody else handles go to them.
    void AddView(QWidget* view, CCmdTarget* target) { views_.push_back({view, target}); }
    struct CViewEntry {
        QWidget* widget;
        CCmdTarget* target;
    };
    const std::vector<CViewEntry>& Views() const { return views_; }

private:
    std::vector<CViewEntry> views_;
};

}  // namespace vizara
