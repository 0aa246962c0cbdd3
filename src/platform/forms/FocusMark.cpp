/*
 * Decides whether a control shows the keyboard focus mark and paints it in colours that stand out.
 * An event filter on the application notes in a property of each window whether a key was its last
 * input, and keyboardFocusAfter reads that note when the focus reason alone does not tell.
 * paintFocusMark gets the colour of each ring from markColor, which compares contrast ratios.
 */
#include "platform/forms/FocusMark.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace forms {

namespace {
constexpr char kKeysLast[] = "formsKeysLast";

// Notes per window whether its last input was a key or the mouse; a window shown anew
// starts as the mouse left it.
class InputWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        switch (e->type()) {
            case QEvent::KeyPress:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                if (auto* w = qobject_cast<QWidget*>(o))
                    w->window()->setProperty(kKeysLast, e->type() == QEvent::KeyPress);
                break;
            case QEvent::Hide:
                // Only the window's own hiding clears the note; a control hidden inside it does
                // not.
                if (auto* w = qobject_cast<QWidget*>(o); w && w->isWindow())
                    w->setProperty(kKeysLast, false);
                break;
            default:
                break;
        }
        // Never consumes an event: the filter only watches.
        return false;
    }
};

// Installs the filter once, on the first call that finds an application object. Input before that
// is not noted, and an unset property reads as false.
void watchInput() {
    static InputWatch* watch = nullptr;
    if (!watch && qApp) {
        watch = new InputWatch(qApp);
        qApp->installEventFilter(watch);
    }
}

// Relative luminance: each sRGB channel is made linear, then weighted; black gives 0 and white 1.
double luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
}  // namespace

bool keyboardFocusAfter(const QWidget* control, const QFocusEvent* e, bool before) {
    watchInput();
    switch (e->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            return e->gotFocus();
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
            return before;
        // setFocus() without a reason arrives as this one, so the window's last input decides.
        case Qt::OtherFocusReason:
            return e->gotFocus() && control->window()->property(kKeysLast).toBool();
        default:
            return false;
    }
}

// Black and white give 1.05 / 0.05 = 21, equal colours 1; the order of the two does not matter.
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A middle grey of 128 has a luminance near 0.22, so black (about 5.3) wins over white (about
// 3.9); a tie goes to black.
QColor markColor(const QColor& background) {
    return contrastRatio(background, Qt::black) >= contrastRatio(background, Qt::white)
               ? QColor(Qt::black)
               : QColor(Qt::white);
}

void paintFocusMark(QPainter& painter, const QRect& r, const QColor& outside,
                    const QColor& inside) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(markColor(outside));
    // drawRect with a one-pixel pen covers one pixel more than the width and height given, hence
    // the -1: for 20 by 10 the outer ring measures 20 by 10, the inner 18 by 8.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    painter.setPen(markColor(inside));
    painter.drawRect(r.adjusted(1, 1, -2, -2));
    painter.restore();
}

}  // namespace forms
