/*
 * Drives the contacts window with simulated clicks and typing, then compares what it shows with
 * what separate reads find in the database file. The fixture methods at the top prepare that file
 * and open the window; the tests after them work mostly in pairs, a data function filling a table
 * and a body run once per row. Message boxes are scripted: an answer has to be queued on m_box
 * before the click that raises the box, in the order the boxes appear, and m_box keeps a growing
 * record of what was shown. Tests that involve another program write to the same file through
 * exec() or a second connection while the window is open.
 */
#include "ContactsFixture.h"
#include "tst_contacts.h"

#include "contacts/window/frmContacts.h"
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Menu.h"
#include "platform/forms/MessageBox.h"
#include "platform/shell/ShellExecute.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "ui/TrayMenu.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QtTest>

#include <functional>
#include <utility>

using namespace contactsfixture;

namespace {

// Tests keep the returned reference across closing and reopening: closingDropsInput() goes on
// using it after a click on imgExit and a second open(). That works only as long as
// forms::form<frmContacts>() hands out the same object each time.
frmContacts& contacts() {
    return forms::form<frmContacts>();
}

// The mode as the captions carry it.
QString mode(frmContacts& w) {
    // Each label has just two captions, so no single one tells the three modes apart: "Neu" stands
    // on lblNew in browse and in edit, and "Abbrechen" on lblDelete in new and in edit. All three
    // have to match before a mode is named, so a window that changed only some of its captions
    // counts as being in none of them.
    const QString n = w.ui().lblNew->Caption(), e = w.ui().lblEdit->Caption(),
                  d = w.ui().lblDelete->Caption();
    if (n == QStringLiteral("Neu") && e == QStringLiteral("Bearbeiten") &&
        d == QStringLiteral("Löschen"))
        return QStringLiteral("browse");
    if (n == QStringLiteral("Übernehmen") && e == QStringLiteral("Bearbeiten") &&
        d == QStringLiteral("Abbrechen"))
        return QStringLiteral("new");
    if (n == QStringLiteral("Neu") && e == QStringLiteral("Übernehmen") &&
        d == QStringLiteral("Abbrechen"))
        return QStringLiteral("edit");
    // A combination that fits no mode comes back as the raw captions, for example
    // "Neu|Übernehmen|Löschen". It equals none of the mode names, so the comparison in the test
    // fails and its output shows which label is out of step.
    return n + '|' + e + '|' + d;
}

// Replaces the content in two steps: the old text is removed in code, then the new one is typed
// into the inner editor, so that it takes the path of user input. An empty text just leaves the
// field emptied, which the step "last:" in transitions() relies on. The focus is not set here, so
// a test that depends on it has to move it itself.
void retype(forms::TextBox* field, const QString& text) {
    field->setText(QString());
    typeText(field->editor(), text);
}

// Looks the field up by object name at any depth below the window, so fields of the internet page
// are found as well as those of the address page. An unknown name gives null; storedForms() and
// untouchedFieldsStoredAsRead() check for that because their names come from table text.
forms::TextBox* fieldNamed(frmContacts& w, const QString& name) {
    return w.window()->findChild<forms::TextBox*>(name);
}

// Counts in the file and not in the window's list, so a filter or a stale list cannot influence
// the number. value(0) yields an invalid variant when the result is empty, and that converts to 0.
int rowCount(const QString& path) {
    return column(path, QStringLiteral("select count(*) from contacts")).value(0).toInt();
}

// The two warnings word for word. transitions() uses them in two ways: as the expected prompt, and
// to recognise the rows in which a box with a single OK button has to be answered. A change to the
// window's wording therefore has to be made here too.
const QString kNames = QStringLiteral("Bitte Vorname und Name eingeben.");
const QString kDuplicate =
    QStringLiteral("Ein Kontakt mit diesem Vor- und Nachnamen existiert schon.");

}  // namespace

// ---- The fixture ----

void WindowFixture::setUpCase() {
    // The base has to be set up first, because database() takes its path from m_app, which belongs
    // to the base. The database is made afterwards, before a test can open the window.
    WindowTest::init();
    makeDatabase(database());
}

// The init and cleanup slots of the derived test classes forward to setUpCase() and to this
// method. The base's cleanup is called by its qualified name because those classes declare a
// cleanup() of their own.
void WindowFixture::tearDownCase() {
    WindowTest::cleanup();
}

QString WindowFixture::database() const {
    return m_app->dataFile(QStringLiteral("database"));
}

// The tests lean on several properties of these rows. They are inserted in the order Anna, Bernd,
// Max, Ömer, so in an empty table with counting keys Ömer gets key 4. Anna is the entry shown
// first and Bernd stands at index 1. Each city differs from the others, so a city alone identifies
// a row, and category 2 is shared by Bernd and Max, which gives a filter on "Familie" two hits.
void WindowFixture::standardContacts() {
    Row anna = person(QStringLiteral("Anna"), QStringLiteral("Schmidt"), 1);
    anna.city = QStringLiteral("Aachen");
    insert(database(), anna);
    Row bernd = person(QStringLiteral("Bernd"), QStringLiteral("Becker"), 2);
    bernd.city = QStringLiteral("Bonn");
    insert(database(), bernd);
    Row max = person(QStringLiteral("Max"), QStringLiteral("Müller"), 2);
    max.city = QStringLiteral("Mainz");
    insert(database(), max);
    Row oemer = person(QStringLiteral("Ömer"), QStringLiteral("Öztürk"), 3);
    oemer.city = QStringLiteral("Offenbach");
    insert(database(), oemer);
}

// Does not check whether loading worked. failureReasons() expects a refused load and therefore
// calls Show() itself and looks at isLoaded() afterwards.
frmContacts& WindowFixture::open() {
    contacts().Show();
    return contacts();
}

// ---- Modes ----

void EditingTest::modes_data() {
    // The clicks that lead into the state, separated by commas. "delete" names the label
    // lblDelete, which cancels once New or Edit has been entered, so "new,delete" means enter New
    // and drop it again.
    QTest::addColumn<QString>("enter");
    QTest::addColumn<QStringList>("captions");  // lblNew, lblEdit, lblDelete
    QTest::addColumn<QList<bool>>("buttons");   // their enabled states
    QTest::addColumn<bool>("fields");
    QTest::addColumn<bool>("browsing");  // list, filter, letters
    QTest::addColumn<bool>("arrows");    // the six birthdate buttons

    // A plain literal streamed into a row is stored as a QString, so it fits a column declared as
    // QString. The empty first value means no click at all: this row describes the window just as
    // it opens.
    QTest::newRow("browse") << "" << QStringList{"Neu", "Bearbeiten", "Löschen"}
                            << QList<bool>{true, true, true} << false << true << false;
    QTest::newRow("new") << "new" << QStringList{"Übernehmen", "Bearbeiten", "Abbrechen"}
                         << QList<bool>{true, false, true} << true << false << true;
    QTest::newRow("edit") << "edit" << QStringList{"Neu", "Übernehmen", "Abbrechen"}
                          << QList<bool>{false, true, true} << true << false << true;
    // The two cancelled rows expect exactly the values of the browse row. Leaving a mode has to
    // bring back the enabled states as well as the captions; otherwise the list or a button would
    // stay dead after a cancel.
    QTest::newRow("new cancelled") << "new,delete" << QStringList{"Neu", "Bearbeiten", "Löschen"}
                                   << QList<bool>{true, true, true} << false << true << false;
    QTest::newRow("edit cancelled") << "edit,delete" << QStringList{"Neu", "Bearbeiten", "Löschen"}
                                    << QList<bool>{true, true, true} << false << true << false;
}

void EditingTest::modes() {
    QFETCH(QString, enter);
    QFETCH(QStringList, captions);
    QFETCH(QList<bool>, buttons);
    QFETCH(bool, fields);
    QFETCH(bool, browsing);
    QFETCH(bool, arrows);

    standardContacts();
    frmContacts& w = open();
    // Skipping empty parts turns the empty string into no steps. Without it the split would return
    // one empty part, and the check below would reject it as an unknown step. "edit,delete" gives
    // two clicks, first lblEdit and then lblDelete.
    for (const QString& step : enter.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QVERIFY2(step == QLatin1String("new") || step == QLatin1String("edit") ||
                     step == QLatin1String("delete"),
                 qPrintable(QStringLiteral("unknown step \"%1\"").arg(step)));
        click(step == QLatin1String("new")    ? w.ui().lblNew
              : step == QLatin1String("edit") ? w.ui().lblEdit
                                              : w.ui().lblDelete);
    }

    // The outer parentheses are needed because the preprocessor does not treat braces as grouping:
    // the commas in the list would otherwise split it into several macro arguments. The order New,
    // Edit, Delete has to agree with the order used in modes_data().
    QCOMPARE((QStringList{w.ui().lblNew->Caption(), w.ui().lblEdit->Caption(),
                          w.ui().lblDelete->Caption()}),
             captions);
    QCOMPARE((QList<bool>{w.ui().lblNew->isEnabled(), w.ui().lblEdit->isEnabled(),
                          w.ui().lblDelete->isEnabled()}),
             buttons);
    // The search covers both pages. The fixed number guards the loop after it, which would also
    // pass if no field or only some were found. Adding a text box to the window, or removing one,
    // means changing the 22.
    const auto texts = w.window()->findChildren<forms::TextBox*>();
    QCOMPARE(texts.size(), 22);
    for (forms::TextBox* t : texts)
        QVERIFY2(t->isReadOnly() == !fields, qPrintable(t->objectName()));
    QCOMPARE(w.ui().cboCategory->isEnabled(), fields);
    QCOMPARE(w.ui().lstAllContacts->isEnabled(), browsing);
    QCOMPARE(w.ui().cboShowCategory->isEnabled(), browsing);
    for (forms::Label* l : w.ui().lblLetter) QCOMPARE(l->isEnabled(), browsing);
    for (forms::Label* l : {w.ui().lblUpDay, w.ui().lblDownDay, w.ui().lblUpMonth,
                            w.ui().lblDownMonth, w.ui().lblUpYear, w.ui().lblDownYear})
        QCOMPARE(l->isEnabled(), arrows);
    // The page switch and the close image are not the mode's.
    QVERIFY(w.ui().lblInternet->isEnabled());
    QVERIFY(w.ui().imgExit->isEnabled());
    // Clicked in whichever mode the row ended in, so the page switch is proved to work while New
    // or Edit is active too. The address fields are hidden from here on, but their texts can still
    // be read.
    click(w.ui().lblInternet);
    QVERIFY(w.ui().frInternet->isVisible());
    // Matches the row "new" alone, not "new,delete". New fills in a country and a category and
    // empties the names, while the list behind it stays as it was: four contacts in the snapshot
    // and the first entry still selected.
    if (enter == QLatin1String("new")) {
        QCOMPARE(w.ui().txtCountry->Text(), QStringLiteral("Deutschland"));
        QCOMPARE(w.ui().cboCategory->Text(), QStringLiteral("allgemein"));
        QVERIFY(w.ui().txtFirstname->Text().isEmpty());
        QCOMPARE(w.listSnapshot.size(), 4);
        QCOMPARE(w.ui().lstAllContacts->ListIndex(), 0);
    }
    // Nothing was selected by hand, so the first entry, Anna, is the one being edited.
    // oldFirstname and oldLastname hold her names as they were when the mode was entered, next to
    // the fields that the user may now change.
    if (enter == QLatin1String("edit")) {
        QCOMPARE(w.ui().txtFirstname->Text(), QStringLiteral("Anna"));
        QCOMPARE(w.oldFirstname, QStringLiteral("Anna"));
        QCOMPARE(w.oldLastname, QStringLiteral("Schmidt"));
    }
    QVERIFY(m_box->shown().isEmpty());
}

