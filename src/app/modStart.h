#pragma once

#include "ui/TrayMenu.h"  // lockTrayMenu, unlockTrayMenu and the entries

#include <QString>

// The start-up module.
namespace modStart {

// The entry procedure: loads the tray window (which puts the icon into the tray) and shows
// the contacts window; the program then lives in the event loop.
void Main();

// The message shown once at start when the desktop has no tray.
QString noTrayMessage();

}  // namespace modStart
