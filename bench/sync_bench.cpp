// The sync against a real radicale or xandikos on 127.0.0.1: the first upload and the first
// download of a whole database, each against a floor that sends the same requests with plain
// Qt Network on one connection; and the requests of a sync with nothing or one card changed.

#include "DatabaseMaker.h"
#include "contacts/store/SyncStore.h"
#include "contacts/vcard/VcardContacts.h"
#include "contacts/vcard/VcardMerge.h"
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "support/DavServer.h"
#include "sync/CardDavClient.h"
#include "sync/SyncEngine.h"
#include "sync/TaskSyncEngine.h"
#include "todo/tasks/ICalendar.h"
#include "todo/tasks/TaskMapping.h"

#include "ChildProcess.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUuid>
#include <QXmlStreamReader>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace {

using Kind = testing::DavServer::Kind;

// The server of the running case; each kind is started once, at its first use.
Kind g_kind = Kind::Radicale;

// Looks the server up by g_kind, so a case must set g_kind before it calls anything that leads
// here. A server that does not start ends the whole program, since the cases have nothing to
// measure without it.
testing::DavServer& server() {
    static std::map<Kind, std::unique_ptr<testing::DavServer>> servers;
    std::unique_ptr<testing::DavServer>& s = servers[g_kind];
    if (!s) {
        s = std::make_unique<testing::DavServer>(g_kind);
        QString error;
        if (!s->start(&error))
            qFatal("%s", qPrintable(error));
    }
    return *s;
}

// 32 hex digits without braces or dashes, so the name can stand as it is in a URL and as a folder
// name in the server's storage.
QString freshName() {
    return QUuid::createUuid().toString(QUuid::Id128);
}

// The default argument is evaluated at each call, so every call without a name makes a new book.
QUrl freshBook(const QString& name = freshName()) {
    return server().makeAddressBook(name, name);
}

// A database in a temporary folder of its own, which goes when the object does. `dir` must be
// ready before the constructor body runs, because path() is built from it. With 0 contacts it
// serves as the receiving side of a download.
struct Database {
    QTemporaryDir dir;
    QString path() const { return dir.path() + QStringLiteral("/data/database"); }
    explicit Database(int contacts) {
        QDir().mkpath(dir.path() + QStringLiteral("/data"));
        dbtool::createDatabaseFile(path(), contacts, dbtool::Existing::Keep);
    }
};

sync::Account account() {
    return {server().url(), server().user(), server().password(), false};
}

// Runs one whole sync with a new client and a new connection, so requestCount covers this sync
// alone and a later call starts with no open connection left from an earlier one. `requests` may
// be null when the caller does not need the number.
sync::SyncResult syncOnce(const Database& db, const QUrl& book, int* requests = nullptr) {
    sync::CardDavClient client(account());
    db::Connection c;
    c.Open(db.path());
    sync::SyncEngine engine(c, client, book, db.dir.path() + QStringLiteral("/data/konflikte"));
    const sync::SyncResult r = engine.run();
    if (requests)
        *requests = client.requestCount();
    return r;
}

// One request at a time on one manager (one connection), waiting for each answer.
QByteArray send(QNetworkAccessManager& manager, const QByteArray& verb, const QUrl& url,
                const QByteArray& body, const QList<std::pair<QByteArray, QByteArray>>& headers) {
    QNetworkRequest request(url);
    // Sent along with the request, so the server need not ask for it with a 401 answer first.
    const QByteArray auth =
        "Basic " + (server().user() + QLatin1Char(':') + server().password()).toUtf8().toBase64();
    request.setRawHeader("Authorization", auth);
    for (const auto& h : headers) request.setRawHeader(h.first, h.second);
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The reply is finished by the event loop of this thread, so the local loop turns the
    // asynchronous call into a blocking one. That is what keeps the floor at one request at a
    // time.
    loop.exec();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    return answer;
}

