/*
 * Blocking client for address books (CardDAV) and task lists (CalDAV) on one server. A public
 * method builds its XML or card body, passes it to Private::send(), which waits in a local event
 * loop, and turns the HTTP answer into plain values or a DavError with a German message. Private
 * holds the shared state: the account, the one origin requests may go to, the limits, and the
 * collections seen so far. That memory makes order matter: a task list must be made known by
 * discover(), makeTaskList() or useTaskList() before its entries are read or written, or they are
 * handled as vCards. Card writes carry ETag conditions, so a change made elsewhere is reported
 * instead of overwritten.
 */
#include "sync/CardDavClient.h"

#include "sync/DavXml.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslError>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace sync {

// The text is kept twice: as UTF-8 in the base class, so that what() works for a handler that
// knows only std::exception, and as the QString for display. The status is 0 when the error does
// not come from an HTTP status, as with a refused address, a timeout or a missing ETag.
DavError::DavError(Kind kind, int status, const QString& message)
    : std::runtime_error(message.toStdString()),
      m_kind(kind),
      m_status(status),
      m_message(message) {}

namespace {

// A collection's name in the messages, in the cases German needs.
struct CollectionWords {
    const char* the;    // "das Adressbuch"
    const char* none;   // "kein Adressbuch"
    const char* ofOne;  // "eines Adressbuchs"
};

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Goes with the PROPFIND, REPORT, MKCOL and MKCALENDAR bodies; a card's own body takes its type
// from Private::contentType() instead.
const QByteArray kXml = QByteArrayLiteral("application/xml; charset=utf-8");

// Why no answer came, in German: Qt's own texts are English and the tool loads no
// translation, and these are what the tray notification shows.
QString networkReason(QNetworkReply::NetworkError error) {
    // sendOnce() words timeouts and TLS failures itself, so these texts reach the user only inside
    // its "ohne Antwort getrennt" and "nicht erreichbar" messages. An error not listed here still
    // shows its Qt number, which is enough to look it up.
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
            return QStringLiteral("die Verbindung wurde abgewiesen");
        case QNetworkReply::RemoteHostClosedError:
            return QStringLiteral("die Gegenstelle hat die Verbindung geschlossen");
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral("der Rechnername ist unbekannt");
        case QNetworkReply::SslHandshakeFailedError:
            return QStringLiteral("das Zertifikat wurde nicht angenommen");
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
            return QStringLiteral("das Netz ist gerade nicht verfügbar");
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
            return QStringLiteral("der Proxy ist nicht erreichbar");
        case QNetworkReply::ProtocolFailure:
        case QNetworkReply::ProtocolUnknownError:
            return QStringLiteral("die Antwort war kein lesbares HTTP");
        default:
            return QStringLiteral("Netzfehler Nummer %1").arg(int(error));
    }
}

// A certificate's own fault, in German.
QString sslReason(const QSslError& e) {
    // Both dates are taken in UTC, so the message does not depend on the machine's time zone: an
    // expiry at 23:30 UTC would otherwise show as the following day on a German clock.
    const QSslCertificate c = e.certificate();
    const QLocale german(QLocale::German);
    switch (e.error()) {
        case QSslError::CertificateExpired:
            return QStringLiteral("das Zertifikat ist seit dem %1 abgelaufen")
                .arg(german.toString(c.expiryDate().toUTC().date(), QStringLiteral("d.M.yyyy")));
        case QSslError::CertificateNotYetValid:
            return QStringLiteral("das Zertifikat gilt erst ab dem %1")
                .arg(german.toString(c.effectiveDate().toUTC().date(), QStringLiteral("d.M.yyyy")));
        case QSslError::HostNameMismatch: {
            // The alternative names come first because they are what a host is matched against.
            // The common name usually repeats one of them, hence the removal of duplicates.
            QStringList names = c.subjectAlternativeNames().values(QSsl::DnsEntry);
            names += c.subjectInfo(QSslCertificate::CommonName);
            names.removeDuplicates();
            return QStringLiteral("das Zertifikat gilt für einen anderen Namen (%1)")
                .arg(names.join(QStringLiteral(", ")));
        }
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
            return QStringLiteral("das Zertifikat ist selbst ausgestellt (selbst signiert)");
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::InvalidCaCertificate:
            return QStringLiteral("der Aussteller des Zertifikats ist nicht vertrauenswürdig");
        case QSslError::CertificateRevoked:
            return QStringLiteral("das Zertifikat wurde widerrufen");
        default:
            // The one place where Qt's own wording is shown: a rare fault is better named in
            // English than not at all.
            return QStringLiteral("das Zertifikat ist nicht gültig (%1)").arg(e.errorString());
    }
}

// "2 Minuten", "1,5 s": the bound as the message names it.
QString durationText(std::chrono::milliseconds bound) {
    const QLocale german(QLocale::German);
    const qint64 ms = bound.count();
    // Only whole minutes are written as minutes. 120000 gives "2 Minuten"; 90000 leaves a
    // remainder of 30000 and becomes "90 s"; 1500 becomes "1,5 s", with the German decimal comma
    // and three significant digits at most.
    if (ms >= 60000 && ms % 60000 == 0)
        return ms == 60000 ? QStringLiteral("1 Minute")
                           : QStringLiteral("%1 Minuten").arg(ms / 60000);
    return QStringLiteral("%1 s").arg(german.toString(double(ms) / 1000.0, 'g', 3));
}

// A server's reason (its precondition element) for refusing one card, in German.
QString preconditionText(const QString& element) {
    // The element may carry its namespace in front, separated by a space. Section -1 is what
    // follows the last space, or the whole text if there is none.
    const QString name = element.section(QLatin1Char(' '), -1);
    static const QHash<QString, QString> known{
        {QStringLiteral("valid-address-data"),
         QStringLiteral("der Server hält die Karte für kein gültiges vCard")},
        {QStringLiteral("supported-address-data"),
         QStringLiteral("der Server nimmt dieses vCard-Format nicht an")},
        {QStringLiteral("supported-address-data-conversion"),
         QStringLiteral("der Server kann die Karte nicht umwandeln")},
        {QStringLiteral("no-uid-conflict"),
         QStringLiteral("eine andere Karte dort hat schon dieselbe UID")},
        {QStringLiteral("max-resource-size"),
         QStringLiteral("die Karte ist größer, als der Server erlaubt")},
        {QStringLiteral("quota-not-exceeded"),
         QStringLiteral("der Speicherplatz auf dem Server ist erschöpft")},
        {QStringLiteral("need-privileges"),
         QStringLiteral("der Benutzer darf dort nicht schreiben")},
    };
    const auto it = known.find(name);
    // A name that is not in the table is returned as it is, so the message still says what the
    // server objected to. A known one keeps the name in brackets after the German text.
    return it != known.end() ? QStringLiteral("%1 (%2)").arg(*it, name) : name;
}

// Other 3xx answers, such as 300 or 304, count as ordinary answers and end up as errors where a
// 207 or 2xx is needed. sendFollowing() repeats the same verb and body for each of these five, 303
// included, because a PROPFIND turned into a GET would not answer the question.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One HTTP answer as the client needs it.
struct Answer {
    // Redirects are followed by hand, one request per hop, so this is the URL of the request that
    // got this answer. Relative hrefs in the body must be resolved against it and not against the
    // URL first asked.
    QUrl url;  // where it came from (after redirects)
    // 0 means that no status line arrived. sendOnce() throws in that case, so its callers can rely
    // on a real HTTP status.
    int status = 0;
    QString reason;
    QByteArray body;
    // The header's raw bytes, quotes included, because the value goes back unchanged in If-Match.
    // Empty if the server sent none, and update() and remove() refuse an empty one.
    QByteArray etag;
    QByteArray location;
    QByteArray challenge;  // WWW-Authenticate
};

