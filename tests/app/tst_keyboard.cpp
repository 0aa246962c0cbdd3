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
#include <QClipboard>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>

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

// What the window said last through its notification object; empty when it said nothing.
QString announced(forms::Form& form) {
    auto* announcer = form.window()->findChild<QWidget*>(QStringLiteral("formsAnnouncer"));
    if (!announcer || !announcer->isVisible())
        return {};
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(announcer);
    if (!a || a->role() != QAccessible::Notification)
        return QStringLiteral("(not a notification)");
    return a->text(QAccessible::Name);
}

QString description(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Description);
}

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

// Contrast of two colours by the accessibility guidelines' relative luminance, 1 to 21.
double contrast(QRgb a, QRgb b) {
    const auto lum = [](QRgb c) {
        const auto ch = [](int v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(qRed(c)) + 0.7152 * ch(qGreen(c)) + 0.0722 * ch(qBlue(c));
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a focus mark did to a control, seen on its middle row and column walked in from
// each side (3 pixels outside it) to the first pixels the focus changed.
struct Mark {
    int thinnest = 0;    // changed pixels in a row, the fewest of the four sides
    double change = 0;   // the least contrast of a changed pixel to what it was
    double against = 0;  // the least contrast of a changed pixel to its neighbours
};

// Changed as a mark changes a pixel: Qt's own shading of a focused list's current row
// (1.01:1 and 1.05:1) is no mark.
bool marks(QRgb before, QRgb after) {
    return contrast(before, after) > 1.5;
}

Mark measureMark(const QImage& before, const QImage& after, const QRect& control) {
    const QRect area = control.adjusted(-3, -3, 3, 3) & after.rect();
    const QPoint mid = control.center();
    struct Walk {
        QPoint from, step;
    };
    const Walk walks[] = {{{area.left(), mid.y()}, {1, 0}},
                          {{area.right(), mid.y()}, {-1, 0}},
                          {{mid.x(), area.top()}, {0, 1}},
                          {{mid.x(), area.bottom()}, {0, -1}}};
    Mark m{1 << 20, 21, 21};
    for (const Walk& w : walks) {
        QPoint p = w.from;
        while (area.contains(p) && !marks(before.pixel(p), after.pixel(p))) p += w.step;
        if (!area.contains(p))
            return {};
        const QRgb outer = after.pixel(p - w.step);
        int run = 0;
        QPoint q = p;
        for (; area.contains(q) && marks(before.pixel(q), after.pixel(q)); q += w.step) ++run;
        const QRgb inner = area.contains(q) ? after.pixel(q) : outer;
        for (QPoint r = p; r != q; r += w.step) {
            m.change = std::min(m.change, contrast(after.pixel(r), before.pixel(r)));
            m.against = std::min(m.against, std::max(contrast(after.pixel(r), outer),
                                                     contrast(after.pixel(r), inner)));
        }
        m.thinnest = std::min(m.thinnest, run);
    }
    return m;
}

// The window colours the settings offer, and the one of every window today.
QList<std::pair<const char*, QColor>> backgrounds() {
    return {{"window colour", look::windowColor()},
            {"grey", QColor(0xC0, 0xC0, 0xC0)},
            {"light blue", QColor(0x80, 0x80, 0xFF)},
            {"orange", QColor(0xFF, 0x80, 0x00)},
            {"black", Qt::black}};
}

// The window in another colour: it and its pages, the parts that show the window colour.
void recolour(QWidget* window, const QColor& colour) {
    QList<QWidget*> parts = window->findChildren<QWidget*>();
    parts.prepend(window);
    for (QWidget* w : parts) {
        if (!w->autoFillBackground() || w->palette().color(QPalette::Window) != look::windowColor())
            continue;
        QPalette p = w->palette();
        for (const QPalette::ColorGroup g :
             {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            p.setColor(g, QPalette::Window, colour);
        w->setPalette(p);
    }
}

QWidget* control(forms::Form& form, const QString& name) {
    return form.window()->findChild<QWidget*>(name);
}

// The control's place in its window.
QRect placeOf(QWidget* w) {
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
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
    // The list is what changed: the keyboard goes there, where a screen reader reads it.
    QCOMPARE(focusName(), QStringLiteral("lstTodo"));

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
    // No key names: a screen reader would read them after every button, in English.
    QVERIFY(neu->actionInterface()
                ->keyBindingsForAction(QAccessibleActionInterface::pressAction())
                .isEmpty());
    QVERIFY(!neu->state().editable);
    QVERIFY(!neu->textInterface());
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
    QVERIFY(w->grab().toImage().copy(place) == opened.copy(place));
    // The list now carries the mark; all else is as it was.
    QImage now = w->grab().toImage();
    QImage before = opened;
    const QRect list = f.ui().lstTodo->geometry();
    for (QImage* shot : {&now, &before}) QPainter(shot).fillRect(list, Qt::black);
    QVERIFY(now == before);
}

// Reached by Tab, each kind of control is marked all round, at least two pixels thick, in
// a colour at least 3:1 from what was there and from what lies beside it, on each window
// colour the settings offer.
void KeyboardTest::focusMarkStandsOut_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("background");
    const std::pair<const char*, const char*> controls[] = {{"contacts", "lblNew"},
                                                            {"contacts", "lblAddress"},
                                                            {"contacts", "lblInternet"},
                                                            {"contacts", "lblA"},
                                                            {"contacts", "lstAllContacts"},
                                                            {"contacts", "txtFirstname"},
                                                            {"contacts", "txtInfo"},
                                                            {"contacts", "cboShowCategory"},
                                                            {"todo", "lstTodo"},
                                                            {"todo", "lblClearTodoList"},
                                                            {"entry", "txtDescription"},
                                                            {"entry", "lblYear"},
                                                            {"entry", "upYear"},
                                                            {"options", "Text1"},
                                                            {"options", "imgAdd"},
                                                            {"about", "lblUrl"},
                                                            {"about", "lblEmail"}};
    for (const auto& [window, name] : controls)
        for (const auto& [colourName, colour] : backgrounds())
            QTest::addRow("%s %s, %s", window, name, colourName) << window << name << colour;
}

void KeyboardTest::focusMarkStandsOut() {
    QFETCH(QString, window);
    QFETCH(QString, name);
    QFETCH(QColor, background);
    forms::Form& form = formOf(window);
    QVERIFY(openActive(form));
    recolour(form.window(), background);
    key(Qt::Key_Tab);
    QVERIFY(tabTo(name));
    QWidget* w = control(form, name);
    QVERIFY(w);
    QTest::qWait(20);
    const QImage marked = form.window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    focused()->clearFocus();
    const QImage unmarked = form.window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const Mark m = measureMark(unmarked, marked, placeOf(w));
    if (qEnvironmentVariableIsSet("VM_MARKS_OUT")) {
        const QString out = qEnvironmentVariable("VM_MARKS_OUT") + '/' + QTest::currentDataTag();
        marked.copy(placeOf(w).adjusted(-3, -3, 3, 3)).save(out + " marked.png");
        unmarked.copy(placeOf(w).adjusted(-3, -3, 3, 3)).save(out + " unmarked.png");
    }
    if (qEnvironmentVariableIsSet("VM_MARKS_OUT"))
        qInfo("mark %s: %d px, %.2f:1 to before, %.2f:1 to beside", QTest::currentDataTag(),
              m.thinnest, m.change, m.against);
    QVERIFY2(m.thinnest >= 2, qPrintable(QString::number(m.thinnest)));
    QVERIFY2(m.change >= 3, qPrintable(QString::number(m.change)));
    QVERIFY2(m.against >= 3, qPrintable(QString::number(m.against)));
    form.destroyWindow();
}

// A key that moves the focus elsewhere (the cleanup to the list it changed) takes the mark
// with it.
void KeyboardTest::markAfterAKeyMovesTheFocus() {
    frmTodo& f = forms::form<frmTodo>();
    QVERIFY(openActive(f));
    QVERIFY(tabTo("lblClearTodoList"));
    key(Qt::Key_Space);
    QCOMPARE(focusName(), QStringLiteral("lstTodo"));
    QWidget* w = f.window();
    const QImage marked = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    focused()->clearFocus();
    const QImage unmarked = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const Mark m = measureMark(unmarked, marked, placeOf(f.ui().lstTodo));
    QVERIFY(m.thinnest >= 2);
    QVERIFY(m.change >= 3);
    QVERIFY(m.against >= 3);
    // The button it came from shows none.
    const QRect button = placeOf(f.ui().lblClearTodoList);
    QVERIFY(marked.copy(button) == unmarked.copy(button));
}

// Focus that the mouse brings, or that the program moves after a click, shows no mark.
void KeyboardTest::noFocusMarkForTheMouse_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("name");   // the control clicked
    QTest::addColumn<QString>("focus");  // where the focus is after the click
    QTest::newRow("contacts list") << "contacts"
                                   << "lstAllContacts"
                                   << "lstAllContacts";
    QTest::newRow("todo list") << "todo"
                               << "lstTodo"
                               << "lstTodo";
    QTest::newRow("text box") << "entry"
                              << "txtDescription"
                              << "txtDescription";
    QTest::newRow("cleanup to the list") << "todo"
                                         << "lblClearTodoList"
                                         << "lstTodo";
}

void KeyboardTest::noFocusMarkForTheMouse() {
    QFETCH(QString, window);
    QFETCH(QString, name);
    QFETCH(QString, focus);
    forms::Form& form = formOf(window);
    QVERIFY(openActive(form));
    QWidget* target = control(form, focus);
    QVERIFY(target);
    // Text that keeps the caret, which goes to its end, away from the edges.
    if (auto* box = qobject_cast<forms::TextBox*>(target))
        box->setText(QStringLiteral("Zahnarzt"));
    // A key first: what counts is the click, not what came before it.
    key(Qt::Key_Tab);
    QVERIFY(tabTo(focus));
    target->clearFocus();
    const QImage unmarked = form.window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QWidget* clicked = control(form, name);
    QVERIFY(clicked);
    if (auto* box = qobject_cast<forms::TextBox*>(clicked))
        clicked = box->editor();
    // On the list the current row (no change of selection), elsewhere the middle.
    QPoint at = clicked->rect().center();
    if (auto* list = qobject_cast<forms::ListBox*>(clicked)) {
        clicked = list->viewport();
        at = list->visualRect(list->currentIndex()).center();
    }
    QTest::mouseClick(clicked, Qt::LeftButton, {}, at);
    QTRY_COMPARE(focusName(), focus);
    QTest::qWait(20);
    const QImage clickedLook =
        form.window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The outer three pixels inside and around the focused control, where a mark would be.
    const QRect place = placeOf(target);
    const QRect outer = place.adjusted(-3, -3, 3, 3) & clickedLook.rect();
    const QRect inner = place.adjusted(3, 3, -3, -3);
    // The caret that the click placed is not looked at.
    QRect caret;
    if (auto* box = qobject_cast<forms::TextBox*>(control(form, focus))) {
        QWidget* editor = box->editor();
        caret = editor->inputMethodQuery(Qt::ImCursorRectangle).toRect().adjusted(-2, -2, 2, 2);
        caret.moveTopLeft(editor->mapTo(editor->window(), caret.topLeft()));
    }
    int changed = 0;
    for (int y = outer.top(); y <= outer.bottom(); ++y)
        for (int x = outer.left(); x <= outer.right(); ++x)
            if (!inner.contains(x, y) && !caret.contains(x, y) &&
                marks(unmarked.pixel(x, y), clickedLook.pixel(x, y)))
                ++changed;
    if (qEnvironmentVariableIsSet("VM_MARKS_OUT")) {
        const QString out = qEnvironmentVariable("VM_MARKS_OUT") + '/' + QTest::currentDataTag();
        clickedLook.copy(outer).save(out + " clicked.png");
        unmarked.copy(outer).save(out + " unfocused.png");
    }
    QCOMPARE(changed, 0);
    form.destroyWindow();
}

// After each mode the keyboard is on a named control, and what changed is said: into a
// mode the first field with the mode as its note, out of it the list.
void KeyboardTest::focusAfterEachMode_data() {
    QTest::addColumn<QString>("mode");  // the button that begins it
    QTest::addColumn<QString>("end");   // Escape, or the button that ends it
    QTest::addColumn<QString>("note");  // said with the first field
    QTest::addColumn<QString>("said");  // said when it ended
    QTest::newRow("new, Escape") << "lblNew"
                                 << "Escape"
                                 << "Neuer Kontakt"
                                 << "Neuer Kontakt verworfen";
    QTest::newRow("new, Abbrechen") << "lblNew"
                                    << "lblDelete"
                                    << "Neuer Kontakt"
                                    << "Neuer Kontakt verworfen";
    QTest::newRow("new, Übernehmen") << "lblNew"
                                     << "lblNew"
                                     << "Neuer Kontakt"
                                     << "Neuer Kontakt gespeichert";
    QTest::newRow("edit, Escape") << "lblEdit"
                                  << "Escape"
                                  << "Kontakt bearbeiten"
                                  << "Änderungen verworfen";
    QTest::newRow("edit, Übernehmen") << "lblEdit"
                                      << "lblEdit"
                                      << "Kontakt bearbeiten"
                                      << "Änderungen gespeichert";
    QTest::newRow("delete, Ja") << "lblDelete"
                                << ""
                                << ""
                                << "Kontakt gelöscht";
}

void KeyboardTest::focusAfterEachMode() {
    QFETCH(QString, mode);
    QFETCH(QString, end);
    QFETCH(QString, note);
    QFETCH(QString, said);
    frmContacts& f = forms::form<frmContacts>();
    QVERIFY(openActive(f));
    frmContacts::Controls& c = f.ui();
    QVERIFY(tabTo(mode));
    if (mode == "lblDelete")
        m_box->answer(forms::vbYes);
    key(Qt::Key_Space);
    if (!note.isEmpty()) {
        QCOMPARE(focusName(), QStringLiteral("txtFirstname"));
        QVERIFY2(description(c.txtFirstname->editor()).startsWith(note),
                 qPrintable(description(c.txtFirstname->editor())));
        typeInto(mode == "lblNew" ? "Zyprian" : "X");
        key(Qt::Key_Tab);
        typeInto(mode == "lblNew" ? "Quellmann" : "");
        if (end == "Escape") {
            key(Qt::Key_Escape);
        } else {
            QVERIFY(tabTo(end));
            key(Qt::Key_Return);
        }
        QCOMPARE(c.lblNew->Caption(), QStringLiteral("Neu"));
    }
    QVERIFY(f.isLoaded());
    QCOMPARE(focusName(), QStringLiteral("lstAllContacts"));
    QVERIFY(description(c.txtFirstname->editor()).isEmpty());
    QTRY_COMPARE(announced(f), said);
    // The focus is on a control that takes keys: Down walks the list.
    const int at = c.lstAllContacts->ListIndex();
    const bool last = at + 1 == c.lstAllContacts->ListCount();
    key(last ? Qt::Key_Up : Qt::Key_Down);
    QCOMPARE(c.lstAllContacts->ListIndex(), last ? at - 1 : at + 1);
}

// Browsing, the fields are read by Tab but typing, pasting and the mouse change nothing.
void KeyboardTest::browseFieldsAreReadOnly() {
    frmContacts& f = forms::form<frmContacts>();
    QVERIFY(openActive(f));
    frmContacts::Controls& c = f.ui();
    const QString first = c.txtFirstname->Text();
    QVERIFY(!first.isEmpty());
    QVERIFY(tabTo("txtFirstname"));
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(c.txtFirstname->editor());
    QVERIFY(field->state().readOnly);
    QVERIFY(field->state().focused);
    QCOMPARE(field->textInterface()->text(0, int(first.size())), first);
    key(Qt::Key_End);
    typeInto("zz");
    key(Qt::Key_Backspace);
    QApplication::clipboard()->setText(QStringLiteral("eingefügt"));
    key(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(c.txtFirstname->Text(), first);
    // A click on another field leaves the focus where it is, as on a disabled box (sent to
    // the window, so that the toolkit finds what is under the pointer).
    const QPoint onLastname = c.txtLastname->mapTo(f.window(), c.txtLastname->rect().center());
    QTest::mouseClick(f.window()->windowHandle(), Qt::LeftButton, {}, onLastname);
    QCOMPARE(focusName(), QStringLiteral("txtFirstname"));
    // In Edit mode the same field takes typing again.
    QVERIFY(tabTo("lblEdit"));
    key(Qt::Key_Space);
    QVERIFY(!c.txtFirstname->isReadOnly());
    // The same click now reaches the field.
    QTest::mouseClick(f.window()->windowHandle(), Qt::LeftButton, {}, onLastname);
    QCOMPARE(focusName(), QStringLiteral("txtLastname"));
    c.txtFirstname->SetFocus();
    key(Qt::Key_End);
    typeInto("a");
    QCOMPARE(c.txtFirstname->Text(), first + "a");
    key(Qt::Key_Escape);
    QVERIFY(c.txtFirstname->isReadOnly());
    QCOMPARE(c.txtFirstname->Text(), first);
}

// The letters are one Tab stop, the last letter reached; the arrows walk the column.
void KeyboardTest::letterColumnIsOneStop() {
    frmContacts& f = forms::form<frmContacts>();
    QVERIFY(openActive(f));
    const QStringList listed = testing::entries(f.ui().lstAllContacts);
    QVERIFY(tabTo("lblA"));
    const struct {
        Qt::Key key;
        const char* to;
    } steps[] = {{Qt::Key_Down, "lblB"}, {Qt::Key_Right, "lblC"}, {Qt::Key_Up, "lblB"},
                 {Qt::Key_Left, "lblA"}, {Qt::Key_Up, "lblA"},    {Qt::Key_End, "lblZ"},
                 {Qt::Key_Down, "lblZ"}, {Qt::Key_Home, "lblA"},  {Qt::Key_Down, "lblB"}};
    for (const auto& step : steps) {
        key(step.key);
        QCOMPARE(focusName(), QString::fromLatin1(step.to));
    }
    // Walking is not choosing: the list is as it was.
    QCOMPARE(testing::entries(f.ui().lstAllContacts), listed);
    key(Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("lstAllContacts"));
    key(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focusName(), QStringLiteral("lblB"));
    key(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focusName(), QStringLiteral("imgExit"));
}

// The page buttons are a pair of tabs: the pressed one keeps the focus and is the shown page.
void KeyboardTest::pageButtonsKeepTheFocus() {
    frmContacts& f = forms::form<frmContacts>();
    QVERIFY(openActive(f));
    frmContacts::Controls& c = f.ui();
    QAccessibleInterface* address = QAccessible::queryAccessibleInterface(c.lblAddress);
    QAccessibleInterface* internet = QAccessible::queryAccessibleInterface(c.lblInternet);
    QCOMPARE(internet->role(), QAccessible::PageTab);
    QVERIFY(address->state().selected && !internet->state().selected);
    QVERIFY(tabTo("lblInternet"));
    key(Qt::Key_Space);
    QVERIFY(c.frInternet->isVisible());
    QCOMPARE(focusName(), QStringLiteral("lblInternet"));
    QVERIFY(internet->state().selected && !address->state().selected);
    QCOMPARE(announced(f), QStringLiteral("Seite Internet angezeigt"));
    QVERIFY(internet->text(QAccessible::Description).endsWith(QStringLiteral("angezeigt")));
    // The shown page's button does nothing, by key or by click.
    key(Qt::Key_Return);
    testing::click(c.lblInternet);
    QVERIFY(c.frInternet->isVisible());
    key(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focusName(), QStringLiteral("lblAddress"));
    key(Qt::Key_Return);
    QVERIFY(c.frAddress->isVisible() && !c.frInternet->isVisible());
    QCOMPARE(announced(f), QStringLiteral("Seite Adresse angezeigt"));
    QCOMPARE(focusName(), QStringLiteral("lblAddress"));
}

// A stepper keeps the focus; the new value is said and stays in its description.
void KeyboardTest::steppersSayTheValue_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("stepper");
    QTest::addColumn<QString>("part");  // what is said before the value
    QTest::newRow("contacts, year up") << "contacts"
                                       << "lblUpYear"
                                       << "Geburtsjahr";
    QTest::newRow("contacts, day down") << "contacts"
                                        << "lblDownDay"
                                        << "Geburtstag Tag";
    QTest::newRow("entry, month up") << "entry"
                                     << "upMonth"
                                     << "Monat";
    QTest::newRow("entry, year down") << "entry"
                                      << "downYear"
                                      << "Jahr";
}

void KeyboardTest::steppersSayTheValue() {
    QFETCH(QString, window);
    QFETCH(QString, stepper);
    QFETCH(QString, part);
    forms::Form& form = formOf(window);
    QVERIFY(openActive(form));
    if (window == "contacts") {
        QVERIFY(tabTo("lblEdit"));
        key(Qt::Key_Space);
    }
    QVERIFY(tabTo(stepper));
    QWidget* button = focused();
    const QString before = description(button);
    QVERIFY2(before.startsWith(part + ' '), qPrintable(before));
    key(Qt::Key_Space);
    QCOMPARE(focusName(), stepper);
    const QString after = description(button);
    QVERIFY2(after.startsWith(part + ' ') && after != before, qPrintable(after));
    QCOMPARE(announced(form), after);
    form.destroyWindow();
}

// Where several fields share a caption, each says its own name and the caption is not
// linked as their label (a screen reader would read the caption instead).
void KeyboardTest::fieldsSayTheirOwnName_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");  // the linked caption, none where empty
    QTest::newRow("own caption") << "contacts"
                                 << "txtStreet"
                                 << "Strasse"
                                 << "Strasse";
    QTest::newRow("phone prefix") << "contacts"
                                  << "txtPhonePre"
                                  << "Telefon Vorwahl"
                                  << "";
    QTest::newRow("phone number") << "contacts"
                                  << "txtPhoneNumber"
                                  << "Telefon Nummer"
                                  << "";
    QTest::newRow("fax number") << "contacts"
                                << "txtFaxNumber"
                                << "Fax Nummer"
                                << "";
    QTest::newRow("birth day") << "contacts"
                               << "txtBirthdateDay"
                               << "Geburtstag Tag"
                               << "";
    QTest::newRow("caption with colon") << "entry"
                                        << "txtDescription"
                                        << "Beschreibung"
                                        << "";
}

void KeyboardTest::fieldsSayTheirOwnName() {
    QFETCH(QString, window);
    QFETCH(QString, field);
    QFETCH(QString, name);
    QFETCH(QString, label);
    forms::Form& form = formOf(window);
    auto* box = form.window()->findChild<forms::TextBox*>(field);
    QVERIFY(box);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box->editor());
    QCOMPARE(a->text(QAccessible::Name), name);
    QStringList labels;
    for (const auto& [other, relation] : a->relations(QAccessible::Label))
        labels << other->text(QAccessible::Name);
    QCOMPARE(labels, label.isEmpty() ? QStringList() : QStringList{label});
    form.destroyWindow();
}

// On opening the first link has the focus; the texts are texts, reached by no Tab.
void KeyboardTest::aboutOpensOnItsLink() {
    frmAbout& f = forms::form<frmAbout>();
    bool ran = false;
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitForWindowActive(f.window()))
            return f.destroyWindow();
        ran = true;
        QCOMPARE(focusName(), QStringLiteral("lblUrl"));
        for (const char* text : {"lblTitle", "lblVersion", "Label1", "Label2", "Label3"}) {
            auto* l = f.window()->findChild<forms::Label*>(text);
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(l);
            QCOMPARE(a->role(), QAccessible::StaticText);
            QVERIFY(!a->state().focusable);
            QVERIFY(a->actionInterface()->actionNames().isEmpty());
        }
        QAccessibleInterface* logo =
            QAccessible::queryAccessibleInterface(f.window()->findChild<QWidget*>("imgLogo"));
        QCOMPARE(logo->role(), QAccessible::Graphic);
        // Space on a text does nothing; a click on it still closes the window.
        auto* notice = f.window()->findChild<forms::Label*>("Label2");
        QTest::keyClick(notice, Qt::Key_Space);
        QVERIFY(f.isLoaded());
        testing::click(notice);
    });
    f.ShowModal();
    QVERIFY(ran);
    QVERIFY(!f.isLoaded());
}

VM_TEST_CLASS(KeyboardTest)
