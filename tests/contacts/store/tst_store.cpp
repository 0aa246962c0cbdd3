#include "DatabaseMaker.h"
#include "DemoContacts.h"
#include "contacts/store/clBrocker.h"
#include "platform/db/Command.h"
#include "platform/db/Error.h"
#include "platform/db/Recordset.h"
#include "support/DataFolder.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The seventeen text columns in the order of the program's insert.
const QStringList kTextColumns = {"firstname", "lastname", "street", "zip",   "city",     "country",
                                  "phone",     "handy",    "fax",    "email", "homepage", "icq",
                                  "aim",       "msn",      "yahoo",  "info",  "birthdate"};

QString valueOf(const clContact& c, const QString& column) {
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
    return getters.value(column)(c);
}

QStringList firstnames(const ContactCollection& contacts) {
    QStringList names;
    for (const clContact& c : contacts) {
        names << c.firstname();
    }
    return names;
}

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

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

class StoreTest : public QObject {
    Q_OBJECT

private slots:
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

    void dbOpenFailures_data();
    void dbOpenFailures();
    void twoInstancesShareTheFile();

    void demoDatabaseHoldsStoredForms();
    void demoDataIsDeterministic();
    void toolRefusesToOverwrite();
    void toolRejectsBadArguments_data();
    void toolRejectsBadArguments();

private:
    QString databasePath() const { return dir_->filePath("data/database"); }
    // Inserts through a connection of its own, the way another program would.
    qint32 insert(const QStringList& values, int categoryOid = 1);
    qint32 insertNamed(const QString& first, const QString& last, int categoryOid = 1) {
        return insert({first, last}, categoryOid);
    }
    void run(const QString& statement);
    void openBroker();

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<clBrocker> broker_;
};

void StoreTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir(dir_->path()).mkpath("data"));
    dbtool::createDatabaseFile(databasePath());
    broker_ = std::make_unique<clBrocker>(databasePath());
}

void StoreTest::cleanup() {
    broker_.reset();
    dir_.reset();
}

void StoreTest::openBroker() {
    broker_->DBopen();
    QCOMPARE(broker_->getConnenction().State(), db::StateOpen);
}

qint32 StoreTest::insert(const QStringList& values, int categoryOid) {
    db::Connection c;
    c.Open(databasePath());
    db::Command cmd(c, "insert into contacts (" + kTextColumns.join(", ") +
                           ", category_oid) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                           "?, ?, ?)");
    for (int i = 0; i < kTextColumns.size(); ++i) {
        cmd.addParameter(i < values.size() ? values.at(i) : QString());
    }
    cmd.addParameter(categoryOid);
    cmd.Execute();
    db::Recordset rs;
    rs.Open("select max(contact_oid) from contacts", c);
    return rs.Fields(0).toInt();
}

void StoreTest::run(const QString& statement) {
    db::Connection c;
    c.Open(databasePath());
    db::Command(c, statement).Execute();
}

void StoreTest::newRecordIsEmpty() {
    QVERIFY(isEmptyRecord(clContact()));
}

void StoreTest::settersChangeOnlyTheirOwnText() {
    // The texts share one buffer; growing, shrinking and emptying one must leave the
    // others as they were.
    clContact c;
    QHash<int, QString> expected;
    const QStringList values = {"Jürgen-Ägidius", "", "x", "Straße 5", "Österreich"};
    for (int round = 0; round < values.size(); ++round) {
        for (int t = 0; t < clContact::TextCount; ++t) {
            const QString value = values.at((t + round) % values.size()) + QString::number(t % 3);
            c.setText(clContact::Text(t), value);
            expected[t] = value;
            for (int k = 0; k < clContact::TextCount; ++k) {
                QCOMPARE(c.text(clContact::Text(k)), expected.value(k));
            }
        }
    }
    c.setCategory("");
    QCOMPARE(c.category(), QString(""));
    QCOMPARE(c.msn(), expected.value(clContact::Msn));
    c.setOid(-7);
    QCOMPARE(c.oid(), -7);
    QCOMPARE(c.firstname(), expected.value(clContact::Firstname));

    // A copy is independent of the original.
    clContact copy = c;
    copy.setFirstname("Anders");
    QCOMPARE(c.firstname(), expected.value(clContact::Firstname));
    QCOMPARE(copy.lastname(), c.lastname());
}

