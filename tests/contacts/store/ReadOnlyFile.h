#pragma once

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
