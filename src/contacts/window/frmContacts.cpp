#include "contacts/window/frmContacts.h"

#include "contacts/rules/FieldRules.h"
#include "contacts/rules/InternetActions.h"
#include "contacts/store/clBrocker.h"
#include "contacts/window/frmContactsTexts.h"
#include "platform/db/Error.h"
#include "platform/forms/Accessible.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Menu.h"
#include "platform/forms/MessageBox.h"
#include "platform/shell/ShellExecute.h"
#include "ui/Addresses.h"
#include "ui/TrayMenu.h"

#include <QApplication>
#include <QDir>

#include <algorithm>
#include <utility>
#include <vector>

// The window's lifetime, its pages and browsing; its layout and its editing have files of
// their own.

using namespace contactswindow;

namespace {

// An error without a path of its own is reported with the default database file, so the message
// always names one.
QString databaseFileName(const db::Error& error) {
    const QString path =
        error.path().isEmpty() ? forms::App::dataFile(QStringLiteral("database")) : error.path();
    return QDir::toNativeSeparators(path);
}

forms::FormStyle contactsStyle() {
    forms::FormStyle style;
    style.thinBorder = false;
    style.inTaskbar = true;
    style.centerOnOwner = false;
    style.units = forms::Units::Pixels;
    style.caption = kTitle;
    style.width = 12045;
    style.height = 8070;
    return style;
}

}  // namespace

// The three texts go into a single arg call, which fills all places in one pass. Chained calls
// would take a "%2" inside a file name for a placeholder.
QString contactswindow::failureText(const QString& what, const db::Error& error) {
    return QStringLiteral("%1\n\nDatei: %2\nGrund: %3")
        .arg(what, databaseFileName(error), clBrocker::userReason(error));
}

frmContacts::frmContacts() : drag::DraggableForm(contactsStyle()) {
    // Cheap while nothing changed: one small statement, the file's version.
    m_follow.setInterval(1000);
    connect(&m_follow, &QTimer::timeout, this, &frmContacts::followDatabase);
}

frmContacts::~frmContacts() = default;

// ---- Lifetime ----

