#include "VizaraApp.h"

#include "../workflows/ControlView.h"
#include "../workflows/Database.h"
#include "Dialogs.h"
#include "Engines.h"
#include "MainFrame.h"
#include "Modal.h"
#include "Settings.h"
#include "WorkFolder.h"

#include <QApplication>
#include <QDir>
#include <QFile>

namespace vizara {

namespace {
CVizaraApp* g_app = nullptr;
}

CVizaraApp::CVizaraApp()
{
    g_app = this;
}

CVizaraApp::~CVizaraApp()
{
    if (translatorInstalled_)
        QCoreApplication::removeTranslator(&translator_);
    if (g_app == this)
        g_app = nullptr;
}

CVizaraApp* CVizaraApp::Instance()
{
    return g_app;
}

bool CVizaraApp::InitInstance()
{
    // 1. Qt's widgets need no registration of control classes; the QApplication made by main()
    //    is the base start-up.
    QApplication::setWindowIcon(AppIcon());

    // 2. In place of the component runtime the program needs its working folder: everything
    //    after this step reads and writes files relative to it.
    QString reason;
    QList<CSetAside> setAside;
    if (!PrepareWorkFolder(&reason, &setAside)) {
        ShowMessage(QStringLiteral("无法准备工作目录 %1。\n%2").arg(WorkFolderPath(), reason),
                    QStringLiteral("Vizara"), MessageIcon::Error);
        return false;
    }
    TellSetAsideCascades(setAside);

    // 3. (The web view needs no control container.)
    // 4. The optional style sheet "Skin.u3".
    ApplySkin();

    // 5. The engines, in this order.
    CEngineCalls& engines = Engines();
    engines.CamgrabCreat();
    engines.NormkitCreat();
    engines.HaarscanCreat();
    engines.HuetrailCreat();
    engines.ProjexCreat();
    engines.NeuroxCreat();

    // 6. The profile of the Heronworks key (QSettings organisation and application).
    QCoreApplication::setOrganizationName(QStringLiteral("Heronworks"));
    QCoreApplication::setApplicationName(QStringLiteral("Vizara"));

    // 7. The connection object.
    connection_ = std::make_unique<db::CConnection>();

    // 8. The member database.
    if (!OpenMemberDatabase())
        return false;

    // 9. The language.
    ChooseLanguage();

    // 10, 11. Document, frame and views.
    doc_ = std::make_unique<CVizaraDoc>(&surface_);
    frame_ = std::make_unique<CMainFrame>(doc_.get(), this);
    if (!frame_->LoadFrame())
        return false;

    // 12. Show the frame (already maximised).
    frame_->show();
    frame_->raise();
    frame_->activateWindow();
    return true;
}

bool CVizaraApp::OpenMemberDatabase()
{
    const int format = CSettingsStore::GetProfileInt(setting::Database);
    auto tryOpen = [this](const char* connectionString) {
        try {
            connection_->Open(connectionString);
            return true;
        } catch (const db::CDatabaseError&) {
            return false;
        }
    };
    auto driverNotice = [] {
        CAccessDlg notice(nullptr);
        notice.DoModal();
    };
    switch (format) {
    case 0:
        if (tryOpen(db::kJetConnectionString)) {
            CSettingsStore::WriteProfileInt(setting::Database, 2000);
        } else if (tryOpen(db::kAceConnectionString)) {
            CSettingsStore::WriteProfileInt(setting::Database, 2007);
        } else {
            driverNotice();
            return false;
        }
        return true;
    case 2000:
        if (!tryOpen(db::kJetConnectionString)) {
            ShowMessage(QStringLiteral("Fail to start Access 2003!"), QStringLiteral("Error"), MessageIcon::Error);
            return false;
        }
        QFile::remove(QStringLiteral("FaceData.accdb"));
        return true;
    case 2007:
        if (!tryOpen(db::kAceConnectionString)) {
            driverNotice();
            return false;
        }
        QFile::remove(QStringLiteral("FaceData.mdb"));
        return true;
    default:
        // An unknown format opens nothing; the panel meets a closed connection and says so.
        return true;
    }
}

void CVizaraApp::TellSetAsideCascades(const QList<CSetAside>& setAside)
{
    if (setAside.isEmpty())
        return;
    // This start's language is asked later; the last one chosen speaks for it.
    const int language = CSettingsStore::GetProfileInt(setting::Language);
    const QString folder = QDir::toNativeSeparators(WorkFolderPath());
    QStringList lines;
    for (const CSetAside& file : setAside) {
        if (!file.keptAs.isEmpty())
            lines << Pick(language, "工作目录 %1 中的 %2 无法作为级联分类器载入（已损坏或不完整），已改名为 %3 保留，"
                                    "并换上了程序自带的 %2。",
                          "%2 in %1 could not be loaded as a cascade (damaged or cut off). It was kept as %3 "
                          "and the built-in %2 put in its place.")
                         .arg(folder, file.name, file.keptAs);
        else
            lines << Pick(language, "工作目录 %1 中的 %2 无法作为级联分类器载入，也无法改名（%3）。"
                                    "请删除或替换该文件后重新启动 Vizara。",
                          "%2 in %1 could not be loaded as a cascade, nor renamed (%3). Delete or replace it "
                          "and restart Vizara to get the built-in one back.")
                         .arg(folder, file.name, file.failure);
    }
    ShowMessage(lines.join(QStringLiteral("\n\n")), Pick(language, "提示", "Note"), MessageIcon::Warning);
}

void CVizaraApp::ChooseLanguage()
{
    CLanguageDlg dialog(nullptr);
    language_ = 1;
    if (dialog.DoModal() == QDialog::Accepted && dialog.languageText == QLatin1String("English")) {
        if (translator_.load(QStringLiteral("Language.qm"), QDir::currentPath())) {
            QCoreApplication::installTranslator(&translator_);
            translatorInstalled_ = true;
            language_ = 2;
        }
    }
    CSettingsStore::WriteProfileInt(setting::Language, language_);
}

void CVizaraApp::ApplySkin()
{
    QFile skin(QStringLiteral("Skin.u3"));
    if (skin.open(QIODevice::ReadOnly)) {
        qApp->setStyleSheet(QString::fromUtf8(skin.readAll()));
        skinApplied_ = true;
    }
}

int CVizaraApp::ExitInstance(int exitCode)
{
    // The frame goes first: its workers end, and its panel's settings, whose addresses the
    // libraries hold, go before the engines.
    if (frame_ != nullptr) {
        if (frame_->controlView != nullptr)
            frame_->controlView->StopWorkers();
        frame_.reset();
    }
    doc_.reset();

    if (connection_ != nullptr) {
        if (connection_->IsOpen())
            connection_->Close();
        connection_.reset();
    }

    CEngineCalls& engines = Engines();
    engines.NeuroxExit();
    engines.ProjexExit();
    engines.HuetrailExit();
    engines.HaarscanExit();
    engines.NormkitExit();
    engines.CamgrabExit();

    if (skinApplied_) {
        qApp->setStyleSheet(QString());
        skinApplied_ = false;
    }
    return exitCode;
}

bool CVizaraApp::OnCmdMsg(int id)
{
    switch (id) {
    case cmd::About: {
        CAboutDlg about(frame_.get());
        about.DoModal();
        return true;
    }
    case cmd::Exit:
        if (frame_ != nullptr)
            frame_->close();
        return true;
    default:
        return false;
    }
}

}  // namespace vizara
