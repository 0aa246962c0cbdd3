#pragma once

#include "support/RecordingTrayHost.h"
#include "support/TestMain.h"
#include "support/WindowTest.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// The tray window, its menu and the entry procedure, against a recording tray.
class TrayTest : public testing::WindowTest {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void menuStates_data();
    void menuStates();
    void loadAddsTheIcon();
    void trayWindowIsNeverShown();
    void everyNotificationPopsTheMenu_data();
    void everyNotificationPopsTheMenu();
    void buttonValueDecides_data();
    void buttonValueDecides();
    void entriesOpenTheirWindows_data();
    void entriesOpenTheirWindows();
    void infoOpensAboutModally();
    void trayStaysUsableWhileAboutIsOpen();
    void exitSequence();
    void failedSaveKeepsProgramRunning_data();
    void failedSaveKeepsProgramRunning();
    void sessionEndSavesTodoList_data();
    void sessionEndSavesTodoList();
    void desktopQuitEndsAtOnce_data();
    void desktopQuitEndsAtOnce();
    void exitWithoutContactsWindow();
    void startUp();
    void startUpWithoutTray();
    void trayOnlyStart_data();
    void trayOnlyStart();
    void openedVcardFile_data();
    void openedVcardFile();

private:
    // Pops the tray menu through the icon, as the desktop does on a click, and picks the
    // entry of that name (empty: nothing). Returns the states the menu showed.
    QList<bool> clickIconAndChoose(const QString& entry);
    void makeDatabase();
    std::function<void()> openTodoWithTickedEntry(const QString& how);

    std::shared_ptr<testing::RecordingTrayHost> m_tray;
};

// The About window: its layout, version line, click and highlight rules, and links.
class AboutTest : public testing::WindowTest {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void versionLineAtEachOpening();
    void clicks_data();
    void clicks();
    void highlight_data();
    void highlight();
    void linksGoToTheDesktop_data();
    void linksGoToTheDesktop();
    void failingDesktopKeepsTheWindow();
    void cannotBeMoved();
};

// Moving title-less windows by their background, in pixels and in twips.
class DragTest : public testing::WindowTest {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void followsThePointer_data();
    void followsThePointer();
    void onlyTheLeftButtonAloneMoves_data();
    void onlyTheLeftButtonAloneMoves();
    void pressOnAControlStartsNoDrag();
};

// One program per data folder: the socket's name, the hand-over of each request between two
// starts, a socket left by a killed program, a program that does not answer, and requests
// that wait for a modal window.
class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void arguments_data();
    void arguments();
    void importHandsOverItsFiles();
    void nameFollowsTheFolder();
    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void staleSocketIsTakenOver();
    void silentProgramIsNoAnswer();
    void requestWaitsForModalWindow();

private:
    std::unique_ptr<QTemporaryDir> m_run;  // the session's folder for the sockets
    QByteArray m_oldRuntime;
};

// Every window without the mouse: the order of Tab, Space, Enter and Escape, the letter
// keys, assistive technology's selection, and the look without keyboard focus unchanged.
class KeyboardTest : public testing::WindowTest {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void tabWalksTheLayout_data();
    void tabWalksTheLayout();
    void contactsWithoutMouse();
    void todoWithoutMouse();
    void settingsWithoutMouse();
    void aboutWithoutMouse();
    void pressIsTheClick();
    void selectionShowsTheContact();
    void indexedControlsHaveNames_data();
    void indexedControlsHaveNames();
    void lookWithoutKeysUnchanged_data();
    void lookWithoutKeysUnchanged();
    void focusMarkOnlyFromTheKeyboard();
    void focusMarkStandsOut_data();
    void focusMarkStandsOut();
    void markAfterAKeyMovesTheFocus();
    void noFocusMarkForTheMouse_data();
    void noFocusMarkForTheMouse();
    void focusAfterEachMode_data();
    void focusAfterEachMode();
    void browseFieldsAreReadOnly();
    void letterColumnIsOneStop();
    void pageButtonsKeepTheFocus();
    void steppersSayTheValue_data();
    void steppersSayTheValue();
    void fieldsSayTheirOwnName_data();
    void fieldsSayTheirOwnName();
    void aboutOpensOnItsLink();
};
