// Test support for the program's tests: a fresh home per test (working folder, settings),
// recorders in place of the library engines, message boxes and modal dialogs answered by the
// test, and a main() that runs headless.
#pragma once

#include "Engines.h"
#include "Modal.h"
#include "Settings.h"
#include "WorkFolder.h"

#include <QApplication>
#include <QDialog>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace vizara::test {

// A fresh working folder (VIZARA_HOME) and settings folder (XDG_CONFIG_HOME) for one test;
// the previous directory comes back on destruction.
class CTestHome {
public:
    CTestHome() : previous_(QDir::currentPath())
    {
        home_ = dir_.path() + QStringLiteral("/home");
        const QString config = dir_.path() + QStringLiteral("/config");
        QDir().mkpath(config);
        qputenv("VIZARA_HOME", home_.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
        qunsetenv("VIZARA_DB_UNAVAILABLE");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
        QDir().mkpath(home_ + QStringLiteral("/Data"));
        QDir::setCurrent(home_);
    }
    ~CTestHome() { QDir::setCurrent(previous_); }
    CTestHome(const CTestHome&) = delete;
    CTestHome& operator=(const CTestHome&) = delete;

    const QString& Home() const { return home_; }
    QString ConfigFile() const { return dir_.path() + QStringLiteral("/config/Heronworks/Vizara.conf"); }

private:
    QTemporaryDir dir_;
    QString previous_;
    QString home_;
};

// ---- the library engines ------------------------------------------------------------------

inline QStringList& EngineLog()
{
    static QStringList log;
    return log;
}
// The last address each "pass by address" call was given.
inline std::map<QString, const int*>& EngineAddresses()
{
    static std::map<QString, const int*> addresses;
    return addresses;
}

// What the recorded snapshot answers: its result and the file it says it wrote (empty: none).
struct CSnapshotAnswer {
    int result = 0;
    QByteArray written;
};
inline CSnapshotAnswer& SnapshotAnswer()
{
    static CSnapshotAnswer answer;
    return answer;
}

inline void RecordEngines()
{
    EngineLog().clear();
    EngineAddresses().clear();
    CEngineCalls& e = Engines();
    e.CamgrabCreat = [] { EngineLog() << "Camgrab_Creat"; };
    e.CamgrabExit = [] { EngineLog() << "Camgrab_Exit"; };
    e.CamgrabSnapStill = [](const char* folder, int mode, int colour) {
        EngineLog() << QStringLiteral("Camgrab_SnapStill(%1,%2,%3)").arg(QString::fromUtf8(folder)).arg(mode).arg(colour);
        return SnapshotAnswer().result;
    };
    SnapshotAnswer() = CSnapshotAnswer{};
    e.CamgrabLastSnapshot = [](char* buffer, int size) {
        const QByteArray& written = SnapshotAnswer().written;
        if (buffer != nullptr && written.size() < size)
            std::memcpy(buffer, written.constData(), static_cast<std::size_t>(written.size()) + 1);
        return static_cast<int>(written.size());
    };
    e.CamgrabShowFilterPropertyPage = [] { EngineLog() << "Camgrab_ShowFilterPropertyPage"; return 1; };
    e.CamgrabParameterShowDialog = [] { EngineLog() << "Camgrab_ParameterShowDialog"; return 0; };
    e.CamgrabShowVideoFormat = [] { EngineLog() << "Camgrab_ShowVideoFormat"; return 0; };
    e.NormkitCreat = [] { EngineLog() << "Normkit_Creat"; };
    e.NormkitExit = [] { EngineLog() << "Normkit_Exit"; };
    e.HaarscanCreat = [] { EngineLog() << "Haarscan_Creat"; };
    e.HaarscanExit = [] { EngineLog() << "Haarscan_Exit"; };
    e.HuetrailCreat = [] { EngineLog() << "Huetrail_Creat"; };
    e.HuetrailExit = [] { EngineLog() << "Huetrail_Exit"; };
    e.ProjexCreat = [] { EngineLog() << "Projex_Creat"; };
    e.ProjexExit = [] { EngineLog() << "Projex_Exit"; };
    e.ProjexSetEnergy = [](const int* p) { EngineLog() << "Projex_SetEnergy"; EngineAddresses()["Projex_SetEnergy"] = p; };
    e.ProjexSetPara = [](int rows, int cols, int r, int c) {
        EngineLog() << QStringLiteral("Projex_SetPara(%1,%2,%3,%4)").arg(rows).arg(cols).arg(r).arg(c);
    };
    e.NeuroxCreat = [] { EngineLog() << "Neurox_Creat"; };
    e.NeuroxExit = [] { EngineLog() << "Neurox_Exit"; };
    e.NeuroxSetAlpha = [](const int* p) { EngineLog() << "Neurox_SetAlpha"; EngineAddresses()["Neurox_SetAlpha"] = p; };
    e.NeuroxSetEta = [](const int* p) { EngineLog() << "Neurox_SetEta"; EngineAddresses()["Neurox_SetEta"] = p; };
    e.NeuroxSetCell = [](const int* p) { EngineLog() << "Neurox_SetCell"; EngineAddresses()["Neurox_SetCell"] = p; };
}

// ---- hangs ----------------------------------------------------------------------------------

// For code that must run on the user-interface thread and could block for ever: while it
// lives, a minute without its end fails the test program (abort) instead of leaving it hung.
// A watchdog, not a speed limit.
class CHangWatch {
public:
    explicit CHangWatch(const char* what)
        : thread_([this, what] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::minutes(1), [this] { return finished_; })) {
                  std::fprintf(stderr, "FAIL: %s did not finish within a minute (blocked)\n", what);
                  std::abort();
              }
          })
    {
    }
    ~CHangWatch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    CHangWatch(const CHangWatch&) = delete;
    CHangWatch& operator=(const CHangWatch&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// ---- message boxes and dialogs ------------------------------------------------------------

// Records every message box and answers it (OK / Yes unless told otherwise).
class CMessageLog {
public:
    explicit CMessageLog(int answer = 1)
    {
        SetMessageResponder([this, answer](const CMessageRecord& record) {
            records.push_back(record);
            return answer;
        });
    }
    ~CMessageLog() { SetMessageResponder(nullptr); }
    std::vector<CMessageRecord> records;
};

// Answers modal dialogs in turn with the scripted handlers; a dialog without a script is
// cancelled. Every dialog's resource number is noted.
class CDialogScript {
public:
    CDialogScript()
    {
        SetDialogRunner([this](QDialog& dialog) {
            shown << dialog.objectName();
            if (steps_.empty()) {
                dialog.reject();
                return dialog.result();
            }
            auto step = std::move(steps_.front());
            steps_.pop_front();
            step(dialog);  // accepts or rejects; a dialog left alone counts as cancelled
            return dialog.result();
        });
    }
    ~CDialogScript() { SetDialogRunner(nullptr); }
    // The handler calls dialog.accept() or dialog.reject().
    void Then(std::function<void(QDialog&)> step) { steps_.push_back(std::move(step)); }
    QStringList shown;

private:
    std::deque<std::function<void(QDialog&)>> steps_;
};

inline void Accept(QDialog& dialog) { dialog.accept(); }

// Catches every address the program hands to the desktop (mail, web, local files) while it
// lives, instead of opening a browser.
class CUrlCatcher : public QObject {
    Q_OBJECT
public:
    CUrlCatcher()
    {
        for (const char* scheme : kSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~CUrlCatcher() override
    {
        for (const char* scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;
    QList<mode_t> umasks;  // the umask a program started for each address would have had

public Q_SLOTS:
    void open(const QUrl& url)
    {
        opened << url;
        const mode_t current = ::umask(0);
        ::umask(current);
        umasks << current;
    }

private:
    static constexpr const char* kSchemes[] = {"mailto", "http", "https", "file"};
};

// The offscreen platform cannot raise windows or pass size hints on; it says so on every
// window. Call from initTestCase (QTest installs its own handler first).
inline void QuietPlatformWarnings()
{
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.startsWith(QLatin1String("This plugin does not support")))
            return;
        previous(type, context, text);
    });
}

}  // namespace vizara::test

// Runs a test class headless: temporary folders for the working folder, the settings and the
// data folder, the offscreen platform unless another was asked for, and new files private as
// the program makes them.
#define VIZARA_TEST_MAIN(TestClass)                                                        \
    int main(int argc, char** argv)                                                        \
    {                                                                                      \
        vizara::KeepNewFilesPrivate(); /* as the program's main does, first */            \
        QTemporaryDir base;                                                                \
        qputenv("XDG_CONFIG_HOME", (base.path() + "/config").toLocal8Bit());              \
        qputenv("XDG_DATA_HOME", (base.path() + "/data").toLocal8Bit());                  \
        qputenv("VIZARA_HOME", (base.path() + "/home").toLocal8Bit());                    \
        QDir().mkpath(base.path() + "/runtime");                                           \
        QFile::setPermissions(base.path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); \
        qputenv("XDG_RUNTIME_DIR", (base.path() + "/runtime").toLocal8Bit());             \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                       \
        QApplication app(argc, argv);                                                      \
        TestClass test;                                                                    \
        return QTest::qExec(&test, argc, argv);                                            \
    }
