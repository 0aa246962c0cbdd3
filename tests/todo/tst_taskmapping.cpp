/*
 * Checks how a line of the to-do file and a VTODO are turned into each other, and how edits on
 * both sides are brought together. Reading goes from calendar bytes through ical::parseCalendar
 * and lineFromTask to a line, which formatLine makes comparable as text; sending goes through
 * newTask or taskForUpload and back to bytes. Many calls take a base, the line both sides last
 * agreed on, which keeps what a VTODO cannot express, such as odd date texts and extra fields. A
 * fixed context supplies time, zone and UIDs, so whole objects can be compared byte for byte.
 */
#include "tst_tasks.h"

#include "todo/tasks/ICalendar.h"
#include "todo/tasks/TaskMapping.h"

#include <QStringEncoder>
#include <QtTest>

using ical::Component;
using taskstest::fixture;
using todo::tasks::Line;

namespace {

// A fixed clock and zone: 10 March 2024, 13:00 in Berlin.
todo::tasks::Context context() {
    todo::tasks::Context c;
    c.now = QDateTime(QDate(2024, 3, 10), QTime(12, 0), QTimeZone::utc());
    c.localZone = QTimeZone("Europe/Berlin");
    // The counter is shared so that copies of the context go on counting together instead of each
    // starting again. Every call of context() makes a new one, whose first UID is uid-1.
    auto counter = std::make_shared<int>(0);
    c.newUid = [counter] { return QStringLiteral("uid-%1").arg(++*counter); };
    return c;
}

// Stops the whole run when the text is no valid line: that is a mistake in a table, and there
// would be nothing to hand to the test.
Line line(const QString& text) {
    const auto l = todo::tasks::parseLine(text);
    if (!l) {
        qFatal("no line: %s", qPrintable(text));
    }
    return *l;
}

// A fixture by its file name, or a VTODO's lines written out in the table.
QByteArray object(const QString& fileOrLines) {
    // In the second form "|" stands for a line break, so the text itself cannot contain one. The
    // last line goes without it, as the wrapper adds that CRLF.
    if (fileOrLines.endsWith(QLatin1String(".ics"))) {
        return fixture(fileOrLines);
    }
    QByteArray lines = fileOrLines.toUtf8().replace("|", "\r\n");
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\n" + lines +
           "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
}

// The logical lines of an object as written.
QStringList logicalLines(const QByteArray& data) {
    // Joins folded lines again, so the tables can name a long property as one string. Only a blank
    // is taken as the mark of a continuation, not a tab, and each piece is decoded by itself,
    // which needs folds that fall between characters, as foldedLine makes them.
    QStringList out;
    for (const QByteArray& physical : data.split('\n')) {
        QByteArray l = physical;
        l.chop(l.endsWith('\r') ? 1 : 0);
        if (l.startsWith(' ')) {
            // Needs a line before it: data that starts with a blank would find the list empty.
            out.last() += QString::fromUtf8(l.mid(1));
        } else if (!l.isEmpty()) {
            out += QString::fromUtf8(l);
        }
    }
    return out;
}

// The lines of `b` not in `a`, one for one, in b's order.
QStringList missingFrom(const QStringList& a, const QStringList& b) {
    // Each match uses up one line of the copy, so repeated lines are counted: with "X" once in `a`
    // and twice in `b`, one "X" is returned. A plain contains() would miss that, and objects with
    // two VTODOs can repeat lines.
    QStringList rest = a;
    QStringList out;
    for (const QString& l : b) {
        if (!rest.removeOne(l)) {
            out += l;
        }
    }
    return out;
}

}  // namespace

