#include "support/DavServer.h"
#include "support/TestMain.h"
#include "sync/CardDavClient.h"

#include <QtTest>

#include <memory>

using sync::Account;
using sync::CardDavClient;
using sync::DavError;
using testing::DavServer;

Q_DECLARE_METATYPE(DavError::Kind)

namespace {

QByteArray card(const QString& uid, const QString& name) {
    return QStringLiteral(
               "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%2;;;;\r\n"
               "EMAIL;TYPE=HOME:%1@example.org\r\nEND:VCARD\r\n")
        .arg(uid, name)
        .toUtf8();
}

// A server may store a card with other line ends and its properties in another order.
QList<QByteArray> lines(QByteArray text) {
    QList<QByteArray> all = text.replace("\r\n", "\n").split('\n');
    std::sort(all.begin(), all.end());
    return all;
}

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

QStringList hrefsOf(const QList<sync::Listing>& listing) {
    QStringList hrefs;
    for (const auto& l : listing) hrefs << l.href;
    return sorted(hrefs);
}

}  // namespace

// The same scenarios against radicale and xandikos, each started once for the class on
// 127.0.0.1; every row works in an address book of its own.
class ServerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DavServer> m_servers[2];
    QUrl m_second[2];  // a second address book beside the one the server starts with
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
    }

private slots:
    void initTestCase() {
        for (const auto kind : {DavServer::Radicale, DavServer::Xandikos}) {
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
        for (const int kind : {int(DavServer::Radicale), int(DavServer::Xandikos)}) {
            const char* name = kind == DavServer::Radicale ? "radicale" : "xandikos";
            for (const char* from : {"host", "root", "book"})
                QTest::addRow("%s/%s", name, from) << kind << QString::fromLatin1(from);
        }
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
        const QString main = s.addressBookUrl().toString() + " " +
                             (s.kind() == DavServer::Radicale ? "Kontakte" : "addressbook");
        if (from == "book") {
            QCOMPARE(found, QStringList{main});
        } else {
            QVERIFY2(found.contains(main), qPrintable(found.join(", ")));
            QVERIFY2(found.contains(m_second[s.kind()].toString() + " Zweites Buch"),
                     qPrintable(found.join(", ")));
        }
        QVERIFY2(client.requestCount() <= 4, qPrintable(QString::number(client.requestCount())));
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

        auto listed = client.list(book);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].href, href);
        QCOMPARE(listed[0].etag, etag);

        // The retried upload of a card that arrived: found, never a second card.
        try {
            client.create(href, first);
            QFAIL("a second create of the same name passed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), DavError::Kind::Precondition);
            QCOMPARE(e.status(), 412);
        }

        const QByteArray changed = card("a1", "Anna Neu");
        const QByteArray etag2 = client.update(href, etag, changed);
        QVERIFY(!etag2.isEmpty());
        QVERIFY(etag2 != etag);
        try {
            client.update(href, etag, card("a1", "Anna Veraltet"));
            QFAIL("an update with a stale ETag passed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), DavError::Kind::Precondition);
        }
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
        QCOMPARE(client.list(book).size(), 1);
        const int before = client.requestCount();
        client.remove(href, etag2);
        client.remove(href, etag2);  // already gone: no error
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
        QCOMPARE(lines(cards[0].card), lines(card("s1", "Eins neu")));
        QVERIFY(changes.token != nothing.token);
    }

    // A token the server does not know. xandikos answers it with 500 (its store looks the
    // token up as a commit and fails), which the client can only report as a server error.
    void invalidToken_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<DavError::Kind>("expected");
        QTest::newRow("radicale") << int(DavServer::Radicale) << DavError::Kind::TokenInvalid;
        QTest::newRow("xandikos") << int(DavServer::Xandikos) << DavError::Kind::Server;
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
            sent[href] = card(QStringLiteral("m%1").arg(i), QStringLiteral("Müller %1").arg(i));
            client.create(href, sent[href]);
            hrefs << href;
        }
        const QStringList missing{CardDavClient::hrefFor(book, "fehlt1.vcf"),
                                  CardDavClient::hrefFor(book, "fehlt2.vcf")};
        QCOMPARE(hrefsOf(client.list(book)), sorted(hrefs));
        const int count = client.requestCount();
        const auto got = client.multiget(book, hrefs + missing);
        QCOMPARE(client.requestCount(), count + 2);
        QCOMPARE(got.size(), hrefs.size());
        for (const auto& r : got) {
            QVERIFY2(sent.contains(r.href), qPrintable(r.href));
            QCOMPARE(lines(r.card), lines(sent.value(r.href)));
            QVERIFY(!r.etag.isEmpty());
        }
    }

    // A refused password: one German message without the password, no second try.
    void wrongPassword_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("call");
        for (const char* call : {"discover", "list", "changes", "create"})
            QTest::addRow("radicale/%s", call) << int(DavServer::Radicale) << call;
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
            QCOMPARE(e.message(),
                     QStringLiteral("Der Server lehnt Benutzer oder Passwort ab (401)."));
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

#include "tst_servers.moc"
