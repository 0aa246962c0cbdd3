/*
 * Drives the entry dialog through simulated clicks, keys, clipboard and window events, then checks
 * its fields, the list window, the saved file and the tray menu. Tests of the dialog alone call
 * Show() and go straight on. Where run() or the list window opens it modally, the steps go through
 * withDialog, because the opening call returns only after the dialog has closed. A failed check
 * inside such a callback leaves just the callback, and the helper's timer then closes the dialog.
 * Expected start dates rest on a current day of 5 March 2004 unless a test sets another.
 */
#include "tst_todo.h"

#include "TodoTestHelpers.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Units.h"
#include "support/Files.h"
#include "support/Input.h"
#include "support/WindowTest.h"
#include "todo/frmTodo.h"
#include "todo/frmTodoNew.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QtTest>

using forms::form;
using testing::click;
using testing::clickRow;
using testing::entries;
using testing::marks;
using testing::readBytes;
using testing::trayStates;
using testing::writeBytes;
using todotest::withDialog;

namespace {

// The dates are deliberately out of order here: the list is expected to show 2004.03.01,
// 2004.04.02, 2004.05.12, so row numbers in the tests follow the sorted list and not this text. In
// sorted order the done marks are true, true, false. The description "Reifen - Winter" contains
// the separator that also stands between date and description in a list row, so a split at the
// wrong place would show up.
const QByteArray kThree(
    "2004.03.01;Zahnarzt anrufen;true\r\n"
    "2004.05.12;Reifen - Winter;false\r\n"
    "2004.04.02;Steuer;true\r\n");

}  // namespace

// The tray string is compared before and after Show(), so the test proves that opening the dialog
// is what turns every position into "-". Month and day are expected with two digits, as in "03"
// and "05", because the captions go into the entry text as they stand and the list order depends
// on equal widths.
void TodoDialogTest::opensWithTodayAndLocksTray() {
    frmTodoNew& d = form<frmTodoNew>();
    QCOMPARE(trayStates(), QStringLiteral("K--IB"));
    d.Show();
    QCOMPARE(d.ui().lblYear->Caption(), QStringLiteral("2004"));
    QCOMPARE(d.ui().lblMonth->Caption(), QStringLiteral("03"));
    QCOMPARE(d.ui().lblDay->Caption(), QStringLiteral("05"));
    QCOMPARE(d.ui().txtDescription->Text(), QString());
    QCOMPARE(trayStates(), QStringLiteral("-----"));

    // Two-digit month and day need no zero.
    click(d.ui().imgExit);
    // The day is changed while the dialog is closed, so the second Show() has to read it afresh.
    // Captions left over from the first opening would still say 2004, 03 and 05.
    m_app->setToday(QDate(2010, 12, 24));
    d.Show();
    QCOMPARE(d.ui().lblYear->Caption(), QStringLiteral("2010"));
    QCOMPARE(d.ui().lblMonth->Caption(), QStringLiteral("12"));
    QCOMPARE(d.ui().lblDay->Caption(), QStringLiteral("24"));
}