void StoreTest::malformedTextReadsWithReplacementCharacter() {
    // Latin-1 bytes written by another program: "M\xFCller", and a cut-off sequence.
    run("insert into contacts (firstname, lastname, city, category_oid)"
        " values (cast(x'4DFC6C6C6572' as text), cast(x'C3' as text), 'Köln', 1)");
    openBroker();
    const ContactCollection all = broker_->getAllContacts();
    QCOMPARE(all.count(), 1);
    QCOMPARE(all.item(0).firstname(), QString("M") + QChar(QChar::ReplacementCharacter) + "ller");
    QCOMPARE(all.item(0).lastname(), QString(QChar(QChar::ReplacementCharacter)));
    QCOMPARE(all.item(0).city(), QStringLiteral("Köln"));
    QCOMPARE(all.item(0).category(), QStringLiteral("allgemein"));
}

void StoreTest::emptyTableGivesEmptyResults() {
    openBroker();
    QVERIFY(broker_->getAllContacts().isEmpty());
    QVERIFY(broker_->getContactsByLetter("a").isEmpty());
    QVERIFY(broker_->getContactsByCategory("allgemein").isEmpty());
    QVERIFY(isEmptyRecord(broker_->FindContact("Hans", "Müller")));
}

void StoreTest::readsEveryColumnIntoItsProperty() {
    // Every value different, so a column read into the wrong property shows.
    QStringList values;
    for (const QString& column : kTextColumns) {
        values << column.toUpper() + "-Wert ä";
    }
    const qint32 oid = insert(values, 4);
    openBroker();

    const ContactCollection all = broker_->getAllContacts();
    QCOMPARE(all.count(), 1);
    const clContact found = broker_->FindContact(values.at(0), values.at(1));
    for (const clContact& c : {all.item(0), found}) {
        QCOMPARE(c.oid(), oid);
        for (int i = 0; i < kTextColumns.size(); ++i) {
            QCOMPARE(valueOf(c, kTextColumns.at(i)), values.at(i));
        }
        QCOMPARE(c.category(), QStringLiteral("Arbeit"));
    }
}

void StoreTest::contactWithoutCategoryIsNeverReturned() {
    insertNamed("Anna", "Waise", 99);
    insertNamed("Anton", "Normal", 2);
    openBroker();
    QCOMPARE(firstnames(broker_->getAllContacts()), QStringList{"Anton"});
    QCOMPARE(firstnames(broker_->getContactsByLetter("a")), QStringList{"Anton"});
    for (const QString& category : dbtool::categoryNames()) {
        QVERIFY(!firstnames(broker_->getContactsByCategory(category)).contains("Anna"));
    }
    QCOMPARE(broker_->FindContact("Anna", "Waise").oid(), 0);
}

void StoreTest::nullTextColumnsReadAsEmpty() {
    run("insert into contacts (category_oid) values (3)");
    run("insert into contacts (firstname, lastname, info, category_oid)"
        " values ('Nina', 'Null', null, 3)");
    openBroker();
    const ContactCollection all = broker_->getAllContacts();
    QCOMPARE(all.count(), 2);
    const clContact& blank = all.item(0);
    QVERIFY(blank.oid() > 0);
    for (const QString& column : kTextColumns) {
        QCOMPARE(valueOf(blank, column), QString(""));
    }
    QCOMPARE(blank.category(), QStringLiteral("Freunde"));

    QCOMPARE(broker_->FindContact("Nina", "Null").info(), QString(""));
    QCOMPARE(firstnames(broker_->getContactsByLetter("n")), QStringList{"Nina"});
    // A row without names has no list entry text to be found by.
    QCOMPARE(broker_->FindContact("", "").oid(), 0);
}

