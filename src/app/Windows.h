#pragma once

#include "app/SingleInstance.h"

#include <QString>
#include <QStringList>

#include <optional>

// The windows that the tray menu opens and that are built in their own folders. This is
// the one place that names them.
namespace app {

void showContactsWindow();    // Show without waiting
void unloadContactsWindow();  // its own unload steps run, if it is loaded
void showTodoWindow();
void showOptionsWindow();
// What a start asked for, from the command line or handed over by a later start (an import
// with its files).
void carryOut(Request request, const QStringList& files = {});
// After another writer changed the database: the contacts window, when open, lists anew.
void refreshContactsWindow();

// Before the program ends: what an open window would save when closed is saved now. When
// a save fails, that window stays open and the message for the user comes back.
std::optional<QString> saveBeforeEnd();
// After that failed as the desktop session ends: keeps what would have been saved in a
// copy beside its file; false when that could not be written either.
bool keepRecoveryCopies();
QString recoveryCopyNote();  // names the copy, for the message to the user
// At start: offers back what an earlier session's end kept.
void offerRecoveryCopies();

}  // namespace app
