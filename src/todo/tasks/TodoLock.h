#pragma once

#include "platform/files/ProcessLock.h"

#include <QString>

#include <chrono>

// The ToDo window and the sync's work on the ToDo file exclude each other: the window holds
// the list from opening to closing and writes the whole file when it closes, so a sync that
// wrote the file meanwhile would be overwritten, and a window that opened on a file the sync
// is about to replace would lose the sync's changes. Both take this lock, a lock on a file
// beside the ToDo file, which goes with a holder that ended, however it ended.
namespace todo {

class TodoLock {
public:
    explicit TodoLock(const QString& todoPath);
    TodoLock(const TodoLock&) = delete;
    TodoLock& operator=(const TodoLock&) = delete;

    // Waits at most `wait` for the other holder.
    bool tryLock(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    void unlock();
    bool isLocked() const { return m_lock.isLocked(); }
    // After a failed tryLock(): the other holder has it, as against a folder where no lock
    // file can be made (missing, read-only), where no sync can take it either.
    bool heldElsewhere() const { return m_lock.error() == files::ProcessLock::HeldError; }

    static QString lockPath(const QString& todoPath);

private:
    files::ProcessLock m_lock;
};

}  // namespace todo
