#include "support/DavServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "sync/CardDavClient.h"

#include <QSslConfiguration>
#include <QThread>
#include <QXmlStreamReader>
#include <QtTest>

#include <functional>
#include <memory>

using sync::Account;
using sync::CardDavClient;
using sync::DavError;
using testing::DavServer;

// Lets the error kind travel through QVariant, which addColumn and QFETCH need for the "expected"
// column of invalidToken.
Q_DECLARE_METATYPE(DavError::Kind)

namespace {

// The two-argument arg() fills both places in one pass, so a "%2" inside a uid would not be
// replaced in turn. The result is UTF-8, which the names with umlauts rely on.
QByteArray card(const QString& uid, const QString& name) {
    return QStringLiteral(
               "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%2;;;;\r\n"
               "EMAIL;TYPE=HOME:%1@example.org\r\nEND:VCARD\r\n")
        .arg(uid, name)
        .toUtf8();
}

// A server may store a card with other line ends and its properties in another order.
QList<QByteArray> lines(QByteArray text) {
    // The text is a copy, so replacing in it leaves the caller's card alone. Sorting keeps
    // duplicates: a property stored twice still makes two cards differ. The empty piece after the
    // last line end appears on both sides of a comparison and cancels out.
    QList<QByteArray> all = text.replace("\r\n", "\n").split('\n');
    std::sort(all.begin(), all.end());
    return all;
}

// The same without the version: a server offering vCard 4.0 serves a 3.0 card as 4.0 when
// asked for it.
QList<QByteArray> content(const QByteArray& text) {
    QList<QByteArray> all = lines(text);
    all.removeIf([](const QByteArray& line) { return line.startsWith("VERSION:"); });
    return all;
}

// Works on its own copy, so temporaries such as the keys of a hash, whose order is arbitrary, can
// be passed straight in.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// An href as the server means it: servers encode a name's characters differently (Cyrus
// sends '@' as it is, the others as %40).
QString decoded(const QString& href) {
    return QUrl::fromPercentEncoding(href.toUtf8());
}

QStringList hrefsOf(const QList<sync::Listing>& listing) {
    QStringList hrefs;
    for (const auto& l : listing) hrefs << decoded(l.href);
    return sorted(hrefs);
}

// The display name the server itself gives the collection (each server names the book it
// starts with in its own way).
QString displayNameOf(DavServer& server, const QUrl& collection) {
    QByteArray answer;
    server.request("PROPFIND", collection,
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\">"
                   "<D:prop><D:displayname/></D:prop></D:propfind>",
                   {{"Depth", "0"}}, &answer);
    QXmlStreamReader xml(answer);
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"displayname")
            return xml.readElementText();
    return {};
}

}  // namespace

// The same scenarios against radicale, xandikos and Cyrus, each started once for the class on
// 127.0.0.1; every row works in an address book of its own.
class ServerTest : public QObject {
    Q_OBJECT

    static constexpr DavServer::Kind kKinds[] = {DavServer::Radicale, DavServer::Xandikos,
                                                 DavServer::Cyrus};
    std::unique_ptr<DavServer> m_servers[3];
    QUrl m_second[3];  // a second address book beside the one the server starts with
    // Counts over both servers and all tests, so no book name is used twice within a run.
    int m_books = 0;

