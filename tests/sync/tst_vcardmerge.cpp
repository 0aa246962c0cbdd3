/*
 * Checks that an edit to a contact row reaches its vCard without disturbing what the row has no
 * field for. A card is parsed from bytes, turned into a row by syncedRow or contactFromCard,
 * usually changed in one or two fields, merged back, then written and parsed again through cardOf.
 * The result is judged from two sides: the row read from the new card must equal the edited row,
 * and the properties outside the edit must be the same lines in the same order. The lists at the
 * top are shared by the tests, and their order and spelling matter to the expected values.
 */
#include "contacts/vcard/Vcard.h"
#include "contacts/vcard/VcardMerge.h"
#include "support/TestMain.h"

#include <QtTest>

namespace {

// Freunde is in this list and Garten, the other category of the phone card, is not. The category
// test depends on that: an edit swaps the known name and must leave the unknown one.
const QStringList kCategories = {"allgemein", "Familie", "Freunde", "Arbeit", "Verein"};

// What a phone writes: a photo, two addresses of mail, a company, its own properties.
const QByteArray kPhoneCard =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "UID:phone-1\r\n"
    "N:Gärtner;Ilse;;;\r\n"
    "FN:Ilse Gärtner\r\n"
    "ORG:Baumschule Gärtner;Verkauf\r\n"
    "item1.EMAIL;TYPE=INTERNET,pref:ilse@example.org\r\n"
    "EMAIL;TYPE=WORK:verkauf@example.org\r\n"
    "TEL;TYPE=WORK,VOICE:0711-123456\r\n"
    "TEL;TYPE=CELL:0171-9876543\r\n"
    "ADR;TYPE=HOME:Postfach 12;Hinterhaus;Lindenweg 3;Stuttgart;BW;70173;Deutschland\r\n"
    "NOTE:Kundin seit 2019\r\n"
    "CATEGORIES:Freunde,Garten\r\n"
    "X-PHONETIC-LAST-NAME:Gaertner\r\n"
    "X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Ilsi\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDB"
    "kSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAABAAEBAREA/8QAFAABAAAAAAA"
    "AAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AKp//2Q==\r\n"
    "END:VCARD\r\n";

// The bytes must hold exactly one card. Tests also pass writer output through here, so they
// compare what a reader gets back and not how the writer laid out its bytes.
vcard::Card cardOf(const QByteArray& bytes) {
    const QList<vcard::Card> cards = vcard::parse(bytes);
    Q_ASSERT(cards.size() == 1);
    return cards.first();
}

// Each property as one comparable line (group, name, parameters, value).
QStringList propertyLines(const vcard::Card& card) {
    // The version is not part of the result and the order of properties is. Two cards compare
    // equal only if no property was moved, added, dropped or given other parameters. The dot is
    // there even without a group, as in ".NOTE:x", which does no harm while both sides come from
    // this function.
    QStringList out;
    for (const vcard::Property& p : card.properties) {
        QString line = p.group + QLatin1Char('.') + p.name;
        for (const vcard::Parameter& param : p.parameters) {
            line += QLatin1Char(';') + param.name + QLatin1Char('=') + param.values.join(',');
        }
        out += line + QLatin1Char(':') + p.value;
    }
    return out;
}

// A card of the version from its lines.
QByteArray cardFrom(const char* version, const QStringList& lines) {
    // Lines must come unfolded and with their values already escaped, since they are only joined
    // with CRLF. toUtf8 keeps names such as Jürgen intact in the byte array.
    return "BEGIN:VCARD\r\nVERSION:" + QByteArray(version) + "\r\n" +
           lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\nEND:VCARD\r\n";
}

// One property as the card has it: group, name, parameters and the value still escaped.
QString lineOf(const vcard::Property& p) {
    // Unlike propertyLines, the dot is left out when there is no group, so the result can be
    // compared with lines typed by hand in the test tables, such as "TEL;TYPE=HOME:0228-2".
    QString line = p.group.isEmpty() ? p.name : p.group + QLatin1Char('.') + p.name;
    for (const vcard::Parameter& param : p.parameters) {
        line += QLatin1Char(';') + param.name + QLatin1Char('=') + param.values.join(',');
    }
    return line + QLatin1Char(':') + p.value;
}

// The position of a name is the number given to rowField, so the order must follow that function's
// numbering: city is 4, phone 6, email 9, category 17. A name moved here would make a test edit a
// different field.
const QStringList kFieldNames = {
    "firstname", "lastname", "street", "zip", "city", "country", "phone", "handy",     "fax",
    "email",     "homepage", "icq",    "aim", "msn",  "yahoo",   "info",  "birthdate", "category"};

// A fixed UTC time makes REV predictable: the tests expect exactly 20270104T101500Z.
const QDateTime kRevision(QDate(2027, 1, 4), QTime(10, 15, 0), Qt::UTC);

}  // namespace

