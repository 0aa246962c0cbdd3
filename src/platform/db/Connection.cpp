#include "platform/db/Connection.h"

#include "platform/db/detail/ConnectionData.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStringDecoder>

#include <string>

namespace db {

QString textFromUtf8(const char* text, qsizetype size) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(text, size));
}

namespace {

bool isAscii(const char* text, int size) {
    for (int i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// What casefold() returns for the text. ASCII text, the usual case, is folded without a
// round trip through UTF-16.
QByteArray foldedUtf8(const char* text, int size) {
    if (isAscii(text, size)) {
        QByteArray folded(text, size);
        for (char& c : folded) {
            c = foldAscii(c);
        }
        return folded;
    }
    return textFromUtf8(text, size).toCaseFolded().toUtf8();
}

// The text of a value as the engine's text functions see it; false when it is NULL, with
// the result already set.
bool textArgument(sqlite3_context* context, sqlite3_value* value, const char*& text, int& size) {
    if (sqlite3_value_type(value) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return false;
    }
    text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    size = sqlite3_value_bytes(value);
    if (!text) {
        sqlite3_result_error_nomem(context);
        return false;
    }
    return true;
}

// casefold(text): Unicode simple case folding, NULL stays NULL.
void casefoldFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    const char* text = nullptr;
    int size = 0;
    if (!textArgument(context, argv[0], text, size)) {
        return;
    }
    const QByteArray folded = foldedUtf8(text, size);
    sqlite3_result_text64(context, folded.constData(), sqlite3_uint64(folded.size()),
                          SQLITE_TRANSIENT, SQLITE_UTF8);
}

// casefold_eq(a, b): casefold(a) = casefold(b) without building either result. While both
// texts are ASCII the bytes are compared folded, and the first difference decides: the
// ASCII part before it folds byte for byte, so the folded texts differ there too. Only
// where non-ASCII text is reached are both folded in full, as casefold() does.
void casefoldEqFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    const char *a = nullptr, *b = nullptr;
    int sizeA = 0, sizeB = 0;
    if (!textArgument(context, argv[0], a, sizeA) || !textArgument(context, argv[1], b, sizeB)) {
        return;
    }
    const int common = sizeA < sizeB ? sizeA : sizeB;
    for (int i = 0; i < common; ++i) {
        const char ca = a[i], cb = b[i];
        if ((static_cast<unsigned char>(ca) | static_cast<unsigned char>(cb)) >= 0x80) {
            sqlite3_result_int(context, foldedUtf8(a, sizeA) == foldedUtf8(b, sizeB));
            return;
        }
        if (foldAscii(ca) != foldAscii(cb)) {
            sqlite3_result_int(context, 0);
            return;
        }
    }
    if (sizeA == sizeB) {
        sqlite3_result_int(context, 1);
        return;
    }
    // One is longer; in ASCII that alone makes them differ.
    const bool restAscii =
        sizeA > sizeB ? isAscii(a + common, sizeA - common) : isAscii(b + common, sizeB - common);
    sqlite3_result_int(context, restAscii ? 0 : foldedUtf8(a, sizeA) == foldedUtf8(b, sizeB));
}

// The engine's length(): characters up to the first NUL, a stray continuation byte counting
// as one.
int charCount(const char* text, int size) {
    int count = 0;
    for (int i = 0; i < size && text[i] != 0;) {
        const auto lead = static_cast<unsigned char>(text[i++]);
        ++count;
        if (lead >= 0xc0) {
            while (i < size && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) {
                ++i;
            }
        }
    }
    return count;
}

// The byte length of the engine's substr(text, 1, count) of a text.
int leadingBytes(const char* text, int size, int count) {
    int i = 0;
    for (; i < size && count > 0; --count) {
        const auto lead = static_cast<unsigned char>(text[i++]);
        if (lead >= 0xc0) {
            while (i < size && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) {
                ++i;
            }
        }
    }
    return i;
}

// casefold_prefix(text, prefix): casefold(substr(text, 1, length(prefix))) =
// casefold(prefix), the text's start compared as plain text (no pattern characters),
// without building a result. An ASCII prefix against an ASCII start is compared byte by
// byte; anything else takes the engine's substr and length as they are and folds both.
void casefoldPrefixFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    // Read before the texts: taking a value's text may change the type it reports.
    const bool textIsBlob = sqlite3_value_type(argv[0]) == SQLITE_BLOB;
    const bool prefixIsBlob = sqlite3_value_type(argv[1]) == SQLITE_BLOB;
    const char *text = nullptr, *prefix = nullptr;
    int textSize = 0, prefixSize = 0;
    if (!textArgument(context, argv[0], text, textSize) ||
        !textArgument(context, argv[1], prefix, prefixSize)) {
        return;
    }
    for (int i = 0; i < prefixSize; ++i) {
        const char p = prefix[i];
        if (p == 0 || static_cast<unsigned char>(p) >= 0x80 ||
            (i < textSize && static_cast<unsigned char>(text[i]) >= 0x80)) {
            // A blob's length and substr count bytes, not characters.
            const int count = prefixIsBlob ? prefixSize : charCount(prefix, prefixSize);
            const int head = textIsBlob ? (count < textSize ? count : textSize)
                                        : leadingBytes(text, textSize, count);
            sqlite3_result_int(context, foldedUtf8(text, head) == foldedUtf8(prefix, prefixSize));
            return;
        }
        // An ASCII text shorter than the prefix cannot match it.
        if (i == textSize || foldAscii(text[i]) != foldAscii(p)) {
            sqlite3_result_int(context, 0);
            return;
        }
    }
    sqlite3_result_int(context, 1);
}

