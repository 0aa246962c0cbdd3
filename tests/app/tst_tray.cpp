/*
 * Drives the program's tray icon and its popup menu from outside and checks what each choice
 * opens, saves or ends. A recording tray host, installed before each test, keeps the add and
 * delete calls and can replay an activation as if the icon had been clicked. Most tests load the
 * tray form, or run the whole start, then set a menu chooser that picks an entry in the user's
 * place, and look at forms, message boxes, files and the count of program ends. Activations run
 * synchronously, so an entry that opens a modal window blocks the test; work that must happen
 * meanwhile is queued on a zero timer first. Anything that breaks the data folder hands back a
 * function that repairs it, and files there are read after the repair.
 */
#include "tst_app.h"

#include "app/Windows.h"
#include "app/frmAbout.h"
#include "app/frmTray.h"
#include "app/modStart.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Menu.h"
#include "platform/forms/Units.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "ui/TrayMenu.h"

#include "DatabaseMaker.h"
#include "contacts/store/clBrocker.h"
#include "contacts/window/frmContacts.h"
#include "settings/frmOptions.h"
#include "todo/frmTodo.h"
#include "todo/frmTodoNew.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTest>
#include <QTimer>

#include <cstring>

// Lets the enumeration travel through QVariant, which QTest's addColumn and QFETCH need for the
// "kind" column of everyNotificationPopsTheMenu.
Q_DECLARE_METATYPE(shell::Activation)

namespace {

// The order is the menu's order: menuStates compares entry i with kNames[i] and kCaptions[i], and
// the lists of enabled states use the same indices. Index 8 is the separator, so a new entry
// shifts all three together.
const QStringList kNames = {"mnuContacts", "mnuTodo",    "mnuBirthdayList", "mnuCheckMail",
                            "mnuWakeMeUp", "mnuOptions", "mnuExportPrint",  "mnuAbout",
                            "sep",         "mnuEnd"};
const QStringList kCaptions = {"Kontaktverwaltung",   "Todo-Liste", "Geburtstagsliste",
                               "POP3-Checker",        "Wecker",     "Einstellungen",
                               "Exportieren/Drucken", "Info",       "-",
                               "Velmarindo beenden"};

// A window with its own closing steps, counting whether they ran.
class CountingForm : public forms::Form {
public:
    // style() is static because it is called to build the base class argument, before this
    // object's own members exist.
    CountingForm() : forms::Form(style()) {}
    int queryUnloads = 0;
    int unloads = 0;

protected:
    static forms::FormStyle style() {
        forms::FormStyle s;
        s.width = 1500;
        s.height = 1500;
        return s;
    }
    void createControls(QWidget*) override {}
    void Form_QueryUnload(bool&) override { ++queryUnloads; }
    void Form_Unload() override { ++unloads; }
};

frmTray& tray() {
    return forms::form<frmTray>();
}

}  // namespace

// The recorder has to be in place before a test loads the tray form, since checks such as
// calls.size() == 1 count the NIM_ADD sent during Load.
void TrayTest::init() {
    WindowTest::init();
    m_tray = testing::RecordingTrayHost::install();
}

// The base cleanup runs while this test's recorder is still the installed host. A fresh one then
// replaces it, so the host left behind carries no calls or settings, such as available = false,
// from the finished test.
void TrayTest::cleanup() {
    WindowTest::cleanup();
    shell::setTrayHost(std::make_shared<testing::RecordingTrayHost>());
    m_tray.reset();
}

// The 3 is the number of contacts put in the new database; openedVcardFile relies on it when it
// expects 3 + added entries.
void TrayTest::makeDatabase() {
    dbtool::createDatabaseFile(m_app->dataFile(QStringLiteral("database")), 3);
}

// Returns the enabled state of each menu item as it was when the menu popped up, before the chosen
// entry acted. An empty entry chooses nothing, so the call only reads the menu. If the entry opens
// a modal window, this returns after that window has closed.
QList<bool> TrayTest::clickIconAndChoose(const QString& entry) {
    QList<bool> states;
    int popups = 0;
    forms::Menu::setChooser([&](forms::Menu& menu) -> forms::MenuItem* {
        ++popups;
        for (forms::MenuItem* i : menu.items()) states.append(i->Enabled());
        return entry.isEmpty() ? nullptr : menu.item(entry);
    });
    // The 2 is the icon's uID, which loadAddsTheIcon checks.
    m_tray->activate(tray().nid().hWnd, 2, shell::Activation::Trigger);
    // The chooser refers to locals of this call, so it must not stay installed once they are gone.
    forms::Menu::setChooser({});
    if (popups != 1)
        qWarning("the menu popped up %d times", popups);
    // An empty list can't equal the ten expected states, so a comparing caller fails. A caller
    // that ignores the result gets only the warning above.
    return popups == 1 ? states : QList<bool>{};
}