// Together the rows set the order in which a date is looked for: DUE, then DTSTART, then the day
// of creation, then DTSTAMP. A property that cannot be read counts as missing.
void TaskMappingTest::lineFromTask_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("expected");  // the file line; "-" for no task

    QTest::newRow("phone task: DUE date")
        << "phone-full.ics" << QStringLiteral("2024.07.31;Steuererklärung abgeben;false");
    QTest::newRow("no DUE nor DTSTART: the day it was created") << "no-due.ics"
                                                                << "2024.02.03;Milch kaufen;false";
    QTest::newRow("date-time with TZID, in progress")
        << "tzid-due.ics" << QStringLiteral("2024.02.15;Angebot an Müller & Söhne schicken;false");
    // Berlin is one hour ahead of UTC in March, so 23:00 on the 5th is midnight on the 6th. The
    // emoji has no Windows-1252 byte and becomes "?", and ";" would end the field, so it becomes a
    // comma.
    QTest::newRow("UTC DUE at 23:00 is the next day in Berlin; emoji, ';' replaced; completed")
        << "emoji-summary.ics"
        << QStringLiteral("2024.03.06;Geburtstag Oma ?, Kuchen backen, Blumen €12 „Rosen“;true");
    QTest::newRow("recurring: the series, not the overridden occurrence")
        << "recurring.ics" << QStringLiteral("2024.01.06;Blumen gießen;false");
    // 22:00 in New York is already 04:00 on the 16th in Berlin. The line still says the 15th, the
    // day the task names in its own zone.
    QTest::newRow("TZID date-time: its own date, not Berlin's")
        << "UID:1|SUMMARY:x|DUE;TZID=America/New_York:20240215T220000"
        << "2024.02.15;x;false";
    QTest::newRow("floating time is local already") << "UID:1|SUMMARY:x|DUE:20240229T235959"
                                                    << "2024.02.29;x;false";
    // Summer time puts Berlin two hours ahead, so 22:30 becomes 00:30 on the next day. An offset
    // fixed at one hour would stay on 30 June.
    QTest::newRow("UTC in summer time") << "UID:1|SUMMARY:x|DUE:20240630T223000Z"
                                        << "2024.07.01;x;false";
    QTest::newRow("DTSTART when there is no DUE")
        << "UID:1|SUMMARY:x|DTSTART;VALUE=DATE:20240120|CREATED:20240101T000000Z"
        << "2024.01.20;x;false";
    QTest::newRow("unreadable DUE: DTSTART") << "UID:1|SUMMARY:x|DUE:2024-07-31|DTSTART:20240120"
                                             << "2024.01.20;x;false";
    // 23:30 UTC on New Year's Eve is 00:30 on 1 January in Berlin, so even the year changes.
    QTest::newRow("only DTSTAMP, at night in UTC") << "UID:1|SUMMARY:x|DTSTAMP:20231231T233000Z"
                                                   << "2024.01.01;x;false";
    QTest::newRow("no date at all: empty date field") << "UID:1|SUMMARY:x"
                                                      << ";x;false";
    // Any one of three signs marks a task as done: PERCENT-COMPLETE:100, a COMPLETED time, or
    // STATUS:COMPLETED in any case of letters. The next two rows show the others.
    QTest::newRow("PERCENT-COMPLETE 100 is done") << "UID:1|SUMMARY:x|PERCENT-COMPLETE:100"
                                                  << ";x;true";
    QTest::newRow("a COMPLETED time is done") << "UID:1|SUMMARY:x|COMPLETED:20240101T100000Z"
                                              << ";x;true";
    QTest::newRow("status in small letters") << "UID:1|SUMMARY:x|STATUS:completed"
                                             << ";x;true";
    QTest::newRow("cancelled is not done") << "UID:1|SUMMARY:x|STATUS:CANCELLED"
                                           << ";x;false";
    QTest::newRow("no SUMMARY: empty description") << "UID:1|DUE;VALUE=DATE:20240101"
                                                   << "2024.01.01;;false";
    QTest::newRow("line breaks and blanks around the summary")
        << "UID:1|SUMMARY:  Einkauf:\\nBrot\\, Butter  "
        << ";Einkauf: Brot, Butter;false";
}

