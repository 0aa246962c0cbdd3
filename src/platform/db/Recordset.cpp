/*
 * Runs a statement on a shared connection and reads its rows forward, one at a time. Both forms of
 * Open end in openOn, which borrows a prepared statement from the connection's data, binds the
 * values and steps to the first row; Close hands the statement back. A Field holds no value, just
 * the row set and a column number, so reading it asks the engine about the row current at that
 * moment. The generation noted on opening shows whether the connection was closed or reopened
 * since.
 */
#include "platform/db/Recordset.h"

#include "platform/db/detail/Binding.h"
#include "platform/db/detail/ConnectionData.h"

#include <QByteArray>

#include <limits>

namespace db {

namespace {
Error misuse(const QString& message, const QString& path) {
    return Error(SQLITE_MISUSE, message, path);
}
}  // namespace

Recordset::Recordset() = default;

Recordset::~Recordset() {
    Close();
}

void Recordset::setActiveConnection(Connection& connection) {
    // Kept apart from m_connection, because a row set that is still open must give its statement
    // back to the connection it came from.
    m_pending = connection.data();
}

void Recordset::setSource(const QString& statement) {
    m_source = statement;
}

void Recordset::Open() {
    openOn(m_pending, {});
}

void Recordset::Open(const QString& statement, Connection& connection,
                     const QVariantList& parameters) {
    // Refused before the setters run, so an open row set keeps its own source text and pending
    // connection.
    if (m_stmt) {
        throw misuse(QStringLiteral("Die Datensatzgruppe ist schon geöffnet."), connection.path());
    }
    setActiveConnection(connection);
    setSource(statement);
    openOn(m_pending, parameters);
}

void Recordset::openOn(const std::shared_ptr<detail::ConnectionData>& connection,
                       const QVariantList& parameters) {
    if (!connection) {
        throw misuse(QStringLiteral("Der Datensatzgruppe fehlt die Verbindung."), QString());
    }
    if (m_stmt) {
        throw misuse(QStringLiteral("Die Datensatzgruppe ist schon geöffnet."), connection->path);
    }
    connection->requireOpen();
    const QByteArray text = m_source.toUtf8();
    std::string sql(text.constData(), std::size_t(text.size()));
    // From here the statement is out on loan: until m_stmt takes it over, a failure has to release
    // it by hand, since Close does nothing while m_stmt is null.
    sqlite3_stmt* stmt = connection->acquire(sql);
    const unsigned generation = connection->generation;
    try {
        detail::Parameters values;
        values.positional = parameters;
        detail::bindParameters(*connection, stmt, values);
    } catch (...) {
        connection->release(sql, stmt, generation);
        throw;
    }
    m_connection = connection;
    m_generation = generation;
    m_sql = std::move(sql);
    m_stmt = stmt;
    m_eof = false;
    m_names.clear();
    try {
        step();
    } catch (...) {
        Close();
        throw;
    }
}

bool Recordset::Eof() const {
    if (!m_stmt) {
        throw misuse(QStringLiteral("Die Datensatzgruppe ist geschlossen."),
                     m_connection ? m_connection->path : QString());
    }
    return m_eof;
}

// With two rows, Open stands on the first, one MoveNext reaches the second, the next sets m_eof
// and a further one throws. Stepping again after SQLITE_DONE would run the statement from the
// start.
void Recordset::MoveNext() {
    if (Eof()) {
        throw misuse(QStringLiteral("Kein aktueller Datensatz: das Ende ist erreicht."),
                     m_connection->path);
    }
    step();
}

void Recordset::step() {
    // Closing the connection resets its statements, so a further step would begin again at the
    // first row instead of going on.
    if (!m_connection->isOpen(m_generation)) {
        m_eof = true;
        throw misuse(QStringLiteral("Die Datenbankverbindung ist geschlossen."),
                     m_connection->path);
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        m_eof = false;
        return;
    }
    // Set before fail throws, so that a read error leaves no current row.
    m_eof = true;
    if (rc != SQLITE_DONE) {
        fail(rc);
    }
}

void Recordset::fail(int rc) const {
    // After a failed step the connection holds the message; reset returns the same code.
    m_connection->fail(rc);
}

// May be called repeatedly. m_connection stays set afterwards, since the errors for a closed row
// set still name its path.
void Recordset::Close() {
    if (!m_stmt) {
        return;
    }
    m_connection->release(m_sql, m_stmt, m_generation);
    m_stmt = nullptr;
    m_eof = true;
    m_names.clear();
}

int Recordset::fieldCount() const {
    if (!m_stmt) {
        throw misuse(QStringLiteral("Die Datensatzgruppe ist geschlossen."),
                     m_connection ? m_connection->path : QString());
    }
    return sqlite3_column_count(m_stmt);
}

int Recordset::fieldIndex(const QString& name) const {
    const int count = fieldCount();
    if (m_names.isEmpty() && count > 0) {
        m_names.reserve(count);
        for (int i = 0; i < count; ++i) {
            m_names.append(QString::fromUtf8(sqlite3_column_name(m_stmt, i)));
        }
    }
    for (int i = 0; i < count; ++i) {
        if (m_names.at(i).compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    throw Error(SQLITE_RANGE, QStringLiteral("Die Datensatzgruppe hat kein Feld „%1“.").arg(name),
                m_connection->path);
}

// The order matters: Eof() throws for a closed row set, so m_connection is set in the lines after
// it. m_eof alone is not enough, as closing the connection resets the statement without telling
// the row set. SQLite leaves the result undefined for a column out of range.
void Recordset::requireRow(int index) const {
    if (Eof()) {
        throw misuse(QStringLiteral("Kein aktueller Datensatz."), m_connection->path);
    }
    if (!m_connection->isOpen(m_generation)) {
        throw misuse(QStringLiteral("Die Datenbankverbindung ist geschlossen."),
                     m_connection->path);
    }
    if (index < 0 || index >= sqlite3_column_count(m_stmt)) {
        throw Error(SQLITE_RANGE,
                    QStringLiteral("Die Datensatzgruppe hat kein Feld %1.").arg(index),
                    m_connection->path);
    }
}

Field Recordset::Fields(int index) const {
    // Checked when the field is read; the window's loops read each field once.
    return Field(this, index);
}

Field Recordset::Fields(const QString& name) const {
    const int index = fieldIndex(name);
    requireRow(index);
    return Field(this, index);
}

QString Field::name() const {
    return QString::fromUtf8(sqlite3_column_name(m_recordset->m_stmt, m_index));
}

bool Field::isNull() const {
    m_recordset->requireRow(m_index);
    return sqlite3_column_type(m_recordset->m_stmt, m_index) == SQLITE_NULL;
}

QString Field::toString() const {
    m_recordset->requireRow(m_index);
    sqlite3_stmt* stmt = m_recordset->m_stmt;
    // The text call comes first because it may convert the value to UTF-8 (the integer 42 becomes
    // "42"), and sqlite3_column_bytes then gives the length of that result.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, m_index));
    if (!text) {
        return QString();
    }
    return textFromUtf8(text, sqlite3_column_bytes(stmt, m_index));
}

QByteArrayView Field::utf8() const {
    m_recordset->requireRow(m_index);
    sqlite3_stmt* stmt = m_recordset->m_stmt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, m_index));
    if (!text) {
        return QByteArrayView();
    }
    return QByteArrayView(text, sqlite3_column_bytes(stmt, m_index));
}

qint32 Field::toInt() const {
    m_recordset->requireRow(m_index);
    sqlite3_stmt* stmt = m_recordset->m_stmt;
    const QString& path = m_recordset->m_connection->path;
    sqlite3_int64 value = 0;
    switch (sqlite3_column_type(stmt, m_index)) {
        case SQLITE_INTEGER:
            value = sqlite3_column_int64(stmt, m_index);
            break;
        case SQLITE_NULL:
            throw Error(SQLITE_MISMATCH,
                        QStringLiteral("Feld „%1“ ist leer (NULL), keine Zahl.").arg(name()), path);
        default: {
            // Text, floating-point and blob values go through their text form: " 42 " gives 42,
            // while the float 3.0 reads as "3.0" and is refused.
            bool ok = false;
            value = toString().trimmed().toLongLong(&ok);
            if (!ok) {
                throw Error(SQLITE_MISMATCH,
                            QStringLiteral("Feld „%1“ enthält keine ganze Zahl.").arg(name()),
                            path);
            }
        }
    }
    // Tested in 64 bits before narrowing: 2147483648 is one past the maximum and throws, where the
    // cast would give -2147483648.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) {
        throw Error(SQLITE_RANGE,
                    QStringLiteral("Feld „%1“: %2 liegt außerhalb des 32-Bit-Bereichs.")
                        .arg(name())
                        .arg(value),
                    path);
    }
    return qint32(value);
}

QVariant Field::Value() const {
    m_recordset->requireRow(m_index);
    sqlite3_stmt* stmt = m_recordset->m_stmt;
    switch (sqlite3_column_type(stmt, m_index)) {
        case SQLITE_NULL:
            return QVariant();
        case SQLITE_INTEGER:
            return QVariant(qlonglong(sqlite3_column_int64(stmt, m_index)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(stmt, m_index));
        case SQLITE_BLOB: {
            // QByteArray copies the bytes, so the returned value outlives the row, unlike the view
            // from utf8().
            const void* bytes = sqlite3_column_blob(stmt, m_index);
            return QVariant(
                QByteArray(static_cast<const char*>(bytes), sqlite3_column_bytes(stmt, m_index)));
        }
        default:
            return QVariant(toString());
    }
}

}  // namespace db
