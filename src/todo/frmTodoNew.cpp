#include "todo/frmTodoNew.h"

#include "platform/forms/Accessible.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Menu.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/Units.h"
#include "todo/tasks/TodoEntry.h"
#include "ui/Look.h"
#include "ui/TrayMenu.h"

#include <tuple>
#include <utility>

namespace {

forms::FormStyle dialogStyle() {
    forms::FormStyle style;
    style.thinBorder = true;
    style.inTaskbar = false;
    style.centerOnOwner = false;
    style.dialog = true;
    style.units = forms::Units::Pixels;
    style.width = 4095;
    style.height = 1455;
    return style;
}

// A date part is a label and not a text field, so nothing can be typed into it; its value comes
// from Form_Load(), run() or a stepper.
forms::Label* displayField(QWidget* parent, QAnyStringView name, int left, int top, int width,
                           int height, const QString& tooltip) {
    auto* field = new forms::Label(parent);
    field->setObjectName(name);
    field->setBackColor(look::fieldColor());
    field->setForeColor(Qt::black);
    field->setBorder(true);
    field->setAlignment(Qt::AlignCenter);
    field->setToolTip(tooltip);
    forms::place(field, left, top, width, height);
    return field;
}

// 7 becomes "07" and 12 stays "12"; a negative number is passed on without padding.
QString twoDigits(int value) {
    return value >= 0 && value < 10 ? QStringLiteral("0") + QString::number(value)
                                    : QString::number(value);
}

// One step of a date field: its caption read as a whole number, one up or down, and a
// value past the limit of that direction replaced; day and month with a leading zero.
void stepUp(forms::Label* field, int high, int wrapTo, bool twoDigit) {
    // toInt() reads in base ten, so the leading zero does no harm: "09" is 9 and steps to "10".
    // Text that is no number counts as 0.
    int value = field->Caption().trimmed().toInt() + 1;
    // For a day, "31" gives 32, which is past 31 and becomes 1, shown as "01".
    if (value > high) {
        value = wrapTo;
    }
    field->setCaption(twoDigit ? twoDigits(value) : QString::number(value));
}

void stepDown(forms::Label* field, int low, int wrapTo, bool twoDigit) {
    int value = field->Caption().trimmed().toInt() - 1;
    // For a month, "01" gives 0, which is below 1 and becomes 12.
    if (value < low) {
        value = wrapTo;
    }
    field->setCaption(twoDigit ? twoDigits(value) : QString::number(value));
}

}  // namespace

frmTodoNew::frmTodoNew() : drag::DraggableForm(dialogStyle()) {}

frmTodoNew::~frmTodoNew() = default;