// Each letter of steps is one call, L to lock and U to unlock, and the states follow the order of
// kNames. The last call alone decides: "UL" gives the same list as "L", and "LU" the same as "U".
// The separator at index 8 stays enabled throughout, even when everything else is locked.
void TrayTest::menuStates_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<bool>>("enabled");
    const bool T = true, F = false;
    QTest::newRow("at creation") << "" << QList<bool>{T, F, F, F, F, F, F, T, T, T};
    QTest::newRow("locked") << "L" << QList<bool>{F, F, F, F, F, F, F, F, T, F};
    QTest::newRow("unlocked") << "U" << QList<bool>{T, T, F, F, F, T, F, T, T, T};
    QTest::newRow("locked, then unlocked") << "LU" << QList<bool>{T, T, F, F, F, T, F, T, T, T};
    QTest::newRow("unlocked, then locked") << "UL" << QList<bool>{F, F, F, F, F, F, F, F, T, F};
    QTest::newRow("locked twice") << "LL" << QList<bool>{F, F, F, F, F, F, F, F, T, F};
}

void TrayTest::menuStates() {
    QFETCH(QString, steps);
    QFETCH(QList<bool>, enabled);
    tray().Load();
    // An empty string makes no call, so the "at creation" row sees the menu as loading left it.
    for (const QChar step : steps) {
        if (step == QLatin1Char('L'))
            modStart::lockTrayMenu();
        else
            modStart::unlockTrayMenu();
    }
    QCOMPARE(clickIconAndChoose({}), enabled);

    const auto& items = modStart::trayMenu().items();
    QCOMPARE(int(items.size()), 10);
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(items[i]->name(), kNames[i]);
        QCOMPARE(items[i]->Caption(), kCaptions[i]);
    }
    QVERIFY(items[8]->isSeparator());
}

void TrayTest::loadAddsTheIcon() {
    tray().Load();
    QCOMPARE(m_tray->calls.size(), 1);
    QCOMPARE(m_tray->calls[0].message, shell::NIM_ADD);
    const shell::NOTIFYICONDATAA& icon = m_tray->calls[0].icon;
    // The size of the original 32-bit Windows record: six fields of four bytes and a tip of 64
    // bytes, 24 + 64 = 88.
    QCOMPARE(icon.cbSize, 88u);
    QCOMPARE(icon.hWnd, tray().ui().Picture1->hWnd());
    QCOMPARE(forms::windowFromHandle(icon.hWnd), static_cast<QWidget*>(tray().ui().Picture1));
    QCOMPARE(icon.uID, 2u);
    // 7 is NIF_MESSAGE (1) + NIF_ICON (2) + NIF_TIP (4), which marks the callback message, the
    // icon and the tip as valid.
    QCOMPARE(icon.uFlags, 7u);
    // 512 is WM_MOUSEMOVE, so a notification reaches Picture1 as if the mouse had moved over it.
    // The icon's identifier arrives as wParam, where a mouse move carries its button flags;
    // buttonValueDecides tests that reading.
    QCOMPARE(icon.uCallbackMessage, 512u);
    QVERIFY(icon.hIcon != 0);
    QCOMPARE(icon.hIcon, tray().ui().Picture1->pictureHandle());
    QVERIFY(!forms::pictureFromHandle(icon.hIcon).isNull());
    // All 64 bytes are compared. The first is the terminator, so the tip reads as an empty string
    // although spaces fill the rest.
    QCOMPARE(QByteArray(icon.szTip, 64), QByteArray(1, '\0') + QByteArray(63, ' '));
    QCOMPARE(shell::notifyIcons().size(), 1);
}

void TrayTest::trayWindowIsNeverShown() {
    makeDatabase();
    modStart::Main();
    QWidget* w = tray().window();
    QVERIFY(!w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("Tray"));
    QVERIFY(w->windowFlags().testFlag(Qt::Tool));  // not in the task bar
    QVERIFY(!w->windowIcon().isNull());
    QCOMPARE(tray().Width(), 3540.0f);
    QCOMPARE(tray().Height(), 855.0f);
    QCOMPARE(tray().ui().Picture1->geometry(), forms::twipsRect(120, 120, 375, 375));
    QVERIFY(!tray().ui().Picture1->Picture().isNull());
    // Popping up the menu must not bring the form itself to the screen, so visibility is checked
    // again afterwards.
    clickIconAndChoose({});
    QVERIFY(!w->isVisible());
}

void TrayTest::everyNotificationPopsTheMenu_data() {
    QTest::addColumn<shell::Activation>("kind");
    QTest::newRow("left click") << shell::Activation::Trigger;
    QTest::newRow("right click") << shell::Activation::Context;
    QTest::newRow("double click") << shell::Activation::DoubleClick;
    QTest::newRow("middle click") << shell::Activation::MiddleClick;
}

