/*
 * Checks the way of contacts between vCard text and the database. The reader splits bytes into
 * cards, the mapping makes a row of a card, the import stores the rows with the card text kept for
 * them, and the export writes rows out again. The helpers at the top build expected rows and read
 * stored ones by plain SQL, so a test compares what is in the file and not what the tool reports.
 * A database has to be created before an import into it; round trips export from one file and
 * import into a second, new one. Tests that need files make their own temporary folder.
 */
#include "DatabaseMaker.h"
#include "DemoContacts.h"
#include "VcardFiles.h"
#include "contacts/vcard/VcardContacts.h"
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/db/Recordset.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using testing::readBytes;
using testing::writeBytes;

namespace {

// The stored columns, and the category's name, in the order of the program's insert.
const QStringList kColumns = {"firstname", "lastname", "street", "zip",   "city",      "country",
                              "phone",     "handy",    "fax",    "email", "homepage",  "icq",
                              "aim",       "msn",      "yahoo",  "info",  "birthdate", "category"};

// What a contact holds when the card says nothing about a column.
QVariantMap emptyContact() {
    QVariantMap row;
    for (const QString& column : kColumns) {
        row.insert(column, QString());
    }
    // A column without a value is not empty everywhere: the three number columns hold a dash, the
    // birthdate its two dots without day, month and year, and the category the name of the default
    // one. An expected row that left these empty would not match what the import stores.
    row["phone"] = row["handy"] = row["fax"] = QStringLiteral("-");
    row["birthdate"] = QStringLiteral("..");
    row["category"] = QStringLiteral("allgemein");
    return row;
}

// Lays the given values over emptyContact(), so a test names just the columns its card fills and
// still has the defaults of the others checked. A column given twice keeps the later value.
QVariantMap contact(std::initializer_list<std::pair<const char*, QString>> values) {
    QVariantMap row = emptyContact();
    for (const auto& [column, value] : values) {
        // QVariantMap's operator[] would add an unknown key without a word, and the tests that
        // walk kColumns would never look at it, so a misspelt column would pass unnoticed. The
        // check is gone in builds with QT_NO_DEBUG.
        Q_ASSERT(row.contains(QString::fromLatin1(column)));
        row[QString::fromLatin1(column)] = value;
    }
    return row;
}

// Plain SQL on the file, in insert order.
QList<QVariantMap> storedRows(const QString& database) {
    // Opened for this one call, so the rows come from the file as the tool left it and not through
    // a connection that a test has used before.
    db::Connection connection;
    connection.Open(database);
    db::Recordset rs;
    // The left join keeps a contact whose category_oid matches no category. An inner join would
    // drop its row, and the tests would see a missing contact instead of a wrong category.
    rs.Open(QStringLiteral("select c.firstname, c.lastname, c.street, c.zip, c.city, c.country,"
                           " c.phone, c.handy, c.fax, c.email, c.homepage, c.icq, c.aim, c.msn,"
                           " c.yahoo, c.info, c.birthdate, k.category from contacts c"
                           " left join category k on k.category_oid = c.category_oid"
                           " order by c.contact_oid"),
            connection);
    QList<QVariantMap> rows;
    while (!rs.Eof()) {
        QVariantMap row;
        // Field i of the query is stored under name i of kColumns, so the select list and kColumns
        // must change together. Two columns swapped in one of them would swap their values in the
        // tests' rows without an error here.
        for (int i = 0; i < kColumns.size(); ++i) {
            row.insert(kColumns.at(i), rs.Fields(i).toString());
        }
        rows += row;
        rs.MoveNext();
    }
    return rows;
}

// Each contact's kept card read again as the import read it: the rows it gives, in insert
// order, as storedRows() has them; a contact without a kept card is left out.
QList<QVariantMap> rowsOfKeptCards(const QString& database) {
    db::Connection connection;
    connection.Open(database);
    // The category names come first because the mapping needs them: a card's "freunde" can become
    // the stored "Freunde" just when the list holds that name. Without the list the rows would
    // differ from those of the import.
    QStringList categories;
    db::Recordset rs;
    rs.Open(QStringLiteral("select category from category"), connection);
    while (!rs.Eof()) {
        categories += rs.Fields(0).toString();
        rs.MoveNext();
    }
    rs.Close();
    // The inner join is what leaves out a contact without a kept card. The order is that of
    // storedRows(), so the two lists can be compared place by place.
    rs.Open(QStringLiteral("select i.card from contacts c join imported_card i"
                           " on i.contact_oid = c.contact_oid order by c.contact_oid"),
            connection);
    QList<QVariantMap> rows;
    while (!rs.Eof()) {
        const QList<vcard::Card> cards = vcard::parse(rs.Fields(0).utf8().toByteArray());
        // value(0) gives an empty card where the kept text holds no complete one, while at(0)
        // would stop the program. The test then ends in a failed comparison.
        const vcard::ContactRow row = vcard::contactFromCard(cards.value(0), categories).row;
        QVariantMap map;
        for (int i = 0; i < kColumns.size(); ++i) {
            // Relies on rowField() counting the fields in the order of kColumns.
            // propertyNameChoosesItsPlace() lists the fields by hand instead and does not depend
            // on that numbering.
            map.insert(kColumns.at(i), vcard::rowField(row, i));
        }
        rows += map;
        rs.MoveNext();
    }
    return rows;
}

// Lets two whole files be compared in one step with a short message on failure. For a database it
// is stricter than comparing rows, as it also shows bytes that changed while the rows stayed the
// same.
QByteArray fileHash(const QString& path) {
    return QCryptographicHash::hash(readBytes(path), QCryptographicHash::Sha256);
}

// Creates the file with the tool's own code, holding `demo` demo contacts, or none by default. The
// file lies in the caller's temporary folder and goes with it, so `dir` must live as long as the
// returned path is used.
QString newDatabase(const QTemporaryDir& dir, const QString& name, int demo = 0) {
    const QString path = dir.filePath(name);
    dbtool::createDatabaseFile(path, demo);
    return path;
}

// Adds a contact past the import, so no kept card belongs to it. The dashes and the two dots are
// the defaults of emptyContact(), and category 1 is the default category, which
// importNeedsTheDefaultCategory() renames.
void addContact(const QString& database, const QString& first, const QString& last) {
    db::Connection connection;
    connection.Open(database);
    db::Command insert(connection, QStringLiteral("insert into contacts (firstname, lastname,"
                                                  " phone, handy, fax, birthdate, category_oid)"
                                                  " values (?, ?, '-', '-', '-', '..', 1)"));
    insert.addParameter(first).addParameter(last);
    insert.Execute();
}

// A 3.0 card with the given lines (LF, as many writers on Linux put it).
QByteArray card30(const QByteArray& lines) {
    return "BEGIN:VCARD\nVERSION:3.0\n" + lines + "END:VCARD\n";
}

// One valid card before the broken part, so "nothing added" means something.
const QByteArray kGoodCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Gut;Gustav;;;\r\nEND:VCARD\r\n";

// Exports the one contact of `database` and imports the file into a new database beside it,
// which must then hold the same row.
void exportAndImportBack(const QTemporaryDir& dir, const QString& database,
                         QByteArray* written = nullptr) {
    // A failing QCOMPARE in here marks the test as failed but returns from this helper alone; the
    // calling test goes on behind the call. A failed export leaves `written` as the caller passed
    // it.
    const QString vcf = dir.filePath("out.vcf");
    QCOMPARE(dbtool::exportVcardFile(database, vcf), 1);
    // Filled before the import, so the caller can still look at the exported text when the way
    // back fails.
    if (written != nullptr) {
        *written = readBytes(vcf);
    }
    const QString copy = newDatabase(dir, "copy");
    // The summary is compared as a whole. A line left out or read as Windows-1252 would add a part
    // to it, so a flaw in the exported text shows here even where the rows come out equal.
    QCOMPARE(dbtool::importVcardFile(vcf, copy).summary(),
             QString("1 Kontakt hinzugefügt, keiner übersprungen."));
    QCOMPARE(storedRows(copy), storedRows(database));
}

// Path of the built tool, which the build passes in as a macro. The command line tests start it as
// a process of its own, while the other tests call the dbtool functions directly.
QString mkdb() {
    return QStringLiteral(VELMARINDO_MKDB);
}

}  // namespace

// Qt Test runs the private slots in the order declared here. Where a slot has a partner with the
// ending _data, that one fills a table first and the test runs once per row, each with a
// QTemporaryDir of its own if it needs files. The columns a test fetches must match the table's by
// name and type.
class TestVcard : public QObject {
    Q_OBJECT

private slots:
    void cardBecomesStoredRow_data();
    void cardBecomesStoredRow();
    void skipsPairsStoredOrTwiceAndCardsWithoutName();
    void propertyNameChoosesItsPlace_data();
    void propertyNameChoosesItsPlace();
    void numberTypesAndPreference_data();
    void numberTypesAndPreference();
    void pairKeyFoldsCaseAndBlanks_data();
    void pairKeyFoldsCaseAndBlanks();
    void pairKeyFoldsEveryCharacterAsTheLibrary();
    void singleLineTextBlanksControlCharacters_data();
    void singleLineTextBlanksControlCharacters();
    void readerGivesSameCardsFromMemoryAndDevice_data();
    void readerGivesSameCardsFromMemoryAndDevice();
    void readerNamesPropertiesInAnyLetterCase_data();
    void readerNamesPropertiesInAnyLetterCase();
    void readerDecodesValuesOfEveryLength();
    void readerGivesEachCardItsOwnHeaders();
    void readerFindsCardMarkers_data();
    void readerFindsCardMarkers();
    void readerBoundsLinesAndCards_data();
    void readerBoundsLinesAndCards();
    void damagedFileKeepsTheRest_data();
    void damagedFileKeepsTheRest();
    void fileWithoutVcardAddsNothing_data();
    void fileWithoutVcardAddsNothing();
    void importNeedsTheDefaultCategory();
    void keptCardGoesWithItsContact();
    void keptCardLeavesOutMediaLines_data();
    void keptCardLeavesOutMediaLines();
    void failingInsertLeavesDatabaseAsItWas_data();
    void failingInsertLeavesDatabaseAsItWas();
    void exportIsFoldedEscapedCrLfUtf8();
    void leadingFeffSurvivesRoundTrip();
    void birthdateSurvivesRoundTrip_data();
    void birthdateSurvivesRoundTrip();
    void demoContactsHaveDistinctNamePairs();
    void demoDatabaseRoundTrip();
    void exportKeepsOldFileWhenDiskIsFull();
    void exportIntoMissingFolderFails();
    void commandLine_data();
    void commandLine();
    void commandLineDefaultsToDatabaseBesideTool();
};