// No base is passed, so the line comes from the object alone, as for a task seen for the first
// time.
void TaskMappingTest::lineFromTask() {
    QFETCH(QString, data);
    QFETCH(QString, expected);
    const auto l = todo::tasks::lineFromTask(ical::parseCalendar(object(data)), nullptr, context());
    QVERIFY(l);
    QCOMPARE(todo::tasks::formatLine(*l), expected);

    // A calendar may hold something other than a task. An event gives an empty result and not a
    // line with empty fields.
    const Component event = ical::parseCalendar(
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e\r\nSUMMARY:Termin\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n");
    QVERIFY(!todo::tasks::lineFromTask(event, nullptr, context()));
}

// With a base, the server's day is compared with the day the base's text stands for, and the text
// is replaced only when the two differ.
void TaskMappingTest::lineFromTaskWithBase_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");

    // February 2024 has 29 days, so the 31st counts on to 2 March, which is what DUE says. The day
    // is the same, and the odd text stays.
    QTest::newRow("a day the calendar lacks comes back as written")
        << "UID:1|SUMMARY:x|DUE;VALUE=DATE:20240302"
        << "2024.02.31;x;false"
        << "2024.02.31;x;false";
    QTest::newRow("moved on the server: the server's day")
        << "UID:1|SUMMARY:x|DUE;VALUE=DATE:20240303"
        << "2024.02.31;x;false"
        << "2024.03.03;x;false";
    QTest::newRow("short writing of the same day stays") << "UID:1|SUMMARY:x|DUE:20240205"
                                                         << "2024.2.5;x;false"
                                                         << "2024.2.5;x;false";
    // CREATED and DTSTAMP are stopgaps for a task without a line. Here the base has a date
    // already, and taking theirs would change it although nobody moved the task.
    QTest::newRow("no DUE nor DTSTART: the base's date, not DTSTAMP's")
        << "UID:1|SUMMARY:x|DTSTAMP:20240309T100000Z|CREATED:20240203T101010Z"
        << "2024.01.15;x;false"
        << "2024.01.15;x;false";
    QTest::newRow("no DUE but a DTSTART of another day: DTSTART's")
        << "UID:1|SUMMARY:x|DTSTART;VALUE=DATE:20240120"
        << "2024.01.15;x;false"
        << "2024.01.20;x;false";
    QTest::newRow("an undated line stays undated") << "UID:1|SUMMARY:x|CREATED:20240203T101010Z"
                                                   << "irgendwann;x;false"
                                                   << "irgendwann;x;false";
    // A VTODO has no place for fields 4 and 5, so they can come from the base alone; summary and
    // done mark follow the server.
    QTest::newRow("kept fields of the base, summary and mark of the server")
        << "UID:1|SUMMARY:neu|DUE;VALUE=DATE:20240101|STATUS:COMPLETED"
        << "2024.01.01;alt;false;Feld 4;Feld 5"
        << "2024.01.01;neu;true;Feld 4;Feld 5";
}

void TaskMappingTest::lineFromTaskWithBase() {
    QFETCH(QString, data);
    QFETCH(QString, base);
    QFETCH(QString, expected);
    const Line b = line(base);
    const auto l = todo::tasks::lineFromTask(ical::parseCalendar(object(data)), &b, context());
    QVERIFY(l);
    QCOMPARE(todo::tasks::formatLine(*l), expected);
}

// The description must fit a file in Windows-1252 with ";" between fields and one task to a line.
// What cannot stand there is replaced and not dropped.
void TaskMappingTest::descriptionFromSummary_data() {
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("description");

    QTest::newRow("umlauts, ß, €, German quotes kept")
        << QStringLiteral("Größe „Übermaß“ für 5 €") << QStringLiteral("Größe „Übermaß“ für 5 €");
    QTest::newRow("Windows-1252's other letters kept")
        << QStringLiteral("Œuvre – naïve Šárka™ …") << QStringLiteral("Œuvre – naïve Šárka™ …");
    // An emoji is two UTF-16 units but one character. Going through the string unit by unit would
    // give two question marks.
    QTest::newRow("emoji is one question mark")
        << QStringLiteral("Party 🎉!") << QStringLiteral("Party ?!");
    // "ó" has a byte in Windows-1252 and stays, while "Ł" and "ź" have none; hence "?ód?".
    QTest::newRow("letters without a byte")
        << QStringLiteral("Łódź 北京 ă") << QStringLiteral("?ód? ?? ?");
    QTest::newRow("field separator") << "a;b;;c"
                                     << "a,b,,c";
    // CR LF becomes a single blank, the same as a lone CR, a lone LF or a tab.
    QTest::newRow("line breaks and tab") << "a\r\nb\nc\rd\te"
                                         << "a b c d e";
    QTest::newRow("unicode line separator and C1 control")
        << QStringLiteral("a\u2028b\u0085c\u0081d") << "a b c d";
    QTest::newRow("blanks around removed, inside kept") << "   a  b   "
                                                        << "a  b";
    QTest::newRow("line breaks at the ends go too") << "\nEinkauf\n"
                                                    << "Einkauf";
    QTest::newRow("longer than the entry dialog's 40 characters is kept whole")
        << QString(120, QLatin1Char('x')) << QString(120, QLatin1Char('x'));
    // Half of a surrogate pair is no character, yet it must not get through to the encoder.
    QTest::newRow("a lone surrogate") << QString(QChar(0xD83C)) + "x"
                                      << "?x";
}

