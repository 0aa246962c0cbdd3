#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stdexcept>

// A small CardDAV client (RFC 6352, RFC 6578, RFC 6764 discovery) over Qt Network. Every
// call blocks on its own event loop, so it is used from a worker thread or a command-line
// tool, never from the user-interface thread; always from the thread that made it (its
// network access lives there). Connections stay open between calls where the server allows.
namespace sync {

// A request that failed: a German text that names the server's answer (status and reason),
// never the password.
class DavError : public std::runtime_error {
public:
    enum class Kind {
        Network,       // no connection, no TLS, a certificate not taken
        Unauthorized,  // 401: the password or user was refused
        Forbidden,     // 403 not about the password: a wrong path, no permission
        NotFound,      // 404/410
        Precondition,  // 412: If-Match / If-None-Match did not hold
        TokenInvalid,  // the sync token is no longer valid (RFC 6578 valid-sync-token)
        Unsupported,   // a REPORT or MKCOL the server does not offer (403 supported-report,
                       // 405, 501)
        Refused,       // one card's PUT or DELETE refused (403/409/415/422/507 ...); the
                       // message names the server's reason (its precondition element)
        TooLarge,      // an answer or a card over the bound
        Timeout,       // the request did not end within the bound in all
        Server,        // any other status, or an answer that cannot be read
    };
    DavError(Kind kind, int status, const QString& message);
    Kind kind() const noexcept { return m_kind; }
    int status() const noexcept { return m_status; }  // 0 when no HTTP answer came
    const QString& message() const noexcept { return m_message; }

private:
    Kind m_kind;
    int m_status;
    QString m_message;
};

struct Account {
    QUrl server;  // as the user gave it: a host, a DAV root or the address book itself
    QString user;
    QString password;
    bool allowHttp = false;  // plain http to a host other than a loopback address
};

struct AddressBook {
    QUrl url;  // absolute, ends in '/'
    QString displayName;
};

// A member of the address book: its path (as the server names it, absolute path), its ETag.
// The methods that take an href take such a path (or hrefFor()'s); a relative one resolves
// against the account's server address. Requests go only to the server's own host.
struct Listing {
    QString href;
    QByteArray etag;
};

struct Resource {
    QString href;
    QByteArray etag;
    QByteArray card;  // the vCard as the server sent it
};

// What one PROPFIND on the address book tells of it.
struct BookState {
    std::optional<QByteArray> syncToken;  // set only where sync-collection is offered
    QByteArray ctag;                      // the collection tag (getctag); empty if none
    bool vcard4 = false;                  // the server offers text/vcard 4.0
};

struct Changes {
    QList<Listing> changed;  // new or changed since the token
    QStringList removed;     // hrefs gone since the token
    QByteArray token;        // the new sync token
};

class CardDavClient {
public:
    explicit CardDavClient(Account account);
    ~CardDavClient();
    CardDavClient(const CardDavClient&) = delete;
    CardDavClient& operator=(const CardDavClient&) = delete;

    // The address books reachable from the account's server address (well-known URI,
    // current-user-principal, addressbook-home-set; an address book URL itself works too).
    QList<AddressBook> discover();
    // The address book homes the last discover() found (where makeAddressBook() can make one).
    QList<QUrl> homes() const;
    // An address book `segment` (not yet encoded) in `home` by extended MKCOL (RFC 5689)
    // with the display name; returns its URL. Throws Unsupported (with what to do on the
    // server) where the server makes none.
    QUrl makeAddressBook(const QUrl& home, const QString& segment, const QString& displayName);

    // One PROPFIND depth 0: sync token, collection tag, vCard versions. Remembers the versions
    // for multiget().
    BookState bookState(const QUrl& addressBook);
    // bookState()'s sync token.
    std::optional<QByteArray> syncToken(const QUrl& addressBook);
    // sync-collection since `token` (empty: the initial sync). Throws TokenInvalid, and
    // Unsupported where the server refuses the report (the listing is left then).
    Changes changesSince(const QUrl& addressBook, const QByteArray& token);
    // PROPFIND depth 1: every member's href and ETag, whatever its content type; collections
    // are left out. `*complete` is false where the server cut the listing short (507) or it
    // cannot be the whole book; without `complete` such a listing throws instead.
    QList<Listing> list(const QUrl& addressBook, bool* complete = nullptr);
    // addressbook-multiget of the given hrefs; hrefs the server no longer has are missing.
    // Batches shrink where an answer is over kMaxAnswer; a card over kMaxCard is not returned
    // but put in `*tooLarge`. Asks for vCard 4.0 where bookState() found it offered.
    QList<Resource> multiget(const QUrl& addressBook, const QStringList& hrefs,
                             QStringList* tooLarge = nullptr);

    // PUT a new card: If-None-Match: *. Returns the new ETag (empty when the server sent
    // none). Throws Precondition when a resource of that name exists, Refused when the
    // server does not take the card.
    QByteArray create(const QString& href, const QByteArray& card);
    // PUT a changed card with If-Match: etag. Throws Precondition when it changed there.
    QByteArray update(const QString& href, const QByteArray& etag, const QByteArray& card);
    // DELETE with If-Match: etag. A resource already gone is no error.
    void remove(const QString& href, const QByteArray& etag);
    // create(), update() and remove() take only a direct member of an address book this
    // client was asked about (or, before any, one that is no collection and has no "..").

    // Requests sent so far (for the benchmarks and the request-count tests).
    int requestCount() const;

    // How long one request may take in all before it ends with Timeout (2 minutes unless set).
    void setTimeout(std::chrono::milliseconds timeout);
    // Other bounds than kMaxAnswer and kMaxCard, for the tests.
    void setLimits(qint64 maxAnswer, qint64 maxCard);

    // The server address as a user types it: without a scheme ("dav.example.org",
    // "127.0.0.1:5232/dav") it is https, never plain http; user and password in it are dropped.
    static QUrl serverAddress(const QString& given);

    // The href of a card named `name` (not yet encoded) in the address book: the percent-encoded
    // absolute path that create() takes.
    static QString hrefFor(const QUrl& addressBook, const QString& name);

    // Hrefs per addressbook-multiget request, as servers limit them.
    static constexpr int kMultigetBatch = 100;
    // The most an answer may carry, and a single card in it; beyond, reading stops (TooLarge).
    static constexpr qint64 kMaxAnswer = 64 * 1024 * 1024;
    static constexpr qint64 kMaxCard = 16 * 1024 * 1024;

private:
    struct Private;
    Private* d;
};

}  // namespace sync