void frmContacts::Form_Load() {
    m_shownOid = 0;
    m_contactShown = false;
    m_shown = clContact();
    try {
        m_broker = std::make_unique<clBrocker>(forms::App::dataFile(QStringLiteral("database")));
        m_broker->DBopen();
        m_seen = m_broker->fileVersion();
        fillList(m_broker->getAllEntries());
        m_listFilter = ListFilter::All;
        m_ui->lblCountContacts->setCaption(QString::number(m_ui->lstAllContacts->ListCount()));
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

    m_ui->frInternet->move(8, 144);
    m_ui->frInternet->hide();
    setWidth(7700);
    setHeight(8100);
    m_ui->shpBorder->setGeometry(0, 0, 513, 540);
    m_ui->shpBorder->lower();

    modStart::mnuContacts().setEnabled(false);

    if (m_ui->lstAllContacts->ListCount() > 0)
        m_ui->lstAllContacts->setListIndex(0);
    m_follow.start();
}

void frmContacts::Form_Unload() {
    m_follow.stop();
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
    m_ui->frInternet->hide();
    m_ui->frAddress->show();
    showPageButtons(m_ui->lblAddress, m_ui->lblInternet);
}

void frmContacts::lblInternet_Click() {
    m_ui->frAddress->hide();
    m_ui->frInternet->show();
    showPageButtons(m_ui->lblInternet, m_ui->lblAddress);
}

// The shown page's button stays where the keyboard is, greyed, and says that it is shown.
void frmContacts::showPageButtons(forms::Label* shown, forms::Label* other) {
    other->setPageTab(false);
    other->setAccessibleDescription(other->toolTip());
    shown->setPageTab(true);
    shown->setAccessibleDescription(shown->toolTip() + QStringLiteral(", angezeigt"));
    if (isLoaded() && window()->isVisible())
        forms::announce(shown, QStringLiteral("Seite %1 angezeigt").arg(shown->Caption()));
}

// ---- Browsing ----

void frmContacts::reportReadFailure(const db::Error& error) {
    forms::MsgBox(
        failureText(QStringLiteral("Die Kontaktdatenbank konnte nicht gelesen werden."), error),
        forms::Buttons::OK, achtung());
}

void frmContacts::fillList(const ContactEntries& entries) {
    m_ui->lstAllContacts->Clear();
    // Each entry carries its contact's key: names that do not come back from the entry
    // text (blanks around them, a no-break space inside, NULL) still lead to their row.
    for (const ContactEntry& entry : entries) m_ui->lstAllContacts->AddItem(entry.text, entry.oid);
    m_ui->lblMatchContacts->setCaption(QString::number(m_ui->lstAllContacts->ListCount()));
}

bool frmContacts::showAllContacts() {
    try {
        fillList(m_broker->getAllEntries());
    } catch (const db::Error& error) {
        reportReadFailure(error);
        return false;
    }
    m_listFilter = ListFilter::All;
    m_ui->lblCountContacts->setCaption(m_ui->lblMatchContacts->Caption());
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
    m_ui->cboShowCategory->setText(QStringLiteral("*"));
    m_filterShown = m_ui->cboShowCategory->Text();
    fillList(contacts);
    m_listFilter = ListFilter::Letter;
    m_listFilterValue = letter;
    m_ui->lstAllContacts->SetFocus();
    if (m_ui->lstAllContacts->ListCount() > 0)
        m_ui->lstAllContacts->setListIndex(0);
}

void frmContacts::lblLetter_Click(int index) {
    // The index is the label's place in lblLetter, 0 to 25, so 2 gives "c".
    showContactsByLetter(QString(QChar(char16_t(u'a' + index))));
}

void frmContacts::cboShowCategory_Click() {
    const QString picked = m_ui->cboShowCategory->Text();
    if (picked == QLatin1String("*")) {
        if (!showAllContacts()) {
            m_ui->cboShowCategory->setText(m_filterShown);  // the list still shows that one
            return;
        }
    } else {
        ContactEntries contacts;
        try {
            contacts = m_broker->getEntriesByCategory(picked);
        } catch (const db::Error& error) {
            reportReadFailure(error);
            m_ui->cboShowCategory->setText(m_filterShown);
            return;
        }
        fillList(contacts);
        m_listFilter = ListFilter::Category;
        m_listFilterValue = picked;
    }
    m_filterShown = picked;
    if (m_ui->lstAllContacts->ListCount() > 0)
        m_ui->lstAllContacts->setListIndex(0);
}

void frmContacts::loadCategories() {
    // Both boxes get the same categories, each item carrying its row's key. NewIndex refers to the
    // item added last, so it has to be read right after each AddItem.
    for (const Category& category : m_broker->getCategories()) {
        m_ui->cboCategory->AddItem(category.name);
        m_ui->cboCategory->setItemData(m_ui->cboCategory->NewIndex(), category.oid);
        m_ui->cboShowCategory->AddItem(category.name);
        m_ui->cboShowCategory->setItemData(m_ui->cboShowCategory->NewIndex(), category.oid);
    }
    // The "*" entry exists only in the filter box, since it stands for all contacts and is no
    // category one could store.
    m_ui->cboShowCategory->AddItem(QStringLiteral("*"));
    m_ui->cboShowCategory->setText(QStringLiteral("*"));
    m_filterShown = m_ui->cboShowCategory->Text();
    // The list takes its first item by itself; no contact is shown yet.
    m_ui->cboCategory->setListIndex(-1);
}

void frmContacts::lstAllContacts_Click() {
    if (!m_broker || m_ui->lstAllContacts->ListIndex() < 0)
        return;
    const int index = m_ui->lstAllContacts->ListIndex();
    clContact contact;
    try {
        // Entries with equal names show the same contact, the first the store finds.
        contact = m_broker->FindEntry(m_ui->lstAllContacts->ItemData(index),
                                      m_ui->lstAllContacts->Text());
    } catch (const db::Error& error) {
        reportReadFailure(error);
        // Nothing has been changed so far, so fields and m_shown still agree on the previous
        // contact.
        return;
    }
    showContact(contact);
    // A miss comes back as the empty record: no row has that pair, so nothing is shown.
    m_contactShown = !contact.isEmpty();
    m_shownOid = m_contactShown ? contact.oid() : 0;
    m_shown = contact;
    // Both updates read the text fields, so they come after showContact has filled them.
    updateInternetButtons();
    txtInfo_Change();
}

ContactEntries frmContacts::entriesOfFilter() {
    switch (m_listFilter) {
        case ListFilter::Letter:
            return m_broker->getEntriesByLetter(m_listFilterValue);
        case ListFilter::Category:
            return m_broker->getEntriesByCategory(m_listFilterValue);
        case ListFilter::All:
            break;
    }
    return m_broker->getAllEntries();
}

bool frmContacts::editing() const {
    return m_ui->lblNew->Caption() == kAccept || m_ui->lblEdit->Caption() == kAccept;
}

void frmContacts::followDatabase() {
    // A question on the screen (delete this contact?) is about what it shows.
    if (!isLoaded() || !m_broker || editing() || QApplication::activeModalWidget())
        return;
    ContactEntries entries;
    std::size_t total = 0;
    const clBrocker::Version before = m_seen;
    try {
        const clBrocker::Version version = m_broker->fileVersion();
        if (version == m_seen)
            return;
        // Taken before the reads: a change committed meanwhile is seen at the next look.
        m_seen = version;
        entries = entriesOfFilter();
        total = m_listFilter == ListFilter::All ? entries.size() : m_broker->getAllEntries().size();
    } catch (const db::Error&) {
        // Not read now (the file busy, say): the next look tries again; the user's next step
        // reports lasting trouble.
        m_seen = before;
        return;
    }
    forms::ListBox* list = m_ui->lstAllContacts;
    // Equal rows leave the list alone: no reset, no flicker, the scroll position stays.
    using Item = std::pair<QString, qint32>;
    std::vector<Item> shown, stored;
    shown.reserve(std::size_t(list->ListCount()));
    for (int i = 0; i < list->ListCount(); ++i)
        shown.emplace_back(list->List(i), list->ItemData(i));
    stored.reserve(entries.size());
    for (const ContactEntry& e : entries) stored.emplace_back(e.text, e.oid);
    std::sort(shown.begin(), shown.end());
    std::sort(stored.begin(), stored.end());
    m_ui->lblCountContacts->setCaption(QString::number(total));
    if (shown != stored) {
        const int selected = list->ListIndex();
        const Item keep = selected >= 0 ? Item(list->List(selected), list->ItemData(selected))
                                        : Item(QString(), 0);
        fillList(entries);
        // The same contact again: by its key, the same text first (a renamed one stays
        // selected under its new names).
        int again = -1;
        for (int i = 0; i < list->ListCount() && selected >= 0; ++i) {
            if (list->ItemData(i) == keep.second) {
                again = i;
                if (list->List(i) == keep.first)
                    break;
            }
        }
        if (again >= 0)
            list->setListIndex(again);  // shows the entry's contact as it is now
    }
    if (!m_contactShown)
        return;
    clContact now;
    try {
        now = m_broker->FindByKey(m_shownOid);
    } catch (const db::Error&) {
        return;
    }
    if (now.isEmpty()) {
        // Deleted elsewhere: as after a delete here.
        clearFields();
        if (list->ListCount() > 0)
            list->setListIndex(0);
    } else if (now != m_shown) {
        showContact(now);
        m_shown = now;
        updateInternetButtons();
        txtInfo_Change();
    }
}

void frmContacts::lstAllContacts_DblClick() {
    lblEdit_Click();
}

// Fills the fields only. Recording which row they belong to is up to the caller, as
// lstAllContacts_Click does right afterwards.
void frmContacts::showContact(const clContact& contact) {
    m_ui->txtFirstname->setText(contact.firstname());
    m_ui->txtLastname->setText(contact.lastname());
    m_ui->txtStreet->setText(contact.street());
    m_ui->txtCity->setText(contact.city());
    m_ui->txtZip->setText(contact.zip());
    m_ui->txtCountry->setText(contact.country());

    // The name must match exactly, letter case included. A category missing from the box leaves
    // -1, which shows no selection.
    int category = -1;
    for (int i = 0; i < m_ui->cboCategory->ListCount(); ++i) {
        if (m_ui->cboCategory->List(i) == contact.category()) {
            category = i;
            break;
        }
    }
    m_ui->cboCategory->setListIndex(category);

    m_ui->txtEmail->setText(contact.email());
    m_ui->txtHomepage->setText(contact.homepage());
    m_ui->txtInfo->setText(contact.info());
    m_ui->txtIcq->setText(contact.icq());
    m_ui->txtAim->setText(contact.aim());
    m_ui->txtYahoo->setText(contact.yahoo());
    m_ui->txtMsn->setText(contact.msn());

    // The birthdate is stored as day, month and year with dots between, and a missing part is left
    // empty: "05.03." splits into "05", "03" and an empty year.
    const QStringList date =
        contact.birthdate().isEmpty() ? QStringList() : contact.birthdate().split(QLatin1Char('.'));
    m_ui->txtBirthdateDay->setText(part(date, 0));
    m_ui->txtBirthdateMonth->setText(part(date, 1));
    m_ui->txtBirthdateYear->setText(part(date, 2));

    const struct {
        const QString& stored;
        forms::TextBox* pre;
        forms::TextBox* number;
    } numbers[] = {{contact.phone(), m_ui->txtPhonePre, m_ui->txtPhoneNumber},
                   {contact.handy(), m_ui->txtHandyPre, m_ui->txtHandyNumber},
                   {contact.fax(), m_ui->txtFaxPre, m_ui->txtFaxNumber}};
    for (const auto& n : numbers) {
        // The stored form is "prefix-number": "0711-123456" fills the two boxes with 0711 and
        // 123456, and a lone "-" leaves both empty.
        const QStringList parts =
            n.stored.isEmpty() ? QStringList() : n.stored.split(QLatin1Char('-'));
        n.pre->setText(part(parts, 0));
        n.number->setText(part(parts, 1));
    }
}

void frmContacts::setFieldsEnabled(bool flag) {
    // Read-only rather than disabled: Tab still reaches the shown contact's fields.
    for (forms::TextBox* t : textFields()) t->setReadOnly(!flag);
    m_ui->cboCategory->setEnabled(flag);
}

void frmContacts::setBrowseEnabled(bool flag) {
    for (forms::Label* l : m_ui->lblLetter) l->setEnabled(flag);
    m_ui->lblDelete->setEnabled(flag);
    m_ui->lblNew->setEnabled(flag);
    m_ui->lblEdit->setEnabled(flag);
    // The arrows beside the birthdate change field contents, so they work exactly when browsing is
    // off.
    for (forms::Label* l : {m_ui->lblUpDay, m_ui->lblDownDay, m_ui->lblUpMonth, m_ui->lblDownMonth,
                            m_ui->lblUpYear, m_ui->lblDownYear})
        l->setEnabled(!flag);
}

void frmContacts::clearFields() {
    for (forms::TextBox* t : textFields()) t->setText(QString());
    // The shown row is forgotten together with its texts, so the blank fields are not taken for a
    // stored contact.
    m_contactShown = false;
    m_shownOid = 0;
    m_shown = clContact();
    // A blank form starts in the category "allgemein"; if the box has no such entry, nothing is
    // selected.
    int general = -1;
    for (int i = 0; i < m_ui->cboCategory->ListCount(); ++i) {
        if (m_ui->cboCategory->List(i) == QLatin1String("allgemein")) {
            general = i;
            break;
        }
    }
    m_ui->cboCategory->setListIndex(general);
}

void frmContacts::txtInfo_Change() {
    m_ui->lblLeftChars->setCaption(QString::number(fieldrules::leftChars(m_ui->txtInfo->Text())));
}

// ---- Internet actions ----

void frmContacts::updateInternetButtons() {
    // The buttons depend just on whether there is text. Whether that text can be opened is decided
    // on the click, so an enabled button may still do nothing.
    m_ui->lblWriteEmail->setEnabled(!m_ui->txtEmail->Text().isEmpty());
    m_ui->lblVisitHomepage->setEnabled(!m_ui->txtHomepage->Text().isEmpty());
    m_ui->lblAddNumberToIcq->setEnabled(!m_ui->txtIcq->Text().isEmpty());
}

// A value that is not safe to open is not handed over; like any failure of the desktop,
// that leaves the window as it was, without a message of our own.
void frmContacts::lblWriteEmail_Click() {
    // mailValue returns what is to be opened, and an empty result ends the action here. The
    // homepage and messenger handlers follow the same pattern with their own check, but ask for a
    // normal window instead of a minimized one.
    const QString value = internet::mailValue(m_ui->txtEmail->Text());
    if (!value.isEmpty())
        shell::ShellExecuteA(hWnd(), QStringLiteral("Open"), value, {}, {},
                             shell::SW_SHOWMINIMIZED);
}

void frmContacts::lblVisitHomepage_Click() {
    const QString value = internet::homepageValue(m_ui->txtHomepage->Text());
    if (!value.isEmpty())
        shell::ShellExecuteA(hWnd(), QStringLiteral("Open"), value, {}, {}, shell::SW_SHOWNORMAL);
}

void frmContacts::lblAddNumberToIcq_Click() {
    const QString value =
        internet::messengerValue(m_ui->txtIcq->Text(), addresses::messengerHost());
    if (!value.isEmpty())
        shell::ShellExecuteA(hWnd(), QStringLiteral("Open"), value, {}, {}, shell::SW_SHOWNORMAL);
}