// Each row is a small script. "setup" is empty or a letter filter such as "letter:m"; "steps" are
// the actions, with an argument after a colon where one is needed; "rows" is the number of
// contacts in the file at the end. An empty "message" demands that no box appeared, while an empty
// "focus" means that the focus is not checked.
void EditingTest::transitions_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("shown");  // first|last name in the fields afterwards
    QTest::addColumn<QString>("focus");  // the field that has the focus, when it matters

    // The names in the question are joined by a no-break space, as they are in a list entry. An
    // ordinary blank here would look the same in the output of a failed comparison and still not
    // match.
    const QString question = QStringLiteral("Kontakt ''Anna") + QChar(0x00A0) +
                             QStringLiteral("Schmidt'' wirklich löschen?");

    QTest::newRow("browse: Neu") << "" << QStringList{"new"} << "new"
                                 << "" << 4 << "|"
                                 << "txtFirstname";
    QTest::newRow("new: names empty")
        << "" << QStringList{"new", "new"} << "new" << kNames << 4 << "|"
        << "txtFirstname";
    // The focus is on the last name when the accept click is refused and has to land on the first
    // name, although that one is filled. Edit differs: in the row where its last name is emptied,
    // the focus stays where it was.
    QTest::newRow("new: last name empty, focus back to the first")
        << "" << QStringList{"new", "first:Eva", "focus:txtLastname", "new"} << "new" << kNames << 4
        << "Eva|"
        << "txtFirstname";
    // Three blanks count as no name, but the refusal leaves them in the field: the expected text
    // is still "   |Engel". Trimming is for judging and storing a name and must not alter what the
    // user sees after a refusal.
    QTest::newRow("new: blanks only") << "" << QStringList{"new", "first:   ", "last:Engel", "new"}
                                      << "new" << kNames << 4 << "   |Engel"
                                      << "txtFirstname";
    QTest::newRow("new: listed pair in other letter case")
        << "" << QStringList{"new", "first:anna", "last:SCHMIDT", "new"} << "new" << kDuplicate << 4
        << "anna|SCHMIDT"
        << "";
    // The pair differs from the stored "Ömer Öztürk" in the case of letters outside ASCII. A
    // comparison that folds only A to Z would take it for a new contact and store a fifth row.
    QTest::newRow("new: umlauts in other letter case")
        << "" << QStringList{"new", "first:ÖMER", "last:öztürk", "new"} << "new" << kDuplicate << 4
        << "ÖMER|öztürk"
        << "";
    QTest::newRow("new: listed pair with blanks around it")
        << "" << QStringList{"new", "first: Anna", "last:Schmidt ", "new"} << "new" << kDuplicate
        << 4 << " Anna|Schmidt "
        << "";
    QTest::newRow("new: accepted")
        << "" << QStringList{"new", "first:Eva", "last:Engel", "new"} << "browse"
        << "" << 5 << "Eva|Engel"
        << "";
    // The counterpart to the refused rows: once the contact is accepted, " Eva " and "  Engel"
    // have lost their outer blanks, and the fields show the stored "Eva|Engel" and no longer the
    // typed text.
    QTest::newRow("new: accepted trimmed")
        << "" << QStringList{"new", "first: Eva ", "last:  Engel", "new"} << "browse"
        << "" << 5 << "Eva|Engel"
        << "";
    QTest::newRow("new: cancelled shows the first entry")
        << "" << QStringList{"new", "first:Eva", "delete"} << "browse"
        << "" << 4 << "Anna|Schmidt"
        << "";
    // Under the letter m the list holds only Max, so cancelling shows him and not Anna, who would
    // come first without the filter. transitions() also checks that the list still has just this
    // one entry.
    QTest::newRow("new: cancelled under a filter, the list stays")
        << "letter:m" << QStringList{"new", "first:Eva", "delete"} << "browse"
        << "" << 4 << "Max|Müller"
        << "";
    QTest::newRow("browse: second entry, Bearbeiten")
        << "" << QStringList{"select:1", "edit"} << "edit"
        << "" << 4 << "Bernd|Becker"
        << "txtFirstname";
    QTest::newRow("browse: Bearbeiten") << "" << QStringList{"edit"} << "edit"
                                        << "" << 4 << "Anna|Schmidt"
                                        << "txtFirstname";
    QTest::newRow("browse: double click") << "" << QStringList{"dblclick"} << "edit"
                                          << "" << 4 << "Anna|Schmidt"
                                          << "txtFirstname";
    QTest::newRow("edit: name emptied, focus stays")
        << "" << QStringList{"edit", "focus:txtLastname", "last:", "edit"} << "edit" << kNames << 4
        << "Anna|"
        << "txtLastname";
    QTest::newRow("edit: pair of another contact")
        << "" << QStringList{"edit", "first:bernd", "last:BECKER", "edit"} << "edit" << kDuplicate
        << 4 << "bernd|BECKER"
        << "";
    QTest::newRow("edit: accepted") << "" << QStringList{"edit", "last:Schmitt", "edit"} << "browse"
                                    << "" << 4 << "Anna|Schmitt"
                                    << "";
    // Changes both parts by which the list names a contact. After the refill the window has to
    // select the entry under its new pair; looking for "Anna Schmidt" would no longer find it.
    QTest::newRow("edit: both names changed")
        << "" << QStringList{"edit", "first:Zora", "last:Zander", "edit"} << "browse"
        << "" << 4 << "Zora|Zander"
        << "";
    QTest::newRow("edit: cancelled drops the changes")
        << "" << QStringList{"edit", "last:Schmitt", "delete"} << "browse"
        << "" << 4 << "Anna|Schmidt"
        << "";
    // "answer:6" comes before "delete" because the question is raised and answered within the
    // click. With yes one row goes and the next contact, Bernd, is shown. The row after this one
    // answers 7 for no and keeps all four, with Anna still in the fields.
    QTest::newRow("browse: Löschen, yes")
        << "" << QStringList{"answer:6", "delete"} << "browse" << question << 3 << "Bernd|Becker"
        << "";
    QTest::newRow("browse: Löschen, no")
        << "" << QStringList{"answer:7", "delete"} << "browse" << question << 4 << "Anna|Schmidt"
        << "";
    QTest::newRow("new under a letter filter: all listed after")
        << "letter:m" << QStringList{"new", "first:Eva", "last:Engel", "new"} << "browse"
        << "" << 5 << "Eva|Engel"
        << "";
}

void EditingTest::transitions() {
    QFETCH(QString, setup);
    QFETCH(QStringList, steps);
    QFETCH(QString, to);
    QFETCH(QString, message);
    QFETCH(int, rows);
    QFETCH(QString, shown);
    QFETCH(QString, focus);

    standardContacts();
    frmContacts& w = open();
    // Focus events reach a widget only while its window is active. Without waiting for that, the
    // focus steps and the checks on where the focus ends up would depend on the timing of the
    // window system.
    w.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.window()));
    // "letter:" has seven characters, so at(7) is the letter itself. For "letter:m" the index is
    // 'm' - 'a' = 12, the thirteenth label. The letter has to be a lower-case one from a to z.
    if (setup.startsWith(QLatin1String("letter:")))
        click(w.ui().lblLetter[setup.at(7).unicode() - 'a']);
    // The warning a row expects is answered as the user does; a question by its steps.
    if (message == kNames || message == kDuplicate)
        m_box->answer(forms::vbOK);

    // Runs the script in order. Everything after the first colon is the argument, so "last:"
    // retypes the last name with an empty text, and steps without a colon get an empty argument
    // that is not used. A double click goes to the list's viewport, which is the widget that
    // receives mouse events in an item view, at the centre of the current entry. A misspelt step
    // fails the test and is not passed over.
    for (const QString& step : steps) {
        const QString arg = step.section(QLatin1Char(':'), 1);
        if (step == QLatin1String("new"))
            click(w.ui().lblNew);
        else if (step == QLatin1String("edit"))
            click(w.ui().lblEdit);
        else if (step == QLatin1String("delete"))
            click(w.ui().lblDelete);
        else if (step == QLatin1String("dblclick"))
            doubleClick(
                w.ui().lstAllContacts->viewport(),
                w.ui().lstAllContacts->visualRect(w.ui().lstAllContacts->currentIndex()).center());
        else if (step.startsWith(QLatin1String("first:")))
            retype(w.ui().txtFirstname, arg);
        else if (step.startsWith(QLatin1String("last:")))
            retype(w.ui().txtLastname, arg);
        else if (step.startsWith(QLatin1String("focus:")))
            fieldNamed(w, arg)->SetFocus();
        else if (step.startsWith(QLatin1String("select:")))
            w.ui().lstAllContacts->setListIndex(arg.toInt());
        else if (step.startsWith(QLatin1String("answer:")))
            m_box->answer(arg.toInt());
        else
            QFAIL(qPrintable(QStringLiteral("unknown step \"%1\"").arg(step)));
    }

    QCOMPARE(mode(w), to);
    // With a message expected there has to be exactly one box, so a warning shown twice fails as
    // well. Both warnings offer only OK; the remaining message in the table is the question before
    // deleting, which has to offer yes and no.
    if (message.isEmpty()) {
        QVERIFY(m_box->shown().isEmpty());
    } else {
        QCOMPARE(m_box->shown().size(), 1);
        QCOMPARE(m_box->shown().last().prompt, message);
        QCOMPARE(m_box->shown().last().title, QStringLiteral("Achtung"));
        QCOMPARE(m_box->shown().last().buttons, message == kNames || message == kDuplicate
                                                    ? forms::Buttons::OK
                                                    : forms::Buttons::YesNo);
    }
    QCOMPARE(rowCount(database()), rows);
    // Read from the fields and not from the file. In refused rows this proves that the input was
    // kept as typed, in accepted rows that the stored form is shown.
    QCOMPARE(w.ui().txtFirstname->Text() + '|' + w.ui().txtLastname->Text(), shown);
    // The inner editor is the widget that holds the focus, not the TextBox around it, so the
    // comparison is made with editor().
    if (!focus.isEmpty())
        QCOMPARE(w.window()->focusWidget(), fieldNamed(w, focus)->editor());
    // Of the rows with the filter "m", this picks the one that ended without a new contact. There
    // the list has to be the filtered one still, with Max as its sole entry.
    if (setup == QLatin1String("letter:m") && mode(w) == QLatin1String("browse") && rows == 4)
        QCOMPARE(entries(w.ui().lstAllContacts),
                 QStringList{entry(QStringLiteral("Max"), QStringLiteral("Müller"))});
    if (to == QLatin1String("browse") && setup.isEmpty()) {
        // After a change the list holds every contact and shows the changed one.
        QCOMPARE(w.ui().lstAllContacts->ListCount(), rows);
        // The counter has to agree with the number of rows read from the file. The list's selected
        // text is then built from "shown": "Eva|Engel" splits into "Eva" and "Engel", and entry()
        // joins them the way the list does.
        QCOMPARE(w.ui().lblCountContacts->Caption(), QString::number(rows));
        if (!shown.startsWith(QLatin1Char('|')))
            QCOMPARE(w.ui().lstAllContacts->Text(),
                     entry(shown.section('|', 0, 0), shown.section('|', 1)));
    }
}