void StoreTest::collectionKeepsEngineOrderUnderDecimalKeys() {
    run("insert into contacts (contact_oid, firstname, lastname, category_oid)"
        " values (-5, 'Negativ', 'Schlüssel', 1)");
    const qint32 a = insertNamed("Zora", "Zuerst");
    const qint32 b = insertNamed("Anton", "Danach");
    openBroker();
    const ContactCollection all = broker_->getAllContacts();
    QCOMPARE(all.count(), 3);
    QCOMPARE(firstnames(all), (QStringList{"Negativ", "Zora", "Anton"}));
    QCOMPARE(all.key(0), QStringLiteral("-5"));
    QCOMPARE(all.key(1), QString::number(a));
    QCOMPARE(all.key(2), QString::number(b));
    QVERIFY(all.find(QString::number(b)));
    QCOMPARE(all.find(QString::number(b))->lastname(), QStringLiteral("Danach"));
    QVERIFY(!all.find("0"));

    QVERIFY(!all.find("+5"));
    QVERIFY(!all.find("-05"));
    QCOMPARE(all.find("-5")->firstname(), QStringLiteral("Negativ"));

    ContactCollection copy = all;
    clContact again;
    again.setOid(-5);
    QVERIFY(!copy.add(again));  // keys stay unique, also out of order
    clContact later;
    later.setOid(b + 1);
    QVERIFY(copy.add(later));
    QVERIFY(!copy.add(later));
    QCOMPARE(copy.count(), 4);
    QCOMPARE(copy.find(QString::number(b + 1))->oid(), b + 1);
}

void StoreTest::letterFilter_data() {
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("a") << "a" << QStringList{"Anna", "anton", "a_b", "A%B"};
    QTest::newRow("A") << "A" << QStringList{"Anna", "anton", "a_b", "A%B"};
    QTest::newRow("ä") << "ä" << QStringList{"Ägidius", "ärmel"};
    QTest::newRow("Ä") << "Ä" << QStringList{"Ägidius", "ärmel"};
    QTest::newRow("ü") << "ü" << QStringList{"Ümit"};
    QTest::newRow("u: no umlauts") << "u" << QStringList{"Ulla"};
    QTest::newRow("digit") << "4" << QStringList{"4711"};
    QTest::newRow("percent is plain") << "%" << QStringList{"%Prozent"};
    QTest::newRow("underscore is plain") << "_" << QStringList{"_Strich"};
    QTest::newRow("underscore after a") << "a_" << QStringList{"a_b"};
    QTest::newRow("percent after a") << "a%" << QStringList{"A%B"};
    QTest::newRow("backslash is plain") << "\\" << QStringList{"\\Rück"};
    QTest::newRow("apostrophe") << "'" << QStringList{"'Tick"};
    QTest::newRow("two letters") << "AN" << QStringList{"Anna", "anton"};
    QTest::newRow("no contact") << "z" << QStringList{};
}

void StoreTest::letterFilter() {
    QFETCH(QString, letter);
    QFETCH(QStringList, expected);
    for (const char* name : {"Anna", "anton", "a_b", "A%B", "Ägidius", "ärmel", "Ümit", "Ulla",
                             "4711", "%Prozent", "_Strich", "\\Rück", "'Tick", "Bernd"}) {
        insertNamed(name, "Test");
    }
    openBroker();
    QCOMPARE(sorted(firstnames(broker_->getContactsByLetter(letter))), sorted(expected));
}

