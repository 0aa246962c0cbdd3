#pragma once

#include <QFile>
#include <QString>

// Makes a file read-only for this thread in a way that holds even for root, who
// otherwise writes to any file regardless of its mode (as the tests do in CI): the mode
// is set to 0444 and, as root, the capability to override file permissions is dropped
// while the object lives.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // False when the file could still be opened for writing; the reason says why.
    bool isEffective() const { return effective_; }
    QString reason() const { return reason_; }

private:
    QString path_;
    bool effective_ = false;
    bool capabilityDropped_ = false;
    QString reason_;
    unsigned savedEffective_[2] = {0, 0};
};

// A folder whose mode forbids writing (0555), for this thread, even for root (as above):
// no file can be made in it, while the files inside stay writable.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // False when a file could still be made in it; the reason says why.
    bool isEffective() const { return m_effective; }
    QString reason() const { return m_reason; }

private:
    QString m_path;
    QFile::Permissions m_permissions;
    bool m_effective = false;
    bool m_capabilityDropped = false;
    QString m_reason;
    unsigned m_savedEffective[2] = {0, 0};
};