// QtTest runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class VcardMergeTest : public QObject {
    Q_OBJECT

private slots:
    void writtenCardReadsBackUnchanged();
    void unchangedRowKeepsTheCard();
    void editReplacesOnlyMappedProperties_data();
    void editReplacesOnlyMappedProperties();
    void editWritesExactlyTheChange_data();
    void editWritesExactlyTheChange();
    void yearlessBirthdayReadsBack_data();
    void yearlessBirthdayReadsBack();
    void importedCardGoesUpWithItsProperties_data();
    void importedCardGoesUpWithItsProperties();
    void noteIsTheCardsNoteOnly();
    void newCardCarriesItsUid();
};

void VcardMergeTest::writtenCardReadsBackUnchanged() {
    const vcard::Card card = cardOf(kPhoneCard);
    // Both sides have been through the parser, so a difference can only come from the writer
    // losing or reshaping something: the group item1, the list in TYPE, an X- property or the long
    // PHOTO value.
    QCOMPARE(propertyLines(cardOf(vcard::writeCard(card))), propertyLines(card));

    // Quoted-printable of an old phone becomes plain UTF-8 with its line break escaped.
    const QByteArray old =
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;Jo\r\n"
        "NOTE;ENCODING=QUOTED-PRINTABLE:eins=0D=0Azwei\r\nEND:VCARD\r\n";
    // The old card is parsed, written and parsed again before the row is made. The bytes C3 BC
    // must arrive as one ü, and =0D=0A must survive as a line break inside the value, because a
    // bare break in the written card would end the NOTE line.
    const vcard::Card written = cardOf(vcard::writeCard(cardOf(old)));
    const vcard::ContactRow row = vcard::syncedRow(written, kCategories);
    QCOMPARE(row.lastname, QStringLiteral("Müller"));
    QCOMPARE(row.info, QStringLiteral("eins\r\nzwei"));
}

void VcardMergeTest::unchangedRowKeepsTheCard() {
    const vcard::Card card = cardOf(kPhoneCard);
    const vcard::ContactRow row = vcard::syncedRow(card, kCategories);
    // REV takes part in this comparison and the phone card has none, so a merge of an unchanged
    // row must not add one. Otherwise a contact nobody edited would look newly revised.
    QCOMPARE(propertyLines(cardOf(vcard::mergedCard(card, row, kCategories))), propertyLines(card));
}

void VcardMergeTest::editReplacesOnlyMappedProperties_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("value");
    // The properties the edit may touch; every other line must stay as the phone wrote it.
    QTest::addColumn<QStringList>("touched");
    // Turns a field name into its rowField number. A name must be spelled as in the list, as
    // indexOf gives -1 for an unknown one. The order has to stay the same as in kFieldNames.
    const auto field = [](const QString& name) {
        static const QStringList names = {"firstname", "lastname",  "street",  "zip", "city",
                                          "country",   "phone",     "handy",   "fax", "email",
                                          "homepage",  "icq",       "aim",     "msn", "yahoo",
                                          "info",      "birthdate", "category"};
        return int(names.indexOf(name));
    };
    QTest::newRow("first e-mail") << field("email") << "ilse@garten.example"
                                  << QStringList{"EMAIL"};
    QTest::newRow("phone keeps TYPE=WORK") << field("phone") << "0711-555" << QStringList{"TEL"};
    QTest::newRow("mobile") << field("handy") << "0172-1" << QStringList{"TEL"};
    // The phone card has no fax number, so this row adds a TEL beside the two existing ones
    // instead of changing one.
    QTest::newRow("fax added") << field("fax") << "0711-9" << QStringList{"TEL"};
    QTest::newRow("city keeps post box and region")
        << field("city") << "Esslingen" << QStringList{"ADR"};
    QTest::newRow("note") << field("info") << "Kundin seit 2018" << QStringList{"NOTE"};
    QTest::newRow("category keeps Garten")
        << field("category") << "Arbeit" << QStringList{"CATEGORIES"};
    // FN repeats the last name held in N, so both have to change together or the card would show
    // the old name.
    QTest::newRow("last name") << field("lastname") << "Gartner" << QStringList{"N", "FN"};
    QTest::newRow("birthday added") << field("birthdate") << "05.03.1970" << QStringList{"BDAY"};
    // Either property name may carry the number here. The exact form is fixed by the row for X-ICQ
    // in editWritesExactlyTheChange_data.
    QTest::newRow("icq added") << field("icq") << "123456789" << QStringList{"IMPP", "X-ICQ"};
    QTest::newRow("homepage added")
        << field("homepage") << "www.garten.example" << QStringList{"URL"};
}

