#include "WorkFolder.h"

#include "Engines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    {"Start.html", true, false},
    {"Language.qm", true, false},
};

bool SameAsBuiltIn(const QString& target, const QString& resource)
{
    QFile existing(target);
    QFile source(resource);
    return existing.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly) &&
           existing.readAll() == source.readAll();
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

// A cascade that no longer loads (cut off by a full disk, overwritten with something else)
// would leave detection finding nothing for ever. It is renamed, never deleted, so that the
// built-in one can take its place; true when the place is free for the seed.
bool SetAsideIfDamaged(const QString& target, const QString& resource, QList<CSetAside>* setAside)
{
    if (SameAsBuiltIn(target, resource) || Engines().HaarscanCascadeLoads(QFile::encodeName(target).constData()) != 0)
        return false;
    CSetAside note{target, FreeDamagedName(target), QString()};
    QFile damaged(target);
    const bool renamed = damaged.rename(note.keptAs);
    if (!renamed) {
        note.failure = damaged.errorString();
        note.keptAs.clear();
    }
    if (setAside != nullptr)
        setAside->append(note);
    return renamed;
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
    // Resource files come read-only; the user owns the copy.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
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
    const int fd = ::open("Vizara.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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

}  // namespace vizara
