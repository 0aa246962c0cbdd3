// The sync against a real radicale on 127.0.0.1: the first upload and the first download of
// a whole database, each against a floor that sends the same requests with plain Qt Network
// on one connection; and the requests of a sync with nothing or one card changed.

#include "DatabaseMaker.h"
#include "contacts/store/SyncStore.h"
#include "contacts/vcard/VcardContacts.h"
#include "contacts/vcard/VcardMerge.h"
#include "platform/db/Connection.h"
#include "support/DavServer.h"
#include "sync/CardDavClient.h"
#include "sync/SyncEngine.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace {

testing::DavServer& server() {
    static std::unique_ptr<testing::DavServer> s = [] {
        auto made = std::make_unique<testing::DavServer>(testing::DavServer::Radicale);
        QString error;
        if (!made->start(&error))
            qFatal("%s", qPrintable(error));
        return made;
    }();
    return *s;
}

QUrl freshBook() {
    const QString name = QUuid::createUuid().toString(QUuid::Id128);
    return server().makeAddressBook(name, name);
}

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
    const QByteArray auth =
        "Basic " + (server().user() + QLatin1Char(':') + server().password()).toUtf8().toBase64();
    request.setRawHeader("Authorization", auth);
    for (const auto& h : headers) request.setRawHeader(h.first, h.second);
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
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
            static const clContact::Text texts[vcard::kRowFieldCount] = {
                clContact::Firstname, clContact::Lastname, clContact::Street,   clContact::Zip,
                clContact::City,      clContact::Country,  clContact::Phone,    clContact::Handy,
                clContact::Fax,       clContact::Email,    clContact::Homepage, clContact::Icq,
                clContact::Aim,       clContact::Msn,      clContact::Yahoo,    clContact::Info,
                clContact::Birthdate, clContact::Category};
            vcard::rowField(row, f) = s.contact.text(texts[f]);
        }
        cards += vcard::newCard(row, QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    return cards;
}

void BM_Sync_FirstUpload(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Database db(int(state.range(0)));
        const QUrl book = freshBook();
        state.ResumeTiming();
        const sync::SyncResult r = syncOnce(db, book);
        benchmark::DoNotOptimize(r.sent);
    }
}

void BM_Floor_FirstUpload(benchmark::State& state) {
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
            send(manager, "PUT", book.resolved(QUrl(QString::number(i++) + ".vcf")), card,
                 {{"If-None-Match", "*"}, {"Content-Type", "text/vcard; charset=utf-8"}});
        }
        send(manager, "REPORT", book, report, {{"Content-Type", "application/xml"}});
    }
}

// A book filled once by another device, downloaded into an empty database.
QUrl filledBook(int n) {
    static QHash<int, QUrl> books;
    if (!books.contains(n)) {
        Database db(n);
        const QUrl book = freshBook();
        syncOnce(db, book);
        books.insert(n, book);
    }
    return books.value(n);
}

void BM_Sync_FirstDownload(benchmark::State& state) {
    const QUrl book = filledBook(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        Database db(0);
        state.ResumeTiming();
        const sync::SyncResult r = syncOnce(db, book);
        benchmark::DoNotOptimize(r.fetched);
    }
}

void BM_Floor_FirstDownload(benchmark::State& state) {
    const QUrl book = filledBook(int(state.range(0)));
    sync::CardDavClient lister(account());
    QStringList hrefs;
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

// Requests of a sync with nothing changed and with one card changed on either side.
void BM_Sync_Requests(benchmark::State& state) {
    const int n = int(state.range(0));
    Database a(n);
    Database b(0);
    const QUrl book = freshBook();
    syncOnce(a, book);
    syncOnce(b, book);
    syncOnce(a, book);
    int idle = 0, local = 0, remote = 0;
    for (auto _ : state) {
        syncOnce(a, book, &idle);
        state.PauseTiming();
        {
            db::Connection c;
            c.Open(a.path());
            db::Connection& cc = c;
            const QList<syncstore::StoredContact> all = syncstore::contacts(cc);
            clContact changed = all.first().contact;
            changed.setCity(QUuid::createUuid().toString());
            syncstore::updateContactIf(cc, all.first(), changed, all.first().categoryOid);
        }
        state.ResumeTiming();
        syncOnce(a, book, &local);
        syncOnce(b, book, &remote);
    }
    state.counters["requests_idle"] = idle;
    state.counters["requests_one_local"] = local;
    state.counters["requests_one_remote"] = remote;
}

}  // namespace

BENCHMARK(BM_Sync_FirstUpload)
    ->Arg(1000)
    ->Arg(32767)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_Floor_FirstUpload)
    ->Arg(1000)
    ->Arg(32767)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_Sync_FirstDownload)
    ->Arg(1000)
    ->Arg(32767)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_Floor_FirstDownload)
    ->Arg(1000)
    ->Arg(32767)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_Sync_Requests)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
