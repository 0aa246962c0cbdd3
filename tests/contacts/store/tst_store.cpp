/*
 * Drives the contact store, clBrocker, against real SQLite files in a temporary folder and checks
 * what it reads, finds, writes and refuses. Each test of the store starts with a fresh database
 * and an unopened broker, so a test can fill, alter or break the file before it calls
 * openBroker(). Rows are mostly written over separate connections, the way another program would,
 * and compared with what the broker returns. Further tests run the database tool as a process,
 * compare its demo data, and check how the data folder is chosen from the surroundings of the
 * program. Tests that depend on rights or disk limits of the machine skip themselves when the
 * condition cannot be set up.
 */
#include "DatabaseMaker.h"
#include "DemoContacts.h"
#include "contacts/store/clBrocker.h"
#include "platform/db/Command.h"
#include "platform/db/Error.h"
#include "platform/db/Recordset.h"
#include "platform/db/detail/ConnectionData.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <utility>

namespace {

// The seventeen text columns in the order of the program's insert.
const QStringList kTextColumns = {"firstname", "lastname", "street", "zip",   "city",     "country",
                                  "phone",     "handy",    "fax",    "email", "homepage", "icq",
                                  "aim",       "msn",      "yahoo",  "info",  "birthdate"};

// Reads one text of a record by its column name, so that tests can loop over the columns instead
// of naming each getter. It knows the seventeen text columns and "category".
QString valueOf(const clContact& c, const QString& column) {
    // Built once, on the first call. The lambdas capture nothing, which is what lets them convert
    // to plain function pointers.
    static const QHash<QString, QString (*)(const clContact&)> getters = {
        {"firstname", [](const clContact& x) { return x.firstname(); }},
        {"lastname", [](const clContact& x) { return x.lastname(); }},
        {"street", [](const clContact& x) { return x.street(); }},
        {"zip", [](const clContact& x) { return x.zip(); }},
        {"city", [](const clContact& x) { return x.city(); }},
        {"country", [](const clContact& x) { return x.country(); }},
        {"phone", [](const clContact& x) { return x.phone(); }},
        {"handy", [](const clContact& x) { return x.handy(); }},
        {"fax", [](const clContact& x) { return x.fax(); }},
        {"email", [](const clContact& x) { return x.email(); }},
        {"homepage", [](const clContact& x) { return x.homepage(); }},
        {"icq", [](const clContact& x) { return x.icq(); }},
        {"aim", [](const clContact& x) { return x.aim(); }},
        {"msn", [](const clContact& x) { return x.msn(); }},
        {"yahoo", [](const clContact& x) { return x.yahoo(); }},
        {"info", [](const clContact& x) { return x.info(); }},
        {"birthdate", [](const clContact& x) { return x.birthdate(); }},
        {"category", [](const clContact& x) { return x.category(); }},
    };
    // The column must be one of the keys above: for any other name value() gives a null pointer,
    // and that would be called.
    return getters.value(column)(c);
}

// Keeps the order of the collection, so a comparison without sorted() also checks the order in
// which the broker returned the rows.
QStringList firstnames(const ContactCollection& contacts) {
    QStringList names;
    for (const clContact& c : contacts) {
        names << c.firstname();
    }
    return names;
}

// Takes the list by value, so the caller's list stays as it is. Applied to both sides of a
// comparison where the order of the rows is not part of what is checked.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// Fingerprint of the whole content, taken before and after an operation to show that it changed no
// byte. A path that cannot be opened gives an empty array, so a file that is absent both times
// compares equal.
QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Asks for the key, the category and all seventeen texts one by one through the getters, and so
// does not lean on clContact::isEmpty(), which is under test itself. A failed search must give
// such a record.
bool isEmptyRecord(const clContact& c) {
    if (c.oid() != 0 || !c.category().isEmpty()) {
        return false;
    }
    for (const QString& column : kTextColumns) {
        if (!valueOf(c, column).isEmpty()) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The fixture for the store. A helper that uses QVERIFY or QCOMPARE leaves only itself when a
// check fails; the test that called it goes on unless it asks QTest::currentTestFailed().
class StoreTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls these two around every test function, and around every data row of a function
    // that has a _data partner, so no row sees what an earlier one wrote.
    void init();
    void cleanup();

    void newRecordIsEmpty();
    void settersChangeOnlyTheirOwnText();
    void malformedTextReadsWithReplacementCharacter();
    void emptyTableGivesEmptyResults();
    void readsEveryColumnIntoItsProperty();
    void contactWithoutCategoryIsNeverReturned();
    void nullTextColumnsReadAsEmpty();
    void collectionKeepsEngineOrderUnderDecimalKeys();

    void letterFilter_data();
    void letterFilter();
    void digitFirstLetterOnlyInAllAndCategory();
    void categoryFilter_data();
    void categoryFilter();

    void findContact_data();
    void findContact();
    void findContactWithEqualPairsTakesFirstRow();
    void editorStatementsOnSharedConnection();

    void categoriesInKeyOrder();
    void pairTaken_data();
    void pairTaken();
    void writesEveryColumn_data();
    void writesEveryColumn();
    void writesOnlyTheShownRow_data();
    void writesOnlyTheShownRow();
    void writeFailures_data();
    void writeFailures();
    void decodesLikeFromUtf8_data();
    void decodesLikeFromUtf8();
    void decodesGeneratedBytesLikeFromUtf8();
    void everyStoredCharacterComesBack();
    void oddRowsAreLeftOut_data();
    void oddRowsAreLeftOut();
    void entryReachesItsOwnRow_data();
    void entryReachesItsOwnRow();
    void equalPairsShowTheirFirstRow();
    void entryShownIsTheEntrysRow_data();
    void entryShownIsTheEntrysRow();
    void answersAsAFreshRead_data();
    void answersAsAFreshRead();
    void entriesMatchTheQueries();

    void dbOpenFailures_data();
    void dbOpenFailures();
    void twoInstancesShareTheFile();

    void demoDatabaseHoldsStoredForms();
    void demoDataIsDeterministic();
    void toolRefusesToOverwrite();
    void toolRejectsBadArguments_data();
    void toolRejectsBadArguments();

private:
    // Usable only between init() and cleanup(), since it goes through m_dir.
    QString databasePath() const { return m_dir->filePath("data/database"); }
    // Inserts through a connection of its own, the way another program would.
    qint32 insert(const QStringList& values, int categoryOid = 1);
    // Enough for tests that care about names and category only; insert() fills the other fifteen
    // text columns.
    qint32 insertNamed(const QString& first, const QString& last, int categoryOid = 1) {
        return insert({first, last}, categoryOid);
    }
    void run(const QString& statement);
    void openBroker();
    // Checks that the broker answers every list operation and every entry, the stale
    // ones given included, as a broker that reads the file afresh does.
    void compareWithFreshRead(const ContactEntries& stale);

    // Declared before the broker and therefore destroyed after it, so that the broker has let go
    // of the file before the folder is deleted. cleanup() keeps the same order.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<clBrocker> m_broker;
};

// Leaves a database without contacts but with the five categories, keyed 1 allgemein, 2 Familie, 3
// Freunde, 4 Arbeit and 5 Verein. The broker only gets the path here; opening is left to the test,
// because many of them must change the file first.
void StoreTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath("data"));
    dbtool::createDatabaseFile(databasePath());
    m_broker = std::make_unique<clBrocker>(databasePath());
}

// The broker goes first: its connection has the database open inside the folder that the second
// line removes.
void StoreTest::cleanup() {
    m_broker.reset();
    m_dir.reset();
}

// Kept apart from init() so that a test decides when the broker first looks at the file. An error
// while opening comes as an exception, not as a state.
void StoreTest::openBroker() {
    m_broker->DBopen();
    QCOMPARE(m_broker->getConnenction().State(), db::StateOpen);
}

// Values are matched to columns by position in kTextColumns, so the third is the street and the
// fifth the city: {"Anna", "Schmidt", "", "", "Aachen"} sets a city and leaves street and zip
// empty. The statement has eighteen placeholders, seventeen texts and the category key.
qint32 StoreTest::insert(const QStringList& values, int categoryOid) {
    db::Connection c;
    c.Open(databasePath());
    db::Command cmd(c, "insert into contacts (" + kTextColumns.join(", ") +
                           ", category_oid) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                           "?, ?, ?)");
    // A short list is allowed: positions beyond its end are bound as a null QString, since every
    // placeholder needs a value.
    for (int i = 0; i < kTextColumns.size(); ++i) {
        cmd.addParameter(i < values.size() ? values.at(i) : QString());
    }
    cmd.addParameter(categoryOid);
    cmd.Execute();
    // The new key is taken to be the highest one in the table. That holds because new rows are
    // numbered upwards and nothing else writes in between; a row with a negative key, as one test
    // adds, does not disturb it.
    db::Recordset rs;
    rs.Open("select max(contact_oid) from contacts", c);
    return rs.Fields(0).toInt();
}

// Runs a single statement on a connection that lives only for this call. Tests with several
// statements in one string split it at the semicolons and call this once for each.
void StoreTest::run(const QString& statement) {
    db::Connection c;
    c.Open(databasePath());
    db::Command(c, statement).Execute();
}

void StoreTest::newRecordIsEmpty() {
    QVERIFY(isEmptyRecord(clContact()));
    QVERIFY(clContact().isEmpty());
    // Any value makes a record something, the key alone or one text alone.
    clContact keyOnly;
    // A negative key counts as a key; zero alone stands for no row.
    keyOnly.setOid(-1);
    QVERIFY(!keyOnly.isEmpty());
    // Covers every text slot, the category included. A single blank is already a value, and
    // setting a null string must take the record all the way back to empty.
    for (int t = 0; t < clContact::TextCount; ++t) {
        clContact one;
        one.setText(clContact::Text(t), QStringLiteral(" "));
        QVERIFY2(!one.isEmpty(), qPrintable(QString::number(t)));
        one.setText(clContact::Text(t), QString());
        QVERIFY(one.isEmpty());
    }
}

void StoreTest::settersChangeOnlyTheirOwnText() {
    // The texts share one buffer; growing, shrinking and emptying one must leave the
    // others as they were.
    clContact c;
    // What each slot should hold now. A slot not yet set is absent here and gives a null string,
    // which compares equal to the empty text of the record.
    QHash<int, QString> expected;
    const QStringList values = {"Jürgen-Ägidius", "", "x", "Straße 5", "Österreich"};
    for (int round = 0; round < values.size(); ++round) {
        for (int t = 0; t < clContact::TextCount; ++t) {
            // Round 0 gives slots 0 to 4 the texts "Jürgen-Ägidius0", "1", "x2", "Straße 50" and
            // "Österreich1"; in round 1 slot 0 shrinks to "0" while slot 1 grows from "1" to "x1".
            // Shifting by the round makes each slot go through all lengths, and the added digit
            // tells slots with the same base text apart.
            const QString value = values.at((t + round) % values.size()) + QString::number(t % 3);
            c.setText(clContact::Text(t), value);
            expected[t] = value;
            // All slots are read back after each single change, so damage shows at the change that
            // caused it and not at the end.
            for (int k = 0; k < clContact::TextCount; ++k) {
                QCOMPARE(c.text(clContact::Text(k)), expected.value(k));
            }
        }
    }
    // Because of the digit no text in the loop was ever empty; this is the step that takes a text
    // down to nothing while others are stored.
    c.setCategory("");
    QCOMPARE(c.category(), QString(""));
    QCOMPARE(c.msn(), expected.value(clContact::Msn));
    c.setOid(-7);
    QCOMPARE(c.oid(), -7);
    QCOMPARE(c.firstname(), expected.value(clContact::Firstname));

    // A copy is independent of the original.
    clContact copy = c;
    // Writing to the copy must not reach the original, which a shared buffer would allow if it
    // were changed in place.
    copy.setFirstname("Anders");
    QCOMPARE(c.firstname(), expected.value(clContact::Firstname));
    QCOMPARE(copy.lastname(), c.lastname());
}

// SQLite stores the bytes of a blob cast to text as they are, so a row can hold text that is not
// UTF-8. Such a row must still be read, with the bad bytes marked.
void StoreTest::malformedTextReadsWithReplacementCharacter() {
    // Latin-1 bytes written by another program: "M\xFCller", and a cut-off sequence.
    run("insert into contacts (firstname, lastname, city, category_oid)"
        " values (cast(x'4DFC6C6C6572' as text), cast(x'C3' as text), 'Köln', 1)");
    openBroker();
    const ContactCollection all = m_broker->getAllContacts();
    QCOMPARE(all.count(), 1);
    // The byte FC can start no UTF-8 sequence and becomes one U+FFFD, after which decoding goes on
    // with the next byte. The lone C3 lacks its second byte and likewise gives exactly one.
    QCOMPARE(all.item(0).firstname(), QString("M") + QChar(QChar::ReplacementCharacter) + "ller");
    QCOMPARE(all.item(0).lastname(), QString(QChar(QChar::ReplacementCharacter)));
    // The other texts of the same row must not suffer from the broken ones.
    QCOMPARE(all.item(0).city(), QStringLiteral("Köln"));
    QCOMPARE(all.item(0).category(), QStringLiteral("allgemein"));
}

