/*
 * Keeps the sync's bookkeeping in the contacts database: one state row per synced contact, a few
 * named values, and a change mark per touched contact. SQL triggers on the contacts and category
 * tables maintain much of it, so writes made by other code or tools are recorded too. A round
 * reads the marks and the states whose contact is gone, writes contacts through the conditional
 * row functions, then stores the new state and clears the marks it read. createTables has to run
 * before the rest of the sync's tables are used. Grouped changes go through Transaction on the
 * same connection.
 */
#include "contacts/store/SyncStore.h"

#include "contacts/store/ContactRows.h"
#include "platform/db/Command.h"
#include "platform/db/Error.h"
#include "platform/db/Recordset.h"

#include <QVariant>

#include <array>

namespace syncstore {

namespace {

// The column of each text of clContact, in its order.
const char* const kColumns[clContact::Category] = {
    "firstname", "lastname", "street", "zip",       "city", "country", "phone", "handy", "fax",
    "email",     "homepage", "info",   "birthdate", "icq",  "aim",     "yahoo", "msn"};

// Runs one statement for its effect. Parameters are bound in list order to the statement's
// placeholders, and a failure leaves as db::Error, so a sequence of calls stops at the first one
// that fails.
void run(db::Connection& connection, const QString& statement,
         const QVariantList& parameters = {}) {
    db::Command command(connection, statement);
    for (const QVariant& p : parameters) command.addParameter(p);
    command.Execute();
}

}  // namespace

// Can run again on a database that already has the tables: what exists is kept, and the two checks
// below add what older tables lack. No transaction is opened here, so a caller that wants all or
// nothing has to hold one.
void createTables(db::Connection& connection) {
    run(connection, QStringLiteral("create table if not exists sync_card ("
                                   " contact_oid integer primary key,"
                                   " uid text not null,"
                                   " href text not null unique,"
                                   " etag blob,"
                                   " card blob,"
                                   " base blob,"
                                   " prior_etag blob)"));
    {
        // A table made before the column was there.
        db::Recordset rs;
        // Counts 1 when the column is there and 0 when not. The check is needed because "create
        // table if not exists" leaves an existing table's columns as they are.
        rs.Open(QStringLiteral("select count(*) from pragma_table_info('sync_card')"
                               " where name='prior_etag'"),
                connection);
        if (rs.Fields(0).toInt() == 0)
            run(connection, QStringLiteral("alter table sync_card add column prior_etag blob"));
    }
    run(connection,
        QStringLiteral("create table if not exists sync_state (key text primary key, value blob)"));
    // A table without autoincrement hands a deleted row's key to the next new one, so a key
    // alone does not name a contact. The state of a deleted or replaced row moves to a key no
    // row holds: the engine sees it deleted here, and the row of that key as new. Plain SQL, so
    // that any SQLite tool can still write the contacts.
    const QString freeKey = QStringLiteral(
        "min(0, ifnull((select min(contact_oid) from sync_card), 0),"
        " ifnull((select min(contact_oid) from contacts), 0)) - 1");
    // The free key lies one below the smallest key in either table and below zero. With smallest
    // keys 3 and 5 it is min(0, 3, 5) - 1 = -1; the next state moved gets min(0, -1, 5) - 1 = -2.
    // The ifnull is needed because min over an empty table is NULL, which would make the whole
    // expression NULL.
    const auto trigger = [&](const char* name, const char* event, const char* row) {
        run(connection,
            QStringLiteral("create trigger if not exists %1 after %2 on contacts"
                           " begin update sync_card set contact_oid=%3"
                           " where contact_oid=%4.contact_oid; end")
                .arg(QLatin1String(name), QLatin1String(event), freeKey, QLatin1String(row)));
    };
    trigger("sync_card_contact_deleted", "delete", "old");
    // Covers "insert or replace" on contacts, where SQLite runs no delete trigger for the replaced
    // row unless recursive triggers are on. It also sets an order: a new contact's state has to be
    // stored after its row is inserted, or this trigger moves that state away.
    trigger("sync_card_contact_inserted", "insert", "new");
    // A row whose key changes leaves its state behind, as a deleted one.
    run(connection,
        QStringLiteral("create trigger if not exists sync_card_contact_rekeyed after update of"
                       " contact_oid on contacts when old.contact_oid<>new.contact_oid"
                       " begin update sync_card set contact_oid=%1"
                       " where contact_oid=old.contact_oid; end")
            .arg(freeKey));

    // The rows changed since the sync last agreed with them, so that a round reads only
    // those. One statement per changed row; the mark is new with every change, so that the
    // sync clears only the change it read, never one made while it ran.
    db::Recordset had;
    had.Open(QStringLiteral("select count(*) from sqlite_master where type='table'"
                            " and name='sync_dirty'"),
             connection);
    // Has to be read before the table is created just below; afterwards the count would be 1 in
    // any case and the rows of an older database would go unmarked.
    const bool fresh = had.Fields(0).toInt() == 0;
    had.Close();
    run(connection, QStringLiteral("create table if not exists sync_dirty ("
                                   " contact_oid integer primary key, mark integer not null)"));
    // A card followed by its UID, and the guards' counts, without reading the cards.
    run(connection, QStringLiteral("create index if not exists sync_card_uid on sync_card(uid)"));
    run(connection, QStringLiteral("create index if not exists sync_card_etag on sync_card(etag)"));
    // "insert or replace" gives a row that is already marked a new random mark, so a mark read
    // earlier no longer matches. Deleting a contact makes no mark here; it shows as a state moved
    // to a negative key, which orphanedStates reads.
    const auto mark = [&](const char* name, const char* event) {
        run(connection, QStringLiteral("create trigger if not exists %1 after %2 on contacts"
                                       " begin insert or replace into sync_dirty"
                                       " values (new.contact_oid, random()); end")
                            .arg(QLatin1String(name), QLatin1String(event)));
    };
    mark("sync_dirty_inserted", "insert");
    // Names no columns, so it runs for every updated row, including those the sync writes itself.
    // Such a write leaves a mark that has to be cleared afterwards, or the next round takes it for
    // a local change.
    mark("sync_dirty_updated", "update");
    // A category renamed or deleted changes the cards of its contacts.
    for (const char* event : {"update of category", "delete"}) {
        // Two triggers come from this loop: "update of category" yields the name ending in
        // "renamed", "delete" the one ending in "deleted". Contacts are found by old.category_oid,
        // which they still hold after their category row is gone.
        run(connection,
            QStringLiteral("create trigger if not exists sync_dirty_category_%1 after %2 on"
                           " category begin insert or replace into sync_dirty select"
                           " contact_oid, random() from contacts"
                           " where category_oid=old.category_oid; end")
                .arg(QLatin1String(event[0] == 'u' ? "renamed" : "deleted"), QLatin1String(event)));
    }
    // With no state in sync_card nothing is marked, since contacts without state are found by
    // unsyncedContacts anyway. A newly made database therefore starts without marks.
    if (fresh) {
        // Tables of an older program that kept no marks: every row may have changed.
        run(connection, QStringLiteral("insert or replace into sync_dirty"
                                       " select contact_oid, random() from contacts"
                                       " where exists (select 1 from sync_card)"));
    }
}

// The triggers go before the tables they write to. A trigger left behind without its table would
// make the next matching write to contacts or category fail, also one from another program. The
// tables sync_former and imported_card are not touched.
void dropTables(db::Connection& connection) {
    run(connection, QStringLiteral("drop trigger if exists sync_card_contact_deleted"));
    run(connection, QStringLiteral("drop trigger if exists sync_card_contact_inserted"));
    // Together with the two above, these are all the triggers createTables makes; one added there
    // needs its name here as well.
    for (const char* name :
         {"sync_card_contact_rekeyed", "sync_dirty_inserted", "sync_dirty_updated",
          "sync_dirty_category_renamed", "sync_dirty_category_deleted"}) {
        run(connection, QStringLiteral("drop trigger if exists ") + QLatin1String(name));
    }
    run(connection, QStringLiteral("drop table if exists sync_dirty"));
    run(connection, QStringLiteral("drop table if exists sync_card"));
    run(connection, QStringLiteral("drop table if exists sync_state"));
}

// The copy has to come before dropTables, which removes its source. Rows already in sync_former
// from an earlier retirement stay unless the same contact key is written again. Without both sync
// tables nothing is copied, and only the drop runs.
void retireTables(db::Connection& connection) {
    if (hasTables(connection)) {
        // No etag column: formerCards returns these cards with an empty etag, the form of a card
        // not yet known to be on the server.
        run(connection, QStringLiteral("create table if not exists sync_former ("
                                       " contact_oid integer primary key,"
                                       " uid text not null,"
                                       " href text not null,"
                                       " card blob,"
                                       " base blob)"));
        // Only contacts that still exist: a moved state (negative key) names none.
        run(connection, QStringLiteral("insert or replace into sync_former"
                                       " select contact_oid, uid, href, card, base from sync_card"
                                       " where card is not null and contact_oid > 0"));
    }
    dropTables(connection);
}

QList<SyncedCard> formerCards(db::Connection& connection) {
    QList<SyncedCard> out;
    db::Recordset check;
    check.Open(QStringLiteral("select count(*) from sqlite_master where type='table'"
                              " and name='sync_former'"),
               connection);
    // The table exists only after a retirement, and a select on a missing table would throw
    // instead of giving an empty list.
    if (check.Fields(0).toInt() == 0)
        return out;
    db::Recordset rs;
    rs.Open(QStringLiteral("select contact_oid, uid, href, card, base from sync_former"),
            connection);
    while (!rs.Eof()) {
        SyncedCard c;
        c.oid = rs.Fields(0).toInt();
        c.uid = rs.Fields(1).toString();
        c.href = rs.Fields(2).toString();
        c.card = rs.Fields(3).utf8().toByteArray();
        c.base = rs.Fields(4).utf8().toByteArray();
        out += c;
        rs.MoveNext();
    }
    return out;
}

// Reading with formerCards leaves the table in place, so the kept state can be read again until
// this is called.
void dropFormer(db::Connection& connection) {
    run(connection, QStringLiteral("drop table if exists sync_former"));
}

// Both tables must be there: one alone counts 1 and gives false.
bool hasTables(db::Connection& connection) {
    db::Recordset rs;
    rs.Open(QStringLiteral("select count(*) from sqlite_master where type='table'"
                           " and name in ('sync_card','sync_state')"),
            connection);
    return rs.Fields(0).toInt() == 2;
}

// "begin immediate" takes the write lock at once, so a conflict with another writer shows here and
// not halfway through the changes. If the statement throws, the object was never built and its
// destructor does not run. A savepoint's name is joined into the SQL, as only values can be bound,
// so it must be a valid SQL name.
Transaction::Transaction(db::Connection& connection, const QString& savepoint)
    : m_connection(connection), m_savepoint(savepoint) {
    run(m_connection, m_savepoint.isEmpty() ? QStringLiteral("begin immediate")
                                            : QStringLiteral("savepoint ") + m_savepoint);
}

Transaction::~Transaction() {
    if (m_open) {
        try {
            if (m_savepoint.isEmpty()) {
                run(m_connection, QStringLiteral("rollback"));
            } else {
                // "rollback to" undoes the changes but leaves the savepoint open; the release then
                // removes it, so that the enclosing transaction goes on as before.
                run(m_connection, QStringLiteral("rollback to ") + m_savepoint);
                run(m_connection, QStringLiteral("release ") + m_savepoint);
            }
        } catch (const db::Error&) {
            // The failure that brought us here is the one to report.
        }
    }
}

// m_open is cleared only after the statement succeeded: when the commit throws, the destructor
// still rolls back. Releasing a savepoint inside a larger transaction makes nothing permanent yet;
// that transaction can still undo it.
void Transaction::commit() {
    run(m_connection, m_savepoint.isEmpty() ? QStringLiteral("commit")
                                            : QStringLiteral("release ") + m_savepoint);
    m_open = false;
}

namespace {

// readSynced reads these columns by position, 0 to 6, so a change of their order has to be made in
// both places.
const QString kSyncedColumns =
    QStringLiteral("select contact_oid, uid, href, etag, card, base, prior_etag from sync_card");

// `where` is appended directly to the select, so it must begin with a blank; it may also hold an
// order or a limit.
QList<SyncedCard> readSynced(db::Connection& connection, const QString& where,
                             const QVariantList& parameters = {}) {
    QList<SyncedCard> out;
    db::Recordset rs;
    rs.Open(kSyncedColumns + where, connection, parameters);
    while (!rs.Eof()) {
        SyncedCard c;
        c.oid = rs.Fields(0).toInt();
        c.uid = rs.Fields(1).toString();
        c.href = rs.Fields(2).toString();
        c.etag = rs.Fields(3).utf8().toByteArray();
        c.card = rs.Fields(4).utf8().toByteArray();
        c.base = rs.Fields(5).utf8().toByteArray();
        c.priorEtag = rs.Fields(6).utf8().toByteArray();
        out += c;
        rs.MoveNext();
    }
    return out;
}

std::optional<SyncedCard> first(const QList<SyncedCard>& cards) {
    return cards.isEmpty() ? std::nullopt : std::optional<SyncedCard>(cards.first());
}

}  // namespace

// States of deleted contacts are included and come first, as their keys are negative: -2, -1, 4.
QList<SyncedCard> syncedCards(db::Connection& connection) {
    return readSynced(connection, QStringLiteral(" order by contact_oid"));
}

// Finds no state for a deleted contact's old key, because the trigger has moved it; such a state
// is reached by its href or UID.
std::optional<SyncedCard> syncedCardOf(db::Connection& connection, qint32 oid) {
    return first(readSynced(connection, QStringLiteral(" where contact_oid=?"), {oid}));
}

std::optional<SyncedCard> syncedCardAt(db::Connection& connection, const QString& href) {
    return first(readSynced(connection, QStringLiteral(" where href=?"), {href}));
}

// The table does not require a UID to be unique, so the lowest key decides. Of two rows with the
// same UID at -1 and 7, the one at -1 is returned.
std::optional<SyncedCard> syncedCardWithUid(db::Connection& connection, const QString& uid) {
    return first(
        readSynced(connection, QStringLiteral(" where uid=? order by contact_oid limit 1"), {uid}));
}

// Also holds moved states (oid below zero) and cards not uploaded yet (empty etag); the caller has
// to tell them apart by these values.
QList<SyncedListing> syncedListings(db::Connection& connection) {
    QList<SyncedListing> out;
    db::Recordset rs;
    rs.Open(QStringLiteral("select contact_oid, href, etag, prior_etag from sync_card"),
            connection);
    while (!rs.Eof()) {
        out += SyncedListing{rs.Fields(0).toInt(), rs.Fields(1).toString(),
                             rs.Fields(2).utf8().toByteArray(), rs.Fields(3).utf8().toByteArray()};
        rs.MoveNext();
    }
    return out;
}

QList<qint32> orphanedStates(db::Connection& connection) {
    QList<qint32> out;
    db::Recordset rs;
    // The triggers move them below every key a row holds; the key is the table's rowid, so
    // this reads only them.
    rs.Open(QStringLiteral("select contact_oid from sync_card where contact_oid <= 0"), connection);
    while (!rs.Eof()) {
        out += rs.Fields(0).toInt();
        rs.MoveNext();
    }
    return out;
}

SyncedCounts syncedCounts(db::Connection& connection) {
    db::Recordset rs;
    // A state whose contact is gone sits below every row's key (the triggers move it there).
    rs.Open(QStringLiteral("select (select count(*) from sync_card where etag is not null),"
                           " (select count(*) from sync_card where etag is not null"
                           " and contact_oid <= 0)"),
            connection);
    const int cards = rs.Fields(0).toInt();
    // With ten cards that have an etag, two of them under moved keys, the result is 10 cards and
    // 10 - 2 = 8 here.
    return {cards, cards - rs.Fields(1).toInt()};
}

QList<QPair<qint32, qint64>> changedContacts(db::Connection& connection) {
    QList<QPair<qint32, qint64>> out;
    db::Recordset rs;
    rs.Open(QStringLiteral("select contact_oid, mark from sync_dirty"), connection);
    while (!rs.Eof()) {
        // random() fills all 64 bits, so the mark is read as a long long; the 32-bit toInt would
        // not hold it.
        out += qMakePair(rs.Fields(0).toInt(), rs.Fields(1).Value().toLongLong());
        rs.MoveNext();
    }
    return out;
}

std::optional<qint64> changeMark(db::Connection& connection, qint32 oid) {
    db::Recordset rs;
    rs.Open(QStringLiteral("select mark from sync_dirty where contact_oid=?"), connection, {oid});
    if (rs.Eof())
        return std::nullopt;
    return rs.Fields(0).Value().toLongLong();
}

// "or ignore" matters when another writer has marked the row meanwhile: replacing that mark would
// make a clearChange holding it miss.
void markChanged(db::Connection& connection, qint32 oid) {
    run(connection, QStringLiteral("insert or ignore into sync_dirty values (?, random())"), {oid});
}

// If the sync read mark 5 and a later edit set 9, the delete for 5 matches nothing and the edit
// stays marked. An absent mark means "clear in any case", not "there was none": a nullopt passed
// on from changeMark would also clear a mark set since.
void clearChange(db::Connection& connection, qint32 oid, std::optional<qint64> mark) {
    if (mark) {
        run(connection, QStringLiteral("delete from sync_dirty where contact_oid=? and mark=?"),
            {oid, *mark});
    } else {
        run(connection, QStringLiteral("delete from sync_dirty where contact_oid=?"), {oid});
    }
}

void putSyncedCard(db::Connection& connection, const SyncedCard& card) {
    const auto blob = [](const QByteArray& bytes) {
        // Empty bytes are stored as NULL because other queries rely on it: syncedCounts takes
        // "etag is not null" as uploaded, and retireTables copies only rows whose card is not
        // null.
        return bytes.isEmpty() ? QVariant() : QVariant(bytes);
    };
    // A card already known keeps its key: a trigger may have moved it since it was read.
    db::Command update(connection, QStringLiteral("update sync_card set uid=?, etag=?, card=?,"
                                                  " base=?, prior_etag=? where href=?"));
    // In the order of the placeholders, with the href last for the where clause. card.oid is left
    // out on purpose: if the state was read under key 7 and its contact was then deleted, the row
    // now sits at -1, and writing 7 back would hide the deletion.
    for (const QVariant& p : {QVariant(card.uid), blob(card.etag), blob(card.card), blob(card.base),
                              blob(card.priorEtag), QVariant(card.href)})
        update.addParameter(p);
    if (update.Execute() > 0)
        return;
    // Reached only when no row has this href. "or replace" then removes a state the same contact
    // key held under another href, so a contact keeps one state.
    run(connection,
        QStringLiteral("insert or replace into sync_card (contact_oid, uid, href, etag, card,"
                       " base, prior_etag) values (?, ?, ?, ?, ?, ?, ?)"),
        {card.oid, card.uid, card.href, blob(card.etag), blob(card.card), blob(card.base),
         blob(card.priorEtag)});
}

// Goes by href, not by key, so it still finds a state that a trigger has moved. An unknown href
// changes nothing.
void removeSyncedCard(db::Connection& connection, const QString& href) {
    run(connection, QStringLiteral("delete from sync_card where href=?"), {href});
}

void createImportedCards(db::Connection& connection) {
    run(connection, QStringLiteral("create table if not exists imported_card ("
                                   " contact_oid integer primary key,"
                                   " card blob not null)"));
    // Gone with its contact, so that no later row of the same key finds it. No trigger on
    // insert: it would run for every row the import inserts.
    run(connection, QStringLiteral("create trigger if not exists imported_card_contact_deleted"
                                   " after delete on contacts begin delete from imported_card"
                                   " where contact_oid=old.contact_oid; end"));
}

// Has to run right after the contact's insert, before another insert on the connection changes
// last_insert_rowid(). Inserts made by triggers do not disturb it: SQLite restores the value when
// the trigger ends.
QString insertImportedCardSql() {
    return QStringLiteral(
        "insert or replace into imported_card (contact_oid, card) values (last_insert_rowid(), ?)");
}

QByteArray importedCard(db::Connection& connection, qint32 oid) {
    db::Recordset rs;
    rs.Open(QStringLiteral("select count(*) from sqlite_master where type='table'"
                           " and name='imported_card'"),
            connection);
    // The table is there only once createImportedCards has run; without this check the select
    // below would throw.
    if (rs.Fields(0).toInt() == 0) {
        return QByteArray();
    }
    rs.Close();
    rs.Open(QStringLiteral("select card from imported_card where contact_oid=?"), connection,
            {oid});
    return rs.Eof() ? QByteArray() : rs.Fields(0).utf8().toByteArray();
}

// Key, etag, card and base stay as they are. The href is unique, so the update fails when another
// state already has `to`.
void moveSyncedCard(db::Connection& connection, const QString& from, const QString& to) {
    run(connection, QStringLiteral("update sync_card set href=? where href=?"), {to, from});
}

// No row gives nullopt, while a row with an empty value gives an empty array, so a caller can tell
// "not set" from "set to nothing".
std::optional<QByteArray> state(db::Connection& connection, const QString& key) {
    db::Recordset rs;
    rs.Open(QStringLiteral("select value from sync_state where key=?"), connection, {key});
    if (rs.Eof()) {
        return std::nullopt;
    }
    return rs.Fields(0).utf8().toByteArray();
}

void setState(db::Connection& connection, const QString& key, const QByteArray& value) {
    run(connection, QStringLiteral("insert or replace into sync_state (key, value) values (?, ?)"),
        {key, value});
}

void removeState(db::Connection& connection, const QString& key) {
    run(connection, QStringLiteral("delete from sync_state where key=?"), {key});
}

namespace {

QList<StoredContact> readContacts(db::Connection& connection, const QString& where,
                                  const QVariantList& parameters = {}) {
    // Fields 0 to 2 are the contact's key, its category key and the category's name; the texts
    // follow from 3 on in the order of kColumns. The left join keeps a contact whose category row
    // is missing, with a NULL name.
    QString columns = QStringLiteral("c.contact_oid, c.category_oid, k.category");
    for (const char* column : kColumns) {
        columns += QStringLiteral(", c.") + QLatin1String(column);
    }
    db::Recordset rs;
    rs.Open(QStringLiteral("select ") + columns +
                QStringLiteral(" from contacts c left join category k"
                               " on c.category_oid=k.category_oid") +
                where + QStringLiteral(" order by c.contact_oid"),
            connection, parameters);
    QList<StoredContact> out;
    while (!rs.Eof()) {
        // As the window's store reads a row, so that a conditional write compares alike.
        std::array<QByteArrayView, clContact::TextCount> texts;
        for (int t = 0; t < clContact::Category; ++t) {
            // Text t lies in field 3 + t: the first name (0) in field 3, msn (16) in field 19. The
            // category's name comes from the joined table and is set after the loop.
            texts[std::size_t(t)] = rs.Fields(3 + t).utf8();
        }
        texts[clContact::Category] = rs.Fields(2).utf8();
        StoredContact s;
        // Has to come before MoveNext: the views point into the current row, and fromUtf8 copies
        // them.
        s.contact = clContact::fromUtf8(rs.Fields(0).toInt(), texts, rs.Fields(1).utf8());
        s.categoryOid = rs.Fields(1).toInt();
        out += s;
        rs.MoveNext();
    }
    return out;
}

}  // namespace

QList<StoredContact> contacts(db::Connection& connection) {
    return readContacts(connection, QString());
}

std::optional<StoredContact> contact(db::Connection& connection, qint32 oid) {
    const QList<StoredContact> found =
        readContacts(connection, QStringLiteral(" where c.contact_oid=?"), {oid});
    return found.isEmpty() ? std::nullopt : std::optional<StoredContact>(found.first());
}

// "not in" would match no row if the subquery gave a NULL; sync_card's key is an integer primary
// key, so it cannot.
QList<StoredContact> unsyncedContacts(db::Connection& connection) {
    return readContacts(connection, QStringLiteral(" where c.contact_oid not in"
                                                   " (select contact_oid from sync_card)"));
}

// The same condition as unsyncedContacts, without the join and the texts; the two have to stay
// alike.
QList<qint32> unsyncedKeys(db::Connection& connection) {
    QList<qint32> out;
    db::Recordset rs;
    rs.Open(QStringLiteral("select contact_oid from contacts where contact_oid not in"
                           " (select contact_oid from sync_card) order by contact_oid"),
            connection);
    while (!rs.Eof()) {
        out += rs.Fields(0).toInt();
        rs.MoveNext();
    }
    return out;
}

QList<QPair<qint32, QString>> categories(db::Connection& connection) {
    db::Recordset rs;
    rs.Open(QStringLiteral("select category_oid, category from category order by 1"), connection);
    QList<QPair<qint32, QString>> out;
    while (!rs.Eof()) {
        out += qMakePair(rs.Fields(0).toInt(), rs.Fields(1).toString());
        rs.MoveNext();
    }
    return out;
}

// Only asRead.contact takes part in the comparison, and asRead.categoryOid is ignored. On false
// the row has to be read again before another try.
bool updateContactIf(db::Connection& connection, const StoredContact& asRead,
                     const clContact& changed, qint32 categoryOid) {
    return contactrows::updateAsRead(connection, asRead.contact, changed, categoryOid);
}

// The delete trigger moves the contact's state to a free key. When the deletion came from the
// server, the state has to be removed too, by href, or orphanedStates reports it as a contact
// deleted here.
bool deleteContactIf(db::Connection& connection, const StoredContact& asRead) {
    return contactrows::deleteAsRead(connection, asRead.contact);
}

bool contactIsAsRead(db::Connection& connection, const StoredContact& asRead) {
    return contactrows::isAsRead(connection, asRead.contact);
}

// The key is asked for directly after the insert on the same connection, before another insert can
// change it. The state for this key is to be stored only afterwards, because the insert trigger
// moves away a state that already has it.
qint32 insertContact(db::Connection& connection, const clContact& contact, qint32 categoryOid) {
    contactrows::insert(connection, contact, categoryOid);
    db::Recordset rs;
    rs.Open(QStringLiteral("select last_insert_rowid()"), connection);
    return rs.Fields(0).toInt();
}

}  // namespace syncstore
