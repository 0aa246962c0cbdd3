/*
 * Checks how task lines, which carry no uid of their own, are matched to the tasks they came from,
 * and how local lines meet a server's tasks at a first sync. Each data row is plain text that
 * tasks() and lines() turn into the types the two pairing calls take. Both calls give back two
 * lists, uidOfLine running parallel to the lines and unpaired naming the tasks left over, and both
 * are compared in order. One test without rows puts the matching to a list of 32000 tasks.
 */
#include "tst_tasks.h"

#include "todo/tasks/TaskPairing.h"

#include <QtTest>

using todo::tasks::Line;
using todo::tasks::TaskLine;

namespace {

// A row that does not parse is a mistake in the test's own table, so qFatal ends the run before
// the empty result can be dereferenced.
Line line(const QString& text) {
    const auto l = todo::tasks::parseLine(text);
    if (!l) {
        qFatal("no line: %s", qPrintable(text));
    }
    return *l;
}

// "uid=line" rows, as the tables write the tasks.
QList<TaskLine> tasks(const QStringList& rows) {
    QList<TaskLine> out;
    for (const QString& r : rows) {
        // Cut at the first '=': "A1=2024.01.05;Auto;false" gives eq 2, the uid "A1" and the line
        // from index 3 on. The line may hold further '=' signs, a uid may not.
        const qsizetype eq = r.indexOf(QLatin1Char('='));
        out += TaskLine{r.left(eq), line(r.mid(eq + 1))};
    }
    return out;
}

QList<Line> lines(const QStringList& texts) {
    QList<Line> out;
    for (const QString& t : texts) {
        out += line(t);
    }
    return out;
}

// The rows stream their values in the order of these columns. uidOfLine needs one entry for each
// line of now; unpaired follows the order of kept.
void addColumns() {
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("now");
    QTest::addColumn<QStringList>("uidOfLine");  // "" for a new task
    QTest::addColumn<QStringList>("unpaired");
}

}  // namespace

