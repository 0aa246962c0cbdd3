#include "platform/db/detail/ConnectionData.h"

#include <utility>

namespace db::detail {

namespace {
// Enough for the broker's queries and the window's category list; anything beyond is
// prepared afresh, which costs only time.
constexpr std::size_t kMaxIdleStatements = 16;

bool onlyBlanksOrSemicolons(const char* tail) {
    for (; tail && *tail; ++tail) {
        const char c = *tail;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ';') {
            return false;
        }
    }
    return true;
}
}  // namespace

ConnectionData::~ConnectionData() {
    close();
}

void ConnectionData::close() {
    for (auto& entry : m_idle) {
        sqlite3_finalize(entry.second);  // none for a statement that is out
    }
    m_idle.clear();
    if (handle) {
        // A row set left open would keep its read lock while the closed handle waits
        // for it; resetting its statement ends the read. close_v2 then defers the real
        // close until that row set finalizes the statement.
        for (sqlite3_stmt* stmt = sqlite3_next_stmt(handle, nullptr); stmt;
             stmt = sqlite3_next_stmt(handle, stmt)) {
            sqlite3_reset(stmt);
        }
        sqlite3_close_v2(handle);
        handle = nullptr;
    }
}

void ConnectionData::fail(int rc) const {
    failWith(rc, handle ? QString::fromUtf8(sqlite3_errmsg(handle))
                        : QString::fromUtf8(sqlite3_errstr(rc)));
}

void ConnectionData::failWith(int rc, const QString& message) const {
    throw Error(rc & 0xff, message, path);
}

void ConnectionData::requireOpen() const {
    if (!handle) {
        throw Error(SQLITE_MISUSE, QStringLiteral("Die Datenbankverbindung ist nicht geöffnet."),
                    path);
    }
}

sqlite3_stmt* ConnectionData::acquire(const std::string& sql) {
    requireOpen();
    const auto it = m_idle.find(sql);
    if (it != m_idle.end() && it->second) {
        // The entry stays, empty while the statement is out: a bulk insert's statement goes
        // back row after row without a new entry (and a copy of its text) each time.
        return std::exchange(it->second, nullptr);
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(handle, sql.c_str(), int(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(rc);
    }
    if (!stmt) {
        failWith(SQLITE_MISUSE, QStringLiteral("Die Anweisung ist leer."));
    }
    if (!onlyBlanksOrSemicolons(tail)) {
        // One statement per call: a second one would run unseen.
        sqlite3_finalize(stmt);
        failWith(SQLITE_MISUSE, QStringLiteral("Nur eine Anweisung je Aufruf ist erlaubt."));
    }
    return stmt;
}

void ConnectionData::release(const std::string& sql, sqlite3_stmt* stmt, unsigned openedIn) {
    if (!stmt) {
        return;
    }
    if (!isOpen(openedIn)) {
        sqlite3_finalize(stmt);
        return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    const auto it = m_idle.find(sql);
    if (it != m_idle.end() && !it->second) {
        it->second = stmt;
        return;
    }
    // Another of the same text is idle already, or there are enough.
    if (it != m_idle.end() || m_idle.size() >= kMaxIdleStatements) {
        sqlite3_finalize(stmt);
        return;
    }
    m_idle.emplace(sql, stmt);
}

}  // namespace db::detail
