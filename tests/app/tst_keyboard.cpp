#include "tst_app.h"

#include "Looks.h"
#include "app/frmAbout.h"
#include "contacts/window/frmContacts.h"
#include "platform/db/Connection.h"
#include "platform/db/Recordset.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "settings/frmOptions.h"
#include "support/Files.h"
#include "support/Input.h"
#include "todo/frmTodo.h"
#include "todo/frmTodoNew.h"
#include "ui/Look.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QTimer>

namespace {

QWidget* focused() {
    return QApplication::focusWidget();
}

// The object name of the focused control (a text box's, not its editor's).
QString focusName() {
    QWidget* w = focused();
    if (!w)
        return {};
    if (qobject_cast<forms::TextBox*>(w->parentWidget()))
        return w->parentWidget()->objectName();
    return w->objectName();
}

// Where a key goes: the focused control, or the active window when none has the focus.
QWidget* keyTarget() {
    return focused() ? focused() : QApplication::activeWindow();
}

void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = keyTarget();
    QVERIFY(target);
    QTest::keyClick(target, Qt::Key(k), modifiers);
}

// Tab until the control has the focus; false after a whole round of the window.
bool tabTo(const QString& name) {
    for (int i = 0; i < 80 && keyTarget() && focusName() != name; ++i)
        QTest::keyClick(keyTarget(), Qt::Key_Tab);
    return focusName() == name;
}

void typeInto(const QString& text) {
    testing::typeText(focused(), text);
}

bool openActive(forms::Form& form) {
    form.Show();
    return QTest::qWaitForWindowActive(form.window());
}

using looks::formOf;

QVariantList column(const QString& path, const QString& query) {
    db::Connection c;
    c.Open(path);
    db::Recordset rs;
    rs.Open(query, c, {});
    QVariantList result;
    for (; !rs.Eof(); rs.MoveNext()) result.append(rs.Fields(0).Value());
    rs.Close();
    return result;
}

}  // namespace

void KeyboardTest::init() {
    WindowTest::init();
    looks::prepareData(m_app->folder());
}

void KeyboardTest::cleanup() {
    WindowTest::cleanup();
}

void KeyboardTest::tabWalksTheLayout_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("order");  // one round from where the focus starts
    // The shown contact's fields are read by Tab; the letter column is one stop.
    const QStringList contacts = {"lstAllContacts",
                                  "cboShowCategory",
                                  "lblAddress",
                                  "lblInternet",
                                  "txtFirstname",
                                  "txtLastname",
                                  "txtBirthdateYear",
                                  "txtBirthdateMonth",
                                  "txtBirthdateDay",
                                  "txtStreet",
                                  "txtZip",
                                  "txtCity",
                                  "txtCountry",
                                  "txtPhonePre",
                                  "txtPhoneNumber",
                                  "txtHandyPre",
                                  "txtHandyNumber",
                                  "txtFaxPre",
                                  "txtFaxNumber",
                                  "txtInfo",
                                  "lblNew",
                                  "lblEdit",
                                  "lblDelete",
                                  "imgExit",
                                  "lblA"};
    QTest::newRow("contacts, browsing") << "contacts" << contacts;
    QTest::newRow("todo") << "todo" << QStringList{"lstTodo",   "lblNew",           "lblEdit",
                                                   "lblRemove", "lblClearTodoList", "lblEnd"};
    QTest::newRow("entry") << "entry"
                           << QStringList{"txtDescription", "lblYear",   "downYear", "upYear",
                                          "lblMonth",       "downMonth", "upMonth",  "lblDay",
                                          "downDay",        "upDay",     "imgAdd",   "imgExit"};
    QTest::newRow("options") << "options"
                             << QStringList{"Text1", "Text2", "Text3", "imgAdd", "imgEnd"};
    QTest::newRow("about") << "about" << QStringList{"lblUrl", "lblEmail"};
}

