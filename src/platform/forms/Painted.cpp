/*
 * Draws the painted controls of a form (captions, pictures, frames, outlines, lines, colour
 * buttons), turns mouse and keyboard input into their signals, and describes them to assistive
 * technology. ClickLabel is the base of Label and Image: connecting to its Click makes it act and
 * gives it a Tab stop. From then on keys and a screen reader's press go through press(), while the
 * two subclasses raise Click from their own mouse release. The accessible classes keep no state of
 * their own but ask the widget each time. One factory creates them by class name, and the
 * constructors of labels, frames, outlines and lines register it.
 */
#include "platform/forms/Painted.h"

#include "platform/forms/FocusMark.h"
#include "platform/forms/Fonts.h"
#include "platform/forms/Form.h"
#include "platform/forms/TextBox.h"
#include "platform/forms/Units.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace forms {

namespace {
void setPaletteColor(QWidget* w, QPalette::ColorRole role, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Active, role, c);
    p.setColor(QPalette::Inactive, role, c);
    // The text roles keep their Disabled colour, so the grey that Label's constructor sets
    // survives a later setForeColor().
    if (role != QPalette::WindowText && role != QPalette::Text)
        p.setColor(QPalette::Disabled, role, c);
    w->setPalette(p);
}

// A caption made of signs ("<", "->") says nothing when read out; its tooltip does.
bool speaksForItself(const QString& caption) {
    // One letter or digit is enough: "OK >" passes, while "->" and an empty caption do not.
    for (QChar c : caption)
        if (c.isLetterOrNumber())
            return true;
    return false;
}

class ClickLabelAccessible : public QAccessibleWidget {
public:
    explicit ClickLabelAccessible(ClickLabel* w) : QAccessibleWidget(w) {}

    ClickLabel* label() const { return static_cast<ClickLabel*>(widget()); }

    // A label that acts is a button or page tab; a click-only one falls through to picture or
    // plain text, matching the missing press action in actionNames().
    QAccessible::Role role() const override {
        if (label()->acts() && !label()->clickOnly())
            return label()->isPageTab() ? QAccessible::PageTab : QAccessible::Button;
        return qobject_cast<Image*>(label()) ? QAccessible::Graphic : QAccessible::StaticText;
    }