// Each row pairs the bytes of a file that gives exactly one contact with the whole row expected
// for it. The test demands one added contact, so a file with two separate cards does not belong in
// this table.
void TestVcard::cardBecomesStoredRow_data() {
    QTest::addColumn<QByteArray>("vcf");
    QTest::addColumn<QVariantMap>("row");

    // The number +49 (0)711 1234567 loses its country code and the zero in brackets and becomes
    // 0711-1234567; a blank or a slash after the area code becomes the dash. The escaped \\n of
    // the note is stored as CR LF, and "freunde" takes the stored spelling "Freunde". PRODID and
    // UID leave no trace in the row.
    QTest::newRow("4.0 as Thunderbird writes it")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//Test//4.0//DE\r\n"
               "FN:Hans Müller\r\nN:Müller;Hans;;;\r\n"
               "EMAIL;PREF=1:hans.mueller@example.com\r\n"
               "TEL;TYPE=work;VALUE=TEXT:+49 (0)711 1234567\r\n"
               "TEL;TYPE=cell;VALUE=TEXT:0171 2345678\r\n"
               "TEL;TYPE=fax;VALUE=TEXT:0711/7654321\r\n"
               "ADR;TYPE=home:;;Hauptstraße 5;Stuttgart;;70173;Deutschland\r\n"
               "URL;VALUE=URL:http://www.example.com\r\nBDAY;VALUE=DATE:19710305\r\n"
               "NOTE:Erste Zeile\\nZweite Zeile\r\nCATEGORIES:freunde\r\n"
               "IMPP:icq:123456789\r\nUID:0c5a3f5e-1\r\nEND:VCARD\r\n")
        << contact({{"firstname", "Hans"},
                    {"lastname", "Müller"},
                    {"street", "Hauptstraße 5"},
                    {"zip", "70173"},
                    {"city", "Stuttgart"},
                    {"country", "Deutschland"},
                    {"phone", "0711-1234567"},
                    {"handy", "0171-2345678"},
                    {"fax", "0711-7654321"},
                    {"email", "hans.mueller@example.com"},
                    {"homepage", "http://www.example.com"},
                    {"icq", "123456789"},
                    {"info", "Erste Zeile\r\nZweite Zeile"},
                    {"birthdate", "05.03.1971"},
                    {"category", "Freunde"}});

    // "ü" is C3 BC and "ö" C3 B6: the folds fall between the two bytes.
    QTest::newRow("3.0 folded inside a UTF-8 character")
        << card30(
               "N:Gr\xC3\r\n \xBC\xC3\x9F"
               "er;J\xC3\xB6rg;;;\nFN:J\xC3\xB6rg Gr\xC3\xBC\xC3\x9F"
               "er\n"
               "ADR;TYPE=HOME:;;Am M\xC3\xBChlbach 3;K\xC3\n \xB6ln;;50667;Deutschland\n"
               "X-AIM;TYPE=HOME;X-EVOLUTION-UI-SLOT=1:joerg.aim\n"
               "TEL;TYPE=CELL:+49 171 9876543\nEMAIL;TYPE=INTERNET:joerg@example.org\n"
               "NOTE:Ein langer Text, der über die Zeilengrenze hinaus geht und deshalb gefa\n"
               " ltet wird: Gr\xC3\n\t\xBC\xC3\x9F"
               "e.\nBDAY:1971-03-05\n")
        << contact({{"firstname", "Jörg"},
                    {"lastname", "Grüßer"},
                    {"street", "Am Mühlbach 3"},
                    {"zip", "50667"},
                    {"city", "Köln"},
                    {"country", "Deutschland"},
                    {"handy", "0171-9876543"},
                    {"email", "joerg@example.org"},
                    {"aim", "joerg.aim"},
                    {"info",
                     "Ein langer Text, der über die Zeilengrenze hinaus geht und deshalb "
                     "gefaltet wird: Grüße."},
                    {"birthdate", "05.03.1971"}});

    // A "=" at the end of a line joins the next one: "di=" and "e weitergeht" give "die
    // weitergeht". The one in "1 = 1" is followed by a blank, is no hex pair and stays. The mobile
    // number 01761234567 has nothing that separates an area code, so it is stored behind a leading
    // dash.
    QTest::newRow("2.1 quoted-printable with a soft line break")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:2.1\r\n"
               "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen;;;\r\n"
               "TEL;CELL;PREF:01761234567\r\nTEL;HOME:0711-222333\r\n"
               "TEL;WORK;FAX:0711-222334\r\n"
               "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Gr=FC=DFe aus "
               "K=F6ln.=0D=0AZweite Zeile, di=\r\ne weitergeht: 1 = 1=\r\n.\r\n"
               "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Schlo=C3=9Fallee 1;"
               "M=C3=BC=\r\nnchen;;80331;\r\nX-ICQ:123-456-789\r\nEND:VCARD\r\n")
        << contact({{"firstname", "Jürgen"},
                    {"lastname", "Müller"},
                    {"street", "Schloßallee 1"},
                    {"zip", "80331"},
                    {"city", "München"},
                    {"phone", "0711-222333"},
                    {"handy", "-01761234567"},
                    {"fax", "0711-222334"},
                    {"icq", "123456789"},
                    {"info", "Grüße aus Köln.\r\nZweite Zeile, die weitergeht: 1 = 1."}});

    // The name and the note are not valid UTF-8 and name no character set, so they are read as
    // Windows-1252, where byte 80 is the euro sign. The base64 lines go on without a leading blank
    // until the empty line; the TEL after it must be read as a property again.
    QTest::newRow("2.1 of an old phone, Windows-1252 without CHARSET")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:2.1\r\nN:M\xFCller;Karl\r\n"
               "NOTE:Gr\xFC\xDF Gott, \x80 5\r\n"
               "PHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD\r\n"
               "2wBDAAMCAgMCAgMDAwMEAwMEBQgFBQQEBQoHBwYIDAoMDAsKCwsNDhIQDQ4RDgsLEBYQ\r\n"
               "\r\nTEL;CELL:0171 5556667\r\nEND:VCARD\r\n")
        << contact({{"firstname", "Karl"},
                    {"lastname", "Müller"},
                    {"handy", "0171-5556667"},
                    {"info", "Grüß Gott, € 5"}});

    // A backslash keeps a separator inside its value, so CATEGORIES holds two names here:
    // "Arbeit,Büro" and "VEREIN". The second matches the stored "Verein" apart from letter case
    // and becomes the category, while the note keeps the full list as written. A single name that
    // is found, as "freunde" above, adds nothing to the note.
    QTest::newRow("escaped separators")
        << card30(
               "N:O'Brien\\, jr.;Se\xC3\xA1n;;;\nADR:;;Weg 1\\; Hinterhaus;Bonn;;53111;\n"
               "NOTE:Pfad C:\\\\temp\\, Anteil 50\\;50\\nZweite Zeile\\Nund dritte\n"
               "CATEGORIES:Arbeit\\,B\xC3\xBCro,VEREIN\n")
        << contact({{"firstname", "Seán"},
                    {"lastname", "O'Brien, jr."},
                    {"street", "Weg 1; Hinterhaus"},
                    {"zip", "53111"},
                    {"city", "Bonn"},
                    {"info",
                     "Pfad C:\\temp, Anteil 50;50\r\nZweite Zeile\r\nund dritte\r\n"
                     "Kategorien: Arbeit,Büro, VEREIN"},
                    {"category", "Verein"}});

    // Without N the name is taken from FN and split at the blank into "Anna" and "Schmidt". The
    // other columns must show the defaults, dashes included.
    QTest::newRow("missing fields: a name and nothing else")
        << card30("FN:Anna Schmidt\n") << contact({{"firstname", "Anna"}, {"lastname", "Schmidt"}});

    // The number that gets the column is brought into the form with a dash, 0160-1112223. The one
    // that goes into the note stays as the card wrote it, with its blank.
    QTest::newRow("two TEL;TYPE=CELL: the first is the mobile, the second a note")
        << card30("N:Zwei;Zora;;;\nTEL;TYPE=CELL:0160 1112223\nTEL;TYPE=CELL:0170 4445556\n")
        << contact({{"firstname", "Zora"},
                    {"lastname", "Zwei"},
                    {"handy", "0160-1112223"},
                    {"info", "Handy: 0170 4445556"}});

    // The same two numbers as above, but PREF in the list of types comes before the order in the
    // file, so they change places.
    QTest::newRow("two TEL;TYPE=CELL: the preferred one is the mobile")
        << card30("N:Zwei;Zora;;;\nTEL;TYPE=CELL:0160 1112223\nTEL;TYPE=CELL,PREF:0170 4445556\n")
        << contact({{"firstname", "Zora"},
                    {"lastname", "Zwei"},
                    {"handy", "0170-4445556"},
                    {"info", "Handy: 0160 1112223"}});

    // The note has an order of its own, not that of the file: the card's NOTE stands last there
    // and first here, followed by parts of the name, addresses, numbers and the rest. The second
    // given name joins the first name. The address with PREF=1 fills the columns although it comes
    // second, and the other one becomes a single line. The photo and the category "myContacts"
    // leave nothing behind.
    QTest::newRow("what has no field goes into the note")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Weber;Eva;Maria;Dr.;MdB\r\n"
               "FN:Dr. Eva Maria Weber\r\nEMAIL:eva@example.org\r\n"
               "EMAIL:eva.weber@example.com\r\nORG:Weber & Söhne GmbH;Vertrieb\r\n"
               "TITLE:Leiterin\r\n"
               "ADR;TYPE=work:;;Industriestr. 7;Köln;;50667;Deutschland\r\n"
               "ADR;TYPE=home;PREF=1:;;Rosenweg 2;Bonn;NRW;53111;Deutschland\r\n"
               "TEL;TYPE=pager:12345\r\nIMPP:xmpp:eva@jabber.example.org\r\n"
               "IMPP;X-SERVICE-TYPE=Skype:x-apple:eva.w\r\nIMPP:tox:1234\r\n"
               "CATEGORIES:myContacts\r\n"
               "PHOTO:data:image/png;base64,iVBORw0KGgo=\r\nNOTE:Kennt man.\r\n"
               "END:VCARD\r\n")
        << contact({{"firstname", "Eva Maria"},
                    {"lastname", "Weber"},
                    {"street", "Rosenweg 2"},
                    {"zip", "53111"},
                    {"city", "Bonn"},
                    {"country", "Deutschland"},
                    {"email", "eva@example.org"},
                    {"info",
                     "Kennt man.\r\nTitel: Dr.\r\nNamenszusatz: MdB\r\nRegion: NRW\r\n"
                     "Adresse: Industriestr. 7, 50667 Köln, Deutschland\r\n"
                     "Pager: 12345\r\nE-Mail: eva.weber@example.com\r\n"
                     "Jabber: eva@jabber.example.org\r\nSkype: eva.w\r\nChat: tox:1234\r\n"
                     "Firma: Weber & Söhne GmbH, Vertrieb\r\nPosition: Leiterin"}});

    // The last name has 56 characters; the column gets the first 50 and the note the whole name.
    // The first e-mail address has a "?" in it, so the second one takes the column. A birthday in
    // month 13 is no date: the column keeps its two dots and the note gets the text as it was.
    QTest::newRow("values the window's fields cannot hold go into the note")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:4.0\r\n"
               "N:Schneider-Hohenzollern-Sigmaringen-Vöhringen-Langenargen;Friedrich;;;\r\n"
               "EMAIL:fritz?cc=chef@example.com\r\nEMAIL:fritz@example.com\r\n"
               "URL:ftp://example.com/~fritz\r\n"
               "ADR:;;Straße 1;London;;SW1A 1AA;Vereinigtes Königreich\r\n"
               "TEL;TYPE=voice:0711 123456 ext. 12\r\nBDAY:1971-13-40\r\n"
               "IMPP:icq:12ab\r\nEND:VCARD\r\n")
        << contact({{"firstname", "Friedrich"},
                    {"lastname", "Schneider-Hohenzollern-Sigmaringen-Vöhringen-Lange"},
                    {"street", "Straße 1"},
                    {"city", "London"},
                    {"country", "Vereinigtes Königreich"},
                    {"email", "fritz@example.com"},
                    {"info",
                     "Name: Schneider-Hohenzollern-Sigmaringen-Vöhringen-Langenargen\r\n"
                     "PLZ: SW1A 1AA\r\nTelefon: 0711 123456 ext. 12\r\n"
                     "E-Mail: fritz?cc=chef@example.com\r\n"
                     "Homepage: ftp://example.com/~fritz\r\n"
                     "Geburtstag: 1971-13-40\r\nICQ: 12ab"}});

    // The plus sign of a foreign number becomes 00, so +43 1 5123456 is stored as 00431-5123456.
    // The other two come out behind a leading dash: 07111234567 shows no place to split, and the
    // +44 number is stored that way in spite of its blanks.
    QTest::newRow("numbers abroad and without separators")
        << card30(
               "N:Fern;Franz;;;\nTEL;TYPE=voice:+43 1 5123456\n"
               "TEL;TYPE=cell:+44 7700 900123\nTEL;TYPE=fax:07111234567\n")
        << contact({{"firstname", "Franz"},
                    {"lastname", "Fern"},
                    {"phone", "00431-5123456"},
                    {"handy", "-00447700900123"},
                    {"fax", "-07111234567"}});

    // The scheme "tel:" is taken off before the number is read, so +49-711-123456 gives
    // 0711-123456. The quoted "voice,home" counts as two types. "0711-" is an area code alone,
    // which already has the stored form and stays as it is.
    QTest::newRow("numbers as tel: URIs and in the stored form")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Uri;Ute;;;\r\n"
               "TEL;VALUE=uri;TYPE=\"voice,home\":tel:+49-711-123456\r\n"
               "TEL;TYPE=cell:+4917612345678\r\nTEL;TYPE=fax:0711-\r\nEND:VCARD\r\n")
        << contact({{"firstname", "Ute"},
                    {"lastname", "Uri"},
                    {"phone", "0711-123456"},
                    {"handy", "-017612345678"},
                    {"fax", "0711-"}});

    // These cases differ in the BDAY line alone. A stored date is day, month and year with dots
    // between, and the dots stay where a part is missing: --0305 gives "05.03.", 1985 gives
    // "..1985" and ---12 gives "12..". Text that does not have this form goes into the note, and
    // the column keeps its two dots.
    const struct {
        const char* name;
        QByteArray line;
        QString stored;
        QString info;
    } birthdays[] = {
        {"birthday without a year (4.0)", "BDAY:--0305", "05.03.", ""},
        {"birthday without a year (3.0)", "BDAY:--03-05", "05.03.", ""},
        {"birthday with Apple's placeholder year", "BDAY;X-APPLE-OMIT-YEAR=1604:1604-03-05",
         "05.03.", ""},
        {"birthday with Apple's placeholder year alone", "BDAY:1604-11-30", "30.11.", ""},
        {"birth year only", "BDAY:1985", "..1985", ""},
        {"birth year and month", "BDAY:1985-04", ".04.1985", ""},
        {"birth day only", "BDAY:---12", "12..", ""},
        {"birthday with a time", "BDAY:1971-03-05T00:00:00Z", "05.03.1971", ""},
        {"birthday as the stored text", "BDAY;VALUE=text:7..1971", "7..1971", ""},
        {"birthday as free text", "BDAY;VALUE=text:circa 1950", "..", "Geburtstag: circa 1950"},
    };
    for (const auto& b : birthdays) {
        QTest::newRow(b.name) << card30("FN:Bea Tag\n" + b.line + "\n")
                              << contact({{"firstname", "Bea"},
                                          {"lastname", "Tag"},
                                          {"birthdate", b.stored},
                                          {"info", b.info}});
    }

    // The service is part of the property's name, between the slash and the dash, and not a
    // parameter. The reader hands such a name on in upper case, as X-MESSAGING/AIM-ALL, so the
    // mapping must find the service in that spelling too.
    QTest::newRow("messengers as KAddressBook writes them")
        << card30(
               "N:Bote;Bernd;;;\nX-messaging/aim-All:hansaim\n"
               "X-messaging/msn-All:hans@hotmail.example\nX-messaging/yahoo-All:hansy\n"
               "X-messaging/icq-All:55555\n")
        << contact({{"firstname", "Bernd"},
                    {"lastname", "Bote"},
                    {"icq", "55555"},
                    {"aim", "hansaim"},
                    {"msn", "hans@hotmail.example"},
                    {"yahoo", "hansy"}});

    // Each service puts the address at another place: behind "screenname=" with %20 for a blank,
    // behind "contact=", or right behind "sendIM?". X-SERVICE-TYPE names the service where the
    // scheme does not, so 77777 is the first ICQ number and takes the column. The second ICQ
    // number and the second Yahoo name go into the note.
    QTest::newRow("messengers as IMPP URIs")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Bote;Bernd;;;\r\n"
               "IMPP:aim:goim?screenname=hans%20aim\r\n"
               "IMPP:msnim:chat?contact=hans@live.example\r\nIMPP:ymsgr:sendIM?hansy\r\n"
               "IMPP;X-SERVICE-TYPE=ICQ:x-apple:77777\r\nIMPP:icq:88888\r\n"
               "X-YAHOO:zweiter\r\nEND:VCARD\r\n")
        << contact({{"firstname", "Bernd"},
                    {"lastname", "Bote"},
                    {"icq", "77777"},
                    {"aim", "hans aim"},
                    {"msn", "hans@live.example"},
                    {"yahoo", "hansy"},
                    {"info", "ICQ: 88888\r\nYahoo: zweiter"}});

    // The literal is broken before the "B" on purpose: a hex escape takes in every hex digit that
    // follows, so "\xA0B" would be one escape and not a byte and a letter. The same holds for the
    // other literals here that break before an "e", an "a" or a "c".
    QTest::newRow("byte order mark, lower-case names, a no-break space in a name")
        << QByteArray(
               "\xEF\xBB\xBF"
               "begin:vcard\nversion:3.0\nn:von\xC2\xA0"
               "B\xC3\xBClow;Anna;;;\nend:vcard\n")
        << contact({{"firstname", "Anna"}, {"lastname", "von Bülow"}});

    // A CR alone ends a line as well. The break within the note is the escaped one, and it is
    // stored as CR LF whatever the line ends of the file are.
    QTest::newRow("CR line ends")
        << QByteArray("BEGIN:VCARD\rVERSION:3.0\rN:Alt;Mac;;;\rNOTE:eins\\nzwei\rEND:VCARD\r")
        << contact({{"firstname", "Mac"}, {"lastname", "Alt"}, {"info", "eins\r\nzwei"}});

    {
        const QString text = QStringLiteral(
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Öz;Ümit;;;\r\n"
            "END:VCARD\r\n");
        QByteArray utf16("\xFF\xFE");
        // Written byte by byte, low byte first, so the data is little-endian whichever order the
        // machine uses. "B" becomes 42 00 behind the mark FF FE.
        for (const QChar c : text) {
            utf16 += char(c.unicode() & 0xFF);
            utf16 += char(c.unicode() >> 8);
        }
        QTest::newRow("UTF-16 with byte order mark")
            << utf16 << contact({{"firstname", "Ümit"}, {"lastname", "Öz"}});
    }

    // A single word in FN becomes the first name and leaves the last name empty. A TEL line
    // without a type counts as a phone number.
    QTest::newRow("only a first name, from FN")
        << card30("FN:Mama\nTEL:0711 998877\n")
        << contact({{"firstname", "Mama"}, {"phone", "0711-998877"}});

    // Three lines have no colon and are dropped one by one, while the card around them goes on.
    // The note names a character set nobody knows; that does not cost the line, as its bytes are
    // read as Windows-1252 instead.
    QTest::newRow("lines that cannot be read are left out of the card")
        << card30(
               "# exportiert am Montag\nN:Rest;Rita;;;\nHallo Welt\n"
               "NOTE;CHARSET=KLINGONISCH:Gr\xFC\xDF\n3=kein Name\nTEL;TYPE=CELL:0171 2223334\n")
        << contact({{"firstname", "Rita"},
                    {"lastname", "Rest"},
                    {"handy", "0171-2223334"},
                    {"info", "Grüß"}});

    // CR CR LF has to count as one line end. Read as two, it would put an empty line before the
    // continuation and tear it from its note. Of the two blanks before "drei" the first marks the
    // fold and the second belongs to the text, which gives "eins zwei drei".
    QTest::newRow("CR CR LF line ends with a folded line")
        << QByteArray(
               "BEGIN:VCARD\r\r\nVERSION:3.0\r\r\nN:Apfel;Anna;;;\r\r\n"
               "NOTE:eins zwei\r\r\n  drei\r\r\nEND:VCARD\r\r\n")
        << contact({{"firstname", "Anna"}, {"lastname", "Apfel"}, {"info", "eins zwei drei"}});

    {
        const QString text = QStringLiteral(
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Öz;Ümit;;;\r\nNOTE:Grüße\r\n"
            "END:VCARD\r\n");
        QByteArray le;
        QByteArray be;
        // Both byte orders are built in one pass: "B" is 42 00 in the first and 00 42 in the
        // second. There is no mark, so the reader has to tell the order from the bytes themselves,
        // and both files must give the same row.
        for (const QChar c : text) {
            le += char(c.unicode() & 0xFF);
            le += char(c.unicode() >> 8);
            be += char(c.unicode() >> 8);
            be += char(c.unicode() & 0xFF);
        }
        const QVariantMap row =
            contact({{"firstname", "Ümit"}, {"lastname", "Öz"}, {"info", "Grüße"}});
        QTest::newRow("UTF-16 little-endian without byte order mark") << le << row;
        QTest::newRow("UTF-16 big-endian without byte order mark") << be << row;
    }

    // The version stands behind the lines it applies to, so the name and the note must come out
    // right although it is not known yet when they are reached. Neither line names a character
    // set, and the bytes are no UTF-8.
    QTest::newRow("2.1 with VERSION last, lower case, Windows-1252")
        << QByteArray(
               "begin:vcard\r\nn:M\xFCller;J\xFCrgen\r\nnote:Gr\xFC\xDF"
               "e\r\nversion:2.1\r\nend:vcard\r\n")
        << contact({{"firstname", "Jürgen"}, {"lastname", "Müller"}, {"info", "Grüße"}});

    // Петренко;Віталій and Привіт in Windows-1251.
    QTest::newRow("2.1 name without CHARSET in the character set of the card's other lines")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:2.1\r\n"
               "N:\xCF\xE5\xF2\xF0\xE5\xED\xEA\xEE;\xC2\xB3\xF2\xE0\xEB\xB3\xE9\r\n"
               "NOTE;CHARSET=WINDOWS-1251:\xCF\xF0\xE8\xE2\xB3\xF2\r\nEND:VCARD\r\n")
        << contact({{"firstname", "Віталій"}, {"lastname", "Петренко"}, {"info", "Привіт"}});

    // The counterpart to the values above that were sent to the note: an http address with ~, ?,
    // &, %, # and + and a plus sign in an e-mail address are both taken whole into their columns.
    QTest::newRow("homepage and e-mail the buttons accept go into their fields")
        << card30(
               "N:Netz;Nora;;;\nURL:http://home.example.net/~nora?x=1&y=%20#a_b+c\n"
               "EMAIL:nora+post@example.net\n")
        << contact({{"firstname", "Nora"},
                    {"lastname", "Netz"},
                    {"email", "nora+post@example.net"},
                    {"homepage", "http://home.example.net/~nora?x=1&y=%20#a_b+c"}});

    // FN says more than "Wilma Weit", so it is kept as a display name. The LABEL comes last in the
    // note although it is early in the card, and its line break becomes a comma, since such an
    // entry takes one line. The comma in the FBURL is part of the value and separates nothing.
    QTest::newRow("nothing dropped: label, places, time zone, calendars, language, FN")
        << card30(
               "N:Weit;Wilma;;;\nFN:Wilma „Willi“ Weit\n"
               "LABEL;TYPE=HOME:Hauptstr. 1\\n12345 Neustadt\nBIRTHPLACE:Bremen\n"
               "GEO:geo:53.07,8.80\nTZ:Europe/Berlin\nLANG:de\n"
               "FBURL:http://cal.example.org/wilma/free,busy\n"
               "CALURI:http://cal.example.org/wilma\nCALADRURI:mailto:wilma@cal.example.org\n")
        << contact({{"firstname", "Wilma"},
                    {"lastname", "Weit"},
                    {"info",
                     "Anzeigename: Wilma „Willi“ Weit\r\nGeburtsort: Bremen\r\n"
                     "Koordinaten: geo:53.07,8.80\r\nZeitzone: Europe/Berlin\r\n"
                     "Sprache: de\r\nFrei/Belegt: http://cal.example.org/wilma/free,busy\r\n"
                     "Kalender: http://cal.example.org/wilma\r\n"
                     "Kalender-Einladungen: mailto:wilma@cal.example.org\r\n"
                     "Adresse: Hauptstr. 1, 12345 Neustadt"}});

    // FN cannot be matched with the name in N, so it goes into the note. N has a last name alone
    // here, and the first name must stay empty instead of being filled from FN.
    QTest::newRow("FN in another script than N")
        << card30("N:Konfuzius;;;;\nFN:\xE5\xAD\x94\xE5\xA4\xAB\xE5\xAD\x90\n")
        << contact({{"lastname", "Konfuzius"}, {"info", "Anzeigename: 孔夫子"}});
    // FN is compared with N apart from letter case, the comma, repeated blanks and the order of
    // the names. "zweit,  Zacharias" therefore says nothing new and the note stays empty.
    QTest::newRow("FN that says what N says, family name first")
        << card30("N:Zweit;Zacharias;;;\nFN:zweit,  Zacharias\n")
        << contact({{"firstname", "Zacharias"}, {"lastname", "Zweit"}});

    // The inner BEGIN and END belong to AGENT. Were the inner END taken for the end of the outer
    // card, Carl's mobile number behind it would be lost. The inner card is not stored as a
    // contact; it shrinks to one entry of the note, with its name and number.
    QTest::newRow("2.1 AGENT with a card of its own")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Chef;Carl\r\nAGENT:\r\nBEGIN:VCARD\r\n"
               "VERSION:2.1\r\nN:Friday;Fred\r\nTEL;WORK:0711 12345\r\nEND:VCARD\r\n"
               "TEL;CELL:0171 1234567\r\nEND:VCARD\r\n")
        << contact({{"firstname", "Carl"},
                    {"lastname", "Chef"},
                    {"handy", "0171-1234567"},
                    {"info", "Vertretung: Fred Friday, 0711 12345"}});

    // The first part of ORG stands in as the last name. The department has no other place, so the
    // note repeats the organisation in full.
    QTest::newRow("organisation without a person's name")
        << card30("ORG:Stadtwerke Neustadt GmbH;Kundendienst\nTEL;TYPE=WORK:0711 5550\n")
        << contact({{"lastname", "Stadtwerke Neustadt GmbH"},
                    {"phone", "0711-5550"},
                    {"info", "Firma: Stadtwerke Neustadt GmbH, Kundendienst"}});
    // With a single part the last name already says everything that ORG does, and the note must
    // not repeat it.
    QTest::newRow("organisation named once") << card30(
                                                    "ORG:B\xC3\xA4"
                                                    "ckerei Korn\n")
                                             << contact({{"lastname", "Bäckerei Korn"}});

    // In the file a backslash stands before both quotes. It is dropped and the quotes stay.
    QTest::newRow("Gmail's escaped quotes")
        << card30("N:Zitat;Zora;;;\nNOTE:Sie sagt \\\"Hallo\\\"\n")
        << contact({{"firstname", "Zora"}, {"lastname", "Zitat"}, {"info", "Sie sagt \"Hallo\""}});

    // The same three bytes stand in the file three times. At its very start they are the mark of
    // the file and go; at the start of a value they are a character, which must reach the column.
    QTest::newRow("a leading U+FEFF in a name and the note is text")
        << QByteArray(
               "\xEF\xBB\xBF"
               "BEGIN:VCARD\r\nVERSION:4.0\r\nN:\xEF\xBB\xBFZeh;Zoe;;;\r\n"
               "NOTE:\xEF\xBB\xBFNotiz\r\nEND:VCARD\r\n")
        << contact({{"firstname", "Zoe"},
                    {"lastname", QStringLiteral("\uFEFFZeh")},
                    {"info", QStringLiteral("\uFEFFNotiz")}});
}

