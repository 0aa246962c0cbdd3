#pragma once

#include "platform/forms/Handles.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QWidget>

#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QKeyEvent;
class QMimeData;

namespace forms {

class ListModel;

// A label: a caption on the window, or with a border and a back colour a label-button.
// It never takes the keyboard focus, and a disabled one is greyed and raises nothing.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget* parent, const QString& caption = {});

    QString Caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }
    void setBackColor(const QColor& color);
    QColor BackColor() const;
    void setForeColor(const QColor& color);
    void setTransparent(bool transparent);
    void setBorder(bool border);

signals:
    void Click();
    void DblClick();
    void MouseMove(int button, int shift, float x, float y);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    bool m_afterDoubleClick = false;
};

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
    void SetFocus();
    void selectAll();
    QWidget* editor() const;  // the inner editing widget (tests type into it)

    // Inserts text at the cursor as a paste does: filtered and bounded by MaxLength.
    void insertPasted(const QString& text);

signals:
    void Change();
    void KeyPress(int& keyAscii);
    void LostFocus();

private:
    friend class TextBoxLineEdit;
    friend class TextBoxPlainEdit;
    bool handleKey(QKeyEvent* e);  // true: the key was taken care of
    bool typeCharacter(int code);  // false: the editor handles the key itself
    void typeCommitted(const QString& text);
    void handleFocusOut(Qt::FocusReason reason);
    int room() const;  // characters that may still be typed

    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_plain = nullptr;
    int m_maxLength = 0;
    std::function<QString(const QString&)> m_filter;
};

// A list box kept in the order of its comparator (German collation, letter case ignored),
// equal texts in the order they came. Adding many entries in a row sorts once. Setting
// ListIndex or Text raises Click at once, nested, as a user's click does. In check-box
// style Selected(i) is the item's check mark, separate from ListIndex.
class ListBox : public QListView {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent, bool sorted = true, bool checkBoxes = false);
    ~ListBox() override;

    void AddItem(const QString& text);
    // Adds the item with its ItemData in one step: many such adds still sort once.
    void AddItem(const QString& text, qint32 itemData);
    void AddItem(const QString& text, bool) = delete;  // a check mark goes in by AddTickedItem
    // `checked`: the item's check mark as it goes in. Ticking it afterwards through
    // NewIndex() would sort the waiting items each time.
    void AddTickedItem(const QString& text, bool checked);
    void RemoveItem(int index);
    void Clear();
    int ListCount() const;
    QString List(int index) const;
    int NewIndex() const;
    qint32 ItemData(int index) const;  // a 32-bit integer per item, 0 unless set
    void setItemData(int index, qint32 value);
    int ListIndex() const;
    void setListIndex(int index);  // -1 selects nothing; raises Click
    QString Text() const;
    void setText(const QString& text);  // selects the first item with that text; raises Click
    bool Selected(int index) const;
    void setSelected(int index, bool selected);
    void Refresh();
    void SetFocus() { setFocus(Qt::OtherFocusReason); }

signals:
    void Click();
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void syncView();
    ListModel* m_model;
    bool m_syncing = false;
};

// A drop-down list (no typing), sorted. Click is the user's pick only: selecting from
// code raises nothing, so a window that selects an item for display runs no handler.
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent, bool sorted = true);

    void AddItem(const QString& text);
    int NewIndex() const { return m_newIndex; }
    qint32 ItemData(int index) const;
    void setItemData(int index, qint32 value);
    int ListCount() const { return count(); }
    QString List(int index) const { return itemText(index); }
    int ListIndex() const { return currentIndex(); }
    void setListIndex(int index) { setCurrentIndex(index); }
    QString Text() const { return currentText(); }
    void setText(const QString& text);  // selects the item with that text, if any
    void Clear();

signals:
    void Click();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool m_sorted;
    int m_newIndex = -1;
};

// A container without border in the window's colour; it takes its own mouse input.
class Frame : public QFrame {
    Q_OBJECT
public:
    explicit Frame(QWidget* parent);
    void setBackColor(const QColor& color);

protected:
    void mousePressEvent(QMouseEvent* e) override;
};

// A rectangle outline; it takes no mouse input, so the window beneath gets it.
class Shape : public QWidget {
    Q_OBJECT
public:
    explicit Shape(QWidget* parent, const QColor& borderColor = Qt::black);
    void setBorderColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor m_color;
};

// A straight line between two points given in twips of its container; no mouse input.
class Line : public QWidget {
    Q_OBJECT
public:
    Line(QWidget* parent, int x1, int y1, int x2, int y2, const QColor& color = Qt::black);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QPoint m_from, m_to;
    QColor m_color;
};

// A picture that acts on a click.
class Image : public QLabel {
    Q_OBJECT
public:
    explicit Image(QWidget* parent, const QIcon& picture = {}, bool stretch = false);
    void setPicture(const QIcon& picture);
    void setBorder(bool border);

signals:
    void Click();
    void MouseMove(int button, int shift, float x, float y);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void render();
    QIcon m_picture;
    bool m_stretch;
};

// A picture box with a window handle; a mouse-move message sent to its handle
// (message 512) arrives as MouseMove with the message's first parameter read as the
// mouse-button flags (1 left, 2 right, 16 middle).
class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent, const QIcon& picture = {});
    Handle hWnd() { return forms::windowHandle(this); }
    Handle pictureHandle() const { return forms::pictureHandle(m_picture); }
    QIcon Picture() const { return m_picture; }

    static constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;

signals:
    void MouseMove(int button, int shift, float x, float y);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QIcon m_picture;
};

// An option button in graphical style that shows its colour; one of an indexed array.
class OptionButton : public QAbstractButton {
    Q_OBJECT
public:
    OptionButton(QWidget* parent, int index, const QColor& color);
    int Index() const { return m_index; }
    bool Value() const { return isChecked(); }
    void setValue(bool value) { setChecked(value); }
    QColor color() const { return m_color; }

signals:
    void Click(int index);

protected:
    void paintEvent(QPaintEvent* e) override;
    QSize sizeHint() const override { return {24, 24}; }

private:
    int m_index;
    QColor m_color;
};

// The fonts that fit the designed label sizes.
QFont defaultFont();
QFont boldFont(int pointSize);

}  // namespace forms