    DavServer& server() {
        QFETCH(int, kind);
        return *m_servers[kind];
    }
    Account account(const QUrl& url, const QString& password = {}) {
        DavServer& s = server();
        return Account{url, s.user(), password.isEmpty() ? s.password() : password, false};
    }
    // A new, empty address book on the row's server.
    QUrl freshBook() {
        const QString name = QStringLiteral("buch%1").arg(++m_books);
        const QUrl url = server().makeAddressBook(name, name);
        if (url.isEmpty())
            qFatal("%s made no address book", server().name());
        return url;
    }
    static void serverRows() {
        QTest::addColumn<int>("kind");
        QTest::newRow("radicale") << int(DavServer::Radicale);
        QTest::newRow("xandikos") << int(DavServer::Xandikos);
        QTest::newRow("cyrus") << int(DavServer::Cyrus);
    }
    // Rows "server/case" for each server; `add` fills the row's other columns.
    static void serverRows(const QStringList& cases,
                           const std::function<void(QTestData&, const QString&)>& add) {
        for (const DavServer::Kind kind : kKinds)
            for (const QString& c : cases)
                add(QTest::addRow("%s/%s", DavServer::nameOf(kind), qPrintable(c)) << int(kind), c);
    }

private slots:
    void initTestCase() {
        for (const auto kind : kKinds) {
            auto s = std::make_unique<DavServer>(kind);
            QString error;
            QVERIFY2(s->start(&error), qPrintable(error));
            m_second[kind] =
                s->makeAddressBook(QStringLiteral("zweites"), QStringLiteral("Zweites Buch"));
            QVERIFY(!m_second[kind].isEmpty());
            m_servers[kind] = std::move(s);
        }
    }
    void cleanupTestCase() {
        for (auto& s : m_servers) s.reset();
    }

