// A start/stop button of the panel keeps its state in its caption; either language's idle
// caption means idle, so a panel whose language changed reads its buttons all the same.
#pragma once

class QPushButton;

namespace vizara {

struct CToggle {
    const char* idleChinese;
    const char* idleEnglish;
    const char* runningChinese;
    const char* runningEnglish;
    int idleIcon;
    int runningIcon;

    bool ShowsIdle(const QPushButton* button) const;
    void SetIdle(QPushButton* button, int language) const;
    void SetRunning(QPushButton* button, int language) const;
};

}  // namespace vizara