// Takes the whole way from a file on disk into a new database, so decoding, mapping and insert are
// checked together. The result is then read by plain SQL.
void TestVcard::cardBecomesStoredRow() {
    QFETCH(QByteArray, vcf);
    QFETCH(QVariantMap, row);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString database = newDatabase(dir, "database");
    writeBytes(dir.filePath("in.vcf"), vcf);

    const dbtool::ImportResult result = dbtool::importVcardFile(dir.filePath("in.vcf"), database);
    QCOMPARE(result.added, 1);
    const QList<QVariantMap> rows = storedRows(database);
    QCOMPARE(rows.size(), 1);
    for (const QString& column : kColumns) {
        // The column's name is added to both sides, so that a failure tells which column differs.
        // Comparing the two maps at once would not say it.
        QCOMPARE(rows.first().value(column).toString() + " <" + column + ">",
                 row.value(column).toString() + " <" + column + ">");
    }
    // The card kept for the sync reads as the file did.
    QCOMPARE(rowsOfKeptCards(database), rows);
}

void TestVcard::skipsPairsStoredOrTwiceAndCardsWithoutName() {
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "database");
    addContact(database, "Hans", "Müller");
    writeBytes(dir.filePath("in.vcf"),
               card30("N:MÜLLER ;  hans;;;\nTEL:0711 1\n")  // stored, case and blanks aside
                   + card30("N:Neu;Nina;;;\n") + card30("FN:nina  NEU\n")  // twice in the file
                   + card30("EMAIL:niemand@example.com\n")                 // no name at all
                   + card30("N:;;;;\nFN:\n") +                             // empty names
                   card30("N:Bild;Berta;;;\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ\n"));

    const dbtool::ImportResult result = dbtool::importVcardFile(dir.filePath("in.vcf"), database);
    // Of the six cards Nina and Berta are added. One is stored already, one repeats Nina and two
    // have no name, which makes 1 + 1 + 2 = 4 skipped. The photo is counted apart, because Berta
    // goes in without it.
    QCOMPARE(result.summary(),
             QString("2 Kontakte hinzugefügt, 4 übersprungen (1 schon vorhanden, 1 doppelt in der "
                     "Datei, 2 ohne Namen); 1 Foto nicht übernommen."));
    const QList<QVariantMap> rows = storedRows(database);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).value("phone").toString(), QString("-"));  // the stored one is untouched
    QCOMPARE(
        rows.at(1).value("firstname").toString() + "|" + rows.at(1).value("lastname").toString(),
        QString("Nina|Neu"));
    QCOMPARE(
        rows.at(2).value("firstname").toString() + "|" + rows.at(2).value("lastname").toString(),
        QString("Berta|Bild"));
}