void StoreTest::digitFirstLetterOnlyInAllAndCategory() {
    insertNamed("4711", "Kölnisch", 3);
    insertNamed("Anna", "Alt", 3);
    openBroker();
    QVERIFY(firstnames(broker_->getAllContacts()).contains("4711"));
    QVERIFY(firstnames(broker_->getContactsByCategory("Freunde")).contains("4711"));
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        QVERIFY2(!firstnames(broker_->getContactsByLetter(QString(QChar(letter)))).contains("4711"),
                 &letter);
    }
}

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
    QTest::newRow("percent is no pattern") << "%" << QStringList{};
}

void StoreTest::categoryFilter() {
    QFETCH(QString, category);
    QFETCH(QStringList, expected);
    run("insert into category (category_oid, category) values (6, 'Bürö')");
    insertNamed("Ada", "Eins", 1);
    insertNamed("Bea", "Zwei", 2);
    insertNamed("Cem", "Drei", 6);
    insertNamed("Dora", "Vier", 1);
    openBroker();
    const ContactCollection found = broker_->getContactsByCategory(category);
    QCOMPARE(firstnames(found), expected);  // in the engine's (insert) order
    for (const clContact& c : found) {
        QCOMPARE(c.category().toCaseFolded(), category.toCaseFolded());
    }
}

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
    QTest::newRow("percent matches nothing else") << "1%"
                                                  << "Sicher"
                                                  << "";
    QTest::newRow("underscore is plain") << "A_a"
                                         << "B"
                                         << "";
    QTest::newRow("double names") << "hans-peter"
                                  << "Müller-Lüdenscheidt"
                                  << "Weg 7";
    QTest::newRow("umlaut is not its spelling") << "Hans"
                                                << "Mueller"
                                                << "";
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
    const clContact c = broker_->FindContact(first, last);
    if (expectedStreet.isEmpty()) {
        QVERIFY(isEmptyRecord(c));
    } else {
        QCOMPARE(c.street(), expectedStreet);
        QVERIFY(c.oid() > 0);
        QCOMPARE(c.category(), QStringLiteral("allgemein"));
    }
}

void StoreTest::findContactWithEqualPairsTakesFirstRow() {
    const qint32 first = insert({"Hans", "Müller", "Erste Straße"});
    insert({"HANS", "müller", "Zweite Straße"});
    insert({"Hans", "Müller", "Dritte Straße"});
    openBroker();
    const clContact c = broker_->FindContact("hans", "Müller");
    QCOMPARE(c.oid(), first);
    QCOMPARE(c.street(), QStringLiteral("Erste Straße"));
    QCOMPARE(broker_->getAllContacts().count(), 3);  // the database does not refuse equal pairs
}

void StoreTest::editorStatementsOnSharedConnection() {
    // Inserts, updates and deletes run as commands on the broker's connection; names with
    // apostrophes and quotation marks are values like any other.
    openBroker();
    db::Connection& conn = broker_->getConnenction();
    const QString first = "Renée \"Rennie\"";
    const QString last = "D'Angelo-O'Neil";
    db::Command insert(conn,
                       "insert into contacts (firstname, lastname, street, zip, city, country,"
                       " phone, handy, fax, email, homepage, icq, aim, msn, yahoo, info,"
                       " birthdate, category_oid) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?, ?, ?, ?)");
    insert.addParameter(first).addParameter(last);
    for (int i = 0; i < 15; ++i) {
        insert.addParameter(QString(""));
    }
    insert.addParameter(5);
    QCOMPARE(insert.Execute(), 1);
    QCOMPARE(broker_->FindContact(first, last).category(), QStringLiteral("Verein"));
    QCOMPARE(firstnames(broker_->getContactsByLetter("r")), QStringList{first});

    db::Command update(conn,
                       "update contacts set city = :city where casefold(firstname) ="
                       " casefold(:first) and casefold(lastname) = casefold(:last)");
    update.setParameter("city", "Köln").setParameter("first", first.toUpper());
    update.setParameter("last", last);
    QCOMPARE(update.Execute(), 1);
    QCOMPARE(broker_->FindContact(first, last).city(), QStringLiteral("Köln"));

    db::Command del(conn, "delete from contacts where firstname = ? and lastname = ?");
    del.addParameter(first).addParameter(last);
    QCOMPARE(del.Execute(), 1);
    QVERIFY(broker_->getAllContacts().isEmpty());
    QCOMPARE(conn.State(), db::StateOpen);
}

