// Command numbers of menu and accelerator table 128, and the command-target interface of the
// panes, the frame and the application.
#pragma once

#include <QCoreApplication>
#include <QString>

namespace vizara {

namespace cmd {
inline constexpr int Train = 32772;
inline constexpr int EnrolFromPhotos = 32802;
inline constexpr int EnrolFromPhotoFolder = 32803;
inline constexpr int Snapshot = 32774;
inline constexpr int VideoProperties = 32778;
inline constexpr int VideoParameters = 32779;
inline constexpr int VideoFormat = 32800;
inline constexpr int PhotoOptions = 32781;
inline constexpr int FaceCount = 32783;
inline constexpr int PcaEnergy = 32785;
inline constexpr int NetworkOptions = 32787;
inline constexpr int RecogniserChoice = 32804;
inline constexpr int RestoreDefaults = 32789;
inline constexpr int Contact = 32791;
inline constexpr int WebSite = 32793;
inline constexpr int Forum = 32795;
inline constexpr int Help = 32797;
inline constexpr int About = 57664;
inline constexpr int Exit = 57665;
}  // namespace cmd

// Something a command can be offered to; true when it handled the command.
class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    virtual bool OnCmdMsg(int id) = 0;
};

// A resource text: the Chinese text of the program itself, replaced by the English one of
// Language.qm once that is loaded. context names the resource (menu, dialog, string table).
inline QString Res(const char* context, const char* chinese)
{
    return QCoreApplication::translate(context, chinese);
}

// A text the code itself shows: Chinese when Language is 1, English otherwise.
inline QString Pick(int language, const char* chinese, const char* english)
{
    return QString::fromUtf8(language == 1 ? chinese : english);
}

}  // namespace vizara
