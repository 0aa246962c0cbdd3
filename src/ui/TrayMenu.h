#pragma once

namespace forms {
class Menu;
class MenuItem;
}  // namespace forms

// What a window knows of the tray: the menu's entries and the two switches of modStart.
// The tray window shows this menu; the entries exist from the first use with their
// states at creation.
namespace modStart {

forms::Menu& trayMenu();  // "&Tray" with its ten entries in menu order
forms::MenuItem& mnuContacts();
forms::MenuItem& mnuTodo();
forms::MenuItem& mnuOptions();
forms::MenuItem& mnuAbout();
forms::MenuItem& mnuEnd();

// Disables, and enables, the five live entries: About, Contacts, Options, Todo, End.
void lockTrayMenu();
void unlockTrayMenu();

// Set at start when the desktop has no tray: nothing but the contacts window could reach
// the program then, so the contacts window's Unload ends it (forms::App::end()).
bool endsWithContactsWindow();
void setEndsWithContactsWindow(bool ends);

// Builds the menu anew with its states at creation (each test starts from them); also
// clears endsWithContactsWindow.
void resetTrayMenu();

}  // namespace modStart
