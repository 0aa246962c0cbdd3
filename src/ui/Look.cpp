/*
 * Makes the pieces that the program's windows are put together from, together with their colours
 * and two small icons. Each factory creates a control as a child of the given parent, passes it
 * through named(), sets what its kind needs and hands back the plain pointer. Places and sizes go
 * to the controls in twips. The only value measured here is the width of a caption that was given
 * none, and it depends on the font the label has at that moment.
 */
#include "ui/Look.h"

#include "platform/forms/Controls.h"
#include "platform/forms/Units.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>

namespace look {

// Shared by applyWindowLook and page, so a page merges with the window around it.
QColor windowColor() {
    return forms::colorFromLiteral(QStringLiteral("&H00DC8764&"));
}
// Also the text colour of caption and title, so a change here recolours text and lines together.
QColor outlineColor() {
    return forms::colorFromLiteral(QStringLiteral("&H00FFFFFF&"));
}
// Also the ground of both icons, which therefore merge with anything painted in this grey.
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
    // A new pixmap has undefined contents, so it must be filled before anything is drawn on it.
    pm.fill(buttonColor());
    return pm;
}
}  // namespace

QIcon crossPicture() {
    QPixmap pm = pictureOnGrey();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(0xC0, 0, 0), 2));
    // Two diagonals of eight pixels, from 4 to 11 on both axes, leave a margin of four on each
    // side of the 16.
    p.drawLine(4, 4, 11, 11);
    p.drawLine(11, 4, 4, 11);
    return QIcon(pm);
}

QIcon tickPicture() {
    QPixmap pm = pictureOnGrey();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(0, 0x80, 0), 2));
    // The short stroke ends at (6, 11), just where the long one starts, so the two join into one
    // tick.
    p.drawLine(3, 8, 6, 11);
    p.drawLine(6, 11, 12, 4);
    return QIcon(pm);
}

void applyWindowLook(QWidget* window) {
    QPalette p = window->palette();
    // Only the Window role changes; the rest of the widget's palette is kept.
    p.setColor(QPalette::Window, windowColor());
    window->setPalette(p);
    // Without this a widget that is itself a child would show its parent's background instead of
    // the colour set above.
    window->setAutoFillBackground(true);
    window->setFont(forms::defaultFont());
}

namespace {
// Returns the same pointer with its own type, so creating and naming fit in one expression. An
// empty name leaves the object name untouched.
template <typename Widget>
Widget* named(Widget* widget, QAnyStringView name) {
    if (!name.isEmpty())
        widget->setObjectName(name);
    return widget;
}
}  // namespace

forms::Label* caption(QWidget* parent, QAnyStringView name, const QString& text, int left, int top,
                      int width, int height, Qt::Alignment alignment) {
    auto* l = named(new forms::Label(parent, text), name);
    l->setForeColor(outlineColor());
    l->setTransparent(true);
    // The default, no flags at all, counts as false and leaves the label's own alignment in force.
    if (alignment)
        l->setAlignment(alignment);
    // Zero or less means as wide as the text: its advance plus two pixels, turned into twips. A
    // text of 40 pixels gives 42, which is 630 at 15 twips a pixel.
    if (width <= 0)
        width = forms::pixelsToTwips(float(QFontMetrics(l->font()).horizontalAdvance(text) + 2));
    forms::place(l, left, top, width, height);
    return l;
}

forms::Label* title(QWidget* parent, QAnyStringView name, const QString& text, int left, int top,
                    int width, int height, int pointSize) {
    // The label is placed before it gets its bold font, so a width of 0 would be measured in the
    // wrong font. Pass a real width here.
    forms::Label* l = caption(parent, name, text, left, top, width, height);
    l->setFont(forms::boldFont(pointSize));
    return l;
}

forms::Label* labelButton(QWidget* parent, QAnyStringView name, const QString& text, int left,
                          int top, int width, int height, const QString& tooltip) {
    auto* l = named(new forms::Label(parent, text), name);
    // Only the resting state is set; nothing here switches to buttonHotColor.
    l->setBackColor(buttonColor());
    l->setForeColor(Qt::black);
    l->setBorder(true);
    l->setAlignment(Qt::AlignCenter);
    if (!tooltip.isEmpty())
        l->setToolTip(tooltip);
    forms::place(l, left, top, width, height);
    return l;
}

forms::Image* pictureButton(QWidget* parent, QAnyStringView name, const QIcon& picture, int left,
                            int top, const QString& tooltip) {
    auto* img = named(new forms::Image(parent, picture), name);
    img->setBorder(true);
    img->setToolTip(tooltip);
    // 270 twips are 18 pixels at 15 twips a pixel, one more on each side than a 16 x 16 icon.
    forms::place(img, left, top, 270, 270);
    return img;
}

forms::Image* picture(QWidget* parent, QAnyStringView name, const QIcon& picture, int left, int top,
                      int width, int height) {
    auto* img = named(new forms::Image(parent, picture, true), name);
    forms::place(img, left, top, width, height);
    return img;
}

forms::Shape* outline(QWidget* parent, QAnyStringView name, int left, int top, int width,
                      int height) {
    auto* s = named(new forms::Shape(parent, outlineColor()), name);
    forms::place(s, left, top, width, height);
    return s;
}

forms::Shape* border(QWidget* window, QAnyStringView name) {
    return named(new forms::Shape(window), name);
}

forms::Line* titleRule(QWidget* parent, QAnyStringView name, int x1, int x2, int y) {
    // Both ends get the same y, which keeps the rule level. The line takes its end points when
    // created, so no place call follows.
    return named(new forms::Line(parent, x1, y, x2, y, outlineColor()), name);
}

forms::Frame* page(QWidget* parent, QAnyStringView name, int left, int top, int width, int height) {
    auto* f = named(new forms::Frame(parent), name);
    f->setBackColor(windowColor());
    forms::place(f, left, top, width, height);
    return f;
}

forms::TextBox* textField(QWidget* parent, QAnyStringView name, int left, int top, int width,
                          int height, int maxLength, Field kind, const QString& tooltip,
                          const QString& text) {
    auto* t = named(new forms::TextBox(parent, kind == Field::Lines), name);
    // The limit is set ahead of the text, so the initial text already meets it.
    t->setMaxLength(maxLength);
    // Only Right needs a step of its own: Lines was settled in the constructor, and Left keeps the
    // box's own alignment.
    if (kind == Field::Right)
        t->setAlignment(kRightAligned);
    if (!tooltip.isEmpty())
        t->setToolTip(tooltip);
    if (!text.isEmpty())
        t->setText(text);
    forms::place(t, left, top, width, height);
    return t;
}

forms::ListBox* list(QWidget* parent, QAnyStringView name, int left, int top, int width, int height,
                     bool checkBoxes) {
    auto* l = named(new forms::ListBox(parent, true, checkBoxes), name);
    forms::place(l, left, top, width, height);
    return l;
}

forms::ComboBox* dropDown(QWidget* parent, QAnyStringView name, int left, int top, int width,
                          int height, const QString& tooltip) {
    auto* c = named(new forms::ComboBox(parent), name);
    if (!tooltip.isEmpty())
        c->setToolTip(tooltip);
    forms::place(c, left, top, width, height);
    return c;
}

}  // namespace look
