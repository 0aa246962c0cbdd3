/*
 * Checks the conversions between the forms of a to-do entry: the display text "date -
 * description", the semicolon-separated file line with its done flag, and the date pieces from
 * which a day count is worked out. Apart from the compose check, each test is paired with a _data
 * function whose rows Qt Test feeds in one at a time, so a new case is a new row and not new code.
 * Column names tie the two together, because QFETCH and QTEST look them up as strings at run time.
 * The functions under test get their input as arguments, so no row needs a file or an earlier row.
 */
#include "tst_todo.h"

#include "todo/tasks/TodoEntry.h"

#include <QtTest>

using todo::TodoItem;

// Year, month and day are joined by dots, then " - " and the description follow. splitEntryText
// takes this form apart again.
void TodoEntryTest::composeEntryText() {
    QCOMPARE(todo::composeEntryText("2004", "05", "12", QStringLiteral("Zahnarzt anrufen")),
             QStringLiteral("2004.05.12 - Zahnarzt anrufen"));
    // An empty description still leaves the whole separator with its trailing blank, the same text
    // that parseFileLine gives for a line without a description.
    QCOMPARE(todo::composeEntryText("2004", "07", "01", QString()),
             QStringLiteral("2004.07.01 - "));
}

// The separator is " - " with a blank on both sides, and the first one splits the text. datePart
// is what stands before it without its outer blanks; year, month and day are the pieces between
// its dots.
void TodoEntryTest::splitEntryText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("datePart");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("day");

    QTest::newRow("plain") << "2004.05.12 - Zahnarzt"
                           << "2004.05.12"
                           << "Zahnarzt"
                           << "2004"
                           << "05"
                           << "12";
    // The second " - " stays in the description, so a split at the last separator or at each of
    // them would fail here.
    QTest::newRow("separator inside description") << "2004.05.12 - Auto - Reifen wechseln"
                                                  << "2004.05.12"
                                                  << "Auto - Reifen wechseln"
                                                  << "2004"
                                                  << "05"
                                                  << "12";
    QTest::newRow("minus inside description") << "2004.05.12 - Re-Import"
                                              << "2004.05.12"
                                              << "Re-Import"
                                              << "2004"
                                              << "05"
                                              << "12";
    // Trimming works on two levels: datePart keeps the blanks around its dots, as in "2004 . 05 .
    // 12", while the year, month and day taken from it lose theirs.
    QTest::newRow("blanks around pieces") << " 2004 . 05 . 12  -   Zahnarzt  "
                                          << "2004 . 05 . 12"
                                          << "Zahnarzt"
                                          << "2004"
                                          << "05"
                                          << "12";
    QTest::newRow("umlauts") << QStringLiteral("2004.05.12 - Grüße an Öfen") << "2004.05.12"
                             << QStringLiteral("Grüße an Öfen") << "2004"
                             << "05"
                             << "12";
    QTest::newRow("empty description") << "2004.05.12 - "
                                       << "2004.05.12"
                                       << ""
                                       << "2004"
                                       << "05"
                                       << "12";
    // Without a separator the whole text is the date part and the description is empty.
    QTest::newRow("no separator") << "2004.05.12"
                                  << "2004.05.12"
                                  << ""
                                  << "2004"
                                  << "05"
                                  << "12";
    // Nothing splits here, so "-x" stays on the last piece and the day becomes "12-x" instead of a
    // number.
    QTest::newRow("minus without blanks is no separator") << "2004.05.12-x"
                                                          << "2004.05.12-x"
                                                          << ""
                                                          << "2004"
                                                          << "05"
                                                          << "12-x";
    // A missing piece comes back as an empty string, not as an error; entryDate is what turns an
    // empty day down.
    QTest::newRow("short date") << "2004.05 - x"
                                << "2004.05"
                                << "x"
                                << "2004"
                                << "05"
                                << "";
    // The fourth piece, 7, is ignored for year, month and day but stays in datePart.
    QTest::newRow("long date") << "2004.05.12.7 - x"
                               << "2004.05.12.7"
                               << "x"
                               << "2004"
                               << "05"
                               << "12";
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << ""
                           << ""
                           << "";
}

// QTEST compares with the named column of the current row, so only the input has to be fetched.
void TodoEntryTest::splitEntryText() {
    QFETCH(QString, text);
    const todo::EntryParts parts = todo::splitEntryText(text);
    QTEST(parts.datePart, "datePart");
    QTEST(parts.description, "description");
    QTEST(parts.year, "year");
    QTEST(parts.month, "month");
    QTEST(parts.day, "day");
}