void VcardMergeTest::editReplacesOnlyMappedProperties() {
    QFETCH(int, field);
    QFETCH(QString, value);
    QFETCH(QStringList, touched);
    const vcard::Card card = cardOf(kPhoneCard);
    vcard::ContactRow row = vcard::syncedRow(card, kCategories);
    // rowField returns a reference, so this assignment changes the row itself.
    vcard::rowField(row, field) = value;

    const vcard::Card merged = cardOf(vcard::mergedCard(card, row, kCategories));
    const vcard::ContactRow back = vcard::syncedRow(merged, kCategories);
    // Every field is compared, not just the edited one, so an edit that spills into a neighbouring
    // field is caught. It also means the values in the table must be in the form in which the row
    // reads them back.
    for (int f = 0; f < vcard::kRowFieldCount; ++f) {
        QCOMPARE(vcard::rowField(back, f), vcard::rowField(row, f));
    }
    // Rebuilds the lines of the properties outside the edit by wrapping each one in a card of its
    // own for propertyLines. Their order is kept, so a property that moved relative to the others
    // fails too.
    const auto untouched = [&](const vcard::Card& c) {
        QStringList lines;
        for (const vcard::Property& p : c.properties) {
            // Every upload of an edit carries its own REV.
            if (!touched.contains(p.name) && p.name != QLatin1String("REV"))
                lines += propertyLines(vcard::Card{0, c.version, {p}});
        }
        return lines;
    };
    QCOMPARE(untouched(merged), untouched(card));
    // Field 4 is the city. ADR is one property with seven components, and the row has no field for
    // the post box (0) or the region (4). They survive only if the merge changes components of the
    // existing ADR instead of building it from the row.
    if (field == 4) {
        const QStringList adr = merged.all("ADR").first()->components();
        QCOMPARE(adr.at(0), QStringLiteral("Postfach 12"));
        QCOMPARE(adr.at(4), QStringLiteral("BW"));
        QVERIFY(merged.all("ADR").first()->hasType("HOME"));
    }
    // Field 6 is the phone, held by the first TEL. Its type must outlive the new number, or the
    // work number would turn into an untyped one.
    if (field == 6) {
        QVERIFY(merged.all("TEL").first()->hasType("WORK"));
    }
    // Field 9 is the e-mail. The new address takes the place of the first EMAIL, so there are
    // still two and the second is as before. Adding instead of replacing would give three.
    if (field == 9) {
        QCOMPARE(merged.all("EMAIL").size(), 2);
        QCOMPARE(merged.all("EMAIL").at(1)->value, QStringLiteral("verkauf@example.org"));
    }
    // Field 17 is the category. Of "Freunde,Garten" only Freunde is in kCategories, so Arbeit
    // takes its place and Garten stays behind it.
    if (field == 17) {
        QCOMPARE(merged.all("CATEGORIES").first()->value, QStringLiteral("Arbeit,Garten"));
    }
}

