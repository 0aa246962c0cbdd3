#pragma once

#include <QString>

#include <stdexcept>

namespace db {

// Every failure of the database layer. It carries the engine's own message (or the
// layer's, for misuse such as reading past the last row), the engine's result code and
// the database file it concerns. The layer never decides what the user sees.
class Error : public std::runtime_error {
public:
    // The engine's primary result codes that callers tell apart.
    enum Code : int {
        Generic = 1,  // SQLITE_ERROR: a statement rejected, a table or column missing
        Perm = 3,     // the system refused the access
        Busy = 5,     // locked by another connection beyond the busy timeout
        Locked = 6,
        NoMem = 7,
        ReadOnly = 8,
        IoErr = 10,
        Corrupt = 11,
        Full = 13,      // the disk is full
        CantOpen = 14,  // the file (or the journal beside it) cannot be opened or made
        Schema = 17,
        Mismatch = 20,  // a value of the wrong type
        Misuse = 21,    // the layer used wrongly: closed object, no current row
        Range = 25,     // no such column or parameter
        NotADatabase = 26,
    };

    Error(int code, const QString& message, const QString& path);

    // SQLite's primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...).
    int code() const noexcept { return m_code; }
    const QString& message() const noexcept { return m_message; }
    const QString& path() const noexcept { return m_path; }

private:
    int m_code;
    QString m_message;
    QString m_path;
};

// The reason as a user reads it, in German: the common causes by name (the file or its
// folder missing, not a database or damaged, in use by another program, write-protected,
// the disk full, a table or column missing), anything else as a sentence with the
// engine's code. The engine's own text is English and never part of it.
QString userReason(const Error& error);

// Whether the engine found a table or a column missing that a statement names.
bool isMissingTableOrColumn(const Error& error);

}  // namespace db