    // From the host, from the user's DAV root and from the address book itself.
    void discover_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("from");
        serverRows({"host", "root", "book"},
                   [](QTestData& row, const QString& from) { row << from; });
    }
    void discover() {
        QFETCH(QString, from);
        DavServer& s = server();
        const QUrl start = from == "host"   ? s.url()
                           : from == "root" ? s.principalUrl()
                                            : s.addressBookUrl();
        CardDavClient client(account(start));
        const QList<sync::AddressBook> books = client.discover();
        QStringList found;
        for (const auto& b : books) found << b.url.toString() + " " + b.displayName;
        found.sort();
        const QString main =
            s.addressBookUrl().toString() + " " + displayNameOf(s, s.addressBookUrl());
        QVERIFY(!main.endsWith(' '));
        if (from == "book") {
            QCOMPARE(found, QStringList{main});
        } else {
            QVERIFY2(found.contains(main), qPrintable(found.join(", ")));
            QVERIFY2(found.contains(m_second[s.kind()].toString() + " Zweites Buch"),
                     qPrintable(found.join(", ")));
        }
        QVERIFY2(client.requestCount() <= 4, qPrintable(QString::number(client.requestCount())));
    }

    // A vCard 4.0 card comes back as 4.0. Cyrus serves what the multiget asks for, 3.0 when it
    // names none: the client asks for 4.0 once the book's state said that it is offered.
    void cardVersionKept_data() { serverRows(); }
    void cardVersionKept() {
        const QUrl book = freshBook();
        CardDavClient client(account(book));
        const QString href = CardDavClient::hrefFor(book, "vier.vcf");
        const QByteArray sent =
            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:vier\r\nFN:Vera Vier\r\n"
            "N:Vier;Vera;;;\r\nBDAY:--0305\r\nEND:VCARD\r\n";
        client.create(href, sent);
        client.bookState(book);
        const QList<sync::Resource> got = client.multiget(book, {href});
        QCOMPARE(got.size(), 1);
        QCOMPARE(lines(got[0].card), lines(sent));
    }

    // Create, update and remove with the ETag rules, each one request.
    void cardLifecycle_data() { serverRows(); }
    void cardLifecycle() {
        const QUrl book = freshBook();
        CardDavClient client(account(book));
        const QString href = CardDavClient::hrefFor(book, QStringLiteral("a1.vcf"));
        const QByteArray first = card("a1", "Anna Alt");
        const QByteArray etag = client.create(href, first);
        QCOMPARE(client.requestCount(), 1);
        QVERIFY(!etag.isEmpty());

        // The listing must give the same ETag as create() did; otherwise a client would take its
        // own upload for a foreign change.
        auto listed = client.list(book);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].href, href);
        QCOMPARE(listed[0].etag, etag);

        // The retried upload of a card that arrived: found, never a second card.
        try {
            client.create(href, first);
            // Reached only if the call returned normally. QFAIL then records the failure and
            // leaves the test, so the catch below handles just the expected error.
            QFAIL("a second create of the same name passed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), DavError::Kind::Precondition);
            QCOMPARE(e.status(), 412);
        }

        const QByteArray changed = card("a1", "Anna Neu");
        // From here on `etag` is stale and `etag2` is current; the refused update and the refused
        // remove below both use the old one.
        const QByteArray etag2 = client.update(href, etag, changed);
        QVERIFY(!etag2.isEmpty());
        QVERIFY(etag2 != etag);
        try {
            client.update(href, etag, card("a1", "Anna Veraltet"));
            QFAIL("an update with a stale ETag passed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), DavError::Kind::Precondition);
        }
        // Reading the card back shows that the refused update wrote nothing: the text is still
        // "Anna Neu" and the ETag still etag2.
        const auto got = client.multiget(book, {href});
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].href, href);
        QCOMPARE(got[0].etag, etag2);
        QCOMPARE(lines(got[0].card), lines(changed));

        try {
            client.remove(href, etag);
            QFAIL("a remove with a stale ETag passed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), DavError::Kind::Precondition);
        }
        // The card must have survived the refused remove.
        QCOMPARE(client.list(book).size(), 1);
        const int before = client.requestCount();
        client.remove(href, etag2);
        client.remove(href, etag2);  // already gone: no error
        // Both removes went to the server: the second is not answered from memory, and its outcome
        // is accepted without a further request.
        QCOMPARE(client.requestCount(), before + 2);
        QVERIFY(client.list(book).isEmpty());
    }

    // sync-collection from nothing and from a token: changed, removed, and the requests a
    // sync costs.
    void syncCollection_data() { serverRows(); }
    void syncCollection() {
        const QUrl book = freshBook();
        CardDavClient client(account(book));
        const std::optional<QByteArray> start = client.syncToken(book);
        QVERIFY(start.has_value());
        QVERIFY(!start->isEmpty());

        QHash<QString, QByteArray> etags;
        for (const char* uid : {"s1", "s2", "s3"}) {
            const QString href = CardDavClient::hrefFor(book, QString::fromLatin1(uid) + ".vcf");
            etags[href] = client.create(href, card(uid, uid));
        }
        int count = client.requestCount();
        const sync::Changes initial = client.changesSince(book, {});
        QCOMPARE(client.requestCount(), count + 1);
        QCOMPARE(hrefsOf(initial.changed), sorted(etags.keys()));
        for (const auto& l : initial.changed) QCOMPARE(l.etag, etags.value(l.href));
        QVERIFY(initial.removed.isEmpty());
        QVERIFY(!initial.token.isEmpty());

        const sync::Changes sinceStart = client.changesSince(book, *start);
        QCOMPARE(hrefsOf(sinceStart.changed), hrefsOf(initial.changed));

        // Nothing changed: one request, nothing in it.
        count = client.requestCount();
        const sync::Changes nothing = client.changesSince(book, initial.token);
        QCOMPARE(client.requestCount(), count + 1);
        QVERIFY(nothing.changed.isEmpty());
        QVERIFY(nothing.removed.isEmpty());

        const QString s1 = CardDavClient::hrefFor(book, "s1.vcf");
        const QString s2 = CardDavClient::hrefFor(book, "s2.vcf");
        const QByteArray newEtag = client.update(s1, etags[s1], card("s1", "Eins neu"));
        client.remove(s2, etags[s2]);

        // One changed card: the changes and that card alone, two requests.
        count = client.requestCount();
        const sync::Changes changes = client.changesSince(book, nothing.token);
        QCOMPARE(changes.changed.size(), 1);
        QCOMPARE(changes.changed[0].href, s1);
        QCOMPARE(changes.changed[0].etag, newEtag);
        QCOMPARE(changes.removed, QStringList{s2});
        const auto cards = client.multiget(book, {changes.changed[0].href});
        QCOMPARE(client.requestCount(), count + 2);
        QCOMPARE(cards.size(), 1);
        QCOMPARE(content(cards[0].card), content(card("s1", "Eins neu")));
        QVERIFY(changes.token != nothing.token);
    }

    // A token the server does not know. xandikos answers it with 500 (its store looks the
    // token up as a commit and fails), which the client can only report as a server error.
    void invalidToken_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<DavError::Kind>("expected");
        QTest::newRow("radicale") << int(DavServer::Radicale) << DavError::Kind::TokenInvalid;
        QTest::newRow("xandikos") << int(DavServer::Xandikos) << DavError::Kind::Server;
        QTest::newRow("cyrus") << int(DavServer::Cyrus) << DavError::Kind::TokenInvalid;
    }
    void invalidToken() {
        QFETCH(DavError::Kind, expected);
        const QUrl book = freshBook();
        CardDavClient client(account(book));
        const QByteArray token = *client.syncToken(book);
        // Same form as the server's tokens, unknown to it.
        QByteArray unknown = token;
        for (qsizetype i = unknown.size() - 8; i < unknown.size(); ++i)
            unknown[i] = unknown[i] == '0' ? '1' : '0';
        try {
            client.changesSince(book, unknown);
            QFAIL("an unknown token passed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), expected);
            QVERIFY2(e.message().startsWith("Der Server"), qPrintable(e.message()));
        }
    }

    // More hrefs than one request takes, names that need encoding, and hrefs the server
    // does not have.
    void multigetMany_data() { serverRows(); }
    void multigetMany() {
        const QUrl book = freshBook();
        CardDavClient client(account(book));
        QStringList hrefs;
        QHash<QString, QByteArray> sent;
        for (int i = 0; i < CardDavClient::kMultigetBatch + 20; ++i) {
            const QString name = i % 10 == 0 ? QStringLiteral("Jörg M@ier %1.vcf").arg(i)
                                             : QStringLiteral("m%1.vcf").arg(i);
            const QString href = CardDavClient::hrefFor(book, name);
            sent[decoded(href)] =
                card(QStringLiteral("m%1").arg(i), QStringLiteral("Müller %1").arg(i));
            client.create(href, sent[decoded(href)]);
            hrefs << href;
        }
        const QStringList missing{CardDavClient::hrefFor(book, "fehlt1.vcf"),
                                  CardDavClient::hrefFor(book, "fehlt2.vcf")};
        QStringList plain;
        for (const QString& href : std::as_const(hrefs)) plain << decoded(href);
        QCOMPARE(hrefsOf(client.list(book)), sorted(plain));
        const int count = client.requestCount();
        const auto got = client.multiget(book, hrefs + missing);
        QCOMPARE(client.requestCount(), count + 2);
        QCOMPARE(got.size(), hrefs.size());
        for (const auto& r : got) {
            QVERIFY2(sent.contains(decoded(r.href)), qPrintable(r.href));
            QCOMPARE(lines(r.card), lines(sent.value(decoded(r.href))));
            QVERIFY(!r.etag.isEmpty());
        }
    }

    // Answers over the bound from a real server: the batches shrink until they fit, and the
    // one card over the card bound is named, not fetched, while every other card comes.
    void multigetShrinks_data() { serverRows(); }
    void multigetShrinks() {
        const QUrl book = freshBook();
        CardDavClient client(account(book));
        QStringList hrefs;
        for (int i = 0; i < 24; ++i) {
            const QString href = CardDavClient::hrefFor(book, QStringLiteral("s%1.vcf").arg(i));
            QByteArray c = card(QStringLiteral("s%1").arg(i), QStringLiteral("Schmidt %1").arg(i));
            const QByteArray note = "NOTE:" + QByteArray(i == 5 ? 3000 : 600, 'n') + "\r\n";
            c.insert(c.indexOf("END:VCARD"), note);
            client.create(href, c);
            hrefs << href;
        }
        client.setLimits(8000, 2000);
        QStringList tooLarge;
        QStringList got;
        const int before = client.requestCount();
        for (const auto& r : client.multiget(book, hrefs, &tooLarge)) {
            QVERIFY(r.card.contains("NOTE:nnn"));
            got << r.href;
        }
        QStringList expected = hrefs;
        expected.removeAll(hrefs[5]);
        QCOMPARE(sorted(got), sorted(expected));
        QCOMPARE(tooLarge, QStringList{hrefs[5]});
        QVERIFY2(client.requestCount() - before <= 16,
                 qPrintable(QString::number(client.requestCount() - before)));
    }

    // The program runs the client off the user-interface thread: made and used there.
    void workerThread_data() { serverRows(); }
    void workerThread() {
        const QUrl book = freshBook();
        // Book and account are prepared on the test's own thread, because both read the current
        // data row.
        const Account a = account(book);
        const QString href = CardDavClient::hrefFor(book, "t.vcf");
        QStringList hrefs;
        QString error;
        const std::unique_ptr<QThread> worker(QThread::create([&] {
            // The error has to be caught inside the thread, since an exception leaving a thread
            // function ends the process. The text is carried out in `error` and checked later on
            // the test's thread.
            try {
                CardDavClient client(a);
                client.create(href, card("t", "Thread"));
                for (const auto& l : client.list(book)) hrefs << l.href;
            } catch (const DavError& e) {
                error = e.message();
            }
        }));
        worker->start();
        // Waits at most a minute. The test's thread is blocked meanwhile, so the client cannot
        // lean on its event loop. Once wait() succeeds, `error` and `hrefs` can be read without a
        // lock.
        QVERIFY(worker->wait(60000));
        QCOMPARE(error, QString());
        QCOMPARE(hrefs, QStringList{href});
    }

    // Through a proxy that spoils every third request: answered 503 without reaching the
    // server, or done there with the answer lost. Each spoilt call is one error; an upload
    // repeated after a lost answer finds its own card (Precondition), never a second one.
    void faultyProxy_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("lost");
        serverRows({"503", "answer lost"},
                   [](QTestData& row, const QString& c) { row << (c == "answer lost"); });
    }
    void faultyProxy() {
        QFETCH(bool, lost);
        DavServer& s = server();
        const QUrl book = freshBook();
        testing::ScriptedHttpServer proxy;
        QVERIFY(proxy.listen());
        int seen = 0;
        proxy.setHandler([&](const testing::ScriptedHttpServer::Request& r, QTcpSocket* socket) {
            // Counts requests, not cards, over the life of the proxy: numbers 3, 6, 9 and so on
            // are spoilt.
            const bool spoil = ++seen % 3 == 0;
            if (spoil && !lost) {
                socket->write(testing::ScriptedHttpServer::answer(503, "Service Unavailable"));
                return;
            }
            // Relayed before the socket is dropped, so in the "answer lost" rows the server has
            // already stored the card when the client loses the connection.
            const QByteArray answer = proxy.relay(r, s.url());
            if (spoil)
                socket->abort();
            else
                socket->write(answer);
        });
        // Takes host and port from the proxy and the path from the book, so the same book is
        // reached by way of the proxy.
        const QUrl viaProxy = proxy.url().resolved(QUrl(book.path()));
        CardDavClient client(account(viaProxy));
        QStringList errors;
        QStringList hrefs;
        for (int i = 0; i < 6; ++i) {
            const QString href = CardDavClient::hrefFor(book, QStringLiteral("p%1.vcf").arg(i));
            hrefs << href;
            // Three attempts are more than enough: the request right after a spoilt one goes
            // through, so a repeat succeeds or finds the card.
            for (int attempt = 0; attempt < 3; ++attempt) {
                try {
                    client.create(href, card(QStringLiteral("p%1").arg(i), "Proxy"));
                    break;
                } catch (const DavError& e) {
                    errors << QString::number(e.status());
                    if (e.kind() == DavError::Kind::Precondition)
                        break;  // it arrived before: the card is there
                }
            }
        }
        // In the 503 rows p0 and p1 use requests 1 and 2, p2 fails on 3 and passes on 4, p3 uses
        // 5, p4 fails on 6 and passes on 7, and p5 uses 8. That makes two errors. It also shows
        // that the uploads really went through the proxy.
        QVERIFY2(errors.size() >= 2, qPrintable(errors.join(' ')));
        // A lost answer must not surface with a status of its own: the upload is repeated within
        // the same create() call, and the caller sees the 412 of that repeat.
        for (const QString& e : std::as_const(errors)) QCOMPARE(e, lost ? "412" : "503");
        // A second client goes straight to the server, so the final listing cannot be spoilt. Each
        // of the six cards must be there once.
        CardDavClient direct(account(book));
        QCOMPARE(hrefsOf(direct.list(book)), sorted(hrefs));
    }

    // One PROPFIND tells the sync token and the collection tag (getctag): the tag stays while
    // nothing changes and moves with a change, so that a quiet sync costs one request.
    void bookState_data() { serverRows(); }
    void bookState() {
        const QUrl book = freshBook();
        CardDavClient client(account(book));
        const sync::BookState before = client.bookState(book);
        QCOMPARE(client.requestCount(), 1);
        QVERIFY(before.syncToken);
        QVERIFY2(!before.ctag.isEmpty(), server().name());
        QCOMPARE(client.bookState(book).ctag, before.ctag);
        client.create(CardDavClient::hrefFor(book, "c.vcf"), card("c", "Ctag"));
        const sync::BookState after = client.bookState(book);
        QVERIFY(after.ctag != before.ctag);
        QVERIFY(after.syncToken && *after.syncToken != *before.syncToken);
        // Cyrus offers vCard 4.0; xandikos names 3.0 alone, radicale names no version.
        const bool offers4 = server().kind() == DavServer::Cyrus;
        QCOMPARE(before.vcard4, offers4);
        QCOMPARE(after.vcard4, offers4);
        // The multiget asks for 4.0 only where it is offered, and the card comes back.
        const auto got = client.multiget(book, {CardDavClient::hrefFor(book, "c.vcf")});
        QCOMPARE(got.size(), 1);
        QVERIFY(got[0].card.contains("FN:Ctag"));
    }

    // A server just installed has no address book: discover() finds none but names the home,
    // where makeAddressBook() makes one (extended MKCOL) that discover() then finds and that
    // takes cards; a second one of the same name is refused with what to do.
    void makeAddressBook_data() { serverRows(); }
    void makeAddressBook() {
        QFETCH(int, kind);
        if (kind == DavServer::Cyrus)
            QSKIP("Cyrus makes the user's address book at every access that finds none");
        DavServer fresh{DavServer::Kind(kind)};
        fresh.withoutAddressBook();
        QString error;
        QVERIFY2(fresh.start(&error), qPrintable(error));
        CardDavClient client(Account{fresh.url(), fresh.user(), fresh.password(), false});
        QVERIFY(client.discover().isEmpty());
        QCOMPARE(client.homes().size(), 1);
        const QUrl made = client.makeAddressBook(client.homes().first(), QStringLiteral("kontakte"),
                                                 QStringLiteral("Kontakte"));
        QVERIFY(made.path().endsWith("/kontakte/"));
        const auto books = client.discover();
        QCOMPARE(books.size(), 1);
        QCOMPARE(books[0].url, made);
        QCOMPARE(books[0].displayName, QStringLiteral("Kontakte"));
        const QString href = CardDavClient::hrefFor(made, "k.vcf");
        client.create(href, card("k", "Käthe"));
        QCOMPARE(hrefsOf(client.list(made)), QStringList{href});
        try {
            client.makeAddressBook(client.homes().first(), QStringLiteral("kontakte"),
                                   QStringLiteral("Kontakte"));
            QFAIL("a second address book of the same name was made");
        } catch (const DavError& e) {
            QVERIFY2(e.message().contains("Legen Sie das Adressbuch auf dem Server selbst an"),
                     qPrintable(e.message()));
        }
        QCOMPARE(hrefsOf(client.list(made)), QStringList{href});
    }

    // https to the server that speaks plain http: told so, not as a certificate.
    void tlsToPlainHttp_data() { serverRows(); }
    void tlsToPlainHttp() {
        QUrl url = server().addressBookUrl();
        url.setScheme(QStringLiteral("https"));
        CardDavClient client(account(url));
        try {
            client.list(url);
            QFAIL("https to plain http passed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), DavError::Kind::Network);
            QVERIFY2(
                e.message().startsWith("Der Server spricht kein TLS: unter https://127.0.0.1:"),
                qPrintable(e.message()));
        }
    }

    // A refused password: one German message without the password, no second try.
    void wrongPassword_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("call");
        for (const char* call : {"discover", "list", "changes", "create"}) {
            QTest::addRow("radicale/%s", call) << int(DavServer::Radicale) << call;
            QTest::addRow("cyrus/%s", call) << int(DavServer::Cyrus) << call;
        }
    }
    void wrongPassword() {
        QFETCH(QString, call);
        DavServer& s = server();
        const QString wrong = QStringLiteral("Falsch-3x");
        CardDavClient client(account(call == "discover" ? s.url() : s.addressBookUrl(), wrong));
        try {
            if (call == "discover")
                client.discover();
            else if (call == "list")
                client.list(s.addressBookUrl());
            else if (call == "changes")
                client.changesSince(s.addressBookUrl(), {});
            else
                client.create(CardDavClient::hrefFor(s.addressBookUrl(), "x.vcf"), card("x", "X"));
            QFAIL("a wrong password passed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), DavError::Kind::Unauthorized);
            QCOMPARE(e.status(), 401);
            QCOMPARE(
                e.message(),
                QStringLiteral("Der Server hat Benutzer oder Passwort abgelehnt (401). Ein neues "
                               "Passwort geben Sie mit „velmarindo-mkdb --sync-setup“ an."));
            QVERIFY(!QString::fromUtf8(e.what()).contains(wrong));
        }
        QCOMPARE(client.requestCount(), 1);
        // Nothing was written.
        CardDavClient right(account(s.addressBookUrl()));
        QVERIFY(
            right
                .multiget(s.addressBookUrl(), {CardDavClient::hrefFor(s.addressBookUrl(), "x.vcf")})
                .isEmpty());
    }
};