void VcardMergeTest::editWritesExactlyTheChange_data() {
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    // The written card's properties of each name named here, in order ("-NAME": none left);
    // those of every other name must stay as the kept card has them.
    QTest::addColumn<QStringList>("expected");

    const QString longStreet = "Rue du Faubourg Saint-Honoré, Appartement 12, Escalier B";
    const QString longName = "Castelló de la Plana i Montserrat-Vilafranca del Penedès";
    // Both strings are 56 characters long. The check keeps the rows about overlong values
    // meaningful: if someone shortened a string, it could fit its field and the row would no
    // longer test anything special.
    QVERIFY(longStreet.size() > 50 && longName.size() > 50);
    const QStringList brown = {"N:Brown;Gordon;;;", "FN:Gordon Brown"};
    // N goes family, given, additional, prefix, suffix, while FN shows them as prefix, given,
    // additional, family, suffix. The rows using this card check that a change finds its place in
    // both orders.
    const QStringList meier = {"N:Meier;Hans;Peter;Prof. Dr.;MdB",
                               "FN:Prof. Dr. Hans Peter Meier MdB"};

    // The zip field cannot hold "SW1A 2AA", so the postcode has to come from the card when the ADR
    // is rewritten for a new city. The old REV in this card must be replaced, since the test
    // accepts a single REV with the new time.
    QTest::newRow("3.0 city keeps a British postcode")
        << cardFrom("3.0", brown + QStringList{"ADR;TYPE=HOME:;;10 Downing Street;London;;SW1A "
                                               "2AA;United Kingdom",
                                               "REV:2020-01-01T00:00:00Z"})
        << "city"
        << "Westminster"
        << QStringList{"ADR;TYPE=HOME:;;10 Downing Street;Westminster;;SW1A 2AA;United Kingdom"};
    QTest::newRow("3.0 street keeps a ZIP+4 code")
        << cardFrom("3.0", brown + QStringList{"ADR;TYPE=WORK:;;1600 Pennsylvania Avenue "
                                               "NW;Washington;DC;20500-0003;USA"})
        << "street"
        << "1600 Pennsylvania Ave NW"
        << QStringList{"ADR;TYPE=WORK:;;1600 Pennsylvania Ave NW;Washington;DC;20500-0003;USA"};
    QTest::newRow("4.0 country keeps a Dutch postcode")
        << cardFrom("4.0", brown + QStringList{"ADR;TYPE=work:;;Prinsengracht "
                                               "263;Amsterdam;;1016 GV;Niederlande"})
        << "country"
        << "Nederland"
        << QStringList{"ADR;TYPE=work:;;Prinsengracht 263;Amsterdam;;1016 GV;Nederland"};
    // The street is escaped because it contains commas, which would otherwise split the component
    // into a list of values.
    QTest::newRow("3.0 city keeps a street too long for the field")
        << cardFrom("3.0", brown + QStringList{"ADR:Postfach 7;;" + vcard::escape(longStreet) +
                                               ";Paris;Île-de-France;75008;Frankreich"})
        << "city"
        << "Paris 8e"
        << QStringList{"ADR:Postfach 7;;" + vcard::escape(longStreet) +
                       ";Paris 8e;Île-de-France;75008;Frankreich"};
    // The counterpart of the rows above: a value kept because the field could not hold it must
    // still give way once the user enters a new one.
    QTest::newRow("3.0 a postcode set here replaces one the field could not hold")
        << cardFrom("3.0", brown + QStringList{"ADR;TYPE=HOME:;;10 Downing Street;London;;SW1A "
                                               "2AA;United Kingdom"})
        << "zip"
        << "53111" << QStringList{"ADR;TYPE=HOME:;;10 Downing Street;London;;53111;United Kingdom"};
    // With no ADR to change, one is made with TYPE=home and the city as fourth component:
    // ";;;Bonn;;;".
    QTest::newRow("3.0 a city added to a card without address")
        << cardFrom("3.0", brown) << "city"
        << "Bonn" << QStringList{"ADR;TYPE=home:;;;Bonn;;;"};
    // Clearing the last filled component must remove the property, not leave an ADR of bare
    // semicolons.
    QTest::newRow("3.0 the only address field cleared drops the ADR")
        << cardFrom("3.0", brown + QStringList{"ADR:;;;Bonn;;;"}) << "city"
        << "" << QStringList{"-ADR"};

    QTest::newRow("3.0 last name keeps prefix, suffix and additional names")
        << cardFrom("3.0", meier) << "lastname"
        << "Meier-Schulze"
        << QStringList{"N:Meier-Schulze;Hans;Peter;Prof. Dr.;MdB",
                       "FN:Prof. Dr. Hans Peter Meier-Schulze MdB"};
    // The row's first name holds the given and the additional names together. "Johann Peter" still
    // ends in the card's additional name Peter, so N keeps Peter in its own component. In the next
    // row "Hans-Jürgen" does not, so that component becomes empty.
    QTest::newRow("4.0 first name keeps the additional names")
        << cardFrom("4.0", meier) << "firstname"
        << "Johann Peter"
        << QStringList{"N:Meier;Johann;Peter;Prof. Dr.;MdB", "FN:Prof. Dr. Johann Peter Meier MdB"};
    QTest::newRow("3.0 first name without the additional names")
        << cardFrom("3.0", meier) << "firstname"
        << "Hans-Jürgen"
        << QStringList{"N:Meier;Hans-Jürgen;;Prof. Dr.;MdB", "FN:Prof. Dr. Hans-Jürgen Meier MdB"};
    QTest::newRow("3.0 first name keeps a last name too long for the field")
        << cardFrom("3.0", {"N:" + longName + ";Anna;;;", "FN:Anna " + longName}) << "firstname"
        << "Anne" << QStringList{"N:" + longName + ";Anne;;;", "FN:Anne " + longName};
    // FN is matched against the old name in family-first order as well, and the new name is put in
    // the same shape with its comma still escaped.
    QTest::newRow("4.0 FN with the family name first keeps its shape")
        << cardFrom("4.0", {"N:Meier;Hans;;;", "FN:Meier\\, Hans"}) << "lastname"
        << "Schulze" << QStringList{"N:Schulze;Hans;;;", "FN:Schulze\\, Hans"};
    // "Oma Hilde" is not made up from the parts of N, so it is the user's own wording and only N
    // changes.
    QTest::newRow("3.0 a display name stays")
        << cardFrom("3.0", {"FN:Oma Hilde", "N:Meier;Hildegard;;;"}) << "lastname"
        << "Schulze" << QStringList{"FN:Oma Hilde", "N:Schulze;Hildegard;;;"};
    // The card has no N, so the names are taken from FN: "Hans Meier" gives Hans and Meier, and
    // the edit then writes an N with Schulze beside the changed FN.
    QTest::newRow("3.0 FN alone gets an N beside it")
        << cardFrom("3.0", {"FN:Hans Meier", "TEL:0228-1"}) << "lastname"
        << "Schulze" << QStringList{"FN:Hans Schulze", "N:Schulze;Hans;;;"};
    QTest::newRow("3.0 names unchanged keep N and FN")
        << cardFrom("3.0", meier + QStringList{"TEL;TYPE=HOME:0228-1"}) << "phone"
        << "0228-2" << QStringList{"TEL;TYPE=HOME:0228-2"};

    // A row shows an empty phone as "-". Only the number the field held is removed. The one with
    // "App. 5" never was in the field, so clearing the field must not delete it, and it must not
    // show up as the phone afterwards.
    QTest::newRow("3.0 a phone cleared leaves a number the field could not hold")
        << cardFrom("3.0",
                    brown + QStringList{"TEL;TYPE=HOME:0228-1", "TEL;TYPE=HOME:0228 12 34 App. 5"})
        << "phone"
        << "-" << QStringList{"TEL;TYPE=HOME:0228 12 34 App. 5"};
    // 45 letters and "@example.org" make 57 characters, too many for the field. The user never saw
    // this address there, so the new one is added after it and does not overwrite it.
    const QString longMail = QString(45, 'k') + "@example.org";
    QTest::newRow("3.0 an e-mail too long for the field stays beside the new one")
        << cardFrom("3.0", brown + QStringList{"EMAIL;TYPE=WORK:" + longMail}) << "email"
        << "gb@example.org" << QStringList{"EMAIL;TYPE=WORK:" + longMail, "EMAIL:gb@example.org"};
    QTest::newRow("3.0 an X-ICQ number changed goes up as IMPP")
        << cardFrom("3.0", brown + QStringList{"X-ICQ;TYPE=HOME:123456", "NOTE:x"}) << "icq"
        << "987654" << QStringList{"-X-ICQ", "IMPP:icq:987654"};
    QTest::newRow("3.0 a birthday replaces a BDAY in words")
        << cardFrom("3.0", brown + QStringList{"BDAY:im Sommer"}) << "birthdate"
        << "05.03.1970" << QStringList{"BDAY:1970-03-05"};
    // VALUE=text has to go along with the old value, or a reader would take 19700305 for plain
    // text. Version 4.0 gets the date without hyphens, 3.0 with them.
    QTest::newRow("4.0 a birthday replaces a text BDAY")
        << cardFrom("4.0", brown + QStringList{"BDAY;VALUE=text:Sommer"}) << "birthdate"
        << "05.03.1970" << QStringList{"BDAY:19700305"};
    // A 3.0 date needs a year, so 1604 stands in and the parameter marks it as omitted. Version
    // 4.0 can leave the year out and writes --0305.
    QTest::newRow("3.0 a year-less birthday")
        << cardFrom("3.0", brown) << "birthdate"
        << "05.03." << QStringList{"BDAY;X-APPLE-OMIT-YEAR=1604:1604-03-05"};
    QTest::newRow("4.0 a year-less birthday") << cardFrom("4.0", brown) << "birthdate"
                                              << "05.03." << QStringList{"BDAY:--0305"};
    // The new BDAY takes nothing over from the old one: neither the year 1970 nor VALUE=date
    // remains.
    QTest::newRow("3.0 a year-less birthday replacing a dated one")
        << cardFrom("3.0", brown + QStringList{"BDAY;VALUE=date:1970-03-05"}) << "birthdate"
        << "06.04." << QStringList{"BDAY;X-APPLE-OMIT-YEAR=1604:1604-04-06"};
    QTest::newRow("4.0 a year-less birthday gets its year")
        << cardFrom("4.0", brown + QStringList{"BDAY;X-APPLE-OMIT-YEAR=1604:1604-03-05"})
        << "birthdate"
        << "05.03.1970" << QStringList{"BDAY:19700305"};
    // ".." is how a row holds an empty birthday: the two dots of a date without its numbers.
    QTest::newRow("3.0 a birthday cleared")
        << cardFrom("3.0", brown + QStringList{"BDAY:1970-03-05"}) << "birthdate"
        << ".." << QStringList{"-BDAY"};
}

