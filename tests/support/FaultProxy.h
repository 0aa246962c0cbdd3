#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QThread;

// An HTTP/1.1 reverse proxy on 127.0.0.1 in front of a real server, for what real servers do
// rarely: a cut listing, a refusal with a precondition, an oversized or trickled answer, hrefs
// outside the book. Requests go on unchanged but for Host and Accept-Encoding (dropped, so that
// answers come uncompressed for the rules to read); a chunked body goes on with its length.
// What the rules leave alone comes back unchanged but for the framing (always with a length).
//
// It serves on a thread of its own, so it answers while the code under test waits in a local
// event loop, and as well while the test blocks on a child process (QProcess::waitFor...).
// Rules may be added and counted at any time from the test's thread; their callbacks run on
// the proxy's thread.
namespace testing {

class DavServer;
class FaultProxyWorker;
class ProxyConnection;

class FaultProxy {
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    struct Request {
        QByteArray method;
        QByteArray path;  // as sent, percent-encoded, with the query
        Headers headers;  // as sent
        QByteArray body;  // de-chunked
        QByteArray header(const QByteArray& name) const;  // the first of that name, any case
    };

    struct Answer {
        int status = 200;
        QByteArray reason;  // empty: the usual one for the status
        Headers headers;    // without Content-Length, Transfer-Encoding and Connection
        QByteArray body;
        QByteArray header(const QByteArray& name) const;
        void setHeader(const QByteArray& name, const QByteArray& value);
        void removeHeader(const QByteArray& name);
    };

    // What to do with the requests it matches: a value a test builds and hands to add().
    //   FaultProxy::Rule("REPORT", "/anna/kontakte/").bodyContains("sync-collection")
    //       .respond(FaultProxy::davError(403, "supported-report")).once()
    // The effects apply in this order: respond (else the request goes to the server), rewrite,
    // pad, trickle. Without any effect the rule only counts.
    class Rule {
    public:
        // `method` empty: any. `path`: the whole path without the query; '*' stands for any
        // characters but '/', "**" for any at all; empty: any path.
        explicit Rule(QByteArray method = {}, QString path = {});

        Rule& bodyContains(QByteArray text);
        Rule& respond(Answer answer);
        Rule& respond(int status, QByteArray body = {}, Headers headers = {});
        Rule& rewrite(std::function<void(Answer&)> change);
        Rule& rewriteBody(std::function<QByteArray(const QByteArray&)> change);
        Rule& pad(qsizetype bytes);  // spaces after the body until it has at least that size
        Rule& trickle(int millisecondsPerByte);  // the whole answer, head included
        Rule& skip(int matches);  // the first matches go through untouched (still counted)
        Rule& times(int count);   // applies this often, then never; the default is always
        Rule& once() { return times(1); }

    private:
        friend class FaultProxy;
        friend class ProxyConnection;
        bool matches(const Request& request) const;
        bool hasEffect() const;

        QByteArray m_method;
        QString m_path;
        QByteArray m_body;
        std::optional<Answer> m_answer;
        std::function<void(Answer&)> m_rewrite;
        qsizetype m_pad = 0;
        int m_trickle = 0;
        int m_skip = 0;
        int m_times = -1;
    };

    // In front of `upstream` (http, scheme host port; a path is ignored).
    explicit FaultProxy(const QUrl& upstream);
    explicit FaultProxy(const DavServer& server);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // Listens on a free port of 127.0.0.1; false with the reason in `error`.
    bool start(QString* error = nullptr);

    QUrl url() const;                        // http://127.0.0.1:PORT
    QUrl through(const QUrl& direct) const;  // the server's URL with the proxy's origin

    // The rule's number, for matched() and applied(). Rules are tried in the order added;
    // the first that matches and still applies acts, every one that matches counts.
    int add(Rule rule);
    void clearRules();  // the counts go with them
    int matched(int rule) const;
    int applied(int rule) const;

    // Every request it received so far, in order.
    QList<Request> requests() const;
    int requestCount() const;

    // Answers and body changes that tests often need.
    // `precondition` as an element of `ns` in a DAV:error body, e.g. davError(403,
    // "valid-address-data", "urn:ietf:params:xml:ns:carddav") or davError(403,
    // "valid-sync-token").
    static Answer davError(int status, const QByteArray& precondition,
                           const QByteArray& ns = "DAV:");
    // Every element of that local name in any namespace, with its content, e.g. "sync-token",
    // "getctag", "getcontenttype".
    static QByteArray withoutElement(const QByteArray& xml, const QByteArray& localName);
    // The first `keep` DAV:response elements of a multistatus, the others cut.
    static QByteArray firstResponses(const QByteArray& multistatus, int keep);
    // Cut to the first `keep` and marked truncated, as RFC 4918 and 6578 do: a response for
    // the collection's href with 507.
    static QByteArray truncated(const QByteArray& multistatus, int keep,
                                const QByteArray& collectionHref);
    // `responses` (whole DAV:response elements, each declaring its own namespaces) added at
    // the end of the multistatus.
    static QByteArray withResponses(const QByteArray& multistatus, const QByteArray& responses);
    // One self-contained DAV:response for a card: href, etag, text/vcard, the card if given.
    static QByteArray cardResponse(const QByteArray& href, const QByteArray& etag,
                                   const QByteArray& card = {});

private:
    friend class ProxyConnection;
    struct Entry {
        Rule rule;
        int matched = 0;
        int applied = 0;
    };
    // The rule that acts on the request (a copy), after counting; nullopt: none.
    std::optional<Rule> choose(const Request& request);

    QUrl m_upstream;
    mutable QMutex m_mutex;
    QList<Entry> m_rules;
    QList<Request> m_requests;
    std::unique_ptr<QThread> m_thread;
    FaultProxyWorker* m_worker = nullptr;  // lives on m_thread
    quint16 m_port = 0;
};

}  // namespace testing
