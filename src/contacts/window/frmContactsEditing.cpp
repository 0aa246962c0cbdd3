#include "contacts/window/frmContacts.h"

#include "contacts/rules/FieldRules.h"
#include "contacts/store/clBrocker.h"
#include "contacts/window/frmContactsTexts.h"
#include "platform/db/Error.h"
#include "platform/forms/Accessible.h"
#include "platform/forms/Controls.h"
#include "platform/forms/MessageBox.h"

#include <array>
#include <utility>

// New, Edit and Delete: the mode is what the captions of lblNew, lblEdit and lblDelete show.

using namespace contactswindow;

namespace {

// Shared by the check against the list and the one against the stored rows, so both refuse with
// the same words.
QString duplicateText() {
    return QStringLiteral("Ein Kontakt mit diesem Vor- und Nachnamen existiert schon.");
}

// Only the blank counts here: a no-break space inside an entry separates the names.
QString trimSpaces(const QString& text) {
    // " Anna Maria " has 12 characters: from stops at 1 and to at 11, which leaves the 10 of "Anna
    // Maria". Text of blanks alone ends with from equal to to and gives an empty string.
    int from = 0;
    int to = int(text.size());
    while (from < to && text.at(from) == QLatin1Char(' ')) ++from;
    while (to > from && text.at(to - 1) == QLatin1Char(' ')) --to;
    return text.mid(from, to - from);
}

// Must match the form of the list entries, which contactExists splits at the same character;
// selectEntryOf looks an entry up by this text.
QString entryText(const QString& firstname, const QString& lastname) {
    return firstname + kNoBreakSpace + lastname;
}

}  // namespace

void frmContacts::lblNew_Click() {
    if (m_ui->lblNew->Caption() == kNew)
        enterNewMode();
    else
        acceptNew();
}

void frmContacts::lblEdit_Click() {
    if (m_ui->lblEdit->Caption() == kEdit)
        enterEditMode();
    else
        acceptEdit();
}

// Both captions are tested before anything is deleted, because the same label means cancel while a
// contact is being entered or changed.
void frmContacts::lblDelete_Click() {
    if (m_ui->lblNew->Caption() == kAccept && m_ui->lblDelete->Caption() == kCancel)
        cancelMode(true);
    else if (m_ui->lblEdit->Caption() == kAccept && m_ui->lblDelete->Caption() == kCancel)
        cancelMode(false);
    else
        deleteContact();
}

void frmContacts::enterNewMode() {
    // The focus first, with the mode as its note, before any field changes: a screen reader
    // reads the field and the mode, and the focus never passes the buttons that lock.
    m_ui->txtFirstname->setReadOnly(false);
    m_ui->txtFirstname->setNote(kNewModeNote);
    m_ui->txtFirstname->SetFocus();
    const int n = m_ui->lstAllContacts->ListCount();
    if (n > 0) {
        listSnapshot.clear();
        listSnapshot.reserve(n);
        for (int i = 0; i < n; ++i) listSnapshot.append(m_ui->lstAllContacts->List(i));
        m_ui->lstAllContacts->setListIndex(0);
    }
    setFieldsEnabled(true);
    clearFields();
    m_ui->txtCountry->setText(QStringLiteral("Deutschland"));
    setBrowseEnabled(false);
    m_ui->lstAllContacts->setEnabled(false);
    m_ui->cboShowCategory->setEnabled(false);
    m_ui->lblDelete->setEnabled(true);
    m_ui->lblDelete->setCaption(kCancel);
    m_ui->lblNew->setEnabled(true);
    m_ui->lblNew->setCaption(kAccept);
}

// Compares the typed names, ignoring case, with the entries kept by enterNewMode. "ANNA" and
// "berg" match the entry of Anna Berg, because part 0 and part 1 are both lowered first. It knows
// just what the list showed; pairIsFree asks about the stored rows.
bool frmContacts::contactExists() {
    const int n = m_ui->lstAllContacts->ListCount();
    const QString first = m_ui->txtFirstname->Text().toLower();
    const QString last = m_ui->txtLastname->Text().toLower();
    bool found = false;
    for (int i = 0; i < n && i < listSnapshot.size(); ++i) {
        const QStringList names = listSnapshot.at(i).split(kNoBreakSpace);
        if (part(names, 1).toLower() == last && part(names, 0).toLower() == first)
            found = true;
    }
    return found;
}

