#pragma once

#include "support/ScriptedMessageBox.h"
#include "support/TestApp.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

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
    std::unique_ptr<QTemporaryDir> dir;
    QString todoPath;
};

class TodoWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void opensWithFile_data();
    void opensWithFile();
    void daysLeftOfClickedEntry_data();
    void daysLeftOfClickedEntry();
    void checkBoxIsTheDoneMark();
    void removeAsks_data();
    void removeAsks();
    void clearRemovesDoneEntries();
    void closeSavesAndEnablesTrayEntry();
    void emptyListSavesEmptyFile();
    void desktopCloseSavesToo();
    void immediateEndRunsNoClosingStep();
    void unreadableFileDoesNotOpen_data();
    void unreadableFileDoesNotOpen();
    void failedSaveKeepsWindowAndFile_data();
    void failedSaveKeepsWindowAndFile();
    void fullDiskAndSizeLimitKeepWindowAndFile_data();
    void fullDiskAndSizeLimitKeepWindowAndFile();
    void layout_data();
    void layout();
    void dragByBackground_data();
    void dragByBackground();

private:
    frmTodo& open();
    std::unique_ptr<testing::TestApp> app;
    std::shared_ptr<testing::ScriptedMessageBox> box;
};

class TodoDialogTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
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
    void editDropsDoneMark();
    void editThenDiscardRemovesEntry();
    void editWithoutSelectionDoesNothing();
    void desktopCloseDiscards();
    void layout_data();
    void layout();

private:
    std::unique_ptr<testing::TestApp> app;
    std::shared_ptr<testing::ScriptedMessageBox> box;
};
