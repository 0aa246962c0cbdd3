#pragma once

#include "platform/forms/Handles.h"

#include <QAbstractButton>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QWidget>

namespace forms {

// What a label and a picture share once something listens to their Click: they are push
// buttons for assistive technology, reached by Tab only (a mouse click never moves the
// focus, so a click on a button leaves the focus in the field being edited), Space and
// Enter run the Click, and a focus mark shows only while the focus came from the keyboard.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickLabel(QWidget* parent);
    bool acts() const { return m_acts; }
    // What assistive technology's Press does: exactly a click.
    void press();
    // A click acts, but for the keyboard and assistive technology it is text (or a
    // picture): no Tab stop, no Press.
    void setClickOnly(bool clickOnly);
    bool clickOnly() const { return m_clickOnly; }
    // One of a pair of page buttons, read as a page tab: the one whose page is shown is
    // selected, greyed and silent to a click, but it keeps the keyboard focus.
    void setPageTab(bool shown);
    bool isPageTab() const { return m_pageTab; }
    bool isShownPage() const { return m_shownPage; }
    // A display field that the keyboard reaches by Tab: read as what it shows, after its
    // own name ("Jahr 2004").
    void setReadAs(const QString& name);
    QString readAs() const { return m_readAs; }

signals:
    void Click();
    void MouseMove(int button, int shift, float x, float y);

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    bool m_acts = false;
    bool m_keyboardFocus = false;
    bool m_clickOnly = false;
    bool m_pageTab = false;
    bool m_shownPage = false;
    QColor m_enabledText;
    QString m_readAs;
};

// A label: a caption on the window, or with a border and a back colour a label-button.
// A disabled one is greyed and raises nothing.
class Label : public ClickLabel {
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
    void DblClick();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    bool m_afterDoubleClick = false;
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
class Image : public ClickLabel {
    Q_OBJECT
public:
    explicit Image(QWidget* parent, const QIcon& picture = {}, bool stretch = false);
    void setPicture(const QIcon& picture);
    void setBorder(bool border);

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

}  // namespace forms
