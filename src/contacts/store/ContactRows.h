#pragma once

#include "contacts/store/clContact.h"
#include "platform/db/Connection.h"

// The writes of one contact row, shared by the window's store and the sync: a change or a
// delete goes through only while the row still holds every column as it was read (the key,
// the texts as a row set reads them, the category key), so another writer's change is never
// overwritten. `asRead` must be a record read from the store. Throw db::Error.
namespace contactrows {

void insert(db::Connection& connection, const clContact& contact, qint32 categoryOid);
// False when nothing was written: the row changed or went since it was read.
bool updateAsRead(db::Connection& connection, const clContact& asRead, const clContact& changed,
                  qint32 categoryOid);
bool deleteAsRead(db::Connection& connection, const clContact& asRead);
// The row is still there as it was read.
bool isAsRead(db::Connection& connection, const clContact& asRead);

}  // namespace contactrows
