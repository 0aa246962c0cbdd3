#include "todo/frmTodoNew.h"

#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Menu.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/Units.h"
#include "todo/TodoEntry.h"
#include "todo/frmTodo.h"
#include "ui/Look.h"
#include "ui/TrayMenu.h"

namespace {

forms::FormStyle dialogStyle() {
    forms::FormStyle style;
    style.thinBorder = true;
    style.inTaskbar = false;
    style.centerOnOwner = false;
    style.units = forms::Units::Pixels;
    style.width = 4095;
    style.height = 1455;
    return style;
}

forms::Label* displayField(QWidget* parent, int left, int top, int width, int height,
                           const QString& tooltip) {
    auto* field = new forms::Label(parent);
    field->setBackColor(look::fieldColor());
    field->setForeColor(Qt::black);
    field->setBorder(true);
    field->setAlignment(Qt::AlignCenter);
    field->setToolTip(tooltip);
    forms::place(field, left, top, width, height);
    return field;
}

QString twoDigits(int value) {
    return value >= 0 && value < 10 ? QStringLiteral("0") + QString::number(value)
                                    : QString::number(value);
}

// One step of a date field: its caption read as a whole number, one up or down, and a
// value past the limit of that direction replaced; day and month with a leading zero.
void stepUp(forms::Label* field, int high, int wrapTo, bool twoDigit) {
    int value = field->Caption().trimmed().toInt() + 1;
    if (value > high) {
        value = wrapTo;
    }
    field->setCaption(twoDigit ? twoDigits(value) : QString::number(value));
}

void stepDown(forms::Label* field, int low, int wrapTo, bool twoDigit) {
    int value = field->Caption().trimmed().toInt() - 1;
    if (value < low) {
        value = wrapTo;
    }
    field->setCaption(twoDigit ? twoDigits(value) : QString::number(value));
}

}  // namespace

frmTodoNew::frmTodoNew() : drag::DraggableForm(dialogStyle()) {}

void frmTodoNew::createControls(QWidget* w) {
    look::applyWindowLook(w);

    lblTitle = look::title(w, QStringLiteral("ToDo Eintrag"), 120, 120, 1815, 375);
    Line1[0] = look::titleRule(w, 1800, 3360, 360);
    imgAdd = look::pictureButton(w, look::tickPicture(), 3480, 120,
                                 QStringLiteral("Eintrag übernehmen"));
    imgExit = look::pictureButton(w, look::crossPicture(), 3720, 120,
                                  QStringLiteral("Eintrag verwerfen"));

    lbl[0] = look::caption(w, QStringLiteral("Beschreibung:"), 120, 480, 1215, 255);
    txtDescription = look::textField(w, 120, 720, 3855, 285, todo::kDescriptionMaxLength,
                                     QStringLiteral("Beschreibung des Eintrages"));
    txtDescription->setInputFilter(todo::filterDescriptionText);

    lbl[1] = look::caption(w, QStringLiteral("erledigen bis:"), 120, 1080, 975, 255);
    lblYear = displayField(w, 1320, 1080, 495, 285, QStringLiteral("Jahr"));
    downYear =
        look::labelButton(w, QStringLiteral("<"), 1800, 1080, 255, 285, QStringLiteral("Jahr - 1"));
    upYear =
        look::labelButton(w, QStringLiteral(">"), 2040, 1080, 255, 285, QStringLiteral("Jahr + 1"));
    lbl[2] = look::caption(w, QStringLiteral("-"), 2280, 1080, 135, 255);
    lblMonth = displayField(w, 2400, 1080, 255, 285, QStringLiteral("Monat"));
    downMonth = look::labelButton(w, QStringLiteral("<"), 2640, 1080, 255, 285,
                                  QStringLiteral("Monat - 1"));
    upMonth = look::labelButton(w, QStringLiteral(">"), 2880, 1080, 255, 285,
                                QStringLiteral("Monat + 1"));
    lbl[3] = look::caption(w, QStringLiteral("-"), 3120, 1080, 135, 255);
    lblDay = displayField(w, 3240, 1080, 255, 285, QStringLiteral("Tag"));
    downDay =
        look::labelButton(w, QStringLiteral("<"), 3480, 1080, 255, 285, QStringLiteral("Tag - 1"));
    upDay =
        look::labelButton(w, QStringLiteral(">"), 3720, 1080, 255, 285, QStringLiteral("Tag + 1"));

    connect(imgAdd, &forms::Image::Click, this, &frmTodoNew::imgAdd_Click);
    connect(imgExit, &forms::Image::Click, this, &frmTodoNew::imgExit_Click);
    connect(txtDescription, &forms::TextBox::KeyPress, this,
            [this](int& keyAscii) { keyAscii = filterDescriptionChars(keyAscii); });

    // A double click steps twice: Click for the first press, DblClick for the second.
    const auto steps = {std::make_pair(upDay, &frmTodoNew::upDay_Click),
                        std::make_pair(downDay, &frmTodoNew::downDay_Click),
                        std::make_pair(upMonth, &frmTodoNew::upMonth_Click),
                        std::make_pair(downMonth, &frmTodoNew::downMonth_Click),
                        std::make_pair(upYear, &frmTodoNew::upYear_Click),
                        std::make_pair(downYear, &frmTodoNew::downYear_Click)};
    for (const auto& [button, handler] : steps) {
        connect(button, &forms::Label::Click, this, handler);
        connect(button, &forms::Label::DblClick, this, handler);
    }
}