// Judged by the spelling alone, without a name lookup: a name that merely resolves to this machine
// does not count. QUrl::host() gives an IPv6 address without its brackets, so "::1" can be parsed
// here, while an ordinary host name yields a null address and false.
bool isLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.compare(QLatin1String("localhost."), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Makes an address with the default port written out equal to one without it: https without a port
// and https with :443 both give 443. Callers compare the scheme separately.
int effectivePort(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// "/a/b/" and "/a/b" name the same collection; percent-encodings compare decoded.
QString samePath(const QString& path) {
    // Both "/dav/J%C3%B6rg/" and "/dav/J%c3%b6rg" become "/dav/Jörg", and the root stays "/". The
    // result is for comparing and as a set key only: once decoded, an encoded slash looks like a
    // real one, so it must not be used to build a request.
    QString decoded = QUrl::fromPercentEncoding(path.toUtf8());
    while (decoded.size() > 1 && decoded.endsWith(QLatin1Char('/'))) decoded.chop(1);
    return decoded;
}

// Without the closing slash, joining a name to a collection's path would run the two together, and
// resolving a relative href would replace the collection's last segment instead of adding to it.
// An empty path becomes "/".
QString withSlash(QString path) {
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// The status line as a text: "503 (Service Unavailable)".
QString statusText(const Answer& a) {
    // HTTP/2 answers have no reason phrase, so the number may have to stand alone.
    return a.reason.isEmpty() ? QString::number(a.status)
                              : QStringLiteral("%1 (%2)").arg(a.status).arg(a.reason);
}

}  // namespace

// Belongs to one client and lives as long as it does. What it learns about collections is not
// stored anywhere else, so a new client starts with empty sets and has to be told again which
// collections are task lists.
struct CardDavClient::Private {
    explicit Private(Account a) : account(std::move(a)) {}

    Account account;
    QUrl origin;  // scheme, host and port of the server: the only place the password goes
    QNetworkAccessManager manager;
    // Bounds one request and not one public call: a multiget() in several batches, or
    // changesSince() in several rounds, gets the full time for each of its requests.
    std::chrono::milliseconds timeout{120000};
    // maxAnswer bounds the bytes of a whole answer, maxCard a single value inside a multistatus
    // answer. For a plain GET in get() the answer is the card, so maxCard is the bound for all of
    // it.
    qint64 maxAnswer = kMaxAnswer;
    qint64 maxCard = kMaxCard;
    // Counts each request handed to the manager, plus one whenever the handler in the constructor
    // supplies the password, since Qt then sends the request again on its own.
    int requests = 0;
    bool preemptive = true;   // false once the server asked for another scheme than Basic
    QList<QUrl> homes;        // found by the last discover()
    QSet<QString> books;      // the collections asked about (samePath)
    QSet<QString> calendars;  // those among them that are task lists
    QSet<QString> vcard4;     // those among them that offer vCard 4.0
    bool bookSeen = false;    // within one multiget(): the book answered as there

    // Refuses what may not be sent: another host, another scheme than http(s), plain http
    // beyond this machine without the account's consent.
    void check(const QUrl& url) const;
    bool trusted(const QUrl& url) const;

    // One request; throws on a network failure or an answer over `maxBody` (the answer bound
    // if negative), returns any HTTP answer.
    Answer send(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                const Headers& headers, qint64 maxBody = -1);
    // One attempt, without the switch to another login scheme that send() adds. `maxBody` must
    // already be a real bound here: a negative one would make even an empty answer too large.
    Answer sendOnce(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                    const Headers& headers, qint64 maxBody);
    // As send(), following up to five redirects on the same host (discovery).
    Answer sendFollowing(const QByteArray& verb, QUrl url, const QByteArray& body,
                         const Headers& headers);
    // Whether a TLS handshake failed because plain HTTP answers there.
    bool speaksPlainHttp(const QUrl& url) const;

    // Callers rely on this never returning: multistatus(), for example, goes on to parse the body
    // straight after the call. Each case therefore has to end in a throw, a new one too.
    [[noreturn]] void fail(const Answer& a) const;
    // A PUT or DELETE of one card that did not succeed.
    [[noreturn]] void failCard(const Answer& a) const;
    QString clean(QString message) const;
    // A 207 answer parsed; a response over the card bound throws TooLarge unless
    // `oversizedAllowed`.
    // With `each`, the responses go there one by one and are not kept.
    dav::Multistatus multistatus(
        const Answer& a, bool oversizedAllowed = false,
        const std::function<void(const dav::Response&)>& each = nullptr) const;

    QUrl resolve(const QString& href) const;
    // The server's href as an absolute path, relative to the URL that was asked.
    QString pathOf(const QUrl& asked, const QString& href) const;
    // The href as an absolute path if it names a direct member of the address book (no other
    // host, no collection, no "." or ".." segment, no other collection); else nothing.
    std::optional<QString> memberOf(const QUrl& book, const QString& href) const;
    // The URL a card's href names, refused (Server) unless it is a direct member of a book
    // this client was asked about.
    QUrl cardUrl(const QString& href) const;
    // MKCOL or MKCALENDAR of `segment` in `home`; a refusal says what to do on the server.
    QUrl makeCollection(const QUrl& home, const QString& segment, const QByteArray& verb,
                        const QByteArray& body, CollectionKind kind, const CollectionWords& words);
    // Without a kind only the path is noted and a known kind stays as it was. That lets list(),
    // changesSince() or multiget() be called on a task list without turning it back into an
    // address book. The host is left out of the key because check() admits only one.
    void remember(const QUrl& book, std::optional<CollectionKind> kind = std::nullopt) {
        const QString path = samePath(book.path(QUrl::FullyEncoded));
        books.insert(path);
        if (kind == CollectionKind::TaskList)
            calendars.insert(path);
        else if (kind == CollectionKind::AddressBook)
            calendars.remove(path);
    }
    // A collection nobody has declared counts as an address book, which decides the report, the
    // Accept header and the content type used for it.
    bool isCalendar(const QUrl& collection) const {
        return calendars.contains(samePath(collection.path(QUrl::FullyEncoded)));
    }
    // The collection an href's resource is in.
    static QUrl parentOf(const QUrl& url) {
        // "/dav/book/a.vcf" gives "/dav/book/"; a path that already ends in a slash gives itself.
        // The path is taken encoded and set in TolerantMode, here and elsewhere, because setPath()
        // otherwise takes the text as decoded and would turn "%20" into "%2520".
        QUrl parent = url;
        const QString path = url.path(QUrl::FullyEncoded);
        parent.setPath(path.left(path.lastIndexOf(QLatin1Char('/')) + 1), QUrl::TolerantMode);
        return parent;
    }
    QByteArray contentType(const QUrl& resource) const {
        return isCalendar(parentOf(resource)) ? QByteArrayLiteral("text/calendar; charset=utf-8")
                                              : QByteArrayLiteral("text/vcard; charset=utf-8");
    }

    QList<Resource> fetch(const QUrl& book, const QStringList& hrefs, QStringList* tooLarge);
    std::optional<Resource> get(const QString& href, QStringList* tooLarge);

    // The URL is the one reached after redirects, which is the base for the hrefs in the response.
    struct Found {
        QUrl url;
        dav::Response response;
    };
    // PROPFIND depth 0 (with redirects); the response for the URL itself.
    std::optional<Found> propfind0(const QUrl& url, const QList<dav::PropName>& props,
                                   std::optional<DavError>* firstError);
};

// Runs at the start of each sendOnce(), so each redirect hop and each href taken from an answer is
// judged again before anything leaves the machine. The scheme and host tests cannot be left to
// trusted(): the origin comes from the same typed address, so an ftp address or one without a host
// would match itself. The messages show no user info, path or query.
void CardDavClient::Private::check(const QUrl& url) const {
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw DavError(DavError::Kind::Network, 0,
                       QStringLiteral("Die Adresse des Servers beginnt nicht mit http:// oder "
                                      "https:// (%1).")
                           .arg(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath |
                                                    QUrl::RemoveQuery | QUrl::RemoveFragment)));
    if (url.host().isEmpty())
        throw DavError(DavError::Kind::Network, 0,
                       QStringLiteral("Die Adresse des Servers nennt keinen Rechner."));
    if (!trusted(url))
        throw DavError(DavError::Kind::Network, 0,
                       QStringLiteral("Der Server verweist auf einen anderen Rechner (%1); das "
                                      "Passwort geht nur an %2. Bitte die Adresse des anderen "
                                      "Rechners selbst angeben.")
                           .arg(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath |
                                                    QUrl::RemoveQuery | QUrl::RemoveFragment),
                                origin.toDisplayString()));
    // Consent only allows the connection. sendOnce() still does not volunteer the password over
    // plain http to another machine; it goes out only if the server asks, through the handler in
    // the constructor.
    if (scheme == QLatin1String("http") && !isLoopback(url.host()) && !account.allowHttp)
        throw DavError(DavError::Kind::Network, 0,
                       QStringLiteral("Unverschlüsseltes http geht nur zu diesem Rechner selbst "
                                      "(127.0.0.1, ::1, localhost); für %1 bitte https verwenden "
                                      "oder http ausdrücklich erlauben.")
                           .arg(url.host()));
}

// Only the scheme, host and port the user set up: a redirect elsewhere, even to https on
// another port of the same host, could be another service that would see the password.
bool CardDavClient::Private::trusted(const QUrl& url) const {
    // QUrl keeps schemes in lower case, so they compare directly, while hosts are compared without
    // regard to case. For an https origin without a port, the same host with :443 passes; the same
    // host over http or on port 8443 does not.
    return url.host().compare(origin.host(), Qt::CaseInsensitive) == 0 &&
           url.scheme() == origin.scheme() && effectivePort(url) == effectivePort(origin);
}

// For texts that contain something the server or Qt wrote, before they reach a message or a log.
// The test for an empty password is needed because QString::replace() with an empty search text
// inserts the replacement around every character.
QString CardDavClient::Private::clean(QString message) const {
    if (!account.password.isEmpty())
        message.replace(account.password, QStringLiteral("…"));
    return message;
}

