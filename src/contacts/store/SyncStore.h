#pragma once

#include "contacts/store/clContact.h"
#include "platform/db/Connection.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What the sync keeps beside the contacts: per synced contact its card as last seen on the
// server, and a few values of the whole address book (the sync token). Two tables of their
// own; the contacts and category tables stay as they are. Every function throws db::Error.
namespace syncstore {

// One synced contact. No etag: the card is still to be uploaded as new (its name on the
// server is chosen already, so a retried upload finds the card it made before).
struct SyncedCard {
    qint32 oid = 0;
    QString uid;
    QString href;
    QByteArray etag;
    QByteArray card;  // empty: nothing uploaded yet
    QByteArray base;  // the row as it was when it last agreed with the card (the engine's form)
    // The ETag before the current one: an old version come back (a server restored from a
    // backup) shows it again.
    QByteArray priorEtag;
};

// A contact row as stored: the seventeen texts, its category's key and name.
struct StoredContact {
    clContact contact;  // with oid and category name
    qint32 categoryOid = 0;
};

// Also the triggers on contacts that keep a deleted row's state from passing to a new row.
void createTables(db::Connection& connection);
// Removes both tables and the triggers; the contacts stay.
void dropTables(db::Connection& connection);
bool hasTables(db::Connection& connection);

// The sync ended: both tables and the triggers go, but each contact's UID, href, kept card and
// base stay in `sync_former`, so that a later first sync pairs a contact with its own card by
// UID instead of by names (an edit made while the sync was off then stays an edit).
void retireTables(db::Connection& connection);
// The state `retireTables` kept (etag empty); none when there is no such table.
QList<SyncedCard> formerCards(db::Connection& connection);
void dropFormer(db::Connection& connection);

// BEGIN IMMEDIATE / COMMIT / ROLLBACK, so that a change and its state land together; with a
// savepoint name, one change inside a larger transaction that can be undone on its own.
class Transaction {
public:
    explicit Transaction(db::Connection& connection, const QString& savepoint = QString());
    ~Transaction();  // rolls back unless committed
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    db::Connection& m_connection;
    QString m_savepoint;
    bool m_open = true;
};

QList<SyncedCard> syncedCards(db::Connection& connection);
std::optional<SyncedCard> syncedCardOf(db::Connection& connection, qint32 oid);
std::optional<SyncedCard> syncedCardAt(db::Connection& connection, const QString& href);
std::optional<SyncedCard> syncedCardWithUid(db::Connection& connection, const QString& uid);

// What a full listing is compared with: every synced card without its contents.
struct SyncedListing {
    qint32 oid = 0;
    QString href;
    QByteArray etag;
    QByteArray priorEtag;
};
QList<SyncedListing> syncedListings(db::Connection& connection);

// The keys of states whose contact was deleted (or changed its key): the triggers moved them
// to keys no row holds.
QList<qint32> orphanedStates(db::Connection& connection);

struct SyncedCounts {
    int cards = 0;  // known to be on the server
    int here = 0;   // of them, with their contact here
};
SyncedCounts syncedCounts(db::Connection& connection);

// The rows inserted, changed or deleted since the sync last cleared them (triggers on the
// contacts and categories keep the marks), with each one's mark.
QList<QPair<qint32, qint64>> changedContacts(db::Connection& connection);
std::optional<qint64> changeMark(db::Connection& connection, qint32 oid);
// Marks `oid` unless it is marked already (a mark another writer made stays as it is).
void markChanged(db::Connection& connection, qint32 oid);
// Clears the mark of `oid` only while it is still `mark` (none: whatever it is): a change made
// after the sync read the row keeps its mark.
void clearChange(db::Connection& connection, qint32 oid, std::optional<qint64> mark);
void putSyncedCard(db::Connection& connection, const SyncedCard& card);
void removeSyncedCard(db::Connection& connection, const QString& href);
// The card moved on the server (same UID): its contact and kept state go with it.
void moveSyncedCard(db::Connection& connection, const QString& from, const QString& to);

std::optional<QByteArray> state(db::Connection& connection, const QString& key);
void setState(db::Connection& connection, const QString& key, const QByteArray& value);
void removeState(db::Connection& connection, const QString& key);

// The cards contacts were imported from, by contact key, kept so that a contact's first upload
// sends the card it came from. A deleted contact's card goes with it (a trigger).
void createImportedCards(db::Connection& connection);
// The statement that keeps the card (its one parameter) of the contact just inserted on the
// same connection.
QString insertImportedCardSql();
// Empty when the contact was not imported or its card is not kept.
QByteArray importedCard(db::Connection& connection, qint32 oid);

// Every contact, also one whose category is missing (its name then empty).
QList<StoredContact> contacts(db::Connection& connection);
std::optional<StoredContact> contact(db::Connection& connection, qint32 oid);
// Every contact that has no sync state (a first sync pairs them).
QList<StoredContact> unsyncedContacts(db::Connection& connection);
QList<qint32> unsyncedKeys(db::Connection& connection);
// Key and name of every category, in key order.
QList<QPair<qint32, QString>> categories(db::Connection& connection);

// Writes only while the row still holds every value as it was read: a change another writer
// made in between is never overwritten. False when nothing was written.
bool updateContactIf(db::Connection& connection, const StoredContact& asRead,
                     const clContact& changed, qint32 categoryOid);
bool deleteContactIf(db::Connection& connection, const StoredContact& asRead);
bool contactIsAsRead(db::Connection& connection, const StoredContact& asRead);
// The new row's key.
qint32 insertContact(db::Connection& connection, const clContact& contact, qint32 categoryOid);

}  // namespace syncstore
