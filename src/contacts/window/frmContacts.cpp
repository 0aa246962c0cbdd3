#include "contacts/window/frmContacts.h"

#include "contacts/rules/FieldRules.h"
#include "contacts/rules/InternetActions.h"
#include "contacts/store/clBrocker.h"
#include "platform/db/Error.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Menu.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/Units.h"
#include "platform/shell/ShellExecute.h"
#include "ui/Addresses.h"
#include "ui/AppIcon.h"
#include "ui/Look.h"
#include "ui/TrayMenu.h"

#include <QDir>

namespace {

const QChar kNoBreakSpace(0x00A0);

QString achtung() {
    return QStringLiteral("Achtung");
}

const QString kNew = QStringLiteral("Neu");
const QString kEdit = QStringLiteral("Bearbeiten");
const QString kDelete = QStringLiteral("Löschen");
const QString kAccept = QStringLiteral("Übernehmen");
const QString kCancel = QStringLiteral("Abbrechen");

QString duplicateText() {
    return QStringLiteral("Ein Kontakt mit diesem Vor- und Nachnamen existiert schon.");
}

// Only the blank counts here: a no-break space inside an entry separates the names.
QString trimSpaces(const QString& text) {
    int from = 0;
    int to = int(text.size());
    while (from < to && text.at(from) == QLatin1Char(' ')) ++from;
    while (to > from && text.at(to - 1) == QLatin1Char(' ')) --to;
    return text.mid(from, to - from);
}

QString part(const QStringList& parts, int index) {
    return index < parts.size() ? parts.at(index) : QString();
}

QString entryText(const QString& firstname, const QString& lastname) {
    return firstname + kNoBreakSpace + lastname;
}

QString databaseFileName(const db::Error& error) {
    const QString path =
        error.path().isEmpty() ? forms::App::dataFile(QStringLiteral("database")) : error.path();
    return QDir::toNativeSeparators(path);
}

QString failureText(const QString& what, const db::Error& error) {
    return QStringLiteral("%1\n\nDatei: %2\nGrund: %3")
        .arg(what, databaseFileName(error), clBrocker::userReason(error));
}

forms::FormStyle contactsStyle() {
    forms::FormStyle style;
    style.thinBorder = false;
    style.inTaskbar = true;
    style.centerOnOwner = false;
    style.units = forms::Units::Pixels;
    style.caption = QStringLiteral("Kontaktverwaltung");
    style.width = 12045;
    style.height = 8070;
    return style;
}

}  // namespace

frmContacts::frmContacts() : drag::DraggableForm(contactsStyle()) {}

frmContacts::~frmContacts() = default;

// ---- Layout ----

