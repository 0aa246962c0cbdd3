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
    pending_ = connection.data();
}

void Recordset::setSource(const QString& statement) {
    source_ = statement;
}

void Recordset::Open() {
    openOn(pending_, {});
}

void Recordset::Open(const QString& statement, Connection& connection,
                     const QVariantList& parameters) {
    if (stmt_) {
        throw misuse(QStringLiteral("Die Datensatzgruppe ist schon geöffnet."), connection.path());
    }
    setActiveConnection(connection);
    setSource(statement);
    openOn(pending_, parameters);
}

void Recordset::openOn(const std::shared_ptr<detail::ConnectionData>& connection,
                       const QVariantList& parameters) {
    if (!connection) {
        throw misuse(QStringLiteral("Der Datensatzgruppe fehlt die Verbindung."), QString());
    }
    if (stmt_) {
        throw misuse(QStringLiteral("Die Datensatzgruppe ist schon geöffnet."), connection->path);
    }
    connection->requireOpen();
    const QByteArray text = source_.toUtf8();
    std::string sql(text.constData(), std::size_t(text.size()));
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
    connection_ = connection;
    generation_ = generation;
    sql_ = std::move(sql);
    stmt_ = stmt;
    eof_ = false;
    names_.clear();
    try {
        step();
    } catch (...) {
        Close();
        throw;
    }
}

bool Recordset::Eof() const {
    if (!stmt_) {
        throw misuse(QStringLiteral("Die Datensatzgruppe ist geschlossen."),
                     connection_ ? connection_->path : QString());
    }
    return eof_;
}

void Recordset::MoveNext() {
    if (Eof()) {
        throw misuse(QStringLiteral("Kein aktueller Datensatz: das Ende ist erreicht."),
                     connection_->path);
    }
    step();
}

void Recordset::step() {
    if (!connection_->isOpen(generation_)) {
        eof_ = true;
        throw misuse(QStringLiteral("Die Datenbankverbindung ist geschlossen."), connection_->path);
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        eof_ = false;
        return;
    }
    eof_ = true;
    if (rc != SQLITE_DONE) {
        fail(rc);
    }
}

void Recordset::fail(int rc) const {
    // After a failed step the connection holds the message; reset returns the same code.
    connection_->fail(rc);
}

void Recordset::Close() {
    if (!stmt_) {
        return;
    }
    connection_->release(sql_, stmt_, generation_);
    stmt_ = nullptr;
    eof_ = true;
    names_.clear();
}

int Recordset::fieldCount() const {
    if (!stmt_) {
        throw misuse(QStringLiteral("Die Datensatzgruppe ist geschlossen."),
                     connection_ ? connection_->path : QString());
    }
    return sqlite3_column_count(stmt_);
}

int Recordset::fieldIndex(const QString& name) const {
    const int count = fieldCount();
    if (names_.isEmpty() && count > 0) {
        names_.reserve(count);
        for (int i = 0; i < count; ++i) {
            names_.append(QString::fromUtf8(sqlite3_column_name(stmt_, i)));
        }
    }
    for (int i = 0; i < count; ++i) {
        if (names_.at(i).compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    throw Error(SQLITE_RANGE, QStringLiteral("Die Datensatzgruppe hat kein Feld „%1“.").arg(name),
                connection_->path);
}

void Recordset::requireRow(int index) const {
    if (Eof()) {
        throw misuse(QStringLiteral("Kein aktueller Datensatz."), connection_->path);
    }
    if (!connection_->isOpen(generation_)) {
        throw misuse(QStringLiteral("Die Datenbankverbindung ist geschlossen."), connection_->path);
    }
    if (index < 0 || index >= sqlite3_column_count(stmt_)) {
        throw Error(SQLITE_RANGE,
                    QStringLiteral("Die Datensatzgruppe hat kein Feld %1.").arg(index),
                    connection_->path);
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
    return QString::fromUtf8(sqlite3_column_name(recordset_->stmt_, index_));
}

bool Field::isNull() const {
    recordset_->requireRow(index_);
    return sqlite3_column_type(recordset_->stmt_, index_) == SQLITE_NULL;
}

QString Field::toString() const {
    recordset_->requireRow(index_);
    sqlite3_stmt* stmt = recordset_->stmt_;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index_));
    if (!text) {
        return QString();
    }
    return textFromUtf8(text, sqlite3_column_bytes(stmt, index_));
}

QByteArrayView Field::utf8() const {
    recordset_->requireRow(index_);
    sqlite3_stmt* stmt = recordset_->stmt_;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index_));
    if (!text) {
        return QByteArrayView();
    }
    return QByteArrayView(text, sqlite3_column_bytes(stmt, index_));
}

qint32 Field::toInt() const {
    recordset_->requireRow(index_);
    sqlite3_stmt* stmt = recordset_->stmt_;
    const QString& path = recordset_->connection_->path;
    sqlite3_int64 value = 0;
    switch (sqlite3_column_type(stmt, index_)) {
        case SQLITE_INTEGER:
            value = sqlite3_column_int64(stmt, index_);
            break;
        case SQLITE_NULL:
            throw Error(SQLITE_MISMATCH,
                        QStringLiteral("Feld „%1“ ist leer (NULL), keine Zahl.").arg(name()), path);
        default: {
            bool ok = false;
            value = toString().trimmed().toLongLong(&ok);
            if (!ok) {
                throw Error(SQLITE_MISMATCH,
                            QStringLiteral("Feld „%1“ enthält keine ganze Zahl.").arg(name()),
                            path);
            }
        }
    }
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
    recordset_->requireRow(index_);
    sqlite3_stmt* stmt = recordset_->stmt_;
    switch (sqlite3_column_type(stmt, index_)) {
        case SQLITE_NULL:
            return QVariant();
        case SQLITE_INTEGER:
            return QVariant(qlonglong(sqlite3_column_int64(stmt, index_)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(stmt, index_));
        case SQLITE_BLOB: {
            const void* bytes = sqlite3_column_blob(stmt, index_);
            return QVariant(
                QByteArray(static_cast<const char*>(bytes), sqlite3_column_bytes(stmt, index_)));
        }
        default:
            return QVariant(toString());
    }
}

}  // namespace db
