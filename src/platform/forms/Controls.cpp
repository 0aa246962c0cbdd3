/*
 * Implements the controls that forms are built from as thin wrappers around Qt widgets, each
 * turning Qt events into signals such as Click, MouseMove, KeyPress and LostFocus. In a text box,
 * the two editor subclasses at the top intercept keys, input methods, pastes and drops and hand
 * them to their TextBox, which applies the filter or KeyPress and the length limit before
 * inserting anything. In a list box, the model holds the current row and the view follows it, with
 * m_syncing telling the program's own moves from the user's. The remaining controls mostly paint
 * themselves and keep mouse events from reaching the window beneath.
 */
#include "platform/forms/Controls.h"

#include "platform/forms/Form.h"
#include "platform/forms/ListModel.h"
#include "platform/forms/Units.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyleOptionComboBox>
#include <QTextBlock>
#include <QVBoxLayout>

#include <limits>

namespace forms {

QFont defaultFont() {
    // The designed sizes fit a narrow sans serif of Helvetica's widths; DejaVu Sans runs
    // wider and stays the fallback where none of those is installed.
    QFont f;
    f.setFamilies({QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans"),
                   QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    // If none of the named families is installed, the hint still steers the font matcher to some
    // sans serif.
    f.setStyleHint(QFont::SansSerif);
    // Sized in pixels, not points, so the text keeps its proportion to the pixel geometry whatever
    // resolution the screen reports.
    f.setPixelSize(11);
    return f;
}

QFont boldFont(int pointSize) {
    QFont f = defaultFont();
    // Designed in points at 96 dots per inch.
    f.setPixelSize(pointSize * 96 / 72);
    f.setBold(true);
    return f;
}

namespace {
// Sets one colour role for a widget in its active and inactive states. Text roles leave the
// disabled state alone, so a label given its own text colour still turns grey when disabled; other
// roles, such as a background, look the same in all three states.
void setPaletteColor(QWidget* w, QPalette::ColorRole role, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Active, role, c);
    p.setColor(QPalette::Inactive, role, c);
    if (role != QPalette::WindowText && role != QPalette::Text)
        p.setColor(QPalette::Disabled, role, c);
    w->setPalette(p);
}
}  // namespace

// ---- Label ----

Label::Label(QWidget* parent, const QString& caption) : QLabel(caption, parent) {
    setFocusPolicy(Qt::NoFocus);
    // Without this, mouse events the label ignores would travel on to its parent, and the window's
    // own mouse handlers would run for a click on the label.
    setAttribute(Qt::WA_NoMousePropagation);
    setFont(defaultFont());
    // Captions are shown literally; with automatic detection, text that looks like markup would be
    // rendered as rich text.
    setTextFormat(Qt::PlainText);
    QPalette p = palette();
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    setPalette(p);
}

void Label::setBackColor(const QColor& color) {
    // The colour alone shows nothing on a child widget; the automatic fill has to be switched on
    // as well. setTransparent(true) switches it off again but keeps the colour in the palette, so
    // BackColor() still returns it.
    setPaletteColor(this, QPalette::Window, color);
    setAutoFillBackground(true);
}

QColor Label::BackColor() const {
    return palette().color(QPalette::Window);
}

void Label::setForeColor(const QColor& color) {
    setPaletteColor(this, QPalette::WindowText, color);
}

void Label::setTransparent(bool transparent) {
    setAutoFillBackground(!transparent);
}

void Label::setBorder(bool border) {
    setFrameStyle(border ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
    setLineWidth(1);
}

void Label::mousePressEvent(QMouseEvent* e) {
    e->accept();
}

// Raises Click on release, and only if the pointer is still over the label, so a press can be
// called off by dragging away. Qt delivers a double click as press, release, double click,
// release: the first release gives Click, the third event gives DblClick, and m_afterDoubleClick
// swallows the last release so that no second Click follows.
void Label::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (m_afterDoubleClick) {
        m_afterDoubleClick = false;
        return;
    }
    if (e->button() == Qt::LeftButton && isEnabled() && rect().contains(e->position().toPoint()))
        emit Click();
}

void Label::mouseDoubleClickEvent(QMouseEvent* e) {
    e->accept();
    if (e->button() != Qt::LeftButton || !isEnabled())
        return;
    // Set before the signal is emitted, so the flag is already in place if the handler runs an
    // event loop in which the closing release arrives.
    m_afterDoubleClick = true;
    emit DblClick();
}

void Label::mouseMoveEvent(QMouseEvent* e) {
    // The position is passed on in pixels here and in Image, whereas PictureBox multiplies its
    // coordinates by 15.
    const QPointF p = e->position();
    emit MouseMove(buttonState(e->buttons()), shiftState(e->modifiers()), float(p.x()),
                   float(p.y()));
}

// ---- TextBox ----

class TextBoxLineEdit : public QLineEdit {
public:
    TextBoxLineEdit(TextBox* box) : QLineEdit(box), m_box(box) {}
    TextBox* m_box;  // nullptr once the box is being destroyed

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // handleKey() returns true when the key is dealt with, including when it was refused; only
        // on false may the editor process it, or the character would be inserted twice or past the
        // limit.
        if (!m_box || !m_box->handleKey(e))
            QLineEdit::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        // The editor finishes its own focus handling first, so a LostFocus handler that moves the
        // focus or changes the text meets a settled editor.
        QLineEdit::focusOutEvent(e);
        if (m_box)
            m_box->handleFocusOut(e->reason());
    }
    void inputMethodEvent(QInputMethodEvent* e) override {
        if (!m_box || e->commitString().isEmpty()) {
            QLineEdit::inputMethodEvent(e);
            return;
        }
        // The preedit stays the editor's; the committed text is typed through the box.
        QInputMethodEvent preedit(e->preeditString(), e->attributes());
        // Sent before the text is typed, so the editor has replaced its composing text by the time
        // the committed characters are inserted at the cursor. This event carries no commit
        // string, which keeps the editor from inserting the text itself.
        QLineEdit::inputMethodEvent(&preedit);
        m_box->typeCommitted(e->commitString());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // The X11 selection paste would bypass the filter.
        if (e->button() == Qt::MiddleButton && m_box) {
            if (!isReadOnly() && QApplication::clipboard()->supportsSelection())
                m_box->insertPasted(QApplication::clipboard()->text(QClipboard::Selection));
            e->accept();
            return;
        }
        QLineEdit::mouseReleaseEvent(e);
    }
    void dropEvent(QDropEvent* e) override {
        if (e->mimeData()->hasText() && m_box) {
            // insertPasted() inserts at the cursor, so the cursor first moves to the drop point.
            // That also drops any selection, and the dropped text is added rather than replacing
            // selected text.
            setCursorPosition(cursorPositionAt(e->position().toPoint()));
            m_box->insertPasted(e->mimeData()->text());
        }
        e->acceptProposedAction();
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        QMenu* menu = createStandardContextMenu();
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String("edit-paste")) {
                // The standard action is wired straight to the editor's paste. That connection has
                // to go before the new one is made, since this call cuts every connection of the
                // action; left in place, it would paste the text unfiltered.
                disconnect(a, nullptr, nullptr, nullptr);
                connect(a, &QAction::triggered, this, [this] {
                    if (m_box)
                        m_box->insertPasted(QApplication::clipboard()->text());
                });
            }
        // Blocks until the menu is closed, which is why the menu can be deleted right after it.
        menu->exec(e->globalPos());
        delete menu;
    }
};

