#include "WorkFolder.h"

#include "Engines.h"

#include <SafeRead.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace vizara {

namespace {

struct CSeed {
    const char* name;
    bool ownedByProgram;  // refreshed when it differs from the built-in copy
    bool cascade;         // the user's own is kept only while it still loads as a cascade
};

const CSeed kSeeds[] = {
    {"Face.xml", false, true},
    {"Eye.xml", false, true},
    {"VizaraHelp.html", true, false},
    {"VizaraHelp-zh.html", true, false},
    {"VizaraHelp-en.html", true, false},
    {"Start.html", true, false},
    {"Language.qm", true, false},
};

// A file of the working folder read as SafeRead allows; a null array when refused.
QByteArray ReadWorkFile(const QString& name, std::size_t limit, CFileRefusal* why)
{
    std::string bytes;
    if (!SafeReadFile(QFile::encodeName(name).toStdString(), CFileRules{limit, "."}, &bytes, why))
        return QByteArray();
    return bytes.empty() ? QByteArray("") : QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QByteArray BuiltIn(const QString& resource)
{
    QFile source(resource);
    return source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray();
}

// Read no further than the built-in copy's size: anything longer differs anyway, and a link
// to /dev/zero in the folder must not be read without end.
bool SameAsBuiltIn(const QString& target, const QString& resource)
{
    const QByteArray builtIn = BuiltIn(resource);
    const QByteArray existing = ReadWorkFile(target, static_cast<std::size_t>(builtIn.size()), nullptr);
    return !existing.isNull() && existing == builtIn;
}

// The first of name.damaged, name.damaged.2, ... that is free: an earlier damaged copy is
// never overwritten.
QString FreeDamagedName(const QString& name)
{
    const QString base = name + QStringLiteral(".damaged");
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + QLatin1Char('.') + QString::number(n);
    return candidate;
}

}  // namespace

CSetAside SetAsideFile(const QString& name, const QString& whyChinese, const QString& whyEnglish)
{
    CSetAside note{name, FreeDamagedName(name), QString(), whyChinese, whyEnglish};
    // The name itself moves, whatever it is (a link is renamed, not followed).
    if (::rename(QFile::encodeName(name).constData(), QFile::encodeName(note.keptAs).constData()) != 0) {
        note.failure = QString::fromLocal8Bit(std::strerror(errno));
        note.keptAs.clear();
    }
    return note;
}

namespace {

// A cascade that no longer loads (cut off by a full disk, overwritten with something else)
// would leave detection finding nothing for ever; one that is a pipe, a link to a device or
// out of the folder, or too large, would stop the start. It is renamed, never deleted, so that
// the built-in one can take its place; true when the place is free for the seed.
bool SetAsideIfDamaged(const QString& target, const QString& resource, QList<CSetAside>* setAside)
{
    CFileRefusal why;
    const QByteArray existing = ReadWorkFile(target, kCascadeFileLimit, &why);
    if (!existing.isNull() &&
        (existing == BuiltIn(resource) || Engines().HaarscanCascadeLoads(QFile::encodeName(target).constData()) != 0))
        return false;
    const CSetAside note = existing.isNull() ? SetAsideFile(target, QString::fromStdString(why.chinese),
                                                            QString::fromStdString(why.english))
                                             : SetAsideFile(target, QString(), QString());
    if (setAside != nullptr)
        setAside->append(note);
    return note.failure.isEmpty();
}

bool SeedOne(const CSeed& seed, QString* error, QList<CSetAside>* setAside)
{
    const QString resource = QStringLiteral(":/seed/") + QString::fromLatin1(seed.name);
    const QString target = QString::fromLatin1(seed.name);
    if (!QFile::exists(resource))
        return true;  // a build without this seed (no cascade found at build time)
    if (QFile::exists(target)) {
        if (!seed.ownedByProgram) {
            // The user's own stays while it loads, and also when a damaged one cannot be
            // renamed (the user is then told to delete or replace it).
            if (!seed.cascade || !SetAsideIfDamaged(target, resource, setAside))
                return true;
        } else {
            if (SameAsBuiltIn(target, resource))
                return true;
            QFile::remove(target);
        }
    }
    if (!QFile::copy(resource, target)) {
        *error = QStringLiteral("Cannot write %1 in %2").arg(target, QDir::currentPath());
        return false;
    }
    // Resource files come read-only; the user owns the copy, like everything in the folder.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

}  // namespace

QString WorkFolderPath()
{
    const QByteArray home = qgetenv("VIZARA_HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(home));
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Vizara"));
}

bool EnterWorkFolder(QString* error)
{
    const QString path = WorkFolderPath();
    QDir dir;
    if (!dir.mkpath(path) || !dir.mkpath(path + QStringLiteral("/Data"))) {
        *error = QStringLiteral("Cannot create the working folder %1").arg(path);
        return false;
    }
    if (!QDir::setCurrent(path)) {
        *error = QStringLiteral("Cannot enter the working folder %1").arg(path);
        return false;
    }
    return true;
}

bool SeedWorkFolder(QString* error, QList<CSetAside>* setAside)
{
    for (const CSeed& seed : kSeeds)
        if (!SeedOne(seed, error, setAside))
            return false;
    return true;
}

bool PrepareWorkFolder(QString* error, QList<CSetAside>* setAside)
{
    return EnterWorkFolder(error) && SeedWorkFolder(error, setAside);
}

CFolderLock::~CFolderLock()
{
    if (fd_ >= 0)
        ::close(fd_);  // releases the lock; the file stays for the next start to lock
}

CFolderLock::Result CFolderLock::Acquire(qint64* holder, QString* error)
{
    *holder = 0;
    const int fd = ::open("Vizara.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        if (reason == EWOULDBLOCK) {
            char text[32] = {};
            const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
            *holder = n > 0 ? QByteArray(text, static_cast<int>(n)).trimmed().toLongLong() : 0;
        } else {
            *error = QString::fromLocal8Bit(std::strerror(reason));
        }
        ::close(fd);
        return reason == EWOULDBLOCK ? Result::Busy : Result::Failed;
    }
    // Our process id, for the message a second start shows.
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0) != pid.size()) {
        // The lock holds all the same; only the process id is not on record.
    }
    fd_ = fd;
    return Result::Locked;
}