void KeyboardTest::tabWalksTheLayout() {
    QFETCH(QString, window);
    QFETCH(QStringList, order);
    forms::Form* form = &formOf(window);
    QVERIFY(openActive(*form));
    if (focusName().isEmpty())
        key(Qt::Key_Tab);  // nothing that Qt would focus by itself: the first Tab starts
    QStringList forward{focusName()};
    for (int i = 1; i <= order.size(); ++i) {
        key(Qt::Key_Tab);
        forward << focusName();
    }
    QCOMPARE(forward, order + QStringList{order.first()});
    QStringList backward{focusName()};
    for (int i = 1; i <= order.size(); ++i) {
        key(Qt::Key_Tab, Qt::ShiftModifier);
        backward.prepend(focusName());
    }
    QCOMPARE(backward, forward);
    form->destroyWindow();
}

// Create, edit, cancel, delete, pages, a letter and the close: keys only, checked in the
// database file.
void KeyboardTest::contactsWithoutMouse() {
    const QString database = m_app->dataFile("database");
    auto names = [&] {
        return column(database,
                      "select firstname || ' ' || lastname from contacts "
                      "where lastname = 'Quellmann'");
    };
    frmContacts& f = forms::form<frmContacts>();
    QVERIFY(openActive(f));
    frmContacts::Controls& c = f.ui();

    // A letter key on the letter column is the click of that letter.
    QVERIFY(tabTo("lblA"));
    key(Qt::Key_M);
    const QStringList byKey = testing::entries(c.lstAllContacts);
    QVERIFY(!byKey.isEmpty());
    for (const QString& e : byKey) QVERIFY2(e.startsWith('M', Qt::CaseInsensitive), qPrintable(e));
    testing::click(c.lblLetter[0]);
    testing::click(c.lblLetter['m' - 'a']);
    QCOMPARE(testing::entries(c.lstAllContacts), byKey);

    // Pages: Space and Enter run the page switches.
    QVERIFY(tabTo("lblInternet"));
    key(Qt::Key_Space);
    QVERIFY(c.frInternet->isVisible());
    QVERIFY(!c.frAddress->isVisible());
    QVERIFY(tabTo("lblAddress"));
    key(Qt::Key_Return);
    QVERIFY(c.frAddress->isVisible());

    // New: the names typed, then Übernehmen by Enter.
    QVERIFY(tabTo("lblNew"));
    key(Qt::Key_Space);
    QCOMPARE(c.lblNew->Caption(), QStringLiteral("Übernehmen"));
    QCOMPARE(focusName(), QStringLiteral("txtFirstname"));
    typeInto("Zyprian");
    key(Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("txtLastname"));
    typeInto("Quellmann");
    // A click on a stepper leaves the focus in the field, as before.
    QVERIFY(tabTo("txtBirthdateDay"));
    testing::click(c.lblUpDay);
    QCOMPARE(focusName(), QStringLiteral("txtBirthdateDay"));
    QVERIFY(tabTo("lblNew"));
    key(Qt::Key_Return);
    QCOMPARE(names(), QVariantList{"Zyprian Quellmann"});
    QCOMPARE(c.lblNew->Caption(), QStringLiteral("Neu"));

    // Edit: all of the first name replaced.
    QVERIFY(tabTo("lblEdit"));
    key(Qt::Key_Space);
    QCOMPARE(c.lblEdit->Caption(), QStringLiteral("Übernehmen"));
    QVERIFY(tabTo("txtFirstname"));
    key(Qt::Key_A, Qt::ControlModifier);
    typeInto("Zacharias");
    QVERIFY(tabTo("lblEdit"));
    key(Qt::Key_Space);
    QCOMPARE(names(), QVariantList{"Zacharias Quellmann"});

    // Escape in New mode cancels as Abbrechen does; nothing is stored, the window stays.
    QVERIFY(tabTo("lblNew"));
    key(Qt::Key_Space);
    typeInto("Wegwerf");
    key(Qt::Key_Escape);
    QCOMPARE(c.lblNew->Caption(), QStringLiteral("Neu"));
    QCOMPARE(c.lblDelete->Caption(), QStringLiteral("Löschen"));
    QVERIFY(f.isLoaded());
    QCOMPARE(column(database, "select count(*) from contacts where firstname = 'Wegwerf'"),
             QVariantList{0});

    // Delete, the question answered Yes.
    c.lstAllContacts->setText(QStringLiteral("Zacharias\u00A0Quellmann"));
    QVERIFY(tabTo("lblDelete"));
    m_box->answer(forms::vbYes);
    key(Qt::Key_Space);
    QCOMPARE(m_box->shown().size(), 1);
    QCOMPARE(m_box->shown().first().buttons, forms::Buttons::YesNo);
    QCOMPARE(names(), QVariantList{});

    // Escape while browsing: the close picture's Click.
    key(Qt::Key_Escape);
    QVERIFY(!f.isLoaded());
}

