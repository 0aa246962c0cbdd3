/*
 * Talks to a CardDAV server in blocking calls: send() checks the target, waits in a local event
 * loop for the reply and hands back an Answer, or throws DavError when no usable answer came. The
 * public methods build a WebDAV request, turn a 207 body into responses with multistatus(), and
 * match the server's hrefs by samePath() because servers may spell one path in several ways. The
 * usual order is discover(), then syncToken() with changesSince() or list(), then multiget(), and
 * create(), update() or remove() with the ETag as condition. Account, origin, timeout and request
 * counter live in Private and are shared by all calls.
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
#include <QTimer>

#include <utility>

namespace sync {

// The text is kept twice: as UTF-8 in the base class for what(), and as a QString for display
// without converting back.
DavError::DavError(Kind kind, int status, const QString& message)
    : std::runtime_error(message.toStdString()),
      m_kind(kind),
      m_status(status),
      m_message(message) {}

namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Sent with every PROPFIND and REPORT; the PUTs name the vCard type instead.
const QByteArray kXml = QByteArrayLiteral("application/xml; charset=utf-8");

// Why no answer came, in German: Qt's own texts are English and the tool loads no
// translation, and these are what the tray notification shows.
QString networkReason(QNetworkReply::NetworkError error) {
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
        // The number keeps an unlisted error traceable: UnknownNetworkError gives "Netzfehler
        // Nummer 99". Timeouts have no case here because send() words them itself.
        default:
            return QStringLiteral("Netzfehler Nummer %1").arg(int(error));
    }
}

// One HTTP answer as the client needs it.
struct Answer {
    QUrl url;  // where it came from (after redirects)
    // 0 means no status line arrived. send() throws in that case, so the Answers it returns carry
    // a real HTTP status.
    int status = 0;
    QString reason;
    QByteArray body;
    // The raw header, quotes included, so that it can go back unchanged as If-Match.
    QByteArray etag;
    // Raw and still percent-encoded; sendFollowing() decodes it and resolves it against the
    // current URL.
    QByteArray location;
};

bool isLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.compare(QLatin1String("localhost."), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Fills in the scheme's default port, so that an https address without a port and one with :443
// compare as equal.
int effectivePort(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// "/a/b/" and "/a/b" name the same collection; percent-encodings compare decoded.
QString samePath(const QString& path) {
    // "/Book%20A/" becomes "/Book A". The size test in the loop keeps the root path "/" from being
    // emptied. The result serves for comparing and naming; requests use the encoded path.
    QString decoded = QUrl::fromPercentEncoding(path.toUtf8());
    while (decoded.size() > 1 && decoded.endsWith(QLatin1Char('/'))) decoded.chop(1);
    return decoded;
}

// Without the final slash, resolving "a.vcf" against "/book" would give "/a.vcf" instead of
// "/book/a.vcf". An empty path becomes "/".
QString withSlash(QString path) {
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// The status line as a text: "503 (Service Unavailable)".
QString statusText(const Answer& a) {
    // The number is filled in first and the server's reason last, so a "%1" inside the reason is
    // not taken for a placeholder.
    return a.reason.isEmpty() ? QString::number(a.status)
                              : QStringLiteral("%1 (%2)").arg(a.status).arg(a.reason);
}

// An empty type is accepted because a server may leave getcontenttype out, and list() would
// otherwise drop its cards. Matching the start lets parameters through, as in "text/vcard;
// charset=utf-8".
bool isVcardType(const QString& type) {
    const QString t = type.trimmed().toLower();
    return t.isEmpty() || t.startsWith(QLatin1String("text/vcard")) ||
           t.startsWith(QLatin1String("text/x-vcard"));
}

}  // namespace

struct CardDavClient::Private {
    explicit Private(Account a) : account(std::move(a)) {}

    Account account;
    QUrl origin;  // scheme, host and port of the server: the only place the password goes
    QNetworkAccessManager manager;
    // How long a transfer may stand still. send() also limits the whole request to ten times this,
    // 300 s with the default.
    std::chrono::milliseconds timeout{30000};
    // Counts each request sent, redirect hops included, and each repeat that Qt makes after an
    // authentication challenge.
    int requests = 0;

    // Refuses what may not be sent: another host, another scheme than http(s), plain http
    // beyond this machine without the account's consent.
    void check(const QUrl& url) const;
    // Whether the credentials may go to this URL; asked before sending and again when a server
    // demands a login.
    bool trusted(const QUrl& url) const;

    // One request; throws on a network failure, returns any HTTP answer.
    Answer send(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                const Headers& headers);
    // As send(), following up to five redirects on the same host (discovery).
    Answer sendFollowing(const QByteArray& verb, QUrl url, const QByteArray& body,
                         const Headers& headers);

    // Marked noreturn because every branch throws; callers such as multistatus() rely on not
    // continuing after it.
    [[noreturn]] void fail(const Answer& a) const;
    QString clean(QString message) const;
    dav::Multistatus multistatus(const Answer& a) const;

    QUrl resolve(const QString& href) const;
    // The server's href as an absolute path, relative to the URL that was asked.
    QString pathOf(const QUrl& asked, const QString& href) const;

    // The URL is the one that answered after redirects; relative hrefs in the response must be
    // resolved against it, not against the URL first asked.
    struct Found {
        QUrl url;
        dav::Response response;
    };
    // PROPFIND depth 0 (with redirects); the response for the URL itself.
    std::optional<Found> propfind0(const QUrl& url, const QList<dav::PropName>& props,
                                   std::optional<DavError>* firstError);
};

// Runs at the start of every send(), so each redirect hop and each href from the server passes it
// before a header with the password is built. The addresses in the messages are cut down to
// scheme, host and port.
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
    // Catches redirects and hrefs that lead to another host, another port under the same scheme,
    // or from https down to http.
    if (!trusted(url))
        throw DavError(DavError::Kind::Network, 0,
                       QStringLiteral("Der Server verweist auf einen anderen Rechner (%1); das "
                                      "Passwort geht nur an %2. Bitte die Adresse des anderen "
                                      "Rechners selbst angeben.")
                           .arg(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath |
                                                    QUrl::RemoveQuery | QUrl::RemoveFragment),
                                origin.toDisplayString()));
    // Comes after the origin test, so it concerns the configured server itself: plain http needs a
    // loopback host or account.allowHttp.
    if (scheme == QLatin1String("http") && !isLoopback(url.host()) && !account.allowHttp)
        throw DavError(DavError::Kind::Network, 0,
                       QStringLiteral("Unverschlüsseltes http geht nur zu diesem Rechner selbst "
                                      "(127.0.0.1, ::1, localhost); für %1 bitte https verwenden "
                                      "oder http ausdrücklich erlauben.")
                           .arg(url.host()));
}

// With an https origin on port 8443, the same host is accepted on 8443 but refused on 443. With an
// http origin, https on that host is accepted on whatever port it names, since the two ports
// cannot be expected to match.
bool CardDavClient::Private::trusted(const QUrl& url) const {
    if (url.host().compare(origin.host(), Qt::CaseInsensitive) != 0)
        return false;
    if (url.scheme() == origin.scheme())
        return effectivePort(url) == effectivePort(origin);
    // From http to https on the same host is safer, never the other way.
    return url.scheme() == QLatin1String("https");
}

// Applied to text that comes from the server or the parser before it enters a message, since a
// server may echo what it was sent. An empty password has to be skipped: replacing an empty string
// would put the mark between all characters.
QString CardDavClient::Private::clean(QString message) const {
    if (!account.password.isEmpty())
        message.replace(account.password, QStringLiteral("…"));
    return message;
}

// Blocks the caller until the reply ends. HTTP errors such as 404 come back as a normal Answer and
// the caller judges the status; what throws is a refused URL, an oversized body, a timeout or a
// missing status.
Answer CardDavClient::Private::send(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                                    const Headers& headers) {
    check(url);
    QNetworkRequest request(url);
    // Qt would otherwise follow redirects on its own, past check() and the hop limit of
    // sendFollowing().
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // ETags and sync tokens must reflect the server's present state, so the cache is neither read
    // nor written.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Aborts a transfer that makes no progress for this long. The clock restarts with each bit of
    // progress, which is why a second, total limit follows below.
    request.setTransferTimeout(int(timeout.count()));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Velmarindo"));
    // Over https or to this machine, Basic credentials go along at once and save a refused first
    // round. On other plain http connections the header is left out, and the
    // authenticationRequired handler answers once the server asks.
    const bool preemptive = url.scheme() == QLatin1String("https") || isLoopback(url.host());
    if (preemptive && !account.user.isEmpty())
        request.setRawHeader(
            "Authorization",
            "Basic " + (account.user + QLatin1Char(':') + account.password).toUtf8().toBase64());
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);

    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    ++requests;

    QByteArray data;
    bool tooBig = false;
    bool overtime = false;
    QEventLoop loop;
    // The flag is set before abort() because abort() ends the reply and thereby the loop;
    // afterwards the flag is what tells an own abort from a network error.
    const auto stop = [&](bool* why) {
        *why = true;
        reply->abort();
    };
    // Refuses an answer by its declared size before the body is read. Without a Content-Length the
    // value is 0, and the count in readyRead takes over.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaxAnswer)
            stop(&tooBig);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        // Draining the reply as data arrives lets the limit apply to the bytes really received,
        // including chunked answers that declare no length.
        data += reply->readAll();
        if (data.size() > kMaxAnswer)
            stop(&tooBig);
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { stop(&overtime); });
    // Limits the whole exchange: a server that sends a few bytes now and then would keep resetting
    // the transfer timeout. With 30 s set, this fires after 300 s.
    deadline.start(timeout * 10);
    // A reply that has already finished will not signal again, so entering the loop would wait for
    // the deadline. User input is held back so that a click cannot start another action in the
    // middle of this call.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();
    // Fetches what arrived after the last readyRead. An aborted reply is closed and must not be
    // read.
    if (!tooBig && !overtime && reply->isOpen())
        data += reply->readAll();

    // Releases the reply on every way out, the throws below included. deleteLater() leaves the
    // deletion to the event loop, so the object outlives signals still being delivered.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    // Must come before the timeout test: abort() leaves OperationCanceledError, which would
    // otherwise be reported as a server that does not answer.
    if (tooBig)
        throw DavError(DavError::Kind::Server, 0,
                       QStringLiteral("Die Antwort des Servers ist größer als %1 MiB und wird "
                                      "nicht gelesen.")
                           .arg(kMaxAnswer / (1024 * 1024)));
    Answer a;
    a.url = url;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    // A transfer timeout shows up as OperationCanceledError, and aborts for size have already been
    // thrown, so a cancelled reply here means time ran out.
    const bool timedOut = overtime || error == QNetworkReply::OperationCanceledError ||
                          error == QNetworkReply::TimeoutError;
    // Qt also sets an error for statuses such as 404 or 412, so the error alone does not decide.
    // The second half catches a reply that had its status but ran out of time in the body, which
    // would be incomplete.
    if (a.status == 0 || (timedOut && error != QNetworkReply::NoError)) {
        const QString why = networkReason(error);
        // The limit is written in German form: 30000 ms gives "30", 1500 ms gives "1,5".
        if (timedOut)
            throw DavError(DavError::Kind::Network, 0,
                           QStringLiteral("Der Server antwortet nicht innerhalb von %1 s.")
                               .arg(QLocale(QLocale::German)
                                        .toString(double(timeout.count()) / 1000.0, 'g', 3)));
        if (error == QNetworkReply::SslHandshakeFailedError)
            throw DavError(DavError::Kind::Network, 0,
                           QStringLiteral("Die verschlüsselte Verbindung zum Server kam nicht "
                                          "zustande; sein Zertifikat ist nicht vertrauenswürdig "
                                          "(%1).")
                               .arg(why));
        if (error == QNetworkReply::RemoteHostClosedError)
            throw DavError(DavError::Kind::Network, 0,
                           QStringLiteral("Der Server hat die Verbindung ohne Antwort getrennt "
                                          "(%1).")
                               .arg(why));
        throw DavError(DavError::Kind::Network, 0,
                       QStringLiteral("Der Server ist nicht erreichbar (%1).").arg(why));
    }
    // The reason phrase is the server's own text and ends up in messages through statusText(), so
    // the password is masked here once for all of them.
    a.reason = clean(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    a.body = std::move(data);
    a.etag = reply->rawHeader("ETag");
    a.location = reply->rawHeader("Location");
    return a;
}

// Each hop repeats the same verb and body, also after 303, because discovery needs a PROPFIND
// answer from the final address.
Answer CardDavClient::Private::sendFollowing(const QByteArray& verb, QUrl url,
                                             const QByteArray& body, const Headers& headers) {
    for (int hop = 0;; ++hop) {
        Answer a = send(verb, url, body, headers);
        const bool redirect = a.status == 301 || a.status == 302 || a.status == 303 ||
                              a.status == 307 || a.status == 308;
        // A redirect without a Location leads nowhere; it is returned as it is and then fails in
        // multistatus() for not being 207.
        if (!redirect || a.location.isEmpty())
            return a;
        // hop counts the redirects already followed: after the first request and five more, a
        // sixth redirect ends the search.
        if (hop == 5)
            throw DavError(DavError::Kind::Server, a.status,
                           QStringLiteral("Der Server leitet mehr als fünfmal weiter (zuletzt %1).")
                               .arg(statusText(a)));
        // Location may be relative: "/dav/" received from "/.well-known/carddav" leads to "/dav/"
        // on the same host. The next send() checks the new address.
        url = url.resolved(QUrl::fromEncoded(a.location));
        url.setUserInfo(QString());
    }
}

// Turns a status the caller did not accept into an exception. The Kind is what callers act on:
// discover() goes on after most kinds but stops at Unauthorized.
void CardDavClient::Private::fail(const Answer& a) const {
    const QString path = a.url.path();
    switch (a.status) {
        case 401:
            throw DavError(DavError::Kind::Unauthorized, 401,
                           QStringLiteral("Der Server lehnt Benutzer oder Passwort ab (401)."));
        // Both values go into one arg() call, which fills the places in a single pass; a "%2" in
        // the path is thus not replaced by the status.
        case 403:
            throw DavError(DavError::Kind::Unauthorized, 403,
                           QStringLiteral("Der Server verweigert den Zugriff auf %1 mit %2.")
                               .arg(path, statusText(a)));
        case 404:
        case 410:
            throw DavError(DavError::Kind::NotFound, a.status,
                           QStringLiteral("Der Server kennt %1 nicht; er antwortet mit %2.")
                               .arg(path, statusText(a)));
        case 412:
            throw DavError(DavError::Kind::Precondition, 412,
                           QStringLiteral("Die Karte %1 ist auf dem Server nicht mehr so wie "
                                          "zuletzt gesehen; er antwortet mit %2.")
                               .arg(path, statusText(a)));
        // Also reached by successful statuses in the wrong place, such as 200 where a PROPFIND
        // must give 207.
        default:
            throw DavError(DavError::Kind::Server, a.status,
                           QStringLiteral("Der Server antwortet mit %1.").arg(statusText(a)));
    }
}

// The way from an answer to its parsed responses; a body that cannot be parsed throws as
// Kind::Server instead of giving an empty list, which would look like an empty address book.
dav::Multistatus CardDavClient::Private::multistatus(const Answer& a) const {
    if (a.status != 207)
        fail(a);
    dav::Multistatus ms;
    const QString error = dav::parseMultistatus(a.body, kMaxCard, &ms);
    if (!error.isEmpty())
        throw DavError(DavError::Kind::Server, a.status, clean(error));
    return ms;
}

// Accepts an absolute path, a relative one or a full URL. A full URL keeps its own host here, and
// check() in send() then decides whether it may be used.
QUrl CardDavClient::Private::resolve(const QString& href) const {
    QUrl url = account.server.resolved(QUrl(href, QUrl::TolerantMode));
    url.setUserInfo(QString());
    return url;
}

QString CardDavClient::Private::pathOf(const QUrl& asked, const QString& href) const {
    // "//name/x" also begins with a slash, but its first part is a host, so it has to be resolved
    // like a full URL.
    if (href.startsWith(QLatin1Char('/')) && !href.startsWith(QLatin1String("//")))
        return href;  // the common case, kept exactly as the server wrote it
    // Asked at "/book/", the href "a.vcf" gives "/book/a.vcf", and a full URL is reduced to its
    // path.
    return asked.resolved(QUrl(href, QUrl::TolerantMode)).path(QUrl::FullyEncoded);
}

std::optional<CardDavClient::Private::Found> CardDavClient::Private::propfind0(
    const QUrl& url, const QList<dav::PropName>& props, std::optional<DavError>* firstError) {
    // Stands outside the try block: a network failure or a refused redirect ends discovery at
    // once, while a bad HTTP answer below is merely noted and the next place is tried.
    const Answer a = sendFollowing("PROPFIND", url, dav::propfind(props),
                                   {{"Depth", "0"}, {"Content-Type", kXml}});
    try {
        if (a.status == 401)
            fail(a);
        const dav::Multistatus ms = multistatus(a);
        // Compared with the URL that answered, not the one asked, since redirects may have changed
        // the path.
        for (const dav::Response& r : ms.responses)
            if (samePath(pathOf(a.url, r.href)) == samePath(a.url.path(QUrl::FullyEncoded)))
                return Found{a.url, r};
        // A server may name the resource by another path than the one asked. At depth 0 the first
        // response is then taken as the answer.
        if (!ms.responses.isEmpty())
            return Found{a.url, ms.responses.first()};
        return std::nullopt;
    } catch (const DavError& e) {
        // Rejected credentials or a denied access go straight to the caller instead of being
        // hidden behind further attempts.
        if (e.kind() == DavError::Kind::Unauthorized)
            throw;
        // The first error is kept because it concerns the earliest address tried; failures of
        // later guesses would say less to the user.
        if (!*firstError)
            *firstError = e;
        return std::nullopt;
    }
}

// The order matters: scheme first, then user info and path, and origin last, because it is cut
// from the finished address.
CardDavClient::CardDavClient(Account account) : d(new Private(std::move(account))) {
    QUrl& server = d->account.server;
    // "host/dav" without a scheme would parse as a relative path with an empty host, and check()
    // would refuse every request.
    if (!server.toString().contains(QLatin1String("://")))
        server = serverAddress(server.toString());
    server.setUserInfo(QString());  // the password is never part of a URL
    if (server.path().isEmpty())
        server.setPath(QStringLiteral("/"));
    d->origin = server.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Answers a server's login demand for requests that went out without credentials. Returning
    // with the authenticator untouched lets Qt finish the reply with the 401, which fail() then
    // reports.
    QObject::connect(&d->manager, &QNetworkAccessManager::authenticationRequired, &d->manager,
                     [this](QNetworkReply* reply, QAuthenticator* auth) {
                         // Once per request, only where the password may go, and never again
                         // after the server refused it.
                         if (!reply->request().rawHeader("Authorization").isEmpty() ||
                             reply->property("vmAuthTried").toBool() || !d->trusted(reply->url()))
                             return;
                         // Set before the credentials are filled in; if they are refused, the next
                         // challenge for this reply finds the mark and gives up instead of
                         // looping.
                         reply->setProperty("vmAuthTried", true);
                         auth->setUser(d->account.user);
                         auth->setPassword(d->account.password);
                         // Qt repeats the request by itself, without passing through send(), so it
                         // is counted here.
                         ++d->requests;
                     });
}

CardDavClient::~CardDavClient() {
    delete d;
}

// Looks first at the given address, then at its principal, then at the well-known address, and
// finally lists each home found. An address that is itself an address book ends the search at
// once.
QList<AddressBook> CardDavClient::discover() {
    using dav::kCardDav;
    using dav::kDav;
    const QString kAddressBook = dav::key(kCardDav, QStringLiteral("addressbook"));
    const QString kHomeSet = dav::key(kCardDav, QStringLiteral("addressbook-home-set"));
    const QString kPrincipal = dav::key(kDav, QStringLiteral("current-user-principal"));
    const QString kName = dav::key(kDav, QStringLiteral("displayname"));
    const QString kType = dav::key(kDav, QStringLiteral("resourcetype"));
    const QList<dav::PropName> props{{kDav, QStringLiteral("resourcetype")},
                                     {kDav, QStringLiteral("displayname")},
                                     {kDav, QStringLiteral("current-user-principal")},
                                     {kCardDav, QStringLiteral("addressbook-home-set")}};
    std::optional<DavError> firstError;

    const auto book = [&](const QUrl& url, const dav::Response& r) {
        QUrl u = url;
        // The path is taken encoded and set in TolerantMode, so "%20" stays as it is; the default
        // mode would encode the percent sign again to "%2520".
        u.setPath(withSlash(url.path(QUrl::FullyEncoded)), QUrl::TolerantMode);
        QString name = r.props.value(kName).text.trimmed();
        // Without a display name the last path segment serves: "/dav/Familie%20A/" gives "Familie
        // A".
        if (name.isEmpty())
            name = QUrl::fromPercentEncoding(samePath(u.path(QUrl::FullyEncoded)).toUtf8())
                       .section(QLatin1Char('/'), -1);
        return AddressBook{u, name};
    };
    // The address book home(s) from a found resource, asking its principal if need be.
    const auto homesOf = [&](const Private::Found& f) {
        QList<QUrl> homes;
        const auto add = [&](const QUrl& base, const QStringList& hrefs) {
            for (const QString& h : hrefs) homes << base.resolved(QUrl(h, QUrl::TolerantMode));
        };
        add(f.url, f.response.props.value(kHomeSet).hrefs);
        const QStringList principal = f.response.props.value(kPrincipal).hrefs;
        // The principal costs another request, so it is asked only if the resource names no home
        // itself; of several principals the first is used.
        if (homes.isEmpty() && !principal.isEmpty()) {
            const QUrl p = f.url.resolved(QUrl(principal.first(), QUrl::TolerantMode));
            if (const auto pf = d->propfind0(
                    p, {{kCardDav, QStringLiteral("addressbook-home-set")}}, &firstError))
                add(pf->url, pf->response.props.value(kHomeSet).hrefs);
        }
        return homes;
    };

    QList<QUrl> homes;
    const std::optional<Private::Found> given = d->propfind0(d->account.server, props, &firstError);
    if (given) {
        if (given->response.props.value(kType).inside.contains(kAddressBook))
            return {book(given->url, given->response)};
        homes = homesOf(*given);
    }
    // Skipped if a home is already known or the given address lies under the well-known path
    // itself.
    if (homes.isEmpty() && !d->account.server.path().startsWith(QLatin1String("/.well-known/"))) {
        // Starts from origin, so the path the user gave is replaced and scheme, host and port
        // stay.
        QUrl wellKnown = d->origin;
        wellKnown.setPath(QStringLiteral("/.well-known/carddav"));
        if (const auto known = d->propfind0(wellKnown, props, &firstError)) {
            if (known->response.props.value(kType).inside.contains(kAddressBook))
                return {book(known->url, known->response)};
            homes = homesOf(*known);
        }
    }
    if (homes.isEmpty() && given)
        homes << given->url;  // the address given may be the home itself

    QList<AddressBook> found;
    // Keyed by decoded path, so a book reached through two homes, or written in two encodings, is
    // listed once.
    QSet<QString> seen;
    for (const QUrl& home : std::as_const(homes)) {
        // Depth 1 returns the home and its direct children. Redirects are not followed here; a 3xx
        // counts as a failure of this home.
        const Answer a = d->send("PROPFIND", home,
                                 dav::propfind({{kDav, QStringLiteral("resourcetype")},
                                                {kDav, QStringLiteral("displayname")}}),
                                 {{"Depth", "1"}, {"Content-Type", kXml}});
        dav::Multistatus ms;
        try {
            ms = d->multistatus(a);
        } catch (const DavError& e) {
            if (e.kind() == DavError::Kind::Unauthorized)
                throw;
            if (!firstError)
                firstError = e;
            // One unreadable home does not cost the books of the others; its error matters only if
            // nothing is found at all.
            continue;
        }
        for (const dav::Response& r : std::as_const(ms.responses)) {
            if (!r.props.value(kType).inside.contains(kAddressBook))
                continue;
            QUrl url = home;
            // Keeps scheme, host and port of the home and takes just the path from the href.
            url.setPath(d->pathOf(home, r.href), QUrl::TolerantMode);
            const AddressBook b = book(url, r);
            if (!seen.contains(samePath(b.url.path(QUrl::FullyEncoded)))) {
                seen.insert(samePath(b.url.path(QUrl::FullyEncoded)));
                found << b;
            }
        }
    }
    // With at least one book found, earlier errors are dropped. An empty list without an error
    // means the server answered but has no address book there.
    if (found.isEmpty() && firstError)
        throw *firstError;
    return found;
}

// An empty result says that the book cannot be followed by token: it gave none, or its list of
// reports leaves out sync-collection.
std::optional<QByteArray> CardDavClient::syncToken(const QUrl& addressBook) {
    using dav::kDav;
    const Answer a = d->send("PROPFIND", addressBook,
                             dav::propfind({{kDav, QStringLiteral("sync-token")},
                                            {kDav, QStringLiteral("supported-report-set")}}),
                             {{"Depth", "0"}, {"Content-Type", kXml}});
    const dav::Multistatus ms = d->multistatus(a);
    for (const dav::Response& r : ms.responses) {
        if (samePath(d->pathOf(addressBook, r.href)) !=
            samePath(addressBook.path(QUrl::FullyEncoded)))
            continue;
        const QString token = r.props.value(dav::key(kDav, QStringLiteral("sync-token"))).text;
        const auto reports = r.props.find(dav::key(kDav, QStringLiteral("supported-report-set")));
        // A server that does not send the report set is taken at its token; one that does send it
        // must list sync-collection.
        const bool offered =
            reports == r.props.end() ||
            reports->inside.contains(dav::key(kDav, QStringLiteral("sync-collection")));
        if (token.trimmed().isEmpty() || !offered)
            return std::nullopt;
        return token.trimmed().toUtf8();
    }
    return std::nullopt;
}

// Collects all parts into one result in which each href stands once, either as changed or as
// removed; the later report wins. A throw on the way returns nothing, so the caller's old token
// remains the valid start.
Changes CardDavClient::changesSince(const QUrl& addressBook, const QByteArray& token) {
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
        // Has to be tested before multistatus(), which would turn the 403 into a login error. The
        // separate Kind lets a caller tell an outdated token from a denied access.
        if ((a.status == 403 || a.status == 409) &&
            dav::hasPrecondition(a.body, dav::kDav, QStringLiteral("valid-sync-token")))
            throw DavError(DavError::Kind::TokenInvalid, a.status,
                           QStringLiteral("Der Server kennt den Stand des letzten Abgleichs "
                                          "nicht mehr; er antwortet mit %1.")
                               .arg(statusText(a)));
        const dav::Multistatus ms = d->multistatus(a);
        bool truncated = false;
        for (const dav::Response& r : ms.responses) {
            const QString href = d->pathOf(addressBook, r.href);
            // The collection's own entry is no card; a 507 on it says that more changes are
            // waiting.
            if (samePath(href) == self) {
                truncated = truncated || r.status == 507;
                continue;
            }
            if (href.endsWith(QLatin1Char('/')))
                continue;  // a collection inside is no card
            if (r.status == 404 || r.status == 410) {
                if (changedAt.contains(href)) {
                    // Removing an entry shifts those behind it, so the indexes are rebuilt: with
                    // a, b, c at 0, 1, 2, removing a puts b at 0 and c at 1.
                    changes.changed.removeAt(changedAt.take(href));
                    changedAt.clear();
                    for (qsizetype i = 0; i < changes.changed.size(); ++i)
                        changedAt.insert(changes.changed[i].href, i);
                }
                removed.insert(href);
            } else if (r.props.contains(kEtag)) {
                const QByteArray etag = r.props.value(kEtag).text.trimmed().toUtf8();
                // A card reported as deleted in an earlier part and present again now counts as
                // changed.
                removed.remove(href);
                if (changedAt.contains(href)) {
                    // Reported again: the entry stays and takes the newer ETag.
                    changes.changed[changedAt.value(href)].etag = etag;
                } else {
                    changedAt.insert(href, changes.changed.size());
                    changes.changed << Listing{href, etag};
                }
            }
        }
        const QByteArray next = ms.syncToken.toUtf8();
        // Without a new token the next run would have no starting point, so the whole answer is
        // rejected.
        if (next.isEmpty())
            throw DavError(DavError::Kind::Server, a.status,
                           QStringLiteral("Die Antwort des Servers auf den Abgleich enthält "
                                          "keinen neuen Stand (sync-token)."));
        // The token is handed out only with the last part; one from the middle would suggest a
        // complete result.
        if (!truncated) {
            changes.token = next;
            break;
        }
        // The same token would bring the same part again. The round limit ends the case where the
        // tokens keep changing but the parts never finish: it throws after 1001 requests.
        if (next == current || round == 1000)
            throw DavError(DavError::Kind::Server, 507,
                           QStringLiteral("Der Server liefert die Änderungen in Teilen, kommt "
                                          "aber nicht voran (507)."));
        current = next;
    }
    for (const QString& href : std::as_const(removed)) changes.removed << href;
    // A QSet has no fixed order; sorting makes the result repeatable.
    changes.removed.sort();
    return changes;
}

// The full listing of hrefs and ETags, without card contents; multiget() fetches those.
QList<Listing> CardDavClient::list(const QUrl& addressBook) {
    using dav::kDav;
    const Answer a = d->send("PROPFIND", addressBook,
                             dav::propfind({{kDav, QStringLiteral("getetag")},
                                            {kDav, QStringLiteral("resourcetype")},
                                            {kDav, QStringLiteral("getcontenttype")}}),
                             {{"Depth", "1"}, {"Content-Type", kXml}});
    const dav::Multistatus ms = d->multistatus(a);
    const QString self = samePath(addressBook.path(QUrl::FullyEncoded));
    const QString kCollection = dav::key(kDav, QStringLiteral("collection"));
    QList<Listing> members;
    for (const dav::Response& r : ms.responses) {
        const QString href = d->pathOf(addressBook, r.href);
        // Depth 1 also returns the book itself and what else lies in it; subcollections and
        // entries with a non-vCard type are dropped.
        if (samePath(href) == self ||
            r.props.value(dav::key(kDav, QStringLiteral("resourcetype")))
                .inside.contains(kCollection) ||
            !isVcardType(r.props.value(dav::key(kDav, QStringLiteral("getcontenttype"))).text))
            continue;
        if (r.status != 0 && (r.status < 200 || r.status >= 300))
            continue;
        // The ETag is empty if the server sent none; update() and remove() refuse to work with
        // such a value.
        members << Listing{
            href, r.props.value(dav::key(kDav, QStringLiteral("getetag"))).text.trimmed().toUtf8()};
    }
    return members;
}

// The result follows the server's order and can be shorter than the request, so callers must match
// by href and not by position.
QList<Resource> CardDavClient::multiget(const QUrl& addressBook, const QStringList& hrefs) {
    const QString kEtag = dav::key(dav::kDav, QStringLiteral("getetag"));
    const QString kData = dav::key(dav::kCardDav, QStringLiteral("address-data"));
    QList<Resource> found;
    // With a batch size of two, five hrefs go out as 2, 2 and 1. An empty list sends nothing.
    for (qsizetype from = 0; from < hrefs.size(); from += kMultigetBatch) {
        const QStringList batch = hrefs.mid(from, kMultigetBatch);
        // A server may write an href with other percent-encodings than asked; the caller
        // gets back its own spelling.
        QHash<QString, QString> asked;
        for (const QString& h : batch) asked.insert(samePath(h), h);
        const Answer a = d->send("REPORT", addressBook, dav::multiget(batch),
                                 {{"Depth", "0"}, {"Content-Type", kXml}});
        const dav::Multistatus ms = d->multistatus(a);
        for (const dav::Response& r : ms.responses) {
            // Responses without card data, such as one for a card deleted in the meantime, are
            // left out and raise no error.
            if (!r.props.contains(kData))
                continue;
            const QString href = d->pathOf(addressBook, r.href);
            // Falls back to the server's href when it matches none of those asked for.
            found << Resource{asked.value(samePath(href), href),
                              r.props.value(kEtag).text.trimmed().toUtf8(),
                              r.props.value(kData).text.toUtf8()};
        }
    }
    return found;
}

// "If-None-Match: *" makes the server store the card only if nothing exists at that href, so a
// name already in use is refused instead of overwritten.
QByteArray CardDavClient::create(const QString& href, const QByteArray& card) {
    const Answer a =
        d->send("PUT", d->resolve(href), card,
                {{"If-None-Match", "*"}, {"Content-Type", "text/vcard; charset=utf-8"}});
    // Handled before fail(), whose text for 412 speaks of a changed card, while here one already
    // exists.
    if (a.status == 412)
        throw DavError(DavError::Kind::Precondition, 412,
                       QStringLiteral("Auf dem Server gibt es schon eine Karte %1; er antwortet "
                                      "mit %2.")
                           .arg(a.url.path(), statusText(a)));
    if (a.status < 200 || a.status >= 300)
        d->fail(a);
    // Empty if the server sent no ETag; it must then be read again, for example with list(),
    // before update() can be used.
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
    // If-Match lets the server store the card only while it still has the version last seen;
    // otherwise it answers 412, which fail() reports as Precondition.
    const Answer a = d->send("PUT", d->resolve(href), card,
                             {{"If-Match", etag}, {"Content-Type", "text/vcard; charset=utf-8"}});
    if (a.status < 200 || a.status >= 300)
        d->fail(a);
    return a.etag;
}

void CardDavClient::remove(const QString& href, const QByteArray& etag) {
    if (etag.isEmpty())
        throw DavError(DavError::Kind::Precondition, 0,
                       QStringLiteral("Für die Karte %1 ist kein Stand (ETag) des Servers "
                                      "bekannt; sie wird nicht blind gelöscht.")
                           .arg(href));
    const Answer a = d->send("DELETE", d->resolve(href), {}, {{"If-Match", etag}});
    // A card that is already gone is what the caller wanted, so 404 and 410 count as success. A
    // changed card still fails with 412.
    if (a.status == 404 || a.status == 410 || (a.status >= 200 && a.status < 300))
        return;
    d->fail(a);
}

int CardDavClient::requestCount() const {
    return d->requests;
}

// Takes effect with the next request and moves both limits in send(): the stall time and the
// total, which is ten times as long.
void CardDavClient::setTimeout(std::chrono::milliseconds timeout) {
    d->timeout = timeout;
}

// "host/dav" becomes an https address; a scheme that was given is kept, and check() judges it when
// a request is sent. User info is dropped, so a password typed into the address is not kept.
QUrl CardDavClient::serverAddress(const QString& given) {
    const QString text = given.trimmed();
    QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("https://") + text,
             QUrl::TolerantMode);
    url.setUserInfo(QString());
    return url;
}

// The name stays one path segment because a slash in it is encoded too: "a b/c.vcf" in "/book"
// gives "/book/a%20b%2Fc.vcf".
QString CardDavClient::hrefFor(const QUrl& addressBook, const QString& name) {
    return withSlash(addressBook.path(QUrl::FullyEncoded)) +
           QString::fromLatin1(QUrl::toPercentEncoding(name));
}

}  // namespace sync