void VcardMergeTest::editWritesExactlyTheChange() {
    QFETCH(QByteArray, kept);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QStringList, expected);
    const vcard::Card card = cardOf(kept);
    vcard::ContactRow row = vcard::syncedRow(card, kCategories);
    QVERIFY(kFieldNames.contains(field));
    // The value must differ from what the card already gives. Otherwise the merge would have
    // nothing to do and the row would pass or fail for the wrong reason.
    QVERIFY(vcard::rowField(row, int(kFieldNames.indexOf(field))) != value);
    vcard::rowField(row, int(kFieldNames.indexOf(field))) = value;

    const vcard::Card merged = cardOf(vcard::mergedCard(card, row, kCategories, kRevision));
    // A merge must not move the card to another version, as the date and type forms expected in
    // the table depend on it.
    QCOMPARE(merged.version, card.version);
    const vcard::ContactRow back = vcard::syncedRow(merged, kCategories);
    for (int f = 0; f < vcard::kRowFieldCount; ++f) {
        QCOMPARE(vcard::rowField(back, f), vcard::rowField(row, f));
    }

    QStringList named;
    for (const QString& e : expected) {
        // Takes the property name from an expected line: "-X-ICQ" gives X-ICQ, and
        // "ADR;TYPE=HOME:..." gives ADR, the text before the first semicolon or colon. Expected
        // lines must have no group, because a group would end up in the name and match no
        // property.
        named += e.startsWith('-') ? e.mid(1) : e.section(QRegularExpression("[;:]"), 0, 0);
    }
    const auto linesNamed = [](const vcard::Card& c, const QString& name) {
        QStringList lines;
        for (const vcard::Property* p : c.all(name)) lines += lineOf(*p);
        return lines;
    };
    for (const QString& name : named) {
        // An entry such as "-BDAY" adds nothing to the wanted lines, so the list stays empty and
        // the merged card must have no BDAY left. A name listed twice, such as EMAIL, is just
        // checked twice.
        QStringList want;
        for (const QString& e : expected) {
            if (!e.startsWith('-') && e.section(QRegularExpression("[;:]"), 0, 0) == name)
                want += e;
        }
        QCOMPARE(linesNamed(merged, name), want);
    }
    const auto others = [&](const vcard::Card& c) {
        QStringList lines;
        for (const vcard::Property& p : c.properties) {
            if (!named.contains(p.name) && p.name != QLatin1String("REV"))
                lines += lineOf(p);
        }
        return lines;
    };
    // Catches side effects: a phone edit that rewrote N or FN, for example, fails here because the
    // table names only TEL.
    QCOMPARE(others(merged), others(card));
    // The whole list is compared, so a second REV left over from the kept card fails as well.
    QCOMPARE(linesNamed(merged, "REV"), QStringList{"REV:20270104T101500Z"});
}

