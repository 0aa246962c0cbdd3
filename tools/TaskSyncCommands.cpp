/*
 * Picks the server's task list for the sync, runs one round on it and removes its local state.
 * chooseTaskList() has three outcomes: a list's URL, an empty QUrl when only the contacts are to
 * be synced, and nullopt when the user has to name another list. Explanations for nullopt go to
 * `err`, those for going on to `out`. syncTasks() hands server and file errors back as text in the
 * TaskRound instead of throwing them, whereas chooseTaskList() lets a refused log-in through as an
 * exception.
 */
#include "TaskSyncCommands.h"

#include "platform/files/Error.h"
#include "sync/CardDavClient.h"
#include "sync/TaskSyncEngine.h"

namespace dbtool {

namespace {

QString segmentOf(const QUrl& url) {
    const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

}  // namespace

std::optional<QUrl> chooseTaskList(sync::CardDavClient& client, const QString& wanted,
                                   const QUrl& server, QTextStream& out, QTextStream& err) {
    QList<sync::Collection> lists;
    try {
        lists = client.discover(sync::CollectionKind::TaskList);
    } catch (const sync::DavError& e) {
        // Wrong credentials would fail for the contacts too, so they go up to the caller. After
        // any other error `lists` stays empty and the code goes on as if the server had no task
        // list.
        if (e.kind() == sync::DavError::Kind::Unauthorized)
            throw;
        // A server without CalDAV: the contacts alone.
    }
    // A name the user gave must match exactly, as display name, last path segment or full URL; the
    // first list that fits wins. Without a match nothing else is chosen or created, even if there
    // is just one list.
    if (!wanted.isEmpty()) {
        for (const sync::Collection& c : std::as_const(lists))
            if (c.displayName == wanted || segmentOf(c.url) == wanted || c.url.toString() == wanted)
                return c.url;
        err << "velmarindo-mkdb: Eine Aufgabenliste „" << wanted << "“ gibt es dort nicht.\n";
        if (!lists.isEmpty()) {
            err << "Vorhanden sind:\n";
            for (const sync::Collection& c : std::as_const(lists))
                err << "  " << segmentOf(c.url)
                    << (c.displayName.isEmpty() ? QString()
                                                : QStringLiteral(" („%1“)").arg(c.displayName))
                    << "  " << c.url.toDisplayString() << "\n";
        }
        return std::nullopt;
    }
    if (lists.size() == 1)
        return lists.first().url;
    if (lists.size() > 1) {
        err << "velmarindo-mkdb: Der Server hat mehrere Aufgabenlisten; wählen Sie eine mit "
               "--tasklist NAME (oder --no-tasks für die Kontakte allein):\n";
        for (const sync::Collection& c : std::as_const(lists))
            err << "  " << segmentOf(c.url)
                << (c.displayName.isEmpty() ? QString()
                                            : QStringLiteral(" („%1“)").arg(c.displayName))
                << "  " << c.url.toDisplayString() << "\n";
        return std::nullopt;
    }
    // Reached only with no name given and no list found: one is created in the first home the
    // server reports.
    const QList<QUrl> homes = client.homes();
    if (!homes.isEmpty()) {
        try {
            const QUrl made =
                client.makeTaskList(homes.first(), QStringLiteral("ToDo"), QStringLiteral("ToDo"));
            out << "Auf dem Server gab es noch keine Aufgabenliste; dort wurde die Liste „ToDo“ "
                   "angelegt ("
                << made.toDisplayString() << ").\n";
            return made;
        } catch (const sync::DavError& e) {
            if (e.kind() == sync::DavError::Kind::Unauthorized)
                throw;
            // A server that refuses to create a list doesn't stop the set-up: the empty URL,
            // unlike nullopt, stands for going on without tasks.
            out << "Die ToDo-Liste wird nicht abgeglichen: " << e.message() << "\n";
            return QUrl();
        }
    }
    out << "Unter „" << server.toDisplayString()
        << "“ findet sich keine Aufgabenliste, und der Server nennt keinen Ort für eine; "
           "abgeglichen werden nur die Kontakte.\n";
    return QUrl();
}

TaskRound syncTasks(sync::CardDavClient& client, const QUrl& taskList, const QString& folder,
                    const sync::SyncChoice& choice) {
    sync::TaskSyncEngine engine(client, taskList, folder + QStringLiteral("/todo"),
                                sync::TaskSyncEngine::statePathIn(folder),
                                folder + QStringLiteral("/konflikte"));
    // The choice about held-back deletions has to be set before run(), which carries out the
    // round.
    engine.setChoice(choice);
    TaskRound round;
    try {
        const sync::TaskSyncResult result = engine.run();
        round.summary = result.summary();
        round.notice = result.notice();
    } catch (const sync::DavError& e) {
        // Here a refused log-in also ends up in `failure`, so a caller has to look at that field;
        // summary and notice are filled in only once run() has returned.
        round.failure = QStringLiteral("ToDo-Abgleich fehlgeschlagen: ") + e.message();
    } catch (const files::Error& e) {
        round.failure = QStringLiteral("ToDo-Abgleich fehlgeschlagen: ") + files::userReason(e);
    }
    return round;
}

// Derives the state path just as syncTasks() does, so it needs the same folder to hit the state
// that round used.
void removeTaskState(const QString& folder) {
    sync::TaskSyncEngine::removeState(sync::TaskSyncEngine::statePathIn(folder));
}

}  // namespace dbtool
