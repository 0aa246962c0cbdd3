/*
 * Checks the iCalendar reader and writer, mostly by parsing bytes, looking at the Component and
 * Property tree that results, and comparing what ical::write gives back with expected bytes. The
 * rule behind most of it is that an object read and written without edits keeps its content lines,
 * in order and spelling, while folds are laid out anew. Table tests come in pairs: the _data
 * function fills the rows, and Qt Test runs the function of the same name once for each row. The
 * helpers at the top load fixtures, wrap loose lines into a calendar and flatten results into
 * strings.
 */
#include "tst_tasks.h"

#include "todo/tasks/ICalendar.h"

#include <QFile>
#include <QStringDecoder>
#include <QtTest>

using ical::Component;
using ical::Property;

namespace taskstest {

// Stands outside the unnamed namespace because the task mapping tests use it too.
// VM_TASKS_FIXTURES has to be a string literal, since it is joined with "/" at compile time.
QByteArray fixture(const QString& name) {
    QFile f(QStringLiteral(VM_TASKS_FIXTURES "/") + name);
    // Opened without QIODevice::Text, which could turn CRLF into LF while reading; the round trip
    // tests compare line ends as well.
    if (!f.open(QIODevice::ReadOnly)) {
        qFatal("fixture %s missing", qPrintable(name));
    }
    return f.readAll();
}

}  // namespace taskstest

using taskstest::fixture;

namespace {

QByteArray wrapped(const QByteArray& lines) {
    return "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\n" + lines + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

// Keeps order and duplicates, so comparing the result with a list also checks the sequence of the
// properties.
QStringList names(const QList<Property>& properties) {
    QStringList out;
    for (const Property& p : properties) {
        out += p.name();
    }
    return out;
}

QStringList names(const std::vector<Component>& components) {
    QStringList out;
    for (const Component& c : components) {
        out += c.name();
    }
    return out;
}

// "NAME=v1|v2;NAME2=v", so that a table can say what was read.
QString describe(const QList<ical::Parameter>& parameters) {
    // Values are joined as read, without quotes or escapes, so X-P="a;b,c" shows as X-P=a;b,c. No
    // parameters give an empty string, and a parameter without a value shows as its name and "=",
    // as in the FLAG row of contentLine_data.
    QStringList out;
    for (const ical::Parameter& p : parameters) {
        out += p.name + QLatin1Char('=') + p.values.join(QLatin1Char('|'));
    }
    return out.join(QLatin1Char(';'));
}

// Cuts at LF and drops one CR from the end of each piece. Data ending in LF leaves an empty last
// piece, which is removed: "a\r\nb\r\n" gives "a" and "b", and a lone "\r\n" gives one empty line,
// which the "empty" folding row counts on.
QByteArrayList physicalLines(const QByteArray& data) {
    QByteArrayList lines = data.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    for (QByteArray& l : lines) {
        l.chop(l.endsWith('\r') ? 1 : 0);
    }
    return lines;
}

}  // namespace

void ICalendarTest::roundTripIsByteStable_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("phone task with alarm, categories, relation, X- properties") << "phone-full.ics";
    QTest::newRow("mail program's task without DUE") << "no-due.ics";
    QTest::newRow("date-time DUE with TZID and VTIMEZONE") << "tzid-due.ics";
    QTest::newRow("emoji and escapes in SUMMARY, long folded X- line") << "emoji-summary.ics";
    QTest::newRow("recurring task with an overridden occurrence") << "recurring.ics";
}

// Works because the fixtures are stored in the form the writer produces, so a new fixture needs
// CRLF line ends and the same folding. The problem counts are compared first: a skipped or
// re-decoded line then fails under its own name and not as a long difference in bytes.
void ICalendarTest::roundTripIsByteStable() {
    QFETCH(QString, file);
    const QByteArray bytes = fixture(file);
    ical::Problems problems;
    const Component calendar = ical::parseCalendar(bytes, &problems);
    QCOMPARE(problems.skippedLines.count(), 0);
    QCOMPARE(problems.windows1252.count(), 0);
    QCOMPARE(ical::write(calendar), bytes);
}