void StoreTest::emptyTableGivesEmptyResults() {
    openBroker();
    QVERIFY(m_broker->getAllContacts().isEmpty());
    QVERIFY(m_broker->getContactsByLetter("a").isEmpty());
    QVERIFY(m_broker->getContactsByCategory("allgemein").isEmpty());
    // A search without a match reports this through an empty record, not through an exception.
    QVERIFY(isEmptyRecord(m_broker->FindContact("Hans", "Müller")));
}

void StoreTest::readsEveryColumnIntoItsProperty() {
    // Every value different, so a column read into the wrong property shows.
    QStringList values;
    for (const QString& column : kTextColumns) {
        // Gives texts such as "FIRSTNAME-Wert ä": the column name makes each one unique, and the
        // umlaut takes them through the decoder's path for more than ASCII.
        values << column.toUpper() + "-Wert ä";
    }
    const qint32 oid = insert(values, 4);
    openBroker();

    const ContactCollection all = m_broker->getAllContacts();
    QCOMPARE(all.count(), 1);
    const clContact found = m_broker->FindContact(values.at(0), values.at(1));
    // The list and the single search are checked with the same loop, so a wrong order of columns
    // in either of them shows.
    for (const clContact& c : {all.item(0), found}) {
        QCOMPARE(c.oid(), oid);
        for (int i = 0; i < kTextColumns.size(); ++i) {
            QCOMPARE(valueOf(c, kTextColumns.at(i)), values.at(i));
        }
        // The contact was written with the key 4; the broker turns it into the name by way of the
        // category table.
        QCOMPARE(c.category(), QStringLiteral("Arbeit"));
    }
}

void StoreTest::contactWithoutCategoryIsNeverReturned() {
    // No category has the key 99, so this row finds no partner in the category table. It must stay
    // out of every answer, not appear with an empty category.
    insertNamed("Anna", "Waise", 99);
    insertNamed("Anton", "Normal", 2);
    openBroker();
    QCOMPARE(firstnames(m_broker->getAllContacts()), QStringList{"Anton"});
    QCOMPARE(firstnames(m_broker->getContactsByLetter("a")), QStringList{"Anton"});
    for (const QString& category : dbtool::categoryNames()) {
        QVERIFY(!firstnames(m_broker->getContactsByCategory(category)).contains("Anna"));
    }
    // The search by name follows the same rule as the lists: the row exists, yet the result has no
    // key.
    QCOMPARE(m_broker->FindContact("Anna", "Waise").oid(), 0);
}

void StoreTest::nullTextColumnsReadAsEmpty() {
    // Sets nothing but the category, so that all seventeen texts of the row are NULL.
    run("insert into contacts (category_oid) values (3)");
    run("insert into contacts (firstname, lastname, info, category_oid)"
        " values ('Nina', 'Null', null, 3)");
    openBroker();
    const ContactCollection all = m_broker->getAllContacts();
    QCOMPARE(all.count(), 2);
    const clContact& blank = all.item(0);
    QVERIFY(blank.oid() > 0);
    QVERIFY(!blank.isEmpty());  // a row, though every text is NULL
    for (const QString& column : kTextColumns) {
        QCOMPARE(valueOf(blank, column), QString(""));
    }
    QCOMPARE(blank.category(), QStringLiteral("Freunde"));

    QCOMPARE(m_broker->FindContact("Nina", "Null").info(), QString(""));
    // The row whose first name is NULL neither matches the letter nor disturbs the filter.
    QCOMPARE(firstnames(m_broker->getContactsByLetter("n")), QStringList{"Nina"});
    // A row without names has no list entry text to be found by.
    QCOMPARE(m_broker->FindContact("", "").oid(), 0);
}

// Keys in a collection are the decimal text of the contact's key, while the order stays the one in
// which the rows came.
void StoreTest::collectionKeepsEngineOrderUnderDecimalKeys() {
    run("insert into contacts (contact_oid, firstname, lastname, category_oid)"
        " values (-5, 'Negativ', 'Schlüssel', 1)");
    // Zora is inserted before Anton on purpose: an alphabetical order would swap them, and the
    // expected list would not match.
    const qint32 a = insertNamed("Zora", "Zuerst");
    const qint32 b = insertNamed("Anton", "Danach");
    openBroker();
    const ContactCollection all = m_broker->getAllContacts();
    QCOMPARE(all.count(), 3);
    QCOMPARE(firstnames(all), (QStringList{"Negativ", "Zora", "Anton"}));
    QCOMPARE(all.key(0), QStringLiteral("-5"));
    QCOMPARE(all.key(1), QString::number(a));
    QCOMPARE(all.key(2), QString::number(b));
    QVERIFY(all.find(QString::number(b)));
    QCOMPARE(all.find(QString::number(b))->lastname(), QStringLiteral("Danach"));
    // No contact has the key 0, and a search for it must give a null pointer and not some
    // neighbour.
    QVERIFY(!all.find("0"));

    // Only the exact spelling of a key finds it. Read loosely as a number, "-05" would hit the row
    // with the key -5.
    QVERIFY(!all.find("+5"));
    QVERIFY(!all.find("-05"));
    QCOMPARE(all.find("-5")->firstname(), QStringLiteral("Negativ"));

    // Adding happens on a copy because the collection from the broker is const here.
    ContactCollection copy = all;
    clContact again;
    again.setOid(-5);
    // The key -5 is lower than the last one in the collection, so comparing with the last key
    // alone would not notice the duplicate.
    QVERIFY(!copy.add(again));  // keys stay unique, also out of order
    clContact later;
    later.setOid(b + 1);
    QVERIFY(copy.add(later));
    QVERIFY(!copy.add(later));
    // Three rows from the database and the one accepted record; the two refused ones must leave no
    // trace.
    QCOMPARE(copy.count(), 4);
    QCOMPARE(copy.find(QString::number(b + 1))->oid(), b + 1);
}

// The letter is a prefix compared without regard to case, and each character in it stands for
// itself. The expected names are given in any order, as the test sorts both sides.
void StoreTest::letterFilter_data() {
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("a") << "a" << QStringList{"Anna", "anton", "a_b", "A%B"};
    QTest::newRow("A") << "A" << QStringList{"Anna", "anton", "a_b", "A%B"};
    QTest::newRow("ä") << "ä" << QStringList{"Ägidius", "ärmel"};
    QTest::newRow("Ä") << "Ä" << QStringList{"Ägidius", "ärmel"};
    QTest::newRow("ü") << "ü" << QStringList{"Ümit"};
    // An umlaut is a letter of its own: "u" finds Ulla and not Ümit, just as "ü" finds Ümit alone.
    QTest::newRow("u: no umlauts") << "u" << QStringList{"Ulla"};
    QTest::newRow("digit") << "4" << QStringList{"4711"};
    QTest::newRow("percent is plain") << "%" << QStringList{"%Prozent"};
    QTest::newRow("underscore is plain") << "_" << QStringList{"_Strich"};
    // In an SQL LIKE pattern the underscore would match any character, and "a_" would also find
    // Anna, anton and A%B.
    QTest::newRow("underscore after a") << "a_" << QStringList{"a_b"};
    QTest::newRow("percent after a") << "a%" << QStringList{"A%B"};
    QTest::newRow("backslash is plain") << "\\" << QStringList{"\\Rück"};
    QTest::newRow("apostrophe") << "'" << QStringList{"'Tick"};
    // More than one letter works the same way, so the filter compares a whole prefix and not just
    // the first character.
    QTest::newRow("two letters") << "AN" << QStringList{"Anna", "anton"};
    QTest::newRow("no contact") << "z" << QStringList{};
}

void StoreTest::letterFilter() {
    QFETCH(QString, letter);
    QFETCH(QStringList, expected);
    // Fourteen names for all rows of data. Bernd begins with none of the prefixes asked for and
    // must never show up.
    for (const char* name : {"Anna", "anton", "a_b", "A%B", "Ägidius", "ärmel", "Ümit", "Ulla",
                             "4711", "%Prozent", "_Strich", "\\Rück", "'Tick", "Bernd"}) {
        insertNamed(name, "Test");
    }
    openBroker();
    QCOMPARE(sorted(firstnames(m_broker->getContactsByLetter(letter))), sorted(expected));
}

// The window's letters run from a to z, so a contact whose name starts with a digit can be reached
// only through the full list or its category.
void StoreTest::digitFirstLetterOnlyInAllAndCategory() {
    insertNamed("4711", "Kölnisch", 3);
    insertNamed("Anna", "Alt", 3);
    openBroker();
    QVERIFY(firstnames(m_broker->getAllContacts()).contains("4711"));
    QVERIFY(firstnames(m_broker->getContactsByCategory("Freunde")).contains("4711"));
    // Asks for every letter in turn, as a digit could slip in under any one of them if the filter
    // compared loosely.
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        QVERIFY2(
            !firstnames(m_broker->getContactsByLetter(QString(QChar(letter)))).contains("4711"),
            &letter);
    }
}

// The name is compared without regard to case, umlauts included, and as plain text. A category
// without contacts and a name that is no category give the same empty list.
void StoreTest::categoryFilter_data() {
    QTest::addColumn<QString>("category");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("allgemein") << "allgemein" << QStringList{"Ada", "Dora"};
    QTest::newRow("Familie") << "Familie" << QStringList{"Bea"};
    QTest::newRow("letter case ignored") << "FAMILIE" << QStringList{"Bea"};
    QTest::newRow("no contacts") << "Verein" << QStringList{};
    QTest::newRow("unknown category") << "Nachbarn" << QStringList{};
    QTest::newRow("umlaut category") << "Bürö" << QStringList{"Cem"};
    QTest::newRow("umlaut category, other case") << "BÜRÖ" << QStringList{"Cem"};
    // As a pattern this would match every category and return all four contacts.
    QTest::newRow("percent is no pattern") << "%" << QStringList{};
}

void StoreTest::categoryFilter() {
    QFETCH(QString, category);
    QFETCH(QStringList, expected);
    // Keys 1 to 5 are taken by the categories from init(), so the one with umlauts gets 6.
    run("insert into category (category_oid, category) values (6, 'Bürö')");
    insertNamed("Ada", "Eins", 1);
    insertNamed("Bea", "Zwei", 2);
    insertNamed("Cem", "Drei", 6);
    insertNamed("Dora", "Vier", 1);
    openBroker();
    const ContactCollection found = m_broker->getContactsByCategory(category);
    QCOMPARE(firstnames(found), expected);  // in the engine's (insert) order
    for (const clContact& c : found) {
        // The record carries the stored spelling and not the one asked for: "FAMILIE" returns
        // contacts whose category reads "Familie". Hence both sides are folded.
        QCOMPARE(c.category().toCaseFolded(), category.toCaseFolded());
    }
}

// Each row searches the same eight contacts. The street serves to tell which of them was found,
// since the names of the answer may be spelled otherwise than the names asked for.
void StoreTest::findContact_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("expectedStreet");  // empty: no contact found
    QTest::newRow("exact") << "Hans"
                           << "Müller"
                           << "Weg 1";
    QTest::newRow("letter case and umlaut") << "hans"
                                            << "MÜLLER"
                                            << "Weg 1";
    QTest::newRow("umlaut first letter") << "änne"
                                         << "ÖZTÜRK"
                                         << "Weg 2";
    // The capital ẞ in the search has to meet the small ß in the stored name.
    QTest::newRow("sharp s") << "Jörg"
                             << "WEIẞ"
                             << "Weg 3";
    QTest::newRow("apostrophe") << "Sean"
                                << "o'brien"
                                << "Weg 4";
    QTest::newRow("quotation marks") << "Der \"Chef\""
                                     << "„Müller“"
                                     << "Weg 5";
    QTest::newRow("percent is plain") << "100%"
                                      << "Sicher"
                                      << "Weg 6";
    // Taken as a pattern, "1%" would match the stored first name "100%".
    QTest::newRow("percent matches nothing else") << "1%"
                                                  << "Sicher"
                                                  << "";
    // Taken as a pattern, "A_a" would match the stored first name "Aba", whose last name is the
    // same "B".
    QTest::newRow("underscore is plain") << "A_a"
                                         << "B"
                                         << "";
    QTest::newRow("double names") << "hans-peter"
                                  << "Müller-Lüdenscheidt"
                                  << "Weg 7";
    // Case folding does not turn ü into ue, so the two spellings are different names.
    QTest::newRow("umlaut is not its spelling") << "Hans"
                                                << "Mueller"
                                                << "";
    // An empty last name is compared like any other value and is no wildcard for the contacts
    // named Hans.
    QTest::newRow("first name alone") << "Hans"
                                      << ""
                                      << "";
    QTest::newRow("no match") << "Niemand"
                              << "Nirgends"
                              << "";
    QTest::newRow("names swapped") << "Müller"
                                   << "Hans"
                                   << "";
}