// One blank name is enough to refuse. The message is shown here, so callers simply return on
// false.
bool frmContacts::namesGiven() {
    // Blanks alone would be stored as an empty name.
    if (trimSpaces(m_ui->txtLastname->Text()).isEmpty() ||
        trimSpaces(m_ui->txtFirstname->Text()).isEmpty()) {
        forms::MsgBox(QStringLiteral("Bitte Vorname und Name eingeben."), forms::Buttons::OK,
                      achtung());
        return false;
    }
    return true;
}

// Must succeed before chosenCategoryOid is called, which uses the selected index without testing
// it.
bool frmContacts::categoryChosen() {
    if (m_ui->cboCategory->ListIndex() < 0) {
        forms::MsgBox(QStringLiteral("Bitte eine Kategorie auswählen."), forms::Buttons::OK,
                      achtung());
        return false;
    }
    return true;
}

void frmContacts::reportWriteFailure(const QString& what, const db::Error& error) {
    forms::MsgBox(failureText(what, error), forms::Buttons::OK, achtung());
}

// For the case where the broker returns false instead of throwing: the row was no longer as the
// form had read it. The text in what follows directly after the blank that ends the first
// sentence.
void frmContacts::reportChangedMeanwhile(const QString& what) {
    forms::MsgBox(QStringLiteral("Der Kontakt wurde inzwischen von einem anderen Programm "
                                 "ge\u00E4ndert oder gel\u00F6scht. ") +
                      what,
                  forms::Buttons::OK, achtung());
}

// Every stored row counts, whatever the list shows, and so do rows written by other
// programs with blanks around their names.
bool frmContacts::pairIsFree(std::optional<qint32> ownOid) {
    // A new contact passes no oid, an edited one its own, so that its own row need not count as a
    // duplicate. A database error is not caught here; callers must call this inside their try
    // block.
    const bool taken = m_broker->isPairTaken(trimSpaces(m_ui->txtFirstname->Text()),
                                             trimSpaces(m_ui->txtLastname->Text()), ownOid);
    if (taken)
        forms::MsgBox(duplicateText(), forms::Buttons::OK, achtung());
    return !taken;
}

// Turns the fields into one contact without checking them, so namesGiven and categoryChosen come
// first in both accept methods. The result carries the category's name; its oid travels separately
// through chosenCategoryOid.
clContact frmContacts::fieldValues() const {
    clContact c;
    c.setFirstname(trimSpaces(m_ui->txtFirstname->Text()));
    c.setLastname(trimSpaces(m_ui->txtLastname->Text()));
    c.setStreet(trimSpaces(m_ui->txtStreet->Text()));
    c.setZip(m_ui->txtZip->Text());
    c.setCity(trimSpaces(m_ui->txtCity->Text()));
    c.setCountry(trimSpaces(m_ui->txtCountry->Text()));
    // "030" and "12345" become "030-12345". The hyphen is added even when both fields are empty,
    // which gives "-".
    c.setPhone(m_ui->txtPhonePre->Text() + QLatin1Char('-') + m_ui->txtPhoneNumber->Text());
    c.setHandy(m_ui->txtHandyPre->Text() + QLatin1Char('-') + m_ui->txtHandyNumber->Text());
    c.setFax(m_ui->txtFaxPre->Text() + QLatin1Char('-') + m_ui->txtFaxNumber->Text());
    c.setEmail(trimSpaces(m_ui->txtEmail->Text()));
    c.setHomepage(trimSpaces(m_ui->txtHomepage->Text()));
    c.setInfo(trimSpaces(m_ui->txtInfo->Text()));
    // Joined as day, month, year, although the window shows the year first. Three empty fields
    // give "..".
    c.setBirthdate(m_ui->txtBirthdateDay->Text() + QLatin1Char('.') +
                   m_ui->txtBirthdateMonth->Text() + QLatin1Char('.') +
                   m_ui->txtBirthdateYear->Text());
    c.setIcq(trimSpaces(m_ui->txtIcq->Text()));
    c.setAim(trimSpaces(m_ui->txtAim->Text()));
    c.setYahoo(trimSpaces(m_ui->txtYahoo->Text()));
    c.setMsn(trimSpaces(m_ui->txtMsn->Text()));
    c.setCategory(m_ui->cboCategory->Text());
    return c;
}

