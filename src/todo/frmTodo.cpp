#include "todo/frmTodo.h"

#include "platform/files/FileSystemObject.h"
#include "platform/forms/Accessible.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/ListModel.h"
#include "platform/forms/Menu.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/Units.h"
#include "todo/TodoRecovery.h"
#include "todo/frmTodoNew.h"
#include "todo/tasks/TodoEntry.h"
#include "todo/tasks/TodoFile.h"
#include "todo/tasks/TodoLock.h"
#include "ui/Look.h"
#include "ui/TrayMenu.h"

namespace {

forms::FormStyle todoStyle() {
    forms::FormStyle style;
    style.thinBorder = true;
    style.inTaskbar = false;
    style.centerOnOwner = true;
    style.units = forms::Units::Pixels;
    style.width = 4935;
    style.height = 5775;
    return style;
}

QString todoPath() {
    return forms::App::dataFile(QStringLiteral("todo"));
}

// One observer for the whole program, created at the first call, so setSaveObserver() can run
// before a window exists. It returns a reference because the setter assigns through it; an empty
// function means that nobody is called.
std::function<void()>& saveObserver() {
    static std::function<void()> observer;
    return observer;
}

}  // namespace

frmTodo::frmTodo() : drag::DraggableForm(todoStyle()) {}

frmTodo::~frmTodo() = default;

void frmTodo::createControls(QWidget* w) {
    look::applyWindowLook(w);
    Controls& c = m_ui.make();

    c.lblTitle = look::title(w, "lblTitle", QStringLiteral("ToDo"), 120, 120, 735, 375);
    c.Line1[0] = look::titleRule(w, "Line1_0", 840, 4440, 360);
    c.lblEnd = look::pictureButton(w, "lblEnd", look::tickPicture(), 4560, 120,
                                   QStringLiteral("Änderungen speichern und Fenster schließen"));

    c.lstTodo = look::list(w, "lstTodo", 120, 480, 4695, 4305, true);

    c.lbl[1] = look::caption(w, "lbl_1", QStringLiteral("Gesamteinträge:"), 120, 4920, 1215, 255);
    c.lblCountEntry =
        look::caption(w, "lblCountEntry", QString(), 1320, 4920, 615, 255, look::kRightAligned);
    c.lbl[0] =
        look::caption(w, "lbl_0", QStringLiteral("Restage bis zum Termin:"), 2400, 4920, 1815, 255);
    c.lblRestDays =
        look::caption(w, "lblRestDays", QString(), 4200, 4920, 615, 255, look::kRightAligned);
    c.Line1[1] = look::titleRule(w, "Line1_1", 120, 4800, 5280);

    c.lblNew = look::labelButton(w, "lblNew", QStringLiteral("Neu"), 120, 5400, 975, 270,
                                 QStringLiteral("neuen Eintrag erstellen"));
    c.lblEdit = look::labelButton(w, "lblEdit", QStringLiteral("Bearbeiten"), 1080, 5400, 975, 270,
                                  QStringLiteral("Eintrag bearbeiten"));
    c.lblRemove = look::labelButton(w, "lblRemove", QStringLiteral("Löschen"), 2040, 5400, 975, 270,
                                    QStringLiteral("Eintrag entfernen"));
    c.lblClearTodoList =
        look::labelButton(w, "lblClearTodoList", QStringLiteral("Liste Bereinigen"), 3480, 5400,
                          1335, 270, QStringLiteral("entfernt erledigte Aufgaben"));

    connect(c.lblEnd, &forms::Image::Click, this, &frmTodo::lblEnd_Click);
    connect(c.lstTodo, &forms::ListBox::Click, this, &frmTodo::lstTodo_Click);
    connect(c.lblNew, &forms::Label::Click, this, &frmTodo::lblNew_Click);
    connect(c.lblEdit, &forms::Label::Click, this, &frmTodo::lblEdit_Click);
    connect(c.lblRemove, &forms::Label::Click, this, &frmTodo::lblRemove_Click);
    connect(c.lblClearTodoList, &forms::Label::Click, this, &frmTodo::lblClearTodoList_Click);

    c.lstTodo->setAccessibleName(QStringLiteral("Einträge"));
    forms::setTabOrder({c.lblEnd, c.lstTodo, c.lblNew, c.lblEdit, c.lblRemove, c.lblClearTodoList});
    c.lstTodo->SetFocus();
}