// The second activation shows that a menu dismissed without a choice can pop up again. The pointer
// comparison makes sure that it is the shared tray menu and not a copy.
void TrayTest::everyNotificationPopsTheMenu() {
    QFETCH(shell::Activation, kind);
    tray().Load();
    int popups = 0;
    forms::Menu* shown = nullptr;
    forms::Menu::setChooser([&](forms::Menu& menu) -> forms::MenuItem* {
        ++popups;
        shown = &menu;
        return nullptr;
    });
    m_tray->activate(tray().nid().hWnd, 2, kind);
    QCOMPARE(popups, 1);
    QCOMPARE(shown, &modStart::trayMenu());
    m_tray->activate(tray().nid().hWnd, 2, kind);
    QCOMPARE(popups, 2);
}

// The values are Windows mouse flags: 1 left, 2 right, 4 shift, 16 middle. The menu pops for left
// alone or right alone. Shift is ignored, so 6 = 2 + 4 still counts as right, while 3 = 1 + 2
// matches neither button.
void TrayTest::buttonValueDecides_data() {
    QTest::addColumn<quint32>("wParam");
    QTest::addColumn<bool>("pops");
    QTest::newRow("the icon's identifier, read as right button") << 2u << true;
    QTest::newRow("left button") << 1u << true;
    QTest::newRow("no button") << 0u << false;
    QTest::newRow("left and right") << 3u << false;
    QTest::newRow("middle button") << 16u << false;
    QTest::newRow("right button with shift") << 6u << true;
}

void TrayTest::buttonValueDecides() {
    QFETCH(quint32, wParam);
    QFETCH(bool, pops);
    tray().Load();
    int popups = 0;
    forms::Menu::setChooser([&](forms::Menu&) -> forms::MenuItem* {
        ++popups;
        return nullptr;
    });
    // Goes straight to the picture's handle, past the tray host, so that any wParam can be tried.
    // The last argument is the same in each row, which leaves wParam as the only difference.
    QVERIFY(forms::sendWindowMessage(tray().ui().Picture1->hWnd(), 512, wParam, 0x0202));
    QCOMPARE(popups, pops ? 1 : 0);
}

void TrayTest::entriesOpenTheirWindows_data() {
    QTest::addColumn<QString>("entry");
    QTest::newRow("Kontaktverwaltung") << "mnuContacts";
    QTest::newRow("Todo-Liste") << "mnuTodo";
    QTest::newRow("Einstellungen") << "mnuOptions";
}

void TrayTest::entriesOpenTheirWindows() {
    QFETCH(QString, entry);
    forms::Form* window = nullptr;
    if (entry == QLatin1String("mnuContacts"))
        window = &forms::form<frmContacts>();
    if (entry == QLatin1String("mnuTodo"))
        window = &forms::form<frmTodo>();
    if (entry == QLatin1String("mnuOptions"))
        window = &forms::form<frmOptions>();
    // Fails for a data row that has no matching branch above, before the null pointer is used.
    QVERIFY(window);
    makeDatabase();
    tray().Load();
    modStart::unlockTrayMenu();  // the way the ToDo dialog leaves the menu
    clickIconAndChoose(entry);
    QVERIFY(window->isLoaded());
    QVERIFY(window->window()->isVisible());
    QVERIFY(!window->isModal());  // shown without waiting: we are back already
}

void TrayTest::infoOpensAboutModally() {
    tray().Load();
    bool seenOpen = false;
    // Queued before the menu is used, because choosing the entry blocks in the modal window's
    // event loop. That loop runs this function, which looks at the window and then clicks Label3
    // to close it, so that clickIconAndChoose can return.
    QTimer::singleShot(0, this, [&] {
        frmAbout& about = forms::form<frmAbout>();
        seenOpen = about.isLoaded() && about.window()->isVisible() && about.isModal() &&
                   about.window()->windowModality() == Qt::ApplicationModal;
        QTest::mouseClick(about.ui().Label3, Qt::LeftButton);
    });
    // Never hang the run if the window does not close.
    QTimer::singleShot(5000, this, [] { forms::form<frmAbout>().Unload(); });
    clickIconAndChoose(QStringLiteral("mnuAbout"));
    QVERIFY(seenOpen);
    QVERIFY(!forms::form<frmAbout>().isLoaded());  // the entry returned when it closed
}