clContact frmContacts::editedValues() const {
    // A field the user did not change is stored as read, byte for byte: the fields do not
    // give back every text they were set to (trimming, the composed numbers and date,
    // what a text box keeps of a stored character), and nothing was typed there.
    clContact values = fieldValues();
    const Controls& c = *m_ui;
    // Maps each text column to the fields it is composed from; unused places in the array are null
    // and skipped below. The category is missing on purpose: its value comes straight from the
    // drop-down.
    const struct {
        clContact::Text column;
        std::array<const forms::TextBox*, 3> fields;
    } columns[] = {
        {clContact::Firstname, {c.txtFirstname}},
        {clContact::Lastname, {c.txtLastname}},
        {clContact::Street, {c.txtStreet}},
        {clContact::Zip, {c.txtZip}},
        {clContact::City, {c.txtCity}},
        {clContact::Country, {c.txtCountry}},
        {clContact::Phone, {c.txtPhonePre, c.txtPhoneNumber}},
        {clContact::Handy, {c.txtHandyPre, c.txtHandyNumber}},
        {clContact::Fax, {c.txtFaxPre, c.txtFaxNumber}},
        {clContact::Email, {c.txtEmail}},
        {clContact::Homepage, {c.txtHomepage}},
        {clContact::Info, {c.txtInfo}},
        {clContact::Birthdate, {c.txtBirthdateDay, c.txtBirthdateMonth, c.txtBirthdateYear}},
        {clContact::Icq, {c.txtIcq}},
        {clContact::Aim, {c.txtAim}},
        {clContact::Yahoo, {c.txtYahoo}},
        {clContact::Msn, {c.txtMsn}},
    };
    // Leaving a date field shows its normal form ("7" as "07"): no change of the user's.
    const std::pair<const forms::TextBox*, fieldrules::DatePart> dateParts[] = {
        {c.txtBirthdateDay, fieldrules::DatePart::Day},
        {c.txtBirthdateMonth, fieldrules::DatePart::Month},
        {c.txtBirthdateYear, fieldrules::DatePart::Year}};
    const auto shownAtStart = [&](const forms::TextBox* field) {
        // A field absent from m_editStart would start as empty text and count as changed once it
        // holds anything, so textFields has to list every field named in this table.
        const QString start = m_editStart.value(field);
        const QString now = field->Text();
        for (const auto& [dateField, part] : dateParts)
            if (dateField == field)
                return now == start || now == fieldrules::normalise(part, start);
        return now == start;
    };
    for (const auto& column : columns) {
        // One changed part is enough to take the whole column from the fields: a new phone number
        // with an untouched prefix rewrites both halves.
        bool unchanged = true;
        for (const forms::TextBox* field : column.fields)
            if (field && !shownAtStart(field))
                unchanged = false;
        if (unchanged)
            values.setText(column.column, m_edited.textView(column.column));
    }
    return values;
}

qint32 frmContacts::chosenCategoryOid() const {
    return m_ui->cboCategory->ItemData(m_ui->cboCategory->ListIndex());
}

void frmContacts::focusList() {
    m_ui->txtFirstname->setNote({});
    m_ui->lstAllContacts->setEnabled(true);
    m_ui->lstAllContacts->SetFocus();
}

void frmContacts::leaveEditing() {
    focusList();
    m_ui->lblNew->setCaption(kNew);
    m_ui->lblEdit->setCaption(kEdit);
    m_ui->lblDelete->setCaption(kDelete);
    setFieldsEnabled(false);
    setBrowseEnabled(true);
    m_ui->lstAllContacts->setEnabled(true);
    m_ui->cboShowCategory->setEnabled(true);
}

void frmContacts::selectEntryOf(const clContact& stored) {
    if (m_ui->lstAllContacts->ListCount() > 0)
        m_ui->lstAllContacts->setText(entryText(stored.firstname(), stored.lastname()));
}

void frmContacts::acceptNew() {
    if (!namesGiven()) {
        m_ui->txtFirstname->SetFocus();
        return;
    }
    if (contactExists()) {
        forms::MsgBox(duplicateText(), forms::Buttons::OK, achtung());
        return;
    }
    if (!categoryChosen())
        return;
    const clContact values = fieldValues();
    try {
        if (!pairIsFree(std::nullopt))
            return;
        m_broker->insertContact(values, chosenCategoryOid());
    } catch (const db::Error& error) {
        reportWriteFailure(QStringLiteral("Der neue Kontakt konnte nicht gespeichert werden."),
                           error);
        return;
    }
    leaveEditing();
    showAllContacts();
    selectEntryOf(values);
    forms::announce(m_ui->lstAllContacts, QStringLiteral("Neuer Kontakt gespeichert"), true);
}

