#pragma once

#include "platform/db/Command.h"

#include <QString>

#include <functional>
#include <memory>

namespace db {
class Connection;
}

namespace dbtool {

class RowWriterPrivate;

// Runs one insert statement for row after row on a thread of its own, in the order the rows
// were given, so that reading and mapping the next rows overlap with binding and storing the
// last. The caller keeps its rows in kWaiting places of its own; `bind` sets the command's
// parameters from the row in a place, on the writer's thread, where the caller leaves that
// place alone until it is handed out again. The caller must not use the connection from
// construction until finish() has returned or the writer is gone; the transaction around it
// stays the caller's.
//
//   std::array<Row, RowWriter::kWaiting> rows;
//   RowWriter writer(connection, sql, [&](int place, db::Command& c) { c.addText(rows[place]...);
//   }); for (...) {
//       rows[writer.next()] = row;
//       writer.queue();
//   }
//   writer.finish();
class RowWriter {
public:
    static constexpr int kWaiting = 256;
    using Bind = std::function<void(int place, db::Command& command)>;

    RowWriter(db::Connection& connection, const QString& statement, Bind bind);
    // A second statement run right after the first for each row, bound by `bindThen` (it may
    // name the first's row by last_insert_rowid()).
    RowWriter(db::Connection& connection, const QString& statement, Bind bind, const QString& then,
              Bind bindThen);
    // Waits for the row being stored, drops the rest.
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // The place for the next row, once one is free. Throws what storing an earlier row threw
    // (db::Error); the rows after that one are not stored.
    int next();
    // Hands the row in the place next() returned on for storing.
    void queue();
    // Waits until every queued row is stored; throws as next() does.
    void finish();

private:
    std::unique_ptr<RowWriterPrivate> d;
};

}  // namespace dbtool