void TaskMappingTest::descriptionFromSummary() {
    QFETCH(QString, summary);
    QFETCH(QString, description);
    QCOMPARE(todo::tasks::descriptionFromSummary(summary), description);
}

void TaskMappingTest::descriptionAlwaysFitsWindows1252() {
    // Every character there is, as the file writer encodes it: nothing it would refuse, and
    // nothing that would end a field or a line.
    QStringEncoder encoder("windows-1252");
    // Windows-1252 is not among the encodings built into Qt's converters, so whether it is there
    // depends on the platform and the Qt build. Without this check the cause of a later failure
    // would be hard to see.
    QVERIFY(encoder.isValid());
    QString all;
    // Starts at 1 to leave out NUL. Up to 0xFFFF each code point is taken; above that every 97th,
    // some 10,800 of about a million, to keep the string short.
    for (char32_t c = 1; c <= 0x10FFFF; c += (c < 0x10000 ? 1 : 97)) {
        all += QString::fromUcs4(&c, 1);
    }
    const QString description = todo::tasks::descriptionFromSummary(all);
    QVERIFY(!description.contains(QLatin1Char(';')));
    QVERIFY(!description.contains(QLatin1Char('\n')));
    QVERIFY(!description.contains(QLatin1Char('\r')));
    // A fresh encoder, so that hasError() speaks of this one call.
    QStringEncoder strict("windows-1252");
    const QByteArray bytes = strict.encode(description);
    QVERIFY(!strict.hasError());
    // One byte for each QChar: nothing was left as a surrogate pair or written as more than one
    // byte.
    QCOMPARE(bytes.size(), description.size());
    // Guards against a mapping that is too eager. Turning everything into "?" would pass the
    // checks above.
    for (const QChar c : QStringLiteral("äöüÄÖÜß€„“–")) {
        QVERIFY(description.contains(c));
    }
}

void TaskMappingTest::newTask() {
    // One context serves all three tasks below, so the second gets uid-2.
    const auto c = context();
    // Compares the whole object, which fixes the order of the properties too. The comma is
    // escaped, 31 February goes out as 2 March, and the times are the context's clock in UTC.
    QCOMPARE(ical::write(todo::tasks::newTask(line("2024.02.31;Zahnarzt, Termin;true"), c)),
             QByteArray("BEGIN:VCALENDAR\r\n"
                        "VERSION:2.0\r\n"
                        "PRODID:-//Velmarindo//ToDo-Liste//DE\r\n"
                        "BEGIN:VTODO\r\n"
                        "UID:uid-1\r\n"
                        "DTSTAMP:20240310T120000Z\r\n"
                        "CREATED:20240310T120000Z\r\n"
                        "LAST-MODIFIED:20240310T120000Z\r\n"
                        "SUMMARY:Zahnarzt\\, Termin\r\n"
                        "DUE;VALUE=DATE:20240302\r\n"
                        "STATUS:COMPLETED\r\n"
                        "COMPLETED:20240310T120000Z\r\n"
                        "END:VTODO\r\n"
                        "END:VCALENDAR\r\n"));
    // Fields that say nothing leave no property behind: no day in the date means no DUE, an empty
    // text no SUMMARY, and an open task no COMPLETED time.
    const QByteArray undated = ical::write(todo::tasks::newTask(line("irgendwann;;false"), c));
    QVERIFY(undated.contains("UID:uid-2\r\n"));
    QVERIFY(undated.contains("STATUS:NEEDS-ACTION\r\n"));
    QVERIFY(!undated.contains("DUE"));
    QVERIFY(!undated.contains("SUMMARY"));
    QVERIFY(!undated.contains("COMPLETED:"));
    QCOMPARE(QString::fromUtf8(ical::write(todo::tasks::newTask(line("2024.01.01;Grüße;false"), c)))
                 .count(QStringLiteral("SUMMARY:Grüße\r\n")),
             1);
}

