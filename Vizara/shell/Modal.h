// Modal user interaction: message boxes and modal dialogs.
//
// ShowMessage may be called from any thread. On the user-interface thread it shows the box
// at once; on another thread it hands the box to the user-interface thread and waits for the
// answer (a worker's question must be answered before the worker goes on). Without a
// QApplication the text goes to standard error and the answer is OK. Boxes are raised and
// activated: the user's attention is needed now.
//
// Tests replace the box and the dialog loop with responders so that nothing blocks and what
// would have been shown can be checked.
#pragma once

#include <QString>

#include <functional>

class QDialog;
class QUrl;
class QWidget;

namespace vizara {

enum class MessageIcon { Error = 0, Warning = 1, Information = 2, Question = 3 };

// 1 for OK or Yes, 0 for No (only the question box has No).
int ShowMessage(const QString& text, const QString& caption, MessageIcon icon, QWidget* owner = nullptr);

struct CMessageRecord {
    QString text;
    QString caption;
    MessageIcon icon;
    bool hasOwner;
};
using MessageResponder = std::function<int(const CMessageRecord&)>;
// Null restores the real message box.
void SetMessageResponder(MessageResponder responder);

// Runs a dialog modally (exec); tests get the dialog handed to their runner instead.
int RunModal(QDialog& dialog);
using DialogRunner = std::function<int(QDialog&)>;
void SetDialogRunner(DialogRunner runner);

// Asks for a folder (the folder browser of the snapshot options); empty when none was chosen.
QString PickFolder(QWidget* owner, const QString& title, const QString& start);
using FolderPicker = std::function<QString(QWidget*, const QString&, const QString&)>;
void SetFolderPicker(FolderPicker picker);

// Hands an address to the desktop (QDesktopServices); false when no program took it.
bool OpenDesktopUrl(const QUrl& url);
using UrlOpener = std::function<bool(const QUrl&)>;
// Tests stand in for a desktop without a browser; null restores the desktop.
void SetUrlOpener(UrlOpener opener);

}  // namespace vizara

// The hook through which the libraries show their messages (see Common/LibraryMessage.h).
extern "C" __attribute__((visibility("default"))) int Vizara_ShowMessage(const char* text, const char* caption,
                                                                          int icon);
