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

// Deletions that would empty the address book here, or a large part of it, wait for the
// user's word (see SyncEngine).
struct DeletionGuard {
    static constexpr int kCount = 5;     // more than this many ...
    static constexpr int kFraction = 4;  // ... and more than one in this many
    // Whether deleting `count` of `total` synced contacts is held back; `all` counts when
    // every one of at least `allFrom` would go.
    static bool holds(int count, int total, int allFrom) {
        return count > 0 && ((count == total && count >= allFrom) ||
                             (count > kCount && count * kFraction > total));
    }
};

// What the user chose for a round whose deletions the guard held back.
struct SyncChoice {
    bool allowDeletes = false;   // carry them out, on either side
    bool restoreServer = false;  // send the contacts the server lacks back as new cards
    bool restoreHere = false;    // fetch the cards of contacts deleted here back from the server
};

struct SyncResult {
    int fetched = 0;    // contacts added or changed here from the server
    int sent = 0;       // cards uploaded
    int deleted = 0;    // deleted here or on the server
    int conflicts = 0;  // fields changed on both sides
    int postponed = 0;  // changes another writer crossed; taken up by the next sync
    QStringList conflictFiles;

    int syncedHere = 0;           // synced contacts here when the round began
    int heldServerDeletions = 0;  // gone on the server, kept here by the guard
    int syncedCards = 0;          // cards known to be on the server when the round began
    int heldLocalDeletions = 0;   // deleted here, kept on the server by the guard
    int resent = 0;               // contacts the server lacked, sent again
    bool serverLostState = false;
    QStringList refused;    // "„Name“: the server's reason" of cards the server refused
    QStringList tooLarge;   // contacts (or hrefs) whose card is over the client's bound
    QStringList namesakes;  // names of a first sync's pairs left apart: fields contradict

    // One German line for the user.
    QString summary() const;
    // Whether the round did everything (a postponed change is no gap: the next round takes it).
    bool complete() const;
    // One German line: what was left undone, why, and what to do; empty when complete.
    QString notice() const;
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
// Never a mirrored wipe: a round that would delete here every synced contact, or more than
// DeletionGuard's bound, deletes none of them and keeps the token or collection tag that would
// forget them, until the user chooses (SyncChoice); the same for deletions here that would go
// to the server (every one of at least two, or over the bound). A server that refuses a token
// it gave after a good sync has lost its state (a restore from a backup, a new address book):
// that round deletes nothing here, takes this side's value where the two contradict, and sends
// again what the server lacks. A card the server refuses or that is too large is named, and
// the rest of the round goes on.
//
// Throws DavError for a request that failed and db::Error for the database; what was applied
// before stays applied and consistent.
class SyncEngine {
public:
    SyncEngine(db::Connection& connection, CardDavClient& client, QUrl addressBook,
               QString conflictFolder);

    // The time conflict files are named by (tests set a fixed clock).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    void setChoice(SyncChoice choice) { m_choice = choice; }

    SyncResult run();

private:
    struct Round;
    db::Connection& m_connection;
    CardDavClient& m_client;
    QUrl m_addressBook;
    QString m_conflictFolder;
    std::function<QDateTime()> m_clock;
    SyncChoice m_choice;
};

}  // namespace sync
