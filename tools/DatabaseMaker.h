#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace db {
class Connection;
}

namespace dbtool {

// A failure the tool itself finds (the file exists already, too many demo contacts);
// the message is German.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The categories of a new database, under the keys 1, 2, ... in this order.
QStringList categoryNames();

// Creates the tables contacts and category on an open, empty database and fills in the
// categories. Throws db::Error.
void createSchema(db::Connection& connection);

// The insert of one contact with all its columns as parameters, firstname to
// category_oid in the table's order; the demo contacts and the vCard import bind to it.
QString insertContactSql();

// Adds demo contacts 0 .. count-1 (see demoContact) in one transaction. Throws db::Error,
// and dbtool::Error for more than maxDemoContacts().
void addDemoContacts(db::Connection& connection, int count);

enum class Existing { Keep, Replace };

// Makes a complete new database file at path: built under a temporary name beside it
// and moved into place at the end, so a failure never leaves a half-made database.
// An existing file is kept (dbtool::Error) unless `existing` is Replace. Throws
// db::Error for a failure of the engine.
void createDatabaseFile(const QString& path, int demoCount = 0, Existing existing = Existing::Keep);

}  // namespace dbtool
