#include "contacts/window/frmContacts.h"

#include "contacts/window/frmContactsTexts.h"
#include "platform/forms/Accessible.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Form.h"

#include <QKeyEvent>

#include <algorithm>
#include <iterator>

using namespace contactswindow;

// What a keyboard or a screen reader needs beyond the layout: the names of the fields (by
// their captions), the order of Tab, where the focus starts, and the keys.
void frmContacts::prepareKeyboard() {
    Controls& c = *m_ui;
    const struct {
        forms::TextBox* field;
        const char* caption;
        const char* name;  // where several fields share the caption
    } fields[] = {
        {c.txtFirstname, "Vorname", nullptr},
        {c.txtLastname, "Nachname", nullptr},
        {c.txtBirthdateYear, "Geburtstag", "Geburtsjahr"},
        {c.txtBirthdateMonth, "Geburtstag", "Geburtsmonat"},
        {c.txtBirthdateDay, "Geburtstag", "Geburtstag Tag"},
        {c.txtStreet, "Strasse", nullptr},
        {c.txtZip, "PLZ", nullptr},
        {c.txtCity, "Ort", nullptr},
        {c.txtCountry, "Land", nullptr},
        {c.txtPhonePre, "Telefon", "Telefon Vorwahl"},
        {c.txtPhoneNumber, "Telefon", "Telefon Nummer"},
        {c.txtHandyPre, "Mobil", "Mobil Vorwahl"},
        {c.txtHandyNumber, "Mobil", "Mobil Nummer"},
        {c.txtFaxPre, "Fax", "Fax Vorwahl"},
        {c.txtFaxNumber, "Fax", "Fax Nummer"},
        {c.txtEmail, "Email", nullptr},
        {c.txtHomepage, "Homepage", nullptr},
        {c.txtIcq, "ICQ", nullptr},
        {c.txtAim, "AIM", nullptr},
        {c.txtMsn, "MSN", nullptr},
        {c.txtYahoo, "Yahoo", nullptr},
        {c.txtInfo, "Anmerkung", nullptr},
    };
    for (const auto& f : fields)
        f.field->setLabel(forms::findCaption(f.field->parentWidget(), QString::fromUtf8(f.caption)),
                          QString::fromUtf8(f.name));
    if (QLabel* category = forms::findCaption(c.frInternet, QStringLiteral("Kategorie")))
        category->setBuddy(c.cboCategory);
    c.cboCategory->setAccessibleName(QStringLiteral("Kategorie"));
    c.lstAllContacts->setAccessibleName(QStringLiteral("Kontakte"));
    c.cboShowCategory->setAccessibleName(QStringLiteral("Kategorie anzeigen"));

    // The left column top to bottom (both pages: the hidden one is skipped), then the right.
    QList<QWidget*> order = {
        c.lblAddress,        c.lblInternet, c.txtFirstname,     c.txtLastname,
        c.txtBirthdateYear,  c.lblDownYear, c.lblUpYear,        c.txtBirthdateMonth,
        c.lblDownMonth,      c.lblUpMonth,  c.txtBirthdateDay,  c.lblDownDay,
        c.lblUpDay,          c.txtStreet,   c.txtZip,           c.txtCity,
        c.txtCountry,        c.txtPhonePre, c.txtPhoneNumber,   c.txtHandyPre,
        c.txtHandyNumber,    c.txtFaxPre,   c.txtFaxNumber,     c.txtEmail,
        c.lblWriteEmail,     c.txtHomepage, c.lblVisitHomepage, c.txtIcq,
        c.lblAddNumberToIcq, c.txtAim,      c.txtMsn,           c.txtYahoo,
        c.cboCategory,       c.txtInfo,     c.lblNew,           c.lblEdit,
        c.lblDelete,         c.imgExit};
    for (forms::Label* letter : c.lblLetter) {
        order.append(letter);
        letter->installEventFilter(this);
    }
    order += {c.lstAllContacts, c.cboShowCategory};
    forms::setTabOrder(order);
    makeLetterTabStop(0);
    showPageButtons(c.lblAddress, c.lblInternet);
    for (forms::TextBox* date : {c.txtBirthdateYear, c.txtBirthdateMonth, c.txtBirthdateDay})
        connect(date, &forms::TextBox::Change, this, &frmContacts::describeSteppers);
    describeSteppers();
    // Where the window has always opened with the focus.
    c.lstAllContacts->SetFocus();
}

// As the close control does, but an edit is cancelled first, as "Abbrechen" does.
void frmContacts::Form_Escape() {
    if (m_ui->lblDelete->Caption() == kCancel)
        m_ui->lblDelete->press();
    else
        m_ui->imgExit->press();
}

void frmContacts::makeLetterTabStop(int index) {
    for (int k = 0; k < 26; ++k) m_ui->lblLetter[k]->setProperty(forms::kTabStop, k == index);
}

void frmContacts::stepLetterFocus(int from, int delta) {
    const int to = std::clamp(from + delta, 0, 25);
    if (to != from)
        m_ui->lblLetter[to]->setFocus(Qt::ShortcutFocusReason);
}

void frmContacts::describeSteppers() {
    const Controls& c = *m_ui;
    const struct {
        forms::TextBox* field;
        forms::Label* down;
        forms::Label* up;
    } steppers[] = {
        {c.txtBirthdateYear, c.lblDownYear, c.lblUpYear},
        {c.txtBirthdateMonth, c.lblDownMonth, c.lblUpMonth},
        {c.txtBirthdateDay, c.lblDownDay, c.lblUpDay},
    };
    for (const auto& s : steppers) {
        const QString value = s.field->Text().isEmpty() ? QStringLiteral("leer") : s.field->Text();
        const QString said = s.field->editor()->accessibleName() + u' ' + value;
        s.down->setAccessibleDescription(said);
        s.up->setAccessibleDescription(said);
    }
}

// On the letter column a letter key is the click of its letter, the arrows walk it.
bool frmContacts::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && m_ui) {
        for (int k = 0; k < 26; ++k)
            if (watched == m_ui->lblLetter[k])
                makeLetterTabStop(k);
    }
    if (event->type() == QEvent::KeyPress && m_ui) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int at =
            int(std::find(std::begin(m_ui->lblLetter), std::end(m_ui->lblLetter), watched) -
                std::begin(m_ui->lblLetter));
        if (at < 26 && !(key->modifiers() & ~Qt::KeypadModifier)) {
            switch (key->key()) {
                case Qt::Key_Up:
                case Qt::Key_Left:
                    stepLetterFocus(at, -1);
                    return true;
                case Qt::Key_Down:
                case Qt::Key_Right:
                    stepLetterFocus(at, +1);
                    return true;
                case Qt::Key_Home:
                    stepLetterFocus(at, -25);
                    return true;
                case Qt::Key_End:
                    stepLetterFocus(at, +25);
                    return true;
                default:
                    break;
            }
        }
        const QString text = key->text().toLower();
        const bool command = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
        if (!command && text.size() == 1 && text.at(0) >= u'a' && text.at(0) <= u'z') {
            forms::Label* letter = m_ui->lblLetter[text.at(0).unicode() - u'a'];
            letter->setFocus(Qt::ShortcutFocusReason);
            letter->press();
            return true;
        }
    }
    return drag::DraggableForm::eventFilter(watched, event);
}
