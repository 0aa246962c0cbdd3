/*
 * Takes away write access by file mode and, for root, also removes CAP_DAC_OVERRIDE from the
 * thread's effective set, because that capability passes over modes. The constructors save the
 * effective set, then try a real open to learn whether the protection holds; the destructors put
 * back the capability and then a writable mode. Objects whose lives overlap must be destroyed in
 * reverse order, or the later one would put back a set that already lacks the capability.
 */
#include "ReadOnlyFile.h"

#include <QDir>
#include <QFile>

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

#ifdef __linux__
// Version 3 of the interface spreads the 64 capability bits over two 32-bit words, hence the array
// of two. Process id 0 means the calling thread.
bool capabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool setCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}
#endif

#ifdef __linux__
// Drops the right of root to pass file modes for this thread; false when it could not.
bool dropDacOverride(unsigned (&saved)[2]) {
    __user_cap_data_struct data[2]{};
    if (!capabilities(data)) {
        return false;
    }
    saved[0] = data[0].effective;
    saved[1] = data[1].effective;
    // CAP_DAC_OVERRIDE is number 1, so the mask clears bit value 2 of the first word. The
    // permitted set keeps the capability, which is what allows it to be raised again later.
    data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    return setCapabilities(data);
}

void restoreCapabilities(const unsigned (&saved)[2]) {
    __user_cap_data_struct data[2]{};
    // The sets are read afresh so that the permitted and inheritable ones are written back
    // unchanged.
    if (capabilities(data)) {
        data[0].effective = saved[0];
        data[1].effective = saved[1];
        setCapabilities(data);
    }
}
#endif

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString& path)
    : m_path(path), m_permissions(QFile::permissions(path)) {
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
#ifdef __linux__
    if (geteuid() == 0) {
        m_capabilityDropped = dropDacOverride(m_savedEffective);
        if (!m_capabilityDropped) {
            m_reason = QStringLiteral("running as root without the right to drop CAP_DAC_OVERRIDE");
        }
    }
#endif
    QFile probe(QDir(path).filePath(QStringLiteral("probe")));
    // If this open succeeds it has created the file, which is why the failure branch removes it.
    m_effective = !probe.open(QIODevice::WriteOnly);
    if (!m_effective) {
        probe.remove();
        if (m_reason.isEmpty()) {
            m_reason = QStringLiteral("files can still be made in a folder of mode 0555");
        }
    }
}

ReadOnlyFolder::~ReadOnlyFolder() {
#ifdef __linux__
    if (m_capabilityDropped) {
        restoreCapabilities(m_savedEffective);
    }
#endif
    QFile::setPermissions(m_path, m_permissions);
}

ReadOnlyFile::ReadOnlyFile(const QString& path) : path_(path) {
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
#ifdef __linux__
    if (geteuid() == 0) {
        __user_cap_data_struct data[2]{};
        if (capabilities(data)) {
            savedEffective_[0] = data[0].effective;
            savedEffective_[1] = data[1].effective;
            data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
            capabilityDropped_ = setCapabilities(data);
        }
        if (!capabilityDropped_) {
            reason_ = QStringLiteral("running as root without the right to drop CAP_DAC_OVERRIDE");
        }
    }
#endif
    QFile probe(path);
    // ReadWrite does not truncate, so a probe that succeeds leaves the contents as they were.
    effective_ = !probe.open(QIODevice::ReadWrite);
    if (!effective_ && reason_.isEmpty()) {
        reason_ = QStringLiteral("the file stays writable despite mode 0444");
    }
}

ReadOnlyFile::~ReadOnlyFile() {
#ifdef __linux__
    if (capabilityDropped_) {
        __user_cap_data_struct data[2]{};
        if (capabilities(data)) {
            data[0].effective = savedEffective_[0];
            data[1].effective = savedEffective_[1];
            setCapabilities(data);
        }
    }
#endif
    QFile::setPermissions(
        path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}
