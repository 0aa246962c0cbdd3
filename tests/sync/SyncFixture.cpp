/*
 * Builds contact databases in temporary folders, edits them with plain SQL as the contacts program
 * would, and runs single sync rounds between such a database and a CardDAV server. The editing
 * helpers each open a connection of their own from the device's path, so a test passes nothing but
 * the Device around. A sync round gathers result, request count and the text of a DavError in one
 * Outcome, which lets tests compare a failed round like any other value. The engine's clock is
 * fixed, so whatever it derives from the time is the same on each run.
 */
#include "SyncFixture.h"

#include "DatabaseMaker.h"
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/db/Recordset.h"

#include <QDir>
#include <QtTest>

#include <algorithm>

namespace synctest {

namespace {

// add() binds its values in this order and rows() reads its fields by the same index. "category"
// must stay last, since add() stops one short of the end and binds a key for it instead.
const QStringList kColumns = {"firstname", "lastname", "street", "zip",   "city",      "country",
                              "phone",     "handy",    "fax",    "email", "homepage",  "icq",
                              "aim",       "msn",      "yahoo",  "info",  "birthdate", "category"};

}  // namespace

Device::Device() {
    QDir().mkpath(folder());
    dbtool::createDatabaseFile(database(), 0, dbtool::Existing::Keep);
}

// With a plain integer primary key SQLite takes the highest key plus one: after deleting row 3 of
// 1, 2, 3 the next contact gets 3 again.
void Device::reuseKeys() {
    db::Connection c;
    c.Open(database());
    db::Command(c, "drop table contacts").Execute();
    db::Command(c,
                "create table contacts (contact_oid integer primary key, firstname text,"
                " lastname text, street text, zip text, city text, country text,"
                " phone text, handy text, fax text, email text, homepage text, icq text,"
                " aim text, msn text, yahoo text, info text, birthdate text,"
                " category_oid integer not null)")
        .Execute();
}

// Looks at the first name alone, so a test needs first names that differ.
qint32 Device::key(const QString& first) const {
    db::Connection c;
    c.Open(database());
    db::Recordset rs;
    rs.Open("select contact_oid from contacts where firstname=?", c, {first});
    return rs.Eof() ? -1 : rs.Fields(0).toInt();
}

void Device::add(const QVariantMap& fields) {
    db::Connection c;
    c.Open(database());
    db::Command insert(c, dbtool::insertContactSql());
    for (int i = 0; i < kColumns.size() - 1; ++i) {
        const QString& column = kColumns.at(i);
        QString value = fields.value(column).toString();
        // Only a field that is left out gets a placeholder; one given as an empty string stays
        // empty.
        if (!fields.contains(column)) {
            if (column == "phone" || column == "handy" || column == "fax")
                value = "-";
            if (column == "birthdate")
                value = "..";
        }
        insert.addParameter(value);
    }
    const QStringList categories = dbtool::categoryNames();
    // Takes the category keys to be 1, 2, 3 in the order of categoryNames(): index 2 becomes key
    // 3. An unknown name gives -1 and falls back to key 1.
    const int category = categories.indexOf(fields.value("category", "allgemein").toString());
    insert.addParameter(category < 0 ? 1 : category + 1);
    insert.Execute();
}

void Device::set(const QString& first, const QString& last, const QString& column,
                 const QString& value) {
    // The column name goes into the SQL text, where no parameter can stand, so it must be a known
    // one. "category" is excluded because the table holds category_oid.
    Q_ASSERT(kColumns.contains(column) && column != "category");
    db::Connection c;
    c.Open(database());
    db::Command update(
        c, QStringLiteral("update contacts set %1=? where firstname=? and lastname=?").arg(column));
    update.addParameter(value).addParameter(first).addParameter(last);
    // Exactly one row must match. A failed QCOMPARE returns from this helper only; the calling
    // test runs on, marked as failed.
    QCOMPARE(update.Execute(), 1);
}

void Device::remove(const QString& first, const QString& last) {
    db::Connection c;
    c.Open(database());
    db::Command del(c, QStringLiteral("delete from contacts where firstname=? and lastname=?"));
    del.addParameter(first).addParameter(last);
    QCOMPARE(del.Execute(), 1);
}

// The left join keeps a contact whose category key matches nothing, with an empty category. The
// further sort columns order contacts that share a name.
QList<QVariantMap> Device::rows() const {
    db::Connection c;
    c.Open(database());
    db::Recordset rs;
    QStringList columns;
    for (const QString& column : kColumns) {
        columns += column == "category" ? QStringLiteral("k.category") : "c." + column;
    }
    rs.Open("select " + columns.join(", ") +
                " from contacts c left join category k on k.category_oid=c.category_oid"
                " order by c.lastname, c.firstname, c.city, c.street, c.email, c.phone, c.info",
            c);
    QList<QVariantMap> out;
    while (!rs.Eof()) {
        QVariantMap row;
        for (int i = 0; i < kColumns.size(); ++i)
            row.insert(kColumns.at(i), rs.Fields(i).toString());
        out += row;
        rs.MoveNext();
    }
    return out;
}

// An empty map means no such contact.
QVariantMap Device::row(const QString& first, const QString& last) const {
    for (const QVariantMap& r : rows()) {
        if (r.value("firstname") == first && r.value("lastname") == last)
            return r;
    }
    return {};
}

Outcome syncDevice(const Device& device, testing::DavServer& server, const QString& password,
                   const sync::SyncChoice& choice) {
    return syncDeviceAt(device, server.url(), server.addressBookUrl(), server.user(),
                        password.isEmpty() ? server.password() : password, choice);
}

Outcome syncDeviceAt(const Device& device, const QUrl& serverUrl, const QUrl& addressBook,
                     const QString& user, const QString& password, const sync::SyncChoice& choice,
                     const std::function<void(sync::CardDavClient&)>& prepare) {
    Outcome outcome;
    sync::Account account{serverUrl, user, password, false};
    sync::CardDavClient client(account);
    if (prepare)
        prepare(client);
    db::Connection connection;
    connection.Open(device.database());
    sync::SyncEngine engine(connection, client, addressBook,
                            device.folder() + QStringLiteral("/konflikte"));
    engine.setChoice(choice);
    engine.setClock([] { return QDateTime(QDate(2026, 12, 24), QTime(18, 30, 0)); });
    // Only a DavError becomes part of the outcome, with `result` left at its default; other
    // exceptions reach the test. The request count is read afterwards, so it covers failed rounds
    // too.
    try {
        outcome.result = engine.run();
    } catch (const sync::DavError& e) {
        outcome.error = e.message();
    }
    outcome.requests = client.requestCount();
    return outcome;
}

void addServerRows(const char* flag, const char* whenFalse, const char* whenTrue) {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>(flag);
    for (const auto& [name, kind] : {std::pair{"radicale", testing::DavServer::Radicale},
                                     std::pair{"xandikos", testing::DavServer::Xandikos},
                                     std::pair{"cyrus", testing::DavServer::Cyrus}}) {
        QTest::addRow("%s, %s", name, whenFalse) << int(kind) << false;
        QTest::addRow("%s, %s", name, whenTrue) << int(kind) << true;
    }
}

QList<sync::Resource> serverCards(testing::DavServer& server) {
    sync::CardDavClient client(
        sync::Account{server.url(), server.user(), server.password(), false});
    QStringList hrefs;
    for (const sync::Listing& l : client.list(server.addressBookUrl())) hrefs += l.href;
    QList<sync::Resource> cards = client.multiget(server.addressBookUrl(), hrefs);
    // Sorted here so that comparisons do not depend on the order a server lists in.
    std::sort(cards.begin(), cards.end(),
              [](const sync::Resource& a, const sync::Resource& b) { return a.href < b.href; });
    return cards;
}

}  // namespace synctest