void TrayTest::trayStaysUsableWhileAboutIsOpen() {
    tray().Load();
    // One pick is used up by each popup: the first opens the window, the second asks for it again
    // while it is open, the third ends the program. Once the list is empty a popup chooses
    // nothing.
    QStringList picks = {"mnuAbout", "mnuAbout", "mnuEnd"};
    forms::Menu::setChooser([&](forms::Menu& menu) -> forms::MenuItem* {
        return picks.isEmpty() ? nullptr : menu.item(picks.takeFirst());
    });
    bool infoAgainReturned = false;
    bool aboutStayedOpen = false;
    // Runs inside the event loop of the open window. The second "Info" must return at once and
    // leave the window modal; the exit then closes it, which lets the first activation below
    // return.
    QTimer::singleShot(0, this, [&] {
        m_tray->activate(tray().nid().hWnd, 2, shell::Activation::Trigger);  // "Info" again
        infoAgainReturned = true;
        aboutStayedOpen = forms::form<frmAbout>().isLoaded() && forms::form<frmAbout>().isModal();
        m_tray->activate(tray().nid().hWnd, 2, shell::Activation::Context);  // the exit
    });
    QTimer::singleShot(5000, this, [] { forms::form<frmAbout>().Unload(); });
    m_tray->activate(tray().nid().hWnd, 2, shell::Activation::Trigger);  // "Info"
    forms::Menu::setChooser({});
    QVERIFY(infoAgainReturned);
    QVERIFY(aboutStayedOpen);
    QVERIFY(picks.isEmpty());
    // Ending the program is counted under test and doesn't leave the process, so the checks can go
    // on afterwards.
    QCOMPARE(m_app->endCount(), 1);
    QVERIFY(!forms::form<frmAbout>().isLoaded());
    QVERIFY(shell::notifyIcons().isEmpty());
}

void TrayTest::exitSequence() {
    makeDatabase();
    const QByteArray todoFile("2004.05.20;Zahnarzt;false\r\n");
    testing::writeBytes(m_app->dataFile(QStringLiteral("todo")), todoFile);
    modStart::Main();

    // Holds the number of tray calls at the moment the contacts window unloads. A 1 means that
    // only the NIM_ADD had been made, so the icon was still there; 2 would mean that it went
    // first, and -1 that the signal never came.
    int callsWhenContactsUnloaded = -1;
    frmContacts& contacts = forms::form<frmContacts>();
    QVERIFY(contacts.isLoaded());
    QVERIFY(!modStart::mnuContacts().Enabled());
    connect(&contacts, &forms::Form::unloaded, this,
            [&] { callsWhenContactsUnloaded = int(m_tray->calls.size()); });
    modStart::unlockTrayMenu();
    clickIconAndChoose(QStringLiteral("mnuTodo"));
    frmTodo& todo = forms::form<frmTodo>();
    QVERIFY(todo.isLoaded());
    QCOMPARE(todo.ui().lstTodo->ListCount(), 1);
    todo.ui().lstTodo->Clear();  // a change that the end must not lose
    modStart::unlockTrayMenu();
    clickIconAndChoose(QStringLiteral("mnuOptions"));
    QVERIFY(forms::form<frmOptions>().isLoaded());
    // A form of the test's own, which the exit has no special step for; it shows what happens to
    // any other open window.
    CountingForm& other = forms::form<CountingForm>();
    other.Show();

    clickIconAndChoose(QStringLiteral("mnuEnd"));

    QCOMPARE(m_app->endCount(), 1);
    // The icon is gone, removed with the record it was added with.
    QCOMPARE(m_tray->calls.last().message, shell::NIM_DELETE);
    QCOMPARE(m_tray->calls.last().icon.cbSize, 88u);
    QCOMPARE(m_tray->calls.last().icon.uID, 2u);
    QCOMPARE(m_tray->calls.last().icon.hWnd, m_tray->calls.first().icon.hWnd);
    QVERIFY(shell::notifyIcons().isEmpty());
    QVERIFY(!tray().isLoaded());
    // Its own unload step ran, before the icon went.
    QVERIFY(!contacts.isLoaded());
    QVERIFY(modStart::mnuContacts().Enabled());
    QCOMPARE(callsWhenContactsUnloaded, 1);
    // The ToDo list was saved as its close image saves it, before anything was closed.
    QVERIFY(!todo.isLoaded());
    // The cleared list saves as an empty file. Its existence is checked first, so that a missing
    // file can't pass for an empty one.
    QVERIFY(QFileInfo(m_app->dataFile(QStringLiteral("todo"))).isFile());
    QCOMPARE(testing::readBytes(m_app->dataFile(QStringLiteral("todo"))), QByteArray());
    QVERIFY(!forms::form<frmOptions>().isLoaded());
    // The options window was open, yet the exit closes it without writing a settings file.
    QVERIFY(!QFile::exists(m_app->dataFile(QStringLiteral("settings"))));
    // Destroyed without its closing steps.
    QVERIFY(!other.isLoaded());
    QCOMPARE(other.queryUnloads, 0);
    QCOMPARE(other.unloads, 0);
}

namespace {

void click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
}

// Ticking the first entry changes just its flag from false to true, so the bytes on disk tell
// whether a save took place: equal to this, not saved; equal to kTickedTodoFile, saved.
const QByteArray kTodoFile(
    "2004.05.20;Zahnarzt;false\r\n"
    "2004.05.21;Steuer;true\r\n");
// That list saved after its first entry was ticked.
const QByteArray kTickedTodoFile(
    "2004.05.20;Zahnarzt;true\r\n"
    "2004.05.21;Steuer;true\r\n");

