/*
 * Runs CardDavClient against an HTTP server whose answers each test writes itself, and checks what
 * the client returns or throws, how many requests it counts and what the server received. Bodies
 * are composed from the inside out: properties go into found(), the responses into multistatus(),
 * and the whole into xml207(). A test installs its handler first, then makes its client calls,
 * then reads the server's request log; init() gives each data row a server with an empty log. The
 * user's messages are compared in German, many of them word for word, so a new wording in the
 * client needs the same change here.
 */
#include "contacts/vcard/Vcard.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "sync/CardDavClient.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using sync::Account;
using sync::CardDavClient;
using sync::DavError;
using testing::ScriptedHttpServer;

// Lets QTest keep the enum in a data column and QFETCH read it back. It has to stand at global
// scope, ahead of the first addColumn that uses the type.
Q_DECLARE_METATYPE(DavError::Kind)

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// A distinctive word that no error text would hold by chance, so the checks that a message does
// not contain it mean something.
const QString kPassword = QStringLiteral("Sehr-geheim-42");

// Declares the prefixes D and C only. Other namespaces must be declared by the inner text, as
// bookState() does for CS, or need a wrapper of their own, as the task list tests have for CAL.
QByteArray multistatus(const QByteArray& inner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<D:multistatus xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">" +
           inner + "</D:multistatus>";
}