// Each row names a stepper, the caption its field starts with, whether the stepper is
// double-clicked, and the caption expected afterwards. The fields step independently: nothing here
// carries from day to month or from month to year, and a day runs from 01 to 31 whatever the month
// is.
void TodoDialogTest::stepping_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<QString>("result");

    QTest::newRow("day up") << "upDay"
                            << "09" << false << "10";
    QTest::newRow("day 31 up") << "upDay"
                               << "31" << false << "01";
    QTest::newRow("day 01 down") << "downDay"
                                 << "01" << false << "31";
    QTest::newRow("day 10 down") << "downDay"
                                 << "10" << false << "09";
    // A double click has to count as two steps. From 30 the first gives 31 and the second wraps to
    // 01; a dialog that took it for a single click would stop at 31.
    QTest::newRow("day 30 double up") << "upDay"
                                      << "30" << true << "01";
    QTest::newRow("day 02 double down") << "downDay"
                                        << "02" << true << "31";
    QTest::newRow("month 12 up") << "upMonth"
                                 << "12" << false << "01";
    QTest::newRow("month 01 down") << "downMonth"
                                   << "01" << false << "12";
    QTest::newRow("month 02 up") << "upMonth"
                                 << "02" << false << "03";
    QTest::newRow("month double up") << "upMonth"
                                     << "11" << true << "01";
    QTest::newRow("year up") << "upYear"
                             << "2004" << false << "2005";
    // Years wrap between 2004 and 2100, so one step up from 2100 gives 2004 and one step down from
    // 2004 gives 2100.
    QTest::newRow("year 2100 up") << "upYear"
                                  << "2100" << false << "2004";
    QTest::newRow("year 2004 down") << "downYear"
                                    << "2004" << false << "2100";
    QTest::newRow("year 2005 down") << "downYear"
                                    << "2005" << false << "2004";
    // A year below the range is not pulled into it on the way up: 2001 becomes 2002. On the way
    // down the lower limit applies at once, so 2001 becomes 2100 and not 2000. Such a year can
    // come from an existing entry that is being edited.
    QTest::newRow("earlier year up") << "upYear"
                                     << "2001" << false << "2002";
    QTest::newRow("earlier year down") << "downYear"
                                       << "2001" << false << "2100";
    QTest::newRow("year double down") << "downYear"
                                      << "2005" << true << "2100";
    // The upper limit has to be tested as "2100 or more". With a test for exactly 2100, a start of
    // 2150 would go on to 2151 and would not come back into the range.
    QTest::newRow("later year up") << "upYear"
                                   << "2150" << false << "2004";
}

// The start value is written straight into the caption, which lets a row begin at a limit without
// clicking its way there. The result also shows that the dialog steps from what the caption says
// at that moment, not from a number remembered since it opened.
void TodoDialogTest::stepping() {
    QFETCH(QString, button);
    QFETCH(QString, start);
    QFETCH(bool, doubleClick);
    QFETCH(QString, result);
    frmTodoNew& d = form<frmTodoNew>();
    d.Show();
    const QMap<QString, QPair<forms::Label*, forms::Label*>> buttons{
        {"upDay", {d.ui().upDay, d.ui().lblDay}},
        {"downDay", {d.ui().downDay, d.ui().lblDay}},
        {"upMonth", {d.ui().upMonth, d.ui().lblMonth}},
        {"downMonth", {d.ui().downMonth, d.ui().lblMonth}},
        {"upYear", {d.ui().upYear, d.ui().lblYear}},
        {"downYear", {d.ui().downYear, d.ui().lblYear}}};
    const auto [stepper, field] = buttons.value(button);
    // QMap::value() returns a pair of null pointers for a name that is not in the table, so a
    // misspelt button in a data row fails here and does not crash on the next line.
    QVERIFY(stepper);
    field->setCaption(start);
    if (doubleClick) {
        testing::doubleClick(stepper);
    } else {
        click(stepper);
    }
    QCOMPARE(field->Caption(), result);
}

// Rows give the keys typed and the text that should remain. Characters outside the permitted set
// are dropped one by one while the typing goes on, so the letters around them close up: "Arzt.
// 12;30" becomes "Arzt 1230". A semicolon has to be kept out because it separates the fields of a
// line in the data file.
void TodoDialogTest::descriptionKeys_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << "Zahnarzt anrufen"
                           << "Zahnarzt anrufen";
    QTest::newRow("full stop and semicolon dropped") << "Arzt. 12;30"
                                                     << "Arzt 1230";
    QTest::newRow("other punctuation dropped") << "ja, nein: ok? ok! (x) \"q\""
                                               << "ja nein ok ok x q";
    QTest::newRow("German letters, minus, underscore")
        << QStringLiteral("ß Ü Ä Ö ü ä ö - _") << QStringLiteral("ß Ü Ä Ö ü ä ö - _");
    // The blank between the two refused characters is itself permitted, so the expected text is
    // "Caf" followed by one blank.
    QTest::newRow("other letters dropped") << QStringLiteral("Café €") << "Caf ";
    // The limit is 40 characters, and the 41st key is refused without disturbing the text already
    // there.
    QTest::newRow("41st character refused")
        << QString(41, QLatin1Char('x')) << QString(40, QLatin1Char('x'));
}

