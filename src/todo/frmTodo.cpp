#include "todo/frmTodo.h"

#include "platform/files/FileSystemObject.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Menu.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/Units.h"
#include "todo/TodoEntry.h"
#include "todo/TodoFile.h"
#include "todo/frmTodoNew.h"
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

}  // namespace

frmTodo::frmTodo() : drag::DraggableForm(todoStyle()) {}

frmTodo::~frmTodo() = default;

void frmTodo::createControls(QWidget* w) {
    look::applyWindowLook(w);

    lblTitle = look::title(w, QStringLiteral("ToDo"), 120, 120, 735, 375);
    Line1[0] = look::titleRule(w, 840, 4440, 360);
    lblEnd = look::pictureButton(w, look::tickPicture(), 4560, 120,
                                 QStringLiteral("Änderungen speichern und Fenster schließen"));

    lstTodo = new forms::ListBox(w, true, true);
    forms::place(lstTodo, 120, 480, 4695, 4305);

    lbl[1] = look::caption(w, QStringLiteral("Gesamteinträge:"), 120, 4920, 1215, 255);
    lblCountEntry = look::caption(w, QString(), 1320, 4920, 615, 255);
    lblCountEntry->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbl[0] = look::caption(w, QStringLiteral("Restage bis zum Termin:"), 2400, 4920, 1815, 255);
    lblRestDays = look::caption(w, QString(), 4200, 4920, 615, 255);
    lblRestDays->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Line1[1] = look::titleRule(w, 120, 4800, 5280);

    lblNew = look::labelButton(w, QStringLiteral("Neu"), 120, 5400, 975, 270,
                               QStringLiteral("neuen Eintrag erstellen"));
    lblEdit = look::labelButton(w, QStringLiteral("Bearbeiten"), 1080, 5400, 975, 270,
                                QStringLiteral("Eintrag bearbeiten"));
    lblRemove = look::labelButton(w, QStringLiteral("Löschen"), 2040, 5400, 975, 270,
                                  QStringLiteral("Eintrag entfernen"));
    lblClearTodoList = look::labelButton(w, QStringLiteral("Liste Bereinigen"), 3480, 5400, 1335,
                                         270, QStringLiteral("entfernt erledigte Aufgaben"));

    connect(lblEnd, &forms::Image::Click, this, &frmTodo::lblEnd_Click);
    connect(lstTodo, &forms::ListBox::Click, this, &frmTodo::lstTodo_Click);
    connect(lblNew, &forms::Label::Click, this, &frmTodo::lblNew_Click);
    connect(lblEdit, &forms::Label::Click, this, &frmTodo::lblEdit_Click);
    connect(lblRemove, &forms::Label::Click, this, &frmTodo::lblRemove_Click);
    connect(lblClearTodoList, &forms::Label::Click, this, &frmTodo::lblClearTodoList_Click);
}

files::FileSystemObject& frmTodo::fso() {
    if (!m_fso) {
        m_fso = std::make_unique<files::FileSystemObject>();
    }
    return *m_fso;
}

void frmTodo::loadTodoList() {
    lstTodo->Clear();
    // The mark goes in with its entry, wherever the sorting puts it; the list sorts once.
    for (const todo::TodoItem& item : todo::readTodoFile(fso(), todoPath())) {
        lstTodo->AddItem(item.text, item.done);
    }
}

void frmTodo::saveTodoList() {
    QList<todo::TodoItem> items;
    for (int i = 0; i < lstTodo->ListCount(); ++i) {
        items.append(todo::TodoItem{lstTodo->List(i), lstTodo->Selected(i)});
    }
    todo::writeTodoFile(fso(), todoPath(), items);
}

void frmTodo::showCount() {
    lblCountEntry->setCaption(QString::number(lstTodo->ListCount()));
}

void frmTodo::Form_Load() {
    m_closing = false;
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
    if (lstTodo->ListCount() > 0) {
        lstTodo->setListIndex(0);
    }
    modStart::mnuTodo().setEnabled(false);
    showCount();
}

void frmTodo::Form_QueryUnload(bool& cancel) {
    if (m_closing) {
        return;
    }
    // The desktop asks to close: take the window's own way out, which saves first.
    cancel = true;
    lblEnd_Click();
}

void frmTodo::Form_Unload() {
    m_fso.reset();
    // The controls go with the window; nothing may reach them afterwards.
    lblTitle = nullptr;
    Line1[0] = Line1[1] = nullptr;
    lblEnd = nullptr;
    lstTodo = nullptr;
    lbl[0] = lbl[1] = nullptr;
    lblCountEntry = lblRestDays = nullptr;
    lblNew = lblEdit = lblRemove = lblClearTodoList = nullptr;
}

void frmTodo::lblNew_Click() {
    forms::form<frmTodoNew>().ShowModal(this);
}

void frmTodo::lblEdit_Click() {
    const int index = lstTodo->ListIndex();
    if (index < 0) {
        return;
    }
    frmTodoNew& dialog = forms::form<frmTodoNew>();
    dialog.Load();
    const todo::EntryParts parts = todo::splitEntryText(lstTodo->Text());
    dialog.txtDescription->setText(parts.description);
    dialog.lblYear->setCaption(parts.year);
    dialog.lblMonth->setCaption(parts.month);
    dialog.lblDay->setCaption(parts.day);
    lstTodo->RemoveItem(index);
    dialog.ShowModal(this);
}

void frmTodo::lblRemove_Click() {
    const int answer = forms::MsgBox(QStringLiteral("Eintrag entfernen?"), forms::Buttons::YesNo,
                                     QStringLiteral("Achtung"));
    if (answer == forms::vbYes && lstTodo->ListIndex() >= 0) {
        lstTodo->RemoveItem(lstTodo->ListIndex());
    }
    showCount();
}

void frmTodo::lblClearTodoList_Click() {
    for (int i = lstTodo->ListCount() - 1; i >= 0; --i) {
        if (lstTodo->Selected(i)) {
            lstTodo->RemoveItem(i);
        }
    }
}

void frmTodo::lstTodo_Click() {
    if (lstTodo->ListIndex() < 0) {
        return;
    }
    lblRestDays->setCaption(todo::daysLeftText(lstTodo->Text(), forms::App::today()));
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
    m_closing = true;
    Unload();
}

void frmTodo::addEntry() {
    frmTodoNew& dialog = forms::form<frmTodoNew>();
    if (!isLoaded() || !dialog.isLoaded()) {
        return;
    }
    lstTodo->AddItem(todo::composeEntryText(dialog.lblYear->Caption(), dialog.lblMonth->Caption(),
                                            dialog.lblDay->Caption(),
                                            dialog.txtDescription->Text()));
    lstTodo->Refresh();
}
