/*
 * Builds a new contact database in a scratch file beside the target path and renames it to the
 * target once it is filled. createDatabaseFile drives the work: it opens the scratch file, has
 * createSchema lay down the tables and categories, then has addDemoContacts insert generated rows.
 * Both steps use the same connection, each in its own transaction that is rolled back before the
 * error is passed on. The schema has to come first, because the contact rows need its tables and
 * refer to the category keys it assigns.
 */
#include "DatabaseMaker.h"

#include "DemoContacts.h"
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"

#include <QFile>
#include <QFileInfo>

namespace dbtool {

namespace {

// Widths: the longest value the program writes (field limits, and for the composed
// numbers both parts and the "-"). The engine does not enforce them; they document the
// columns for other tools.
const char* const kSchema[] = {
    "create table category ("
    " category_oid integer primary key,"
    " category varchar(50) not null)",

    "create table contacts ("
    " contact_oid integer primary key autoincrement,"
    " firstname varchar(50),"
    " lastname varchar(50),"
    " street varchar(50),"
    " zip varchar(5),"
    " city varchar(50),"
    " country varchar(50),"
    " phone varchar(26),"
    " handy varchar(21),"
    " fax varchar(21),"
    " email varchar(50),"
    " homepage varchar(50),"
    " icq varchar(12),"
    " aim varchar(50),"
    " msn varchar(50),"
    " yahoo varchar(50),"
    " info varchar(250),"
    " birthdate varchar(10),"
    " category_oid integer not null)",
};

void run(db::Connection& connection, const QString& statement) {
    db::Command(connection, statement).Execute();
}

}  // namespace

// The position decides the key, and demoContact draws keys from 1 to 5, so it relies on there
// being at least five names here.
QStringList categoryNames() {
    return {QStringLiteral("allgemein"), QStringLiteral("Familie"), QStringLiteral("Freunde"),
            QStringLiteral("Arbeit"), QStringLiteral("Verein")};
}

// 18 columns and 18 placeholders, bound by position; contact_oid is left out so that the engine
// assigns it.
QString insertContactSql() {
    // The columns in the order the program's own insert names them.
    return QStringLiteral(
        "insert into contacts (firstname, lastname, street, zip, city, country,"
        " phone, handy, fax, email, homepage, icq, aim, msn, yahoo, info,"
        " birthdate, category_oid) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
        " ?, ?, ?, ?, ?, ?, ?)");
}

void createSchema(db::Connection& connection) {
    // Stands outside the try: if it fails, there is no transaction to roll back.
    run(connection, QStringLiteral("begin"));
    try {
        for (const char* statement : kSchema) {
            run(connection, QString::fromLatin1(statement));
        }
        db::Command insert(connection, QStringLiteral("insert into category"
                                                      " (category_oid, category) values (?, ?)"));
        const QStringList names = categoryNames();
        for (int i = 0; i < names.size(); ++i) {
            // The command is reused for each row, so the previous row's parameters have to go
            // first.
            insert.clearParameters();
            insert.addParameter(i + 1).addParameter(names.at(i));
            insert.Execute();
        }
        run(connection, QStringLiteral("commit"));
    } catch (...) {
        try {
            run(connection, QStringLiteral("rollback"));
        } catch (const db::Error&) {
            // The first failure is the one to report.
        }
        throw;
    }
}

void addDemoContacts(db::Connection& connection, int count) {
    if (count <= 0) {
        return;
    }
    // Beyond this limit demoContact would start to repeat name pairs. The check comes before
    // "begin", so nothing has been written yet.
    if (count > maxDemoContacts()) {
        throw Error(
            QStringLiteral("Höchstens %1 Demo-Kontakte sind möglich.").arg(maxDemoContacts()));
    }
    run(connection, QStringLiteral("begin"));
    try {
        db::Command insert(connection, insertContactSql());
        for (int i = 0; i < count; ++i) {
            const DemoContact c = demoContact(i);
            insert.clearParameters();
            // The order must match the columns in insertContactSql: two texts swapped here would
            // land in each other's column without an error.
            for (const QString* text :
                 {&c.firstname, &c.lastname, &c.street, &c.zip, &c.city, &c.country, &c.phone,
                  &c.handy, &c.fax, &c.email, &c.homepage, &c.icq, &c.aim, &c.msn, &c.yahoo,
                  &c.info, &c.birthdate}) {
                insert.addText(*text);
            }
            insert.addInteger(c.categoryOid);
            insert.Execute();
        }
        run(connection, QStringLiteral("commit"));
    } catch (...) {
        try {
            run(connection, QStringLiteral("rollback"));
        } catch (const db::Error&) {
        }
        throw;
    }
}

void createDatabaseFile(const QString& path, int demoCount, Existing existing) {
    const QString target = QFileInfo(path).absoluteFilePath();
    if (existing == Existing::Keep && QFileInfo::exists(target)) {
        throw Error(QStringLiteral("Die Datei „%1“ gibt es schon; sie wird nicht überschrieben.")
                        .arg(target));
    }
    const QString temporary = target + QStringLiteral(".neu");
    // An interrupted run may have left these behind. An old journal must not meet the new file,
    // and the tables can only be created in an empty one.
    QFile::remove(temporary);
    QFile::remove(temporary + QStringLiteral("-journal"));
    try {
        db::Connection connection;
        // The connection lives inside the try, so it is destroyed before the handler deletes the
        // files.
        connection.Open(temporary, db::OpenMode::Create);
        createSchema(connection);
        addDemoContacts(connection, demoCount);
        connection.Close();
    } catch (...) {
        QFile::remove(temporary);
        QFile::remove(temporary + QStringLiteral("-journal"));
        throw;
    }
    // QFile::rename refuses a target that exists, so the old file has to make way first.
    if (existing == Existing::Replace) {
        QFile::remove(target);
    }
    if (!QFile::rename(temporary, target)) {
        QFile::remove(temporary);
        throw Error(QStringLiteral("Die Datei „%1“ kann nicht angelegt werden.").arg(target));
    }
}

}  // namespace dbtool
