#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

class frmContacts;
namespace forms {
class ComboBox;
class ListBox;
}  // namespace forms
class QWidget;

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
QStringList entries(const forms::ListBox* list);

// Types the text key by key, umlauts included, as the keyboard delivers it.
void typeText(QWidget* editor, const QString& text);

void click(QWidget* widget);
void doubleClick(QWidget* widget, QPoint at = {});
// Picks the item with this text as a user does from the open list.
bool pick(forms::ComboBox* combo, const QString& text);

// Writes over the first bytes of the file in place, so a connection that holds it open
// finds garbage on its next read (removing the file would not stop an open handle).
void spoilInPlace(const QString& path);

}  // namespace contactsfixture
