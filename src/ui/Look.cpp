#include "ui/Look.h"

#include "platform/forms/Controls.h"
#include "platform/forms/Units.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>

namespace look {

QColor windowColor() {
    return forms::colorFromLiteral(QStringLiteral("&H00DC8764&"));
}
QColor outlineColor() {
    return forms::colorFromLiteral(QStringLiteral("&H00FFFFFF&"));
}
QColor buttonColor() {
    return forms::colorFromLiteral(QStringLiteral("&H00C0C0C0&"));
}
QColor buttonHotColor() {
    return forms::colorFromLiteral(QStringLiteral("&H00E0E0E0&"));
}
QColor fieldColor() {
    return Qt::white;
}

namespace {
// 16 x 16 pictures on grey, drawn here rather than taken from anywhere.
QPixmap pictureOnGrey() {
    QPixmap pm(16, 16);
    pm.fill(buttonColor());
    return pm;
}
}  // namespace

QIcon crossPicture() {
    QPixmap pm = pictureOnGrey();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(0xC0, 0, 0), 2));
    p.drawLine(4, 4, 11, 11);
    p.drawLine(11, 4, 4, 11);
    return QIcon(pm);
}

QIcon tickPicture() {
    QPixmap pm = pictureOnGrey();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(0, 0x80, 0), 2));
    p.drawLine(3, 8, 6, 11);
    p.drawLine(6, 11, 12, 4);
    return QIcon(pm);
}

void applyWindowLook(QWidget* window) {
    QPalette p = window->palette();
    p.setColor(QPalette::Window, windowColor());
    window->setPalette(p);
    window->setAutoFillBackground(true);
    window->setFont(forms::defaultFont());
}

forms::Label* caption(QWidget* parent, const QString& text, int left, int top, int width,
                      int height) {
    auto* l = new forms::Label(parent, text);
    l->setForeColor(outlineColor());
    l->setTransparent(true);
    if (width <= 0)
        width = forms::pixelsToTwips(float(QFontMetrics(l->font()).horizontalAdvance(text) + 2));
    forms::place(l, left, top, width, height);
    return l;
}

forms::Label* title(QWidget* parent, const QString& text, int left, int top, int width, int height,
                    int pointSize) {
    forms::Label* l = caption(parent, text, left, top, width, height);
    l->setFont(forms::boldFont(pointSize));
    return l;
}

forms::Label* labelButton(QWidget* parent, const QString& text, int left, int top, int width,
                          int height, const QString& tooltip) {
    auto* l = new forms::Label(parent, text);
    l->setBackColor(buttonColor());
    l->setForeColor(Qt::black);
    l->setBorder(true);
    l->setAlignment(Qt::AlignCenter);
    if (!tooltip.isEmpty())
        l->setToolTip(tooltip);
    forms::place(l, left, top, width, height);
    return l;
}

forms::Image* pictureButton(QWidget* parent, const QIcon& picture, int left, int top,
                            const QString& tooltip) {
    auto* img = new forms::Image(parent, picture);
    img->setBorder(true);
    img->setToolTip(tooltip);
    forms::place(img, left, top, 270, 270);
    return img;
}

forms::Shape* outline(QWidget* parent, int left, int top, int width, int height) {
    auto* s = new forms::Shape(parent, outlineColor());
    forms::place(s, left, top, width, height);
    return s;
}

forms::Line* titleRule(QWidget* parent, int x1, int x2, int y) {
    return new forms::Line(parent, x1, y, x2, y, outlineColor());
}

forms::Frame* page(QWidget* parent, int left, int top, int width, int height) {
    auto* f = new forms::Frame(parent);
    f->setBackColor(windowColor());
    forms::place(f, left, top, width, height);
    return f;
}

forms::TextBox* textField(QWidget* parent, int left, int top, int width, int height, int maxLength,
                          const QString& tooltip, bool multiLine) {
    auto* t = new forms::TextBox(parent, multiLine);
    t->setMaxLength(maxLength);
    if (!tooltip.isEmpty())
        t->setToolTip(tooltip);
    forms::place(t, left, top, width, height);
    return t;
}

}  // namespace look
