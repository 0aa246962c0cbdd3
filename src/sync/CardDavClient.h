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
        Network,       // no connection, timeout, TLS error
        Unauthorized,  // 401/403: the password or user was refused
        NotFound,      // 404/410
        Precondition,  // 412: If-Match / If-None-Match did not hold
        TokenInvalid,  // the sync token is no longer valid (RFC 6578 valid-sync-token)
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

    // Whether the address book offers sync-collection, and its current sync token if so.
    std::optional<QByteArray> syncToken(const QUrl& addressBook);
    // sync-collection since `token` (empty: the initial sync). Throws TokenInvalid.
    Changes changesSince(const QUrl& addressBook, const QByteArray& token);
    // PROPFIND depth 1: every card's href and ETag.
    QList<Listing> list(const QUrl& addressBook);
    // addressbook-multiget of the given hrefs; hrefs the server no longer has are missing.
    QList<Resource> multiget(const QUrl& addressBook, const QStringList& hrefs);

    // PUT a new card: If-None-Match: *. Returns the new ETag (empty when the server sent
    // none). Throws Precondition when a resource of that name exists.
    QByteArray create(const QString& href, const QByteArray& card);
    // PUT a changed card with If-Match: etag. Throws Precondition when it changed there.
    QByteArray update(const QString& href, const QByteArray& etag, const QByteArray& card);
    // DELETE with If-Match: etag. A resource already gone is no error.
    void remove(const QString& href, const QByteArray& etag);

    // Requests sent so far (for the benchmarks and the request-count tests).
    int requestCount() const;

    // How long one request may go without a byte before it fails (30 s unless set); a whole
    // request ends after ten times that.
    void setTimeout(std::chrono::milliseconds timeout);

    // The server address as a user types it: without a scheme ("dav.example.org",
    // "127.0.0.1:5232/dav") it is https, never plain http; user and password in it are dropped.
    static QUrl serverAddress(const QString& given);

    // The href of a card named `name` (not yet encoded) in the address book: the percent-encoded
    // absolute path that create() takes.
    static QString hrefFor(const QUrl& addressBook, const QString& name);

    // Hrefs per addressbook-multiget request, as servers limit them.
    static constexpr int kMultigetBatch = 100;
    // The most an answer may carry, and a single card in it; beyond, reading stops (Server).
    static constexpr qint64 kMaxAnswer = 64 * 1024 * 1024;
    static constexpr qint64 kMaxCard = 16 * 1024 * 1024;

private:
    struct Private;
    Private* d;
};

}  // namespace sync
