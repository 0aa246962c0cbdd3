/*
 * Drives the contacts window against a real database file and checks what it shows: layout, list,
 * filters, field contents, odd stored data and failures to read. A test usually writes the file
 * with makeDatabase and insert, then calls open(), because loading fills the list, the counts and
 * the fields from the file. After that it acts through clicks, pick or setListIndex and compares
 * the widgets with expected text. Functions ending in _data supply the rows that QFETCH reads in
 * the function of the same name. The tests share the message box double m_box, which records the
 * prompts shown, and m_app, which gives the data folder and counts requests to end the program.
 */
#include "ContactsFixture.h"
#include "tst_contacts.h"

#include "contacts/window/frmContacts.h"
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Menu.h"
#include "platform/forms/Units.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "ui/TrayMenu.h"

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <tuple>

using namespace contactsfixture;

namespace {

// Gives the one form object the tests share. closeAndReopen and closingWithoutTrayEnds go on using
// a reference taken before the window was closed, so the object has to outlive its own unloading.
frmContacts& contacts() {
    return forms::form<frmContacts>();
}

// Joins first name, last name, city and category with bars, so one comparison covers four widgets.
// A window with nothing shown gives "|||", and Nora Null without a city in Familie gives
// "Nora|Null||Familie".
QString fields(frmContacts& w) {
    return QStringList{w.ui().txtFirstname->Text(), w.ui().txtLastname->Text(),
                       w.ui().txtCity->Text(), w.ui().cboCategory->Text()}
        .join(QLatin1Char('|'));
}

}  // namespace

// Only names the path inside the application's data folder. The file exists once a test has made
// it, which lets the failure tests leave it out or put something else there.
QString BrowsingTest::database() const {
    return m_app->dataFile(QStringLiteral("database"));
}

// Showing the form loads it when it is not loaded yet, so the database has to be complete before
// this call. On a window that is already open it keeps list and selection, as closeAndReopen
// checks. Success is not checked here.
frmContacts& BrowsingTest::open() {
    contacts().Show();
    return contacts();
}

// ---- Layout ----

void BrowsingTest::layout_data() {
    // Each row gives an object name, the name of its parent and its place within that parent. An
    // empty container means a direct child of the window.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("twips");

    // Places are in twips, 15 to a pixel here: frAddress at 120, 2160 with size 3855 by 3135
    // becomes 8, 144 with 257 by 209 pixels, the rectangle windowLook expects for the internet
    // page lying over it. The letters stand 240 twips apart, so lblM, twelve steps below lblA, is
    // at 120 + 2880 = 3000.
    const struct {
        const char* name;
        const char* container;
        QRect twips;
    } rows[] = {
        {"lblTitle", "", {120, 120, 2295, 375}},
        {"imgExit", "", {7320, 120, 270, 270}},
        {"lblAddress", "", {240, 720, 1815, 255}},
        {"lblInternet", "", {2040, 720, 1815, 255}},
        {"txtFirstname", "", {1200, 1320, 2655, 285}},
        {"txtLastname", "", {1200, 1680, 2655, 285}},
        {"frAddress", "", {120, 2160, 3855, 3135}},
        {"txtBirthdateYear", "frAddress", {1080, 120, 495, 285}},
        {"lblDownYear", "frAddress", {1560, 120, 255, 285}},
        {"lblUpYear", "frAddress", {1800, 120, 255, 285}},
        {"txtBirthdateMonth", "frAddress", {2160, 120, 255, 285}},
        {"lblDownMonth", "frAddress", {2400, 120, 255, 285}},
        {"lblUpMonth", "frAddress", {2640, 120, 255, 285}},
        {"txtBirthdateDay", "frAddress", {3000, 120, 255, 285}},
        {"lblDownDay", "frAddress", {3240, 120, 255, 285}},
        {"lblUpDay", "frAddress", {3480, 120, 255, 285}},
        {"txtStreet", "frAddress", {1080, 720, 2655, 285}},
        {"txtZip", "frAddress", {1080, 1080, 600, 285}},
        {"txtCity", "frAddress", {2160, 1080, 1575, 285}},
        {"txtCountry", "frAddress", {1080, 1440, 2655, 285}},
        {"txtPhonePre", "frAddress", {1080, 2040, 960, 285}},
        {"txtPhoneNumber", "frAddress", {2280, 2040, 1455, 285}},
        {"txtHandyPre", "frAddress", {1080, 2400, 960, 285}},
        {"txtHandyNumber", "frAddress", {2280, 2400, 1455, 285}},
        {"txtFaxPre", "frAddress", {1080, 2760, 960, 285}},
        {"txtFaxNumber", "frAddress", {2280, 2760, 1455, 285}},
        {"txtEmail", "frInternet", {1080, 120, 2415, 285}},
        {"lblWriteEmail", "frInternet", {3480, 120, 255, 285}},
        {"txtHomepage", "frInternet", {1080, 480, 2415, 285}},
        {"lblVisitHomepage", "frInternet", {3480, 480, 255, 285}},
        {"txtIcq", "frInternet", {1080, 1080, 2415, 285}},
        {"lblAddNumberToIcq", "frInternet", {3480, 1080, 255, 285}},
        {"txtAim", "frInternet", {1080, 1440, 2655, 285}},
        {"txtMsn", "frInternet", {1080, 1800, 2655, 285}},
        {"txtYahoo", "frInternet", {1080, 2160, 2655, 285}},
        {"cboCategory", "frInternet", {1080, 2640, 2655, 315}},
        {"txtInfo", "", {240, 5760, 3615, 1215}},
        {"lblLeftChars", "", {3480, 5520, 375, 255}},
        {"lblNew", "", {240, 7320, 1215, 255}},
        {"lblEdit", "", {1440, 7320, 1215, 255}},
        {"lblDelete", "", {2640, 7320, 1215, 255}},
        {"lblCountContacts", "", {1440, 7800, 495, 255}},
        {"lblMatchContacts", "", {3480, 7800, 495, 255}},
        {"frAllContacts", "", {4080, 600, 3495, 6495}},
        {"lblA", "frAllContacts", {120, 120, 375, 255}},
        {"lblM", "frAllContacts", {120, 120 + 240 * 12, 375, 255}},
        {"lblZ", "frAllContacts", {120, 120 + 240 * 25, 375, 255}},
        {"lstAllContacts", "frAllContacts", {600, 120, 2775, 6270}},
        {"cboShowCategory", "", {4200, 7320, 3255, 315}},
    };
    // The widget's name is also the row's tag, so a failure names the widget and a single one can
    // be run from the command line.
    for (const auto& r : rows)
        QTest::newRow(r.name) << QString::fromLatin1(r.name) << QString::fromLatin1(r.container)
                              << r.twips;
}

