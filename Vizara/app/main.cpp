// Vizara: face recognition in live video.
#include "VizaraApp.h"
#include "WorkFolder.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// Said before the language is chosen, so in both. Printed before QApplication exists, so that
// --help works without a display and leaves no window, working folder or profile behind.
const char kUsage[] =
    "用法：vizara [-h | --help | --version] [Qt 选项]\n"
    "在实时摄像头视频中检测并识别人脸。\n"
    "\n"
    "选项：\n"
    "  -h, --help       显示本说明并退出\n"
    "  --version        显示版本并退出\n"
    "  其他参数交给 Qt，例如 -platform offscreen。\n"
    "\n"
    "环境变量：\n"
    "  VIZARA_HOME      工作目录（成员数据库、Data/ 中的模型文件、照片），首次启动时建立；\n"
    "                   未设置时为 $XDG_DATA_HOME/Vizara，通常是 ~/.local/share/Vizara\n"
    "  VIZARA_CAMERAS   除 /dev/video* 外作为摄像头列出的视频文件、图片和图片目录，以 ':' 分隔\n"
    "  QT_QPA_PLATFORM  Qt 的平台插件，例如 offscreen（无显示器时运行）\n"
    "\n"
    "Usage: vizara [-h | --help | --version] [Qt options]\n"
    "Finds and names faces in live camera video.\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this text and exit\n"
    "  --version        show the version and exit\n"
    "  Other arguments go to Qt, for example -platform offscreen.\n"
    "\n"
    "Environment:\n"
    "  VIZARA_HOME      the working folder (member database, model files in Data/, photos),\n"
    "                   made on the first start; default $XDG_DATA_HOME/Vizara, usually\n"
    "                   ~/.local/share/Vizara\n"
    "  VIZARA_CAMERAS   video files, pictures and picture folders listed as cameras besides\n"
    "                   /dev/video*, several separated by ':'\n"
    "  QT_QPA_PLATFORM  Qt's platform plugin, for example offscreen to run without a display\n"
    "\n"
    "Settings: $XDG_CONFIG_HOME/Heronworks/Vizara.conf (usually ~/.config/Heronworks/Vizara.conf)\n";

}  // namespace

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Vizara %s\n", VIZARA_VERSION);
            return 0;
        }
    }

    // Face pictures and members' details: every file the program makes is the user's alone,
    // from before Qt writes its first one.
    vizara::KeepNewFilesPrivate();
    QApplication application(argc, argv);
    // Lets Wayland compositors and docks match the window to the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(VIZARA_APP_ID));
    vizara::CVizaraApp app;
    return app.Run();
}