// Editor for several lines, with the same division of work as the one-line editor. QPlainTextEdit
// leads clipboard pastes, its context menu, drops and the middle mouse button through
// insertFromMimeData(), so overriding that one method covers them all.
class TextBoxPlainEdit : public QPlainTextEdit {
public:
    TextBoxPlainEdit(TextBox* box) : QPlainTextEdit(box), m_box(box) {}
    TextBox* m_box;  // nullptr once the box is being destroyed

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (!m_box || !m_box->handleKey(e))
            QPlainTextEdit::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QPlainTextEdit::focusOutEvent(e);
        if (m_box)
            m_box->handleFocusOut(e->reason());
    }
    void inputMethodEvent(QInputMethodEvent* e) override {
        if (!m_box || e->commitString().isEmpty()) {
            QPlainTextEdit::inputMethodEvent(e);
            return;
        }
        // The preedit stays the editor's; the committed text is typed through the box.
        QInputMethodEvent preedit(e->preeditString(), e->attributes());
        QPlainTextEdit::inputMethodEvent(&preedit);
        m_box->typeCommitted(e->commitString());
    }
    // Only plain text is taken; rich content without a text form is refused.
    bool canInsertFromMimeData(const QMimeData* source) const override { return source->hasText(); }
    void insertFromMimeData(const QMimeData* source) override {
        if (m_box)
            m_box->insertPasted(source->text());
    }
};