// The cards the engine would upload for a demo database of n contacts.
QList<QByteArray> demoCards(int n) {
    Database db(n);
    db::Connection c;
    c.Open(db.path());
    QList<QByteArray> cards;
    for (const syncstore::StoredContact& s : syncstore::contacts(c)) {
        vcard::ContactRow row;
        for (int f = 0; f < vcard::kRowFieldCount; ++f) {
            // Entry f of this table is copied into field f of the row, so the order must match
            // that of vcard::rowField. A field added or moved there needs the same change here.
            static const clContact::Text texts[vcard::kRowFieldCount] = {
                clContact::Firstname, clContact::Lastname, clContact::Street,   clContact::Zip,
                clContact::City,      clContact::Country,  clContact::Phone,    clContact::Handy,
                clContact::Fax,       clContact::Email,    clContact::Homepage, clContact::Icq,
                clContact::Aim,       clContact::Msn,      clContact::Yahoo,    clContact::Info,
                clContact::Birthdate, clContact::Category};
            vcard::rowField(row, f) = s.contact.text(texts[f]);
        }
        // Each card gets a new UUID, so two calls with the same n give cards with different
        // identities.
        cards += vcard::newCard(row, QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    return cards;
}

// The database and the book are made with the clock stopped and are new in each iteration; a
// second upload into the same book would meet the cards of the first.
void BM_Sync_FirstUpload(benchmark::State& state, Kind kind) {
    g_kind = kind;
    for (auto _ : state) {
        state.PauseTiming();
        Database db(int(state.range(0)));
        const QUrl book = freshBook();
        state.ResumeTiming();
        const sync::SyncResult r = syncOnce(db, book);
        benchmark::DoNotOptimize(r.sent);
    }
}

// The cards are built before the loop, so the timed part holds the requests and no card writing.
// For 1000 contacts that is 1003 requests: one PROPFIND, two REPORTs and 1000 PUTs.
void BM_Floor_FirstUpload(benchmark::State& state, Kind kind) {
    g_kind = kind;
    const QList<QByteArray> cards = demoCards(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        const QUrl book = freshBook();
        QNetworkAccessManager manager;
        state.ResumeTiming();
        // What the engine sends: the token once, the initial changes, a PUT per card, the
        // changes once more.
        send(manager, "PROPFIND", book,
             "<propfind xmlns='DAV:'><prop><sync-token/></prop></propfind>",
             {{"Depth", "0"}, {"Content-Type", "application/xml"}});
        const QByteArray report =
            "<sync-collection xmlns='DAV:'><sync-token/><sync-level>1"
            "</sync-level><prop><getetag/></prop></sync-collection>";
        send(manager, "REPORT", book, report, {{"Content-Type", "application/xml"}});
        int i = 0;
        for (const QByteArray& card : cards) {
            // The names count up from 0.vcf. If-None-Match with a star lets a PUT create a card
            // but not replace one, which works here because the book is new in each iteration.
            send(manager, "PUT", book.resolved(QUrl(QString::number(i++) + ".vcf")), card,
                 {{"If-None-Match", "*"}, {"Content-Type", "text/vcard; charset=utf-8"}});
        }
        send(manager, "REPORT", book, report, {{"Content-Type", "application/xml"}});
    }
}

// A book of n cards as another device would have uploaded them. Radicale's are written
// straight into its storage folder, which it reads at each request: filling through PUTs slows
// to a few cards a second as the book grows. xandikos keeps a git repository, so there the
// engine uploads them (untimed). One full listing afterwards lets the server build its caches
// before anything is timed.
QUrl fillBook(int n) {
    // The name is chosen here and not left to freshBook, because the path of the storage folder
    // below is built from it as well.
    const QString name = freshName();
    const QUrl book = freshBook(name);
    if (server().kind() == Kind::Radicale) {
        const QString folder = server().storage() +
                               QStringLiteral("/collection-root/%1/%2/").arg(server().user(), name);
        int i = 0;
        for (const QByteArray& card : demoCards(n)) {
            QFile file(folder + QString::number(i++) + QStringLiteral(".vcf"));
            // A short write counts as a failure too, or the server would read a card that is cut
            // off. The file closes at the end of each pass, so the cards are written out before
            // the listing.
            if (!file.open(QIODevice::WriteOnly) || file.write(card) != card.size())
                qFatal("cannot write %s", qPrintable(file.fileName()));
        }
    } else {
        Database db(n);
        syncOnce(db, book);
    }
    sync::CardDavClient warm(account());
    // Radicale reads and parses every card of a fresh folder at this first listing.
    warm.setTimeout(std::chrono::minutes(20));
    // Without a token the server reports the whole book. A wrong count stops the program, because
    // the times and counts taken on this book would not belong to n cards.
    if (warm.changesSince(book, {}).changed.size() != n)
        qFatal("the filled book has not %d cards", n);
    return book;
}

// Filled once per size and server, downloaded again and again.
QUrl filledBook(int n) {
    static std::map<std::pair<Kind, int>, QUrl> books;
    // An empty URL marks an entry that is not filled yet. The book is shared between cases and
    // iterations, so a case that changes cards must take a book of its own from fillBook.
    QUrl& book = books[{g_kind, n}];
    if (book.isEmpty())
        book = fillBook(n);
    return book;
}

// The book is filled before the loop, at the first use of its size. The database is new in each
// iteration; with the one from the round before, the sync would have nothing left to download.
void BM_Sync_FirstDownload(benchmark::State& state, Kind kind) {
    g_kind = kind;
    const QUrl book = filledBook(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        Database db(0);
        state.ResumeTiming();
        const sync::SyncResult r = syncOnce(db, book);
        benchmark::DoNotOptimize(r.fetched);
    }
}

void BM_Floor_FirstDownload(benchmark::State& state, Kind kind) {
    g_kind = kind;
    const QUrl book = filledBook(int(state.range(0)));
    sync::CardDavClient lister(account());
    lister.setTimeout(std::chrono::minutes(20));  // radicale lists a big book slowly
    QStringList hrefs;
    // The hrefs are collected before the clock runs. The listing inside the loop is sent and
    // received but not parsed, so the floor pays for requests and transfer alone.
    for (const sync::Listing& l : lister.list(book)) hrefs += l.href;
    for (auto _ : state) {
        QNetworkAccessManager manager;
        send(manager, "PROPFIND", book,
             "<propfind xmlns='DAV:'><prop><sync-token/></prop></propfind>",
             {{"Depth", "0"}, {"Content-Type", "application/xml"}});
        send(manager, "REPORT", book,
             "<sync-collection xmlns='DAV:'><sync-token/><sync-level>1</sync-level><prop>"
             "<getetag/></prop></sync-collection>",
             {{"Content-Type", "application/xml"}});
        // Uses the client's own batch size, so that the cards are asked for in groups of the same
        // size. mid() stops at the end of the list, so the last batch may be shorter. The number
        // of these requests is the number of cards divided by the batch size, rounded up.
        for (qsizetype at = 0; at < hrefs.size(); at += sync::CardDavClient::kMultigetBatch) {
            QByteArray body =
                "<C:addressbook-multiget xmlns:D='DAV:' "
                "xmlns:C='urn:ietf:params:xml:ns:carddav'><D:prop><D:getetag/>"
                "<C:address-data/></D:prop>";
            for (const QString& h : hrefs.mid(at, sync::CardDavClient::kMultigetBatch)) {
                body += "<D:href>" + h.toUtf8() + "</D:href>";
            }
            body += "</C:addressbook-multiget>";
            benchmark::DoNotOptimize(send(manager, "REPORT", book, body,
                                          {{"Depth", "1"}, {"Content-Type", "application/xml"}}));
        }
    }
}

// The ToDo list: n lines as the window writes them, and the tasks the engine would make of them.
QStringList todoLines(int n) {
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << QStringLiteral("%1;Aufgabe Nummer %2;%3")
                     .arg(QDate(2027, 1, 1).addDays(i % 700).toString(QStringLiteral("yyyy.MM.dd")))
                     .arg(i)
                     .arg(i % 3 == 0 ? QStringLiteral("true") : QStringLiteral("false"));
    // The date stands first, as year, month and day, so sorting as text gives date order. Within
    // one date the numbers sort as text too: 0, 1400, 700.
    lines.sort();
    return lines;
}

QList<QByteArray> todoTasks(int n) {
    QList<QByteArray> tasks;
    for (const QString& l : todoLines(n))
        tasks << ical::write(
            todo::tasks::newTask(*todo::tasks::parseLine(l), todo::tasks::Context::system()));
    return tasks;
}

// The list file in a temporary folder of its own, which also takes the conflicts path of the sync.
// With n = 0 the file exists but is empty, the receiving side of a download. Lines are written in
// Latin-1 and end in CR LF.
struct TodoFolder {
    QTemporaryDir dir;
    QString todo() const { return dir.path() + QStringLiteral("/todo"); }
    explicit TodoFolder(int n) {
        QFile f(todo());
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(f.fileName()));
        for (const QString& l : todoLines(n)) f.write(l.toLatin1() + "\r\n");
    }
};

// homes() is read after discover, which has to ask the server first; the new list goes into the
// first home. As with freshBook, a call without a name gets a new one.
QUrl freshTaskList(const QString& name = freshName()) {
    sync::CardDavClient client(account());
    client.discover(sync::CollectionKind::TaskList);
    if (client.homes().isEmpty())
        qFatal("the server names no calendar home");
    return client.makeTaskList(client.homes().first(), name, name);
}

// Unlike syncOnce this writes the request count without a test, so `requests` must point to an
// int. The client is told of the task list before the engine gets to use it.
sync::TaskSyncResult syncTasksOnce(const TodoFolder& f, const QUrl& list, int* requests) {
    sync::CardDavClient client(account());
    client.setTimeout(std::chrono::minutes(20));
    client.useTaskList(list);
    sync::TaskSyncEngine engine(client, list, f.todo(),
                                sync::TaskSyncEngine::statePathIn(f.dir.path()),
                                f.dir.path() + QStringLiteral("/konflikte"));
    const sync::TaskSyncResult r = engine.run();
    *requests = client.requestCount();
    return r;
}

void BM_Tasks_FirstUpload(benchmark::State& state, Kind kind) {
    g_kind = kind;
    int requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TodoFolder f(int(state.range(0)));
        const QUrl list = freshTaskList();
        state.ResumeTiming();
        const sync::TaskSyncResult r = syncTasksOnce(f, list, &requests);
        // A sync that stopped early would look like a fast one, so a wrong number of tasks ends
        // the program instead of giving a time.
        if (r.sent != state.range(0))
            qFatal("%d of %d tasks sent", r.sent, int(state.range(0)));
    }
    state.counters["requests"] = requests;
}