void frmContacts::createControls(QWidget* window) {
    look::applyWindowLook(window);
    window->setWindowIcon(look::appIcon());

    // Outlines first, so that the controls inside paint over their lines.
    look::outline(window, 120, 600, 3855, 495);
    look::outline(window, 120, 1200, 3855, 855);
    look::outline(window, 120, 5400, 3855, 1695);
    look::outline(window, 120, 7200, 3855, 495);
    look::outline(window, 4080, 7200, 3495, 495);
    shpBorder = new forms::Shape(window);

    lblTitle = look::title(window, QStringLiteral("Kontaktverwaltung"));
    Line1[0] = look::titleRule(window, 2400, 7200);
    imgExit = look::pictureButton(window, look::crossPicture(), 7320, 120,
                                  QStringLiteral("Fenster schließen"));

    lblAddress = look::labelButton(window, QStringLiteral("Adresse"), 240, 720, 1815, 255,
                                   QStringLiteral("Adresse des Kontaktes"));
    lblInternet = look::labelButton(window, QStringLiteral("Internet"), 2040, 720, 1815, 255,
                                    QStringLiteral("internetbezogene Daten"));
    lblAddress->setEnabled(false);

    look::caption(window, QStringLiteral("Vorname"), 240, 1320);
    look::caption(window, QStringLiteral("Nachname"), 240, 1680);
    txtFirstname = look::textField(window, 1200, 1320, 2655, 285, 50);
    txtLastname = look::textField(window, 1200, 1680, 2655, 285, 50);

    // The address page.
    frAddress = look::page(window, 120, 2160, 3855, 3135);
    look::outline(frAddress, 0, 0, 3855, 495);
    look::outline(frAddress, 0, 600, 3855, 1215);
    look::outline(frAddress, 0, 1920, 3855, 1215);
    look::caption(frAddress, QStringLiteral("Geburtstag"), 120, 120);
    txtBirthdateYear =
        look::textField(frAddress, 1080, 120, 495, 285, 4, QStringLiteral("Geburtsjahr"));
    lblDownYear = look::labelButton(frAddress, QStringLiteral("<"), 1560, 120, 255, 285,
                                    QStringLiteral("Jahr - 1"));
    lblUpYear = look::labelButton(frAddress, QStringLiteral(">"), 1800, 120, 255, 285,
                                  QStringLiteral("Jahr + 1"));
    look::caption(frAddress, QStringLiteral("-"), 2040, 120);
    txtBirthdateMonth =
        look::textField(frAddress, 2160, 120, 255, 285, 2, QStringLiteral("Geburtsmonat"));
    lblDownMonth = look::labelButton(frAddress, QStringLiteral("<"), 2400, 120, 255, 285,
                                     QStringLiteral("Monat - 1"));
    lblUpMonth = look::labelButton(frAddress, QStringLiteral(">"), 2640, 120, 255, 285,
                                   QStringLiteral("Monat + 1"));
    look::caption(frAddress, QStringLiteral("-"), 2880, 120);
    txtBirthdateDay =
        look::textField(frAddress, 3000, 120, 255, 285, 2, QStringLiteral("Geburtstag"));
    lblDownDay = look::labelButton(frAddress, QStringLiteral("<"), 3240, 120, 255, 285,
                                   QStringLiteral("Tag - 1"));
    lblUpDay = look::labelButton(frAddress, QStringLiteral(">"), 3480, 120, 255, 285,
                                 QStringLiteral("Tag + 1"));

    look::caption(frAddress, QStringLiteral("Strasse"), 120, 720);
    txtStreet = look::textField(frAddress, 1080, 720, 2655, 285, 50);
    look::caption(frAddress, QStringLiteral("PLZ"), 120, 1080);
    txtZip = look::textField(frAddress, 1080, 1080, 600, 285, 5);
    look::caption(frAddress, QStringLiteral("Ort"), 1800, 1080);
    txtCity = look::textField(frAddress, 2160, 1080, 1575, 285, 50);
    look::caption(frAddress, QStringLiteral("Land"), 120, 1440);
    txtCountry = look::textField(frAddress, 1080, 1440, 2655, 285, 50);

    look::caption(frAddress, QStringLiteral("Telefon"), 120, 2040);
    txtPhonePre = look::textField(frAddress, 1080, 2040, 960, 285, 10);
    look::caption(frAddress, QStringLiteral("-"), 2040, 2040);
    txtPhoneNumber = look::textField(frAddress, 2280, 2040, 1455, 285, 15);
    look::caption(frAddress, QStringLiteral("Mobil"), 120, 2400);
    txtHandyPre = look::textField(frAddress, 1080, 2400, 960, 285, 5);
    look::caption(frAddress, QStringLiteral("-"), 2040, 2400);
    txtHandyNumber = look::textField(frAddress, 2280, 2400, 1455, 285, 15);
    look::caption(frAddress, QStringLiteral("Fax"), 120, 2760);
    txtFaxPre = look::textField(frAddress, 1080, 2760, 960, 285, 5);
    look::caption(frAddress, QStringLiteral("-"), 2040, 2760);
    txtFaxNumber = look::textField(frAddress, 2280, 2760, 1455, 285, 15);

    // The internet page, designed beside the window; Load moves it onto the address page.
    frInternet = look::page(window, 7920, 2160, 3855, 3135);
    look::outline(frInternet, 0, 0, 3855, 855);
    look::outline(frInternet, 0, 960, 3855, 1575);
    look::outline(frInternet, 0, 2520, 3855, 495);
    look::caption(frInternet, QStringLiteral("Email"), 120, 120);
    txtEmail = look::textField(frInternet, 1080, 120, 2415, 285, 50);
    lblWriteEmail = look::labelButton(frInternet, QStringLiteral("->"), 3480, 120, 255, 285,
                                      QStringLiteral("Email schreiben"));
    look::caption(frInternet, QStringLiteral("Homepage"), 120, 480);
    txtHomepage = look::textField(frInternet, 1080, 480, 2415, 285, 50);
    lblVisitHomepage = look::labelButton(frInternet, QStringLiteral("->"), 3480, 480, 255, 285,
                                         QStringLiteral("Homepage besuchen"));
    look::caption(frInternet, QStringLiteral("ICQ"), 120, 1080);
    txtIcq = look::textField(frInternet, 1080, 1080, 2415, 285, 12);
    lblAddNumberToIcq = look::labelButton(frInternet, QStringLiteral("->"), 3480, 1080, 255, 285,
                                          QStringLiteral("Nummer zu ICQ hinzufügen"));
    look::caption(frInternet, QStringLiteral("AIM"), 120, 1440);
    txtAim = look::textField(frInternet, 1080, 1440, 2655, 285, 50);
    look::caption(frInternet, QStringLiteral("MSN"), 120, 1800);
    txtMsn = look::textField(frInternet, 1080, 1800, 2655, 285, 50);
    look::caption(frInternet, QStringLiteral("Yahoo"), 120, 2160);
    txtYahoo = look::textField(frInternet, 1080, 2160, 2655, 285, 50);
    look::caption(frInternet, QStringLiteral("Kategorie"), 120, 2640);
    cboCategory = new forms::ComboBox(frInternet);
    forms::place(cboCategory, 1080, 2640, 2655, 315);
    lblWriteEmail->setEnabled(false);
    lblVisitHomepage->setEnabled(false);
    lblAddNumberToIcq->setEnabled(false);

    for (forms::TextBox* t : {txtPhonePre, txtPhoneNumber, txtHandyPre, txtHandyNumber, txtFaxPre,
                              txtFaxNumber, txtIcq, txtAim, txtMsn, txtYahoo})
        t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // The remark.
    look::caption(window, QStringLiteral("Anmerkung"), 240, 5520);
    look::caption(window, QStringLiteral("Restzeichen:"), 2520, 5520);
    lblLeftChars = look::caption(window, QStringLiteral("250"), 3480, 5520, 375, 255);
    lblLeftChars->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    txtInfo = look::textField(window, 240, 5760, 3615, 1215, 250, {}, true);

    lblNew = look::labelButton(window, QStringLiteral("Neu"), 240, 7320, 1215, 255);
    lblEdit = look::labelButton(window, QStringLiteral("Bearbeiten"), 1440, 7320, 1215, 255);
    lblDelete = look::labelButton(window, QStringLiteral("Löschen"), 2640, 7320, 1215, 255);

    look::caption(window, QStringLiteral("Kontakte gesamt:"), 120, 7800);
    lblCountContacts = look::caption(window, QStringLiteral("0"), 1440, 7800, 495, 255);
    lblCountContacts->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    look::caption(window, QStringLiteral("Kontakte gefiltert:"), 2160, 7800);
    lblMatchContacts = look::caption(window, QStringLiteral("0"), 3480, 7800, 495, 255);
    lblMatchContacts->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // The letter column and the list.
    frAllContacts = look::page(window, 4080, 600, 3495, 6495);
    look::outline(frAllContacts, 0, 0, 3495, 6495);
    for (int k = 0; k < 26; ++k) {
        const QChar letter(char16_t(u'a' + k));
        lblLetter[k] =
            look::labelButton(frAllContacts, QString(letter), 120, 120 + 240 * k, 375, 255,
                              QStringLiteral("Kontakte mit %1 anzeigen").arg(letter.toUpper()));
        lblLetter[k]->setObjectName(QStringLiteral("lbl") + letter.toUpper());
    }
    lstAllContacts = new forms::ListBox(frAllContacts);
    forms::place(lstAllContacts, 600, 120, 2775, 6270);

    cboShowCategory = new forms::ComboBox(window);
    forms::place(cboShowCategory, 4200, 7320, 3255, 315);
    cboShowCategory->setToolTip(QStringLiteral("Kontakte nach Kategorie anzeigen"));

    // Names for finding the controls from outside (tests, screenshots).
    const std::pair<QWidget*, const char*> names[] = {
        {lblTitle, "lblTitle"},
        {imgExit, "imgExit"},
        {shpBorder, "shpBorder"},
        {lblAddress, "lblAddress"},
        {lblInternet, "lblInternet"},
        {txtFirstname, "txtFirstname"},
        {txtLastname, "txtLastname"},
        {frAddress, "frAddress"},
        {txtBirthdateYear, "txtBirthdateYear"},
        {txtBirthdateMonth, "txtBirthdateMonth"},
        {txtBirthdateDay, "txtBirthdateDay"},
        {lblDownYear, "lblDownYear"},
        {lblUpYear, "lblUpYear"},
        {lblDownMonth, "lblDownMonth"},
        {lblUpMonth, "lblUpMonth"},
        {lblDownDay, "lblDownDay"},
        {lblUpDay, "lblUpDay"},
        {txtStreet, "txtStreet"},
        {txtZip, "txtZip"},
        {txtCity, "txtCity"},
        {txtCountry, "txtCountry"},
        {txtPhonePre, "txtPhonePre"},
        {txtPhoneNumber, "txtPhoneNumber"},
        {txtHandyPre, "txtHandyPre"},
        {txtHandyNumber, "txtHandyNumber"},
        {txtFaxPre, "txtFaxPre"},
        {txtFaxNumber, "txtFaxNumber"},
        {frInternet, "frInternet"},
        {txtEmail, "txtEmail"},
        {txtHomepage, "txtHomepage"},
        {txtIcq, "txtIcq"},
        {txtAim, "txtAim"},
        {txtMsn, "txtMsn"},
        {txtYahoo, "txtYahoo"},
        {cboCategory, "cboCategory"},
        {lblWriteEmail, "lblWriteEmail"},
        {lblVisitHomepage, "lblVisitHomepage"},
        {lblAddNumberToIcq, "lblAddNumberToIcq"},
        {txtInfo, "txtInfo"},
        {lblLeftChars, "lblLeftChars"},
        {lblNew, "lblNew"},
        {lblEdit, "lblEdit"},
        {lblDelete, "lblDelete"},
        {lblCountContacts, "lblCountContacts"},
        {lblMatchContacts, "lblMatchContacts"},
        {frAllContacts, "frAllContacts"},
        {lstAllContacts, "lstAllContacts"},
        {cboShowCategory, "cboShowCategory"},
    };
    for (const auto& [widget, name] : names) widget->setObjectName(QLatin1String(name));

    connect(imgExit, &forms::Image::Click, this, &frmContacts::imgExit_Click);
    connect(lblAddress, &forms::Label::Click, this, &frmContacts::lblAddress_Click);
    connect(lblInternet, &forms::Label::Click, this, &frmContacts::lblInternet_Click);
    for (int k = 0; k < 26; ++k)
        connect(lblLetter[k], &forms::Label::Click, this, [this, k] { lblLetter_Click(k); });
    connect(lstAllContacts, &forms::ListBox::Click, this, &frmContacts::lstAllContacts_Click);
    connect(lstAllContacts, &forms::ListBox::DblClick, this, &frmContacts::lstAllContacts_DblClick);
    connect(cboShowCategory, &forms::ComboBox::Click, this, &frmContacts::cboShowCategory_Click);
    connect(txtInfo, &forms::TextBox::Change, this, &frmContacts::txtInfo_Change);
    connect(lblNew, &forms::Label::Click, this, &frmContacts::lblNew_Click);
    connect(lblEdit, &forms::Label::Click, this, &frmContacts::lblEdit_Click);
    connect(lblDelete, &forms::Label::Click, this, &frmContacts::lblDelete_Click);
    connect(lblWriteEmail, &forms::Label::Click, this, &frmContacts::lblWriteEmail_Click);
    connect(lblVisitHomepage, &forms::Label::Click, this, &frmContacts::lblVisitHomepage_Click);
    connect(lblAddNumberToIcq, &forms::Label::Click, this, &frmContacts::lblAddNumberToIcq_Click);
    wireInputRules();
}

