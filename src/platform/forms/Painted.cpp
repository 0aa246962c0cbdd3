#include "platform/forms/Painted.h"

#include "platform/forms/Fonts.h"
#include "platform/forms/Form.h"
#include "platform/forms/Units.h"

#include <QMouseEvent>
#include <QPainter>

namespace forms {

namespace {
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
    setAttribute(Qt::WA_NoMousePropagation);
    setFont(defaultFont());
    setTextFormat(Qt::PlainText);
    QPalette p = palette();
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    setPalette(p);
}

void Label::setBackColor(const QColor& color) {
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
    m_afterDoubleClick = true;
    emit DblClick();
}

void Label::mouseMoveEvent(QMouseEvent* e) {
    const QPointF p = e->position();
    emit MouseMove(buttonState(e->buttons()), shiftState(e->modifiers()), float(p.x()),
                   float(p.y()));
}

// ---- Frame ----

Frame::Frame(QWidget* parent) : QFrame(parent) {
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

void Image::render() {
    if (m_picture.isNull()) {
        clear();
        return;
    }
    const QSize inner = contentsRect().size();
    const QSize size = m_stretch ? inner : QSize(16, 16);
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
    setMouseTracking(true);
}

bool PictureBox::event(QEvent* e) {
    if (e->type() == WindowMessageEvent::eventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        if (m->message == WM_MOUSEMOVE) {
            // The first parameter carries the mouse-button flags (MK_LBUTTON 1,
            // MK_RBUTTON 2, MK_SHIFT 4, MK_CONTROL 8, MK_MBUTTON 16).
            const int button = int(m->wParam & 1) | int(m->wParam & 2) | (m->wParam & 0x10 ? 4 : 0);
            const int shift = (m->wParam & 4 ? 1 : 0) | (m->wParam & 8 ? 2 : 0);
            const float x = pixelsToTwips(float(m->lParam & 0xFFFF));
            const float y = pixelsToTwips(float((m->lParam >> 16) & 0xFFFF));
            emit MouseMove(button, shift, x, y);
        }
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
    setCheckable(true);
    setAutoExclusive(true);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { emit Click(m_index); });
}

void OptionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.fillRect(r, m_color);
    // Graphical style: a pressed-in frame marks the chosen one.
    const QColor light(0xFF, 0xFF, 0xFF), dark(0x40, 0x40, 0x40);
    p.setPen(isChecked() ? dark : light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(isChecked() ? light : dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

}  // namespace forms
