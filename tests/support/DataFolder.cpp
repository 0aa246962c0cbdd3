/*
 * Reads and writes whole test files, and puts a data folder into a chosen broken state until told
 * to put it back. The constructor moves the folder or file aside, or takes mode bits away and then
 * tries the forbidden access itself. It ends by storing a snapshot, which unchanged() compares
 * with a fresh one. Since root's override is dropped for the calling thread, construction, the
 * code under test and restore() belong on the same thread.
 */
#include "support/DataFolder.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace testing {

QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return f.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // By default a failing macro returns from this function only, so the calling test runs on,
    // marked as failed.
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

namespace {

const QByteArray kNotAFolder("kein Ordner");

#ifdef __linux__
// Pid 0 in the header means the calling thread. Version 3 spreads the capability bits over two
// structs, so the kernel expects an array of two.
bool capabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool setCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}
#endif

bool canRead(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly);
}

bool canWrite(const QString& path) {
    QFile f(path);
    // ReadWrite does not truncate; WriteOnly would empty the file whenever the breakage does not
    // hold.
    return f.open(QIODevice::ReadWrite);
}

bool canCreateIn(const QString& folder) {
    QFile probe(folder + QStringLiteral("/.probe"));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    // Removed at once, so that the snapshot taken afterwards does not list it.
    probe.remove();
    return true;
}

// "/tmp/data" becomes "/tmp/data.kept", a sibling and so outside what snapshot() walks.
QString keptPath(const QString& path) {
    return path + QStringLiteral(".kept");
}

}  // namespace

// A step that fails fills m_failure instead of throwing, so ask failure() before relying on the
// breakage. cleanPath() strips a trailing slash: "/tmp/data/" would otherwise be kept as
// "/tmp/data/.kept", inside the very folder to be moved.
BrokenDataFolder::BrokenDataFolder(const QString& folder, const QString& fileName, Breakage how)
    : m_folder(QDir::cleanPath(folder)), m_file(m_folder + '/' + fileName), m_how(how) {
    const QFileInfo folderInfo(m_folder);
    switch (how) {
        case Breakage::None:
            break;
        case Breakage::FolderMissing:
        case Breakage::FolderIsAFile:
            if (folderInfo.exists()) {
                m_keptFolder = keptPath(m_folder);
                if (!QDir().rename(m_folder, m_keptFolder))
                    m_failure = QStringLiteral("cannot move %1 aside").arg(m_folder);
            }
            // The path must be vacant before the file can take it, so a failed move ends the work
            // here.
            if (how == Breakage::FolderIsAFile && m_failure.isEmpty()) {
                QFile f(m_folder);
                if (!f.open(QIODevice::WriteOnly) || f.write(kNotAFolder) != kNotAFolder.size())
                    m_failure = QStringLiteral("cannot write %1").arg(m_folder);
            }
            break;
        case Breakage::FileIsAFolder:
            if (QFileInfo::exists(m_file)) {
                // For "a.vcf" in "/tmp/data" this gives "/tmp/data.kept.a.vcf".
                m_keptFile = keptPath(m_folder) + '.' + fileName;
                if (!QDir().rename(m_file, m_keptFile))
                    m_failure = QStringLiteral("cannot move %1 aside").arg(m_file);
            }
            // The inner folder keeps the outer one from being empty, so a plain rmdir cannot clear
            // the way.
            if (m_failure.isEmpty() && !QDir().mkpath(m_file + QStringLiteral("/inhalt")))
                m_failure = QStringLiteral("cannot make the folder %1").arg(m_file);
            break;
        case Breakage::FileUnreadable:
        case Breakage::FileReadOnly: {
            const bool reading = how == Breakage::FileUnreadable;
            // Read before the mode changes, since restore() sets exactly this value again.
            m_permissions = int(QFile::permissions(m_file));
            QFile::setPermissions(m_file,
                                  reading ? QFile::WriteOwner
                                          : QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
            // Has to come before the probe below, which root would otherwise pass whatever the
            // mode says.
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
            // Read and search stay allowed, so snapshot() can still list the folder.
            QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner);
            dropOverride(false);
            if (canCreateIn(m_folder))
                m_failure = QStringLiteral("the folder stays writable despite its mode");
            break;
    }
    // Taken last, under the reduced rights: an unreadable file enters with the marker text of
    // readBytes(), and unchanged() finds the same marker later.
    m_made = snapshot();
}

// Also covers a test that returns early from a failed check.
BrokenDataFolder::~BrokenDataFolder() {
    restore();
}

void BrokenDataFolder::dropOverride(bool reading) {
#ifdef __linux__
    // For other users the mode bits already count.
    if (geteuid() != 0)
        return;
    __user_cap_data_struct data[2]{};
    if (!capabilities(data))
        return;
    m_savedEffective[0] = data[0].effective;
    m_savedEffective[1] = data[1].effective;
    // Only the effective set shrinks. The permitted set keeps the bits, which is what lets
    // regainOverride() raise them again.
    data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    // This second capability also lets a process read past the mode, so it matters for the
    // unreadable file only.
    if (reading)
        data[0].effective &= ~(1u << CAP_DAC_READ_SEARCH);
    m_overrideDropped = setCapabilities(data);
#else
    Q_UNUSED(reading);
#endif
}

void BrokenDataFolder::regainOverride() {
#ifdef __linux__
    if (!m_overrideDropped)
        return;
    __user_cap_data_struct data[2]{};
    if (capabilities(data)) {
        data[0].effective = m_savedEffective[0];
        data[1].effective = m_savedEffective[1];
        setCapabilities(data);
    }
    m_overrideDropped = false;
#endif
}

// One line for the folder itself, then one per entry below it. A missing folder gives just ".:
// none"; a file adds mode, size, time and content in hex, so rewriting the same bytes shows up
// through the time.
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
        // The iterator promises no order, and unchanged() compares the lists line by line.
        entries.sort();
        for (const QString& path : entries)
            describe(QFileInfo(path), QDir(m_folder).relativeFilePath(path));
    }
    return lines;
}

bool BrokenDataFolder::unchanged() const {
    return snapshot() == m_made;
}

// Ask before restore(), which moves things back but leaves the kept paths set.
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
    // Without this flag the destructor would run the steps again after an explicit restore() and
    // delete the folder just put back.
    m_restored = true;
    regainOverride();
    switch (m_how) {
        case Breakage::None:
            break;
        case Breakage::FolderMissing:
        case Breakage::FolderIsAFile:
            // The code under test may have made a folder or a file here meanwhile; either must go
            // before the kept folder can return.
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

}  // namespace testing