void TaskPairingTest::pairLines_data() {
    addColumns();
    const QString a = "2024.01.05;Zahnarzt;false";
    const QString b = "2024.01.05;Auto;false";
    const QString c = "2024.02.01;Bank;true";

    QTest::newRow("nothing changed")
        << QStringList{"A=" + a, "B=" + b, "C=" + c} << QStringList{a, b, c}
        << QStringList{"A", "B", "C"} << QStringList{};
    QTest::newRow("sorted otherwise")
        << QStringList{"A=" + a, "B=" + b, "C=" + c} << QStringList{c, b, a}
        << QStringList{"C", "B", "A"} << QStringList{};
    // b takes B unchanged; the ticked line equals no task whole, but its date and description lead
    // to A.
    QTest::newRow("ticked") << QStringList{"A=" + a, "B=" + b}
                            << QStringList{b, "2024.01.05;Zahnarzt;true"} << QStringList{"B", "A"}
                            << QStringList{};
    QTest::newRow("two equal lines are two tasks")
        << QStringList{"A1=" + a, "A2=" + a} << QStringList{a, a} << QStringList{"A1", "A2"}
        << QStringList{};
    // Equal lines cannot be told apart, so the first uid gets the line that is left and the second
    // is reported.
    QTest::newRow("one of two equal lines deleted")
        << QStringList{"A1=" + a, "A2=" + a} << QStringList{a} << QStringList{"A1"}
        << QStringList{"A2"};
    QTest::newRow("a third equal line is new")
        << QStringList{"A1=" + a, "A2=" + a} << QStringList{a, a, a} << QStringList{"A1", "A2", ""}
        << QStringList{};
    // The whole match goes first although it stands second: a takes A1, and the ticked line gets
    // A2, the one left over.
    QTest::newRow("one of two equal lines ticked")
        << QStringList{"A1=" + a, "A2=" + a} << QStringList{"2024.01.05;Zahnarzt;true", a}
        << QStringList{"A2", "A1"} << QStringList{};
    // Two tasks share the date, but b takes B unchanged, so the edited line has one candidate
    // left.
    QTest::newRow("description edited beside another of the same date")
        << QStringList{"A=" + a, "B=" + b} << QStringList{"2024.01.05;Zahnarzt anrufen;false", b}
        << QStringList{"A", "B"} << QStringList{};
    QTest::newRow("the window's edit unticks")
        << QStringList{"C=" + c} << QStringList{"2024.02.01;Bank anrufen;false"} << QStringList{"C"}
        << QStringList{};
    // Date and mark both differ here; the description Bank alone leads back to C.
    QTest::newRow("date edited") << QStringList{"A=" + a, "C=" + c}
                                 << QStringList{a, "2024.03.01;Bank;false"} << QStringList{"A", "C"}
                                 << QStringList{};
    QTest::newRow("kept fields lost by an edit")
        << QStringList{"A=2024.01.05;Zahnarzt;false;x;y"} << QStringList{a} << QStringList{"A"}
        << QStringList{};
    QTest::newRow("date and description edited in one line: new, and the old one deleted")
        << QStringList{"A=" + a, "C=" + c} << QStringList{a, "2024.03.01;Sparkasse;false"}
        << QStringList{"A", ""} << QStringList{"C"};
    // Nothing says which line belongs to which task, so no pair is guessed: both lines count as
    // new and both tasks as unpaired.
    QTest::newRow("ambiguous: two of one date both edited")
        << QStringList{"A=" + a, "B=" + b}
        << QStringList{"2024.01.05;Zahnarzt anrufen;false", "2024.01.05;Auto waschen;false"}
        << QStringList{"", ""} << QStringList{"A", "B"};
    // The first line shares C's date and the second its description, so neither gets it.
    QTest::newRow("ambiguous: two lines could be one task")
        << QStringList{"C=" + c} << QStringList{"2024.02.01;Post;false", "2024.09.09;Bank;false"}
        << QStringList{"", ""} << QStringList{"C"};
    QTest::newRow("ambiguous: a line could be either of two tasks")
        << QStringList{"A=" + a, "C=" + c} << QStringList{"2024.01.05;Bank;false"}
        << QStringList{""} << QStringList{"A", "C"};
    QTest::newRow("an exact match leaves the edited one alone to pair")
        << QStringList{"A=" + a, "A2=" + a, "B=" + b}
        << QStringList{a, "2024.01.05;Zahnarzt morgen;false", b} << QStringList{"A", "A2", "B"}
        << QStringList{};
    QTest::newRow("Liste Bereinigen: the ticked ones deleted")
        << QStringList{"A=" + a, "T1=2024.01.01;alt;true", "B=" + b, "T2=2024.01.02;älter;true",
                       "T3=" + c}
        << QStringList{a, b} << QStringList{"A", "B"} << QStringList{"T1", "T2", "T3"};
    QTest::newRow("cleared, and a new line of a cleared one's date: taken for it edited")
        << QStringList{"A=" + a, "T=2024.03.03;erledigt;true"}
        << QStringList{a, "2024.03.03;neu;false"} << QStringList{"A", "T"} << QStringList{};
    QTest::newRow("a new line") << QStringList{"A=" + a} << QStringList{a, c}
                                << QStringList{"A", ""} << QStringList{};
    QTest::newRow("every line gone") << QStringList{"A=" + a, "B=" + b} << QStringList{}
                                     << QStringList{} << QStringList{"A", "B"};
    QTest::newRow("nothing kept yet")
        << QStringList{} << QStringList{a, b} << QStringList{"", ""} << QStringList{};
}

void TaskPairingTest::pairLines() {
    QFETCH(QStringList, kept);
    QFETCH(QStringList, now);
    QFETCH(QStringList, uidOfLine);
    QFETCH(QStringList, unpaired);
    const auto p = todo::tasks::pairLines(tasks(kept), lines(now));
    QCOMPARE(p.uidOfLine, uidOfLine);
    QCOMPARE(p.unpaired, unpaired);
}