// Each text has to survive the trip unchanged, including what the calendar cannot hold: impossible
// days, dates that are plain words, and extra fields, even an empty one between two others.
void TaskMappingTest::lineGoesUpAndComesBack_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "2024.03.02;Zahnarzt;false";
    QTest::newRow("a day the calendar lacks") << "2024.02.31;Monatsende;true";
    QTest::newRow("month 13 of the dialog's counting") << "2024.13.01;Neujahr;false";
    QTest::newRow("short writing") << "2024.2.5;kurz;false";
    QTest::newRow("no date") << ";ohne Datum;false";
    QTest::newRow("no day in the date") << "bald;irgendwann;false";
    QTest::newRow("umlauts and Windows-1252 signs")
        << QStringLiteral("2024.12.31;Grüße „€“ – ok;false");
    QTest::newRow("commas and backslash") << "2024.01.01;a, b \\ c;true";
    QTest::newRow("kept fields") << "2024.01.01;x;true;Feld 4;;Feld 6";
}

// Plays one full round: line to new task, task to bytes, bytes back to a line with the first line
// as base. The base is what restores the written form of the date and the kept fields.
void TaskMappingTest::lineGoesUpAndComesBack() {
    QFETCH(QString, text);
    const Line l = line(text);
    const QByteArray up = ical::write(todo::tasks::newTask(l, context()));
    const Component back = ical::parseCalendar(up);
    const auto again = todo::tasks::lineFromTask(back, &l, context());
    QVERIFY(again);
    QCOMPARE(todo::tasks::formatLine(*again), text);
    // Unchanged, it goes up as it came.
    const auto upload = todo::tasks::taskForUpload(back, l, *again, context());
    // If this were true, each run would send the task again although nobody had touched it.
    QVERIFY(!upload.changed);
}

