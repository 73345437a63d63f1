// The settings store: named values of the user's profile, QSettings("Heronworks", "Vizara"),
// group "4.3" (an INI file under $XDG_CONFIG_HOME/Heronworks). Reading never fails: a
// tunable that is absent or no number (text, a fraction) reads its working default, any
// other integer 0, and an absent text reads empty. A number outside the range the options
// allow, however many digits it has, reads as the nearer end of that range (Language and
// Database as stored); reading never writes, so the stored value stays until the user sets
// one or restores the defaults. Every write reaches the file at once, so a crash later in
// the run keeps what the user chose. A QSettings object is made per call, which makes the
// store usable from the workers too.
#pragma once

#include <QString>

#include <optional>

namespace vizara {

namespace setting {
inline constexpr const char* PhotoMode = "PhotoMode";
inline constexpr const char* PhotoColor = "PhotoColor";
inline constexpr const char* PhotoPath = "PhotoPath";
inline constexpr const char* PerNum = "PerNum";
inline constexpr const char* PCAEnergy = "PCAEnergy";
inline constexpr const char* ImpulseGene = "ImpulseGene";
inline constexpr const char* StudySpeed = "StudySpeed";
inline constexpr const char* Epoch = "Epoch";
inline constexpr const char* StopGene = "StopGene";
inline constexpr const char* Cell = "Cell";
inline constexpr const char* Language = "Language";
inline constexpr const char* Database = "Database";
inline constexpr const char* RecordNum = "RecordNum";
inline constexpr const char* DimentionR = "DimentionR";
inline constexpr const char* DimentionC = "DimentionC";
// 1: a face that is not convincingly the member the network names is shown as a stranger;
// 0: every face is named after its best match. Absent (profiles of earlier versions) reads 1.
inline constexpr const char* RejectStranger = "RejectStranger";
// Which recogniser names faces: 0 the classical one ((2D)²PCA and the network, trained), 1 the
// deep face-embedding network (no training). Absent or odd values read 0.
inline constexpr const char* Recogniser = "Recogniser";
}  // namespace setting

class CSettingsStore {
public:
    // The stored integer brought into the setting's range; when absent or no number, the
    // working default of a tunable (WorkingDefault), else 0.
    static int GetProfileInt(const char* name);
    // The same, with `fallback` (brought into the range too) when absent or no number.
    static int GetProfileInt(const char* name, int fallback);
    // What Restore defaults writes for a tunable; 0 for the other integers.
    static int WorkingDefault(const char* name);
    static void WriteProfileInt(const char* name, int value);
    static QString GetProfileString(const char* name);
    static void WriteProfileString(const char* name, const QString& value);
    static bool Contains(const char* name);
    // Removes the whole group (tests and a fresh start only; the program never deletes).
    static void ClearAll();
};

// A settings file found damaged at start-up: where it was, the name it is kept under now (empty
// when it could not be renamed, and failure says why), and what was wrong with it, worded to
// follow "the settings file cannot be used: ".
struct CSettingsDamage {
    QString file;
    QString keptAs;
    QString failure;
    QString whyChinese;
    QString whyEnglish;
};

// The settings file's path, found without reading the file (Qt reads a file as soon as its
// object is made, and would wait for ever on a pipe in its place).
QString SettingsFilePath();

// Looks at the settings file before anything reads or writes it. Qt reads a file it cannot
// parse as empty and its next write replaces it, so every setting the user made would be gone
// without a word. A file that is there but cannot be read (no regular file, no rights, larger
// than a settings file grows) or parsed (data that is no text, a line that is no setting, a
// section left open) is renamed to <name>.damaged (.2, .3, ... when taken), never deleted, and
// the program starts with the working defaults in a new file. Nothing when the file is absent
// or sound.
std::optional<CSettingsDamage> SetAsideDamagedSettings();

// The control panel's live copies of the tunables; libraries and workers hold addresses of
// these fields, so they must not move while the panel exists.
struct CPanelSettings {
    int PhotoMode = 0;
    int PhotoColor = 0;
    QString PhotoPath;
    int PerNum = 0;
    int PCAEnergy = 0;
    int ImpulseGene = 0;
    int StudySpeed = 0;
    int Epoch = 0;
    int StopGene = 0;
    int Language = 0;
    int Cell = 0;
    int RejectStranger = 1;
    int Recogniser = 0;
};

// Reads the thirteen values the panel keeps, in the order the panel's first showing reads them;
// on a first start (no tunable in the profile) the working defaults are written first.
void ReadPanelSettings(CPanelSettings& settings);

// Sets and writes the working defaults of every tunable, one value at a time; the language,
// database format, member count and feature dimensions stay as they are.
void WriteDefaultSettings(CPanelSettings& settings);

// The folder that stands for the root of the first disk as the default snapshot folder: the
// user's pictures folder, or the home folder when there is none.
QString DefaultPhotoFolder();

// The camera started last, by the stable name the capture library gives it (a /dev/v4l/by-id
// link, a card name or a file path), in a group of its own ("Camera"), apart from the
// tunables. Read back only as text of 1 to 4096 characters without control characters;
// anything else (a hand-edited profile, a number) reads empty, as if none was stored.
QString RememberedCamera();
void RememberCamera(const QString& key);

// Addresses of the maker, kept as settings of their own (group "Links") so an installation
// can point them elsewhere; the program only reads them.
struct CLinks {
    static QString StartPage();   // the web view's start page (default: Start.html we ship)
    static QString Contact();     // mailto: address
    static QString WebSite();     // root page of the maker's web site
    static QString Forum();       // forum page, path /studio.asp with the key id
    static QString DriverDownload();  // installer of the Access 2007 database engine
};

}  // namespace vizara
