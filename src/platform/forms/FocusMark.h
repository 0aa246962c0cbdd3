#pragma once

#include <QColor>
#include <QRect>

class QFocusEvent;
class QPainter;
class QWidget;

namespace forms {

// The mark of the keyboard focus. It shows only while the focus came from the keyboard:
// by Tab, Backtab or a shortcut, or set by the program after a key was the window's last
// input (a key that ends a mode moves the focus on). A mouse user never sees it.
//
// The state of a control after a focus change: `before` is what it had (a window coming
// back to the front keeps it).
bool keyboardFocusAfter(const QWidget* control, const QFocusEvent* e, bool before);

// Contrast of two colours as the accessibility guidelines define it, 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// Black or white, whichever stands out more from the colour given.
QColor markColor(const QColor& background);

// Two rings of one pixel just inside `r`: the outer one stands out from `outside`, the
// inner one from `inside`, so that the mark shows on any window colour.
void paintFocusMark(QPainter& painter, const QRect& r, const QColor& outside, const QColor& inside);

}  // namespace forms