// Makes the data folder unusable for a save, as `how` says, and returns what undoes it:
// "gone", the folder is moved away; "folder", a folder stands in the ToDo file's place;
// "full", the small disk it lies on is filled.
std::function<void()> breakDataFolder(const QString& how, const testing::TestApp& app,
                                      testing::SmallDisk* disk) {
    if (how == QLatin1String("gone") || how == QLatin1String("folder")) {
        // Shared, because std::function needs a copyable callable. The returned function keeps the
        // object alive after this one has ended.
        auto broken = std::make_shared<testing::BrokenDataFolder>(
            app.dataFolder(), QStringLiteral("todo"),
            how == QLatin1String("gone") ? testing::Breakage::FolderMissing
                                         : testing::Breakage::FileIsAFolder);
        // An empty function reports that the fault could not be made; callers test it with
        // QVERIFY(repair) before they go on.
        if (!broken->failure().isEmpty())
            return {};
        return [broken] { broken->restore(); };
    }
    // Reached for "full" and needs a disk; with a null pointer the result is the empty function.
    if (!disk || !disk->fill())
        return {};
    // Keeps a bare pointer, so the disk must outlive the returned function.
    // failedSaveKeepsProgramRunning declares its disk before repair, and so destroys it after.
    return [disk] { disk->unfill(); };
}

}  // namespace

// The end keeps what the ToDo window holds: a failed save shows why and the program stays,
// with its icon, its windows and the old file; put right, the same entry ends it.
void TrayTest::failedSaveKeepsProgramRunning_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    QTest::newRow("data folder gone") << "gone"
                                      << "ist nicht vorhanden.";
    QTest::newRow("full disk") << "full"
                               << "Auf dem Datenträger ist kein Platz mehr frei.";
}

void TrayTest::failedSaveKeepsProgramRunning() {
    QFETCH(QString, how);
    QFETCH(QString, reason);
    std::unique_ptr<testing::SmallDisk> disk;
    if (how == QLatin1String("full")) {
        // The data folder lies on a small disk of its own.
        disk = std::make_unique<testing::SmallDisk>(m_app->dataFolder(), 128);
        if (!disk->failure().isEmpty())
            QSKIP(qPrintable(disk->failure()));
    }
    // Written once the small disk is in place, so that in the "full" row the list lies on the disk
    // that is going to be filled.
    testing::writeBytes(m_app->dataFile(QStringLiteral("todo")), kTodoFile);
    tray().Load();
    modStart::unlockTrayMenu();
    clickIconAndChoose(QStringLiteral("mnuTodo"));
    frmTodo& todo = forms::form<frmTodo>();
    QVERIFY(todo.isLoaded());
    // The unsaved change: the first entry goes from false to true in the window while the file
    // still says false.
    todo.ui().lstTodo->setSelected(0, true);
    const std::function<void()> repair = breakDataFolder(how, *m_app, disk.get());
    QVERIFY(repair);

    // The answer is queued first, because the message box opens and closes during the click on the
    // exit entry.
    m_box->answer(forms::vbOK);
    clickIconAndChoose(QStringLiteral("mnuEnd"));
    QCOMPARE(m_box->shown().size(), 1);
    QCOMPARE(m_box->shown().first().title, QStringLiteral("Achtung"));
    QCOMPARE(m_box->shown().first().buttons, forms::Buttons::OK);
    const QString prompt = m_box->shown().first().prompt;
    QVERIFY2(prompt.contains(QStringLiteral("nicht gespeichert")), qPrintable(prompt));
    QVERIFY2(prompt.contains(QStringLiteral("nicht beendet")), qPrintable(prompt));
    QVERIFY2(prompt.contains(reason), qPrintable(prompt));
    QCOMPARE(m_app->endCount(), 0);
    QVERIFY(tray().isLoaded());
    QCOMPARE(m_tray->calls.size(), 1);  // the icon is still there
    QVERIFY(todo.isLoaded());
    QVERIFY(todo.window()->isVisible());
    QCOMPARE(todo.ui().lstTodo->ListCount(), 2);
    QVERIFY(todo.ui().lstTodo->Selected(0));

    repair();
    // Can be read only after the repair, since the folder may have been moved away. The old bytes
    // show that the failed save neither shortened nor replaced the file.
    QCOMPARE(testing::readBytes(m_app->dataFile(QStringLiteral("todo"))), kTodoFile);
    clickIconAndChoose(QStringLiteral("mnuEnd"));
    // Still the one box from the failed attempt, so the second exit saved without a message.
    QCOMPARE(m_box->shown().size(), 1);
    QCOMPARE(m_app->endCount(), 1);
    QVERIFY(!tray().isLoaded());
    QCOMPARE(testing::readBytes(m_app->dataFile(QStringLiteral("todo"))),
             QByteArray("2004.05.20;Zahnarzt;true\r\n2004.05.21;Steuer;true\r\n"));
}

