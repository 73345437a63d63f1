#include "VizaraApp.h"

#include "../workflows/ControlView.h"
#include "../workflows/DeepRecogniser.h"
#include "../workflows/Database.h"
#include "../workflows/ModelStore.h"
#include "Dialogs.h"
#include "Engines.h"
#include "MainFrame.h"
#include "Modal.h"
#include "Settings.h"
#include "WorkFolder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>

#include <SafeRead.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace vizara {

namespace {
CVizaraApp* g_app = nullptr;
// The optional style sheet in the working folder.
const char kSkinFile[] = "Skin.u3";
}

CVizaraApp::CVizaraApp()
{
    g_app = this;
}

CVizaraApp::~CVizaraApp()
{
    if (translatorInstalled_)
        QCoreApplication::removeTranslator(&translator_);
    if (qtTranslatorInstalled_)
        QCoreApplication::removeTranslator(&qtTranslator_);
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

    // Whatever the program makes from here on is the user's alone (main did this already,
    // before Qt wrote anything; a host that starts here needs it as much).
    KeepNewFilesPrivate();

    // 2. In place of the component runtime the program needs its working folder: everything
    //    after this step reads and writes files relative to it.
    QString reason;
    QList<CSetAside> setAside;
    const auto folderFailed = [&reason] {
        ShowMessage(QStringLiteral("无法准备工作目录 %1。\n%2").arg(WorkFolderPath(), reason),
                    QStringLiteral("Vizara"), MessageIcon::Error);
        return false;
    };
    if (!EnterWorkFolder(&reason))
        return folderFailed();
    // One program per working folder: a second one would name members the first deleted and
    // train without the first one's new members.
    if (!LockWorkFolder())
        return false;
    // Before anything reads or writes a setting: a damaged file is kept aside, never rewritten.
    if (!TellDamagedSettings())
        return false;
    MakeFilesPrivate();
    if (!SeedWorkFolder(&reason, &setAside))
        return folderFailed();

    // 3. (The web view needs no control container.)
    // 4. The optional style sheet "Skin.u3".
    ApplySkin(&setAside);
    TellSetAsideFiles(setAside);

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

    // A training the last run could not finish moving into place is finished now (or, if it
    // never got that far, discarded), before anything reads the model.
    try {
        RecoverModelGeneration();
    } catch (const CModelError& error) {
        ShowMessage(QString::fromUtf8(error.what()), QStringLiteral("Vizara"), MessageIcon::Warning);
    }

    // 7. The connection object.
    connection_ = std::make_unique<db::CConnection>();

    // 8. The member database.
    if (!OpenMemberDatabase())
        return false;

    // 9. The language.
    ChooseLanguage();

    // 10, 11. Document, frame and views.
    doc_ = std::make_unique<CVizaraDoc>(&surface_);
    frame_ = std::make_unique<CMainFrame>(doc_.get(), this, [this] { return connection_.get(); });
    if (!frame_->LoadFrame())
        return false;

    // 12. Show the frame (already maximised).
    frame_->show();
    frame_->raise();
    frame_->activateWindow();
    return true;
}

