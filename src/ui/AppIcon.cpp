/*
 * Draws the application's icon in code on a grid of 16 by 16 units, which drawIcon scales to the
 * size asked for.
 */
#include "ui/AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace look {
namespace {

// An address card with a blue band and a red tick mark, in few flat colours.
QPixmap drawIcon(int size) {
    QPixmap pm(size, size);
    // A new pixmap has undefined content, so it is cleared before drawing.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const qreal u = size / 16.0;
    p.scale(u, u);
    // Divided by the scale to keep the outline one pixel wide: at size 32, u is 2 and the pen 0.5.
    p.setPen(QPen(QColor(0, 0, 0x80), 1.0 / u));
    p.setBrush(QColor(0xFF, 0xFF, 0xFF));
    p.drawRect(QRectF(1.5, 2.5, 13, 11));
    p.fillRect(QRectF(2, 3, 12, 3), QColor(0x64, 0x87, 0xDC));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x80, 0x80, 0x80));
    p.drawEllipse(QRectF(3, 7.5, 3, 3));
    p.fillRect(QRectF(3, 11, 3, 1.5), QColor(0x80, 0x80, 0x80));
    p.fillRect(QRectF(7.5, 8, 5.5, 1), QColor(0, 0, 0x80));
    p.fillRect(QRectF(7.5, 10.5, 4, 1), QColor(0, 0, 0x80));
    // This width does scale: 1.5 pixels at size 16, 3 at 32.
    p.setPen(QPen(QColor(0xC0, 0, 0), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(9.5, 4.5), QPointF(11, 5.5));
    p.drawLine(QPointF(11, 5.5), QPointF(14, 1.5));
    return pm;
}

}  // namespace

QPixmap appIconPicture(int size) {
    return drawIcon(size);
}

QIcon appIcon() {
    QIcon i;
    i.addPixmap(drawIcon(16));
    i.addPixmap(drawIcon(32));
    return i;
}

}  // namespace look
