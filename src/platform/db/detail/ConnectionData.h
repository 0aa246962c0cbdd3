#pragma once

#include "platform/db/Error.h"

#include <QElapsedTimer>
#include <QString>

#include <sqlite3.h>

#include <string>
#include <unordered_map>

namespace db::detail {

// The engine handle behind a Connection. Row sets and commands share it, so a
// statement can tell that its connection was closed (or closed and opened again)
// underneath it instead of stepping on a dead handle: each opening has its own
// generation.
struct ConnectionData {
    sqlite3* handle = nullptr;
    QString path;
    unsigned generation = 0;
    // How long a statement waits for another connection's lock, and since when this one has.
    int busyTimeoutMs = 0;
    QElapsedTimer busySince;

    ConnectionData() = default;
    ConnectionData(const ConnectionData&) = delete;
    ConnectionData& operator=(const ConnectionData&) = delete;
    ~ConnectionData();

    bool isOpen() const { return handle != nullptr; }
    bool isOpen(unsigned openedIn) const { return handle && generation == openedIn; }
    void close();

    // The engine's current message for a failed call.
    [[noreturn]] void fail(int rc) const;
    [[noreturn]] void failWith(int rc, const QString& message) const;
    void requireOpen() const;

    // Prepared statements are kept per statement text and handed out again: every
    // refresh of the contact list runs the same few statements.
    sqlite3_stmt* acquire(const std::string& sql);
    void release(const std::string& sql, sqlite3_stmt* stmt, unsigned openedIn);

private:
    // By text: the idle statement, or null while it is out.
    std::unordered_map<std::string, sqlite3_stmt*> m_idle;
};

}  // namespace db::detail
