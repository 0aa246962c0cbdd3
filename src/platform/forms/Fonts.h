#pragma once

#include <QFont>

namespace forms {

// The fonts that fit the designed label sizes.
QFont defaultFont();
QFont boldFont(int pointSize);

}  // namespace forms
