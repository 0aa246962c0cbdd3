#pragma once

#include "support/TestMain.h"
#include "support/WindowTest.h"

#include <QObject>

class frmContacts;

// The window-test base with a database file in the application folder, made anew for
// every test case.
class WindowFixture : public testing::WindowTest {
    Q_OBJECT
protected:
    void setUpCase();
    void tearDownCase();
    QString database() const;
    // The contacts of the editing tests: Anna Schmidt (allgemein), Bernd Becker (Familie),
    // Max Müller (Familie), Ömer Öztürk (Freunde).
    void standardContacts();
    frmContacts& open();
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
    void staleEditKeepsOtherProgramsChange();
    void untouchedFieldsStoredAsRead_data();
    void untouchedFieldsStoredAsRead();
    void longOneLineNote();
    void failureReasons_data();
    void failureReasons();
};

// The window follows what other writers change in the file while it is open.
class FollowingTest : public WindowFixture {
    Q_OBJECT
private slots:
    void init() { setUpCase(); }
    void cleanup() { tearDownCase(); }

    void otherWriter_data();
    void otherWriter();
    void equalRowsLeaveTheListAlone();
    void notWhileEditing_data();
    void notWhileEditing();
    void importShowsAtOnce();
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
    void pastedAgainAddsWhatFits();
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

// Loading, browsing, the filters and showing a contact; each case makes its own database,
// or none.
class BrowsingTest : public testing::WindowTest {
    Q_OBJECT
private slots:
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
    void clicksUnderRenamingWriter();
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
