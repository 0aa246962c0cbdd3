#pragma once

#include "platform/db/Command.h"

#include <QString>

#include <memory>

namespace db {
class Connection;
}

namespace dbtool {

class RowWriterPrivate;

// Runs one insert statement for row after row on a thread of its own, in the order the rows
// were given, so that reading and mapping the next rows overlap with storing the last. A
// bounded number of rows wait. The caller must not use the connection from construction until
// finish() has returned or the writer is gone; the transaction around it stays the caller's.
//
//   RowWriter writer(connection, sql);
//   for (...) {
//       db::Command& row = writer.next();   // a command of the statement to fill
//       row.addText(...);
//       writer.queue();
//   }
//   writer.finish();
class RowWriter {
public:
    static constexpr int kWaiting = 256;

    RowWriter(db::Connection& connection, const QString& statement);
    // Waits for the row being stored, drops the rest.
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // A command with its parameters cleared, once a place is free. Throws what storing an
    // earlier row threw (db::Error); the rows after that one are not stored.
    db::Command& next();
    // Hands the command next() returned on for storing.
    void queue();
    // Waits until every queued row is stored; throws as next() does.
    void finish();

private:
    std::unique_ptr<RowWriterPrivate> d;
};

}  // namespace dbtool
