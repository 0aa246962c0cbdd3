#include "sync/TaskSyncEngine.h"

#include "platform/files/Error.h"
#include "platform/files/FileSystemObject.h"
#include "todo/tasks/ICalendar.h"
#include "todo/tasks/TaskPairing.h"
#include "todo/tasks/TodoFile.h"
#include "todo/tasks/TodoLock.h"

#include <QCollator>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <optional>

namespace sync {

namespace tasks = todo::tasks;

namespace {

// What the state file holds: the task list it belongs to, where its changes were last read
// up to, and per task what was last agreed.
struct State {
    QString list;
    QByteArray token;
    QByteArray ctag;
    QList<tasks::TaskState> tasks;  // an empty etag: its first PUT is not confirmed yet
    // Objects that are no task here (an event, an unreadable or too large object), by href
    // with the ETag they had: passed until they change.
    QHash<QString, QString> passed;
};

State loadState(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw files::Error(path, files::systemReason(int(file.error())));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw files::Error(path, QStringLiteral("Der Stand des ToDo-Abgleichs ist nicht lesbar. "
                                                "Richten Sie den Abgleich neu ein."));
    const QJsonObject o = doc.object();
    State s;
    s.list = o.value(QStringLiteral("list")).toString();
    s.token = o.value(QStringLiteral("token")).toString().toUtf8();
    s.ctag = o.value(QStringLiteral("ctag")).toString().toUtf8();
    for (const QJsonValue& v : o.value(QStringLiteral("tasks")).toArray()) {
        const QJsonObject t = v.toObject();
        s.tasks.append(tasks::TaskState{t.value(QStringLiteral("uid")).toString(),
                                        t.value(QStringLiteral("href")).toString(),
                                        t.value(QStringLiteral("etag")).toString(),
                                        t.value(QStringLiteral("ics")).toString().toUtf8(),
                                        t.value(QStringLiteral("line")).toString()});
    }
    const QJsonObject passed = o.value(QStringLiteral("passed")).toObject();
    for (auto it = passed.begin(); it != passed.end(); ++it)
        s.passed.insert(it.key(), it.value().toString());
    return s;
}

void saveState(const QString& path, const State& s) {
    QJsonObject passed;
    for (auto it = s.passed.cbegin(); it != s.passed.cend(); ++it)
        passed.insert(it.key(), it.value());
    QJsonArray list;
    for (const tasks::TaskState& t : s.tasks)
        list.append(QJsonObject{{QStringLiteral("uid"), t.uid},
                                {QStringLiteral("href"), t.href},
                                {QStringLiteral("etag"), t.etag},
                                {QStringLiteral("ics"), QString::fromUtf8(t.ics)},
                                {QStringLiteral("line"), t.baseLine}});
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("list"), s.list},
                                  {QStringLiteral("token"), QString::fromUtf8(s.token)},
                                  {QStringLiteral("ctag"), QString::fromUtf8(s.ctag)},
                                  {QStringLiteral("tasks"), list},
                                  {QStringLiteral("passed"), passed}})
            .toJson(QJsonDocument::Compact);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw files::Error(path, files::writeRefusalReason(path, 0));
}

// Only this task's object is at fault (its content, size, a precondition of the server), as
// against the whole round (the network, the password, the server down).
bool refusesOnlyThisTask(const DavError& e) {
    switch (e.kind()) {
        case DavError::Kind::Refused:
        case DavError::Kind::TooLarge:
        case DavError::Kind::Forbidden:
            return true;
        case DavError::Kind::Server:
            return e.status() >= 400 && e.status() < 500;
        default:
            return false;
    }
}

QString fileNamePart(const QString& text) {
    QString out;
    for (QChar c : text)
        out += c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') ? c
               : c.isSpace()                                                          ? QChar(' ')
                                                                                      : QChar('_');
    out = out.simplified();
    while (out.toUtf8().size() > 150) out.chop(1);
    return out.isEmpty() ? QStringLiteral("Aufgabe") : out;
}

QString someOf(const QStringList& items, int shown = 3) {
    QString text = items.mid(0, shown).join(QStringLiteral(", "));
    if (items.size() > shown)
        text += QStringLiteral(" und %1 weitere").arg(items.size() - shown);
    return text;
}

