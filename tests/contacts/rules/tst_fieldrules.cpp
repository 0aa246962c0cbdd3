/*
 * Checks the rules behind the contact fields: which keys and pasted characters a digit, e-mail or
 * web address field accepts, how day, month and year texts are stepped, clamped and normalised,
 * and how many characters an info text has left. Qt Test calls the function ending in _data first
 * and then runs its partner once for every row added there, passing values by column name through
 * QFETCH. The tests share no state and need no order among themselves. The filter tests pick the
 * rule through a small enum and two dispatch helpers, so one table can cover all three fields.
 */
#include "contacts/rules/FieldRules.h"
#include "tst_rules.h"

#include <QtTest>

using fieldrules::DatePart;

// Lets a DatePart travel in a QVariant, which addColumn and QFETCH rely on. The macro specialises
// a Qt template, so it has to stand at global scope, ahead of the first table that uses the type.
Q_DECLARE_METATYPE(DatePart)

namespace {

// Selects the rule under test; runFilter and runKeep map the same value to the key rule and the
// paste rule of one field.
enum Filter { Digits, Email, Url };

// Passes the key by reference, so a caller can check both the returned code and what the filter
// left in the variable. Url leaves the switch for the return at the bottom, which gives every path
// a return value without a default label.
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

// Same choice as in runFilter, but for a whole pasted text, which is returned as a new string.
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

// ASCII letters alone: an umlaut that got through a filter would make the full sweep fail.
const char* const kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

// Placed after the unnamed namespace because the macro must be used at global scope; the enum is
// still visible here, within the same source file.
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
    // Codes 0 to 0xFFFF are swept whole below; these lie outside, where a filter that
    // looked at the low 16 bits alone would let an aliased character through.
    const Row rows[] = {
        {"digits negative", Digits, -1, false},
        {"digits beyond 16 bits aliasing 0", Digits, 0x10030, false},
        {"email negative", Email, -1, false},
        {"email beyond 16 bits aliasing @", Email, 0x10040, false},
        {"url negative", Url, -1, false},
        {"url beyond 16 bits aliasing /", Url, 0x1002F, false},
    };
    // With the upper bits cut off, 0x10030 becomes 0x30 (the digit 0), 0x10040 becomes 0x40 (@)
    // and 0x1002F becomes 0x2F (/), all of them admitted characters. The rows therefore expect 0
    // only because the full value is looked at.
    for (const Row& r : rows) QTest::newRow(r.name) << r.filter << r.code << r.admitted;
}

void FieldRulesTest::filterAdmitsOrDrops() {
    QFETCH(Filter, filter);
    QFETCH(int, code);
    QFETCH(bool, admitted);

    // The filter may overwrite its argument, so it gets a copy and the row's code stays available
    // for both comparisons.
    int key = code;
    const int result = runFilter(filter, key);
    QCOMPARE(result, admitted ? code : 0);
    QCOMPARE(key, admitted ? code : 0);
}

// The sets leave out backspace, which the test adds itself. Their order is free because the test
// sorts them, but a character listed twice would fail, since the sweep meets each code once.
void FieldRulesTest::filterAdmitsExactlyItsSet_data() {
    QTest::addColumn<Filter>("filter");
    QTest::addColumn<QString>("set");
    const QString digits = QStringLiteral("0123456789");
    const QString letters = QLatin1String(kLetters);
    QTest::newRow("digits") << Digits << digits;
    QTest::newRow("email") << Email << QStringLiteral(".@_-") + digits + letters;
    QTest::newRow("url") << Url << QStringLiteral("./:-") + digits + letters;
}