// Creates exactly one of the two editors, and the other methods branch on which pointer is set.
// Change is tied to the editor's textChanged signal, so it follows text set by the program as well
// as typing.
TextBox::TextBox(QWidget* parent, bool multiLine) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* ed;
    if (multiLine) {
        m_plain = new TextBoxPlainEdit(this);
        // Tab moves on to the next control, as in a one-line field, instead of inserting a tab
        // character.
        m_plain->setTabChangesFocus(true);
        m_plain->setFrameStyle(QFrame::Box | QFrame::Plain);
        connect(m_plain, &QPlainTextEdit::textChanged, this, &TextBox::Change);
        ed = m_plain;
    } else {
        m_line = new TextBoxLineEdit(this);
        // The editor's own limit (32767 by default) would cut text set by the program; the
        // box bounds what is typed or pasted itself.
        m_line->setMaxLength(std::numeric_limits<int>::max());
        m_line->setFrame(false);
        m_line->setStyleSheet(QStringLiteral("QLineEdit{border:1px solid #808080;padding:0 1px;}"));
        connect(m_line, &QLineEdit::textChanged, this, &TextBox::Change);
        ed = m_line;
    }
    ed->setFont(defaultFont());
    QPalette p = ed->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Base, Qt::white);
    ed->setPalette(p);
    layout->addWidget(ed);
    // Focus given to the box goes to the editor inside it; the box itself takes no keys.
    setFocusProxy(ed);
}

TextBox::~TextBox() {
    // Destroying the focused editor moves the focus; that is no leaving of the field.
    if (m_line)
        static_cast<TextBoxLineEdit*>(m_line)->m_box = nullptr;
    if (m_plain)
        static_cast<TextBoxPlainEdit*>(m_plain)->m_box = nullptr;
}

QWidget* TextBox::editor() const {
    return m_line ? static_cast<QWidget*>(m_line) : static_cast<QWidget*>(m_plain);
}

// The multi-line editor separates lines with a single LF, while callers get and set CR LF. The
// length limit counts in this outer form, so "ab" and "cd" on two lines have length 6, not 5.
QString TextBox::Text() const {
    if (m_line)
        return m_line->text();
    QString t = m_plain->toPlainText();
    t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return t;
}

void TextBox::setText(const QString& text) {
    if (m_line) {
        // Text set by the program shows from its start, as a long address should.
        m_line->setText(text);
        m_line->setCursorPosition(0);
        return;
    }
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Setting equal text again would move the cursor to the start, discard the undo history and
    // raise Change for nothing.
    if (t != m_plain->toPlainText())
        m_plain->setPlainText(t);
}

void TextBox::setAlignment(Qt::Alignment alignment) {
    if (m_line)
        m_line->setAlignment(alignment);
}

void TextBox::SetFocus() {
    editor()->setFocus(Qt::OtherFocusReason);
}

void TextBox::selectAll() {
    if (m_line)
        m_line->selectAll();
    else
        m_plain->selectAll();
}

// Returns how many characters may still be inserted, counting the selection as free because an
// insertion replaces it. With a limit of 10, a text of 6 and 2 of them selected, the result is 10
// - (6 - 2) = 6. A limit of 0 or less means unlimited, and a text already over the limit, which
// setText() permits, gives 0 rather than a negative number.
int TextBox::room() const {
    if (m_maxLength <= 0)
        return INT_MAX;
    int selected = 0;
    if (m_line) {
        selected = int(m_line->selectedText().length());
    } else {
        QString s = m_plain->textCursor().selectedText();
        selected = int(s.length() + s.count(QChar::ParagraphSeparator));  // CR LF counts two
    }
    return std::max(0, m_maxLength - (int(Text().length()) - selected));
}

