#include "tst_todo.h"

#include "TodoTestHelpers.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Units.h"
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

const QByteArray kThree(
    "2004.03.01;Zahnarzt anrufen;true\r\n"
    "2004.05.12;Reifen - Winter;false\r\n"
    "2004.04.02;Steuer;true\r\n");

}  // namespace

void TodoDialogTest::opensWithTodayAndLocksTray() {
    frmTodoNew& d = form<frmTodoNew>();
    QCOMPARE(trayStates(), QStringLiteral("K--IB"));
    d.Show();
    QCOMPARE(d.lblYear->Caption(), QStringLiteral("2004"));
    QCOMPARE(d.lblMonth->Caption(), QStringLiteral("03"));
    QCOMPARE(d.lblDay->Caption(), QStringLiteral("05"));
    QCOMPARE(d.txtDescription->Text(), QString());
    QCOMPARE(trayStates(), QStringLiteral("-----"));

    // Two-digit month and day need no zero.
    click(d.imgExit);
    app->setToday(QDate(2010, 12, 24));
    d.Show();
    QCOMPARE(d.lblYear->Caption(), QStringLiteral("2010"));
    QCOMPARE(d.lblMonth->Caption(), QStringLiteral("12"));
    QCOMPARE(d.lblDay->Caption(), QStringLiteral("24"));
}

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
    QTest::newRow("year 2100 up") << "upYear"
                                  << "2100" << false << "2004";
    QTest::newRow("year 2004 down") << "downYear"
                                    << "2004" << false << "2100";
    QTest::newRow("year 2005 down") << "downYear"
                                    << "2005" << false << "2004";
    QTest::newRow("earlier year up") << "upYear"
                                     << "2001" << false << "2002";
    QTest::newRow("earlier year down") << "downYear"
                                       << "2001" << false << "2100";
    QTest::newRow("year double down") << "downYear"
                                      << "2005" << true << "2100";
    QTest::newRow("later year up") << "upYear"
                                   << "2150" << false << "2004";
}

void TodoDialogTest::stepping() {
    QFETCH(QString, button);
    QFETCH(QString, start);
    QFETCH(bool, doubleClick);
    QFETCH(QString, result);
    frmTodoNew& d = form<frmTodoNew>();
    d.Show();
    const QMap<QString, QPair<forms::Label*, forms::Label*>> buttons{
        {"upDay", {d.upDay, d.lblDay}},       {"downDay", {d.downDay, d.lblDay}},
        {"upMonth", {d.upMonth, d.lblMonth}}, {"downMonth", {d.downMonth, d.lblMonth}},
        {"upYear", {d.upYear, d.lblYear}},    {"downYear", {d.downYear, d.lblYear}}};
    const auto [stepper, field] = buttons.value(button);
    QVERIFY(stepper);
    field->setCaption(start);
    if (doubleClick) {
        testing::doubleClick(stepper);
    } else {
        click(stepper);
    }
    QCOMPARE(field->Caption(), result);
}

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
    QTest::newRow("other letters dropped") << QStringLiteral("Café €") << "Caf ";
    QTest::newRow("41st character refused")
        << QString(41, QLatin1Char('x')) << QString(40, QLatin1Char('x'));
}

void TodoDialogTest::descriptionKeys() {
    QFETCH(QString, typed);
    QFETCH(QString, text);
    frmTodoNew& d = form<frmTodoNew>();
    d.Show();
    testing::typeText(d.txtDescription->editor(), typed);
    QCOMPARE(d.txtDescription->Text(), text);
}

void TodoDialogTest::backspacePasses() {
    frmTodoNew& d = form<frmTodoNew>();
    d.Show();
    QTest::keyClicks(d.txtDescription->editor(), QStringLiteral("Arzt"));
    QTest::keyClick(d.txtDescription->editor(), Qt::Key_Backspace);
    QTest::keyClick(d.txtDescription->editor(), Qt::Key_Backspace);
    QCOMPARE(d.txtDescription->Text(), QStringLiteral("Ar"));
}