// Only improves an error message: after a TLS handshake failed without a certificate error, it
// opens a separate TCP connection to the same host and port and asks in plain HTTP. Nothing of the
// account is sent. A closed connection, a socket error or silence all leave `got` without the
// "HTTP/" start and so give false.
bool CardDavClient::Private::speaksPlainHttp(const QUrl& url) const {
    QTcpSocket socket;
    QByteArray got;
    // Declared after the socket and the buffer so that it is destroyed before them. As the context
    // object of the connections it takes the lambdas with it, and none can run on a variable that
    // is already gone.
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        socket.write("HEAD / HTTP/1.0\r\nHost: " + url.host().toUtf8() + "\r\n\r\n");
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        // The start may arrive in pieces, say "HT" and then "TP/1.1 400", so the bytes are
        // collected until there are five, the length of "HTTP/".
        got += socket.readAll();
        if (got.size() >= 5)
            loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    // The request has already failed, so the user waits at most five seconds more, or less if the
    // client's own timeout is shorter.
    QTimer::singleShot(std::min<qint64>(5000, timeout.count()), &loop, &QEventLoop::quit);
    socket.connectToHost(url.host(), quint16(effectivePort(url)));
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    socket.abort();
    return got.startsWith("HTTP/");
}

Answer CardDavClient::Private::send(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                                    const Headers& headers, qint64 maxBody) {
    // Noted before the first attempt, because only a request that carried Basic can have had Basic
    // turned down. The condition below repeats the rest of sendOnce()'s test for adding the
    // header; the two must be changed together.
    const bool wasPreemptive = preemptive;
    Answer a = sendOnce(verb, url, body, headers, maxBody < 0 ? maxAnswer : maxBody);
    // Basic went first and the server wants another scheme (Digest): once more without it, so
    // that the challenge is answered; later requests go without it from the start.
    if (a.status == 401 && wasPreemptive && trusted(url) && !account.user.isEmpty() &&
        (url.scheme() == QLatin1String("https") || isLoopback(url.host()))) {
        // Several challenges may arrive joined by a comma or a line break, so "basic" is looked
        // for at the start and after either separator. A plain search would also hit a realm:
        // Digest realm="basic" must still count as Digest only.
        const QByteArray challenge = a.challenge.toLower();
        const bool basic = challenge.startsWith("basic") || challenge.contains(", basic") ||
                           challenge.contains("\nbasic");
        // If the server offers Basic as well, it has already judged the password and a second try
        // would change nothing, so the 401 goes back to the caller.
        if (!basic && challenge.contains("digest")) {
            preemptive = false;
            a = sendOnce(verb, url, body, headers, maxBody < 0 ? maxAnswer : maxBody);
        }
    }
    return a;
}

// Sends one request and blocks until it is finished, aborted or out of time. The outcome is then
// judged in a fixed order: too large, no status or timed out, and only then an HTTP answer. An
// HTTP error such as 404 or 500 is returned and not thrown, since its meaning depends on the
// caller.
Answer CardDavClient::Private::sendOnce(const QByteArray& verb, const QUrl& url,
                                        const QByteArray& body, const Headers& headers,
                                        qint64 maxBody) {
    check(url);
    QNetworkRequest request(url);
    // Qt must not follow redirects itself: each hop has to pass check() first, which happens when
    // sendFollowing() sends it as a request of its own.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // An ETag, sync token or listing from a cache would describe an older state of the server and
    // lead to wrong conclusions about what changed.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(int(timeout.count()));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Velmarindo"));
    // Decides whether the password goes along unasked, which saves a round trip per request. Over
    // plain http to another machine it is held back even if the account allows http, and after
    // send() has met a Digest server it is no longer tried.
    const bool basic = preemptive && trusted(url) &&
                       (url.scheme() == QLatin1String("https") || isLoopback(url.host()));
    if (basic && !account.user.isEmpty())
        request.setRawHeader(
            "Authorization",
            "Basic " + (account.user + QLatin1Char(':') + account.password).toUtf8().toBase64());
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);

    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    ++requests;

    QByteArray data;
    bool tooBig = false;
    bool overtime = false;
    QList<QSslError> sslErrors;
    QEventLoop loop;
    // The flag has to be set before abort(), which finishes the reply at once. Afterwards the
    // reply reports OperationCanceledError, which would read as a timeout below, so the flag is
    // the only trace that the size was the reason.
    const auto stop = [&](bool* why) {
        *why = true;
        reply->abort();
    };
    // The errors are only collected for the message. Nothing tells the reply to ignore them, so
    // the handshake still fails.
    QObject::connect(reply, &QNetworkReply::sslErrors, &loop,
                     [&](const QList<QSslError>& errors) { sslErrors += errors; });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        // Refuses an announced size before the body is loaded. A missing Content-Length reads as 0
        // and passes; such an answer is stopped by the count in readyRead. An answer of exactly
        // maxBody bytes is accepted.
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBody)
            stop(&tooBig);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        data += reply->readAll();
        if (data.size() > maxBody)
            stop(&tooBig);
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The bound is for the whole request: a server that trickles a byte now and then never
    // trips a timeout per byte.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { stop(&overtime); });
    deadline.start(timeout);
    // A reply that is already finished will not emit finished() again, and the loop would then sit
    // until the deadline. User input is held back while waiting, so that a click cannot start
    // another action in the middle of this one.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();
    // Picks up what came after the last readyRead. An aborted reply is left alone, since its data
    // is not used.
    if (!tooBig && !overtime && reply->isOpen())
        data += reply->readAll();

    // Takes over the reply so that each throw below releases it as well. deleteLater() is used
    // because Qt may still have events pending for the reply.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    if (tooBig)
        throw DavError(
            DavError::Kind::TooLarge, 0,
            QStringLiteral("Die Antwort des Servers ist größer als %1 und wird "
                           "nicht gelesen.")
                .arg(maxBody >= 1024 * 1024 ? QStringLiteral("%1 MiB").arg(maxBody / (1024 * 1024))
                                            : QStringLiteral("%1 Bytes").arg(maxBody)));
    Answer a;
    a.url = url;
    // The attribute is unset when no status line came, and toInt() then gives 0.
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    // Time can run out in three ways: our own deadline, Qt's transfer timeout, which shows as a
    // cancelled operation, or a timeout reported by the connection. An abort for size has already
    // been dealt with above.
    const bool timedOut = overtime || error == QNetworkReply::OperationCanceledError ||
                          error == QNetworkReply::TimeoutError;
    // reply->error() alone is no reason to throw, because Qt sets it for HTTP statuses such as 404
    // too. A timeout does throw even after a status line, since the body was cut off: a 207 with
    // half its cards must not pass for the whole answer.
    if (a.status == 0 || (timedOut && error != QNetworkReply::NoError)) {
        const QString why = networkReason(error);
        if (timedOut)
            throw DavError(DavError::Kind::Timeout, 0,
                           QStringLiteral("Der Server hat die Anfrage nach %1 nicht zu Ende "
                                          "beantwortet; sie wurde abgebrochen. Der nächste "
                                          "Abgleich versucht es wieder.")
                               .arg(durationText(timeout)));
        if (error == QNetworkReply::SslHandshakeFailedError) {
            // Certificate errors explain the failure fully. Without any, the port may not speak
            // TLS at all, which the probe below finds out.
            if (!sslErrors.isEmpty()) {
                QStringList reasons;
                for (const QSslError& e : std::as_const(sslErrors)) reasons << sslReason(e);
                // Different Qt errors map to the same sentence: a missing local issuer and an
                // unverifiable first certificate often come together and would name the issuer
                // twice.
                reasons.removeDuplicates();
                throw DavError(DavError::Kind::Network, 0,
                               QStringLiteral("Die verschlüsselte Verbindung zum Server kam "
                                              "nicht zustande; sein Zertifikat ist nicht "
                                              "vertrauenswürdig (%1).")
                                   .arg(reasons.join(QStringLiteral("; "))));
            }
            if (speaksPlainHttp(url))
                throw DavError(
                    DavError::Kind::Network, 0,
                    QStringLiteral("Der Server spricht kein TLS: unter %1 antwortet "
                                   "unverschlüsseltes http, nicht https. Geben Sie "
                                   "die Adresse mit http:// an, wenn es so gewollt "
                                   "ist, oder richten Sie am Server https ein.")
                        .arg(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath |
                                                 QUrl::RemoveQuery | QUrl::RemoveFragment)));
            throw DavError(DavError::Kind::Network, 0,
                           QStringLiteral("Die verschlüsselte Verbindung zum Server kam nicht "
                                          "zustande (%1).")
                               .arg(clean(reply->errorString())));
        }
        // Worded apart from the general case because the server was reached here; "nicht
        // erreichbar" would send the user looking in the wrong place.
        if (error == QNetworkReply::RemoteHostClosedError)
            throw DavError(DavError::Kind::Network, 0,
                           QStringLiteral("Der Server hat die Verbindung ohne Antwort getrennt "
                                          "(%1).")
                               .arg(why));
        throw DavError(DavError::Kind::Network, 0,
                       QStringLiteral("Der Server ist nicht erreichbar (%1).").arg(why));
    }
    // The reason phrase is the server's text and appears in messages through statusText(), so the
    // password is taken out in case it is echoed.
    a.reason = clean(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    a.body = std::move(data);
    a.etag = reply->rawHeader("ETag");
    a.location = reply->rawHeader("Location");
    a.challenge = reply->rawHeader("WWW-Authenticate");
    return a;
}

