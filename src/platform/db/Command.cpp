/*
 * Collects a statement's text and parameter values, then binds and runs them on a shared
 * connection. Positional values form a list of slots in the order they were added: integers sit in
 * the slot itself, texts as UTF-8 in one byte buffer, other types in a list of variants. Execute
 * borrows a prepared statement from the connection, hands it these stores and steps it to the end.
 * The stores must stay unchanged until the statement is given back; afterwards they still hold
 * their values for another run.
 */
#include "platform/db/Command.h"

#include "platform/db/detail/Binding.h"
#include "platform/db/detail/ConnectionData.h"

#include <QByteArray>
#include <QMetaType>

#include <algorithm>
#include <cstring>
#include <string>

namespace db {

// Defined here because the header only declares detail::Value, and a vector of it needs the
// complete type.
Command::Command() = default;

Command::Command(Connection& connection, const QString& commandText)
    : m_connection(connection.data()) {
    setCommandText(commandText);
}

Command::~Command() = default;

void Command::setActiveConnection(Connection& connection) {
    m_connection = connection.data();
}

void Command::setCommandText(const QString& statement) {
    m_commandText = statement;
    const QByteArray text = statement.toUtf8();
    m_sql.assign(text.constData(), std::size_t(text.size()));
}

Command& Command::addParameter(const QVariant& value) {
    if (value.typeId() == QMetaType::QString) {
        return addText(*static_cast<const QString*>(value.constData()));
    }
    detail::Value& slot = m_positional.emplace_back();
    // For a variant the offset is its index in m_variants, so it is taken before the push.
    slot.offset = qsizetype(m_variants.size());
    m_variants.push_back(value);
    return *this;
}

Command& Command::addText(QStringView text) {
    // Slots keep offsets, not pointers, because a later resize may move the buffer.
    const qsizetype start = m_textsUsed;
    if (!text.isEmpty()) {
        // UTF-8 takes at most three bytes for each UTF-16 unit; the buffer only grows.
        const qsizetype room = start + 3 * text.size();
        if (room > m_texts.size()) {
            m_texts.resize(std::max(room, 2 * m_texts.size()));
        }
        char* out = m_texts.data() + start;
        // Most texts are ASCII throughout, copied four units at a time without the encoder,
        // which takes the rest from the first other character on.
        const char16_t* in = text.utf16();
        const char16_t* const end = in + text.size();
        for (; end - in >= 4; in += 4, out += 4) {
            quint64 units;
            std::memcpy(&units, in, sizeof units);
            // Tests bits 7 to 15 of each unit: "Ä" (0x00C4) has bit 7 set and ends the fast loop
            // before its block is copied.
            if (units & 0xFF80FF80FF80FF80U) {
                break;
            }
            out[0] = char(in[0]);
            out[1] = char(in[1]);
            out[2] = char(in[2]);
            out[3] = char(in[3]);
        }
        for (; in != end && *in < 0x80; ++in) {
            *out++ = char(*in);
        }
        if (in != end) {
            out = m_encoder.appendToBuffer(out, QStringView(in, end));
        }
        // An empty text skips this, so its slot gets size 0.
        m_textsUsed = out - m_texts.constData();
    }
    detail::Value& slot = m_positional.emplace_back();
    slot.kind = detail::Value::Kind::Text;
    slot.offset = start;
    slot.size = m_textsUsed - start;
    return *this;
}

Command& Command::addInteger(qint64 value) {
    detail::Value& slot = m_positional.emplace_back();
    slot.kind = detail::Value::Kind::Integer;
    slot.integer = value;
    return *this;
}

Command& Command::setParameter(const QString& name, const QVariant& value) {
    for (auto& entry : m_named) {
        if (entry.first == name) {
            entry.second = value;
            return *this;
        }
    }
    m_named.emplace_back(name, value);
    return *this;
}

void Command::clearParameters() {
    m_positional.clear();
    m_variants.clear();
    m_textsUsed = 0;  // the buffer stays for the next row
    m_named.clear();
}

int Command::Execute() {
    if (!m_connection) {
        throw Error(SQLITE_MISUSE, QStringLiteral("Dem Befehl fehlt die Verbindung."), QString());
    }
    m_connection->requireOpen();
    const std::string& sql = m_sql;
    sqlite3_stmt* stmt = m_connection->acquire(sql);
    struct Release {
        detail::ConnectionData& connection;
        const std::string& sql;
        sqlite3_stmt* stmt;
        unsigned generation;
        // Runs on exceptions too, so a failed bind or step still returns the statement.
        ~Release() { connection.release(sql, stmt, generation); }
    } release{*m_connection, sql, stmt, m_connection->generation};

    detail::Parameters values;
    values.named = m_named;
    // The texts stay in m_texts until the statement is reset (by `release`).
    values.values = &m_positional;
    values.texts = &m_texts;
    values.variants = &m_variants;
    detail::bindParameters(*m_connection, stmt, values);

    int rc = SQLITE_ROW;
    // Rows a statement yields are stepped over and dropped; it is finished only at SQLITE_DONE.
    while (rc == SQLITE_ROW) {
        rc = sqlite3_step(stmt);
    }
    if (rc != SQLITE_DONE) {
        m_connection->fail(rc);
    }
    // Read before `release` runs. Statements other than insert, update or delete leave the
    // engine's previous count standing.
    return sqlite3_changes(m_connection->handle);
}

}  // namespace db