// Every 16-bit code: what passes is the set plus backspace, nothing more or less; a
// passed key comes back as it was, a dropped one as 0 in the caller's variable too.
void FieldRulesTest::filterAdmitsExactlyItsSet() {
    QFETCH(Filter, filter);
    QFETCH(QString, set);

    QString admitted;
    // Code 0 yields 0 whether it is admitted or dropped, so the sweep cannot tell the two apart
    // and never collects it.
    for (int code = 0; code <= 0xFFFF; ++code) {
        int key = code;
        const int result = runFilter(filter, key);
        QCOMPARE(key, result);
        if (result != 0) {
            QCOMPARE(result, code);
            // Codes are visited in ascending order, so this string is built already sorted.
            admitted += QChar(char16_t(code));
        }
    }
    QString expected = set + QChar(8);
    // Sorting by code unit brings the expected set into the order of the sweep. For the digits,
    // backspace (8) moves from the end to the front, before 0 (48), giving 11 characters in all.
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
    // The trailing backspace is dropped here although the key filter lets it through: as a key it
    // edits the field, in pasted text it would be a stray control character.
    QTest::newRow("digits: line breaks and tabs dropped")
        << Digits << QStringLiteral("1\r\n2\t3\b") << QStringLiteral("123");
    QTest::newRow("digits: nothing admitted") << Digits << QStringLiteral("abc") << QString();
    QTest::newRow("empty") << Digits << QString() << QString();
    // Characters outside the set vanish without a substitute: ü does not become ue, and the blanks
    // at both ends go too.
    QTest::newRow("email with umlauts and blanks")
        << Email << QStringLiteral(" Jürgen.Groß@web.de ") << QStringLiteral("Jrgen.Gro@web.de");
    // Only the separators ?, = and & are removed. The letters around them stay, so ?cc=x shrinks
    // to ccx and joins the domain.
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

// Compares the whole result, so a lost character or a changed order fails as surely as one kept by
// mistake.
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

    // Twenty nines exceed even an unsigned 64-bit integer. The rows using it demand that such text
    // counts as a number above the range, not as unreadable: a day stepped down gives 31, not the
    // start value 01.
    const QString huge = QStringLiteral("99999999999999999999");
    // The text is a QString because some rows hold non-Latin digits; the expected results are
    // plain ASCII and are converted when the rows are added.
    struct Row {
        const char* name;
        DatePart part;
        QString text;
        int delta;
        const char* expected;
    };
    // Empty text or anything but plain digits gives the start value, 01 or 1950, in either
    // direction. Days and months wrap: 31 up gives 01, 00 down gives 31, while 45 down is 44,
    // still too high, and lands on 31. Years stop at 2100 instead, and 1900 binds only on the way
    // down: 75 down gives 1900, but 75 up gives 76, unpadded.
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

// Clamping knows an upper limit only. Text within it returns exactly as written, so 0031 keeps its
// zeros while 0032 is replaced by 31.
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
    // The missing lower limit matters for unfinished input: a year beginning with 2 would
    // otherwise jump to 1900 before its other digits were there. Signs, blanks, letters and other
    // scripts' digits make the text no number, so +45 stays although 45 would become 31.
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
    // Only texts of one or two ASCII digits change. A day or month gains a leading zero, or
    // becomes empty when its value is zero; a year is added to 1900, so 5 gives 1905 and 00 gives
    // 1900. Longer texts such as 000 or 199 stay, as does -5, which has two characters but is not
    // all digits.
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

// The count is 250 minus the length in UTF-16 units: the text with a line break has 4 letters plus
// CR and LF, so 250 - 6 = 244.
void FieldRulesTest::leftChars_data() {
    QTest::addColumn<QString>("info");
    QTest::addColumn<int>("left");
    QTest::newRow("empty") << QString() << 250;
    QTest::newRow("10 characters") << QStringLiteral("0123456789") << 240;
    QTest::newRow("umlauts count one each") << QStringLiteral("äöüß") << 246;
    QTest::newRow("line break counts two") << QStringLiteral("ab\r\ncd") << 244;
    QTest::newRow("250 characters") << QString(250, QLatin1Char('x')) << 0;
    // The result is not cut off at zero. Text over the limit gives a negative count, as 250 - 400
    // = -150 in the next row, so callers must be ready for one.
    QTest::newRow("251 characters") << QString(251, QLatin1Char('x')) << -1;
    QTest::newRow("stored 400 characters") << QString(400, QLatin1Char('x')) << -150;
}

void FieldRulesTest::leftChars() {
    QFETCH(QString, info);
    QFETCH(int, left);
    QCOMPARE(fieldrules::leftChars(info), left);
}

VM_TEST_CLASS(FieldRulesTest)