void TodoDialogTest::descriptionKeys() {
    QFETCH(QString, typed);
    QFETCH(QString, text);
    frmTodoNew& d = form<frmTodoNew>();
    d.Show();
    testing::typeText(d.ui().txtDescription->editor(), typed);
    QCOMPARE(d.ui().txtDescription->Text(), text);
}

// Backspace is no permitted character, yet the key filter must let it through or typing errors
// could not be corrected. Two presses take "Arzt" back to "Ar".
void TodoDialogTest::backspacePasses() {
    frmTodoNew& d = form<frmTodoNew>();
    d.Show();
    QTest::keyClicks(d.ui().txtDescription->editor(), QStringLiteral("Arzt"));
    QTest::keyClick(d.ui().txtDescription->editor(), Qt::Key_Backspace);
    QTest::keyClick(d.ui().txtDescription->editor(), Qt::Key_Backspace);
    QCOMPARE(d.ui().txtDescription->Text(), QStringLiteral("Ar"));
}

// Pasted text arrives in one piece and not key by key, so it needs the character filter and the
// length limit applied separately. The rows give the text already in the field, the text inserted
// and the whole field afterwards.
void TodoDialogTest::pastedTextIsFiltered_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("text");

    QTest::newRow("punctuation") << ""
                                 << "Termin: 12.05.; Zahnarzt!"
                                 << "Termin 1205 Zahnarzt";
    // Line breaks vanish without leaving a blank in their place, which joins the pieces into
    // "abcd".
    QTest::newRow("line breaks") << ""
                                 << "a;b\r\nc\nd"
                                 << "abcd";
    QTest::newRow("only 40") << "" << QString(60, QLatin1Char('y'))
                             << QString(40, QLatin1Char('y'));
    // The order of the two steps matters here. With 35 characters present, five more fit.
    // Filtering first removes ";;;" and leaves room for "bbbbb"; cutting to five first would keep
    // ";;;bb" and so add just two letters.
    QTest::newRow("only what still fits")
        << QString(35, QLatin1Char('a')) << ";;;" + QString(10, QLatin1Char('b'))
        << QString(35, QLatin1Char('a')) + "bbbbb";
}