// A response with the properties found.
QByteArray found(const QByteArray& href, const QByteArray& props) {
    // The status sits in the propstat and so speaks of the properties; withStatus() puts it on the
    // response, where it speaks of the resource itself.
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// The smallest entry of a listing, with no resourcetype: the client must take a member of unknown
// type as a plain resource. The etag is inserted as given, so callers write its quotes themselves.
QByteArray member(const QByteArray& href, const QByteArray& etag) {
    return found(href, "<D:getetag>" + etag + "</D:getetag>");
}

// A response with a status of its own ("404 Not Found").
QByteArray withStatus(const QByteArray& href, const QByteArray& status) {
    return "<D:response><D:href>" + href + "</D:href><D:status>HTTP/1.1 " + status +
           "</D:status></D:response>";
}

// The form in which a sync-collection report tells of a deleted member.
QByteArray gone(const QByteArray& href) {
    return withStatus(href, "404 Not Found");
}

const QByteArray kCollection = "<D:resourcetype><D:collection/></D:resourcetype>";
// An address book is a collection too, so the client has to look for the second element;
// kCollection alone must not pass as a book.
const QByteArray kBook = "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>";

QByteArray xml207(const QByteArray& body) {
    return ScriptedHttpServer::answer(207, "Multi-Status", body,
                                      {{"Content-Type", "application/xml; charset=utf-8"}});
}

// Writes `total` bytes of a body in pieces as the socket takes them, so that a client that
// stops reading stops the stream; the count of bytes written is kept in `*written`.
void stream(QTcpSocket* socket, qint64 total, qint64* written) {
    // One shared piece is written again and again, so the stream itself needs little memory. The
    // slot keeps the pointer `written`, which therefore must outlive the socket.
    const QByteArray piece(kMiB, 'x');
    const auto more = [socket, total, written, piece] {
        // At most about 4 MiB wait in the socket: from empty, four pieces go out and the loop
        // stops until bytesWritten calls it again. If the peer stops reading, that signal stops
        // too and `*written` stands still, give or take what the buffers hold.
        while (*written < total && socket->bytesToWrite() < 4 * kMiB &&
               socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(piece);
            *written += piece.size();
        }
        // disconnectFromHost() still sends what is queued, so the peer gets the full total before
        // the connection ends.
        if (*written >= total)
            socket->disconnectFromHost();
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    // The first round must be started by hand: bytesWritten comes only after something was
    // written.
    more();
}

// Gives uploads() a text for the error kind, so that one column can hold either an ETag or an
// error. The switch has no default, which lets a compiler warn when a new kind is missing here;
// the "?" is reached only by a value outside the enum.
QString kindName(DavError::Kind kind) {
    using K = DavError::Kind;
    switch (kind) {
        case K::Network:
            return QStringLiteral("Network");
        case K::Unauthorized:
            return QStringLiteral("Unauthorized");
        case K::Forbidden:
            return QStringLiteral("Forbidden");
        case K::NotFound:
            return QStringLiteral("NotFound");
        case K::Precondition:
            return QStringLiteral("Precondition");
        case K::TokenInvalid:
            return QStringLiteral("TokenInvalid");
        case K::Unsupported:
            return QStringLiteral("Unsupported");
        case K::Refused:
            return QStringLiteral("Refused");
        case K::TooLarge:
            return QStringLiteral("TooLarge");
        case K::Timeout:
            return QStringLiteral("Timeout");
        case K::Server:
            return QStringLiteral("Server");
    }
    return QStringLiteral("?");
}

// The hrefs a REPORT body names.
QStringList hrefsIn(const QByteArray& body) {
    QStringList hrefs;
    // Takes any namespace prefix or none, since the client is free to choose its own. The text
    // comes back as written, without resolving XML entities: "<D:href>/buch/k7.vcf</D:href>" gives
    // "/buch/k7.vcf".
    static const QRegularExpression href(QStringLiteral("<(?:\\w+:)?href>([^<]*)</"));
    for (const auto& m : href.globalMatch(QString::fromUtf8(body))) hrefs << m.captured(1);
    return hrefs;
}

// Returns lower-case hex rather than the 16 raw bytes, because Digest hashes the hex text again in
// its next step.
QByteArray md5(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// The parameters of a Digest Authorization header (RFC 7616).
QHash<QByteArray, QByteArray> digestParams(const QByteArray& header) {
    QHash<QByteArray, QByteArray> params;
    // Digest mixes quoted and bare values, as in uri="/buch/" and nc=00000001. Group 2 takes the
    // first form and group 3 the second. mid(7) below skips the scheme name "Digest " with its
    // space.
    static const QRegularExpression param(QStringLiteral("(\\w+)=(?:\"([^\"]*)\"|([^,\\s]*))"));
    for (const auto& m : param.globalMatch(QString::fromLatin1(header.mid(7))))
        params.insert(m.captured(1).toLatin1().toLower(),
                      (m.captured(2).isNull() ? m.captured(3) : m.captured(2)).toLatin1());
    return params;
}

// Body of a refusal: servers name the violated condition as a child of D:error, and the client
// picks its error kind and its wording from that child.
QByteArray errorBody(const QByteArray& element) {
    return "<?xml version=\"1.0\"?><D:error xmlns:D=\"DAV:\" "
           "xmlns:C=\"urn:ietf:params:xml:ns:carddav\">" +
           element + "</D:error>";
}

}  // namespace

// Answers no real server gives on demand, from a server scripted by the test: broken and
// hostile ones must end in a DavError, bounded in time and memory, never in a hang, a crash
// or a read beyond the limits; the rarer shapes of good ones (truncated changes, redirects,
// hrefs written as URLs) must be read right.
class ScriptedServerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedHttpServer> m_server;
    // A member rather than a local of the test, because the slot set up by stream() holds a
    // pointer to it for as long as the socket lives.
    qint64 m_written = 0;  // what a streaming script wrote

    // The last value is the consent to plain http. It can stay false here since the scripted
    // server is on loopback, which needs none.
    Account account(const QString& path = QStringLiteral("/buch/")) const {
        return Account{m_server->url().resolved(QUrl(path)), QStringLiteral("anna"), kPassword,
                       false};
    }
    QUrl book() const { return m_server->url().resolved(QUrl("/buch/")); }

private slots:
    // Runs before each data row, so request counts start at zero and no handler is left over from
    // the row before.
    void init() {
        m_written = 0;
        m_server = std::make_unique<ScriptedHttpServer>();
        QVERIFY(m_server->listen());
    }
    void cleanup() { m_server.reset(); }
    void taskListDiscovery_data();
    void taskListDiscovery();
    void taskListRequestsStayInTheList();

    // `script` picks the branch of the handler in badAnswers(). `status` is what the DavError must
    // carry: 0 where the client gave up before it had the whole answer, even if a status line had
    // come ("huge length"), and 207 where the body was read and then turned down.
    void badAnswers_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<DavError::Kind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");  // the message, or a part of it ending in "…"
        using K = DavError::Kind;
        // The 503 row's message shows the server's reason phrase in brackets. The row after it
        // sends a status line without one, and the brackets must then go as well.
        QTest::newRow("503") << "503" << K::Server << 503
                             << "Der Server antwortet mit 503 (Service Unavailable).";
        QTest::newRow("500 without reason")
            << "500 bare" << K::Server << 500 << "Der Server antwortet mit 500.";
        QTest::newRow("dropped") << "drop" << K::Network << 0
                                 << "Der Server hat die Verbindung ohne Antwort getrennt…";
        QTest::newRow("refused")
            << "refused" << K::Network << 0
            << "Der Server ist nicht erreichbar (die Verbindung wurde abgewiesen).";
        // The 0,3 s come from the 300 ms that badAnswers() sets for rows of kind Timeout, written
        // with a decimal comma. Changing one means changing the other.
        QTest::newRow("silent") << "silent" << K::Timeout << 0
                                << "Der Server hat die Anfrage nach 0,3 s nicht zu Ende "
                                   "beantwortet; sie wurde abgebrochen. Der nächste Abgleich "
                                   "versucht es wieder.";
        QTest::newRow("401 with a challenge")
            << "401" << K::Unauthorized << 401
            << "Der Server hat Benutzer oder Passwort abgelehnt (401). Ein neues Passwort geben "
               "Sie mit „velmarindo-mkdb --sync-setup“ an.";
        // Unsupported and not Unauthorized: the password was never judged, so the user must not be
        // told to enter a new one.
        QTest::newRow("401 with another scheme")
            << "401 negotiate" << K::Unsupported << 401
            << "Der Server verlangt eine Anmeldung nach dem Verfahren „Negotiate“; dieses "
               "Programm meldet sich nur mit Basic oder Digest an.";
        QTest::newRow("403") << "403" << K::Forbidden << 403
                             << "Der Server verweigert den Zugriff auf /buch/ mit 403 "
                                "(Forbidden): die Adresse ist falsch, oder der Benutzer darf "
                                "dort nicht lesen. Bitte die Adresse prüfen.";
        // Here the header alone gives the size away, 100 MiB against a bound of 64. In the next
        // row no length is declared, so the client can only find out by counting what arrives.
        QTest::newRow("huge length") << "huge length" << K::TooLarge << 0
                                     << "Die Antwort des Servers ist größer als 64 MiB und wird "
                                        "nicht gelesen.";
        QTest::newRow("endless body") << "endless" << K::TooLarge << 0
                                      << "Die Antwort des Servers ist größer als 64 MiB und "
                                         "wird nicht gelesen.";
        QTest::newRow("external entity")
            << "external entity" << K::Server << 207
            << "Die Antwort des Servers enthält eine Dokumenttypdefinition (DTD) und wird nicht "
               "gelesen.";
        QTest::newRow("entity bomb") << "bomb" << K::Server << 207
                                     << "Die Antwort des Servers enthält eine "
                                        "Dokumenttypdefinition (DTD) und wird nicht gelesen.";
        QTest::newRow("not xml") << "not xml" << K::Server << 207
                                 << "Die Antwort des Servers ist kein lesbares XML…";
        // Well-formed XML of the wrong kind, such as a login page sent with status 207. The
        // message names the root element to show what came instead.
        QTest::newRow("other xml") << "other xml" << K::Server << 207
                                   << "Die Antwort des Servers ist keine WebDAV-Antwort (<html>).";
        QTest::newRow("property over 16 MiB")
            << "huge card" << K::TooLarge << 207
            << "Eine Angabe in der Antwort des Servers ist größer als 16 MiB und wird nicht "
               "gelesen.";
        QTest::newRow("nested too deep")
            << "deep" << K::Server << 207
            << "Die Antwort des Servers ist tiefer als 64 Ebenen verschachtelt und wird nicht "
               "gelesen.";
    }
    // Sends one bad answer per row and expects a DavError in each; a list returned without one is
    // the failure. The checks afterwards hold for all rows: one request counted, no password in
    // the text, a bounded time, and a stream that was cut off.
    void badAnswers() {
        QFETCH(QString, script);
        QFETCH(DavError::Kind, kind);
        QFETCH(int, status);
        QFETCH(QString, message);

        QTemporaryDir dir;
        // Bait for the external entity: if the XML reader loaded the file, its content would stand
        // in the href and could turn up in a message.
        const QString secretPath = dir.filePath("geheim.txt");
        QFile secret(secretPath);
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("GEHEIMER-INHALT");
        secret.close();

        // A local name for the member, which the handler can capture by reference together with
        // the rest.
        qint64& written = m_written;
        m_server->setHandler([&](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            if (script == "503") {
                socket->write(ScriptedHttpServer::answer(503, "Service Unavailable", "kaputt"));
            } else if (script == "500 bare") {
                socket->write("HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n");
            } else if (script == "drop") {
                // Closes the connection without sending a byte, which Qt Network treats as a
                // reason to send the request again by itself.
                socket->abort();
            } else if (script == "silent") {
                // reads the request, answers never
            } else if (script == "401") {
                socket->write(ScriptedHttpServer::answer(
                    401, "Unauthorized", "nein", {{"WWW-Authenticate", "Basic realm=\"dav\""}}));
            } else if (script == "401 negotiate") {
                socket->write(ScriptedHttpServer::answer(401, "Unauthorized", "nein",
                                                         {{"WWW-Authenticate", "Negotiate"}}));
            } else if (script == "deep") {
                // Five million levels: the reader must stop long before holding them.
                QByteArray body = "<D:multistatus xmlns:D=\"DAV:\"><D:response>";
                // Five bytes a level make 25 million bytes, well below the 64 MiB allowed for an
                // answer, so it must be the depth limit that ends the reading.
                body += QByteArray("<D:x>").repeated(5'000'000);
                socket->write(xml207(body));
            } else if (script == "403") {
                socket->write(ScriptedHttpServer::answer(403, "Forbidden"));
            } else if (script == "huge length") {
                // The declared length is followed by a real body of that size. A client that
                // ignored the header would go on reading and be caught by the check on `written`.
                socket->write("HTTP/1.1 207 Multi-Status\r\nContent-Length: " +
                              QByteArray::number(100 * kMiB) + "\r\n\r\n");
                stream(socket, 100 * kMiB, &written);
            } else if (script == "endless") {
                // Without a length the body runs until the connection closes. The stream would go
                // to 200 MiB, far past the bound at which the client has to hang up.
                socket->write("HTTP/1.1 207 Multi-Status\r\nConnection: close\r\n\r\n");
                stream(socket, 200 * kMiB, &written);
            } else if (script == "external entity") {
                socket->write(xml207("<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY s SYSTEM \"" +
                                     QUrl::fromLocalFile(secretPath).toEncoded() +
                                     "\">]><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>"
                                     "/buch/&s;.vcf</D:href></D:response></D:multistatus>"));
            } else if (script == "bomb") {
                // Each entity repeats the one below it ten times, so e1 is ten copies of e0 and e9
                // a thousand million. The text is tiny on the wire and only grows if the reader
                // expands it.
                QByteArray dtd = "<!ENTITY e0 \"hahahahahahahahahaha\">";
                for (int i = 1; i < 10; ++i)
                    dtd += "<!ENTITY e" + QByteArray::number(i) + " \"" +
                           QByteArray("&e" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
                socket->write(xml207("<?xml version=\"1.0\"?><!DOCTYPE m [" + dtd +
                                     "]><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>"
                                     "&e9;</D:href></D:response></D:multistatus>"));
            } else if (script == "not xml") {
                // Both elements are left open, as in an answer that was cut off.
                socket->write(xml207("<D:multistatus xmlns:D=\"DAV:\"><D:response>"));
            } else if (script == "other xml") {
                socket->write(xml207("<html><body>Anmeldung</body></html>"));
            } else if (script == "huge card") {
                // 17 MiB lie over the 16 MiB allowed for one property but under the 64 MiB for the
                // answer, so the row reaches the smaller bound alone.
                socket->write(xml207(multistatus(found(
                    "/buch/a.vcf", "<D:getetag>\"1\"</D:getetag><C:address-data>BEGIN:VCARD\n" +
                                       QByteArray(17 * kMiB, 'x') + "</C:address-data>"))));
            }
        });
        Account a = account();
        if (script == "refused") {
            // The address is copied before the server goes away, since url() needs a living
            // server. From here on m_server is null, which the check of the request log below
            // allows for.
            const QUrl closed = m_server->url();
            m_server.reset();  // nothing listens on its port any more
            a.server = closed.resolved(QUrl("/buch/"));
        }
        CardDavClient client(a);
        // Short where the timeout is what is tested; elsewhere the bounds must end the
        // answer, however slowly a loaded machine carries 25 MiB.
        client.setTimeout(kind == DavError::Kind::Timeout ? std::chrono::milliseconds(300)
                                                          : std::chrono::milliseconds(15000));
        QElapsedTimer clock;
        clock.start();
        // QFAIL returns from the function, so a list that is taken ends the test before the common
        // checks.
        try {
            client.list(a.server);
            QFAIL("the answer was taken");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), kind);
            QCOMPARE(e.status(), status);
            // The ellipsis marks an expected text that is only a beginning, for messages that end
            // in words from the network or XML library. chopped(1) drops the mark itself before
            // comparing.
            if (message.endsWith(QStringLiteral("…")))
                QVERIFY2(e.message().startsWith(message.chopped(1)), qPrintable(e.message()));
            else
                QCOMPARE(e.message(), message);
            QVERIFY(!e.message().contains(kPassword));
            QVERIFY(!e.message().contains("GEHEIMER-INHALT"));
        }
        // The bound is above the 15 s timeout of most rows, so an answer that ended only by
        // timeout fails on its kind first and not on the clock.
        QVERIFY2(clock.elapsed() < 20000, "a bad answer held the client too long");
        // Counts the client's own requests. In the "drop" row it stays 1 while the server logs 2,
        // because the repeat comes from Qt Network below the client.
        QCOMPARE(client.requestCount(), 1);
        // No second try, no password loop; only Qt Network itself sends a request once more
        // when the connection closes before any answer.
        if (m_server)
            QCOMPARE(m_server->requests().size(), script == "drop" ? 2 : 1);
        // Reading stopped at the limit: the stream never ran to its end.
        QVERIFY2(written < 100 * kMiB, qPrintable(QString::number(written / kMiB)));
    }

    // A server that hands out the changes in parts (507 on the collection): the client asks
    // on with each part's token and returns the sum, later parts winning.
    void truncatedChanges() {
        // The token in the request selects the part: "alt" gets the first, "teil" the last. A
        // request with neither gets a 400 and would end the test as an error.
        m_server->setHandler([](const ScriptedHttpServer::Request& r, QTcpSocket* socket) {
            if (r.body.contains("<D:sync-token>alt</D:sync-token>"))
                socket->write(xml207(multistatus(member("/buch/a.vcf", "\"a1\"") +
                                                 member("/buch/b.vcf", "\"b1\"") +
                                                 withStatus("/buch/", "507 Insufficient Storage") +
                                                 "<D:sync-token>teil</D:sync-token>")));
            else if (r.body.contains("<D:sync-token>teil</D:sync-token>"))
                socket->write(
                    xml207(multistatus(gone("/buch/b.vcf") + member("/buch/c.vcf", "\"c1\"") +
                                       member("/buch/a.vcf", "\"a2\"") + gone("/buch/x.vcf") +
                                       "<D:sync-token>neu</D:sync-token>")));
            else
                socket->write(ScriptedHttpServer::answer(400, "Bad Request"));
        });
        CardDavClient client(account());
        // Merging the parts: a.vcf comes twice and keeps "a2"; b.vcf is changed in the first part
        // and gone in the second, so it ends in `removed` only; c.vcf and x.vcf appear once each.
        // The 507 entry for /buch/ is a mark and no member, and the token is that of the last
        // part.
        const sync::Changes changes = client.changesSince(book(), "alt");
        QCOMPARE(client.requestCount(), 2);
        QStringList changed;
        for (const auto& l : changes.changed) changed << l.href + ' ' + QString::fromUtf8(l.etag);
        QCOMPARE(changed, (QStringList{"/buch/a.vcf \"a2\"", "/buch/c.vcf \"c1\""}));
        QCOMPARE(changes.removed, (QStringList{"/buch/b.vcf", "/buch/x.vcf"}));
        QCOMPARE(changes.token, QByteArray("neu"));
        for (const auto& r : m_server->requests()) {
            QCOMPARE(r.method, QByteArray("REPORT"));
            // RFC 6578 wants Depth 0 on this report; how deep it reaches is said in the body.
            QCOMPARE(r.headers.value("depth"), QByteArray("0"));
        }
    }

    // Parts that do not move on would be asked for forever.
    void truncationWithoutProgress() {
        m_server->setHandler([](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            // The token handed back is the one that was sent, so a further request would get the
            // same answer again. The client must notice this after the first part.
            socket->write(xml207(multistatus(withStatus("/buch/", "507 Insufficient Storage") +
                                             "<D:sync-token>immer</D:sync-token>")));
        });
        CardDavClient client(account());
        try {
            client.changesSince(book(), "immer");
            QFAIL("a truncation without progress passed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), DavError::Kind::Server);
            // The 507 is taken from the entry inside the body; the HTTP status of the answer was
            // 207.
            QCOMPARE(e.status(), 507);
        }
        QCOMPARE(client.requestCount(), 1);
    }

    // RFC 6578 names the refused token by a precondition, with 403 or 409.
    void tokenRefused_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("precondition");
        QTest::addColumn<DavError::Kind>("kind");
        // With the valid-sync-token element both statuses mean a stale token, and the status no
        // longer matters. Without it they are judged by number: 403 becomes Forbidden, 409 the
        // general Server error.
        QTest::newRow("403 valid-sync-token") << 403 << true << DavError::Kind::TokenInvalid;
        QTest::newRow("409 valid-sync-token") << 409 << true << DavError::Kind::TokenInvalid;
        QTest::newRow("403 without it") << 403 << false << DavError::Kind::Forbidden;
        QTest::newRow("409 without it") << 409 << false << DavError::Kind::Server;
    }
    void tokenRefused() {
        QFETCH(int, status);
        QFETCH(bool, precondition);
        QFETCH(DavError::Kind, kind);
        m_server->setHandler([&](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            socket->write(ScriptedHttpServer::answer(
                status, status == 403 ? "Forbidden" : "Conflict",
                precondition ? "<?xml version=\"1.0\"?><D:error xmlns:D=\"DAV:\">"
                               "<D:valid-sync-token/></D:error>"
                             : "<?xml version=\"1.0\"?><D:error xmlns:D=\"DAV:\"/>",
                {{"Content-Type", "application/xml"}}));
        });
        CardDavClient client(account());
        try {
            client.changesSince(book(), "alt");
            QFAIL("a refused token passed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), kind);
            QCOMPARE(e.status(), status);
        }
    }

    // RFC 6764: the root knows nothing, /.well-known/carddav redirects to the DAV root,
    // whose principal names the home with the address books.
    void wellKnownRedirect() {
        // The principal's answer has two traps. Its own href names another host, and the home is
        // relative: "../../h/anna/" against /dav/p/anna/ gives /dav/h/anna/. The request expected
        // last shows that the client resolves against the address it asked, not against the href
        // in the answer.
        m_server->setHandler([](const ScriptedHttpServer::Request& r, QTcpSocket* socket) {
            if (r.path == "/")
                socket->write(ScriptedHttpServer::answer(404, "Not Found"));
            else if (r.path == "/.well-known/carddav")
                socket->write(ScriptedHttpServer::answer(301, "Moved Permanently", {},
                                                         {{"Location", "/dav/"}}));
            else if (r.path == "/dav/")
                socket->write(xml207(multistatus(
                    found("/dav/", kCollection + "<D:current-user-principal><D:href>/dav/p/anna/"
                                                 "</D:href></D:current-user-principal>"))));
            else if (r.path == "/dav/p/anna/")
                socket->write(xml207(
                    multistatus(found("http://elsewhere.invalid/dav/p/anna/",
                                      "<C:addressbook-home-set><D:href>../../h/anna/</D:href>"
                                      "</C:addressbook-home-set>"))));
            else if (r.path == "/dav/h/anna/")
                socket->write(xml207(multistatus(
                    found("/dav/h/anna/", kCollection) +
                    found("/dav/h/anna/privat/", kBook + "<D:displayname>Privat</D:displayname>") +
                    found("/dav/h/anna/Gesch%C3%A4ft/", kBook) +
                    found("/dav/h/anna/kalender/", kCollection))));
            else
                socket->write(ScriptedHttpServer::answer(404, "Not Found"));
        });
        CardDavClient client(account("/"));
        const auto books = client.discover();
        QStringList found;
        for (const auto& b : books) found << b.url.path(QUrl::FullyEncoded) + ' ' + b.displayName;
        // A book without a displayname is called after the last segment of its path, decoded:
        // "Gesch%C3%A4ft" reads "Geschäft", while the URL stays encoded. The home itself and
        // "kalender" are plain collections and are left out.
        QCOMPARE(found, (QStringList{"/dav/h/anna/privat/ Privat",
                                     "/dav/h/anna/Gesch%C3%A4ft/ Geschäft"}));
        QStringList paths;
        for (const auto& r : m_server->requests()) {
            paths << QString::fromUtf8(r.method + ' ' + r.path);
            // Checked for each request, the first included: Basic credentials go out at once,
            // without waiting for a 401, and are kept after a redirect on the same server.
            QCOMPARE(r.headers.value("authorization"),
                     "Basic " + QByteArray("anna:" + kPassword.toUtf8()).toBase64());
        }
        // The order matters: the given address is asked first and the well-known path only after
        // its 404. The redirect is followed with PROPFIND again, and it counts as a request of its
        // own, which makes five.
        QCOMPARE(paths,
                 (QStringList{"PROPFIND /", "PROPFIND /.well-known/carddav", "PROPFIND /dav/",
                              "PROPFIND /dav/p/anna/", "PROPFIND /dav/h/anna/"}));
        QCOMPARE(client.requestCount(), 5);
    }

    // A redirect to another host gets no request and never the password: the user is told
    // where to go instead.
    void redirectToAnotherHost_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("another host") << "127.0.0.2";
        // Same address, other port: a port belongs to another server, so it must not get the
        // password either.
        QTest::newRow("the same host, another port") << "127.0.0.1";
    }
    void redirectToAnotherHost() {
        QFETCH(QString, address);
        ScriptedHttpServer other;
        // The first row needs a second loopback address that can be listened on, as Linux offers
        // without setup.
        QVERIFY(other.listen(QHostAddress(address)));
        const QByteArray target = other.url().resolved(QUrl("/dav/")).toEncoded();
        m_server->setHandler([&](const ScriptedHttpServer::Request& r, QTcpSocket* socket) {
            if (r.path == "/.well-known/carddav")
                socket->write(ScriptedHttpServer::answer(302, "Found", {}, {{"Location", target}}));
            else
                socket->write(ScriptedHttpServer::answer(404, "Not Found"));
        });
        other.setHandler([](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            // If the client did follow, this status would lead to another error kind than the one
            // expected, and the request log below would not be empty.
            socket->write(ScriptedHttpServer::answer(500, "Should Not Be Asked"));
        });
        CardDavClient client(account("/"));
        try {
            client.discover();
            QFAIL("a redirect to another host was followed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), DavError::Kind::Network);
            // Host and port are both named in the message, so the user can enter the new address.
            // The port is known only at run time and is filled in here.
            QVERIFY2(e.message().startsWith(QStringLiteral("Der Server verweist auf einen anderen "
                                                           "Rechner (http://%1:%2)")
                                                .arg(address)
                                                .arg(other.url().port())),
                     qPrintable(e.message()));
        }
        QVERIFY(other.requests().isEmpty());
        // The root and the well-known path on the first server, then nothing more.
        QCOMPARE(m_server->requests().size(), 2);
    }

    // The password goes in the Authorization header only: a URL with user and password in
    // it loses them.
    void noPasswordInUrl() {
        m_server->setHandler([](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            socket->write(ScriptedHttpServer::answer(503, "Service Unavailable"));
        });
        QUrl withUser = book();
        // The same password is given both in the URL and in the account, as when a user pastes a
        // complete address.
        withUser.setUserInfo("anna:" + kPassword);
        CardDavClient client(Account{withUser, "anna", kPassword, false});
        try {
            client.list(withUser);
            QFAIL("a 503 passed");
        } catch (const DavError& e) {
            // A 503 is used because it ends in an error: the message must not show the address
            // with its user part.
            QVERIFY(!e.message().contains(kPassword));
        }
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests()[0].path, QByteArray("/buch/"));
        // A user part carried over into the request would show up before the host name, followed
        // by "@".
        QVERIFY(!m_server->requests()[0].headers.value("host").contains("@"));
    }

    // Plain http leaves this machine only with the account's consent; refused before any
    // traffic, for every call.
    void httpRefused_data() {
        // The addresses lie in a range reserved for documentation, so even a request sent by
        // mistake would reach no real server. The second row has the consent set to true, to show
        // that it covers http and no other scheme.
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("allowHttp");
        QTest::addColumn<QString>("message");
        QTest::newRow("http to another host")
            << "http://192.0.2.7/dav/" << false
            << "Unverschlüsseltes http geht nur zu diesem Rechner selbst (127.0.0.1, ::1, "
               "localhost); für 192.0.2.7 bitte https verwenden oder http ausdrücklich erlauben.";
        QTest::newRow("another scheme")
            << "ftp://192.0.2.7/dav/" << true
            << "Die Adresse des Servers beginnt nicht mit http:// oder https:// "
               "(ftp://192.0.2.7).";
    }
    void httpRefused() {
        QFETCH(QString, server);
        QFETCH(bool, allowHttp);
        QFETCH(QString, message);
        CardDavClient client(Account{QUrl(server), "anna", kPassword, allowHttp});
        const QUrl book(server);
        // The check has to sit in front of each of these calls, reading and writing alike, so they
        // are run one after the other on the same client.
        const QList<std::function<void()>> calls{
            [&] { client.discover(); },
            [&] { client.syncToken(book); },
            [&] { client.changesSince(book, "t"); },
            [&] { client.list(book); },
            [&] { client.multiget(book, {"/dav/a.vcf"}); },
            [&] { client.create("/dav/a.vcf", "BEGIN:VCARD"); },
            [&] { client.update("/dav/a.vcf", "\"1\"", "BEGIN:VCARD"); },
            [&] { client.remove("/dav/a.vcf", "\"1\""); }};
        for (const auto& call : calls) {
            try {
                call();
                QFAIL("a refused address was asked");
            } catch (const DavError& e) {
                QCOMPARE(e.kind(), DavError::Kind::Network);
                QCOMPARE(e.message(), message);
            }
        }
        // After eight refused calls the count is still 0: the refusal comes before a request is
        // made, not from a failed connection.
        QCOMPARE(client.requestCount(), 0);
    }

    // Loopback is this machine, in each of its spellings.
    void loopbackAllowed_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("127.0.0.1") << "127.0.0.1";
        QTest::newRow("localhost") << "localhost";
    }
    void loopbackAllowed() {
        QFETCH(QString, host);
        m_server->setHandler([](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            socket->write(xml207(multistatus(member("/buch/a.vcf", "\"1\""))));
        });
        QUrl url = book();
        // Only the host is replaced; port and path still lead to the scripted server. The consent
        // to http stays false, so the host alone must let the request through.
        url.setHost(host);
        CardDavClient client(Account{url, "anna", kPassword, false});
        const auto listed = client.list(url);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].etag, QByteArray("\"1\""));
    }

    // Servers write hrefs as paths, full URLs or relative; every member but a collection is
    // listed, whatever its content type: whether it is a card shows when it is read.
    void listingShapes() {
        // One entry for each way of writing a member, plus the book and a collection below it,
        // which must both be missing from the result.
        m_server->setHandler([this](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            const QByteArray card =
                "<D:resourcetype/><D:getcontenttype>text/vcard; charset=utf-8"
                "</D:getcontenttype>";
            socket->write(xml207(
                multistatus(found("/buch/", kBook + "<D:getetag>\"c\"</D:getetag>") +
                            found(m_server->url().toEncoded() + "/buch/voll.vcf",
                                  card + "<D:getetag>\"1\"</D:getetag>") +
                            found("relativ%20name.vcf", card + "<D:getetag>\"2\"</D:getetag>") +
                            found("/buch/ohne-typ", "<D:getetag>\"3\"</D:getetag>") +
                            found("/buch/alt.vcf",
                                  "<D:getcontenttype>text/x-vcard</D:getcontenttype>"
                                  "<D:getetag>W/\"4\"</D:getetag>") +
                            found("/buch/unter/", kCollection) +
                            found("/buch/termin.ics",
                                  "<D:getcontenttype>text/calendar</D:getcontenttype>"
                                  "<D:getetag>\"5\"</D:getetag>"))));
        });
        CardDavClient client(account());
        QStringList got;
        for (const auto& l : client.list(book())) got << l.href + ' ' + QString::fromUtf8(l.etag);
        // Hrefs come back as absolute paths: the full URL loses scheme, host and port, and
        // "relativ%20name.vcf" is resolved against /buch/ with its %20 kept. ETags stay exactly as
        // sent, with quotes and the W/ of a weak one, since they are sent back in If-Match.
        QCOMPARE(got, (QStringList{"/buch/voll.vcf \"1\"", "/buch/relativ%20name.vcf \"2\"",
                                   "/buch/ohne-typ \"3\"", "/buch/alt.vcf W/\"4\"",
                                   "/buch/termin.ics \"5\""}));
        const auto& r = m_server->requests().value(0);
        QCOMPARE(r.method, QByteArray("PROPFIND"));
        // Depth 1 asks for the collection and its direct members, and no deeper.
        QCOMPARE(r.headers.value("depth"), QByteArray("1"));
    }

    // Whether sync-collection is there: the token, and the report where the server names
    // its reports.
    void syncTokenOffered_data() {
        // A token is returned if the server has one and does not rule the report out. A missing
        // report set leaves it open and counts as yes; a set that is there but lacks
        // sync-collection counts as no.
        QTest::addColumn<QByteArray>("props");
        QTest::addColumn<QByteArray>("missing");  // properties the server does not have
        QTest::addColumn<QString>("token");       // "-" for none
        const QByteArray reports =
            "<D:supported-report-set><D:supported-report><D:report><D:sync-collection/>"
            "</D:report></D:supported-report></D:supported-report-set>";
        QTest::newRow("offered") << "<D:sync-token>t-1</D:sync-token>" + reports << QByteArray()
                                 << "t-1";
        QTest::newRow("reports not named") << QByteArray("<D:sync-token>t-2</D:sync-token>")
                                           << QByteArray("<D:supported-report-set/>") << "t-2";
        QTest::newRow("report not offered")
            << QByteArray(
                   "<D:sync-token>t-3</D:sync-token><D:supported-report-set>"
                   "<D:supported-report><D:report><C:addressbook-multiget/></D:report>"
                   "</D:supported-report></D:supported-report-set>")
            << QByteArray() << "-";
        QTest::newRow("no token") << reports << QByteArray("<D:sync-token/>") << "-";
    }
    void syncTokenOffered() {
        QFETCH(QByteArray, props);
        QFETCH(QByteArray, missing);
        QFETCH(QString, token);
        m_server->setHandler([&](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            QByteArray response = found("/buch/", props);
            // Puts a second propstat with status 404 into the same response, the way WebDAV
            // reports properties a resource lacks. The element is therefore present in the body
            // though the property is not, and the client must look at the status.
            if (!missing.isEmpty())
                response.insert(response.lastIndexOf("</D:response>"),
                                "<D:propstat><D:prop>" + missing +
                                    "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status>"
                                    "</D:propstat>");
            socket->write(xml207(multistatus(response)));
        });
        CardDavClient client(account());
        const std::optional<QByteArray> got = client.syncToken(book());
        // The dash stands for "no value", which an empty token could not be told apart from.
        QCOMPARE(got ? QString::fromUtf8(*got) : QStringLiteral("-"), token);
        QCOMPARE(client.requestCount(), 1);
        QCOMPARE(m_server->requests().value(0).headers.value("depth"), QByteArray("0"));
    }

    // A listing cut short (507, RFC 4918) or one that is no answer about the book is never
    // taken as the whole book; without the flag it is an error rather than a shorter list.
    void listingComplete_data() {
        // "empty" and "nothing" both have no members. The first names the book itself and so is a
        // full answer; the second says nothing about it and must not pass as an empty book, or the
        // cards would look deleted.
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("members");
        QTest::newRow("whole") << "whole" << true << 2;
        QTest::newRow("empty book") << "empty" << true << 0;
        // One member did arrive. It is handed out together with the flag, so a caller that asks
        // for the flag can still use the partial list.
        QTest::newRow("507 on the collection") << "507 self" << false << 1;
        QTest::newRow("507 for the whole answer") << "507" << false << 0;
        QTest::newRow("no response at all") << "nothing" << false << 0;
    }
    void listingComplete() {
        QFETCH(QString, script);
        QFETCH(bool, complete);
        QFETCH(int, members);
        m_server->setHandler([&](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            const QByteArray self = found("/buch/", kBook);
            if (script == "whole")
                socket->write(xml207(
                    multistatus(self + member("/buch/a.vcf", "1") + member("/buch/b", "2"))));
            else if (script == "empty")
                socket->write(xml207(multistatus(self)));
            else if (script == "507 self")
                socket->write(
                    xml207(multistatus(member("/buch/a.vcf", "1") +
                                       withStatus("/buch/", "507 Insufficient Storage"))));
            else if (script == "507")
                socket->write(ScriptedHttpServer::answer(507, "Insufficient Storage"));
            else
                socket->write(xml207(multistatus({})));
        });
        CardDavClient client(account());
        // Starts as the opposite of what is expected, so the check fails if the call leaves the
        // flag untouched.
        bool whole = !complete;
        QCOMPARE(client.list(book(), &whole).size(), members);
        QCOMPARE(whole, complete);
        // The same answer again, now without the flag. An incomplete one must throw, and with
        // status 507 in each case, even for "nothing", which came as a 207.
        try {
            client.list(book());
            QVERIFY2(complete, "a listing cut short was taken as the whole book");
        } catch (const DavError& e) {
            QVERIFY2(!complete, qPrintable(e.message()));
            QCOMPARE(e.kind(), DavError::Kind::Server);
            QCOMPARE(e.status(), 507);
            QVERIFY2(e.message().contains("nicht vollständig"), qPrintable(e.message()));
        }
    }

    // Only direct members of the address book count, in every kind of answer: other
    // collections, paths outside, ".." segments, other hosts, schemes and ports are left out.
    void foreignHrefs_data() {
        // The three calls parse their answers for different purposes, yet the same filter on hrefs
        // has to apply to each.
        QTest::addColumn<QString>("call");
        for (const char* call : {"changes", "list", "multiget"}) QTest::newRow(call) << call;
    }
    void foreignHrefs() {
        QFETCH(QString, call);
        const QByteArray port = QByteArray::number(m_server->url().port());
        // The entries differ from a real member in one respect each. "/buchstabe/" begins with the
        // letters of "/buch", so a prefix test without the slash would take it; "a%2Fb" hides a
        // slash; "%2E%2E" hides the dots. The last ones use the right path with a wrong host,
        // scheme or port.
        const QList<QByteArray> foreign{
            "/anna/kalender/termin.ics",
            "../andere/x.vcf",
            "/buch/../andere/x.vcf",
            "/buch/%2E%2E/andere/x.vcf",
            "/buch/./x.vcf",
            "/etc/passwd",
            "/buchstabe/x.vcf",
            "/buch/unter/z.vcf",
            "/buch/a%2Fb.vcf",
            "http://192.0.2.7:" + port + "/buch/x.vcf",
            "//192.0.2.7/buch/y.vcf",
            "https://127.0.0.1:" + port + "/buch/w.vcf",
            "http://127.0.0.1:1/buch/v.vcf",
        };
        const QByteArray data = "<C:address-data>BEGIN:VCARD\nEND:VCARD\n</C:address-data>";
        m_server->setHandler([&](const ScriptedHttpServer::Request& r, QTcpSocket* socket) {
            QByteArray inner = found("/buch/", kBook);
            const auto one = [&](const QByteArray& href) {
                return call == "multiget" ? found(href, "<D:getetag>\"1\"</D:getetag>" + data)
                                          : member(href, "\"1\"");
            };
            // Two real members, one as a path and one as a full URL of this server. They show that
            // the filter drops foreign URLs and not URLs as such.
            inner += one("/buch/gut.vcf") + one(m_server->url().toEncoded() + "/buch/voll.vcf");
            for (const QByteArray& f : foreign) inner += one(f);
            // In a report of changes the foreign hrefs come as deleted too. Taken seriously, they
            // would remove contacts on account of another collection, so `removed` must stay
            // empty.
            if (call == "changes")
                for (const QByteArray& f : foreign) inner += gone(f);
            if (call == "changes")
                inner += "<D:sync-token>t-2</D:sync-token>";
            Q_UNUSED(r);
            socket->write(xml207(multistatus(inner)));
        });
        CardDavClient client(account());
        QStringList got;
        if (call == "changes") {
            const sync::Changes c = client.changesSince(book(), "t-1");
            for (const auto& l : c.changed) got << l.href;
            QCOMPARE(c.removed, QStringList());
        } else if (call == "list") {
            for (const auto& l : client.list(book())) got << l.href;
        } else {
            // The foreign hrefs are asked for as well: naming one in the request does not make its
            // answer acceptable.
            QStringList asked{"/buch/gut.vcf", "/buch/voll.vcf"};
            for (const QByteArray& f : foreign) asked << QString::fromUtf8(f);
            for (const auto& r : client.multiget(book(), asked)) got << r.href;
        }
        QCOMPARE(got, (QStringList{"/buch/gut.vcf", "/buch/voll.vcf"}));
    }

    // Writes go only to a direct member of the address book asked about; nothing is sent
    // for any other href.
    void foreignWrites_data() {
        QTest::addColumn<QString>("href");
        // None of these names a card directly below /buch/. Two end in a slash and are
        // collections, one hides its slash as %2F, and "%2e%2e" has the dots in lower-case hex,
        // where foreignHrefs() uses upper case.
        QTest::newRow("dot dot") << "/buch/../andere/x.vcf";
        QTest::newRow("encoded dot dot") << "/buch/%2e%2e/x.vcf";
        QTest::newRow("another collection") << "/andere/x.vcf";
        QTest::newRow("a collection inside") << "/buch/unter/";
        QTest::newRow("inside a collection inside") << "/buch/unter/x.vcf";
        QTest::newRow("an encoded slash") << "/buch/a%2Fb.vcf";
        QTest::newRow("the book itself") << "/buch/";
    }
    void foreignWrites() {
        QFETCH(QString, href);
        m_server->setHandler([&](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            socket->write(xml207(multistatus(found("/buch/", kBook))));
        });
        CardDavClient client(account());
        // Makes /buch/ the book that later writes are measured against: create(), update() and
        // remove() take an href and no book. It is also the one request the server may see.
        QVERIFY(client.list(book()).isEmpty());
        const std::function<void()> calls[] = {[&] { client.create(href, "BEGIN:VCARD"); },
                                               [&] { client.update(href, "\"1\"", "BEGIN:VCARD"); },
                                               [&] { client.remove(href, "\"1\""); }};
        for (const auto& call : calls) {
            try {
                call();
                QFAIL("a write outside the address book was sent");
            } catch (const DavError& e) {
                QCOMPARE(e.kind(), DavError::Kind::Server);
                QVERIFY2(e.message().contains("keine Karte im Adressbuch"),
                         qPrintable(e.message()));
            }
        }
        // Just the listing. The three refused writes were stopped in the client.
        QCOMPARE(m_server->requests().size(), 1);
    }

    // An older server answers 404 for the whole REPORT when one named card is gone: the
    // batch narrows down until only that card is missing.
    void multigetGoneCard_data() {
        // `gone` is an index into the hrefs made from `count`; -1 stands for a book that is itself
        // missing, where the server answers 404 to everything.
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("gone");
        QTest::newRow("one of ten") << 10 << 7;
        QTest::newRow("the first of a hundred") << 100 << 0;
        QTest::newRow("the only one") << 1 << 0;
        QTest::newRow("the book itself") << 100 << -1;
    }
    void multigetGoneCard() {
        QFETCH(int, count);
        QFETCH(int, gone);
        QStringList hrefs;
        for (int i = 0; i < count; ++i) hrefs << QStringLiteral("/buch/k%1.vcf").arg(i);
        const QString lost = gone >= 0 ? hrefs[gone] : QString();
        m_server->setHandler([&](const ScriptedHttpServer::Request& r, QTcpSocket* socket) {
            const QString path = QString::fromUtf8(r.path);
            if (gone < 0) {
                socket->write(ScriptedHttpServer::answer(404, "Not Found"));
                return;
            }
            // Shows the client that the book is still there, so that a 404 to the REPORT must be
            // about one of the cards.
            if (r.method == "PROPFIND") {
                socket->write(xml207(multistatus(found("/buch/", kBook))));
                return;
            }
            // Lets the client fetch a single card without a report; the lost one gives 404 here as
            // well.
            if (r.method == "GET") {
                if (path == lost)
                    socket->write(ScriptedHttpServer::answer(404, "Not Found"));
                else
                    socket->write(ScriptedHttpServer::answer(
                        200, "OK", "BEGIN:VCARD\r\nEND:VCARD\r\n", {{"ETag", "\"g\""}}));
                return;
            }
            const QStringList asked = hrefsIn(r.body);
            // One lost href spoils the whole batch. Only batches without it get cards, which
            // forces the client to split.
            if (asked.contains(lost)) {
                socket->write(ScriptedHttpServer::answer(404, "Not Found"));
                return;
            }
            QByteArray inner;
            for (const QString& h : asked)
                inner += found(h.toUtf8(),
                               "<D:getetag>\"m\"</D:getetag><C:address-data>"
                               "BEGIN:VCARD\nEND:VCARD\n</C:address-data>");
            socket->write(xml207(multistatus(inner)));
        });
        CardDavClient client(account());
        QStringList got;
        if (gone < 0) {
            try {
                client.multiget(book(), hrefs);
                QFAIL("a gone address book passed as gone cards");
            } catch (const DavError& e) {
                QCOMPARE(e.kind(), DavError::Kind::NotFound);
                QCOMPARE(e.message(), QStringLiteral("Der Server kennt /buch/ nicht; er "
                                                     "antwortet mit 404 (Not Found)."));
            }
            // Two requests and no halving: once the book is known to be missing, splitting a
            // hundred hrefs would only repeat the 404.
            QCOMPARE(client.requestCount(), 2);
            return;
        }
        // The bound checked below is 18. A hundred hrefs shrink as 100, 50, 25, 13, 7, 4, 2, 1,
        // which is eight sizes; with two requests for each and two to spare, a client that asks
        // card by card fails.
        for (const auto& r : client.multiget(book(), hrefs)) got << r.href;
        got.sort();
        QStringList expected = hrefs;
        expected.removeAll(lost);
        expected.sort();
        QCOMPARE(got, expected);
        // Halving: a few requests per level, not one per card.
        QVERIFY2(client.requestCount() <= 2 * 8 + 2,
                 qPrintable(QString::number(client.requestCount())));
    }

    // An answer over the bound: the batch halves until it fits; a card over the bound, alone
    // or among others, is named and left out, never the reason the rest fails.
    void multigetTooLarge_data() {
        // A card in `big` arrives but is too large to keep; one in `huge` makes each answer that
        // holds it too large. In the first row no card is at fault, only their number.
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("big");   // hrefs with a card over the card bound
        QTest::addColumn<QStringList>("huge");  // hrefs with a card over the answer bound
        QTest::newRow("answers over the bound") << 60 << QStringList() << QStringList();
        QTest::newRow("one card over the card bound")
            << 60 << QStringList{"/buch/k13.vcf"} << QStringList();
        QTest::newRow("one card over the answer bound")
            << 60 << QStringList() << QStringList{"/buch/k40.vcf"};
        QTest::newRow("a single card over both")
            << 1 << QStringList() << QStringList{"/buch/k0.vcf"};
    }
    void multigetTooLarge() {
        QFETCH(int, count);
        QFETCH(QStringList, big);
        QFETCH(QStringList, huge);
        QStringList hrefs;
        for (int i = 0; i < count; ++i) hrefs << QStringLiteral("/buch/k%1.vcf").arg(i);
        QList<int> batches;
        m_server->setHandler([&](const ScriptedHttpServer::Request& r, QTcpSocket* socket) {
            const QStringList asked = hrefsIn(r.body);
            // Records the size of each batch in order, from which the test reads both the number
            // of requests and that the first one asked for all.
            batches << int(asked.size());
            QByteArray inner;
            for (const QString& h : asked) {
                // Measured against the limits of 20000 for an answer and 2000 for a card: 500 fits
                // both, 3000 breaks the card limit, 30000 breaks both. Sixty small cards are 30000
                // bytes before markup. With about 220 bytes of markup each, thirty still make
                // 21600, and fifteen fit with 10800.
                const int size = huge.contains(h) ? 30000 : big.contains(h) ? 3000 : 500;
                inner += found(h.toUtf8(),
                               "<D:getetag>\"m\"</D:getetag><C:address-data>"
                               "BEGIN:VCARD\nNOTE:" +
                                   QByteArray(size, 'x') + "\nEND:VCARD\n</C:address-data>");
            }
            socket->write(xml207(multistatus(inner)));
        });
        CardDavClient client(account());
        client.setLimits(20000, 2000);
        QStringList tooLarge;
        QStringList got;
        // The third argument collects the hrefs of cards that were left out. Without an exception,
        // this is how the caller learns that a card exists but could not be read.
        for (const auto& r : client.multiget(book(), hrefs, &tooLarge)) {
            QVERIFY(r.card.size() < 2000);
            got << r.href;
        }
        got.sort();
        QStringList expected = hrefs;
        // A card that is too large must be in `tooLarge` and not in the result, and the other
        // cards must all be there.
        for (const QString& h : big + huge) expected.removeAll(h);
        expected.sort();
        QCOMPARE(got, expected);
        QStringList named = tooLarge;
        named.sort();
        QStringList over = big + huge;
        over.sort();
        QCOMPARE(named, over);
        // Small cards alone need seven requests: one of 60, two of 30, four of 15. The rest up to
        // 32 is room for isolating a single huge card.
        QVERIFY2(batches.size() <= 2 * 16, qPrintable(QString::number(batches.size())));
        if (count == 60)
            QCOMPARE(batches.first(), 60);  // asked whole first, then halved
    }

    // A server keeps a card as a client sent it: bytes of one card that aren't UTF-8 in an
    // answer that is are read as the vCard import reads them, the other cards as they are.
    // An answer that declares another encoding is decoded in it.
    void multigetNotInUtf8_data() {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QByteArray>("other");
        QTest::addColumn<QString>("otherRead");
        // Valid UTF-8 with characters of two, three and four bytes. It shares an answer with the
        // broken card and must come through unchanged, so the fallback may not be applied to the
        // whole body.
        const QByteArray utf8Other = "FN:J\xC3\xB6rg Wei\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80";
        const QString utf8OtherRead = QStringLiteral("FN:Jörg Weiß € \U0001F600");
        QTest::newRow("Latin-1 umlauts")
            << QByteArray("utf-8") << QByteArray("N:M\xFCller;J\xFCrgen")
            << QStringLiteral("N:Müller;Jürgen") << utf8Other << utf8OtherRead;
        // Bytes 0x80, 0x84 and 0x93 are signs in Windows-1252 but control codes in Latin-1. 0x81
        // has no sign in either and is kept as the control character U+0081.
        QTest::newRow("Windows-1252 signs")
            << QByteArray("UTF-8") << QByteArray("NOTE:5 \x80 \x84ja\x93 \x81")
            << QStringLiteral("NOTE:5 € „ja“ \u0081") << utf8Other << utf8OtherRead;
        // Without a declaration XML counts as UTF-8, so the same fallback applies. The literal is
        // split because the "e" would otherwise be read as part of the hex escape before it.
        QTest::newRow("no encoding declared")
            << QByteArray()
            << QByteArray(
                   "N:Gr\xF6\xDF"
                   "e")
            << QStringLiteral("N:Größe") << utf8Other << utf8OtherRead;
        // Lead bytes without the bytes that must follow: C3 before a space, E2 82 before a space,
        // and C3 at the end of the line. Each is read as a Windows-1252 sign, and none may swallow
        // the character after it.
        QTest::newRow("a character cut short")
            << QByteArray("utf-8") << QByteArray("NOTE:Gr\xC3 \xE2\x82 \xC3")
            << QStringLiteral("NOTE:GrÃ â\u201A Ã") << utf8Other << utf8OtherRead;
        // C0 AF is an overlong slash and ED A0 80 a surrogate. Both look like UTF-8 by their bit
        // pattern but are forbidden in it, so a lenient decoder would not notice that the fallback
        // is due.
        QTest::newRow("overlong and surrogate forms")
            << QByteArray("utf-8") << QByteArray("NOTE:\xC0\xAF \xED\xA0\x80")
            << QStringLiteral("NOTE:À¯ í\u00A0€") << utf8Other << utf8OtherRead;
        // Here the declaration is true for the whole answer, and both cards are decoded by it
        // without any fallback.
        QTest::newRow("declared Latin-1")
            << QByteArray("ISO-8859-1") << QByteArray("N:M\xFCller") << QStringLiteral("N:Müller")
            << QByteArray("FN:Wei\xDF") << QStringLiteral("FN:Weiß");
    }
    void multigetNotInUtf8() {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, card);
        QFETCH(QString, read);
        QFETCH(QByteArray, other);
        QFETCH(QString, otherRead);
        // Puts the line under test last in the card, which is why last() finds it among the parsed
        // properties below.
        const auto vcard = [](const QByteArray& line) {
            return "BEGIN:VCARD\nVERSION:3.0\n" + line + "\nEND:VCARD\n";
        };
        m_server->setHandler([&](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            // Written by hand instead of with multistatus(), which fixes the encoding to utf-8.
            const QByteArray declaration =
                encoding.isEmpty() ? QByteArray()
                                   : "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>";
            QByteArray inner;
            for (const auto& [href, text] :
                 QList<std::pair<QByteArray, QByteArray>>{{"/buch/a.vcf", "FN:Anna Muster"},
                                                          {"/buch/b.vcf", card},
                                                          {"/buch/c.vcf", other}})
                inner += found(href, "<D:getetag>\"1\"</D:getetag><C:address-data>" + vcard(text) +
                                         "</C:address-data>");
            socket->write(
                ScriptedHttpServer::answer(207, "Multi-Status",
                                           declaration +
                                               "<D:multistatus xmlns:D=\"DAV:\" "
                                               "xmlns:C=\"urn:ietf:params:xml:ns:carddav\">" +
                                               inner + "</D:multistatus>",
                                           {{"Content-Type", "application/xml"}}));
        });
        CardDavClient client(account());
        QHash<QString, QString> cards;
        for (const auto& r : client.multiget(book(), {"/buch/a.vcf", "/buch/b.vcf", "/buch/c.vcf"}))
            cards.insert(r.href, QString::fromUtf8(r.card));
        QCOMPARE(cards.size(), 3);
        // The client hands out cards in UTF-8 whatever the answer was written in, so all three can
        // be compared as decoded text.
        QCOMPARE(cards.value("/buch/a.vcf"), QString::fromUtf8(vcard("FN:Anna Muster")));
        QCOMPARE(cards.value("/buch/b.vcf"), QString::fromUtf8(vcard(read.toUtf8())));
        QCOMPARE(cards.value("/buch/c.vcf"), QString::fromUtf8(vcard(otherRead.toUtf8())));
        // What the engine then reads from it.
        const auto parsed = vcard::parse(cards.value("/buch/b.vcf").toUtf8());
        // Follows the card one step further, into the parser, to make sure that name and value
        // survive and not merely the bytes.
        QCOMPARE(parsed.size(), 1);
        QCOMPARE(
            parsed.first().properties.last().name + ":" + parsed.first().properties.last().value,
            read);
    }

    // One PROPFIND tells token, collection tag and the vCard versions offered; the multiget
    // then asks for 4.0 exactly where it is offered.
    void bookState_data() {
        // Only the pair of type text/vcard and version 4.0 counts. The third row has the right
        // version with another content type and must not switch 4.0 on.
        QTest::addColumn<QByteArray>("types");
        QTest::addColumn<bool>("vcard4");
        QTest::newRow("4.0 offered")
            << QByteArray(
                   "<C:address-data-type content-type=\"text/vcard\" version=\"3.0\"/>"
                   "<C:address-data-type content-type=\"text/vcard\" version=\"4.0\"/>")
            << true;
        QTest::newRow("3.0 only")
            << QByteArray("<C:address-data-type content-type=\"text/vcard\" version=\"3.0\"/>")
            << false;
        QTest::newRow("4.0 of another type")
            << QByteArray(
                   "<C:address-data-type content-type=\"application/vcard+json\" version=\"4.0\"/>")
            << false;
        QTest::newRow("none named") << QByteArray() << false;
    }
    void bookState() {
        QFETCH(QByteArray, types);
        QFETCH(bool, vcard4);
        // The answers do not depend on what was asked; the request bodies are checked afterwards
        // from the log.
        m_server->setHandler([&](const ScriptedHttpServer::Request& r, QTcpSocket* socket) {
            if (r.method == "PROPFIND")
                socket->write(xml207(multistatus(
                    found("/buch/",
                          "<D:sync-token>t-9</D:sync-token>"
                          "<CS:getctag xmlns:CS=\"http://calendarserver.org/ns/\">c-7</CS:getctag>"
                          "<C:supported-address-data>" +
                              types + "</C:supported-address-data>"))));
            else
                socket->write(xml207(
                    multistatus(found("/buch/a.vcf",
                                      "<D:getetag>\"1\"</D:getetag><C:address-data>BEGIN:VCARD\n"
                                      "END:VCARD\n</C:address-data>"))));
        });
        CardDavClient client(account());
        const sync::BookState state = client.bookState(book());
        QCOMPARE(client.requestCount(), 1);
        QCOMPARE(state.syncToken.value_or("-"), QByteArray("t-9"));
        QCOMPARE(state.ctag, QByteArray("c-7"));
        QCOMPARE(state.vcard4, vcard4);
        const QByteArray asked = m_server->requests().value(0).body;
        // The scripted answer holds these properties in any case, so only a look at the request
        // shows that the client really asks for them.
        QVERIFY(asked.contains("getctag") && asked.contains("http://calendarserver.org/ns/"));
        QVERIFY(asked.contains("supported-address-data") && asked.contains("sync-token"));
        // Uses the same client on purpose: what bookState() learned decides how the following
        // multiget is written.
        QCOMPARE(client.multiget(book(), {"/buch/a.vcf"}).size(), 1);
        const QByteArray report = m_server->requests().value(1).body;
        QCOMPARE(report.contains("version=\"4.0\""), vcard4);
    }

    // A server that does not offer sync-collection says so in several ways; each leads to
    // the listing (Unsupported), none to a refused password.
    void reportRefused_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<DavError::Kind>("kind");
        // The supported-report element turns a 403 or a 400 into Unsupported; 501 and 405 mean it
        // even without a body.
        QTest::newRow("403 supported-report")
            << 403 << errorBody("<D:supported-report/>") << DavError::Kind::Unsupported;
        QTest::newRow("400 supported-report")
            << 400 << errorBody("<D:supported-report/>") << DavError::Kind::Unsupported;
        QTest::newRow("501") << 501 << QByteArray() << DavError::Kind::Unsupported;
        QTest::newRow("405") << 405 << QByteArray() << DavError::Kind::Unsupported;
        // A bare 403 may as well be about access rights, so it stays Forbidden and does not lead
        // to the listing.
        QTest::newRow("403 without a reason") << 403 << QByteArray() << DavError::Kind::Forbidden;
    }
    void reportRefused() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(DavError::Kind, kind);
        m_server->setHandler([&](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            socket->write(ScriptedHttpServer::answer(status, "Nein", body,
                                                     {{"Content-Type", "application/xml"}}));
        });
        CardDavClient client(account());
        try {
            client.changesSince(book(), "t-1");
            QFAIL("a refused report passed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), kind);
            QCOMPARE(e.status(), status);
            // None of these answers is about the login, so the text must not send the user off to
            // change the password.
            QVERIFY(!e.message().contains("Passwort"));
        }
    }

    // One card the server does not take: Refused, with the card and the server's reason.
    void cardRefused_data() {
        // `call` selects create, update or remove. The expected text is put together from the
        // decoded card name, a reason if one is known, and the status with the phrase "Nein" from
        // the handler.
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<DavError::Kind>("kind");
        QTest::addColumn<QString>("message");
        using K = DavError::Kind;
        QTest::newRow("403 valid-address-data")
            << "update" << 403 << errorBody("<C:valid-address-data/>") << K::Refused
            << "Der Server nimmt die Karte „a b.vcf“ nicht an: der Server hält die Karte für "
               "kein gültiges vCard (valid-address-data); er antwortet mit 403 (Nein).";
        // A server that writes the stored card's own bytes into its reason.
        QTest::newRow("403 valid-address-data, a reason not in UTF-8")
            << "update" << 403
            << errorBody(
                   "<C:valid-address-data/><D:responsedescription>N:M\xFCller"
                   "</D:responsedescription>")
            << K::Refused
            << "Der Server nimmt die Karte „a b.vcf“ nicht an: der Server hält die Karte für "
               "kein gültiges vCard (valid-address-data); er antwortet mit 403 (Nein).";
        QTest::newRow("409 no-uid-conflict")
            << "create" << 409
            << errorBody(
                   "<C:no-uid-conflict><D:href>/buch/x.vcf</D:href>"
                   "</C:no-uid-conflict>")
            << K::Refused
            << "Der Server nimmt die Karte „a b.vcf“ nicht an: eine andere Karte dort hat schon "
               "dieselbe UID (no-uid-conflict); er antwortet mit 409 (Nein).";
        // 415 speaks of the content sent, so it counts as a refused card even without an element.
        // The reason is then left out along with its colon.
        QTest::newRow("415 without a body")
            << "create" << 415 << QByteArray() << K::Refused
            << "Der Server nimmt die Karte „a b.vcf“ nicht an; er antwortet mit 415 (Nein).";
        QTest::newRow("507 quota")
            << "update" << 507 << errorBody("<D:quota-not-exceeded/>") << K::Refused
            << "Der Server nimmt die Karte „a b.vcf“ nicht an: der Speicherplatz auf dem Server "
               "ist erschöpft (quota-not-exceeded); er antwortet mit 507 (Nein).";
        // For a condition the client has no words for, the element's local name is shown as it is,
        // without its prefix.
        QTest::newRow("422 unknown element")
            << "update" << 422 << errorBody("<X:eigen xmlns:X=\"urn:x\"/>") << K::Refused
            << "Der Server nimmt die Karte „a b.vcf“ nicht an: eigen; er antwortet mit 422 "
               "(Nein).";
        QTest::newRow("delete 403 need-privileges")
            << "remove" << 403 << errorBody("<D:need-privileges/>") << K::Refused
            << "Der Server nimmt die Karte „a b.vcf“ nicht an: der Benutzer darf dort nicht "
               "schreiben (need-privileges); er antwortet mit 403 (Nein).";
        // The same status as in the first row but without an element: nothing says that the card
        // is at fault, so it is reported as a matter of access.
        QTest::newRow("403 without a reason")
            << "update" << 403 << QByteArray() << K::Forbidden
            << "Der Server verweigert den Zugriff auf /buch/a b.vcf mit 403 (Nein): die Adresse "
               "ist falsch, oder der Benutzer darf dort nicht lesen. Bitte die Adresse prüfen.";
    }
    void cardRefused() {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(DavError::Kind, kind);
        QFETCH(QString, message);
        m_server->setHandler([&](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            socket->write(ScriptedHttpServer::answer(status, "Nein", body,
                                                     {{"Content-Type", "application/xml"}}));
        });
        CardDavClient client(account());
        // hrefFor() encodes the space, so the request goes to "a%20b.vcf", while the messages
        // above show the name decoded. No listing comes before the write: the account's own
        // address serves as the book.
        const QString href = CardDavClient::hrefFor(book(), "a b.vcf");
        try {
            if (call == "create")
                client.create(href, "BEGIN:VCARD\r\nEND:VCARD\r\n");
            else if (call == "update")
                client.update(href, "\"1\"", "BEGIN:VCARD\r\nEND:VCARD\r\n");
            else
                client.remove(href, "\"1\"");
            QFAIL("a refused card passed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), kind);
            QCOMPARE(e.status(), status);
            QCOMPARE(e.message(), message);
        }
        // A refusal is final for this call; sending the same card again would bring the same
        // answer.
        QCOMPARE(m_server->requests().size(), 1);
    }

    // A server that takes only Digest (RFC 7616, MD5, qop=auth): the challenge is answered
    // once through the client's authenticator, and later requests pass too; a wrong
    // password is refused once, as a refused password.
    void digest_data() {
        // The scripted server always computes with kPassword, so only the client's side changes
        // between the rows.
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("taken");
        QTest::newRow("right password") << kPassword << true;
        QTest::newRow("wrong password") << QStringLiteral("Falsch-1") << false;
    }
    void digest() {
        QFETCH(QString, password);
        QFETCH(bool, taken);
        int accepted = 0;
        // Each challenge carries a new nonce, so an answer computed for an earlier challenge
        // cannot be mistaken for a fresh one by its text.
        int nonces = 0;
        m_server->setHandler([&](const ScriptedHttpServer::Request& r, QTcpSocket* socket) {
            const QByteArray auth = r.headers.value("authorization");
            if (auth.startsWith("Digest ")) {
                const auto p = digestParams(auth);
                // The server side of the calculation: ha1 hashes user, realm and password, ha2
                // hashes method and uri, and the response joins both with nonce, counter, client
                // nonce and qop. The server never sees the password, only whether the same hash
                // comes out.
                const QByteArray ha1 = md5("anna:dav:" + kPassword.toUtf8());
                const QByteArray ha2 = md5(r.method + ':' + p.value("uri"));
                const QByteArray expected =
                    md5(ha1 + ':' + p.value("nonce") + ':' + p.value("nc") + ':' +
                        p.value("cnonce") + ':' + p.value("qop") + ':' + ha2);
                // The uri in the header must also match the path requested; otherwise a hash made
                // for one address would open another.
                if (p.value("username") == "anna" && p.value("realm") == "dav" &&
                    p.value("uri") == r.path && p.value("qop") == "auth" &&
                    p.value("response") == expected) {
                    ++accepted;
                    socket->write(xml207(
                        multistatus(found("/buch/", kBook) + member("/buch/a.vcf", "\"1\""))));
                    return;
                }
            }
            // Reached without a Digest header, with another scheme such as Basic, and with a wrong
            // hash alike: the answer is a new challenge each time, so a client that kept trying
            // would loop.
            socket->write(ScriptedHttpServer::answer(
                401, "Unauthorized", "nein",
                {{"WWW-Authenticate",
                  "Digest realm=\"dav\", qop=\"auth\", algorithm=MD5, nonce=\"n" +
                      QByteArray::number(++nonces) + "\""}}));
        });
        Account a = account();
        a.password = password;
        CardDavClient client(a);
        try {
            QCOMPARE(client.list(book()).size(), 1);
            // The second call shows that the login lasts beyond the first request; with it
            // `accepted` must be 2.
            QCOMPARE(client.list(book()).size(), 1);
            QVERIFY2(taken, "a wrong password passed");
            QCOMPARE(accepted, 2);
        } catch (const DavError& e) {
            QVERIFY2(!taken, qPrintable(e.message()));
            QCOMPARE(e.kind(), DavError::Kind::Unauthorized);
            QVERIFY(!e.message().contains(password));
            // Leaves room for a first try, the answer to the challenge and one more. A larger
            // number would mean that the client keeps offering the refused password.
            QVERIFY(m_server->requests().size() <= 3);
        }
        for (const auto& r : m_server->requests())
            QVERIFY(!r.headers.value("authorization").contains(password.toUtf8()));
    }

    // A server that trickles its answer, a byte now and then, is cut off at the bound for
    // the whole request, which the message names.
    void trickledAnswer() {
        m_server->setHandler([&](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            // Promises 100000 bytes and sends the first. The answer has plainly begun, so this is
            // not the silent server of badAnswers().
            socket->write("HTTP/1.1 207 Multi-Status\r\nContent-Length: 100000\r\n\r\n<");
            // The timer is a child of the socket and ends with it. At one byte each 100 ms the
            // body would take almost three hours, yet the line is never idle for long, so a
            // timeout that restarts with each byte would not fire.
            auto* drip = new QTimer(socket);
            QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
            drip->start(100);
        });
        CardDavClient client(account());
        client.setTimeout(std::chrono::milliseconds(1500));
        QElapsedTimer clock;
        clock.start();
        try {
            client.list(book());
            QFAIL("a trickled answer was taken");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), DavError::Kind::Timeout);
            QVERIFY2(e.message().contains("nach 1,5 s"), qPrintable(e.message()));
        }
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        // The lower bound shows that the client did wait its 1.5 s. The 100 ms of slack are there
        // because Qt's coarse timers may fire up to five percent early.
        QVERIFY(clock.elapsed() >= 1400);
    }

    // https to a server that speaks plain http: told as such, not as a certificate.
    void tlsToPlainHttp() {
        // A bare TCP server, because what arrives is the start of a TLS handshake and no HTTP
        // request that a scripted handler could be given.
        QTcpServer plain;
        QVERIFY(plain.listen(QHostAddress::LocalHost));
        QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
            // One newConnection signal can stand for several waiting connections, hence the loop.
            while (QTcpSocket* socket = plain.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // Answers the handshake with plain text, as a web server does on its http
                    // port. The client has to recognise this from the failed handshake.
                    socket->write(
                        "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                        "Connection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        const QUrl url(QStringLiteral("https://127.0.0.1:%1/buch/").arg(plain.serverPort()));
        CardDavClient client(Account{url, QStringLiteral("anna"), kPassword, false});
        try {
            client.list(url);
            QFAIL("https to plain http passed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), DavError::Kind::Network);
            QVERIFY2(e.message().startsWith("Der Server spricht kein TLS"),
                     qPrintable(e.message()));
        }
    }

    // A server that makes no address book: the message says what to do there.
    void makeAddressBookRefused_data() {
        // For this request a 403 is Unsupported as well, unlike elsewhere: whether the server
        // cannot or will not make a book, the user has to create it another way.
        QTest::addColumn<int>("status");
        QTest::newRow("405") << 405;
        QTest::newRow("403") << 403;
        QTest::newRow("501") << 501;
    }
    void makeAddressBookRefused() {
        QFETCH(int, status);
        m_server->setHandler([&](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            socket->write(ScriptedHttpServer::answer(status, "Nein"));
        });
        CardDavClient client(account("/home/"));
        try {
            // The second argument becomes the last path segment and the third the name shown to
            // users. The request checked below goes to the home plus "kontakte" and a closing
            // slash, with the display name in its body.
            client.makeAddressBook(m_server->url().resolved(QUrl("/home/")), "kontakte",
                                   "Kontakte");
            QFAIL("a refused MKCOL passed");
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), DavError::Kind::Unsupported);
            QVERIFY2(e.message().contains("auf seiner Webseite"), qPrintable(e.message()));
        }
        const auto& r = m_server->requests().value(0);
        QCOMPARE(r.method, QByteArray("MKCOL"));
        QCOMPARE(r.path, QByteArray("/home/kontakte/"));
        QVERIFY(r.body.contains("addressbook") && r.body.contains("Kontakte"));
    }

    // What the answers of the uploads mean; and an ETag the client does not know is no
    // licence to overwrite.
    void uploads_data() {
        // `outcome` holds the ETag on success and the name of the error kind otherwise. An empty
        // text means success without an ETag, which is also what the calls to remove() leave.
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("etagHeader");
        QTest::addColumn<QString>("outcome");  // the ETag returned, or the error kind
        QTest::newRow("create 201 with ETag")
            << "create" << 201 << QByteArray("\"e1\"") << "\"e1\"";
        QTest::newRow("create 204 without") << "create" << 204 << QByteArray() << "";
        QTest::newRow("create 412") << "create" << 412 << QByteArray() << "Precondition";
        QTest::newRow("update 200") << "update" << 200 << QByteArray("\"e2\"") << "\"e2\"";
        QTest::newRow("update 412") << "update" << 412 << QByteArray() << "Precondition";
        // For an update a missing card is an error, since the change has no place to go. For a
        // removal, 404 and 410 below are success: the card is gone, as wanted.
        QTest::newRow("update 404") << "update" << 404 << QByteArray() << "NotFound";
        // The status is 0 because no answer is ever sent: without an ETag the client refuses
        // before asking.
        QTest::newRow("update without ETag")
            << "update blind" << 0 << QByteArray() << "Precondition";
        QTest::newRow("remove 204") << "remove" << 204 << QByteArray() << "";
        QTest::newRow("remove 404") << "remove" << 404 << QByteArray() << "";
        QTest::newRow("remove 410") << "remove" << 410 << QByteArray() << "";
        QTest::newRow("remove 412") << "remove" << 412 << QByteArray() << "Precondition";
        QTest::newRow("remove 500") << "remove" << 500 << QByteArray() << "Server";
        QTest::newRow("remove without ETag")
            << "remove blind" << 0 << QByteArray() << "Precondition";
    }
    void uploads() {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(QByteArray, etagHeader);
        QFETCH(QString, outcome);
        m_server->setHandler([&](const ScriptedHttpServer::Request&, QTcpSocket* socket) {
            QList<std::pair<QByteArray, QByteArray>> headers;
            if (!etagHeader.isEmpty())
                headers << std::pair{QByteArray("ETag"), etagHeader};
            socket->write(ScriptedHttpServer::answer(status, "Antwort", {}, headers));
        });
        CardDavClient client(account());
        const QString href = CardDavClient::hrefFor(book(), "ä b@c.vcf");
        // Encoded as UTF-8 bytes, then by percent signs: "ä" gives %C3%A4, the space %20 and "@"
        // %40. The server must see the path in just this form, without a second round of encoding.
        QCOMPARE(href, QStringLiteral("/buch/%C3%A4%20b%40c.vcf"));
        QString got;
        try {
            if (call == "create")
                got = QString::fromUtf8(client.create(href, "BEGIN:VCARD\r\nEND:VCARD\r\n"));
            else if (call == "update")
                got = QString::fromUtf8(client.update(href, "\"alt\"", "BEGIN:VCARD\r\n"));
            else if (call == "update blind")
                client.update(href, {}, "BEGIN:VCARD\r\n");
            else if (call == "remove")
                client.remove(href, "\"alt\"");
            else
                client.remove(href, {});
        } catch (const DavError& e) {
            got = kindName(e.kind());
        }
        QCOMPARE(got, outcome);
        if (call.endsWith("blind")) {
            // Sending the write without If-Match would overwrite whatever is there, so nothing at
            // all may arrive.
            QVERIFY(m_server->requests().isEmpty());
            return;
        }
        QCOMPARE(m_server->requests().size(), 1);
        const auto& r = m_server->requests()[0];
        QCOMPARE(r.path, QByteArray("/buch/%C3%A4%20b%40c.vcf"));
        if (call == "create") {
            QCOMPARE(r.method, QByteArray("PUT"));
            // "If-None-Match: *" lets the PUT succeed only where nothing exists yet. A card that
            // another client stored under the same name leads to a 412 and is not replaced.
            QCOMPARE(r.headers.value("if-none-match"), QByteArray("*"));
            QVERIFY(!r.headers.contains("if-match"));
            QCOMPARE(r.headers.value("content-type"), QByteArray("text/vcard; charset=utf-8"));
        } else {
            QCOMPARE(r.method, call == "update" ? QByteArray("PUT") : QByteArray("DELETE"));
            // With If-Match the server acts only if the card is still in the state the client last
            // saw; the old ETag is sent back with its quotes.
            QCOMPARE(r.headers.value("if-match"), QByteArray("\"alt\""));
            QVERIFY(!r.headers.contains("if-none-match"));
        }
    }
};