// Common way in for pasted and dropped text. The filter runs first and the cut comes after it, so
// characters the filter removes use up none of the room. Text that is too long is shortened, not
// refused. KeyPress is not raised for it.
void TextBox::insertPasted(const QString& text) {
    if (!isEnabled())
        return;
    QString t = m_filter ? m_filter(text) : text;
    // A single line can't hold breaks: "a", CR LF, "b" becomes "a b", the CR vanishing and the LF
    // turning into one space.
    if (m_line)
        t.remove(QLatin1Char('\r')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const int r = room();
    if (m_plain) {
        // Cut by the stored length, where a line break counts two.
        QString fit;
        int used = 0;
        for (QChar c : t) {
            // CR is skipped because the LF after it already counts for both. With room for 4,
            // "ab", a break and "cd" are cut after the break: 1 + 1 + 2 = 4, and "c" would make 5.
            // A break is never split in half.
            if (c == QLatin1Char('\r'))
                continue;
            const int w = c == QLatin1Char('\n') ? 2 : 1;
            if (used + w > r)
                break;
            used += w;
            fit += c;
        }
        m_plain->insertPlainText(fit);
        return;
    }
    if (t.length() > r)
        t.truncate(r);
    m_line->insert(t);
}

// Translates a key into a character code and passes it to typeCharacter(). True means the key is
// used up, false that the editor should handle it, as with arrows, Delete and shortcuts.
bool TextBox::handleKey(QKeyEvent* e) {
    // Tested before the character codes, as the paste shortcut would otherwise count as a command
    // and go to the editor's own paste, past the filter.
    if (e->matches(QKeySequence::Paste)) {
        insertPasted(QApplication::clipboard()->text());
        return true;
    }
    int code = 0;
    const int key = e->key();
    if (key == Qt::Key_Backspace) {
        code = 8;
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        code = 13;
    } else {
        const QString t = e->text();
        // Ctrl together with Alt is not a command, because AltGr can be reported that way and
        // yields ordinary characters such as @ on a German keyboard.
        const bool command = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier) &&
                             !(e->modifiers() & Qt::AltModifier);
        if (t.isEmpty() || t.at(0).category() == QChar::Other_Control || command)
            return false;  // navigation and shortcuts are not typed characters
        code = t.at(0).unicode();
    }
    return typeCharacter(code);
}

// Raises KeyPress and then inserts the character unless it is refused. A code of 0 after the
// signal inserts nothing and counts as handled. Backspace returns false, so that the editor does
// the deleting itself after KeyPress has been raised.
bool TextBox::typeCharacter(int code) {
    emit KeyPress(code);
    if (code == 0)
        return true;
    if (code == 8)
        return false;
    if (code == 13) {
        // One line keeps the editor's own Enter; several lines take a break if it fits
        // (CR LF counts two).
        if (!m_plain)
            return false;
        if (room() >= 2)
            m_plain->insertPlainText(QStringLiteral("\n"));
        return true;
    }
    // A full field swallows the character; returning false would let the editor insert it
    // regardless of the limit. With text selected, room() is at least the selected length if the
    // text is within its limit, so typing over a selection still works.
    if (room() < 1)
        return true;
    const QString c = QString(QChar(char16_t(code)));
    if (m_line)
        m_line->insert(c);
    else
        m_plain->insertPlainText(c);
    return true;
}

void TextBox::typeCommitted(const QString& text) {
    // What an input method commits (a dead key, compose, a composed word) is typed text:
    // each character goes through KeyPress and the length limit like a key.
    for (QChar c : text) {
        // In a one-line box this only raises KeyPress(13): typeCharacter() leaves Enter to the
        // editor, and there is no key event here to pass on.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            typeCharacter(13);
        else if (c.category() != QChar::Other_Control)
            typeCharacter(c.unicode());
    }
}

void TextBox::handleFocusOut(Qt::FocusReason reason) {
    // Switching to another program or opening a context menu is no leaving of the field.
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
        return;
    emit LostFocus();
}

// ---- ListBox ----