// A server object read: its ETag, its bytes, and the task in it.
struct ServerTask {
    QString href;
    QByteArray etag;
    QByteArray ics;
    ical::Component calendar;
};

std::optional<ical::Component> parse(const QByteArray& ics) {
    try {
        return ical::parseCalendar(ics);
    } catch (const ical::ParseError&) {
        return std::nullopt;
    }
}

}  // namespace

QString TaskSyncResult::summary() const {
    if (windowOpen)
        return QStringLiteral(
            "ToDo: nicht abgeglichen, das ToDo-Fenster ist geöffnet; der "
            "nächste Abgleich nach dem Schließen nimmt die Änderungen mit.");
    QString line =
        QStringLiteral("ToDo: %1 geholt, %2 gesendet, %3 gelöscht, %4 %5.")
            .arg(fetched)
            .arg(sent)
            .arg(deleted)
            .arg(conflicts)
            .arg(conflicts == 1 ? QStringLiteral("Konflikt") : QStringLiteral("Konflikte"));
    if (!conflictFiles.isEmpty())
        line += QStringLiteral(" Die Fassung von hier steht in: ") + someOf(conflictFiles) +
                QLatin1Char('.');
    if (serverLostState)
        line += QStringLiteral(
                    " Der Server kannte den letzten Stand der Aufgabenliste nicht "
                    "mehr: abgeglichen wie beim ersten Mal, hier wurde nichts "
                    "gelöscht, %1 Aufgabe(n) wieder hochgeladen.")
                    .arg(resent);
    return line;
}

bool TaskSyncResult::complete() const {
    return heldServerDeletions == 0 && heldLocalDeletions == 0 && refused.isEmpty() &&
           tooLarge.isEmpty();
}

QString TaskSyncResult::notice() const {
    QStringList parts;
    if (heldServerDeletions > 0)
        parts += QStringLiteral(
                     "%1 von %2 abgeglichenen Aufgaben fehlen auf dem Server; sie wurden aus der "
                     "ToDo-Liste nicht gelöscht, da so viele auf einmal eher auf eine geleerte, "
                     "neu angelegte oder zurückgesetzte Aufgabenliste deuten. Waren sie dort "
                     "absichtlich gelöscht, löscht „velmarindo-mkdb --sync --allow-deletes“ sie "
                     "auch hier; „velmarindo-mkdb --sync --restore-server“ lädt sie wieder auf "
                     "den Server.")
                     .arg(heldServerDeletions)
                     .arg(syncedHere);
    if (heldLocalDeletions > 0)
        parts += QStringLiteral(
                     "%1 von %2 abgeglichenen Aufgaben wurden aus der ToDo-Liste gelöscht; auf "
                     "dem Server bleiben sie vorerst, da so viele auf einmal eher auf eine "
                     "ersetzte oder geleerte ToDo-Datei deuten. War das Absicht (etwa „Liste "
                     "Bereinigen“), löscht „velmarindo-mkdb --sync --allow-deletes“ sie auch "
                     "dort; „velmarindo-mkdb --sync --restore-here“ holt sie in die ToDo-Liste "
                     "zurück.")
                     .arg(heldLocalDeletions)
                     .arg(syncedHere);
    if (!refused.isEmpty())
        parts += QStringLiteral(
                     "Der Server hat %1 Aufgabe(n) abgelehnt: %2. Die übrigen "
                     "Änderungen sind abgeglichen; der nächste Abgleich versucht es "
                     "erneut.")
                     .arg(refused.size())
                     .arg(someOf(refused));
    if (!tooLarge.isEmpty())
        parts += QStringLiteral(
                     "%1 Aufgabe(n) sind zu groß für den Abgleich und bleiben "
                     "unverändert auf dem Server: %2.")
                     .arg(tooLarge.size())
                     .arg(someOf(tooLarge));
    // One line, whatever a server's reason holds: it is the last line a runner shows.
    return parts.join(QLatin1Char(' ')).simplified();
}

struct TaskSyncEngine::Round {
    TaskSyncEngine& engine;
    CardDavClient& client;
    TaskSyncResult result;
    State state;
    bool first = false;  // no task of this list agreed yet: pair by content
    bool lostState = false;
    bool tokenMayPass = true;
    bool wroteThere = false;  // a PUT or DELETE went through
    QByteArray newToken;
    QByteArray newCtag;