// This table tests the mapping alone, without the reader. The reader hands names on in upper case,
// so "title" in a file is a title, while a property that reaches the mapping under that spelling
// is unknown to it.
void TestVcard::propertyNameChoosesItsPlace_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("column");    // empty: the row stays as without the property
    QTest::addColumn<QString>("expected");  // the column's text

    // The property's name also names the row of the table. A second case for the same property
    // would read like the first in the test's output, so those for EMAIL and X-ICQ are added by
    // hand under a name of their own.
    const auto add = [](const char* name, const char* value, const char* column,
                        const QString& expected) {
        QTest::addRow("%s", name) << QString(name) << QString(value) << QString(column) << expected;
    };
    add("FN", "Anders", "info", "Anzeigename: Anders");
    add("ORG", "Wert", "info", "Firma: Wert");
    add("ADR", ";;Weg 1;;;;", "street", "Weg 1");
    add("TEL", "0711-1", "phone", "0711-1");
    add("EMAIL", "a@example.org", "email", "a@example.org");
    QTest::addRow("EMAIL as a URI") << "EMAIL"
                                    << "MailTo:a@example.org"
                                    << "email"
                                    << "a@example.org";
    QTest::addRow("ICQ with separators") << "X-ICQ"
                                         << "12-34 5"
                                         << "icq"
                                         << "12345";
    add("URL", "http://example.org", "homepage", "http://example.org");
    add("BDAY", "19710305", "birthdate", "05.03.1971");
    add("CATEGORIES", "Wert", "info", "Kategorien: Wert");
    add("NOTE", "Wert", "info", "Wert");
    add("IMPP", "icq:123", "icq", "123");
    add("X-ICQ", "123", "icq", "123");
    add("X-AIM", "wert", "aim", "wert");
    add("X-MSN", "wert", "msn", "wert");
    add("X-YAHOO", "wert", "yahoo", "wert");
    add("X-MESSAGING/aim-All", "wert", "aim", "wert");
    add("X-MESSAGING/yahoo", "wert", "yahoo", "wert");
    // None of these has a column; the value goes into the note behind the label, as in "Jabber:
    // Wert". Several properties may share a label, for instance the three spellings of an
    // anniversary.
    const std::pair<const char*, const char*> notes[] = {
        {"X-JABBER", "Jabber"},
        {"X-SKYPE", "Skype"},
        {"X-SKYPE-USERNAME", "Skype"},
        {"X-GOOGLE-TALK", "Google Talk"},
        {"X-GADUGADU", "Gadu-Gadu"},
        {"X-GROUPWISE", "GroupWise"},
        {"X-QQ", "QQ"},
        {"TITLE", "Position"},
        {"ROLE", "Rolle"},
        {"NICKNAME", "Spitzname"},
        {"ANNIVERSARY", "Jahrestag"},
        {"X-ANNIVERSARY", "Jahrestag"},
        {"X-EVOLUTION-ANNIVERSARY", "Jahrestag"},
        {"RELATED", "Beziehung"},
        {"X-SPOUSE", "Partner"},
        {"X-EVOLUTION-SPOUSE", "Partner"},
        {"X-ASSISTANT", "Assistenz"},
        {"X-EVOLUTION-ASSISTANT", "Assistenz"},
        {"X-MANAGER", "Vorgesetzte"},
        {"X-EVOLUTION-MANAGER", "Vorgesetzte"},
        {"BIRTHPLACE", "Geburtsort"},
        {"DEATHPLACE", "Sterbeort"},
        {"GEO", "Koordinaten"},
        {"TZ", "Zeitzone"},
        {"LANG", "Sprache"},
        {"FBURL", "Frei/Belegt"},
        {"CALURI", "Kalender"},
        {"CALADRURI", "Kalender-Einladungen"},
        {"AGENT", "Vertretung"},
        {"LABEL", "Adresse"},
    };
    for (const auto& [name, label] : notes) {
        add(name, "Wert", "info", QString(label) + ": Wert");
    }
    // Names of other letter case, length or prefix are not theirs.
    for (const char* name : {"title",
                             "Title",
                             "TITLES",
                             "TITL",
                             "ORGA",
                             "OR",
                             "X-ORG",
                             "UID",
                             "PRODID",
                             "X-TITLE",
                             "X-EVOLUTION-ANNIVERSARYS",
                             "X-EVOLUTION-ANNIVERSAR",
                             "X-MESSAGING/",
                             "X-MESSAGING",
                             "X-MESSAGING/jabber",
                             "x-messaging/aim",
                             "X-QQQ",
                             "X-SKYPE-",
                             "X-ICQ2",
                             "NX",
                             "Ñ",
                             "NAME-LONGER-THAN-ANY-PROPERTY-NAME-THERE-IS"}) {
        // The empty column tells the test to expect the row as it was without the property. This
        // also covers names the reader knows but the mapping stores nowhere, such as UID and
        // PRODID.
        add(name, "Wert", "", QString());
    }
}

// Every name the mapping knows, and some it must not take for one of them.
void TestVcard::propertyNameChoosesItsPlace() {
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, column);
    QFETCH(QString, expected);
    const auto rowOf = [](const vcard::ContactRow& r) {
        // The fields stand in the order of kColumns, one for one. The list is written out by hand,
        // so that this test does not depend on rowField() and a wrong number there cannot hide a
        // wrong field here.
        const QString* texts[] = {&r.firstname, &r.lastname,  &r.street,  &r.zip, &r.city,
                                  &r.country,   &r.phone,     &r.handy,   &r.fax, &r.email,
                                  &r.homepage,  &r.icq,       &r.aim,     &r.msn, &r.yahoo,
                                  &r.info,      &r.birthdate, &r.category};
        QVariantMap row;
        for (int i = 0; i < kColumns.size(); ++i) {
            row.insert(kColumns.at(i), *texts[i]);
        }
        return row;
    };
    vcard::Card card;
    card.version = QStringLiteral("4.0");
    // The card needs a name of its own. Without N, an FN or an ORG would be used as the contact's
    // name, and the row would change in more than the one column looked at.
    vcard::Property n;
    n.name = QStringLiteral("N");
    n.value = QStringLiteral("Muster;Max;;;");
    card.properties += n;
    // The row is taken without the property first and changed in the one expected column. The
    // comparison at the end then also shows that the property touched no other column. The list of
    // categories is empty, so the "Wert" of CATEGORIES matches none and has to end in the note.
    QVariantMap row = rowOf(vcard::contactFromCard(card, {}).row);
    QCOMPARE(row.value("lastname").toString(), QString("Muster"));
    if (!column.isEmpty()) {
        QVERIFY(row.contains(column));
        row[column] = expected;
    }
    vcard::Property p;
    p.name = name;
    p.value = value;
    card.properties += p;
    QCOMPARE(rowOf(vcard::contactFromCard(card, {}).row), row);
}

// Short numbers such as 1-1 and 2-2 already have the stored form and come out as written, so a
// result shows at once which line went where. A dash stands for a column that got no number.
void TestVcard::numberTypesAndPreference_data() {
    QTest::addColumn<QByteArray>("lines");  // the card's TEL lines
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("handy");
    QTest::addColumn<QString>("fax");
    QTest::addColumn<QString>("info");

    QTest::newRow("types in any letter case")
        << QByteArray("TEL;TYPE=Fax:1-1\nTEL;TYPE=IPHONE:2-2\nTEL;TYPE=voice:3-3\n") << "3-3"
        << "2-2"
        << "1-1"
        << "";
    // "TEL;CELL" has a type without "TYPE=" and counts as a mobile number in a 3.0 card too. It is
    // the second one here and goes into the note, while MOBILE means the same as CELL and was
    // first.
    QTest::newRow("mobile, and 2.1's bare type")
        << QByteArray("TEL;TYPE=MOBILE:1-1\nTEL;CELL:2-2\nTEL;WORK:3-3\n") << "3-3"
        << "1-1"
        << "-"
        << "Handy: 2-2";
    // There is no column for a pager, so its number becomes a note. With VOICE beside it the same
    // type gives a phone number.
    QTest::newRow("pager alone, and with voice")
        << QByteArray("TEL;TYPE=PAGER:1-1\nTEL;TYPE=pager,VOICE:2-2\n") << "2-2"
        << "-"
        << "-"
        << "Pager: 1-1";
    // A line that is both goes to the fax column alone; the mobile column keeps its dash and the
    // note stays empty.
    QTest::newRow("fax before cell") << QByteArray("TEL;TYPE=CELL,FAX:1-1\n") << "-"
                                     << "-"
                                     << "1-1"
                                     << "";
    QTest::newRow("PREF=1 first") << QByteArray("TEL;TYPE=cell:1-1\nTEL;TYPE=cell;PREF=1:2-2\n")
                                  << "-"
                                  << "2-2"
                                  << "-"
                                  << "Handy: 1-1";
    // PREF as a type ranks like PREF=1 and so comes before the line with PREF=2, although that one
    // is first in the file.
    QTest::newRow("TYPE=PREF counts as 1")
        << QByteArray("TEL;TYPE=cell;PREF=2:1-1\nTEL;TYPE=CELL,PREF:2-2\n") << "-"
        << "2-2"
        << "-"
        << "Handy: 1-1";
    QTest::newRow("lower PREF first")
        << QByteArray("TEL;TYPE=cell;PREF=50:1-1\nTEL;TYPE=cell;PREF=7:2-2\n") << "-"
        << "2-2"
        << "-"
        << "Handy: 1-1";
    // 0 is no valid rank and is passed over, so the type "pref" decides. The second line then
    // ranks as 1, before the 2 of the first.
    QTest::newRow("PREF out of range, then TYPE=pref")
        << QByteArray("TEL;TYPE=cell;PREF=2:1-1\nTEL;TYPE=cell;PREF=0;TYPE=pref:2-2\n") << "-"
        << "2-2"
        << "-"
        << "Handy: 1-1";
    // A line without a usable PREF ranks behind one with 99.
    QTest::newRow("PREF not a number is no preference")
        << QByteArray("TEL;TYPE=cell;PREF=99:1-1\nTEL;TYPE=cell;PREF=x:2-2\n") << "-"
        << "1-1"
        << "-"
        << "Handy: 2-2";
    // The second line has the ranks 50 and 1, and the first of them counts. 3 is lower than 50, so
    // the first line keeps the column.
    QTest::newRow("the first PREF decides")
        << QByteArray("TEL;TYPE=cell;PREF=3:1-1\nTEL;TYPE=cell;PREF=50;PREF=1:2-2\n") << "-"
        << "1-1"
        << "-"
        << "Handy: 2-2";
    // PREF=100 ranks the same as no PREF at all. The three lines are equal then and keep their
    // order, which makes 1-1 the mobile number and puts the others into the note in turn.
    QTest::newRow("equal preference keeps file order")
        << QByteArray("TEL;TYPE=cell:1-1\nTEL;TYPE=cell:2-2\nTEL;TYPE=cell;PREF=100:3-3\n") << "-"
        << "1-1"
        << "-"
        << "Handy: 2-2\r\nHandy: 3-3";
    QTest::newRow("PREF without value is none")
        << QByteArray("TEL;TYPE=cell:1-1\nTEL;TYPE=cell;PREF=:2-2\n") << "-"
        << "1-1"
        << "-"
        << "Handy: 2-2";
    // In the second line the first "TEL:" ends the property's name and the second "tel:" is the
    // scheme of a URI. Its number +43-1-234 becomes 00431-234: the country code with 00, the area
    // code, a dash and the rest.
    QTest::newRow("number in another form")
        << QByteArray("TEL;TYPE=cell:+49 (0)171 234\nTEL:tel:+43-1-234\nTEL;TYPE=fax:0711 1\n")
        << "00431-234"
        << "0171-234"
        << "0711-1"
        << "";
    QTest::newRow("already stored form, as it stands")
        << QByteArray("TEL:0711-123\nTEL;TYPE=cell:-0171123\nTEL;TYPE=fax:TEL:0711-7\n")
        << "0711-123"
        << "-0171123"
        << "0711-7"
        << "";
    // The first dash ends the area code and further ones are dropped: 0711-1-2 gives 0711-12.
    QTest::newRow("more dashes separate groups")
        << QByteArray("TEL:0711--1\nTEL;TYPE=cell:0711-1-2\n") << "0711-1"
        << "0711-12"
        << "-"
        << "";
}

// Which number goes to which field, and which one goes first.
void TestVcard::numberTypesAndPreference() {
    QFETCH(QByteArray, lines);
    QFETCH(QString, phone);
    QFETCH(QString, handy);
    QFETCH(QString, fax);
    QFETCH(QString, info);
    // The lines go through the reader, since the types and the preference have to be taken from
    // the text. N gives the card a name, so what stands in the note comes from the numbers alone.
    const QList<vcard::Card> cards = vcard::parse(card30("N:Muster;Max;;;\n" + lines));
    QCOMPARE(cards.size(), 1);
    const vcard::ContactRow row = vcard::contactFromCard(cards.first(), {}).row;
    QCOMPARE(row.phone, phone);
    QCOMPARE(row.handy, handy);
    QCOMPARE(row.fax, fax);
    QCOMPARE(row.info, info);
}

// A key is the first name, a line feed and the last name, both folded and without blanks around
// them. The line feed keeps the two apart: without it "Ann" with "Abel" and "Anna" with "Bel"
// would have the same key.
void TestVcard::pairKeyFoldsCaseAndBlanks_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("key");
    QTest::newRow("ASCII") << "Hans"
                           << "MEIER"
                           << "hans\nmeier";
    QTest::newRow("blanks around, not within") << "  Karl Heinz "
                                               << " Graf "
                                               << "karl heinz\ngraf";
    QTest::newRow("umlaut in the last name") << "Franziska"
                                             << "MÜLLER"
                                             << "franziska\nmüller";
    QTest::newRow("umlaut in the first name") << "JÖRG"
                                              << "Schmidt"
                                              << "jörg\nschmidt";
    // The capital sharp s folds to the small one, one character for one, and not to "ss".
    QTest::newRow("capital sharp s")
        << QString::fromUtf16(u"\u1E9E") << "X" << QString::fromUtf16(u"ß\nx");
    // The Kelvin sign looks like a K and folds to the plain letter k, so this name is the same as
    // "Karl".
    QTest::newRow("Kelvin sign") << QString::fromUtf16(u"\u212Aarl") << "A"
                                 << QString::fromUtf16(u"karl\na");
    // This letter takes two QChars. Folding each of them on its own would leave it as it is, and
    // the two letter cases would give different keys.
    QTest::newRow("beyond 16 bits")
        << QString::fromUtf16(u"\U00010400") << "B" << QString::fromUtf16(u"\U00010428\nb");
    QTest::newRow("Greek") << QString::fromUtf16(u"ΣΟΦΙΑ") << "Ab"
                           << QString::fromUtf16(u"σοφια\nab");
    // An empty first name still leaves the line feed at the start of the key, so "Mama" as a last
    // name does not meet "Mama" as a first name.
    QTest::newRow("one name only") << ""
                                   << "Mama"
                                   << "\nmama";
    QTest::newRow("no break space is no blank")
        << QString::fromUtf16(u"\u00A0Eva") << "Ost" << QString::fromUtf16(u"\u00A0eva\nost");
}

void TestVcard::pairKeyFoldsCaseAndBlanks() {
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, key);
    QCOMPARE(vcard::pairKey(first, last), key);
    // Letter case and blanks around either name make no other key.
    QCOMPARE(vcard::pairKey(" " + first.toUpper() + " ", last.toLower() + "  "), key);
}

// Every character but the blank (trimmed) folds in the key as the library folds a text of it.
void TestVcard::pairKeyFoldsEveryCharacterAsTheLibrary() {
    // The step from D7FF to E000 leaves out the surrogates, which are no characters by themselves.
    // The loop starts at 1, so U+0000 is not covered.
    for (char32_t c = 1; c <= 0x10FFFF; c = c == 0xD7FF ? 0xE000 : c + 1) {
        // The blank is the one character passed over, because the key drops it at the ends of a
        // name. Tabs, line breaks and other space characters are checked and have to stay in the
        // key.
        if (c == U' ') {
            continue;
        }
        const QString text = QString::fromUcs4(&c, 1);
        const QString other = QStringLiteral("Ab");
        // The character is tried as the first name and as the last name, next to an "Ab" that
        // folds to "ab". The first mismatch ends the test and gives the character's number in hex.
        if (vcard::pairKey(text, other) != text.toCaseFolded() + "\nab" ||
            vcard::pairKey(other, text) != "ab\n" + text.toCaseFolded()) {
            QFAIL(qPrintable(QString::number(uint(c), 16)));
        }
    }
}