void frmTodoNew::createControls(QWidget* w) {
    look::applyWindowLook(w);
    Controls& c = m_ui.make();

    c.lblTitle = look::title(w, "lblTitle", QStringLiteral("ToDo Eintrag"), 120, 120, 1815, 375);
    c.Line1[0] = look::titleRule(w, "Line1_0", 1800, 3360, 360);
    c.imgAdd = look::pictureButton(w, "imgAdd", look::tickPicture(), 3480, 120,
                                   QStringLiteral("Eintrag übernehmen"));
    c.imgExit = look::pictureButton(w, "imgExit", look::crossPicture(), 3720, 120,
                                    QStringLiteral("Eintrag verwerfen"));

    c.lbl[0] = look::caption(w, "lbl_0", QStringLiteral("Beschreibung:"), 120, 480, 1215, 255);
    c.txtDescription =
        look::textField(w, "txtDescription", 120, 720, 3855, 285, todo::kDescriptionMaxLength,
                        look::Field::Left, QStringLiteral("Beschreibung des Eintrages"));
    c.txtDescription->setInputFilter(todo::filterDescriptionText);

    c.lbl[1] = look::caption(w, "lbl_1", QStringLiteral("erledigen bis:"), 120, 1080, 975, 255);
    c.lblYear = displayField(w, "lblYear", 1320, 1080, 495, 285, QStringLiteral("Jahr"));
    c.downYear = look::labelButton(w, "downYear", QStringLiteral("<"), 1800, 1080, 255, 285,
                                   QStringLiteral("Jahr - 1"));
    c.upYear = look::labelButton(w, "upYear", QStringLiteral(">"), 2040, 1080, 255, 285,
                                 QStringLiteral("Jahr + 1"));
    c.lbl[2] = look::caption(w, "lbl_2", QStringLiteral("-"), 2280, 1080, 135, 255);
    c.lblMonth = displayField(w, "lblMonth", 2400, 1080, 255, 285, QStringLiteral("Monat"));
    c.downMonth = look::labelButton(w, "downMonth", QStringLiteral("<"), 2640, 1080, 255, 285,
                                    QStringLiteral("Monat - 1"));
    c.upMonth = look::labelButton(w, "upMonth", QStringLiteral(">"), 2880, 1080, 255, 285,
                                  QStringLiteral("Monat + 1"));
    c.lbl[3] = look::caption(w, "lbl_3", QStringLiteral("-"), 3120, 1080, 135, 255);
    c.lblDay = displayField(w, "lblDay", 3240, 1080, 255, 285, QStringLiteral("Tag"));
    c.downDay = look::labelButton(w, "downDay", QStringLiteral("<"), 3480, 1080, 255, 285,
                                  QStringLiteral("Tag - 1"));
    c.upDay = look::labelButton(w, "upDay", QStringLiteral(">"), 3720, 1080, 255, 285,
                                QStringLiteral("Tag + 1"));

    connect(c.imgAdd, &forms::Image::Click, this, &frmTodoNew::imgAdd_Click);
    connect(c.imgExit, &forms::Image::Click, this, &frmTodoNew::imgExit_Click);
    connect(c.txtDescription, &forms::TextBox::KeyPress, this,
            [this](int& keyAscii) { keyAscii = filterDescriptionChars(keyAscii); });

    // A double click steps twice: Click for the first press, DblClick for the second.
    const auto steps = {std::make_pair(c.upDay, &frmTodoNew::upDay_Click),
                        std::make_pair(c.downDay, &frmTodoNew::downDay_Click),
                        std::make_pair(c.upMonth, &frmTodoNew::upMonth_Click),
                        std::make_pair(c.downMonth, &frmTodoNew::downMonth_Click),
                        std::make_pair(c.upYear, &frmTodoNew::upYear_Click),
                        std::make_pair(c.downYear, &frmTodoNew::downYear_Click)};
    // These connections have to come before those of the next loop. Qt calls the slots of a signal
    // in the order they were connected, so the value has already changed when the announcement
    // reads it.
    for (const auto& [button, handler] : steps) {
        connect(button, &forms::Label::Click, this, handler);
        connect(button, &forms::Label::DblClick, this, handler);
    }

    const auto parts = {
        std::make_pair(c.upDay, c.lblDay),     std::make_pair(c.downDay, c.lblDay),
        std::make_pair(c.upMonth, c.lblMonth), std::make_pair(c.downMonth, c.lblMonth),
        std::make_pair(c.upYear, c.lblYear),   std::make_pair(c.downYear, c.lblYear)};
    for (const auto& [button, part] : parts) {
        // The focus stays on the button: the new value would pass unheard.
        auto said = [this, part = part] {
            // The descriptions hold the value as text and do not follow the caption by themselves,
            // so they are renewed after each step.
            describeSteppers();
            forms::announce(part, part->readAs() + u' ' + part->Caption());
        };
        connect(button, &forms::Label::Click, this, said);
        connect(button, &forms::Label::DblClick, this, said);
    }
    // The date is read by Tab, each part as its name and value.
    for (forms::Label* part : {c.lblYear, c.lblMonth, c.lblDay}) part->setReadAs(part->toolTip());

    c.txtDescription->setLabel(c.lbl[0], QStringLiteral("Beschreibung"));
    // Enter accepts, as a dialog's default button does; the key itself is never typed.
    connect(c.txtDescription, &forms::TextBox::EnterPressed, c.imgAdd, &forms::Image::press);
    // The two images come first and the date last; within the date each part is followed by its
    // own two steppers, so its value is heard before the buttons that change it.
    forms::setTabOrder({c.imgAdd, c.imgExit, c.txtDescription, c.lblYear, c.downYear, c.upYear,
                        c.lblMonth, c.downMonth, c.upMonth, c.lblDay, c.downDay, c.upDay});
    c.txtDescription->SetFocus();
}

void frmTodoNew::Form_Escape() {
    // Escape discards: it goes through the cross image, so the tray menu is unlocked as with a
    // click.
    m_ui->imgExit->press();
}

void frmTodoNew::Form_Load() {
    // Clears what an earlier use may have left: a stale m_closing would let an outside close pass
    // without unlocking the tray menu, and a stale m_accepted would turn a discard into an entry.
    m_closing = false;
    m_accepted.reset();
    // Each lock needs its unlock, which imgAdd_Click() and imgExit_Click() do; a new way to close
    // the dialog must do it too.
    modStart::lockTrayMenu();
    const QDate today = forms::App::today();
    m_ui->lblYear->setCaption(QString::number(today.year()));
    m_ui->lblMonth->setCaption(twoDigits(today.month()));
    m_ui->lblDay->setCaption(twoDigits(today.day()));
    describeSteppers();
}