void StoreTest::findContact() {
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, expectedStreet);
    insert({"Hans", "Müller", "Weg 1"});
    insert({"Änne", "Öztürk", "Weg 2"});
    insert({"Jörg", "Weiß", "Weg 3"});
    insert({"Sean", "O'Brien", "Weg 4"});
    insert({"Der \"Chef\"", "„Müller“", "Weg 5"});
    insert({"100%", "Sicher", "Weg 6"});
    insert({"Hans-Peter", "Müller-Lüdenscheidt", "Weg 7"});
    insert({"Aba", "B", "Weg 8"});
    openBroker();
    const clContact c = m_broker->FindContact(first, last);
    // First the record's own notion of empty, then, when nothing was expected, each field by
    // itself, so that no remnant of a near match stays in the answer.
    QCOMPARE(c.isEmpty(), expectedStreet.isEmpty());
    if (expectedStreet.isEmpty()) {
        QVERIFY(isEmptyRecord(c));
    } else {
        QCOMPARE(c.street(), expectedStreet);
        QVERIFY(c.oid() > 0);
        QCOMPARE(c.category(), QStringLiteral("allgemein"));
    }
}

// All three rows fold to the same pair, and the name searched for is spelled like none of them.
// The row with the lowest key has to win each time, or the same search could show different
// people.
void StoreTest::findContactWithEqualPairsTakesFirstRow() {
    const qint32 first = insert({"Hans", "Müller", "Erste Straße"});
    insert({"HANS", "müller", "Zweite Straße"});
    insert({"Hans", "Müller", "Dritte Straße"});
    openBroker();
    const clContact c = m_broker->FindContact("hans", "Müller");
    QCOMPARE(c.oid(), first);
    QCOMPARE(c.street(), QStringLiteral("Erste Straße"));
    QCOMPARE(m_broker->getAllContacts().count(), 3);  // the database does not refuse equal pairs
}

// The connection that the broker hands out is meant for use by others too: what is written over it
// must be visible in the broker's next answer without reopening.
void StoreTest::editorStatementsOnSharedConnection() {
    // Inserts, updates and deletes run as commands on the broker's connection; names with
    // apostrophes and quotation marks are values like any other.
    openBroker();
    db::Connection& conn = m_broker->getConnenction();
    const QString first = "Renée \"Rennie\"";
    const QString last = "D'Angelo-O'Neil";
    db::Command insert(conn,
                       "insert into contacts (firstname, lastname, street, zip, city, country,"
                       " phone, handy, fax, email, homepage, icq, aim, msn, yahoo, info,"
                       " birthdate, category_oid) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?, ?, ?, ?)");
    // The placeholders are filled by position: two names, fifteen empty texts and the category
    // make up the eighteen.
    insert.addParameter(first).addParameter(last);
    for (int i = 0; i < 15; ++i) {
        insert.addParameter(QString(""));
    }
    insert.addParameter(5);
    // Execute() returns the number of rows the statement changed, which this test uses to see that
    // just one row was hit each time.
    QCOMPARE(insert.Execute(), 1);
    QCOMPARE(m_broker->FindContact(first, last).category(), QStringLiteral("Verein"));
    QCOMPARE(firstnames(m_broker->getContactsByLetter("r")), QStringList{first});

    // Named parameters may be set in any order. casefold is not a function that SQLite has by
    // itself, so this statement runs only on a connection that provides it.
    db::Command update(conn,
                       "update contacts set city = :city where casefold(firstname) ="
                       " casefold(:first) and casefold(lastname) = casefold(:last)");
    // Upper case turns é into É; only folding that knows more than ASCII letters brings the two
    // together again.
    update.setParameter("city", "Köln").setParameter("first", first.toUpper());
    update.setParameter("last", last);
    QCOMPARE(update.Execute(), 1);
    QCOMPARE(m_broker->FindContact(first, last).city(), QStringLiteral("Köln"));

    // This comparison is exact, so the names must be bound precisely as they were stored,
    // apostrophes included.
    db::Command del(conn, "delete from contacts where firstname = ? and lastname = ?");
    del.addParameter(first).addParameter(last);
    QCOMPARE(del.Execute(), 1);
    QVERIFY(m_broker->getAllContacts().isEmpty());
    // None of the statements may have closed the connection or left it in another state.
    QCOMPARE(conn.State(), db::StateOpen);
}

namespace {

// The texts in the order of clContact's properties, with the column each is stored in.
const QStringList kPropertyColumns = {
    "firstname", "lastname", "street", "zip",       "city", "country", "phone", "handy", "fax",
    "email",     "homepage", "info",   "birthdate", "icq",  "aim",     "yahoo", "msn"};

// The row of this key as another program reads it: "first|last|city", "" when gone.
QString rowState(const QString& path, qint32 oid) {
    // A connection of its own sees only what has been committed, so the answer does not depend on
    // what the broker still holds in memory.
    db::Connection c;
    c.Open(path);
    db::Recordset rs;
    rs.Open("select firstname, lastname, city from contacts where contact_oid=?", c, {oid});
    QString state;
    if (!rs.Eof()) {
        state =
            rs.Fields(0).toString() + '|' + rs.Fields(1).toString() + '|' + rs.Fields(2).toString();
    }
    rs.Close();
    return state;
}

// QString::fromUtf8 drops a byte-order mark at the very start; the store keeps it as a
// character of the text. An ASCII byte in front keeps fromUtf8 from seeing a mark.
QString expectedDecoding(const QByteArray& bytes) {
    // The x is cut off again with mid(1). For the bytes EF BB BF the result is the single
    // character U+FEFF, where fromUtf8 on the bare bytes would give an empty string.
    return QString::fromUtf8(QByteArray("x") + bytes).mid(1);
}

// The record's decoder over every text slot: alone, behind ASCII (the decoder starts in
// the middle then), and between other texts.
void checkDecoding(const QByteArray& bytes) {
    // Qt's own decoder sets the standard here, and the record has to agree with it for good and
    // for broken bytes alike.
    const QString expected = expectedDecoding(bytes);
    // Held in a variable because the array below stores only views: a temporary would be gone
    // before fromUtf8 reads its bytes.
    const QByteArray behindAscii = "Ann" + bytes;
    // Starts with all views empty, so the slots not set here stand for empty texts.
    std::array<QByteArrayView, clContact::TextCount> texts{};
    texts[clContact::Firstname] = bytes;
    texts[clContact::Lastname] = behindAscii;
    texts[clContact::Info] = bytes;
    texts[clContact::Category] = bytes;
    const clContact c = clContact::fromUtf8(1, texts);
    QCOMPARE(c.firstname(), expected);
    QCOMPARE(c.lastname(), expectedDecoding(behindAscii));
    QCOMPARE(c.info(), expected);
    QCOMPARE(c.category(), expected);
    // A slot between the filled ones must stay empty, which shows that no bytes ran over from one
    // text into the next.
    QCOMPARE(c.street(), QString());
}

// How a row's texts are written by another program: the exact bytes, as text.
QString hexText(const QByteArray& bytes) {
    // The bytes travel as hex digits, so the statement itself stays ASCII. A QString could not
    // carry bytes that are not valid UTF-8 into the statement.
    return "cast(x'" + QString::fromLatin1(bytes.toHex()) + "' as text)";
}

// The text of a list entry: both names with a no-break space between them. As a name may contain
// that character too, the text alone does not always tell where the first name ends, which is why
// entries carry the key as well.
QString entryOf(const QString& first, const QString& last) {
    return first + QChar(0x00A0) + last;
}

// Puts text and key of each entry into one string, such as the names followed by "#3", so that one
// comparison covers content, key and order.
QStringList texts(const ContactEntries& entries) {
    QStringList list;
    for (const ContactEntry& e : entries) {
        list << e.text + "#" + QString::number(e.oid);
    }
    return list;
}

// Joins the key, the seventeen texts and the category, so that comparing two records takes one
// QCOMPARE and a failure prints both in full.
QString describe(const clContact& c) {
    QStringList parts{QString::number(c.oid())};
    for (const QString& column : kTextColumns) {
        parts << valueOf(c, column);
    }
    parts << c.category();
    return parts.join('|');
}

}  // namespace

void StoreTest::categoriesInKeyOrder() {
    // The keys 10, 0 and -3 are added out of order. Sorted as numbers they give -3, 0, 1 to 5, 10;
    // sorted as text, 10 would come before 2.
    run("insert into category (category_oid, category) values (10, 'Zehn ä')");
    run("insert into category (category_oid, category) values (0, 'Null')");
    run("insert into category (category_oid, category) values (-3, 'Minus')");
    openBroker();
    QStringList got;
    for (const Category& c : m_broker->getCategories()) {
        got << QString::number(c.oid) + '=' + c.name;
    }
    QCOMPARE(got, (QStringList{"-3=Minus", "0=Null", "1=allgemein", "2=Familie", "3=Freunde",
                               "4=Arbeit", "5=Verein", "10=Zehn ä"}));

    // By position: other programs may name the name column otherwise.
    run("drop table category");
    // The first column is read as the key and the second as the name; the third must be ignored.
    run("create table category (category_oid integer primary key, category text, extra text)");
    run("insert into category values (7, 'Sieben', 'nicht gelesen')");
    QCOMPARE(m_broker->getCategories().size(), 1);
    QCOMPARE(m_broker->getCategories().first().name, QStringLiteral("Sieben"));
    QCOMPARE(m_broker->getCategories().first().oid, 7);

    // Keys another program's table allows but no contact could carry are left out.
    run("drop table category");
    // Without a declared type a column takes values of any kind, so the rows below can hold keys
    // that are text, NULL or out of range.
    run("create table category (category_oid, category text)");
    for (const char* row :
         {"('x', 'Text')", "(null, 'Leer')", "(5000000000, 'Groß')", "(-2147483649, 'Klein')",
          "(9, null)", "(' 8 ', 'Acht')", "(2147483647, 'Größte')"}) {
        // A key must be a whole number that fits 32 bits. 5000000000 and -2147483649 lie outside,
        // 'x' is no number and NULL is nothing, so four of the seven rows are dropped. A NULL name
        // is no reason to drop a row; it reads as empty.
        run(QStringLiteral("insert into category values ") + row);
    }
    got.clear();
    for (const Category& c : m_broker->getCategories()) {
        got << QString::number(c.oid) + '=' + c.name;
    }
    // The order is that of the stored values: SQLite puts numbers before text, so ' 8 ', which is
    // text but reads as 8, comes after 2147483647.
    QCOMPARE(got, (QStringList{"9=", "2147483647=Größte", "8=Acht"}));
}

// Whether a pair of names is already in use, with one row that may be left out of the search, as
// is needed when a contact is saved under the name it has.
void StoreTest::pairTaken_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("except");  // "", "own" (the Hans Müller row) or "other"
    QTest::addColumn<bool>("taken");
    QTest::newRow("exact") << "Hans"
                           << "Müller"
                           << "" << true;
    QTest::newRow("letter case, umlauts") << "hans"
                                          << "MÜLLER"
                                          << "" << true;
    // The stored names are " Jörg " and "Weiß  "; blanks around them do not make a different name
    // here.
    QTest::newRow("stored with blanks around") << "Jörg"
                                               << "weiß"
                                               << "" << true;
    QTest::newRow("own row excepted") << "Hans"
                                      << "Müller"
                                      << "own" << false;
    // Leaving out the row of Jörg does not help, as the row of Hans Müller still holds the pair.
    QTest::newRow("another row excepted") << "Hans"
                                          << "Müller"
                                          << "other" << true;
    // The row without names is in the table, yet two empty names do not count as taken by it.
    QTest::newRow("empty names against NULL names") << ""
                                                    << ""
                                                    << "" << false;
    QTest::newRow("apostrophe and percent") << "o'neil"
                                            << "100%"
                                            << "" << true;
    QTest::newRow("percent is no pattern") << "o'neil"
                                           << "1%"
                                           << "" << false;
    QTest::newRow("names swapped") << "Müller"
                                   << "Hans"
                                   << "" << false;
    QTest::newRow("a prefix only") << "Hans"
                                   << "Müll"
                                   << "" << false;
    QTest::newRow("umlaut is not its spelling") << "Hans"
                                                << "Mueller"
                                                << "" << false;
}