// The tray's ToDo window open on the two entries of kTodoFile, the first ticked since,
// and then the data folder broken as `how` says ("" leaves it whole). Returns what puts it
// right again, or nothing when the fault could not be made.
std::function<void()> TrayTest::openTodoWithTickedEntry(const QString& how) {
    // The file has to be there before the window opens, because its list is filled from it.
    testing::writeBytes(m_app->dataFile(QStringLiteral("todo")), kTodoFile);
    tray().Load();
    modStart::unlockTrayMenu();
    clickIconAndChoose(QStringLiteral("mnuTodo"));
    frmTodo& todo = forms::form<frmTodo>();
    if (!todo.isLoaded())
        return {};
    todo.ui().lstTodo->setSelected(0, true);
    // An unbroken folder gets a function that does nothing rather than an empty one, since callers
    // take an empty one for failure. No disk is passed, so "full" can't be used here.
    return how.isEmpty() ? std::function<void()>([] {}) : breakDataFolder(how, *m_app, nullptr);
}

// The session manager's request to save before the desktop session ends: the ToDo list is
// saved as the exit entry saves it, and the program goes on until the session ends it. When
// the save fails, the list is kept in a copy beside the file where the folder allows it.
void TrayTest::sessionEndSavesTodoList_data() {
    QTest::addColumn<QString>("how");   // "", or how the data folder is broken
    QTest::addColumn<bool>("editing");  // the entry dialog is open on the first entry
    QTest::newRow("saved") << "" << false;
    QTest::newRow("saved while an entry is out for editing") << "" << true;
    QTest::newRow("data folder gone") << "gone" << false;
    QTest::newRow("a folder in the file's place") << "folder" << false;
}

void TrayTest::sessionEndSavesTodoList() {
    QFETCH(QString, how);
    QFETCH(bool, editing);
    // The signal's argument must be a QSessionManager, and the one that Qt creates is a child of
    // the application object.
    auto* session = qApp->findChild<QSessionManager*>();
    QVERIFY2(session, "the application has no session manager");
    const std::function<void()> repair = openTodoWithTickedEntry(how);
    QVERIFY(repair);
    frmTodo& todo = forms::form<frmTodo>();
    const QByteArray saved = kTickedTodoFile;

    // Filled while the dialog is still open, so the comparison later proves that the session
    // request did the saving and not the closing of the dialog.
    QByteArray whileEditing;
    if (editing) {
        bool ran = false;
        // Runs in the dialog's event loop, which the click on lblEdit starts. The list then shows
        // one entry, but the save must still write two, and the click on imgExit ends the wait.
        QTimer::singleShot(0, this, [&] {
            ran = true;
            frmTodoNew& dialog = forms::form<frmTodoNew>();
            QVERIFY(dialog.isModal());
            QCOMPARE(todo.ui().lstTodo->ListCount(), 1);  // the entry is out of the list
            emit qApp->commitDataRequest(*session);
            whileEditing = testing::readBytes(m_app->dataFile(QStringLiteral("todo")));
            click(dialog.ui().imgExit);
        });
        todo.ui().lstTodo->setListIndex(0);
        click(todo.ui().lblEdit);
        QVERIFY(ran);
        // Saved with the entry as it was, its mark included.
        QCOMPARE(whileEditing, saved);
        return;
    }

    emit qApp->commitDataRequest(*session);
    // Nobody may be asked here: this session manager allows no interaction.
    QCOMPARE(m_box->shown().size(), 0);
    const QString copy = m_app->dataFile(QStringLiteral("todo.wiederherstellen"));
    // Only the "folder" row leaves a copy. With "" the normal save succeeds and none is needed,
    // and with "gone" there is no folder to put it in.
    QCOMPARE(QFileInfo::exists(copy), how == QLatin1String("folder"));
    if (how == QLatin1String("folder"))
        QCOMPARE(testing::readBytes(copy), saved);
    QCOMPARE(m_app->endCount(), 0);
    QVERIFY(tray().isLoaded());
    QVERIFY(todo.isLoaded());
    QCOMPARE(todo.ui().lstTodo->ListCount(), 2);
    repair();
    // After a failed save the repaired folder must hold the old list, without the tick; the tick
    // is then only in the window, or in the copy as well.
    QCOMPARE(testing::readBytes(m_app->dataFile(QStringLiteral("todo"))),
             how.isEmpty() ? saved : kTodoFile);
}

// The desktop's request to quit (the session manager's Die): the program ends at once
// without asking, as its exit entry ends it, and what cannot be saved is in the copy.
void TrayTest::desktopQuitEndsAtOnce_data() {
    QTest::addColumn<QString>("how");  // "", or how the data folder is broken
    QTest::newRow("saved") << "";
    QTest::newRow("a folder in the file's place") << "folder";
}