namespace {

struct CMemberFile {
    const char* file;
    const char* connectionString;
    int format;
};
const CMemberFile kJetFile{"FaceData.mdb", db::kJetConnectionString, 2000};
const CMemberFile kAceFile{"FaceData.accdb", db::kAceConnectionString, 2007};

// Said before the language is chosen, so in both. `used` is the file the program goes on
// with instead, null when the start ends here. The advice follows what is wrong: a damaged
// file is mended by a backup, not by closing other programs.
void ShowUnusableFile(const CMemberFile& f, const db::CFileProbe& probe, const CMemberFile* used)
{
    using Problem = db::CFileProbe::Problem;
    const QString path = QDir::current().absoluteFilePath(QString::fromLatin1(f.file));
    const QString reason = QString::fromStdString(probe.reason);
    QString chinese, english;
    if (probe.problem == Problem::Damaged) {
        chinese = QStringLiteral("成员数据库 %1 已损坏，无法打开：%2。\n该文件保持原样，未作任何改动。").arg(path, reason);
        english = QStringLiteral("The member database %1 is damaged and cannot be opened: %2.\nThe file was left "
                                 "untouched.")
                      .arg(path, reason);
        if (used == nullptr) {
            chinese += QStringLiteral("请从备份恢复该文件；或者将它移到别处（例如改名为 %1.damaged），"
                                      "Vizara 重新启动时将使用一个新的空成员数据库。")
                           .arg(path);
            english += QStringLiteral(" Restore it from a backup; or move it aside (for example, rename it to "
                                      "%1.damaged), and Vizara starts again with a new, empty member database.")
                           .arg(path);
        } else {
            const QString other = QString::fromLatin1(used->file);
            chinese += QStringLiteral("Vizara 改用 %1。如需其中的成员，请从备份恢复该文件；否则可将它移到别处。").arg(other);
            english += QStringLiteral(" Vizara uses %1 instead. If its members are needed, restore it from a "
                                      "backup; otherwise move it aside.")
                           .arg(other);
        }
    } else {
        chinese = QStringLiteral("成员数据库 %1 无法打开：%2。\n该文件保持原样。").arg(path, reason);
        english = QStringLiteral("The member database %1 cannot be opened: %2.\nThe file is left as it is.").arg(path, reason);
        if (probe.problem == Problem::Locked) {
            chinese += QStringLiteral("请关闭使用它的程序，然后重新启动 Vizara。");
            english += QStringLiteral(" Close the program that uses it, then start Vizara again.");
        } else if (probe.problem == Problem::Unfinished) {
            chinese += QStringLiteral("撤销它需要对该文件及其所在文件夹的写权限。请修正权限后重新启动 Vizara，"
                                      "启动时会自动撤销这次未完成的修改。请勿删除 %1-journal：撤销修改需要它，"
                                      "删除它会使数据库损坏。")
                           .arg(path);
            english += QStringLiteral(" Undoing it needs the rights to write both the file and its folder: correct "
                                      "them and start Vizara again, which undoes the unfinished change by itself. Do "
                                      "not delete %1-journal: it is what undoes the change, and the database would "
                                      "be damaged without it.")
                           .arg(path);
        } else if (probe.problem == Problem::NoRights) {
            chinese += QStringLiteral("请修正其权限，使您可以读写它，然后重新启动 Vizara。");
            english += QStringLiteral(" Correct its rights so that you can read and write it, then start Vizara again.");
        } else {
            chinese += QStringLiteral("请关闭使用它的程序或修正其权限后重新启动 Vizara。");
            english += QStringLiteral(" Close the program that uses it or correct its rights, then start Vizara again.");
        }
    }
    ShowMessage(chinese + QStringLiteral("\n\n") + english, QStringLiteral("Vizara"),
                used == nullptr ? MessageIcon::Error : MessageIcon::Warning);
}

void ShowKeptFile(const CMemberFile& kept, long long members, const CMemberFile& used)
{
    const QString path = QDir::current().absoluteFilePath(QString::fromLatin1(kept.file));
    ShowMessage(QStringLiteral("%1 中还有成员（%2 名）。Vizara 使用 %3，并保留该文件不作改动。\n\n"
                               "%1 also holds members (%2). Vizara uses %3 and keeps that file as it is; move it "
                               "away once its members are no longer needed.")
                    .arg(path)
                    .arg(members)
                    .arg(QString::fromLatin1(used.file)),
                QStringLiteral("Vizara"), MessageIcon::Warning);
}

}  // namespace