// A line is date;description;flag. The first two fields go unchanged into the entry text, the flag
// becomes done, and whatever follows the third field goes into kept, so that formatFileLine can
// write it back.
void TodoEntryTest::parseFileLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("isEntry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("kept");

    QTest::newRow("example") << "2004.05.12;Zahnarzt anrufen;false" << true
                             << "2004.05.12 - Zahnarzt anrufen" << false << "";
    QTest::newRow("ticked") << "2004.05.12;Zahnarzt;true" << true << "2004.05.12 - Zahnarzt" << true
                            << "";
    QTest::newRow("True") << "2004.05.12;Zahnarzt;True" << true << "2004.05.12 - Zahnarzt" << true
                          << "";
    QTest::newRow("TRUE") << "2004.05.12;Zahnarzt;TRUE" << true << "2004.05.12 - Zahnarzt" << true
                          << "";
    QTest::newRow("FALSE") << "2004.05.12;Zahnarzt;FALSE" << true << "2004.05.12 - Zahnarzt"
                           << false << "";
    // Blanks around the flag and its letter case do not matter, unlike blanks in the first two
    // fields.
    QTest::newRow("true with blanks")
        << "2004.05.12;Zahnarzt; true " << true << "2004.05.12 - Zahnarzt" << true << "";
    // An unknown flag counts as not done; the line is still an entry and is not rejected.
    QTest::newRow("neither true nor false")
        << "2004.05.12;Zahnarzt;ja" << true << "2004.05.12 - Zahnarzt" << false << "";
    // The blanks of both fields survive: " 2004.05.12 " and " - " and " Zahnarzt " together put
    // two blanks on each side of the minus. They go only when formatFileLine writes the entry.
    QTest::newRow("not trimmed") << " 2004.05.12 ; Zahnarzt ;true" << true
                                 << " 2004.05.12  -  Zahnarzt " << true << "";
    QTest::newRow("minus in description") << "2004.05.12;Auto - Reifen wechseln;false" << true
                                          << "2004.05.12 - Auto - Reifen wechseln" << false << "";
    // kept starts with the semicolon that ends the third field, and its inner blanks and empty
    // last field stay as they are.
    QTest::newRow("fields past the third") << "2004.05.12;Zahnarzt;true;x; y ;" << true
                                           << "2004.05.12 - Zahnarzt" << true << ";x; y ;";
    // The lone ";" records that there was a fourth field, though an empty one. A line of just
    // three fields leaves kept empty.
    QTest::newRow("empty fourth field")
        << "2004.05.12;Zahnarzt;false;" << true << "2004.05.12 - Zahnarzt" << false << ";";
    // An empty flag means not done, and the field after it must not move up into its place.
    QTest::newRow("fourth field after an empty third")
        << "2004.05.12;Zahnarzt;;Notiz" << true << "2004.05.12 - Zahnarzt" << false << ";Notiz";
    QTest::newRow("two fields") << "2004.05.12;Zahnarzt" << true << "2004.05.12 - Zahnarzt" << false
                                << "";
    // Missing fields read as empty ones, so a date alone is already an entry.
    QTest::newRow("one field") << "2004.05.12" << true << "2004.05.12 - " << false << "";
    QTest::newRow("empty description")
        << "2004.05.12;;true" << true << "2004.05.12 - " << true << "";
    QTest::newRow("empty line") << "" << false << "" << false << "";
    // Blanks alone make no entry, just like an empty line, although blanks within a real line are
    // kept.
    QTest::newRow("blanks only") << "   " << false << "" << false << "";
}

void TodoEntryTest::parseFileLine() {
    QFETCH(QString, line);
    QFETCH(bool, isEntry);
    const auto item = todo::parseFileLine(line);
    QCOMPARE(item.has_value(), isEntry);
    // For lines that are no entry, the last three columns are mere fillers and are not compared.
    if (item) {
        QTEST(item->text, "text");
        QTEST(item->done, "done");
        QTEST(item->kept, "kept");
    }
}