ListBox::ListBox(QWidget* parent, bool sorted, bool checkBoxes)
    : QListView(parent), m_model(new ListModel(this, sorted, checkBoxes)) {
    setModel(m_model);
    // All rows are taken to be as high as the first, which spares the view from measuring each
    // item of a long list.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFont(defaultFont());
    setFrameStyle(QFrame::Box | QFrame::Plain);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Base, Qt::white);
    setPalette(p);
    // After the model's merged signal, the view takes the current row from the model again.
    connect(m_model, &ListModel::merged, this, &ListBox::syncView);
}

ListBox::~ListBox() = default;

void ListBox::AddItem(const QString& text) {
    m_model->add(text);
}

void ListBox::AddTickedItem(const QString& text, bool checked) {
    m_model->add(text, 0, checked);
}

void ListBox::AddItem(const QString& text, qint32 itemData) {
    m_model->add(text, itemData);
}

qint32 ListBox::ItemData(int index) const {
    return m_model->itemData(index);
}

void ListBox::setItemData(int index, qint32 value) {
    m_model->setItemData(index, value);
}

void ListBox::RemoveItem(int index) {
    // The view moves its current row by itself; that is no user's selection.
    m_syncing = true;
    m_model->remove(index);
    m_syncing = false;
    syncView();
}

void ListBox::Clear() {
    m_syncing = true;
    m_model->clear();
    m_syncing = false;
    syncView();
}

int ListBox::ListCount() const {
    return m_model->count();
}
QString ListBox::List(int index) const {
    return m_model->text(index);
}
int ListBox::NewIndex() const {
    return m_model->newIndex();
}
int ListBox::ListIndex() const {
    return m_model->current();
}

// Selects a row for the program; -1 removes the selection and an index out of range is ignored.
// Click is raised here too, even if the row was already current, so a Click handler that calls
// this on its own list would run again.
void ListBox::setListIndex(int index) {
    if (index < -1 || index >= m_model->count())
        return;
    m_model->setCurrent(index);
    syncView();
    emit Click();
}

QString ListBox::Text() const {
    return m_model->text(m_model->current());
}

// Goes through setListIndex() and so raises Click. Text that isn't in the list leaves the
// selection as it was.
void ListBox::setText(const QString& text) {
    const int row = m_model->find(text);
    if (row >= 0)
        setListIndex(row);
}

bool ListBox::Selected(int index) const {
    return m_model->checked(index);
}
void ListBox::setSelected(int index, bool selected) {
    m_model->setChecked(index, selected);
}

void ListBox::Refresh() {
    m_model->flush();
    viewport()->update();
}

// Makes the view show the model's current row. m_syncing is set meanwhile, because changing the
// selection calls currentChanged(), which would otherwise report it as a user's click.
void ListBox::syncView() {
    m_syncing = true;
    const int row = m_model->current();
    if (row < 0) {
        // This clears the current index along with the selection, so a later click on the same row
        // is again a change and raises Click.
        selectionModel()->clear();
    } else {
        const QModelIndex i = m_model->index(row);
        selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
        scrollTo(i);
    }
    m_syncing = false;
}

void ListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    if (m_syncing || !current.isValid())
        return;
    // The user moved the selection, by mouse or keyboard.
    m_model->setCurrent(current.row());
    selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
    emit Click();
}

void ListBox::mouseDoubleClickEvent(QMouseEvent* e) {
    QListView::mouseDoubleClickEvent(e);
    // A double click on the empty area below the last item raises nothing.
    if (e->button() == Qt::LeftButton && indexAt(e->position().toPoint()).isValid())
        emit DblClick();
}

// ---- ComboBox ----

ComboBox::ComboBox(QWidget* parent, bool sorted) : QComboBox(parent), m_sorted(sorted) {
    setEditable(false);
    setFont(defaultFont());
    // White like the text fields and lists, also in the open list.
    QPalette p = palette();
    for (const QPalette::ColorGroup g :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Base, Qt::white);
        p.setColor(g, QPalette::Window, Qt::white);
        p.setColor(g, QPalette::Button, Qt::white);
    }
    setPalette(p);
    view()->setPalette(p);
    // Qt emits activated only when the user picks an entry. setText() therefore changes the choice
    // without a Click, unlike ListBox::setText().
    connect(this, &QComboBox::activated, this, [this](int) { emit Click(); });
}

