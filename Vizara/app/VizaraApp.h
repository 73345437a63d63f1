// The application: start-up, the About and Exit commands, shutdown.
#pragma once

#include "Commands.h"
#include "VizaraDoc.h"

#include <QList>
#include <QObject>
#include <QTranslator>

#include <memory>

namespace vizara {

namespace db {
class CConnection;
}
class CFolderLock;
class CMainFrame;
struct CSetAside;

class CVizaraApp : public QObject, public CCmdTarget {
    Q_OBJECT
public:
    CVizaraApp();
    ~CVizaraApp() override;

    // The start-up sequence; false ends the program (call ExitInstance all the same).
    bool InitInstance();
    // The shutdown sequence; returns exitCode.
    int ExitInstance(int exitCode = 0);
    // The whole run: start-up, the message loop, shutdown. Returns the process's exit status,
    // which is not 0 when start-up ended the program (a launcher or script sees that it did
    // not run, after the message that said why).
    int Run();

    bool OnCmdMsg(int id) override;

    static CVizaraApp* Instance();
    // The member database connection; null before start-up made it. It stays closed when the
    // stored format is none of the known ones.
    db::CConnection* Connection() const { return connection_.get(); }
    CMainFrame* MainFrame() const { return frame_.get(); }
    CVizaraDoc* Document() const { return doc_.get(); }
    int Language() const { return language_; }

private:
    bool LockWorkFolder();
    bool OpenMemberDatabase();
    // One message for the damaged cascades the working folder's seeding set aside.
    void TellSetAsideFiles(const QList<CSetAside>& setAside);
    void ChooseLanguage();
    // Tells once of a settings file set aside as damaged; false (the start ends) when it could
    // not be set aside, so that nothing overwrites it.
    bool TellDamagedSettings();
    // Clears away the temporaries of writes an earlier run could not finish, then takes the
    // others' rights from what an earlier version left readable to them, and says so once.
    void MakeFilesPrivate();
    // A skin that is no regular file of bounded size in the folder is set aside into *setAside.
    void ApplySkin(QList<CSetAside>* setAside);

    std::unique_ptr<CFolderLock> lock_;  // held from the working folder's preparation to the end
    std::unique_ptr<db::CConnection> connection_;
    CVideoSurface surface_;  // outlives the frame: the capture thread may still present a frame
    std::unique_ptr<CVizaraDoc> doc_;
    std::unique_ptr<CMainFrame> frame_;
    QTranslator translator_;
    bool translatorInstalled_ = false;
    QTranslator qtTranslator_;  // Qt's own texts in Chinese
    bool qtTranslatorInstalled_ = false;
    bool skinApplied_ = false;
    int language_ = 1;
};

}  // namespace vizara