void TaskPairingTest::pairLinesManyCleared() {
    // 32000 tasks on few dates; every second one ticked and cleared, the rest written back
    // in another order, one of them edited.
    QList<TaskLine> kept;
    QList<Line> now;
    for (int i = 0; i < 32000; ++i) {
        // 28 is even, so i % 28 keeps the parity of i: open tasks fall on odd days, done ones on
        // even days. Task 31998 has 31998 % 28 = 22 and gets 2024.01.23, a date no cleared task
        // has.
        const Line l{QStringLiteral("2024.01.%1").arg(i % 28 + 1, 2, 10, QLatin1Char('0')),
                     QStringLiteral("Aufgabe %1").arg(i), i % 2 == 1, QString()};
        kept += TaskLine{QString::number(i), l};
        if (!l.done) {
            // Prepending reverses the order: now[0] is task 31998, now[1] is 31996, and now[i] is
            // 31998 - 2 * i, which the loop below counts on.
            now.prepend(l);
        }
    }
    now.first().description = QStringLiteral("Aufgabe geändert");  // task 31998
    const auto p = todo::tasks::pairLines(kept, now);
    // The sizes are compared before the loops, since at() must not run past the end; QCOMPARE
    // leaves the test on a mismatch.
    QCOMPARE(p.uidOfLine.size(), 16000);
    // Its date is shared by thousands of tasks, but all of them are found unchanged first:
    // the edited line is left alone with its task.
    QCOMPARE(p.uidOfLine.first(), QStringLiteral("31998"));
    for (qsizetype i = 1; i < now.size(); ++i) {
        QCOMPARE(p.uidOfLine.at(i), QString::number(31998 - 2 * i));
    }
    // The cleared half, in the order of kept: 1, 3 and so on up to 31999.
    QCOMPARE(p.unpaired.size(), 16000);
    for (qsizetype i = 0; i < p.unpaired.size(); ++i) {
        QCOMPARE(p.unpaired.at(i), QString::number(2 * i + 1));
    }
}

void TaskPairingTest::pairFirstSync_data() {
    QTest::addColumn<QStringList>("now");
    QTest::addColumn<QStringList>("server");
    QTest::addColumn<QStringList>("uidOfLine");
    QTest::addColumn<QStringList>("unpaired");

    QTest::newRow("equal date and description, whatever the mark")
        << QStringList{"2024.01.05;Zahnarzt;false", "2024.01.06;Auto;true"}
        << QStringList{"S1=2024.01.06;Auto;false", "S2=2024.01.05;Zahnarzt;false"}
        << QStringList{"S2", "S1"} << QStringList{};
    // February 2024 has 29 days, so its day 31 lies two days past the end: 2 March.
    QTest::newRow("a day the calendar lacks is its rolled-over day")
        << QStringList{"2024.02.31;Monatsende;false"}
        << QStringList{"S=2024.03.02;Monatsende;false"} << QStringList{"S"} << QStringList{};
    // Stricter than pairLines(), where an equal description is enough after a date edit.
    QTest::newRow("same description, other day: not the same")
        << QStringList{"2024.01.05;Zahnarzt;false"} << QStringList{"S=2024.01.12;Zahnarzt;false"}
        << QStringList{""} << QStringList{"S"};
    QTest::newRow("by count: two here, one there")
        << QStringList{"2024.01.05;a;false", "2024.01.05;a;false"}
        << QStringList{"S=2024.01.05;a;false"} << QStringList{"S", ""} << QStringList{};
    // Taken in plain order, the first line would get S1; the equal mark sends it to S2.
    QTest::newRow("equal marks first")
        << QStringList{"2024.01.05;a;true", "2024.01.05;a;false"}
        << QStringList{"S1=2024.01.05;a;false", "S2=2024.01.05;a;true"} << QStringList{"S2", "S1"}
        << QStringList{};
    // "bald" and "später" are no dates, so they are compared as text and differ, which leaves both
    // a lines alone; the two empty dates are equal and pair b with S1.
    QTest::newRow("undated lines by their text") << QStringList{"bald;a;false", ";b;false"}
                                                 << QStringList{"S1=;b;false", "S2=später;a;false"}
                                                 << QStringList{"", "S1"} << QStringList{"S2"};
    QTest::newRow("an empty server list")
        << QStringList{"2024.01.05;a;false"} << QStringList{} << QStringList{""} << QStringList{};
}

void TaskPairingTest::pairFirstSync() {
    QFETCH(QStringList, now);
    QFETCH(QStringList, server);
    QFETCH(QStringList, uidOfLine);
    QFETCH(QStringList, unpaired);
    // The lines come first here and the tasks second, the other way round from pairLines().
    const auto p = todo::tasks::pairFirstSync(lines(now), tasks(server));
    QCOMPARE(p.uidOfLine, uidOfLine);
    QCOMPARE(p.unpaired, unpaired);
}

VM_TEST_CLASS(TaskPairingTest)
