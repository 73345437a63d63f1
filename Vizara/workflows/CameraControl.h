// The camera part of the control panel: the camera list (1001) and Start Camera (1002).
//
// A camera is started once and stays on. Around that, what a user expects of cameras:
// - a start that fails leaves the panel as it was before it (no camera runs);
// - choosing another camera while one runs offers Start Camera again; starting it replaces the
//   running stream;
// - the camera started last is remembered by its stable name and chosen again at the next
//   start (the first entry when it is gone);
// - a camera that goes away mid-stream (unplugged, its pictures gone) returns the panel to
//   where a camera can be started.
// The panel's workers read the running camera's frames, so the panel stops them (its
// stopActivities) before another camera starts and after one has gone, and sets its buttons by
// cameraStateChanged.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>

class QComboBox;
class QPushButton;
class QTimer;
class QWidget;

namespace vizara {

class CPostBox;
class CVideoSurface;

class CCameraControl : public QObject {
    Q_OBJECT
public:
    struct CPanelCalls {
        // Ends every worker (detection, recognition, tracking, collection) and waits for it;
        // cameraGone: the camera stopped by itself, which the user did not ask for.
        std::function<void(bool cameraGone)> stopActivities;
        // A camera now runs (true) or none does (false): the panel enables or greys what needs one.
        std::function<void(bool running)> cameraStateChanged;
        // True while the panel is inside a wait or a modal window that a stop must not cut into.
        std::function<bool()> busy;
        // Start Camera is about to end the workers for another camera: false when the user
        // would rather keep what runs (a collection asks first).
        std::function<bool()> mayEndActivities;
    };

    // posts: the panel's post box (the end of a stream arrives on the capture thread);
    // language: the panel's live Language setting; owner: the window messages belong to.
    CCameraControl(QComboBox* list, QPushButton* start, CVideoSurface* surface, CPostBox* posts, const int* language,
                   QWidget* owner, CPanelCalls panel);
    ~CCameraControl() override;
    CCameraControl(const CCameraControl&) = delete;
    CCameraControl& operator=(const CCameraControl&) = delete;

    // Fills the list from the capture library and chooses the camera started last, or the first.
    void FillList();
    // Start Camera: stops the workers and any running stream, then starts the chosen camera.
    void OnStart();
    // A camera was started and has neither failed nor gone since.
    bool Running() const { return running_; }
    // Start Camera has something to do: no camera runs, or another one is chosen.
    bool StartWanted() const;

private:
    static void StreamEndedHook(void* context);
    void OnStreamEnded(int session);
    void ShowStartButton();

    QComboBox* list_;
    QPushButton* start_;
    CVideoSurface* surface_;
    CPostBox* posts_;
    const int* language_;
    QWidget* owner_;
    CPanelCalls panel_;
    QTimer* retry_;  // tries a deferred stream end again once the panel is free

    bool running_ = false;
    int runningIndex_ = -1;  // list position of the running camera
    // Numbers the starts. The capture thread reads it when its stream ends; a start moves it on
    // only after the old stream has stopped, so an end is told with the number of its own stream.
    std::atomic<int> session_{0};
    int pendingSession_ = -1;  // a stream end waiting for the panel to be free
};

}  // namespace vizara
