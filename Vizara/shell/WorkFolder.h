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

}  // namespace vizara