Answer CardDavClient::Private::sendFollowing(const QByteArray& verb, QUrl url,
                                             const QByteArray& body, const Headers& headers) {
    // Hop 0 is the original request. Redirects received on hops 0 to 4 are followed, which makes
    // five; a redirect in answer to hop 5 throws. A redirect without a Location is returned as it
    // is, and the caller treats it as an unexpected status.
    for (int hop = 0;; ++hop) {
        Answer a = send(verb, url, body, headers);
        if (!isRedirect(a.status) || a.location.isEmpty())
            return a;
        if (hop == 5)
            throw DavError(DavError::Kind::Server, a.status,
                           QStringLiteral("Der Server leitet mehr als fünfmal weiter (zuletzt %1).")
                               .arg(statusText(a)));
        // A Location may be relative, so it is resolved against the URL just asked. Credentials
        // written into it are dropped, since only the account's own may be used. Whether the
        // target is allowed is decided by check() in the next send().
        url = url.resolved(QUrl::fromEncoded(a.location));
        url.setUserInfo(QString());
    }
}

void CardDavClient::Private::fail(const Answer& a) const {
    const QString path = a.url.path();
    switch (a.status) {
        case 401: {
            // An answer asking only for something else, for example "Bearer realm=...", becomes
            // Unsupported with "Bearer" in the text, because a new password would not help.
            // Without a challenge, or with Basic or Digest among the offers, it is Unauthorized.
            // The difference matters in propfind0(), which gives up on Unauthorized but lets
            // discovery go on after Unsupported.
            const QByteArray challenge = a.challenge.trimmed();
            const QByteArray scheme = challenge.split(' ').value(0);
            const QByteArray lower = challenge.toLower();
            if (!challenge.isEmpty() && !lower.contains("basic") && !lower.contains("digest"))
                throw DavError(DavError::Kind::Unsupported, 401,
                               QStringLiteral("Der Server verlangt eine Anmeldung nach dem "
                                              "Verfahren „%1“; dieses Programm meldet sich nur "
                                              "mit Basic oder Digest an.")
                                   .arg(QString::fromLatin1(scheme)));
            throw DavError(DavError::Kind::Unauthorized, 401,
                           QStringLiteral("Der Server hat Benutzer oder Passwort abgelehnt (401). "
                                          "Ein neues Passwort geben Sie mit „velmarindo-mkdb "
                                          "--sync-setup“ an."));
        }
        case 403:
            throw DavError(DavError::Kind::Forbidden, 403,
                           QStringLiteral("Der Server verweigert den Zugriff auf %1 mit %2: die "
                                          "Adresse ist falsch, oder der Benutzer darf dort "
                                          "nicht lesen. Bitte die Adresse prüfen.")
                               .arg(path, statusText(a)));
        case 404:
        // Gone for good and not found are the same to a caller here, but the status in the error
        // keeps them apart.
        case 410:
            throw DavError(DavError::Kind::NotFound, a.status,
                           QStringLiteral("Der Server kennt %1 nicht; er antwortet mit %2.")
                               .arg(path, statusText(a)));
        case 412:
            throw DavError(DavError::Kind::Precondition, 412,
                           QStringLiteral("Die Karte %1 ist auf dem Server nicht mehr so wie "
                                          "zuletzt gesehen; er antwortet mit %2.")
                               .arg(path, statusText(a)));
        default:
            throw DavError(DavError::Kind::Server, a.status,
                           QStringLiteral("Der Server antwortet mit %1.").arg(statusText(a)));
    }
}

void CardDavClient::Private::failCard(const Answer& a) const {
    // Sorts failures into those of this one card (Refused) and those that concern the account, the
    // book or the server (left to fail()). A 403 counts as the card's fault only if the body names
    // a precondition: with valid-address-data it is Refused, with an empty body it is Forbidden.
    // 412 goes to fail() as well, where it means a stale ETag.
    const QString element = dav::preconditionOf(a.body);
    const bool refused = a.status == 409 || a.status == 413 || a.status == 415 || a.status == 422 ||
                         a.status == 507 || a.status == 400 ||
                         (a.status == 403 && !element.isEmpty());
    if (a.status == 412 || !refused)
        fail(a);
    // The card's name as a person would read it: "/dav/book/J%C3%B6rg.vcf" gives "Jörg.vcf".
    const QString name = QUrl::fromPercentEncoding(a.url.path(QUrl::FullyEncoded).toUtf8())
                             .section(QLatin1Char('/'), -1);
    throw DavError(DavError::Kind::Refused, a.status,
                   element.isEmpty()
                       ? QStringLiteral("Der Server nimmt die Karte „%1“ nicht an; er antwortet "
                                        "mit %2.")
                             .arg(name, statusText(a))
                       : QStringLiteral("Der Server nimmt die Karte „%1“ nicht an: %2; er "
                                        "antwortet mit %3.")
                             .arg(name, preconditionText(element), statusText(a)));
}

dav::Multistatus CardDavClient::Private::multistatus(
    const Answer& a, bool oversizedAllowed,
    const std::function<void(const dav::Response&)>& each) const {
    // Only 207 is a multistatus; even a 200 is treated as a failed answer.
    if (a.status != 207)
        fail(a);
    dav::Multistatus ms;
    // Responses are passed on while the parser runs, so `each` may already have seen some when a
    // later one is oversized or the XML breaks off. A caller must throw away what it collected if
    // this throws. The callback refers to this call's arguments and must not be run after the
    // return.
    if (each) {
        ms.each = [&](dav::Response&& r) {
            if (r.oversized && !oversizedAllowed)
                throw DavError(DavError::Kind::TooLarge, a.status,
                               QStringLiteral("Eine Angabe in der Antwort des Servers ist größer "
                                              "als %1 MiB und wird nicht gelesen.")
                                   .arg(maxCard / (1024 * 1024)));
            each(r);
        };
    }
    // An empty text means success. The parser's text may quote the answer, hence clean().
    const QString error = dav::parseMultistatus(a.body, maxCard, &ms);
    if (!error.isEmpty())
        throw DavError(DavError::Kind::Server, a.status, clean(error));
    if (!oversizedAllowed)
        for (const dav::Response& r : std::as_const(ms.responses))
            if (r.oversized)
                throw DavError(DavError::Kind::TooLarge, a.status,
                               QStringLiteral("Eine Angabe in der Antwort des Servers ist größer "
                                              "als %1 MiB und wird nicht gelesen.")
                                   .arg(maxCard / (1024 * 1024)));
    return ms;
}

// Accepts an absolute path, a relative one or a full URL, and drops user info. It does not judge
// where the result points: cardUrl() does that for writes, check() for each request.
QUrl CardDavClient::Private::resolve(const QString& href) const {
    QUrl url = account.server.resolved(QUrl(href, QUrl::TolerantMode));
    url.setUserInfo(QString());
    return url;
}

QString CardDavClient::Private::pathOf(const QUrl& asked, const QString& href) const {
    if (href.startsWith(QLatin1Char('/')) && !href.startsWith(QLatin1String("//")))
        return href;  // the common case, kept exactly as the server wrote it
    // A relative href such as "a.vcf" asked of "/dav/book/" becomes "/dav/book/a.vcf". An href
    // starting with "//" names a host and not a path, which is why it must not take the shortcut
    // above. The host is dropped here, so this is for comparing and for paths only; memberOf() is
    // the one that checks it.
    return asked.resolved(QUrl(href, QUrl::TolerantMode)).path(QUrl::FullyEncoded);
}

// Decides which hrefs from the server are taken for cards, for changesSince(), list() and fetch(),
// and guards the writes through cardUrl(). Whatever does not fit gives nothing and not an error,
// so that subcollections and stray entries are simply passed over.
std::optional<QString> CardDavClient::Private::memberOf(const QUrl& book,
                                                        const QString& href) const {
    const QUrl given(href, QUrl::TolerantMode);
    if (!given.isValid() || given.hasQuery() || given.hasFragment())
        return std::nullopt;
    if (!given.scheme().isEmpty() || !given.host().isEmpty()) {
        // An href of the form "//host/path" has no scheme of its own and takes the book's, so that
        // the default ports compare correctly.
        QUrl full = given;
        if (full.scheme().isEmpty())
            full.setScheme(book.scheme());
        if (full.scheme() != book.scheme() ||
            full.host().compare(book.host(), Qt::CaseInsensitive) != 0 ||
            effectivePort(full) != effectivePort(book))
            return std::nullopt;
    }
    // A relative name is appended to the book's path by hand. QUrl::resolved() would fold
    // "../other/a.vcf" into a plain path before the test for ".." below could see it.
    QString path = given.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        return std::nullopt;
    if (!path.startsWith(QLatin1Char('/')))
        path = withSlash(book.path(QUrl::FullyEncoded)) + path;
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        // Decoded first, so that "%2E%2E" is recognised as "..".
        const QString plain = QUrl::fromPercentEncoding(segment.toUtf8());
        if (plain == QLatin1String(".") || plain == QLatin1String(".."))
            return std::nullopt;
    }
    const QString last = QUrl::fromPercentEncoding(segments.last().toUtf8());
    if (last.isEmpty() || last.contains(QLatin1Char('/')) || last.contains(QLatin1Char('\\')))
        return std::nullopt;  // a collection, or a name that hides a path
    // The parent has to be the book itself: for the book "/dav/book/", the href
    // "/dav/book/sub/a.vcf" has the parent "/dav/book/sub/" and is left out.
    const QString parent = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (samePath(parent) != samePath(book.path(QUrl::FullyEncoded)))
        return std::nullopt;
    // Keeps the encoding the server used, because the result serves as the card's address in later
    // requests.
    return path;
}

