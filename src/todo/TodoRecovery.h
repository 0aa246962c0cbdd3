#pragma once

#include "platform/files/FileSystemObject.h"
#include "todo/tasks/TodoEntry.h"

#include <QList>
#include <QString>

// The list kept beside the ToDo file when the desktop session ended before the list could
// be saved, so that the next start can offer it back.
namespace todo {

// Beside the file: its name and ".wiederherstellen" (the files layer's own leftovers end in
// a dot and six letters, this one never does).
QString recoveryCopyPath(const QString& todoPath);

// Writes the copy as the ToDo file would be written; a failure throws files::Error.
void writeRecoveryCopy(files::FileSystemObject& fso, const QString& todoPath,
                       const QList<TodoItem>& items);
void removeRecoveryCopy(const QString& todoPath);

// At start, when a copy is there: asks whether it shall become the ToDo file. Ja replaces
// the file with the copy's entries (atomically) and removes the copy; Nein asks whether
// the copy shall be deleted, and without that it stays and the next start asks again.
void offerRecoveryCopy(files::FileSystemObject& fso, const QString& todoPath);

}  // namespace todo