// The style draws a drop-down list as a shaded button; this one is a white field with the
// text fields' border, its arrow and, with the focus, a dotted frame around the text.
void ComboBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    p.fillRect(rect(), Qt::white);
    p.setPen(QColor(0x80, 0x80, 0x80));
    // A one-pixel outline reaches one pixel beyond the size of its rectangle, so for a control 100
    // wide the rectangle is 99 and the line covers columns 0 to 99. Without the adjustment the
    // right and bottom edges would be clipped off.
    p.drawRect(rect().adjusted(0, 0, -1, -1));

    QStyleOption arrow;
    arrow.initFrom(this);
    // The arrow and text areas come from the style, so they sit where the style itself places them
    // in a combo box.
    arrow.rect = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this);
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &p, this);

    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    p.drawText(field, Qt::AlignLeft | Qt::AlignVCenter, currentText());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = field.adjusted(-1, 1, 1, -1);
        focus.backgroundColor = Qt::white;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

// Appends, or in a sorted list inserts before the first entry that sorts after the new text. Equal
// entries keep their order of arrival: adding "Berlin" to "Berlin", "Köln" steps past the equal
// entry and stops at index 1. The search relies on the entries already being in collation order.
// m_newIndex records the position, which in a sorted list the caller can't foresee.
void ComboBox::AddItem(const QString& text) {
    int at = count();
    if (m_sorted) {
        const QCollator c = germanCollator();
        at = 0;
        while (at < count() && c.compare(itemText(at), text) <= 0) ++at;
    }
    insertItem(at, text);
    m_newIndex = at;
}

qint32 ComboBox::ItemData(int index) const {
    // An entry without a number attached, or an index out of range, gives 0.
    return itemData(index).toInt();
}

void ComboBox::setItemData(int index, qint32 value) {
    // The base class has to be named: an unqualified call would find this method again and recurse
    // without end.
    QComboBox::setItemData(index, value);
}

void ComboBox::setText(const QString& text) {
    const int i = findText(text, Qt::MatchExactly);
    if (i >= 0)
        setCurrentIndex(i);
}

void ComboBox::Clear() {
    clear();
    m_newIndex = -1;
}

// ---- Frame ----

Frame::Frame(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::NoFrame);
    // Together with accepting the press below, this keeps clicks on the frame's empty area from
    // reaching the window's mouse handlers.
    setAttribute(Qt::WA_NoMousePropagation);
}

void Frame::setBackColor(const QColor& color) {
    setPaletteColor(this, QPalette::Window, color);
    setAutoFillBackground(true);
}

void Frame::mousePressEvent(QMouseEvent* e) {
    e->accept();
}

// ---- Shape ----

Shape::Shape(QWidget* parent, const QColor& borderColor) : QWidget(parent), m_color(borderColor) {
    // The shape is only drawn: mouse events pass through it to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Shape::setBorderColor(const QColor& color) {
    m_color = color;
    update();
}

void Shape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(m_color);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- Line ----

Line::Line(QWidget* parent, int x1, int y1, int x2, int y2, const QColor& color)
    : QWidget(parent), m_color(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QPoint a(twipsToPixels(x1), twipsToPixels(y1));
    const QPoint b(twipsToPixels(x2), twipsToPixels(y2));
    const QRect box = QRect(a, b).normalized().adjusted(0, 0, 1, 1);
    setGeometry(box);
    m_from = a - box.topLeft();
    m_to = b - box.topLeft();
}

void Line::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(m_color);
    p.drawLine(m_from, m_to);
}

// ---- Image ----

Image::Image(QWidget* parent, const QIcon& picture, bool stretch)
    : QLabel(parent), m_picture(picture), m_stretch(stretch) {
    setAttribute(Qt::WA_NoMousePropagation);
    setAlignment(Qt::AlignCenter);
    render();
}

void Image::setPicture(const QIcon& picture) {
    m_picture = picture;
    render();
}