VM_TEST_CLASS(ServerTest)

// https against radicale with a certificate of its own: refused while nothing trusts it,
// taken once the process's default trust holds it (as the system's store would), refused
// again for a name it was not made for. No switch in the client turns the check off.
class TlsTest : public QObject {
    Q_OBJECT

    DavServer m_server{DavServer::Radicale};
    // The process-wide SSL default as it was before any test here added a certificate to it.
    QSslConfiguration m_default;

    Account account(const QUrl& url) const {
        return Account{url, m_server.user(), m_server.password(), false};
    }

private slots:
    void initTestCase() {
        m_default = QSslConfiguration::defaultConfiguration();
        // Must come before start(), so that the server comes up with https.
        m_server.useTls();
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        // Guards the tests below: over plain http no certificate would be checked.
        QCOMPARE(m_server.addressBookUrl().scheme(), QStringLiteral("https"));
    }
    // Qt Test calls this after each data row and each test function, so trust granted in one does
    // not leak into the next or into other test classes of the process.
    void cleanup() { QSslConfiguration::setDefaultConfiguration(m_default); }

    void certificate_data() {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("reason");  // the certificate's own fault, as told
        QTest::newRow("untrusted") << false << "127.0.0.1" << false
                                   << "das Zertifikat ist selbst ausgestellt (selbst signiert)";
        QTest::newRow("trusted") << true << "127.0.0.1" << true << "";
        QTest::newRow("trusted, other name")
            << true << "localhost" << false
            << "das Zertifikat gilt für einen anderen Namen (127.0.0.1)";
    }
    void certificate() {
        QFETCH(bool, trusted);
        QFETCH(QString, host);
        QFETCH(bool, taken);
        QFETCH(QString, reason);
        if (trusted) {
            QSslConfiguration ssl = m_default;
            ssl.addCaCertificates(m_server.certificate());
            QSslConfiguration::setDefaultConfiguration(ssl);
        }
        QUrl url = m_server.addressBookUrl();
        url.setHost(host);
        CardDavClient client(account(url));
        try {
            QVERIFY(client.list(url).isEmpty());
            QVERIFY2(taken, "an untrusted certificate was taken");
        } catch (const DavError& e) {
            QVERIFY2(!taken, qPrintable(e.message()));
            QCOMPARE(e.kind(), DavError::Kind::Network);
            QCOMPARE(e.message(), QStringLiteral("Die verschlüsselte Verbindung zum Server kam "
                                                 "nicht zustande; sein Zertifikat ist nicht "
                                                 "vertrauenswürdig (%1).")
                                      .arg(reason));
        }
    }