QUrl CardDavClient::Private::cardUrl(const QString& href) const {
    const QUrl url = resolve(href);
    const QUrl book = parentOf(url);
    // A client that has not been asked about any collection yet has nothing to compare with, so
    // the href's own parent is taken as the book. From the first remember() on, the parent must be
    // one of the noted collections. The form of the href is tested by memberOf() either way.
    const bool known = books.isEmpty() || books.contains(samePath(book.path(QUrl::FullyEncoded)));
    if (!known || !memberOf(book, href))
        throw DavError(DavError::Kind::Server, 0,
                       QStringLiteral("„%1“ ist keine Karte im Adressbuch; dort wird nichts "
                                      "geschrieben oder gelöscht.")
                           .arg(href));
    return url;
}

std::optional<CardDavClient::Private::Found> CardDavClient::Private::propfind0(
    const QUrl& url, const QList<dav::PropName>& props, std::optional<DavError>* firstError) {
    // Failures of the transport, such as no connection, a timeout or a redirect to another host,
    // are thrown from here past the try block and end the discovery. Only an answer that cannot be
    // used is set aside below.
    const Answer a = sendFollowing("PROPFIND", url, dav::propfind(props),
                                   {{"Depth", "0"}, {"Content-Type", kXml}});
    try {
        if (a.status == 401)
            fail(a);
        const dav::Multistatus ms = multistatus(a);
        // Normally the response whose path is the URL asked. Some servers name the resource
        // differently from how it was addressed, so with depth 0 the first response is taken if
        // none matches.
        for (const dav::Response& r : ms.responses)
            if (samePath(pathOf(a.url, r.href)) == samePath(a.url.path(QUrl::FullyEncoded)))
                return Found{a.url, r};
        if (!ms.responses.isEmpty())
            return Found{a.url, ms.responses.first()};
        return std::nullopt;
    } catch (const DavError& e) {
        // With a rejected password the other places would fail the same way, and repeated attempts
        // could lock the account. Any other failure is kept, the first one only, because a later
        // step of discover() may still find something.
        if (e.kind() == DavError::Kind::Unauthorized)
            throw;
        if (!*firstError)
            *firstError = e;
        return std::nullopt;
    }
}

// The steps build on each other: first a scheme, then user info removed, then a path that is at
// least "/", and only then the origin. The origin is shown in messages and compared with each URL,
// so it must not be taken from the address as typed.
CardDavClient::CardDavClient(Account account) : d(new Private(std::move(account))) {
    QUrl& server = d->account.server;
    if (!server.toString().contains(QLatin1String("://")))
        server = serverAddress(server.toString());
    server.setUserInfo(QString());  // the password is never part of a URL
    if (server.path().isEmpty())
        server.setPath(QStringLiteral("/"));
    d->origin = server.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Answers challenges to requests that went out without the password: Digest after send() has
    // switched over, or plain http that the account allows. If Basic was already sent, the handler
    // stays out of it, the 401 reaches send(), and that decides about a second attempt.
    QObject::connect(&d->manager, &QNetworkAccessManager::authenticationRequired, &d->manager,
                     [this](QNetworkReply* reply, QAuthenticator* auth) {
                         // Once per request, only where the password may go, and never again
                         // after the server refused it.
                         if (!reply->request().rawHeader("Authorization").isEmpty() ||
                             reply->property("vmAuthTried").toBool() || !d->trusted(reply->url()))
                             return;
                         reply->setProperty("vmAuthTried", true);
                         auth->setUser(d->account.user);
                         auth->setPassword(d->account.password);
                         ++d->requests;
                     });
}

CardDavClient::~CardDavClient() {
    // Private is known only in this source file, so it has to be deleted here. Its network manager
    // goes with it and closes the open connections.
    delete d;
}

// Tries places from the nearest to the most general: the address given, the homes it or its
// principal names, the well-known address, and last the given address as a home. If the given
// address is itself a collection of the wanted kind, that one alone is returned. An empty result
// means the server answered but has none; an error is thrown only if nothing was found and
// something failed.
QList<AddressBook> CardDavClient::discover(CollectionKind kind) {
    using dav::kCardDav;
    using dav::kDav;
    const bool tasks = kind == CollectionKind::TaskList;
    // The namespace and names that differ between address books and task lists.
    const QString& kNs = tasks ? dav::kCalDav : kCardDav;
    const QString homeSet =
        tasks ? QStringLiteral("calendar-home-set") : QStringLiteral("addressbook-home-set");
    const QString kBookType = dav::key(kCardDav, QStringLiteral("addressbook"));
    const QString kCollType =
        tasks ? dav::key(dav::kCalDav, QStringLiteral("calendar")) : kBookType;
    const QString kHomeSet = dav::key(kNs, homeSet);
    const QString kComponents =
        dav::key(dav::kCalDav, QStringLiteral("supported-calendar-component-set"));
    const QString kComp = dav::key(dav::kCalDav, QStringLiteral("comp"));
    // A calendar that names its components must name VTODO; one naming none takes all. An
    // address book is never a task list, whatever component set a server reports on it.
    const auto isCollection = [&](const dav::Response& r) {
        // The names of the elements inside resourcetype. A plain folder or a collection of the
        // other kind lacks the wanted one.
        const QSet<QString>& type =
            r.props.value(dav::key(kDav, QStringLiteral("resourcetype"))).inside;
        if (!type.contains(kCollType))
            return false;
        if (!tasks)
            return true;
        if (type.contains(kBookType))
            return false;
        const auto set = r.props.constFind(kComponents);
        if (set == r.props.cend())
            return true;
        bool named = false;
        // With only VEVENT named, `named` becomes true and no VTODO is met, so the calendar is
        // left out; with VEVENT and VTODO it returns true at the second.
        for (const auto& [element, attributes] : set->attributes) {
            if (element != kComp)
                continue;
            named = true;
            if (attributes.value(QStringLiteral("name"))
                    .trimmed()
                    .compare(QLatin1String("VTODO"), Qt::CaseInsensitive) == 0)
                return true;
        }
        // A component element without recorded attributes names nothing readable, but it shows
        // that the server does restrict the calendar, so it does not count as taking everything.
        return !named && !set->inside.contains(kComp);
    };
    const QString kPrincipal = dav::key(kDav, QStringLiteral("current-user-principal"));
    const QString kName = dav::key(kDav, QStringLiteral("displayname"));
    const QList<dav::PropName> props{
        {kDav, QStringLiteral("resourcetype")},
        {kDav, QStringLiteral("displayname")},
        {kDav, QStringLiteral("current-user-principal")},
        {kNs, homeSet},
        {dav::kCalDav, QStringLiteral("supported-calendar-component-set")}};
    std::optional<DavError> firstError;

    const auto book = [&](const QUrl& url, const dav::Response& r) {
        // Stored with a closing slash, so that the same collection has one spelling however the
        // server wrote it. Without a display name the last path segment stands in:
        // "/dav/ann/contacts/" is shown as "contacts".
        QUrl u = url;
        u.setPath(withSlash(url.path(QUrl::FullyEncoded)), QUrl::TolerantMode);
        QString name = r.props.value(kName).text.trimmed();
        if (name.isEmpty())
            name = QUrl::fromPercentEncoding(samePath(u.path(QUrl::FullyEncoded)).toUtf8())
                       .section(QLatin1Char('/'), -1);
        return AddressBook{u, name};
    };
    // The address book home(s) from a found resource, asking its principal if need be.
    const auto homesOf = [&](const Private::Found& f) {
        // Hrefs are resolved against the URL that delivered them, which after a redirect is not
        // the one asked. The principal costs a further request and is asked only if the resource
        // did not name a home itself.
        QList<QUrl> homes;
        const auto add = [&](const QUrl& base, const QStringList& hrefs) {
            for (const QString& h : hrefs) homes << base.resolved(QUrl(h, QUrl::TolerantMode));
        };
        add(f.url, f.response.props.value(kHomeSet).hrefs);
        const QStringList principal = f.response.props.value(kPrincipal).hrefs;
        if (homes.isEmpty() && !principal.isEmpty()) {
            const QUrl p = f.url.resolved(QUrl(principal.first(), QUrl::TolerantMode));
            if (const auto pf = d->propfind0(p, {{kNs, homeSet}}, &firstError))
                add(pf->url, pf->response.props.value(kHomeSet).hrefs);
        }
        return homes;
    };

    QList<QUrl> homes;
    const std::optional<Private::Found> given = d->propfind0(d->account.server, props, &firstError);
    if (given) {
        if (isCollection(given->response)) {
            d->remember(given->url, kind);
            return {book(given->url, given->response)};
        }
        homes = homesOf(*given);
    }
    // The well-known address usually redirects to the real entry point, which propfind0() follows.
    // It is not tried if the user's address already is such a path, since that one has just been
    // asked.
    if (homes.isEmpty() && !d->account.server.path().startsWith(QLatin1String("/.well-known/"))) {
        QUrl wellKnown = d->origin;
        wellKnown.setPath(tasks ? QStringLiteral("/.well-known/caldav")
                                : QStringLiteral("/.well-known/carddav"));
        if (const auto known = d->propfind0(wellKnown, props, &firstError)) {
            if (isCollection(known->response)) {
                d->remember(known->url, kind);
                return {book(known->url, known->response)};
            }
            homes = homesOf(*known);
        }
    }
    // Only a home the server named is a place to make an address book in.
    d->homes = homes;
    if (homes.isEmpty() && given)
        homes << given->url;  // the address given may be the home itself

    QList<AddressBook> found;
    QSet<QString> seen;
    for (const QUrl& home : std::as_const(homes)) {
        // Depth 1 lists the home and its direct children. A refusal of one home is noted and the
        // next one is tried, while a transport failure thrown by send() ends the whole search.
        const Answer a = d->send(
            "PROPFIND", home,
            dav::propfind({{kDav, QStringLiteral("resourcetype")},
                           {kDav, QStringLiteral("displayname")},
                           {dav::kCalDav, QStringLiteral("supported-calendar-component-set")}}),
            {{"Depth", "1"}, {"Content-Type", kXml}});
        dav::Multistatus ms;
        try {
            ms = d->multistatus(a);
        } catch (const DavError& e) {
            if (e.kind() == DavError::Kind::Unauthorized)
                throw;
            if (!firstError)
                firstError = e;
            continue;
        }
        for (const dav::Response& r : std::as_const(ms.responses)) {
            if (!isCollection(r))
                continue;
            // Only the path comes from the href; scheme, host and port stay those of the home.
            QUrl url = home;
            url.setPath(d->pathOf(home, r.href), QUrl::TolerantMode);
            const AddressBook b = book(url, r);
            // Two homes may overlap, or a server may list a collection twice with different
            // encodings, so the comparison uses samePath().
            if (!seen.contains(samePath(b.url.path(QUrl::FullyEncoded)))) {
                seen.insert(samePath(b.url.path(QUrl::FullyEncoded)));
                d->remember(b.url, kind);
                found << b;
            }
        }
    }
    // An error beside at least one found collection is dropped, because the user can go on with
    // what there is.
    if (found.isEmpty() && firstError)
        throw *firstError;
    return found;
}

