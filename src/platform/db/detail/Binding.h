#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

struct sqlite3_stmt;

namespace db::detail {

struct ConnectionData;

// A positional value as a command keeps it: text already in UTF-8 (a slice of the command's
// buffer), an integer, or anything else as a QVariant of the command's own list. Nothing to
// destroy: a bulk insert clears a row's values without a call each.
struct Value {
    enum class Kind : unsigned char { Text, Integer, Variant };
    Kind kind = Kind::Variant;
    qsizetype offset = 0;  // Text: where it starts in the buffer, and its length; Variant:
    qsizetype size = 0;    // its index in the list
    qint64 integer = 0;
};

// Values for a statement's parameters: the positional ones fill the parameters in
// their order, the named ones by their name (":name", or "name" for ":name").
struct Parameters {
    QVariantList positional;
    std::vector<std::pair<QString, QVariant>> named;
    // Instead of `positional`: the values of a command, their texts in `texts`, which the
    // engine reads in place until the statement is reset and its bindings cleared.
    const std::vector<Value>* values = nullptr;
    const QByteArray* texts = nullptr;
    const std::vector<QVariant>* variants = nullptr;
};

// Binds every value; a parameter left without one, or a value without a parameter, is
// an error, so a forgotten value never writes NULL.
void bindParameters(const ConnectionData& connection, sqlite3_stmt* stmt,
                    const Parameters& parameters);

}  // namespace db::detail