void TestVcard::singleLineTextBlanksControlCharacters_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    // Control characters are found four at a time, then one by one.
    QTest::newRow("none") << "abcdefghij"
                          << "abcdefghij";
    // The nearest neighbours of the control characters stay: the blank just above 1F, the tilde
    // just below 7F and U+0080 just above it. U+8020 has the blank's number as its low byte and
    // must not be mistaken for anything smaller.
    QTest::newRow("blank, tilde and beyond ASCII")
        << QString::fromUtf16(u"a b~\u0080\u00A0\u8020\uFFFFxyz")
        << QString::fromUtf16(u"a b~\u0080\u00A0\u8020\uFFFFxyz");
    // The control character becomes a blank, and blanks at the ends are then cut, so nothing is
    // left of it at the start.
    QTest::newRow("first of four") << QString::fromUtf16(u"\u0001bcdefgh") << "bcdefgh";
    QTest::newRow("last of four") << QString::fromUtf16(u"abc\u001Fefgh") << "abc efgh";
    QTest::newRow("delete in the second four")
        << QString::fromUtf16(u"abcdef\u007Fh") << "abcdef h";
    // Ten characters make two groups of four and a rest of two; the one to replace is the first of
    // that rest.
    QTest::newRow("in the rest") << QString::fromUtf16(u"abcdefgh\u0008j") << "abcdefgh j";
    QTest::newRow("only the rest") << QString::fromUtf16(u"a\u0009c") << "a c";
    // CR LF counts as one break, as do CR and LF alone. A break becomes a comma and a blank,
    // unlike other control characters, which become a blank.
    QTest::newRow("line breaks") << "eins\r\nzwei\rdrei\nvier"
                                 << "eins, zwei, drei, vier";
    QTest::newRow("blanks at the ends") << QString::fromUtf16(u"\u0001 x \u0002") << "x";
}

// As a single-line text goes into the note (a title here).
void TestVcard::singleLineTextBlanksControlCharacters() {
    QFETCH(QString, value);
    QFETCH(QString, expected);
    vcard::Card card;
    card.version = QStringLiteral("4.0");
    vcard::Property n;
    n.name = QStringLiteral("N");
    n.value = QStringLiteral("Muster;Max;;;");
    vcard::Property title;
    title.name = QStringLiteral("TITLE");
    title.value = value;
    card.properties = {n, title};
    QCOMPARE(vcard::contactFromCard(card, {}).row.info, "Position: " + expected);
}

void TestVcard::readerGivesSameCardsFromMemoryAndDevice_data() {
    QTest::addColumn<QByteArray>("data");

    // Enough cards for several of the device reader's blocks, so that lines, line ends and
    // characters fall on block boundaries; the last line ends the file with its line end.
    const auto cards = [](const QByteArray& end) {
        QByteArray data;
        // 300000 bytes fill more than four blocks of 64 KiB, that is 262144 bytes. The length of
        // the note grows with i % 97, so the cards differ in length and the block boundaries fall
        // at different places in them.
        for (int i = 0; data.size() < 300000; ++i) {
            data += "BEGIN:VCARD" + end + "VERSION:3.0" + end + "N:M\xC3\xBCller" +
                    QByteArray::number(i) + ";Anna;;;" + end + "NOTE:" + QByteArray(i % 97, 'x') +
                    end + " gefaltet" + end + "END:VCARD" + end;
        }
        return data;
    };
    QTest::newRow("LF") << cards("\n");
    QTest::newRow("CR LF") << cards("\r\n");
    QTest::newRow("CR") << cards("\r");
    QTest::newRow("CR CR LF") << cards("\r\r\n");
    const QString text = QString::fromUtf8(cards("\r\n"));
    // utf16() gives the text in the machine's own byte order, and its size counts units of two
    // bytes, hence the doubling. The array copies the bytes, so `text` may go before the test
    // runs.
    QTest::newRow("UTF-16 without mark")
        << QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

void TestVcard::readerGivesSameCardsFromMemoryAndDevice() {
    QFETCH(QByteArray, data);
    vcard::Problems problems;
    const QList<vcard::Card> inMemory = vcard::parse(data, &problems);
    // The data has to be read without a problem here first. A line that both ways of reading skip
    // alike would not show in the comparison below.
    QCOMPARE(problems.skippedLines.count() + problems.skippedCards.count() +
                 problems.windows1252.count(),
             0);
    QBuffer device(&data);
    QVERIFY(device.open(QIODevice::ReadOnly));
    vcard::CardReader reader(&device);
    vcard::Card card;
    int count = 0;
    while (reader.next(card)) {
        // Stops before at() is asked for a card that is not there, in case the device gives more
        // cards than the memory did.
        QVERIFY(count < inMemory.size());
        const vcard::Card& expected = inMemory.at(count++);
        QCOMPARE(card.line, expected.line);
        // VERSION, N and NOTE; the continuation belongs to the note and is no property of its own.
        // A line or a fold torn at a block boundary would change this number or one of the values.
        QCOMPARE(card.properties.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(card.properties.at(i).value, expected.properties.at(i).value);
        }
    }
    QCOMPARE(count, inMemory.size());
    QCOMPARE(reader.problems().skippedLines.count() + reader.problems().skippedCards.count(), 0);
    QVERIFY(inMemory.last().properties.at(1).value.startsWith(QStringLiteral("Müller")));
    // The blank of the fold is gone, so the x stands right before the continued text. This needs a
    // last card with at least one x, which means that its index must not be a multiple of 97; keep
    // that in mind when changing the size of the data.
    QVERIFY(inMemory.last().properties.at(2).value.endsWith(QStringLiteral("xgefaltet")));
}

// The reader looks the common names and values up in a table of its own: every name it knows
// in other letter cases, names that differ from one by a byte, and parameters it acts on
// however they are written.
void TestVcard::readerNamesPropertiesInAnyLetterCase_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("parameters");  // "NAME=value|value" in order
    QTest::addColumn<QString>("value");

    for (const char* known :
         {"VERSION", "N",     "FN",    "TEL",      "EMAIL",      "ADR",    "URL",     "BDAY",
          "NOTE",    "ORG",   "TITLE", "ROLE",     "CATEGORIES", "PHOTO",  "UID",     "REV",
          "PRODID",  "IMPP",  "LABEL", "NICKNAME", "X-ABLABEL",  "TYPE",   "CHARSET", "ENCODING",
          "PREF",    "VALUE", "X-ICQ", "X-AIM",    "X-MSN",      "X-YAHOO"}) {
        const QByteArray upper(known);
        QByteArray mixed = upper.toLower();
        // Puts every second letter back into upper case: "version" becomes "VeRsIoN". The expected
        // name is the plain upper-case one.
        for (qsizetype i = 0; i < mixed.size(); i += 2) {
            mixed[i] = QChar::toUpper(uchar(mixed.at(i)));
        }
        QTest::newRow(known) << mixed + ":wert" << QString(known) << QStringList() << "wert";
    }
    // A byte off in the first, the middle or the last place, or longer than any known name.
    for (const char* other : {"TEK", "UEL", "EMAJL", "X-ICR", "Y-ICQ", "X-YAHOP", "VERSIOM",
                              "CATEGORIEZ", "DATEGORIES", "NICKNAMES", "X-ABLABELS", "X-", "A",
                              "X-ANNIVERSARY", "X-EVOLUTION-SPOUSE-NAME", "X-MESSAGING/AIM-ALL"}) {
        // A name outside the reader's table must still be read, in upper case, and must not be
        // taken for the known name it resembles: "uel" gives UEL and not URL.
        QTest::newRow(other) << QByteArray(other).toLower() + ":wert" << QString(other).toUpper()
                             << QStringList() << "wert";
    }
    // The part before the dot is the group, and the lookup of the name starts behind it. The group
    // itself is not compared in this test; readerGivesEachCardItsOwnHeaders() does that.
    QTest::newRow("group") << QByteArray("item1.x-ablabel:Privat") << "X-ABLABEL" << QStringList()
                           << "Privat";
    // Names of parameters are brought to upper case, their values keep the case they have. Two
    // TYPE parameters stay two entries and are not merged into one list.
    QTest::newRow("values as written") << QByteArray("TEL;type=home,HOME;Type=Fax,cell:1") << "TEL"
                                       << QStringList{"TYPE=home|HOME", "TYPE=Fax|cell"} << "1";
    QTest::newRow("a quoted list of types, the name in lower case")
        << QByteArray("TEL;type=\"cell,voice\":1") << "TEL" << QStringList{"TYPE=cell|voice"}
        << "1";
    // A word without "=" gets its name from what it is: HOME counts as a TYPE, the names of
    // encodings as ENCODING. Of the two encodings the first one applies, so =41 is decoded to "A".
    QTest::newRow("bare 2.1 parameters")
        << QByteArray("NOTE;HOME;quoted-printable;Base64:=41") << "NOTE"
        << QStringList{"TYPE=HOME", "ENCODING=quoted-printable", "ENCODING=Base64"} << "A";
    // The value can go on to the next line just because the bare word in the header was recognised
    // as the encoding. Otherwise it would end with "ab=", and the next line would be one without a
    // colon.
    QTest::newRow("a soft line break, the encoding last and in lower case")
        << QByteArray("NOTE;X-A=1;quoted-printable:ab=\n=41c") << "NOTE"
        << QStringList{"X-A=1", "ENCODING=quoted-printable"} << "abAc";
    // The continuation lines of base64 are joined, but the value stays base64 text; the reader
    // does not decode it.
    QTest::newRow("base64 continued without a blank, the encoding in lower case")
        << QByteArray("PHOTO;encoding=base64:QUFB\nQkJC") << "PHOTO"
        << QStringList{"ENCODING=base64"} << "QUFBQkJC";
    QTest::newRow("encoding in lower case")
        << QByteArray("NOTE;encoding=quoted-printable:M=C3=BCller") << "NOTE"
        << QStringList{"ENCODING=quoted-printable"} << "Müller";
    // 8BIT comes first and decides, so =41 stays as written although the other encoding is listed
    // too.
    QTest::newRow("the first encoding counts")
        << QByteArray("NOTE;ENCODING=8BIT;ENCODING=QUOTED-PRINTABLE:=41") << "NOTE"
        << QStringList{"ENCODING=8BIT", "ENCODING=QUOTED-PRINTABLE"} << "=41";
    QTest::newRow("charset in lower case")
        << QByteArray("NOTE;charset=iso-8859-1:M\xFCller") << "NOTE"
        << QStringList{"CHARSET=iso-8859-1"} << "Müller";
    QTest::newRow("the first charset counts")
        << QByteArray("NOTE;CHARSET=UTF-8;CHARSET=ISO-8859-1:M\xC3\xBCller") << "NOTE"
        << QStringList{"CHARSET=UTF-8", "CHARSET=ISO-8859-1"} << "Müller";
    QTest::newRow("a name that is a known one once upper-cased (U+0131)")
        << QByteArray("NOTE;CHARSET=ISO-8859-1;ENCOD\xC4\xB1NG=QUOTED-PRINTABLE:M=FCller") << "NOTE"
        << QStringList{"CHARSET=ISO-8859-1", "ENCODING=QUOTED-PRINTABLE"} << "Müller";
}

void TestVcard::readerNamesPropertiesInAnyLetterCase() {
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    QFETCH(QStringList, parameters);
    QFETCH(QString, value);
    // Twice, so that the second card is read into the properties of the first.
    vcard::CardReader reader(card30(line + "\n") +
                             card30("NOTE;X-A=1;X-B=2;X-C=3:x\n" + line + "\n"));
    vcard::Card card;
    // In the first card the line is property 1, behind VERSION. In the second a NOTE with three
    // parameters stands before it, so it is property 2 of three. It thus lands on a place the card
    // object did not have before, and the NOTE on the place the line had.
    for (const int at : {1, 2}) {
        QVERIFY(reader.next(card));
        QCOMPARE(card.version, QString("3.0"));
        QCOMPARE(card.properties.size(), at + 1);
        const vcard::Property& p = card.properties.at(at);
        QCOMPARE(p.name, name);
        QStringList read;
        for (const vcard::Parameter& param : p.parameters) {
            read += param.name + "=" + param.values.join('|');
        }
        QCOMPARE(read, parameters);
        QCOMPARE(p.value, value);
    }
    QVERIFY(!reader.next(card));
    // The lines must be read in the character set they name or as UTF-8. A fallback to
    // Windows-1252 could give the same text and would show in this count alone.
    QCOMPARE(reader.problems().skippedLines.count() + reader.problems().windows1252.count(), 0);
}

// ASCII is widened in blocks, two-byte characters are read inline and the rest decoded from
// the first other byte on: characters of two, three and four bytes, sequences that are no
// UTF-8 and one cut off at the end, at every place of values up to some blocks long. Valid
// UTF-8 reads as the library's decoder reads it (a leading U+FEFF kept), the rest as
// Windows-1252.
void TestVcard::readerDecodesValuesOfEveryLength() {
    // This is as much of Windows-1252 as the bytes inserted below need: 80 is the euro sign, and
    // C3 and the letters have the same number in Unicode. Another byte between 80 and 9F, such as
    // 99, would need an entry of its own.
    const auto windows1252 = [](const QByteArray& bytes) {
        QString text;
        for (const char c : bytes) {
            text += uchar(c) == 0x80 ? QChar(u'€') : QChar(uchar(c));
        }
        return text;
    };
    QByteArray lines;
    QStringList expected;
    int notUtf8 = 0;
    for (int n = 0; n <= 40; ++n) {
        // With -1 the value stays plain. A length n thus has n + 1 turns, 861 for the lengths 0 to
        // 40, and with the eight insertions the card gets 6888 NOTE lines.
        for (int at = -1; at < n; ++at) {
            for (const char* inserted : {"\xC3\xBC", "\xD0\x96\xD0\xB6\xD0\xB7", "\xE2\x82\xAC",
                                         "\xF0\x9F\x98\x80", "\xEF\xBB\xBF", "\x80",
                                         "\xC3"
                                         "a",
                                         "\xC3"}) {
                QByteArray value(n, 'a');
                if (at >= 0) {
                    // The insertion takes the place of one letter, so the value grows by its
                    // length less one: three bytes put into ten letters make twelve bytes.
                    value = value.left(at) + inserted + value.mid(at + 1);
                }
                lines += "NOTE:" + value + "\n";
                // A decoder remembers errors and unfinished sequences, so each value gets a new
                // one. The flag makes it pass a leading U+FEFF on as a character, where it would
                // otherwise drop it as a mark.
                QStringDecoder decoder(QStringDecoder::Utf8,
                                       QStringDecoder::Flag::ConvertInitialBom);
                // decode() hands back an object that does its work when it is turned into a
                // QString. The type must be written out here: with auto the decoding would not
                // have happened yet when hasError() is asked.
                const QString text = decoder.decode(value);
                notUtf8 += decoder.hasError();
                expected += decoder.hasError() ? windows1252(value) : text;
            }
        }
    }
    // Twice, so that the second card is read into the values of the first.
    vcard::CardReader reader(card30(lines) + card30(lines));
    vcard::Card card;
    for (int i = 0; i < 2; ++i) {
        QVERIFY(reader.next(card));
        QStringList read;
        for (const vcard::Property& p : card.properties.sliced(1)) {
            read += p.value;
        }
        QCOMPARE(read, expected);
    }
    // Without a single faulty value the comparison below would be 0 with 0 and prove nothing. The
    // factor two comes from the file holding the same card twice.
    QVERIFY(notUtf8 > 0);
    QCOMPARE(reader.problems().windows1252.count(), 2 * notUtf8);
}

