#pragma once

#include "platform/files/FileSystemObject.h"
#include "todo/tasks/TodoEntry.h"

#include <QList>
#include <QString>

// The ToDo file: one line per entry, 8-bit text, CR LF.
namespace todo {

// The entries of the file in file order. A missing file is created empty; everything else
// that keeps the file from being read throws files::Error, so an unread file is never
// mistaken for an empty list.
QList<TodoItem> readTodoFile(files::FileSystemObject& fso, const QString& path);

// Replaces the file with one line per item, in the given order. The old file stays whole
// until the new one is complete; a failure throws files::Error.
void writeTodoFile(files::FileSystemObject& fso, const QString& path, const QList<TodoItem>& items);

}  // namespace todo