void ICalendarTest::otherFoldingReadsTheSame() {
    // Folded at 60 octets with a tab (also inside "ä" and "„"), LF line ends, a blank line at
    // the end: the same object, written back folded at 75 octets.
    ical::Problems problems;
    const QByteArray other = fixture("phone-full-otherfolding.ics");
    // Makes sure the fixture still has its tab folds. If an editor or a checkout had rewritten
    // them, the test would pass without trying a second kind of fold.
    QVERIFY(other.contains("\n\t"));
    const Component calendar = ical::parseCalendar(other, &problems);
    QCOMPARE(problems.skippedLines.count(), 0);
    QCOMPARE(problems.windows1252.count(), 0);
    QCOMPARE(ical::write(calendar), fixture("phone-full.ics"));
}

// Looks at the parsed tree itself, which a round trip cannot do: a reader that merely carried raw
// lines through would pass there but fail here.
void ICalendarTest::structureKeptInOrder() {
    const Component phone = ical::parseCalendar(fixture("phone-full.ics"));
    QCOMPARE(names(phone.properties()), (QStringList{"VERSION", "PRODID", "X-WR-CALNAME"}));
    QCOMPARE(names(phone.components()), QStringList{"VTODO"});
    const Component& todo = phone.components().front();
    QCOMPARE(names(todo.properties()),
             (QStringList{"UID", "DTSTAMP", "CREATED", "LAST-MODIFIED", "SUMMARY", "DESCRIPTION",
                          "PRIORITY", "CATEGORIES", "DUE", "STATUS", "RELATED-TO",
                          "X-EXAMPLE-SORT-ORDER", "X-PHONE-TASKS-COLOR"}));
    QCOMPARE(todo.find("DESCRIPTION")->text(),
             QStringLiteral("Belege aus dem Ordner „Finanzen 2023“ zusammensuchen, Quittungen "
                            "scannen und an das Finanzamt schicken. Frist beachten: "
                            "31.07.\nDanach: Kopie ablegen."));
    // splitText gets the raw value(), not text(). Once the escapes are undone, a comma inside a
    // category could no longer be told from one between two categories.
    QCOMPARE(ical::splitText(todo.find("CATEGORIES")->value()),
             (QStringList{QStringLiteral("Büro"), "Finanzen", "Wichtig"}));
    // Asked for in small letters although the file's names are in capitals: parameter lookup
    // ignores case.
    QCOMPARE(todo.find("RELATED-TO")->parameter("reltype"), QStringLiteral("PARENT"));
    // The value holds a colon and a comma, so it is quoted in the file. Neither may end the
    // parameter or split it in two.
    QCOMPARE(todo.find("X-PHONE-TASKS-COLOR")->parameter("X-SCHEME"), QStringLiteral("rgb:a,b"));
    QCOMPARE(todo.find("X-PHONE-TASKS-COLOR")->value(), QStringLiteral("#ff8800"));
    QCOMPARE(names(todo.components()), QStringList{"VALARM"});
    // positionOf gives the number of properties that stand before a nested component. Here the
    // alarm follows the last property, so the two numbers are equal;
    // insertAndRemoveKeepComponentsInPlace has one in the middle.
    QCOMPARE(todo.positionOf(0), todo.properties().size());
    QCOMPARE(names(todo.components().front().properties()),
             (QStringList{"ACTION", "DESCRIPTION", "TRIGGER", "X-WR-ALARMUID"}));

    const Component tz = ical::parseCalendar(fixture("tzid-due.ics"));
    QCOMPARE(names(tz.components()), (QStringList{"VTIMEZONE", "VTODO"}));
    QCOMPARE(names(tz.components().front().components()), (QStringList{"DAYLIGHT", "STANDARD"}));

    const Component recurring = ical::parseCalendar(fixture("recurring.ics"));
    // The series and its overridden occurrence are two VTODOs side by side in the calendar, not
    // one inside the other.
    QCOMPARE(recurring.componentsNamed("VTODO").size(), 2);
}

