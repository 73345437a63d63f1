#include "WorkFolder.h"

#include <QDir>
#include <QFile>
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
};

const CSeed kSeeds[] = {
    {"Face.xml", false},
    {"Eye.xml", false},
    {"VizaraHelp.html", true},
    {"Start.html", true},
    {"Language.qm", true},
};

bool SeedOne(const CSeed& seed, QString* error)
{
    const QString resource = QStringLiteral(":/seed/") + QString::fromLatin1(seed.name);
    const QString target = QString::fromLatin1(seed.name);
    QFile source(resource);
    if (!source.exists())
        return true;  // a build without this seed (no cascade found at build time)
    if (QFile::exists(target)) {
        if (!seed.ownedByProgram)
            return true;
        QFile existing(target);
        if (existing.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly) &&
            existing.readAll() == source.readAll())
            return true;
        source.close();
        QFile::remove(target);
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

bool PrepareWorkFolder(QString* error)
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
    for (const CSeed& seed : kSeeds)
        if (!SeedOne(seed, error))
            return false;
    return true;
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
