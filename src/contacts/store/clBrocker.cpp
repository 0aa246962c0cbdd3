#include "contacts/store/clBrocker.h"

#include "platform/db/Command.h"
#include "platform/db/Error.h"
#include "platform/db/Recordset.h"

namespace {

const QString kJoin = QStringLiteral(
    "select * from contacts, category where contacts.category_oid=category.category_oid");

// The casefold functions are registered by the database layer on every connection; they
// compare folded text without building it per row. The prefix is compared as plain text
// (not a LIKE pattern), so "%" and "_" are plain characters.
const QString kByLetter = kJoin + QStringLiteral(" and casefold_prefix(contacts.firstname,?1)");
const QString kByCategory = kJoin + QStringLiteral(" and casefold_eq(category.category,?1)");
const QString kByName = kJoin + QStringLiteral(
                                    " and casefold_eq(contacts.firstname,?1)"
                                    " and casefold_eq(contacts.lastname,?2)");

// The editor's statements. The texts in the order of clContact's properties, so that one
// binder serves both; the key and the names as shown close the update.
const QString kInsert = QStringLiteral(
    "insert into contacts (firstname, lastname, street, zip, city, country, phone, handy, fax,"
    " email, homepage, info, birthdate, icq, aim, yahoo, msn, category_oid)"
    " values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
const QString kUpdate = QStringLiteral(
    "update contacts set firstname=?1, lastname=?2, street=?3, zip=?4, city=?5, country=?6,"
    " phone=?7, handy=?8, fax=?9, email=?10, homepage=?11, info=?12, birthdate=?13, icq=?14,"
    " aim=?15, yahoo=?16, msn=?17, category_oid=?18"
    " where contact_oid=?19 and readtext(firstname)=?20 and readtext(lastname)=?21");
const QString kDelete = QStringLiteral(
    "delete from contacts"
    " where contact_oid=?1 and readtext(firstname)=?2 and readtext(lastname)=?3");
// trim() takes blanks only, as the window trims the typed names.
const QString kPairTaken = QStringLiteral(
    "select count(*) from contacts"
    " where casefold_eq(trim(firstname),?1) and casefold_eq(trim(lastname),?2)"
    " and contact_oid is not ?3");
const QString kCategories = QStringLiteral("select * from category order by 1");

void bindTexts(db::Command& command, const clContact& contact) {
    for (int t = 0; t < clContact::Category; ++t) {
        command.addParameter(contact.text(clContact::Text(t)));
    }
}

// Every column the program reads or writes; naming them makes the engine report the
// first one missing.
const QString kCheckContacts = QStringLiteral(
    "select contact_oid, firstname, lastname, street, zip, city, country, phone, handy, fax,"
    " email, homepage, icq, aim, msn, yahoo, info, birthdate, category_oid"
    " from contacts limit 0");
const QString kCheckCategory =
    QStringLiteral("select category_oid, category from category limit 0");

}  // namespace

// Positions in the joined row, looked up once per row set.
struct clBrocker::Columns {
    int oid, firstname, lastname, street, city, zip, country, phone, handy, fax, email, homepage,
        info, birthdate, icq, aim, msn, yahoo, category;

