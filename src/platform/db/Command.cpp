#include "platform/db/Command.h"

#include "platform/db/detail/Binding.h"
#include "platform/db/detail/ConnectionData.h"

#include <QByteArray>

#include <string>

namespace db {

Command::Command() = default;

Command::Command(Connection& connection, const QString& commandText)
    : connection_(connection.data()), commandText_(commandText) {}

Command::~Command() = default;

void Command::setActiveConnection(Connection& connection) {
    connection_ = connection.data();
}

void Command::setCommandText(const QString& statement) {
    commandText_ = statement;
}

Command& Command::addParameter(const QVariant& value) {
    positional_.append(value);
    return *this;
}

Command& Command::setParameter(const QString& name, const QVariant& value) {
    for (auto& entry : named_) {
        if (entry.first == name) {
            entry.second = value;
            return *this;
        }
    }
    named_.emplace_back(name, value);
    return *this;
}

void Command::clearParameters() {
    positional_.clear();
    named_.clear();
}

int Command::Execute() {
    if (!connection_) {
        throw Error(SQLITE_MISUSE, QStringLiteral("Dem Befehl fehlt die Verbindung."), QString());
    }
    connection_->requireOpen();
    const QByteArray text = commandText_.toUtf8();
    const std::string sql(text.constData(), std::size_t(text.size()));
    sqlite3_stmt* stmt = connection_->acquire(sql);
    struct Release {
        detail::ConnectionData& connection;
        const std::string& sql;
        sqlite3_stmt* stmt;
        unsigned generation;
        ~Release() { connection.release(sql, stmt, generation); }
    } release{*connection_, sql, stmt, connection_->generation};

    detail::Parameters values;
    values.positional = positional_;
    values.named = named_;
    detail::bindParameters(*connection_, stmt, values);

    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) {
        rc = sqlite3_step(stmt);
    }
    if (rc != SQLITE_DONE) {
        connection_->fail(rc);
    }
    return sqlite3_changes(connection_->handle);
}

}  // namespace db