void BrowsingTest::layout() {
    QFETCH(QString, name);
    QFETCH(QString, container);
    QFETCH(QRect, twips);
    makeDatabase(database());
    frmContacts& w = open();
    // Searches all levels below the window by object name, which is why the parent has to be
    // checked separately afterwards.
    auto* widget = w.window()->findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    // A child of the window itself is reported with an empty name, to match the empty container in
    // the table.
    const QString parentName =
        widget->parentWidget() == w.window() ? QString() : widget->parentWidget()->objectName();
    QCOMPARE(parentName, container);
    if (name == QLatin1String("frInternet"))
        return;
    // The expected rectangle goes through the same twips conversion the forms library offers, so
    // rounding cannot differ between the two sides. The geometry is relative to the parent, as the
    // table's figures are.
    QCOMPARE(widget->geometry(),
             forms::twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
}

void BrowsingTest::windowLook() {
    makeDatabase(database());
    frmContacts& w = open();
    QWidget* win = w.window();
    QCOMPARE(win->windowTitle(), QStringLiteral("Kontaktverwaltung"));
    QVERIFY(win->windowFlags() & Qt::FramelessWindowHint);
    // The window type is a value within the masked bits and not a single flag, so it has to be
    // masked out and compared whole. Testing one bit would also match other types that contain it.
    QVERIFY((win->windowFlags() & Qt::WindowType_Mask) != Qt::Tool);  // in the task bar
    QVERIFY(!win->windowIcon().isNull());
    // Load's size and the border around it.
    QCOMPARE(win->size(), QSize(513, 540));
    QCOMPARE(w.ui().shpBorder->geometry(), QRect(0, 0, 513, 540));
    QCOMPARE(win->palette().color(QPalette::Window), QColor(100, 135, 220));
    // Centred on the screen.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // One pixel of tolerance, because QRect::center rounds down to whole pixels and the window and
    // the screen may differ in being even or odd in size.
    QVERIFY(qAbs(win->geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(win->geometry().center().y() - screen.center().y()) <= 1);
    // The internet page lies on the address page, hidden.
    QCOMPARE(w.ui().frInternet->geometry(), QRect(8, 144, 257, 209));
    // isHidden asks for the page's own state, while isVisible also needs every parent to be shown.
    // The pair proves that exactly one of the two pages is up.
    QVERIFY(w.ui().frInternet->isHidden());
    QVERIFY(w.ui().frAddress->isVisible());
    QVERIFY(w.ui().lblAddress->isShownPage());
    QVERIFY(!w.ui().lblInternet->isShownPage());
    // The title is bold, white and fits its label; every caption fits its own width.
    QVERIFY(w.ui().lblTitle->font().bold());
    QCOMPARE(w.ui().lblTitle->palette().color(QPalette::WindowText), QColor(Qt::white));
    const auto labels = win->findChildren<forms::Label*>();
    // Measures each caption with the label's own font, so a translated or longer text that would
    // be cut off fails here with that text as the message. Two pixels of height are allowed, since
    // a font's full line height may exceed the label slightly without the letters being cut.
    for (forms::Label* l : labels) {
        const QFontMetrics fm(l->font());
        QVERIFY2(fm.horizontalAdvance(l->text()) <= l->width() && fm.height() <= l->height() + 2,
                 qPrintable(l->text()));
    }
    QCOMPARE(w.ui().lblNew->Caption(), QStringLiteral("Neu"));
    QCOMPARE(w.ui().lblEdit->Caption(), QStringLiteral("Bearbeiten"));
    QCOMPARE(w.ui().lblDelete->Caption(), QStringLiteral("Löschen"));
    // The letter labels are indexed from 0 for a to 25 for z. The tool tip uses the capital letter
    // and the caption the small one.
    QCOMPARE(w.ui().lblLetter[0]->toolTip(), QStringLiteral("Kontakte mit A anzeigen"));
    QCOMPARE(w.ui().lblLetter[25]->Caption(), QStringLiteral("z"));
    QCOMPARE(w.ui().imgExit->toolTip(), QStringLiteral("Fenster schließen"));
    QCOMPARE(w.ui().cboShowCategory->toolTip(), QStringLiteral("Kontakte nach Kategorie anzeigen"));
    // The editor's alignment also holds vertical flags. Masking keeps the horizontal part, so the
    // comparison does not depend on how the text is placed vertically.
    QCOMPARE(w.ui().txtIcq->editor()->property("alignment").value<Qt::Alignment>() &
                 Qt::AlignHorizontal_Mask,
             Qt::AlignRight);
}

void BrowsingTest::pageSwitch() {
    makeDatabase(database());
    frmContacts& w = open();
    // The click must swap both things together: which frame is visible and which label is marked
    // as the shown page. Each of the two is checked for both pages.
    click(w.ui().lblInternet);
    QVERIFY(w.ui().frInternet->isVisible());
    QVERIFY(w.ui().frAddress->isHidden());
    QVERIFY(w.ui().lblInternet->isShownPage());
    QVERIFY(!w.ui().lblAddress->isShownPage());
    click(w.ui().lblInternet);  // disabled: marks the page shown, does nothing
    QVERIFY(w.ui().frInternet->isVisible());
    click(w.ui().lblAddress);
    QVERIFY(w.ui().frAddress->isVisible());
    QVERIFY(w.ui().frInternet->isHidden());
    QVERIFY(!w.ui().lblInternet->isShownPage());
    QVERIFY(w.ui().lblAddress->isShownPage());
}

void BrowsingTest::dragByBackground() {
    makeDatabase(database());
    frmContacts& w = open();
    QWidget* win = w.window();
    const QPoint start = win->pos();
    // Just inside the border, beside the title: the background.
    const QPoint grab(300, 4);
    // The grab point has to be free of other controls, or the test would press where a user could
    // not reach the background. The border shape is the one child allowed there.
    QVERIFY(win->childAt(grab) == nullptr || win->childAt(grab) == w.ui().shpBorder);
    QTest::mousePress(win, Qt::LeftButton, {}, grab);
    // Built by hand so that the event says what a real drag says: no button changed with this
    // move, but the left one is held down.
    QMouseEvent move(QEvent::MouseMove, QPointF(grab + QPoint(20, 10)),
                     win->mapToGlobal(QPointF(grab + QPoint(20, 10))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(win, &move);
    QTest::mouseRelease(win, Qt::LeftButton, {}, grab + QPoint(20, 10));
    // The window has to follow the pointer by exactly the distance moved from the grab point, 20
    // right and 10 down, without jumping so that its corner lies under the pointer.
    QCOMPARE(win->pos(), start + QPoint(20, 10));

    // Pressing on the list starts no drag.
    const QPoint onList = w.ui().lstAllContacts->mapTo(win, QPoint(5, 5));
    const QPoint before = win->pos();
    // Item views take mouse input on their viewport, so the press goes there and not to the list
    // widget itself.
    QTest::mousePress(w.ui().lstAllContacts->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QMouseEvent move2(QEvent::MouseMove, QPointF(onList + QPoint(30, 30)),
                      win->mapToGlobal(QPointF(onList + QPoint(30, 30))), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.ui().lstAllContacts->viewport(), &move2);
    QTest::mouseRelease(w.ui().lstAllContacts->viewport(), Qt::LeftButton, {}, QPoint(35, 35));
    // The window stays put even though the pointer moved 30 pixels with the button down. Otherwise
    // dragging within the list would carry the window along.
    QCOMPARE(win->pos(), before);
}

// ---- Loading and browsing ----

void BrowsingTest::emptyTable() {
    makeDatabase(database());
    frmContacts& w = open();
    QVERIFY(w.isLoaded());
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 0);
    QCOMPARE(w.ui().lblCountContacts->Caption(), QStringLiteral("0"));
    QCOMPARE(w.ui().lblMatchContacts->Caption(), QStringLiteral("0"));
    // With no contacts there is nothing to select, so the index is -1 and the fields stay blank.
    // The browsing state holds all the same: fields read-only, date arrows and category box off,
    // letters and the three action labels on.
    QCOMPARE(w.ui().lstAllContacts->ListIndex(), -1);
    QCOMPARE(fields(w), QStringLiteral("|||"));
    QVERIFY(w.ui().txtFirstname->isReadOnly());
    QVERIFY(!w.ui().cboCategory->isEnabled());
    QVERIFY(w.ui().lblLetter[0]->isEnabled());
    QVERIFY(w.ui().lblNew->isEnabled() && w.ui().lblEdit->isEnabled() &&
            w.ui().lblDelete->isEnabled());
    QVERIFY(!w.ui().lblUpDay->isEnabled() && !w.ui().lblDownYear->isEnabled());
    QVERIFY(!w.ui().lblWriteEmail->isEnabled());
    // The tray entry is disabled while the window is open and comes back on closing, as
    // closeAndReopen shows.
    QVERIFY(!modStart::mnuContacts().Enabled());
    // The label shows how many characters the info text may still take, so an empty text leaves
    // the full 250.
    QCOMPARE(w.ui().lblLeftChars->Caption(), QStringLiteral("250"));

    // Filtering an empty table by letter, by category and back to all must give empty lists and
    // zero counts, without a message.
    click(w.ui().lblLetter[1]);
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 0);
    QCOMPARE(w.ui().lblMatchContacts->Caption(), QStringLiteral("0"));
    QVERIFY(pick(w.ui().cboShowCategory, QStringLiteral("Familie")));
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 0);
    QVERIFY(pick(w.ui().cboShowCategory, QStringLiteral("*")));
    QCOMPARE(w.ui().lblCountContacts->Caption(), QStringLiteral("0"));
    QVERIFY(m_box->shown().isEmpty());
}

void BrowsingTest::loadWithContacts() {
    makeDatabase(database());
    // The contacts go in out of order and with different categories, so that neither insertion
    // order nor key order can pass for the sorted list checked below.
    Row zorn = person(QStringLiteral("Zorn"), QStringLiteral("Z"), 2);
    insert(database(), zorn);
    Row arger = person(QStringLiteral("Arger"), QStringLiteral("B"), 1);
    arger.city = QStringLiteral("Bonn");
    insert(database(), arger);
    Row aerger = person(QStringLiteral("Ärger"), QStringLiteral("A"), 3);
    aerger.city = QStringLiteral("Köln");
    insert(database(), aerger);
    insert(database(), person(QStringLiteral("bernd"), QStringLiteral("C")));

    frmContacts& w = open();
    // German order, letter case ignored: Ä beside A, not after Z.
    QCOMPARE(entries(w.ui().lstAllContacts),
             (QStringList{entry(QStringLiteral("Ärger"), QStringLiteral("A")),
                          entry(QStringLiteral("Arger"), QStringLiteral("B")),
                          entry(QStringLiteral("bernd"), QStringLiteral("C")),
                          entry(QStringLiteral("Zorn"), QStringLiteral("Z"))}));
    QCOMPARE(w.ui().lblCountContacts->Caption(), QStringLiteral("4"));
    QCOMPARE(w.ui().lblMatchContacts->Caption(), QStringLiteral("4"));
    // The first entry is selected and shown, with its category.
    QCOMPARE(w.ui().lstAllContacts->ListIndex(), 0);
    QCOMPARE(fields(w), QStringLiteral("Ärger|A|Köln|Freunde"));
    QVERIFY(w.ui().txtFirstname->isReadOnly());
    QCOMPARE(w.ui().cboShowCategory->Text(), QStringLiteral("*"));
    QCOMPARE(w.ui().cboShowCategory->List(0), QStringLiteral("*"));
    // Six items are the star for all contacts and the five standard categories. The box for
    // editing a contact has no star and so holds five.
    QCOMPARE(w.ui().cboShowCategory->ListCount(), 6);
    QCOMPARE(w.ui().cboCategory->ListCount(), 5);
    // Each item carries its category's key.
    for (int i = 0; i < w.ui().cboCategory->ListCount(); ++i) {
        // The expected key is looked up by the category's name in the file, so the check holds
        // whatever order the box lists the categories in.
        const QVariantList key =
            column(database(), QStringLiteral("select category_oid from category where category=?"),
                   {w.ui().cboCategory->List(i)});
        QCOMPARE(w.ui().cboCategory->ItemData(i), key.value(0).toInt());
    }
    // A user's click on another entry shows that contact.
    const QRect second =
        w.ui().lstAllContacts->visualRect(w.ui().lstAllContacts->model()->index(1, 0));
    // Goes through a real mouse click on the entry's rectangle instead of setListIndex, to prove
    // that the user's path also ends in the fields being refilled.
    QTest::mouseClick(w.ui().lstAllContacts->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(fields(w), QStringLiteral("Arger|B|Bonn|allgemein"));
    QVERIFY(m_box->shown().isEmpty());
}

void BrowsingTest::orphanCategory() {
    makeDatabase(database());
    insert(database(), person(QStringLiteral("Anna"), QStringLiteral("Alt"), 1));
    // No category has the key 99. A contact that points nowhere is left out of the list and the
    // count, and the letter filter below does not bring it back.
    insert(database(), person(QStringLiteral("Otto"), QStringLiteral("Ohne"), 99));
    frmContacts& w = open();
    QCOMPARE(entries(w.ui().lstAllContacts),
             QStringList{entry(QStringLiteral("Anna"), QStringLiteral("Alt"))});
    QCOMPARE(w.ui().lblCountContacts->Caption(), QStringLiteral("1"));
    // Letters count from a as 0, so index 14 is o, the initial of the contact left out.
    click(w.ui().lblLetter[14]);  // o
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 0);
    QVERIFY(m_box->shown().isEmpty());
}

void BrowsingTest::filters_data() {
    // An action is "letter:x" or "category:Name", and a row may hold several, carried out in
    // order. The other columns describe the window after the last one: entries, match count,
    // selected index, first name in the fields and text of the category box.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("match");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("shown");  // first name in the fields
    QTest::addColumn<QString>("filter");

    const QString andreas = entry(QStringLiteral("andreas"), QStringLiteral("Ärger"));
    const QString anna = entry(QStringLiteral("Anna"), QStringLiteral("Schmidt"));
    const QString bernd = entry(QStringLiteral("Bernd"), QStringLiteral("Becker"));
    const QString oemer = entry(QStringLiteral("Ömer"), QStringLiteral("Öztürk"));
    const QString seven = entry(QStringLiteral("7even"), QStringLiteral("Zahl"));
    const QString max = entry(QStringLiteral("Max"), QStringLiteral("Müller"));
    // The full list in the order expected on screen: the digit first, andreas before Anna with
    // letter case ignored, and Ömer sorted as an o, behind Max.
    const QStringList all{seven, andreas, anna, bernd, max, oemer};

    QTest::newRow("after load") << QStringList{} << all << "6" << 0 << "7even"
                                << "*";
    QTest::newRow("letter a, both cases")
        << QStringList{"letter:a"} << QStringList{andreas, anna} << "2" << 0 << "andreas"
        << "*";
    // Sorting puts Ö beside O, but the letter filter keeps them apart, so o finds nothing. The
    // empty list has no selection, and the fields go on showing 7even, the contact selected on
    // loading.
    QTest::newRow("letter o misses Ö, fields keep")
        << QStringList{"letter:o"} << QStringList{} << "0" << -1 << "7even"
        << "*";
    // The second letter replaces the first. If filters added up, a followed by m would leave
    // nothing.
    QTest::newRow("letter after a letter")
        << QStringList{"letter:a", "letter:m"} << QStringList{max} << "1" << 0 << "Max"
        << "*";
    // Bernd is shown by the letter b. The empty result for q then clears the list but not the
    // fields, so he is still in them.
    QTest::newRow("empty letter after a letter, fields keep")
        << QStringList{"letter:b", "letter:q"} << QStringList{} << "0" << -1 << "Bernd"
        << "*";
    QTest::newRow("category") << QStringList{"category:Familie"} << QStringList{andreas, oemer}
                              << "2" << 0 << "andreas"
                              << "Familie";
    QTest::newRow("empty category, fields keep")
        << QStringList{"letter:m", "category:Verein"} << QStringList{} << "0" << -1 << "Max"
        << "Verein";
    // Only one filter holds at a time: a letter searches all contacts again and sets the category
    // box back to the star. Bernd is a Freunde contact, so he could not appear if Familie still
    // applied.
    QTest::newRow("letter resets the category")
        << QStringList{"category:Familie", "letter:b"} << QStringList{bernd} << "1" << 0 << "Bernd"
        << "*";
    QTest::newRow("star after a letter")
        << QStringList{"letter:m", "category:*"} << all << "6" << 0 << "7even"
        << "*";
    QTest::newRow("star after a category")
        << QStringList{"category:Arbeit", "category:*"} << all << "6" << 0 << "7even"
        << "*";
}

void BrowsingTest::filters() {
    QFETCH(QStringList, actions);
    QFETCH(QStringList, listed);
    QFETCH(QString, match);
    QFETCH(int, index);
    QFETCH(QString, shown);
    QFETCH(QString, filter);

    makeDatabase(database());
    // The six contacts behind the expected lists in filters_data. Changing a name or category here
    // means changing the rows there; Verein has to stay without a contact for the empty category
    // row.
    insert(database(), person(QStringLiteral("Anna"), QStringLiteral("Schmidt"), 1));
    insert(database(), person(QStringLiteral("andreas"), QStringLiteral("Ärger"), 2));
    insert(database(), person(QStringLiteral("Bernd"), QStringLiteral("Becker"), 3));
    insert(database(), person(QStringLiteral("Ömer"), QStringLiteral("Öztürk"), 2));
    insert(database(), person(QStringLiteral("7even"), QStringLiteral("Zahl"), 1));
    insert(database(), person(QStringLiteral("Max"), QStringLiteral("Müller"), 4));
    frmContacts& w = open();

    for (const QString& action : actions) {
        // Takes everything after the first colon, so "category:*" gives the star itself.
        const QString what = action.section(QLatin1Char(':'), 1);
        if (action.startsWith(QLatin1String("letter:"))) {
            // Turns the small letter into the label's index: m minus a is 12. Only a to z are
            // valid in a letter action.
            click(w.ui().lblLetter[what.at(0).unicode() - 'a']);
            // Focus should move to the list after a letter, but a widget can have it only in an
            // active window. Where the test platform does not activate the window, the check is
            // passed over.
            QVERIFY(w.ui().lstAllContacts->hasFocus() || !w.window()->isActiveWindow());
        } else {
            QVERIFY(pick(w.ui().cboShowCategory, what));
        }
    }
    QCOMPARE(entries(w.ui().lstAllContacts), listed);
    QCOMPARE(w.ui().lblMatchContacts->Caption(), match);
    QCOMPARE(w.ui().lblCountContacts->Caption(), QStringLiteral("6"));  // only "all" sets it
    QCOMPARE(w.ui().lstAllContacts->ListIndex(), index);
    QCOMPARE(w.ui().txtFirstname->Text(), shown);
    QCOMPARE(w.ui().cboShowCategory->Text(), filter);
    QVERIFY(m_box->shown().isEmpty());
}

void BrowsingTest::showContact_data() {
    // The stored birthdate is day, month and year with dots between, and a number is prefix and
    // rest with a hyphen between. The two input columns are independent of each other and merely
    // share a row to save loads.
    QTest::addColumn<QString>("birthdate");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QStringList>("date");  // day, month, year
    QTest::addColumn<QStringList>("number");

    QTest::newRow("complete") << "05.03.1971"
                              << "030-1234" << QStringList{"05", "03", "1971"}
                              << QStringList{"030", "1234"};
    // Separators with nothing around them must give empty fields, not leftover dots or hyphens.
    QTest::newRow("separators only") << ".."
                                     << "-" << QStringList{"", "", ""} << QStringList{"", ""};
    QTest::newRow("empty") << ""
                           << "" << QStringList{"", "", ""} << QStringList{"", ""};
    QTest::newRow("only a year, only a prefix")
        << "..1971"
        << "0711-" << QStringList{"", "", "1971"} << QStringList{"0711", ""};
    QTest::newRow("only a number") << "05.."
                                   << "-555" << QStringList{"05", "", ""} << QStringList{"", "555"};
    // Without a separator the whole text goes to the first field: "05" to the day and "0301234" to
    // the prefix, leaving the number empty.
    QTest::newRow("no separators")
        << "05"
        << "0301234" << QStringList{"05", "", ""} << QStringList{"0301234", ""};
    // Parts beyond the expected ones are not shown: "05.03.1971.12" loses the 12, and "030-12-34"
    // shows 030 and 12 but not 34.
    QTest::newRow("extra separators")
        << "05.03.1971.12"
        << "030-12-34" << QStringList{"05", "03", "1971"} << QStringList{"030", "12"};
    QTest::newRow("one separator")
        << "05.03"
        << "030-" << QStringList{"05", "03", ""} << QStringList{"030", ""};
}

void BrowsingTest::showContact() {
    QFETCH(QString, birthdate);
    QFETCH(QString, phone);
    QFETCH(QStringList, date);
    QFETCH(QStringList, number);

    makeDatabase(database());
    Row r = person(QStringLiteral("Hans"), QStringLiteral("Müller"), 5);
    r.birthdate = birthdate;
    // Phone, mobile and fax get the same text, so each row tries the splitting on all three pairs
    // of fields.
    r.phone = phone;
    r.handy = phone;
    r.fax = phone;
    r.street = QStringLiteral("Hauptstraße 1");
    r.zip = QStringLiteral("01067");
    r.city = QStringLiteral("Dresden");
    r.country = QStringLiteral("Deutschland");
    r.email = QStringLiteral("hans@example.org");
    r.homepage = QStringLiteral("www.example.org");
    r.icq = QStringLiteral("12345");
    r.aim = QStringLiteral("hansaim");
    r.msn = QStringLiteral("hansmsn");
    r.yahoo = QStringLiteral("hansyahoo");
    r.info = QStringLiteral("Zeile eins\r\nZeile zwei");
    insert(database(), r);
    // Another contact first in the list, so the fields are overwritten, not fresh.
    Row other = person(QStringLiteral("Aaron"), QStringLiteral("Alt"), 1);
    other.birthdate = QStringLiteral("31.12.1999");
    other.phone = other.handy = other.fax = QStringLiteral("0999-9999");
    insert(database(), other);

    frmContacts& w = open();
    // Aaron sorts first and is shown on loading. This proves that the date field was filled, so an
    // empty one after the next step has really been cleared.
    QCOMPARE(w.ui().txtBirthdateDay->Text(), QStringLiteral("31"));
    w.ui().lstAllContacts->setText(entry(QStringLiteral("Hans"), QStringLiteral("Müller")));

    QCOMPARE((QStringList{w.ui().txtBirthdateDay->Text(), w.ui().txtBirthdateMonth->Text(),
                          w.ui().txtBirthdateYear->Text()}),
             date);
    QCOMPARE((QStringList{w.ui().txtPhonePre->Text(), w.ui().txtPhoneNumber->Text()}), number);
    QCOMPARE((QStringList{w.ui().txtHandyPre->Text(), w.ui().txtHandyNumber->Text()}), number);
    QCOMPARE((QStringList{w.ui().txtFaxPre->Text(), w.ui().txtFaxNumber->Text()}), number);
    QCOMPARE(w.ui().txtStreet->Text(), QStringLiteral("Hauptstraße 1"));
    QCOMPARE(w.ui().txtZip->Text(), QStringLiteral("01067"));
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Dresden"));
    QCOMPARE(w.ui().txtCountry->Text(), QStringLiteral("Deutschland"));
    QCOMPARE(w.ui().txtEmail->Text(), QStringLiteral("hans@example.org"));
    QCOMPARE(w.ui().txtHomepage->Text(), QStringLiteral("www.example.org"));
    QCOMPARE(w.ui().txtIcq->Text(), QStringLiteral("12345"));
    QCOMPARE(w.ui().txtAim->Text(), QStringLiteral("hansaim"));
    QCOMPARE(w.ui().txtMsn->Text(), QStringLiteral("hansmsn"));
    QCOMPARE(w.ui().txtYahoo->Text(), QStringLiteral("hansyahoo"));
    QCOMPARE(w.ui().txtInfo->Text(), QStringLiteral("Zeile eins\r\nZeile zwei"));
    // Both lines of the info text have 10 characters and the line break counts as two, which makes
    // 22 and leaves 228. Counting the break as one would show 229.
    QCOMPARE(w.ui().lblLeftChars->Caption(), QString::number(250 - 22));
    QCOMPARE(w.ui().cboCategory->Text(), QStringLiteral("Verein"));
    QVERIFY(w.ui().txtBirthdateDay->isReadOnly());
}

void BrowsingTest::nullColumns() {
    makeDatabase(database());
    // Names just three columns, so the others stay NULL in the row, which is a different case from
    // the empty texts in showContact.
    exec(database(), QStringLiteral("insert into contacts (firstname, lastname, category_oid)"
                                    " values ('Nora', 'Null', 2)"));
    Row before = person(QStringLiteral("Aaron"), QStringLiteral("Alt"), 1);
    before.city = QStringLiteral("Bonn");
    before.phone = QStringLiteral("0228-1");
    before.birthdate = QStringLiteral("01.02.1903");
    insert(database(), before);
    frmContacts& w = open();
    // The contact shown first has a city, a phone number and a birthdate. Those must not stay in
    // the fields when the next contact has NULL there.
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Bonn"));
    w.ui().lstAllContacts->setListIndex(1);
    QCOMPARE(fields(w), QStringLiteral("Nora|Null||Familie"));
    for (forms::TextBox* t : {w.ui().txtPhonePre, w.ui().txtPhoneNumber, w.ui().txtBirthdateDay,
                              w.ui().txtBirthdateYear, w.ui().txtStreet, w.ui().txtInfo})
        QVERIFY2(t->Text().isEmpty(), qPrintable(t->objectName()));
    // A NULL info text counts as length zero, so the whole allowance is left.
    QCOMPARE(w.ui().lblLeftChars->Caption(), QStringLiteral("250"));
}

void BrowsingTest::equalNamePairs() {
    makeDatabase(database());
    Row first = person(QStringLiteral("Hans"), QStringLiteral("Müller"), 1);
    // The two contacts called Hans Müller differ in city and category, and the city tells which of
    // them the fields show.
    first.city = QStringLiteral("Erstort");
    insert(database(), first);
    insert(database(), person(QStringLiteral("Hans"), QStringLiteral("Maier"), 1));
    Row second = person(QStringLiteral("Hans"), QStringLiteral("Müller"), 2);
    second.city = QStringLiteral("Zweitort");
    insert(database(), second);
    Row third = person(QStringLiteral("Eva"), QStringLiteral("Engel"), 1);
    insert(database(), third);
    Row fourth = person(QStringLiteral("Eva"), QStringLiteral("Engel"), 1);
    fourth.city = QStringLiteral("Zweitort");
    insert(database(), fourth);

    frmContacts& w = open();
    const QString hans = entry(QStringLiteral("Hans"), QStringLiteral("Müller"));
    const QString eva = entry(QStringLiteral("Eva"), QStringLiteral("Engel"));
    // Equal names are not merged: Eva Engel and Hans Müller are listed twice each, and the count
    // takes in all five rows.
    QCOMPARE(entries(w.ui().lstAllContacts),
             (QStringList{eva, eva, entry(QStringLiteral("Hans"), QStringLiteral("Maier")), hans,
                          hans}));
    QCOMPARE(w.ui().lblCountContacts->Caption(), QStringLiteral("5"));
    // Either of the two equal entries shows the contact the store finds first.
    w.ui().lstAllContacts->setListIndex(4);
    // Index 4 is the second of the equal entries, yet the fields show the first stored row,
    // because an entry is resolved by its names and both entries carry the same ones.
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Erstort"));
    w.ui().lstAllContacts->setListIndex(3);
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Erstort"));
}

void BrowsingTest::entryWithoutStoredRow() {
    makeDatabase(database());
    Row anna = person(QStringLiteral("Anna"), QStringLiteral("Alt"), 1);
    anna.email = QStringLiteral("anna@example.org");
    anna.city = QStringLiteral("Bonn");
    anna.phone = QStringLiteral("0228-1");
    insert(database(), anna);
    // The key is kept so that exactly this row can be deleted behind the window's back.
    const qint32 bert =
        insert(database(), person(QStringLiteral("Bert"), QStringLiteral("Blank"), 2));
    frmContacts& w = open();
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Bonn"));
    // Makes sure that a category is selected now, so that the -1 expected after the click below
    // shows a change.
    QVERIFY(w.ui().cboCategory->ListIndex() >= 0);

    // Another program deleted the row after the list was filled.
    exec(database(), QStringLiteral("delete from contacts where contact_oid=?"), {bert});
    w.ui().lstAllContacts->setListIndex(1);
    // The entry stays listed and selected although its row is gone. The list is a picture of the
    // last read, and only the fields tell that nothing was found.
    QCOMPARE(w.ui().lstAllContacts->ListIndex(), 1);
    for (forms::TextBox* t : {w.ui().txtFirstname, w.ui().txtLastname, w.ui().txtCity,
                              w.ui().txtEmail, w.ui().txtPhonePre})
        QVERIFY2(t->Text().isEmpty(), qPrintable(t->objectName()));
    // The category goes to no selection and the three internet buttons go off. Anna's values must
    // not stay, since her e-mail address would then seem to belong to Bert.
    QCOMPARE(w.ui().cboCategory->ListIndex(), -1);
    QVERIFY(!w.ui().lblWriteEmail->isEnabled());
    QVERIFY(!w.ui().lblVisitHomepage->isEnabled());
    QVERIFY(!w.ui().lblAddNumberToIcq->isEnabled());
    QVERIFY(m_box->shown().isEmpty());

    // With nothing selected the handler does nothing.
    w.ui().lstAllContacts->setListIndex(0);
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Bonn"));
    w.ui().lstAllContacts->setListIndex(-1);
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Bonn"));
}

namespace {

// The no-break space is what entry() puts between the two names. A name that contains one itself
// gives an entry that can be split in more than one place, so splitting the text alone cannot find
// the row.
const QString kNbsp(QChar(0x00A0));
// U+FEFF, which has no visible width and also serves as a byte order mark. Code that strips or
// skips it would no longer match the stored name.
const QString kMark(QChar(0xFEFF));

// Names as other programs store them, each row's SQL values and the entry it lists as.
void oddNameRows() {
    // The first two columns are SQL expressions, quotes included, so that null and a cast can be
    // given as well as plain text. The third is the entry expected in the list.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("listed");
    // Outer blanks belong to the name. Trimming them would turn "Bert " into the plain Bert that
    // insertOddNameRows stores as well, and the two contacts could not be told apart.
    QTest::newRow("blank after first") << "'Bert '"
                                       << "'Blank'" << entry("Bert ", "Blank");
    QTest::newRow("blank before first") << "' Bert'"
                                        << "'Blank'" << entry(" Bert", "Blank");
    QTest::newRow("blanks around last") << "'Bert'"
                                        << "' Blank '" << entry("Bert", " Blank ");
    // A NULL name lists as an empty one: the separator is still there, with the other name on its
    // side.
    QTest::newRow("null first") << "null"
                                << "'Blank'" << entry("", "Blank");
    QTest::newRow("null last") << "'Bert'"
                               << "null" << entry("Bert", "");
    QTest::newRow("no-break space in first") << "'Bert" + kNbsp + "Bo'"
                                             << "'Blank'" << entry("Bert" + kNbsp + "Bo", "Blank");
    QTest::newRow("no-break space in last")
        << "'Bert'"
        << "'Blank" + kNbsp + "Bo'" << entry("Bert", "Blank" + kNbsp + "Bo");
    // The name is given as UTF-8 bytes, with the mark inside it, and cast to text. The listed
    // column spells out the same name through kMark.
    QTest::newRow("mark inside first") << "cast(x'4265EFBBBF7274' as text)"
                                       << "'Blank'" << entry("Be" + kMark + "rt", "Blank");
    QTest::newRow("mark first in last")
        << "'Bert'"
        << "cast(x'EFBBBF426C616E6B' as text)" << entry("Bert", kMark + "Blank");
}

// The rows that an odd one's entry would split back into, listed before it, and the odd one.
void insertOddNameRows(const QString& path, const QString& first, const QString& last) {
    Row plain = person(QStringLiteral("Bert"), QStringLiteral("Blank"), 1);
    plain.city = QStringLiteral("Erstort");
    insert(path, plain);
    // The names are put into the statement and not bound, because they are SQL expressions: a
    // bound null or cast(...) would be stored as those very words. The own city and category tell
    // this row from the plain one.
    exec(path, QStringLiteral("insert into contacts (firstname, lastname, city, category_oid)"
                              " values (%1, %2, 'Eigenort', 3)")
                   .arg(first, last));
}

}  // namespace

void BrowsingTest::oddNamesAreShown_data() {
    oddNameRows();
}

void BrowsingTest::oddNamesAreShown() {
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, listed);
    makeDatabase(database());
    insertOddNameRows(database(), first, last);
    frmContacts& w = open();
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 2);
    // The odd entry may sort before or after the plain one, depending on the name, so it is looked
    // up by its text.
    const int odd = entries(w.ui().lstAllContacts).indexOf(listed);
    QVERIFY(odd >= 0);
    w.ui().lstAllContacts->setListIndex(odd);
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Eigenort"));
    QCOMPARE(w.ui().cboCategory->Text(), QStringLiteral("Freunde"));
    // The names in the fields, joined again, must give the listed text, so blanks, no-break spaces
    // and marks survive the way from the table to the fields.
    QCOMPARE(entry(w.ui().txtFirstname->Text(), w.ui().txtLastname->Text()), listed);
    // The plain row still shows itself, not the odd one.
    w.ui().lstAllContacts->setListIndex(1 - odd);
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Erstort"));
    // So do both through a filter.
    click(w.ui().lblLetter[1]);
    // The filter goes by the first character of the entry. " Bert" starts with a blank and a NULL
    // first name with the separator, so b lists only the plain row for them; the other odd names
    // start with B and give two entries.
    const bool withB = listed.startsWith(QLatin1Char('b'), Qt::CaseInsensitive);
    QCOMPARE(w.ui().lstAllContacts->ListCount(), withB ? 2 : 1);
    // When the filter has dropped the odd entry there is nothing to select by this text, and the
    // fields still show the plain contact. Hence the two expected cities.
    w.ui().lstAllContacts->setText(listed);
    QCOMPARE(w.ui().txtCity->Text(),
             withB ? QStringLiteral("Eigenort") : QStringLiteral("Erstort"));
    QVERIFY(m_box->shown().isEmpty());
}