// Sent with Depth 1, so that the answer covers the members of the list: one etag and content type
// for each.
const QByteArray kListingBody =
    "<propfind xmlns='DAV:'><prop><getetag/><getcontenttype/></prop></propfind>";
// Sent with Depth 0, so that the answer is about the list itself. It asks for two marks of change
// at once; a PROPFIND answers for each property separately, so a server that knows only one can
// still give that one.
const QByteArray kStateBody =
    "<propfind xmlns='DAV:' xmlns:CS='http://calendarserver.org/ns/'><prop><sync-token/>"
    "<CS:getctag/></prop></propfind>";

// The tasks are written before the loop. The counter can be set against that of
// BM_Tasks_FirstUpload: 1000 tasks make 1003 requests here, two before the PUTs and one after
// them.
void BM_TasksFloor_FirstUpload(benchmark::State& state, Kind kind) {
    g_kind = kind;
    const QList<QByteArray> tasks = todoTasks(int(state.range(0)));
    int requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QUrl list = freshTaskList();
        QNetworkAccessManager manager;
        // Set back in each iteration, so the counter shows one upload and not the sum of several.
        requests = 0;
        state.ResumeTiming();
        // The list's state, its listing, a PUT per task, the state once more.
        send(manager, "PROPFIND", list, kStateBody,
             {{"Depth", "0"}, {"Content-Type", "application/xml"}});
        send(manager, "PROPFIND", list, kListingBody,
             {{"Depth", "1"}, {"Content-Type", "application/xml"}});
        requests += 2;
        int i = 0;
        for (const QByteArray& task : tasks) {
            send(manager, "PUT", list.resolved(QUrl(QString::number(i++) + ".ics")), task,
                 {{"If-None-Match", "*"}, {"Content-Type", "text/calendar; charset=utf-8"}});
            ++requests;
        }
        send(manager, "PROPFIND", list, kStateBody,
             {{"Depth", "0"}, {"Content-Type", "application/xml"}});
        ++requests;
    }
    state.counters["requests"] = requests;
}

