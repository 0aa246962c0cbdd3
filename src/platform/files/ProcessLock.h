#pragma once

#include <QString>

#include <memory>

namespace files {

// A lock between processes on a file, held by the operating system for the open file: it
// goes when the holder unlocks, exits or is killed, whatever process later gets its number.
// A lock file that only names its holder's process can look held for ever once that number
// is reused. The file holds the holder's process id and is removed on unlock; one left by a
// killed holder is simply taken over. On POSIX it is flock(); elsewhere Qt's lock file.
class ProcessLock {
public:
    enum Error {
        NoError,
        HeldError,        // another holder has it
        PermissionError,  // the file cannot be made or written: a read-only folder or disk
        NoSpaceError,     // the disk is full
        UnknownError,
    };

    explicit ProcessLock(const QString& path);
    ~ProcessLock();  // unlocks
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    // Takes the lock, waiting up to `milliseconds` for a holder to let it go (0: no wait,
    // negative: for ever). False with error() when it could not be had.
    bool tryLock(int milliseconds = 0);
    void unlock();
    bool isLocked() const;
    Error error() const;
    const QString& path() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace files
