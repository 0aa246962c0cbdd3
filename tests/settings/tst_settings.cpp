/*
 * Exercises the settings dialog frmOptions as a user would, with real mouse and key events, and
 * then compares the bytes of the "settings" file in a temporary application's data folder. A
 * typical test opens the dialog, picks a colour, accepts or discards, and checks three things
 * together: the file, whether the dialog is still loaded, and which message boxes appeared. The
 * form object outlives its window, so one reference serves several openings and the chosen colour
 * carries over between them. Failure tests break the folder or the disk first, expect the dialog
 * and old file to survive, then repair the fault and save with the same click.
 */
#include "platform/forms/Controls.h"
#include "platform/forms/Menu.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/Units.h"
#include "settings/frmOptions.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "support/Input.h"
#include "support/ScriptedMessageBox.h"
#include "support/TestApp.h"
#include "support/TestMain.h"
#include "support/WindowTest.h"
#include "ui/Drag.h"
#include "ui/TrayMenu.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWindow>
#include <QtTest>

#include <memory>

using forms::form;
using testing::click;
using testing::readBytes;
using testing::trayStates;
using testing::writeBytes;

namespace {

// A complete file of 23 bytes: 10 for the key with its equals sign, 11 for the colour and 2 for
// the line end. The colour is written blue, green, red, so FF8080 is QColor(128, 128, 255), the
// light blue of button 1.
const QByteArray kOld("FormColor=&H00FF8080&\r\n");

// Mouse input as the desktop delivers it: to the window, which hands it to the control
// under the pointer (or keeps it for the background).
void sendToWindow(QWidget* window, QEvent::Type type, QPoint at, Qt::MouseButton button,
                  Qt::MouseButtons buttons) {
    // Events go to the QWindow and not to a widget, so Qt itself finds the control under the
    // pointer. Sent straight to a control, an event would arrive even while the control is hidden.
    // The window handle exists once the window has been shown.
    QWindow* handle = window->windowHandle();
    QVERIFY(handle);
    QMouseEvent e(type, at, at, handle->mapToGlobal(at), button, buttons, {});
    QApplication::sendEvent(handle, &e);
}

// The last argument is the state after the event: the left button is held after the press, and
// nothing is held after the release.
void clickInWindow(QWidget* window, QPoint at) {
    sendToWindow(window, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    sendToWindow(window, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// Maps through all parents up to the window, so it also works for the option buttons, whose own
// position is relative to Frame1.
QPoint centreInWindow(QWidget* control) {
    return control->mapTo(control->window(), control->rect().center());
}

// Hidden entries are listed too, so a temporary file with a leading dot left behind by a save
// would be noticed.
QStringList dataFolderEntries(const testing::TestApp& app) {
    return QDir(app.dataFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

class SettingsTest : public testing::WindowTest {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void colourFrame();
    void acceptAsItComes_data();
    void acceptAsItComes();
    void acceptTwiceWritesOneLine();
    void colourFromOptionButtons_data();
    void colourFromOptionButtons();
    void colourKeptAcrossOpenings();
    void indexOutsideTheButtonsChangesNothing();
    void firstElevenCharacters_data();
    void firstElevenCharacters();
    void discardLeavesFile_data();
    void discardLeavesFile();
    void textFieldsNotKept_data();
    void textFieldsNotKept();
    void showAgainShowsSameDialog();
    void trayMenuUnchanged_data();
    void trayMenuUnchanged();
    void failedSaveKeepsDialogAndFile_data();
    void failedSaveKeepsDialogAndFile();
    void fullDiskAndSizeLimitKeepDialogAndFile_data();
    void fullDiskAndSizeLimitKeepDialogAndFile();
    void notARegularFileIsRefused_data();
    void notARegularFileIsRefused();
    void dragByBackground_data();
    void dragByBackground();

private:
    // Stands outside the private slots because QtTest would otherwise run it as a test of its own.
    frmOptions& open();
};

// form<frmOptions>() hands out the same object each time, which showAgainShowsSameDialog() checks.
// The reference therefore stays usable after the dialog has closed, and a later open() may ignore
// the result.
frmOptions& SettingsTest::open() {
    frmOptions& w = form<frmOptions>();
    w.Show();
    return w;
}

void SettingsTest::layout_data() {
    QTest::addColumn<QString>("control");
    // Fifteen twips make one pixel. The title at (120, 120) with 1695 by 375 twips is thus
    // expected at pixel (8, 8) with 113 by 25 pixels.
    QTest::addColumn<QRect>("twips");  // relative to its container
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");

    QTest::newRow("lblTitle") << "lblTitle" << QRect(120, 120, 1695, 375) << "Einstellungen"
                              << "";
    QTest::newRow("imgAdd") << "imgAdd" << QRect(3120, 120, 270, 270) << ""
                            << QStringLiteral("Änderungen übernehmen");
    QTest::newRow("imgEnd") << "imgEnd" << QRect(3360, 120, 270, 270) << ""
                            << QStringLiteral("Änderungen verwerfen");
    QTest::newRow("Text1") << "Text1" << QRect(120, 480, 2535, 285) << "email"
                           << "";
    QTest::newRow("Text2") << "Text2" << QRect(120, 840, 1815, 375) << "provider"
                           << "";
    QTest::newRow("Text3") << "Text3" << QRect(120, 1320, 1335, 375) << "passwort"
                           << "";
    // The rows after this one lie inside the frame, so their positions count from its corner and
    // not from the window's.
    QTest::newRow("Frame1") << "Frame1" << QRect(2040, 1080, 1575, 1095) << ""
                            << "";
    QTest::newRow("Shape1(4)") << "Shape14" << QRect(120, 240, 1215, 735) << ""
                               << "";
    QTest::newRow("Label1") << "Label1" << QRect(240, 360, 1095, 255) << "Formularfarbe"
                            << "";
    QTest::newRow("optColor(3)") << "optColor3" << QRect(240, 600, 255, 255) << ""
                                 << "";
    // The option buttons are 240 twips apart but 255 wide, so neighbours overlap by one pixel. A
    // click on one has to aim at its centre.
    QTest::newRow("optColor(0)") << "optColor0" << QRect(480, 600, 255, 255) << ""
                                 << "";
    QTest::newRow("optColor(2)") << "optColor2" << QRect(720, 600, 255, 255) << ""
                                 << "";
    QTest::newRow("optColor(1)") << "optColor1" << QRect(960, 600, 255, 255) << ""
                                 << "";
}

void SettingsTest::layout() {
    QFETCH(QString, control);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    QFETCH(QString, tooltip);
    frmOptions& w = open();
    // Translates the control names of the table into widgets. A name missing from the map gives a
    // null pointer, which the QVERIFY below turns into a failure instead of a crash.
    const QMap<QString, QWidget*> controls{
        {"lblTitle", w.ui().lblTitle},     {"imgAdd", w.ui().imgAdd},
        {"imgEnd", w.ui().imgEnd},         {"Text1", w.ui().Text1},
        {"Text2", w.ui().Text2},           {"Text3", w.ui().Text3},
        {"Frame1", w.ui().Frame1},         {"Shape14", w.ui().Shape1[4]},
        {"Label1", w.ui().Label1},         {"optColor0", w.ui().optColor[0]},
        {"optColor1", w.ui().optColor[1]}, {"optColor2", w.ui().optColor[2]},
        {"optColor3", w.ui().optColor[3]}};
    QWidget* c = controls.value(control);
    QVERIFY(c);
    QCOMPARE(c->geometry(), forms::twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    // The text column is compared for labels and text fields; for the other controls it is left
    // empty and not looked at.
    if (auto* label = qobject_cast<forms::Label*>(c)) {
        QCOMPARE(label->Caption(), text);
    }
    if (auto* field = qobject_cast<forms::TextBox*>(c)) {
        QCOMPARE(field->Text(), text);
        QVERIFY(!field->isMultiLine());
        // The password field too shows its characters as they are.
        auto* edit = qobject_cast<QLineEdit*>(field->editor());
        QVERIFY(edit);
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
    }
    QCOMPARE(c->toolTip(), tooltip);

    // 3735 by 2295 twips are 249 by 153 pixels.
    QCOMPARE(w.window()->size(), QSize(forms::twipsToPixels(3735), forms::twipsToPixels(2295)));
    QCOMPARE(w.window()->palette().color(QPalette::Window), QColor(100, 135, 220));
    QVERIFY(w.window()->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(w.window()->windowType(), Qt::Tool);  // kept out of the task bar
    QCOMPARE(w.units(), forms::Units::Twips);
    QVERIFY(w.style().centerOnOwner);
    QVERIFY(!w.style().inTaskbar);
}

void SettingsTest::colourFrame() {
    frmOptions& w = open();
    // Hidden from creation: nothing of the colour choice is on the screen.
    QVERIFY(w.ui().Frame1->isHidden());
    // The button is tested with isVisible() because that takes the hidden parent into account,
    // whereas isHidden() tells about the widget's own setting.
    QVERIFY(!w.ui().optColor[0]->isVisible());
    for (int i = 0; i < 4; ++i) {
        // As children of the frame, the buttons appear and disappear with it. Index must equal the
        // array position, since that number selects the colour on a click.
        QCOMPARE(w.ui().optColor[i]->parentWidget(), static_cast<QWidget*>(w.ui().Frame1));
        QCOMPARE(w.ui().optColor[i]->Index(), i);
        QVERIFY(!w.ui().optColor[i]->Value());
    }
    QCOMPARE(w.ui().Shape1[4]->parentWidget(), static_cast<QWidget*>(w.ui().Frame1));
    QCOMPARE(w.ui().Label1->parentWidget(), static_cast<QWidget*>(w.ui().Frame1));
    QCOMPARE(w.ui().Label1->palette().color(QPalette::WindowText), QColor(Qt::white));

    // Swatches show the colour their literal names.
    QCOMPARE(w.ui().optColor[0]->color(), QColor(192, 192, 192));
    QCOMPARE(w.ui().optColor[1]->color(), QColor(128, 128, 255));
    QCOMPARE(w.ui().optColor[2]->color(), QColor(255, 128, 0));
    QCOMPARE(w.ui().optColor[3]->color(), QColor(0, 0, 0));

    // Left to right: 3, 0, 2, 1.
    QVERIFY(w.ui().optColor[3]->x() < w.ui().optColor[0]->x());
    QVERIFY(w.ui().optColor[0]->x() < w.ui().optColor[2]->x());
    QVERIFY(w.ui().optColor[2]->x() < w.ui().optColor[1]->x());
}

void SettingsTest::acceptAsItComes_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");

    QTest::newRow("no file yet") << false << QByteArray();
    QTest::newRow("old line replaced") << true << kOld;
    // The last piece has no line end and is no colour setting. It must vanish too, which shows
    // that the file is written anew and not edited line by line.
    QTest::newRow("several old lines replaced")
        << true << QByteArray("FormColor=&H00000000&\r\nFormColor=&H000080FF&\r\nRest");
    QTest::newRow("empty file") << true << QByteArray();
}

// Accepting without a choice writes an empty value even where the file held a colour before. The
// folder listing proves that no helper file remains next to the result.
void SettingsTest::acceptAsItComes() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    if (exists) {
        writeBytes(m_app->dataFile("settings"), before);
    }
    frmOptions& w = open();
    QVERIFY(w.window()->isVisible());
    click(w.ui().imgAdd);
    QVERIFY(!w.isLoaded());
    QCOMPARE(readBytes(m_app->dataFile("settings")), QByteArray("FormColor=\r\n"));
    QCOMPARE(dataFolderEntries(*m_app), QStringList{"settings"});
    QVERIFY(m_box->shown().isEmpty());
}

// Saving replaces the line and does not append one. The third round accepts with a colour, and the
// fourth opens and accepts without a click, which must write the same colour again because the
// choice outlives the window.
void SettingsTest::acceptTwiceWritesOneLine() {
    frmOptions& w = open();
    click(w.ui().imgAdd);
    QVERIFY(!w.isLoaded());
    open();
    click(w.ui().imgAdd);
    QVERIFY(!w.isLoaded());
    QCOMPARE(readBytes(m_app->dataFile("settings")), QByteArray("FormColor=\r\n"));

    // With a colour as well: still the one line, now with the colour.
    open();
    // The frame is hidden again at each opening, so it has to be shown before one of its buttons
    // can be used.
    w.ui().Frame1->show();
    click(w.ui().optColor[2]);
    click(w.ui().imgAdd);
    open();
    click(w.ui().imgAdd);
    QCOMPARE(readBytes(m_app->dataFile("settings")), QByteArray("FormColor=&H000080FF&\r\n"));
    QVERIFY(m_box->shown().isEmpty());
}

void SettingsTest::colourFromOptionButtons_data() {
    QTest::addColumn<bool>("frameShown");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QByteArray>("line");

    // The literals hold blue, green and red in that order. Orange, QColor(255, 128, 0), is
    // therefore written as &H000080FF&.
    QTest::newRow("grey") << true << QList<int>{0} << QByteArray("FormColor=&H00C0C0C0&\r\n");
    QTest::newRow("light blue") << true << QList<int>{1} << QByteArray("FormColor=&H00FF8080&\r\n");
    QTest::newRow("orange") << true << QList<int>{2} << QByteArray("FormColor=&H000080FF&\r\n");
    QTest::newRow("black") << true << QList<int>{3} << QByteArray("FormColor=&H00000000&\r\n");
    QTest::newRow("the last click counts")
        << true << QList<int>{3, 1, 0} << QByteArray("FormColor=&H00C0C0C0&\r\n");
    QTest::newRow("same button twice")
        << true << QList<int>{1, 1} << QByteArray("FormColor=&H00FF8080&\r\n");
    // Hidden, the frame takes no click: the press falls through to the background.
    QTest::newRow("frame hidden as designed")
        << false << QList<int>{0, 1, 2, 3} << QByteArray("FormColor=\r\n");
}

// Clicks go through the window here, so whether a button gets one depends on the frame being
// visible. With the frame hidden, four clicks at the same places must leave the value empty.
void SettingsTest::colourFromOptionButtons() {
    QFETCH(bool, frameShown);
    QFETCH(QList<int>, clicks);
    QFETCH(QByteArray, line);
    frmOptions& w = open();
    if (frameShown) {
        w.ui().Frame1->show();
    }
    for (int index : clicks) {
        clickInWindow(w.window(), centreInWindow(w.ui().optColor[index]));
        if (frameShown) {
            // Graphical option buttons: the clicked one is the pressed-in one.
            for (int i = 0; i < 4; ++i) {
                QCOMPARE(w.ui().optColor[i]->Value(), i == index);
            }
        }
    }
    click(w.ui().imgAdd);
    QVERIFY(!w.isLoaded());
    QCOMPARE(readBytes(m_app->dataFile("settings")), line);
}

// Discarding closes the dialog without writing, but it does not take back the choice. Black,
// picked before the discard, is what the next accept writes, even though no button looks pressed
// any more.
void SettingsTest::colourKeptAcrossOpenings() {
    frmOptions& w = open();
    w.ui().Frame1->show();
    click(w.ui().optColor[3]);
    click(w.ui().imgEnd);
    QVERIFY(!w.isLoaded());
    QVERIFY(!QFileInfo::exists(m_app->dataFile("settings")));

    // Opened again from its design: frame hidden, no button pressed, the choice still there.
    open();
    QVERIFY(w.ui().Frame1->isHidden());
    QVERIFY(!w.ui().optColor[3]->Value());
    click(w.ui().imgAdd);
    QCOMPARE(readBytes(m_app->dataFile("settings")), QByteArray("FormColor=&H00000000&\r\n"));
}

// Valid indexes are 0 to 3, so 4 and -1 lie just outside at either end. They are tried with no
// colour chosen, where the choice must stay empty, and again after button 1, where its colour must
// survive.
void SettingsTest::indexOutsideTheButtonsChangesNothing() {
    frmOptions& w = open();
    w.optColor_Click(4);
    w.optColor_Click(-1);
    QCOMPARE(w.selectedColor, QString());
    w.optColor_Click(1);
    w.optColor_Click(4);
    w.optColor_Click(-1);
    w.optColor_Click(32767);
    click(w.ui().imgAdd);
    QCOMPARE(readBytes(m_app->dataFile("settings")), QByteArray("FormColor=&H00FF8080&\r\n"));
}

// The saved value is at most eleven characters, the length of a literal like &H00123456&. Shorter
// values are written as they are, without padding.
void SettingsTest::firstElevenCharacters_data() {
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("empty") << "" << QByteArray("FormColor=\r\n");
    QTest::newRow("shorter") << "&H00" << QByteArray("FormColor=&H00\r\n");
    QTest::newRow("exactly eleven") << "&H00123456&" << QByteArray("FormColor=&H00123456&\r\n");
    QTest::newRow("longer is cut") << "&H00123456&XYZ" << QByteArray("FormColor=&H00123456&\r\n");
    // Each of these characters becomes one byte in the file, for example the euro sign 0x80, and
    // not a UTF-8 sequence.
    QTest::newRow("8-bit code page")
        << QStringLiteral("&H00äöü€&") << QByteArray("FormColor=&H00\xE4\xF6\xFC\x80&\r\n");
    // The twelfth character cannot be encoded, yet the save succeeds, so the cut to eleven must
    // come before the conversion. The other way round this would be an error, as in the
    // "character" row of the failed saves.
    QTest::newRow("cut before a character the code page lacks")
        << QStringLiteral("&H00C0C0C0&\u0100") << QByteArray("FormColor=&H00C0C0C0&\r\n");
}

void SettingsTest::firstElevenCharacters() {
    QFETCH(QString, selected);
    QFETCH(QByteArray, line);
    frmOptions& w = open();
    w.selectedColor = selected;
    click(w.ui().imgAdd);
    QVERIFY(!w.isLoaded());
    QCOMPARE(readBytes(m_app->dataFile("settings")), line);
}

// Both ways of leaving without saving are covered, each with and without a file, because
// discarding must neither change an existing file nor create a missing one.
void SettingsTest::discardLeavesFile_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("byDesktop");  // the desktop's close request instead of the cross

    QTest::newRow("existing file, cross") << true << false;
    QTest::newRow("missing file, cross") << false << false;
    QTest::newRow("existing file, desktop close") << true << true;
    QTest::newRow("missing file, desktop close") << false << true;
}

void SettingsTest::discardLeavesFile() {
    QFETCH(bool, exists);
    QFETCH(bool, byDesktop);
    if (exists) {
        writeBytes(m_app->dataFile("settings"), kOld);
    }
    // Taken before the dialog opens, so that a write at any point of its life would show in the
    // time. For a missing file the value is invalid and is not compared.
    const QDateTime modified = QFileInfo(m_app->dataFile("settings")).lastModified();
    frmOptions& w = open();
    w.ui().Frame1->show();
    click(w.ui().optColor[0]);  // a choice that would change the file
    if (byDesktop) {
        w.window()->close();
    } else {
        click(w.ui().imgEnd);
    }
    QVERIFY(!w.isLoaded());
    if (exists) {
        QCOMPARE(readBytes(m_app->dataFile("settings")), kOld);
        QCOMPARE(QFileInfo(m_app->dataFile("settings")).lastModified(), modified);
    } else {
        QVERIFY(!QFileInfo::exists(m_app->dataFile("settings")));
    }
    QCOMPARE(dataFolderEntries(*m_app), exists ? QStringList{"settings"} : QStringList{});
    QVERIFY(m_box->shown().isEmpty());
}

void SettingsTest::textFieldsNotKept_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted") << true;
    QTest::newRow("discarded") << false;
}

void SettingsTest::textFieldsNotKept() {
    QFETCH(bool, accept);
    frmOptions& w = open();
    forms::TextBox* fields[] = {w.ui().Text1, w.ui().Text2, w.ui().Text3};
    for (forms::TextBox* field : fields) {
        // The field is emptied first; otherwise the typed text would join the preset word, such as
        // "email".
        field->setText(QString());
        field->SetFocus();
        // The text contains something that looks like a settings entry. If a field were ever
        // written out, the exact comparison of the file below would catch it.
        testing::typeText(field->editor(), QStringLiteral("Grüße;FormColor=x"));
    }
    QCOMPARE(w.ui().Text1->Text(), QStringLiteral("Grüße;FormColor=x"));
    click(accept ? w.ui().imgAdd : w.ui().imgEnd);
    QVERIFY(!w.isLoaded());
    if (accept) {
        QCOMPARE(readBytes(m_app->dataFile("settings")), QByteArray("FormColor=\r\n"));
    } else {
        QVERIFY(!QFileInfo::exists(m_app->dataFile("settings")));
    }

    // Closing unloads the dialog, so a new opening starts from the designed texts again, unlike
    // selectedColor, which is kept.
    open();
    QCOMPARE(w.ui().Text1->Text(), QStringLiteral("email"));
    QCOMPARE(w.ui().Text2->Text(), QStringLiteral("provider"));
    QCOMPARE(w.ui().Text3->Text(), QStringLiteral("passwort"));
}

// Showing a dialog that is already open must not load it afresh: that would reset the text, the
// position and the window. The values changed beforehand make such a reload visible.
void SettingsTest::showAgainShowsSameDialog() {
    frmOptions& w = open();
    QWidget* window = w.window();
    w.ui().Text2->setText(QStringLiteral("noch offen"));
    w.selectedColor = frmOptions::colorLiteralOf(2);
    // Multiples of 15 twips fall on whole pixels, here (100, 80), so Left and Top return exactly
    // what was set.
    w.Move(1500, 1200);

    open();  // the tray entry chosen again while the dialog is open
    QCOMPARE(&form<frmOptions>(), &w);
    QCOMPARE(w.window(), window);
    QCOMPARE(w.ui().Text2->Text(), QStringLiteral("noch offen"));
    QCOMPARE(w.Left(), 1500.0f);
    QCOMPARE(w.Top(), 1200.0f);
    click(w.ui().imgAdd);
    QCOMPARE(readBytes(m_app->dataFile("settings")), QByteArray("FormColor=&H000080FF&\r\n"));
}

void SettingsTest::trayMenuUnchanged_data() {
    // "created" matches neither branch in the test and leaves the menu as the application made it.
    // The three starting points give three different strings, so a dialog that locked or unlocked
    // the menu would change at least one of them.
    QTest::addColumn<QString>("start");  // "created", "unlocked", "locked"
    QTest::addColumn<QString>("states");
    QTest::addColumn<bool>("accept");

    QTest::newRow("as created, accept") << "created"
                                        << "K--IB" << true;
    QTest::newRow("as created, discard") << "created"
                                         << "K--IB" << false;
    QTest::newRow("unlocked, accept") << "unlocked"
                                      << "KTEIB" << true;
    QTest::newRow("locked, discard") << "locked"
                                     << "-----" << false;
}

void SettingsTest::trayMenuUnchanged() {
    QFETCH(QString, start);
    QFETCH(QString, states);
    QFETCH(bool, accept);
    if (start == QLatin1String("unlocked")) {
        modStart::unlockTrayMenu();
    } else if (start == QLatin1String("locked")) {
        modStart::lockTrayMenu();
    }
    // Confirms the starting state first, so that the later comparisons speak about the dialog and
    // not about the preparation.
    QCOMPARE(trayStates(), states);
    const auto& items = modStart::trayMenu().items();
    QCOMPARE(items.size(), std::size_t(10));
    QCOMPARE(items[5]->Caption(), QStringLiteral("Einstellungen"));
    QCOMPARE(items[5], &modStart::mnuOptions());

    frmOptions& w = open();
    QCOMPARE(trayStates(), states);
    // The second opening while the dialog is shown must leave the menu alone as well, as must
    // closing it by either button.
    open();
    QCOMPARE(trayStates(), states);
    click(accept ? w.ui().imgAdd : w.ui().imgEnd);
    QVERIFY(!w.isLoaded());
    QCOMPARE(trayStates(), states);
}

void SettingsTest::failedSaveKeepsDialogAndFile_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("why");
    QTest::newRow("data folder gone") << "gone"
                                      << "ist nicht vorhanden";
    QTest::newRow("data folder replaced by a file") << "file"
                                                    << "ist kein Ordner";
    QTest::newRow("settings is a folder") << "folder"
                                          << "liegt ein Ordner";
    QTest::newRow("character outside the code page") << "character"
                                                     << "(U+0100)";
    QTest::newRow("read-only file") << "readonlyfile"
                                    << "Die Datei ist schreibgeschützt.";
    QTest::newRow("read-only folder")
        << "readonly"
        << "Der Ordner der Datei ist schreibgeschützt: darin kann keine neue Datei";
}

// Root-proof: the permissions are backed by dropping this thread's right to override them.
void SettingsTest::failedSaveKeepsDialogAndFile() {
    QFETCH(QString, layout);
    QFETCH(QString, why);
    // The file and the choice are made while the folder is still intact; the breakage comes
    // afterwards, so that accepting is the first step to meet it.
    writeBytes(m_app->dataFile("settings"), kOld);
    frmOptions& w = open();
    w.ui().Frame1->show();
    click(w.ui().optColor[3]);

    // Each layout name picks one kind of damage. "character" falls through to None, because there
    // the folder is fine and the failure comes from the text to be saved.
    testing::BrokenDataFolder broken(
        m_app->dataFolder(), "settings",
        layout == QLatin1String("gone")           ? testing::Breakage::FolderMissing
        : layout == QLatin1String("file")         ? testing::Breakage::FolderIsAFile
        : layout == QLatin1String("folder")       ? testing::Breakage::FileIsAFolder
        : layout == QLatin1String("readonlyfile") ? testing::Breakage::FileReadOnly
        : layout == QLatin1String("readonly")     ? testing::Breakage::FolderReadOnly
                                                  : testing::Breakage::None);
    // Not every system allows each kind of damage to be set up. The row is then skipped, since a
    // save that works would say nothing about the dialog.
    if (!broken.failure().isEmpty()) {
        QSKIP(qPrintable(broken.failure()));
    }
    if (layout == QLatin1String("character")) {
        // U+0100 takes the first of the eleven places, so the cut does not remove it and the
        // conversion to the code page has to fail.
        w.selectedColor = QStringLiteral("\u0100H00000000&");
    }

    // The answer is queued before the click, because the message box is asked for during the
    // click.
    m_box->answer(forms::vbOK);
    click(w.ui().imgAdd);
    QCOMPARE(m_box->shown().size(), 1);
    const auto shown = m_box->shown().first();
    QCOMPARE(shown.title, QStringLiteral("Achtung"));
    QCOMPARE(shown.buttons, forms::Buttons::OK);
    QVERIFY2(
        shown.prompt.startsWith(QStringLiteral(
            "Die Einstellungen konnten nicht gespeichert werden, der Dialog bleibt geöffnet.")),
        qPrintable(shown.prompt));
    // The reason and the file it concerns follow.
    QVERIFY2(shown.prompt.contains(m_app->dataFile("settings")), qPrintable(shown.prompt));
    QVERIFY2(shown.prompt.contains(why), qPrintable(shown.prompt));
    // The helper returns what it finds of English system text in the message; an empty result
    // means that the user sees German wording alone. The path is passed along because it is part
    // of the prompt.
    QCOMPARE(testing::englishSystemText(shown.prompt, m_app->dataFile("settings")), QString());
    QVERIFY(w.isLoaded());
    QVERIFY(w.window()->isVisible());
    // The button still being pressed shows that the dialog stayed as it was and was not reloaded
    // after the error.
    QVERIFY(w.ui().optColor[3]->Value());

    // The old file is whole and nothing half-written lies beside it.
    QVERIFY(broken.unchanged());
    // The old file may lie elsewhere while the damage lasts, so its place is asked for and not
    // assumed.
    QCOMPARE(readBytes(broken.keptFile()), kOld);

    // Put right, the same click saves and closes.
    broken.restore();
    // Restoring the folder does not help this row; its fault sits in the chosen colour, which is
    // replaced by the literal of the black button.
    if (layout == QLatin1String("character")) {
        w.selectedColor = frmOptions::colorLiteralOf(3);
    }
    click(w.ui().imgAdd);
    QVERIFY(!w.isLoaded());
    // Still the one message from the first attempt: the successful save adds none.
    QCOMPARE(m_box->shown().size(), 1);
    QCOMPARE(readBytes(m_app->dataFile("settings")), QByteArray("FormColor=&H00000000&\r\n"));
}

// The faults that show only while writing: a full disk and a file-size limit (in a child,
// so this process keeps its own). The dialog reports them like any other failed save.
void SettingsTest::fullDiskAndSizeLimitKeepDialogAndFile_data() {
    // The helper defines the table, including its columns. The test fetches "fault" and "reason"
    // from it, so those names must stay the same on both sides.
    testing::addWriteFaultRows();
}

void SettingsTest::fullDiskAndSizeLimitKeepDialogAndFile() {
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    // The new line (23 bytes) does not fit under the limit.
    testing::WriteFault writeFault(fault, m_app->dataFolder(), 10);
    // A fault that cannot be produced on this machine skips the row, as in the test above.
    if (!writeFault.failure().isEmpty()) {
        QSKIP(qPrintable(writeFault.failure()));
    }
    writeBytes(m_app->dataFile("settings"), kOld);
    frmOptions& w = open();
    w.ui().Frame1->show();
    click(w.ui().optColor[3]);

    // 0 when the save failed as the user must see it: the message, and the dialog as it was.
    const auto failedSave = [&]() -> int {
        m_box->answer(forms::vbOK);
        click(w.ui().imgAdd);
        if (m_box->shown().size() != 1) {
            return 1;
        }
        const QString prompt = m_box->shown().first().prompt;
        if (!prompt.startsWith(QStringLiteral("Die Einstellungen konnten nicht gespeichert "
                                              "werden, der Dialog bleibt geöffnet.")) ||
            !prompt.contains(reason) ||
            !testing::englishSystemText(prompt, m_app->dataFile("settings")).isEmpty()) {
            qWarning("%s", qPrintable(prompt));
            return 2;
        }
        return w.isLoaded() && w.window()->isVisible() && w.ui().optColor[3]->Value() ? 0 : 3;
    };
    QCOMPARE(writeFault.run(failedSave), 0);
    // A child works on its own copy of the memory, so its message box is not recorded here and the
    // count stays 0. The dialog in this process has not been clicked yet in that case.
    if (writeFault.inChild()) {
        QCOMPARE(m_box->shown().size(), 0);
    } else {
        QCOMPARE(readBytes(m_app->dataFile("settings")), kOld);
        m_box->clear();
    }
    // The file is shared with the child, unlike the memory, so this comparison holds for both ways
    // of running. The listing below would show an unfinished file left by the failed write.
    QCOMPARE(readBytes(m_app->dataFile("settings")), kOld);
    QCOMPARE(dataFolderEntries(*m_app), QStringList{"settings"});

    // Room again: the same click saves and closes.
    click(w.ui().imgAdd);
    QVERIFY(!w.isLoaded());
    QCOMPARE(readBytes(m_app->dataFile("settings")), QByteArray("FormColor=&H00000000&\r\n"));
}

// What stands under the file's name and is no regular file stays so; accepting neither
// blocks (in a child that is killed when it takes longer than a few seconds) nor replaces it.
void SettingsTest::notARegularFileIsRefused_data() {
    // Supplies the "kind" and "reason" columns fetched by the test.
    testing::addIrregularFileRows();
}

void SettingsTest::notARegularFileIsRefused() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString settings = m_app->dataFile("settings");
    // The helpers here return an error text, with an empty one for success. Comparing with
    // QString() puts that text into the test's output.
    QCOMPARE(testing::makeIrregularFile(settings, kind), QString());

    // The dialog is opened inside the child and not before it, so a save that hangs is ended
    // together with its process. The limit is 5000 milliseconds, and -2 stands for a child that
    // did not finish in time.
    const int shown = testing::inChildWithin(5000, [&]() -> int {
        frmOptions& w = open();
        m_box->answer(forms::vbOK);
        click(w.ui().imgAdd);
        // Checks both that the dialog is still loaded and that there was exactly one message. The
        // results 1 and 2 keep a wrong outcome apart from a wrong text.
        if (!w.isLoaded() || m_box->shown().size() != 1) {
            return 1;
        }
        const QString prompt = m_box->shown().first().prompt;
        if (!prompt.contains(QStringLiteral("nicht gespeichert")) || !prompt.contains(reason) ||
            !testing::englishSystemText(prompt, settings).isEmpty()) {
            qWarning("%s", qPrintable(prompt));
            return 2;
        }
        return 0;
    });
    QVERIFY2(shown != -2, "accepting the dialog blocked");
    QCOMPARE(shown, 0);
    QCOMPARE(testing::irregularFileStays(m_app->dataFolder(), "settings"), QString());
}

void SettingsTest::dragByBackground_data() {
    QTest::addColumn<QString>("where");  // "background", "rule", "field", "frame"
    QTest::addColumn<int>("buttons");
    // How far the window must move. (0, 0) marks the cases where it must stay put, either because
    // the left button is not held alone or because the control under the pointer takes the press
    // itself.
    QTest::addColumn<QPoint>("moved");

    QTest::newRow("left button") << "background" << int(Qt::LeftButton) << QPoint(30, 20);
    QTest::newRow("left button, backwards")
        << "background" << int(Qt::LeftButton) << QPoint(-7, -11);
    QTest::newRow("right button") << "background" << int(Qt::RightButton) << QPoint(0, 0);
    QTest::newRow("both buttons") << "background" << int(Qt::LeftButton | Qt::RightButton)
                                  << QPoint(0, 0);
    QTest::newRow("no button") << "background" << 0 << QPoint(0, 0);
    // The title rule takes no mouse input, so it counts as the background.
    QTest::newRow("on the title rule") << "rule" << int(Qt::LeftButton) << QPoint(30, 20);
    QTest::newRow("on a text field") << "field" << int(Qt::LeftButton) << QPoint(0, 0);
    QTest::newRow("on the frame, shown") << "frame" << int(Qt::LeftButton) << QPoint(0, 0);
}

void SettingsTest::dragByBackground() {
    QFETCH(QString, where);
    QFETCH(int, buttons);
    QFETCH(QPoint, moved);
    frmOptions& w = open();
    // 3000 twips are 200 pixels, which leaves room for the row that drags towards the upper left.
    w.Move(3000, 3000);
    QWidget* window = w.window();
    // In pixels. The first text field ends at x = 177 and the picture buttons at y = 26, so this
    // point touches neither.
    QPoint start(200, 45);  // clear of every control, below the picture buttons
    if (where == QLatin1String("rule")) {
        start = centreInWindow(w.ui().Line1[0]);
    } else if (where == QLatin1String("field")) {
        start = centreInWindow(w.ui().Text1);
    } else if (where == QLatin1String("frame")) {
        w.ui().Frame1->show();
        start = w.ui().Frame1->mapTo(window, QPoint(8, 8));
    }
    if (where == QLatin1String("background") || where == QLatin1String("rule")) {
        // childAt() passes over widgets that take no mouse input, so the rule gives a null pointer
        // like the bare background. If a control were moved onto the start point, the test would
        // fail here and not with a puzzling offset.
        QCOMPARE(window->childAt(start), nullptr);
    }
    const QPoint before = window->pos();
    const auto held = Qt::MouseButtons(buttons);
    // The drag start is state shared across rows. Setting it to -1 first means that the comparison
    // after the press cannot pass on a value left from an earlier drag.
    drag::mouseDown(-1, -1);

    if (held != Qt::NoButton) {
        // With both buttons held, the press is reported as the left one. The grab point is
        // expected for the right button too, so it is the later move that decides by the buttons
        // held.
        const Qt::MouseButton first = held & Qt::LeftButton ? Qt::LeftButton : Qt::RightButton;
        sendToWindow(window, QEvent::MouseButtonPress, start, first, held);
        if (where == QLatin1String("background") || where == QLatin1String("rule")) {
            // The grab point is kept in the dialog's own units, twips.
            QCOMPARE(drag::dragStartX, float(start.x() * 15));
            QCOMPARE(drag::dragStartY, float(start.y() * 15));
        }
    }
    // Where no movement is expected, the pointer still travels by (30, 20). Without that, the
    // window would stay in place whatever the code did.
    const QPoint to = start + (moved.isNull() ? QPoint(30, 20) : moved);
    sendToWindow(window, QEvent::MouseMove, to, Qt::NoButton, held);
    QCOMPARE(window->pos() - before, moved);
    // Left and Top must follow the window in twips. Starting at 200 pixels, a drag by (30, 20)
    // gives 230 * 15 = 3450 and 220 * 15 = 3300.
    QCOMPARE(w.Left(), float((before.x() + moved.x()) * 15));
    QCOMPARE(w.Top(), float((before.y() + moved.y()) * 15));
    if (held != Qt::NoButton) {
        // Qt keeps sending mouse events to the widget that took the press until the release.
        // Ending it here keeps the press from affecting the next row.
        sendToWindow(window, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    QVERIFY(w.isLoaded());
}

VM_TEST_CLASS(SettingsTest)
#include "tst_settings.moc"
