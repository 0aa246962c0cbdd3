#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

struct sqlite3_stmt;

namespace db::detail {

struct ConnectionData;

// Values for a statement's parameters: the positional ones fill the parameters in
// their order, the named ones by their name (":name", or "name" for ":name").
struct Parameters {
    QVariantList positional;
    std::vector<std::pair<QString, QVariant>> named;

    bool isEmpty() const { return positional.isEmpty() && named.empty(); }
};

// Binds every value; a parameter left without one, or a value without a parameter, is
// an error, so a forgotten value never writes NULL. With `keptTexts` the texts are encoded
// into it and read from there by the engine: the caller keeps it unchanged until the
// statement is reset and its bindings cleared. Without, the engine copies each text.
void bindParameters(const ConnectionData& connection, sqlite3_stmt* stmt,
                    const Parameters& parameters, QByteArray* keptTexts = nullptr);

}  // namespace db::detail