// Empty if the server named no home, even when discover() found collections by listing the given
// address.
QList<QUrl> CardDavClient::homes() const {
    return d->homes;
}

QUrl CardDavClient::Private::makeCollection(const QUrl& home, const QString& segment,
                                            const QByteArray& verb, const QByteArray& body,
                                            CollectionKind kind, const CollectionWords& words) {
    // The name is percent-encoded and so stays a single segment: "a/b" becomes "a%2Fb" and cannot
    // create something deeper. With the home "/dav/ann" and the name "privat" the request goes to
    // "/dav/ann/privat/".
    QUrl url = home;
    url.setPath(withSlash(home.path(QUrl::FullyEncoded)) +
                    QString::fromLatin1(QUrl::toPercentEncoding(segment)) + QLatin1Char('/'),
                QUrl::TolerantMode);
    const Answer a = send(verb, url, body, {{"Content-Type", kXml}});
    // Noted at once with its kind, so that the first cards can be written into it with the right
    // content type.
    if (a.status >= 200 && a.status < 300) {
        remember(url, kind);
        return url;
    }
    // Handled first, because advice to create the collection by hand would not help against a
    // wrong password.
    if (a.status == 401)
        fail(a);
    const QString what = QStringLiteral(
                             "Legen Sie %1 auf dem Server selbst an (etwa auf seiner Webseite) und "
                             "richten Sie dann den Abgleich noch einmal ein.")
                             .arg(QString::fromUtf8(words.the));
    // These statuses say that the server does not create collections, or not here or in this form,
    // so trying again is pointless and the kind is Unsupported. Anything else, such as 500 or 507,
    // may pass and is reported as Server.
    if (a.status == 405 || a.status == 501 || a.status == 403 || a.status == 415 ||
        a.status == 400 || a.status == 409 || a.status == 422)
        throw DavError(DavError::Kind::Unsupported, a.status,
                       QStringLiteral("Der Server legt unter %1 %2 an; er antwortet mit %3. %4")
                           .arg(home.path(), QString::fromUtf8(words.none), statusText(a), what));
    throw DavError(DavError::Kind::Server, a.status,
                   QStringLiteral("Das Anlegen %1 unter %2 schlug fehl; der Server antwortet "
                                  "mit %3. %4")
                       .arg(QString::fromUtf8(words.ofOne), home.path(), statusText(a), what));
}

QUrl CardDavClient::makeAddressBook(const QUrl& home, const QString& segment,
                                    const QString& displayName) {
    return d->makeCollection(home, segment, "MKCOL", dav::mkcolAddressBook(displayName),
                             CollectionKind::AddressBook,
                             {"das Adressbuch", "kein Adressbuch", "eines Adressbuchs"});
}

QUrl CardDavClient::makeTaskList(const QUrl& home, const QString& segment,
                                 const QString& displayName) {
    return d->makeCollection(home, segment, "MKCALENDAR", dav::mkcalendarTasks(displayName),
                             CollectionKind::TaskList,
                             {"die Aufgabenliste", "keine Aufgabenliste", "einer Aufgabenliste"});
}

// For a client that starts from a stored address and does not run discover(). It must come before
// the first multiget(), create() or update() on that list; otherwise the entries are asked for and
// sent as vCards.
void CardDavClient::useTaskList(const QUrl& taskList) {
    d->remember(taskList, CollectionKind::TaskList);
}

BookState CardDavClient::bookState(const QUrl& addressBook) {
    using dav::kCardDav;
    using dav::kDav;
    // Noted without a kind, so asking for the state of a task list does not change what it is
    // known as.
    d->remember(addressBook);
    const Answer a = d->send("PROPFIND", addressBook,
                             dav::propfind({{kDav, QStringLiteral("sync-token")},
                                            {dav::kCalendarServer, QStringLiteral("getctag")},
                                            {kDav, QStringLiteral("supported-report-set")},
                                            {kCardDav, QStringLiteral("supported-address-data")}}),
                             {{"Depth", "0"}, {"Content-Type", kXml}});
    const dav::Multistatus ms = d->multistatus(a);
    const QString self = samePath(addressBook.path(QUrl::FullyEncoded));
    BookState state;
    // Only the response about the collection itself counts. If none matches, the state stays
    // empty, which reads as a server without sync token and ctag.
    for (const dav::Response& r : ms.responses) {
        if (samePath(d->pathOf(addressBook, r.href)) != self)
            continue;
        const QString token = r.props.value(dav::key(kDav, QStringLiteral("sync-token"))).text;
        const auto reports = r.props.find(dav::key(kDav, QStringLiteral("supported-report-set")));
        // A server that does not report its reports gets the benefit of the doubt, and
        // changesSince() will then say Unsupported if it was wrong. If there is a list and
        // sync-collection is not in it, the token is withheld, since it could not be used.
        const bool offered =
            reports == r.props.end() ||
            reports->inside.contains(dav::key(kDav, QStringLiteral("sync-collection")));
        if (!token.trimmed().isEmpty() && offered)
            state.syncToken = token.trimmed().toUtf8();
        state.ctag = r.props.value(dav::key(dav::kCalendarServer, QStringLiteral("getctag")))
                         .text.trimmed()
                         .toUtf8();
        // RFC 6352 names the element address-data-type; some servers write content-type.
        const QString kType = dav::key(kCardDav, QStringLiteral("address-data-type"));
        const QString kTypeAlso = dav::key(kCardDav, QStringLiteral("content-type"));
        for (const auto& [element, attributes] :
             r.props.value(dav::key(kCardDav, QStringLiteral("supported-address-data")))
                 .attributes) {
            if ((element == kType || element == kTypeAlso) &&
                attributes.value(QStringLiteral("content-type")).trimmed().toLower() ==
                    QLatin1String("text/vcard") &&
                attributes.value(QStringLiteral("version")).trimmed() == QLatin1String("4.0"))
                state.vcard4 = true;
        }
        break;
    }
    // Kept for fetch(), which passes it to dav::multiget(). bookState() therefore has to run
    // before multiget() if 4.0 cards are wanted; until then the book counts as not offering them.
    // The entry is also removed again if the server stops offering it.
    if (state.vcard4)
        d->vcard4.insert(self);
    else
        d->vcard4.remove(self);
    return state;
}

