#include "contacts/window/frmContacts.h"

#include "contacts/rules/FieldRules.h"
#include "contacts/window/frmContactsTexts.h"
#include "platform/forms/Accessible.h"
#include "platform/forms/Controls.h"
#include "ui/AppIcon.h"
#include "ui/Look.h"

using namespace contactswindow;

// One call per control, in the order of painting: outlines first, so that the controls inside
// paint over their lines.
void frmContacts::createControls(QWidget* w) {
    look::applyWindowLook(w);
    w->setWindowIcon(look::appIcon());
    Controls& c = m_ui.make();

    look::outline(w, {}, 120, 600, 3855, 495);
    look::outline(w, {}, 120, 1200, 3855, 855);
    look::outline(w, {}, 120, 5400, 3855, 1695);
    look::outline(w, {}, 120, 7200, 3855, 495);
    look::outline(w, {}, 4080, 7200, 3495, 495);
    c.shpBorder = look::border(w, "shpBorder");

    c.lblTitle = look::title(w, "lblTitle", kTitle);
    c.Line1[0] = look::titleRule(w, "Line1_0", 2400, 7200);
    c.imgExit = look::pictureButton(w, "imgExit", look::crossPicture(), 7320, 120,
                                    QStringLiteral("Fenster schließen"));

    c.lblAddress = look::labelButton(w, "lblAddress", QStringLiteral("Adresse"), 240, 720, 1815,
                                     255, QStringLiteral("Adresse des Kontaktes"));
    c.lblInternet = look::labelButton(w, "lblInternet", QStringLiteral("Internet"), 2040, 720, 1815,
                                      255, QStringLiteral("internetbezogene Daten"));

    look::caption(w, {}, QStringLiteral("Vorname"), 240, 1320);
    look::caption(w, {}, QStringLiteral("Nachname"), 240, 1680);
    c.txtFirstname = look::textField(w, "txtFirstname", 1200, 1320, 2655, 285, 50);
    c.txtLastname = look::textField(w, "txtLastname", 1200, 1680, 2655, 285, 50);

    // The address page.
    forms::Frame* a = c.frAddress = look::page(w, "frAddress", 120, 2160, 3855, 3135);
    look::outline(a, {}, 0, 0, 3855, 495);
    look::outline(a, {}, 0, 600, 3855, 1215);
    look::outline(a, {}, 0, 1920, 3855, 1215);
    look::caption(a, {}, QStringLiteral("Geburtstag"), 120, 120);
    c.txtBirthdateYear = look::textField(a, "txtBirthdateYear", 1080, 120, 495, 285, 4,
                                         look::Field::Left, QStringLiteral("Geburtsjahr"));
    c.lblDownYear = look::labelButton(a, "lblDownYear", QStringLiteral("<"), 1560, 120, 255, 285,
                                      QStringLiteral("Jahr - 1"));
    c.lblUpYear = look::labelButton(a, "lblUpYear", QStringLiteral(">"), 1800, 120, 255, 285,
                                    QStringLiteral("Jahr + 1"));
    look::caption(a, {}, QStringLiteral("-"), 2040, 120);
    c.txtBirthdateMonth = look::textField(a, "txtBirthdateMonth", 2160, 120, 255, 285, 2,
                                          look::Field::Left, QStringLiteral("Geburtsmonat"));
    c.lblDownMonth = look::labelButton(a, "lblDownMonth", QStringLiteral("<"), 2400, 120, 255, 285,
                                       QStringLiteral("Monat - 1"));
    c.lblUpMonth = look::labelButton(a, "lblUpMonth", QStringLiteral(">"), 2640, 120, 255, 285,
                                     QStringLiteral("Monat + 1"));
    look::caption(a, {}, QStringLiteral("-"), 2880, 120);
    c.txtBirthdateDay = look::textField(a, "txtBirthdateDay", 3000, 120, 255, 285, 2,
                                        look::Field::Left, QStringLiteral("Geburtstag"));
    c.lblDownDay = look::labelButton(a, "lblDownDay", QStringLiteral("<"), 3240, 120, 255, 285,
                                     QStringLiteral("Tag - 1"));
    c.lblUpDay = look::labelButton(a, "lblUpDay", QStringLiteral(">"), 3480, 120, 255, 285,
                                   QStringLiteral("Tag + 1"));

    look::caption(a, {}, QStringLiteral("Strasse"), 120, 720);
    c.txtStreet = look::textField(a, "txtStreet", 1080, 720, 2655, 285, 50);
    look::caption(a, {}, QStringLiteral("PLZ"), 120, 1080);
    c.txtZip = look::textField(a, "txtZip", 1080, 1080, 600, 285, 5);
    look::caption(a, {}, QStringLiteral("Ort"), 1800, 1080);
    c.txtCity = look::textField(a, "txtCity", 2160, 1080, 1575, 285, 50);
    look::caption(a, {}, QStringLiteral("Land"), 120, 1440);
    c.txtCountry = look::textField(a, "txtCountry", 1080, 1440, 2655, 285, 50);

    const look::Field right = look::Field::Right;
    look::caption(a, {}, QStringLiteral("Telefon"), 120, 2040);
    c.txtPhonePre = look::textField(a, "txtPhonePre", 1080, 2040, 960, 285, 10, right);
    look::caption(a, {}, QStringLiteral("-"), 2040, 2040);
    c.txtPhoneNumber = look::textField(a, "txtPhoneNumber", 2280, 2040, 1455, 285, 15, right);
    look::caption(a, {}, QStringLiteral("Mobil"), 120, 2400);
    c.txtHandyPre = look::textField(a, "txtHandyPre", 1080, 2400, 960, 285, 5, right);
    look::caption(a, {}, QStringLiteral("-"), 2040, 2400);
    c.txtHandyNumber = look::textField(a, "txtHandyNumber", 2280, 2400, 1455, 285, 15, right);
    look::caption(a, {}, QStringLiteral("Fax"), 120, 2760);
    c.txtFaxPre = look::textField(a, "txtFaxPre", 1080, 2760, 960, 285, 5, right);
    look::caption(a, {}, QStringLiteral("-"), 2040, 2760);
    c.txtFaxNumber = look::textField(a, "txtFaxNumber", 2280, 2760, 1455, 285, 15, right);

    // The internet page, designed beside the window; Load moves it onto the address page.
    forms::Frame* i = c.frInternet = look::page(w, "frInternet", 7920, 2160, 3855, 3135);
    look::outline(i, {}, 0, 0, 3855, 855);
    look::outline(i, {}, 0, 960, 3855, 1575);
    look::outline(i, {}, 0, 2520, 3855, 495);
    look::caption(i, {}, QStringLiteral("Email"), 120, 120);
    c.txtEmail = look::textField(i, "txtEmail", 1080, 120, 2415, 285, 50);
    c.lblWriteEmail = look::labelButton(i, "lblWriteEmail", QStringLiteral("->"), 3480, 120, 255,
                                        285, QStringLiteral("Email schreiben"));
    look::caption(i, {}, QStringLiteral("Homepage"), 120, 480);
    c.txtHomepage = look::textField(i, "txtHomepage", 1080, 480, 2415, 285, 50);
    c.lblVisitHomepage = look::labelButton(i, "lblVisitHomepage", QStringLiteral("->"), 3480, 480,
                                           255, 285, QStringLiteral("Homepage besuchen"));
    look::caption(i, {}, QStringLiteral("ICQ"), 120, 1080);
    c.txtIcq = look::textField(i, "txtIcq", 1080, 1080, 2415, 285, 12, right);
    c.lblAddNumberToIcq =
        look::labelButton(i, "lblAddNumberToIcq", QStringLiteral("->"), 3480, 1080, 255, 285,
                          QStringLiteral("Nummer zu ICQ hinzufügen"));
    look::caption(i, {}, QStringLiteral("AIM"), 120, 1440);
    c.txtAim = look::textField(i, "txtAim", 1080, 1440, 2655, 285, 50, right);
    look::caption(i, {}, QStringLiteral("MSN"), 120, 1800);
    c.txtMsn = look::textField(i, "txtMsn", 1080, 1800, 2655, 285, 50, right);
    look::caption(i, {}, QStringLiteral("Yahoo"), 120, 2160);
    c.txtYahoo = look::textField(i, "txtYahoo", 1080, 2160, 2655, 285, 50, right);
    look::caption(i, {}, QStringLiteral("Kategorie"), 120, 2640);
    c.cboCategory = look::dropDown(i, "cboCategory", 1080, 2640, 2655, 315);
    // Nothing to hand over before a contact is shown.
    for (forms::Label* l : {c.lblWriteEmail, c.lblVisitHomepage, c.lblAddNumberToIcq})
        l->setEnabled(false);

    // The remark.
    look::caption(w, {}, QStringLiteral("Anmerkung"), 240, 5520);
    look::caption(w, {}, QStringLiteral("Restzeichen:"), 2520, 5520);
    c.lblLeftChars = look::caption(w, "lblLeftChars", QStringLiteral("250"), 3480, 5520, 375, 255,
                                   look::kRightAligned);
    c.txtInfo = look::textField(w, "txtInfo", 240, 5760, 3615, 1215, 250, look::Field::Lines);

    c.lblNew = look::labelButton(w, "lblNew", kNew, 240, 7320, 1215, 255);
    c.lblEdit = look::labelButton(w, "lblEdit", kEdit, 1440, 7320, 1215, 255);
    c.lblDelete = look::labelButton(w, "lblDelete", kDelete, 2640, 7320, 1215, 255);

    look::caption(w, {}, QStringLiteral("Kontakte gesamt:"), 120, 7800);
    c.lblCountContacts = look::caption(w, "lblCountContacts", QStringLiteral("0"), 1440, 7800, 495,
                                       255, look::kRightAligned);
    look::caption(w, {}, QStringLiteral("Kontakte gefiltert:"), 2160, 7800);
    c.lblMatchContacts = look::caption(w, "lblMatchContacts", QStringLiteral("0"), 3480, 7800, 495,
                                       255, look::kRightAligned);

    // The letter column and the list.
    c.frAllContacts = look::page(w, "frAllContacts", 4080, 600, 3495, 6495);
    look::outline(c.frAllContacts, {}, 0, 0, 3495, 6495);
    for (int k = 0; k < 26; ++k) {
        const QChar letter(char16_t(u'a' + k));
        c.lblLetter[k] =
            look::labelButton(c.frAllContacts, QStringLiteral("lbl") + letter.toUpper(),
                              QString(letter), 120, 120 + 240 * k, 375, 255,
                              QStringLiteral("Kontakte mit %1 anzeigen").arg(letter.toUpper()));
    }
    c.lstAllContacts = look::list(c.frAllContacts, "lstAllContacts", 600, 120, 2775, 6270);

    c.cboShowCategory = look::dropDown(w, "cboShowCategory", 4200, 7320, 3255, 315,
                                       QStringLiteral("Kontakte nach Kategorie anzeigen"));

    connect(c.imgExit, &forms::Image::Click, this, &frmContacts::imgExit_Click);
    connect(c.lblAddress, &forms::Label::Click, this, &frmContacts::lblAddress_Click);
    connect(c.lblInternet, &forms::Label::Click, this, &frmContacts::lblInternet_Click);
    for (int k = 0; k < 26; ++k)
        connect(c.lblLetter[k], &forms::Label::Click, this, [this, k] { lblLetter_Click(k); });
    connect(c.lstAllContacts, &forms::ListBox::Click, this, &frmContacts::lstAllContacts_Click);
    connect(c.lstAllContacts, &forms::ListBox::DblClick, this,
            &frmContacts::lstAllContacts_DblClick);
    connect(c.cboShowCategory, &forms::ComboBox::Click, this, &frmContacts::cboShowCategory_Click);
    connect(c.txtInfo, &forms::TextBox::Change, this, &frmContacts::txtInfo_Change);
    connect(c.lblNew, &forms::Label::Click, this, &frmContacts::lblNew_Click);
    connect(c.lblEdit, &forms::Label::Click, this, &frmContacts::lblEdit_Click);
    connect(c.lblDelete, &forms::Label::Click, this, &frmContacts::lblDelete_Click);
    connect(c.lblWriteEmail, &forms::Label::Click, this, &frmContacts::lblWriteEmail_Click);
    connect(c.lblVisitHomepage, &forms::Label::Click, this, &frmContacts::lblVisitHomepage_Click);
    connect(c.lblAddNumberToIcq, &forms::Label::Click, this, &frmContacts::lblAddNumberToIcq_Click);
    wireInputRules();
    prepareKeyboard();
}

