#include "todo/TodoRecovery.h"

#include "platform/forms/MessageBox.h"
#include "todo/tasks/TodoFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace todo {

QString recoveryCopyPath(const QString& todoPath) {
    return todoPath + QStringLiteral(".wiederherstellen");
}

void writeRecoveryCopy(files::FileSystemObject& fso, const QString& todoPath,
                       const QList<TodoItem>& items) {
    writeTodoFile(fso, recoveryCopyPath(todoPath), items);
}

// The result of the removal is not looked at, so a copy that does not exist is no error here.
void removeRecoveryCopy(const QString& todoPath) {
    QFile::remove(recoveryCopyPath(todoPath));
}

void offerRecoveryCopy(files::FileSystemObject& fso, const QString& todoPath) {
    const QString copy = recoveryCopyPath(todoPath);
    // isFile() is false for a missing path and for a folder, so neither leads to a question.
    if (!QFileInfo(copy).isFile())
        return;
    const QString title = QStringLiteral("Achtung");
    const int takeBack = forms::MsgBox(
        QStringLiteral("Als die Sitzung zuletzt endete, konnte die ToDo-Liste nicht gespeichert "
                       "werden. Velmarindo hat sie in einer Kopie aufbewahrt:\n%1\n\nSoll die "
                       "aufbewahrte Liste jetzt die ToDo-Liste werden? Die Einträge, die jetzt "
                       "in der ToDo-Datei stehen, werden dabei ersetzt.")
            .arg(QDir::toNativeSeparators(copy)),
        forms::Buttons::YesNo, title);
    if (takeBack == forms::vbYes) {
        try {
            // Read whole first, then one atomic replace: the old file stays until the new
            // one is complete, and the copy goes only after that.
            writeTodoFile(fso, todoPath, readTodoFile(fso, copy));
        } catch (const files::Error& error) {
            forms::MsgBox(QStringLiteral("Die aufbewahrte Liste konnte nicht übernommen werden. "
                                         "Die Kopie bleibt erhalten, Velmarindo fragt beim "
                                         "nächsten Start wieder.\n\n") +
                              files::userReason(error),
                          forms::Buttons::OK, title);
            // Leaving here skips the question about deleting: after a failed takeover the copy may
            // be the one place that still holds the list.
            return;
        }
        QFile::remove(copy);
        return;
    }
    const int drop = forms::MsgBox(
        QStringLiteral("Soll die aufbewahrte Kopie der ToDo-Liste gelöscht werden?\n\nMit "
                       "\"Nein\" bleibt sie erhalten, und Velmarindo fragt beim nächsten Start "
                       "wieder."),
        forms::Buttons::YesNo, title);
    if (drop == forms::vbYes)
        QFile::remove(copy);
}

}  // namespace todo