std::optional<QByteArray> CardDavClient::syncToken(const QUrl& addressBook) {
    // Costs a full bookState() request and refreshes the vCard 4.0 note along the way.
    return bookState(addressBook).syncToken;
}

// Collects the changes since `token` over as many rounds as the server needs and returns them with
// the token for next time. An href ends up in either `changed` or `removed`, with its latest
// state, because a later part may overrule an earlier one. If any round fails, nothing is
// returned, so the caller keeps its old token and misses no change.
Changes CardDavClient::changesSince(const QUrl& addressBook, const QByteArray& token) {
    d->remember(addressBook);
    const QString self = samePath(addressBook.path(QUrl::FullyEncoded));
    const QString kEtag = dav::key(dav::kDav, QStringLiteral("getetag"));
    Changes changes;
    QHash<QString, qsizetype> changedAt;  // href -> index in changes.changed
    QSet<QString> removed;
    QByteArray current = token;
    // A server may hand out the changes in parts (507 on the collection): ask again with each
    // part's token; a token that does not move would loop.
    for (int round = 0;; ++round) {
        const Answer a = d->send("REPORT", addressBook, dav::syncCollection(current),
                                 {{"Depth", "0"}, {"Content-Type", kXml}});
        // A kind of its own, so that a caller can tell a forgotten token, which calls for a full
        // comparison, from a plain 403 for lack of rights.
        if ((a.status == 403 || a.status == 409) &&
            dav::hasPrecondition(a.body, dav::kDav, QStringLiteral("valid-sync-token")))
            throw DavError(DavError::Kind::TokenInvalid, a.status,
                           QStringLiteral("Der Server kennt den Stand des letzten Abgleichs "
                                          "nicht mehr; er antwortet mit %1.")
                               .arg(statusText(a)));
        // 405 and 501 speak for themselves. 403 and 400 have many causes and count only if the
        // body says that the report is not supported.
        if (a.status == 405 || a.status == 501 ||
            ((a.status == 403 || a.status == 400) &&
             dav::hasPrecondition(a.body, dav::kDav, QStringLiteral("supported-report"))))
            throw DavError(DavError::Kind::Unsupported, a.status,
                           QStringLiteral("Der Server bietet den Abgleich nach Stand "
                                          "(sync-collection) nicht an; er antwortet mit %1.")
                               .arg(statusText(a)));
        bool truncated = false;
        const auto take = [&](const dav::Response& r) {
            // The entry for the book itself is no card, but its status 507 is how the server says
            // that more parts follow.
            if (samePath(d->pathOf(addressBook, r.href)) == self) {
                truncated = truncated || r.status == 507;
                return;
            }
            const std::optional<QString> member = d->memberOf(addressBook, r.href);
            if (!member)
                return;  // a collection inside, or something outside the book
            const QString& href = *member;
            if (r.status == 404 || r.status == 410) {
                // Removing an entry moves all later ones down, so the index is rebuilt. With a, b
                // and c changed and b now gone, the list is a and c, and c's index falls from 2 to
                // 1; a stale 2 would point past the end.
                if (changedAt.contains(href)) {
                    changes.changed.removeAt(changedAt.take(href));
                    changedAt.clear();
                    for (qsizetype i = 0; i < changes.changed.size(); ++i)
                        changedAt.insert(changes.changed[i].href, i);
                }
                removed.insert(href);
            } else if (r.props.contains(kEtag)) {
                const QByteArray etag = r.props.value(kEtag).text.trimmed().toUtf8();
                // A card deleted in one part and created again in a later one is a change and not
                // a removal. A second report of the same card replaces its ETag instead of adding
                // a second entry.
                removed.remove(href);
                if (changedAt.contains(href)) {
                    changes.changed[changedAt.value(href)].etag = etag;
                } else {
                    changedAt.insert(href, changes.changed.size());
                    changes.changed << Listing{href, etag};
                }
            }
        };
        // The responses go to take() one by one, so a large answer is not also held as a list of
        // parsed responses.
        const dav::Multistatus ms = d->multistatus(a, false, take);
        const QByteArray next = ms.syncToken.toUtf8();
        // Without a new token the next round, or the next sync, would have no starting point, so
        // even an otherwise readable answer is refused.
        if (next.isEmpty())
            throw DavError(DavError::Kind::Server, a.status,
                           QStringLiteral("Die Antwort des Servers auf den Abgleich enthält "
                                          "keinen neuen Stand (sync-token)."));
        if (!truncated) {
            changes.token = next;
            break;
        }
        // The same token again would fetch the same part for ever. The bound on rounds catches a
        // server whose token keeps moving without reaching an end: it strikes at the 1001st
        // incomplete part.
        if (next == current || round == 1000)
            throw DavError(DavError::Kind::Server, 507,
                           QStringLiteral("Der Server liefert die Änderungen in Teilen, kommt "
                                          "aber nicht voran (507)."));
        current = next;
    }
    // The set has no fixed order; sorting makes the result the same for the same answer.
    for (const QString& href : std::as_const(removed)) changes.removed << href;
    changes.removed.sort();
    return changes;
}

// Lists the cards with their ETags. `complete` decides what happens to a partial list: with a null
// pointer it throws; otherwise the partial list is returned and *complete is false. In that case a
// card missing from the list must not be taken for deleted.
QList<Listing> CardDavClient::list(const QUrl& addressBook, bool* complete) {
    using dav::kDav;
    d->remember(addressBook);
    const Answer a = d->send("PROPFIND", addressBook,
                             dav::propfind({{kDav, QStringLiteral("getetag")},
                                            {kDav, QStringLiteral("resourcetype")},
                                            {kDav, QStringLiteral("getcontenttype")}}),
                             {{"Depth", "1"}, {"Content-Type", kXml}});
    const QString incomplete = QStringLiteral(
        "Der Server hat die Liste der Karten nicht vollständig geliefert (%1); es wird nichts "
        "gelöscht, der nächste Abgleich versucht es wieder.");
    if (a.status == 507) {
        if (!complete)
            throw DavError(DavError::Kind::Server, 507, incomplete.arg(statusText(a)));
        *complete = false;
        return {};
    }
    const dav::Multistatus ms = d->multistatus(a);
    const QString self = samePath(addressBook.path(QUrl::FullyEncoded));
    const QString kCollection = dav::key(kDav, QStringLiteral("collection"));
    QList<Listing> members;
    bool whole = true;
    bool sawSelf = false;
    for (const dav::Response& r : ms.responses) {
        const QString path = d->pathOf(addressBook, r.href);
        if (samePath(path) == self) {
            sawSelf = true;
            if (r.status == 507)
                whole = false;
            continue;
        }
        // A 5xx for one entry means that the server could not say anything about it, so its
        // absence from the list proves nothing and the list counts as incomplete.
        if (r.status == 507 || r.status >= 500)
            whole = false;
        const std::optional<QString> member = d->memberOf(addressBook, r.href);
        if (!member || r.props.value(dav::key(kDav, QStringLiteral("resourcetype")))
                           .inside.contains(kCollection))
            continue;
        // A status of 0 passes, as do 2xx. An entry with another status, such as 404, is left out
        // without spoiling the list, unless the test above has marked it.
        if (r.status != 0 && (r.status < 200 || r.status >= 300))
            continue;
        // The ETag may be empty if the server gave none. The card is still listed, but update()
        // and remove() will refuse it.
        members << Listing{
            *member,
            r.props.value(dav::key(kDav, QStringLiteral("getetag"))).text.trimmed().toUtf8()};
    }
    // Not even the collection itself: an answer about something else, not an empty book.
    if (!sawSelf && members.isEmpty())
        whole = false;
    if (!whole && !complete)
        throw DavError(DavError::Kind::Server, 507,
                       incomplete.arg(QStringLiteral("507 Insufficient Storage")));
    if (complete)
        *complete = whole;
    return members;
}

// Fetches one card by itself. Nothing is returned both for a card that is gone and for one over
// the limit; only the latter is added to `tooLarge`, which is how a caller tells them apart.
std::optional<Resource> CardDavClient::Private::get(const QString& href, QStringList* tooLarge) {
    Answer a;
    try {
        const QUrl url = resolve(href);
        a = send("GET", url, {},
                 {{"Accept", isCalendar(parentOf(url)) ? "text/calendar" : "text/vcard"}}, maxCard);
    } catch (const DavError& e) {
        if (e.kind() != DavError::Kind::TooLarge)
            throw;
        if (tooLarge)
            *tooLarge << href;
        return std::nullopt;
    }
    if (a.status == 404 || a.status == 410)
        return std::nullopt;
    if (a.status < 200 || a.status >= 300)
        fail(a);
    return Resource{href, a.etag, a.body};
}