// The reader shares the parts of a header with the one at the same place in the card before
// when its bytes are the same: each card must still read as it reads alone, whatever the
// caller did to the card it was given before.
void TestVcard::readerGivesEachCardItsOwnHeaders() {
    // What matters is how neighbours differ. The first two have the same headers throughout, the
    // third changes a type, drops a group and adds a character set, and the fourth starts with an
    // unreadable line. Later ones switch between an empty group and none, shrink to a single line
    // and grow again, and the last changes the version.
    const QList<QByteArray> cards = {
        card30("TEL;TYPE=CELL:1\nitem1.EMAIL;TYPE=INTERNET:a@b\nNOTE:x\n"),
        card30("TEL;TYPE=CELL:2\nitem1.EMAIL;TYPE=INTERNET:c@d\nNOTE:y\n"),
        card30("TEL;TYPE=HOME:3\nEMAIL;TYPE=INTERNET:e@f\nNOTE;CHARSET=ISO-8859-1:\xE4\n"),
        card30("kaputt\nTEL;TYPE=HOME:4\nEMAIL;TYPE=INTERNET:g@h\n"),
        card30("TEL;TYPE=HOME:5\n.EMAIL;TYPE=INTERNET:i@j\nNOTE;CHARSET=ISO-8859-1:\xF6\n"),
        card30("TEL;TYPE=HOME:6\nEMAIL;TYPE=INTERNET:k@l\nNOTE;CHARSET=ISO-8859-1:\xFC\n"),
        card30("TEL;TYPE=HOME:7\n.EMAIL;TYPE=INTERNET:m@n\nNOTE;CHARSET=ISO-8859-1:\xDF\n"),
        card30("TEL;TYPE=HOME:8\n"),
        card30("TEL;TYPE=HOME:9\nEMAIL;TYPE=INTERNET:o@p\nNOTE:z\n"),
        "BEGIN:VCARD\nVERSION:2.1\nTEL;TYPE=HOME:10\nEMAIL;TYPE=INTERNET:q@r\nNOTE:\xE4\n"
        "END:VCARD\n"};
    const auto described = [](const vcard::Card& card) {
        QStringList lines{card.version};
        for (const vcard::Property& p : card.properties) {
            // An empty group, as in ".EMAIL", has to be told from no group at all. QString
            // compares an empty text and a null one as equal, so the null check adds a bar for the
            // first and nothing for the second.
            QString line =
                QString::number(p.line) + (p.group.isNull() ? "" : "|" + p.group) + "|" + p.name;
            for (const vcard::Parameter& param : p.parameters) {
                line += ";" + param.name + "=" + param.values.join(',');
            }
            lines += line + ":" + p.value;
        }
        return lines;
    };
    // The first round leaves the card as it was read, the second changes it before it is filled
    // again. A fault that needs the caller's changes then shows in the second round alone.
    for (const bool meddle : {false, true}) {
        vcard::CardReader reader(cards.join());
        vcard::Card card;
        int line = 0;
        for (const QByteArray& alone : cards) {
            QVERIFY(reader.next(card));
            // As if alone, but at its place in the file.
            vcard::Card expected = vcard::parse(QByteArray(line, '\n') + alone).first();
            QCOMPARE(described(card), described(expected));
            line += alone.count('\n');
            if (meddle) {
                // What a caller might do with the card it was given.
                vcard::Property& first = card.properties.first();
                first.name = QStringLiteral("ANDERS");
                first.group = QStringLiteral("g");
                card.properties.last().parameters.clear();
                for (vcard::Property& p : card.properties) {
                    if (!p.parameters.isEmpty()) {
                        // Qt's lists and strings share their data between copies until one is
                        // changed. If the reader has kept the header for the next card, this
                        // change must stay in the caller's copy, or "mehr" would turn up in a card
                        // that does not contain it.
                        p.parameters.first().values += QStringLiteral("mehr");
                    }
                }
            }
        }
        QVERIFY(!reader.next(card));
    }
}

// BEGIN:VCARD and END:VCARD in any letter case, with blanks and a group, and lines that are
// almost one of them.
void TestVcard::readerFindsCardMarkers_data() {
    QTest::addColumn<QByteArray>("begin");
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<int>("cards");  // read of the two in the file

    QTest::newRow("as written") << QByteArray("BEGIN:VCARD") << QByteArray("END:VCARD") << 2;
    QTest::newRow("lower case") << QByteArray("begin:vcard") << QByteArray("end:vcard") << 2;
    QTest::newRow("blanks") << QByteArray("Begin :  vCard ") << QByteArray("eNd\t: VCARD\t") << 2;
    QTest::newRow("group") << QByteArray("a.BEGIN:VCARD") << QByteArray("item1.END:VCARD") << 2;
    // Without a valid BEGIN the lines up to the next one lie outside a card, so the first card is
    // lost and the second is read. A parameter or an empty name behind a dot is enough to make the
    // line no marker.
    for (const char* other : {"BEGIN:VCARDS", "BEGINN:VCARD", "BEGIM:VCARD", "BEGIN;X=1:VCARD",
                              "BEGIN.:VCARD", "BEGIN:VCAR", "BEGIN:", "BEGIN"}) {
        QTest::newRow(other) << QByteArray(other) << QByteArray("END:VCARD") << 1;
    }
    // Here the first card stays open until the second BEGIN, which shows that its end is missing.
    // It is dropped, and the card that starts there is read.
    for (const char* other :
         {"ENDE:VCARD", "EMD:VCARD", "AND:VCARD", "END:XCARD", "END:VCARD:", "END", "D:VCARD"}) {
        QTest::newRow(other) << QByteArray("BEGIN:VCARD") << QByteArray(other) << 1;
    }
}

void TestVcard::readerFindsCardMarkers() {
    QFETCH(QByteArray, begin);
    QFETCH(QByteArray, end);
    QFETCH(int, cards);
    const QByteArray data =
        begin + "\nVERSION:3.0\nN:Erst;Anna;;;\n" + end + "\n" + card30("N:Zweit;Bert;;;\n");
    const QList<vcard::Card> read = vcard::parse(data);
    QCOMPARE(read.size(), cards);
    // The second card has valid markers in each case and must come last, whether one card is read
    // or two: a damaged marker costs just its own card.
    QCOMPARE(read.last().properties.last().value, QString("Zweit;Bert;;;"));
}

// Limits lowered so that the cases stay small; the device reader reads blocks of 64 KiB, so
// the longest lines here also span several blocks.
void TestVcard::readerBoundsLinesAndCards_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("names");  // the N of each card read
    QTest::addColumn<QList<int>>("tooLarge");
    QTest::addColumn<QList<int>>("withoutEnd");
    QTest::addColumn<QList<int>>("unreadable");

    const auto card = [](const QByteArray& name, const QByteArray& lines) {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + name + "\r\n" + lines + "END:VCARD\r\n";
    };
    const QByteArray good = card("Gut", "");
    const QByteArray rest = card("Rest", "");
    // With its name and line end this line has 907 bytes, under the 1000 the test allows for one.
    // Nine of them come to 8163 bytes and fit into a card of 10000; twenty come to 18140 and do
    // not.
    const QByteArray line = "NOTE:" + QByteArray(900, 'x') + "\r\n";  // within the line limit
    QTest::newRow("a line over the limit, within one block")
        << good + card("Lang", "NOTE:" + QByteArray(2000, 'x') + "\r\n") + rest
        << QStringList{"Gut", "Rest"} << QList<int>{5} << QList<int>() << QList<int>();
    QTest::newRow("a line over the limit, over several blocks")
        << good + card("Lang", "NOTE:" + QByteArray(300000, 'x') + "\r\n") + rest
        << QStringList{"Gut", "Rest"} << QList<int>{5} << QList<int>() << QList<int>();
    // The continuation belongs to the line that was given up and has to go with it. Taken alone it
    // has no colon and would be reported as unreadable, but that list stays empty.
    QTest::newRow("a line over the limit, folded on")
        << good + card("Lang", "NOTE:" + QByteArray(300000, 'x') + "\r\n weiter\r\n") + rest
        << QStringList{"Gut", "Rest"} << QList<int>{5} << QList<int>() << QList<int>();
    // The file ends within the line, so the card counts as one without an end and not as one that
    // is too large.
    QTest::newRow("a line without end to the end of the file")
        << good + "BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE:" + QByteArray(300000, 'x')
        << QStringList{"Gut"} << QList<int>() << QList<int>{5} << QList<int>();
    QTest::newRow("a card over the limit in short lines")
        << good + card("Gross", line.repeated(20)) + rest << QStringList{"Gut", "Rest"}
        << QList<int>{5} << QList<int>() << QList<int>();
    // Each piece has 903 bytes and is within the line limit by itself. The twenty joined pieces
    // are what goes over, so the length has to be watched across folds as well.
    QTest::newRow("a folded line over the card limit")
        << good + card("Gross", "NOTE:x\r\n" + (" " + QByteArray(900, 'x') + "\r\n").repeated(20)) +
               rest
        << QStringList{"Gut", "Rest"} << QList<int>{5} << QList<int>() << QList<int>();
    QTest::newRow("a line over the limit outside a card")
        << good + QByteArray(300000, 'x') + "\r\n" + rest << QStringList{"Gut", "Rest"}
        << QList<int>() << QList<int>() << QList<int>{5};
    QTest::newRow("a card just within the limits")
        << good + card("Voll", line.repeated(9)) + rest << QStringList{"Gut", "Voll", "Rest"}
        << QList<int>() << QList<int>() << QList<int>();
}

void TestVcard::readerBoundsLinesAndCards() {
    QFETCH(QByteArray, data);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, tooLarge);
    QFETCH(QList<int>, withoutEnd);
    QFETCH(QList<int>, unreadable);
    QBuffer device(&data);
    QVERIFY(device.open(QIODevice::ReadOnly));
    // The device is read through once, in the second round; a third round from it would find it at
    // its end. Both sources must report the same cards and the same problems.
    for (const bool fromDevice : {false, true}) {
        std::unique_ptr<vcard::CardReader> reader =
            fromDevice ? std::make_unique<vcard::CardReader>(&device)
                       : std::make_unique<vcard::CardReader>(data);
        // The limit for a line comes first, then the one for a card. They are set before the first
        // card is read, so they hold from the first byte on.
        reader->setLimits(1000, 10000);
        QStringList read;
        vcard::Card card;
        while (reader->next(card)) {
            for (const vcard::Property& p : card.properties) {
                if (p.name == QLatin1String("N")) {
                    read += p.value;
                }
            }
        }
        QCOMPARE(read, names);
        // first() holds the line numbers noted first, while the count goes on beyond them. The
        // cases here have at most one problem of a kind, so the list is complete.
        QCOMPARE(reader->problems().tooLargeCards.first(), tooLarge);
        QCOMPARE(reader->problems().skippedCards.first(), withoutEnd);
        QCOMPARE(reader->problems().skippedLines.first(), unreadable);
    }
}

void TestVcard::damagedFileKeepsTheRest_data() {
    QTest::addColumn<QByteArray>("vcf");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("names");  // "first|last" of the rows stored, in order

    const QStringList good = {"Gustav|Gut"};
    const QStringList goodAndRest = {"Gustav|Gut", "Rita|Rest"};
    QTest::newRow("card without END:VCARD at the end")
        << kGoodCard + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Offen Ende\r\n"
        << "1 Kontakt hinzugefügt, keiner übersprungen; 1 vCard ohne Ende ausgelassen (Zeile 5)."
        << good;
    QTest::newRow("card without END:VCARD before the next")
        << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Offen Ende\r\n" + kGoodCard
        << "1 Kontakt hinzugefügt, keiner übersprungen; 1 vCard ohne Ende ausgelassen (Zeile 1)."
        << good;
    QTest::newRow("line without a colon")
        << kGoodCard + "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rest;Rita;;;\r\nHallo Welt\r\nEND:VCARD\r\n"
        << "2 Kontakte hinzugefügt, keiner übersprungen; 1 unlesbare Zeile ausgelassen (Zeile 8)."
        << goodAndRest;
    QTest::newRow("END:VCARD without BEGIN and a stray byte between cards")
        << kGoodCard + "END:VCARD\r\n\x1A\r\n"
        << "1 Kontakt hinzugefügt, keiner übersprungen; 2 unlesbare Zeilen ausgelassen (Zeilen 5, "
           "6)."
        << good;
    // The seven lines are 8 to 14. The count is exact, while the text names the first five and
    // ends in an ellipsis, so a badly damaged file does not give an endless message.
    QTest::newRow("more lines left out than are named")
        << kGoodCard + "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rest;Rita;;;\r\n" +
               QByteArray("kaputt\r\n").repeated(7) + "END:VCARD\r\n"
        << "2 Kontakte hinzugefügt, keiner übersprungen; 7 unlesbare Zeilen ausgelassen (Zeilen "
           "8, 9, 10, 11, 12, …)."
        << goodAndRest;
    // Lines are counted in the file, folded or not.
    QTest::newRow("error after a folded line")
        << kGoodCard +
               "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rest;Rita;;;\r\nNOTE:abc\r\n def\r\nkaputt\r\n"
               "END:VCARD\r\n"
        << "2 Kontakte hinzugefügt, keiner übersprungen; 1 unlesbare Zeile ausgelassen (Zeile 10)."
        << goodAndRest;
    QTest::newRow("3.0 text that is not UTF-8")
        << kGoodCard + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Rita M\xFCller\r\nEND:VCARD\r\n"
        << "2 Kontakte hinzugefügt, keiner übersprungen; 1 Zeile als Windows-1252 gelesen (Zeile "
           "7)."
        << QStringList{"Gustav|Gut", "Rita|Müller"};
    // Both lines count as read by the fallback: the name because its character set is unknown,
    // even though it is plain ASCII, and the note because FC is no UTF-8.
    QTest::newRow("quoted-printable that is not the UTF-8 it claims, an unknown charset")
        << kGoodCard +
               "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=KLINGONISCH:Rest;Rita\r\n"
               "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=FCller\r\nEND:VCARD\r\n"
        << "2 Kontakte hinzugefügt, keiner übersprungen; 2 Zeilen als Windows-1252 gelesen "
           "(Zeilen 7, 8)."
        << goodAndRest;
    // The soft line break at the end of a value must not swallow the card's end.
    QTest::newRow("quoted-printable broken at the end of a card")
        << "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Rest;Rita\r\nNOTE;ENCODING=QUOTED-PRINTABLE:abc=\r\n"
           "END:VCARD\r\n" +
               kGoodCard
        << "2 Kontakte hinzugefügt, keiner übersprungen." << QStringList{"Rita|Rest", "Gustav|Gut"};
    // The reader's own limit, a little over it: the card goes, memory stays bounded.
    QTest::newRow("a line longer than the reader takes")
        << kGoodCard + "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lang;Lene;;;\r\nNOTE:" +
               QByteArray(vcard::CardReader::kMaxLineBytes + (2 << 20), 'x') +
               "\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Rest;Rita;;;\r\nEND:VCARD\r\n"
        << "2 Kontakte hinzugefügt, keiner übersprungen; 1 zu große vCard ausgelassen (Zeile 5)."
        << goodAndRest;
    // The continuations of a header that never reaches its colon.
    QTest::newRow("quoted-printable continuations of a header without a colon")
        << kGoodCard +
               "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Rest;Rita\r\nNOTE;ENCODING=QUOTED-PRINTABLE\r\n" +
               QByteArray(" abc=\r\n").repeated(1000) + "END:VCARD\r\n"
        << "2 Kontakte hinzugefügt, keiner übersprungen; 1 unlesbare Zeile ausgelassen (Zeile 8)."
        << goodAndRest;
}

