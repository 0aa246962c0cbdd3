#include "platform/forms/TextBox.h"

#include "platform/forms/AccessibleProxy.h"
#include "platform/forms/FocusMark.h"
#include "platform/forms/Fonts.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocument>
#include <QVBoxLayout>

#include <limits>
#include <type_traits>

namespace forms {

namespace {

// Wrapping at word boundaries looks for a boundary in the rest of the paragraph before it
// breaks a line anywhere, for every line: a run without a blank costs the square of its
// length (a one-line note of a million characters took over a minute to show). Measured
// on a million characters: runs of 200 cost 1.4 times a text of short words, runs of 1000
// three times. A text with a longer run is wrapped anywhere, which costs no more than short
// words; a run that long is broken inside anyway, as no line holds it.
constexpr int kLongestWord = 200;

bool hasLongRun(QStringView text) {
    int run = 0;
    for (QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongestWord)
            return true;
    }
    return false;
}

}  // namespace

// ---- TextBox ----

namespace {
// The editor of a text box as the built-in interface gives it (its text, caret and
// selection), with the caption's name, the tooltip of its box as its description, the
// link to its caption, and the box's container as its parent.
class EditorAccessible : public AccessibleProxy {
public:
    EditorAccessible(QAccessibleInterface* inner, TextBox* box)
        : AccessibleProxy(inner), m_box(box) {}

    bool isValid() const override { return AccessibleProxy::isValid() && m_box; }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        auto rels = AccessibleProxy::relations(match);
        if (m_box && m_box->label() && m_box->labelLinked() && (match & QAccessible::Label))
            rels.append(
                {QAccessible::queryAccessibleInterface(m_box->label()), QAccessible::Label});
        return rels;
    }
    QAccessibleInterface* parent() const override {
        return m_box ? QAccessible::queryAccessibleInterface(m_box->parentWidget()) : nullptr;
    }
    QAccessible::State state() const override {
        QAccessible::State s = AccessibleProxy::state();
        if (m_box && m_box->isReadOnly()) {
            s.readOnly = true;
            s.editable = false;
        }
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description && m_box) {
            const QString note = m_box->editor()->accessibleDescription();
            if (!note.isEmpty())
                return note;
            if (!m_box->toolTip().isEmpty())
                return m_box->toolTip();
        }
        return AccessibleProxy::text(t);
    }

private:
    QPointer<TextBox> m_box;
};

QAccessibleInterface* editorFactory(const QString&, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    auto* box = w ? qobject_cast<TextBox*>(w->parentWidget()) : nullptr;
    if (!box || box->editor() != w)
        return nullptr;
    QAccessibleInterface* inner = AccessibleProxy::builtIn(w);
    return inner ? new EditorAccessible(inner, box) : nullptr;
}
}  // namespace

// What both editors hand to their box: keys, leaving the field and committed input.
template <class Editor>
class BoxEditor : public Editor {
public:
    explicit BoxEditor(TextBox* box) : Editor(box), m_box(box) {}
    TextBox* m_box;  // nullptr once the box is being destroyed

private:
    QWidget* markedArea() {
        if constexpr (std::is_base_of_v<QAbstractScrollArea, Editor>)
            return this->viewport();
        else
            return this;
    }
    void setMarked(bool marked) {
        if constexpr (std::is_base_of_v<QLineEdit, Editor>) {
            // The caret at the start would vanish in the mark's inner ring.
            if (marked != m_keyboardFocus)
                this->setTextMargins(marked ? 2 : 0, 0, marked ? 2 : 0, 0);
        }
        m_keyboardFocus = marked;
        markedArea()->update();
    }
    bool m_keyboardFocus = false;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (!m_box || !m_box->handleKey(e))
            Editor::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        Editor::focusInEvent(e);
        setMarked(keyboardFocusAfter(this, e, m_keyboardFocus));
    }
    void focusOutEvent(QFocusEvent* e) override {
        Editor::focusOutEvent(e);
        setMarked(keyboardFocusAfter(this, e, m_keyboardFocus));
        if (m_box)
            m_box->handleFocusOut(e->reason());
    }
    void paintEvent(QPaintEvent* e) override {
        Editor::paintEvent(e);
        if (!m_keyboardFocus || !this->hasFocus())
            return;
        QWidget* area = markedArea();
        QPainter p(area);
        const QColor base = this->palette().color(QPalette::Base);
        if constexpr (std::is_base_of_v<QAbstractScrollArea, Editor>) {
            // Inside the frame, in the margin before the text.
            paintFocusMark(p, area->rect(), base, base);
        } else {
            // Over the grey border: its outer ring stands out from the window.
            const QWidget* around = m_box ? m_box->parentWidget() : nullptr;
            const QColor outside =
                around ? around->palette().color(around->backgroundRole()) : base;
            paintFocusMark(p, area->rect(), outside, base);
        }
    }
    void inputMethodEvent(QInputMethodEvent* e) override {
        if (!m_box || e->commitString().isEmpty()) {
            Editor::inputMethodEvent(e);
            return;
        }
        // The preedit stays the editor's; the committed text is typed through the box.
        QInputMethodEvent preedit(e->preeditString(), e->attributes());
        Editor::inputMethodEvent(&preedit);
        m_box->typeCommitted(e->commitString());
    }
};

