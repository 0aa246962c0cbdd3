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

void run(db::Connection& connection, const QString& statement,
         const QVariantList& parameters = {}) {
    db::Command command(connection, statement);
    for (const QVariant& p : parameters) command.addParameter(p);
    command.Execute();
}

}  // namespace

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
    const auto trigger = [&](const char* name, const char* event, const char* row) {
        run(connection,
            QStringLiteral("create trigger if not exists %1 after %2 on contacts"
                           " begin update sync_card set contact_oid=%3"
                           " where contact_oid=%4.contact_oid; end")
                .arg(QLatin1String(name), QLatin1String(event), freeKey, QLatin1String(row)));
    };
    trigger("sync_card_contact_deleted", "delete", "old");
    trigger("sync_card_contact_inserted", "insert", "new");
}

void dropTables(db::Connection& connection) {
    run(connection, QStringLiteral("drop trigger if exists sync_card_contact_deleted"));
    run(connection, QStringLiteral("drop trigger if exists sync_card_contact_inserted"));
    run(connection, QStringLiteral("drop table if exists sync_card"));
    run(connection, QStringLiteral("drop table if exists sync_state"));
}

void retireTables(db::Connection& connection) {
    if (hasTables(connection)) {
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

void dropFormer(db::Connection& connection) {
    run(connection, QStringLiteral("drop table if exists sync_former"));
}

bool hasTables(db::Connection& connection) {
    db::Recordset rs;
    rs.Open(QStringLiteral("select count(*) from sqlite_master where type='table'"
                           " and name in ('sync_card','sync_state')"),
            connection);
    return rs.Fields(0).toInt() == 2;
}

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
                run(m_connection, QStringLiteral("rollback to ") + m_savepoint);
                run(m_connection, QStringLiteral("release ") + m_savepoint);
            }
        } catch (const db::Error&) {
            // The failure that brought us here is the one to report.
        }
    }
}

void Transaction::commit() {
    run(m_connection, m_savepoint.isEmpty() ? QStringLiteral("commit")
                                            : QStringLiteral("release ") + m_savepoint);
    m_open = false;
}

QList<SyncedCard> syncedCards(db::Connection& connection) {
    QList<SyncedCard> out;
    db::Recordset rs;
    rs.Open(QStringLiteral("select contact_oid, uid, href, etag, card, base, prior_etag"
                           " from sync_card order by contact_oid"),
            connection);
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

void putSyncedCard(db::Connection& connection, const SyncedCard& card) {
    const auto blob = [](const QByteArray& bytes) {
        return bytes.isEmpty() ? QVariant() : QVariant(bytes);
    };
    // A card already known keeps its key: a trigger may have moved it since it was read.
    db::Command update(connection, QStringLiteral("update sync_card set uid=?, etag=?, card=?,"
                                                  " base=?, prior_etag=? where href=?"));
    for (const QVariant& p : {QVariant(card.uid), blob(card.etag), blob(card.card), blob(card.base),
                              blob(card.priorEtag), QVariant(card.href)})
        update.addParameter(p);
    if (update.Execute() > 0)
        return;
    run(connection,
        QStringLiteral("insert or replace into sync_card (contact_oid, uid, href, etag, card,"
                       " base, prior_etag) values (?, ?, ?, ?, ?, ?, ?)"),
        {card.oid, card.uid, card.href, blob(card.etag), blob(card.card), blob(card.base),
         blob(card.priorEtag)});
}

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

QString insertImportedCardSql() {
    return QStringLiteral(
        "insert or replace into imported_card (contact_oid, card) values (last_insert_rowid(), ?)");
}

QByteArray importedCard(db::Connection& connection, qint32 oid) {
    db::Recordset rs;
    rs.Open(QStringLiteral("select count(*) from sqlite_master where type='table'"
                           " and name='imported_card'"),
            connection);
    if (rs.Fields(0).toInt() == 0) {
        return QByteArray();
    }
    rs.Close();
    rs.Open(QStringLiteral("select card from imported_card where contact_oid=?"), connection,
            {oid});
    return rs.Eof() ? QByteArray() : rs.Fields(0).utf8().toByteArray();
}

void moveSyncedCard(db::Connection& connection, const QString& from, const QString& to) {
    run(connection, QStringLiteral("update sync_card set href=? where href=?"), {to, from});
}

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

QList<StoredContact> contacts(db::Connection& connection) {
    QString columns = QStringLiteral("c.contact_oid, c.category_oid, k.category");
    for (const char* column : kColumns) {
        columns += QStringLiteral(", c.") + QLatin1String(column);
    }
    db::Recordset rs;
    rs.Open(QStringLiteral("select ") + columns +
                QStringLiteral(" from contacts c left join category k"
                               " on c.category_oid=k.category_oid order by c.contact_oid"),
            connection);
    QList<StoredContact> out;
    while (!rs.Eof()) {
        // As the window's store reads a row, so that a conditional write compares alike.
        std::array<QByteArrayView, clContact::TextCount> texts;
        for (int t = 0; t < clContact::Category; ++t) {
            texts[std::size_t(t)] = rs.Fields(3 + t).utf8();
        }
        texts[clContact::Category] = rs.Fields(2).utf8();
        StoredContact s;
        s.contact = clContact::fromUtf8(rs.Fields(0).toInt(), texts, rs.Fields(1).utf8());
        s.categoryOid = rs.Fields(1).toInt();
        out += s;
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

bool updateContactIf(db::Connection& connection, const StoredContact& asRead,
                     const clContact& changed, qint32 categoryOid) {
    return contactrows::updateAsRead(connection, asRead.contact, changed, categoryOid);
}

bool deleteContactIf(db::Connection& connection, const StoredContact& asRead) {
    return contactrows::deleteAsRead(connection, asRead.contact);
}

bool contactIsAsRead(db::Connection& connection, const StoredContact& asRead) {
    return contactrows::isAsRead(connection, asRead.contact);
}

qint32 insertContact(db::Connection& connection, const clContact& contact, qint32 categoryOid) {
    contactrows::insert(connection, contact, categoryOid);
    db::Recordset rs;
    rs.Open(QStringLiteral("select last_insert_rowid()"), connection);
    return rs.Fields(0).toInt();
}

}  // namespace syncstore