// A task list of n tasks written straight into radicale's storage folder (as fillBook does),
// listed once so that radicale has read them before anything is timed.
QUrl filledTaskList(int n) {
    // The key is the count alone, without the kind of server, and the path below follows
    // radicale's storage layout. A case that calls this must therefore run with g_kind set to
    // Radicale.
    static std::map<int, QUrl> lists;
    QUrl& list = lists[n];
    if (!list.isEmpty())
        return list;
    const QString name = freshName();
    // Stored in the map at once, as `list` is a reference into it; the next call with this n
    // returns before the filling.
    list = freshTaskList(name);
    const QString folder =
        server().storage() + QStringLiteral("/collection-root/%1/%2/").arg(server().user(), name);
    int i = 0;
    for (const QByteArray& task : todoTasks(n)) {
        QFile file(folder + QString::number(i++) + QStringLiteral(".ics"));
        if (!file.open(QIODevice::WriteOnly) || file.write(task) != task.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
    }
    sync::CardDavClient warm(account());
    warm.setTimeout(std::chrono::minutes(20));
    warm.useTaskList(list);
    // The listing makes radicale read the files, and its size shows whether each one was taken as
    // a task.
    if (warm.list(list).size() != n)
        qFatal("the filled task list has not %d tasks", n);
    return list;
}

void BM_Tasks_FirstDownload(benchmark::State& state, Kind kind) {
    g_kind = kind;
    const QUrl list = filledTaskList(int(state.range(0)));
    int requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // An empty list file and no sync state from an earlier round, so that each iteration
        // fetches the whole list.
        TodoFolder f(0);
        state.ResumeTiming();
        const sync::TaskSyncResult r = syncTasksOnce(f, list, &requests);
        if (r.fetched != state.range(0))
            qFatal("%d of %d tasks fetched", r.fetched, int(state.range(0)));
    }
    state.counters["requests"] = requests;
}

void BM_TasksFloor_FirstDownload(benchmark::State& state, Kind kind) {
    g_kind = kind;
    const QUrl list = filledTaskList(int(state.range(0)));
    sync::CardDavClient lister(account());
    lister.setTimeout(std::chrono::minutes(20));
    lister.useTaskList(list);
    QStringList hrefs;
    // As in the floor for the cards, the hrefs come from a listing outside the timed loop, and the
    // timed one is not parsed.
    for (const sync::Listing& l : lister.list(list)) hrefs += l.href;
    int requests = 0;
    for (auto _ : state) {
        QNetworkAccessManager manager;
        requests = 0;
        send(manager, "PROPFIND", list, kStateBody,
             {{"Depth", "0"}, {"Content-Type", "application/xml"}});
        send(manager, "PROPFIND", list, kListingBody,
             {{"Depth", "1"}, {"Content-Type", "application/xml"}});
        // The two requests above are counted here and each batch below adds one, so the total is 2
        // plus the number of tasks divided by the batch size, rounded up.
        requests += 2;
        for (qsizetype at = 0; at < hrefs.size(); at += sync::CardDavClient::kMultigetBatch) {
            QByteArray body =
                "<C:calendar-multiget xmlns:D='DAV:' "
                "xmlns:C='urn:ietf:params:xml:ns:caldav'><D:prop><D:getetag/>"
                "<C:calendar-data/></D:prop>";
            for (const QString& h : hrefs.mid(at, sync::CardDavClient::kMultigetBatch))
                body += "<D:href>" + h.toUtf8() + "</D:href>";
            body += "</C:calendar-multiget>";
            benchmark::DoNotOptimize(send(manager, "REPORT", list, body,
                                          {{"Depth", "1"}, {"Content-Type", "application/xml"}}));
            ++requests;
        }
    }
    state.counters["requests"] = requests;
}

// Requests of a sync with nothing changed and with one card changed on either side.
void BM_Sync_Requests(benchmark::State& state, Kind kind) {
    g_kind = kind;
    const int n = int(state.range(0));
    // Two devices that downloaded the same book (its own: the cases change it).
    const QUrl book = fillBook(n);
    Database a(0);
    Database b(0);
    syncOnce(a, book);
    syncOnce(b, book);
    // Each holds the count of the last iteration. The order inside the loop gives them their
    // meaning: first `a` syncs with nothing new, then it uploads one change, then `b` fetches that
    // change.
    int idle = 0, local = 0, remote = 0;
    for (auto _ : state) {
        syncOnce(a, book, &idle);
        state.PauseTiming();
        {
            // The block closes this connection before the next sync opens its own on the same
            // file.
            db::Connection c;
            c.Open(a.path());
            db::Connection& cc = c;
            const QList<syncstore::StoredContact> all = syncstore::contacts(cc);
            clContact changed = all.first().contact;
            // A new UUID as the city makes the contact differ from what an earlier round stored,
            // so there is a real change to send in each one.
            changed.setCity(QUuid::createUuid().toString());
            syncstore::updateContactIf(cc, all.first(), changed, all.first().categoryOid);
        }
        state.ResumeTiming();
        syncOnce(a, book, &local);
        // Must follow the sync of `a`, whose upload is the one card that `b` finds changed. `b`
        // has no change of its own to send, so the next round starts with `a` up to date.
        syncOnce(b, book, &remote);
    }
    state.counters["requests_idle"] = idle;
    state.counters["requests_one_local"] = local;
    state.counters["requests_one_remote"] = remote;
}