bool CVizaraApp::OpenMemberDatabase()
{
    using State = db::CFileProbe::State;
    const int format = CSettingsStore::GetProfileInt(setting::Database);
    if (format != 0 && format != 2000 && format != 2007)
        return true;  // an unknown format opens nothing; the panel meets a closed connection and says so

    // A file that holds members is never deleted or replaced by an empty one: both files are
    // looked into first, and the one with the members wins over the format on record.
    const db::CFileProbe jet = db::ProbeMemberFile(kJetFile.file);
    const db::CFileProbe ace = db::ProbeMemberFile(kAceFile.file);
    const auto probeOf = [&](const CMemberFile& f) -> const db::CFileProbe& { return &f == &kJetFile ? jet : ace; };
    const auto otherOf = [](const CMemberFile& f) -> const CMemberFile& { return &f == &kJetFile ? kAceFile : kJetFile; };
    const auto tryOpen = [this](const CMemberFile& f) {
        try {
            connection_->Open(f.connectionString);
            return true;
        } catch (const db::CDatabaseError&) {
            return false;
        }
    };
    const auto holdsNoMembers = [](const db::CFileProbe& p) { return p.state == State::Missing || p.state == State::Empty; };

    // The files in the order they are tried: the recorded format's, or at a first start the
    // Access 2000 file before the Access 2007 one.
    std::vector<const CMemberFile*> order;
    if (format != 2007)
        order.push_back(&kJetFile);
    if (format != 2000)
        order.push_back(&kAceFile);
    const CMemberFile& recorded = *order.front();
    if (holdsNoMembers(probeOf(recorded)) && probeOf(otherOf(recorded)).state == State::Members)
        order.insert(order.begin(), &otherOf(recorded));

    const CMemberFile* opened = nullptr;
    for (const CMemberFile* f : order) {
        if (probeOf(*f).state == State::Unusable) {
            ShowUnusableFile(*f, probeOf(*f), nullptr);
            return false;
        }
        if (tryOpen(*f)) {
            opened = f;
            break;
        }
    }
    if (opened == nullptr) {
        if (format == 2000)
            ShowMessage(QStringLiteral("Fail to start Access 2003!"), QStringLiteral("Error"), MessageIcon::Error);
        else {
            CAccessDlg notice(nullptr);
            notice.DoModal();
        }
        return false;
    }
    if (opened->format != format)
        CSettingsStore::WriteProfileInt(setting::Database, opened->format);

    // The file of the other format: removed when it is empty (not at the start that decides
    // the format), kept and reported when it holds members or cannot be looked into.
    const CMemberFile& other = otherOf(*opened);
    const db::CFileProbe& otherProbe = probeOf(other);
    if (otherProbe.state == State::Members)
        ShowKeptFile(other, otherProbe.members, *opened);
    else if (otherProbe.state == State::Unusable)
        ShowUnusableFile(other, otherProbe, opened);
    else if (otherProbe.state == State::Empty && format != 0)
        QFile::remove(QString::fromLatin1(other.file));
    return true;
}

bool CVizaraApp::LockWorkFolder()
{
    lock_ = std::make_unique<CFolderLock>();
    qint64 holder = 0;
    QString reason;
    const CFolderLock::Result result = lock_->Acquire(&holder, &reason);
    if (result == CFolderLock::Result::Locked)
        return true;
    lock_.reset();
    const QString folder = QDir::currentPath();
    if (result == CFolderLock::Result::Busy)
        ShowMessage(QStringLiteral("Vizara 已在工作目录 %1 上运行（进程 %2）。请使用已打开的窗口。\n\n"
                                   "Vizara is already running on the folder %1 (process %2). Use the window that "
                                   "is open, or close it before starting Vizara again.")
                        .arg(folder)
                        .arg(holder),
                    QStringLiteral("Vizara"), MessageIcon::Error);
    else
        ShowMessage(QStringLiteral("无法在工作目录 %1 中建立锁文件 Vizara.lock：%2\n\n"
                                   "Vizara cannot create its lock file Vizara.lock in the folder %1: %2. Check the "
                                   "folder's rights and free space.")
                        .arg(folder, reason),
                    QStringLiteral("Vizara"), MessageIcon::Error);
    return false;
}