void TestVcard::damagedFileKeepsTheRest() {
    QFETCH(QByteArray, vcf);
    QFETCH(QString, summary);
    QFETCH(QStringList, names);
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "database");
    writeBytes(dir.filePath("in.vcf"), vcf);

    const dbtool::ImportResult result = dbtool::importVcardFile(dir.filePath("in.vcf"), database);
    QCOMPARE(result.summary(), summary);
    QStringList stored;
    for (const QVariantMap& row : storedRows(database)) {
        stored += row.value("firstname").toString() + "|" + row.value("lastname").toString();
    }
    QCOMPARE(stored, names);
    // The kept text must give the stored row again although lines were left out or read as
    // Windows-1252. Otherwise reading a kept card later would seem to show a change that nobody
    // made.
    QCOMPARE(rowsOfKeptCards(database), storedRows(database));
}

void TestVcard::keptCardGoesWithItsContact() {
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "database");
    addContact(database, "Vorher", "Da");  // not imported: no card
    writeBytes(dir.filePath("in.vcf"),
               card30("N:Eins;Anna;;;\nORG:Firma\n") + card30("N:Zwei;Bert;;;\nTITLE:Chef\n"));
    QCOMPARE(dbtool::importVcardFile(dir.filePath("in.vcf"), database).added, 2);
    // Gives the last names of contacts with a kept card, and the number of kept cards counted
    // without the join. A card whose contact is gone drops out of the names but still counts, so
    // one left behind shows as a difference between the two.
    const auto keptCards = [&] {
        db::Connection connection;
        connection.Open(database);
        db::Recordset rs;
        rs.Open(QStringLiteral("select c.lastname from imported_card i join contacts c"
                               " on c.contact_oid = i.contact_oid order by c.contact_oid"),
                connection);
        QStringList names;
        for (; !rs.Eof(); rs.MoveNext()) names += rs.Fields(0).toString();
        rs.Close();
        rs.Open(QStringLiteral("select count(*) from imported_card"), connection);
        return std::pair(names, rs.Fields(0).toInt());
    };
    QCOMPARE(keptCards(), std::pair(QStringList{"Eins", "Zwei"}, 2));
    {
        db::Connection connection;
        connection.Open(database);
        // The statement speaks of contacts alone. The kept card has to go without being named, and
        // the number returned by keptCards() shows whether it did.
        db::Command(connection, QStringLiteral("delete from contacts where lastname='Eins'"))
            .Execute();
    }
    QCOMPARE(keptCards(), std::pair(QStringList{"Zwei"}, 1));
    // A second import into the same file keeps the cards of both.
    writeBytes(dir.filePath("more.vcf"),
               card30("N:Drei;Cora;;;\nitem1.photo;ENCODING=b;TYPE=JPEG:/9j/4AAQ\n"
                      "LOGO;VALUE=uri:http://example.org/l.png\nSOUND:x\nKEY:y\nNOTE:bleibt\n"));
    QCOMPARE(dbtool::importVcardFile(dir.filePath("more.vcf"), database).added, 1);
    QCOMPARE(keptCards(), std::pair(QStringList{"Zwei", "Drei"}, 2));
    // What the import does not take is not kept either.
    db::Connection connection;
    connection.Open(database);
    db::Recordset rs;
    // The newest contact comes first, so field 0 of the first row is Cora's card without searching
    // for her.
    rs.Open(QStringLiteral("select card from imported_card order by contact_oid desc"), connection);
    QCOMPARE(rs.Fields(0).utf8().toByteArray(),
             QByteArray("BEGIN:VCARD\nVERSION:3.0\nN:Drei;Cora;;;\nNOTE:bleibt\nEND:VCARD\n"));
}

// Which lines the kept card leaves out: a line's name runs to its first ';' or ':' (the whole
// line without either), after its group, blanks and letter case aside.
void TestVcard::keptCardLeavesOutMediaLines_data() {
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QByteArray>("kept");

    // The blank before the semicolon is not part of the name, and neither letter case nor the
    // parameter behind it keeps the line in.
    QTest::newRow("letter case and blanks around the name")
        << QByteArray("Photo ;ENCODING=b:AAAA\nNOTE:x\n") << QByteArray("NOTE:x\n");
    QTest::newRow("names that only look alike stay")
        << QByteArray("X-PHOTO:a\nPHOTOS:b\nKEYS:c\nLOG:d\nSOUNDS;X=1:e\n")
        << QByteArray("X-PHOTO:a\nPHOTOS:b\nKEYS:c\nLOG:d\nSOUNDS;X=1:e\n");
    QTest::newRow("a media line without a colon")
        << QByteArray("KEY\nNOTE:x\n") << QByteArray("NOTE:x\n");
    // The line right before the end is left out as a whole, and END:VCARD must still follow the
    // line that was kept before it.
    QTest::newRow("the last line before the end")
        << QByteArray("NOTE:x\nSOUND;VALUE=uri:http://example.org/s.ogg\n")
        << QByteArray("NOTE:x\n");
    // The dot in "item2.KEY" ends a group. Those in the URL stand behind the colon, in the value,
    // and must not be taken for one.
    QTest::newRow("grouped, and dots in a kept value")
        << QByteArray("item2.KEY;TYPE=PGP:a.b\nURL:http://example.org/a.b\nlogo:c\n")
        << QByteArray("URL:http://example.org/a.b\n");
    QTest::newRow("one after another")
        << QByteArray("PHOTO:a\nLOGO:b\nNOTE:x\nKEY:c\nSOUND:d\nTITLE:y\n")
        << QByteArray("NOTE:x\nTITLE:y\n");
}

void TestVcard::keptCardLeavesOutMediaLines() {
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, kept);
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "database");
    writeBytes(dir.filePath("in.vcf"), card30("N:Eins;Anna;;;\n" + lines));
    QCOMPARE(dbtool::importVcardFile(dir.filePath("in.vcf"), database).added, 1);
    db::Connection connection;
    connection.Open(database);
    db::Recordset rs;
    rs.Open(QStringLiteral("select card from imported_card"), connection);
    QCOMPARE(rs.Fields(0).utf8().toByteArray(),
             "BEGIN:VCARD\nVERSION:3.0\nN:Eins;Anna;;;\n" + kept + "END:VCARD\n");
}

void TestVcard::fileWithoutVcardAddsNothing_data() {
    QTest::addColumn<QByteArray>("vcf");
    QTest::addColumn<QString>("message");

    // The message gives the file's name without its folder. It can be written out in full here
    // although the temporary folder has another name on each run.
    const QString none = QStringLiteral(
        "Die Datei „in.vcf“ ist nicht lesbar: Darin steht keine vCard (keine Zeile "
        "„BEGIN:VCARD“). Es wurde nichts hinzugefügt.");
    QTest::newRow("a list of names") << QByteArray("Name;Telefon\r\nHans;0711\r\n") << none;
    QTest::newRow("an empty file") << QByteArray() << none;
    QTest::newRow("only an END") << QByteArray("END:VCARD\r\n") << none;
}

void TestVcard::fileWithoutVcardAddsNothing() {
    QFETCH(QByteArray, vcf);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "database");
    addContact(database, "Hans", "Müller");
    const QByteArray before = fileHash(database);
    writeBytes(dir.filePath("in.vcf"), vcf);

    // Stays empty when nothing is thrown, and the comparison with the message fails then too.
    QString error;
    try {
        dbtool::importVcardFile(dir.filePath("in.vcf"), database);
    } catch (const dbtool::Error& e) {
        error = QString::fromStdString(e.what());
    }
    QCOMPARE(error, message);
    QCOMPARE(storedRows(database).size(), 1);
    // Stricter than counting contacts: the file has to be the same byte for byte after the refused
    // import.
    QCOMPARE(fileHash(database), before);
}

void TestVcard::importNeedsTheDefaultCategory() {
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "database");
    {
        db::Connection connection;
        connection.Open(database);
        db::Command(
            connection,
            QStringLiteral("update category set category = 'Allerlei' where category_oid = 1"))
            .Execute();
    }
    // "Familie" is a category the database has, so this contact could do without the default one.
    // The import is refused all the same, before it stores anything.
    writeBytes(dir.filePath("in.vcf"), card30("N:Neu;Nina;;;\nCATEGORIES:Familie\n"));
    QString message;
    try {
        dbtool::importVcardFile(dir.filePath("in.vcf"), database);
    } catch (const dbtool::Error& e) {
        message = QString::fromStdString(e.what());
    }
    QVERIFY2(message.contains("fehlt die Kategorie „allgemein“"), qPrintable(message));
    QCOMPARE(storedRows(database).size(), 0);
}

void TestVcard::failingInsertLeavesDatabaseAsItWas_data() {
    QTest::addColumn<int>("cardsAfter");
    QTest::newRow("the file read to its end") << 1;
    // The file is still being read ahead, far from its end, when the insert fails.
    QTest::newRow("the file read on") << 20000;
}

void TestVcard::failingInsertLeavesDatabaseAsItWas() {
    QFETCH(int, cardsAfter);
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "database");
    addContact(database, "Hans", "Müller");
    {
        db::Connection connection;
        connection.Open(database);
        // The trigger is stored in the database file, so it also meets the import, which opens a
        // connection of its own. It refuses Bernd, the second card, so Anna's row has already been
        // accepted when the import fails.
        db::Command(connection, QStringLiteral("create trigger refuse before insert on contacts"
                                               " when new.firstname = 'Bernd'"
                                               " begin select raise(abort, 'abgelehnt'); end"))
            .Execute();
    }
    QByteArray after;
    for (int i = 0; i < cardsAfter; ++i) {
        after += card30("N:Dritte" + QByteArray::number(i) + ";Clara;;;\n");
    }
    writeBytes(dir.filePath("in.vcf"),
               card30("N:Erste;Anna;;;\n") + card30("N:Zweite;Bernd;;;\n") + after);

    QVERIFY_THROWS_EXCEPTION(db::Error, dbtool::importVcardFile(dir.filePath("in.vcf"), database));
    // Just Hans, who was there before. Anna was accepted before the refusal and must be gone
    // again.
    QCOMPARE(storedRows(database).size(), 1);

    // Nothing is left locked or half done: the next import goes through.
    writeBytes(dir.filePath("in.vcf"), card30("N:Erste;Anna;;;\n"));
    // The trigger is still there but lets Anna pass. She counts as added and not as already
    // stored, which again shows that the first try left nothing of her.
    QCOMPARE(dbtool::importVcardFile(dir.filePath("in.vcf"), database).added, 1);
    QCOMPARE(storedRows(database).size(), 2);
}

void TestVcard::exportIsFoldedEscapedCrLfUtf8() {
    // Three-byte characters from the sixth octet on: a fold counted in octets alone would
    // split one.
    const QString longNote = QString("€").repeated(40) + QString(" Übergrößenträger").repeated(3);
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "database");
    {
        db::Connection connection;
        connection.Open(database);
        db::Command(connection,
                    QStringLiteral("insert into contacts (firstname, lastname, street, zip, city,"
                                   " country, phone, handy, fax, email, homepage, icq, aim, msn,"
                                   " yahoo, info, birthdate, category_oid) values ('Ähren;feld',"
                                   " 'Back\\slash, Komma', '', '', '', '', '0711-', '-', '', '',"
                                   " '', '', '', '', '', ?, '7..1971', 2)"))
            .addParameter(longNote + "\r\nzweite Zeile")
            .Execute();
    }
    const QString vcf = dir.filePath("out.vcf");
    QCOMPARE(dbtool::exportVcardFile(database, vcf), 1);
    const QByteArray data = readBytes(vcf);

    QVERIFY(data.startsWith("BEGIN:VCARD\r\nVERSION:4.0\r\n"));
    QVERIFY(data.endsWith("END:VCARD\r\n"));
    // As many LF as CR LF means that no LF stands alone, and the next line says the same of CR. A
    // break inside the note must therefore have been written in its escaped form.
    QCOMPARE(data.count('\n'), data.count("\r\n"));
    QCOMPARE(data.count('\r'), data.count("\r\n"));
    // The split leaves an empty piece behind the last LF. chop() does nothing to it, and it passes
    // the checks below.
    const QList<QByteArray> lines = data.split('\n');
    int continuations = 0;
    for (QByteArray line : lines) {
        line.chop(1);  // the CR
        // The limit counts octets without the line end. The forty euro signs alone take 120 of
        // them, so the note cannot fit on one line.
        QVERIFY2(line.size() <= 75, line.constData());
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(line);  // decoding happens on the conversion
        QVERIFY2(!utf8.hasError() && !text.contains(QChar::ReplacementCharacter),
                 line.constData());  // no character split by a fold
        if (line.startsWith(' ')) {
            ++continuations;
        }
    }
    QVERIFY(continuations >= 2);
    // Joins the folded lines again, so that the lines looked for below are found whole wherever a
    // fold fell. replace() changes the array it is called on, hence the copy.
    const QByteArray unfolded = QByteArray(data).replace("\r\n ", "");
    QVERIFY(unfolded.contains("\r\nN:Back\\\\slash\\, Komma;Ähren\\;feld;;;\r\n"));
    QVERIFY(unfolded.contains("\r\nNOTE:" + longNote.toUtf8() + "\\nzweite Zeile\r\n"));
    // An area code without a number is a value and is written. The fax is empty in this row and
    // comes back as a dash, which the expected row further down allows for.
    QVERIFY(unfolded.contains("\r\nTEL;TYPE=voice:0711-\r\n"));
    QVERIFY(!unfolded.contains("TYPE=cell"));  // "-" is no number
    QVERIFY(unfolded.contains("\r\nBDAY;VALUE=text:7..1971\r\n"));
    QVERIFY(unfolded.contains("\r\nCATEGORIES:Familie\r\n"));

    const QString copy = newDatabase(dir, "copy");
    QCOMPARE(dbtool::importVcardFile(vcf, copy).added, 1);
    QList<QVariantMap> expected = storedRows(database);
    expected[0]["fax"] = QStringLiteral("-");  // the empty fax the window never writes
    QCOMPARE(storedRows(copy), expected);
}

