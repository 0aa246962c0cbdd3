/*
 * Converts twips to pixel geometry for placing widgets, and reads and writes colours in the "&H"
 * notation, whose lowest byte is red.
 */
#include "platform/forms/Units.h"

#include <QWidget>

namespace forms {

// Each value rounds on its own: left 8 and width 8 become 1 and 1, ending at 2, though 16 twips
// alone round to 1.
QRect twipsRect(int left, int top, int width, int height) {
    return QRect(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width),
                 twipsToPixels(height));
}

void place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twipsRect(left, top, width, height));
}

QColor colorFromLiteral(const QString& literal) {
    // "&H00BBGGRR&"; anything else is no colour rather than a guess.
    QString s = literal.trimmed();
    if (!s.startsWith(QLatin1String("&H"), Qt::CaseInsensitive))
        return {};
    s = s.mid(2);
    if (s.endsWith(QLatin1Char('&')))
        s.chop(1);
    bool ok = false;
    const uint v = s.toUInt(&ok, 16);
    if (!ok)
        return {};
    // Bits above the low 24 are ignored.
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

QString colorLiteral(const QColor& color) {
    const uint v = uint(color.blue()) << 16 | uint(color.green()) << 8 | uint(color.red());
    return QStringLiteral("&H%1&").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace forms