void TodoDialogTest::pastedTextIsFiltered() {
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(QString, text);
    frmTodoNew& d = form<frmTodoNew>();
    d.Show();
    d.ui().txtDescription->setText(before);
    auto* edit = qobject_cast<QLineEdit*>(d.ui().txtDescription->editor());
    QVERIFY(edit);
    // The cursor goes to the end with nothing selected, so the paste is added after the existing
    // text and replaces none of it.
    edit->end(false);
    QApplication::clipboard()->setText(pasted);
    // Reading the clipboard back first separates a clipboard that did not take the text from a
    // filter that gave the wrong result.
    QCOMPARE(QApplication::clipboard()->text(), pasted);
    QTest::keySequence(edit, QKeySequence::Paste);

    QCOMPARE(d.ui().txtDescription->Text(), text);

    // Dropped text takes the same way.
    d.ui().txtDescription->setText(before);
    QMimeData mime;
    mime.setText(pasted);
    // The point lies near the right edge of the field, behind the short texts used here, so the
    // dropped text lands at the end just as the pasted text did.
    const QPoint at(edit->width() - 2, edit->height() / 2);
    // The enter event has to come first. Qt remembers the widget that accepted it and passes the
    // following move and drop events to that widget; a drop sent on its own would not reach the
    // field.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(edit, &enter);
    QDragMoveEvent over(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(edit, &over);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(edit, &drop);
    QCOMPARE(d.ui().txtDescription->Text(), text);
}

// Accepting with an empty description brings up a message and leaves the dialog open, still
// holding the tray lock. The second attempt with two blanks goes through, so the check is for an
// empty text and not for a blank one.
void TodoDialogTest::acceptNeedsDescription() {
    writeBytes(m_app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    withDialog([&] { click(w.ui().lblNew); },
               [&](frmTodoNew& d) {
                   // The reply is laid down before the click because the message appears while
                   // that click is being handled.
                   m_box->answer(forms::vbOK);
                   click(d.ui().imgAdd);
                   QCOMPARE(m_box->shown().size(), 1);
                   QCOMPARE(m_box->shown().first().prompt,
                            QStringLiteral("Bitte alle Felder ausfüllen"));
                   QCOMPARE(m_box->shown().first().buttons, forms::Buttons::OK);
                   QCOMPARE(m_box->shown().first().title, QStringLiteral("Velmarindo"));
                   QVERIFY(d.isLoaded());
                   QCOMPARE(trayStates(), QStringLiteral("-----"));

                   // Blanks alone are a description.
                   QTest::keyClicks(d.ui().txtDescription->editor(), QStringLiteral("  "));
                   click(d.ui().imgAdd);
               });
    // The count is still one, so the second click on imgAdd raised no further message. The row
    // ends in three blanks: one belongs to the separator " - " and two are the description, which
    // the list shows untrimmed.
    QCOMPARE(m_box->shown().size(), 1);
    QVERIFY(entries(w.ui().lstTodo).contains(QStringLiteral("2004.03.05 -   ")));
}

// The dialog on its own, as any caller runs it: the start values in its fields, and what
// it hands back.
void TodoDialogTest::runHandsBackTheEntry_data() {
    // The start entry is always 2001.12.31 with "alt" when one is given. Its day is 31 on purpose,
    // so that the single click on upDay in the test wraps to 01 while month and year stay at 12
    // and 2001.
    QTest::addColumn<bool>("withStart");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QStringList>("shown");   // year, month, day, description when it opened
    QTest::addColumn<QStringList>("result");  // empty: nothing handed back

    QTest::newRow("new, accepted") << false << true << QStringList{"2004", "03", "05", ""}
                                   << QStringList{"2004", "03", "06", "neu"};
    QTest::newRow("edited, accepted") << true << true << QStringList{"2001", "12", "31", "alt"}
                                      << QStringList{"2001", "12", "01", "altneu"};
    QTest::newRow("edited, discarded")
        << true << false << QStringList{"2001", "12", "31", "alt"} << QStringList{};
}

void TodoDialogTest::runHandsBackTheEntry() {
    QFETCH(bool, withStart);
    QFETCH(bool, accept);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, result);
    frmTodoNew& dialog = form<frmTodoNew>();
    std::optional<todo::Entry> start;
    if (withStart) {
        start = todo::Entry{"2001", "12", "31", "alt"};
    }
    // The opening values are collected inside the callback and compared after it. A comparison
    // that failed inside would return before the closing click and leave the dialog waiting for
    // the helper's timer.
    QStringList seen;
    std::optional<todo::Entry> handed;
    withDialog([&] { handed = dialog.run(nullptr, start); },
               [&](frmTodoNew& d) {
                   seen = QStringList{d.ui().lblYear->Caption(), d.ui().lblMonth->Caption(),
                                      d.ui().lblDay->Caption(), d.ui().txtDescription->Text()};
                   QCOMPARE(trayStates(), QStringLiteral("-----"));
                   click(d.ui().upDay);
                   d.ui().txtDescription->SetFocus();
                   // The End key puts the cursor behind the start text, so that "neu" is appended
                   // and gives "altneu". Without it the result would depend on where focusing the
                   // field leaves the cursor.
                   QTest::keyClick(d.ui().txtDescription->editor(), Qt::Key_End);
                   QTest::keyClicks(d.ui().txtDescription->editor(), "neu");
                   click(accept ? d.ui().imgAdd : d.ui().imgExit);
               });
    QCOMPARE(seen, shown);
    // An empty expected list stands for a discarded dialog, so a returned value and a non-empty
    // list have to occur together. The fields are read only when there is a value, since
    // dereferencing an empty optional is undefined.
    QCOMPARE(bool(handed), !result.isEmpty());
    if (handed) {
        QCOMPARE((QStringList{handed->year, handed->month, handed->day, handed->description}),
                 result);
    }
    // The tray menu as the dialog leaves it: unlocked, "Todo-Liste" disabled again.
    QCOMPARE(trayStates(), QStringLiteral("K-EIB"));
    // A new opening starts from today again and hands nothing back when discarded.
    withDialog([&] { handed = dialog.run(nullptr); },
               [&](frmTodoNew& d) {
                   QCOMPARE(d.ui().lblYear->Caption(), QStringLiteral("2004"));
                   QCOMPARE(d.ui().txtDescription->Text(), QString());
                   click(d.ui().imgExit);
               });
    // The variable may still hold the entry from the first run, so this also shows that the second
    // run overwrote it with an empty result.
    QVERIFY(!handed);
}

// Follows a new entry all the way from the list window through the dialog to the file. Three
// things are expected of the list: it sorts the entry in by date, leaves it unticked and raises
// the count to 4. The file is compared after lblEnd has closed the list.
void TodoDialogTest::newThenAccept() {
    writeBytes(m_app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    QCOMPARE(trayStates(), QStringLiteral("K--IB"));
    withDialog([&] { click(w.ui().lblNew); },
               [&](frmTodoNew& d) {
                   QCOMPARE(QApplication::activeModalWidget(), d.window());
                   QCOMPARE(trayStates(), QStringLiteral("-----"));
                   // Four steps take the month from 03 to 07. The double click then takes the day
                   // from 05 to 03, and two single clicks take it to 01.
                   for (int i = 0; i < 4; ++i) {
                       click(d.ui().upMonth);
                   }
                   testing::doubleClick(d.ui().downDay);
                   click(d.ui().downDay);
                   click(d.ui().downDay);
                   QCOMPARE(d.ui().lblMonth->Caption(), QStringLiteral("07"));
                   QCOMPARE(d.ui().lblDay->Caption(), QStringLiteral("01"));
                   QTest::keyClicks(d.ui().txtDescription->editor(),
                                    QStringLiteral("Urlaub buchen."));
                   click(d.ui().imgAdd);
               });
    QCOMPARE(entries(w.ui().lstTodo),
             (QStringList{"2004.03.01 - Zahnarzt anrufen", "2004.04.02 - Steuer",
                          "2004.05.12 - Reifen - Winter", "2004.07.01 - Urlaub buchen"}));
    QCOMPARE(marks(w.ui().lstTodo), (QList<bool>{true, true, false, false}));
    QCOMPARE(w.ui().lblCountEntry->Caption(), QStringLiteral("4"));
    // The third position was "-" before the dialog opened and is "E" after it has closed. The
    // second stays "-" for as long as the list window is open and turns to "T" once lblEnd has
    // closed it, as the last check shows.
    QCOMPARE(trayStates(), QStringLiteral("K-EIB"));

    click(w.ui().lblEnd);
    // The lines are written in list order, not in the order they were read, and the full stop
    // typed after "buchen" is missing because the key filter dropped it. Every line ends in CR LF,
    // the last one too.
    QCOMPARE(readBytes(m_app->dataFile("todo")),
             QByteArray("2004.03.01;Zahnarzt anrufen;true\r\n2004.04.02;Steuer;true\r\n"
                        "2004.05.12;Reifen - Winter;false\r\n2004.07.01;Urlaub buchen;false\r\n"));
    QCOMPARE(trayStates(), QStringLiteral("KTEIB"));
}

// Discarding a new entry must leave the list window alone. The removal before it is answered with
// No, so all three entries are still there when the dialog opens.
void TodoDialogTest::newThenDiscard() {
    writeBytes(m_app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    m_box->answer(forms::vbNo);
    click(w.ui().lblRemove);
    // A marker text in the count label reveals any refresh: recounting would replace it with "3",
    // which could not be told apart from an untouched label.
    w.ui().lblCountEntry->setCaption(QStringLiteral("stale"));
    withDialog([&] { click(w.ui().lblNew); },
               [&](frmTodoNew& d) {
                   QTest::keyClicks(d.ui().txtDescription->editor(), QStringLiteral("verworfen"));
                   click(d.ui().imgExit);
               });
    QCOMPARE(entries(w.ui().lstTodo).size(), 3);
    QCOMPARE(w.ui().lblCountEntry->Caption(), QStringLiteral("stale"));
    QCOMPARE(trayStates(), QStringLiteral("K-EIB"));
}

// The entry being edited is taken out of the list before the dialog opens, and accepting adds it
// again as an entry of its own. It therefore moves to the place its new date calls for: three
// steps down from month 05 give 2004.02.12, which sorts before the other two.
void TodoDialogTest::editThenAccept() {
    writeBytes(m_app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    clickRow(w.ui().lstTodo, 2);  // 2004.05.12 - Reifen - Winter
    QCOMPARE(w.ui().lstTodo->ListIndex(), 2);
    withDialog([&] { click(w.ui().lblEdit); },
               [&](frmTodoNew& d) {
                   QCOMPARE(d.ui().txtDescription->Text(), QStringLiteral("Reifen - Winter"));
                   QCOMPARE(d.ui().lblYear->Caption(), QStringLiteral("2004"));
                   QCOMPARE(d.ui().lblMonth->Caption(), QStringLiteral("05"));
                   QCOMPARE(d.ui().lblDay->Caption(), QStringLiteral("12"));
                   QCOMPARE(entries(w.ui().lstTodo),
                            (QStringList{"2004.03.01 - Zahnarzt anrufen", "2004.04.02 - Steuer"}));
                   QCOMPARE(trayStates(), QStringLiteral("-----"));
                   // With the whole text selected, the first key replaces it; otherwise the new
                   // words would be added to "Reifen - Winter".
                   d.ui().txtDescription->selectAll();
                   QTest::keyClicks(d.ui().txtDescription->editor(),
                                    QStringLiteral("Sommerreifen"));
                   click(d.ui().downMonth);
                   click(d.ui().downMonth);
                   click(d.ui().downMonth);
                   click(d.ui().imgAdd);
               });
    QCOMPARE(entries(w.ui().lstTodo),
             (QStringList{"2004.02.12 - Sommerreifen", "2004.03.01 - Zahnarzt anrufen",
                          "2004.04.02 - Steuer"}));
    QCOMPARE(marks(w.ui().lstTodo), (QList<bool>{false, true, true}));
    QCOMPARE(w.ui().lblCountEntry->Caption(), QStringLiteral("3"));
    QCOMPARE(trayStates(), QStringLiteral("K-EIB"));
}

// Fields behind the third have no control in the dialog, so they have to be carried past it and
// joined to the changed entry. The line keeps ";Praxis;12 Uhr" while the description changes and
// the done mark falls from TRUE to false.
void TodoDialogTest::editKeepsFieldsPastTheThird() {
    writeBytes(m_app->dataFile("todo"), "2004.03.01;Zahnarzt;TRUE;Praxis;12 Uhr\r\n");
    frmTodo& w = form<frmTodo>();
    w.Show();
    withDialog([&] { click(w.ui().lblEdit); },
               [&](frmTodoNew& d) {
                   d.ui().txtDescription->selectAll();
                   QTest::keyClicks(d.ui().txtDescription->editor(), QStringLiteral("Arzt"));
                   click(d.ui().imgAdd);
               });
    click(w.ui().lblEnd);
    QCOMPARE(readBytes(m_app->dataFile("todo")),
             QByteArray("2004.03.01;Arzt;false;Praxis;12 Uhr\r\n"));
}

// Accepting without any change still clears the mark, because the entry comes back as a new,
// unticked one. The marks go from true, true, false to false, true, false.
void TodoDialogTest::editDropsDoneMark() {
    writeBytes(m_app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    QCOMPARE(w.ui().lstTodo->ListIndex(), 0);  // 2004.03.01, ticked
    withDialog([&] { click(w.ui().lblEdit); }, [&](frmTodoNew& d) { click(d.ui().imgAdd); });
    QCOMPARE(entries(w.ui().lstTodo),
             (QStringList{"2004.03.01 - Zahnarzt anrufen", "2004.04.02 - Steuer",
                          "2004.05.12 - Reifen - Winter"}));
    QCOMPARE(marks(w.ui().lstTodo), (QList<bool>{false, true, false}));
}

// The entry left the list when the dialog opened, and discarding does not put it back. Row 1 is
// "2004.04.02 - Steuer", so two entries remain. The count label is not renewed on this path and
// keeps showing 3.
void TodoDialogTest::editThenDiscardRemovesEntry() {
    writeBytes(m_app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    clickRow(w.ui().lstTodo, 1);
    withDialog([&] { click(w.ui().lblEdit); }, [&](frmTodoNew& d) { click(d.ui().imgExit); });
    QCOMPARE(entries(w.ui().lstTodo),
             (QStringList{"2004.03.01 - Zahnarzt anrufen", "2004.05.12 - Reifen - Winter"}));
    QCOMPARE(w.ui().lblCountEntry->Caption(), QStringLiteral("3"));
    QCOMPARE(trayStates(), QStringLiteral("K-EIB"));
}

// A list index of -1 means that no row is selected. The click is made directly and not through
// withDialog, which would report a failure when no dialog opens. The unchanged tray string
// confirms that the dialog was not opened for a moment either.
void TodoDialogTest::editWithoutSelectionDoesNothing() {
    writeBytes(m_app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    w.ui().lstTodo->setListIndex(-1);
    click(w.ui().lblEdit);
    QVERIFY(!form<frmTodoNew>().isLoaded());
    QCOMPARE(entries(w.ui().lstTodo).size(), 3);
    QCOMPARE(trayStates(), QStringLiteral("K--IB"));
}

// Closing the window from outside has to end the modal loop just as imgExit does: nothing is added
// and the tray menu is unlocked again.
void TodoDialogTest::desktopCloseDiscards() {
    writeBytes(m_app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    withDialog([&] { click(w.ui().lblNew); }, [&](frmTodoNew& d) { d.window()->close(); });
    QCOMPARE(entries(w.ui().lstTodo).size(), 3);
    QCOMPARE(trayStates(), QStringLiteral("K-EIB"));
}

// Positions and sizes are given in twips, 1440 to the inch, with each QRect holding left, top,
// width and height. The date captions are those of a dialog freshly opened on 5 March 2004.
void TodoDialogTest::layout_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tooltip");

    QTest::newRow("lblTitle") << "lblTitle" << QRect(120, 120, 1815, 375) << "ToDo Eintrag"
                              << "";
    QTest::newRow("imgAdd") << "imgAdd" << QRect(3480, 120, 270, 270) << ""
                            << QStringLiteral("Eintrag übernehmen");
    QTest::newRow("imgExit") << "imgExit" << QRect(3720, 120, 270, 270) << ""
                             << "Eintrag verwerfen";
    QTest::newRow("lbl(0)") << "lbl0" << QRect(120, 480, 1215, 255) << "Beschreibung:"
                            << "";
    QTest::newRow("txtDescription") << "txtDescription" << QRect(120, 720, 3855, 285) << ""
                                    << "Beschreibung des Eintrages";
    QTest::newRow("lbl(1)") << "lbl1" << QRect(120, 1080, 975, 255) << "erledigen bis:"
                            << "";
    QTest::newRow("lblYear") << "lblYear" << QRect(1320, 1080, 495, 285) << "2004"
                             << "Jahr";
    // Neighbouring date controls overlap by 15 twips: lblYear ends at 1320 + 495 = 1815, while
    // this one starts at 1800. Moving or widening one of them means checking the next.
    QTest::newRow("downYear") << "downYear" << QRect(1800, 1080, 255, 285) << "<"
                              << "Jahr - 1";
    QTest::newRow("upYear") << "upYear" << QRect(2040, 1080, 255, 285) << ">"
                            << "Jahr + 1";
    QTest::newRow("lbl(2)") << "lbl2" << QRect(2280, 1080, 135, 255) << "-"
                            << "";
    QTest::newRow("lblMonth") << "lblMonth" << QRect(2400, 1080, 255, 285) << "03"
                              << "Monat";
    QTest::newRow("downMonth") << "downMonth" << QRect(2640, 1080, 255, 285) << "<"
                               << "Monat - 1";
    QTest::newRow("upMonth") << "upMonth" << QRect(2880, 1080, 255, 285) << ">"
                             << "Monat + 1";
    QTest::newRow("lbl(3)") << "lbl3" << QRect(3120, 1080, 135, 255) << "-"
                            << "";
    QTest::newRow("lblDay") << "lblDay" << QRect(3240, 1080, 255, 285) << "05"
                            << "Tag";
    QTest::newRow("downDay") << "downDay" << QRect(3480, 1080, 255, 285) << "<"
                             << "Tag - 1";
    QTest::newRow("upDay") << "upDay" << QRect(3720, 1080, 255, 285) << ">"
                           << "Tag + 1";
}

void TodoDialogTest::layout() {
    QFETCH(QString, control);
    QFETCH(QRect, twips);
    QFETCH(QString, caption);
    QFETCH(QString, tooltip);
    frmTodoNew& d = form<frmTodoNew>();
    d.Show();
    const QMap<QString, QWidget*> controls{
        {"lblTitle", d.ui().lblTitle},   {"imgAdd", d.ui().imgAdd},
        {"imgExit", d.ui().imgExit},     {"lbl0", d.ui().lbl[0]},
        {"lbl1", d.ui().lbl[1]},         {"lbl2", d.ui().lbl[2]},
        {"lbl3", d.ui().lbl[3]},         {"txtDescription", d.ui().txtDescription},
        {"lblYear", d.ui().lblYear},     {"downYear", d.ui().downYear},
        {"upYear", d.ui().upYear},       {"lblMonth", d.ui().lblMonth},
        {"downMonth", d.ui().downMonth}, {"upMonth", d.ui().upMonth},
        {"lblDay", d.ui().lblDay},       {"downDay", d.ui().downDay},
        {"upDay", d.ui().upDay}};
    QWidget* c = controls.value(control);
    QVERIFY(c);
    // The expected rectangle goes through the same conversion unit as the rest of the forms code,
    // so the table can stay in twips whatever number of pixels they come to.
    QCOMPARE(c->geometry(), forms::twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    // Controls of other kinds, such as the text box, have no caption to compare, and their empty
    // caption column is passed over.
    if (auto* label = qobject_cast<forms::Label*>(c)) {
        QCOMPARE(label->Caption(), caption);
    }
    QCOMPARE(c->toolTip(), tooltip);
    QCOMPARE(d.window()->size(), QSize(forms::twipsToPixels(4095), forms::twipsToPixels(1455)));
    QCOMPARE(d.ui().txtDescription->MaxLength(), 40);
}

VM_TEST_CLASS(TodoDialogTest)