// U+FEFF is a character inside a value; only at the very start of the file is it a mark.
void TestVcard::leadingFeffSurvivesRoundTrip() {
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "database");
    {
        db::Connection connection;
        connection.Open(database);
        db::Command(connection,
                    QStringLiteral("insert into contacts (firstname, lastname, phone, handy, fax,"
                                   " info, birthdate, category_oid) values (?, ?, '-', '-', '-',"
                                   " ?, '..', 1)"))
            .addParameter(QStringLiteral("\uFEFFAnna"))
            .addParameter(QStringLiteral("\uFEFF\uFEFFBom"))
            .addParameter(QStringLiteral("\uFEFFNotiz\r\n\uFEFFzweite Zeile"))
            .Execute();
    }
    // The last name starts with two of these characters, so that dropping just one would show as
    // well, and the note has one behind a line break. The comparison of the rows finds one missing
    // at any of these places.
    exportAndImportBack(dir, database);
}

// Every birthdate the window can store comes back as it was, also with the year the import
// takes for Apple's placeholder when it reads it from an ISO date.
void TestVcard::birthdateSurvivesRoundTrip_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QByteArray>("line");  // how the export writes it
    QTest::newRow("full date") << "05.03.1971" << QByteArray("BDAY:19710305");
    QTest::newRow("day and month") << "05.03." << QByteArray("BDAY:--0305");
    QTest::newRow("year only") << "..1971" << QByteArray("BDAY:1971");
    QTest::newRow("month and year") << ".03.1971" << QByteArray("BDAY:1971-03");
    // A day and a year without the month have no form as an ISO date, so the stored text is
    // written as it is and marked as text. The same goes for a day of one digit, which would come
    // back with a zero before it.
    QTest::newRow("day and year") << "05..1971" << QByteArray("BDAY;VALUE=text:05..1971");
    QTest::newRow("short day") << "7..1971" << QByteArray("BDAY;VALUE=text:7..1971");
    QTest::newRow("the last year") << "31.12.2100" << QByteArray("BDAY:21001231");
    // Written as a plain date, this year would be read back as a missing one and leave "05.03.".
    // As text it comes back whole. 1605 below shows that the exception ends right beside it.
    QTest::newRow("1604, full date") << "05.03.1604" << QByteArray("BDAY;VALUE=text:05.03.1604");
    QTest::newRow("1604 only") << "..1604" << QByteArray("BDAY;VALUE=text:..1604");
    QTest::newRow("1604 with a month") << ".03.1604" << QByteArray("BDAY;VALUE=text:.03.1604");
    QTest::newRow("1605, full date") << "05.03.1605" << QByteArray("BDAY:16050305");
}

void TestVcard::birthdateSurvivesRoundTrip() {
    QFETCH(QString, stored);
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "database");
    {
        db::Connection connection;
        connection.Open(database);
        db::Command(connection,
                    QStringLiteral("insert into contacts (firstname, lastname, phone, handy, fax,"
                                   " birthdate, category_oid) values ('Bea', 'Tag', '-', '-', '-',"
                                   " ?, 1)"))
            .addParameter(stored)
            .Execute();
    }
    QByteArray written;
    exportAndImportBack(dir, database, &written);
    // The line ends on both sides make sure that this is the whole line: "BDAY:1971" alone would
    // also be found at the start of "BDAY:19710305".
    QVERIFY2(written.contains("\r\n" + line + "\r\n"), written.constData());
}

// The round trip, the import's duplicate check and the window all rely on it.
void TestVcard::demoContactsHaveDistinctNamePairs() {
    QSet<QString> pairs;
    for (int i = 0; i < dbtool::maxDemoContacts(); ++i) {
        const dbtool::DemoContact c = dbtool::demoContact(i);
        // The names are joined and folded much as the import's key does it. A set keeps equal
        // entries once, so its size matches the number of contacts just when no two are alike.
        pairs.insert(c.firstname.toCaseFolded() + '\n' + c.lastname.toCaseFolded());
    }
    QCOMPARE(pairs.size(), dbtool::maxDemoContacts());
}

void TestVcard::demoDatabaseRoundTrip() {
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "demo", 6000);
    const QString vcf = dir.filePath("alle.vcf");
    QCOMPARE(dbtool::exportVcardFile(database, vcf), 6000);

    const QString copy = newDatabase(dir, "copy");
    const dbtool::ImportResult result = dbtool::importVcardFile(vcf, copy);
    QCOMPARE(result.summary(), QString("6000 Kontakte hinzugefügt, keiner übersprungen."));
    const QList<QVariantMap> original = storedRows(database);
    const QList<QVariantMap> back = storedRows(copy);
    // Checked before the loop, which goes by the size of the first list and reads the second at
    // the same places.
    QCOMPARE(back.size(), original.size());
    for (int i = 0; i < original.size(); ++i) {
        QCOMPARE(back.at(i), original.at(i));
    }

    // Exporting the copy gives the very same file.
    QCOMPARE(dbtool::exportVcardFile(copy, dir.filePath("again.vcf")), 6000);
    // The two files must be the same byte for byte, so nothing in them may depend on the moment of
    // the export or on the database they came from, a time stamp for instance.
    QCOMPARE(fileHash(dir.filePath("again.vcf")), fileHash(vcf));
}

void TestVcard::exportKeepsOldFileWhenDiskIsFull() {
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "demo", 2000);
    testing::SmallDisk disk(64);
    if (!disk.failure().isEmpty()) {
        // Where the small disk cannot be set up, the test is skipped with the reason and does not
        // count as failed.
        QSKIP(qPrintable(disk.failure()));
    }
    const QString vcf = disk.filePath("kontakte.vcf");
    writeBytes(vcf, "alter Inhalt\r\n");

    QString message;
    try {
        dbtool::exportVcardFile(database, vcf);
    } catch (const dbtool::Error& e) {
        message = QString::fromStdString(e.what());
    }
    QVERIFY2(message.contains("kann nicht geschrieben werden: Das Schreiben ist misslungen"),
             qPrintable(message));
    QVERIFY2(message.contains("kein Platz mehr frei") || message.contains("Datenträger voll"),
             qPrintable(message));
    QCOMPARE(testing::englishSystemText(message, vcf), QString());
    QCOMPARE(readBytes(vcf), QByteArray("alter Inhalt\r\n"));
    // Hidden files are listed as well, so a half-written temporary file left beside the old one
    // would show here.
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kontakte.vcf"});
}

void TestVcard::exportIntoMissingFolderFails() {
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "demo", 3);
    QString message;
    try {
        dbtool::exportVcardFile(database, dir.filePath("fehlt/x.vcf"));
    } catch (const dbtool::Error& e) {
        message = QString::fromStdString(e.what());
    }
    QVERIFY2(message.contains("kann nicht geschrieben werden: Den Ordner gibt es nicht."),
             qPrintable(message));
    // The export must not create the missing folder, not even on the way to its error.
    QVERIFY(!QFileInfo::exists(dir.filePath("fehlt")));
}

void TestVcard::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");  // %VCF% and %DB% stand for the files
    QTest::addColumn<QByteArray>("vcf");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");  // the whole stdout, or a part of stderr on failure
    QTest::addColumn<int>("contactsAfter");

    // Hans is stored before the tool runs. Of the four cards Nina is added, and the others are the
    // stored Hans, Nina a second time and a card without a name, which leaves two contacts.
    const QByteArray cards = card30("N:Müller;Hans;;;\n") + card30("N:Neu;Nina;;;\n") +
                             card30("N:neu ;nina;;;\n") + card30("EMAIL:x@example.com\n");
    QTest::newRow("import")
        << QStringList{"--import", "%VCF%", "%DB%"} << cards << 0
        << "Import in „%DB%“: 1 Kontakt hinzugefügt, 3 übersprungen (1 schon vorhanden, 1 doppelt "
           "in der Datei, 1 ohne Namen).\n"
        << 2;
    // A damaged file is no failure: the tool says what it left out and ends with 0. The first card
    // has four lines, so the broken line is number 7, and the card around it has no name left.
    QTest::newRow("import of a damaged file")
        << QStringList{"--import", "%VCF%", "%DB%"}
        << card30("N:Neu;Nina;;;\n") + "BEGIN:VCARD\nVERSION:3.0\nkaputt\nEND:VCARD\n"
        << 0
        << "Import in „%DB%“: 1 Kontakt hinzugefügt, 1 übersprungen (1 ohne Namen); 1 unlesbare "
           "Zeile ausgelassen (Zeile 7).\n"
        << 2;
    QTest::newRow("import of a file without vCard")
        << QStringList{"--import", "%VCF%", "%DB%"} << QByteArray("Hallo\n") << 1
        << "Darin steht keine vCard (keine Zeile „BEGIN:VCARD“). Es wurde nichts hinzugefügt." << 1;
    QTest::newRow("import of a missing file")
        << QStringList{"--import", "%VCF%.fehlt", "%DB%"} << QByteArray() << 1
        << "kann nicht gelesen werden" << 1;
    // Refused before it is opened: a FIFO's open would wait for a writer, /dev/zero never ends.
    const QString notRegular = QStringLiteral(
        "kann nicht gelesen werden. Das ist keine gewöhnliche Datei, sondern eine Pipe, ein Gerät "
        "oder ein Socket. Es wurde nichts hinzugefügt.");
    QTest::newRow("import of a FIFO")
        << QStringList{"--import", "%FIFO%", "%DB%"} << QByteArray() << 1 << notRegular << 1;
    QTest::newRow("import of a device")
        << QStringList{"--import", "/dev/zero", "%DB%"} << QByteArray() << 1 << notRegular << 1;
    QTest::newRow("import of a folder")
        << QStringList{"--import", "%DIR%", "%DB%"} << QByteArray() << 1
        << "kann nicht gelesen werden. Das ist ein Ordner. Es wurde nichts hinzugefügt." << 1;
    // The message names the missing database. The number of contacts is that of the existing one,
    // which the tool was not told to use and must not have touched.
    QTest::newRow("import into a missing database")
        << QStringList{"--import", "%VCF%", "%DB%.fehlt"} << cards << 1
        << "Die Datenbank „%DB%.fehlt“" << 1;
    QTest::newRow("export") << QStringList{"--export", "%VCF%", "%DB%"} << QByteArray() << 0
                            << "Export nach „%VCF%“: 1 Kontakt geschrieben.\n"
                            << 1;
    // Arguments that do not go together end with 2, while a job that was understood and failed
    // ends with 1.
    QTest::newRow("export and demo together")
        << QStringList{"--export", "%VCF%", "--demo", "3", "%DB%"} << QByteArray() << 2
        << "gehören nicht zu --import und --export" << 1;
}

void TestVcard::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, vcf);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(int, contactsAfter);
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "database");
    addContact(database, "Hans", "Müller");
    const QString vcfPath = dir.filePath("kontakte.vcf");
    // An empty column leaves the file out altogether. The export then starts without an old file,
    // and the case of a missing file has nothing lying beside the name it asks for.
    if (!vcf.isEmpty()) {
        writeBytes(vcfPath, vcf);
    }
    const QString fifo = dir.filePath("fifo");
    if (arguments.contains("%FIFO%")) {
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    }
    // The names of the temporary files are known here and not in the table, so the placeholders
    // are replaced in place before the tool starts.
    for (QString& a : arguments) {
        a.replace("%VCF%", vcfPath)
            .replace("%DB%", database)
            .replace("%FIFO%", fifo)
            .replace("%DIR%", dir.path());
    }
    out.replace("%VCF%", vcfPath).replace("%DB%", database);

    QProcess tool;
    tool.start(mkdb(), arguments);
    QVERIFY(tool.waitForFinished(60000));  // one that waits on the FIFO is killed after it
    const QString stdOut = QString::fromUtf8(tool.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(tool.readAllStandardError());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), exitCode);
    // A success is compared as a whole and must leave stderr empty. A failure is looked for as a
    // part of stderr, since more may stand around it, and must leave stdout empty.
    if (exitCode == 0) {
        QCOMPARE(stdOut, out);
        QCOMPARE(stdErr, QString());
    } else {
        QVERIFY2(stdErr.contains(out), qPrintable(stdErr));
        QCOMPARE(stdOut, QString());
    }
    // Counted after failures as well, so a refused import that still added something would be
    // found.
    QCOMPARE(storedRows(database).size(), contactsAfter);
    if (exitCode == 0 && arguments.first() == "--export") {
        const QByteArray written = readBytes(vcfPath);
        QVERIFY(written.contains("\r\nN:Müller;Hans;;;\r\n"));
    }
}

void TestVcard::commandLineDefaultsToDatabaseBesideTool() {
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("programm/data")));
    const QString tool = dir.filePath("programm/velmarindo-mkdb");
    // QFile::copy() takes the permissions along, so the copy can be started.
    QVERIFY(QFile::copy(mkdb(), tool));
    const QString database = dir.filePath("programm/data/database");
    dbtool::createDatabaseFile(database);
    writeBytes(dir.filePath("in.vcf"), card30("N:Daheim;Dora;;;\n"));

    QProcess process;
    // The process runs in the folder above the tool's, where there is no "data" folder. A tool
    // that looked for its database from the working directory instead of its own place would not
    // find it.
    process.setWorkingDirectory(dir.path());
    process.start(tool, {"--import", dir.filePath("in.vcf")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
             "Import in „" + database + "“: 1 Kontakt hinzugefügt, keiner übersprungen.\n");
    QCOMPARE(storedRows(database).size(), 1);
    QCOMPARE(storedRows(database).first().value("lastname").toString(), QString("Daheim"));
}

VM_TEST_CLASS(TestVcard)
#include "tst_vcard.moc"