void BrowsingTest::oddRowsDoNotLockOut_data() {
    QTest::addColumn<QString>("odd");
    // Each statement adds a row whose key is no 32-bit integer, or is missing, beside the good
    // rows the test makes. The window has to leave such rows out and still show the others.
    QTest::newRow("text key") << "insert into contacts values ('x7', 'Odd', 'Row', 1, 'Ort')";
    // 2147483648 is one more than the largest signed 32-bit number, and the next row's key is one
    // less than the smallest. Both are the nearest values that no longer fit.
    QTest::newRow("key above 32 bits")
        << "insert into contacts values (2147483648, 'Odd', 'Row', 1, 'Ort')";
    QTest::newRow("key below 32 bits")
        << "insert into contacts values (-2147483649, 'Odd', 'Row', 1, 'Ort')";
    QTest::newRow("null key") << "insert into contacts values (null, 'Odd', 'Row', 1, 'Ort')";
    // Two statements, which the test splits at the semicolon. Category and contact both have a
    // NULL key, but in SQL NULL does not equal NULL, so the two do not belong together.
    QTest::newRow("null category key")
        << "insert into category values (null, 'Ohne');"
           "insert into contacts values (9, 'Odd', 'Row', null, 'Ort')";
    QTest::newRow("text category key") << "insert into category values ('k', 'Textkategorie')";
    // 4294967297 is 2 to the 32nd plus 1. Cut to 32 bits it would become 1, the key of allgemein,
    // so a careless conversion would show up as a wrong category and not as an error.
    QTest::newRow("category key above 32 bits")
        << "insert into category values (4294967297, 'Weit')";
}

