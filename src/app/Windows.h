#pragma once

// The windows that the tray menu opens and that are built in their own folders. This is
// the one place that names them; each call reports false while its window is not part of
// the build.
namespace app {

bool showContactsWindow();    // Show without waiting
bool unloadContactsWindow();  // its own unload steps run, if it is loaded
bool showTodoWindow();
bool showOptionsWindow();

}  // namespace app
