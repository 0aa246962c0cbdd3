/*
 * Makes files unwritable or a folder's disk full by means that bind root too, and takes the change
 * back in the destructors. The immutable flag is read, altered and written back through ioctl.
 * SmallDisk reads a folder's files into memory, mounts a tmpfs over the folder and writes them
 * into it; fill() then uses up the space left. Constructors report failure by a reason and do not
 * throw, so callers ask ok() first.
 */
#include "Breakage.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Sets or clears the immutable flag; an empty result means done.
QString setImmutable(const QString& path, bool on) {
    // Read access is enough to change the flag, and a file that is already immutable could not be
    // opened for writing to clear it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return systemError();
    int flags = 0;
    QString error;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        // The text is taken before close(), which could overwrite errno.
        error = systemError();
    } else {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            error = systemError();
    }
    ::close(fd);
    return error;
}

}  // namespace

ImmutableFlag::ImmutableFlag(const QString& path) : m_path(path) {
    m_reason = setImmutable(path, true);
    m_set = m_reason.isEmpty();
    if (!m_set)
        m_reason = QStringLiteral("cannot set the immutable flag on %1: %2").arg(path, m_reason);
}

ImmutableFlag::~ImmutableFlag() {
    if (m_set)
        setImmutable(m_path, false);
}

SmallDisk::SmallDisk(const QString& folder, qint64 bytes) : m_folder(folder) {
    QHash<QString, QByteArray> files;
    const QDir dir(folder);
    // Read before the mount, which hides the folder's own files from then on.
    for (const QString& name : dir.entryList(QDir::Files)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) {
            m_reason = QStringLiteral("cannot read %1").arg(f.fileName());
            return;
        }
        files.insert(name, f.readAll());
    }
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) !=
        0) {
        m_reason = QStringLiteral("cannot mount a tmpfs on %1: %2").arg(folder, systemError());
        return;
    }
    m_mounted = true;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile f(dir.filePath(it.key()));
        // QFile buffers, so a full disk may show up at flush() and not at write().
        if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size() ||
            !f.flush()) {
            m_reason = QStringLiteral("the tmpfs is too small for %1").arg(it.key());
            return;
        }
    }
}

SmallDisk::~SmallDisk() {
    // Detached even while the program under test still holds a file open in it.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool SmallDisk::fill() {
    if (!m_mounted)
        return false;
    QFile filler(QDir(m_folder).filePath(QStringLiteral("filler")));
    // Unbuffered, so the result of a write tells whether the disk took it.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(512, 'x');
    while (filler.write(block) == block.size()) {
    }
    // The last bytes too, one at a time.
    while (filler.write("x", 1) == 1) {
    }
    return true;
}