void frmContacts::enterEditMode() {
    // Nothing shown, nothing to change.
    if (!m_contactShown)
        return;
    oldFirstname = m_ui->txtFirstname->Text();
    oldLastname = m_ui->txtLastname->Text();
    m_edited = m_shown;
    m_editStart.clear();
    for (const forms::TextBox* field : textFields()) m_editStart.insert(field, field->Text());
    setFieldsEnabled(true);
    m_ui->txtFirstname->setNote(kEditModeNote);
    m_ui->txtFirstname->SetFocus();
    setBrowseEnabled(false);
    m_ui->lstAllContacts->setEnabled(false);
    m_ui->cboShowCategory->setEnabled(false);
    m_ui->lblEdit->setCaption(kAccept);
    m_ui->lblEdit->setEnabled(true);
    m_ui->lblDelete->setEnabled(true);
    m_ui->lblDelete->setCaption(kCancel);
    m_ui->lblNew->setEnabled(false);
}

void frmContacts::acceptEdit() {
    if (!namesGiven() || !categoryChosen())
        return;
    // Keeping its own names makes no new duplicate, even where another program left one.
    const auto folded = [](const QString& name) { return trimSpaces(name).toCaseFolded(); };
    const bool ownNames = folded(m_ui->txtFirstname->Text()) == folded(oldFirstname) &&
                          folded(m_ui->txtLastname->Text()) == folded(oldLastname);
    const clContact values = editedValues();
    bool changed = false;
    try {
        if (!ownNames && !pairIsFree(m_edited.oid()))
            return;
        changed = m_broker->updateContact(m_edited, values, chosenCategoryOid());
    } catch (const db::Error& error) {
        reportWriteFailure(QStringLiteral("Die Änderungen konnten nicht gespeichert werden."),
                           error);
        return;
    }
    if (!changed) {
        // The typed values stay for the user to keep or drop; the list shows what is
        // stored now.
        reportChangedMeanwhile(QStringLiteral("Die Änderungen wurden nicht gespeichert."));
        showAllContacts();
        return;
    }
    leaveEditing();
    showAllContacts();
    selectEntryOf(values);
    forms::announce(m_ui->lstAllContacts, QStringLiteral("Änderungen gespeichert"), true);
}

void frmContacts::cancelMode(bool newMode) {
    focusList();
    clearFields();
    setBrowseEnabled(true);
    setFieldsEnabled(false);
    m_ui->lstAllContacts->setEnabled(true);
    m_ui->cboShowCategory->setEnabled(true);
    if (newMode)
        m_ui->lblNew->setCaption(kNew);
    else
        m_ui->lblEdit->setCaption(kEdit);
    m_ui->lblDelete->setCaption(kDelete);
    // After the list was read again (a change refused) no entry is selected; the first
    // one is shown then.
    if (m_ui->lstAllContacts->ListCount() > 0 && m_ui->lstAllContacts->ListIndex() < 0)
        m_ui->lstAllContacts->setListIndex(0);
    else if (m_ui->lstAllContacts->ListCount() > 0)
        lstAllContacts_Click();
    forms::announce(m_ui->lstAllContacts,
                    newMode ? QStringLiteral("Neuer Kontakt verworfen")
                            : QStringLiteral("Änderungen verworfen"),
                    true);
}

void frmContacts::deleteContact() {
    if (!m_contactShown)
        return;
    const QString question = QStringLiteral("Kontakt ''") + m_ui->txtFirstname->Text() +
                             kNoBreakSpace + m_ui->txtLastname->Text() +
                             QStringLiteral("'' wirklich ") + QStringLiteral("löschen?");
    if (forms::MsgBox(question, forms::Buttons::YesNo, achtung()) != forms::vbYes)
        return;
    bool removed = false;
    try {
        removed = m_broker->deleteContact(m_shown);
    } catch (const db::Error& error) {
        reportWriteFailure(QStringLiteral("Der Kontakt konnte nicht gelöscht werden."), error);
        return;
    }
    if (!removed)
        reportChangedMeanwhile(QStringLiteral("Der Kontakt wurde nicht gelöscht."));
    showAllContacts();
    clearFields();
    focusList();
    if (m_ui->lstAllContacts->ListCount() > 0)
        m_ui->lstAllContacts->setListIndex(0);
    if (removed)
        forms::announce(m_ui->lstAllContacts, QStringLiteral("Kontakt gelöscht"), true);
}