    explicit Columns(const db::Recordset& rs)
        : oid(rs.fieldIndex(QStringLiteral("contact_oid"))),
          firstname(rs.fieldIndex(QStringLiteral("firstname"))),
          lastname(rs.fieldIndex(QStringLiteral("lastname"))),
          street(rs.fieldIndex(QStringLiteral("street"))),
          city(rs.fieldIndex(QStringLiteral("city"))),
          zip(rs.fieldIndex(QStringLiteral("zip"))),
          country(rs.fieldIndex(QStringLiteral("country"))),
          phone(rs.fieldIndex(QStringLiteral("phone"))),
          handy(rs.fieldIndex(QStringLiteral("handy"))),
          fax(rs.fieldIndex(QStringLiteral("fax"))),
          email(rs.fieldIndex(QStringLiteral("email"))),
          homepage(rs.fieldIndex(QStringLiteral("homepage"))),
          info(rs.fieldIndex(QStringLiteral("info"))),
          birthdate(rs.fieldIndex(QStringLiteral("birthdate"))),
          icq(rs.fieldIndex(QStringLiteral("icq"))),
          aim(rs.fieldIndex(QStringLiteral("aim"))),
          msn(rs.fieldIndex(QStringLiteral("msn"))),
          yahoo(rs.fieldIndex(QStringLiteral("yahoo"))),
          category(rs.fieldIndex(QStringLiteral("category"))) {}
};

clBrocker::clBrocker(const QString& databasePath) : path_(databasePath) {}

clBrocker::~clBrocker() {
    if (connection_.State() != db::StateClosed) {
        connection_.Close();
    }
}

QString clBrocker::databasePathIn(const QString& applicationFolder) {
    return applicationFolder + QStringLiteral("/data/database");
}

void clBrocker::DBopen() {
    connection_.Open(path_);
    try {
        // Checked here so that the window can report a broken file once, instead of
        // failing on its first query.
        for (const QString& check : {kCheckContacts, kCheckCategory}) {
            db::Recordset rs;
            rs.Open(check, connection_);
            rs.Close();
        }
        // The category list reads the key and the name by position.
        db::Recordset rs;
        rs.Open(QStringLiteral("select * from category limit 0"), connection_);
        if (rs.fieldCount() < 2 || rs.fieldIndex(QStringLiteral("category_oid")) != 0 ||
            rs.fieldIndex(QStringLiteral("category")) != 1) {
            throw db::Error(db::Error::Schema,
                            QStringLiteral("Die Tabelle category muss mit den Spalten "
                                           "category_oid und category beginnen."),
                            connection_.path());
        }
        rs.Close();
    } catch (...) {
        connection_.Close();
        throw;
    }
}

db::Connection& clBrocker::getConnenction() {
    return connection_;
}

ContactCollection clBrocker::getAllContacts() {
    return collect(kJoin, {});
}

ContactCollection clBrocker::getContactsByLetter(const QString& letter) {
    return collect(kByLetter, {letter});
}

ContactCollection clBrocker::getContactsByCategory(const QString& category) {
    return collect(kByCategory, {category});
}

clContact clBrocker::FindContact(const QString& firstname, const QString& lastname) {
    db::Recordset rs;
    rs.Open(kByName, connection_, {firstname, lastname});
    clContact contact;
    if (!rs.Eof()) {
        contact = readContact(rs, Columns(rs));
    }
    rs.Close();
    return contact;
}

QList<Category> clBrocker::getCategories() {
    // By position: the table's first two columns are the key and the name.
    db::Recordset rs;
    rs.Open(kCategories, connection_);
    QList<Category> categories;
    while (!rs.Eof()) {
        // A key that is no 32-bit number (another program's table may allow one) could
        // not be stored with a contact: such a category is left out, the others stay.
        try {
            categories.append({rs.Fields(0).toInt(), rs.Fields(1).toString()});
        } catch (const db::Error& error) {
            if (error.code() != db::Error::Mismatch && error.code() != db::Error::Range) {
                throw;
            }
        }
        rs.MoveNext();
    }
    rs.Close();
    return categories;
}

bool clBrocker::isPairTaken(const QString& firstname, const QString& lastname,
                            std::optional<qint32> exceptOid) {
    db::Recordset rs;
    rs.Open(kPairTaken, connection_,
            {firstname, lastname, exceptOid ? QVariant(*exceptOid) : QVariant()});
    const bool taken = rs.Fields(0).toInt() > 0;
    rs.Close();
    return taken;
}

void clBrocker::insertContact(const clContact& contact, qint32 categoryOid) {
    db::Command insert(connection_, kInsert);
    bindTexts(insert, contact);
    insert.addParameter(categoryOid);
    insert.Execute();
}

bool clBrocker::updateContact(const clContact& shown, const clContact& changed,
                              qint32 categoryOid) {
    db::Command update(connection_, kUpdate);
    bindTexts(update, changed);
    update.addParameter(categoryOid)
        .addParameter(shown.oid())
        .addParameter(shown.firstname())
        .addParameter(shown.lastname());
    return update.Execute() > 0;
}

bool clBrocker::deleteContact(const clContact& shown) {
    db::Command remove(connection_, kDelete);
    remove.addParameter(shown.oid()).addParameter(shown.firstname()).addParameter(shown.lastname());
    return remove.Execute() > 0;
}

QString clBrocker::userReason(const db::Error& error) {
    const QString notOurs =
        QStringLiteral("Die Datei ist keine Kontaktdatenbank oder sie ist beschädigt.");
    switch (error.code()) {
        case db::Error::NotADatabase:
        case db::Error::Corrupt:
            return notOurs;
        case db::Error::Schema:
            // Only DBopen's own check reports this (the engine retries its own case).
            return notOurs + QStringLiteral(
                                 " Die Tabelle \u201Ecategory\u201C beginnt nicht "
                                 "mit den Spalten \u201Ecategory_oid\u201C und "
                                 "\u201Ecategory\u201C.");
        default:
            break;
    }
    if (db::isMissingTableOrColumn(error)) {
        return notOurs + QLatin1Char(' ') + db::userReason(error);
    }
    return db::userReason(error);
}

ContactCollection clBrocker::collect(const QString& statement, const QVariantList& parameters) {
    db::Recordset rs;
    rs.Open(statement, connection_, parameters);
    ContactCollection contacts;
    if (!rs.Eof()) {
        const Columns columns(rs);
        while (!rs.Eof()) {
            // The key is unique unless the category table repeats a key; the first row
            // of such a contact stands.
            contacts.add(readContact(rs, columns));
            rs.MoveNext();
        }
    }
    rs.Close();
    return contacts;
}

clContact clBrocker::readContact(const db::Recordset& rs, const Columns& c) {
    // The texts in the record's own order; NULL reads as "". The views stay valid until
    // the row set moves on, after fromUtf8 has copied them.
    const std::array<QByteArrayView, clContact::TextCount> texts = {
        rs.Fields(c.firstname).utf8(), rs.Fields(c.lastname).utf8(), rs.Fields(c.street).utf8(),
        rs.Fields(c.zip).utf8(),       rs.Fields(c.city).utf8(),     rs.Fields(c.country).utf8(),
        rs.Fields(c.phone).utf8(),     rs.Fields(c.handy).utf8(),    rs.Fields(c.fax).utf8(),
        rs.Fields(c.email).utf8(),     rs.Fields(c.homepage).utf8(), rs.Fields(c.info).utf8(),
        rs.Fields(c.birthdate).utf8(), rs.Fields(c.icq).utf8(),      rs.Fields(c.aim).utf8(),
        rs.Fields(c.yahoo).utf8(),     rs.Fields(c.msn).utf8(),      rs.Fields(c.category).utf8(),
    };
    return clContact::fromUtf8(rs.Fields(c.oid).toInt(), texts);
}
