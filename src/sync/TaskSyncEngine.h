#pragma once

#include "sync/CardDavClient.h"
#include "sync/SyncEngine.h"
#include "todo/tasks/TaskMapping.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>

namespace sync {

struct TaskSyncResult {
    bool windowOpen = false;  // the ToDo window held the list: nothing of it was done
    int fetched = 0;          // lines added or changed here from the server
    int sent = 0;             // tasks uploaded
    int deleted = 0;          // deleted here or on the server
    int conflicts = 0;        // fields changed on both sides
    int postponed = 0;        // changed on the server while this round wrote; the next takes it
    QStringList conflictFiles;

    int syncedHere = 0;           // tasks agreed on when the round began
    int heldServerDeletions = 0;  // gone on the server, kept here by the guard
    int heldLocalDeletions = 0;   // deleted here, kept on the server by the guard
    int resent = 0;               // tasks the server lacked, sent again
    bool serverLostState = false;
    QStringList refused;   // "„description“: the server's reason"
    QStringList tooLarge;  // hrefs over the client's bound, left on the server

    // One German phrase for the summary line ("ToDo: 1 geholt, ...").
    QString summary() const;
    bool complete() const;
    // One German line: what was left undone and what to do; empty when complete.
    QString notice() const;
};

// One two-way sync of the ToDo file with one CalDAV task list.
//
// Per task the state file (beside the database, never in the ToDo file) keeps its UID, href,
// ETag, the object as the server last had it and the line as last agreed; which line is which
// task comes from pairLines() against those lines, and new lines are paired with new server
// tasks of equal description and day (a first sync, or a round cut off after writing the
// file). The rules are the contacts' (SyncEngine): a field changed on both sides takes the
// server's value and the local version goes into the conflict folder as an .ics; deleted on
// one side and changed on the other comes back; the deletion guard (DeletionGuard, SyncChoice)
// holds mass deletions both ways.
//
// Order of the writes, so that a round cut off at any point is completed by the next with no
// duplicate and no lost change: conflict files, the ToDo file (atomically), the state (a new
// line's task is in it with its chosen href before its PUT, so that a PUT whose answer was lost
// is found again as our own), then the server's writes, the state again, and last the sync
// token or collection tag. The ToDo file is read and written under todo::TodoLock; when the
// window holds it, the round does nothing (windowOpen).
//
// Throws DavError for a request that failed and files::Error for the ToDo file or the state.
class TaskSyncEngine {
public:
    TaskSyncEngine(CardDavClient& client, QUrl taskList, QString todoPath, QString statePath,
                   QString conflictFolder);

    void setChoice(SyncChoice choice) { m_choice = choice; }
    // The clock, zone and UIDs of the mapping (tests fix them).
    void setContext(todo::tasks::Context context) { m_context = std::move(context); }
    // How long the round waits for the ToDo window's lock (none by default).
    void setLockWait(std::chrono::milliseconds wait) { m_lockWait = wait; }
    // Called before every write (file, state, each request that changes the server) with its
    // name; a test throws from it to cut the round off there.
    void setStepHook(std::function<void(const QString&)> hook) { m_hook = std::move(hook); }

    TaskSyncResult run();

    // The state file of a data folder's ToDo sync, and its removal (sync switched off).
    static QString statePathIn(const QString& dataFolder);
    static void removeState(const QString& statePath);

private:
    struct Round;
    CardDavClient& m_client;
    QUrl m_taskList;
    QString m_todoPath;
    QString m_statePath;
    QString m_conflictFolder;
    SyncChoice m_choice;
    todo::tasks::Context m_context = todo::tasks::Context::system();
    std::chrono::milliseconds m_lockWait{0};
    std::function<void(const QString&)> m_hook;
};

}  // namespace sync