// ---- What is stored ----

void EditingTest::storedForms_data() {
    // The order of the typed fields matters, because moving on to the next field makes the
    // previous one lose the focus, and some fields change their text at that moment.
    QTest::addColumn<QStringList>("typed");   // field=value, typed in this order
    QTest::addColumn<QStringList>("stored");  // column=value

    // What an otherwise untouched New stores: the separators are written even when there is
    // nothing between them, so an empty phone becomes "-" and an empty birthdate "..". The country
    // and category 1 come from the values New fills in.
    QTest::newRow("nothing but the names") << QStringList{} << QStringList{"phone=-",
                                                                           "handy=-",
                                                                           "fax=-",
                                                                           "birthdate=..",
                                                                           "zip=",
                                                                           "street=",
                                                                           "country=Deutschland",
                                                                           "info=",
                                                                           "category_oid=1"};
    QTest::newRow("prefix only, number only")
        << QStringList{"txtPhonePre=0711", "txtHandyNumber=555", "txtFaxPre=030", "txtFaxNumber=12"}
        << QStringList{"phone=0711-", "handy=-555", "fax=030-12"};
    QTest::newRow("only a year") << QStringList{"txtBirthdateYear=1971"}
                                 << QStringList{"birthdate=..1971"};
    // The month was left when the focus went to the day, so 3 became 03. The day still has the
    // focus when the contact is accepted and stays 7, which gives "7.03.1971".
    QTest::newRow("day typed last keeps one digit")
        << QStringList{"txtBirthdateYear=1971", "txtBirthdateMonth=3", "txtBirthdateDay=7"}
        << QStringList{"birthdate=7.03.1971"};
    // The opposite order: the day is left and becomes 07, the month stays empty and is not filled
    // up, and the year is stored as the two digits typed. The result is "07..75".
    QTest::newRow("day left before accepting")
        << QStringList{"txtBirthdateDay=7", "txtBirthdateYear=75"}
        << QStringList{"birthdate=07..75"};
    // The postcode is kept as text, since a number would lose the leading zero of 01067. The other
    // fields lose blanks at both ends but keep those inside, as in "Hauptstraße 1".
    QTest::newRow("postcode as typed, texts trimmed")
        << QStringList{"txtZip=01067",      "txtStreet=  Hauptstraße 1  ",
                       "txtCity= Dresden",  "txtCountry= Österreich ",
                       "txtInfo=  Notiz  ", "txtEmail=a@b.de ",
                       "txtAim= aim ",      "txtYahoo=y "}
        << QStringList{"zip=01067",  "street=Hauptstraße 1", "city=Dresden", "country=Österreich",
                       "info=Notiz", "email=a@b.de",         "aim=aim",      "yahoo=y"};
    QTest::newRow("internet page")
        << QStringList{"txtHomepage=www.x.de", "txtIcq=123456", "txtMsn=m@x", "txtYahoo=yy"}
        << QStringList{"homepage=www.x.de", "icq=123456", "msn=m@x", "yahoo=yy"};
}

void EditingTest::storedForms() {
    QFETCH(QStringList, typed);
    QFETCH(QStringList, stored);

    standardContacts();
    frmContacts& w = open();
    w.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.window()));
    click(w.ui().lblNew);
    typeText(w.ui().txtFirstname->editor(), QStringLiteral("Eva"));
    w.ui().txtLastname->SetFocus();
    typeText(w.ui().txtLastname->editor(), QStringLiteral("Engel"));
    // Each item is split at its first equals sign into field name and text. A field that is not
    // visible lies on the page not shown, and its parent tells which label leads there. The focus
    // has to be set for each field, because that is what makes the one before it finish its text.
    // Clearing it first removes values New has filled in, such as the country.
    for (const QString& t : typed) {
        forms::TextBox* field = fieldNamed(w, t.section('=', 0, 0));
        QVERIFY2(field, qPrintable(t));
        if (!field->isVisible())
            click(field->parentWidget() == w.ui().frInternet ? w.ui().lblInternet
                                                             : w.ui().lblAddress);
        field->SetFocus();
        field->setText(QString());
        typeText(field->editor(), t.section('=', 1));
    }
    // Accepting happens while the last typed field still has the focus. The row that expects a
    // one-digit day depends on nothing moving the focus before this click.
    click(w.ui().lblNew);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QVERIFY(m_box->shown().isEmpty());

    // The column name is put into the statement as text because a name cannot be bound as a
    // parameter. Requiring one value shows that exactly one Eva Engel was stored. The comparison
    // is between texts, so the key 1 is compared as "1", and a null would look the same as an
    // empty text.
    for (const QString& s : stored) {
        const QString name = s.section('=', 0, 0);
        const QVariantList value = column(
            database(),
            QStringLiteral("select %1 from contacts where firstname='Eva' and lastname='Engel'")
                .arg(name));
        QCOMPARE(value.size(), 1);
        QCOMPARE(value.first().toString(), s.section('=', 1));
    }
}

// Each pair contains characters that mean something in a statement or a search pattern: the
// apostrophe ends a text, the per cent sign and the underscore are wildcards. The names have to go
// through insert, update and delete as plain data.
void EditingTest::specialCharacters_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::newRow("apostrophe") << "Shaquille"
                                << "O'Neill";
    QTest::newRow("per cent and underscore") << "100%"
                                             << "Prozent_Mann";
    QTest::newRow("quotation marks") << "Karl \"Kalle\""
                                     << "Käfer";
    QTest::newRow("statement text") << "x'); drop table contacts; --"
                                    << "Tisch";
}

void EditingTest::specialCharacters() {
    QFETCH(QString, first);
    QFETCH(QString, last);
    standardContacts();
    frmContacts& w = open();

    click(w.ui().lblNew);
    retype(w.ui().txtFirstname, first);
    retype(w.ui().txtLastname, last);
    click(w.ui().lblNew);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QCOMPARE(w.ui().lstAllContacts->Text(), entry(first, last));
    QCOMPARE(w.ui().txtFirstname->Text(), first);
    QCOMPARE(rowCount(database()), 5);

    // The contact just added is the one shown, so Edit applies to it without a selection. The city
    // serves as the mark of a successful update, and the read that follows binds the names as
    // parameters so that the test's own query copes with them as well.
    click(w.ui().lblEdit);
    retype(w.ui().txtCity, QStringLiteral("Köln"));
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QCOMPARE(column(database(),
                    QStringLiteral("select city from contacts where firstname=? and lastname=?"),
                    {first, last}),
             QVariantList{QStringLiteral("Köln")});

    m_box->answer(forms::vbYes);
    click(w.ui().lblDelete);
    QCOMPARE(rowCount(database()), 4);
    QVERIFY(!entries(w.ui().lstAllContacts).contains(entry(first, last)));
    // Nobody else was touched.
    QCOMPARE(column(database(), QStringLiteral("select city from contacts order by 1")),
             (QVariantList{QStringLiteral("Aachen"), QStringLiteral("Bonn"),
                           QStringLiteral("Mainz"), QStringLiteral("Offenbach")}));
}

void EditingTest::uniqueAcrossFilter() {
    standardContacts();
    frmContacts& w = open();
    // Anna is not listed under "m"; the store still knows her.
    click(w.ui().lblLetter[12]);
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 1);
    click(w.ui().lblNew);
    retype(w.ui().txtFirstname, QStringLiteral("Anna"));
    retype(w.ui().txtLastname, QStringLiteral("Schmidt"));
    QVERIFY(!w.contactExists());  // the list's own check sees only Max
    m_box->answer(forms::vbOK);
    click(w.ui().lblNew);
    QCOMPARE(mode(w), QStringLiteral("new"));
    QCOMPARE(m_box->shown().size(), 1);
    QCOMPARE(m_box->shown().first().prompt, kDuplicate);
    // The refused contact leaves the window in New, where the filters are disabled. Cancelling
    // first is what makes the choice of a category below possible.
    click(w.ui().lblDelete);

    // An edit under a category filter that hides the other contact.
    QVERIFY(pick(w.ui().cboShowCategory, QStringLiteral("Freunde")));
    QCOMPARE(w.ui().txtFirstname->Text(), QStringLiteral("Ömer"));
    click(w.ui().lblEdit);
    // Outer blanks and a different letter case, including the Ü, still have to match the stored
    // "Max Müller", although the filter on "Freunde" leaves only Ömer in the list. The warning
    // count of 2 includes the one from the first half, since the record is not cleared in between.
    retype(w.ui().txtFirstname, QStringLiteral(" max "));
    retype(w.ui().txtLastname, QStringLiteral("MÜLLER"));
    m_box->answer(forms::vbOK);
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("edit"));
    QCOMPARE(m_box->shown().size(), 2);
    QCOMPARE(m_box->shown().last().prompt, kDuplicate);
    // Ömer is still stored under his own name, so the refusal came before anything was written.
    QCOMPARE(column(database(), QStringLiteral("select count(*) from contacts where firstname=?"),
                    {QStringLiteral("Ömer")}),
             QVariantList{1});
}

// "ANNA Schmidt" equals the stored pair when letter case is ignored, so the check for duplicates
// has to leave out the contact being edited. The new spelling also has to reach the file: a change
// of letter case alone is a change.
void EditingTest::editKeepsOwnNames() {
    standardContacts();
    frmContacts& w = open();
    click(w.ui().lblEdit);
    retype(w.ui().txtFirstname, QStringLiteral("ANNA"));
    retype(w.ui().txtCity, QStringLiteral("Aalen"));
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QVERIFY(m_box->shown().isEmpty());
    QCOMPARE(firstRow(database(),
                      QStringLiteral("select firstname, city from contacts where lastname=?"),
                      {QStringLiteral("Schmidt")}),
             (QVariantList{QStringLiteral("ANNA"), QStringLiteral("Aalen")}));
    QCOMPARE(rowCount(database()), 4);
}

