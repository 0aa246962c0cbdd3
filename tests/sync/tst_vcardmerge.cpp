/*
 * Checks that a contact can go from vCard to table row and back without losing what the row has no
 * place for. The usual path is to parse a card, make a row with syncedRow, perhaps edit it, merge
 * it into the original card, and parse the resulting bytes again. Comparisons run on parsed
 * properties and row fields, not on raw bytes, so the layout of the text does not matter.
 */
#include "contacts/vcard/Vcard.h"
#include "contacts/vcard/VcardMerge.h"
#include "support/TestMain.h"

#include <QtTest>

namespace {

// The categories a row can take. "Garten" from the phone's card is left out, which lets the tests
// see what happens to a category the program does not know.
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

// Parses bytes that must hold exactly one card. The assertion is gone in release builds, so
// callers have to keep to that themselves.
vcard::Card cardOf(const QByteArray& bytes) {
    const QList<vcard::Card> cards = vcard::parse(bytes);
    Q_ASSERT(cards.size() == 1);
    return cards.first();
}

// Each property as one comparable line (group, name, parameters, value).
QStringList propertyLines(const vcard::Card& card) {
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

}  // namespace

class VcardMergeTest : public QObject {
    Q_OBJECT

private slots:
    void writtenCardReadsBackUnchanged();
    void unchangedRowKeepsTheCard();
    void editReplacesOnlyMappedProperties_data();
    void editReplacesOnlyMappedProperties();
    void noteIsTheCardsNoteOnly();
    void newCardCarriesItsUid();
};

// The card goes through writing and parsing once more, and no group, parameter or value may change
// on the way.
void VcardMergeTest::writtenCardReadsBackUnchanged() {
    const vcard::Card card = cardOf(kPhoneCard);
    QCOMPARE(propertyLines(cardOf(vcard::writeCard(card))), propertyLines(card));

    // Quoted-printable of an old phone becomes plain UTF-8 with its line break escaped.
    const QByteArray old =
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;Jo\r\n"
        "NOTE;ENCODING=QUOTED-PRINTABLE:eins=0D=0Azwei\r\nEND:VCARD\r\n";
    // Parsed, written and parsed again, so the row comes from the new form. The bytes =C3=BC are
    // the UTF-8 for ü, and =0D=0A is a line break that must survive inside the note.
    const vcard::Card written = cardOf(vcard::writeCard(cardOf(old)));
    const vcard::ContactRow row = vcard::syncedRow(written, kCategories);
    QCOMPARE(row.lastname, QStringLiteral("Müller"));
    QCOMPARE(row.info, QStringLiteral("eins\r\nzwei"));
}

// Merging a row that came from the card itself must change nothing, or a sync without edits would
// alter the phone's data.
void VcardMergeTest::unchangedRowKeepsTheCard() {
    const vcard::Card card = cardOf(kPhoneCard);
    const vcard::ContactRow row = vcard::syncedRow(card, kCategories);
    QCOMPARE(propertyLines(cardOf(vcard::mergedCard(card, row, kCategories))), propertyLines(card));
}

void VcardMergeTest::editReplacesOnlyMappedProperties_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("value");
    // The properties the edit may touch; every other line must stay as the phone wrote it.
    QTest::addColumn<QStringList>("touched");
    // Turns a field name into the number that rowField takes, so this list must keep the order of
    // the row's fields. An unknown name would give -1.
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
    QTest::newRow("fax added") << field("fax") << "0711-9" << QStringList{"TEL"};
    QTest::newRow("city keeps post box and region")
        << field("city") << "Esslingen" << QStringList{"ADR"};
    QTest::newRow("note") << field("info") << "Kundin seit 2018" << QStringList{"NOTE"};
    QTest::newRow("category keeps Garten")
        << field("category") << "Arbeit" << QStringList{"CATEGORIES"};
    // The displayed name contains the last name, so FN may change along with N.
    QTest::newRow("last name") << field("lastname") << "Gartner" << QStringList{"N", "FN"};
    QTest::newRow("birthday added") << field("birthdate") << "05.03.1970" << QStringList{"BDAY"};
    // Names listed here may change but need not; a row passes whichever of the two properties the
    // merge writes.
    QTest::newRow("icq added") << field("icq") << "123456789" << QStringList{"IMPP", "X-ICQ"};
    QTest::newRow("homepage added")
        << field("homepage") << "www.garten.example" << QStringList{"URL"};
}