// Classes of their own, so that assistive technology asks for them by name.
class TextBoxLineEdit : public BoxEditor<QLineEdit> {
    Q_OBJECT
public:
    using BoxEditor::BoxEditor;

protected:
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
            setCursorPosition(cursorPositionAt(e->position().toPoint()));
            m_box->insertPasted(e->mimeData()->text());
        }
        e->acceptProposedAction();
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        QMenu* menu = createStandardContextMenu();
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String("edit-paste")) {
                disconnect(a, nullptr, nullptr, nullptr);
                connect(a, &QAction::triggered, this, [this] {
                    if (m_box)
                        m_box->insertPasted(QApplication::clipboard()->text());
                });
            }
        menu->exec(e->globalPos());
        delete menu;
    }
};

class TextBoxPlainEdit : public BoxEditor<QPlainTextEdit> {
    Q_OBJECT
public:
    using BoxEditor::BoxEditor;

protected:
    void scrollContentsBy(int dx, int dy) override {
        QPlainTextEdit::scrollContentsBy(dx, dy);
        // Scrolling moves the painted text, a focus mark with it.
        if (hasFocus())
            viewport()->update();
    }
    bool canInsertFromMimeData(const QMimeData* source) const override { return source->hasText(); }
    void insertFromMimeData(const QMimeData* source) override {
        if (m_box)
            m_box->insertPasted(source->text());
    }
};

TextBox::TextBox(QWidget* parent, bool multiLine) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(editorFactory);
        return true;
    }();
    Q_UNUSED(installed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* ed;
    if (multiLine) {
        m_plain = new TextBoxPlainEdit(this);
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

void TextBox::setLabel(QLabel* caption, const QString& name) {
    m_label = caption;
    QString spoken = name;
    if (spoken.isEmpty() && caption)
        spoken = caption->text().remove(QLatin1Char(':')).trimmed();
    editor()->setAccessibleName(spoken);
    // A buddy is a linked label too (Qt links it by itself).
    m_labelLinked = caption && caption->text() == spoken;
    if (m_labelLinked && !caption->buddy())
        caption->setBuddy(editor());
}

void TextBox::setNote(const QString& note) {
    editor()->setAccessibleDescription(note);
}

void TextBox::setReadOnly(bool readOnly) {
    if (readOnly == m_readOnly)
        return;
    m_readOnly = readOnly;
    QWidget* ed = editor();
    if (m_line)
        m_line->setReadOnly(readOnly);
    else {
        m_plain->setReadOnly(readOnly);
        if (readOnly)  // its lines can still be walked by the keyboard
            m_plain->setTextInteractionFlags(Qt::TextSelectableByKeyboard);
    }
    // A click reaches what lies beneath, as on a disabled box.
    ed->setAttribute(Qt::WA_TransparentForMouseEvents, readOnly);
    if (m_plain)
        m_plain->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents, readOnly);
    ed->setAcceptDrops(!readOnly);
    ed->setContextMenuPolicy(readOnly ? Qt::NoContextMenu : Qt::DefaultContextMenu);
    if (readOnly) {
        m_editablePalette = ed->palette();
        QPalette p = m_editablePalette;
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
            for (QPalette::ColorRole r : {QPalette::Text, QPalette::WindowText})
                p.setColor(g, r, p.color(QPalette::Disabled, r));
        ed->setPalette(p);
    } else {
        ed->setPalette(m_editablePalette);
    }
}

QString TextBox::Text() const {
    if (m_line)
        return m_line->text();
    // The raw text: toPlainText() would give a no-break space back as a blank.
    QString t = m_plain->document()->toRawText();
    t.replace(QChar::ParagraphSeparator, QLatin1String("\r\n"));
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
    if (t != m_plain->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n')) {
        // Chosen before the text goes in, so that it is laid out once.
        m_plain->setWordWrapMode(hasLongRun(t) ? QTextOption::WrapAnywhere
                                               : QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_plain->setPlainText(t);
    }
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

void TextBox::insertPasted(const QString& text) {
    if (!isEnabled() || m_readOnly)
        return;
    QString t = m_filter ? m_filter(text) : text;
    if (m_line)
        t.remove(QLatin1Char('\r')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const int r = room();
    if (m_plain) {
        // Cut by the stored length, where a line break counts two.
        QString fit;
        int used = 0;
        for (QChar c : t) {
            if (c == QLatin1Char('\r'))
                continue;
            const int w = c == QLatin1Char('\n') ? 2 : 1;
            if (used + w > r)
                break;
            used += w;
            fit += c;
        }
        if (m_plain->wordWrapMode() != QTextOption::WrapAnywhere && hasLongRun(Text() + fit))
            m_plain->setWordWrapMode(QTextOption::WrapAnywhere);
        m_plain->insertPlainText(fit);
        return;
    }
    if (t.length() > r)
        t.truncate(r);
    m_line->insert(t);
}

bool TextBox::handleKey(QKeyEvent* e) {
    if (m_readOnly)
        return false;  // the editor walks and selects; it types nothing
    const int key = e->key();
    if (m_line && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        const bool taken = typeCharacter(13);
        if (m_lastKeyCode == 13 || m_lastKeyCode == 0)
            emit EnterPressed();
        return taken;
    }
    return handleTypedKey(e);
}

bool TextBox::handleTypedKey(QKeyEvent* e) {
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
        const bool command = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier) &&
                             !(e->modifiers() & Qt::AltModifier);
        if (t.isEmpty() || t.at(0).category() == QChar::Other_Control || command)
            return false;  // navigation and shortcuts are not typed characters
        code = t.at(0).unicode();
    }
    return typeCharacter(code);
}

bool TextBox::typeCharacter(int code) {
    emit KeyPress(code);
    m_lastKeyCode = code;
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
    if (m_readOnly)
        return;
    // What an input method commits (a dead key, compose, a composed word) is typed text:
    // each character goes through KeyPress and the length limit like a key.
    for (QChar c : text) {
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

}  // namespace forms

#include "TextBox.moc"
