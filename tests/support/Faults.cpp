/*
 * Mounts small disks, sets file flags, changes modes and forks children so that tests meet genuine
 * kernel errors instead of simulated ones. The fault classes act in their constructors and note a
 * refusal as text, since a test must be able to skip; their destructors take back what was put in
 * place. Process-wide limits and deliberate kills are confined to forked children, which hand
 * their result back as an exit code. WriteFault joins the two ways: it fills a SmallDisk around a
 * save in this process, or runs the save in a child with a file-size limit.
 */
#include "support/Faults.h"

#include "support/Files.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing {

namespace {

// Reads errno as the last failing call left it, so it has to be called before any further system
// call can overwrite it.
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The system calls get constData() of the returned temporary, which lives until the end of the
// full expression; a pointer kept longer would dangle.
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// The folder's permission bits, for the tmpfs that takes its place.
int modeOf(const QString& folder) {
    // The mask 07777 drops the file type from st_mode and keeps the permission, setuid, setgid and
    // sticky bits: 040750 becomes 0750. A folder that cannot be examined gets 0755.
    struct stat info {};
    return ::stat(native(folder).constData(), &info) == 0 ? int(info.st_mode & 07777) : 0755;
}

}  // namespace

// The temporary folder is just the mount point. If it could not be made, nothing is mounted, and
// fill() and setReadOnly() then return false.
SmallDisk::SmallDisk(int kilobytes) : m_fresh(std::make_unique<QTemporaryDir>()) {
    if (!m_fresh->isValid()) {
        m_failure = QStringLiteral("no temporary folder: ") + m_fresh->errorString();
        return;
    }
    m_path = m_fresh->path();
    mount(kilobytes, 0755);
}

// The contents go into memory before the mount, because afterwards the same path leads to the
// empty tmpfs and the originals are hidden. The files directly in the folder are taken, hidden
// ones included; subfolders are not.
SmallDisk::SmallDisk(const QString& folder, int kilobytes) : m_path(QDir::cleanPath(folder)) {
    const QDir dir(m_path);
    QHash<QString, QByteArray> files;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) {
            m_failure = QStringLiteral("cannot read %1").arg(f.fileName());
            return;
        }
        files.insert(name, f.readAll());
    }
    mount(kilobytes, modeOf(m_path));
    if (!m_mounted)
        return;
    // The paths are resolved anew here, so the same names now land on the tmpfs. flush() belongs
    // to the check: QFile buffers, and a lack of room may show only when the buffer is written
    // out.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile f(dir.filePath(it.key()));
        if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size() ||
            !f.flush()) {
            m_failure = QStringLiteral("the tmpfs is too small for %1").arg(it.key());
            return;
        }
    }
}