// The expected name is in capitals, the parameters are in the form describe() gives, and the value
// is the raw one, before text escapes are undone.
void ICalendarTest::contentLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<QString>("value");

    QTest::newRow("plain") << "SUMMARY:Zahnarzt"
                           << "SUMMARY"
                           << ""
                           << "Zahnarzt";
    QTest::newRow("name in small letters") << "summary;language=de:Zahnarzt"
                                           << "SUMMARY"
                                           << "LANGUAGE=de"
                                           << "Zahnarzt";
    QTest::newRow("colon inside a quoted parameter")
        << "DESCRIPTION;ALTREP=\"cid:part1.0001@example.org\":Siehe Anhang"
        << "DESCRIPTION"
        << "ALTREP=cid:part1.0001@example.org"
        << "Siehe Anhang";
    QTest::newRow("several values, quoted and not")
        << "ATTENDEE;MEMBER=\"mailto:a@x.de\",\"mailto:b@x.de\";ROLE=CHAIR:mailto:c@x.de"
        << "ATTENDEE"
        << "MEMBER=mailto:a@x.de|mailto:b@x.de;ROLE=CHAIR"
        << "mailto:c@x.de";
    QTest::newRow("semicolon and comma inside quotes") << "X-A;X-P=\"a;b,c\":v"
                                                       << "X-A"
                                                       << "X-P=a;b,c"
                                                       << "v";
    // ^' stands for a double quote, ^^ for a caret and ^n for a line break. A quoted parameter
    // cannot hold a double quote, so these are the way to carry one.
    QTest::newRow("caret escapes of RFC 6868") << "X-A;X-P=^'zitat^' ^^ und^nzeile:v"
                                               << "X-A"
                                               << "X-P=\"zitat\" ^ und\nzeile"
                                               << "v";
    QTest::newRow("colons in the value") << "URL:https://example.org:8443/a?b=c:d"
                                         << "URL"
                                         << ""
                                         << "https://example.org:8443/a?b=c:d";
    QTest::newRow("empty value") << "SUMMARY:"
                                 << "SUMMARY"
                                 << ""
                                 << "";
    QTest::newRow("parameter without value") << "X-B;FLAG:v"
                                             << "X-B"
                                             << "FLAG="
                                             << "v";
    QTest::newRow("escapes stay in the value") << "SUMMARY:a\\, b\\; c"
                                               << "SUMMARY"
                                               << ""
                                               << "a\\, b\\; c";
}

// Wraps the row's line so that it is the single property of a VTODO, then checks both what was
// read from it and that it can be written again.
void ICalendarTest::contentLine() {
    QFETCH(QString, line);
    QFETCH(QString, name);
    QFETCH(QString, parameters);
    QFETCH(QString, value);
    const QByteArray data = wrapped(line.toUtf8() + "\r\n");
    const Component calendar = ical::parseCalendar(data);
    const Component& todo = calendar.components().front();
    QCOMPARE(todo.properties().size(), 1);
    const Property& p = todo.properties().front();
    QCOMPARE(p.name(), name);
    QCOMPARE(describe(p.parameters()), parameters);
    QCOMPARE(p.value(), value);
    QCOMPARE(p.line(), 3);
    // The line comes back as it was written, not rebuilt from the parsed parts:
    // "summary;language=de:Zahnarzt" keeps its small letters although name() says SUMMARY, and
    // ";FLAG" gets no "=".
    QCOMPARE(p.contentLine(), line);
    QCOMPARE(ical::write(calendar), data);
}

// `written` is what a file may contain, `text` what it means, and `escaped` how the writer puts
// that text. The first and last differ where a file uses a form the writer does not: \N is read as
// a line break but written as \n.
void ICalendarTest::textEscapes_data() {
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("the four escapes") << "a\\,b\\;c\\\\d\\ne\\Nf"
                                      << "a,b;c\\d\ne\nf"
                                      << "a\\,b\\;c\\\\d\\ne\\nf";
    // \P and \d are no escapes, so both characters are kept when reading. Writing doubles each
    // backslash, which makes the meaning plain for the next reader.
    QTest::newRow("a backslash that escapes nothing stays") << "C:\\Pfad\\datei"
                                                            << "C:\\Pfad\\datei"
                                                            << "C:\\\\Pfad\\\\datei";
    QTest::newRow("escaped colon as some writers put it") << "10\\:30 Uhr"
                                                          << "10:30 Uhr"
                                                          << "10:30 Uhr";
    QTest::newRow("backslash at the end") << "Ende\\"
                                          << "Ende\\"
                                          << "Ende\\\\";
    QTest::newRow("umlauts and emoji untouched")
        << QStringLiteral("Grüße 🎂") << QStringLiteral("Grüße 🎂") << QStringLiteral("Grüße 🎂");
    QTest::newRow("line break") << "a\\nb"
                                << "a\nb"
                                << "a\\nb";
}