// readtext(value): the text a row set reads from the value (Field::toString), as UTF-8:
// NULL as "", bytes that are no UTF-8 as the replacement character. A statement compares
// with it what the program was shown, whatever another program stored.
// The engine's own handler sleeps ever longer (up to 100 ms) between tries, so a writer that
// commits in short pieces with a brief gap between them keeps it out for as long as it
// writes. Trying again every millisecond finds such a gap.
int retryEveryMillisecond(void* context, int tries) {
    auto* data = static_cast<detail::ConnectionData*>(context);
    if (tries == 0)
        data->busySince.start();
    if (data->busySince.elapsed() >= data->busyTimeoutMs)
        return 0;
    sqlite3_sleep(1);
    return 1;
}

void waitForLocks(detail::ConnectionData& data, int milliseconds) {
    data.busyTimeoutMs = milliseconds;
    sqlite3_busy_handler(data.handle, milliseconds > 0 ? retryEveryMillisecond : nullptr, &data);
}

void readtextFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_text(context, "", 0, SQLITE_STATIC);
        return;
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int size = sqlite3_value_bytes(argv[0]);
    if (!text) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const QByteArray read = textFromUtf8(text, size).toUtf8();
    sqlite3_result_text64(context, read.constData(), sqlite3_uint64(read.size()), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
}

}  // namespace

Connection::Connection() : m_data(std::make_shared<detail::ConnectionData>()) {}

Connection::~Connection() {
    Close();
}

void Connection::Open(const QString& path, OpenMode mode) {
    detail::ConnectionData& data = *m_data;
    if (data.isOpen()) {
        throw Error(SQLITE_MISUSE, QStringLiteral("Die Datenbankverbindung ist schon geöffnet."),
                    data.path);
    }
    // The absolute path also keeps a name such as "file:..." from being read as a URI.
    data.path = QFileInfo(path).absoluteFilePath();
    ++data.generation;

    // A connection is used by one thread at a time (the import lends it to its writer while
    // it does not use it): the engine's own locking of every call is not needed.
    int flags = SQLITE_OPEN_NOMUTEX;
    flags |= mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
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
        waitForLocks(data, m_busyTimeoutMs);
        const struct {
            const char* name;
            int arguments;
            void (*function)(sqlite3_context*, int, sqlite3_value**);
        } functions[] = {{"casefold", 1, casefoldFunction},
                         {"casefold_eq", 2, casefoldEqFunction},
                         {"casefold_prefix", 2, casefoldPrefixFunction},
                         {"readtext", 1, readtextFunction}};
        for (const auto& f : functions) {
            rc = sqlite3_create_function_v2(handle, f.name, f.arguments,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                            nullptr, f.function, nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) {
                data.fail(rc);
            }
        }
        // The engine falls back to reading only when the file cannot be written; the
        // user should learn that now, not at the first change.
        if (mode != OpenMode::ReadOnly && sqlite3_db_readonly(handle, "main") == 1) {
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
    return m_data->isOpen() ? StateOpen : StateClosed;
}

void Connection::Close() {
    m_data->close();
}

void Connection::setBusyTimeout(int milliseconds) {
    m_busyTimeoutMs = milliseconds < 0 ? 0 : milliseconds;
    if (m_data->isOpen()) {
        waitForLocks(*m_data, m_busyTimeoutMs);
    }
}

qint64 Connection::totalChanges() const {
    m_data->requireOpen();
    return qint64(sqlite3_total_changes64(m_data->handle));
}

void Connection::backupTo(const QString& file) const {
    m_data->requireOpen();
    const QString target = QFileInfo(file).absoluteFilePath();
    sqlite3* copy = nullptr;
    int rc =
        sqlite3_open_v2(target.toUtf8().constData(), &copy,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    const auto fail = [&](int code) {
        const QString message = copy ? QString::fromUtf8(sqlite3_errmsg(copy))
                                     : QString::fromUtf8(sqlite3_errstr(code));
        sqlite3_close(copy);
        throw Error(code & 0xff, message, target);
    };
    if (rc != SQLITE_OK)
        fail(rc);
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", m_data->handle, "main");
    if (!backup)
        fail(sqlite3_errcode(copy));
    // All pages in one step, under one read of the source: a write in between cannot make it
    // start over, and a write in progress is waited for as long as a statement would wait.
    const QDeadlineTimer deadline(m_busyTimeoutMs);
    do {
        rc = sqlite3_backup_step(backup, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(10);
    } while ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && !deadline.hasExpired());
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        fail(rc);
    rc = sqlite3_close(copy);
    copy = nullptr;
    if (rc != SQLITE_OK)
        throw Error(rc & 0xff, QString::fromUtf8(sqlite3_errstr(rc)), target);
}

QString Connection::path() const {
    return m_data->path;
}

}  // namespace db