void BrowsingTest::oddRowsDoNotLockOut() {
    QFETCH(QString, odd);
    // Declared as another program might: no types, no keys.
    makeDatabase(database());
    // Columns without a declared type accept any kind of value in SQLite, and without a primary
    // key NULL and text can stand as keys. The standard tables might refuse or convert the odd
    // rows.
    for (const char* statement :
         {"drop table contacts", "drop table category",
          "create table category (category_oid, category)",
          "insert into category values (1, 'allgemein')",
          "insert into category values (2, 'Familie')",
          "create table contacts (contact_oid, firstname, lastname, category_oid, city, street,"
          " zip, country, phone, handy, fax, email, homepage, icq, aim, msn, yahoo, info,"
          " birthdate)",
          "insert into contacts values (1, 'Anna', 'Alt', 1, 'Aachen')",
          "insert into contacts values (2, 'Bert', 'Berg', 2, 'Bonn')"}) {
        QString text = QString::fromLatin1(statement);
        // The table has 19 columns and the rows give five values, which SQLite accepts only with
        // the columns named. The columns not named become NULL.
        if (text.startsWith("insert into contacts"))
            text.replace("values", "(contact_oid, firstname, lastname, category_oid, city) values");
        exec(database(), text);
    }
    // A change may hold several statements, and they are run one at a time. Those for the category
    // table do not contain the text being replaced and go through as they are.
    for (QString statement : odd.split(';')) {
        statement.replace("into contacts values",
                          "into contacts (contact_oid, firstname, lastname, category_oid, city)"
                          " values");
        exec(database(), statement);
    }
    QFile file(database());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file's bytes before the window opens it, for the comparison after closing: browsing must
    // not repair, convert or otherwise write anything.
    const QByteArray before = file.readAll();
    file.close();

    frmContacts& w = open();
    // value(0) gives an empty prompt when no box was shown, while first() on an empty list would
    // be invalid, and this message is built even when the check passes.
    QVERIFY2(m_box->shown().isEmpty(), qPrintable(m_box->shown().value(0).prompt));
    QVERIFY(w.isLoaded());
    QCOMPARE(entries(w.ui().lstAllContacts),
             (QStringList{entry("Anna", "Alt"), entry("Bert", "Berg")}));
    QCOMPARE(w.ui().lblCountContacts->Caption(), QStringLiteral("2"));
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Aachen"));
    // Only the two good categories are offered, and the filter box adds the star. Categories with
    // a NULL, text or too large key are left out, like the contacts.
    QCOMPARE(w.ui().cboCategory->ListCount(), 2);
    QCOMPARE(w.ui().cboShowCategory->ListCount(), 3);
    QVERIFY(pick(w.ui().cboShowCategory, QStringLiteral("Familie")));
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Bonn"));
    // The contact called Odd would be the only match for o, so an empty list shows that the letter
    // query skips it as well.
    click(w.ui().lblLetter[14]);  // "o"
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 0);
    click(w.ui().imgExit);

    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == before);
}