void StoreTest::pairTaken() {
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, except);
    QFETCH(bool, taken);
    const qint32 own = insertNamed("Hans", "Müller");
    const qint32 other = insertNamed(" Jörg ", "Weiß  ");
    insertNamed("O'Neil", "100%");
    run("insert into contacts (category_oid) values (1)");
    openBroker();
    // Without an exception the optional stays empty. Any number passed in its place would be a
    // possible key, as keys may be zero or negative.
    const std::optional<qint32> exceptOid = except == "own"     ? std::optional<qint32>(own)
                                            : except == "other" ? std::optional<qint32>(other)
                                                                : std::nullopt;
    QCOMPARE(m_broker->isPairTaken(first, last, exceptOid), taken);
}

void StoreTest::writesEveryColumn_data() {
    QTest::addColumn<bool>("update");
    QTest::newRow("insert") << false;
    QTest::newRow("update") << true;
}

void StoreTest::writesEveryColumn() {
    QFETCH(bool, update);
    // The target of the update, and for the insert a bystander that lets the query below tell the
    // new row from the old one.
    const qint32 existing = insert({"Alt", "Name", "Alte Straße"}, 2);
    openBroker();

    // Every value different, so a text bound to the wrong column shows; the characters
    // that could break a statement are values like any other.
    clContact c;
    for (int t = 0; t < kPropertyColumns.size(); ++t) {
        // Gives texts such as "FIRSTNAME-Wert ä ' \" % ?1". The apostrophe would end an SQL
        // literal and ?1 would be a parameter if the text were ever pasted into the statement.
        c.setText(clContact::Text(t), kPropertyColumns.at(t).toUpper() + "-Wert ä ' \" % ?1");
    }
    c.setCategory("Verein");  // the name is not written; the key is
    c.setOid(999);            // nor is the key of the record
    if (update) {
        // The record as it was read names the row to change, the second one brings the new texts
        // and the number is the key of the new category.
        QVERIFY(m_broker->updateContact(m_broker->FindContact("Alt", "Name"), c, 4));
    } else {
        m_broker->insertContact(c, 4);
    }

    // Reads the result back on another connection and past the broker, so an error made both in
    // writing and in reading cannot cancel itself out.
    const QVariantList row = [&] {
        db::Connection other;
        other.Open(databasePath());
        db::Recordset rs;
        rs.Open("select contact_oid, category_oid, " + kPropertyColumns.join(", ") +
                    " from contacts where contact_oid" + (update ? "=?" : "<>?"),
                other, {existing});
        QVariantList values;
        for (int i = 0; i < rs.fieldCount(); ++i) {
            values << rs.Fields(i).Value();
        }
        rs.MoveNext();
        if (!rs.Eof()) {
            values.clear();  // more than one row written
        }
        return values;
    }();
    // Two keys and seventeen texts. A missing row, as well as a second one that made the lambda
    // clear the list, gives another size and ends the test here.
    QCOMPARE(row.size(), kPropertyColumns.size() + 2);
    if (update) {
        QCOMPARE(row.at(0).toInt(), existing);
    } else {
        // The database hands out the key of a new row; the 999 in the record has no say.
        QVERIFY(row.at(0).toInt() != 999);
    }
    QCOMPARE(row.at(1).toInt(), 4);
    for (int t = 0; t < kPropertyColumns.size(); ++t) {
        // The two keys come first in the query, so text number t stands at t + 2.
        QCOMPARE(row.at(t + 2).toString(), c.text(clContact::Text(t)));
    }
    QCOMPARE(m_broker->getAllContacts().count(), update ? 1 : 2);
    const clContact back = m_broker->FindContact(c.firstname(), c.lastname());
    // The key 4 was passed, so the contact must show Arbeit and not the Verein that the record
    // claimed.
    QCOMPARE(back.category(), QStringLiteral("Arbeit"));
    QCOMPARE(back.info(), c.info());
}

// An update or delete may touch the row only while it still reads as it did when it was shown.
// Each row of data is set up at the key 3, then changed by another program, and says whether the
// write must go through.
void StoreTest::writesOnlyTheShownRow_data() {
    QTest::addColumn<QString>("operation");      // "update" or "delete"
    QTest::addColumn<QString>("storedNames");    // SQL values of firstname, lastname
    QTest::addColumn<QStringList>("meanwhile");  // what another program runs
    QTest::addColumn<bool>("written");

    // Names no key: with rows 1 and 2 left and no autoincrement, SQLite gives the new row the key
    // 3 that was just freed.
    const QString reuse =
        "insert into contacts (firstname, lastname, city, category_oid)"
        " values ('Zoe', 'Zander', 'Zell', 1)";
    const QString gone = "delete from contacts where contact_oid=3";
    const auto set = [](const QString& assignment) {
        return QStringList{"update contacts set " + assignment + " where contact_oid=3"};
    };
    for (const char* op : {"update", "delete"}) {
        const QString o = QString::fromLatin1(op);
        // Whatever the names hold, the row as read is the row written.
        QTest::addRow("%s: plain names", op) << o << "'Hans', 'Meier'" << QStringList{} << true;
        QTest::addRow("%s: blanks around the stored names", op)
            << o << "' Hans ', 'Meier  '" << QStringList{} << true;
        QTest::addRow("%s: NULL names", op) << o << "null, null" << QStringList{} << true;
        QTest::addRow("%s: no-break space inside a name", op)
            << o << "'Anne' || char(160) || 'Marie', 'Meier'" << QStringList{} << true;
        QTest::addRow("%s: bytes that are no UTF-8", op)
            << o << "cast(x'4DFC6C6C6572' as text), 'Meier'" << QStringList{} << true;
        QTest::addRow("%s: a name stored as a number", op)
            << o << "4711, 'Meier'" << QStringList{} << true;
        // The row was written again but reads the same: the city has its old value, and street was
        // NULL before. What counts is the content, not whether someone wrote.
        QTest::addRow("%s: a column written with the value it held", op)
            << o << "'Hans', 'Meier'" << set("city='Celle', street=null") << true;
        // Anything else at key 3 is not the row that was shown.
        QTest::addRow("%s: city and phone changed", op)
            << o << "'Hans', 'Meier'" << set("city='Ulm', phone='0731-1'") << false;
        QTest::addRow("%s: city emptied", op)
            << o << "'Hans', 'Meier'" << set("city=null") << false;
        QTest::addRow("%s: a no-break space added to the note", op)
            << o << "'Hans', 'Meier'" << set("info=char(160)") << false;
        QTest::addRow("%s: a trailing blank added to the street", op)
            << o << "'Hans', 'Meier'" << set("street=' '") << false;
        QTest::addRow("%s: birthdate changed", op)
            << o << "'Hans', 'Meier'" << set("birthdate='1.2.1970'") << false;
        // The category belongs to what the user saw, so moving the contact there is a change like
        // any other.
        QTest::addRow("%s: moved to another category", op)
            << o << "'Hans', 'Meier'" << set("category_oid=2") << false;
        QTest::addRow("%s: key reused", op)
            << o << "'Hans', 'Meier'" << QStringList{gone, reuse} << false;
        QTest::addRow("%s: row gone", op) << o << "'Hans', 'Meier'" << QStringList{gone} << false;
        QTest::addRow("%s: renamed", op)
            << o << "'Hans', 'Meier'" << set("lastname='Maier'") << false;
        // Unlike the search by name, this comparison is exact: HANS for Hans means that another
        // program changed the row.
        QTest::addRow("%s: other letter case", op)
            << o << "'Hans', 'Meier'" << set("firstname='HANS'") << false;
        QTest::addRow("%s: a blank added", op)
            << o << "'Hans', 'Meier'" << set("firstname='Hans '") << false;
        // NULL and the empty text look the same in a record, so going from one to the other is no
        // change for the user. The next row takes the opposite direction.
        QTest::addRow("%s: NULL name made empty", op)
            << o << "null, 'Meier'" << set("firstname=''") << true;
        QTest::addRow("%s: empty name made NULL", op)
            << o << "'', 'Meier'" << set("firstname=null") << true;
    }
}

void StoreTest::writesOnlyTheShownRow() {
    QFETCH(QString, operation);
    QFETCH(QString, storedNames);
    QFETCH(QStringList, meanwhile);
    QFETCH(bool, written);
    // As another program may declare the key: without autoincrement a deleted key is
    // handed to the next new row.
    run("drop table contacts");
    run("create table contacts (contact_oid integer primary key, firstname text, lastname"
        " text, street text, zip text, city text, country text, phone text, handy text,"
        " fax text, email text, homepage text, icq text, aim text, msn text, yahoo text,"
        " info text, birthdate text, category_oid integer)");
    insert({"Anna", "Schmidt", "", "", "Aachen"});
    insert({"Bernd", "Becker", "", "", "Bonn"});
    // The names are pasted in as SQL expressions, because values such as NULL or the cast of raw
    // bytes cannot be bound as text.
    run("insert into contacts (contact_oid, firstname, lastname, city, category_oid) values (3, " +
        storedNames + ", 'Celle', 1)");
    openBroker();
    const ContactCollection all = m_broker->getAllContacts();
    QVERIFY(all.find("3"));
    // A copy of the record as it was shown, taken before the other program comes in. It is what
    // the broker later compares with the row.
    const clContact shown = *all.find("3");

    db::Connection other;
    other.Open(databasePath());
    for (const QString& statement : meanwhile) {
        db::Command(other, statement).Execute();
    }
    // Taken after the other program has finished: when the broker declines to write, the row must
    // stay as that program left it.
    const QString before = rowState(databasePath(), 3);

    clContact changed;
    changed.setFirstname("Neu");
    changed.setLastname("Name");
    changed.setCity("Neustadt");
    // Both calls report by their return value whether the shown row was there to be written; a row
    // that has changed is not an error.
    const bool done = operation == "update" ? m_broker->updateContact(shown, changed, 2)
                                            : m_broker->deleteContact(shown);
    QCOMPARE(done, written);
    if (written) {
        // An updated row reads "Neu|Name|Neustadt"; a deleted one gives an empty string because
        // rowState() finds no row.
        QCOMPARE(rowState(databasePath(), 3),
                 operation == "update" ? QStringLiteral("Neu|Name|Neustadt") : QString());
    } else {
        QCOMPARE(rowState(databasePath(), 3), before);
    }
    // The neighbours are checked each time, so a condition that is too wide shows even if the row
    // itself is right.
    QCOMPARE(rowState(databasePath(), 1), QStringLiteral("Anna|Schmidt|Aachen"));
    QCOMPARE(rowState(databasePath(), 2), QStringLiteral("Bernd|Becker|Bonn"));
}

// For each operation a fault, the engine's code and the sentence the user gets to read.
void StoreTest::writeFailures_data() {
    QTest::addColumn<QString>("operation");  // insert, update, delete
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");

    const QString notOurs = "Die Datei ist keine Kontaktdatenbank oder sie ist beschädigt. ";
    for (const char* op : {"insert", "update", "delete"}) {
        const bool deleting = QByteArray(op) == "delete";
        QTest::addRow("%s, locked by a second connection", op)
            << op << "locked" << int(db::Error::Busy)
            << "Die Datei wird gerade von einem anderen Programm benutzt.";
        // This fault and the folder protected by its mode reach the engine as different codes,
        // CantOpen and ReadOnly, yet the user must read the same sentence.
        QTest::addRow("%s, folder made immutable", op)
            << op << "immutable folder" << int(db::Error::CantOpen)
            << "Der Ordner der Datei ist schreibgeschützt.";
        QTest::addRow("%s, file made immutable while open", op)
            << op << "immutable file" << int(db::Error::IoErr) << "Die Datei ist schreibgeschützt.";
        QTest::addRow("%s, folder write-protected by its mode", op)
            << op << "read-only folder" << int(db::Error::ReadOnly)
            << "Der Ordner der Datei ist schreibgeschützt.";
        QTest::addRow("%s, disk full", op) << op << "full" << int(db::Error::Full)
                                           << "Auf dem Datenträger ist kein Platz mehr frei.";
        // The unique index cannot stand in the way of a delete, and the two faults in the schema
        // are likewise tried with insert and update only.
        if (!deleting) {
            QTest::addRow("%s, column dropped by another program", op)
                << op << "no icq" << int(db::Error::Generic) << notOurs + "Die Spalte „icq“ fehlt.";
            QTest::addRow("%s, table dropped by another program", op)
                << op << "no contacts" << int(db::Error::Generic)
                << notOurs + "Die Tabelle „contacts“ fehlt.";
            // Any other refusal names the engine's code.
            QTest::addRow("%s, a unique index of another program", op)
                << op << "unique" << 19 << "Die Datenbank meldet einen Fehler (Fehlercode 19).";
        }
    }
}

