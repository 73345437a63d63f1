// The train command: a training from the member table on a thread of its own while the
// user-interface thread shows the progress and keeps painting without taking user input; the
// camera pauses meanwhile. One runs at a time, and a close asked for meanwhile is made when
// it has ended. The progress window is also the one a collection's training shows.
#pragma once

#include <functional>

class QString;
class QWidget;

namespace vizara {

class CCameraControl;
class CMemberDatabase;
class CPanelHost;
class CPostBox;
class CTrainPrs;
struct CPanelSettings;

class CTrainingRun {
public:
    struct CPanelCalls {
        // The panel applies its enable rules again (Running changed).
        std::function<void()> changed;
        // The progress window shows this percentage (−1: it closed).
        std::function<void(int percent)> progressShown;
    };

    // host: the window around the panel (may be null); posts: the panel's post box.
    CTrainingRun(CMemberDatabase& database, const CCameraControl& camera, CPostBox* posts,
                 const CPanelSettings& settings, CPanelHost* host, QWidget* owner, CPanelCalls panel);

    // Trains and returns when the model files are written (or the training failed, and said so).
    void OnTrain();
    // The classical recogniser chosen again after the deep one named faces: members enrolled or
    // deleted meanwhile left its model behind, so it is trained now, saying why. greyedReason:
    // why the train command cannot run now (empty when it can); the user is then told to train
    // once that is over.
    void OnClassicalChosen(const QString& greyedReason);
    // False while a training runs; the close is then made when it has ended.
    bool CanClose();
    bool Running() const { return running_; }

    // 0 ... 100 shows the progress window at that value, −1 closes it.
    void ShowProgress(int percent);

private:
    CMemberDatabase& database_;
    const CCameraControl& camera_;
    CPostBox* posts_;
    const CPanelSettings& settings_;
    CPanelHost* host_;
    QWidget* owner_;
    CPanelCalls panel_;
    bool running_ = false;
    bool closePending_ = false;  // the window was asked to close while the training ran
    CTrainPrs* window_ = nullptr;  // the progress window while shown (a child of the owner)
};

}  // namespace vizara
