#pragma once

#include "ui/TrayMenu.h"  // lockTrayMenu, unlockTrayMenu and the entries

#include <QString>

// The start-up module.
namespace modStart {

// The entry procedure: loads the tray window (which puts the icon into the tray) and shows
// the contacts window; the program then lives in the event loop. A start with the session
// (trayOnly) leaves the contacts window closed, unless there is no tray to reach it from.
void Main(bool trayOnly = false);

// The message shown once at start when the desktop has no tray.
QString noTrayMessage();

}  // namespace modStart