// Escape takes the same way as the tick image and ends in lblEnd_Click(): it saves the list and
// does not discard changes.
void frmTodo::Form_Escape() {
    m_ui->lblEnd->press();
}

// Made at first use and dropped by lblEnd_Click() and Form_Unload(), so a reference from here must
// not be kept beyond a close.
files::FileSystemObject& frmTodo::fso() {
    if (!m_fso) {
        m_fso = std::make_unique<files::FileSystemObject>();
    }
    return *m_fso;
}

// The list and m_kept are emptied together, because each ItemData number points into m_kept. Both
// are already empty when reading throws, so a caller must not save after a failure.
void frmTodo::loadTodoList() {
    forms::ListBox* list = m_ui->lstTodo;
    list->Clear();
    m_kept.clear();
    // The mark goes in with its entry, wherever the sorting puts it; the list sorts once.
    for (const todo::TodoItem& item : todo::readTodoFile(fso(), todoPath())) {
        list->AddTickedItem(item.text, item.done, keepFields(item.kept));
    }
}

// Returns the position counted from one, which leaves 0 free for "no extra fields". The first
// string stored gets 1 and keptFields() reads it with at(0). Between loads m_kept only grows, so a
// number stays valid while its entry is taken out and put back.
qint32 frmTodo::keepFields(const QString& kept) {
    if (kept.isEmpty()) {
        return 0;
    }
    m_kept.append(kept);
    return qint32(m_kept.size());
}

QString frmTodo::keptFields(int index) const {
    const qint32 data = m_ui->lstTodo->ItemData(index);
    // With two strings kept, 1 and 2 find theirs; 0 or 3 gives an empty string instead of reading
    // outside the list.
    return data > 0 && data <= m_kept.size() ? m_kept.at(data - 1) : QString();
}

QList<todo::TodoItem> frmTodo::currentItems() const {
    const forms::ListBox* list = m_ui->lstTodo;
    QList<todo::TodoItem> items;
    items.reserve(list->ListCount() + 1);
    for (int i = 0; i < list->ListCount(); ++i) {
        // Selected() is the tick of an entry, ListIndex() the entry the user stands on; only the
        // tick goes into the file.
        items.append(todo::TodoItem{list->List(i), list->Selected(i), keptFields(i)});
    }
    if (m_editing) {
        // Where the list would sort it back in: after the entries it does not precede.
        const QCollator order = forms::germanCollator();
        // With "A" and "C" in the list and "B" out for editing, the loop passes "A", stops at "C"
        // and inserts at 1. Because of <= 0 the entry goes behind those that compare equal; if
        // none sorts later, it goes to the end.
        qsizetype at = 0;
        while (at < items.size() && order.compare(items[at].text, m_editing->text) <= 0) {
            ++at;
        }
        items.insert(at, *m_editing);
    }
    return items;
}

void frmTodo::setSaveObserver(std::function<void()> observer) {
    saveObserver() = std::move(observer);
}

// The write comes first and may throw. Then neither the observer runs nor the recovery copy is
// removed, so a failed save cannot cost the user that copy.
void frmTodo::saveTodoList() {
    todo::writeTodoFile(fso(), todoPath(), currentItems());
    if (saveObserver())
        saveObserver()();
    // The flag is false for a copy left by an earlier run, so one the user chose to keep at the
    // start survives an ordinary save.
    if (m_keptCopy) {
        // The copy this run kept at a session's end is older than what was just saved.
        todo::removeRecoveryCopy(todoPath());
        m_keptCopy = false;
    }
}