void BrowsingTest::clickShowsAFreshRead_data() {
    // Each change is made behind the window's back after the list was read. The shown column is
    // what a click on an old entry must give: "First City", or just "|" when both are empty.
    QTest::addColumn<QString>("change");  // by another program, between two clicks
    QTest::addColumn<int>("clicked");     // the entry clicked afterwards (of the list before)
    QTest::addColumn<QString>("shown");   // first name and city shown
    // The list: Eva Engel (Erstort), Hans Müller (Hausort), Hans Müller (Zweitort),
    // Max Mai (Maiort).
    QTest::newRow("city changed") << "update contacts set city='Neuort' where city='Maiort'" << 3
                                  << "Max Neuort";
    // The entry still reads Max Mai, but no stored row has those names any more. The fields go
    // blank instead of showing Moritz under an entry with another name.
    QTest::newRow("renamed") << "update contacts set firstname='Moritz' where city='Maiort'" << 3
                             << "|";
    // Max's row takes Eva Engel's names and the key 0, below hers, so it is now the first match
    // for the entry. Entry 0 is already selected at that point, so choosing it again has to read
    // again too.
    QTest::newRow("renamed into the shown pair")
        << "update contacts set firstname='Eva', lastname='Engel', contact_oid=0"
           " where city='Maiort'"
        << 0 << "Eva Maiort";
    // Both entries for Hans Müller are still listed, but only the row in Zweitort is left, so the
    // first entry now shows that one.
    QTest::newRow("first of pair deleted")
        << "delete from contacts where city='Hausort'" << 1 << "Hans Zweitort";
    QTest::newRow("second of pair deleted")
        << "delete from contacts where city='Zweitort'" << 2 << "Hans Hausort";
    // The new row is written in other letter case, Ü included, and has the lowest key. It still
    // counts as the same pair and is found first, and the fields show its own spelling, "hans",
    // while the list keeps the old one.
    QTest::newRow("equal pair added first")
        << "insert into contacts (contact_oid, firstname, lastname, city, category_oid)"
           " values (0, 'hans', 'MÜLLER', 'Vorort', 1)"
        << 2 << "hans Vorort";
    QTest::newRow("deleted") << "delete from contacts where city='Maiort'" << 3 << "|";
    // Max was stored fourth and so has the key 4, which the new contact takes over. A window that
    // looked up the remembered key alone would show Neu Ling under the entry Max Mai.
    QTest::newRow("key reused")
        << "delete from contacts where city='Maiort';"
           "insert into contacts (contact_oid, firstname, lastname, city, category_oid)"
           " values (4, 'Neu', 'Ling', 'Neuort', 1)"
        << 3 << "|";
}