// A new ToDo entry through the entry dialog by keys (Enter accepts), one discarded by
// Escape, and Escape on the ToDo window saving as its close picture does.
void KeyboardTest::todoWithoutMouse() {
    frmTodo& f = forms::form<frmTodo>();
    QVERIFY(openActive(f));
    bool ranDialog = false;
    auto inDialog = [&](const std::function<void()>& keys) {
        QTimer::singleShot(0, [&, keys] {
            QWidget* dialog = forms::form<frmTodoNew>().window();
            if (QTest::qWaitForWindowActive(dialog)) {
                ranDialog = true;
                keys();
            }
            if (forms::form<frmTodoNew>().isLoaded())
                forms::form<frmTodoNew>().destroyWindow();
        });
    };
    inDialog([] {
        QCOMPARE(focusName(), QStringLiteral("txtDescription"));
        typeInto("Zahnarzt");
        QVERIFY(tabTo("upDay"));
        key(Qt::Key_Space);
        key(Qt::Key_Space);
        QVERIFY(tabTo("txtDescription"));
        key(Qt::Key_Return);
    });
    QVERIFY(tabTo("lblNew"));
    key(Qt::Key_Space);
    QVERIFY(ranDialog);
    QVERIFY(testing::entries(f.ui().lstTodo).contains("2004.05.12 - Zahnarzt"));
    QVERIFY(QTest::qWaitForWindowActive(f.window()));

    ranDialog = false;
    inDialog([] {
        typeInto("Weg");
        key(Qt::Key_Escape);
    });
    QVERIFY(tabTo("lblNew"));
    key(Qt::Key_Return);
    QVERIFY(ranDialog);
    QCOMPARE(testing::entries(f.ui().lstTodo).size(), 3);
    QVERIFY(QTest::qWaitForWindowActive(f.window()));

    // Space ticks and unticks the current entry; "Liste Bereinigen" removes the ticked.
    forms::ListBox* list = f.ui().lstTodo;
    QVERIFY(tabTo("lstTodo"));
    key(Qt::Key_End);
    QCOMPARE(list->Text(), QStringLiteral("2004.06.01 - Zahnarzt"));
    QVERIFY(list->Selected(2));
    key(Qt::Key_Space);
    QVERIFY(!list->Selected(2));
    key(Qt::Key_Up);
    key(Qt::Key_Space);
    QVERIFY(list->Selected(1));
    QVERIFY(tabTo("lblClearTodoList"));
    key(Qt::Key_Return);
    QCOMPARE(testing::entries(list),
             QStringList({"2004.05.12 - Zahnarzt", "2004.06.01 - Zahnarzt"}));

    key(Qt::Key_Escape);
    QVERIFY(!f.isLoaded());
    const QByteArray saved = testing::readBytes(m_app->dataFile("todo"));
    QVERIFY2(saved.contains("2004.05.12;Zahnarzt;false\r\n"), saved.constData());
    QVERIFY(!saved.contains("Weg"));
    QVERIFY(saved.contains("2004.06.01;Zahnarzt;false\r\n"));
    QVERIFY(!saved.contains("Steuer"));
}