// Two contacts share the same names, so only contact_oid tells them apart. An update or delete
// that selected by name would hit both; the cities "Erstort" and "Zweitort" show which row was
// touched, and the keys returned by insert() let the test read each row directly.
void EditingTest::sharedPairChangesShownRowOnly() {
    Row first = person(QStringLiteral("Hans"), QStringLiteral("Müller"), 1);
    first.city = QStringLiteral("Erstort");
    const qint32 firstOid = insert(database(), first);
    Row second = person(QStringLiteral("Hans"), QStringLiteral("Müller"), 2);
    second.city = QStringLiteral("Zweitort");
    const qint32 secondOid = insert(database(), second);
    const QString cityOf = QStringLiteral(
        "select city, firstname, lastname from contacts"
        " where contact_oid=?");

    frmContacts& w = open();
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Erstort"));
    // Keeping its own names is no new duplicate.
    click(w.ui().lblEdit);
    retype(w.ui().txtCity, QStringLiteral("Neuort"));
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QVERIFY(m_box->shown().isEmpty());
    QCOMPARE(firstRow(database(), cityOf, {firstOid}).value(0).toString(),
             QStringLiteral("Neuort"));
    QCOMPARE(firstRow(database(), cityOf, {secondOid}).value(0).toString(),
             QStringLiteral("Zweitort"));

    // Deleting the one shown, while the other still carries the same names, leaves the other.
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 2);
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Neuort"));
    m_box->answer(forms::vbYes);
    // Only one row may go, although both match "Hans Müller". The list then has to show the
    // survivor's city, which proves that the fields were read from the remaining row and not kept
    // from the deleted one.
    click(w.ui().lblDelete);
    QCOMPARE(rowCount(database()), 1);
    QCOMPARE(firstRow(database(), cityOf, {secondOid}).value(0).toString(),
             QStringLiteral("Zweitort"));
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 1);
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Zweitort"));
}

namespace {

// The same character that joins first and last name in a list entry. A last name that contains it
// makes an entry with two of them, "Bert", "Blank" and "Bo", so cutting the entry text at the
// separator would not reliably give the names back.
const QString kNbsp(QChar(0x00A0));

}  // namespace

void EditingTest::oddNamesCanBeEditedAndDeleted_data() {
    // Names are given as SQL expressions with their quotation marks, because some cannot be
    // written as a plain text: a null, or bytes passed through a cast. "listed" is the entry the
    // window is expected to show for them.
    QTest::addColumn<QString>("first");  // as another program stores them
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("listed");
    QTest::addColumn<bool>("namesKept");  // Übernehmen stores the names as they were read
    const QString mark(QChar(0xFEFF));
    QTest::newRow("blank after first") << "'Bert '"
                                       << "'Blank'" << entry("Bert ", "Blank") << true;
    QTest::newRow("blanks around last") << "'Bert'"
                                        << "' Blank '" << entry("Bert", " Blank ") << true;
    // The null is listed as an empty first name. Edit insists on both names, so the test has to
    // type one, and the stored names cannot stay as they were; hence false in the last column.
    QTest::newRow("null first") << "null"
                                << "'Blank'" << entry("", "Blank") << false;
    QTest::newRow("no-break space in last")
        << "'Bert'"
        << "'Blank" + kNbsp + "Bo'" << entry("Bert", "Blank" + kNbsp + "Bo") << true;
    QTest::newRow("mark first in first") << "cast(x'EFBBBF42657274' as text)"
                                         << "'Blank'" << entry(mark + "Bert", "Blank") << true;
    QTest::newRow("mark inside last")
        << "'Bert'"
        << "cast(x'426CEFBBBF616E6B' as text)" << entry("Bert", "Bl" + mark + "ank") << true;
}

void EditingTest::oddNamesCanBeEditedAndDeleted() {
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, listed);
    QFETCH(bool, namesKept);
    // The ordinary neighbour. Most odd rows differ from it by just a blank, a null or an invisible
    // mark, so a lookup that trims or normalises names could reach this row in place of the odd
    // one. Its city is checked after both operations.
    Row plain = person(QStringLiteral("Bert"), QStringLiteral("Blank"), 1);
    plain.city = QStringLiteral("Erstort");
    const qint32 plainOid = insert(database(), plain);
    const QString insertOdd = QStringLiteral(
                                  "insert into contacts (firstname, lastname, city, category_oid)"
                                  " values (%1, %2, 'Eigenort', 3)")
                                  .arg(first, last);
    exec(database(), insertOdd);
    const QString cityOf = QStringLiteral("select city from contacts where contact_oid=?");

    // Löschen removes the odd row and nothing else.
    frmContacts& w = open();
    // Selects the odd entry by its text. The city "Eigenort" then confirms that the window fetched
    // the odd row, before anything is deleted.
    w.ui().lstAllContacts->setText(listed);
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Eigenort"));
    m_box->answer(forms::vbYes);
    click(w.ui().lblDelete);
    QCOMPARE(rowCount(database()), 1);
    QCOMPARE(column(database(), cityOf, {plainOid}).value(0).toString(), QStringLiteral("Erstort"));
    QCOMPARE(entries(w.ui().lstAllContacts), QStringList{entry("Bert", "Blank")});
    click(w.ui().imgExit);

    // Übernehmen changes the odd row and nothing else.
    exec(database(), insertOdd);
    // The hex form shows each byte, so a lost blank or a dropped mark is noticed even where two
    // texts look alike when printed. With a null first name the whole expression becomes null, but
    // that row has namesKept set to false and skips the comparison.
    const QString namesOf =
        QStringLiteral("select hex(firstname) || '|' || hex(lastname) from contacts where city=?");
    const QString storedNames =
        column(database(), namesOf, {QStringLiteral("Eigenort")}).value(0).toString();
    open();
    w.ui().lstAllContacts->setText(listed);
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Eigenort"));
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("edit"));
    if (w.ui().txtFirstname->Text().isEmpty())
        typeText(w.ui().txtFirstname->editor(), QStringLiteral("Bea"));  // a name must be given
    retype(w.ui().txtCity, QStringLiteral("Neuort"));
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    // The single box is the question from the delete in the first half. If a second one appeared,
    // its prompt is printed as the reason; value(1) yields a default entry when there is none, so
    // the expression can be evaluated in the good case too.
    QVERIFY2(m_box->shown().size() == 1, qPrintable(m_box->shown().value(1).prompt));
    QCOMPARE(column(database(), cityOf, {plainOid}).value(0).toString(), QStringLiteral("Erstort"));
    QCOMPARE(rowCount(database()), 2);
    QCOMPARE(column(database(), QStringLiteral("select count(*) from contacts where city='Neuort'"))
                 .value(0)
                 .toInt(),
             1);
    if (namesKept)
        QCOMPARE(column(database(), namesOf, {QStringLiteral("Neuort")}).value(0).toString(),
                 storedNames);
}

// Follows one contact through insert, rename and delete, with filters applied in between. After
// each write the filters have to work on the new state: Arne appears under a, moves to z as Zeno,
// and disappears from both.
void EditingTest::ownWritesShowAFreshRead() {
    standardContacts();
    frmContacts& w = open();
    click(w.ui().lblLetter[0]);
    QCOMPARE(entries(w.ui().lstAllContacts), QStringList{entry("Anna", "Schmidt")});

    click(w.ui().lblNew);
    typeText(w.ui().txtFirstname->editor(), QStringLiteral("Arne"));
    typeText(w.ui().txtLastname->editor(), QStringLiteral("Adler"));
    typeText(w.ui().txtCity->editor(), QStringLiteral("Ahlen"));
    click(w.ui().lblNew);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    // The window was filtered to one entry when New was entered. The counter has to show all five
    // stored contacts and not the filtered number plus one.
    QCOMPARE(w.ui().lblCountContacts->Caption(), QStringLiteral("5"));
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Ahlen"));
    click(w.ui().lblLetter[0]);
    QCOMPARE(entries(w.ui().lstAllContacts),
             (QStringList{entry("Anna", "Schmidt"), entry("Arne", "Adler")}));
    // The new contact was accepted without choosing a category, so it has the one New fills in and
    // appears here beside Anna.
    QVERIFY(pick(w.ui().cboShowCategory, QStringLiteral("allgemein")));
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 2);

    w.ui().lstAllContacts->setText(entry("Arne", "Adler"));
    click(w.ui().lblEdit);
    retype(w.ui().txtFirstname, QStringLiteral("Zeno"));
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    // Index 0 is the letter a and index 25 the letter z. Checking both shows that the old name has
    // gone from the list and not merely that the new one was added. The city has to survive the
    // renaming.
    click(w.ui().lblLetter[0]);
    QCOMPARE(entries(w.ui().lstAllContacts), QStringList{entry("Anna", "Schmidt")});
    click(w.ui().lblLetter[25]);
    QCOMPARE(entries(w.ui().lstAllContacts), QStringList{entry("Zeno", "Adler")});
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Ahlen"));

    m_box->answer(forms::vbYes);
    click(w.ui().lblDelete);
    click(w.ui().lblLetter[25]);
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 0);
    QVERIFY(pick(w.ui().cboShowCategory, QStringLiteral("allgemein")));
    QCOMPARE(entries(w.ui().lstAllContacts), QStringList{entry("Anna", "Schmidt")});
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Aachen"));
    QVERIFY(m_box->shown().size() == 1);  // the question before deleting
}

// Starts from a database without contacts. Edit and Delete have nothing to work on, so they must
// neither change the mode nor ask a question; the same has to hold later, when the list has become
// empty through a delete or New was cancelled.
void EditingTest::nothingShown() {
    frmContacts& w = open();
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 0);
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    click(w.ui().lblDelete);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QVERIFY(m_box->shown().isEmpty());

    // New with an empty list: nothing to compare, the contact goes in.
    click(w.ui().lblNew);
    retype(w.ui().txtFirstname, QStringLiteral("Eva"));
    retype(w.ui().txtLastname, QStringLiteral("Engel"));
    click(w.ui().lblNew);
    QCOMPARE(rowCount(database()), 1);
    QCOMPARE(w.ui().txtFirstname->Text(), QStringLiteral("Eva"));

    // Deleting the last contact leaves empty fields; then there is nothing to edit.
    m_box->answer(forms::vbYes);
    click(w.ui().lblDelete);
    QCOMPARE(rowCount(database()), 0);
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 0);
    QVERIFY(w.ui().txtFirstname->Text().isEmpty());
    QVERIFY(w.ui().lblNew->isEnabled() && w.ui().lblEdit->isEnabled() &&
            w.ui().lblDelete->isEnabled());
    // Drops the question shown by the delete just made. The check for an empty record below would
    // otherwise fail because of it.
    m_box->clear();
    click(w.ui().lblEdit);
    click(w.ui().lblDelete);
    doubleClick(w.ui().lstAllContacts->viewport());
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QVERIFY(m_box->shown().isEmpty());

    // Cancelling New with an empty list leaves the fields empty, and still nothing to edit.
    click(w.ui().lblNew);
    retype(w.ui().txtFirstname, QStringLiteral("Udo"));
    click(w.ui().lblDelete);
    QVERIFY(w.ui().txtFirstname->Text().isEmpty());
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QVERIFY(m_box->shown().isEmpty());
}

