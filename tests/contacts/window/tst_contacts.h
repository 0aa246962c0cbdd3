#pragma once

#include "support/ScriptedMessageBox.h"
#include "support/TestApp.h"

#include <QObject>

#include <memory>

class frmContacts;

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
