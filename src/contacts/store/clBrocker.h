#pragma once

#include "contacts/store/ContactCollection.h"
#include "contacts/store/clContact.h"
#include "platform/db/Connection.h"

#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

namespace db {
class Recordset;
}

// One entry of the contact list: first name, no-break space, last name, and the key of the
// contact it stands for.
struct ContactEntry {
    QString text;
    qint32 oid = 0;
};
using ContactEntries = std::vector<ContactEntry>;

// Owns the connection to the contact database and turns queries into contacts. Every
// query joins each contact with its category (a contact whose category is missing is
// never returned); text comparisons ignore letter case, umlauts included. Every method
// that touches the database throws db::Error on a failure of the engine.
class clBrocker {
public:
    // The database is not opened here; call DBopen().
    explicit clBrocker(const QString& databasePath);
    ~clBrocker();
    clBrocker(const clBrocker&) = delete;
    clBrocker& operator=(const clBrocker&) = delete;

    // "<folder>/data/database": where the program keeps its database.
    static QString databasePathIn(const QString& applicationFolder);

    // Opens the existing file for reading and writing and checks that both tables hold
    // the columns the program reads. Throws db::Error: the file is missing, not a
    // database, read-only or locked, or a table or column is missing (the connection is
    // closed again then).
    void DBopen();

    // The broker's open connection, for the category list and the editor's statements.
    // It stays the broker's: do not close it.
    db::Connection& getConnenction();

    ContactCollection getAllContacts();
    // The contacts whose first name begins with the text, ignoring letter case; "%" and
    // "_" are plain characters.
    ContactCollection getContactsByLetter(const QString& letter);
    // The contacts of the category of this name (letter case ignored).
    ContactCollection getContactsByCategory(const QString& category);
    // The first contact with these names (letter case ignored), or a new, empty record
    // (oid 0) when there is none.
    clContact FindContact(const QString& firstname, const QString& lastname);

    // The list entries of the contacts that the three operations above return, in the
    // order of the full join. They are answered from the names of the last full read
    // while neither another connection nor this one has changed the file since; otherwise
    // the file is read again. A row whose key is no 32-bit integer cannot be addressed and
    // is left out, here as above.
    ContactEntries getAllEntries();
    ContactEntries getEntriesByLetter(const QString& letter);
    ContactEntries getEntriesByCategory(const QString& category);
    // The contact that a list entry shows. While the row of the key still lists as this
    // text: the first row (in the engine's order) whose names equal its names, ignoring
    // letter case, as FindContact takes for names that come back from their entry.
    // Otherwise the first row that now lists as this text; failing that, an empty record.
    clContact FindEntry(qint32 oid, const QString& text);

private:
    struct Columns;
    struct Listing;
    // Every write through this broker calls it; the change count of the connection
    // catches a write made on getConnenction() as well.
    void noteOwnWrite();
    const Listing& listing();
    clContact readByKey(qint32 oid);
    ContactCollection collect(const QString& statement, const QVariantList& parameters);
    static clContact readContact(const db::Recordset& rs, const Columns& columns);

    QString path_;
    db::Connection connection_;
    std::unique_ptr<Listing> m_listing;
};
