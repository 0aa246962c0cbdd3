#include "contacts/store/clBrocker.h"

#include "contacts/store/ContactRows.h"
#include "platform/db/Command.h"
#include "platform/db/Error.h"
#include "platform/db/Recordset.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QVariant>

#include <algorithm>
#include <limits>
#include <unordered_map>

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

// trim() takes blanks only, as the window trims the typed names.
const QString kPairTaken = QStringLiteral(
    "select count(*) from contacts"
    " where casefold_eq(trim(firstname),?1) and casefold_eq(trim(lastname),?2)"
    " and contact_oid is not ?3");
const QString kCategories = QStringLiteral("select * from category order by 1");

const QString kByKey = kJoin + QStringLiteral(" and contacts.contact_oid=?1");
// What a list entry needs, from the same join in the same order.
const QString kNames = QStringLiteral(
    "select contacts.contact_oid, contacts.firstname, contacts.lastname, category.category"
    " from contacts, category where contacts.category_oid=category.category_oid");
const QString kDataVersion = QStringLiteral("pragma data_version");

const QChar kNoBreakSpace(0x00A0);

// Only a whole number in 32 bits addresses its row: a text, a fraction or a wider number
// would not compare equal to the bound key of a later statement.
bool isKey(const QVariant& value) {
    if (value.typeId() != QMetaType::LongLong) {
        return false;
    }
    const qlonglong key = value.toLongLong();
    return key >= std::numeric_limits<qint32>::min() && key <= std::numeric_limits<qint32>::max();
}

// A hash of the case-folded text, equal for texts that compare equal ignoring case. ASCII
// text, the usual case, is hashed without building its folded copy.
std::size_t foldedHash(QStringView text) {
    std::size_t h = 1469598103934665603ULL;
    const auto mix = [&h](char16_t unit) { h = (h ^ unit) * 1099511628211ULL; };
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            h = 1469598103934665603ULL;
            for (QChar f : text.toString().toCaseFolded()) {
                mix(f.unicode());
            }
            return h;
        }
        const char16_t u = c.unicode();
        mix(u >= u'A' && u <= u'Z' ? char16_t(u - u'A' + u'a') : u);
    }
    return h;
}