void VcardMergeTest::yearlessBirthdayReadsBack_data() {
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<QString>("stored");
    QTest::newRow("3.0 with the omitted year named")
        << cardFrom("3.0", {"FN:A B", "BDAY;X-APPLE-OMIT-YEAR=1604:1604-03-05"}) << "05.03.";
    QTest::newRow("3.0 with a date value")
        << cardFrom("3.0", {"FN:A B", "BDAY;VALUE=date;X-APPLE-OMIT-YEAR=1604:1604-03-05"})
        << "05.03.";
    // The year 1604 counts as omitted even without the parameter. For other years the parameter
    // decides: 1900 is dropped when it is named as omitted and stays a real year when it is not,
    // as the last two rows show.
    QTest::newRow("3.0 placeholder year alone")
        << cardFrom("3.0", {"FN:A B", "BDAY:1604-03-05"}) << "05.03.";
    QTest::newRow("4.0 basic") << cardFrom("4.0", {"FN:A B", "BDAY:--0305"}) << "05.03.";
    QTest::newRow("4.0 extended") << cardFrom("4.0", {"FN:A B", "BDAY:--03-05"}) << "05.03.";
    QTest::newRow("3.0 other year named as omitted")
        << cardFrom("3.0", {"FN:A B", "BDAY;X-APPLE-OMIT-YEAR=1900:1900-12-24"}) << "24.12.";
    QTest::newRow("3.0 a real year stays")
        << cardFrom("3.0", {"FN:A B", "BDAY:1900-12-24"}) << "24.12.1900";
}