// The way back to the file: the text is split at its first " - ", both halves are trimmed, and
// date;description;flag is written with kept right behind it.
void TodoEntryTest::formatFileLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("line");

    QTest::newRow("ticked") << "2004.05.12 - Zahnarzt" << true << ""
                            << "2004.05.12;Zahnarzt;true";
    QTest::newRow("unticked") << "2004.05.12 - Zahnarzt anrufen" << false << ""
                              << "2004.05.12;Zahnarzt anrufen;false";
    QTest::newRow("separator in description")
        << "2004.05.12 - Auto - Reifen wechseln" << false << ""
        << "2004.05.12;Auto - Reifen wechseln;false";
    QTest::newRow("minus in description") << "2004.05.12 - Re-Import" << true << ""
                                          << "2004.05.12;Re-Import;true";
    QTest::newRow("blanks dropped") << "2004.05.12 -    Zahnarzt   " << false << ""
                                    << "2004.05.12;Zahnarzt;false";
    QTest::newRow("blank description") << "2004.05.12 -    " << false << ""
                                       << "2004.05.12;;false";
    QTest::newRow("from a short line") << "2004.05.12 - " << false << ""
                                       << "2004.05.12;;false";
    // The whole text counts as the date, so the description field is written empty but its
    // semicolon stays and the flag remains third.
    QTest::newRow("no separator") << " 2004.05.12 " << true << ""
                                  << "2004.05.12;;true";
    // kept brings its own leading semicolon, so nothing is put between it and the flag.
    QTest::newRow("kept fields follow") << "2004.05.12 - Zahnarzt" << true << "; Notiz ;;x"
                                        << "2004.05.12;Zahnarzt;true; Notiz ;;x";
}

void TodoEntryTest::formatFileLine() {
    QFETCH(QString, text);
    QFETCH(bool, done);
    QFETCH(QString, kept);
    QFETCH(QString, line);
    QCOMPARE(todo::formatFileLine(TodoItem{text, done, kept}), line);

    // What is written reads back as the same line once more.
    const auto reread = todo::parseFileLine(line);
    // QVERIFY leaves the function on failure, so an empty optional is not dereferenced below.
    QVERIFY(reread);
    QCOMPARE(reread->done, done);
    // Lines are compared and not texts, because trimming may change the text: "2004.05.12 -
    // Zahnarzt   " reads back as "2004.05.12 - Zahnarzt", yet both give the same line.
    QCOMPARE(todo::formatFileLine(*reread), line);
}

// Days and months past their end roll over into the next month or year, while pieces that are not
// plain digits give no date. A null QDate in the last column stands for that empty result.
void TodoEntryTest::entryDate_data() {
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QDate>("date");

    QTest::newRow("plain") << "2004"
                           << "05"
                           << "12" << QDate(2004, 5, 12);
    QTest::newRow("one digit") << "2004"
                               << "5"
                               << "7" << QDate(2004, 5, 7);
    QTest::newRow("leap day") << "2004"
                              << "02"
                              << "29" << QDate(2004, 2, 29);
    // February 2004 has 29 days, so day 31 is two days past its end: 2 March.
    QTest::newRow("31 February, leap year") << "2004"
                                            << "02"
                                            << "31" << QDate(2004, 3, 2);
    QTest::newRow("30 February") << "2003"
                                 << "02"
                                 << "30" << QDate(2003, 3, 2);
    // One day past the 28 of February 2003 gives 1 March; the same day in 2004 is a real date.
    QTest::newRow("29 February, common year") << "2003"
                                              << "02"
                                              << "29" << QDate(2003, 3, 1);
    QTest::newRow("31 April") << "2004"
                              << "04"
                              << "31" << QDate(2004, 5, 1);
    QTest::newRow("day past the year") << "2004"
                                       << "12"
                                       << "32" << QDate(2005, 1, 1);
    // Month 13 of 2004 is January 2005.
    QTest::newRow("month 13") << "2004"
                              << "13"
                              << "01" << QDate(2005, 1, 1);
    // Rolling over works backwards too: day 0 is the day before 1 March, which is 29 February in a
    // leap year.
    QTest::newRow("day 0") << "2004"
                           << "03"
                           << "00" << QDate(2004, 2, 29);
    QTest::newRow("letters") << "2004"
                             << "Mai"
                             << "12" << QDate();
    QTest::newRow("empty day") << "2004"
                               << "05"
                               << "" << QDate();
    // A sign is turned down even though "+1" would convert to a number; only digits count.
    QTest::newRow("sign") << "2004"
                          << "05"
                          << "+1" << QDate();
    QTest::newRow("negative") << "2004"
                              << "-5"
                              << "01" << QDate();
    QTest::newRow("inner blank") << "20 04"
                                 << "05"
                                 << "01" << QDate();
    // QDate has no year 0, so there is no date to return.
    QTest::newRow("year 0") << "0"
                            << "05"
                            << "01" << QDate();
    // 99999999999 does not fit into a 32-bit int and must give no date, not a wrapped number.
    QTest::newRow("too many digits") << "2004"
                                     << "05"
                                     << "99999999999" << QDate();
}

