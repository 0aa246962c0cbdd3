#pragma once

#include "support/Input.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

// A real database file for the window tests, and the few ways the tests drive the window
// as a user does.
namespace contactsfixture {

// One stored row; every text as it stands in the table (a null QString stores NULL).
struct Row {
    QString firstname, lastname, street, zip, city, country, phone, handy, fax, email, homepage,
        icq, aim, msn, yahoo, info, birthdate;
    int categoryOid = 1;  // 1 allgemein, 2 Familie, 3 Freunde, 4 Arbeit, 5 Verein
};

Row person(const QString& firstname, const QString& lastname, int categoryOid = 1);

// A fresh database at path with the standard categories and `demo` generated contacts.
void makeDatabase(const QString& path, int demo = 0);
// Inserts the row and returns its contact_oid.
qint32 insert(const QString& path, const Row& row);
void exec(const QString& path, const QString& statement, const QVariantList& values = {});
// The first column of every row of the query.
QVariantList column(const QString& path, const QString& query, const QVariantList& values = {});

// Every column of the first row of the query (empty when there is none).
QVariantList firstRow(const QString& path, const QString& query, const QVariantList& values = {});

// First name, no-break space, last name.
QString entry(const QString& firstname, const QString& lastname);

// The shared input helpers, under the names these tests use.
using testing::click;
using testing::doubleClick;
using testing::entries;
using testing::pick;
using testing::typeText;

// Writes over the first bytes of the file in place, so a connection that holds it open
// finds garbage on its next read (removing the file would not stop an open handle).
void spoilInPlace(const QString& path);

}  // namespace contactsfixture
