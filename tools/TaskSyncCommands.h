#pragma once

#include "sync/SyncEngine.h"

#include <QString>
#include <QTextStream>
#include <QUrl>

#include <optional>

// The ToDo list's part of the tool's sync commands: which task list, one round, the state.
namespace dbtool {

// --sync-setup: the task list (`wanted`: --tasklist NAME, empty for the one there is), found
// after the address book with the same client. Returns the list's URL, an empty URL where the
// server has none and makes none (said in German on `out`: contacts only), or nothing where
// the set-up must stop (several lists and no choice, a NAME not found: said on `err`).
std::optional<QUrl> chooseTaskList(sync::CardDavClient& client, const QString& wanted,
                                   const QUrl& server, QTextStream& out, QTextStream& err);

struct TaskRound {
    QString summary;  // one German phrase for the summary line
    QString notice;   // what was left undone; empty when complete
    QString failure;  // the round failed (the network, the file); empty when not
};

// One round of the ToDo sync of the data folder with the task list.
TaskRound syncTasks(sync::CardDavClient& client, const QUrl& taskList, const QString& folder,
                    const sync::SyncChoice& choice);

// The task sync's state of the data folder goes; the ToDo file and the server's tasks stay.
void removeTaskState(const QString& folder);

}  // namespace dbtool
