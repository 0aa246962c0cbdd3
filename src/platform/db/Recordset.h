#pragma once

#include "platform/db/Connection.h"

#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>
#include <string>

struct sqlite3_stmt;

namespace db {

namespace detail {
struct ConnectionData;
}

class Recordset;

// One column of the current row. Valid while its row set stays on that row.
class Field {
public:
    QString name() const;
    bool isNull() const;
    // The value as text; NULL reads as "".
    QString toString() const;
    // The same text as the engine's UTF-8 bytes, without a copy: valid until the row set
    // moves on or closes. NULL gives an empty view.
    QByteArrayView utf8() const;
    // The value as a 32-bit integer. Throws Error for NULL, for text that is no whole
    // number, and for a value outside the 32-bit range.
    qint32 toInt() const;
    // NULL as an invalid QVariant, otherwise the engine's type (qlonglong, double,
    // QString, QByteArray).
    QVariant Value() const;

private:
    friend class Recordset;
    Field(const Recordset* recordset, int index) : m_recordset(recordset), m_index(index) {}

    const Recordset* m_recordset;
    int m_index;
};

// A read-only row set, read once from the first row to the last. Opening runs the
// statement and stands on the first row (or at Eof when there is none).
class Recordset {
public:
    Recordset();
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // The two-step way: connection and statement text first, then Open().
    void setActiveConnection(Connection& connection);
    void setSource(const QString& statement);
    QString Source() const { return m_source; }

    // Throws Error: no connection or a closed one, a statement the engine rejects, a
    // parameter without a value, a failure reading the first row (locked, not a database).
    void Open();
    void Open(const QString& statement, Connection& connection,
              const QVariantList& parameters = {});

    ObjectState State() const { return m_stmt ? StateOpen : StateClosed; }
    // End of rows: no current row. Throws Error when closed.
    bool Eof() const;
    // Throws Error at Eof, when closed, and when the engine fails reading the next row.
    void MoveNext();
    void Close();

    int fieldCount() const;
    // The position of the first column with this name (names compare as the engine
    // reports them, ignoring ASCII case). Throws Error when there is none. Look it up
    // once per row set and read by position in the loop.
    int fieldIndex(const QString& name) const;
    // Reading the field throws Error when there is no current row or no such column;
    // Fields(name) throws at once for an unknown name.
    Field Fields(int index) const;
    Field Fields(const QString& name) const;

private:
    friend class Field;
    void openOn(const std::shared_ptr<detail::ConnectionData>& connection,
                const QVariantList& parameters);
    void requireRow(int index) const;
    void step();
    void fail(int rc) const;

    std::shared_ptr<detail::ConnectionData> m_pending;  // set by setActiveConnection
    std::shared_ptr<detail::ConnectionData> m_connection;
    QString m_source;
    std::string m_sql;
    unsigned m_generation = 0;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_eof = true;
    mutable QVector<QString> m_names;  // filled by the first fieldIndex()
};

}  // namespace db
