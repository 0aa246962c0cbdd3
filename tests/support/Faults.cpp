#include "support/Faults.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing {

SmallDisk::SmallDisk(int kilobytes) {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0755";
    if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        m_error = QStringLiteral("cannot mount a tmpfs (") +
                  QString::fromLocal8Bit(std::strerror(errno)) +
                  QStringLiteral("); the full-disk cases need root");
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk() {
    if (m_mounted) {
        // Lazily: a file still open somewhere must not keep the mount behind.
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
}

qint64 SmallDisk::freeBytes() const {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &info) != 0) {
        return -1;
    }
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

bool SmallDisk::fill() {
    if (!m_mounted) {
        return false;
    }
    const int fd = ::open(QFile::encodeName(filePath(QStringLiteral(".filler"))).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // Large pieces first, then single bytes for what is left of the last block.
    static const char block[4096] = {};
    for (size_t piece : {sizeof block, size_t(1)}) {
        for (;;) {
            const ssize_t n = ::write(fd, block, piece);
            if (n <= 0) {
                break;
            }
        }
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full && freeBytes() == 0;
}

void SmallDisk::unfill() {
    QFile::remove(filePath(QStringLiteral(".filler")));
}

int inChildWithFileSizeLimit(qint64 bytes, const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = rlim_t(bytes);
        limit.rlim_max = rlim_t(bytes);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(126);
        }
        // _exit: the parent's temporary folders and handlers are not the child's to end.
        ::_exit(work() & 0x7F);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool killChildWhile(const std::function<void()>& work, const std::function<bool()>& started,
                    int microseconds) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        work();
        ::_exit(0);
    }
    for (int waited = 0; waited < 250000 && !started(); ++waited) {
        ::usleep(20);
    }
    ::usleep(useconds_t(microseconds));
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace testing