void TrayTest::desktopQuitEndsAtOnce() {
    QFETCH(QString, how);
    const std::function<void()> repair = openTodoWithTickedEntry(how);
    QVERIFY(repair);
    const QByteArray list = kTickedTodoFile;

    QEvent quit(QEvent::Quit);
    // Sent rather than posted, so the whole end has run by the time this returns, and the result
    // shows that the event was handled.
    QVERIFY(QCoreApplication::sendEvent(qApp, &quit));
    QCOMPARE(m_box->shown().size(), 0);
    QCOMPARE(m_app->endCount(), 1);
    QVERIFY(!tray().isLoaded());
    QCOMPARE(m_tray->calls.last().message, shell::NIM_DELETE);
    repair();
    const QString copy = m_app->dataFile(QStringLiteral("todo.wiederherstellen"));
    QCOMPARE(testing::readBytes(m_app->dataFile(QStringLiteral("todo"))),
             how.isEmpty() ? list : kTodoFile);
    QCOMPARE(QFileInfo::exists(copy), !how.isEmpty());
    if (!how.isEmpty())
        QCOMPARE(testing::readBytes(copy), list);
}

void TrayTest::exitWithoutContactsWindow() {
    tray().Load();
    clickIconAndChoose(QStringLiteral("mnuEnd"));
    QCOMPARE(m_app->endCount(), 1);
    // Two calls: the NIM_ADD from loading and the NIM_DELETE from the exit.
    QCOMPARE(m_tray->calls.size(), 2);
    QCOMPARE(m_tray->calls.last().message, shell::NIM_DELETE);
    QVERIFY(m_box->shown().isEmpty());  // the contacts window was not opened to be closed
    QVERIFY(!forms::form<frmContacts>().isLoaded());
}

void TrayTest::startUp() {
    makeDatabase();
    modStart::Main();
    QVERIFY(tray().isLoaded());
    QCOMPARE(m_tray->calls.size(), 1);
    QVERIFY(m_box->shown().isEmpty());
    // With a tray, closing the contacts window leaves the program running; startUpWithoutTray
    // checks the opposite.
    QVERIFY(!modStart::endsWithContactsWindow());
    frmContacts& contacts = forms::form<frmContacts>();
    QVERIFY(contacts.isLoaded());
    QVERIFY(contacts.window()->isVisible());
    // Only "Info" and the exit entry are live while the contacts window is open.
    QCOMPARE(clickIconAndChoose({}),
             (QList<bool>{false, false, false, false, false, false, false, true, true, true}));
    // Closing it leaves the program in the tray, and the entry opens it again.
    QVERIFY(contacts.Unload());
    QCOMPARE(m_app->endCount(), 0);
    QVERIFY(modStart::mnuContacts().Enabled());
    // Opens the same form object again, so the reference taken before Unload still serves for the
    // check below.
    clickIconAndChoose(QStringLiteral("mnuContacts"));
    QVERIFY(contacts.isLoaded());
}

void TrayTest::trayOnlyStart_data() {
    QTest::addColumn<bool>("trayThere");
    QTest::newRow("with a tray: the icon only") << true;
    QTest::newRow("without one: the contacts window all the same") << false;
}

void TrayTest::trayOnlyStart() {
    QFETCH(bool, trayThere);
    makeDatabase();
    m_tray->available = trayThere;
    if (!trayThere)
        m_box->answer(forms::vbOK);
    modStart::Main(true);
    QVERIFY(tray().isLoaded());
    QCOMPARE(m_tray->calls.size(), 1);
    QCOMPARE(forms::form<frmContacts>().isLoaded(), !trayThere);
    if (!trayThere)
        return;
    // The menu offers the contacts window, and a later plain start shows it.
    QVERIFY(modStart::mnuContacts().Enabled());
    // A repeated request for the tray opens nothing; only the request for the contacts brings up
    // the window.
    app::carryOut(app::Request::Tray);
    QVERIFY(!forms::form<frmContacts>().isLoaded());
    app::carryOut(app::Request::Contacts);
    QVERIFY(forms::form<frmContacts>().window()->isVisible());
}