// Puts the switch in front that makes main hand the process to runSyncChild.
ChildCost runChild(const QStringList& arguments) {
    return runChildProcess(QStringList{"--sync-child"} + arguments);
}

// childCase reads these by position, as its arguments 1 to 4 after the name of the case, so the
// order must change in both places together.
QStringList serverArguments(const QUrl& book) {
    return {server().url().toString(), book.toString(), server().user(), server().password()};
}

ChildCost syncChild(const Database& db, const QUrl& book) {
    return runChild(QStringList{"sync"} + serverArguments(book) + QStringList{db.path()});
}

// Opens the file anew at each call, so it sees what a child process has committed by then. A
// database without a stored token gives an empty one.
QByteArray storedToken(const Database& db) {
    db::Connection c;
    c.Open(db.path());
    return syncstore::state(c, QStringLiteral("token")).value_or(QByteArray());
}

// Medians over the iterations, engine and floor side by side.
struct Costs {
    QList<double> wall, cpu, peak;
    void add(const ChildCost& c) {
        wall += c.wall;
        cpu += c.cpu;
        peak += c.peakMiB;
    }
    // Takes the list by value, so sorting leaves the caller's order alone. With five runs it is
    // the third smallest; with an even number it is the upper of the two in the middle: 1, 2, 3, 4
    // gives 3. An empty list gives 0.
    static double median(QList<double> v) {
        if (v.isEmpty())
            return 0;
        std::sort(v.begin(), v.end());
        return v.at(v.size() / 2);
    }
    // The three medians are taken separately, so the wall time and the CPU time shown may come
    // from different runs. The prefix keeps several sets apart in one case.
    void report(benchmark::State& state, const std::string& prefix) const {
        state.counters[prefix + "wall_s"] = median(wall);
        state.counters[prefix + "cpu_s"] = median(cpu);
        state.counters[prefix + "peak_MiB"] = median(peak);
    }
};

// A macro because the return has to leave the benchmark function itself. It needs a variable named
// `state` in scope, and the message names the variable that held the failed cost.
#define CHECK_CHILD(cost)                                      \
    if (!(cost).ok) {                                          \
        state.SkipWithError("a child process failed: " #cost); \
        return;                                                \
    }

// A sync with nothing changed on either side, and its floor: the same one request.
void BM_Sync_NothingChanged(benchmark::State& state, Kind kind) {
    g_kind = kind;
    const int n = int(state.range(0));
    const QUrl book = fillBook(n);
    Database a(0);
    // Brings `a` level with the book before the loop, so the children measured below find nothing
    // to transfer.
    syncOnce(a, book);
    syncOnce(a, book);
    Costs engine, floor;
    for (auto _ : state) {
        const ChildCost e = syncChild(a, book);
        CHECK_CHILD(e);
        // The token is read after the engine's child has ended, so the floor asks for changes
        // since the state that this sync left behind.
        const ChildCost f = runChild(QStringList{"floor-idle"} + serverArguments(book) +
                                     QStringList{QString::fromUtf8(storedToken(a))});
        CHECK_CHILD(f);
        engine.add(e);
        floor.add(f);
        // Only the engine's wall time becomes the time of the case; the floor shows up in the
        // counters alone.
        state.SetIterationTime(e.wall);
    }
    engine.report(state, "");
    floor.report(state, "floor_");
}

// One contact changed here, then one card changed there (by the floor, which sends what the
// engine sends for one change here: the changes, one PUT, the changes again).
void BM_Sync_OneChange(benchmark::State& state, Kind kind) {
    g_kind = kind;
    const int n = int(state.range(0));
    const QUrl book = fillBook(n);
    Database a(0);
    syncOnce(a, book);
    syncOnce(a, book);
    sync::CardDavClient client(account());
    client.setTimeout(std::chrono::minutes(20));
    // One card of the book, picked once; the floor changes this same card in each iteration.
    const QString someHref = client.changesSince(book, {}).changed.last().href;
    QTemporaryDir cardDir;
    const QString cardFile = cardDir.filePath("card.vcf");
    Costs here, there, floor;
    for (auto _ : state) {
        state.PauseTiming();
        {
            db::Connection c;
            c.Open(a.path());
            // Changes the contact with the lowest oid, in SQL and past the store's own functions.
            // The UUID makes the city new each time, so the following sync has one contact to
            // send.
            db::Command update(c, QStringLiteral("update contacts set city=? where contact_oid="
                                                 "(select min(contact_oid) from contacts)"));
            update.addParameter(QUuid::createUuid().toString());
            update.Execute();
        }
        state.ResumeTiming();
        const ChildCost e = syncChild(a, book);
        CHECK_CHILD(e);
        state.PauseTiming();
        // The card the floor changes: as it is there now, with a new note.
        const QList<sync::Resource> now = client.multiget(book, {someHref});
        QByteArray card = now.first().card;
        // The note goes in just before the closing line, so the rest of the card stays as the
        // server gave it. Its UUID makes the card differ from that of the last round.
        card.replace("END:VCARD", "NOTE:" + QUuid::createUuid().toByteArray() + "\r\nEND:VCARD");
        {
            QFile f(cardFile);
            if (!f.open(QIODevice::WriteOnly) || f.write(card) != card.size())
                qFatal("cannot write %s", qPrintable(cardFile));
        }
        state.ResumeTiming();
        // Token, href, etag and file are arguments 5 to 8 in childCase, which checks for exactly
        // nine in all.
        const ChildCost f = runChild(QStringList{"floor-one"} + serverArguments(book) +
                                     QStringList{QString::fromUtf8(storedToken(a)), someHref,
                                                 QString::fromUtf8(now.first().etag), cardFile});
        CHECK_CHILD(f);
        // The floor's PUT is the change that `a` has not seen yet, so this run measures fetching
        // one card.
        const ChildCost r = syncChild(a, book);
        CHECK_CHILD(r);
        here.add(e);
        floor.add(f);
        there.add(r);
        state.SetIterationTime(e.wall);
    }
    here.report(state, "here_");
    there.report(state, "there_");
    floor.report(state, "floor_");
}

// The first download into an empty database, and its floor: the listing, then the cards in
// batches, with nothing kept.
void BM_Sync_FirstDownloadPeak(benchmark::State& state, Kind kind) {
    g_kind = kind;
    const QUrl book = filledBook(int(state.range(0)));
    Costs engine, floor;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a database without cards; otherwise the engine's child would have
        // nothing to fetch while the floor downloads the book again.
        Database db(0);
        state.ResumeTiming();
        const ChildCost e = syncChild(db, book);
        CHECK_CHILD(e);
        const ChildCost f = runChild(QStringList{"floor-download"} + serverArguments(book));
        CHECK_CHILD(f);
        engine.add(e);
        floor.add(f);
        state.SetIterationTime(e.wall);
    }
    engine.report(state, "");
    floor.report(state, "floor_");
}

