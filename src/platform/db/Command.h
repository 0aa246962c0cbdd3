#pragma once

#include "platform/db/Connection.h"

#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <QStringView>
#include <QVariant>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace db {

namespace detail {
struct Value;
}

// One statement without a result set (insert, update, delete), run on a connection.
// Values go in as bound parameters only:
//
//   db::Command cmd(connection, "delete from contacts where casefold(firstname)=casefold(?)"
//                               " and casefold(lastname)=casefold(?)");
//   cmd.addParameter(first).addParameter(last);
//   cmd.Execute();
//
// Named parameters (":first") work the same through setParameter(). The values stay
// set after Execute(), so a command can run again with some of them changed.
class Command {
public:
    Command();
    explicit Command(Connection& connection, const QString& commandText = QString());
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    void setActiveConnection(Connection& connection);
    void setCommandText(const QString& statement);
    QString CommandText() const { return m_commandText; }

    // The value of the next parameter in the statement's order. A null QVariant binds
    // NULL; an empty QString binds the empty text.
    Command& addParameter(const QVariant& value);
    // The same for a text or an integer without a QVariant: a bulk insert binds many per
    // row. The text is converted at once; the view need not outlive the call.
    Command& addText(QStringView text);
    Command& addInteger(qint64 value);
    // The value of the parameter of this name (":name", "@name", "$name"; a bare name
    // means ":name"). Setting a name twice keeps the last value.
    Command& setParameter(const QString& name, const QVariant& value);
    void clearParameters();

    // Runs the statement once; the change is in the file when it returns. Returns the
    // number of rows an insert, update or delete changed. Throws Error: no or closed
    // connection, a statement the engine rejects, a parameter without a value or a value
    // without a parameter, a lock held longer than the busy timeout, a read-only file.
    int Execute();

private:
    std::shared_ptr<detail::ConnectionData> m_connection;
    QString m_commandText;
    std::string m_sql;  // the text as the statement cache knows it
    // The positional texts as UTF-8, read by the engine in place: converted as they are
    // added, so that a row's values need neither a copy nor a QVariant each.
    QByteArray m_texts;
    qsizetype m_textsUsed = 0;  // of m_texts, which keeps its size from row to row
    std::vector<detail::Value> m_positional;
    std::vector<QVariant> m_variants;  // the positional values of other types
    QStringEncoder m_encoder{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
    std::vector<std::pair<QString, QVariant>> m_named;
};

}  // namespace db