void Image::setBorder(bool border) {
    setFrameStyle(border ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
    render();
}

// Rebuilds the pixmap from the icon. It must run after whatever affects the result: a new picture,
// a new size, or a border, which narrows the contents area. Unstretched pictures are requested at
// 16 by 16 and centred.
void Image::render() {
    if (m_picture.isNull()) {
        clear();
        return;
    }
    const QSize inner = contentsRect().size();
    const QSize size = m_stretch ? inner : QSize(16, 16);
    // With no area to fill there is nothing to draw yet; resizeEvent() calls again once the
    // control has a size.
    if (size.isEmpty())
        return;
    QPixmap pm = m_picture.pixmap(size);
    // An icon gives no more than its largest image; stretched means filling the control.
    if (m_stretch && pm.size() != size)
        pm = pm.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    setPixmap(pm);
}

void Image::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    render();
}

void Image::mousePressEvent(QMouseEvent* e) {
    e->accept();
}

void Image::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (e->button() == Qt::LeftButton && isEnabled() && rect().contains(e->position().toPoint()))
        emit Click();
}

void Image::mouseMoveEvent(QMouseEvent* e) {
    const QPointF p = e->position();
    emit MouseMove(buttonState(e->buttons()), shiftState(e->modifiers()), float(p.x()),
                   float(p.y()));
}

// ---- PictureBox ----

PictureBox::PictureBox(QWidget* parent, const QIcon& picture)
    : QWidget(parent), m_picture(picture) {
    setAttribute(Qt::WA_NoMousePropagation);
    // Moves are reported without a button held down too.
    setMouseTracking(true);
}

// Raises MouseMove from two sources, posted window messages and real mouse moves, in the same
// units and with the same button and shift bits, so a handler needn't tell them apart. Window
// messages other than WM_MOUSEMOVE are consumed without effect.
bool PictureBox::event(QEvent* e) {
    if (e->type() == WindowMessageEvent::eventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        if (m->message == WM_MOUSEMOVE) {
            // The first parameter carries the mouse-button flags (MK_LBUTTON 1,
            // MK_RBUTTON 2, MK_SHIFT 4, MK_CONTROL 8, MK_MBUTTON 16).
            const int button = int(m->wParam & 1) | int(m->wParam & 2) | (m->wParam & 0x10 ? 4 : 0);
            const int shift = (m->wParam & 4 ? 1 : 0) | (m->wParam & 8 ? 2 : 0);
            // The position is packed into one number, x in the low 16 bits and y in the next 16.
            // An lParam of 0x0014000A means x 10 and y 20, reported as 150 and 300.
            const float x = float(m->lParam & 0xFFFF) * 15.0f;
            const float y = float((m->lParam >> 16) & 0xFFFF) * 15.0f;
            emit MouseMove(button, shift, x, y);
        }
        return true;
    }
    if (e->type() == QEvent::MouseMove) {
        auto* me = static_cast<QMouseEvent*>(e);
        emit MouseMove(buttonState(me->buttons()), shiftState(me->modifiers()),
                       float(me->position().x()) * 15.0f, float(me->position().y()) * 15.0f);
        return true;
    }
    return QWidget::event(e);
}

void PictureBox::paintEvent(QPaintEvent*) {
    if (m_picture.isNull())
        return;
    QPainter p(this);
    m_picture.paint(&p, rect());
}

// ---- OptionButton ----

OptionButton::OptionButton(QWidget* parent, int index, const QColor& color)
    : QAbstractButton(parent), m_index(index), m_color(color) {
    setCheckable(true);
    // Buttons sharing a parent exclude one another, so each independent group of options needs a
    // parent widget of its own.
    setAutoExclusive(true);
    setFocusPolicy(Qt::NoFocus);
    // clicked comes from the user, not from setChecked(), so the program can preselect an option
    // without raising Click. Clicking the option already chosen raises it again.
    connect(this, &QAbstractButton::clicked, this, [this] { emit Click(m_index); });
}

void OptionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.fillRect(r, m_color);
    // Graphical style: a pressed-in frame marks the chosen one.
    const QColor light(0xFF, 0xFF, 0xFF), dark(0x40, 0x40, 0x40);
    // Dark above and left with light below and right looks sunken; the reverse looks raised.
    // Swapping the two pens is the only difference between the chosen state and the others.
    p.setPen(isChecked() ? dark : light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(isChecked() ? light : dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

}  // namespace forms