    // A certificate's own fault is named: expired (its issuer trusted), or issued by a CA
    // that nothing here trusts.
    void certificateFaults_data() {
        QTest::addColumn<int>("certificate");
        QTest::addColumn<QString>("reason");
        QTest::newRow("expired") << int(DavServer::Certificate::Expired)
                                 << "das Zertifikat ist seit dem 2.1.2020 abgelaufen";
        QTest::newRow("unknown issuer")
            << int(DavServer::Certificate::OwnIssuer)
            << "der Aussteller des Zertifikats ist nicht vertrauenswürdig";
    }
    void certificateFaults() {
        QFETCH(int, certificate);
        QFETCH(QString, reason);
        DavServer server(DavServer::Radicale);
        server.useTls(DavServer::Certificate(certificate));
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        if (DavServer::Certificate(certificate) == DavServer::Certificate::Expired) {
            QSslConfiguration ssl = m_default;
            ssl.addCaCertificates(server.certificateAuthority());
            QSslConfiguration::setDefaultConfiguration(ssl);
        }
        CardDavClient client(
            Account{server.addressBookUrl(), server.user(), server.password(), false});
        try {
            client.list(server.addressBookUrl());
            QFAIL("a faulty certificate was taken");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), DavError::Kind::Network);
            QCOMPARE(e.message(), QStringLiteral("Die verschlüsselte Verbindung zum Server kam "
                                                 "nicht zustande; sein Zertifikat ist nicht "
                                                 "vertrauenswürdig (%1).")
                                      .arg(reason));
        }
    }

    // An address without a scheme is taken as https, never as plain http.
    void bareHostIsHttps() {
        // The certificate must be trusted first, or discovery would fail for that reason and say
        // nothing about the scheme.
        QSslConfiguration ssl = m_default;
        ssl.addCaCertificates(m_server.certificate());
        QSslConfiguration::setDefaultConfiguration(ssl);
        const QUrl bare =
            CardDavClient::serverAddress(QStringLiteral("127.0.0.1:%1").arg(m_server.url().port()));
        CardDavClient client(account(bare));
        const auto books = client.discover();
        // One book exactly, since no test of this class adds another to its server. Its address
        // must match in full, including the https scheme and the port.
        QCOMPARE(books.size(), 1);
        QCOMPARE(books[0].url, m_server.addressBookUrl());
    }
};

VM_TEST_CLASS(TlsTest)

#include "tst_servers.moc"
