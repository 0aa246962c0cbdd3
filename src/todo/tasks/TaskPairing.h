#pragma once

#include "todo/tasks/TaskMapping.h"

#include <QList>
#include <QString>
#include <QStringList>

// Which line of the ToDo file is which task. The file holds no identity: the window writes
// lines sorted by their text and its Edit takes a line out and puts a new, unticked one in.
// So a line is found again by what it holds, against the line each task last agreed on.
namespace todo::tasks {

// A task as the engine knows it: its UID and its line (the line as last agreed, or for a
// first sync the line made from the server's task without base).
struct TaskLine {
    QString uid;
    Line line;
};

struct Pairing {
    // One per line of the file, in file order: the task it is, empty for a new task.
    QStringList uidOfLine;
    // The tasks that no line is: deleted here (pairLines), or only on the server
    // (pairFirstSync); in the order given.
    QStringList unpaired;
};

// The lines now against the lines as last agreed, in three steps, each among what the
// steps before left unpaired:
//  1. A line equal to a kept line is that task. Equal lines pair by count: two equal lines
//     are two tasks, and a third equal one is new.
//  2. A line with the date and the description of a kept line is that task with its mark (or
//     its kept fields) changed, again by count.
//  3. A line whose date or whose description is a kept line's is that task edited, when the
//     kept line is the only one the line could be and the line the only one that could be
//     that kept line. Where two lines or two kept lines could be it, nothing is guessed: the
//     lines are new and the kept lines deleted, so nothing on the server is given to the
//     wrong entry.
// Every other line is new, every other kept line deleted here. A line whose date and
// description were both edited is therefore a new task and its old task deleted: the file
// holds nothing that would tell it from a line deleted and one added.
Pairing pairLines(const QList<TaskLine>& kept, const QList<Line>& now);

// A first sync (or the first with another task list): a line whose description and day (the
// day the date field stands for, so that 2024.02.31 is the task due on 2 March; the text
// where it has none) are a server task's is that task, by count, lines with the same mark
// first; every other line is new, every other task stays the server's alone.
Pairing pairFirstSync(const QList<Line>& now, const QList<TaskLine>& serverTasks);

}  // namespace todo::tasks