void frmContacts::wireInputRules() {
    using fieldrules::DatePart;
    const struct {
        forms::TextBox* field;
        int (*filter)(int&);
        QString (*keep)(const QString&);
    } filtered[] = {
        {txtZip, fieldrules::filterDigits, fieldrules::keepDigits},
        {txtPhonePre, fieldrules::filterDigits, fieldrules::keepDigits},
        {txtPhoneNumber, fieldrules::filterDigits, fieldrules::keepDigits},
        {txtHandyPre, fieldrules::filterDigits, fieldrules::keepDigits},
        {txtHandyNumber, fieldrules::filterDigits, fieldrules::keepDigits},
        {txtFaxPre, fieldrules::filterDigits, fieldrules::keepDigits},
        {txtFaxNumber, fieldrules::filterDigits, fieldrules::keepDigits},
        {txtIcq, fieldrules::filterDigits, fieldrules::keepDigits},
        {txtBirthdateYear, fieldrules::filterDigits, fieldrules::keepDigits},
        {txtBirthdateMonth, fieldrules::filterDigits, fieldrules::keepDigits},
        {txtBirthdateDay, fieldrules::filterDigits, fieldrules::keepDigits},
        {txtEmail, fieldrules::filterEmailChars, fieldrules::keepEmailChars},
        {txtHomepage, fieldrules::filterUrlChars, fieldrules::keepUrlChars},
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
    for (forms::TextBox* name : {txtFirstname, txtLastname}) {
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
        {txtBirthdateDay, DatePart::Day, lblDownDay, lblUpDay},
        {txtBirthdateMonth, DatePart::Month, lblDownMonth, lblUpMonth},
        {txtBirthdateYear, DatePart::Year, lblDownYear, lblUpYear},
    };
    for (const auto& d : date) {
        forms::TextBox* field = d.field;
        const DatePart part = d.part;
        for (auto [button, delta] : {std::pair{d.down, -1}, std::pair{d.up, +1}}) {
            auto stepOnce = [field, part, delta = delta] {
                field->setText(fieldrules::step(part, field->Text(), delta));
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

QList<forms::TextBox*> frmContacts::textFields() const {
    return {txtBirthdateDay,  txtBirthdateMonth,
            txtBirthdateYear, txtCity,
            txtCountry,       txtEmail,
            txtFaxPre,        txtFaxNumber,
            txtFirstname,     txtHandyPre,
            txtHandyNumber,   txtHomepage,
            txtInfo,          txtLastname,
            txtPhonePre,      txtPhoneNumber,
            txtStreet,        txtZip,
            txtAim,           txtMsn,
            txtYahoo,         txtIcq};
}

// ---- Lifetime ----

void frmContacts::Form_Load() {
    m_shownOid = 0;
    m_contactShown = false;
    m_shown = clContact();
    try {
        m_broker = std::make_unique<clBrocker>(forms::App::dataFile(QStringLiteral("database")));
        m_broker->DBopen();
        fillList(m_broker->getAllEntries());
        lblCountContacts->setCaption(QString::number(lstAllContacts->ListCount()));
        loadCategories();
    } catch (const db::Error& error) {
        // Without its database the window cannot work: it stays closed, and the tray
        // entry stays enabled for another try.
        forms::MsgBox(
            failureText(QStringLiteral("Die Kontaktdatenbank konnte nicht geöffnet werden."),
                        error),
            forms::Buttons::OK, achtung());
        Unload();
        return;
    }
    setFieldsEnabled(false);
    setBrowseEnabled(true);

    frInternet->move(8, 144);
    frInternet->hide();
    setWidth(7700);
    setHeight(8100);
    shpBorder->setGeometry(0, 0, 513, 540);
    shpBorder->lower();

    modStart::mnuContacts().setEnabled(false);

    if (lstAllContacts->ListCount() > 0)
        lstAllContacts->setListIndex(0);
}

void frmContacts::Form_Unload() {
    m_broker.reset();
    m_contactShown = false;
    m_shownOid = 0;
    m_shown = clContact();
    modStart::mnuContacts().setEnabled(true);
    // Without a tray nothing else could reach the program any more.
    if (modStart::endsWithContactsWindow())
        forms::App::end();
}

void frmContacts::imgExit_Click() {
    Unload();
}

// ---- Pages ----

void frmContacts::lblAddress_Click() {
    frInternet->hide();
    frAddress->show();
    lblAddress->setEnabled(false);
    lblInternet->setEnabled(true);
}

void frmContacts::lblInternet_Click() {
    frAddress->hide();
    frInternet->show();
    lblInternet->setEnabled(false);
    lblAddress->setEnabled(true);
}

// ---- Browsing ----

void frmContacts::reportReadFailure(const db::Error& error) {
    forms::MsgBox(
        failureText(QStringLiteral("Die Kontaktdatenbank konnte nicht gelesen werden."), error),
        forms::Buttons::OK, achtung());
}

void frmContacts::fillList(const ContactEntries& entries) {
    lstAllContacts->Clear();
    // Each entry carries its contact's key: names that do not come back from the entry
    // text (blanks around them, a no-break space inside, NULL) still lead to their row.
    for (const ContactEntry& entry : entries) lstAllContacts->AddItem(entry.text, entry.oid);
    lblMatchContacts->setCaption(QString::number(lstAllContacts->ListCount()));
}

bool frmContacts::showAllContacts() {
    try {
        fillList(m_broker->getAllEntries());
    } catch (const db::Error& error) {
        reportReadFailure(error);
        return false;
    }
    lblCountContacts->setCaption(lblMatchContacts->Caption());
    return true;
}

void frmContacts::showContactsByLetter(const QString& letter) {
    ContactEntries contacts;
    try {
        contacts = m_broker->getEntriesByLetter(letter);
    } catch (const db::Error& error) {
        reportReadFailure(error);
        return;
    }
    cboShowCategory->setText(QStringLiteral("*"));
    m_filterShown = cboShowCategory->Text();
    fillList(contacts);
    lstAllContacts->SetFocus();
    if (lstAllContacts->ListCount() > 0)
        lstAllContacts->setListIndex(0);
}

void frmContacts::lblLetter_Click(int index) {
    showContactsByLetter(QString(QChar(char16_t(u'a' + index))));
}

void frmContacts::cboShowCategory_Click() {
    const QString picked = cboShowCategory->Text();
    if (picked == QLatin1String("*")) {
        if (!showAllContacts()) {
            cboShowCategory->setText(m_filterShown);  // the list still shows that one
            return;
        }
    } else {
        ContactEntries contacts;
        try {
            contacts = m_broker->getEntriesByCategory(picked);
        } catch (const db::Error& error) {
            reportReadFailure(error);
            cboShowCategory->setText(m_filterShown);
            return;
        }
        fillList(contacts);
    }
    m_filterShown = picked;
    if (lstAllContacts->ListCount() > 0)
        lstAllContacts->setListIndex(0);
}

void frmContacts::loadCategories() {
    for (const Category& category : m_broker->getCategories()) {
        cboCategory->AddItem(category.name);
        cboCategory->setItemData(cboCategory->NewIndex(), category.oid);
        cboShowCategory->AddItem(category.name);
        cboShowCategory->setItemData(cboShowCategory->NewIndex(), category.oid);
    }
    cboShowCategory->AddItem(QStringLiteral("*"));
    cboShowCategory->setText(QStringLiteral("*"));
    m_filterShown = cboShowCategory->Text();
    // The list takes its first item by itself; no contact is shown yet.
    cboCategory->setListIndex(-1);
}

void frmContacts::lstAllContacts_Click() {
    if (!m_broker || lstAllContacts->ListIndex() < 0)
        return;
    const int index = lstAllContacts->ListIndex();
    clContact contact;
    try {
        // Entries with equal names show the same contact, the first the store finds.
        contact = m_broker->FindEntry(lstAllContacts->ItemData(index), lstAllContacts->Text());
    } catch (const db::Error& error) {
        reportReadFailure(error);
        return;
    }
    showContact(contact);
    // A miss comes back as the empty record: no row has that pair, so nothing is shown.
    m_contactShown = !contact.isEmpty();
    m_shownOid = m_contactShown ? contact.oid() : 0;
    m_shown = contact;
    updateInternetButtons();
    txtInfo_Change();
}

void frmContacts::lstAllContacts_DblClick() {
    lblEdit_Click();
}

void frmContacts::showContact(const clContact& contact) {
    txtFirstname->setText(contact.firstname());
    txtLastname->setText(contact.lastname());
    txtStreet->setText(contact.street());
    txtCity->setText(contact.city());
    txtZip->setText(contact.zip());
    txtCountry->setText(contact.country());

    int category = -1;
    for (int i = 0; i < cboCategory->ListCount(); ++i) {
        if (cboCategory->List(i) == contact.category()) {
            category = i;
            break;
        }
    }
    cboCategory->setListIndex(category);

    txtEmail->setText(contact.email());
    txtHomepage->setText(contact.homepage());
    txtInfo->setText(contact.info());
    txtIcq->setText(contact.icq());
    txtAim->setText(contact.aim());
    txtYahoo->setText(contact.yahoo());
    txtMsn->setText(contact.msn());

    const QStringList date =
        contact.birthdate().isEmpty() ? QStringList() : contact.birthdate().split(QLatin1Char('.'));
    txtBirthdateDay->setText(part(date, 0));
    txtBirthdateMonth->setText(part(date, 1));
    txtBirthdateYear->setText(part(date, 2));

    const struct {
        const QString& stored;
        forms::TextBox* pre;
        forms::TextBox* number;
    } numbers[] = {{contact.phone(), txtPhonePre, txtPhoneNumber},
                   {contact.handy(), txtHandyPre, txtHandyNumber},
                   {contact.fax(), txtFaxPre, txtFaxNumber}};
    for (const auto& n : numbers) {
        const QStringList parts =
            n.stored.isEmpty() ? QStringList() : n.stored.split(QLatin1Char('-'));
        n.pre->setText(part(parts, 0));
        n.number->setText(part(parts, 1));
    }
}

void frmContacts::setFieldsEnabled(bool flag) {
    for (forms::TextBox* t : textFields()) t->setEnabled(flag);
    cboCategory->setEnabled(flag);
}

void frmContacts::setBrowseEnabled(bool flag) {
    for (forms::Label* l : lblLetter) l->setEnabled(flag);
    lblDelete->setEnabled(flag);
    lblNew->setEnabled(flag);
    lblEdit->setEnabled(flag);
    for (forms::Label* l : {lblUpDay, lblDownDay, lblUpMonth, lblDownMonth, lblUpYear, lblDownYear})
        l->setEnabled(!flag);
}

void frmContacts::clearFields() {
    for (forms::TextBox* t : textFields()) t->setText(QString());
    m_contactShown = false;
    m_shownOid = 0;
    m_shown = clContact();
    int general = -1;
    for (int i = 0; i < cboCategory->ListCount(); ++i) {
        if (cboCategory->List(i) == QLatin1String("allgemein")) {
            general = i;
            break;
        }
    }
    cboCategory->setListIndex(general);
}

void frmContacts::txtInfo_Change() {
    lblLeftChars->setCaption(QString::number(fieldrules::leftChars(txtInfo->Text())));
}

// ---- Internet actions ----

void frmContacts::updateInternetButtons() {
    lblWriteEmail->setEnabled(!txtEmail->Text().isEmpty());
    lblVisitHomepage->setEnabled(!txtHomepage->Text().isEmpty());
    lblAddNumberToIcq->setEnabled(!txtIcq->Text().isEmpty());
}

// A value that is not safe to open is not handed over; like any failure of the desktop,
// that leaves the window as it was, without a message of our own.
void frmContacts::lblWriteEmail_Click() {
    const QString value = internet::mailValue(txtEmail->Text());
    if (!value.isEmpty())
        shell::ShellExecuteA(hWnd(), QStringLiteral("Open"), value, {}, {},
                             shell::SW_SHOWMINIMIZED);
}

void frmContacts::lblVisitHomepage_Click() {
    const QString value = internet::homepageValue(txtHomepage->Text());
    if (!value.isEmpty())
        shell::ShellExecuteA(hWnd(), QStringLiteral("Open"), value, {}, {}, shell::SW_SHOWNORMAL);
}

void frmContacts::lblAddNumberToIcq_Click() {
    const QString value = internet::messengerValue(txtIcq->Text(), addresses::messengerHost());
    if (!value.isEmpty())
        shell::ShellExecuteA(hWnd(), QStringLiteral("Open"), value, {}, {}, shell::SW_SHOWNORMAL);
}

// ---- Editing ----

void frmContacts::lblNew_Click() {
    if (lblNew->Caption() == kNew)
        enterNewMode();
    else
        acceptNew();
}

void frmContacts::lblEdit_Click() {
    if (lblEdit->Caption() == kEdit)
        enterEditMode();
    else
        acceptEdit();
}

void frmContacts::lblDelete_Click() {
    if (lblNew->Caption() == kAccept && lblDelete->Caption() == kCancel)
        cancelMode(true);
    else if (lblEdit->Caption() == kAccept && lblDelete->Caption() == kCancel)
        cancelMode(false);
    else
        deleteContact();
}

void frmContacts::enterNewMode() {
    const int n = lstAllContacts->ListCount();
    if (n > 0) {
        listSnapshot.clear();
        listSnapshot.reserve(n);
        for (int i = 0; i < n; ++i) listSnapshot.append(lstAllContacts->List(i));
        lstAllContacts->setListIndex(0);
    }
    setFieldsEnabled(true);
    clearFields();
    txtCountry->setText(QStringLiteral("Deutschland"));
    setBrowseEnabled(false);
    lstAllContacts->setEnabled(false);
    cboShowCategory->setEnabled(false);
    lblDelete->setEnabled(true);
    lblDelete->setCaption(kCancel);
    lblNew->setEnabled(true);
    lblNew->setCaption(kAccept);
    txtFirstname->SetFocus();
}

bool frmContacts::contactExists() {
    const int n = lstAllContacts->ListCount();
    const QString first = txtFirstname->Text().toLower();
    const QString last = txtLastname->Text().toLower();
    bool found = false;
    for (int i = 0; i < n && i < listSnapshot.size(); ++i) {
        const QStringList names = listSnapshot.at(i).split(kNoBreakSpace);
        if (part(names, 1).toLower() == last && part(names, 0).toLower() == first)
            found = true;
    }
    return found;
}

bool frmContacts::namesGiven() {
    // Blanks alone would be stored as an empty name.
    if (trimSpaces(txtLastname->Text()).isEmpty() || trimSpaces(txtFirstname->Text()).isEmpty()) {
        forms::MsgBox(QStringLiteral("Bitte Vorname und Name eingeben."), forms::Buttons::OK,
                      achtung());
        return false;
    }
    return true;
}

bool frmContacts::categoryChosen() {
    if (cboCategory->ListIndex() < 0) {
        forms::MsgBox(QStringLiteral("Bitte eine Kategorie auswählen."), forms::Buttons::OK,
                      achtung());
        return false;
    }
    return true;
}

void frmContacts::reportWriteFailure(const QString& what, const db::Error& error) {
    forms::MsgBox(failureText(what, error), forms::Buttons::OK, achtung());
}

void frmContacts::reportChangedMeanwhile(const QString& what) {
    forms::MsgBox(QStringLiteral("Der Kontakt wurde inzwischen von einem anderen Programm "
                                 "ge\u00E4ndert oder gel\u00F6scht. ") +
                      what,
                  forms::Buttons::OK, achtung());
}

// Every stored row counts, whatever the list shows, and so do rows written by other
// programs with blanks around their names.
bool frmContacts::pairIsFree(std::optional<qint32> ownOid) {
    const bool taken = m_broker->isPairTaken(trimSpaces(txtFirstname->Text()),
                                             trimSpaces(txtLastname->Text()), ownOid);
    if (taken)
        forms::MsgBox(duplicateText(), forms::Buttons::OK, achtung());
    return !taken;
}

clContact frmContacts::fieldValues() const {
    clContact c;
    c.setFirstname(trimSpaces(txtFirstname->Text()));
    c.setLastname(trimSpaces(txtLastname->Text()));
    c.setStreet(trimSpaces(txtStreet->Text()));
    c.setZip(txtZip->Text());
    c.setCity(trimSpaces(txtCity->Text()));
    c.setCountry(trimSpaces(txtCountry->Text()));
    c.setPhone(txtPhonePre->Text() + QLatin1Char('-') + txtPhoneNumber->Text());
    c.setHandy(txtHandyPre->Text() + QLatin1Char('-') + txtHandyNumber->Text());
    c.setFax(txtFaxPre->Text() + QLatin1Char('-') + txtFaxNumber->Text());
    c.setEmail(trimSpaces(txtEmail->Text()));
    c.setHomepage(trimSpaces(txtHomepage->Text()));
    c.setInfo(trimSpaces(txtInfo->Text()));
    c.setBirthdate(txtBirthdateDay->Text() + QLatin1Char('.') + txtBirthdateMonth->Text() +
                   QLatin1Char('.') + txtBirthdateYear->Text());
    c.setIcq(trimSpaces(txtIcq->Text()));
    c.setAim(trimSpaces(txtAim->Text()));
    c.setYahoo(trimSpaces(txtYahoo->Text()));
    c.setMsn(trimSpaces(txtMsn->Text()));
    c.setCategory(cboCategory->Text());
    return c;
}

qint32 frmContacts::chosenCategoryOid() const {
    return cboCategory->ItemData(cboCategory->ListIndex());
}

void frmContacts::leaveEditing() {
    lblNew->setCaption(kNew);
    lblEdit->setCaption(kEdit);
    lblDelete->setCaption(kDelete);
    setFieldsEnabled(false);
    setBrowseEnabled(true);
    lstAllContacts->setEnabled(true);
    cboShowCategory->setEnabled(true);
}

void frmContacts::selectEntryOfFields() {
    const QString text =
        entryText(trimSpaces(txtFirstname->Text()), trimSpaces(txtLastname->Text()));
    if (lstAllContacts->ListCount() > 0)
        lstAllContacts->setText(text);
}

void frmContacts::acceptNew() {
    if (!namesGiven()) {
        txtFirstname->SetFocus();
        return;
    }
    if (contactExists()) {
        forms::MsgBox(duplicateText(), forms::Buttons::OK, achtung());
        return;
    }
    if (!categoryChosen())
        return;
    try {
        if (!pairIsFree(std::nullopt))
            return;
        m_broker->insertContact(fieldValues(), chosenCategoryOid());
    } catch (const db::Error& error) {
        reportWriteFailure(QStringLiteral("Der neue Kontakt konnte nicht gespeichert werden."),
                           error);
        return;
    }
    leaveEditing();
    showAllContacts();
    selectEntryOfFields();
}

void frmContacts::enterEditMode() {
    // Nothing shown, nothing to change.
    if (!m_contactShown)
        return;
    oldFirstname = txtFirstname->Text();
    oldLastname = txtLastname->Text();
    m_edited = m_shown;
    setFieldsEnabled(true);
    setBrowseEnabled(false);
    lstAllContacts->setEnabled(false);
    cboShowCategory->setEnabled(false);
    lblEdit->setCaption(kAccept);
    lblEdit->setEnabled(true);
    lblDelete->setEnabled(true);
    lblDelete->setCaption(kCancel);
    lblNew->setEnabled(false);
    txtFirstname->SetFocus();
}

void frmContacts::acceptEdit() {
    if (!namesGiven() || !categoryChosen())
        return;
    // Keeping its own names makes no new duplicate, even where another program left one.
    const auto folded = [](const QString& name) { return trimSpaces(name).toCaseFolded(); };
    const bool ownNames = folded(txtFirstname->Text()) == folded(oldFirstname) &&
                          folded(txtLastname->Text()) == folded(oldLastname);
    bool changed = false;
    try {
        if (!ownNames && !pairIsFree(m_edited.oid()))
            return;
        changed = m_broker->updateContact(m_edited, fieldValues(), chosenCategoryOid());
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
    selectEntryOfFields();
}

void frmContacts::cancelMode(bool newMode) {
    clearFields();
    setBrowseEnabled(true);
    setFieldsEnabled(false);
    lstAllContacts->setEnabled(true);
    cboShowCategory->setEnabled(true);
    if (newMode)
        lblNew->setCaption(kNew);
    else
        lblEdit->setCaption(kEdit);
    lblDelete->setCaption(kDelete);
    // After the list was read again (a change refused) no entry is selected; the first
    // one is shown then.
    if (lstAllContacts->ListCount() > 0 && lstAllContacts->ListIndex() < 0)
        lstAllContacts->setListIndex(0);
    else if (lstAllContacts->ListCount() > 0)
        lstAllContacts_Click();
}

void frmContacts::deleteContact() {
    if (!m_contactShown)
        return;
    const QString question = QStringLiteral("Kontakt ''") + txtFirstname->Text() + kNoBreakSpace +
                             txtLastname->Text() + QStringLiteral("'' wirklich ") +
                             QStringLiteral("löschen?");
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
    if (lstAllContacts->ListCount() > 0)
        lstAllContacts->setListIndex(0);
}
