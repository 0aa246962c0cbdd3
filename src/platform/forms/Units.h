#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QWidget;

namespace forms {

// Window positions and the layout tables are in twips; the screen works in logical pixels.
constexpr int kTwipsPerPixel = 15;

// The one rounding rule: to the nearest pixel, halves away from zero. The layout tables
// hold multiples of 15, which convert exactly; window positions computed while dragging may
// be negative and round the same way on both sides of zero.
constexpr int twipsToPixels(double twips) {
    const double pixels = twips / kTwipsPerPixel;
    return int(pixels < 0 ? pixels - 0.5 : pixels + 0.5);
}
constexpr float pixelsToTwips(float pixels) {
    return pixels * kTwipsPerPixel;
}

// Places a control at a place and size given in twips, relative to its container.
void place(QWidget* w, int left, int top, int width, int height);
QRect twipsRect(int left, int top, int width, int height);

// Colour literals in the toolkit's notation: "&H00" + blue, green, red bytes + "&".
QColor colorFromLiteral(const QString& literal);
QString colorLiteral(const QColor& color);

}  // namespace forms