// The entries come from the list control, so without a loaded window there is nothing to keep.
// m_keptCopy is set only after the write has succeeded, since saveTodoList() takes it as leave to
// delete the copy.
bool frmTodo::keepRecoveryCopy() {
    if (!isLoaded()) {
        return false;
    }
    try {
        todo::writeRecoveryCopy(fso(), todoPath(), currentItems());
    } catch (const files::Error&) {
        return false;
    }
    m_keptCopy = true;
    return true;
}

QString frmTodo::recoveryCopyPath() {
    return todo::recoveryCopyPath(todoPath());
}

void frmTodo::offerRecoveryCopy() {
    // A static method has no window and so no m_fso; it uses an object of its own.
    files::FileSystemObject fso;
    todo::offerRecoveryCopy(fso, todoPath());
}

void frmTodo::showCount() {
    m_ui->lblCountEntry->setCaption(QString::number(m_ui->lstTodo->ListCount()));
}

void frmTodo::Form_Load() {
    // Both may be left over from an earlier opening. A stale true in m_closing would let an
    // outside close pass Form_QueryUnload() without saving.
    m_closing = false;
    m_editing.reset();
    // A sync replacing the file now: wait for it briefly rather than open on the old list.
    if (!m_lock)
        m_lock = std::make_unique<todo::TodoLock>(todoPath());
    // Waits at most kLockWait, three seconds. Opening is refused only if the lock is held
    // elsewhere; a tryLock() that fails while heldElsewhere() is false does not stop it.
    if (!m_lock->tryLock(kLockWait) && m_lock->heldElsewhere()) {
        forms::MsgBox(QStringLiteral("Der Abgleich schreibt gerade die ToDo-Liste. Bitte öffnen "
                                     "Sie das Fenster in einigen Sekunden noch einmal."),
                      forms::Buttons::OK, QStringLiteral("ToDo-Liste"));
        // Must be set before Unload(): otherwise Form_QueryUnload() would turn the unloading into
        // lblEnd_Click(), which would save a list that was never read over the real file.
        m_closing = true;
        Unload();
        return;
    }
    try {
        loadTodoList();
    } catch (const files::Error& error) {
        // An unread file must never be overwritten by an empty list: do not open at all.
        forms::MsgBox(QStringLiteral("Die ToDo-Liste konnte nicht gelesen werden, das Fenster "
                                     "wird nicht geöffnet.\n\n") +
                          files::userReason(error),
                      forms::Buttons::OK, QStringLiteral("Achtung"));
        m_closing = true;
        Unload();
        return;
    }
    if (m_ui->lstTodo->ListCount() > 0) {
        m_ui->lstTodo->setListIndex(0);
    }
    // Comes after both early returns, so a failed opening leaves the menu entry as it was and the
    // user can try again. lblEnd_Click() enables it once the list is saved.
    modStart::mnuTodo().setEnabled(false);
    showCount();
}

void frmTodo::Form_QueryUnload(bool& cancel) {
    if (m_closing) {
        return;
    }
    // The desktop asks to close: take the window's own way out, which saves first.
    cancel = true;
    // If saving fails, m_closing stays false and the close remains cancelled, so the window is
    // still there with its entries.
    lblEnd_Click();
}

// The lock is given up only here, after any save has been written. The lock object itself stays
// and is used again by the next Form_Load().
void frmTodo::Form_Unload() {
    m_fso.reset();
    if (m_lock)
        m_lock->unlock();
}

void frmTodo::lblNew_Click() {
    const std::optional<todo::Entry> entry = forms::form<frmTodoNew>().run(this);
    // The entry is empty when the dialog was discarded. isLoaded() is asked again because this
    // window may have gone while the modal dialog was running.
    if (entry && isLoaded()) {
        addEntry(*entry);
    }
}