// The rows mix vCard versions 2.1, 3.0 and 4.0, CRLF and bare LF line ends, and cards with and
// without FN. An answer of 0 means that no question may appear, and question and result are
// fragments that the prompts must contain.
void TrayTest::openedVcardFile_data() {
    QTest::addColumn<QByteArray>("cards");
    QTest::addColumn<int>("answer");  // 0: no question
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("result");  // the last box; empty: none after the question
    QTest::addColumn<int>("added");
    const QByteArray two =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Weber;Jana;;;\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ömer Kaya\r\nN:Kaya;Ömer;;;\r\n"
        "END:VCARD\r\n";
    QTest::newRow("yes: imported")
        << two << forms::vbYes
        << "enthält 2 Kontakte (vCards).\n\nSollen sie in die Kontaktverwaltung"
        << "ist übernommen.\n\nImport in" << 2;
    QTest::newRow("no: nothing") << two << forms::vbNo << "enthält 2 Kontakte"
                                 << "" << 0;
    QTest::newRow("one card") << QByteArray("BEGIN:VCARD\nVERSION:2.1\nN:Lang;Otto\nEND:VCARD\n")
                              << forms::vbYes << "enthält einen Kontakt (vCard).\n\nSoll er"
                              << "1 Kontakt hinzugefügt" << 1;
    QTest::newRow("no vCard in it") << QByteArray("Hallo\n") << 0 << ""
                                    << "enthält keine vCard. Es wurde nichts übernommen." << 0;
    QTest::newRow("a folder") << QByteArray() << 0 << ""
                              << "Das ist keine gewöhnliche Datei." << 0;
}

void TrayTest::openedVcardFile() {
    QFETCH(QByteArray, cards);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(QString, result);
    QFETCH(int, added);
    makeDatabase();
    // The database tool beside the program, as the build and the install put it.
    QVERIFY(QFile::link(QStringLiteral(VELMARINDO_MKDB),
                        m_app->folder() + QStringLiteral("/velmarindo-mkdb")));
    QTemporaryDir files;
    const QString file = files.filePath(QStringLiteral("Adressen von Jana.vcf"));
    // The row is recognised by its name, so renaming "a folder" in the data function means
    // changing it here too.
    if (QTest::currentDataTag() == QByteArray("a folder"))
        QVERIFY(QDir().mkdir(file));
    else
        testing::writeBytes(file, cards);
    modStart::Main();
    frmContacts& contacts = forms::form<frmContacts>();
    // Taken before the import, so that the list check measures only what the import added.
    const int listed = contacts.ui().lstAllContacts->ListCount();

    // Answers are queued in the order of the boxes: first the question, then the closing message.
    if (answer)
        m_box->answer(answer);
    if (!result.isEmpty())
        m_box->answer(forms::vbOK);
    app::carryOut(app::Request::Import, {file});

    // One box for a question and one for a result: "yes" gives 1 + 1 = 2, "no" 1 + 0 = 1, and a
    // file without a vCard 0 + 1 = 1.
    QCOMPARE(m_box->shown().size(), (answer ? 1 : 0) + (result.isEmpty() ? 0 : 1));
    for (const auto& box : m_box->shown()) {
        QCOMPARE(box.title, QStringLiteral("Kontakte übernehmen"));
        QVERIFY2(box.prompt.contains(QStringLiteral("„%1“").arg(file)), qPrintable(box.prompt));
    }
    if (answer) {
        QCOMPARE(m_box->shown().first().buttons, forms::Buttons::YesNo);
        QVERIFY2(m_box->shown().first().prompt.contains(question),
                 qPrintable(m_box->shown().first().prompt));
    }
    if (!result.isEmpty())
        QVERIFY2(m_box->shown().last().prompt.contains(result),
                 qPrintable(m_box->shown().last().prompt));
    // In the database, and listed in the open window at once.
    QCOMPARE(contacts.ui().lstAllContacts->ListCount(), listed + added);
    // Reads the database through a broker of its own, so the window's list can't hide an entry
    // that was never stored. Two imported cards make 3 + 2 = 5.
    clBrocker broker(m_app->dataFile(QStringLiteral("database")));
    broker.DBopen();
    QCOMPARE(int(broker.getAllEntries().size()), 3 + added);
}

void TrayTest::startUpWithoutTray() {
    makeDatabase();
    // Must be set before Main, which decides during the start whether to show the message and
    // whether closing the contacts window ends the program.
    m_tray->available = false;
    m_box->answer(forms::vbOK);
    modStart::Main();
    QCOMPARE(m_box->shown().size(), 1);
    QCOMPARE(m_box->shown()[0].prompt, modStart::noTrayMessage());
    QCOMPARE(m_box->shown()[0].title, QStringLiteral("Achtung"));
    QCOMPARE(m_box->shown()[0].buttons, forms::Buttons::OK);
    QVERIFY(modStart::noTrayMessage().contains(QStringLiteral("Kontaktverwaltung")));
    // Registered all the same, for a tray that starts later.
    QCOMPARE(m_tray->calls.size(), 1);
    QCOMPARE(m_tray->calls[0].message, shell::NIM_ADD);
    QVERIFY(modStart::endsWithContactsWindow());
    frmContacts& contacts = forms::form<frmContacts>();
    QVERIFY(contacts.isLoaded());
    QCOMPARE(m_app->endCount(), 0);
    // With no icon to return to, closing this window ends the program, so the end count goes from
    // 0 to 1.
    QVERIFY(contacts.Unload());
    QCOMPARE(m_app->endCount(), 1);
    QCOMPARE(m_box->shown().size(), 1);  // said once
}

VM_TEST_CLASS(TrayTest)