    QHash<QString, qsizetype> byHref;    // href -> index in state.tasks
    QHash<QString, ServerTask> changed;  // read from the server this round, by href
    QSet<QString> removedThere;          // hrefs of agreed tasks gone on the server
    QList<ServerTask> unknown;           // server tasks no state entry is
    QHash<QString, QString> listedEtag;  // href -> ETag as listed, of what was fetched

    explicit Round(TaskSyncEngine& e) : engine(e), client(e.m_client) {}

    void step(const QString& what) {
        if (engine.m_hook)
            engine.m_hook(what);
    }

    void save() {
        step(QStringLiteral("state"));
        saveState(engine.m_statePath, state);
    }

    void indexState() {
        byHref.clear();
        for (qsizetype i = 0; i < state.tasks.size(); ++i) byHref.insert(state.tasks[i].href, i);
    }

    // Which objects on the server changed since the last round.
    void readServer() {
        QList<Listing> listing;
        bool full = false;
        if (!first && !state.token.isEmpty()) {
            try {
                const Changes ch = client.changesSince(engine.m_taskList, state.token);
                newToken = ch.token;
                for (const Listing& l : ch.changed) listing << l;
                for (const QString& href : ch.removed)
                    if (byHref.contains(href))
                        removedThere.insert(href);
            } catch (const DavError& e) {
                // Some servers fail with a 500 on a token of a history they no longer have.
                const bool forgotten = e.kind() == DavError::Kind::TokenInvalid ||
                                       (e.kind() == DavError::Kind::Server && e.status() == 500);
                if (!forgotten && e.kind() != DavError::Kind::Unsupported)
                    throw;
                // A token the server gave and no longer knows: it lost its state.
                lostState = forgotten && !state.tasks.isEmpty();
                result.serverLostState = lostState;
                full = true;
            }
        } else {
            const BookState bs = client.bookState(engine.m_taskList);
            newToken = bs.syncToken.value_or(QByteArray());
            newCtag = bs.ctag;
            if (!first && !bs.ctag.isEmpty() && bs.ctag == state.ctag)
                return;  // nothing changed there
            full = true;
        }
        if (full) {
            if (newToken.isEmpty() && newCtag.isEmpty()) {
                const BookState bs = client.bookState(engine.m_taskList);
                newToken = bs.syncToken.value_or(QByteArray());
                newCtag = bs.ctag;
            }
            bool complete = true;
            listing = client.list(engine.m_taskList, &complete);
            if (complete) {
                QSet<QString> there;
                for (const Listing& l : std::as_const(listing)) there.insert(l.href);
                for (const tasks::TaskState& t : std::as_const(state.tasks))
                    if (!t.etag.isEmpty() && !there.contains(t.href))
                        removedThere.insert(t.href);
            } else {
                tokenMayPass = false;
            }
        }
        QStringList toFetch;
        for (const Listing& l : std::as_const(listing)) {
            const auto at = byHref.constFind(l.href);
            // Our own write, or unchanged: the ETag kept is the server's.
            if (at != byHref.cend() && !l.etag.isEmpty() &&
                state.tasks[*at].etag.toUtf8() == l.etag)
                continue;
            const auto was = state.passed.constFind(l.href);
            if (at == byHref.cend() && was != state.passed.cend() && !l.etag.isEmpty() &&
                was->toUtf8() == l.etag)
                continue;
            toFetch << l.href;
            listedEtag.insert(l.href, QString::fromUtf8(l.etag));
        }
        for (const QString& href : std::as_const(removedThere)) state.passed.remove(href);
        if (toFetch.isEmpty())
            return;
        QStringList tooLarge;
        const QList<Resource> got = client.multiget(engine.m_taskList, toFetch, &tooLarge);
        // Named once, then passed until it changes; the token may go past it.
        result.tooLarge += tooLarge;
        QSet<QString> arrived;
        for (const QString& href : std::as_const(tooLarge))
            if (!byHref.contains(href) && !listedEtag.value(href).isEmpty()) {
                state.passed.insert(href, listedEtag.value(href));
                arrived.insert(href);
            }
        for (const Resource& r : got) {
            arrived.insert(r.href);
            std::optional<ical::Component> cal = parse(r.card);
            // Not a task (an event in a list that takes both, an unreadable object): the
            // server's alone, left as it is.
            if (!cal || !tasks::mainTask(*cal) || tasks::uidOf(*cal).isEmpty()) {
                if (!byHref.contains(r.href) && !r.etag.isEmpty())
                    state.passed.insert(r.href, QString::fromUtf8(r.etag));
                continue;
            }
            state.passed.remove(r.href);
            ServerTask t{r.href, r.etag, r.card, std::move(*cal)};
            if (byHref.contains(r.href))
                changed.insert(r.href, std::move(t));
            else
                unknown << std::move(t);
        }
        // Listed but not read (gone meanwhile, too large): the next round asks again.
        for (const QString& href : std::as_const(toFetch))
            if (!arrived.contains(href))
                tokenMayPass = false;
    }