void frmTodo::lblEdit_Click() {
    forms::ListBox* list = m_ui->lstTodo;
    const int index = list->ListIndex();
    if (index < 0) {
        return;
    }
    const todo::EntryParts parts = todo::splitEntryText(list->Text());
    const qint32 kept = list->ItemData(index);
    // Text, tick and fields are copied before RemoveItem(), after which the index no longer means
    // this entry. While the dialog is open, saveBeforeEnd() and keepRecoveryCopy() find the entry
    // through this copy.
    m_editing = todo::TodoItem{list->Text(), list->Selected(index), keptFields(index)};
    list->RemoveItem(index);
    const std::optional<todo::Entry> entry = forms::form<frmTodoNew>().run(
        this, todo::Entry{parts.year, parts.month, parts.day, parts.description});
    // Cleared before the edited entry goes back into the list; otherwise the next save would write
    // it twice, once from the list and once from m_editing.
    m_editing.reset();
    if (entry && isLoaded()) {
        // The edited entry keeps the fields of its line that the window does not show.
        addEntry(*entry, kept);
    }
}

void frmTodo::addEntry(const todo::Entry& entry, qint32 kept) {
    m_ui->lstTodo->AddItem(todo::composeEntryText(entry), kept);
    m_ui->lstTodo->Refresh();
    showCount();
}

void frmTodo::lblRemove_Click() {
    forms::ListBox* list = m_ui->lstTodo;
    const int answer = forms::MsgBox(QStringLiteral("Eintrag entfernen?"), forms::Buttons::YesNo,
                                     QStringLiteral("Achtung"));
    // Without a selected entry ListIndex() is negative, and even a Yes removes nothing.
    if (answer == forms::vbYes && list->ListIndex() >= 0) {
        list->RemoveItem(list->ListIndex());
        // The list is what changed; a screen reader reads its entry where the keyboard is.
        list->SetFocus();
    }
    showCount();
}

void frmTodo::lblClearTodoList_Click() {
    forms::ListBox* list = m_ui->lstTodo;
    // Runs from the end because each removal moves the later entries down by one. Going forward
    // with 1 and 2 ticked, removing 1 would put the second ticked entry at 1 and the loop would
    // step over it.
    for (int i = list->ListCount() - 1; i >= 0; --i) {
        if (list->Selected(i)) {
            list->RemoveItem(i);
        }
    }
    list->SetFocus();
}

void frmTodo::lstTodo_Click() {
    if (m_ui->lstTodo->ListIndex() < 0) {
        return;
    }
    m_ui->lblRestDays->setCaption(todo::daysLeftText(m_ui->lstTodo->Text(), forms::App::today()));
}

void frmTodo::lblEnd_Click() {
    try {
        saveTodoList();
    } catch (const files::Error& error) {
        // Nothing is lost: the list stays open as it is, and saving can be tried again.
        forms::MsgBox(QStringLiteral("Die ToDo-Liste konnte nicht gespeichert werden, das "
                                     "Fenster bleibt geöffnet.\n\n") +
                          files::userReason(error),
                      forms::Buttons::OK, QStringLiteral("Achtung"));
        return;
    }
    m_fso.reset();
    modStart::mnuTodo().setEnabled(true);
    // Set only after a successful save, and before Unload(), so that Form_QueryUnload() lets this
    // unloading through instead of coming back here.
    m_closing = true;
    Unload();
}

// An empty result means either that no window was open or that the list is saved; only a failure
// gives text. The window is not unloaded here in any case, so the lock stays held.
std::optional<QString> frmTodo::saveBeforeEnd() {
    if (!isLoaded()) {
        return std::nullopt;
    }
    try {
        saveTodoList();
    } catch (const files::Error& error) {
        return QStringLiteral(
                   "Die ToDo-Liste konnte nicht gespeichert werden. Velmarindo wird "
                   "nicht beendet, das Fenster bleibt geöffnet.\n\n") +
               files::userReason(error);
    }
    return std::nullopt;
}