void StoreTest::writeFailures() {
    QFETCH(QString, operation);
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, reason);

    // Set up before the rows are inserted and the broker opens, so that these steps already run
    // with the small disk in place.
    std::unique_ptr<testing::SmallDisk> disk;
    if (fault == "full") {
        disk = std::make_unique<testing::SmallDisk>(m_dir->filePath("data"), 256);
        // Whether such a disk can be made depends on the rights of the process; without them the
        // row is skipped and not counted as a failure.
        if (!disk->failure().isEmpty()) {
            QSKIP(qPrintable(disk->failure()));
        }
    }
    insert({"Hans", "Müller", "Weg 1"});
    insert({"Bernd", "Becker", "Weg 2"});
    openBroker();
    // Read while all is well: update and delete need the record as it was shown, and a fault may
    // prevent reading it later.
    const clContact shown = m_broker->FindContact("Hans", "Müller");
    QVERIFY(!shown.isEmpty());
    clContact values;
    values.setFirstname("Neu");
    // The second contact is a Becker as well, so with the unique index on the last name both
    // insert and update run into it.
    values.setLastname("Becker");
    // Every ß takes two bytes in UTF-8, which makes 6000 bytes in all.
    values.setStreet(QString(3000, QChar(u'ß')));  // more than a page's free space

    db::Connection other;
    other.Open(databasePath());
    std::unique_ptr<testing::ImmutableFlag> immutable;
    std::unique_ptr<testing::BrokenDataFolder> readOnly;
    if (fault == "locked") {
        // The open transaction holds the lock until the rollback further down.
        db::Command(other, "begin exclusive").Execute();
        // Keeps the wait for the lock to a tenth of a second, as it cannot become free during the
        // attempt.
        m_broker->getConnenction().setBusyTimeout(100);
    } else if (fault.startsWith("immutable")) {
        immutable = std::make_unique<testing::ImmutableFlag>(
            fault == "immutable file" ? databasePath() : m_dir->filePath("data"));
        if (!immutable->failure().isEmpty()) {
            QSKIP(qPrintable(immutable->failure()));
        }
    } else if (fault == "read-only folder") {
        readOnly = std::make_unique<testing::BrokenDataFolder>(m_dir->filePath("data"), "database",
                                                               testing::Breakage::FolderReadOnly);
        if (!readOnly->failure().isEmpty()) {
            QSKIP(qPrintable(readOnly->failure()));
        }
    } else if (fault == "full") {
        QVERIFY(disk->fill());
    } else if (fault == "no icq") {
        db::Command(other, "alter table contacts drop column icq").Execute();
    } else if (fault == "no contacts") {
        db::Command(other, "drop table contacts").Execute();
    } else if (fault == "unique") {
        db::Command(other, "create unique index by_lastname on contacts (lastname)").Execute();
    }
    // Taken only now because some faults, such as the dropped column, change the file themselves.
    // From here on nothing may.
    const QByteArray before = fileHash(databasePath());

    // One call for both rounds: it has to throw while the fault lasts and to succeed after it is
    // gone. A failed QVERIFY in here leaves the lambda only.
    const auto attempt = [&] {
        if (operation == "insert") {
            m_broker->insertContact(values, 1);
        } else if (operation == "update") {
            QVERIFY(m_broker->updateContact(shown, values, 1));
        } else {
            QVERIFY(m_broker->deleteContact(shown));
        }
    };
    // The checks in the catch block do not run when nothing is thrown, so the flag is needed to
    // notice a write that went through in spite of the fault.
    bool thrown = false;
    try {
        attempt();
    } catch (const db::Error& e) {
        thrown = true;
        QCOMPARE(e.code(), code);
        QCOMPARE(clBrocker::userReason(e), reason);
        QCOMPARE(e.path(), QFileInfo(databasePath()).absoluteFilePath());
    }
    QVERIFY(thrown);
    QCOMPARE(fileHash(databasePath()), before);
    // A failed write does not cost the connection, which is what the second attempt relies on.
    QCOMPARE(m_broker->getConnenction().State(), db::StateOpen);

    // Once the fault is gone, the same call goes through on the same connection.
    if (fault == "locked") {
        db::Command(other, "rollback").Execute();
    } else if (fault.startsWith("immutable")) {
        immutable.reset();
    } else if (fault == "read-only folder") {
        readOnly.reset();
    } else if (fault == "full") {
        disk->unfill();
    } else {
        // The dropped column, the dropped table and the index are not undone, so there is nothing
        // to try again.
        return;
    }
    // The record read at the start still fits its row, since the failed attempt changed nothing.
    attempt();
    // From two contacts an insert makes three, an update keeps two and a delete leaves one.
    QCOMPARE(m_broker->getAllContacts().count(), operation == "insert"   ? 3
                                                 : operation == "update" ? 2
                                                                         : 1);
}

// Only the bytes are given; checkDecoding() works out the expected text with Qt. The rows cover
// byte-order marks, sequences cut short and forms that UTF-8 forbids.
void StoreTest::decodesLikeFromUtf8_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("mark alone") << QByteArray("\xEF\xBB\xBF");
    // The literal is split because a hex escape takes in all hex digits that follow: joined
    // together, the A of Anna would become part of the last escape.
    QTest::newRow("mark first") << QByteArray(
        "\xEF\xBB\xBF"
        "Anna");
    QTest::newRow("two marks") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF");
    QTest::newRow("mark inside") << QByteArray("M\xC3\xBC\xEF\xBB\xBFller");
    QTest::newRow("mark last") << QByteArray("Anna\xEF\xBB\xBF");
    QTest::newRow("umlauts") << QByteArray("J\xC3\xBCrgen \xC3\x84gidius");
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80x");
    QTest::newRow("cut lead") << QByteArray("\xC3");
    QTest::newRow("cut three") << QByteArray("a\xE2\x82");
    QTest::newRow("cut four") << QByteArray("\xF0\x9F\x98");
    QTest::newRow("stray continuation") << QByteArray(
        "\x80\xBF"
        "a");
    // C0 AF spells the slash in two bytes where one is enough. Such forms are invalid and must not
    // decode to a slash.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF");
    QTest::newRow("overlong nul") << QByteArray("\xC0\x80x");
    QTest::newRow("overlong three") << QByteArray("\xE0\x80\xAF");
    // These three bytes would be U+D800, half of a surrogate pair, which has no place in UTF-8.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80");
    // Would be U+110000, one past the last code point of Unicode.
    QTest::newRow("beyond unicode") << QByteArray("\xF4\x90\x80\x80");
    QTest::newRow("f5 ff") << QByteArray("\xF5\xFF\xFE");
    QTest::newRow("latin-1") << QByteArray("M\xFCller");
    QTest::newRow("lead before ascii") << QByteArray(
        "\xE2"
        "ab\xE2\x82\xAC");
    // The length is given because the array would otherwise end at the zero byte.
    QTest::newRow("nul inside") << QByteArray("a\0b", 3);
    // U+FFFF and U+FFFE are no characters for exchange, yet their encoding is valid, so they are
    // no case of broken bytes.
    QTest::newRow("noncharacter") << QByteArray("\xEF\xBF\xBF\xEF\xBF\xBE");
}

void StoreTest::decodesLikeFromUtf8() {
    QFETCH(QByteArray, bytes);
    checkDecoding(bytes);
}

void StoreTest::decodesGeneratedBytesLikeFromUtf8() {
    // Every string of up to three bytes from the bytes that start, continue or break a
    // sequence, then longer ones drawn from them with a fixed seed.
    const QByteArray alphabet(
        "\x00\x41\x7F\x80\x8F\x9F\xA0\xBB\xBF\xC0\xC2\xDF\xE0\xED"
        "\xEF\xF0\xF4\xF5\xFF",
        19);
    std::vector<QByteArray> strings{QByteArray()};
    // Each round extends the strings of the round before by every byte: 19, then 361, then 6859
    // strings, 7239 in all.
    for (int length = 1; length <= 3; ++length) {
        std::vector<QByteArray> longer;
        for (const QByteArray& s : strings) {
            // The vector holds strings of all lengths so far; only the longest are extended, or
            // shorter ones would be built again.
            if (s.size() == length - 1) {
                for (char c : alphabet) {
                    longer.push_back(s + c);
                }
            }
        }
        for (const QByteArray& s : longer) {
            checkDecoding(s);
            // A failed comparison leaves checkDecoding() only. Asking here stops the loop at the
            // first bad string and prints its bytes, which the comparison alone does not show.
            if (QTest::currentTestFailed()) {
                qWarning() << "bytes:" << s.toHex(' ');
                return;
            }
        }
        strings.insert(strings.end(), longer.begin(), longer.end());
    }
    // The fixed seed gives the same strings on each run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 20000; ++round) {
        QByteArray s;
        // bounded(9) yields 0 to 8, hence lengths from 4 to 12.
        const int length = 4 + int(random.bounded(9));
        for (int i = 0; i < length; ++i) {
            s += alphabet.at(int(random.bounded(alphabet.size())));
        }
        checkDecoding(s);
        if (QTest::currentTestFailed()) {
            qWarning() << "bytes:" << s.toHex(' ');
            return;
        }
    }
}

void StoreTest::everyStoredCharacterComesBack() {
    // Written by another program: a mark at the start of the first name, one inside the
    // last name, one at the start of the street.
    const QByteArray first(
        "\xEF\xBB\xBF"
        "Zoe");
    const QByteArray last("M\xC3\xBC\xEF\xBB\xBFller");
    run("insert into contacts (firstname, lastname, street, category_oid) values (" +
        hexText(first) + ", " + hexText(last) + ", " + hexText(first) + ", 1)");
    openBroker();
    // The mark at the start of a text is part of the name and must not be swallowed as if it
    // opened a file.
    const QString firstText = QChar(0xFEFF) + QStringLiteral("Zoe");
    const QString lastText = QStringLiteral("Mü") + QChar(0xFEFF) + QStringLiteral("ller");
    const ContactCollection all = m_broker->getAllContacts();
    QCOMPARE(all.count(), 1);
    QCOMPARE(all.item(0).firstname(), firstText);
    QCOMPARE(all.item(0).lastname(), lastText);
    QCOMPARE(all.item(0).street(), firstText);
    const ContactEntries entries = m_broker->getAllEntries();
    QCOMPARE(entries.size(), std::size_t(1));
    QCOMPARE(entries[0].text, entryOf(firstText, lastText));
    // The way back works too: the text of the entry, mark included, leads to the row it came from.
    QCOMPARE(m_broker->FindEntry(entries[0].oid, entries[0].text).lastname(), lastText);
}

// A contact is returned only if its own key is a whole number within 32 bits and its category
// exists. Each row of data adds one contact that tests this rule.
void StoreTest::oddRowsAreLeftOut_data() {
    QTest::addColumn<QString>("odd");
    // Each row is written into a table declared as another program might declare it, with
    // no type for the keys.
    QTest::newRow("text key") << "insert into contacts (contact_oid, firstname, lastname, "
                                 "category_oid) values ('x7', 'Odd', 'Row', 1)";
    // 2147483648 is one more than the largest 32-bit key; cut down to 32 bits it would turn into
    // the negative key that Olga has.
    QTest::newRow("key above 32 bits") << "insert into contacts (contact_oid, firstname, lastname, "
                                          "category_oid) values (2147483648, 'Odd', 'Row', 1)";
    QTest::newRow("key below 32 bits") << "insert into contacts (contact_oid, firstname, lastname, "
                                          "category_oid) values (-2147483649, 'Odd', 'Row', 1)";
    QTest::newRow("fraction key") << "insert into contacts (contact_oid, firstname, lastname, "
                                     "category_oid) values (2.5, 'Odd', 'Row', 1)";
    QTest::newRow("null key") << "insert into contacts (contact_oid, firstname, lastname, "
                                 "category_oid) values (null, 'Odd', 'Row', 1)";
    QTest::newRow("null category key") << "insert into contacts (contact_oid, firstname, lastname, "
                                          "category_oid) values (40, 'Odd', 'Row', null)";
    // The exception among these rows: the key of the contact is sound and the text key 'k' finds
    // its category, so this contact is listed.
    QTest::newRow("category of text key")
        << "insert into category values ('k', 'Textkategorie');"
           "insert into contacts (contact_oid, firstname, lastname, category_oid)"
           " values (41, 'Odd', 'Row', 'k')";
}