void ICalendarTest::textEscapes() {
    QFETCH(QString, written);
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(ical::unescapeText(written), text);
    QCOMPARE(ical::escapeText(text), escaped);
    // The round trip holds in this direction, from text to escaped and back. The other one does
    // not: "10\:30" is read as "10:30" and written without the backslash.
    QCOMPARE(ical::unescapeText(ical::escapeText(text)), text);
    // CR LF counts as one line break and a lone CR as another, so no raw CR reaches the output,
    // where it could be taken for the end of a line.
    QCOMPARE(ical::escapeText(QStringLiteral("a\r\nb\rc")), QStringLiteral("a\\nb\\nc"));
}

// A line holds at most 75 octets without its CRLF. The blank that opens a continuation line
// counts, which leaves 74 for content: 75 + 74 = 149 octets fit in two lines, and 150 need a
// third.
void ICalendarTest::foldsOnCharacterBoundaries_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("count");

    QTest::newRow("75 octets: one line") << QString(75, QLatin1Char('a')) << 1;
    QTest::newRow("76 octets: two lines") << QString(76, QLatin1Char('a')) << 2;
    QTest::newRow("149 octets: two lines") << QString(149, QLatin1Char('a')) << 2;
    QTest::newRow("150 octets: three lines") << QString(150, QLatin1Char('a')) << 3;
    // The first line takes "SUMMARY:" and 33 letters, 74 octets, as half a letter may not fill the
    // 75th. Each further line takes 37 letters, so the other 167 need five lines, six in all.
    QTest::newRow("two-byte letters")
        << QStringLiteral("SUMMARY:") + QString(200, QChar(0xE4)) << 6;
    // Nine octets and 16 emoji make 73 in the first line. The 44 left go 18 to a line, which takes
    // three more.
    QTest::newRow("four-byte emoji")
        << QStringLiteral("SUMMARY:a") + QStringLiteral("🎂").repeated(60) << 4;
    // Two octets and 24 quotes make 74 in the first line. The 56 left go 24 to a line, which again
    // takes three more.
    QTest::newRow("three-byte quotes after one letter")
        << QStringLiteral("X:") + QStringLiteral("„“").repeated(40) << 4;
    QTest::newRow("empty") << QString() << 1;
}

void ICalendarTest::foldsOnCharacterBoundaries() {
    QFETCH(QString, line);
    QFETCH(int, count);
    const QByteArray folded = ical::foldedLine(line);
    QVERIFY(folded.endsWith("\r\n"));
    const QByteArrayList lines = physicalLines(folded);
    QCOMPARE(lines.size(), count);
    QByteArray unfolded;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& l = lines.at(i);
        QVERIFY2(l.size() <= 75, l.constData());
        // Stateless makes the decoder report an incomplete sequence at the end of its input as an
        // error. A decoder with state would keep the half character for the next call, and the
        // split would go unnoticed.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString piece = utf8.decode(i == 0 ? l : l.mid(1));
        QVERIFY2(!utf8.hasError(), "a character was split");
        if (i > 0) {
            QCOMPARE(l.at(0), ' ');
            // A continuation line must carry content; a blank alone would mean the writer folded
            // with nothing left to write.
            QVERIFY(l.size() > 1);
        }
        unfolded += i == 0 ? l : l.mid(1);
    }
    QCOMPARE(QString::fromUtf8(unfolded), line);
}

// The fallback is decided for each line and not for the whole file, so one bad line does not spoil
// the valid UTF-8 beside it. Folds have to be undone before decoding, or the two halves of "ä"
// would each look invalid. The literal is broken after \xDF because the "e" that follows is a hex
// digit and would be read into the escape.
void ICalendarTest::invalidUtf8ReadAsWindows1252() {
    // The umlauts of the SUMMARY as single Windows-1252 bytes (0x80 is "€"); the DESCRIPTION
    // is valid UTF-8 whose "ä" is folded between its two bytes.
    const QByteArray data = wrapped(
        "SUMMARY:Gr\xFC\xDF"
        "e \x80 5\r\n"
        "DESCRIPTION:Kl\xC3\r\n \xA4rung\r\n");
    ical::Problems problems;
    const Component calendar = ical::parseCalendar(data, &problems);
    const Component& todo = calendar.components().front();
    QCOMPARE(todo.find("SUMMARY")->text(), QStringLiteral("Grüße € 5"));
    QCOMPARE(todo.find("DESCRIPTION")->text(), QStringLiteral("Klärung"));
    QCOMPARE(problems.windows1252.count(), 1);
    QCOMPARE(problems.windows1252.first(), QList<int>{3});
    const QByteArray written = ical::write(calendar);
    QVERIFY(written.contains(QStringLiteral("SUMMARY:Grüße € 5\r\n").toUtf8()));
    QVERIFY(written.contains(QStringLiteral("DESCRIPTION:Klärung\r\n").toUtf8()));
}