// The calendars of a home as servers report them: which are task lists.
void ScriptedServerTest::taskListDiscovery_data() {
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QStringList>("expected");
    // Uses the prefix CAL, which multistatus() does not declare, so these members need the wrapper
    // in taskListDiscovery().
    const QByteArray cal = "<D:resourcetype><D:collection/><CAL:calendar/></D:resourcetype>";
    const auto comps = [](const QList<QByteArray>& names) {
        QByteArray set = "<CAL:supported-calendar-component-set>";
        for (const QByteArray& n : names) set += "<CAL:comp name=\"" + n + "\"/>";
        return set + "</CAL:supported-calendar-component-set>";
    };
    QTest::newRow("VTODO named, VEVENT only left out")
        << found("/cal/aufgaben/", cal + comps({"VTODO"})) +
               found("/cal/termine/", cal + comps({"VEVENT"}))
        << QStringList{"/cal/aufgaben/"};
    // CalDAV reads a missing component set as "all components are taken", so the calendar counts
    // as a task list. The next row treats an empty set in the same way.
    QTest::newRow("no component set: takes all")
        << found("/cal/alles/", cal) << QStringList{"/cal/alles/"};
    QTest::newRow("empty component set: names none")
        << found("/cal/leer/", cal + "<CAL:supported-calendar-component-set/>")
        << QStringList{"/cal/leer/"};
    // The second calendar names "vtodo" in lower case: component names are compared without regard
    // to case.
    QTest::newRow("every calendar takes everything")
        << found("/cal/a/", cal + comps({"VEVENT", "VTODO", "VJOURNAL"})) +
               found("/cal/b/", cal + comps({"VEVENT", "vtodo"}))
        << QStringList{"/cal/a/", "/cal/b/"};
    // Three that must be left out: a collection that is both address book and calendar, an address
    // book with VTODO in its set, and a plain collection. VTODO alone makes no task list.
    QTest::newRow("an address book with a component set is none")
        << found("/cal/buch/",
                 "<D:resourcetype><D:collection/><C:addressbook/><CAL:calendar/>"
                 "</D:resourcetype>" +
                     comps({"VTODO"})) +
               found("/cal/kontakte/", kBook + comps({"VTODO"})) +
               found("/cal/ordner/", kCollection)
        << QStringList{};
}