void SmallDisk::mount(int kilobytes, int mode) {
    // The kernel reads the mode as octal, hence base 8: 128 and 0755 give "size=128k,mode=755",
    // where decimal would have given 493.
    const QByteArray options =
        "size=" + QByteArray::number(kilobytes) + "k,mode=" + QByteArray::number(mode, 8);
    if (::mount("tmpfs", native(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        m_failure = QStringLiteral("cannot mount a tmpfs on %1 (%2); the full-disk cases need root")
                        .arg(m_path, systemError());
        return;
    }
    m_mounted = true;
}

// The body runs before the members are destroyed, so the tmpfs is gone from the path by the time
// m_fresh removes its folder.
SmallDisk::~SmallDisk() {
    // Lazily: a file the program under test still holds open must not keep the mount behind.
    if (m_mounted)
        ::umount2(native(m_path).constData(), MNT_DETACH);
}

bool SmallDisk::setReadOnly(bool readOnly) {
    // A remount replaces the mount flags, so MS_NOSUID and MS_NODEV are given again to keep them.
    // Going read-only fails while a file on the disk is open for writing.
    return m_mounted &&
           ::mount(nullptr, native(m_path).constData(), nullptr,
                   MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
}

qint64 SmallDisk::freeBytes() const {
    struct statvfs info {};
    if (::statvfs(native(m_path).constData(), &info) != 0)
        return -1;
    // f_bavail counts blocks of f_frsize bytes, so 3 blocks of 4096 are 12288 bytes. Both are
    // widened first so that the product is computed in 64 bits.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

bool SmallDisk::fill() {
    if (!m_mounted)
        return false;
    // O_APPEND makes a second fill() go on at the end of an existing filler instead of overwriting
    // blocks it already holds, which would take no new room.
    const int fd = ::open(native(filePath(QStringLiteral(".filler"))).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Large pieces first, then single bytes for what is left of the last block.
    static const char block[4096] = {};
    // Each size is written until write() fails. A failed 4096-byte piece can still leave a few
    // bytes in the last block, which the single bytes use up.
    for (size_t piece : {sizeof block, size_t(1)}) {
        while (::write(fd, block, piece) > 0) {
        }
    }
    // errno comes from the write that ended the last loop and is read before close() can change
    // it. Another reason for stopping, such as EROFS, does not count as full.
    const bool full = errno == ENOSPC;
    ::close(fd);
    // The free count is checked as well, so success means both that a write was refused for lack
    // of room and that no block is left.
    return full && freeBytes() == 0;
}

void SmallDisk::unfill() {
    QFile::remove(filePath(QStringLiteral(".filler")));
}

namespace {

// Sets or clears the immutable flag; an empty result means done.
QString setImmutable(const QString& path, bool on) {
    // Reading rights are enough for the flag calls, and O_NONBLOCK keeps the open from waiting for
    // a writer if the path is a named pipe.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return systemError();
    int flags = 0;
    QString error;
    // The present flags are fetched first because FS_IOC_SETFLAGS writes the whole set; starting
    // from 0 would clear the file's other attributes.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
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
    const QString error = setImmutable(path, true);
    // The destructor clears the flag only if this succeeded. Until it is cleared, even root cannot
    // delete the file, so a temporary folder holding it must outlive this object.
    m_set = error.isEmpty();
    if (!m_set)
        m_failure = QStringLiteral("cannot set the immutable flag on %1: %2").arg(path, error);
}

ImmutableFlag::~ImmutableFlag() {
    if (m_set)
        setImmutable(m_path, false);
}

namespace {

const QByteArray kNotAFolder("kein Ordner");

// Version 3 passes 64 capability bits as two 32-bit halves, hence the array of two. Pid 0 in the
// header means the calling thread, not the whole process.
bool capabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool setCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

bool canRead(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly);
}

// ReadWrite rather than WriteOnly: in QFile the latter truncates, and a probe that unexpectedly
// succeeded would then empty the very file the test wants to keep.
bool canWrite(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadWrite);
}

// Tries a real creation instead of reading the mode, because root's capabilities can make the mode
// meaningless. The probe is removed before the constructor takes its snapshot.
bool canCreateIn(const QString& folder) {
    QFile probe(folder + QStringLiteral("/.probe"));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.remove();
    return true;
}

// The kept copy is a sibling of the folder, so moving it is a plain rename: "/t/data" goes to
// "/t/data.kept".
QString keptPath(const QString& path) {
    return path + QStringLiteral(".kept");
}

}  // namespace

// m_file is built from m_folder, so m_folder has to stay declared before it in the class.
BrokenDataFolder::BrokenDataFolder(const QString& folder, const QString& fileName, Breakage how)
    : m_folder(QDir::cleanPath(folder)), m_file(m_folder + '/' + fileName), m_how(how) {
    const QFileInfo folderInfo(m_folder);
    switch (how) {
        case Breakage::None:
            break;
        case Breakage::FolderMissing:
        case Breakage::FolderIsAFile:
            // A folder that does not exist is already the wanted state; m_keptFolder then stays
            // empty, which tells restore() that there is nothing to move back.
            if (folderInfo.exists()) {
                m_keptFolder = keptPath(m_folder);
                if (!QDir().rename(m_folder, m_keptFolder))
                    m_failure = QStringLiteral("cannot move %1 aside").arg(m_folder);
            }
            if (how == Breakage::FolderIsAFile && m_failure.isEmpty()) {
                QFile f(m_folder);
                if (!f.open(QIODevice::WriteOnly) || f.write(kNotAFolder) != kNotAFolder.size())
                    m_failure = QStringLiteral("cannot write %1").arg(m_folder);
            }
            break;
        case Breakage::FileIsAFolder:
            if (QFileInfo::exists(m_file)) {
                // The file is kept outside the folder, where neither the program under test nor
                // snapshot() comes across it: "a.db" in "/t/data" becomes "/t/data.kept.a.db".
                m_keptFile = keptPath(m_folder) + '.' + fileName;
                if (!QDir().rename(m_file, m_keptFile))
                    m_failure = QStringLiteral("cannot move %1 aside").arg(m_file);
            }
            // The inner folder makes it non-empty, so a simple rmdir or a rename over it fails
            // too.
            if (m_failure.isEmpty() && !QDir().mkpath(m_file + QStringLiteral("/inhalt")))
                m_failure = QStringLiteral("cannot make the folder %1").arg(m_file);
            break;
        case Breakage::FileUnreadable:
        case Breakage::FileReadOnly: {
            const bool reading = how == Breakage::FileUnreadable;
            // The old permissions are saved before the change, for restore(). Only after the mode
            // is set and the override dropped does the probe show whether the fault really holds.
            m_permissions = int(QFile::permissions(m_file));
            QFile::setPermissions(m_file,
                                  reading ? QFile::WriteOwner
                                          : QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
            dropOverride(reading);
            if (reading ? canRead(m_file) : canWrite(m_file))
                m_failure =
                    QStringLiteral("the file stays %1 despite its mode%2")
                        .arg(reading ? QStringLiteral("readable") : QStringLiteral("writable"),
                             m_overrideDropped ? QString()
                                               : QStringLiteral(" (root without the right to drop"
                                                                " the override of permissions)"));
            break;
        }
        case Breakage::FolderReadOnly:
            m_permissions = int(QFile::permissions(m_folder));
            // Mode 0500: the execute bit stays so that files inside can still be opened by name,
            // while creating, renaming and removing entries needs the missing write bit.
            QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner);
            dropOverride(false);
            if (canCreateIn(m_folder))
                m_failure = QStringLiteral("the folder stays writable despite its mode");
            break;
    }
    // Taken last, so that the breakage itself is part of the state unchanged() compares with.
    m_made = snapshot();
}

BrokenDataFolder::~BrokenDataFolder() {
    restore();
}

// Without root the file modes already bind, so nothing is dropped. The change affects the calling
// thread, and children it forks inherit it; restore() therefore has to run on the thread that
// built the object.
void BrokenDataFolder::dropOverride(bool reading) {
    if (geteuid() != 0)
        return;
    __user_cap_data_struct data[2]{};
    if (!capabilities(data))
        return;
    m_savedEffective[0] = data[0].effective;
    m_savedEffective[1] = data[1].effective;
    // The capability numbers are bit positions: 1 for CAP_DAC_OVERRIDE clears mask 2, and 2 for
    // CAP_DAC_READ_SEARCH clears mask 4. Only the effective set is touched; the permitted set
    // keeps the rights, which is what lets regainOverride() raise them again.
    data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    // This second capability alone would still let root read any file, so it has to go too when
    // reading is to fail.
    if (reading)
        data[0].effective &= ~(1u << CAP_DAC_READ_SEARCH);
    m_overrideDropped = setCapabilities(data);
}

void BrokenDataFolder::regainOverride() {
    if (!m_overrideDropped)
        return;
    __user_cap_data_struct data[2]{};
    if (capabilities(data)) {
        data[0].effective = m_savedEffective[0];
        data[1].effective = m_savedEffective[1];
        setCapabilities(data);
    }
    m_overrideDropped = false;
}

// One text line per entry: for a file its permissions, size, modification time and contents in
// hex, for a folder just its permissions. The time reveals a file rewritten with identical bytes.
QStringList BrokenDataFolder::snapshot() const {
    QStringList lines;
    const auto describe = [&lines](const QFileInfo& info, const QString& name) {
        if (!info.exists()) {
            lines << name + QStringLiteral(": none");
        } else if (info.isDir()) {
            lines << name + QStringLiteral(": folder %1").arg(int(info.permissions()));
        } else {
            lines << name + QStringLiteral(": file %1 %2 %3 %4")
                                .arg(int(info.permissions()))
                                .arg(info.size())
                                .arg(info.lastModified().toMSecsSinceEpoch())
                                .arg(QString::fromLatin1(readBytes(info.filePath()).toHex()));
        }
    };
    describe(QFileInfo(m_folder), QStringLiteral("."));
    if (QFileInfo(m_folder).isDir()) {
        QDirIterator it(m_folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        QStringList entries;
        while (it.hasNext()) entries << it.next();
        // The iterator promises no order, and unchanged() compares line by line, so unsorted
        // entries could differ without any change on disk.
        entries.sort();
        for (const QString& path : entries)
            describe(QFileInfo(path), QDir(m_folder).relativeFilePath(path));
    }
    return lines;
}

bool BrokenDataFolder::unchanged() const {
    return snapshot() == m_made;
}

QString BrokenDataFolder::keptFile() const {
    if (!m_keptFolder.isEmpty())
        return m_keptFolder + '/' + QFileInfo(m_file).fileName();
    if (!m_keptFile.isEmpty())
        return m_keptFile;
    return m_file;
}

void BrokenDataFolder::restore() {
    if (m_restored)
        return;
    // Set before the work, so that the destructor after an explicit restore() does nothing. A
    // second pass would delete the folder just put back.
    m_restored = true;
    // Comes first, since the removals and renames below may need the rights that were dropped.
    regainOverride();
    switch (m_how) {
        case Breakage::None:
            break;
        case Breakage::FolderMissing:
        case Breakage::FolderIsAFile:
            // Whatever now stands at the path is cleared away, including what the program under
            // test made there, because the rename back does not replace an existing target.
            if (QFileInfo(m_folder).isDir())
                QDir(m_folder).removeRecursively();
            else
                QFile::remove(m_folder);
            if (!m_keptFolder.isEmpty())
                QDir().rename(m_keptFolder, m_folder);
            break;
        case Breakage::FileIsAFolder:
            QDir(m_file).removeRecursively();
            if (!m_keptFile.isEmpty())
                QDir().rename(m_keptFile, m_file);
            break;
        case Breakage::FileUnreadable:
        case Breakage::FileReadOnly:
            QFile::setPermissions(m_file, QFile::Permissions(m_permissions));
            break;
        case Breakage::FolderReadOnly:
            QFile::setPermissions(m_folder, QFile::Permissions(m_permissions));
            break;
    }
}

int inChildWithFileSizeLimit(qint64 bytes, const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // An ignored signal makes the oversized write return EFBIG; by default SIGXFSZ would end
        // the child.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = rlim_t(bytes);
        // The hard limit is lowered as well, so the limit is meant to last for the process's life,
        // which is why it is set in a child and not here.
        limit.rlim_max = rlim_t(bytes);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
        // _exit: the parent's temporary folders and handlers are not the child's to end.
        ::_exit(work() & 0x7F);
    }
    int status = 0;
    // A signal arriving in the parent can interrupt the wait; without the retry, status would be
    // read before the child has ended.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int inChildWithin(int milliseconds, const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        ::_exit(work() & 0x7F);
    int status = 0;
    // Polls about once a millisecond. The sleeps are counted, not the clock, so the real time
    // allowed is somewhat longer than asked; with 0 the child is killed at once.
    for (int waited = 0; waited < milliseconds; ++waited) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(1000);
    }
    ::kill(pid, SIGKILL);
    // Collects the killed child so that no zombie stays. One that finished just after the last
    // poll still counts as timed out.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -2;
}

QString makeIrregularFile(const QString& path, const QString& kind) {
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("fifo")) {
        if (::mkfifo(name.constData(), 0644) != 0)
            return QStringLiteral("mkfifo: ") + QString::fromLocal8Bit(std::strerror(errno));
    } else if (kind == QLatin1String("device")) {
        // A node of its own (the null device's numbers), never a link to the system's: a
        // writer that follows it would replace the machine's /dev/null.
        if (::mknod(name.constData(), S_IFCHR | 0644, makedev(1, 3)) != 0)
            return QStringLiteral("mknod: ") + QString::fromLocal8Bit(std::strerror(errno));
    } else if (kind == QLatin1String("socket")) {
        // Zeroed, so the path copied below ends in a null byte; the length check with >= keeps one
        // byte free for it.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(name.size()) >= sizeof address.sun_path)
            return QStringLiteral("the socket path is too long");
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound =
            fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Saved before close(), which could overwrite the reason bind() or socket() failed.
        const int code = errno;
        if (fd >= 0)
            ::close(fd);  // the socket file stays
        if (!bound)
            return QStringLiteral("bind: ") + QString::fromLocal8Bit(std::strerror(code));
    } else if (kind == QLatin1String("dangling link")) {
        // The link's target is a name that is not created here, which is what leaves the link
        // dangling.
        if (!QFile::link(path + QStringLiteral(".nirgends"), path))
            return QStringLiteral("no dangling link");
    } else {
        return QStringLiteral("unknown kind ") + kind;
    }
    return {};
}

QList<QPair<QString, QString>> irregularFileKinds() {
    return {{"fifo", "keine gewöhnliche Datei, sondern eine benannte Pipe"},
            {"device", "keine gewöhnliche Datei, sondern eine Gerätedatei"},
            {"socket", "keine gewöhnliche Datei, sondern ein Socket"},
            {"dangling link", "liegt eine Verknüpfung auf"}};
}

void addIrregularFileRows() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    for (const auto& kind : irregularFileKinds())
        QTest::newRow(qPrintable(kind.first)) << kind.first << kind.second;
}

QString irregularFileStays(const QString& folder, const QString& name) {
    const QFileInfo info(QDir(folder).filePath(name));
    // isFile() follows links, so the link test comes first: a link to a regular file is still a
    // link and passes.
    if (!info.isSymLink() && info.isFile())
        return QStringLiteral("a regular file took its place");
    // QDir::System is needed to list pipes, sockets, devices and broken links at all. If the entry
    // has vanished, the list is empty and that is reported too.
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                       QDir::Hidden | QDir::System);
    return entries == QStringList{name} ? QString()
                                        : QStringLiteral("the folder holds ") + entries.join(", ");
}

