/*
 * Hands web addresses, mail addresses and the help page to the desktop, and when OpenDesktopUrl
 * returns false shows the user something inside the program instead.
 */
#include "DesktopLinks.h"

#include "Commands.h"
#include "Modal.h"

#include <QDir>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>

namespace vizara {

void OpenAddress(const QString& address, int language, QWidget* owner)
{
    // The desktop's handler for the address (mail program, browser); never a command line.
    if (OpenDesktopUrl(QUrl(address)))
        return;
    ShowMessage(Pick(language, "没有可以打开此地址的程序（浏览器或邮件程序）。请复制下面的地址，在其他程序中打开：\n\n%1",
                     "No program (browser or mail program) could open this address. Copy it and open it in another "
                     "program:\n\n%1")
                    .arg(address),
                Pick(language, "提示", "Note"), MessageIcon::Information, owner);
}

void OpenHelp(const QString& file, int language, QTextBrowser* view, QWidget* owner)
{
    const QString section = language == 1 ? QStringLiteral("zh") : QStringLiteral("en");
    QUrl url = QUrl::fromLocalFile(file);
    url.setFragment(section);
    // For page.html and language 1 this names page-zh.html in the same folder. If that file is not
    // there, the page itself with its #zh fragment is handed over.
    const QFileInfo page(file);
    const QString wayIn = page.dir().filePath(page.completeBaseName() + QLatin1Char('-') + section + QStringLiteral(".html"));
    if (OpenDesktopUrl(QFileInfo::exists(wayIn) ? QUrl::fromLocalFile(wayIn) : url))
        return;
    // A missing page is not given to the view; it falls through to the message, which then says
    // that the file does not exist.
    if (view != nullptr && QFileInfo::exists(file)) {
        view->setSource(url);
        return;
    }
    // Both texts go in with one arg call, so a path that itself contains %2 is not filled in by
    // mistake.
    ShowMessage(Pick(language, "无法显示帮助文档 %1：没有可以打开它的程序，而且该文件%2。",
                     "The help %1 cannot be shown: no program could open it, and the file %2.")
                    .arg(file, QFileInfo::exists(file) ? Pick(language, "无法在程序内显示", "cannot be shown here")
                                                       : Pick(language, "不存在", "does not exist")),
                Pick(language, "提示", "Note"), MessageIcon::Information, owner);
}

}  // namespace vizara