// Lines that are no properties are left out and reported, while the rest of the object is still
// read. The test uses parse() and not parseCalendar(), so stray lines before and after the object
// are covered too.
void ICalendarTest::skippedLines() {
    const QByteArray data =
        "X-VOR-DEM-ANFANG:1\r\n"
        "BEGIN:VCALENDAR\r\n"
        "BEGIN:VTODO\r\n"
        "UID:1\r\n"
        "DIES IST KEINE EIGENSCHAFT\r\n"
        "KEIN-DOPPELPUNKT;X=\"a:b\"\r\n"
        "BEGIN:\r\n"
        "\r\n"
        "SUMMARY:bleibt\r\n"
        "END:VTODO\r\n"
        "END:VCALENDAR\r\n"
        "X-DANACH:2\r\n";
    ical::Problems problems;
    const QList<Component> all = ical::parse(data, &problems);
    QCOMPARE(all.size(), 1);
    QCOMPARE(names(all.first().components().front().properties()), (QStringList{"UID", "SUMMARY"}));
    QCOMPARE(problems.skippedLines.count(), 5);
    QCOMPARE(problems.skippedLines.first(), (QList<int>{1, 5, 6, 7, 12}));
    QCOMPARE(ical::write(all),
             QByteArray("BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:1\r\nSUMMARY:bleibt\r\n"
                        "END:VTODO\r\nEND:VCALENDAR\r\n"));
}

// `line` is where ParseError must point; 0 means that the object has to be read without an error.
void ICalendarTest::refused_data() {
    QTest::addColumn<QByteArray>("data");
    // QTest checks that a cell has the type of its column, so a plain int will not do here; hence
    // the qsizetype(4000) below.
    QTest::addColumn<qsizetype>("maxBytes");
    QTest::addColumn<int>("maxDepth");
    QTest::addColumn<int>("line");

    const QByteArray small = wrapped("SUMMARY:x\r\n");
    QTest::newRow("object over the size limit") << small << small.size() - 1 << 16 << 1;
    QTest::newRow("object at the size limit is read") << small << small.size() << 16 << 0;
    QTest::newRow("one long line over the limit")
        << wrapped("DESCRIPTION:" + QByteArray(4000, 'x') + "\r\n") << qsizetype(4000) << 16 << 1;
    QByteArray deep = "BEGIN:VCALENDAR\r\n";
    for (int i = 0; i < 16; ++i) {
        deep += "BEGIN:X-TIEF\r\n";
    }
    QTest::newRow("17 components inside each other")
        << deep << ical::Limits::kMaxBytes << ical::Limits::kMaxDepth << 17;
    QTest::newRow("depth within a small limit")
        << QByteArray(
               "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nBEGIN:VALARM\r\nEND:VALARM\r\n"
               "END:VTODO\r\nEND:VCALENDAR\r\n")
        << ical::Limits::kMaxBytes << 3 << 0;
    QTest::newRow("depth over a small limit")
        << QByteArray("BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nBEGIN:VALARM\r\nBEGIN:X\r\n")
        << ical::Limits::kMaxBytes << 3 << 4;
    QTest::newRow("END that closes nothing open")
        << QByteArray("BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nEND:VCALENDAR\r\n")
        << ical::Limits::kMaxBytes << 16 << 3;
    QTest::newRow("cut off before its END")
        << QByteArray("BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:x\r\n") << ical::Limits::kMaxBytes
        << 16 << 3;
    QTest::newRow("nothing at all") << QByteArray() << ical::Limits::kMaxBytes << 16 << 1;
    QTest::newRow("no component") << QByteArray("SUMMARY:x\r\nUID:1\r\n") << ical::Limits::kMaxBytes
                                  << 16 << 1;
    QTest::newRow("a vCard is no calendar")
        << QByteArray("BEGIN:VCARD\r\nFN:x\r\nEND:VCARD\r\n") << ical::Limits::kMaxBytes << 16 << 1;
}

