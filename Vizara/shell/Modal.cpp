#include "Modal.h"

#include "PostBox.h"
#include "WorkFolder.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

#include <DialogTitle.h>

#include <cstdio>
#include <exception>
#include <future>
#include <mutex>

namespace vizara {

namespace {

std::mutex g_hookMutex;
MessageResponder g_responder;
DialogRunner g_runner;
FolderPicker g_picker;
UrlOpener g_opener;

// Where workers hand their message boxes to the user-interface thread. Made with each
// application object, on its thread and as its child, so that it is there before any worker
// can ask and every thread started afterwards sees it whole.
CPostBox* g_uiThreadPosts = nullptr;

void MakeUiThreadPosts() { g_uiThreadPosts = new CPostBox(QCoreApplication::instance()); }
Q_COREAPP_STARTUP_FUNCTION(MakeUiThreadPosts)

template <typename T>
T Hook(const T& hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return hook;
}

int ShowOnUiThread(const CMessageRecord& record, QWidget* owner)
{
    if (MessageResponder responder = Hook(g_responder))
        return responder(record);

    QMessageBox box(owner);
    box.setText(record.text);
    box.setWindowTitle(record.caption);
    KeepTitleWhole(box);
    switch (record.icon) {
    case MessageIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case MessageIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MessageIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    if (record.icon == MessageIcon::Question) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    // Addresses, paths and reasons in a message can be copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    const int answer = box.exec();
    return answer == QMessageBox::No ? 0 : 1;
}

}  // namespace

int ShowMessage(const QString& text, const QString& caption, MessageIcon icon, QWidget* owner)
{
    const CMessageRecord record{text, caption, icon, owner != nullptr};
    QCoreApplication* app = QCoreApplication::instance();
    if (qobject_cast<QApplication*>(app) == nullptr) {
        std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
        return 1;
    }
    if (QThread::currentThread() == app->thread())
        return ShowOnUiThread(record, owner);
    // A box from a worker: shown by the user-interface thread while the worker waits.
    std::promise<int> answered;
    std::future<int> answer = answered.get_future();
    g_uiThreadPosts->Post([&] {
        try {
            answered.set_value(ShowOnUiThread(record, owner));
        } catch (...) {
            answered.set_exception(std::current_exception());
        }
    });
    return answer.get();
}

void SetMessageResponder(MessageResponder responder)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_responder = std::move(responder);
}

int RunModal(QDialog& dialog)
{
    if (DialogRunner runner = Hook(g_runner))
        return runner(dialog);
    return dialog.exec();
}

void SetDialogRunner(DialogRunner runner)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_runner = std::move(runner);
}

QString PickFolder(QWidget* owner, const QString& title, const QString& start)
{
    if (FolderPicker picker = Hook(g_picker))
        return picker(owner, title, start);
    // Qt's own dialog: it has the line for typing a folder, and works the same on every desktop.
    return QFileDialog::getExistingDirectory(owner, title, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

void SetFolderPicker(FolderPicker picker)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_picker = std::move(picker);
}

bool OpenDesktopUrl(const QUrl& url)
{
    if (UrlOpener opener = Hook(g_opener))
        return opener(url);
    // A browser or mail program started here is the user's: it saves with the user's umask.
    const CUsersUmask users;
    return QDesktopServices::openUrl(url);
}

void SetUrlOpener(UrlOpener opener)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_opener = std::move(opener);
}

}  // namespace vizara

extern "C" int Vizara_ShowMessage(const char* text, const char* caption, int icon)
{
    const vizara::MessageIcon kind = icon >= 0 && icon <= 3 ? static_cast<vizara::MessageIcon>(icon)
                                                            : vizara::MessageIcon::Error;
    return vizara::ShowMessage(QString::fromUtf8(text != nullptr ? text : ""),
                               QString::fromUtf8(caption != nullptr ? caption : ""), kind);
}