// A stepper says the value of its part after its name, so that a press is heard.
void frmTodoNew::describeSteppers() {
    const Controls& c = *m_ui;
    for (auto [part, down, up] : {std::tuple{c.lblYear, c.downYear, c.upYear},
                                  std::tuple{c.lblMonth, c.downMonth, c.upMonth},
                                  std::tuple{c.lblDay, c.downDay, c.upDay}}) {
        // For July both month buttons get "Monat 07", the name coming from the tooltip that
        // createControls() set as the label's reading.
        const QString said = part->readAs() + u' ' + part->Caption();
        down->setAccessibleDescription(said);
        up->setAccessibleDescription(said);
    }
}

std::optional<todo::Entry> frmTodoNew::run(forms::Form* owner,
                                           const std::optional<todo::Entry>& start) {
    // The controls are fetched before the start values are written, because Form_Load() sets the
    // date to today and would overwrite them if it ran afterwards.
    Controls& c = ui();
    if (start) {
        c.txtDescription->setText(start->description);
        c.lblYear->setCaption(start->year);
        c.lblMonth->setCaption(start->month);
        c.lblDay->setCaption(start->day);
        // The captions were set directly and not by a stepper, so the buttons would still describe
        // today's date without this call.
        describeSteppers();
    }
    ShowModal(owner);
    // Takes the entry out and leaves m_accepted empty, so an entry is handed over once only.
    return std::exchange(m_accepted, std::nullopt);
}

// Both buttons set m_closing before they unload, so their own unloading passes here. Any other
// close is cancelled and replaced by a discard, which then unloads by itself.
void frmTodoNew::Form_QueryUnload(bool& cancel) {
    if (m_closing) {
        return;
    }
    // The desktop asks to close: that is a discard, so the tray menu is unlocked again.
    cancel = true;
    imgExit_Click();
}

// Gives its answer twice, in the reference and as the return value; 0 means that the key is
// dropped.
int frmTodoNew::filterDescriptionChars(int& keyAscii) {
    // 8 is the backspace character. It is let through before the test for description characters,
    // so that deleting does not depend on that test.
    if (keyAscii == 8) {
        return keyAscii;
    }
    // The range is checked before the cast, which keeps just 16 bits: 0x10041 would otherwise be
    // cut to 0x0041 and judged as "A".
    if (keyAscii > 0 && keyAscii <= 0xFFFF && todo::isDescriptionChar(QChar(char16_t(keyAscii)))) {
        return keyAscii;
    }
    keyAscii = 0;
    return 0;
}

void frmTodoNew::imgAdd_Click() {
    const Controls& c = *m_ui;
    // An empty field keeps the dialog open with its values; nothing is accepted and the tray menu
    // stays locked.
    if (c.txtDescription->Text().isEmpty() || c.lblDay->Caption().isEmpty() ||
        c.lblMonth->Caption().isEmpty() || c.lblYear->Caption().isEmpty()) {
        forms::MsgBox(QStringLiteral("Bitte alle Felder ausfüllen"), forms::Buttons::OK);
        return;
    }
    // Stored before Unload(), while the controls can still be read. The parts are kept as text, so
    // month and day keep the leading zero they are shown with.
    m_accepted = todo::Entry{c.lblYear->Caption(), c.lblMonth->Caption(), c.lblDay->Caption(),
                             c.txtDescription->Text()};
    m_closing = true;
    Unload();
    modStart::unlockTrayMenu();
    modStart::mnuTodo().setEnabled(false);
}

// m_accepted is not touched: it has been empty since Form_Load(), and that is how run() reports a
// discard.
void frmTodoNew::imgExit_Click() {
    modStart::unlockTrayMenu();
    modStart::mnuTodo().setEnabled(false);
    m_closing = true;
    Unload();
}

void frmTodoNew::upDay_Click() {
    // The day wraps from 31 to 01 and leaves month and year alone.
    stepUp(m_ui->lblDay, 31, 1, true);
}
void frmTodoNew::downDay_Click() {
    stepDown(m_ui->lblDay, 1, 31, true);
}
void frmTodoNew::upMonth_Click() {
    stepUp(m_ui->lblMonth, 12, 1, true);
}
void frmTodoNew::downMonth_Click() {
    stepDown(m_ui->lblMonth, 1, 12, true);
}
// The year runs in a circle from this year to 2100.
void frmTodoNew::upYear_Click() {
    // Nothing pulls an older year up to the present: with today in 2025, an entry of 2020 steps up
    // to 2021.
    stepUp(m_ui->lblYear, 2100, forms::App::today().year(), false);
}
void frmTodoNew::downYear_Click() {
    // Here this year is the lower limit: with today in 2025, both 2025 and an older 2020 step down
    // to 2100.
    stepDown(m_ui->lblYear, forms::App::today().year(), 2100, false);
}