// Escape discards, the tick by Space accepts and writes the file.
void KeyboardTest::settingsWithoutMouse() {
    const QString file = m_app->dataFile("settings");
    frmOptions& f = forms::form<frmOptions>();
    QVERIFY(openActive(f));
    key(Qt::Key_Escape);
    QVERIFY(!f.isLoaded());
    QVERIFY(!QFile::exists(file));
    QVERIFY(openActive(f));
    QVERIFY(tabTo("imgAdd"));
    key(Qt::Key_Space);
    QVERIFY(!f.isLoaded());
    QCOMPARE(testing::readBytes(file), QByteArray("FormColor=\r\n"));
}

// The links by keys hand their address over and keep the window; Escape closes it.
void KeyboardTest::aboutWithoutMouse() {
    frmAbout& f = forms::form<frmAbout>();
    bool ran = false;
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitForWindowActive(f.window()))
            return f.destroyWindow();
        ran = true;
        QVERIFY(tabTo("lblUrl"));
        key(Qt::Key_Space);
        QVERIFY(tabTo("lblEmail"));
        key(Qt::Key_Return);
        QVERIFY(f.isLoaded());
        key(Qt::Key_Escape);
    });
    f.ShowModal();
    QVERIFY(ran);
    QVERIFY(!f.isLoaded());
    QCOMPARE(m_desktop->opened.size(), 2);
    QCOMPARE(m_desktop->opened.at(0).scheme(), QStringLiteral("http"));
    QCOMPARE(m_desktop->opened.at(1).scheme(), QStringLiteral("mailto"));
}

// What assistive technology finds in the contacts window: buttons whose Press is exactly
// their Click (silent while disabled), and no outlines or lines among the children.
void KeyboardTest::pressIsTheClick() {
    frmContacts& f = forms::form<frmContacts>();
    QVERIFY(openActive(f));
    frmContacts::Controls& c = f.ui();
    QAccessibleInterface* neu = QAccessible::queryAccessibleInterface(c.lblNew);
    QCOMPARE(neu->role(), QAccessible::Button);
    QCOMPARE(neu->text(QAccessible::Name), QStringLiteral("Neu"));
    QCOMPARE(neu->actionInterface()->actionNames(),
             QStringList{QAccessibleActionInterface::pressAction()});
    QVERIFY(neu->state().focusable);
    neu->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(c.lblNew->Caption(), QStringLiteral("Übernehmen"));
    // New mode disables the letters: a press of one stays silent (m would filter).
    const QStringList listed = testing::entries(c.lstAllContacts);
    QAccessibleInterface* m = QAccessible::queryAccessibleInterface(c.lblLetter['m' - 'a']);
    QVERIFY(m->state().disabled);
    m->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(testing::entries(c.lstAllContacts), listed);
    QCOMPARE(QAccessible::queryAccessibleInterface(c.lblUpYear)->text(QAccessible::Name),
             QStringLiteral("Jahr + 1"));

    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(f.window());
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Kontaktverwaltung"));
    for (int i = 0; i < window->childCount(); ++i) {
        QObject* child = window->child(i)->object();
        QVERIFY2(!qobject_cast<forms::Shape*>(child) && !qobject_cast<forms::Line*>(child),
                 qPrintable(child->objectName()));
        QVERIFY(!qobject_cast<forms::TextBox*>(child));  // a field is its editor
    }
    QAccessibleInterface* first = QAccessible::queryAccessibleInterface(c.txtFirstname->editor());
    QCOMPARE(first->text(QAccessible::Name), QStringLiteral("Vorname"));
    QCOMPARE(first->parent()->object(), f.window());
    const auto labels = first->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first().first->text(QAccessible::Name), QStringLiteral("Vorname"));
}