void StoreTest::oddRowsAreLeftOut() {
    QFETCH(QString, odd);
    run("drop table contacts");
    run("drop table category");
    run("create table category (category_oid, category)");
    run("insert into category values (1, 'allgemein')");
    // No column has a type and there is no primary key, so the table accepts odd, repeated and
    // absent keys.
    run("create table contacts (contact_oid, firstname, lastname, category_oid, street, zip,"
        " city, country, phone, handy, fax, email, homepage, icq, aim, msn, yahoo, info,"
        " birthdate)");
    run("insert into contacts (contact_oid, firstname, lastname, category_oid)"
        " values (1, 'Anna', 'Alt', 1)");
    // The lowest 32-bit number is still a good key, so Olga has to appear in every answer that
    // fits her name.
    run("insert into contacts (contact_oid, firstname, lastname, category_oid)"
        " values (-2147483648, 'Olga', 'Row', 1)");
    for (const QString& statement : odd.split(';')) {
        run(statement);
    }
    // Taken after all rows are in place, as the broker is only going to read from here on.
    const QByteArray before = fileHash(databasePath());
    openBroker();
    const bool keptCategoryRow = odd.contains("'k'");
    const QStringList expected =
        keptCategoryRow ? QStringList{"Anna", "Olga", "Odd"} : QStringList{"Anna", "Olga"};
    QCOMPARE(firstnames(m_broker->getAllContacts()), expected);
    // Drops Anna, the first of the expected names; Olga and, where it is kept, Odd begin with an
    // o.
    QCOMPARE(firstnames(m_broker->getContactsByLetter("o")), expected.mid(1));
    QCOMPARE(sorted(firstnames(m_broker->getContactsByCategory("allgemein"))),
             QStringList({"Anna", "Olga"}));
    // Written as a subtraction because 2147483648 does not fit an int, and the minus sign would be
    // applied only afterwards.
    QCOMPARE(m_broker->FindContact("Olga", "Row").oid(), -2147483647 - 1);
    if (!keptCategoryRow) {
        QVERIFY(isEmptyRecord(m_broker->FindContact("Odd", "Row")));
    }
    const ContactEntries entries = m_broker->getAllEntries();
    QCOMPARE(int(entries.size()), expected.size());
    for (const ContactEntry& e : entries) {
        // Every entry that is listed must lead back to the key it was listed with.
        QCOMPARE(m_broker->FindEntry(e.oid, e.text).oid(), e.oid);
    }
    QCOMPARE(int(m_broker->getEntriesByLetter("o").size()), expected.size() - 1);
    // Closes the file first, so that anything the broker might write on closing would show in the
    // hash as well.
    m_broker.reset();
    QCOMPARE(fileHash(databasePath()), before);
}

// Names that make an entry hard to take apart again: blanks at the edges, NULL, and the separating
// character within a name. The entry has to show them unchanged.
void StoreTest::entryReachesItsOwnRow_data() {
    QTest::addColumn<QString>("first");  // SQL expressions as another program writes them
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("entry");
    const QString nbsp(QChar(0x00A0));
    QTest::newRow("blank after") << "'Bert '"
                                 << "'Blank'" << entryOf("Bert ", "Blank");
    QTest::newRow("blank before") << "' Bert'"
                                  << "'Blank'" << entryOf(" Bert", "Blank");
    QTest::newRow("blanks around last") << "'Bert'"
                                        << "'  Blank '" << entryOf("Bert", "  Blank ");
    QTest::newRow("null first") << "null"
                                << "'Blank'" << entryOf("", "Blank");
    QTest::newRow("null last") << "'Bert'"
                               << "null" << entryOf("Bert", "");
    QTest::newRow("both null") << "null"
                               << "null" << entryOf("", "");
    QTest::newRow("no-break space in first")
        << "'Bert" + nbsp + "Blank'"
        << "'Blank'" << entryOf("Bert" + nbsp + "Blank", "Blank");
    QTest::newRow("no-break space in last")
        << "'Bert'"
        << "'Blank" + nbsp + "Berg'" << entryOf("Bert", "Blank" + nbsp + "Berg");
    QTest::newRow("mark in last") << "'Bert'"
                                  << hexText(
                                         "Bl\xEF\xBB\xBF"
                                         "ank")
                                  << entryOf("Bert", "Bl" + QString(QChar(0xFEFF)) + "ank");
}

void StoreTest::entryReachesItsOwnRow() {
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, entry);
    // Rows with the names that the odd one would split back into come before it.
    insert({"Bert", "Blank", "", "", "Erstort"});
    insert({"", "Blank", "", "", "Leerort"});
    insert({"Bert", "", "", "", "Leerort"});
    run("insert into contacts (firstname, lastname, city, category_oid) values (" + first + ", " +
        last + ", 'Eigenort', 2)");
    openBroker();
    const ContactEntries entries = m_broker->getAllEntries();
    QCOMPARE(entries.size(), std::size_t(4));
    // The odd row was inserted last and therefore stands last in the list.
    const ContactEntry odd = entries.back();
    QCOMPARE(odd.text, entry);
    const clContact shown = m_broker->FindEntry(odd.oid, odd.text);
    // A NULL first name lists just as the empty one of the second contact, and a NULL last name
    // just as that of the third. When both names are NULL no earlier row lists the same, so that
    // case belongs to the branch below.
    if (first == "null" && last == "'Blank'") {
        // Listed exactly as the stored empty name: an equal pair, the first row wins.
        QCOMPARE(shown.city(), QStringLiteral("Leerort"));
    } else if (first == "'Bert'" && last == "null") {
        QCOMPARE(shown.city(), QStringLiteral("Leerort"));
    } else {
        QCOMPARE(shown.city(), QStringLiteral("Eigenort"));
        QCOMPARE(shown.oid(), odd.oid);
        QCOMPARE(shown.category(), QStringLiteral("Familie"));
    }
    // The rows listed before it still show themselves.
    QCOMPARE(m_broker->FindEntry(entries[0].oid, entries[0].text).city(),
             QStringLiteral("Erstort"));
}

namespace {

// Runs an action on another connection when the broker's connection starts a statement
// whose text holds the fragment: a commit at exactly that point of an operation.
struct StatementHook {
    // SQLite keeps a bare pointer to this object, so it has to stay in place and the trace must be
    // switched off before it goes out of scope.
    QByteArray fragment;
    std::function<void()> action;
    // The signature is the one sqlite3_trace_v2 asks for. For SQLITE_TRACE_STMT the last argument
    // points to the text of the statement that is about to run.
    static int trace(unsigned, void* context, void*, void* sql) {
        auto* hook = static_cast<StatementHook*>(context);
        // Emptying the action before calling it makes it run once, even if more statements contain
        // the fragment. An empty action afterwards also tells the test that the point was reached.
        if (hook->action && QByteArray(static_cast<const char*>(sql)).contains(hook->fragment))
            std::exchange(hook->action, nullptr)();
        return 0;
    }
    void install(db::Connection& connection) {
        sqlite3_trace_v2(connection.data()->handle, SQLITE_TRACE_STMT, &StatementHook::trace, this);
    }
};

}  // namespace

// Another program renames the contact at a chosen moment inside FindEntry(). The fragment picks
// the statement just before which this happens.
void StoreTest::entryShownIsTheEntrysRow_data() {
    QTest::addColumn<QByteArray>("fragment");  // the statement before which the rename runs
    QTest::addColumn<bool>("listStale");       // the names are read again in the operation
    QTest::newRow("before the version check") << QByteArray("data_version") << false;
    QTest::newRow("before the names are read again")
        << QByteArray("select contacts.contact_oid, contacts.firstname") << true;
    QTest::newRow("before the row is read, names cached")
        << QByteArray("contacts.contact_oid=?1") << false;
    QTest::newRow("before the row is read, names read again")
        << QByteArray("contacts.contact_oid=?1") << true;
}

void StoreTest::entryShownIsTheEntrysRow() {
    QFETCH(QByteArray, fragment);
    QFETCH(bool, listStale);
    insert({"Anna", "Alt", "", "", "Aachen"});
    const qint32 bert = insert({"Bert", "Blank", "", "", "Bonn"});
    openBroker();
    const ContactEntries entries = m_broker->getAllEntries();
    QCOMPARE(entries.size(), std::size_t(2));
    // This row is written after the entries were listed, so what the broker remembers of the names
    // is out of date and has to be read again.
    if (listStale)
        insert({"Cora", "Clever", "", "", "Celle"});

    db::Connection other;
    other.Open(databasePath());
    // The hook runs on this very thread in the middle of the broker's statement, so waiting for
    // the broker's lock could never help; the writer must be told at once.
    other.setBusyTimeout(0);
    bool renamed = false;
    const QString rename =
        "update contacts set firstname='Dora', lastname='Dach', city='Dresden' where "
        "contact_oid=" +
        QString::number(bert);
    // Two outcomes are right, depending on the moment: the rename gets in, or it is refused
    // because the broker is reading. Any other error fails the test.
    StatementHook hook{fragment, [&] {
                           try {
                               db::Command(other, rename).Execute();
                               renamed = true;
                           } catch (const db::Error& error) {
                               // The read holds the file: the writer waits its turn.
                               QCOMPARE(error.code(), db::Error::Busy);
                           }
                       }};
    hook.install(m_broker->getConnenction());
    const clContact shown = m_broker->FindEntry(bert, entryOf("Bert", "Blank"));
    // Ends the trace while the hook still exists; later statements on the connection must not call
    // into it.
    sqlite3_trace_v2(m_broker->getConnenction().data()->handle, 0, nullptr, nullptr);
    // If the fragment matched no statement, the rename never came at the chosen moment and the
    // rest would prove nothing.
    QVERIFY2(!hook.action, "the statement was not run");

    // Either the row as it listed, or nothing when the rename came first; never the
    // renamed row under the old entry.
    if (shown.isEmpty()) {
        QVERIFY(renamed);
    } else {
        QCOMPARE(entryOf(shown.firstname(), shown.lastname()), entryOf("Bert", "Blank"));
        // Names and city must come from the same state of the row: Bert together with Dresden
        // would be a mix of before and after.
        QCOMPARE(shown.city(), QStringLiteral("Bonn"));
    }
    if (!renamed)
        db::Command(other, rename).Execute();
    // By now the rename has gone through in either case. The old text must find nothing although
    // the key still exists, and the new text finds the row.
    QVERIFY(m_broker->FindEntry(bert, entryOf("Bert", "Blank")).isEmpty());
    QCOMPARE(m_broker->FindEntry(bert, entryOf("Dora", "Dach")).city(), QStringLiteral("Dresden"));
    // The read left no transaction open: another connection writes at once.
    db::Command(other, "delete from contacts where firstname='Anna'").Execute();
}

// Contacts whose names differ in case only count as one pair, and each of their entries shows the
// row with the lowest key.
void StoreTest::equalPairsShowTheirFirstRow() {
    const qint32 first = insert({"Hans", "Müller", "Erste Straße"});
    const qint32 second = insert({"HANS", "müller", "Zweite Straße"});
    const qint32 third = insert({"Hans", "Müller", "Dritte Straße"});
    insert({"Hans", "Maier", "Andere Straße"});
    openBroker();
    for (qint32 oid : {first, second, third}) {
        // Each entry carries the spelling of its own row, so the text for the second one is in
        // other letters.
        const QString text = oid == second ? entryOf("HANS", "müller") : entryOf("Hans", "Müller");
        const clContact c = m_broker->FindEntry(oid, text);
        QCOMPARE(c.oid(), first);
        QCOMPARE(c.street(), QStringLiteral("Erste Straße"));
        // The same row as FindContact gives for the names the entry splits into.
        QCOMPARE(m_broker->FindContact(c.firstname(), c.lastname()).oid(), first);
    }
    // Once the first is gone (another program deleted it), the next one is first.
    run("delete from contacts where contact_oid=" + QString::number(first));
    // The row in capitals is now the lowest of the pair and answers for the entry of the third.
    QCOMPARE(m_broker->FindEntry(third, entryOf("Hans", "Müller")).oid(), second);
    // A stale entry of the deleted row shows what now lists as its text.
    QCOMPARE(m_broker->FindEntry(first, entryOf("Hans", "Müller")).oid(), second);
    // Here neither the key nor the text leads to a row, and the answer is the empty record.
    QVERIFY(isEmptyRecord(m_broker->FindEntry(first, entryOf("Nie", "Da"))));
}