bool killChildWhile(const std::function<void()>& work, const std::function<bool()>& started,
                    int microseconds) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        work();
        ::_exit(0);
    }
    // 250000 sleeps of 20 microseconds make the five seconds. `started` runs in the parent, so it
    // has to look at something the child changes outside its own memory, such as a file. When the
    // time is up the child is killed all the same.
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

void addWriteFaultRows() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full disk") << "full"
                               << "Auf dem Datenträger ist kein Platz mehr frei.";
    QTest::newRow("file-size limit") << "limit"
                                     << "Die Datei wäre größer, als das System erlaubt.";
}

// Any fault other than "full" leaves m_disk empty, which selects the child with the limit. For
// "full", the files already in the folder must fit into 128 KiB.
WriteFault::WriteFault(const QString& fault, const QString& folder, qint64 limitBytes)
    : m_limitBytes(limitBytes) {
    if (fault == QLatin1String("full"))
        m_disk = std::make_unique<SmallDisk>(folder, 128);
}

// A reference is returned, so the empty text for the case without a disk has to be static; a local
// one would be gone on return.
const QString& WriteFault::failure() const {
    static const QString none;
    return m_disk ? m_disk->failure() : none;
}

int WriteFault::run(const std::function<int()>& save) {
    if (!m_disk)
        return inChildWithFileSizeLimit(m_limitBytes, save);
    // Filled only now, so the test can first write its data files to the tmpfs. `save` then runs
    // in this process, and the filler goes afterwards so that the test can retry.
    if (!m_disk->fill())
        return -1;
    const int result = save();
    m_disk->unfill();
    return result;
}

}  // namespace testing