bool foldedEqual(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// What the last full read of the names gave: each addressable contact once, in the
// engine's order, with its list entry and the row that its names stand for.
struct clBrocker::Listing {
    struct Row {
        QString text;  // first name, no-break space, last name
        qint32 oid;
        int firstLength;  // the first name's part of text
        int category;     // index into categories
        int pairFirst;    // the first row whose names equal these, ignoring case
        bool firstNull;   // a NULL first name matches no prefix
    };
    struct Category {
        QByteArray utf8;
        QString name;
        bool null;
    };
    std::vector<Row> rows;
    std::vector<Category> categories;
    bool ascending = true;                      // then rows are found by binary search
    std::unordered_map<qint32, int> positions;  // otherwise by this
    qint64 dataVersion = 0;
    qint64 changes = 0;

    QStringView firstname(const Row& row) const {
        return QStringView(row.text).left(row.firstLength);
    }
    QStringView lastname(const Row& row) const {
        return QStringView(row.text).mid(row.firstLength + 1);
    }
    int find(qint32 oid) const {
        if (!ascending) {
            const auto it = positions.find(oid);
            return it == positions.end() ? -1 : it->second;
        }
        const auto it = std::lower_bound(rows.begin(), rows.end(), oid,
                                         [](const Row& row, qint32 key) { return row.oid < key; });
        return it != rows.end() && it->oid == oid ? int(it - rows.begin()) : -1;
    }
};

namespace {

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
        info, birthdate, icq, aim, msn, yahoo, category, categoryKey;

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
          category(rs.fieldIndex(QStringLiteral("category"))),
          // The contact's own column: it comes first in the join.
          categoryKey(rs.fieldIndex(QStringLiteral("category_oid"))) {}
};

clBrocker::clBrocker(const QString& databasePath) : m_path(databasePath) {}

clBrocker::~clBrocker() {
    if (m_connection.State() != db::StateClosed) {
        m_connection.Close();
    }
}

QString clBrocker::dataFolderOf(const QString& applicationFolder) {
    // A link there is taken even when it leads nowhere: the user then learns that the data
    // folder is missing instead of finding an empty one elsewhere.
    const QString beside = applicationFolder + QStringLiteral("/data");
    const QFileInfo data(beside);
    if (data.isDir() || data.isSymLink())
        return beside;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/velmarindo");
}

QString clBrocker::databasePathIn(const QString& applicationFolder) {
    return dataFolderOf(applicationFolder) + QStringLiteral("/database");
}

void clBrocker::DBopen() {
    m_connection.Open(m_path);
    try {
        // Checked here so that the window can report a broken file once, instead of
        // failing on its first query.
        for (const QString& check : {kCheckContacts, kCheckCategory}) {
            db::Recordset rs;
            rs.Open(check, m_connection);
            rs.Close();
        }
        // The category list reads the key and the name by position.
        db::Recordset rs;
        rs.Open(QStringLiteral("select * from category limit 0"), m_connection);
        if (rs.fieldCount() < 2 || rs.fieldIndex(QStringLiteral("category_oid")) != 0 ||
            rs.fieldIndex(QStringLiteral("category")) != 1) {
            throw db::Error(db::Error::Schema,
                            QStringLiteral("Die Tabelle category muss mit den Spalten "
                                           "category_oid und category beginnen."),
                            m_connection.path());
        }
        rs.Close();
    } catch (...) {
        m_connection.Close();
        throw;
    }
}

db::Connection& clBrocker::getConnenction() {
    return m_connection;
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
    rs.Open(kByName, m_connection, {firstname, lastname});
    clContact contact;
    if (!rs.Eof()) {
        const Columns columns(rs);
        while (!rs.Eof() && !isKey(rs.Fields(columns.oid).Value())) {
            rs.MoveNext();
        }
        if (!rs.Eof()) {
            contact = readContact(rs, columns);
        }
    }
    rs.Close();
    return contact;
}

namespace {
std::function<void()>& writeObserver() {
    static std::function<void()> observer;
    return observer;
}
}  // namespace

void clBrocker::setWriteObserver(std::function<void()> observer) {
    writeObserver() = std::move(observer);
}

void clBrocker::noteOwnWrite() {
    m_listing.reset();
    if (writeObserver())
        writeObserver()();
}

struct clBrocker::OwnWrite {
    clBrocker& broker;
    ~OwnWrite() { broker.noteOwnWrite(); }
};

const clBrocker::Listing& clBrocker::listing() {
    // The version first: a change committed while the names are read makes the next
    // call read again rather than go unnoticed.
    qint64 version = 0;
    {
        db::Recordset rs;
        rs.Open(kDataVersion, m_connection);
        version = rs.Fields(0).Value().toLongLong();
        rs.Close();
    }
    const qint64 changes = m_connection.totalChanges();
    if (m_listing && m_listing->dataVersion == version && m_listing->changes == changes) {
        return *m_listing;
    }
    // Dropped before reading again, so the old names and the new never peak together.
    m_listing.reset();
    auto l = std::make_unique<Listing>();
    l->dataVersion = version;
    l->changes = changes;

    db::Recordset rs;
    rs.Open(kNames, m_connection);
    while (!rs.Eof()) {
        const QVariant key = rs.Fields(0).Value();
        if (isKey(key)) {
            const qint32 oid = qint32(key.toLongLong());
            bool seen = false;
            if (l->ascending && !l->rows.empty() && oid <= l->rows.back().oid) {
                // Rows out of key order: from here on they are found by a table.
                l->ascending = false;
                for (int i = 0; i < int(l->rows.size()); ++i) {
                    l->positions.emplace(l->rows[std::size_t(i)].oid, i);
                }
            }
            if (!l->ascending) {
                // A category table that repeats a key joins a contact twice; the first
                // row stands, as in the collections.
                seen = !l->positions.emplace(oid, int(l->rows.size())).second;
            }
            if (!seen) {
                const QByteArrayView first = rs.Fields(1).utf8();
                const bool firstNull = first.isNull() && rs.Fields(1).isNull();
                const QByteArrayView last = rs.Fields(2).utf8();
                QString text(first.size() + 1 + last.size(), Qt::Uninitialized);
                QChar* const begin = text.data();
                QChar* out = clContact::decodeUtf8(begin, first);
                const int firstLength = int(out - begin);
                *out++ = kNoBreakSpace;
                out = clContact::decodeUtf8(out, last);
                text.truncate(out - begin);

                const QByteArrayView category = rs.Fields(3).utf8();
                const bool categoryNull = category.isNull() && rs.Fields(3).isNull();
                int c = 0;
                while (c < int(l->categories.size()) &&
                       (l->categories[std::size_t(c)].utf8 != category ||
                        l->categories[std::size_t(c)].null != categoryNull)) {
                    ++c;
                }
                if (c == int(l->categories.size())) {
                    // Named as the filter's comparison reads it.
                    l->categories.push_back(
                        {category.toByteArray(), rs.Fields(3).toString(), categoryNull});
                }
                l->rows.push_back({std::move(text), oid, firstLength, c, 0, firstNull});
            }
        }
        rs.MoveNext();
    }
    rs.Close();

    // The first row of each pair of names, found once per read so that showing an entry
    // costs the same wherever its row lies.
    std::unordered_multimap<std::size_t, int> firstOfPair;
    firstOfPair.reserve(l->rows.size());
    for (int i = 0; i < int(l->rows.size()); ++i) {
        Listing::Row& row = l->rows[std::size_t(i)];
        const std::size_t h = foldedHash(l->firstname(row)) * 31 + foldedHash(l->lastname(row));
        row.pairFirst = i;
        const auto range = firstOfPair.equal_range(h);
        for (auto it = range.first; it != range.second; ++it) {
            const Listing::Row& other = l->rows[std::size_t(it->second)];
            if (foldedEqual(l->firstname(other), l->firstname(row)) &&
                foldedEqual(l->lastname(other), l->lastname(row))) {
                row.pairFirst = it->second;
                break;
            }
        }
        if (row.pairFirst == i) {
            firstOfPair.emplace(h, i);
        }
    }
    m_listing = std::move(l);
    return *m_listing;
}

ContactEntries clBrocker::getAllEntries() {
    const Listing& l = listing();
    ContactEntries entries;
    entries.reserve(l.rows.size());
    for (const Listing::Row& row : l.rows) {
        entries.push_back({row.text, row.oid});
    }
    return entries;
}

ContactEntries clBrocker::getEntriesByLetter(const QString& letter) {
    const Listing& l = listing();
    ContactEntries entries;
    for (const Listing::Row& row : l.rows) {
        if (!row.firstNull && l.firstname(row).startsWith(letter, Qt::CaseInsensitive)) {
            entries.push_back({row.text, row.oid});
        }
    }
    return entries;
}

ContactEntries clBrocker::getEntriesByCategory(const QString& category) {
    const Listing& l = listing();
    std::vector<bool> wanted(l.categories.size());
    for (std::size_t c = 0; c < l.categories.size(); ++c) {
        wanted[c] = !l.categories[c].null && foldedEqual(l.categories[c].name, category);
    }
    ContactEntries entries;
    for (const Listing::Row& row : l.rows) {
        if (wanted[std::size_t(row.category)]) {
            entries.push_back({row.text, row.oid});
        }
    }
    return entries;
}

clContact clBrocker::FindEntry(qint32 oid, const QString& text) {
    // The check of the names and the read of the row see one state of the file: a change
    // committed in between would show another contact than the entry's. A savepoint also
    // nests in a transaction that a caller holds on the connection.
    const auto run = [this](const QString& statement) {
        db::Command(m_connection, statement).Execute();
    };
    run(QStringLiteral("savepoint find_entry"));
    try {
        const clContact contact = findEntryInRead(oid, text);
        run(QStringLiteral("release find_entry"));
        return contact;
    } catch (...) {
        try {
            run(QStringLiteral("rollback to find_entry"));
            run(QStringLiteral("release find_entry"));
        } catch (const db::Error&) {
            // The first failure is the one to report.
        }
        throw;
    }
}

clContact clBrocker::findEntryInRead(qint32 oid, const QString& text) {
    const Listing& l = listing();
    int i = l.find(oid);
    if (i < 0 || l.rows[std::size_t(i)].text != text) {
        // The entry is older than the file: it stands for whatever now lists as it.
        i = -1;
        for (std::size_t j = 0; j < l.rows.size() && i < 0; ++j) {
            if (l.rows[j].text == text) {
                i = int(j);
            }
        }
    }
    if (i < 0) {
        return clContact();
    }
    return readByKey(l.rows[std::size_t(l.rows[std::size_t(i)].pairFirst)].oid);
}

clContact clBrocker::FindByKey(qint32 oid) {
    return readByKey(oid);
}

clBrocker::Version clBrocker::fileVersion() {
    db::Recordset rs;
    rs.Open(kDataVersion, m_connection);
    Version v;
    v.others = rs.Fields(0).Value().toLongLong();
    rs.Close();
    v.own = m_connection.totalChanges();
    return v;
}

clContact clBrocker::readByKey(qint32 oid) {
    db::Recordset rs;
    rs.Open(kByKey, m_connection, {oid});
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
    rs.Open(kCategories, m_connection);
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
    rs.Open(kPairTaken, m_connection,
            {firstname, lastname, exceptOid ? QVariant(*exceptOid) : QVariant()});
    const bool taken = rs.Fields(0).toInt() > 0;
    rs.Close();
    return taken;
}

void clBrocker::insertContact(const clContact& contact, qint32 categoryOid) {
    const OwnWrite noted{*this};
    contactrows::insert(m_connection, contact, categoryOid);
}

bool clBrocker::updateContact(const clContact& shown, const clContact& changed,
                              qint32 categoryOid) {
    const OwnWrite noted{*this};
    return contactrows::updateAsRead(m_connection, shown, changed, categoryOid);
}

bool clBrocker::deleteContact(const clContact& shown) {
    const OwnWrite noted{*this};
    return contactrows::deleteAsRead(m_connection, shown);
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
    rs.Open(statement, m_connection, parameters);
    ContactCollection contacts;
    if (!rs.Eof()) {
        const Columns columns(rs);
        while (!rs.Eof()) {
            // The key is unique unless the category table repeats a key; the first row
            // of such a contact stands.
            if (isKey(rs.Fields(columns.oid).Value())) {
                contacts.add(readContact(rs, columns));
            }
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
    return clContact::fromUtf8(rs.Fields(c.oid).toInt(), texts, rs.Fields(c.categoryKey).utf8());
}
