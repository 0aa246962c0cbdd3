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
        Busy = 5,     // locked by another connection beyond the busy timeout
        ReadOnly = 8,
        CantOpen = 14,  // the file is missing or cannot be opened
        Schema = 17,
        Mismatch = 20,  // a value of the wrong type
        Misuse = 21,    // the layer used wrongly: closed object, no current row
        Range = 25,     // no such column or parameter
        NotADatabase = 26,
    };

    Error(int code, const QString& message, const QString& path);

    // SQLite's primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...).
    int code() const noexcept { return code_; }
    const QString& message() const noexcept { return message_; }
    const QString& path() const noexcept { return path_; }

private:
    int code_;
    QString message_;
    QString path_;
};

}  // namespace db