void EditingTest::noCategorySelected() {
    standardContacts();
    // New normally selects "allgemein". With that category gone nothing is selected and the index
    // is -1. The contacts that referred to it stay in the table, which is why four rows are
    // expected further down.
    exec(database(), QStringLiteral("delete from category where category='allgemein'"));
    frmContacts& w = open();
    click(w.ui().lblNew);
    QCOMPARE(w.ui().cboCategory->ListIndex(), -1);
    retype(w.ui().txtFirstname, QStringLiteral("Eva"));
    retype(w.ui().txtLastname, QStringLiteral("Engel"));
    m_box->answer(forms::vbOK);
    click(w.ui().lblNew);
    QCOMPARE(mode(w), QStringLiteral("new"));
    QCOMPARE(m_box->shown().size(), 1);
    QCOMPARE(m_box->shown().first().prompt, QStringLiteral("Bitte eine Kategorie auswählen."));
    QCOMPARE(m_box->shown().first().title, QStringLiteral("Achtung"));
    QCOMPARE(w.ui().txtFirstname->Text(), QStringLiteral("Eva"));
    QCOMPARE(w.ui().txtCountry->Text(), QStringLiteral("Deutschland"));
    QCOMPARE(rowCount(database()), 4);

    // The refusal kept the typed names, so choosing a category is all that is missing. The second
    // click stores the contact with key 2, the key of "Familie".
    QVERIFY(pick(w.ui().cboCategory, QStringLiteral("Familie")));
    click(w.ui().lblNew);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QCOMPARE(column(database(),
                    QStringLiteral("select category_oid from contacts where firstname='Eva'")),
             QVariantList{2});
}

// After an accepted edit the list holds all four contacts again, while the drop-down list still
// reads "Familie". The filter's text is kept but not applied to the refill. Max has moved to
// "Arbeit" and would no longer match it, yet he has to remain the selected contact.
void EditingTest::refillAfterAcceptKeepsFilter() {
    standardContacts();
    frmContacts& w = open();
    QVERIFY(pick(w.ui().cboShowCategory, QStringLiteral("Familie")));
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 2);
    w.ui().lstAllContacts->setListIndex(1);
    QCOMPARE(w.ui().txtFirstname->Text(), QStringLiteral("Max"));
    click(w.ui().lblEdit);
    retype(w.ui().txtCity, QStringLiteral("Mannheim"));
    QVERIFY(pick(w.ui().cboCategory, QStringLiteral("Arbeit")));
    click(w.ui().lblEdit);
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 4);
    QCOMPARE(w.ui().lblCountContacts->Caption(), QStringLiteral("4"));
    QCOMPARE(w.ui().lblMatchContacts->Caption(), QStringLiteral("4"));
    QCOMPARE(w.ui().cboShowCategory->Text(), QStringLiteral("Familie"));
    QCOMPARE(w.ui().lstAllContacts->Text(), entry(QStringLiteral("Max"), QStringLiteral("Müller")));
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Mannheim"));
    QCOMPARE(w.ui().cboCategory->Text(), QStringLiteral("Arbeit"));
}

void EditingTest::closingDropsInput() {
    standardContacts();
    frmContacts& w = open();
    click(w.ui().lblNew);
    retype(w.ui().txtFirstname, QStringLiteral("Eva"));
    retype(w.ui().txtLastname, QStringLiteral("Engel"));
    click(w.ui().imgExit);
    // Closing unloads the form without asking, even with both names typed, and enables the menu
    // entry again so that the window can be reopened. The file still has its four rows.
    QVERIFY(!w.isLoaded());
    QVERIFY(modStart::mnuContacts().Enabled());
    QCOMPARE(rowCount(database()), 4);

    // The reopened window has to start in browse with locked fields. The mode left over from the
    // cancelled New must not survive, nor may the typed names.
    open();
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QVERIFY(w.ui().txtFirstname->isReadOnly());
    QCOMPARE(w.ui().txtFirstname->Text(), QStringLiteral("Anna"));
    click(w.ui().lblEdit);
    retype(w.ui().txtCity, QStringLiteral("Nirgendwo"));
    click(w.ui().imgExit);
    QCOMPARE(column(database(), QStringLiteral("select city from contacts where firstname='Anna'")),
             QVariantList{QStringLiteral("Aachen")});
    open();
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Aachen"));
    QVERIFY(m_box->shown().isEmpty());
}

void EditingTest::writeFailure_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("breakage");
    // Three operations times three kinds of damage give nine rows. The operation's name is also
    // the name of the mode it runs in, so writeFailure() can compare mode(w) directly with "new"
    // or "edit".
    for (const char* op : {"new", "edit", "delete"})
        for (const char* how : {"removed", "spoiled", "locked"})
            QTest::addRow("%s, file %s", op, how)
                << QString::fromLatin1(op) << QString::fromLatin1(how);
}

void EditingTest::writeFailure() {
    QFETCH(QString, operation);
    QFETCH(QString, breakage);
    standardContacts();
    frmContacts& w = open();
    // Taken before the failure, as the list has to be the same afterwards: a failed write may
    // neither empty it nor add the contact that was not stored.
    const QStringList listed = entries(w.ui().lstAllContacts);

    if (operation == QLatin1String("new")) {
        click(w.ui().lblNew);
        retype(w.ui().txtFirstname, QStringLiteral("Eva"));
        retype(w.ui().txtLastname, QStringLiteral("Engel"));
        retype(w.ui().txtZip, QStringLiteral("12345"));
    } else if (operation == QLatin1String("edit")) {
        click(w.ui().lblEdit);
        retype(w.ui().txtLastname, QStringLiteral("Schmitt"));
        retype(w.ui().txtZip, QStringLiteral("12345"));
    } else {
        // This answer is for the question and is queued first; the OK for the failure's message is
        // queued after it, just before the click.
        m_box->answer(forms::vbYes);
    }

    // Declared outside the branch so that the connection, and with it the lock, lasts through the
    // click.
    db::Connection locker;
    if (breakage == QLatin1String("removed")) {
        QVERIFY(QFile::remove(database()));
    } else if (breakage == QLatin1String("spoiled")) {
        spoilInPlace(database());
    } else {
        locker.Open(database());
        // A timeout of 0 lets the lock attempt fail at once if it cannot be had. "begin immediate"
        // takes the write lock without changing anything, so the window's own write has to run
        // into it.
        locker.setBusyTimeout(0);
        db::Command(locker, QStringLiteral("begin immediate")).Execute();
    }

    m_box->answer(forms::vbOK);  // the failure's message
    click(operation == QLatin1String("new")    ? w.ui().lblNew
          : operation == QLatin1String("edit") ? w.ui().lblEdit
                                               : w.ui().lblDelete);

    // Deleting shows the question and then the failure, the other two operations only the failure.
    // The checks that follow look at the last box for this reason.
    const int expectedBoxes = operation == QLatin1String("delete") ? 2 : 1;
    QCOMPARE(m_box->shown().size(), expectedBoxes);
    const auto failure = m_box->shown().last();
    QCOMPARE(failure.title, QStringLiteral("Achtung"));
    QCOMPARE(failure.buttons, forms::Buttons::OK);
    QVERIFY2(failure.prompt.contains(operation == QLatin1String("delete")
                                         ? QStringLiteral("nicht gelöscht")
                                         : QStringLiteral("nicht gespeichert")),
             qPrintable(failure.prompt));
    QVERIFY2(failure.prompt.contains(QDir::toNativeSeparators(database())),
             qPrintable(failure.prompt));
    // Takes what follows "Grund: ". If the label were missing, the section would be empty and the
    // check would fail, so it covers both the label and a reason behind it. The exact reasons are
    // the matter of failureReasons().
    QVERIFY2(!failure.prompt.section(QStringLiteral("Grund: "), 1).trimmed().isEmpty(),
             qPrintable(failure.prompt));

    QCOMPARE(entries(w.ui().lstAllContacts), listed);
    if (operation == QLatin1String("delete")) {
        QCOMPARE(mode(w), QStringLiteral("browse"));
        QCOMPARE(w.ui().txtFirstname->Text(), QStringLiteral("Anna"));
    } else {
        // A failed save has to leave the mode open, with editable fields and the typed values in
        // them, so that the user can try again without typing anything twice.
        QCOMPARE(mode(w), operation);
        QVERIFY(!w.ui().txtFirstname->isReadOnly());
        QCOMPARE(w.ui().txtZip->Text(), QStringLiteral("12345"));
        QCOMPARE(w.ui().txtLastname->Text(), operation == QLatin1String("new")
                                                 ? QStringLiteral("Engel")
                                                 : QStringLiteral("Schmitt"));
    }
    // Only with a lock is the file itself intact, so only here can its content be checked. The
    // lock is released first; then the typed postcode must not be found in any row.
    if (breakage == QLatin1String("locked")) {
        db::Command(locker, QStringLiteral("rollback")).Execute();
        locker.Close();
        QCOMPARE(rowCount(database()), 4);
        QCOMPARE(column(database(), QStringLiteral("select zip from contacts where zip='12345'")),
                 QVariantList{});
        // Once the other side lets go, the same click saves.
        if (operation != QLatin1String("delete")) {
            click(operation == QLatin1String("new") ? w.ui().lblNew : w.ui().lblEdit);
            QCOMPARE(mode(w), QStringLiteral("browse"));
            QCOMPARE(column(database(),
                            QStringLiteral("select count(*) from contacts where zip='12345'")),
                     QVariantList{1});
        }
    }
}

// Texts no keyboard types (longer than a field's limit, longer than an editor holds) are
// written back as they were read when the user changed nothing.
void EditingTest::longStoredTextsSurviveEdit_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("length");
    QTest::newRow("street, 40000") << "street" << 40000;
    QTest::newRow("street, one past 32767") << "street" << 32768;
    QTest::newRow("city, 51 (its limit 50)") << "city" << 51;
    QTest::newRow("note, 40000 (its limit 250)") << "info" << 40000;
}

void EditingTest::longStoredTextsSurviveEdit() {
    QFETCH(QString, column);
    QFETCH(int, length);
    QString text;
    // Numbered pieces make the text differ along its length, so a part that is lost, doubled or
    // moved shows up in a comparison, which it would not in a run of one letter. The loop
    // overshoots the wanted length and truncate() then cuts to it exactly.
    for (int i = 0; text.size() < length; ++i) {
        text += QStringLiteral("Hauptstra\u00DFe %1, ").arg(i);
    }
    text.truncate(length);
    // The conditional expression below yields the chosen member itself, so the assignment goes
    // into the row. The fetched variable named column hides the helper function of the same name
    // in this method, which is why the rows are read with firstRow().
    Row row = person(QStringLiteral("Anna"), QStringLiteral("Schmidt"));
    (column == QLatin1String("street") ? row.street
     : column == QLatin1String("city") ? row.city
                                       : row.info) = text;
    insert(database(), row);
    const QString everything = QStringLiteral("select * from contacts");
    const QVariantList before = firstRow(database(), everything);

    frmContacts& w = open();
    QCOMPARE(w.ui().lstAllContacts->Text(),
             entry(QStringLiteral("Anna"), QStringLiteral("Schmidt")));
    // Enters Edit and accepts at once, with nothing typed. The store still has to end up with the
    // full text, although the field's own limit is below it or the text is longer than an editor
    // holds.
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("edit"));
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QCOMPARE(m_box->shown().size(), 0);
    const QVariantList after = firstRow(database(), everything);
    QCOMPARE(after.size(), before.size());
    // Positions in "select *", counted from 0 with contact_oid first: street is 3, city 5 and info
    // 16. Checking the length first gives a readable failure before whole rows are compared, and
    // it also proves that the long text had really been stored by the insert.
    const int at = column == QLatin1String("street") ? 3 : column == QLatin1String("city") ? 5 : 16;
    QCOMPARE(after.at(at).toString().size(), length);
    QCOMPARE(after, before);
}

// ---- Another program between showing and writing ----

