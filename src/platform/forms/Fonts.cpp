#include "platform/forms/Fonts.h"

#include <QStringList>

namespace forms {

QFont defaultFont() {
    // The designed sizes fit a narrow sans serif of Helvetica's widths; DejaVu Sans runs
    // wider and stays the fallback where none of those is installed.
    QFont f;
    f.setFamilies({QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans"),
                   QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    return f;
}

QFont boldFont(int pointSize) {
    QFont f = defaultFont();
    // Designed in points at 96 dots per inch.
    f.setPixelSize(pointSize * 96 / 72);
    f.setBold(true);
    return f;
}

}  // namespace forms