void BrowsingTest::clickShowsAFreshRead() {
    QFETCH(QString, change);
    QFETCH(int, clicked);
    QFETCH(QString, shown);
    makeDatabase(database());
    // The order of insertion sets the keys 1 to 4 in a new file. The rows in
    // clickShowsAFreshRead_data depend on it, both for which Hans Müller is found first and for
    // the key 4.
    for (const auto& [first, last, city] :
         {std::tuple{"Hans", "Müller", "Hausort"}, std::tuple{"Hans", "Müller", "Zweitort"},
          std::tuple{"Eva", "Engel", "Erstort"}, std::tuple{"Max", "Mai", "Maiort"}}) {
        Row row = person(QString::fromUtf8(first), QString::fromUtf8(last), 1);
        row.city = QString::fromUtf8(city);
        insert(database(), row);
    }
    frmContacts& w = open();
    const QStringList listed = entries(w.ui().lstAllContacts);
    // Every entry clicked once, so that each answer could come from memory.
    for (int i = listed.size(); i-- > 0;) w.ui().lstAllContacts->setListIndex(i);
    // The clicks ran from the last entry to the first, so Eva Engel is shown when the file is
    // changed.
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Erstort"));
    for (const QString& statement : change.split(';')) exec(database(), statement);
    w.ui().lstAllContacts->setListIndex(clicked);
    // The click refreshes the fields and not the list: the entry keeps its text even if its row
    // was renamed or deleted.
    QCOMPARE(w.ui().lstAllContacts->List(clicked), listed.at(clicked));
    // Puts the result into the form of the shown column. An empty first name gives a bar in place
    // of the name and blank, so "|" alone means that the city is empty too.
    QCOMPARE(w.ui().txtFirstname->Text() + (w.ui().txtFirstname->Text().isEmpty() ? "|" : " ") +
                 w.ui().txtCity->Text(),
             shown);
    QVERIFY(m_box->shown().isEmpty());
}

