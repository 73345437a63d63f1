// The working folder: every relative file name of the program (database files, Data/, model
// files, Face.xml, the help page, Language.qm) lives in it, and start-up makes it the current
// directory. It is $VIZARA_HOME when set, otherwise $XDG_DATA_HOME/Vizara (usually
// ~/.local/share/Vizara).
//
// Seeding: the cascades Face.xml and Eye.xml are copied in when missing (a user may put a
// cascade of their own in their place); one that is there but no longer loads as a cascade,
// or is no regular file of bounded size inside the folder (a pipe, a link to /dev/zero), is
// renamed to <name>.damaged (.2, .3, ... when taken) and the built-in one copied in. The files the program itself owns (VizaraHelp.html and
// its two ways in at a language's section, Start.html, Language.qm) are copied when missing or different from the ones built in, so a
// newer program brings its own help and translation along.
#pragma once

#include <QString>
#include <QList>
#include <QStringList>

#include <sys/types.h>

namespace vizara {

QString WorkFolderPath();

// A damaged cascade found while seeding (or a skin that cannot be used): its name, the name it
// is kept under now, or (when it could not be renamed and still stands in the way) why not.
struct CSetAside {
    QString name;
    QString keptAs;   // empty when the rename failed
    QString failure;  // the file system's reason when it failed
    // What was wrong with it when it was no regular file of a bounded size in the working
    // folder (a pipe, a link to a device); both empty for a file that read but did not load.
    QString whyChinese;
    QString whyEnglish;
};

// Renames the working folder's file name out of the way to <name>.damaged (.2, .3, ... when
// taken), never deleting it; the record for the user, with why in it.
CSetAside SetAsideFile(const QString& name, const QString& whyChinese, const QString& whyEnglish);

// Creates the folder and its Data/ subfolder, makes it the current directory and seeds it.
// On failure returns false with a readable reason in *error. Every damaged cascade found is
// appended to *setAside (when given) for the user to be told.
bool PrepareWorkFolder(QString* error, QList<CSetAside>* setAside = nullptr);
// Its two halves: creating and entering the folder, then seeding it (start-up takes the
// folder's lock in between, so that a second program never touches the seeds).
bool EnterWorkFolder(QString* error);
bool SeedWorkFolder(QString* error, QList<CSetAside>* setAside);

// Holds "Vizara.lock" in the current folder locked for as long as it lives, so that one
// program at a time works on a folder. The lock is the kernel's (flock), so it goes with the
// process however that ends and a lock file left behind keeps nobody out.
class CFolderLock {
public:
    CFolderLock() = default;
    ~CFolderLock();
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

    enum class Result { Locked, Busy, Failed };
    // Busy: another program holds it (*holder: its process id as it recorded it, or 0);
    // Failed: the file cannot be made (*error says why).
    Result Acquire(qint64* holder, QString* error);

private:
    int fd_ = -1;
};

// The seed files built into the program, by their names in the working folder.
QStringList SeedFileNames();

// ---- personal data stays the user's ---------------------------------------------------------
//
// The working folder holds face pictures (the member database with the descriptors, the photos,
// the model's mean face) with names, birthdays, e-mail addresses and phone numbers; the settings
// name the user's folders and camera. No other user of the computer may read any of it,
// whatever umask the desktop session gives new files (022 makes them readable by all).

// Every file and folder the process makes from now on is private to the user (umask 077):
// SQLite gives its journal the database file's own mode, Qt's settings file keeps the mode of
// the file it replaces. The umask found first (the user's own) is remembered for the programs
// Vizara starts for the user. Called first thing in main, before Qt writes anything, and again
// at start-up for hosts that begin there (tests); the later calls change nothing.
void KeepNewFilesPrivate();

// While it lives, new files get the user's own umask again: around handing an address to the
// desktop, whose browser or mail program Vizara may start and which would otherwise keep
// Vizara's umask for everything it saves. The umask is the process's: what a worker writes
// meanwhile keeps a mode of its own (a photo 0600, the journal the database's), and no
// training runs while the user can click a link.
class CUsersUmask {
public:
    CUsersUmask();
    ~CUsersUmask();
    CUsersUmask(const CUsersUmask&) = delete;
    CUsersUmask& operator=(const CUsersUmask&) = delete;

private:
    mode_t ours_;
};

// What start-up made private that an earlier version (or a wider umask) had left open to
// others: the names (relative to the working folder inside it, whole paths outside it) and
// those that could not be changed, each with the file system's reason.
struct CMadePrivate {
    QStringList changed;
    QStringList failed;
};
// Takes the group's and others' rights from the working folder (the current directory), Data/
// and the folders in Data/ (a model generation), and from every regular file the user owns
// directly in any of them; also from the settings file and its kept copies (its folder's files
// named settingsFile or settingsFile.*). Files become 0600, folders 0700. A symbolic link is
// never followed nor changed, and other owners' files are left alone.
CMadePrivate MakeWorkFolderPrivate(const QString& settingsFile);

// Removes what writes that a process could not finish (a crash, kill -9, a power cut) left in
// Data/: the hidden temporaries of new files (".new-" and six letters or digits, NewFile.h's
// WriteNewFile) and the temporaries of replaced files ("<name>.new", ReplaceFileWhole). Only
// regular files of those two shapes go; a folder such as Model.new, a link and every other
// name stay. The folder's lock must be held, so that no other program is writing them.
void RemoveUnfinishedWrites();

}  // namespace vizara
