#include "contacts/rules/FieldRules.h"
#include "platform/forms/Controls.h"
#include "tst_rules.h"

#include <QLineEdit>
#include <QtTest>

using fieldrules::DatePart;

Q_DECLARE_METATYPE(DatePart)

namespace {

enum Filter { Digits, Email, Url };

int runFilter(Filter f, int& code) {
    switch (f) {
        case Digits:
            return fieldrules::filterDigits(code);
        case Email:
            return fieldrules::filterEmailChars(code);
        case Url:
            break;
    }
    return fieldrules::filterUrlChars(code);
}

QString runKeep(Filter f, const QString& text) {
    switch (f) {
        case Digits:
            return fieldrules::keepDigits(text);
        case Email:
            return fieldrules::keepEmailChars(text);
        case Url:
            break;
    }
    return fieldrules::keepUrlChars(text);
}

const char* const kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

Q_DECLARE_METATYPE(Filter)

void FieldRulesTest::filterAdmitsOrDrops_data() {
    QTest::addColumn<Filter>("filter");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("admitted");

    struct Row {
        const char* name;
        Filter filter;
        int code;
        bool admitted;
    };
    const Row rows[] = {
        {"digits 0", Digits, '0', true},
        {"digits 9", Digits, '9', true},
        {"digits backspace", Digits, 8, true},
        {"digits blank", Digits, ' ', false},
        {"digits plus", Digits, '+', false},
        {"digits minus", Digits, '-', false},
        {"digits slash", Digits, '/', false},
        {"digits (", Digits, '(', false},
        {"digits )", Digits, ')', false},
        {"digits [", Digits, '[', false},
        {"digits ]", Digits, ']', false},
        {"digits dot", Digits, '.', false},
        {"digits letter a", Digits, 'a', false},
        {"digits letter Z", Digits, 'Z', false},
        {"digits arabic-indic three", Digits, 0x0663, false},
        {"digits fullwidth one", Digits, 0xFF11, false},
        {"digits superscript two", Digits, 0x00B2, false},
        {"digits enter", Digits, 13, false},
        {"digits escape", Digits, 27, false},
        {"digits tab", Digits, 9, false},
        {"digits line feed", Digits, 10, false},
        {"digits delete", Digits, 127, false},
        {"digits zero code", Digits, 0, false},
        {"digits negative", Digits, -1, false},
        {"digits beyond 16 bits aliasing 0", Digits, 0x10030, false},

        {"email dot", Email, '.', true},
        {"email at", Email, '@', true},
        {"email underscore", Email, '_', true},
        {"email minus", Email, '-', true},
        {"email q", Email, 'q', true},
        {"email Y", Email, 'Y', true},
        {"email 7", Email, '7', true},
        {"email backspace", Email, 8, true},
        {"email ä", Email, 0xE4, false},
        {"email ö", Email, 0xF6, false},
        {"email ü", Email, 0xFC, false},
        {"email Ä", Email, 0xC4, false},
        {"email Ö", Email, 0xD6, false},
        {"email Ü", Email, 0xDC, false},
        {"email ß", Email, 0xDF, false},
        {"email é", Email, 0xE9, false},
        {"email blank", Email, ' ', false},
        {"email plus", Email, '+', false},
        {"email colon", Email, ':', false},
        {"email slash", Email, '/', false},
        {"email comma", Email, ',', false},
        {"email semicolon", Email, ';', false},
        {"email question", Email, '?', false},
        {"email equals", Email, '=', false},
        {"email ampersand", Email, '&', false},
        {"email percent", Email, '%', false},
        {"email hash", Email, '#', false},
        {"email quote", Email, '"', false},
        {"email apostrophe", Email, '\'', false},
        {"email angle", Email, '<', false},
        {"email enter", Email, 13, false},
        {"email escape", Email, 27, false},

        {"url dot", Url, '.', true},
        {"url slash", Url, '/', true},
        {"url colon", Url, ':', true},
        {"url minus", Url, '-', true},
        {"url z", Url, 'z', true},
        {"url M", Url, 'M', true},
        {"url 0", Url, '0', true},
        {"url backspace", Url, 8, true},
        {"url ä", Url, 0xE4, false},
        {"url ö", Url, 0xF6, false},
        {"url ü", Url, 0xFC, false},
        {"url Ä", Url, 0xC4, false},
        {"url Ö", Url, 0xD6, false},
        {"url Ü", Url, 0xDC, false},
        {"url ß", Url, 0xDF, false},
        {"url underscore", Url, '_', false},
        {"url at", Url, '@', false},
        {"url question", Url, '?', false},
        {"url equals", Url, '=', false},
        {"url ampersand", Url, '&', false},
        {"url percent", Url, '%', false},
        {"url hash", Url, '#', false},
        {"url tilde", Url, '~', false},
        {"url blank", Url, ' ', false},
        {"url backslash", Url, '\\', false},
        {"url enter", Url, 13, false},
        {"url escape", Url, 27, false},
    };
    for (const Row& r : rows) QTest::newRow(r.name) << r.filter << r.code << r.admitted;
}

void FieldRulesTest::filterAdmitsOrDrops() {
    QFETCH(Filter, filter);
    QFETCH(int, code);
    QFETCH(bool, admitted);

    int key = code;
    const int result = runFilter(filter, key);
    QCOMPARE(result, admitted ? code : 0);
    QCOMPARE(key, admitted ? code : 0);
}

void FieldRulesTest::filterAdmitsExactlyItsSet_data() {
    QTest::addColumn<Filter>("filter");
    QTest::addColumn<QString>("set");
    const QString digits = QStringLiteral("0123456789");
    const QString letters = QLatin1String(kLetters);
    QTest::newRow("digits") << Digits << digits;
    QTest::newRow("email") << Email << QStringLiteral(".@_-") + digits + letters;
    QTest::newRow("url") << Url << QStringLiteral("./:-") + digits + letters;
}

// Every 16-bit code: what passes is the set plus backspace, nothing more or less.
void FieldRulesTest::filterAdmitsExactlyItsSet() {
    QFETCH(Filter, filter);
    QFETCH(QString, set);

    QString admitted;
    for (int code = 0; code <= 0xFFFF; ++code) {
        int key = code;
        if (runFilter(filter, key) != 0) {
            QCOMPARE(key, code);
            admitted += QChar(char16_t(code));
        }
    }
    QString expected = set + QChar(8);
    std::sort(expected.begin(), expected.end());
    QCOMPARE(admitted, expected);
}

void FieldRulesTest::pasteKeepsOnlyTheSet_data() {
    QTest::addColumn<Filter>("filter");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");

    QTest::newRow("digits of a phone number")
        << Digits << QStringLiteral("+49 (0)30 / 123-45") << QStringLiteral("4903012345");
    QTest::newRow("digits: other scripts' digits dropped")
        << Digits << QStringLiteral("1٣2１3") << QStringLiteral("123");
    QTest::newRow("digits: line breaks and tabs dropped")
        << Digits << QStringLiteral("1\r\n2\t3\b") << QStringLiteral("123");
    QTest::newRow("digits: nothing admitted") << Digits << QStringLiteral("abc") << QString();
    QTest::newRow("empty") << Digits << QString() << QString();
    QTest::newRow("email with umlauts and blanks")
        << Email << QStringLiteral(" Jürgen.Groß@web.de ") << QStringLiteral("Jrgen.Gro@web.de");
    QTest::newRow("email: header injection characters dropped")
        << Email << QStringLiteral("a@b.de?cc=x&bcc=y") << QStringLiteral("a@b.deccxbccy");
    QTest::newRow("email keeps underscore, drops colon")
        << Email << QStringLiteral("mailto:a_b@c.de") << QStringLiteral("mailtoa_b@c.de");
    QTest::newRow("url keeps scheme, drops query")
        << Url << QStringLiteral("https://www.x.de/?a=1&b#c")
        << QStringLiteral("https://www.x.de/a1bc");
    QTest::newRow("url drops underscore, at, tilde, backslash")
        << Url << QStringLiteral("a_b@c~d\\e") << QStringLiteral("abcde");
}

void FieldRulesTest::pasteKeepsOnlyTheSet() {
    QFETCH(Filter, filter);
    QFETCH(QString, pasted);
    QFETCH(QString, kept);
    QCOMPARE(runKeep(filter, pasted), kept);
}

void FieldRulesTest::step_data() {
    QTest::addColumn<DatePart>("part");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("delta");
    QTest::addColumn<QString>("expected");

    const QString huge = QStringLiteral("99999999999999999999");
    struct Row {
        const char* name;
        DatePart part;
        QString text;
        int delta;
        const char* expected;
    };
    const Row rows[] = {
        {"day empty up", DatePart::Day, "", 1, "01"},
        {"day empty down", DatePart::Day, "", -1, "01"},
        {"day up", DatePart::Day, "05", 1, "06"},
        {"day up from unpadded", DatePart::Day, "5", 1, "06"},
        {"day down", DatePart::Day, "10", -1, "09"},
        {"day up to limit", DatePart::Day, "30", 1, "31"},
        {"day 31 up wraps", DatePart::Day, "31", 1, "01"},
        {"day 01 down wraps", DatePart::Day, "01", -1, "31"},
        {"day 1 down wraps", DatePart::Day, "1", -1, "31"},
        {"day 02 down", DatePart::Day, "02", -1, "01"},
        {"day 0 up", DatePart::Day, "0", 1, "01"},
        {"day 00 down wraps", DatePart::Day, "00", -1, "31"},
        {"day above range up wraps", DatePart::Day, "45", 1, "01"},
        {"day above range down", DatePart::Day, "45", -1, "31"},
        {"day huge up", DatePart::Day, huge, 1, "01"},
        {"day huge down", DatePart::Day, huge, -1, "31"},
        {"day leading blank", DatePart::Day, " 5", 1, "01"},
        {"day plus sign", DatePart::Day, "+5", 1, "01"},
        {"day minus sign", DatePart::Day, "-1", -1, "01"},
        {"day trailing letter", DatePart::Day, "5a", 1, "01"},
        {"day arabic-indic digit", DatePart::Day, QStringLiteral("٣"), 1, "01"},

        {"month empty up", DatePart::Month, "", 1, "01"},
        {"month empty down", DatePart::Month, "", -1, "01"},
        {"month up", DatePart::Month, "06", 1, "07"},
        {"month down", DatePart::Month, "06", -1, "05"},
        {"month up to limit", DatePart::Month, "11", 1, "12"},
        {"month 12 up wraps", DatePart::Month, "12", 1, "01"},
        {"month 01 down wraps", DatePart::Month, "01", -1, "12"},
        {"month 31 up wraps", DatePart::Month, "31", 1, "01"},
        {"month 13 down", DatePart::Month, "13", -1, "12"},
        {"month not a number", DatePart::Month, "Mai", -1, "01"},

        {"year empty up", DatePart::Year, "", 1, "1950"},
        {"year empty down", DatePart::Year, "", -1, "1950"},
        {"year up", DatePart::Year, "1975", 1, "1976"},
        {"year down", DatePart::Year, "1975", -1, "1974"},
        {"year 2099 up", DatePart::Year, "2099", 1, "2100"},
        {"year 2100 up stays", DatePart::Year, "2100", 1, "2100"},
        {"year 2100 down", DatePart::Year, "2100", -1, "2099"},
        {"year 1901 down", DatePart::Year, "1901", -1, "1900"},
        {"year 1900 down stays", DatePart::Year, "1900", -1, "1900"},
        {"year 1900 up", DatePart::Year, "1900", 1, "1901"},
        {"year typed 75 up", DatePart::Year, "75", 1, "76"},
        {"year typed 75 down", DatePart::Year, "75", -1, "1900"},
        {"year 0 up", DatePart::Year, "0", 1, "1"},
        {"year above range down", DatePart::Year, "5000", -1, "2100"},
        {"year huge up", DatePart::Year, huge, 1, "2100"},
        {"year huge down", DatePart::Year, huge, -1, "2100"},
        {"year not a number", DatePart::Year, "19x5", 1, "1950"},
        {"year negative", DatePart::Year, "-5", 1, "1950"},
    };
    for (const Row& r : rows)
        QTest::newRow(r.name) << r.part << r.text << r.delta << QString::fromLatin1(r.expected);
}

void FieldRulesTest::step() {
    QFETCH(DatePart, part);
    QFETCH(QString, text);
    QFETCH(int, delta);
    QFETCH(QString, expected);
    const QString result = fieldrules::step(part, text, delta);
    QCOMPARE(result, expected);
    // The step writes its final value: the clamp that follows has nothing to do.
    QCOMPARE(fieldrules::clamp(part, result), result);
}

void FieldRulesTest::doubleClickStepsTwice() {
    QString day = QStringLiteral("05");
    day = fieldrules::step(DatePart::Day, day, 1);
    day = fieldrules::step(DatePart::Day, day, 1);
    QCOMPARE(day, QStringLiteral("07"));

    QString month = QStringLiteral("12");
    for (int i = 0; i < 2; ++i) month = fieldrules::step(DatePart::Month, month, 1);
    QCOMPARE(month, QStringLiteral("02"));
}

void FieldRulesTest::clamp_data() {
    QTest::addColumn<DatePart>("part");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    const QString huge = QStringLiteral("99999999999999999999");
    struct Row {
        const char* name;
        DatePart part;
        QString text;
        QString expected;
    };
    const Row rows[] = {
        {"day empty", DatePart::Day, "", ""},
        {"day 4", DatePart::Day, "4", "4"},
        {"day 45", DatePart::Day, "45", "31"},
        {"day 32", DatePart::Day, "32", "31"},
        {"day 31", DatePart::Day, "31", "31"},
        {"day 0 has no lower clamp", DatePart::Day, "0", "0"},
        {"day 00 has no lower clamp", DatePart::Day, "00", "00"},
        {"day padded in range", DatePart::Day, "0031", "0031"},
        {"day padded above", DatePart::Day, "0032", "31"},
        {"day huge", DatePart::Day, huge, "31"},
        {"day leading blank", DatePart::Day, " 45", " 45"},
        {"day plus sign", DatePart::Day, "+45", "+45"},
        {"day minus sign", DatePart::Day, "-1", "-1"},
        {"day letters", DatePart::Day, "45a", "45a"},
        {"day arabic-indic digits", DatePart::Day, QStringLiteral("٤٥"), QStringLiteral("٤٥")},
        {"month 1", DatePart::Month, "1", "1"},
        {"month 13", DatePart::Month, "13", "12"},
        {"month 12", DatePart::Month, "12", "12"},
        {"month 99", DatePart::Month, "99", "12"},
        {"year 2", DatePart::Year, "2", "2"},
        {"year 250", DatePart::Year, "250", "250"},
        {"year 2500", DatePart::Year, "2500", "2100"},
        {"year 2100", DatePart::Year, "2100", "2100"},
        {"year 2101", DatePart::Year, "2101", "2100"},
        {"year below range stays", DatePart::Year, "1000", "1000"},
        {"year huge", DatePart::Year, huge, "2100"},
        {"year not a number", DatePart::Year, "20O4", "20O4"},
    };
    for (const Row& r : rows) QTest::newRow(r.name) << r.part << r.text << r.expected;
}

void FieldRulesTest::clamp() {
    QFETCH(DatePart, part);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QString result = fieldrules::clamp(part, text);
    QCOMPARE(result, expected);
    QCOMPARE(fieldrules::clamp(part, result), result);  // the second pass changes nothing
}

void FieldRulesTest::clampWhileTyping_data() {
    QTest::addColumn<DatePart>("part");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("day 4 then 5") << DatePart::Day << 2 << QStringLiteral("45")
                                  << QStringList{"4", "31"};
    QTest::newRow("day 3 then 1") << DatePart::Day << 2 << QStringLiteral("31")
                                  << QStringList{"3", "31"};
    QTest::newRow("day 0 then 0") << DatePart::Day << 2 << QStringLiteral("00")
                                  << QStringList{"0", "00"};
    QTest::newRow("month 1 then 3")
        << DatePart::Month << 2 << QStringLiteral("13") << QStringList{"1", "12"};
    QTest::newRow("year 2500") << DatePart::Year << 4 << QStringLiteral("2500")
                               << QStringList{"2", "25", "250", "2100"};
    QTest::newRow("year 1975") << DatePart::Year << 4 << QStringLiteral("1975")
                               << QStringList{"1", "19", "197", "1975"};
}

// Wired as the window wires it: digits filter on KeyPress, clamp on every Change.
void FieldRulesTest::clampWhileTyping() {
    QFETCH(DatePart, part);
    QFETCH(int, maxLength);
    QFETCH(QString, keys);
    QFETCH(QStringList, shown);

    QWidget window;
    forms::TextBox box(&window);
    box.setMaxLength(maxLength);
    int changes = 0;
    QObject::connect(&box, &forms::TextBox::KeyPress,
                     [](int& key) { key = fieldrules::filterDigits(key); });
    QObject::connect(&box, &forms::TextBox::Change, [&] {
        ++changes;
        QVERIFY(changes < 100);  // the nested second pass must settle
        const QString clamped = fieldrules::clamp(part, box.Text());
        if (clamped != box.Text())
            box.setText(clamped);
    });
    window.show();

    QStringList seen;
    for (QChar k : keys) {
        QTest::keyClicks(box.editor(), QString(k));
        seen << box.Text();
    }
    QCOMPARE(seen, shown);
}

void FieldRulesTest::normalise_data() {
    QTest::addColumn<DatePart>("part");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    struct Row {
        const char* name;
        DatePart part;
        QString text;
        QString expected;
    };
    const Row rows[] = {
        {"day 7", DatePart::Day, "7", "07"},
        {"day 0", DatePart::Day, "0", ""},
        {"day 00", DatePart::Day, "00", ""},
        {"day empty", DatePart::Day, "", ""},
        {"day 07", DatePart::Day, "07", "07"},
        {"day 31", DatePart::Day, "31", "31"},
        {"day one letter", DatePart::Day, "x", "x"},
        {"day arabic-indic digit", DatePart::Day, QStringLiteral("٣"), QStringLiteral("٣")},
        {"day leading blank", DatePart::Day, " 5", " 5"},
        {"day minus sign", DatePart::Day, "-1", "-1"},
        {"day stored 000", DatePart::Day, "000", "000"},
        {"month 1", DatePart::Month, "1", "01"},
        {"month 0", DatePart::Month, "0", ""},
        {"month 12", DatePart::Month, "12", "12"},
        {"year 5", DatePart::Year, "5", "1905"},
        {"year 75", DatePart::Year, "75", "1975"},
        {"year 0", DatePart::Year, "0", "1900"},
        {"year 00", DatePart::Year, "00", "1900"},
        {"year 199", DatePart::Year, "199", "199"},
        {"year 2004", DatePart::Year, "2004", "2004"},
        {"year empty", DatePart::Year, "", ""},
        {"year letters", DatePart::Year, "ab", "ab"},
        {"year one letter", DatePart::Year, "x", "x"},
        {"year minus sign", DatePart::Year, "-5", "-5"},
    };
    for (const Row& r : rows) QTest::newRow(r.name) << r.part << r.text << r.expected;
}

void FieldRulesTest::normalise() {
    QFETCH(DatePart, part);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(fieldrules::normalise(part, text), expected);
}

void FieldRulesTest::leftChars_data() {
    QTest::addColumn<QString>("info");
    QTest::addColumn<int>("left");
    QTest::newRow("empty") << QString() << 250;
    QTest::newRow("10 characters") << QStringLiteral("0123456789") << 240;
    QTest::newRow("umlauts count one each") << QStringLiteral("äöüß") << 246;
    QTest::newRow("line break counts two") << QStringLiteral("ab\r\ncd") << 244;
    QTest::newRow("250 characters") << QString(250, QLatin1Char('x')) << 0;
    QTest::newRow("251 characters") << QString(251, QLatin1Char('x')) << -1;
    QTest::newRow("stored 400 characters") << QString(400, QLatin1Char('x')) << -150;
}

void FieldRulesTest::leftChars() {
    QFETCH(QString, info);
    QFETCH(int, left);
    QCOMPARE(fieldrules::leftChars(info), left);
}

// The counter and the box's own bound agree: a full box leaves 0, line breaks included.
void FieldRulesTest::leftCharsCountsLineBreaksOfTheNoteBox() {
    QWidget window;
    forms::TextBox info(&window, true);
    info.setMaxLength(250);
    window.show();

    info.setText(QStringLiteral("Zeile eins\r\nZeile zwei"));
    QCOMPARE(fieldrules::leftChars(info.Text()), 250 - 22);

    info.setText(QString());
    QString lines;
    for (int i = 0; i < 100; ++i) lines += QStringLiteral("abcd\n");
    info.insertPasted(lines);  // 41 lines of 6 and "abcd" fill the 250
    QVERIFY(info.Text().endsWith(QStringLiteral("abcd\r\nabcd")));
    QCOMPARE(fieldrules::leftChars(info.Text()), 0);
}

void FieldRulesTest::textBoxDropsFilteredKeys() {
    QWidget window;
    forms::TextBox zip(&window);
    zip.setMaxLength(5);
    QObject::connect(&zip, &forms::TextBox::KeyPress,
                     [](int& key) { key = fieldrules::filterDigits(key); });
    window.show();

    QTest::keyClicks(zip.editor(), QStringLiteral("12a b-3"));
    QCOMPARE(zip.Text(), QStringLiteral("123"));
    QTest::keyClick(zip.editor(), Qt::Key_Return);
    QCOMPARE(zip.Text(), QStringLiteral("123"));
    QTest::keyClick(zip.editor(), Qt::Key_Backspace);
    QCOMPARE(zip.Text(), QStringLiteral("12"));
    QTest::keyClicks(zip.editor(), QStringLiteral("3456"));
    QCOMPARE(zip.Text(), QStringLiteral("12345"));  // the maximum bounds typing

    forms::TextBox email(&window);
    QObject::connect(&email, &forms::TextBox::KeyPress,
                     [](int& key) { key = fieldrules::filterEmailChars(key); });
    QTest::keyClicks(email.editor(), QStringLiteral("j"));
    // keyClicks takes ASCII only; an umlaut key is sent with its text.
    QTest::sendKeyEvent(QTest::Click, email.editor(), Qt::Key_Udiaeresis, QStringLiteral("ü"),
                        Qt::NoModifier);
    QTest::keyClicks(email.editor(), QStringLiteral("rgen_x: @web.de"));
    QCOMPARE(email.Text(), QStringLiteral("jrgen_x@web.de"));
}

void FieldRulesTest::textBoxPasteKeepsDigitsWithinMaxLength() {
    QWidget window;
    forms::TextBox icq(&window);
    icq.setMaxLength(12);
    icq.setInputFilter(fieldrules::keepDigits);
    window.show();

    icq.insertPasted(QStringLiteral("ICQ: 123-456"));
    QCOMPARE(icq.Text(), QStringLiteral("123456"));
    icq.insertPasted(QStringLiteral("78 90 12 34 56"));
    QCOMPARE(icq.Text(), QStringLiteral("123456789012"));
    icq.insertPasted(QStringLiteral("9"));
    QCOMPARE(icq.Text(), QStringLiteral("123456789012"));
}
