#include "CameraControl.h"

#include "../shell/Commands.h"
#include "../shell/Engines.h"
#include "../shell/Modal.h"
#include "../shell/PostBox.h"
#include "../shell/Settings.h"
#include "../shell/VizaraDoc.h"

#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <vector>

namespace vizara {

namespace {

// The capture library's stable name of the camera at list position index; empty when none.
QString CameraKey(int index)
{
    std::vector<char> buffer(256);
    int length = Engines().CamgrabCameraKey(index, buffer.data(), static_cast<int>(buffer.size()));
    if (length >= static_cast<int>(buffer.size())) {
        buffer.resize(static_cast<std::size_t>(length) + 1);
        length = Engines().CamgrabCameraKey(index, buffer.data(), static_cast<int>(buffer.size()));
    }
    if (length <= 0 || length >= static_cast<int>(buffer.size()))
        return QString();
    return QString::fromUtf8(buffer.data(), length);
}

}  // namespace

CCameraControl::CCameraControl(QComboBox* list, QPushButton* start, CVideoSurface* surface, CPostBox* posts,
                               const int* language, QWidget* owner, CPanelCalls panel)
    : list_(list),
      start_(start),
      surface_(surface),
      posts_(posts),
      language_(language),
      owner_(owner),
      panel_(std::move(panel)),
      retry_(new QTimer(this))
{
    retry_->setSingleShot(true);
    retry_->setInterval(200);
    connect(retry_, &QTimer::timeout, this, [this] { OnStreamEnded(pendingSession_); });
    connect(list_, &QComboBox::currentIndexChanged, this, [this] { ShowStartButton(); });
    Engines().CamgrabSetStreamEndHook(&CCameraControl::StreamEndedHook, this);
}

CCameraControl::~CCameraControl()
{
    // Waits for a call in progress: after this the capture thread cannot reach this object.
    Engines().CamgrabSetStreamEndHook(nullptr, nullptr);
}

void CCameraControl::FillList()
{
    Engines().CamgrabEnumDevices(
        [](void* context, const char* name) { static_cast<QComboBox*>(context)->addItem(QString::fromUtf8(name)); },
        list_);
    if (list_->count() == 0)
        return;
    // The list's positions are the ones Camgrab_Init binds, so the name of position i is the
    // name of the camera a start of entry i would run.
    int chosen = 0;
    const QString remembered = RememberedCamera();
    if (!remembered.isEmpty())
        for (int i = 0; i < list_->count(); ++i)
            if (CameraKey(i) == remembered) {
                chosen = i;
                break;
            }
    list_->setCurrentIndex(chosen);
}

void CCameraControl::OnStart()
{
    const int language = *language_;
    const int index = list_->currentIndex();
    if (index < 0) {
        ShowMessage(Pick(language, "没有安装摄像头!", "No Camera!"), Pick(language, "错误", "Error"), MessageIcon::Error,
                    owner_);
        return;
    }
    // The workers take the running camera's frames and its frame size: they end first. A user
    // who keeps them finds the running camera chosen again, as if nothing had been clicked.
    if (running_ && panel_.mayEndActivities && !panel_.mayEndActivities()) {
        list_->setCurrentIndex(runningIndex_);
        return;
    }
    panel_.stopActivities(false);
    // Once the old stream has stopped it can tell no more ends; the new number is then the
    // only one a later end can carry. Without a running camera no stream can tell one.
    if (running_)
        Engines().CamgrabVideoStop();
    ++session_;
    pendingSession_ = -1;
    retry_->stop();
    running_ = false;
    runningIndex_ = -1;
    const int result = Engines().CamgrabInit(index, surface_, &CVideoSurface::PresentCallback,
                                             &CVideoSurface::AttachCallback, &CVideoSurface::DetachCallback);
    // A failure has been told by the capture library; the panel stays as before a start.
    if (result == 0) {
        running_ = true;
        runningIndex_ = index;
        const QString key = CameraKey(index);
        if (!key.isEmpty())
            RememberCamera(key);
    }
    ShowStartButton();
    panel_.cameraStateChanged(running_);
}

void CCameraControl::StreamEndedHook(void* context)
{
    auto* self = static_cast<CCameraControl*>(context);
    const int session = self->session_.load();
    self->posts_->Post([self, session] { self->OnStreamEnded(session); });
}

void CCameraControl::OnStreamEnded(int session)
{
    if (session != session_.load() || !running_)
        return;  // a stream that has been replaced since
    if (panel_.busy()) {
        // Stopping the workers from inside a wait, or under a message box a worker waits for,
        // would wait for what waits for it: the stop comes once the panel is free.
        pendingSession_ = session;
        retry_->start();
        return;
    }
    pendingSession_ = -1;
    running_ = false;
    runningIndex_ = -1;
    // Guarded: stopping the activities may show and close a message box, and the widget that
    // had the focus may go with it.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    panel_.stopActivities(true);
    // The last frame would stand there as if the camera still ran.
    if (surface_ != nullptr)
        surface_->Clear();
    ShowStartButton();
    panel_.cameraStateChanged(false);
    // A button that went grey under the focus would pass it on to the member list's text
    // field; starting a camera again is the next step, so its button takes it.
    if (focused != nullptr && !focused->isEnabled() && start_->isEnabled())
        start_->setFocus(Qt::OtherFocusReason);
}

bool CCameraControl::StartWanted() const { return !running_ || list_->currentIndex() != runningIndex_; }

void CCameraControl::ShowStartButton() { start_->setEnabled(StartWanted()); }

}  // namespace vizara
