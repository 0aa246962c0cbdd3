#pragma once

#include <QIcon>

namespace look {
// The application's icon (16 x 16 and 32 x 32): tray, task bar and About logo.
QIcon appIcon();
}  // namespace look