namespace {

// The key as a database made by another program may declare it: without autoincrement,
// the engine hands a deleted row's key to the next new row.
void reusableKeys(const QString& path) {
    // Dropping the table removes its contacts, so this has to run before standardContacts().
    // Afterwards Ömer holds 4, the highest key; when his row is deleted, the next insert gets 4
    // again.
    exec(path, QStringLiteral("drop table contacts"));
    exec(path, QStringLiteral(
                   "create table contacts (contact_oid integer primary key, firstname text,"
                   " lastname text, street text, zip text, city text, country text, phone text,"
                   " handy text, fax text, email text, homepage text, icq text, aim text,"
                   " msn text, yahoo text, info text, birthdate text, category_oid integer)"));
}

// Lets the other program act while the question is open, then answers from the script.
class ActingBox : public forms::MessageBoxProvider {
public:
    // Shares ownership of the scripted box and passes each call on to it. Answers are therefore
    // still queued on m_box, and the boxes shown are still recorded there.
    ActingBox(std::shared_ptr<testing::ScriptedMessageBox> inner, std::function<void()> act)
        : m_inner(std::move(inner)), m_act(std::move(act)) {}
    int show(const QString& prompt, forms::Buttons buttons, const QString& title) override {
        // The action runs once, at the first question. The exchange empties the member before the
        // call, so neither a later question nor the OK box that reports the refusal triggers it
        // again. It has to run before the answer is given, because the window goes on with the
        // delete as soon as show() returns.
        if (buttons == forms::Buttons::YesNo && m_act)
            std::exchange(m_act, nullptr)();
        return m_inner->show(prompt, buttons, title);
    }

private:
    std::shared_ptr<testing::ScriptedMessageBox> m_inner;
    std::function<void()> m_act;
};

// Builds the entries from the file with the same separator as the list, char(160). They are sorted
// here and the window's list is sorted by sortedCopy(), so the comparison is about which contacts
// are listed and not about their order.
QStringList storedEntries(const QString& path) {
    QStringList result;
    for (const QVariant& v :
         column(path, QStringLiteral("select firstname || char(160) || lastname from contacts")))
        result.append(v.toString());
    result.sort();
    return result;
}

QStringList sortedCopy(QStringList list) {
    list.sort();
    return list;
}

}  // namespace

void EditingTest::otherProgramBetween_data() {
    // "refused" tells whether the window has to reject its own write because the row is no longer
    // the one it had read. "rowFour" is the row with key 4 afterwards, and an empty text stands
    // for no such row.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("meanwhile");  // what the other program runs
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("rowFour");  // firstname|lastname|city|phone of key 4 afterwards

    // The old row goes and a different person takes over its key. A write that went by the key
    // alone would then hit Zoe. Her phone was not given and is null, which is why the expected
    // text ends in an empty part: "Zoe|Zander|Zell|".
    const QStringList reuse = {
        QStringLiteral("delete from contacts where contact_oid=4"),
        QStringLiteral("insert into contacts (firstname, lastname, city, category_oid)"
                       " values ('Zoe', 'Zander', 'Zell', 1)")};
    const QStringList gone = {QStringLiteral("delete from contacts where contact_oid=4")};
    const QStringList renamed = {
        QStringLiteral("update contacts set firstname='Olaf' where contact_oid=4")};
    const QStringList sameNamesOtherCase = {
        QStringLiteral("update contacts set firstname='ÖMER' where contact_oid=4")};
    // The street is neither part of the names nor of "rowFour", and still the write has to be
    // refused: the whole row as read counts, not just the columns that identify a contact.
    const QStringList otherColumn = {
        QStringLiteral("update contacts set street='Weg 9' where contact_oid=4")};
    const QStringList cityAndPhone = {QStringLiteral(
        "update contacts set city='Oberhausen', phone='0208-9' where contact_oid=4")};
    // An update that leaves the row with the values it had. What counts is the content and not the
    // fact that somebody wrote, so this must not be refused. The edit then stores "Neustadt", and
    // the delete leaves no row with key 4.
    const QStringList sameValues = {
        QStringLiteral("update contacts set city='Offenbach', phone='-' where contact_oid=4")};
    const QStringList added = {
        QStringLiteral("insert into contacts (firstname, lastname, city, category_oid)"
                       " values ('Zoe', 'Zander', 'Zell', 1)")};

    for (const char* op : {"delete", "edit"}) {
        const QString o = QString::fromLatin1(op);
        const bool edit = o == QLatin1String("edit");
        QTest::addRow("%s: key reused", op) << o << reuse << true << "Zoe|Zander|Zell|";
        QTest::addRow("%s: row gone", op) << o << gone << true << "";
        QTest::addRow("%s: names changed", op) << o << renamed << true << "Olaf|Öztürk|Offenbach|-";
        QTest::addRow("%s: name in other letter case", op)
            << o << sameNamesOtherCase << true << "ÖMER|Öztürk|Offenbach|-";
        QTest::addRow("%s: another column changed", op)
            << o << otherColumn << true << "Ömer|Öztürk|Offenbach|-";
        QTest::addRow("%s: city and phone changed", op)
            << o << cityAndPhone << true << "Ömer|Öztürk|Oberhausen|0208-9";
        QTest::addRow("%s: the same values written again", op)
            << o << sameValues << false << (edit ? "Ömer|Öztürk|Neustadt|-" : "");
        QTest::addRow("%s: another contact added", op)
            << o << added << false << (edit ? "Ömer|Öztürk|Neustadt|-" : "");
    }
}

void EditingTest::otherProgramBetween() {
    QFETCH(QString, operation);
    QFETCH(QStringList, meanwhile);
    QFETCH(bool, refused);
    QFETCH(QString, rowFour);

    // The order matters: first the table with reusable keys, then the contacts, then the second
    // connection. The statements are run later through act(), at a moment that depends on the
    // operation.
    reusableKeys(database());
    standardContacts();
    db::Connection other;
    other.Open(database());
    const auto act = [&] {
        for (const QString& statement : meanwhile) db::Command(other, statement).Execute();
    };

    frmContacts& w = open();
    w.ui().lstAllContacts->setText(entry(QStringLiteral("Ömer"), QStringLiteral("Öztürk")));
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Offenbach"));
    const bool edit = operation == QLatin1String("edit");
    if (edit) {
        click(w.ui().lblEdit);
        retype(w.ui().txtCity, QStringLiteral("Neustadt"));
        // For an edit the other program acts after the row was read and before it is accepted.
        // Ömer's city is already changed in the field but not yet in the file.
        act();  // while the user types
        if (refused)
            m_box->answer(forms::vbOK);
        click(w.ui().lblEdit);
    } else {
        // For a delete there is no typing phase, so the change has to fall between the question
        // and its answer. The wrapper is installed for this one click and the plain scripted box
        // is put back right after it. Yes is queued for the question, then OK for the refusal if
        // one is due.
        forms::setMessageBoxProvider(std::make_shared<ActingBox>(m_box, act));
        m_box->answer(forms::vbYes);
        if (refused)
            m_box->answer(forms::vbOK);
        click(w.ui().lblDelete);  // the other program acts while the question is open
        forms::setMessageBoxProvider(m_box);
    }

    // With no row under key 4 the list of texts stays empty and joins to an empty string, which is
    // what the table expects for a deleted row. A null column becomes an empty part between the
    // separators.
    const QVariantList four =
        firstRow(database(),
                 QStringLiteral(
                     "select firstname, lastname, city, phone from contacts where contact_oid=4"));
    QStringList fourTexts;
    for (const QVariant& v : four) fourTexts.append(v.toString());
    QCOMPARE(fourTexts.join(QLatin1Char('|')), rowFour);
    // The other three are never touched.
    QCOMPARE(
        column(database(),
               QStringLiteral("select city from contacts where contact_oid<4 order by 1")),
        (QVariantList{QStringLiteral("Aachen"), QStringLiteral("Bonn"), QStringLiteral("Mainz")}));

    const int boxes = edit ? 0 : 1;  // the question
    if (refused) {
        QCOMPARE(m_box->shown().size(), boxes + 1);
        const auto told = m_box->shown().last();
        QCOMPARE(told.title, QStringLiteral("Achtung"));
        QCOMPARE(told.buttons, forms::Buttons::OK);
        QVERIFY2(told.prompt.contains(QStringLiteral("von einem anderen Programm")),
                 qPrintable(told.prompt));
        QVERIFY2(told.prompt.contains(edit ? QStringLiteral("nicht gespeichert")
                                           : QStringLiteral("nicht gelöscht")),
                 qPrintable(told.prompt));
        // The refusal keeps the user's input and the mode, as after a failed write. The list,
        // however, has already been read again, as the comparison with storedEntries() further
        // down shows.
        if (edit) {
            QCOMPARE(mode(w), QStringLiteral("edit"));
            QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Neustadt"));
            QCOMPARE(w.ui().txtFirstname->Text(), QStringLiteral("Ömer"));
        }
    } else {
        QCOMPARE(m_box->shown().size(), boxes);
    }
    if (!edit || !refused)
        QCOMPARE(mode(w), QStringLiteral("browse"));
    // Read again: the list shows what the file holds now.
    QCOMPARE(sortedCopy(entries(w.ui().lstAllContacts)), storedEntries(database()));
    // After a delete, refused or not, the window shows the first entry of the list as read again.
    // The names in the fields have to belong to that entry.
    if (!edit)
        QCOMPARE(entry(w.ui().txtFirstname->Text(), w.ui().txtLastname->Text()),
                 w.ui().lstAllContacts->List(0));
    if (edit && refused) {
        // Trying again finds the row no more fit than before.
        const QVariantList stored = firstRow(
            database(),
            QStringLiteral("select firstname, lastname, city from contacts where contact_oid=4"));
        // The first refusal must not make the window accept the changed row as its new starting
        // point. If it did, a second click would overwrite the other program's values without the
        // user ever having seen them. The same message has to come again and the row has to stay
        // the same.
        m_box->answer(forms::vbOK);
        click(w.ui().lblEdit);
        QCOMPARE(mode(w), QStringLiteral("edit"));
        QCOMPARE(m_box->shown().size(), 2);
        QCOMPARE(m_box->shown().last().prompt, m_box->shown().first().prompt);
        QCOMPARE(firstRow(database(), QStringLiteral("select firstname, lastname, city from"
                                                     " contacts where contact_oid=4")),
                 stored);
        // The user drops the typed values; the first contact of the list read again is shown.
        const QVariantList before =
            column(database(), QStringLiteral("select count(*) from contacts"));
        click(w.ui().lblDelete);
        QCOMPARE(mode(w), QStringLiteral("browse"));
        QCOMPARE(w.ui().lstAllContacts->ListIndex(), 0);
        QCOMPARE(entry(w.ui().txtFirstname->Text(), w.ui().txtLastname->Text()),
                 w.ui().lstAllContacts->List(0));
        QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Aachen"));
        QCOMPARE(column(database(), QStringLiteral("select count(*) from contacts")), before);
    }
}