// The rows list just the logical lines that vanish and appear, so any other line that changes
// fails the test. That is how foreign properties, alarms and overrides are shown to stay as they
// are.
void TaskMappingTest::upload_data() {
    QTest::addColumn<QString>("data");
    // When it is empty, upload() works the line out from the object, which saves writing it twice.
    QTest::addColumn<QString>("base");  // empty: the line the object stands for
    QTest::addColumn<QString>("now");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("added");

    const QString phone = QStringLiteral("2024.07.31;Steuererklärung abgeben;");
    // The stamps are renewed with each change that goes up. An object that has a LAST-MODIFIED
    // loses the old line; one without it, as in the emoji rows, merely gains the new one.
    const QStringList phoneStamps{"DTSTAMP:20240110T081500Z", "LAST-MODIFIED:20240110T081500Z"};
    const QStringList newStamps{"DTSTAMP:20240310T120000Z", "LAST-MODIFIED:20240310T120000Z"};
    QTest::newRow("tick") << "phone-full.ics"
                          << "" << phone + "true"
                          << QStringList{phoneStamps[0], phoneStamps[1], "STATUS:NEEDS-ACTION"}
                          << QStringList{newStamps[0], newStamps[1], "STATUS:COMPLETED",
                                         "COMPLETED:20240310T120000Z"};
    QTest::newRow("description") << "phone-full.ics"
                                 << ""
                                 << "2024.07.31;Steuer, endlich;false"
                                 << QStringList{phoneStamps[0], phoneStamps[1],
                                                QStringLiteral("SUMMARY:Steuererklärung abgeben")}
                                 << QStringList{newStamps[0], newStamps[1],
                                                "SUMMARY:Steuer\\, endlich"};
    QTest::newRow("date") << "phone-full.ics"
                          << "" << QStringLiteral("2024.08.15;Steuererklärung abgeben;false")
                          << QStringList{phoneStamps[0], phoneStamps[1], "DUE;VALUE=DATE:20240731"}
                          << QStringList{newStamps[0], newStamps[1], "DUE;VALUE=DATE:20240815"};
    // Only the day moves from the 15th to the 20th; 23:30 and the zone stay. SEQUENCE goes from 2
    // to 3, and no row adds one to a task that has none.
    QTest::newRow("date of a TZID date-time: time and zone kept, SEQUENCE counted")
        << "tzid-due.ics"
        << "" << QStringLiteral("2024.02.20;Angebot an Müller & Söhne schicken;false")
        << QStringList{"DTSTAMP:20240212T120000Z", "LAST-MODIFIED:20240212T120000Z", "SEQUENCE:2",
                       "DUE;TZID=Europe/Berlin:20240215T233000"}
        << QStringList{newStamps[0], newStamps[1], "SEQUENCE:3",
                       "DUE;TZID=Europe/Berlin:20240220T233000"};
    // The three signs of being done must agree afterwards, so the percentage goes to 100 along
    // with the status and the time.
    QTest::newRow("tick of a task in progress")
        << "tzid-due.ics"
        << "" << QStringLiteral("2024.02.15;Angebot an Müller & Söhne schicken;true")
        << QStringList{"DTSTAMP:20240212T120000Z", "LAST-MODIFIED:20240212T120000Z", "SEQUENCE:2",
                       "STATUS:IN-PROCESS", "PERCENT-COMPLETE:40"}
        << QStringList{newStamps[0],       newStamps[1],           "SEQUENCE:3",
                       "STATUS:COMPLETED", "PERCENT-COMPLETE:100", "COMPLETED:20240310T120000Z"};
    const QString emoji =
        QStringLiteral("2024.03.06;Geburtstag Oma ?, Kuchen backen, Blumen €12 „Rosen“;");
    // The line shows "?" where the server has an emoji. Since the description equals the base's,
    // SUMMARY is left alone; writing it back would destroy the emoji. Both COMPLETED and
    // PERCENT-COMPLETE go, as either would still mark the task as done.
    QTest::newRow("untick: the emoji SUMMARY stays the server's")
        << "emoji-summary.ics"
        << "" << emoji + "false"
        << QStringList{"DTSTAMP:20240301T070000Z", "COMPLETED:20240304T180000Z",
                       "PERCENT-COMPLETE:100", "STATUS:COMPLETED"}
        << QStringList{newStamps[0], "STATUS:NEEDS-ACTION", newStamps[1]};
    // The old DUE is midnight in Berlin. The same time on 8 March is 23:00 UTC on the 7th, so the
    // date written is one day before the one in the line.
    QTest::newRow("date of a UTC time: Berlin's day, the time turned back into UTC")
        << "emoji-summary.ics"
        << ""
        << QStringLiteral("2024.03.08;Geburtstag Oma ?, Kuchen backen, Blumen €12 „Rosen“;true")
        << QStringList{"DTSTAMP:20240301T070000Z", "DUE:20240305T230000Z"}
        << QStringList{newStamps[0], "DUE:20240307T230000Z", newStamps[1]};
    QTest::newRow("a task without DUE gets one when the date changes here")
        << "no-due.ics"
        << ""
        << "2024.02.10;Milch kaufen;false" << QStringList{"DTSTAMP:20240215T230500Z"}
        << QStringList{newStamps[0], "DUE;VALUE=DATE:20240210", newStamps[1]};
    // The base's 3 February is merely the day of creation. Writing it as DUE would give the task a
    // deadline that nobody set.
    QTest::newRow("a task without DUE gets none when only the description changes")
        << "no-due.ics"
        << ""
        << "2024.02.03;Hafermilch kaufen;false"
        << QStringList{"DTSTAMP:20240215T230500Z", "SUMMARY:Milch kaufen"}
        << QStringList{newStamps[0], "SUMMARY:Hafermilch kaufen", newStamps[1]};
    // The new DUE takes zone and time, 09:00, from DTSTART. DURATION has to go because iCalendar
    // does not allow it in a task that has a DUE.
    QTest::newRow("new DUE in the form of a date-time DTSTART, DURATION gone")
        << "UID:1|SUMMARY:x|DTSTART;TZID=Europe/Berlin:20240214T090000|DURATION:PT1H"
        << ""
        << "2024.02.20;x;false" << QStringList{"DURATION:PT1H"}
        << QStringList{"DUE;TZID=Europe/Berlin:20240220T090000", newStamps[0], newStamps[1]};
    // Each old line is listed once although the calendar holds two VTODOs: the series is changed
    // and the overridden occurrence is not.
    QTest::newRow("recurring: the tick completes the series, RRULE and override stay")
        << "recurring.ics"
        << "" << QStringLiteral("2024.01.06;Blumen gießen;true")
        << QStringList{"DTSTAMP:20240101T000000Z", "STATUS:NEEDS-ACTION"}
        << QStringList{newStamps[0], "STATUS:COMPLETED", "COMPLETED:20240310T120000Z",
                       newStamps[1]};
    QTest::newRow("a date without a day removes DUE")
        << "phone-full.ics"
        << "" << QStringLiteral("bald;Steuererklärung abgeben;false")
        << QStringList{phoneStamps[0], phoneStamps[1], "DUE;VALUE=DATE:20240731"}
        << QStringList{newStamps[0], newStamps[1]};
    QTest::newRow("empty description removes SUMMARY")
        << "UID:1|SUMMARY:x|DUE;VALUE=DATE:20240101"
        << ""
        << "2024.01.01;;false" << QStringList{"SUMMARY:x"}
        << QStringList{newStamps[0], newStamps[1]};
    QTest::newRow("all three fields at once")
        << "no-due.ics"
        << ""
        << "2024.02.31;Brot;true" << QStringList{"DTSTAMP:20240215T230500Z", "SUMMARY:Milch kaufen"}
        << QStringList{newStamps[0],
                       "SUMMARY:Brot",
                       "DUE;VALUE=DATE:20240302",
                       "STATUS:COMPLETED",
                       "COMPLETED:20240310T120000Z",
                       newStamps[1]};
}