void TodoDialogTest::pastedTextIsFiltered_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("text");

    QTest::newRow("punctuation") << ""
                                 << "Termin: 12.05.; Zahnarzt!"
                                 << "Termin 1205 Zahnarzt";
    QTest::newRow("line breaks") << ""
                                 << "a;b\r\nc\nd"
                                 << "abcd";
    QTest::newRow("only 40") << "" << QString(60, QLatin1Char('y'))
                             << QString(40, QLatin1Char('y'));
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
    d.txtDescription->setText(before);
    auto* edit = qobject_cast<QLineEdit*>(d.txtDescription->editor());
    QVERIFY(edit);
    edit->end(false);
    QApplication::clipboard()->setText(pasted);
    QCOMPARE(QApplication::clipboard()->text(), pasted);
    QTest::keySequence(edit, QKeySequence::Paste);

    QCOMPARE(d.txtDescription->Text(), text);

    // Dropped text takes the same way.
    d.txtDescription->setText(before);
    QMimeData mime;
    mime.setText(pasted);
    const QPoint at(edit->width() - 2, edit->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(edit, &enter);
    QDragMoveEvent over(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(edit, &over);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(edit, &drop);
    QCOMPARE(d.txtDescription->Text(), text);
}

void TodoDialogTest::acceptNeedsDescription() {
    writeBytes(app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    withDialog([&] { click(w.lblNew); },
               [&](frmTodoNew& d) {
                   box->answer(forms::vbOK);
                   click(d.imgAdd);
                   QCOMPARE(box->shown().size(), 1);
                   QCOMPARE(box->shown().first().prompt,
                            QStringLiteral("Bitte alle Felder ausfüllen"));
                   QCOMPARE(box->shown().first().buttons, forms::Buttons::OK);
                   QCOMPARE(box->shown().first().title, QStringLiteral("Velmarindo"));
                   QVERIFY(d.isLoaded());
                   QCOMPARE(trayStates(), QStringLiteral("-----"));

                   // Blanks alone are a description.
                   QTest::keyClicks(d.txtDescription->editor(), QStringLiteral("  "));
                   click(d.imgAdd);
               });
    QCOMPARE(box->shown().size(), 1);
    QVERIFY(entries(w.lstTodo).contains(QStringLiteral("2004.03.05 -   ")));
}

void TodoDialogTest::newThenAccept() {
    writeBytes(app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    QCOMPARE(trayStates(), QStringLiteral("K--IB"));
    withDialog([&] { click(w.lblNew); },
               [&](frmTodoNew& d) {
                   QCOMPARE(QApplication::activeModalWidget(), d.window());
                   QCOMPARE(trayStates(), QStringLiteral("-----"));
                   for (int i = 0; i < 4; ++i) {
                       click(d.upMonth);
                   }
                   testing::doubleClick(d.downDay);
                   click(d.downDay);
                   click(d.downDay);
                   QCOMPARE(d.lblMonth->Caption(), QStringLiteral("07"));
                   QCOMPARE(d.lblDay->Caption(), QStringLiteral("01"));
                   QTest::keyClicks(d.txtDescription->editor(), QStringLiteral("Urlaub buchen."));
                   click(d.imgAdd);
               });
    QCOMPARE(entries(w.lstTodo),
             (QStringList{"2004.03.01 - Zahnarzt anrufen", "2004.04.02 - Steuer",
                          "2004.05.12 - Reifen - Winter", "2004.07.01 - Urlaub buchen"}));
    QCOMPARE(marks(w.lstTodo), (QList<bool>{true, true, false, false}));
    QCOMPARE(w.lblCountEntry->Caption(), QStringLiteral("4"));
    QCOMPARE(trayStates(), QStringLiteral("K-EIB"));

    click(w.lblEnd);
    QCOMPARE(readBytes(app->dataFile("todo")),
             QByteArray("2004.03.01;Zahnarzt anrufen;true\r\n2004.04.02;Steuer;true\r\n"
                        "2004.05.12;Reifen - Winter;false\r\n2004.07.01;Urlaub buchen;false\r\n"));
    QCOMPARE(trayStates(), QStringLiteral("KTEIB"));
}

void TodoDialogTest::newThenDiscard() {
    writeBytes(app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    box->answer(forms::vbNo);
    click(w.lblRemove);
    w.lblCountEntry->setCaption(QStringLiteral("stale"));
    withDialog([&] { click(w.lblNew); },
               [&](frmTodoNew& d) {
                   QTest::keyClicks(d.txtDescription->editor(), QStringLiteral("verworfen"));
                   click(d.imgExit);
               });
    QCOMPARE(entries(w.lstTodo).size(), 3);
    QCOMPARE(w.lblCountEntry->Caption(), QStringLiteral("stale"));
    QCOMPARE(trayStates(), QStringLiteral("K-EIB"));
}

void TodoDialogTest::editThenAccept() {
    writeBytes(app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    clickRow(w.lstTodo, 2);  // 2004.05.12 - Reifen - Winter
    QCOMPARE(w.lstTodo->ListIndex(), 2);
    withDialog([&] { click(w.lblEdit); },
               [&](frmTodoNew& d) {
                   QCOMPARE(d.txtDescription->Text(), QStringLiteral("Reifen - Winter"));
                   QCOMPARE(d.lblYear->Caption(), QStringLiteral("2004"));
                   QCOMPARE(d.lblMonth->Caption(), QStringLiteral("05"));
                   QCOMPARE(d.lblDay->Caption(), QStringLiteral("12"));
                   QCOMPARE(entries(w.lstTodo),
                            (QStringList{"2004.03.01 - Zahnarzt anrufen", "2004.04.02 - Steuer"}));
                   QCOMPARE(trayStates(), QStringLiteral("-----"));
                   d.txtDescription->selectAll();
                   QTest::keyClicks(d.txtDescription->editor(), QStringLiteral("Sommerreifen"));
                   click(d.downMonth);
                   click(d.downMonth);
                   click(d.downMonth);
                   click(d.imgAdd);
               });
    QCOMPARE(entries(w.lstTodo),
             (QStringList{"2004.02.12 - Sommerreifen", "2004.03.01 - Zahnarzt anrufen",
                          "2004.04.02 - Steuer"}));
    QCOMPARE(marks(w.lstTodo), (QList<bool>{false, true, true}));
    QCOMPARE(w.lblCountEntry->Caption(), QStringLiteral("3"));
    QCOMPARE(trayStates(), QStringLiteral("K-EIB"));
}

void TodoDialogTest::editDropsDoneMark() {
    writeBytes(app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    QCOMPARE(w.lstTodo->ListIndex(), 0);  // 2004.03.01, ticked
    withDialog([&] { click(w.lblEdit); }, [&](frmTodoNew& d) { click(d.imgAdd); });
    QCOMPARE(entries(w.lstTodo),
             (QStringList{"2004.03.01 - Zahnarzt anrufen", "2004.04.02 - Steuer",
                          "2004.05.12 - Reifen - Winter"}));
    QCOMPARE(marks(w.lstTodo), (QList<bool>{false, true, false}));
}

void TodoDialogTest::editThenDiscardRemovesEntry() {
    writeBytes(app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    clickRow(w.lstTodo, 1);
    withDialog([&] { click(w.lblEdit); }, [&](frmTodoNew& d) { click(d.imgExit); });
    QCOMPARE(entries(w.lstTodo),
             (QStringList{"2004.03.01 - Zahnarzt anrufen", "2004.05.12 - Reifen - Winter"}));
    QCOMPARE(w.lblCountEntry->Caption(), QStringLiteral("3"));
    QCOMPARE(trayStates(), QStringLiteral("K-EIB"));
}

void TodoDialogTest::editWithoutSelectionDoesNothing() {
    writeBytes(app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    w.lstTodo->setListIndex(-1);
    click(w.lblEdit);
    QVERIFY(!form<frmTodoNew>().isLoaded());
    QCOMPARE(entries(w.lstTodo).size(), 3);
    QCOMPARE(trayStates(), QStringLiteral("K--IB"));
}

void TodoDialogTest::desktopCloseDiscards() {
    writeBytes(app->dataFile("todo"), kThree);
    frmTodo& w = form<frmTodo>();
    w.Show();
    withDialog([&] { click(w.lblNew); }, [&](frmTodoNew& d) { d.window()->close(); });
    QCOMPARE(entries(w.lstTodo).size(), 3);
    QCOMPARE(trayStates(), QStringLiteral("K-EIB"));
}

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
        {"lblTitle", d.lblTitle},   {"imgAdd", d.imgAdd},
        {"imgExit", d.imgExit},     {"lbl0", d.lbl[0]},
        {"lbl1", d.lbl[1]},         {"lbl2", d.lbl[2]},
        {"lbl3", d.lbl[3]},         {"txtDescription", d.txtDescription},
        {"lblYear", d.lblYear},     {"downYear", d.downYear},
        {"upYear", d.upYear},       {"lblMonth", d.lblMonth},
        {"downMonth", d.downMonth}, {"upMonth", d.upMonth},
        {"lblDay", d.lblDay},       {"downDay", d.downDay},
        {"upDay", d.upDay}};
    QWidget* c = controls.value(control);
    QVERIFY(c);
    QCOMPARE(c->geometry(), forms::twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    if (auto* label = qobject_cast<forms::Label*>(c)) {
        QCOMPARE(label->Caption(), caption);
    }
    QCOMPARE(c->toolTip(), tooltip);
    QCOMPARE(d.window()->size(), QSize(forms::twipsToPixels(4095), forms::twipsToPixels(1455)));
    QCOMPARE(d.txtDescription->MaxLength(), 40);
}

VM_TEST_CLASS(TodoDialogTest)
