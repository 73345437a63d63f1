// Vizara: face recognition in live video.
#include "VizaraApp.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    vizara::CVizaraApp app;
    int exitCode = 0;
    if (app.InitInstance())
        exitCode = QApplication::exec();
    return app.ExitInstance(exitCode);
}