void CVizaraApp::TellSetAsideFiles(const QList<CSetAside>& setAside)
{
    if (setAside.isEmpty())
        return;
    // This start's language is asked later; the last one chosen speaks for it.
    const int language = CSettingsStore::GetProfileInt(setting::Language);
    const QString folder = QDir::toNativeSeparators(WorkFolderPath());
    QStringList lines;
    for (const CSetAside& file : setAside) {
        const bool skin = file.name == QLatin1String(kSkinFile);
        const QString why = language == 1 ? file.whyChinese : file.whyEnglish;
        QString line;
        if (why.isEmpty())
            line = Pick(language, "工作目录 %1 中的 %2 无法作为级联分类器载入（已损坏或不完整）",
                        "%2 in %1 could not be loaded as a cascade (damaged or cut off)")
                       .arg(folder, file.name);
        else if (skin)
            line = Pick(language, "工作目录 %1 中的界面样式表 %2 无法使用：%3",
                        "The style sheet %2 in %1 cannot be used: %3")
                       .arg(folder, file.name, why);
        else
            line = Pick(language, "工作目录 %1 中的级联分类器 %2 无法使用：%3",
                        "The cascade %2 in %1 cannot be used: %3")
                       .arg(folder, file.name, why);
        if (file.keptAs.isEmpty())
            line += (skin ? Pick(language, "，也无法改名（%1）。请删除或替换该文件后重新启动 Vizara。",
                                 ", nor renamed (%1). Delete or replace it and restart Vizara.")
                          : Pick(language, "，也无法改名（%1）。请删除或替换该文件后重新启动 Vizara。",
                                 ", nor renamed (%1). Delete or replace it and restart Vizara to get the built-in "
                                 "one back."))
                        .arg(file.failure);
        else if (skin)
            line += Pick(language, "。它已改名为 %1 保留，程序以默认外观启动。要使用样式表，请放入一个不超过 %2 的普通文件 %3。",
                         ". It was kept as %1 and the program starts with its own look. To use a style sheet, "
                         "put a regular file %3 of at most %2 in the folder.")
                        .arg(file.keptAs, QString::fromStdString(ByteCount(kSkinFileLimit, language == 1)), file.name);
        else
            line += Pick(language, "，已改名为 %1 保留，并换上了程序自带的 %2。",
                         ". It was kept as %1 and the built-in %2 put in its place.")
                        .arg(file.keptAs, file.name);
        lines << line;
    }
    ShowMessage(lines.join(QStringLiteral("\n\n")), Pick(language, "提示", "Note"), MessageIcon::Warning);
}

void CVizaraApp::MakeFilesPrivate()
{
    // Under the folder's lock nobody else is writing: what a write left unfinished is a leftover.
    RemoveUnfinishedWrites();
    const CMadePrivate made = MakeWorkFolderPrivate(SettingsFilePath());
    if (made.changed.isEmpty() && made.failed.isEmpty())
        return;
    // A long list is cut short: the first few say what kind of files they were.
    const auto listed = [](const QStringList& names, int language) {
        constexpr int kShown = 8;
        QStringList lines;
        for (const QString& name : names.mid(0, kShown))
            lines << QStringLiteral("    ") + QDir::toNativeSeparators(name);
        if (names.size() > kShown)
            lines << QStringLiteral("    ") + Pick(language, "……以及另外 %1 项", "… and %1 more").arg(names.size() - kShown);
        return lines.join(QLatin1Char('\n'));
    };
    // Before the language is asked: both.
    QString chinese = QStringLiteral("Vizara 的文件存有人脸照片和成员的个人资料（姓名、生日、电子邮件、电话），"
                                     "此前本机的其他用户也能读取。");
    QString english = QStringLiteral("Vizara's files hold face pictures and members' personal details (names, "
                                     "birthdays, e-mail addresses, phone numbers), and other users of this computer "
                                     "could read them.");
    if (!made.changed.isEmpty()) {
        chinese += QStringLiteral("现已设为仅您本人可以访问（文件夹 0700，文件 0600）：\n") +
                   listed(made.changed, 1);
        english += QStringLiteral(" They are now private to you (folders 0700, files 0600):\n") +
                   listed(made.changed, 2);
    }
    if (!made.failed.isEmpty()) {
        chinese += QStringLiteral("\n以下各项无法更改，其他用户仍可读取：\n") +
                   listed(made.failed, 1) +
                   QStringLiteral("\n请确认它们属于您，或者用命令 chmod go= <名称> 自行更改，然后重新启动 Vizara。");
        english += QStringLiteral("\nThese could not be changed, and other users can still read them:\n") +
                   listed(made.failed, 2) +
                   QStringLiteral("\nMake sure they belong to you, or change them yourself with chmod go= <name>, "
                                  "then start Vizara again.");
    }
    ShowMessage(chinese + QStringLiteral("\n\n") + english, QStringLiteral("Vizara"),
                made.failed.isEmpty() ? MessageIcon::Information : MessageIcon::Warning);
}