void TaskMappingTest::upload() {
    QFETCH(QString, data);
    QFETCH(QString, base);
    QFETCH(QString, now);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, added);
    const auto c = context();
    const QByteArray bytes = object(data);
    const Component kept = ical::parseCalendar(bytes);
    // Without a base in the row this is the line a first download would have made, so the change
    // is measured against what the user saw.
    const Line b = base.isEmpty() ? *todo::tasks::lineFromTask(kept, nullptr, c) : line(base);
    const auto up = todo::tasks::taskForUpload(kept, b, line(now), c);
    QVERIFY(up.changed);
    const QByteArray written = ical::write(up.calendar);
    const QStringList before = logicalLines(bytes);
    const QStringList after = logicalLines(written);
    // Where a line stands is the round trip tests' matter; here it is which lines changed.
    QStringList gone = missingFrom(after, before);
    // missingFrom returns what its second argument has beyond its first, so swapping the two turns
    // lines lost into lines gained.
    QStringList come = missingFrom(before, after);
    gone.sort();
    come.sort();
    removed.sort();
    added.sort();
    QCOMPARE(gone, removed);
    QCOMPARE(come, added);
    // What went up reads back as the line now.
    const Line n = line(now);
    // The new line serves as base here, because texts such as "2024.02.31" or "bald" cannot be
    // read from the object. Without it the "bald" row would come back with the day from CREATED.
    const auto back = todo::tasks::lineFromTask(ical::parseCalendar(written), &n, c);
    QVERIFY(back);
    QCOMPARE(todo::tasks::formatLine(*back), now);
}

// In these rows the line differs from the base in nothing the server would notice, or the server
// already has what the line says.
void TaskMappingTest::uploadWithoutChangeSendsNothing_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("now");

    QTest::newRow("same line") << "phone-full.ics"
                               << QStringLiteral("2024.07.31;Steuererklärung abgeben;false")
                               << QStringLiteral("2024.07.31;Steuererklärung abgeben;false");
    QTest::newRow("only the kept fields")
        << "phone-full.ics" << QStringLiteral("2024.07.31;Steuererklärung abgeben;false")
        << QStringLiteral("2024.07.31;Steuererklärung abgeben;false;x");
    // The texts differ, but 31 February counts on to 2 March, the day DUE already holds.
    QTest::newRow("same day written otherwise") << "UID:1|SUMMARY:x|DUE;VALUE=DATE:20240302"
                                                << "2024.03.02;x;false"
                                                << "2024.02.31;x;false";
    // Comparing with the base alone would call this a change. The server's SUMMARY is "neu"
    // already, so sending it would do no more than renew the stamps.
    QTest::newRow("description the server has already") << "UID:1|SUMMARY:neu"
                                                        << ";alt;false"
                                                        << ";neu;false";
    QTest::newRow("ticked where the server has it done") << "UID:1|SUMMARY:x|STATUS:COMPLETED"
                                                         << ";x;false"
                                                         << ";x;true";
    // Neither text names a day, so there is no DUE before and none after.
    QTest::newRow("undated line's date text edited") << "UID:1|SUMMARY:x"
                                                     << "bald;x;false"
                                                     << "irgendwann;x;false";
}

