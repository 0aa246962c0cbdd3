/*
 * Takes and gives back an exclusive lock between processes through a file, with flock() on Unix
 * and QLockFile elsewhere; the preprocessor picks one of two definitions of Private and the
 * methods that use it. On Unix the open descriptor in Private is the lock: tryLock opens the file,
 * locks it, checks that the path still names it, writes the process id and only then stores the
 * descriptor, which unlock and isLocked go by. The last outcome of tryLock stays in error, which
 * unlock leaves alone.
 */
#include "platform/files/ProcessLock.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#else
#include <QLockFile>
#endif

namespace files {

#if defined(Q_OS_UNIX)

namespace {

ProcessLock::Error errorOf(int code) {
    switch (code) {
        case EROFS:
        case EACCES:
        case EPERM:
            return ProcessLock::PermissionError;
        case ENOSPC:
#if defined(EDQUOT)
        case EDQUOT:
#endif
            return ProcessLock::NoSpaceError;
        default:
            return ProcessLock::UnknownError;
    }
}

}  // namespace

struct ProcessLock::Private {
    QString path;
    // -1 while nothing is held; set as the last part of a successful tryLock.
    int fd = -1;
    Error error = NoError;
};

ProcessLock::ProcessLock(const QString& path) : d(std::make_unique<Private>()) {
    d->path = path;
}

ProcessLock::~ProcessLock() {
    unlock();
}

// The inner loop waits for flock() on one open file; the outer one starts over with a fresh open
// when that file is no longer the one at the path. Calls are not counted: a second one on a held
// lock returns true at once, and a single unlock lets it go.
bool ProcessLock::tryLock(int milliseconds) {
    if (d->fd >= 0)
        return true;
    const QByteArray name = QFile::encodeName(d->path);
    const QDeadlineTimer deadline(milliseconds < 0 ? QDeadlineTimer::Forever
                                                   : QDeadlineTimer(milliseconds));
    const auto fail = [&](int fd, Error why) {
        if (fd >= 0)
            ::close(fd);
        d->error = why;
        return false;
    };
    for (;;) {
        int fd = -1;
        do {
            fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return fail(-1, errorOf(errno));
        for (;;) {
            // flock() has no timeout of its own, so only an endless wait may block in it; a
            // limited one tries and sleeps in turn.
            const int how = milliseconds < 0 ? LOCK_EX : LOCK_EX | LOCK_NB;
            if (::flock(fd, how) == 0)
                break;
            const int code = errno;
            if (code == EINTR)
                continue;
            // Looked at only after a failed try, so a wait of 0 still makes one.
            if (code != EWOULDBLOCK || deadline.hasExpired())
                return fail(fd, code == EWOULDBLOCK ? HeldError : errorOf(code));
            // With 500 ms left this sleeps 20, with 7 left 7, and a remainder of 0 becomes 1.
            QThread::msleep(quint64(qBound(qint64(1), deadline.remainingTime(), qint64(20))));
        }
        // The holder before removed the file as it let go: the lock is on the new one.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) != 0)
            return fail(fd, errorOf(errno));
        // Device and inode together identify a file. A lock on a file already unlinked would keep
        // nobody out, since the next process creates another one at the path.
        if (::stat(name.constData(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            // The holder's number, for a person who looks. A full disk shows here, as it
            // would on the holder's first real write.
            const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
            // Emptied first, or a shorter number would leave the tail of an older one: 412 written
            // over 98765 would leave a 5 on a second line.
            if (::ftruncate(fd, 0) != 0 ||
                ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != ssize_t(pid.size())) {
                // Kept before unlink() and close(), which may change errno.
                const int code = errno;
                ::unlink(name.constData());
                return fail(fd, code == ENOSPC ? NoSpaceError : errorOf(code));
            }
            d->fd = fd;
            d->error = NoError;
            return true;
        }
        ::close(fd);
    }
}

void ProcessLock::unlock() {
    if (d->fd < 0)
        return;
    // Removed while still held, so that whoever waits on it sees it gone and opens anew;
    // a file made each time also shows a read-only or full folder, as a lock file should.
    ::unlink(QFile::encodeName(d->path).constData());
    ::close(d->fd);
    d->fd = -1;
}

bool ProcessLock::isLocked() const {
    return d->fd >= 0;
}

#else

struct ProcessLock::Private {
    explicit Private(const QString& p) : path(p), lock(p) {}
    QString path;
    QLockFile lock;
    Error error = NoError;
};

ProcessLock::ProcessLock(const QString& path) : d(std::make_unique<Private>(path)) {}

// The QLockFile member unlocks as it is destroyed.
ProcessLock::~ProcessLock() = default;

bool ProcessLock::tryLock(int milliseconds) {
    if (d->lock.tryLock(milliseconds)) {
        d->error = NoError;
        return true;
    }
    // NoSpaceError is not set on this branch; what is neither held nor forbidden becomes
    // UnknownError.
    switch (d->lock.error()) {
        case QLockFile::LockFailedError:
            d->error = HeldError;
            break;
        case QLockFile::PermissionError:
            d->error = PermissionError;
            break;
        default:
            d->error = UnknownError;
            break;
    }
    return false;
}

void ProcessLock::unlock() {
    d->lock.unlock();
}

bool ProcessLock::isLocked() const {
    return d->lock.isLocked();
}

#endif

ProcessLock::Error ProcessLock::error() const {
    return d->error;
}

const QString& ProcessLock::path() const {
    return d->path;
}

}  // namespace files
