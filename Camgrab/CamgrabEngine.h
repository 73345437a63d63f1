// The engine behind the Camgrab functions (internal; the tests reach it through
// Camgrab_Engine()).
#pragma once

#include "Camgrab.h"
#include "Capture.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CCamgrab {
public:
    CCamgrab();
    virtual ~CCamgrab();
    CCamgrab(const CCamgrab&) = delete;
    CCamgrab& operator=(const CCamgrab&) = delete;

    int EnumDevices(const CamgrabNameSink* sink) const;
    int Init(int index, const CamgrabPreviewHost* host);
    int VideoRun();
    int VideoStop();
    int GetVideoFrame(int* size, unsigned char* buffer) const;
    int CameraKey(int index, char* buffer, int size) const;
    int SnapStill(const std::string& folder, int storageMode, int colourMode);
    int LastSnapshot(char* buffer, int size) const;
    int ShowFilterPropertyPage();
    int ParameterShowDialog();
    int ShowVideoFormat();
    int VideoFullScreen();

    // What stands behind a camera stream, in the order Init sets it up.
    std::unique_ptr<camgrab::StopSignal> stopSignal;  // ends the capture thread's waits
    std::unique_ptr<camgrab::CaptureSource> source;   // the bound camera; null when none
    camgrab::FrameStore frames;                       // the latest frame, once buffering is on
    CamgrabPreviewHost preview{};                     // the video view; all null when none
    std::atomic<int> frameWidth{0};                   // pixels, a multiple of 4; 0 before Init
    int photoNumber = 1;                              // the lowest the next numbered snapshot may take
    std::string lastSnapshot;                         // the file the last snapshot wrote; empty: none
    std::atomic<int> frameHeight{0};
    std::string deviceFolder = "/dev";                // where the V4L2 nodes are looked for

private:
    bool streamReady_ = false;  // a source is rendered and its frames have a size
    std::mutex streamMutex_;    // Run and Stop may come from two threads at once
    std::thread captureThread_;
    std::atomic<bool> capturing_{false};  // the capture thread is still in its loop

    mutable bool toldNoAccess_ = false;  // the user knows that no camera node may be opened

    void CaptureLoop(int width, int height);
    // Tells the user once when device nodes were refused for lack of permission and no
    // device could be listed.
    void TellNoAccess(const std::vector<camgrab::CameraEntry>& entries, const std::vector<std::string>& noAccess) const;
    void StopLocked();
    // A file camera is bound: tells the user that it has no settings to show; true when told.
    bool TellFileCameraHasNoSettings() const;
    // Takes the size of the source's frames as they are now; false when it cannot be read or
    // is no usable frame size (the sizes are then left as they were).
    bool ReadFrameSize(int& width, int& height);
    void Release();
};

// The process-wide engine, or null before Camgrab_Creat.
CCamgrab* Camgrab_Engine();
