#include "todo/tasks/TodoFile.h"

namespace todo {

QList<TodoItem> readTodoFile(files::FileSystemObject& fso, const QString& path) {
    auto in = fso.OpenTextFile(path, files::ForReading, true, files::TristateFalse);
    QList<TodoItem> items;
    while (!in->AtEndOfStream()) {
        if (auto item = parseFileLine(in->ReadLine())) {
            items.append(*item);
        }
    }
    in->Close();
    return items;
}

void writeTodoFile(files::FileSystemObject& fso, const QString& path,
                   const QList<TodoItem>& items) {
    auto out = fso.CreateTextFile(path, true, false);
    QString line;
    for (const TodoItem& item : items) {
        line.resize(0);
        appendFileLine(item, line);
        out->WriteLine(line);
    }
    out->Close();
}

}  // namespace todo