// Fetches one batch with a single report and, if that fails in a way one card could have caused,
// splits it and tries the parts. With one bad card among eight this takes 1 + 2 + 2 + 2 = 7
// reports, and the seven good cards still arrive.
QList<Resource> CardDavClient::Private::fetch(const QUrl& book, const QStringList& batch,
                                              QStringList* tooLarge) {
    const QString kEtag = dav::key(dav::kDav, QStringLiteral("getetag"));
    const bool calendar = isCalendar(book);
    const QString kData = calendar ? dav::key(dav::kCalDav, QStringLiteral("calendar-data"))
                                   : dav::key(dav::kCardDav, QStringLiteral("address-data"));
    // Five hrefs are split into two and three. It is called only with at least two, so both parts
    // are shorter than the batch and the recursion ends.
    const auto halves = [&] {
        QList<Resource> found = fetch(book, batch.mid(0, batch.size() / 2), tooLarge);
        found += fetch(book, batch.mid(batch.size() / 2), tooLarge);
        return found;
    };
    Answer a;
    try {
        a = send("REPORT", book,
                 calendar ? dav::calendarMultiget(batch)
                          : dav::multiget(batch,
                                          vcard4.contains(samePath(book.path(QUrl::FullyEncoded)))),
                 {{"Depth", "0"}, {"Content-Type", kXml}});
    } catch (const DavError& e) {
        // Here the answer as a whole was over the bound, which smaller batches can cure. If a
        // single card is still too much, it is noted and left out.
        if (e.kind() != DavError::Kind::TooLarge)
            throw;
        if (batch.size() > 1)
            return halves();
        if (tooLarge)
            *tooLarge << batch.first();
        return {};
    }
    // Older servers refuse the whole report when one named card is gone: narrow it down,
    // the last one alone by GET.
    if (a.status == 404 || a.status == 410) {
        // Unless the book itself is gone: then every narrower request would fail the same.
        if (!bookSeen) {
            // Asked at most once per successful check, and multiget() resets the flag. If the book
            // is gone, fail() reports that and no requests are wasted on halving.
            const Answer there =
                send("PROPFIND", book, dav::propfind({{dav::kDav, QStringLiteral("resourcetype")}}),
                     {{"Depth", "0"}, {"Content-Type", kXml}});
            if (there.status != 207)
                fail(there);
            bookSeen = true;
        }
        if (batch.size() > 1)
            return halves();
        const std::optional<Resource> one = get(batch.first(), tooLarge);
        return one ? QList<Resource>{*one} : QList<Resource>{};
    }
    // One card a server cannot serve in a report (xandikos answers 500 for a card whose bytes
    // aren't UTF-8) or that spoils the answer must not hold back the others: narrowed down
    // like a gone card, the last one alone by GET, which serves the bytes as they are.
    // Answers that say the server is busy or away are no card's fault and end the round.
    const bool narrow = a.status == 500 || a.status == 207;
    dav::Multistatus ms;
    // Oversized values are allowed through here so that they can be sorted out one by one below.
    // Splitting is worthwhile only for a 500 or for a 207 that cannot be parsed; a 503 also
    // arrives as Kind::Server, but is passed on.
    try {
        ms = multistatus(a, true);
    } catch (const DavError& e) {
        if (!narrow || e.kind() != DavError::Kind::Server)
            throw;
        if (batch.size() > 1)
            return halves();
        const std::optional<Resource> one = get(batch.first(), tooLarge);
        return one ? QList<Resource>{*one} : QList<Resource>{};
    }
    // A server may write an href with other percent-encodings than asked; the caller gets
    // back its own spelling.
    QHash<QString, QString> asked;
    // Keyed by the decoded path: asked as "/b/J%c3%b6rg.vcf" and answered as "/b/J%C3%B6rg.vcf",
    // the card comes back under the first spelling, which the caller can find among its own.
    for (const QString& h : batch) asked.insert(samePath(h), h);
    QList<Resource> found;
    for (const dav::Response& r : ms.responses) {
        const std::optional<QString> member = memberOf(book, r.href);
        if (!member)
            continue;
        const auto mine = asked.constFind(samePath(*member));
        // Only noted, without a further try by GET, because get() applies the same bound.
        if (r.oversized) {
            if (tooLarge)
                *tooLarge << (mine != asked.cend() ? *mine : *member);
            continue;
        }
        // An entry without data, as for a card that has been deleted meanwhile, is simply missing
        // from the result.
        if (!r.props.contains(kData))
            continue;
        found << Resource{mine != asked.cend() ? *mine : *member,
                          r.props.value(kEtag).text.trimmed().toUtf8(),
                          r.props.value(kData).text.toUtf8()};
    }
    return found;
}

// The cards come in the order the server sends them, not that of `hrefs`, and those that no longer
// exist are missing, so results must be matched by href. An empty list sends nothing.
QList<Resource> CardDavClient::multiget(const QUrl& addressBook, const QStringList& hrefs,
                                        QStringList* tooLarge) {
    d->remember(addressBook);
    // The book may have disappeared since the last call, so each call has to find out anew.
    d->bookSeen = false;
    QList<Resource> found;
    for (qsizetype from = 0; from < hrefs.size(); from += kMultigetBatch)
        found += d->fetch(addressBook, hrefs.mid(from, kMultigetBatch), tooLarge);
    return found;
}

QByteArray CardDavClient::create(const QString& href, const QByteArray& card) {
    // Checked before anything is sent, so a PUT cannot land outside the collections this client
    // knows.
    const QUrl url = d->cardUrl(href);
    const Answer a =
        d->send("PUT", url, card, {{"If-None-Match", "*"}, {"Content-Type", d->contentType(url)}});
    // If-None-Match with "*" lets the PUT succeed only if nothing is there yet. The 412 is worded
    // here because fail() would speak of a card that has changed, which is not what happened.
    if (a.status == 412)
        throw DavError(DavError::Kind::Precondition, 412,
                       QStringLiteral("Auf dem Server gibt es schon eine Karte %1; er antwortet "
                                      "mit %2.")
                           .arg(a.url.path(), statusText(a)));
    if (a.status < 200 || a.status >= 300)
        d->failCard(a);
    // May be empty, as a server need not name the ETag of what it stored. The caller then has to
    // read it, for instance with list(), before it can update the card.
    return a.etag;
}

QByteArray CardDavClient::update(const QString& href, const QByteArray& etag,
                                 const QByteArray& card) {
    // Without an ETag the PUT would overwrite whatever is there now.
    if (etag.isEmpty())
        throw DavError(DavError::Kind::Precondition, 0,
                       QStringLiteral("Für die Karte %1 ist kein Stand (ETag) des Servers "
                                      "bekannt; sie wird nicht blind überschrieben.")
                           .arg(href));
    const QUrl url = d->cardUrl(href);
    // If-Match ties the PUT to the state last seen. If the card was changed meanwhile, the server
    // answers 412, which failCard() and fail() turn into Kind::Precondition.
    const Answer a =
        d->send("PUT", url, card, {{"If-Match", etag}, {"Content-Type", d->contentType(url)}});
    if (a.status < 200 || a.status >= 300)
        d->failCard(a);
    return a.etag;
}

void CardDavClient::remove(const QString& href, const QByteArray& etag) {
    if (etag.isEmpty())
        throw DavError(DavError::Kind::Precondition, 0,
                       QStringLiteral("Für die Karte %1 ist kein Stand (ETag) des Servers "
                                      "bekannt; sie wird nicht blind gelöscht.")
                           .arg(href));
    const Answer a = d->send("DELETE", d->cardUrl(href), {}, {{"If-Match", etag}});
    // A card that is already gone is what the caller wanted, so 404 and 410 count as success. A
    // card changed since `etag` gives 412 and stays.
    if (a.status == 404 || a.status == 410 || (a.status >= 200 && a.status < 300))
        return;
    d->failCard(a);
}

int CardDavClient::requestCount() const {
    return d->requests;
}

void CardDavClient::setTimeout(std::chrono::milliseconds timeout) {
    // Takes effect with the next request. Zero does not switch the bound off: the deadline would
    // fire as soon as the event loop runs.
    d->timeout = timeout;
}

void CardDavClient::setLimits(qint64 maxAnswer, qint64 maxCard) {
    // Both apply from the next answer on. maxCard also bounds a single GET, whatever maxAnswer is.
    d->maxAnswer = maxAnswer;
    d->maxCard = maxCard;
}

QUrl CardDavClient::serverAddress(const QString& given) {
    // Text without "://" is given https, so that nobody ends up on plain http by leaving the
    // scheme out. It also keeps a host with a port from being read as a scheme. An explicit http
    // stays and is judged later by check().
    const QString text = given.trimmed();
    QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("https://") + text,
             QUrl::TolerantMode);
    url.setUserInfo(QString());
    return url;
}

QString CardDavClient::hrefFor(const QUrl& addressBook, const QString& name) {
    // The name is encoded as one segment: "a b.vcf" in "/dav/book" gives "/dav/book/a%20b.vcf". A
    // slash in the name would become "%2F", and cardUrl() refuses such an href, so names must not
    // contain one.
    return withSlash(addressBook.path(QUrl::FullyEncoded)) +
           QString::fromLatin1(QUrl::toPercentEncoding(name));
}

}  // namespace sync