// The longest time the sync holds the write lock: a second connection tries to write every
// millisecond and notes how long it was kept out.
class LockProbe {
public:
    explicit LockProbe(const QString& path) : m_thread([this, path] { run(path); }) {}
    ~LockProbe() { stop(); }
    // Can be called more than once: the thread is joined the first time, and the destructor's call
    // then finds nothing to join. m_longest is a plain double that the thread writes, so it is
    // read only after the join.
    double stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_longest;
    }

private:
    void run(const QString& path) {
        try {
            db::Connection c;
            c.Open(path);
            // With no wait, an attempt fails at once while the sync holds the lock. A busy timeout
            // would hide short locks inside SQLite's own waiting.
            c.setBusyTimeout(0);
            // The start of the first failed attempt of a series, empty while the probe gets in.
            // With failures at 10, 11 and 12 ms and success at 13 ms, the series counts as 3 ms.
            // The pause between attempts makes the result accurate to about a millisecond.
            std::optional<std::chrono::steady_clock::time_point> outSince;
            while (!m_stop) {
                const auto now = std::chrono::steady_clock::now();
                bool in = false;
                try {
                    // Takes the write lock right away; a plain begin would wait for the first
                    // write and so test nothing.
                    db::Command(c, QStringLiteral("begin immediate")).Execute();
                    in = true;
                    db::Command(c, QStringLiteral("commit")).Execute();
                } catch (const db::Error&) {
                    // After a failed begin there is no transaction to undo. If only the commit
                    // failed, the transaction is still open and would itself keep the sync out.
                    if (in)
                        db::Command(c, QStringLiteral("rollback")).Execute();
                }
                if (in && outSince) {
                    m_longest = std::max(
                        m_longest,
                        std::chrono::duration<double, std::milli>(now - *outSince).count());
                    outSince.reset();
                } else if (!in && !outSince) {
                    outSince = now;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } catch (const db::Error& e) {
            // An exception that left the thread function would end the whole program, so a probe
            // that cannot open or use the database reports -1 instead.
            qWarning("lock probe: %s", qPrintable(e.message()));
            m_longest = -1;
        }
    }

    std::atomic<bool> m_stop{false};
    double m_longest = 0;
    // Declared last because members are initialized in this order: the thread starts in the
    // constructor and uses m_stop and m_longest from its first moment.
    std::thread m_thread;
};

void BM_Sync_LongestLock_FirstUpload(benchmark::State& state, Kind kind) {
    g_kind = kind;
    QList<double> longest;
    for (auto _ : state) {
        state.PauseTiming();
        Database db(int(state.range(0)));
        const QUrl book = freshBook();
        state.ResumeTiming();
        // Declared after `db`, so it is destroyed first and its thread is done with the file
        // before the temporary folder goes.
        LockProbe probe(db.path());
        try {
            syncOnce(db, book);
        } catch (const std::exception& e) {
            // Joins the thread before the case is given up; the value measured up to a failed sync
            // is dropped.
            probe.stop();
            state.SkipWithError(e.what());
            return;
        }
        longest += probe.stop();
    }
    state.counters["longest_lock_ms"] = Costs::median(longest);
}

// The same for a full database against an empty book, at sizes whose upload would take hours:
// the sync runs in a child that is killed after the naming of every contact and the first
// uploads.
void BM_Sync_LongestLock_FirstUploadStart(benchmark::State& state, Kind kind) {
    g_kind = kind;
    QList<double> longest;
    for (auto _ : state) {
        state.PauseTiming();
        Database db(int(state.range(0)));
        const QUrl book = freshBook();
        state.ResumeTiming();
        LockProbe probe(db.path());
        // Calls runChildProcess directly because runChild takes no time limit. The child gets
        // 20000 ms, that is 20 seconds, and its cost is ignored: a killed child has no peak line
        // and never counts as ok.
        runChildProcess(
            QStringList{"--sync-child", "sync"} + serverArguments(book) + QStringList{db.path()},
            20000);
        longest += probe.stop();
    }
    state.counters["longest_lock_ms"] = Costs::median(longest);
}

void BM_Sync_LongestLock_FirstDownload(benchmark::State& state, Kind kind) {
    g_kind = kind;
    // Filled before a probe exists, so filling the book cannot show up as a lock.
    const QUrl book = filledBook(int(state.range(0)));
    QList<double> longest;
    for (auto _ : state) {
        state.PauseTiming();
        Database db(0);
        state.ResumeTiming();
        LockProbe probe(db.path());
        try {
            syncOnce(db, book);
        } catch (const std::exception& e) {
            probe.stop();
            state.SkipWithError(e.what());
            return;
        }
        longest += probe.stop();
    }
    state.counters["longest_lock_ms"] = Costs::median(longest);
}

}  // namespace