void ScriptedServerTest::taskListDiscovery() {
    QFETCH(QByteArray, members);
    QFETCH(QStringList, expected);
    const auto calendarStatus = [](const QByteArray& inner) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
               "<D:multistatus xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\" "
               "xmlns:CAL=\"urn:ietf:params:xml:ns:caldav\">" +
               inner + "</D:multistatus>";
    };
    m_server->setHandler([&](const ScriptedHttpServer::Request& r, QTcpSocket* socket) {
        // The account's address names the calendar home directly, so no principal has to be asked.
        // The members come only at Depth 1; any other depth on /cal/ gets a 404.
        if (r.path == "/dav/")
            socket->write(xml207(calendarStatus(
                found("/dav/", kCollection + "<CAL:calendar-home-set><D:href>/cal/</D:href>"
                                             "</CAL:calendar-home-set>"))));
        else if (r.path == "/cal/" && r.headers.value("depth") == "1")
            socket->write(xml207(calendarStatus(found("/cal/", kCollection) + members)));
        else
            socket->write(ScriptedHttpServer::answer(404, "Not Found"));
    });
    CardDavClient client(account("/dav/"));
    QStringList paths;
    for (const auto& c : client.discover(sync::CollectionKind::TaskList)) paths << c.url.path();
    QCOMPARE(paths, expected);
    // The home is kept even when no task list was found in it, as in the last row, so a caller
    // still knows where one could be made.
    QCOMPARE(client.homes(), (QList<QUrl>{m_server->url().resolved(QUrl("/cal/"))}));
}