    QString text(QAccessible::Text t) const override {
        ClickLabel* l = label();
        // The first source that applies wins: an explicit accessible name, then the readAs() name
        // followed by the text, then the tooltip for pictures and sign captions, then the text
        // itself.
        if (t == QAccessible::Name) {
            if (!l->accessibleName().isEmpty())
                return l->accessibleName();
            if (!l->readAs().isEmpty())
                return l->readAs() + u' ' + l->text();
            if (qobject_cast<Image*>(l) || (l->acts() && !speaksForItself(l->text())))
                return l->toolTip();
            return l->text();
        }
        // With caption "->" and tooltip "Next", the name is already "Next", so the description is
        // empty; with caption "Save" the tooltip becomes the description.
        if (t == QAccessible::Description) {
            if (!l->accessibleDescription().isEmpty())
                return l->accessibleDescription();
            if (!l->readAs().isEmpty())
                return {};
            // The tooltip that already serves as the name is not said twice.
            return text(QAccessible::Name) == l->toolTip() ? QString() : l->toolTip();
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The base class derives focusable from the focus policy, which is NoFocus here, so it has
        // to be set by hand for labels that Tab reaches.
        if ((label()->acts() && !label()->clickOnly()) || !label()->readAs().isEmpty())
            s.focusable = true;
        if (label()->isPageTab()) {
            s.selectable = true;
            s.selected = label()->isShownPage();
        }
        return s;
    }

    QStringList actionNames() const override {
        if (!label()->acts() || label()->clickOnly())
            return {};
        return {pressAction()};
    }
    void doAction(const QString& name) override {
        // press() itself checks for a disabled label and for the shown page, so only the
        // click-only case is refused here.
        if (name == pressAction() && !label()->clickOnly())
            label()->press();
    }
    // None, as a stock push button: a screen reader would read the key names out (in
    // English) after every button.
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// What a container shows of its children: no outlines and lines (pure decoration), and
// a text box as its editor, so that the field is one object with its caption's name.
QList<QWidget*> shownChildren(const QWidget* container) {
    QList<QWidget*> shown;
    for (QObject* o : container->children()) {
        // Children that are not widgets, such as layouts, give null here and are skipped, as are
        // child windows of their own.
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow() || qobject_cast<Shape*>(w) || qobject_cast<Line*>(w))
            continue;
        // EditorAccessible in TextBox.cpp names the box's container as its parent, so leaving out
        // the box here keeps both directions of the tree in agreement.
        if (auto* box = qobject_cast<TextBox*>(w))
            w = box->editor();
        shown.append(w);
    }
    return shown;
}

// The child list is built anew at each call, so count, index and child follow widgets that come
// and go. All three methods must go through shownChildren(), or the indexes would no longer match.
class ContainerAccessible : public QAccessibleWidget {
public:
    ContainerAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    int childCount() const override { return int(shownChildren(widget()).size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> kids = shownChildren(widget());
        if (index < 0 || index >= kids.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(kids.at(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        // The child's object is the editor for a text box, which is what the list holds; a widget
        // that was left out gives -1.
        return int(shownChildren(widget()).indexOf(qobject_cast<QWidget*>(child->object())));
    }
};

class WindowAccessible : public ContainerAccessible {
public:
    WindowAccessible(FormWindow* w, bool dialog)
        : ContainerAccessible(w, dialog ? QAccessible::Dialog : QAccessible::Window) {}

    QString text(QAccessible::Text t) const override {
        // An explicit accessible name goes straight to the base class; only without one are the
        // window title and then the title label tried.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (!widget()->windowTitle().isEmpty())
                return widget()->windowTitle();
            // The windows without a task-bar caption are named by their title label.
            if (auto* title = widget()->findChild<QLabel*>(QStringLiteral("lblTitle"),
                                                           Qt::FindDirectChildrenOnly))
                return title->text();
        }
        return ContainerAccessible::text(t);
    }
};

// Qt asks with the class name of the object and then with those of its base classes, so a class
// derived from FormWindow is served too. Returning null lets the search go on. The names must
// carry the namespace, as the meta-object does.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (!w)
        return nullptr;
    if (className == QLatin1String("forms::Label") || className == QLatin1String("forms::Image"))
        return new ClickLabelAccessible(static_cast<ClickLabel*>(w));
    if (className == QLatin1String("forms::FormWindow"))
        return new WindowAccessible(static_cast<FormWindow*>(w),
                                    static_cast<FormWindow*>(w)->isDialog());
    if (className == QLatin1String("forms::Frame"))
        return new ContainerAccessible(w, QAccessible::Grouping);
    return nullptr;
}

}  // namespace

void installAccessibility() {
    // The static is initialised at the first call only, so every constructor can call this
    // function freely.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// ---- ClickLabel ----

ClickLabel::ClickLabel(QWidget* parent) : QLabel(parent) {
    installAccessibility();
    setFocusPolicy(Qt::NoFocus);
}

void ClickLabel::press() {
    // The shown page is silent but stays enabled, because disabling it would take the keyboard
    // focus away.
    if (isEnabled() && !m_shownPage)
        emit Click();
}

void ClickLabel::setClickOnly(bool clickOnly) {
    m_clickOnly = clickOnly;
    // Works before or after Click is connected: here m_acts decides, and connectNotify() looks at
    // m_clickOnly in turn.
    setProperty(kTabStop, m_acts && !clickOnly);
}

void ClickLabel::setReadAs(const QString& name) {
    m_readAs = name;
    // The Tab stop does not depend on m_acts: a display field is reached to be read, even if
    // nothing listens to its Click.
    setProperty(kTabStop, true);
}

void ClickLabel::setPageTab(bool shown) {
    // The normal text colour is saved at the first call only, before any greying, and is put back
    // when the page is no longer shown. Set the fore colour before that first call; one set later
    // is replaced at the next change.
    if (!m_pageTab) {
        m_pageTab = true;
        m_enabledText = palette().color(QPalette::Active, QPalette::WindowText);
    }
    // A first call with false ends here, having only saved the colour and marked the label as a
    // tab.
    if (shown == m_shownPage)
        return;
    m_shownPage = shown;
    // Greyed as a disabled label is, but it keeps the focus and is read as the shown page.
    QPalette p = palette();
    const QColor text = shown ? p.color(QPalette::Disabled, QPalette::WindowText) : m_enabledText;
    p.setColor(QPalette::Active, QPalette::WindowText, text);
    p.setColor(QPalette::Inactive, QPalette::WindowText, text);
    setPalette(p);
    QAccessible::State changed;
    // This state names which flags changed, not their new values; the listener reads the new value
    // through state().
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void ClickLabel::connectNotify(const QMetaMethod& signal) {
    QLabel::connectNotify(signal);
    // Runs at each connection, but only the first one to Click matters. m_acts is not reset when
    // the listener disconnects.
    if (!m_acts && signal == QMetaMethod::fromSignal(&ClickLabel::Click)) {
        m_acts = true;
        // Reached by Tab only, without a focus policy: a label that takes the focus lays
        // its text out differently, and a click must leave the focus where it is.
        setProperty(kTabStop, !m_clickOnly);
    }
}

void ClickLabel::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    // Enter on the numeric keypad carries the keypad modifier, so that one is ignored; with Ctrl,
    // Alt or Shift the key is left to the base class.
    const bool plain = !(e->modifiers() & ~Qt::KeypadModifier);
    if (m_acts && !m_clickOnly && plain &&
        (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        e->accept();
        // Using the keyboard shows the focus mark even if the focus came some other way. This is
        // done before press(), whose listeners may move the focus.
        if (!m_keyboardFocus) {
            m_keyboardFocus = true;
            update();
        }
        press();
        return;
    }
    QLabel::keyPressEvent(e);
}

void ClickLabel::focusInEvent(QFocusEvent* e) {
    QLabel::focusInEvent(e);
    // The previous value is passed in because the outcome may depend on it as well as on the
    // reason in the event.
    m_keyboardFocus = keyboardFocusAfter(this, e, m_keyboardFocus);
    update();
}

void ClickLabel::focusOutEvent(QFocusEvent* e) {
    QLabel::focusOutEvent(e);
    m_keyboardFocus = keyboardFocusAfter(this, e, m_keyboardFocus);
    update();
}

void ClickLabel::paintEvent(QPaintEvent* e) {
    QLabel::paintEvent(e);
    if (m_keyboardFocus && hasFocus()) {
        // Just inside the border, on the control's own colour (a picture's: its corner),
        // where no neighbour covers it.
        QPainter p(this);
        QColor back = palette().color(backgroundRole());
        if (!pixmap().isNull())
            back = pixmap().toImage().pixelColor(0, 0);
        // Starts from the whole inside and takes away what covers it, so the mark is drawn around
        // the part still visible.
        QRegion shown(contentsRect());
        bool above = false;
        const QObjectList siblings = parentWidget() ? parentWidget()->children() : QObjectList();
        for (QObject* o : siblings) {
            // Qt keeps siblings in stacking order, so those after this widget lie above it. Their
            // geometry is in the parent's coordinates and is shifted into this widget's: for a
            // label at (100, 40), a sibling at (140, 40) starts at (40, 0).
            auto* sibling = qobject_cast<QWidget*>(o);
            // Outlines and lines over it draw only their edges.
            if (above && sibling && sibling->isVisible() && !sibling->isWindow() &&
                !qobject_cast<forms::Shape*>(sibling) && !qobject_cast<forms::Line*>(sibling))
                shown -= sibling->geometry().translated(-pos());
            // Set after the test, so that the label does not subtract itself.
            above = above || o == this;
        }
        paintFocusMark(p, shown.boundingRect(), back, back);
    }
}

// ---- Label ----

Label::Label(QWidget* parent, const QString& caption) : ClickLabel(parent) {
    setText(caption);
    setAttribute(Qt::WA_NoMousePropagation);
    setFont(defaultFont());
    // Keeps a caption that contains signs such as "<" from being taken for rich text.
    setTextFormat(Qt::PlainText);
    QPalette p = palette();
    // setPageTab() uses this same grey for the shown page.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    setPalette(p);
}

void Label::setBackColor(const QColor& color) {
    setPaletteColor(this, QPalette::Window, color);
    // Filling is switched on here, so a label that is to stay transparent needs
    // setTransparent(true) after its back colour is set.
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

void Label::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    // Qt sends press, release, double-click, release. The first release raises Click, the
    // double-click raises DblClick, and this flag swallows the second release so that Click is not
    // raised again.
    if (m_afterDoubleClick) {
        m_afterDoubleClick = false;
        return;
    }
    // Letting go outside the label cancels the click.
    if (e->button() == Qt::LeftButton && isEnabled() && !isShownPage() &&
        rect().contains(e->position().toPoint()))
        emit Click();
}

void Label::mouseDoubleClickEvent(QMouseEvent* e) {
    e->accept();
    // Returns without setting the flag, so the release that follows is handled as an ordinary one.
    if (e->button() != Qt::LeftButton || !isEnabled() || isShownPage())
        return;
    m_afterDoubleClick = true;
    emit DblClick();
}

void Label::mouseMoveEvent(QMouseEvent* e) {
    const QPointF p = e->position();
    // The position is given in pixels here and in Image, whereas PictureBox gives twips.
    emit MouseMove(buttonState(e->buttons()), shiftState(e->modifiers()), float(p.x()),
                   float(p.y()));
}

// ---- Frame ----

Frame::Frame(QWidget* parent) : QFrame(parent) {
    installAccessibility();
    setFrameStyle(QFrame::NoFrame);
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
    installAccessibility();
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Shape::setBorderColor(const QColor& color) {
    m_color = color;
    update();
}

void Shape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(m_color);
    // A one-pixel pen draws one pixel beyond the rectangle's width and height; for a widget of 10
    // by 10 the 9 by 9 rectangle puts the outline on pixels 0 to 9.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- Line ----

Line::Line(QWidget* parent, int x1, int y1, int x2, int y2, const QColor& color)
    : QWidget(parent), m_color(color) {
    installAccessibility();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QPoint a(twipsToPixels(x1), twipsToPixels(y1));
    const QPoint b(twipsToPixels(x2), twipsToPixels(y2));
    // Both end points inside, whichever way the line is given (normalising a rectangle
    // from right to left would drop one end pixel).
    const QRect box(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                    QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
    // The corners count as inside, so a level line from x 10 to 20 gets a widget 11 pixels wide
    // and 1 high, never an empty one.
    setGeometry(box);
    // The end points become relative to the widget: from (10, 20) to (30, 5) the box starts at
    // (10, 5), giving (0, 15) and (20, 0), so the slope is kept.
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
    : ClickLabel(parent), m_picture(picture), m_stretch(stretch) {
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
    // The border narrows the contents rectangle, so a stretched picture must be made again to fit.
    render();
}

void Image::render() {
    if (m_picture.isNull()) {
        clear();
        return;
    }
    // The size without the border; a picture that is not stretched is asked for at 16 by 16
    // whatever the control's size.
    const QSize inner = contentsRect().size();
    const QSize size = m_stretch ? inner : QSize(16, 16);
    // Nothing can be drawn into an empty area; the next resize calls render() again.
    if (size.isEmpty())
        return;
    // For example, an icon whose largest image is 32 by 32 in a control of 48 by 40 comes back as
    // 32 by 32 and is then scaled, without keeping its proportions.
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
    // Unlike Label there is no double-click handling, so a double-click raises Click at both
    // releases.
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
    // Moves are reported even while no button is held.
    setMouseTracking(true);
}

bool PictureBox::event(QEvent* e) {
    if (e->type() == WindowMessageEvent::eventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        if (m->message == WM_MOUSEMOVE) {
            // The first parameter carries the mouse-button flags (MK_LBUTTON 1,
            // MK_RBUTTON 2, MK_SHIFT 4, MK_CONTROL 8, MK_MBUTTON 16).
            const int button = int(m->wParam & 1) | int(m->wParam & 2) | (m->wParam & 0x10 ? 4 : 0);
            // With a first parameter of 21 (1 + 4 + 16) the button value is 1 + 4 = 5, left and
            // middle, and the shift value is 1.
            const int shift = (m->wParam & 4 ? 1 : 0) | (m->wParam & 8 ? 2 : 0);
            // The low 16 bits hold x and the next 16 hold y, in pixels: 0x00200010 is x 16, y 32
            // before the conversion to twips.
            const float x = pixelsToTwips(float(m->lParam & 0xFFFF));
            const float y = pixelsToTwips(float((m->lParam >> 16) & 0xFFFF));
            emit MouseMove(button, shift, x, y);
        }
        // Other window messages are consumed too, without any effect.
        return true;
    }
    if (e->type() == QEvent::MouseMove) {
        auto* me = static_cast<QMouseEvent*>(e);
        emit MouseMove(buttonState(me->buttons()), shiftState(me->modifiers()),
                       pixelsToTwips(float(me->position().x())),
                       pixelsToTwips(float(me->position().y())));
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
    setObjectName(QStringLiteral("optColor_%1").arg(index));
    setCheckable(true);
    // Buttons with the same parent form one group, in which checking one unchecks the others.
    setAutoExclusive(true);
    setFocusPolicy(Qt::NoFocus);
    // clicked comes from the user or from click(), not from setChecked(), so setValue() changes
    // the choice without raising Click.
    connect(this, &QAbstractButton::clicked, this, [this] { emit Click(m_index); });
}

void OptionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.fillRect(r, m_color);
    // Graphical style: a pressed-in frame marks the chosen one.
    const QColor light(0xFF, 0xFF, 0xFF), dark(0x40, 0x40, 0x40);
    // Light above and left with dark below and right looks raised; swapping the two when checked
    // makes the button look pressed in.
    p.setPen(isChecked() ? dark : light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(isChecked() ? light : dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

}  // namespace forms