// The child processes of the cases above: one sync, or one floor.
static int childCase(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Drops the program and "--sync-child"; what is left is the case, the server, the book, the
    // user and the password, then the extras of the case. Status 0 means done, 2 means arguments
    // that do not fit or a card file that cannot be opened, 3 a failed request.
    const QStringList args = app.arguments().mid(2);
    if (args.size() < 5)
        return 2;
    const QString what = args.at(0);
    const QUrl serverUrl(args.at(1));
    const QUrl book(args.at(2));
    const QString user = args.at(3);
    const QString password = args.at(4);
    if (what == "sync") {
        sync::CardDavClient client({serverUrl, user, password, false});
        client.setTimeout(std::chrono::minutes(20));
        db::Connection c;
        c.Open(args.at(5));
        // The same path that syncOnce uses: "konflikte" beside the database file.
        sync::SyncEngine engine(c, client, book, QFileInfo(args.at(5)).path() + "/konflikte");
        engine.run();
        return 0;
    }
    // One manager for the whole child, so that its requests can share a connection.
    QNetworkAccessManager manager;
    const QByteArray auth = "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
    const auto request = [&](const QByteArray& verb, const QUrl& url, const QByteArray& body,
                             const QList<std::pair<QByteArray, QByteArray>>& headers) {
        QNetworkRequest r(url);
        r.setRawHeader("Authorization", auth);
        // 20 * 60 * 1000 ms is 20 minutes, the same patience the engine's client gets above.
        r.setTransferTimeout(20 * 60 * 1000);
        for (const auto& h : headers) r.setRawHeader(h.first, h.second);
        QNetworkReply* reply = manager.sendCustomRequest(r, verb, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        QByteArray answer = reply->readAll();
        // Must be read while the reply is still there; deleteLater only marks it for the event
        // loop.
        const bool ok = reply->error() == QNetworkReply::NoError;
        reply->deleteLater();
        // Leaves without returning to runSyncChild, so no peak line is printed. The parent sees
        // the status 3, `ok` stays false, and CHECK_CHILD skips the case.
        if (!ok)
            std::exit(3);
        return answer;
    };
    // Asks for what has changed since the token; with an empty one the server lists the whole
    // book, which is what the floor's download needs.
    const auto changes = [&](const QByteArray& token) {
        return request("REPORT", book,
                       "<?xml version='1.0' encoding='UTF-8'?><sync-collection xmlns='DAV:'>"
                       "<sync-token>" +
                           token +
                           "</sync-token><sync-level>1</sync-level><prop><getetag/></prop>"
                           "</sync-collection>",
                       {{"Depth", "0"}, {"Content-Type", "application/xml; charset=utf-8"}});
    };
    if (what == "floor-idle" && args.size() == 6) {
        changes(args.at(5).toUtf8());
        return 0;
    }
    if (what == "floor-one" && args.size() == 9) {
        QFile file(args.at(8));
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        changes(args.at(5).toUtf8());
        request("PUT", book.resolved(QUrl(args.at(6))), file.readAll(),
                {{"If-Match", args.at(7).toUtf8()}, {"Content-Type", "text/vcard; charset=utf-8"}});
        // Sends the same token as the first report, so the answer now includes the card just put.
        // The engine's second report is matched in number, not in its token.
        changes(args.at(5).toUtf8());
        return 0;
    }
    if (what == "floor-download") {
        request("PROPFIND", book, "<propfind xmlns='DAV:'><prop><sync-token/></prop></propfind>",
                {{"Depth", "0"}, {"Content-Type", "application/xml"}});
        QStringList hrefs;
        {
            // The reader and the listing it holds are gone at the end of this block, so the
            // batches that follow do not add to them in the peak. The name is compared without its
            // prefix, so an href counts whichever prefix the server uses.
            QXmlStreamReader xml(changes(QByteArray()));
            while (!xml.atEnd()) {
                if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"href")
                    hrefs += xml.readElementText();
            }
        }
        for (qsizetype at = 0; at < hrefs.size(); at += sync::CardDavClient::kMultigetBatch) {
            QByteArray body =
                "<C:addressbook-multiget xmlns:D='DAV:' "
                "xmlns:C='urn:ietf:params:xml:ns:carddav'><D:prop><D:getetag/>"
                "<C:address-data/></D:prop>";
            for (const QString& h : hrefs.mid(at, sync::CardDavClient::kMultigetBatch)) {
                // Only the hrefs of card files are asked for; others in the listing are passed
                // over, so a batch may carry fewer than the full number.
                if (h.endsWith(QLatin1String(".vcf")))
                    body += "<D:href>" + h.toUtf8() + "</D:href>";
            }
            body += "</C:addressbook-multiget>";
            // The answer is dropped at once, so the floor holds the cards of one batch at a time.
            request("REPORT", book, body, {{"Depth", "1"}, {"Content-Type", "application/xml"}});
        }
        return 0;
    }
    return 2;
}

