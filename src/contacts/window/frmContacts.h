#pragma once

#include "ui/Drag.h"

#include "contacts/store/clBrocker.h"
#include "contacts/store/clContact.h"
#include "platform/forms/Form.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

namespace db {
class Error;
}  // namespace db
namespace forms {
class ComboBox;
class Frame;
class Image;
class Label;
class Line;
class ListBox;
class Shape;
class TextBox;
}  // namespace forms

// The main window: the sorted contact list with its letter and category filters, and the
// selected contact shown on two pages (address, internet). The broker lives from Load to
// Unload; every opening starts afresh from the database file.
class frmContacts : public drag::DraggableForm {
    Q_OBJECT
public:
    frmContacts();
    ~frmContacts() override;

    // Browsing.
    bool showAllContacts();  // false: the query failed, the list is as it was
    void showContactsByLetter(const QString& letter);
    void showContact(const clContact& contact);
    void setFieldsEnabled(bool flag);
    void setBrowseEnabled(bool flag);
    void clearFields();
    void loadCategories();  // throws db::Error

    // Shows what another writer (the sync, the tool's import) changed in the file: the list
    // and the counters as its filter gives them now, the selection kept, the shown
    // contact's fields, or none when it is gone. Nothing while nothing changed, and
    // nothing in New or Edit mode or under a question (it follows when those end). The
    // window calls it every second while it is open.
    void followDatabase();

    // Editing; the mode is what the captions of lblNew, lblEdit and lblDelete show. The
    // members keep the names the window's design gives them.
    bool contactExists();
    QStringList listSnapshot;  // the entries listed when New mode was entered
    QString oldFirstname;      // the names of the contact when Edit mode was entered
    QString oldLastname;

    // The controls of one opening: made by Load, gone when the window unloads (see
    // createControls for their places).
    struct Controls {
        forms::Label* lblTitle = nullptr;
        forms::Line* Line1[1] = {nullptr};
        forms::Image* imgExit = nullptr;
        forms::Shape* shpBorder = nullptr;

        forms::Label* lblAddress = nullptr;
        forms::Label* lblInternet = nullptr;
        forms::TextBox* txtFirstname = nullptr;
        forms::TextBox* txtLastname = nullptr;

        forms::Frame* frAddress = nullptr;
        forms::TextBox* txtBirthdateYear = nullptr;
        forms::TextBox* txtBirthdateMonth = nullptr;
        forms::TextBox* txtBirthdateDay = nullptr;
        forms::Label* lblDownYear = nullptr;
        forms::Label* lblUpYear = nullptr;
        forms::Label* lblDownMonth = nullptr;
        forms::Label* lblUpMonth = nullptr;
        forms::Label* lblDownDay = nullptr;
        forms::Label* lblUpDay = nullptr;
        forms::TextBox* txtStreet = nullptr;
        forms::TextBox* txtZip = nullptr;
        forms::TextBox* txtCity = nullptr;
        forms::TextBox* txtCountry = nullptr;
        forms::TextBox* txtPhonePre = nullptr;
        forms::TextBox* txtPhoneNumber = nullptr;
        forms::TextBox* txtHandyPre = nullptr;
        forms::TextBox* txtHandyNumber = nullptr;
        forms::TextBox* txtFaxPre = nullptr;
        forms::TextBox* txtFaxNumber = nullptr;

        forms::Frame* frInternet = nullptr;
        forms::TextBox* txtEmail = nullptr;
        forms::TextBox* txtHomepage = nullptr;
        forms::TextBox* txtIcq = nullptr;
        forms::TextBox* txtAim = nullptr;
        forms::TextBox* txtMsn = nullptr;
        forms::TextBox* txtYahoo = nullptr;
        forms::ComboBox* cboCategory = nullptr;
        forms::Label* lblWriteEmail = nullptr;
        forms::Label* lblVisitHomepage = nullptr;
        forms::Label* lblAddNumberToIcq = nullptr;

