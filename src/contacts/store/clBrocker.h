#pragma once

#include "contacts/store/ContactCollection.h"
#include "contacts/store/clContact.h"
#include "platform/db/Connection.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace db {
class Error;
class Recordset;
}  // namespace db

// One row of the category table: its key and the name the user sees.
struct Category {
    qint32 oid = 0;
    QString name;
};

// One entry of the contact list: first name, no-break space, last name, and the key of the
// contact it stands for.
struct ContactEntry {
    QString text;
    qint32 oid = 0;
};
using ContactEntries = std::vector<ContactEntry>;

// clBrocker and getConnenction are spelled so on purpose: they are the system's own names.
//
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

    // Where a program in applicationFolder keeps its data: the "data" folder beside it when
    // there is one (a build, a per-user install), otherwise "velmarindo" in the user's data
    // folder ($XDG_DATA_HOME, by default ~/.local/share), as for an install to /usr. What is
    // there decides, not the right to write, so that it is the same for every user.
    static QString dataFolderOf(const QString& applicationFolder);
    // "database" in that folder: where the program keeps its database.
    static QString databasePathIn(const QString& applicationFolder);

    // Opens the existing file for reading and writing and checks that both tables hold
    // the columns the program reads. Throws db::Error: the file is missing, not a
    // database, read-only or locked, or a table or column is missing (the connection is
    // closed again then).
    void DBopen();

    // The broker's open connection. It stays the broker's: do not close it.
    db::Connection& getConnenction();

    ContactCollection getAllContacts();
    // The contacts whose first name begins with the text, ignoring letter case; "%" and
    // "_" are plain characters.
    ContactCollection getContactsByLetter(const QString& letter);
    // The contacts of the category of this name (letter case ignored).
    ContactCollection getContactsByCategory(const QString& category);
    // The first contact with these names (letter case ignored), or an empty record
    // (isEmpty()) when there is none.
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
    // The names are checked and the row is read in one read transaction, so the record
    // always carries names that list as the text.
    clContact FindEntry(qint32 oid, const QString& text);

    // The row of this key as FindContact reads it, or an empty record when there is none.
    clContact FindByKey(qint32 oid);

    // Where the file stands: equal values mean that nobody, this broker included, has
    // changed it in between. One cheap statement, for a reader that follows the file.
    struct Version {
        qint64 others = -1;  // the engine's data_version: other connections' commits
        qint64 own = -1;     // this connection's changes
        bool operator==(const Version& o) const { return others == o.others && own == o.own; }
        bool operator!=(const Version& o) const { return !(*this == o); }
    };
    Version fileVersion();

    // Every category in key order; one whose key is no 32-bit whole number is left out.
    QList<Category> getCategories();

    // Whether a stored row other than exceptOid carries these names, ignoring letter case
    // and the blanks around stored names (other programs leave them there).
    bool isPairTaken(const QString& firstname, const QString& lastname,
                     std::optional<qint32> exceptOid = std::nullopt);

    // The contact's seventeen texts as they stand (the caller has trimmed and composed
    // them) and the category's key; its oid and category name are not read. The database
    // assigns the key.
    void insertContact(const clContact& contact, qint32 categoryOid);

    // Change and delete touch only the row that was shown, and only while it holds what
    // was shown: the row with the shown key whose every column (each text as a row set
    // reads it, NULL as "", and the category key) is still as it was read. Another
    // program may have changed, deleted or replaced that row since (a table declared
    // without autoincrement hands a deleted key to the next new row); then nothing is
    // written and the result is false. `shown` must be a record read from the store. A
    // text (or the category key) that `changed` leaves as it was read is not written: the
    // column keeps what it stores, NULL or bytes a text cannot give back included.
    bool updateContact(const clContact& shown, const clContact& changed, qint32 categoryOid);
    bool deleteContact(const clContact& shown);

    // Called after every write through any broker of this process (the program's own saves),
    // for a reader that follows them, such as the sync; empty: none.
    static void setWriteObserver(std::function<void()> observer);

    // Why an operation failed, as a German sentence for the user: the database layer's
    // reason, told as a contact database's where the file does not fit.
    static QString userReason(const db::Error& error);

private:
    struct Columns;
    struct Listing;
    // Every write through this broker calls it; the change count of the connection
    // catches a write made on getConnenction() as well.
    void noteOwnWrite();
    struct OwnWrite;  // calls noteOwnWrite when the write is over, also when it threw
    const Listing& listing();
    clContact findEntryInRead(qint32 oid, const QString& text);
    clContact readByKey(qint32 oid);
    ContactCollection collect(const QString& statement, const QVariantList& parameters);
    static clContact readContact(const db::Recordset& rs, const Columns& columns);

    QString m_path;
    db::Connection m_connection;
    std::unique_ptr<Listing> m_listing;
};