void VcardMergeTest::yearlessBirthdayReadsBack() {
    QFETCH(QByteArray, card);
    QFETCH(QString, stored);
    // Importing a card and syncing it are separate ways to a row, and both must read the birthday
    // alike, or the same contact would differ by how it arrived.
    QCOMPARE(vcard::contactFromCard(cardOf(card), kCategories).row.birthdate, stored);
    QCOMPARE(vcard::syncedRow(cardOf(card), kCategories).birthdate, stored);
}

void VcardMergeTest::importedCardGoesUpWithItsProperties_data() {
    QTest::addColumn<QByteArray>("card");
    // The note here; "%1" stands for the note the import made.
    QTest::addColumn<QString>("note");
    QTest::addColumn<QStringList>("expectedNotes");
    QByteArray withoutNote = kPhoneCard;
    // The text must match the NOTE line in kPhoneCard byte for byte. If that line is changed
    // there, nothing is removed here and the rows without a note fail.
    withoutNote.replace("NOTE:Kundin seit 2019\r\n", "");
    QTest::newRow("note as imported") << kPhoneCard << "%1" << QStringList{"Kundin seit 2019"};
    QTest::newRow("a line written above")
        << kPhoneCard << "Ruft abends an\r\n%1" << QStringList{"Ruft abends an\nKundin seit 2019"};
    // The user removed the lines the import had added and kept the card's own note, so the result
    // is the same as for an untouched import.
    QTest::newRow("the labelled lines deleted here")
        << kPhoneCard << "Kundin seit 2019" << QStringList{"Kundin seit 2019"};
    // Once the added lines are altered they can no longer be told from the user's own text, so the
    // whole note goes up as it stands.
    QTest::newRow("the labelled lines changed here")
        << kPhoneCard << "%1 (alt)" << QStringList{"%1 (alt)"};
    // The imported note consists only of added lines here. Sending them would give the card a NOTE
    // it never had.
    QTest::newRow("a card without NOTE, note as imported") << withoutNote << "%1" << QStringList{};
    QTest::newRow("a card without NOTE, a line written above")
        << withoutNote << "Neu\r\n%1" << QStringList{"Neu"};
}

