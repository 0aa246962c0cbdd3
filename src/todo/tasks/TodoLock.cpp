#include "todo/tasks/TodoLock.h"

namespace todo {

TodoLock::TodoLock(const QString& todoPath) : m_lock(lockPath(todoPath)) {}

bool TodoLock::tryLock(std::chrono::milliseconds wait) {
    return m_lock.isLocked() || m_lock.tryLock(int(wait.count()));
}

void TodoLock::unlock() {
    if (m_lock.isLocked())
        m_lock.unlock();
}

QString TodoLock::lockPath(const QString& todoPath) {
    return todoPath + QStringLiteral(".lock");
}

}  // namespace todo
