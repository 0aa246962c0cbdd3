#pragma once

#include <QString>

#include <memory>

namespace db {

// The text of stored UTF-8 bytes: as QString::fromUtf8, malformed bytes replaced alike,
// except that a U+FEFF at the start is kept as a character. Every stored character comes
// back, so a value read can find its row again.
QString textFromUtf8(const char* text, qsizetype size);

namespace detail {
struct ConnectionData;
}

// The values of State(), as the callers compare them.
enum ObjectState { StateClosed = 0, StateOpen = 1 };

enum class OpenMode {
    ReadWrite,  // the file must exist and be writable: the program's own way
    Create,     // a missing file is created (only the database tool does this)
    ReadOnly,   // reading only: a write-protected file, or one in a folder that cannot be
                // written (no journal is needed), as for a backup from read-only media
};

// One connection to a database file. Every connection carries the SQL function
// casefold(text), Unicode case folding, so statements can compare text ignoring letter
// case as a German user means it ("Ä" equals "ä"); the engine's own NOCASE and LIKE
// fold ASCII only. Two more compare folded text without building it, which a query
// running over every row wants (both NULL when an argument is NULL):
//   casefold_eq(a, b)           = casefold(a) = casefold(b)
//   casefold_prefix(text, pre)  = casefold(substr(text, 1, length(pre))) = casefold(pre),
//                                 "%", "_" and "\" in pre being plain characters.
// And readtext(value), the text a row set reads from the value as UTF-8 (NULL as "",
// malformed bytes as U+FFFD), so that a statement can find a row by what was shown.
// None of them may go into the schema or an index: the file stays readable by any tool.
class Connection {
public:
    static constexpr int DefaultBusyTimeoutMs = 3000;

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the file for reading and writing (or for reading only). Throws Error when the
    // connection is already open, the file is missing (ReadWrite, ReadOnly), not a
    // database, locked longer than the busy timeout, or can only be read (ReadWrite, Create).
    void Open(const QString& path, OpenMode mode = OpenMode::ReadWrite);
    ObjectState State() const;
    // Closing a closed connection does nothing; row sets still open on it fail from then on.
    void Close();

    // How long a statement waits for another connection's lock before it fails with
    // SQLITE_BUSY. Applies at once when open, and to every later Open.
    void setBusyTimeout(int milliseconds);
    int busyTimeout() const { return m_busyTimeoutMs; }

    // Rows this connection has inserted, changed or deleted since it was opened. With
    // `pragma data_version` (which moves only for other connections' changes) it tells a
    // cache whether the file still holds what it read. Throws Error when closed.
    qint64 totalChanges() const;

    // Writes a consistent copy of the open database into the file (made or replaced; the
    // engine's online backup, which waits out another connection's write as a statement
    // would). Throws Error when closed or when the copy cannot be written.
    void backupTo(const QString& file) const;

    // The absolute path of the open (or last opened) file.
    QString path() const;

    // For Recordset and Command.
    const std::shared_ptr<detail::ConnectionData>& data() const { return m_data; }

private:
    std::shared_ptr<detail::ConnectionData> m_data;
    int m_busyTimeoutMs = DefaultBusyTimeoutMs;
};

}  // namespace db
