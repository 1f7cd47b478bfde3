/*
 * Implements NamedLock with flock on one file. tryLock creates the file if needed, takes an
 * exclusive lock without waiting, reads any owner record left there and writes its own. unlock
 * empties the file before letting the lock go, and the destructor calls it. fd_ alone marks the
 * lock as held.
 */
#include "platform/NamedLock.h"

#include "platform/Clock.h"
#include "platform/Regional.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

NamedLock::~NamedLock() { unlock(); }

QString NamedLock::CheminVerrouSynchronisation(const QString& dataFolder)
{
    QString f = dataFolder;
    // An empty folder gives the bare file name, relative to the current directory.
    if (!f.isEmpty() && !f.endsWith(u'/')) f += u'/';
    return f + QStringLiteral("Clarvel_Synchronisation_V1.lock");
}

bool NamedLock::tryLock(QString* erreur)
{
    if (erreur) erreur->clear();
    // Already held: true at once, and abandoned_ and previousOwner_ keep what the first tryLock
    // found.
    if (fd_ >= 0) return true;
    abandoned_ = false;
    previousOwner_.clear();
    QDir().mkpath(QFileInfo(path_).absolutePath());
    const QByteArray p = QFile::encodeName(path_);
    // O_CLOEXEC keeps a program started through exec from inheriting the descriptor and, with it,
    // the lock.
    const int fd = ::open(p.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (erreur)
            *erreur = QStringLiteral("Verrou inaccessible : %1 (%2)").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // A lock held elsewhere gives false with no error text, which tells a busy lock apart from a
    // file that cannot be opened.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // A record still there was left by a holder that ended without unlocking.
    char buf[512];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n > 0) {
        previousOwner_ = Regional::Trim(QString::fromUtf8(buf, static_cast<qsizetype>(n)));
        abandoned_ = !previousOwner_.isEmpty();
    }
    const QByteArray record = QStringLiteral("pid=%1 host=%2 depuis=%3\n")
                                  .arg(QString::number(::getpid()), QSysInfo::machineHostName(),
                                       Regional::DateIso(appClock().now().date()) + u' ' +
                                           Regional::TimeText(appClock().now().time()))
                                  .toUtf8();
    // The file is emptied before the new record is written at offset 0, so a shorter record leaves
    // no tail of the old one.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, record.constData(), static_cast<size_t>(record.size()), 0) < 0) {
        // The record is only a hint; the lock itself holds.
    }
    fd_ = fd;
    return true;
}

void NamedLock::unlock() noexcept
{
    if (fd_ < 0) return;
    // Empty file: released in order, nothing abandoned.
    if (::ftruncate(fd_, 0) != 0) {
    }
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}
