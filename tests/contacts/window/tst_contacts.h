#pragma once

#include "support/ScriptedMessageBox.h"
#include "support/TestApp.h"

#include <QObject>

#include <memory>

class frmContacts;
namespace shell {
class RecordingDesktop;
}

// A fresh application folder, a database file in it, the scripted message box and the
// recording desktop, made anew for every test case.
class WindowFixture : public QObject {
    Q_OBJECT
protected:
    void setUpCase();
    void tearDownCase();
    QString database() const;
    // The contacts of the editing tests: Anna Schmidt (allgemein), Bernd Becker (Familie),
    // Max Müller (Familie), Ömer Öztürk (Freunde).
    void standardContacts();
    frmContacts& open();

    std::unique_ptr<testing::TestApp> m_app;
    std::shared_ptr<testing::ScriptedMessageBox> m_box;
    std::shared_ptr<shell::RecordingDesktop> m_desktop;
};

// The mode machine of New, Edit and Delete, the statements and their failures.
class EditingTest : public WindowFixture {
    Q_OBJECT
private slots:
    void init() { setUpCase(); }
    void cleanup() { tearDownCase(); }

    void modes_data();
    void modes();
    void transitions_data();
    void transitions();
    void storedForms_data();
    void storedForms();
    void specialCharacters_data();
    void specialCharacters();
    void uniqueAcrossFilter();
    void editKeepsOwnNames();
    void sharedPairChangesShownRowOnly();
    void oddNamesCanBeEditedAndDeleted_data();
    void oddNamesCanBeEditedAndDeleted();
    void ownWritesShowAFreshRead();
    void nothingShown();
    void noCategorySelected();
    void refillAfterAcceptKeepsFilter();
    void closingDropsInput();
    void writeFailure_data();
    void writeFailure();
    void longStoredTextsSurviveEdit_data();
    void longStoredTextsSurviveEdit();
    void otherProgramBetween_data();
    void otherProgramBetween();
    void failureReasons_data();
    void failureReasons();
};

// Key filters, pasted text, the birthdate buttons, clamp and normalisation, the counter.
class InputRulesTest : public WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { tearDownCase(); }

    void keyFilters_data();
    void keyFilters();
    void pasted_data();
    void pasted();
    void stepping_data();
    void stepping();
    void clampWhileTyping_data();
    void clampWhileTyping();
    void normaliseOnLeaving_data();
    void normaliseOnLeaving();
    void leftChars();
    void maxLengths_data();
    void maxLengths();
};

// The arrow buttons of the internet page and what they hand to the desktop.
class InternetTest : public WindowFixture {
    Q_OBJECT
private slots:
    void init() { setUpCase(); }
    void cleanup() { tearDownCase(); }

    void buttonsFollowSelection_data();
    void buttonsFollowSelection();
    void handedOver_data();
    void handedOver();
    void buttonsKeepStateWhileEditing();
};

// Loading, browsing, the filters and showing a contact.
class BrowsingTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void windowLook();
    void pageSwitch();
    void dragByBackground();

    void emptyTable();
    void loadWithContacts();
    void orphanCategory();
    void filters_data();
    void filters();
    void showContact_data();
    void showContact();
    void nullColumns();
    void equalNamePairs();
    void entryWithoutStoredRow();
    void oddNamesAreShown_data();
    void oddNamesAreShown();
    void oddRowsDoNotLockOut_data();
    void oddRowsDoNotLockOut();
    void clickShowsAFreshRead_data();
    void clickShowsAFreshRead();
    void noGeneralCategory();
    void beyondSixteenBits();
    void closeAndReopen();
    void closingWithoutTrayEnds();
    void loadFailure_data();
    void loadFailure();
    void retryAfterLoadFailure();
    void laterQueryFailure();

private:
    QString database() const;
    frmContacts& open();

    std::unique_ptr<testing::TestApp> m_app;
    std::shared_ptr<testing::ScriptedMessageBox> m_box;
};

// The look of the window's drop-down lists, as rendered.
class LookTest : public WindowFixture {
    Q_OBJECT
private slots:
    void init() { setUpCase(); }
    void cleanup() { tearDownCase(); }

    void dropDownListsAreWhite_data();
    void dropDownListsAreWhite();
};