void frmTodoNew::Form_Load() {
    m_closing = false;
    modStart::lockTrayMenu();
    const QDate today = forms::App::today();
    lblYear->setCaption(QString::number(today.year()));
    lblMonth->setCaption(twoDigits(today.month()));
    lblDay->setCaption(twoDigits(today.day()));
}

void frmTodoNew::Form_QueryUnload(bool& cancel) {
    if (m_closing) {
        return;
    }
    // The desktop asks to close: that is a discard, so the tray menu is unlocked again.
    cancel = true;
    imgExit_Click();
}

void frmTodoNew::Form_Unload() {
    // The controls go with the window; nothing may reach them afterwards.
    lblTitle = nullptr;
    Line1[0] = nullptr;
    imgAdd = imgExit = nullptr;
    lbl[0] = lbl[1] = lbl[2] = lbl[3] = nullptr;
    txtDescription = nullptr;
    lblYear = downYear = upYear = nullptr;
    lblMonth = downMonth = upMonth = nullptr;
    lblDay = downDay = upDay = nullptr;
}

int frmTodoNew::filterDescriptionChars(int& keyAscii) {
    if (keyAscii == 8) {
        return keyAscii;
    }
    if (keyAscii > 0 && keyAscii <= 0xFFFF && todo::isDescriptionChar(QChar(char16_t(keyAscii)))) {
        return keyAscii;
    }
    keyAscii = 0;
    return 0;
}

void frmTodoNew::imgAdd_Click() {
    if (txtDescription->Text().isEmpty() || lblDay->Caption().isEmpty() ||
        lblMonth->Caption().isEmpty() || lblYear->Caption().isEmpty()) {
        forms::MsgBox(QStringLiteral("Bitte alle Felder ausfüllen"), forms::Buttons::OK);
        return;
    }
    frmTodo& todoWindow = forms::form<frmTodo>();
    todoWindow.addEntry();
    m_closing = true;
    Unload();
    modStart::unlockTrayMenu();
    modStart::mnuTodo().setEnabled(false);
    if (todoWindow.isLoaded()) {
        todoWindow.lblCountEntry->setCaption(QString::number(todoWindow.lstTodo->ListCount()));
    }
}

void frmTodoNew::imgExit_Click() {
    modStart::unlockTrayMenu();
    modStart::mnuTodo().setEnabled(false);
    m_closing = true;
    Unload();
}

void frmTodoNew::upDay_Click() {
    stepUp(lblDay, 31, 1, true);
}
void frmTodoNew::downDay_Click() {
    stepDown(lblDay, 1, 31, true);
}
void frmTodoNew::upMonth_Click() {
    stepUp(lblMonth, 12, 1, true);
}
void frmTodoNew::downMonth_Click() {
    stepDown(lblMonth, 1, 12, true);
}
// The year runs in a circle from this year to 2100.
void frmTodoNew::upYear_Click() {
    stepUp(lblYear, 2100, forms::App::today().year(), false);
}
void frmTodoNew::downYear_Click() {
    stepDown(lblYear, forms::App::today().year(), 2100, false);
}