int runSyncChild(int argc, char** argv) {
    // The kernel keeps the highest value reached, so reading it after childCase has released its
    // objects still gives the true peak. The line is printed for a non-zero status as well; the
    // parent then goes by the status.
    const int code = childCase(argc, argv);
    reportPeakMemory();
    return code;
}

// Radicale takes about 20 PUTs a second at first and 6 at 25000 cards, xandikos 40 falling to
// 11 at 2000: an upload of 32767 cards would take hours, so the uploads stop short of it.
#define SYNC_BENCH(name, server, ...) \
    BENCHMARK_CAPTURE(name, server, Kind::server)->__VA_ARGS__->Iterations(1)->UseRealTime()

// Each line registers a case for one kind of server, which the case receives as `kind`. One
// iteration per size keeps the slow uploads bearable, and real time is measured because most of
// the work is waiting for the server, another process.
SYNC_BENCH(BM_Sync_FirstUpload, Radicale, Arg(1000)->Arg(4000)->Unit(benchmark::kSecond));
SYNC_BENCH(BM_Floor_FirstUpload, Radicale, Arg(1000)->Arg(4000)->Unit(benchmark::kSecond));
SYNC_BENCH(BM_Sync_FirstUpload, Xandikos, Arg(1000)->Unit(benchmark::kSecond));
SYNC_BENCH(BM_Floor_FirstUpload, Xandikos, Arg(1000)->Unit(benchmark::kSecond));
SYNC_BENCH(BM_Sync_FirstDownload, Radicale, Arg(1000)->Arg(32767)->Unit(benchmark::kSecond));
SYNC_BENCH(BM_Floor_FirstDownload, Radicale, Arg(1000)->Arg(32767)->Unit(benchmark::kSecond));
SYNC_BENCH(BM_Sync_FirstDownload, Xandikos, Arg(1000)->Unit(benchmark::kSecond));
SYNC_BENCH(BM_Floor_FirstDownload, Xandikos, Arg(1000)->Unit(benchmark::kSecond));
SYNC_BENCH(BM_Sync_Requests, Radicale, Arg(1000)->Arg(32767)->Unit(benchmark::kMillisecond));
SYNC_BENCH(BM_Sync_Requests, Xandikos, Arg(1000)->Unit(benchmark::kMillisecond));
// The ToDo list, up against a fresh task list and down from one filled in radicale's folder.
SYNC_BENCH(BM_Tasks_FirstUpload, Radicale, Arg(1000)->Arg(2000)->Unit(benchmark::kSecond));
SYNC_BENCH(BM_TasksFloor_FirstUpload, Radicale, Arg(1000)->Arg(2000)->Unit(benchmark::kSecond));
SYNC_BENCH(BM_Tasks_FirstDownload, Radicale, Arg(1000)->Arg(32000)->Unit(benchmark::kSecond));
SYNC_BENCH(BM_TasksFloor_FirstDownload, Radicale, Arg(1000)->Arg(32000)->Unit(benchmark::kSecond));

// For cases that time a child: the wall time comes from SetIterationTime, so the parent's own work
// between the children does not count. The number of iterations is left to each line, as the
// medians need several.
#define SYNC_CHILD_BENCH(name, server, ...)       \
    BENCHMARK_CAPTURE(name, server, Kind::server) \
        ->__VA_ARGS__->UseManualTime()            \
        ->Unit(benchmark::kSecond)
SYNC_CHILD_BENCH(BM_Sync_NothingChanged, Radicale, Arg(8000)->Arg(32767)->Iterations(5));
SYNC_CHILD_BENCH(BM_Sync_OneChange, Radicale, Arg(8000)->Arg(32767)->Iterations(5));
SYNC_CHILD_BENCH(BM_Sync_FirstDownloadPeak, Radicale, Arg(8000)->Arg(32767)->Iterations(3));
// The result of the lock cases is the counter longest_lock_ms, not the time. With the single
// iteration of SYNC_BENCH the median is that one value.
SYNC_BENCH(BM_Sync_LongestLock_FirstUpload, Radicale, Arg(1000)->Unit(benchmark::kSecond));
SYNC_BENCH(BM_Sync_LongestLock_FirstUploadStart, Radicale, Arg(32767)->Unit(benchmark::kSecond));
SYNC_BENCH(BM_Sync_LongestLock_FirstDownload, Radicale,
           Arg(8000)->Arg(32767)->Unit(benchmark::kSecond));