// A second program renames rows while the user clicks through the list: each click shows
// the contact of the entry clicked, or nothing once its row no longer lists so.
void BrowsingTest::clicksUnderRenamingWriter() {
    makeDatabase(database());
    // Few rows, each renamed often, and the list read again before each click: a click
    // whose row is renamed while it is shown is common, not rare.
    const int rows = 8;
    // The last names Name0 to Name7 are never changed, so the writer can find its row by them. The
    // first names always start with V.
    for (int k = 0; k < rows; ++k)
        insert(database(), person(QStringLiteral("V"), QStringLiteral("Name%1").arg(k)));
    frmContacts& w = open();
    QCOMPARE(w.ui().lstAllContacts->ListCount(), rows);

    // Shared between the two threads and therefore atomic. The window is used by the test's own
    // thread alone.
    std::atomic<bool> stop{false};
    std::atomic<int> renamed{0};
    const QString path = database();
    // The writer opens its own connection within its thread, so it works on the file as a separate
    // program would, through the file's locks.
    std::thread writer([&] {
        db::Connection c;
        c.Open(path);
        db::Command rename(c, QStringLiteral("update contacts set firstname=? where lastname=?"));
        // Bounded, so that the test's time is, whatever the machine's speed.
        for (int n = 0; !stop && n < 3000; ++n) {
            // Old values are removed first, so that the two added below fill the two placeholders
            // in order.
            rename.clearParameters();
            // Goes round the eight rows with a new first name each time: for n = 10 the row Name2
            // becomes V10. No name comes twice, so an outdated entry can never match by chance.
            rename.addParameter(QStringLiteral("V%1").arg(n))
                .addParameter(QStringLiteral("Name%1").arg(n % rows));
            const auto began = std::chrono::steady_clock::now();
            try {
                rename.Execute();
                ++renamed;
            } catch (const db::Error&) {
                // Locked out for the busy timeout: the next one tries again.
            }
            // A writer that never lets go would lock the reader out instead, for longer than
            // its busy timeout: it pauses as long as it held the file, so that it holds it at
            // most half of the time however slow a loaded machine makes each write.
            std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(
                std::chrono::microseconds(300), std::chrono::steady_clock::now() - began));
        }
    });
    const int clicks = 2500;
    int shown = 0;
    QStringList wrong;
    forms::ListBox* list = w.ui().lstAllContacts;
    for (int i = 0; i < clicks; ++i) {
        // Reads the list again, so the entry about to be clicked is at most moments old and
        // usually still matches its row.
        w.showAllContacts();
        // Steps of 37 over eight entries amount to steps of 5, giving 0, 5, 2, 7, 4, 1, 6, 3, so
        // all entries get their turn. If the chosen one is already selected, the next is taken, so
        // that each click changes the selection.
        int index = (i * 37) % list->ListCount();
        if (index == list->ListIndex())
            index = (index + 1) % list->ListCount();
        list->setListIndex(index);
        const QString clicked = list->List(index);
        // Blank fields are a correct answer when the row was renamed between the list and the
        // click. Such clicks are left out of the count of contacts shown.
        if (w.ui().txtLastname->Text().isEmpty())
            continue;
        ++shown;
        const QString fields = entry(w.ui().txtFirstname->Text(), w.ui().txtLastname->Text());
        // The entry is the promise and the fields are the answer: names that differ mean that the
        // window showed a contact other than the one clicked. The pairs are collected, so one run
        // reports all of them.
        if (fields != clicked)
            wrong.append(clicked + QStringLiteral(" -> ") + fields);
    }
    // The writer is stopped and joined before the first check below. A failing QVERIFY returns
    // from the function, and destroying a std::thread that is still joinable ends the whole
    // program.
    stop = true;
    writer.join();
    qInfo("%d clicks, %d shown a contact, %d renames meanwhile, %d showed another contact", clicks,
          shown, int(renamed), int(wrong.size()));
    // Without at least one rename and one contact shown, the empty list of wrong answers would
    // prove nothing.
    QVERIFY(renamed > 0);
    QVERIFY(shown > 0);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    QVERIFY(m_box->shown().isEmpty());
}

void BrowsingTest::noGeneralCategory() {
    makeDatabase(database());
    insert(database(), person(QStringLiteral("Anna"), QStringLiteral("Alt"), 2));
    // Removes the category with the key 1 from the standard five. The contact belongs to Familie,
    // so it is still listed.
    exec(database(), QStringLiteral("delete from category where category='allgemein'"));
    frmContacts& w = open();
    QCOMPARE(w.ui().cboCategory->ListCount(), 4);
    QCOMPARE(w.ui().cboCategory->Text(), QStringLiteral("Familie"));
    w.clearFields();
    // With allgemein gone, clearing leaves the box without a selection. It must neither keep
    // Familie from the last contact nor report an error.
    QCOMPARE(w.ui().cboCategory->ListIndex(), -1);
    QVERIFY(w.ui().txtFirstname->Text().isEmpty());
    QVERIFY(m_box->shown().isEmpty());
}

void BrowsingTest::beyondSixteenBits() {
    // 32769 contacts give a last index of 32768, one more than a signed 16-bit number can hold.
    // Both the count and the index therefore pass that limit.
    makeDatabase(database(), 32769);
    frmContacts& w = open();
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 32769);
    QCOMPARE(w.ui().lblCountContacts->Caption(), QStringLiteral("32769"));
    QCOMPARE(w.ui().lblMatchContacts->Caption(), QStringLiteral("32769"));
    QCOMPARE(w.ui().lstAllContacts->ListIndex(), 0);
    QVERIFY(!w.ui().txtFirstname->Text().isEmpty());
    // The last entry is reachable and shows its contact.
    w.ui().lstAllContacts->setListIndex(32768);
    const QString last = w.ui().lstAllContacts->List(32768);
    // An index that wrapped round would select nothing or another entry, and the fields would not
    // match the last entry's text.
    QCOMPARE(entry(w.ui().txtFirstname->Text(), w.ui().txtLastname->Text()), last);
}

void BrowsingTest::closeAndReopen() {
    makeDatabase(database());
    insert(database(), person(QStringLiteral("Bernd"), QStringLiteral("Becker"), 2));
    insert(database(), person(QStringLiteral("Clara"), QStringLiteral("Christ"), 1));
    frmContacts& w = open();
    // Leaves the window in a state that differs from a new one, with the internet page up and a
    // category filter set, so that the checks after reopening show that both were reset.
    click(w.ui().lblInternet);
    QVERIFY(pick(w.ui().cboShowCategory, QStringLiteral("Familie")));
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 1);
    QVERIFY(!modStart::mnuContacts().Enabled());

    click(w.ui().imgExit);
    QVERIFY(!w.isLoaded());
    QVERIFY(modStart::mnuContacts().Enabled());
    QCOMPARE(m_app->endCount(), 0);  // the program stays in the tray

    // Changed while closed: the next opening reads the file afresh.
    insert(database(), person(QStringLiteral("Anton"), QStringLiteral("Adler"), 3));
    open();
    QVERIFY(w.isLoaded());
    QVERIFY(!modStart::mnuContacts().Enabled());
    // Three entries also show that the Familie filter is gone, since it would list Bernd alone.
    QCOMPARE(w.ui().lstAllContacts->ListCount(), 3);
    QCOMPARE(w.ui().lblCountContacts->Caption(), QStringLiteral("3"));
    QCOMPARE(w.ui().lstAllContacts->ListIndex(), 0);
    QCOMPARE(w.ui().txtFirstname->Text(), QStringLiteral("Anton"));
    QCOMPARE(w.ui().cboShowCategory->Text(), QStringLiteral("*"));
    QCOMPARE(w.ui().cboShowCategory->ListCount(), 6);  // filled once per load, not twice
    QVERIFY(w.ui().frAddress->isVisible());
    QVERIFY(w.ui().frInternet->isHidden());
    QVERIFY(w.ui().lblAddress->isShownPage());

    // Showing it while open is the same window, without a second load.
    w.ui().lstAllContacts->setListIndex(2);
    // Loading selects entry 0, so the index 2 surviving this call shows that no second load took
    // place.
    open();
    QCOMPARE(w.ui().lstAllContacts->ListIndex(), 2);
    QVERIFY(m_box->shown().isEmpty());
}