void VcardMergeTest::importedCardGoesUpWithItsProperties() {
    QFETCH(QByteArray, card);
    QFETCH(QString, note);
    QFETCH(QStringList, expectedNotes);
    const vcard::Card imported = cardOf(card);
    vcard::ContactRow row = vcard::contactFromCard(imported, kCategories).row;
    const QString importedNote = row.info;
    // Confirms that the import put the company into the note as a labelled line. Without it, the
    // rows about such lines would pass without testing anything.
    QVERIFY(importedNote.contains("Firma: Baumschule Gärtner, Verkauf"));
    row.info = note.arg(importedNote);
    // A second edit besides the note, so that each row also shows the ADR changing in one
    // component: Stuttgart becomes Esslingen and the rest stays.
    row.city = "Esslingen";

    const vcard::Card sent =
        cardOf(vcard::importedCardMerged(imported, row, kCategories, "sync-uid-1", kRevision));
    QStringList notes;
    for (const vcard::Property* p : sent.all("NOTE")) notes += p->text();
    // The expected note is filled in with the same imported text, then line breaks on both sides
    // are reduced to LF so that only the wording counts.
    for (QString& n : expectedNotes) n = n.arg(importedNote).replace("\r\n", "\n");
    for (QString& n : notes) n.replace("\r\n", "\n");
    QCOMPARE(notes, expectedNotes);
    QCOMPARE(vcard::cardUid(sent), QStringLiteral("sync-uid-1"));
    // The file's own UID, phone-1, must be replaced. Two UIDs would leave it open which one
    // identifies the contact.
    QCOMPARE(sent.all("UID").size(), 1);
    QCOMPARE(sent.all("REV").first()->value, QStringLiteral("20270104T101500Z"));
    QCOMPARE(sent.all("ADR").first()->value,
             QStringLiteral("Postfach 12;Hinterhaus;Lindenweg 3;Esslingen;BW;70173;Deutschland"));
    // Everything else as the file had it.
    const auto others = [](const vcard::Card& c) {
        QStringList lines;
        for (const vcard::Property& p : c.properties) {
            if (!QStringList{"NOTE", "UID", "REV", "ADR"}.contains(p.name))
                lines += lineOf(p);
        }
        return lines;
    };
    QCOMPARE(others(sent), others(imported));

    // An old phone's 2.1 card is no card for a server: a card of our own instead.
    const vcard::Card old =
        cardOf("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Alt;Otto\r\nTEL;CELL:0170-1\r\nEND:VCARD\r\n");
    const vcard::Card own = cardOf(vcard::importedCardMerged(
        old, vcard::contactFromCard(old, kCategories).row, kCategories, "sync-uid-2", kRevision));
    // The new card is written as 4.0 and takes its content from the row, so the mobile number,
    // given in the old card with the bare type CELL, must still be there.
    QCOMPARE(own.version, QStringLiteral("4.0"));
    QCOMPARE(vcard::cardUid(own), QStringLiteral("sync-uid-2"));
    QCOMPARE(vcard::syncedRow(own, kCategories).handy, QStringLiteral("0170-1"));
}

void VcardMergeTest::noteIsTheCardsNoteOnly() {
    const vcard::Card card = cardOf(kPhoneCard);
    const vcard::ContactRow row = vcard::syncedRow(card, kCategories);
    // syncedRow gives the NOTE text alone, while contactFromCard adds labelled lines such as the
    // company.
    QCOMPARE(row.info, QStringLiteral("Kundin seit 2019"));
    // Written back and read again, the note does not grow by the card's other values.
    const vcard::Card again = cardOf(vcard::mergedCard(card, row, kCategories));
    QCOMPARE(vcard::syncedRow(again, kCategories).info, row.info);
}

void VcardMergeTest::newCardCarriesItsUid() {
    // The row is borrowed from the phone card only to have many fields filled. newCard gets no
    // card to merge with, so everything compared below has to come from the row, the given UID and
    // the revision.
    vcard::ContactRow row = vcard::syncedRow(cardOf(kPhoneCard), kCategories);
    const vcard::Card card =
        cardOf(vcard::newCard(row, "1b4e28ba-2fa1-11d2-883f-0016d3cca427", kRevision));
    QCOMPARE(vcard::cardUid(card), QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
    QCOMPARE(card.all("REV").size(), 1);
    QCOMPARE(card.all("REV").first()->value, QStringLiteral("20270104T101500Z"));
    const vcard::ContactRow back = vcard::syncedRow(card, kCategories);
    for (int f = 0; f < vcard::kRowFieldCount; ++f) {
        QCOMPARE(vcard::rowField(back, f), vcard::rowField(row, f));
    }
}

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included here, after the definition it refers to.
VM_TEST_CLASS(VcardMergeTest)
#include "tst_vcardmerge.moc"
