#pragma once

#include <QIcon>
#include <QPixmap>

namespace look {
// The application's icon (16 x 16 and 32 x 32): tray, task bar and About logo.
QIcon appIcon();
// The same drawing at any size, for the desktop's icon theme.
QPixmap appIconPicture(int size);
}  // namespace look