    QString writeConflict(const tasks::Line& local, const ical::Component& serverObject,
                          const tasks::Line& there) {
        QDir().mkpath(engine.m_conflictFolder);
        const QString stem =
            fileNamePart(local.description) + QLatin1Char(' ') +
            engine.m_context.now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HHmmss"));
        QString name = stem + QStringLiteral(".ics");
        for (int n = 2; QFile::exists(engine.m_conflictFolder + QLatin1Char('/') + name); ++n)
            name = stem + QStringLiteral(" (%1).ics").arg(n);
        // The task as this side had it: the server's object with this side's fields.
        const tasks::Upload up = tasks::taskForUpload(serverObject, there, local, engine.m_context);
        const QByteArray bytes = ical::write(up.calendar);
        step(QStringLiteral("conflict"));
        QSaveFile file(engine.m_conflictFolder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw files::Error(file.fileName(), files::writeRefusalReason(file.fileName(), 0));
        ++result.conflicts;
        result.conflictFiles += QStringLiteral("konflikte/") + name;
        return name;
    }

    // What goes to the server after the file is written.
    struct Upload {
        qsizetype task;  // index in state.tasks
        QByteArray ics;  // the object to send
        QString line;    // the line agreed once it is in (formatLine)
        bool create;     // If-None-Match (a new task, or one the server lost)
    };
    QList<Upload> uploads;
    QList<qsizetype> deletions;  // state indices to DELETE there

    void run() {
        files::FileSystemObject fso;
        todo::TodoLock lock(engine.m_todoPath);
        if (!lock.tryLock(engine.m_lockWait)) {
            result.windowOpen = true;
            return;
        }
        state = loadState(engine.m_statePath);
        const QHash<QString, QString> passedBefore = state.passed;
        const QString listUrl = engine.m_taskList.toString(QUrl::FullyEncoded);
        if (state.list != listUrl) {
            // Another list (or none before): its tasks are paired with the lines anew.
            state = State{};
            state.list = listUrl;
        }
        first = state.tasks.isEmpty() && state.token.isEmpty() && state.ctag.isEmpty();
        client.useTaskList(engine.m_taskList);
        indexState();
        for (const tasks::TaskState& t : std::as_const(state.tasks))
            if (!t.etag.isEmpty())
                ++result.syncedHere;

        readServer();

        const QList<todo::TodoItem> items = todo::readTodoFile(fso, engine.m_todoPath);
        QList<tasks::Line> lines;
        lines.reserve(items.size());
        for (const todo::TodoItem& item : items) lines << tasks::lineFromItem(item);

        QList<tasks::TaskLine> kept;
        QList<tasks::Line> bases;
        for (const tasks::TaskState& t : std::as_const(state.tasks)) {
            const tasks::Line base = tasks::parseLine(t.baseLine).value_or(tasks::Line{});
            kept << tasks::TaskLine{t.uid, base};
            bases << base;
        }
        tasks::Pairing pairing = tasks::pairLines(kept, lines);
        QHash<QString, qsizetype> byUid;
        for (qsizetype i = 0; i < state.tasks.size(); ++i) byUid.insert(state.tasks[i].uid, i);
        QList<qsizetype> lineOf(state.tasks.size(), -1);
        for (qsizetype l = 0; l < lines.size(); ++l)
            if (!pairing.uidOfLine[l].isEmpty())
                lineOf[byUid.value(pairing.uidOfLine[l])] = l;

        // New lines and server tasks no state entry is (or one deleted here that changed
        // there) are one task where description and day agree: a first sync, or a round cut
        // off after the file was written.
        QList<qsizetype> newLines;
        QList<tasks::Line> newLineValues;
        for (qsizetype l = 0; l < lines.size(); ++l)
            if (pairing.uidOfLine[l].isEmpty()) {
                newLines << l;
                newLineValues << lines[l];
            }
        QList<tasks::TaskLine> candidates;  // uid "u:n" for unknown[n], "s:i" for state i
        for (qsizetype n = 0; n < unknown.size(); ++n)
            if (auto line = tasks::lineFromTask(unknown[n].calendar, nullptr, engine.m_context))
                candidates << tasks::TaskLine{QStringLiteral("u:%1").arg(n), *line};
        for (qsizetype i = 0; i < state.tasks.size(); ++i) {
            const auto c = changed.constFind(state.tasks[i].href);
            if (lineOf[i] < 0 && c != changed.cend())
                if (auto line = tasks::lineFromTask(c->calendar, &bases[i], engine.m_context))
                    candidates << tasks::TaskLine{QStringLiteral("s:%1").arg(i), *line};
        }
        QHash<qsizetype, qsizetype> unknownLine;  // unknown index -> line
        if (!newLines.isEmpty() && !candidates.isEmpty()) {
            const tasks::Pairing fp = tasks::pairFirstSync(newLineValues, candidates);
            for (qsizetype k = 0; k < newLines.size(); ++k) {
                const QString& id = fp.uidOfLine[k];
                if (id.isEmpty())
                    continue;
                const qsizetype n = id.mid(2).toLongLong();
                if (id.startsWith(QLatin1String("u:")))
                    unknownLine.insert(n, newLines[k]);
                else
                    lineOf[n] = newLines[k];
            }
        }

        // The new file: each line as it now is, nothing where it went.
        QList<std::optional<tasks::Line>> out(lines.begin(), lines.end());
        QList<tasks::Line> added;
        bool fileChanged = false;

        // The guard, counted before anything is done.
        QList<qsizetype> goneThereUnchangedHere;
        QList<qsizetype> goneHereUnchangedThere;
        for (qsizetype i = 0; i < state.tasks.size(); ++i) {
            const tasks::TaskState& t = state.tasks[i];
            if (t.etag.isEmpty())
                continue;
            if (removedThere.contains(t.href)) {
                if (lineOf[i] >= 0 && lines[lineOf[i]] == bases[i])
                    goneThereUnchangedHere << i;
            } else if (lineOf[i] < 0 && !changed.contains(t.href)) {
                goneHereUnchangedThere << i;
            }
        }
        const SyncChoice& choice = engine.m_choice;
        bool holdThere = false;
        bool resendThere = lostState && !choice.allowDeletes;
        if (DeletionGuard::holds(int(goneThereUnchangedHere.size()), result.syncedHere, 1) &&
            !choice.allowDeletes && !choice.restoreServer && !resendThere) {
            holdThere = true;
            result.heldServerDeletions = int(goneThereUnchangedHere.size());
            tokenMayPass = false;
        }
        if (choice.restoreServer)
            resendThere = true;
        bool holdHere = false;
        bool restoreHere = false;
        if (DeletionGuard::holds(int(goneHereUnchangedThere.size()), result.syncedHere, 2) &&
            !choice.allowDeletes) {
            if (choice.restoreHere)
                restoreHere = true;
            else {
                holdHere = true;
                result.heldLocalDeletions = int(goneHereUnchangedThere.size());
            }
        }

        QList<qsizetype> dropped;  // state entries that end this round
        for (qsizetype i = 0; i < state.tasks.size(); ++i) {
            tasks::TaskState& t = state.tasks[i];
            const qsizetype l = lineOf[i];
            const tasks::Line& base = bases[i];
            if (t.etag.isEmpty()) {
                // Its first PUT was not confirmed.
                const auto c = changed.constFind(t.href);
                if (c != changed.cend()) {
                    t.etag = QString::fromUtf8(c->etag);  // it did arrive: go on as changed there
                } else if (l < 0) {
                    dropped << i;
                    continue;
                } else {
                    const tasks::Line& here = lines[l];
                    const std::optional<ical::Component> kept = parse(t.ics);
                    QByteArray ics = t.ics;
                    if (kept && here != base)
                        ics = ical::write(
                            tasks::taskForUpload(*kept, base, here, engine.m_context).calendar);
                    uploads << Upload{i, ics, tasks::formatLine(here), true};
                    continue;
                }
            }
            if (removedThere.contains(t.href)) {
                if (l < 0) {
                    dropped << i;  // gone on both sides
                    ++result.deleted;
                    continue;
                }
                const tasks::Line& here = lines[l];
                if (here == base && !resendThere) {
                    if (holdThere)
                        continue;
                    out[l].reset();
                    fileChanged = true;
                    dropped << i;
                    ++result.deleted;
                    continue;
                }
                // Changed here meanwhile (or the server lost it): up again.
                const std::optional<ical::Component> kept = parse(t.ics);
                const QByteArray ics =
                    kept ? ical::write(
                               tasks::taskForUpload(*kept, base, here, engine.m_context).calendar)
                         : ical::write(tasks::newTask(here, engine.m_context));
                t.etag.clear();
                t.ics = ics;
                uploads << Upload{i, ics, tasks::formatLine(here), true};
                if (here == base)
                    ++result.resent;
                continue;
            }
            const auto c = changed.constFind(t.href);
            if (c != changed.cend()) {
                const std::optional<tasks::Line> there =
                    tasks::lineFromTask(c->calendar, &base, engine.m_context);
                if (!there) {
                    dropped << i;  // no longer a task: the server's alone
                    continue;
                }
                t.etag = QString::fromUtf8(c->etag);
                t.ics = c->ics;
                if (l < 0) {
                    // Deleted here, changed there: it comes back.
                    added << *there;
                    fileChanged = true;
                    t.baseLine = tasks::formatLine(*there);
                    ++result.fetched;
                    continue;
                }
                const tasks::Line& here = lines[l];
                tasks::LineMerge m = lostState ? tasks::mergeLines(base, *there, here)
                                               : tasks::mergeLines(base, here, *there);
                m.line.kept = here.kept;
                if (m.conflict && !lostState)
                    writeConflict(here, c->calendar, *there);
                if (m.line != here) {
                    out[l] = m.line;
                    fileChanged = true;
                    ++result.fetched;
                }
                // Agreed so far: the server's line; what this side adds goes up below.
                t.baseLine = tasks::formatLine(*there);
                const tasks::Upload up =
                    tasks::taskForUpload(c->calendar, *there, m.line, engine.m_context);
                if (up.changed)
                    uploads << Upload{i, ical::write(up.calendar), tasks::formatLine(m.line),
                                      false};
                else
                    t.baseLine = tasks::formatLine(m.line);
                continue;
            }
            // Unchanged there.
            if (l < 0) {
                if (restoreHere) {
                    added << base;
                    fileChanged = true;
                    ++result.fetched;
                } else if (!holdHere) {
                    deletions << i;
                }
                continue;
            }
            const tasks::Line& here = lines[l];
            if (here == base)
                continue;
            const std::optional<ical::Component> kept = parse(t.ics);
            if (!kept) {
                t.baseLine = tasks::formatLine(here);
                continue;
            }
            const tasks::Upload up = tasks::taskForUpload(*kept, base, here, engine.m_context);
            if (up.changed)
                uploads << Upload{i, ical::write(up.calendar), tasks::formatLine(here), false};
            else
                t.baseLine = tasks::formatLine(here);  // only the file's own fields changed
        }

        // Server tasks new here: paired with a line, or a line of their own.
        for (qsizetype n = 0; n < unknown.size(); ++n) {
            const ServerTask& s = unknown[n];
            const auto paired = unknownLine.constFind(n);
            if (paired != unknownLine.cend()) {
                const tasks::Line& here = lines[*paired];
                const std::optional<tasks::Line> there =
                    tasks::lineFromTask(s.calendar, &here, engine.m_context);
                const tasks::Line agreed = there.value_or(here);
                state.tasks << tasks::TaskState{tasks::uidOf(s.calendar), s.href,
                                                QString::fromUtf8(s.etag), s.ics,
                                                tasks::formatLine(agreed)};
                // Paired by description and day: the mark (or the date's writing) may differ,
                // and this side's goes up.
                const tasks::Upload up =
                    tasks::taskForUpload(s.calendar, agreed, here, engine.m_context);
                if (up.changed)
                    uploads << Upload{state.tasks.size() - 1, ical::write(up.calendar),
                                      tasks::formatLine(here), false};
                continue;
            }
            const std::optional<tasks::Line> there =
                tasks::lineFromTask(s.calendar, nullptr, engine.m_context);
            if (!there)
                continue;
            added << *there;
            fileChanged = true;
            ++result.fetched;
            state.tasks << tasks::TaskState{tasks::uidOf(s.calendar), s.href,
                                            QString::fromUtf8(s.etag), s.ics,
                                            tasks::formatLine(*there)};
        }

        // Lines new here: a task each, its href chosen now and kept before its PUT.
        QSet<qsizetype> taken;
        for (const qsizetype l : std::as_const(lineOf))
            if (l >= 0)
                taken.insert(l);
        for (const qsizetype l : std::as_const(unknownLine)) taken.insert(l);
        for (qsizetype l = 0; l < lines.size(); ++l) {
            if (!pairing.uidOfLine[l].isEmpty() || taken.contains(l))
                continue;
            const ical::Component cal = tasks::newTask(lines[l], engine.m_context);
            const QString uid = tasks::uidOf(cal);
            const QByteArray ics = ical::write(cal);
            state.tasks << tasks::TaskState{
                uid, CardDavClient::hrefFor(engine.m_taskList, tasks::resourceName(uid)), QString(),
                ics, tasks::formatLine(lines[l])};
            uploads << Upload{state.tasks.size() - 1, ics, tasks::formatLine(lines[l]), true};
        }

        if (fileChanged) {
            QList<todo::TodoItem> written;
            for (const auto& line : std::as_const(out))
                if (line)
                    written << tasks::itemFromLine(*line);
            for (const tasks::Line& line : std::as_const(added))
                written << tasks::itemFromLine(line);
            // In the order the window writes them: by the entry text as the list sorts it,
            // equal texts in their order.
            QCollator order{QLocale(QLocale::German, QLocale::Germany)};
            order.setCaseSensitivity(Qt::CaseInsensitive);
            order.setNumericMode(false);
            std::stable_sort(written.begin(), written.end(),
                             [&](const todo::TodoItem& a, const todo::TodoItem& b) {
                                 return order.compare(a.text, b.text) < 0;
                             });
            step(QStringLiteral("file"));
            todo::writeTodoFile(fso, engine.m_todoPath, written);
        }
        // Dropped entries go, the others stay in order (uploads and deletions name indices).
        QList<qsizetype> remap(state.tasks.size(), -1);
        {
            QSet<qsizetype> drop(dropped.cbegin(), dropped.cend());
            QList<tasks::TaskState> keptTasks;
            for (qsizetype i = 0; i < state.tasks.size(); ++i) {
                if (drop.contains(i))
                    continue;
                remap[i] = keptTasks.size();
                keptTasks << state.tasks[i];
            }
            state.tasks = keptTasks;
            for (Upload& u : uploads) u.task = remap[u.task];
            for (qsizetype& d : deletions) d = remap[d];
        }
        const bool stateChanged = fileChanged || !dropped.isEmpty() || !uploads.isEmpty() ||
                                  !unknown.isEmpty() || !changed.isEmpty() ||
                                  state.passed != passedBefore;
        if (stateChanged)
            save();
        lock.unlock();

        writeServer();
        if (tokenMayPass && (newToken != state.token || newCtag != state.ctag)) {
            state.token = newToken;
            state.ctag = newCtag;
            save();
        } else if (!uploads.isEmpty() || !deletions.isEmpty()) {
            save();
        }
    }

    QString nameOf(const tasks::TaskState& t) const {
        const tasks::Line line = tasks::parseLine(t.baseLine).value_or(tasks::Line{});
        return QStringLiteral("„%1“").arg(line.description.isEmpty() ? t.href : line.description);
    }

    void writeServer() {
        QElapsedTimer since;
        since.start();
        const auto every = [&] {
            // A long round keeps what it did every few seconds, so that a cut costs little
            // (each write not kept is found again as our own by the next round), while the
            // state of a large list is not rewritten after every few writes.
            if (since.elapsed() >= 3000) {
                save();
                since.restart();
            }
        };
        QSet<qsizetype> gone;
        for (const Upload& u : std::as_const(uploads)) {
            tasks::TaskState& t = state.tasks[u.task];
            try {
                step(QStringLiteral("put"));
                QByteArray etag;
                if (u.create) {
                    try {
                        etag = client.create(t.href, u.ics);
                    } catch (const DavError& e) {
                        if (e.kind() != DavError::Kind::Precondition)
                            throw;
                        // There already: our own earlier PUT whose answer was lost, if it
                        // holds our UID; the next round reads it as changed there.
                        const QList<Resource> got = client.multiget(engine.m_taskList, {t.href});
                        const std::optional<ical::Component> cal =
                            got.isEmpty() ? std::nullopt : parse(got.first().card);
                        if (!cal || tasks::uidOf(*cal) != t.uid)
                            throw;
                        t.etag.clear();
                        ++result.postponed;
                        tokenMayPass = false;
                        continue;
                    }
                } else {
                    try {
                        etag = client.update(t.href, t.etag.toUtf8(), u.ics);
                    } catch (const DavError& e) {
                        if (e.kind() != DavError::Kind::Precondition)
                            throw;
                        ++result.postponed;  // changed there meanwhile: the next round merges
                        continue;
                    }
                }
                ++result.sent;
                wroteThere = true;
                t.etag = QString::fromUtf8(etag);  // none sent: read back by the next round
                t.ics = u.ics;
                t.baseLine = u.line;
                every();
            } catch (const DavError& e) {
                if (!refusesOnlyThisTask(e))
                    throw;
                result.refused += nameOf(t) + QStringLiteral(": ") + e.message();
            }
        }
        for (const qsizetype i : std::as_const(deletions)) {
            const tasks::TaskState& t = state.tasks[i];
            try {
                step(QStringLiteral("delete"));
                client.remove(t.href, t.etag.toUtf8());
                gone.insert(i);
                wroteThere = true;
                ++result.deleted;
                every();
            } catch (const DavError& e) {
                if (e.kind() == DavError::Kind::Precondition) {
                    ++result.postponed;  // changed there meanwhile: it comes back next round
                    continue;
                }
                if (!refusesOnlyThisTask(e))
                    throw;
                result.refused += nameOf(t) + QStringLiteral(": ") + e.message();
            }
        }
        if (!gone.isEmpty()) {
            QList<tasks::TaskState> keptTasks;
            for (qsizetype i = 0; i < state.tasks.size(); ++i)
                if (!gone.contains(i))
                    keptTasks << state.tasks[i];
            state.tasks = keptTasks;
        }
    }
};

TaskSyncEngine::TaskSyncEngine(CardDavClient& client, QUrl taskList, QString todoPath,
                               QString statePath, QString conflictFolder)
    : m_client(client),
      m_taskList(std::move(taskList)),
      m_todoPath(std::move(todoPath)),
      m_statePath(std::move(statePath)),
      m_conflictFolder(std::move(conflictFolder)) {}

TaskSyncResult TaskSyncEngine::run() {
    Round round(*this);
    round.run();
    TaskSyncResult result = round.result;
    if (!round.newToken.isEmpty() && round.wroteThere && round.tokenMayPass && result.complete()) {
        // A token from before our own writes would never name a task that we made and another
        // device deleted before the next round (made and gone since the token, which servers
        // leave out): once more from it, which names our writes and stores a token after them.
        Round again(*this);
        again.run();
        const TaskSyncResult& r = again.result;
        result.fetched += r.fetched;
        result.sent += r.sent;
        result.deleted += r.deleted;
        result.conflicts += r.conflicts;
        result.postponed += r.postponed;
        result.conflictFiles += r.conflictFiles;
        result.heldServerDeletions = r.heldServerDeletions;
        result.heldLocalDeletions = r.heldLocalDeletions;
        result.refused += r.refused;
        result.tooLarge += r.tooLarge;
    }
    return result;
}

QString TaskSyncEngine::statePathIn(const QString& dataFolder) {
    return dataFolder + QStringLiteral("/todo-abgleich.json");
}

void TaskSyncEngine::removeState(const QString& statePath) {
    QFile::remove(statePath);
}

}  // namespace sync