bool CVizaraApp::TellDamagedSettings()
{
    const std::optional<CSettingsDamage> damage = SetAsideDamagedSettings();
    if (!damage)
        return true;
    // The language chosen last is in the damaged file: both languages.
    const QString file = QDir::toNativeSeparators(damage->file);
    if (damage->keptAs.isEmpty()) {
        ShowMessage(QStringLiteral("设置文件 %1 无法使用：%2。它也无法改名（%3）。为了不覆盖它，Vizara 没有启动。请将该文件移走或修正其权限后重新启动 Vizara。\n\n"
                                   "The settings file %1 cannot be used: %4. Nor can it be renamed (%3). So as not to "
                                   "overwrite it, Vizara does not start. Move the file away or correct its rights, then "
                                   "start Vizara again.")
                        .arg(file, damage->whyChinese, damage->failure, damage->whyEnglish),
                    QStringLiteral("Vizara"), MessageIcon::Error);
        return false;
    }
    const QString keptAs = QDir::toNativeSeparators(damage->keptAs);
    ShowMessage(QStringLiteral("设置文件 %1 无法使用：%2。它已改名为 %3 保留，Vizara 以默认设置启动，并把设置写入新的文件。原来的设置可以在保留的文件中查看。\n\n"
                               "The settings file %1 cannot be used: %4. It was kept as %3, and Vizara starts with the "
                               "default settings in a new file. The earlier settings can be looked up in the kept file.")
                    .arg(file, damage->whyChinese, keptAs, damage->whyEnglish),
                QStringLiteral("Vizara"), MessageIcon::Warning);
    return true;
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
    // Qt's own texts (Yes and No, OK, the file dialog) speak the chosen language too; they are
    // English without a translation, so only Chinese needs one. Without the translations
    // installed they stay English, which is no reason to stop.
    if (language_ == 1 &&
        qtTranslator_.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&qtTranslator_);
        qtTranslatorInstalled_ = true;
    } else if (language_ == 1) {
        std::fprintf(stderr, "Vizara: qtbase_zh_CN.qm not found in %s; Qt's own buttons stay English "
                             "(install the package qt6-translations-l10n).\n",
                     qPrintable(QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    }
    CSettingsStore::WriteProfileInt(setting::Language, language_);
}

void CVizaraApp::ApplySkin(QList<CSetAside>* setAside)
{
    // Nothing there (not even a link) is the usual case: no skin, nothing to say.
    struct stat st {};
    if (::lstat(kSkinFile, &st) != 0)
        return;
    std::string sheet;
    CFileRefusal why;
    if (!SafeReadFile(kSkinFile, CFileRules{kSkinFileLimit, "."}, &sheet, &why)) {
        setAside->append(SetAsideFile(QString::fromLatin1(kSkinFile), QString::fromStdString(why.chinese),
                                      QString::fromStdString(why.english)));
        return;
    }
    qApp->setStyleSheet(QString::fromUtf8(sheet.data(), static_cast<qsizetype>(sheet.size())));
    skinApplied_ = true;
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

    ReleaseDeepRecogniser();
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
    lock_.reset();  // the folder is free for the next start
    return exitCode;
}

int CVizaraApp::Run()
{
    if (!InitInstance())
        return ExitInstance(EXIT_FAILURE);
    return ExitInstance(QApplication::exec());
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