// Changes one field of the row, merges it, and checks three things: all fields read back as set,
// properties outside the touched names stay the same, and details within the touched ones survive.
void VcardMergeTest::editReplacesOnlyMappedProperties() {
    QFETCH(int, field);
    QFETCH(QString, value);
    QFETCH(QStringList, touched);
    const vcard::Card card = cardOf(kPhoneCard);
    vcard::ContactRow row = vcard::syncedRow(card, kCategories);
    // rowField returns a reference, so this writes into the row.
    vcard::rowField(row, field) = value;

    const vcard::Card merged = cardOf(vcard::mergedCard(card, row, kCategories));
    const vcard::ContactRow back = vcard::syncedRow(merged, kCategories);
    // Going through every field also catches an edit that spills into a neighbour, such as a fax
    // number read back as the phone.
    for (int f = 0; f < vcard::kRowFieldCount; ++f) {
        QCOMPARE(vcard::rowField(back, f), vcard::rowField(row, f));
    }
    const auto untouched = [&](const vcard::Card& c) {
        QStringList lines;
        for (const vcard::Property& p : c.properties) {
            // Filtering goes by name, so one changed e-mail exempts both EMAIL lines; the checks
            // by field below cover what this lets through. Each property is wrapped in a card of
            // its own so that propertyLines can format it.
            if (!touched.contains(p.name))
                lines += propertyLines(vcard::Card{0, c.version, {p}});
        }
        return lines;
    };
    QCOMPARE(untouched(merged), untouched(card));
    // Number 4 is the city, counted from 0 in the list of names. Post box and region are parts 0
    // and 4 of the address and have to outlive the edit.
    if (field == 4) {
        const QStringList adr = merged.all("ADR").first()->components();
        QCOMPARE(adr.at(0), QStringLiteral("Postfach 12"));
        QCOMPARE(adr.at(4), QStringLiteral("BW"));
        QVERIFY(merged.all("ADR").first()->hasType("HOME"));
    }
    if (field == 6) {
        QVERIFY(merged.all("TEL").first()->hasType("WORK"));
    }
    // Number 9 is the e-mail field. The row holds one address, so the second must stay in place
    // behind the new first one.
    if (field == 9) {
        QCOMPARE(merged.all("EMAIL").size(), 2);
        QCOMPARE(merged.all("EMAIL").at(1)->value, QStringLiteral("verkauf@example.org"));
    }
    // Number 17 is the category. "Freunde,Garten" becomes "Arbeit,Garten": the known category is
    // replaced and the unknown one kept.
    if (field == 17) {
        QCOMPARE(merged.all("CATEGORIES").first()->value, QStringLiteral("Arbeit,Garten"));
    }
}

// Company and phonetic name have no field in the row, and they must not be put into the note
// either. Otherwise each round trip could add them to it again.
void VcardMergeTest::noteIsTheCardsNoteOnly() {
    const vcard::Card card = cardOf(kPhoneCard);
    const vcard::ContactRow row = vcard::syncedRow(card, kCategories);
    QCOMPARE(row.info, QStringLiteral("Kundin seit 2019"));
    // Written back and read again, the note does not grow by the card's other values.
    const vcard::Card again = cardOf(vcard::mergedCard(card, row, kCategories));
    QCOMPARE(vcard::syncedRow(again, kCategories).info, row.info);
}

// The row comes from the phone's card, but the new card must bear the UID passed in and not
// "phone-1". Every row field has to survive without an original card to merge into.
void VcardMergeTest::newCardCarriesItsUid() {
    vcard::ContactRow row = vcard::syncedRow(cardOf(kPhoneCard), kCategories);
    const vcard::Card card = cardOf(vcard::newCard(row, "1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
    QCOMPARE(vcard::cardUid(card), QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
    const vcard::ContactRow back = vcard::syncedRow(card, kCategories);
    for (int f = 0; f < vcard::kRowFieldCount; ++f) {
        QCOMPARE(vcard::rowField(back, f), vcard::rowField(row, f));
    }
}

VM_TEST_CLASS(VcardMergeTest)
#include "tst_vcardmerge.moc"