QStringList SeedFileNames()
{
    QStringList names;
    for (const CSeed& seed : kSeeds)
        if (QFile::exists(QStringLiteral(":/seed/") + QString::fromLatin1(seed.name)))
            names << QString::fromLatin1(seed.name);
    return names;
}

namespace {

constexpr mode_t kPrivateUmask = 077;
// 077 until a call finds another: a user who runs with 077 gets it back unchanged.
std::atomic<mode_t> g_usersUmask{kPrivateUmask};

}  // namespace

void KeepNewFilesPrivate()
{
    const mode_t found = ::umask(kPrivateUmask);
    if (found != kPrivateUmask)
        g_usersUmask = found;
}

CUsersUmask::CUsersUmask() : ours_(::umask(g_usersUmask)) {}

CUsersUmask::~CUsersUmask() { ::umask(ours_); }

namespace {

struct CDirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using CDir = std::unique_ptr<DIR, CDirCloser>;

// A folder to look into, never through a link; null when it is none (or a link).
CDir OpenFolder(int at, const char* name)
{
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr)
        ::close(fd);
    return CDir(dir);
}

// Takes the group's and others' rights from the entry `name` of the folder `at` when it is a
// folder (wantFolder) or a regular file of the user's; links are neither followed nor changed
// (fchmodat refuses a link that took the entry's place meanwhile).
void TakeOthersRights(int at, const char* name, bool wantFolder, const QString& shown, CMadePrivate* made)
{
    struct stat st {};
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid())
        return;
    if (wantFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return;
    if ((st.st_mode & 077) == 0)
        return;
    if (::fchmodat(at, name, st.st_mode & 0700, AT_SYMLINK_NOFOLLOW) == 0)
        made->changed << shown;
    else
        made->failed << QStringLiteral("%1: %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
}

// The folder itself (`at` + `name`) and the regular files directly in it, named for the user
// as prefix + their names; the folders in it when `folders` is given (their names appended).
void MakeFolderPrivate(int at, const char* name, const QString& shown, const QString& prefix, CMadePrivate* made,
                       QStringList* folders = nullptr)
{
    TakeOthersRights(at, name, true, shown, made);
    const CDir dir = OpenFolder(at, name);
    if (dir == nullptr)
        return;
    const int fd = ::dirfd(dir.get());
    std::vector<QByteArray> names;  // in order, so that the user reads them as a listing
    while (const dirent* entry = ::readdir(dir.get()))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    std::sort(names.begin(), names.end());
    for (const QByteArray& file : names) {
        struct stat st {};
        if (::fstatat(fd, file.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (folders != nullptr)
                *folders << QFile::decodeName(file);
            continue;
        }
        TakeOthersRights(fd, file.constData(), false, prefix + QFile::decodeName(file), made);
    }
}

}  // namespace

CMadePrivate MakeWorkFolderPrivate(const QString& settingsFile)
{
    CMadePrivate made;
    MakeFolderPrivate(AT_FDCWD, ".", QDir::currentPath(), QString(), &made);
    QStringList inData;
    MakeFolderPrivate(AT_FDCWD, "Data", QStringLiteral("Data"), QStringLiteral("Data/"), &made, &inData);
    if (const CDir data = OpenFolder(AT_FDCWD, "Data")) {
        for (const QString& folder : inData) {
            const QString shown = QStringLiteral("Data/") + folder;
            MakeFolderPrivate(::dirfd(data.get()), QFile::encodeName(folder).constData(), shown, shown + QLatin1Char('/'),
                              &made);
        }
    }

    // The settings file and its kept copies; the folder they lie in is the desktop's.
    const QFileInfo settings(settingsFile);
    const QByteArray base = QFile::encodeName(settings.fileName());
    if (const CDir folder = OpenFolder(AT_FDCWD, QFile::encodeName(settings.absolutePath()).constData())) {
        std::vector<QByteArray> names;
        while (const dirent* entry = ::readdir(folder.get())) {
            const QByteArray file(entry->d_name);
            if (!base.isEmpty() && (file == base || file.startsWith(base + '.')))
                names.push_back(file);
        }
        std::sort(names.begin(), names.end());
        for (const QByteArray& file : names)
            TakeOthersRights(::dirfd(folder.get()), file.constData(), false,
                             settings.dir().filePath(QFile::decodeName(file)), &made);
    }
    return made;
}

void RemoveUnfinishedWrites()
{
    const CDir data = OpenFolder(AT_FDCWD, "Data");
    if (data == nullptr)
        return;
    const int fd = ::dirfd(data.get());
    const auto temporaryShape = [](const QByteArray& name) {
        static const QByteArray hidden(".new-");
        if (name.size() == hidden.size() + 6 && name.startsWith(hidden)) {
            // mkostemp's letters: ASCII letters and digits, whatever the locale.
            for (const char c : name.mid(hidden.size()))
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                    return false;
            return true;
        }
        return name.size() > 4 && name.endsWith(".new");
    };
    std::vector<QByteArray> leftovers;
    while (const dirent* entry = ::readdir(data.get())) {
        const QByteArray name(entry->d_name);
        struct stat st {};
        if (temporaryShape(name) && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            leftovers.push_back(name);
    }
    for (const QByteArray& name : leftovers)
        ::unlinkat(fd, name.constData(), 0);
    if (!leftovers.empty())
        ::fsync(fd);
}

}  // namespace vizara