void TaskMappingTest::uploadWithoutChangeSendsNothing() {
    QFETCH(QString, data);
    QFETCH(QString, base);
    QFETCH(QString, now);
    const QByteArray bytes = object(data);
    const auto up =
        todo::tasks::taskForUpload(ical::parseCalendar(bytes), line(base), line(now), context());
    QVERIFY(!up.changed);
    // Not even the stamps may be touched when nothing changed, so the object must write back to
    // the same bytes.
    QCOMPARE(ical::write(up.calendar), bytes);
}

// Fields are merged one by one: whichever side differs from the base wins. A conflict arises when
// both changed the same field to different values.
void TaskMappingTest::mergeLines_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("here");
    QTest::addColumn<QString>("there");
    QTest::addColumn<QString>("merged");
    QTest::addColumn<bool>("conflict");

    QTest::newRow("ticked here, renamed there") << "2024.01.01;a;false"
                                                << "2024.01.01;a;true"
                                                << "2024.01.01;b;false"
                                                << "2024.01.01;b;true" << false;
    // Both moved the date away from 1 January, here to the 2nd and there to the 3rd. The server's
    // day is taken and the conflict reported.
    QTest::newRow("date here, date there: the server's") << "2024.01.01;a;false"
                                                         << "2024.01.02;a;false"
                                                         << "2024.01.03;a;false"
                                                         << "2024.01.03;a;false" << true;
    // Both sides ticked the task. They agree, so this is no conflict although each differs from
    // the base.
    QTest::newRow("the same change on both sides") << "2024.01.01;a;false"
                                                   << "2024.01.01;a;true"
                                                   << "2024.01.01;a;true"
                                                   << "2024.01.01;a;true" << false;
    // The extra fields exist in the file alone, so a change to them here can meet no rival from
    // the server.
    QTest::newRow("kept fields are this side's") << "2024.01.01;a;false;k"
                                                 << "2024.01.01;a;false;k2"
                                                 << "2024.01.01;b;false;k"
                                                 << "2024.01.01;b;false;k2" << false;
    QTest::newRow("nothing here") << "2024.01.01;a;false"
                                  << "2024.01.01;a;false"
                                  << "2024.05.01;c;true"
                                  << "2024.05.01;c;true" << false;
}

void TaskMappingTest::mergeLines() {
    QFETCH(QString, base);
    QFETCH(QString, here);
    QFETCH(QString, there);
    QFETCH(QString, merged);
    QFETCH(bool, conflict);
    const auto m = todo::tasks::mergeLines(line(base), line(here), line(there));
    QCOMPARE(todo::tasks::formatLine(m.line), merged);
    QCOMPARE(m.conflict, conflict);
}

void TaskMappingTest::resourceNameAndUid() {
    QCOMPARE(todo::tasks::resourceName(QStringLiteral("3c1f6a8e-5b0d")),
             QStringLiteral("3c1f6a8e-5b0d.ics"));
    // The UID becomes one segment of a path, so "/" must turn into %2F or it would start a new
    // one. Other characters are encoded by their UTF-8 bytes, which makes "ü" two of them, %C3%BC.
    QCOMPARE(todo::tasks::resourceName(QStringLiteral("a b/ü@x")),
             QStringLiteral("a%20b%2F%C3%BC%40x.ics"));
    // This calendar holds two VTODOs, the series and its overridden occurrence, and still has one
    // UID to be known by.
    QCOMPARE(todo::tasks::uidOf(ical::parseCalendar(fixture("recurring.ics"))),
             QStringLiteral("a0a0a0a0-1111-2222-3333-444455556666"));
    QCOMPARE(todo::tasks::uidOf(ical::parseCalendar(fixture("no-due.ics"))),
             QStringLiteral("20240203T101010Z-4711@mail.example"));
    // The real context, not the fixed one from above. Its values cannot be foretold, so what is
    // checked is that two UIDs in a row differ and that a usable zone was found.
    const auto system = todo::tasks::Context::system();
    QVERIFY(system.newUid() != system.newUid());
    QVERIFY(system.localZone.isValid());
}

VM_TEST_CLASS(TaskMappingTest)
