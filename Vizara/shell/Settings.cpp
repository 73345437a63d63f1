#include "Settings.h"

#include "WorkFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

#include <SafeRead.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace vizara {

namespace {

const char* const kGroup = "4.3";

struct CProfile {
    QSettings settings{"Heronworks", "Vizara"};
    explicit CProfile(const char* group) { settings.beginGroup(group); }
};

struct CRange {
    const char* name;
    int lowest;
    int highest;
    int working;  // what Restore defaults writes; what an absent or unreadable value reads
};

// The ranges the option dialogs can set (the feature dimensions: what a training of 64 × 64
// pictures can produce, 0 before the first one). A profile edited by hand or written by
// another version must not reach the arithmetic behind them: a momentum of -100 % or a
// dimension of 50000 trains nonsense or overflows, an epoch count of INT_MAX never ends, and
// an epoch count or learning rate of 0 commits a network that never learnt and names faces
// all the same. So a tunable that is absent or no number reads its working default, never 0.
// Language and Database are left out on purpose: their readers treat every odd value.
const CRange kRanges[] = {
    {setting::PhotoMode, 0, 1, 0},          {setting::PhotoColor, 0, 1, 0},  {setting::PerNum, 1, 3, 3},
    {setting::PCAEnergy, 80, 100, 95},      {setting::ImpulseGene, 80, 99, 90}, {setting::StudySpeed, 10, 30, 25},
    {setting::Epoch, 1, 100, 52},           {setting::StopGene, 0, 60, 30},  {setting::Cell, 1, 10, 5},
    {setting::DimentionR, 0, 64, 0},        {setting::DimentionC, 0, 64, 0}, {setting::RecordNum, 0, INT_MAX, 0},
    {setting::RejectStranger, 0, 1, 1},     {setting::Recogniser, 0, 1, 0},
};

const CRange* RangeOf(const char* name)
{
    for (const CRange& range : kRanges)
        if (std::strcmp(range.name, name) == 0)
            return &range;
    return nullptr;
}

// A stored integer: optional sign and decimal digits, blanks around allowed. Digits beyond
// what a long long holds saturate, so that a huge number still lands on the near end of its
// range instead of counting as unreadable. Anything else (text, a fraction, hex) is no number.
bool ParseStoredInteger(const QVariant& stored, qlonglong* value)
{
    if (!stored.isValid())
        return false;
    if (stored.typeId() != QMetaType::QString && stored.typeId() != QMetaType::QByteArray) {
        bool ok = false;
        *value = stored.toLongLong(&ok);
        return ok;
    }
    const QString text = stored.toString().trimmed();
    int at = 0;
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative || text.startsWith(QLatin1Char('+')))
        at = 1;
    if (at >= text.size())
        return false;
    qlonglong magnitude = 0;
    for (; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        const int digit = c.unicode() - '0';
        magnitude = magnitude > (LLONG_MAX - digit) / 10 ? LLONG_MAX : magnitude * 10 + digit;
    }
    *value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

int CSettingsStore::GetProfileInt(const char* name) { return GetProfileInt(name, WorkingDefault(name)); }

int CSettingsStore::WorkingDefault(const char* name)
{
    const CRange* range = RangeOf(name);
    return range != nullptr ? range->working : 0;
}

int CSettingsStore::GetProfileInt(const char* name, int fallback)
{
    CProfile profile(kGroup);
    qlonglong value = 0;
    if (!ParseStoredInteger(profile.settings.value(name), &value))
        value = fallback;  // absent or no number
    if (const CRange* range = RangeOf(name))
        return static_cast<int>(std::clamp<qlonglong>(value, range->lowest, range->highest));
    return value >= INT_MIN && value <= INT_MAX ? static_cast<int>(value) : 0;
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
    // them is read as it stands, a missing or unreadable one reading its working default.
    const char* const tunables[] = {setting::PhotoMode,   setting::PhotoColor, setting::PhotoPath,
                                    setting::PerNum,      setting::PCAEnergy,  setting::ImpulseGene,
                                    setting::StudySpeed,  setting::Epoch,      setting::StopGene,
                                    setting::Cell,        setting::RejectStranger, setting::Recogniser};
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
    // On unless the user switched it off: a profile of an earlier version gets it too.
    s.RejectStranger = S::GetProfileInt(setting::RejectStranger, 1);
    s.Recogniser = S::GetProfileInt(setting::Recogniser);
}

void WriteDefaultSettings(CPanelSettings& s)
{
    using S = CSettingsStore;
    const auto restore = [](const char* name, int& copy) { S::WriteProfileInt(name, copy = S::WorkingDefault(name)); };
    restore(setting::PhotoMode, s.PhotoMode);
    restore(setting::PhotoColor, s.PhotoColor);
    S::WriteProfileString(setting::PhotoPath, s.PhotoPath = DefaultPhotoFolder());
    restore(setting::PerNum, s.PerNum);
    restore(setting::PCAEnergy, s.PCAEnergy);
    restore(setting::ImpulseGene, s.ImpulseGene);
    restore(setting::StudySpeed, s.StudySpeed);
    restore(setting::Epoch, s.Epoch);
    restore(setting::StopGene, s.StopGene);
    restore(setting::Cell, s.Cell);
    restore(setting::RejectStranger, s.RejectStranger);
    restore(setting::Recogniser, s.Recogniser);
}

QString DefaultPhotoFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QDir::toNativeSeparators(pictures.isEmpty() ? QDir::homePath() : pictures);
}

