#pragma once

#include <QPalette>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QKeyEvent;

namespace forms {

template <class Editor>
class BoxEditor;

// A text box, one line or several. Change fires for every change of the text, also when
// code sets it. KeyPress hands the typed character's code by reference (Backspace 8,
// Enter 13); setting it to 0 drops the key, another code types that character instead.
// MaxLength bounds typing and pasting but not what code sets. Pasted or dropped text
// goes through the paste filter, if one is set, instead of KeyPress.
class TextBox : public QWidget {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent, bool multiLine = false);
    ~TextBox() override;

    QString Text() const;  // a multi-line box separates its lines with CR LF
    void setText(const QString& text);
    int MaxLength() const { return m_maxLength; }
    void setMaxLength(int length) { m_maxLength = length; }  // 0: no limit
    void setAlignment(Qt::Alignment alignment);
    void setInputFilter(std::function<QString(const QString&)> filter) {
        m_filter = std::move(filter);
    }
    bool isMultiLine() const { return m_plain != nullptr; }
    // Read-only shows the text as a disabled box does and takes no mouse input, but Tab
    // still reaches it, so that the keyboard and a screen reader can read it.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }
    // What assistive technology says after the field's name, for the moment (empty: the
    // tooltip, as always).
    void setNote(const QString& note);
    void SetFocus();
    void selectAll();
    QWidget* editor() const;  // the inner editing widget (tests type into it)
    // The caption that names the field for assistive technology and is linked to it; name
    // is the field's own name where several fields share one caption (no caption: the
    // name alone).
    void setLabel(QLabel* caption, const QString& name = {});
    QLabel* label() const { return m_label; }
    // The caption is linked as the label only where it says the field's name as it is; a
    // screen reader would read a linked caption instead of the name.
    bool labelLinked() const { return m_labelLinked; }

    // Inserts text at the cursor as a paste does: filtered and bounded by MaxLength.
    void insertPasted(const QString& text);

signals:
    void Change();
    void KeyPress(int& keyAscii);
    // Enter in a one-line box, after KeyPress left it Enter or dropped it.
    void EnterPressed();
    void LostFocus();

private:
    template <class Editor>
    friend class BoxEditor;
    friend class TextBoxLineEdit;
    friend class TextBoxPlainEdit;
    bool handleKey(QKeyEvent* e);  // true: the key was taken care of
    bool handleTypedKey(QKeyEvent* e);
    bool typeCharacter(int code);  // false: the editor handles the key itself
    void typeCommitted(const QString& text);
    void handleFocusOut(Qt::FocusReason reason);
    int room() const;  // characters that may still be typed

    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_plain = nullptr;
    QLabel* m_label = nullptr;   // a sibling, destroyed with the box's window
    bool m_labelLinked = false;  // the caption is linked as the field's label
    bool m_readOnly = false;
    QPalette m_editablePalette;
    int m_maxLength = 0;
    int m_lastKeyCode = 0;  // the code as KeyPress left it
    std::function<QString(const QString&)> m_filter;
};

}  // namespace forms