// The new broker has nothing in memory, so its answers show what is in the file now. Any
// difference means that the long-open broker still answers from an older state.
void StoreTest::compareWithFreshRead(const ContactEntries& stale) {
    clBrocker fresh(databasePath());
    fresh.DBopen();
    QCOMPARE(texts(m_broker->getAllEntries()), texts(fresh.getAllEntries()));
    for (const QString& letter : QStringList{"a", "b", "h", "m", "z", "ä", "Ö"}) {
        QCOMPARE(texts(m_broker->getEntriesByLetter(letter)),
                 texts(fresh.getEntriesByLetter(letter)));
    }
    for (const QString& category :
         QStringList{"allgemein", "FAMILIE", "Freunde", "Verein", "keine"}) {
        QCOMPARE(texts(m_broker->getEntriesByCategory(category)),
                 texts(fresh.getEntriesByCategory(category)));
    }
    // Besides the entries of today it also asks for those listed before the change, as a window
    // that has not been refreshed would do. Both brokers must agree on these too, even when the
    // answer is nothing.
    ContactEntries asked = fresh.getAllEntries();
    asked.insert(asked.end(), stale.begin(), stale.end());
    for (const ContactEntry& e : asked) {
        QCOMPARE(describe(m_broker->FindEntry(e.oid, e.text)),
                 describe(fresh.FindEntry(e.oid, e.text)));
    }
    // The list operations with every column agree with the entries.
    QStringList all;
    // Compares two ways of reading: the lists with every column and the short entries must name
    // the same rows in the same order.
    for (const clContact& c : fresh.getAllContacts()) {
        all << entryOf(c.firstname(), c.lastname()) + "#" + QString::number(c.oid());
    }
    QCOMPARE(texts(m_broker->getAllEntries()), all);
}

void StoreTest::answersAsAFreshRead_data() {
    // data_version does not move for a connection's own commits, so a broker that looked at
    // nothing else would miss changes made over its own connection. That is why each change is
    // tried both ways.
    QTest::addColumn<bool>("ownConnection");  // the broker's own connection, or another one
    QTest::addColumn<QString>("change");
    const struct {
        const char* name;
        const char* statement;
    } changes[] = {
        {"insert",
         "insert into contacts (firstname, lastname, city, category_oid)"
         " values ('Anton', 'Adler', 'Neuort', 3)"},
        {"insert equal pair first",
         "insert into contacts (contact_oid, firstname, lastname, city,"
         " category_oid) values (1, 'hans', 'MÜLLER', 'Vorort', 1)"},
        {"rename", "update contacts set firstname='Zora' where city='Zweitort'"},
        {"rename into pair",
         "update contacts set firstname='Hans', lastname='Müller'"
         " where city='Drittort'"},
        {"change city", "update contacts set city='Umgezogen' where city='Erstort'"},
        {"change category", "update contacts set category_oid=5 where city='Drittort'"},
        {"rename category", "update category set category='Verwandte' where category_oid=2"},
        {"delete first of pair", "delete from contacts where city='Erstort'"},
        {"delete all", "delete from contacts"},
        {"key reused",
         "delete from contacts where city='Drittort';"
         "insert into contacts (contact_oid, firstname, lastname, city, category_oid)"
         " values (4, 'Neu', 'Ling', 'Neuort', 1)"},
    };
    // Ten changes on two kinds of connection make twenty rows.
    for (bool own : {false, true}) {
        for (const auto& c : changes) {
            QTest::addRow("%s %s", own ? "own" : "other", c.name) << own << QString(c.statement);
        }
    }
}

void StoreTest::answersAsAFreshRead() {
    QFETCH(bool, ownConnection);
    QFETCH(QString, change);
    // Resets the counter for new keys, so Ömer gets 1. After he is deleted the counter goes on,
    // and the four contacts get 2 to 5. This leaves 1 free for the change that puts an equal pair
    // in front, and makes 4 the key of Max, which another change uses again.
    run("delete from sqlite_sequence");
    insert({"Ömer", "Öztürk", "Nullort"}, 3);  // key 1 would be free
    run("delete from contacts");
    insert({"Hans", "Müller", "", "", "Erstort"}, 1);
    insert({"Hans", "Müller", "", "", "Zweitort"}, 2);
    insert({"Max", "Mustermann", "", "", "Drittort"}, 2);
    insert({"bert", "Brandt", "", "", "Viertort"}, 4);
    openBroker();
    // Read once before the change, so that an answer from memory would be possible.
    const ContactEntries before = m_broker->getAllEntries();
    QCOMPARE(before.size(), std::size_t(4));
    // Opens every entry once as well, so that not only the list but also single answers could be
    // remembered.
    for (const ContactEntry& e : before) {
        QVERIFY(m_broker->FindEntry(e.oid, e.text).oid() != 0);
    }
    db::Connection other;
    if (!ownConnection) {
        other.Open(databasePath());
    }
    db::Connection& writer = ownConnection ? m_broker->getConnenction() : other;
    // A change may consist of several statements, which are committed one after the other.
    for (const QString& statement : change.split(';')) {
        db::Command(writer, statement).Execute();
    }
    compareWithFreshRead(before);
}

// The expected names are not written down; two independent ways to the same answer are compared,
// so odd foldings need no decision here as long as both agree.
void StoreTest::entriesMatchTheQueries() {
    // The filters answered from memory against the same filters run as queries, over names
    // that fold in the odd ways: umlauts, the long s and the Kelvin sign (which fold to s and
    // k), a leading blank, digits, an empty and a NULL first name, a category in capitals.
    const QStringList firstnames = {
        "Anna", "anna", "Ärger", "ärmel",  "Öl", "Übel", "ſabine", "\u212Aarl", "karl",  " Bert",
        "4you", "",     "Mü",    "MÜLLER", "ma", "Max",  "Straße", "STRASSE",   "ǅemal", "ǆ"};
    int category = 1;
    for (const QString& name : firstnames) {
        insert({name, "Nachname"}, category);
        // Goes 1, 2, 3, 4, 5 and back to 1, so the twenty names spread evenly over the five
        // categories.
        category = category % 5 + 1;
    }
    run("insert into contacts (firstname, lastname, category_oid) values (null, 'Ohne', 2)");
    run("insert into category (category_oid, category) values (6, 'GROSS')");
    run("insert into contacts (firstname, lastname, category_oid) values ('Gustav', 'Groß', 6)");
    openBroker();
    // Brings full contacts into the form that texts() gives for entries. Nothing is sorted, so the
    // order of the rows is compared too.
    const auto asEntries = [](const ContactCollection& contacts) {
        QStringList list;
        for (const clContact& c : contacts) {
            list << entryOf(c.firstname(), c.lastname()) + "#" + QString::number(c.oid());
        }
        return list;
    };
    // Includes the empty prefix, signs that are wildcards in SQL, and characters with three forms
    // of case such as ǆ, ǅ and Ǆ.
    QStringList prefixes = {"ä", "Ä", "ö", "ü",    "ſ",       "\u212A", "ma", "Mü", "mü", "MÜL",
                            " ", "4", "",  "stra", "STRASSE", "ǅ",      "ǆ",  "Ǆ",  "%",  "_"};
    for (char16_t c = u'a'; c <= u'z'; ++c) {
        prefixes << QString(QChar(c));
    }
    for (const QString& prefix : prefixes) {
        QCOMPARE(texts(m_broker->getEntriesByLetter(prefix)),
                 asEntries(m_broker->getContactsByLetter(prefix)));
    }
    // "groß" and "GROSS" are asked for along with the stored "GROSS", as the two ways might treat
    // ß and ss differently.
    for (const QString& name : QStringList{"allgemein", "ALLGEMEIN", "Freunde", "freunde", "gross",
                                           "Gross", "GROSS", "groß", "", "keine"}) {
        QCOMPARE(texts(m_broker->getEntriesByCategory(name)),
                 asEntries(m_broker->getContactsByCategory(name)));
    }
}

// For each state of the file the code and message of the error and the sentence for the user. The
// name in the first column is what dbOpenFailures() acts on.
void StoreTest::dbOpenFailures_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");  // what the user reads; <folder> is the data folder

    const QString notOurs = "Die Datei ist keine Kontaktdatenbank oder sie ist beschädigt.";
    QTest::newRow("missing file") << "missing" << int(db::Error::CantOpen)
                                  << "unable to open database file"
                                  << "Die Datei ist nicht vorhanden.";
    QTest::newRow("folder missing")
        << "no folder" << int(db::Error::CantOpen) << "unable to open database file"
        << "Der Ordner „<folder>“ ist nicht vorhanden.";
    QTest::newRow("a file where the folder belongs")
        << "folder is a file" << int(db::Error::CantOpen) << "unable to open database file"
        << "„<folder>“ ist kein Ordner, sondern eine Datei.";
    QTest::newRow("a folder") << "folder" << int(db::Error::CantOpen)
                              << "unable to open database file"
                              << "Unter dem Namen der Datei liegt ein Ordner.";
    QTest::newRow("not a database")
        << "text" << int(db::Error::NotADatabase) << "file is not a database" << notOurs;
    // SQLite takes a file of zero length for a database without tables, so the complaint is about
    // the table and not about the kind of file.
    QTest::newRow("empty file") << "empty" << int(db::Error::Generic) << "no such table: contacts"
                                << notOurs + " Die Tabelle „contacts“ fehlt.";
    QTest::newRow("contacts missing")
        << "drop contacts" << int(db::Error::Generic) << "no such table: contacts"
        << notOurs + " Die Tabelle „contacts“ fehlt.";
    QTest::newRow("category missing")
        << "drop category" << int(db::Error::Generic) << "no such table: category"
        << notOurs + " Die Tabelle „category“ fehlt.";
    QTest::newRow("column missing") << "no icq" << int(db::Error::Generic) << "no such column: icq"
                                    << notOurs + " Die Spalte „icq“ fehlt.";
    // The columns are read by position, so swapped ones would deliver names as keys. This is found
    // on opening and reported with a message in German.
    QTest::newRow("category columns swapped")
        << "swapped category" << int(db::Error::Schema)
        << "Die Tabelle category muss mit den Spalten category_oid und category beginnen."
        << notOurs +
               " Die Tabelle „category“ beginnt nicht mit den Spalten „category_oid“ und "
               "„category“.";
    QTest::newRow("locked by a second connection")
        << "locked" << int(db::Error::Busy) << "database is locked"
        << "Die Datei wird gerade von einem anderen Programm benutzt.";
    // Reading would still be possible, but opening insists on a file that can be written, so the
    // user learns of it before editing anything.
    QTest::newRow("read-only file")
        << "read-only" << int(db::Error::ReadOnly) << "attempt to write a readonly database"
        << "Die Datei ist schreibgeschützt.";
    QTest::newRow("immutable file")
        << "immutable" << int(db::Error::ReadOnly) << "attempt to write a readonly database"
        << "Die Datei ist schreibgeschützt.";
}