void ICalendarTest::refused() {
    QFETCH(QByteArray, data);
    QFETCH(qsizetype, maxBytes);
    QFETCH(int, maxDepth);
    QFETCH(int, line);
    ical::Limits limits;
    limits.maxBytes = maxBytes;
    limits.maxDepth = maxDepth;
    try {
        const Component c = ical::parseCalendar(data, nullptr, limits);
        QVERIFY2(line == 0, "read although it should be refused");
        QCOMPARE(c.name(), QStringLiteral("VCALENDAR"));
    } catch (const ical::ParseError& e) {
        QVERIFY2(line != 0, qPrintable(e.reason()));
        QCOMPARE(e.line(), line);
        QVERIFY(!e.reason().isEmpty());
    }
}

void ICalendarTest::editChangesOnlyItsLine() {
    const QByteArray bytes = fixture("phone-full.ics");
    Component calendar = ical::parseCalendar(bytes);
    Component& todo = calendar.components().front();
    todo.find("SUMMARY")->setText(QStringLiteral("Neu; mit Komma, ok"));
    // setValue stores its argument as it is, while setText above escapes it first. The parameters
    // stay, so DUE keeps its VALUE=DATE.
    todo.find("DUE")->setValue(QStringLiteral("20240801"));
    todo.find("X-PHONE-TASKS-COLOR")->setParameter(QStringLiteral("x-neu"), QStringLiteral("1"));
    todo.find("RELATED-TO")->removeParameter(QStringLiteral("RELTYPE"));

    QByteArrayList expected = physicalLines(bytes);
    // Swaps the first physical line that starts with `start`, so it suits properties that are not
    // folded. The lambda returns nothing because QFAIL expands to a plain return.
    const auto replace = [&](const QByteArray& start, const QByteArray& line) {
        for (QByteArray& l : expected) {
            if (l.startsWith(start)) {
                l = line;
                return;
            }
        }
        QFAIL(start.constData());
    };
    replace("SUMMARY:", "SUMMARY:Neu\\; mit Komma\\, ok");
    replace("DUE;", "DUE;VALUE=DATE:20240801");
    // The untouched parameter keeps its quotes. The new one goes to the end, and its name is
    // written in capitals although it was set as "x-neu".
    replace("X-PHONE-TASKS-COLOR", "X-PHONE-TASKS-COLOR;X-SCHEME=\"rgb:a,b\";X-NEU=1:#ff8800");
    replace("RELATED-TO", "RELATED-TO:7d2e9b40-1a3c-4f5e-8b6d-0c9a8e7f6d5b");
    QCOMPARE(physicalLines(ical::write(calendar)), expected);
}

// A component's place is counted in properties, so inserting or removing one before it has to move
// that count along, or the alarm would drift on writing.
void ICalendarTest::insertAndRemoveKeepComponentsInPlace() {
    // An alarm between two properties, as some writers put it.
    Component calendar = ical::parseCalendar(
        wrapped("UID:1\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\nSUMMARY:s\r\n"));
    Component& todo = calendar.components().front();
    QCOMPARE(todo.positionOf(0), 1);
    QCOMPARE(ical::write(calendar),
             wrapped("UID:1\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\nSUMMARY:s\r\n"));

    // Without a position the property goes to the end, after SUMMARY. Position 1 is where the
    // alarm stands; X-A is written before it, so two properties now precede the alarm.
    todo.insertProperty(Property("DUE", "20240101"));
    todo.insertProperty(Property("X-A", "a"), 1);
    QCOMPARE(ical::write(calendar), wrapped("UID:1\r\nX-A:a\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                                            "END:VALARM\r\nSUMMARY:s\r\nDUE:20240101\r\n"));
    // UID stood before the alarm and SUMMARY after it. Removing both leaves X-A in front and DUE
    // behind.
    todo.removePropertyAt(0);
    QCOMPARE(todo.removeAll("SUMMARY"), 1);
    QCOMPARE(todo.removeAll("SUMMARY"), 0);
    QCOMPARE(ical::write(calendar), wrapped("X-A:a\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                                            "END:VALARM\r\nDUE:20240101\r\n"));
    // Takes away the last property in front of the alarm, which then opens the VTODO.
    todo.removeAll("X-A");
    QCOMPARE(ical::write(calendar),
             wrapped("BEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\nDUE:20240101\r\n"));
}

VM_TEST_CLASS(ICalendarTest)