void StoreTest::dbOpenFailures_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << "missing" << int(db::Error::CantOpen)
                                  << "unable to open database file";
    QTest::newRow("a folder") << "folder" << int(db::Error::CantOpen)
                              << "unable to open database file";
    QTest::newRow("not a database")
        << "text" << int(db::Error::NotADatabase) << "file is not a database";
    QTest::newRow("empty file") << "empty" << int(db::Error::Generic) << "no such table: contacts";
    QTest::newRow("contacts missing")
        << "drop contacts" << int(db::Error::Generic) << "no such table: contacts";
    QTest::newRow("category missing")
        << "drop category" << int(db::Error::Generic) << "no such table: category";
    QTest::newRow("column missing") << "no icq" << int(db::Error::Generic) << "no such column: icq";
    QTest::newRow("category columns swapped")
        << "swapped category" << int(db::Error::Schema)
        << "Die Tabelle category muss mit den Spalten category_oid und category beginnen.";
    QTest::newRow("locked by a second connection")
        << "locked" << int(db::Error::Busy) << "database is locked";
    QTest::newRow("read-only file")
        << "read-only" << int(db::Error::ReadOnly) << "attempt to write a readonly database";
}

void StoreTest::dbOpenFailures() {
    QFETCH(QString, setup);
    QFETCH(int, code);
    QFETCH(QString, message);

    const QString path = databasePath();
    db::Connection other;
    std::unique_ptr<testing::BrokenDataFolder> broken;
    if (setup == "missing") {
        QVERIFY(QFile::remove(path));
    } else if (setup == "folder") {
        QVERIFY(QFile::remove(path));
        broken = std::make_unique<testing::BrokenDataFolder>(QFileInfo(path).path(), "database",
                                                             testing::Breakage::FileIsAFolder);
    } else if (setup == "text" || setup == "empty") {
        QFile f(path);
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
        run("create table category (category text not null, category_oid integer primary key)");
    } else if (setup == "locked") {
        other.Open(path);
        db::Command(other, "begin exclusive").Execute();
        broker_->getConnenction().setBusyTimeout(100);
    } else if (setup == "read-only") {
        broken = std::make_unique<testing::BrokenDataFolder>(QFileInfo(path).path(), "database",
                                                             testing::Breakage::FileReadOnly);
    }
    if (broken && !broken->failure().isEmpty()) {
        QSKIP(qPrintable(broken->failure()));
    }

    const QByteArray before = fileHash(path);
    bool thrown = false;
    try {
        broker_->DBopen();
    } catch (const db::Error& e) {
        thrown = true;
        QCOMPARE(e.code(), code);
        QCOMPARE(e.message(), message);
        QCOMPARE(e.path(), QFileInfo(path).absoluteFilePath());
    }
    QVERIFY(thrown);
    QCOMPARE(broker_->getConnenction().State(), db::StateClosed);
    QCOMPARE(fileHash(path), before);  // nothing created or changed
    QCOMPARE(QFile::exists(path), setup != "missing");
    QCOMPARE(QFileInfo(path).isDir(), setup == "folder");
}

void StoreTest::twoInstancesShareTheFile() {
    openBroker();
    clBrocker second(databasePath());
    second.DBopen();
    insertNamed("Erika", "Mustermann");
    db::Command(
        second.getConnenction(),
        "insert into contacts (firstname, lastname, category_oid) values ('Max', 'Muster', 2)")
        .Execute();
    QCOMPARE(sorted(firstnames(broker_->getAllContacts())), (QStringList{"Erika", "Max"}));
    QCOMPARE(sorted(firstnames(second.getAllContacts())), (QStringList{"Erika", "Max"}));
}

