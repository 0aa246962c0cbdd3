#pragma once

#include "support/TestMain.h"
#include "support/WindowTest.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A forward declaration is enough, since open() returns a reference and nothing here looks inside.
class frmTodo;

class TodoEntryTest : public QObject {
    Q_OBJECT
private slots:
    void composeEntryText();
    void splitEntryText_data();
    void splitEntryText();
    void parseFileLine_data();
    void parseFileLine();
    void formatFileLine_data();
    void formatFileLine();
    void entryDate_data();
    void entryDate();
    void daysLeftText_data();
    void daysLeftText();
    void filterDescriptionText_data();
    void filterDescriptionText();
};

class TodoFileTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls init() before each test function, and again before each data row.
    void init();
    void readFile_data();
    void readFile();
    void writeFile_data();
    void writeFile();
    void missingFileIsCreatedEmpty();
    void unwritableCharacterKeepsOldFile();
    void unusableDataFolder_data();
    void unusableDataFolder();
    void writtenListReadsBack();

private:
    // QTemporaryDir deletes its folder when destroyed, so the folder lives as long as this pointer
    // holds it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_todoPath;
};

class TodoWindowTest : public testing::WindowTest {
    Q_OBJECT
public:
    // The fixed day lets tests name exact day counts: on 5 March 2004 an entry of 2004.02.28 is 6
    // days past, since that February has 29 days.
    TodoWindowTest() : WindowTest(QDate(2004, 3, 5)) {}

private slots:
    void opensWithFile_data();
    void opensWithFile();
    void daysLeftOfClickedEntry_data();
    void daysLeftOfClickedEntry();
    void checkBoxIsTheDoneMark();
    void removeAsks_data();
    void removeAsks();
    void clearRemovesDoneEntries();
    void closeSavesAndEnablesTrayEntry();
    void handEditedLinesSurviveOpenAndClose_data();
    void handEditedLinesSurviveOpenAndClose();
    void emptyListSavesEmptyFile();
    void desktopCloseSavesToo();
    void immediateEndRunsNoClosingStep();
    void unreadableFileDoesNotOpen_data();
    void unreadableFileDoesNotOpen();
    void notARegularFileDoesNotOpen_data();
    void notARegularFileDoesNotOpen();
    void failedSaveKeepsWindowAndFile_data();
    void failedSaveKeepsWindowAndFile();
    void fullDiskAndSizeLimitKeepWindowAndFile_data();
    void fullDiskAndSizeLimitKeepWindowAndFile();
    void layout_data();
    void layout();
    void dragByBackground_data();
    void dragByBackground();
    void syncLockKeepsWindowShut();
    void windowWaitsForAShortSync();

private:
    // Shows the window and returns it even when it did not load; callers check isLoaded().
    frmTodo& open();
};

// The copy kept when the session ended before the list could be saved: offered back at
// start (Ja takes it, Nein asks whether to delete it), and gone with the next save of the
// run that kept it.
class TodoRecoveryTest : public testing::WindowTest {
    Q_OBJECT
private slots:
    void offer_data();
    void offer();
    void takeBackIntoUnwritableFile();
    void nextSaveRemovesOnlyOwnCopy_data();
    void nextSaveRemovesOnlyOwnCopy();
};

class TodoDialogTest : public testing::WindowTest {
    Q_OBJECT
public:
    // A fixed day here too, so that expected dates need not follow the calendar.
    TodoDialogTest() : WindowTest(QDate(2004, 3, 5)) {}

private slots:
    void opensWithTodayAndLocksTray();
    void stepping_data();
    void stepping();
    void descriptionKeys_data();
    void descriptionKeys();
    void backspacePasses();
    void pastedTextIsFiltered_data();
    void pastedTextIsFiltered();
    void acceptNeedsDescription();
    void runHandsBackTheEntry_data();
    void runHandsBackTheEntry();
    void newThenAccept();
    void newThenDiscard();
    void editThenAccept();
    void editKeepsFieldsPastTheThird();
    void editDropsDoneMark();
    void editThenDiscardRemovesEntry();
    void editWithoutSelectionDoesNothing();
    void desktopCloseDiscards();
    void layout_data();
    void layout();
};
