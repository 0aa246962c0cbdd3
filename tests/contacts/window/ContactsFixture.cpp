/*
 * Makes the contacts database that the window tests run against, fills it and reads it back. A
 * test builds the file first, then inserts rows made by person(), and may later change or query
 * the same file. The helpers that run SQL take the path and open a connection of their own for
 * that one call, so a test can change the file beside the open window as another program would.
 */
#include "ContactsFixture.h"

#include "DatabaseMaker.h"
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/db/Recordset.h"

#include <QFile>
#include <QTest>

namespace contactsfixture {

// The texts are set to empty rather than left null, so insert() stores '' and not NULL. "-" and
// ".." are a number and a date with all parts empty.
Row person(const QString& firstname, const QString& lastname, int categoryOid) {
    Row r;
    r.firstname = firstname;
    r.lastname = lastname;
    r.categoryOid = categoryOid;
    for (QString* t : {&r.street, &r.zip, &r.city, &r.country, &r.email, &r.homepage, &r.icq,
                       &r.aim, &r.msn, &r.yahoo, &r.info})
        *t = QLatin1String("");
    r.phone = r.handy = r.fax = QStringLiteral("-");
    r.birthdate = QStringLiteral("..");
    return r;
}

void makeDatabase(const QString& path, int demo) {
    dbtool::createDatabaseFile(path, demo, dbtool::Existing::Replace);
}

namespace {
// An invalid QVariant binds as NULL, while an empty string stays a text.
QVariant text(const QString& s) {
    return s.isNull() ? QVariant() : QVariant(s);
}
}  // namespace

qint32 insert(const QString& path, const Row& r) {
    db::Connection c;
    c.Open(path);
    db::Command cmd(
        c, QStringLiteral("insert into contacts (firstname, lastname, street, zip, city, country,"
                          " phone, handy, fax, email, homepage, icq, aim, msn, yahoo, info,"
                          " birthdate, category_oid) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
                          " ?, ?, ?, ?, ?, ?)"));
    // Placeholders bind by position: these 17 texts must keep the order of the column list, with
    // category_oid as the 18th.
    for (const QString* t :
         {&r.firstname, &r.lastname, &r.street, &r.zip, &r.city, &r.country, &r.phone, &r.handy,
          &r.fax, &r.email, &r.homepage, &r.icq, &r.aim, &r.msn, &r.yahoo, &r.info, &r.birthdate})
        cmd.addParameter(text(*t));
    cmd.addParameter(r.categoryOid);
    cmd.Execute();
    db::Recordset rs;
    // Finds the new row as the highest key, which needs growing keys and no other insert in
    // between.
    rs.Open(QStringLiteral("select max(contact_oid) from contacts"), c);
    const qint32 oid = rs.Fields(0).toInt();
    rs.Close();
    return oid;
}

void exec(const QString& path, const QString& statement, const QVariantList& values) {
    db::Connection c;
    c.Open(path);
    db::Command cmd(c, statement);
    for (const QVariant& v : values) cmd.addParameter(v);
    cmd.Execute();
}

QVariantList column(const QString& path, const QString& query, const QVariantList& values) {
    db::Connection c;
    c.Open(path);
    db::Recordset rs;
    rs.Open(query, c, values);
    QVariantList result;
    while (!rs.Eof()) {
        result.append(rs.Fields(0).Value());
        rs.MoveNext();
    }
    rs.Close();
    return result;
}

QVariantList firstRow(const QString& path, const QString& query, const QVariantList& values) {
    db::Connection c;
    c.Open(path);
    db::Recordset rs;
    rs.Open(query, c, values);
    QVariantList result;
    if (!rs.Eof())
        for (int i = 0; i < rs.fieldCount(); ++i) result.append(rs.Fields(i).Value());
    rs.Close();
    return result;
}

QString entry(const QString& firstname, const QString& lastname) {
    return firstname + QChar(0x00A0) + lastname;
}

void spoilInPlace(const QString& path) {
    QFile f(path);
    // ReadWrite keeps the rest of the file; WriteOnly alone would empty it first.
    if (!f.open(QIODevice::ReadWrite))
        QFAIL("cannot open the database file for writing");
    f.write(QByteArray(4096, 'x'));
}

}  // namespace contactsfixture