void StoreTest::demoDatabaseHoldsStoredForms() {
    const int count = 2000;
    const QString path = dir_->filePath("demo");
    dbtool::createDatabaseFile(path, count);
    clBrocker broker(path);
    broker.DBopen();
    const ContactCollection all = broker.getAllContacts();
    QCOMPARE(all.count(), count);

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
            QVERIFY2(value.size() <= (column == "info" ? 250 : 50), qPrintable(value));
            if (forms.contains(column)) {
                QVERIFY2(forms[column].match(value).hasMatch(), qPrintable(column + ": " + value));
            }
        }
        pairs.insert((c.firstname() + QChar(0xA0) + c.lastname()).toCaseFolded());
        categories.insert(c.category());
        allNames += c.firstname() + ' ' + c.lastname() + ' ';
    }
    QCOMPARE(pairs.size(), count);  // the name pair identifies a contact
    const QStringList names = dbtool::categoryNames();
    QCOMPARE(categories, QSet<QString>(names.begin(), names.end()));
    for (const char* sample : {"ä", "ö", "ü", "Ä", "Ö", "Ü", "ß", "'", "-"}) {
        QVERIFY2(allNames.contains(QString::fromUtf8(sample)), sample);
    }
    QVERIFY(!broker.getContactsByLetter("m").isEmpty());
    QVERIFY(count <= dbtool::maxDemoContacts());
    QVERIFY(dbtool::maxDemoContacts() >= 32767);  // enough for the window's largest list
}

void StoreTest::demoDataIsDeterministic() {
    QCOMPARE(dbtool::demoContact(12345).email, dbtool::demoContact(12345).email);
    dbtool::createDatabaseFile(dir_->filePath("one"), 300);
    dbtool::createDatabaseFile(dir_->filePath("two"), 300);
    clBrocker one(dir_->filePath("one"));
    clBrocker two(dir_->filePath("two"));
    one.DBopen();
    two.DBopen();
    const ContactCollection a = one.getAllContacts();
    const ContactCollection b = two.getAllContacts();
    QCOMPARE(a.count(), b.count());
    for (int i = 0; i < a.count(); ++i) {
        for (const QString& column : kTextColumns) {
            QCOMPARE(valueOf(a.item(i), column), valueOf(b.item(i), column));
        }
    }
}

void StoreTest::toolRefusesToOverwrite() {
    const QString path = dir_->filePath("neu/database");
    QVERIFY(QDir(dir_->path()).mkpath("neu"));
    QProcess tool;
    tool.start(VELMARINDO_MKDB, {"--demo", "3", path});
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.exitCode(), 0);
    const QByteArray made = fileHash(path);
    QVERIFY(!made.isEmpty());

    tool.start(VELMARINDO_MKDB, {path});
    QVERIFY(tool.waitForFinished());
    QVERIFY(tool.exitCode() != 0);
    QVERIFY(QString::fromUtf8(tool.readAllStandardError()).contains("nicht überschrieben"));
    QCOMPARE(fileHash(path), made);

    tool.start(VELMARINDO_MKDB, {"--force", path});
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.exitCode(), 0);
    clBrocker broker(path);
    broker.DBopen();
    QVERIFY(broker.getAllContacts().isEmpty());  // replaced by a database without demo contacts
    QCOMPARE(QDir(dir_->filePath("neu")).entryList(QDir::Files), QStringList{"database"});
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
    tool.setWorkingDirectory(dir_->path());
    tool.start(VELMARINDO_MKDB, arguments);
    QVERIFY(tool.waitForFinished());
    QVERIFY(tool.exitCode() != 0);
    QVERIFY(QString::fromUtf8(tool.readAllStandardError()).contains("Aufruf"));
    QVERIFY(!QFile::exists(dir_->filePath("x.db")));
    QVERIFY(!QFile::exists(dir_->filePath("a.db")));
}

VM_TEST_CLASS(StoreTest)
#include "tst_store.moc"