void StoreTest::dbOpenFailures() {
    QFETCH(QString, setup);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, reason);

    const QString path = databasePath();
    // Lives until the end of the test, so its exclusive transaction still holds the lock when the
    // broker tries to open.
    db::Connection other;
    std::unique_ptr<testing::BrokenDataFolder> broken;
    std::unique_ptr<testing::ImmutableFlag> immutable;
    if (setup == "missing") {
        QVERIFY(QFile::remove(path));
    } else if (setup == "no folder") {
        broken = std::make_unique<testing::BrokenDataFolder>(QFileInfo(path).path(), "database",
                                                             testing::Breakage::FolderMissing);
    } else if (setup == "folder is a file") {
        broken = std::make_unique<testing::BrokenDataFolder>(QFileInfo(path).path(), "database",
                                                             testing::Breakage::FolderIsAFile);
    } else if (setup == "folder") {
        // The file has to make way before a folder can take its name.
        QVERIFY(QFile::remove(path));
        broken = std::make_unique<testing::BrokenDataFolder>(QFileInfo(path).path(), "database",
                                                             testing::Breakage::FileIsAFolder);
    } else if (setup == "text" || setup == "empty") {
        QFile f(path);
        // Truncating is all that the empty case needs; the other one then gets plain text in place
        // of a database.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (setup == "text") {
            f.write("Vorname;Nachname\nHans;Müller\n");
        }
    } else if (setup == "drop contacts") {
        run("drop table contacts");
    } else if (setup == "drop category") {
        run("drop table category");
    } else if (setup == "no icq") {
        run("alter table contacts drop column icq");
    } else if (setup == "swapped category") {
        run("drop table category");
        // Both columns are there under their right names, only in the other order.
        run("create table category (category text not null, category_oid integer primary key)");
    } else if (setup == "locked") {
        other.Open(path);
        db::Command(other, "begin exclusive").Execute();
        // Set before the connection is open, so that it already applies to the attempt that meets
        // the lock.
        m_broker->getConnenction().setBusyTimeout(100);
    } else if (setup == "read-only") {
        broken = std::make_unique<testing::BrokenDataFolder>(QFileInfo(path).path(), "database",
                                                             testing::Breakage::FileReadOnly);
    } else if (setup == "immutable") {
        immutable = std::make_unique<testing::ImmutableFlag>(path);
        if (!immutable->failure().isEmpty()) {
            QSKIP(qPrintable(immutable->failure()));
        }
    }
    if (broken && !broken->failure().isEmpty()) {
        QSKIP(qPrintable(broken->failure()));
    }

    // Where there is no file to open, this hash and the later one are both empty; the checks for
    // existence below cover those cases.
    const QByteArray before = fileHash(path);
    bool thrown = false;
    try {
        m_broker->DBopen();
    } catch (const db::Error& e) {
        thrown = true;
        QCOMPARE(e.code(), code);
        QCOMPARE(e.message(), message);
        QCOMPARE(e.path(), QFileInfo(path).absoluteFilePath());
        // The sentence names the folder in the notation of the platform, so the placeholder is
        // replaced by the same form of the absolute path.
        QCOMPARE(clBrocker::userReason(e),
                 QString(reason).replace("<folder>",
                                         QDir::toNativeSeparators(QFileInfo(path).absolutePath())));
    }
    QVERIFY(thrown);
    // A failed opening leaves the connection closed, in contrast to a failed write, after which it
    // stays open.
    QCOMPARE(m_broker->getConnenction().State(), db::StateClosed);
    QCOMPARE(fileHash(path), before);  // nothing created or changed
    // SQLite can create a database that does not exist. Here a wrong path must not leave an empty
    // file behind.
    QCOMPARE(QFile::exists(path),
             setup != "missing" && setup != "no folder" && setup != "folder is a file");
    QCOMPARE(QFileInfo(path).isDir(), setup == "folder");
}

// Two open brokers and a third connection write to one file. Each broker must see rows that came
// from elsewhere, without opening the file again.
void StoreTest::twoInstancesShareTheFile() {
    openBroker();
    clBrocker second(databasePath());
    second.DBopen();
    insertNamed("Erika", "Mustermann");
    db::Command(
        second.getConnenction(),
        "insert into contacts (firstname, lastname, category_oid) values ('Max', 'Muster', 2)")
        .Execute();
    QCOMPARE(sorted(firstnames(m_broker->getAllContacts())), (QStringList{"Erika", "Max"}));
    QCOMPARE(sorted(firstnames(second.getAllContacts())), (QStringList{"Erika", "Max"}));
}

// Checks that the generated contacts look like the ones the program stores, so that tests and
// trials with them say something about real data.
void StoreTest::demoDatabaseHoldsStoredForms() {
    const int count = 2000;
    const QString path = m_dir->filePath("demo");
    dbtool::createDatabaseFile(path, count);
    clBrocker broker(path);
    broker.DBopen();
    const ContactCollection all = broker.getAllContacts();
    QCOMPARE(all.count(), count);

    // The patterns are anchored at both ends, so the whole value has to fit. A birthdate needs two
    // digits for day and month: 01.02.1970 passes and 1.2.1970 does not.
    const QHash<QString, QRegularExpression> forms = {
        {"zip", QRegularExpression("^\\d{4,5}$")},
        {"phone", QRegularExpression("^\\d{1,10}-\\d{1,15}$")},
        {"handy", QRegularExpression("^\\d{1,5}-\\d{1,15}$")},
        {"fax", QRegularExpression("^\\d{1,5}-\\d{1,15}$")},
        {"icq", QRegularExpression("^\\d{1,12}$")},
        {"email", QRegularExpression("^[a-zA-Z0-9._-]+@[a-zA-Z0-9.-]+$")},
        {"homepage", QRegularExpression("^[a-zA-Z0-9./:-]+$")},
        {"birthdate", QRegularExpression("^(0[1-9]|[12]\\d|3[01])\\.(0[1-9]|1[0-2])\\.\\d{4}$")},
    };
    QSet<QString> pairs;
    QSet<QString> categories;
    QString allNames;
    for (const clContact& c : all) {
        for (const QString& column : kTextColumns) {
            const QString value = valueOf(c, column);
            QVERIFY2(!value.isEmpty(), qPrintable(column));
            // The note may have 250 characters, every other column 50.
            QVERIFY2(value.size() <= (column == "info" ? 250 : 50), qPrintable(value));
            if (forms.contains(column)) {
                QVERIFY2(forms[column].match(value).hasMatch(), qPrintable(column + ": " + value));
            }
        }
        // Folded in the same spirit as the search by name: two contacts that differ in case only
        // would count as one here and make the set smaller than the count.
        pairs.insert((c.firstname() + QChar(0xA0) + c.lastname()).toCaseFolded());
        categories.insert(c.category());
        allNames += c.firstname() + ' ' + c.lastname() + ' ';
    }
    QCOMPARE(pairs.size(), count);  // the name pair identifies a contact
    const QStringList names = dbtool::categoryNames();
    // Every category must occur, and no contact may have one outside the list.
    QCOMPARE(categories, QSet<QString>(names.begin(), names.end()));
    // The special letters and signs have to turn up somewhere in the names, as they are the ones
    // that searching and sorting could get wrong.
    for (const char* sample : {"ä", "ö", "ü", "Ä", "Ö", "Ü", "ß", "'", "-"}) {
        QVERIFY2(allNames.contains(QString::fromUtf8(sample)), sample);
    }
    QVERIFY(!broker.getContactsByLetter("m").isEmpty());
    QVERIFY(count <= dbtool::maxDemoContacts());
    QVERIFY(dbtool::maxDemoContacts() >= 32767);  // enough for the window's largest list
}

// The same number always yields the same contact, so databases made at different times can be
// compared and failures repeated.
void StoreTest::demoDataIsDeterministic() {
    QCOMPARE(dbtool::demoContact(12345).email, dbtool::demoContact(12345).email);
    dbtool::createDatabaseFile(m_dir->filePath("one"), 300);
    dbtool::createDatabaseFile(m_dir->filePath("two"), 300);
    clBrocker one(m_dir->filePath("one"));
    clBrocker two(m_dir->filePath("two"));
    one.DBopen();
    two.DBopen();
    const ContactCollection a = one.getAllContacts();
    const ContactCollection b = two.getAllContacts();
    // Checked first, as the loop takes its bound from one collection and reads from both.
    QCOMPARE(a.count(), b.count());
    for (int i = 0; i < a.count(); ++i) {
        for (const QString& column : kTextColumns) {
            QCOMPARE(valueOf(a.item(i), column), valueOf(b.item(i), column));
        }
    }
}

// Runs the tool three times on one path: it creates the file, declines to replace it, and replaces
// it only with --force.
void StoreTest::toolRefusesToOverwrite() {
    const QString path = m_dir->filePath("neu/database");
    QVERIFY(QDir(m_dir->path()).mkpath("neu"));
    QProcess tool;
    tool.start(VELMARINDO_MKDB, {"--demo", "3", path});
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.exitCode(), 0);
    const QByteArray made = fileHash(path);
    // fileHash() is empty when there is no file, so this shows that one was made.
    QVERIFY(!made.isEmpty());

    tool.start(VELMARINDO_MKDB, {path});
    QVERIFY(tool.waitForFinished());
    QVERIFY(tool.exitCode() != 0);
    QVERIFY(QString::fromUtf8(tool.readAllStandardError()).contains("nicht überschrieben"));
    // Refusing is not enough; the contents must be the same as before.
    QCOMPARE(fileHash(path), made);

    tool.start(VELMARINDO_MKDB, {"--force", path});
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.exitCode(), 0);
    clBrocker broker(path);
    broker.DBopen();
    QVERIFY(broker.getAllContacts().isEmpty());  // replaced by a database without demo contacts
    // After the replacement no other visible file may lie in the folder, such as a leftover from
    // writing the new one.
    QCOMPARE(QDir(m_dir->filePath("neu")).entryList(QDir::Files), QStringList{"database"});
}

void StoreTest::toolRejectsBadArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no path") << QStringList{};
    QTest::newRow("demo without number") << QStringList{"--demo"};
    QTest::newRow("demo not a number") << QStringList{"--demo", "viele", "x.db"};
    QTest::newRow("demo negative") << QStringList{"--demo", "-3", "x.db"};
    QTest::newRow("demo too many") << QStringList{"--demo", "1000000", "x.db"};
    QTest::newRow("unknown option") << QStringList{"--schnell", "x.db"};
    QTest::newRow("two paths") << QStringList{"a.db", "b.db"};
}

void StoreTest::toolRejectsBadArguments() {
    QFETCH(QStringList, arguments);
    QProcess tool;
    // The paths in the arguments are relative, so a file made by mistake would land in the
    // temporary folder, where the checks below look for it.
    tool.setWorkingDirectory(m_dir->path());
    tool.start(VELMARINDO_MKDB, arguments);
    QVERIFY(tool.waitForFinished());
    QVERIFY(tool.exitCode() != 0);
    // Bad arguments are answered with the usage text on the error output.
    QVERIFY(QString::fromUtf8(tool.readAllStandardError()).contains("Aufruf"));
    QVERIFY(!QFile::exists(m_dir->filePath("x.db")));
    QVERIFY(!QFile::exists(m_dir->filePath("a.db")));
}

VM_TEST_CLASS(StoreTest)

// Where a program keeps its data: what stands beside it decides, then the user's data
// folder as the environment names it.
class DataFolderTest : public QObject {
    Q_OBJECT

private slots:
    void followsWhatIsBesideTheProgram_data();
    void followsWhatIsBesideTheProgram();
};

// A folder or a link named data beside the program decides. A link counts even if its target does
// not exist, while an ordinary file of that name is passed over.
void DataFolderTest::followsWhatIsBesideTheProgram_data() {
    QTest::addColumn<QString>("beside");    // what "data" beside the program is
    QTest::addColumn<QString>("dataHome");  // XDG_DATA_HOME, relative to the folder; "-": unset
    QTest::addColumn<QString>("expected");  // relative to the folder
    QTest::newRow("a data folder") << "folder"
                                   << "xdg"
                                   << "program/data";
    QTest::newRow("a link to a folder") << "link"
                                        << "xdg"
                                        << "program/data";
    QTest::newRow("a link to nowhere") << "dangling"
                                       << "xdg"
                                       << "program/data";
    QTest::newRow("nothing, XDG_DATA_HOME") << ""
                                            << "xdg"
                                            << "xdg/velmarindo";
    QTest::newRow("nothing, no XDG_DATA_HOME") << ""
                                               << "-"
                                               << "home/.local/share/velmarindo";
    QTest::newRow("a file named data") << "file"
                                       << "xdg"
                                       << "xdg/velmarindo";
}

void DataFolderTest::followsWhatIsBesideTheProgram() {
    QFETCH(QString, beside);
    QFETCH(QString, dataHome);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("program"));
    // Target of the link in one row. The expected path is still program/data, so the link is
    // reported as it stands and not resolved.
    QVERIFY(QDir(dir.path()).mkpath("elsewhere"));
    const QString data = dir.filePath("program/data");
    if (beside == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(data));
    else if (beside == QLatin1String("link"))
        QVERIFY(QFile::link(dir.filePath("elsewhere"), data));
    else if (beside == QLatin1String("dangling"))
        QVERIFY(QFile::link(dir.filePath("missing"), data));
    else if (beside == QLatin1String("file"))
        testing::writeBytes(data, "");

    // The environment belongs to the whole process, so it is saved here for the tests that run
    // afterwards.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    // Neither this folder nor the one for XDG_DATA_HOME is created, so the answers must be formed
    // without them being there.
    qputenv("HOME", QFile::encodeName(dir.filePath("home")));
    if (dataHome == QLatin1String("-"))
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(dataHome)));
    const QString folder = clBrocker::dataFolderOf(dir.filePath("program"));
    const QString database = clBrocker::databasePathIn(dir.filePath("program"));
    // Restored before the comparisons, because a failed QCOMPARE returns at once and would leave
    // the changed values behind.
    qputenv("HOME", oldHome);
    // An empty old value is put back as unset, since qgetenv() gives an empty array for a variable
    // that does not exist.
    if (oldDataHome.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldDataHome);

    QCOMPARE(folder, dir.filePath(expected));
    QCOMPARE(database, dir.filePath(expected) + QStringLiteral("/database"));
}

VM_TEST_CLASS(DataFolderTest)
#include "tst_store.moc"
