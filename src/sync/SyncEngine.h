#pragma once

#include "sync/CardDavClient.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace db {
class Connection;
}

namespace sync {

struct SyncResult {
    int fetched = 0;    // contacts added or changed here from the server
    int sent = 0;       // cards uploaded
    int deleted = 0;    // deleted here or on the server
    int conflicts = 0;  // fields changed on both sides
    int postponed = 0;  // changes another writer crossed; taken up by the next sync
    QStringList conflictFiles;

    // One German line for the user.
    QString summary() const;
};

// One two-way sync of the contact database with one address book.
//
// Per contact, the card last seen on the server is kept with the row as it then was (the
// base). A field changed on one side since then takes that side's value; a field changed on
// both takes the server's, and the whole local version of the contact is written as a vCard
// into the conflict folder first. Deleted on the server but changed here: kept and uploaded
// again; deleted here but changed there: brought back. Every change from the server is applied
// in one transaction together with its state row, and only to a row that still holds what was
// read, so that a window's save in between is never overwritten (that card waits for the next
// sync). The sync token is stored only when every change of the round is in.
//
// Throws DavError for a request that failed and db::Error for the database; what was applied
// before stays applied and consistent.
class SyncEngine {
public:
    SyncEngine(db::Connection& connection, CardDavClient& client, QUrl addressBook,
               QString conflictFolder);

    // The time conflict files are named by (tests set a fixed clock).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    SyncResult run();

private:
    struct Round;
    db::Connection& m_connection;
    CardDavClient& m_client;
    QUrl m_addressBook;
    QString m_conflictFolder;
    std::function<QDateTime()> m_clock;
};

}  // namespace sync