void TodoEntryTest::entryDate() {
    QFETCH(QString, year);
    QFETCH(QString, month);
    QFETCH(QString, day);
    QFETCH(QDate, date);
    // value_or turns the empty optional into the null QDate that the rejected rows expect.
    QCOMPARE(todo::entryDate(year, month, day).value_or(QDate()), date);
}

// Days are counted from 5 March 2004, the date that daysLeftText() below passes in. Past dates
// give negative numbers, and a text without a usable date gives an empty string.
void TodoEntryTest::daysLeftText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("days");

    QTest::newRow("today") << "2004.03.05 - Zahnarzt"
                           << "0";
    QTest::newRow("tomorrow") << "2004.03.06 - Zahnarzt"
                              << "1";
    QTest::newRow("yesterday") << "2004.03.04 - Zahnarzt"
                               << "-1";
    // 31 December is day 366 of the leap year 2004 and 5 March is day 65, which leaves 301.
    QTest::newRow("end of year") << "2004.12.31 - x"
                                 << "301";
    QTest::newRow("a year on") << "2005.03.05 - x"
                               << "365";
    // Three years of 365 days make 1095, and 29 February 2004 adds one more.
    QTest::newRow("years ago, over a leap day") << "2001.03.05 - x"
                                                << "-1096";
    // 31 February 2004 becomes 2 March, as in entryDate, and that is three days before the 5th.
    QTest::newRow("31 February rolls over") << "2004.02.31 - x"
                                            << "-3";
    QTest::newRow("blanks around the date") << " 2004 . 03 . 07 - x"
                                            << "2";
    QTest::newRow("no description") << "2004.03.10 - "
                                    << "5";
    QTest::newRow("year not a number") << "xxxx.03.05 - x"
                                       << "";
    QTest::newRow("day missing") << "2004.03 - x"
                                 << "";
    // The separator stands at the very start, so the date part is empty and there is nothing to
    // count from.
    QTest::newRow("no date at all") << " - Zahnarzt"
                                    << "";
}

void TodoEntryTest::daysLeftText() {
    QFETCH(QString, text);
    QFETCH(QString, days);
    // The current day is an argument, so the expected numbers do not depend on the clock.
    QCOMPARE(todo::daysLeftText(text, QDate(2004, 3, 5)), days);
}

// Only blanks, digits, "_", "-", the letters a to z, the German umlauts and the sharp s pass, up
// to 40 characters. Others are dropped without a replacement.
void TodoEntryTest::filterDescriptionText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kept");

    QTest::newRow("blank, digits, signs")
        << QStringLiteral(" 0123456789_-") << QStringLiteral(" 0123456789_-");
    QTest::newRow("lower case") << QStringLiteral("qwertzuiopüäölkjhgfdsayxcvbnmß")
                                << QStringLiteral("qwertzuiopüäölkjhgfdsayxcvbnmß");
    QTest::newRow("upper case") << QStringLiteral("QWERTZUIOPÜÄÖLKJHGFDSAYXCVBNM")
                                << QStringLiteral("QWERTZUIOPÜÄÖLKJHGFDSAYXCVBNM");
    // The semicolon has to go because it separates the fields of a file line; "12.5." shrinks to
    // "125".
    QTest::newRow("punctuation dropped") << "Zahnarzt; 12.5., ok?!:"
                                         << "Zahnarzt 125 ok";
    // A line end inside a description would break its entry into two lines of the file.
    QTest::newRow("line ends and tabs dropped") << "a\r\nb\tc"
                                                << "abc";
    // The blanks around a dropped character stay, so two of them meet where the euro sign was.
    QTest::newRow("other letters dropped") << QStringLiteral("Café € „x“ Ж") << "Caf  x ";
    QTest::newRow("40 at most") << QString(50, QLatin1Char('a')) << QString(40, QLatin1Char('a'));
    // Filtering comes before cutting: cutting first would keep 10 semicolons and 30 letters, and
    // only those 30 would be left.
    QTest::newRow("dropped ones do not count")
        << QString(10, QLatin1Char(';')) + QString(45, QLatin1Char('b'))
        << QString(40, QLatin1Char('b'));
    QTest::newRow("empty") << ""
                           << "";
}

void TodoEntryTest::filterDescriptionText() {
    QFETCH(QString, text);
    QFETCH(QString, kept);
    QCOMPARE(todo::filterDescriptionText(text), kept);
}

VM_TEST_CLASS(TodoEntryTest)