// Assistive technology selects a row (the cell's toggle, as AT-SPI's selection does):
// the contact is shown as after a click.
void KeyboardTest::selectionShowsTheContact() {
    frmContacts& f = forms::form<frmContacts>();
    QVERIFY(openActive(f));
    frmContacts::Controls& c = f.ui();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(c.lstAllContacts);
    QVERIFY(list && list->tableInterface());
    const int row = 3;
    QAccessibleInterface* cell = list->tableInterface()->cellAt(row, 0);
    QVERIFY(cell && cell->actionInterface());
    cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(c.lstAllContacts->ListIndex(), row);
    const QString shown = c.txtFirstname->Text() + u'\u00A0' + c.txtLastname->Text();
    QCOMPARE(shown, c.lstAllContacts->List(row));
}

// The indexed controls can be found by names of their own.
void KeyboardTest::indexedControlsHaveNames_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("contacts") << "contacts" << QStringList{"Line1_0"};
    QTest::newRow("todo") << "todo" << QStringList{"Line1_0", "Line1_1", "lbl_0", "lbl_1"};
    QTest::newRow("entry") << "entry" << QStringList{"Line1_0", "lbl_0", "lbl_1", "lbl_2", "lbl_3"};
    QTest::newRow("options") << "options" << QStringList{"Line1_0",    "Shape1_4",   "optColor_0",
                                                         "optColor_1", "optColor_2", "optColor_3"};
    QTest::newRow("about") << "about" << QStringList{"shp_0", "shp_1", "shp_12"};
}

void KeyboardTest::indexedControlsHaveNames() {
    QFETCH(QString, window);
    QFETCH(QStringList, names);
    forms::Form& form = formOf(window);
    QWidget* w = form.window();
    for (const QString& name : names)
        QVERIFY2(w->findChildren<QWidget*>(name).size() == 1, qPrintable(name));
    if (window == "options") {
        // The title rule given from right to left covers both of its end points.
        QCOMPARE(w->findChild<QWidget*>("Line1_0")->geometry(), QRect(120, 24, 81, 1));
    }
    form.destroyWindow();
}

// Freshly opened, each window is pixel for pixel as before keyboard use came in; a Tab
// onto a label-button marks it, and going back leaves the window as it was.
void KeyboardTest::lookWithoutKeysUnchanged_data() {
    QTest::addColumn<QString>("window");
    for (const QString& w : looks::windows()) QTest::newRow(qPrintable(w)) << w;
}

void KeyboardTest::lookWithoutKeysUnchanged() {
    QFETCH(QString, window);
    QImage reference(QStringLiteral(VM_LOOKS_DIR "/") + window + ".png");
    QVERIFY(!reference.isNull());
    reference = reference.convertToFormat(QImage::Format_RGB32);
    if (window == "options") {
        // The title rule from 3000 to 1800 twips lacked its left end pixel.
        QCOMPARE(reference.pixel(120, 24), look::windowColor().rgb());
        reference.setPixel(120, 24, look::outlineColor().rgb());
    }
    const QImage fresh = looks::freshLook(window);
    QCOMPARE(fresh.size(), reference.size());
    if (fresh != reference && qEnvironmentVariableIsSet("VM_LOOKS_OUT"))
        fresh.save(qEnvironmentVariable("VM_LOOKS_OUT") + '/' + window + ".png");
    QVERIFY(fresh == reference);
}

void KeyboardTest::focusMarkOnlyFromTheKeyboard() {
    frmTodo& f = forms::form<frmTodo>();
    QVERIFY(openActive(f));
    QWidget* w = f.window();
    const QImage opened = w->grab().toImage();
    const QRect place = f.ui().lblNew->geometry();
    key(Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("lblNew"));
    const QImage marked = w->grab().toImage();
    QVERIFY(marked.copy(place) != opened.copy(place));
    key(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focusName(), QStringLiteral("lstTodo"));
    QVERIFY(w->grab().toImage() == opened);
}

VM_TEST_CLASS(KeyboardTest)
