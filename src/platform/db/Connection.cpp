#include "platform/db/Connection.h"

#include "platform/db/detail/ConnectionData.h"

#include <QFileInfo>

#include <string>

namespace db {

namespace {

// casefold(text): Unicode simple case folding, NULL stays NULL. ASCII text, the usual
// case, is folded without a round trip through UTF-16.
void casefoldFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    sqlite3_value* arg = argv[0];
    if (sqlite3_value_type(arg) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arg));
    const int size = sqlite3_value_bytes(arg);
    if (!text) {
        sqlite3_result_error_nomem(context);
        return;
    }
    bool ascii = true;
    for (int i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string folded(text, std::size_t(size));
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') {
                c = char(c - 'A' + 'a');
            }
        }
        sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        return;
    }
    const QByteArray folded = QString::fromUtf8(text, size).toCaseFolded().toUtf8();
    sqlite3_result_text64(context, folded.constData(), sqlite3_uint64(folded.size()),
                          SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

Connection::Connection() : data_(std::make_shared<detail::ConnectionData>()) {}

Connection::~Connection() {
    Close();
}

void Connection::Open(const QString& path, OpenMode mode) {
    detail::ConnectionData& data = *data_;
    if (data.isOpen()) {
        throw Error(SQLITE_MISUSE, QStringLiteral("Die Datenbankverbindung ist schon geöffnet."),
                    data.path);
    }
    // The absolute path also keeps a name such as "file:..." from being read as a URI.
    data.path = QFileInfo(path).absoluteFilePath();
    ++data.generation;

    // One thread per connection: the engine's own locking of every call is not needed.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == OpenMode::Create) {
        flags |= SQLITE_OPEN_CREATE;
    }
    const QByteArray file = data.path.toUtf8();
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(file.constData(), &handle, flags, nullptr);
    data.handle = handle;
    if (rc != SQLITE_OK) {
        const QString message = handle ? QString::fromUtf8(sqlite3_errmsg(handle))
                                       : QString::fromUtf8(sqlite3_errstr(rc));
        data.close();
        throw Error(rc & 0xff, message, data.path);
    }
    try {
        sqlite3_busy_timeout(handle, busyTimeoutMs_);
        rc = sqlite3_create_function_v2(handle, "casefold", 1,
                                        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                        nullptr, casefoldFunction, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            data.fail(rc);
        }
        // The engine falls back to reading only when the file cannot be written; the
        // user should learn that now, not at the first change.
        if (sqlite3_db_readonly(handle, "main") == 1) {
            data.failWith(SQLITE_READONLY, QString::fromUtf8(sqlite3_errstr(SQLITE_READONLY)));
        }
        // Opening reads nothing yet; reading the schema tells a database from any other
        // file and waits out (or reports) another connection's lock.
        rc = sqlite3_exec(handle, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            data.fail(rc);
        }
    } catch (...) {
        data.close();
        throw;
    }
}

ObjectState Connection::State() const {
    return data_->isOpen() ? StateOpen : StateClosed;
}

void Connection::Close() {
    data_->close();
}

void Connection::setBusyTimeout(int milliseconds) {
    busyTimeoutMs_ = milliseconds < 0 ? 0 : milliseconds;
    if (data_->isOpen()) {
        sqlite3_busy_timeout(data_->handle, busyTimeoutMs_);
    }
}

QString Connection::path() const {
    return data_->path;
}

}  // namespace db