// calendar-multiget, text/calendar and MKCALENDAR; hrefs outside the list are neither read
// nor written.
void ScriptedServerTest::taskListRequestsStayInTheList() {
    const QByteArray ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n";
    // Answers a REPORT with three resources whatever was asked: one in the list, one in another
    // collection, and one that leaves the list through "..".
    m_server->setHandler([&](const ScriptedHttpServer::Request& r, QTcpSocket* socket) {
        if (r.method == "REPORT")
            socket->write(xml207(
                "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" "
                "xmlns:CAL=\"urn:ietf:params:xml:ns:caldav\">" +
                found("/cal/todo/a.ics", "<D:getetag>\"1\"</D:getetag><CAL:calendar-data>" + ics +
                                             "</CAL:calendar-data>") +
                found("/cal/other/b.ics", "<D:getetag>\"2\"</D:getetag><CAL:calendar-data>" + ics +
                                              "</CAL:calendar-data>") +
                found("/cal/todo/../x.ics", "<D:getetag>\"3\"</D:getetag><CAL:calendar-data>" +
                                                ics + "</CAL:calendar-data>") +
                "</D:multistatus>"));
        else if (r.method == "PUT" || r.method == "MKCALENDAR")
            socket->write(ScriptedHttpServer::answer(201, "Created", {}, {{"ETag", "\"9\""}}));
        else
            socket->write(ScriptedHttpServer::answer(404, "Not Found"));
    });
    CardDavClient client(account("/cal/"));
    const QUrl list = m_server->url().resolved(QUrl("/cal/todo/"));
    // Has to come before the other calls: it switches the client from cards to calendar objects,
    // which shows in the report name, the property and the content type checked below.
    client.useTaskList(list);
    const QList<sync::Resource> got =
        client.multiget(list, {"/cal/todo/a.ics", "/cal/other/b.ics", "/cal/x.ics"});
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().href, QStringLiteral("/cal/todo/a.ics"));
    QCOMPARE(got.first().card, QByteArray(ics).replace("\r\n", "\n"));  // XML reads CR LF as LF
    QVERIFY(m_server->requests().last().body.contains("calendar-multiget"));
    QVERIFY(m_server->requests().last().body.contains("calendar-data"));

    // Written with the same rule as a new card: If-None-Match guards against replacing an entry,
    // and the new ETag is returned.
    QCOMPARE(client.create("/cal/todo/n.ics", ics), QByteArray("\"9\""));
    QCOMPARE(m_server->requests().last().headers.value("content-type"),
             QByteArray("text/calendar; charset=utf-8"));
    QCOMPARE(m_server->requests().last().headers.value("if-none-match"), QByteArray("*"));
    const int before = client.requestCount();
    // Another list, a way out through "..", and a collection inside the list. The count taken
    // above must not move, so each is refused without a request.
    for (const char* outside : {"/cal/other/n.ics", "/cal/todo/../n.ics", "/cal/todo/sub/"}) {
        try {
            client.create(QString::fromLatin1(outside), ics);
            QFAIL(outside);
        } catch (const DavError& e) {
            QCOMPARE(e.kind(), DavError::Kind::Server);
        }
    }
    QCOMPARE(client.requestCount(), before);

    // The new URL is the home plus the given segment and a slash. VTODO in the body asks the
    // server for a calendar that takes tasks.
    const QUrl made = client.makeTaskList(m_server->url().resolved(QUrl("/cal/")),
                                          QStringLiteral("ToDo"), QStringLiteral("ToDo"));
    QCOMPARE(made.path(), QStringLiteral("/cal/ToDo/"));
    QCOMPARE(m_server->requests().last().method, QByteArray("MKCALENDAR"));
    QVERIFY(m_server->requests().last().body.contains("name=\"VTODO\""));
}

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included at its
// end for the meta-object code to be compiled with it.
VM_TEST_CLASS(ScriptedServerTest)

#include "tst_scripted.moc"
