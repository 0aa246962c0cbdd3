#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// Real faults for a file or a folder that hold for root too (the tests run as root, who
// writes to any file whatever its mode). Each undoes itself when destroyed; ok() is false
// with a reason when the machine does not allow it.

// The file system's immutable flag on a file (it cannot be written) or a folder (no file
// can be made or removed in it, so the engine cannot put its journal there).
class ImmutableFlag {
public:
    explicit ImmutableFlag(const QString& path);
    ~ImmutableFlag();
    ImmutableFlag(const ImmutableFlag&) = delete;
    ImmutableFlag& operator=(const ImmutableFlag&) = delete;

    bool ok() const { return m_set; }
    QString reason() const { return m_reason; }

private:
    QString m_path;
    bool m_set = false;
    QString m_reason;
};

// A small tmpfs mounted over a folder, holding the files the folder held; fill() takes
// the rest of its space, so that the next write finds the disk full.
class SmallDisk {
public:
    SmallDisk(const QString& folder, qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return m_mounted && m_reason.isEmpty(); }
    QString reason() const { return m_reason; }
    // Writes a filler file until the disk is full; false when it could not.
    bool fill();

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_reason;
};
