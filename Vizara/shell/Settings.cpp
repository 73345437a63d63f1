#include "Settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace vizara {

namespace {

const char* const kGroup = "4.3";

struct CProfile {
    QSettings settings{"Heronworks", "Vizara"};
    explicit CProfile(const char* group) { settings.beginGroup(group); }
};

}  // namespace

int CSettingsStore::GetProfileInt(const char* name)
{
    CProfile profile(kGroup);
    bool ok = false;
    const int value = profile.settings.value(name).toInt(&ok);
    return ok ? value : 0;
}

void CSettingsStore::WriteProfileInt(const char* name, int value)
{
    CProfile profile(kGroup);
    profile.settings.setValue(name, value);
    profile.settings.sync();
}

QString CSettingsStore::GetProfileString(const char* name)
{
    CProfile profile(kGroup);
    const QVariant value = profile.settings.value(name);
    return value.canConvert<QString>() ? value.toString() : QString();
}

void CSettingsStore::WriteProfileString(const char* name, const QString& value)
{
    CProfile profile(kGroup);
    profile.settings.setValue(name, value);
    profile.settings.sync();
}

bool CSettingsStore::Contains(const char* name)
{
    QSettings settings("Heronworks", "Vizara");
    settings.beginGroup(kGroup);
    return settings.contains(name);
}

void CSettingsStore::ClearAll()
{
    QSettings settings("Heronworks", "Vizara");
    settings.remove(kGroup);
    settings.sync();
}

void ReadPanelSettings(CPanelSettings& s)
{
    using S = CSettingsStore;
    // A profile without any tunable is a first start: with every value at its fallback 0 no
    // face would be looked for (PerNum) and no training epoch run (Epoch), so the working
    // defaults are written first, as Restore defaults would. A profile that holds any of
    // them is read as it stands.
    const char* const tunables[] = {setting::PhotoMode,   setting::PhotoColor, setting::PhotoPath,
                                    setting::PerNum,      setting::PCAEnergy,  setting::ImpulseGene,
                                    setting::StudySpeed,  setting::Epoch,      setting::StopGene,
                                    setting::Cell};
    bool anyTunable = false;
    for (const char* name : tunables)
        anyTunable = anyTunable || S::Contains(name);
    if (!anyTunable)
        WriteDefaultSettings(s);
    s.PhotoMode = S::GetProfileInt(setting::PhotoMode);
    s.PhotoColor = S::GetProfileInt(setting::PhotoColor);
    s.PhotoPath = S::GetProfileString(setting::PhotoPath);
    s.PerNum = S::GetProfileInt(setting::PerNum);
    s.PCAEnergy = S::GetProfileInt(setting::PCAEnergy);
    s.ImpulseGene = S::GetProfileInt(setting::ImpulseGene);
    s.StudySpeed = S::GetProfileInt(setting::StudySpeed);
    s.Epoch = S::GetProfileInt(setting::Epoch);
    s.StopGene = S::GetProfileInt(setting::StopGene);
    s.Language = S::GetProfileInt(setting::Language);
    s.Cell = S::GetProfileInt(setting::Cell);
}

void WriteDefaultSettings(CPanelSettings& s)
{
    using S = CSettingsStore;
    S::WriteProfileInt(setting::PhotoMode, s.PhotoMode = 0);
    S::WriteProfileInt(setting::PhotoColor, s.PhotoColor = 0);
    S::WriteProfileString(setting::PhotoPath, s.PhotoPath = DefaultPhotoFolder());
    S::WriteProfileInt(setting::PerNum, s.PerNum = 3);
    S::WriteProfileInt(setting::PCAEnergy, s.PCAEnergy = 95);
    S::WriteProfileInt(setting::ImpulseGene, s.ImpulseGene = 90);
    S::WriteProfileInt(setting::StudySpeed, s.StudySpeed = 25);
    S::WriteProfileInt(setting::Epoch, s.Epoch = 52);
    S::WriteProfileInt(setting::StopGene, s.StopGene = 30);
    S::WriteProfileInt(setting::Cell, s.Cell = 5);
}

QString DefaultPhotoFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QDir::toNativeSeparators(pictures.isEmpty() ? QDir::homePath() : pictures);
}

namespace {

QString Link(const char* name, const char* fallback)
{
    CProfile profile("Links");
    const QString value = profile.settings.value(name).toString();
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

}  // namespace

QString CLinks::StartPage() { return Link("StartPage", "Start.html"); }
QString CLinks::Contact() { return Link("Contact", "mailto:vizara@heronworks.example"); }
QString CLinks::WebSite() { return Link("WebSite", "https://www.heronworks.example/"); }
QString CLinks::Forum() { return Link("Forum", "https://forum.heronworks.example/studio.asp?id=vizara"); }
QString CLinks::DriverDownload()
{
    return Link("DriverDownload",
                "https://download.microsoft.com/download/7/0/3/703ffbcb-dc0c-4e19-b0da-1463960fdcdb/"
                "AccessDatabaseEngine.exe");
}

}  // namespace vizara