void BrowsingTest::closingWithoutTrayEnds() {
    makeDatabase(database());
    // In this mode closing the contacts window also ends the program, whereas closeAndReopen
    // expects an end count of 0.
    modStart::setEndsWithContactsWindow(true);
    frmContacts& w = open();
    QVERIFY(w.isLoaded());
    QCOMPARE(m_app->endCount(), 0);
    click(w.ui().imgExit);
    QVERIFY(!w.isLoaded());
    QCOMPARE(m_app->endCount(), 1);

    // A database that cannot be opened leaves nothing that could reach the program.
    QVERIFY(QFile::remove(database()));
    m_box->answer(forms::vbOK);
    w.Show();
    // The failed load shows one message and then asks for the end once more, which makes two.
    // Without a tray entry or a window the program would otherwise run on with no way to reach it.
    QVERIFY(!w.isLoaded());
    QCOMPARE(m_box->shown().size(), 1);
    QCOMPARE(m_app->endCount(), 2);
}

void BrowsingTest::loadFailure_data() {
    // The kind selects how loadFailure prepares the data folder. "missing" has no branch there, so
    // in that case no file is made at all.
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("table missing") << "no category";
    QTest::newRow("column missing") << "no birthdate";
    QTest::newRow("a directory") << "directory";
    QTest::newRow("locked") << "locked";
}

void BrowsingTest::loadFailure() {
    QFETCH(QString, kind);
    const QString path = database();
    // Declared outside the branches so that the lock taken in the "locked" case lasts until the
    // test ends. In an inner block the connection would be gone before the window tries to read.
    db::Connection locker;
    // Filled only in the directory case, and kept to the end so that it can tell whether the
    // folder was touched.
    std::optional<testing::BrokenDataFolder> broken;
    if (kind == QLatin1String("garbage")) {
        testing::writeBytes(path, QByteArray("Adressen\r\nHans;Müller\r\n").repeated(40));
    } else if (kind == QLatin1String("empty")) {
        testing::writeBytes(path, QByteArray());
    } else if (kind == QLatin1String("no category")) {
        makeDatabase(path);
        exec(path, QStringLiteral("drop table category"));
    } else if (kind == QLatin1String("no birthdate")) {
        makeDatabase(path);
        // Everything else about the file is in order, so the failure has to come from the query
        // that names the column and not from opening the file.
        exec(path, QStringLiteral("alter table contacts drop column birthdate"));
    } else if (kind == QLatin1String("directory")) {
        broken.emplace(m_app->dataFolder(), "database", testing::Breakage::FileIsAFolder);
    } else if (kind == QLatin1String("locked")) {
        makeDatabase(path);
        locker.Open(path);
        // An exclusive transaction keeps other connections from reading in SQLite's default
        // journal mode, so the window's read has to give up and report it.
        db::Command(locker, QStringLiteral("begin exclusive")).Execute();
    }
    // Taken after the case is set up and before the window opens, to compare with the state after
    // the failed load.
    const QByteArray bytesBefore = testing::readBytes(path);
    const bool existedBefore = QFileInfo::exists(path);

    // The reply is set before the call, since the message comes up while Show is still running.
    m_box->answer(forms::vbOK);
    contacts().Show();

    QVERIFY(!contacts().isLoaded());
    QCOMPARE(m_box->shown().size(), 1);
    const auto shown = m_box->shown().first();
    QCOMPARE(shown.title, QStringLiteral("Achtung"));
    QCOMPARE(shown.buttons, forms::Buttons::OK);
    QVERIFY2(shown.prompt.contains(QStringLiteral("Kontaktdatenbank konnte nicht geöffnet")),
             qPrintable(shown.prompt));
    QVERIFY2(shown.prompt.contains(QDir::toNativeSeparators(path)), qPrintable(shown.prompt));
    // The reason's wording differs from case to case, so the test only asks that something other
    // than blanks follows "Grund: ".
    QVERIFY2(shown.prompt.contains(QStringLiteral("Grund: ")) &&
                 !shown.prompt.section(QStringLiteral("Grund: "), 1).trimmed().isEmpty(),
             qPrintable(shown.prompt));
    // The tray entry stays for another try, and the program stays in the tray.
    QVERIFY(modStart::mnuContacts().Enabled());
    QCOMPARE(m_app->endCount(), 0);
    // Nothing made or changed on disk.
    QCOMPARE(QFileInfo::exists(path), existedBefore);
    // A folder has no bytes to compare, and the file held by the exclusive lock is left out.
    if (QFileInfo(path).isFile() && kind != QLatin1String("locked"))
        QCOMPARE(testing::readBytes(path), bytesBefore);
    QCOMPARE(QFileInfo::exists(path + QStringLiteral("-journal")), false);
    if (broken)
        QVERIFY(broken->unchanged());
}

void BrowsingTest::retryAfterLoadFailure() {
    m_box->answer(forms::vbOK);
    // No file has been made yet, so this first try fails with one message.
    contacts().Show();
    QVERIFY(!contacts().isLoaded());
    QCOMPARE(m_box->shown().size(), 1);
    makeDatabase(database());
    insert(database(), person(QStringLiteral("Anna"), QStringLiteral("Alt")));
    // The same form object is shown again and must load as if for the first time. The message
    // count stays at one, so the earlier failure leaves no trace.
    contacts().Show();
    QVERIFY(contacts().isLoaded());
    QCOMPARE(contacts().ui().lstAllContacts->ListCount(), 1);
    QVERIFY(!modStart::mnuContacts().Enabled());
    QCOMPARE(m_box->shown().size(), 1);
}

void BrowsingTest::laterQueryFailure() {
    makeDatabase(database());
    insert(database(), person(QStringLiteral("Anna"), QStringLiteral("Alt"), 2));
    insert(database(), person(QStringLiteral("Bernd"), QStringLiteral("Becker"), 1));
    Row clara = person(QStringLiteral("Clara"), QStringLiteral("Christ"), 2);
    clara.city = QStringLiteral("Celle");
    insert(database(), clara);
    frmContacts& w = open();
    // Familie lists Anna and Clara, so index 1 is Clara from Celle. Filter, list, counts and
    // fields now hold known values which no failing step below may change.
    QVERIFY(pick(w.ui().cboShowCategory, QStringLiteral("Familie")));
    w.ui().lstAllContacts->setListIndex(1);
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Celle"));
    const QStringList listed = entries(w.ui().lstAllContacts);

    spoilInPlace(database());

    // Checks that a failed read gave exactly one message naming the file and left the window as it
    // was. A failing check returns from this lambda only: the test is marked as failed, but the
    // remaining steps still run.
    auto expectReadFailure = [&](const char* step) {
        QVERIFY2(m_box->shown().size() == 1, step);
        QCOMPARE(m_box->shown().first().title, QStringLiteral("Achtung"));
        QVERIFY2(m_box->shown().first().prompt.contains(QDir::toNativeSeparators(database())),
                 step);
        // Emptied after each step, so that the next one can again expect exactly one message.
        m_box->clear();
        QCOMPARE(entries(w.ui().lstAllContacts), listed);
        QCOMPARE(w.ui().lblMatchContacts->Caption(), QStringLiteral("2"));
        QCOMPARE(w.ui().lblCountContacts->Caption(), QStringLiteral("3"));
        QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Celle"));
    };
    // A letter that works sets the category box to the star. Here the read fails, so the box has
    // to go on saying Familie, in step with the list that is still shown.
    click(w.ui().lblLetter[1]);
    expectReadFailure("letter");
    QCOMPARE(w.ui().cboShowCategory->Text(), QStringLiteral("Familie"));
    // The user's choice has already changed the box when the read fails, so the window must put
    // Familie back. Otherwise the box would name a filter that the list does not follow.
    QVERIFY(pick(w.ui().cboShowCategory, QStringLiteral("Freunde")));
    expectReadFailure("category");
    QCOMPARE(w.ui().cboShowCategory->Text(), QStringLiteral("Familie"));
    QVERIFY(pick(w.ui().cboShowCategory, QStringLiteral("*")));
    expectReadFailure("all");
    QCOMPARE(w.ui().cboShowCategory->Text(), QStringLiteral("Familie"));
    // Selects Anna, whose row cannot be read. The fields go on showing Clara from Celle, unlike
    // the blank fields after a read that works but finds no row.
    w.ui().lstAllContacts->setListIndex(0);
    expectReadFailure("selection");
    QVERIFY(w.isLoaded());

    // Closing still works and leaves the tray entry for another try.
    click(w.ui().imgExit);
    QVERIFY(!w.isLoaded());
    QVERIFY(modStart::mnuContacts().Enabled());
}

VM_TEST_CLASS(BrowsingTest)