// Checks what an edit is compared with over several rounds. The reference has to move on after the
// window's own write, must stay where it was after a refusal, and is taken anew when the contact
// is shown again.
void EditingTest::staleEditKeepsOtherProgramsChange() {
    standardContacts();
    const QString rowOf =
        QStringLiteral("select city, phone, street from contacts where firstname=? and lastname=?");
    const QVariantList oemer = {QStringLiteral("Ömer"), QStringLiteral("Öztürk")};
    frmContacts& w = open();
    w.ui().lstAllContacts->setText(entry(QStringLiteral("Ömer"), QStringLiteral("Öztürk")));

    // The window's own write first: the next edit starts from the row as it is now stored.
    click(w.ui().lblEdit);
    retype(w.ui().txtCity, QStringLiteral("Neustadt"));
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QCOMPARE(firstRow(database(), rowOf, oemer),
             (QVariantList{QStringLiteral("Neustadt"), QStringLiteral("-"), QString("")}));

    click(w.ui().lblEdit);
    retype(w.ui().txtStreet, QStringLiteral("Weg 1"));
    // Finds the row by the city "Neustadt" that the window itself stored a moment ago, and changes
    // two columns the user has not touched in this edit.
    exec(database(),
         QStringLiteral("update contacts set city='Oberhausen', phone='0208-9' where city=?"),
         {QStringLiteral("Neustadt")});
    m_box->answer(forms::vbOK);
    click(w.ui().lblEdit);
    QCOMPARE(m_box->shown().size(), 1);
    QCOMPARE(m_box->shown().last().prompt,
             QStringLiteral("Der Kontakt wurde inzwischen von einem anderen Programm geändert "
                            "oder gelöscht. Die Änderungen wurden nicht gespeichert."));
    // The changes are not merged. The typed street is not stored although the other program left
    // that column alone, and the other program's city and phone stay as they are.
    QCOMPARE(firstRow(database(), rowOf, oemer),
             (QVariantList{QStringLiteral("Oberhausen"), QStringLiteral("0208-9"), QString("")}));
    QCOMPARE(mode(w), QStringLiteral("edit"));
    QCOMPARE(w.ui().txtStreet->Text(), QStringLiteral("Weg 1"));
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Neustadt"));

    // Shown again, the other program's values are there; Übernehmen without typing keeps
    // them, and an edit then saves.
    click(w.ui().lblDelete);
    // Cancelling shows the first contact, so Ömer has to be selected again, which reads his row
    // anew. The stored phone "0208-9" is split at the dash, and the 9 appears in the number field.
    w.ui().lstAllContacts->setText(entry(QStringLiteral("Ömer"), QStringLiteral("Öztürk")));
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Oberhausen"));
    QCOMPARE(w.ui().txtPhoneNumber->Text(), QStringLiteral("9"));
    // The first click enters Edit, the second accepts without any typing. The row now matches what
    // was read, so there is no message and the values stay. The box count of 1 at the end confirms
    // this for the edit after it as well.
    click(w.ui().lblEdit);
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QCOMPARE(firstRow(database(), rowOf, oemer),
             (QVariantList{QStringLiteral("Oberhausen"), QStringLiteral("0208-9"), QString("")}));
    click(w.ui().lblEdit);
    retype(w.ui().txtStreet, QStringLiteral("Weg 2"));
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QCOMPARE(firstRow(database(), rowOf, oemer),
             (QVariantList{QStringLiteral("Oberhausen"), QStringLiteral("0208-9"),
                           QStringLiteral("Weg 2")}));
    QCOMPARE(m_box->shown().size(), 1);
}

namespace {

// Every stored column of the table's one row, each as its type and the hex of its bytes,
// so that a comparison is byte for byte.
QString storedBytes(const QString& path, const QString& table) {
    // The type is needed beside the hex form because hex() gives an empty text for null as well as
    // for ''. They appear as "null:" and "text:", so a null turned into an empty text is noticed.
    // The key is not among the columns.
    QStringList parts;
    for (const char* column :
         {"firstname", "lastname", "street", "zip", "city", "country", "phone", "handy", "fax",
          "email", "homepage", "icq", "aim", "msn", "yahoo", "info", "birthdate", "category_oid"})
        parts.append(QStringLiteral("typeof(%1) || ':' || hex(%1)").arg(QLatin1String(column)));
    const QVariantList rows =
        column(path, QStringLiteral("select ") + parts.join(QStringLiteral(" || '|' || ")) +
                         QStringLiteral(" from ") + table);
    // Returns a text such as "0 rows" when there is not exactly one row, so a lost or doubled
    // contact shows up in the comparison with the reason in plain sight.
    return rows.size() == 1 ? rows.first().toString() : QStringLiteral("%1 rows").arg(rows.size());
}

}  // namespace

// A field the user does not change is stored as it was read, whatever it holds and
// whichever other field the user changes.
void EditingTest::untouchedFieldsStoredAsRead_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("stored");  // SQL value
    // field=text typed before Übernehmen, field> the focus passing through, or nothing
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");  // SQL value of the column afterwards; empty: as stored

    const QString nbspNote = QStringLiteral("'Tür' || char(160) || 'zu'");
    QTest::newRow("note: no-break space") << "info" << nbspNote << ""
                                          << "";
    QTest::newRow("note: no-break space, city typed") << "info" << nbspNote << "txtCity=Köln"
                                                      << "";
    // The plus sign means that the rest is typed at the end of the existing text. Here the note is
    // changed, yet the no-break space inside it has to stay and must not become an ordinary blank:
    // only the exclamation mark is new.
    QTest::newRow("note: no-break space, note typed") << "info" << nbspNote << "txtInfo=+!"
                                                      << "'Tür' || char(160) || 'zu!'";
    QTest::newRow("note: leading mark") << "info"
                                        << "cast(x'EFBBBF4E6F74697A' as text)"
                                        << ""
                                        << "";
    // Four kinds of control characters and line ends in one note. An editor that works with one
    // form of line end has to be kept from writing that form back when the note was not changed.
    QTest::newRow("note: tab, CR LF, lone LF, lone CR")
        << "info"
        << "'a' || char(9) || 'b' || char(13, 10) || 'c' || char(10) || 'd' || char(13)"
        << "txtCity=Köln"
        << "";
    QTest::newRow("note: trailing blanks and lines") << "info"
                                                     << "'Notiz  ' || char(13, 10, 13, 10)"
                                                     << ""
                                                     << "";
    QTest::newRow("street: blanks around") << "street"
                                           << "'  Weg 1  '"
                                           << "txtCity=Köln"
                                           << "";
    QTest::newRow("city: no-break space") << "city"
                                          << "'Bad' || char(160) || 'Ems'"
                                          << ""
                                          << "";
    QTest::newRow("country: leading mark") << "country"
                                           << "cast(x'EFBBBF4C616E64' as text)"
                                           << ""
                                           << "";
    QTest::newRow("last name: blank after") << "lastname"
                                            << "'Schmidt '"
                                            << "txtCity=Köln"
                                            << "";
    QTest::newRow("zip: tab") << "zip"
                              << "'12345' || char(9)"
                              << ""
                              << "";
    QTest::newRow("email: trailing blank") << "email"
                                           << "'a@b.de '"
                                           << ""
                                           << "";
    QTest::newRow("homepage: CR LF inside") << "homepage"
                                            << "'www.a.de' || char(13, 10) || 'x'"
                                            << ""
                                            << "";
    QTest::newRow("phone: no dash") << "phone"
                                    << "'0711 12345'"
                                    << "txtCity=Köln"
                                    << "";
    QTest::newRow("phone: two dashes") << "phone"
                                       << "'0711-12-34'"
                                       << ""
                                       << "";
    // An empty phone field normally gives "-", as storedForms() expects of a new contact. A null
    // that was read and not touched has to remain null.
    QTest::newRow("fax: NULL") << "fax"
                               << "null"
                               << ""
                               << "";
    QTest::newRow("birthdate: another form") << "birthdate"
                                             << "'1970-02-01'"
                                             << "txtCity=Köln"
                                             << "";
    // Passing through the day field changes what it shows, but the user typed nothing. The stored
    // "1.2.70" must not turn into a padded form because of that.
    QTest::newRow("birthdate: the focus passes through") << "birthdate"
                                                         << "'1.2.70'"
                                                         << "txtBirthdateDay>"
                                                         << "";
    // Only the day is replaced: the month stays "2" and is not padded, although a typed and left
    // month would be.
    QTest::newRow("birthdate: day typed") << "birthdate"
                                          << "'1.2.1970'"
                                          << "txtBirthdateDay=3"
                                          << "'3.2.1970'";
    // A stored phone without a dash is shown in the prefix field as a whole. Typing 9 as the
    // number therefore adds a dash and the 9 to it, giving "0711 12345-9".
    QTest::newRow("phone: number typed") << "phone"
                                         << "'0711 12345'"
                                         << "txtPhoneNumber=9"
                                         << "'0711 12345-9'";
    // A field that was changed follows the usual rule and is trimmed: " n@x " is stored as "n@x".
    // The rule of keeping what was read applies to untouched fields alone.
    QTest::newRow("msn: blanks around, typed over") << "msn"
                                                    << "' m@x '"
                                                    << "txtMsn= n@x "
                                                    << "'n@x'";
}

void EditingTest::untouchedFieldsStoredAsRead() {
    QFETCH(QString, column);
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    insert(database(), person(QStringLiteral("Anna"), QStringLiteral("Schmidt")));
    exec(database(), QStringLiteral("update contacts set %1=%2").arg(column, stored));
    // A copy of the row before the window opens. It lies in a table the window does not write, so
    // the test can apply the expected changes to it and compare the two rows at the end.
    exec(database(), QStringLiteral("create table expected as select * from contacts"));

    frmContacts& w = open();
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 1);
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("edit"));
    // The form "field>" moves the focus in and out without typing. The window has to be active for
    // the fields to notice it. The text is required to have changed on leaving, because otherwise
    // the row would pass without testing anything.
    if (typed.endsWith(QLatin1Char('>'))) {
        w.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.window()));
        forms::TextBox* field = fieldNamed(w, typed.chopped(1));
        QVERIFY2(field, qPrintable(typed));
        const QString shown = field->Text();
        field->SetFocus();
        w.ui().txtCity->SetFocus();
        QVERIFY2(field->Text() != shown, "leaving the field showed it as it was");
    } else if (!typed.isEmpty()) {
        forms::TextBox* field = fieldNamed(w, typed.section('=', 0, 0));
        QVERIFY2(field, qPrintable(typed));
        QString text = typed.section('=', 1);
        // Appending needs the cursor at the end, and the cast reaches the function for that. It is
        // valid only for the note, whose editor is a QPlainTextEdit, so a plus sign must not be
        // used with another field in the table.
        if (text.startsWith(QLatin1Char('+'))) {
            // Typed at the end of what the field shows.
            text.remove(0, 1);
            static_cast<QPlainTextEdit*>(field->editor())->moveCursor(QTextCursor::End);
            typeText(field->editor(), text);
        } else {
            retype(field, text);
        }
    }
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    QVERIFY(m_box->shown().isEmpty());

    // The row as it was, with the typed changes made by the engine.
    QStringList changes;
    // The engine makes the expected changes from the same kind of SQL expression that stored the
    // value, so no text conversion of the test comes between. The city typed in some rows is added
    // here because "after" describes just the column under test.
    if (!after.isEmpty())
        changes.append(column + QLatin1Char('=') + after);
    if (typed.startsWith(QLatin1String("txtCity=")))
        changes.append(QStringLiteral("city='Köln'"));
    if (!changes.isEmpty())
        exec(database(),
             QStringLiteral("update expected set ") + changes.join(QStringLiteral(", ")));
    QCOMPARE(storedBytes(database(), QStringLiteral("contacts")),
             storedBytes(database(), QStringLiteral("expected")));
}

