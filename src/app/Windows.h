#pragma once

// The windows that the tray menu opens and that are built in their own folders. This is
// the one place that names them.
namespace app {

void showContactsWindow();    // Show without waiting
void unloadContactsWindow();  // its own unload steps run, if it is loaded
void showTodoWindow();
void showOptionsWindow();

}  // namespace app
