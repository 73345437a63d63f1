// The program's links and its help, opened through the desktop. A desktop without a browser
// or a mail program opens nothing: the help then shows in the program's own web view, and a
// link is offered in a message to copy, so that nothing is silently ignored.
#pragma once

#include <QString>

class QTextBrowser;
class QWidget;

namespace vizara {

// Opens a web or mail address; when no program takes it, says so with the address.
void OpenAddress(const QString& address, int language, QWidget* owner);

// Opens the help page (a local file) at the section of the language (1 Chinese, any other
// English) in the desktop's viewer; when none takes it, shows it in `view`, or says where the
// file is when there is no view either. The desktop is handed the page's way in beside it
// (VizaraHelp-zh.html, VizaraHelp-en.html), since its opener may drop the #section of a file's
// address; the view gets the page at the section.
void OpenHelp(const QString& file, int language, QTextBrowser* view, QWidget* owner);

}  // namespace vizara