// A note in one line without a blank, as an import or another program can store one: the
// window opens with it shown whole, and an edit elsewhere stores it as it was.
void EditingTest::longOneLineNote() {
    QString note;
    // Numbered pieces again, with no blank anywhere, so there is no word boundary at which the
    // editor could wrap the million characters.
    for (int i = 0; note.size() < 1000000; ++i) note += QStringLiteral("Notiz%1").arg(i);
    note.truncate(1000000);
    Row anna = person(QStringLiteral("Anna"), QStringLiteral("Schmidt"));
    anna.info = note;
    insert(database(), anna);

    frmContacts& w = open();
    QVERIFY(QTest::qWaitForWindowExposed(w.window()));
    // Rendering the window forces the layout of the long line, which opening alone need not do.
    QVERIFY(!w.window()->grab().isNull());  // laid out and painted
    // Sizes are compared first because two numbers make a readable failure. The text itself is
    // checked with QVERIFY and not QCOMPARE, so that a mismatch does not try to print a million
    // characters.
    QCOMPARE(w.ui().txtInfo->Text().size(), note.size());
    QVERIFY(w.ui().txtInfo->Text() == note);
    auto* editor = static_cast<QPlainTextEdit*>(w.ui().txtInfo->editor());
    // Looks into the editor's own document. Text() might be answered from a copy of what was read;
    // the last 20 characters in the document prove that the editor received the note to its end.
    QVERIFY(editor->document()->toRawText().endsWith(note.right(20)));

    click(w.ui().lblEdit);
    retype(w.ui().txtCity, QStringLiteral("Köln"));
    click(w.ui().lblEdit);
    QCOMPARE(mode(w), QStringLiteral("browse"));
    const QVariantList stored =
        firstRow(database(), QStringLiteral("select info, city from contacts"));
    QCOMPARE(stored.value(1).toString(), QStringLiteral("Köln"));
    QVERIFY(stored.value(0).toString() == note);
    QCOMPARE(w.ui().txtInfo->Text().size(), note.size());
}

// ---- What the user is told when the database fails ----

void EditingTest::failureReasons_data() {
    // "when" is the operation that meets the fault, and "fault" is the key by which
    // failureReasons() picks the way to cause it. "reason" is the complete text after "Grund: ",
    // so each wording is fixed here exactly.
    QTest::addColumn<QString>("when");  // load, new, edit, delete
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");

    const QString notOurs = QStringLiteral(
        "Die Datei ist keine Kontaktdatenbank oder sie ist "
        "beschädigt.");
    const QString inUse =
        QStringLiteral("Die Datei wird gerade von einem anderen Programm benutzt.");
    const QString full = QStringLiteral("Auf dem Datenträger ist kein Platz mehr frei.");
    QTest::newRow("load, file missing") << "load"
                                        << "missing"
                                        << "Die Datei ist nicht vorhanden.";
    QTest::newRow("load, a text file") << "load"
                                       << "text" << notOurs;
    QTest::newRow("load, locked by another program") << "load"
                                                     << "locked" << inUse;
    // A file that cannot be written is refused already when the window loads, not at the first
    // attempt to save.
    QTest::newRow("load, file made immutable") << "load"
                                               << "immutable file"
                                               << "Die Datei ist schreibgeschützt.";
    // After "no " comes the name of the column to be dropped. The message adds that name to the
    // general text, so the user learns what is missing.
    QTest::newRow("load, a column missing")
        << "load"
        << "no birthdate" << notOurs + " Die Spalte „birthdate“ fehlt.";
    QTest::newRow("new, locked by another program") << "new"
                                                    << "locked" << inUse;
    QTest::newRow("new, disk full") << "new"
                                    << "full" << full;
    // The file itself can still be written here. The engine also needs to create its journal
    // beside the file, so a protected folder is enough to stop a write, and the message has to
    // name the folder and not the file.
    QTest::newRow("edit, folder made immutable") << "edit"
                                                 << "immutable folder"
                                                 << "Der Ordner der Datei ist schreibgeschützt.";
    QTest::newRow("edit, folder write-protected by its mode")
        << "edit"
        << "read-only folder"
        << "Der Ordner der Datei ist schreibgeschützt.";
    QTest::newRow("edit, disk full") << "edit"
                                     << "full" << full;
    QTest::newRow("edit, column dropped by another program")
        << "edit"
        << "no icq" << notOurs + " Die Spalte „icq“ fehlt.";
    QTest::newRow("delete, locked by another program") << "delete"
                                                       << "locked" << inUse;
    QTest::newRow("delete, folder made immutable") << "delete"
                                                   << "immutable folder"
                                                   << "Der Ordner der Datei ist schreibgeschützt.";
}

void EditingTest::failureReasons() {
    QFETCH(QString, when);
    QFETCH(QString, fault);
    QFETCH(QString, reason);

    // The small disk has to be in place before the contacts are written, so it is made first. If
    // the system does not allow it, the row is skipped with the reason and not counted as a
    // failure.
    std::unique_ptr<testing::SmallDisk> disk;
    if (fault == QLatin1String("full")) {
        disk = std::make_unique<testing::SmallDisk>(m_app->dataFolder(), 256);
        if (!disk->failure().isEmpty())
            QSKIP(qPrintable(disk->failure()));
    }
    standardContacts();
    // These objects hold the faults and are declared out here so that the faults outlast
    // breakIt(). When a check fails and the method returns early, their destructors still run,
    // which matters most for the flags set on the folder.
    db::Connection other;
    std::unique_ptr<testing::ImmutableFlag> immutable;
    std::unique_ptr<testing::BrokenDataFolder> readOnly;
    // Empty when the fault is in place, otherwise why it could not be made.
    const auto breakIt = [&]() -> QString {
        if (fault == QLatin1String("missing")) {
            QFile::remove(database());
        } else if (fault == QLatin1String("text")) {
            testing::writeBytes(database(),
                                "Vorname;Nachname\r\nHans;M\xFC"
                                "ller\r\n");
        } else if (fault == QLatin1String("locked")) {
            // An exclusive transaction shuts out readers too, which the row for loading needs.
            // writeFailure() uses "begin immediate", under which the window could still read.
            other.Open(database());
            db::Command(other, QStringLiteral("begin exclusive")).Execute();
        } else if (fault.startsWith(QLatin1String("immutable"))) {
            immutable = std::make_unique<testing::ImmutableFlag>(
                fault == QLatin1String("immutable file") ? database() : m_app->dataFolder());
            return immutable->failure();
        } else if (fault == QLatin1String("read-only folder")) {
            readOnly = std::make_unique<testing::BrokenDataFolder>(
                m_app->dataFolder(), QStringLiteral("database"), testing::Breakage::FolderReadOnly);
            if (!readOnly->failure().isEmpty())
                return readOnly->failure();
        } else if (fault == QLatin1String("full")) {
            if (!disk->fill())
                return QStringLiteral("cannot fill the tmpfs");
        } else if (fault.startsWith(QLatin1String("no "))) {
            // mid(3) cuts off "no ", so "no icq" drops the column icq.
            exec(database(), QStringLiteral("alter table contacts drop column ") + fault.mid(3));
        }
        return {};
    };
    // Undoes whichever fault was made; the others are passed over, since resetting an empty
    // pointer does nothing and the second connection is open only in the locked case. It has to
    // run before the final reads, which a lock would stop.
    const auto lift = [&] {
        if (other.State() == db::StateOpen)
            db::Command(other, QStringLiteral("rollback")).Execute();
        immutable.reset();
        readOnly.reset();
        if (disk)
            disk->unfill();
    };

    QString what;
    // For loading, the fault is made before the window is shown, and the window must not count as
    // loaded afterwards. For the other operations the window opens on a good file and the fault
    // comes later.
    if (when == QLatin1String("load")) {
        const QString notMade = breakIt();
        if (!notMade.isEmpty())
            QSKIP(qPrintable(notMade));
        m_box->answer(forms::vbOK);
        contacts().Show();
        QVERIFY(!contacts().isLoaded());
        what = QStringLiteral("Die Kontaktdatenbank konnte nicht geöffnet werden.");
    } else {
        frmContacts& w = open();
        QVERIFY(w.isLoaded());
        if (when == QLatin1String("new")) {
            click(w.ui().lblNew);
            retype(w.ui().txtFirstname, QStringLiteral("Eva"));
            retype(w.ui().txtLastname, QStringLiteral("Engel"));
            // The note is the mark of an attempted write: 200 characters fit the field's limit of
            // 250, and each takes two bytes in UTF-8, so the row grows by 400 bytes. The contacts
            // start with empty notes, which the last query uses.
            retype(w.ui().txtInfo, QString(200, QChar(u'ß')));
            what = QStringLiteral("Der neue Kontakt konnte nicht gespeichert werden.");
        } else if (when == QLatin1String("edit")) {
            click(w.ui().lblEdit);
            retype(w.ui().txtInfo, QString(200, QChar(u'ß')));
            what = QStringLiteral("Die Änderungen konnten nicht gespeichert werden.");
        } else {
            m_box->answer(forms::vbYes);
            what = QStringLiteral("Der Kontakt konnte nicht gelöscht werden.");
        }
        // Broken only after the input is complete, so that the fault hits the write itself. The OK
        // is queued behind the yes that a delete has already placed for its question.
        const QString notMade = breakIt();
        if (!notMade.isEmpty())
            QSKIP(qPrintable(notMade));
        m_box->answer(forms::vbOK);
        click(when == QLatin1String("new")    ? w.ui().lblNew
              : when == QLatin1String("edit") ? w.ui().lblEdit
                                              : w.ui().lblDelete);
        QCOMPARE(mode(w), when == QLatin1String("delete") ? QStringLiteral("browse") : when);
    }

    QVERIFY(!m_box->shown().isEmpty());
    const auto told = m_box->shown().last();
    QCOMPARE(told.title, QStringLiteral("Achtung"));
    // The whole text is compared: what failed, the path in the platform's notation, and the
    // reason. A change to the layout of the message therefore fails all rows at once.
    QCOMPARE(told.prompt, what + QStringLiteral("\n\nDatei: ") +
                              QDir::toNativeSeparators(database()) + QStringLiteral("\nGrund: ") +
                              reason);
    // Left out for loading, where the file may be missing or not a database at all. For the rest
    // the fault is lifted first; then four rows, none with a note and none named Eva, show that no
    // part of the write got through.
    if (when != QLatin1String("load")) {
        // Nothing was written: the four contacts as they were.
        lift();
        QCOMPARE(rowCount(database()), 4);
        QCOMPARE(column(database(), QStringLiteral("select count(*) from contacts where"
                                                   " info<>'' or firstname='Eva'")),
                 QVariantList{0});
    }
}

VM_TEST_CLASS(EditingTest)