void frmContacts::wireInputRules() {
    const Controls& c = *m_ui;
    using fieldrules::DatePart;
    const struct {
        forms::TextBox* field;
        int (*filter)(int&);
        QString (*keep)(const QString&);
    } filtered[] = {
        {c.txtZip, fieldrules::filterDigits, fieldrules::keepDigits},
        {c.txtPhonePre, fieldrules::filterDigits, fieldrules::keepDigits},
        {c.txtPhoneNumber, fieldrules::filterDigits, fieldrules::keepDigits},
        {c.txtHandyPre, fieldrules::filterDigits, fieldrules::keepDigits},
        {c.txtHandyNumber, fieldrules::filterDigits, fieldrules::keepDigits},
        {c.txtFaxPre, fieldrules::filterDigits, fieldrules::keepDigits},
        {c.txtFaxNumber, fieldrules::filterDigits, fieldrules::keepDigits},
        {c.txtIcq, fieldrules::filterDigits, fieldrules::keepDigits},
        {c.txtBirthdateYear, fieldrules::filterDigits, fieldrules::keepDigits},
        {c.txtBirthdateMonth, fieldrules::filterDigits, fieldrules::keepDigits},
        {c.txtBirthdateDay, fieldrules::filterDigits, fieldrules::keepDigits},
        {c.txtEmail, fieldrules::filterEmailChars, fieldrules::keepEmailChars},
        {c.txtHomepage, fieldrules::filterUrlChars, fieldrules::keepUrlChars},
    };
    for (const auto& f : filtered) {
        auto* filter = f.filter;
        connect(f.field, &forms::TextBox::KeyPress, this,
                [filter](int& keyAscii) { keyAscii = filter(keyAscii); });
        // Pasted or dropped text keeps only what could have been typed.
        f.field->setInputFilter(f.keep);
    }

    // The no-break space separates first and last name in the list; inside a name it
    // would split the entry wrongly, so a typed or pasted one becomes a blank.
    for (forms::TextBox* name : {c.txtFirstname, c.txtLastname}) {
        connect(name, &forms::TextBox::KeyPress, this, [](int& keyAscii) {
            if (keyAscii == kNoBreakSpace.unicode())
                keyAscii = ' ';
        });
        name->setInputFilter(
            [](const QString& pasted) { return QString(pasted).replace(kNoBreakSpace, u' '); });
    }

    const struct {
        forms::TextBox* field;
        DatePart part;
        forms::Label* down;
        forms::Label* up;
    } date[] = {
        {c.txtBirthdateDay, DatePart::Day, c.lblDownDay, c.lblUpDay},
        {c.txtBirthdateMonth, DatePart::Month, c.lblDownMonth, c.lblUpMonth},
        {c.txtBirthdateYear, DatePart::Year, c.lblDownYear, c.lblUpYear},
    };
    for (const auto& d : date) {
        forms::TextBox* field = d.field;
        const DatePart part = d.part;
        for (auto [button, delta] : {std::pair{d.down, -1}, std::pair{d.up, +1}}) {
            auto stepOnce = [field, part, delta = delta] {
                field->setText(fieldrules::step(part, field->Text(), delta));
                // The focus stays on the button: the new value would pass unheard.
                forms::announce(field, field->editor()->accessibleName() + u' ' + field->Text());
            };
            // A double click is a Click and then this: two steps.
            connect(button, &forms::Label::Click, this, stepOnce);
            connect(button, &forms::Label::DblClick, this, stepOnce);
        }
        connect(field, &forms::TextBox::Change, this, [field, part] {
            const QString clamped = fieldrules::clamp(part, field->Text());
            if (clamped != field->Text())
                field->setText(clamped);
        });
        connect(field, &forms::TextBox::LostFocus, this, [field, part] {
            const QString normal = fieldrules::normalise(part, field->Text());
            if (normal != field->Text())
                field->setText(normal);
        });
    }
}

// enterEditMode records the text of each of these boxes, and editedValues compares with it. The
// order does not matter, but a new text box has to be added here and to the table in editedValues,
// or its changes are not tracked properly.
QList<forms::TextBox*> frmContacts::textFields() const {
    const Controls& c = *m_ui;
    return {c.txtBirthdateDay,  c.txtBirthdateMonth,
            c.txtBirthdateYear, c.txtCity,
            c.txtCountry,       c.txtEmail,
            c.txtFaxPre,        c.txtFaxNumber,
            c.txtFirstname,     c.txtHandyPre,
            c.txtHandyNumber,   c.txtHomepage,
            c.txtInfo,          c.txtLastname,
            c.txtPhonePre,      c.txtPhoneNumber,
            c.txtStreet,        c.txtZip,
            c.txtAim,           c.txtMsn,
            c.txtYahoo,         c.txtIcq};
}