        forms::TextBox* txtInfo = nullptr;
        forms::Label* lblLeftChars = nullptr;
        forms::Label* lblNew = nullptr;
        forms::Label* lblEdit = nullptr;
        forms::Label* lblDelete = nullptr;
        forms::Label* lblCountContacts = nullptr;
        forms::Label* lblMatchContacts = nullptr;

        forms::Frame* frAllContacts = nullptr;
        forms::Label* lblLetter[26] = {};  // lblA ... lblZ
        forms::ListBox* lstAllContacts = nullptr;
        forms::ComboBox* cboShowCategory = nullptr;
    };

    // Loads the window (touching a control does), so the controls are always there.
    Controls& ui() { return m_ui.loaded(); }

protected:
    void createControls(QWidget* window) override;
    void Form_Load() override;
    void Form_Unload() override;
    void Form_Escape() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void imgExit_Click();
    void lblAddress_Click();
    void lblInternet_Click();
    void lblLetter_Click(int index);
    void lstAllContacts_Click();
    void lstAllContacts_DblClick();
    void cboShowCategory_Click();
    void txtInfo_Change();
    void updateInternetButtons();
    void showPageButtons(forms::Label* shown, forms::Label* other);
    // Where the keyboard goes when a mode ends or a contact is deleted: the list, which is
    // what changed; before the fields lock, so that it never passes through the buttons.
    void focusList();
    // The letter column is one Tab stop: the letter last reached; arrows walk the column.
    void makeLetterTabStop(int index);
    void stepLetterFocus(int from, int delta);
    // The stepper buttons say the value of their field after their name.
    void describeSteppers();

    void lblNew_Click();
    void lblEdit_Click();
    void lblDelete_Click();
    void enterNewMode();
    void acceptNew();
    void enterEditMode();
    void acceptEdit();
    void cancelMode(bool newMode);
    void deleteContact();
    void leaveEditing();
    // The checks before a row is written; each shows its own message when it refuses.
    bool namesGiven();
    bool categoryChosen();
    // No other stored row carries the typed names; ownOid is the row being edited (null
    // for a new contact).
    bool pairIsFree(std::optional<qint32> ownOid);
    // The values to store, trimmed and composed as the fields show them.
    clContact fieldValues() const;
    // What Übernehmen stores in Edit mode: a column whose fields show what they showed
    // when Edit mode was entered keeps its text as read, the others as fieldValues().
    clContact editedValues() const;
    qint32 chosenCategoryOid() const;
    void reportWriteFailure(const QString& what, const db::Error& error);
    // The shown row was changed or deleted by another program: nothing was written.
    void reportChangedMeanwhile(const QString& what);
    void selectEntryOf(const clContact& stored);

    void wireInputRules();
    void prepareKeyboard();
    void lblWriteEmail_Click();
    void lblVisitHomepage_Click();
    void lblAddNumberToIcq_Click();

    // Fills the list from a query already run, so that a failing query leaves it alone.
    void fillList(const ContactEntries& entries);
    void reportReadFailure(const db::Error& error);
    QList<forms::TextBox*> textFields() const;

    // What the list was last filled with, for following the file.
    enum class ListFilter { All, Letter, Category };
    ContactEntries entriesOfFilter();
    bool editing() const;

    forms::ControlSet<Controls> m_ui{*this};
    std::unique_ptr<clBrocker> m_broker;
    QTimer m_follow;
    clBrocker::Version m_seen;
    ListFilter m_listFilter = ListFilter::All;
    QString m_listFilterValue;
    // The row shown in the fields, known from FindContact; 0 when the fields show none.
    qint32 m_shownOid = 0;
    bool m_contactShown = false;
    // The shown row as read: a change or delete writes only while the row still holds it.
    clContact m_shown;
    clContact m_edited;  // m_shown when Edit mode was entered
    // What each text field showed when Edit mode was entered.
    QHash<const forms::TextBox*, QString> m_editStart;
    // The filter item that the list's contents belong to, for a pick that fails.
    QString m_filterShown;
};