namespace {

// The program's settings file holds a few dozen short lines; a megabyte is no settings file.
constexpr std::size_t kSettingsFileLimit = std::size_t(1) << 20;

struct CWhy {
    QString chinese;
    QString english;
};

// What is wrong with the text of an INI file, if anything: every line blank, a comment, a
// [section] or a key=value (or the continuation of a value ended by a backslash), and text
// throughout (UTF-8, no control characters but tabs and line ends).
std::optional<CWhy> IniTextProblem(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError() || text.contains(QChar(0xFFFD)))
        return CWhy{QStringLiteral("它含有不是 UTF-8 文本的数据"), QStringLiteral("it holds data that is no UTF-8 text")};
    const QStringList lines = text.split(QLatin1Char('\n'));
    bool continued = false;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const auto control = std::find_if(line.begin(), line.end(), [](QChar c) {
            return c.category() == QChar::Other_Control && c != QLatin1Char('\t');
        });
        if (control != line.end())
            return CWhy{QStringLiteral("第 %1 行含有控制字符（不是文本）").arg(i + 1),
                        QStringLiteral("line %1 holds control characters (no text)").arg(i + 1)};
        const QString trimmed = line.trimmed();
        const bool wasContinued = continued;
        continued = trimmed.endsWith(QLatin1Char('\\'));
        if (wasContinued || trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) ||
            trimmed.startsWith(QLatin1Char('#')) || trimmed.contains(QLatin1Char('=')))
            continue;
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']')))
            continue;
        const QString shown = trimmed.size() > 60 ? trimmed.left(60) + QStringLiteral("…") : trimmed;
        return CWhy{QStringLiteral("第 %1 行不是设置：“%2”").arg(i + 1).arg(shown),
                    QStringLiteral("line %1 is no setting: \"%2\"").arg(i + 1).arg(shown)};
    }
    return std::nullopt;
}

}  // namespace

QString SettingsFilePath()
{
    // The name is taken from the object of a name that has no file beside it.
    return QFileInfo(QSettings(QStringLiteral("Heronworks"), QStringLiteral("Vizara.unused")).fileName())
        .dir()
        .filePath(QStringLiteral("Vizara.conf"));
}

std::optional<CSettingsDamage> SetAsideDamagedSettings()
{
    const QString file = SettingsFilePath();
    const QByteArray path = QFile::encodeName(file);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return std::nullopt;  // a first start
    // Read as any file another program can replace: a pipe or a link to a device in its place
    // must not hold up the start.
    std::string bytes;
    CFileRefusal refusal;
    std::optional<CWhy> why;
    if (!SafeReadFile(path.toStdString(), CFileRules{kSettingsFileLimit, std::string()}, &bytes, &refusal)) {
        why = CWhy{QString::fromStdString(refusal.chinese), QString::fromStdString(refusal.english)};
    } else {
        why = IniTextProblem(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        if (!why) {
            const QSettings settings(file, QSettings::IniFormat);
            if (settings.status() == QSettings::FormatError)
                why = CWhy{QStringLiteral("它的格式无法解析"), QStringLiteral("its format cannot be parsed")};
            else if (settings.status() == QSettings::AccessError)
                why = CWhy{QStringLiteral("它无法读取"), QStringLiteral("it cannot be read")};
        }
    }
    if (!why)
        return std::nullopt;
    const CSetAside kept = SetAsideFile(file, why->chinese, why->english);
    return CSettingsDamage{file, kept.keptAs, kept.failure, why->chinese, why->english};
}

namespace {

const char* const kCameraGroup = "Camera";
const char* const kCameraKey = "LastUsed";
constexpr int kLongestCameraKey = 4096;

}  // namespace

QString RememberedCamera()
{
    CProfile profile(kCameraGroup);
    const QVariant value = profile.settings.value(kCameraKey);
    if (value.typeId() != QMetaType::QString)
        return QString();
    const QString key = value.toString();
    if (key.isEmpty() || key.size() > kLongestCameraKey)
        return QString();
    for (const QChar c : key)
        if (c.category() == QChar::Other_Control)
            return QString();
    return key;
}

void RememberCamera(const QString& key)
{
    CProfile profile(kCameraGroup);
    profile.settings.setValue(kCameraKey, key);
    profile.settings.sync();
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
