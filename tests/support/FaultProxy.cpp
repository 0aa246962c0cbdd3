/*
 * Stands between a client and an http server, passes requests on, and lets rules answer in the
 * server's place or alter its answers. FaultProxy belongs to the test's thread; a FaultProxyWorker
 * on a second thread listens and makes a ProxyConnection for every client. A connection handles
 * one request at a time: it reads the request whole, gets a rule from choose(), then goes to
 * finish() directly with the rule's answer or by way of forward() and tryAnswer(). Rules, their
 * counters and the recorded requests are shared by both threads under m_mutex, and choose() hands
 * out copies, so nothing is locked while an answer is under way. The static functions at the end
 * edit multistatus bodies as text, for use in rules.
 */
#include "support/FaultProxy.h"

#include "support/DavServer.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace testing {

namespace {

using Headers = FaultProxy::Headers;

// Returns the first match when a header is repeated. An absent header and one with an empty value
// both give an empty result; hasHeader() tells them apart.
QByteArray headerIn(const Headers& headers, const QByteArray& name) {
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

bool hasHeader(const Headers& headers, const QByteArray& name) {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Used when an answer brings no reason of its own. A status that is not listed gets a neutral
// word, so the status line is never without one.
QByteArray reasonFor(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 207:
            return "Multi-Status";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 423:
            return "Locked";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 507:
            return "Insufficient Storage";
        default:
            return "Status";
    }
}

// The start line and the headers of a message at the start of `buffer`; the head's length
// with its empty line, or -1 while it is incomplete.
qsizetype parseHead(const QByteArray& buffer, QByteArray* startLine, Headers* headers) {
    // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the empty line is found at 23 and the result is 27,
    // the first byte of the body. The buffer itself is left alone; the caller removes what it has
    // used.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return -1;
    // Splitting at '\n' leaves a '\r' at the line ends, which the trimming takes off.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    *startLine = lines.value(0).trimmed();
    headers->clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped rather than failing the
        // message.
        if (colon > 0)
            *headers << std::pair{lines[i].left(colon).trimmed(),
                                  lines[i].mid(colon + 1).trimmed()};
    }
    return end + 4;
}

// Incomplete asks for more bytes, Bad says that more bytes cannot help. `end` is set only together
// with Done.
enum class Take { Incomplete, Done, Bad };

// A chunked body from `from` on: the data in `body`, the end of its last CRLF in `end`.
Take dechunk(const QByteArray& in, qsizetype from, QByteArray* body, qsizetype* end) {
    // Rescanning a large body each time a piece arrives would take long: only when it may
    // have ended.
    if (!in.endsWith("\r\n\r\n"))
        return Take::Incomplete;
    // Each try starts over from `from`, so what an earlier, incomplete try collected has to go.
    // For "4\r\nWiki\r\n0\r\n\r\n" with from 0 the data is read at 3, the last chunk at 9, and
    // `end` becomes 14.
    body->clear();
    qsizetype pos = from;
    for (;;) {
        qsizetype eol = in.indexOf("\r\n", pos);
        if (eol < 0)
            return Take::Incomplete;
        QByteArray sizeText = in.mid(pos, eol - pos);
        // Anything after a semicolon is a chunk extension and not part of the size.
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText.truncate(semicolon);
        bool ok = false;
        // Sizes are hexadecimal: "1a" stands for 26 bytes.
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return Take::Bad;
        pos = eol + 2;
        if (size == 0) {
            for (;;) {  // trailers up to the empty line
                eol = in.indexOf("\r\n", pos);
                if (eol < 0)
                    return Take::Incomplete;
                if (eol == pos) {
                    *end = pos + 2;
                    return Take::Done;
                }
                pos = eol + 2;
            }
        }
        // The 2 is the CRLF after the data. Data that happens to end in an empty line passes the
        // quick check at the top and is caught here or by a missing size line.
        if (in.size() < pos + size + 2)
            return Take::Incomplete;
        body->append(in.constData() + pos, size);
        pos += size + 2;
    }
}

// Searches within the value, since it may list several codings, as in "gzip, chunked".
bool isChunked(const Headers& headers) {
    return headerIn(headers, "Transfer-Encoding").toLower().contains("chunked");
}

// '*' any characters but '/', "**" any at all; the rest literally.
QRegularExpression globToRegex(const QString& glob) {
    QString pattern;
    for (qsizetype i = 0; i < glob.size(); ++i) {
        if (glob.at(i) == QLatin1Char('*')) {
            if (i + 1 < glob.size() && glob.at(i + 1) == QLatin1Char('*')) {
                pattern += QStringLiteral(".*");
                ++i;
            } else {
                pattern += QStringLiteral("[^/]*");
            }
        } else {
            pattern += QRegularExpression::escape(glob.at(i));
        }
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

// Turns an answer into bytes. The length is counted from the body as it is now, so a rule may
// change the body without caring about Content-Length.
QByteArray serialize(const FaultProxy::Answer& answer, bool headRequest, bool close) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                     (answer.reason.isEmpty() ? reasonFor(answer.status) : answer.reason) + "\r\n";
    // These answers end with their head. Sending a body would make the client take it for the
    // start of the next answer.
    const bool bodyless =
        headRequest || answer.status == 204 || answer.status == 304 || answer.status / 100 == 1;
    for (const auto& [name, value] : answer.headers) {
        // A HEAD answer keeps the length the server gave: that of the body it didn't send.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 && !headRequest)
            continue;
        out += name + ": " + value + "\r\n";
    }
    if (!bodyless)
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!bodyless)
        out += answer.body;
    return out;
}

}  // namespace

// One client connection: its requests in turn, each forwarded on a connection of its own to
// the server (which closes it after the answer, so the answer's end is never in doubt).
class ProxyConnection : public QObject {
public:
    // The connection becomes the socket's parent, so both go together. When the client leaves,
    // deleteLater() also ends a forward under way, since the upstream socket is a child as well.
    ProxyConnection(FaultProxy* proxy, QTcpSocket* client) : m_proxy(proxy), m_client(client) {
        client->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, [this] {
            m_in += m_client->readAll();
            next();
        });
        connect(client, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        // Coarse timers may fire early: the pauses are what a test counts on.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { trickleOne(); });
    }

private:
    // Called whenever bytes arrive and again after each answer. It parses from the start of m_in
    // and changes nothing there until the request is whole, so it can return at any point and be
    // called again.
    void next() {
        // Bytes that arrive while an answer is under way stay in m_in; done() comes back for them.
        // After the decision to close, further requests are not read.
        if (m_busy || m_closing)
            return;
        QByteArray startLine;
        Headers headers;
        const qsizetype headLength = parseHead(m_in, &startLine, &headers);
        if (headLength < 0)
            return;
        // Such a client holds its body back until it is told to go on. next() may see the same
        // head many times while the body arrives; m_continued keeps the interim answer from being
        // repeated.
        if (headerIn(headers, "Expect").toLower() == "100-continue" && !m_continued) {
            m_client->write("HTTP/1.1 100 Continue\r\n\r\n");
            m_continued = true;
        }
        FaultProxy::Request request;
        const QList<QByteArray> parts = startLine.split(' ');
        request.method = parts.value(0);
        request.path = parts.value(1);
        request.headers = headers;
        qsizetype end = headLength;
        if (isChunked(headers)) {
            const Take take = dechunk(m_in, headLength, &request.body, &end);
            if (take == Take::Incomplete)
                return;
            if (take == Take::Bad) {
                finish({400, {}, {}, "bad chunk"}, false, true);
                return;
            }
        } else {
            // A missing Content-Length reads as 0, so a request without a body is complete with
            // its head.
            const qsizetype length = headerIn(headers, "Content-Length").toLongLong();
            if (m_in.size() < headLength + length)
                return;
            request.body = m_in.mid(headLength, length);
            end = headLength + length;
        }
        // Removes exactly this request; what remains is the beginning of the next one.
        m_in.remove(0, end);
        m_continued = false;
        const QByteArray connection = headerIn(headers, "Connection").toLower();
        // An HTTP/1.0 client is taken to expect the connection to close after the answer.
        const bool close = connection.contains("close") || parts.value(2) == "HTTP/1.0";
        m_busy = true;
        // Kept for the answer, which does not show by itself that it belongs to a HEAD:
        // tryAnswer() must not wait for a body, and serialize() must not send one.
        m_head = request.method == "HEAD";
        // The proxy's address as this client wrote it, used to translate Destination on the way in
        // and Location on the way out.
        m_origin = headerIn(headers, "Host");

        // This also records the request and raises the counters, so it must happen once per
        // request and only when the request is whole.
        std::optional<FaultProxy::Rule> rule = m_proxy->choose(request);
        m_rule = rule;
        // The server does not see this request. finish() still applies the same rule's rewrite,
        // padding and trickling to the ready answer.
        if (rule && rule->m_answer) {
            finish(*rule->m_answer, close);
            return;
        }
        forward(request, close);
    }

    // Rebuilds the request for the server: hop-by-hop headers are dropped, addresses are
    // translated, and the body, by now free of chunks, goes out with a plain length.
    void forward(const FaultProxy::Request& request, bool close) {
        const QUrl upstream = m_proxy->m_upstream;
        const QByteArray upstreamOrigin =
            upstream.host().toUtf8() + ':' + QByteArray::number(upstream.port(80));
        QByteArray out = request.method + ' ' + request.path + " HTTP/1.1\r\n";
        // Remembers that the client gave a length, so that a PUT with "Content-Length: 0" keeps
        // one, while a GET without a length goes out without one.
        bool hadLength = false;
        for (const auto& [name, value] : request.headers) {
            const QByteArray lower = name.toLower();
            if (lower == "host") {
                out += name + ": " + upstreamOrigin + "\r\n";
            } else if (lower == "destination") {
                // A MOVE's or COPY's target, named by the client with the proxy's origin.
                QByteArray target = value;
                const QByteArray mine = "http://" + m_origin;
                if (target.startsWith(mine))
                    target = "http://" + upstreamOrigin + target.mid(mine.size());
                out += name + ": " + target + "\r\n";
            } else if (lower == "content-length") {
                hadLength = true;
            } else if (lower != "transfer-encoding" && lower != "connection" &&
                       lower != "keep-alive" && lower != "proxy-connection" && lower != "expect" &&
                       lower != "accept-encoding") {
                // Without Accept-Encoding the server answers uncompressed, so that a rule
                // sees the body as it reads.
                out += name + ": " + value + "\r\n";
            }
        }
        if (hadLength || !request.body.isEmpty() || isChunked(request.headers))
            out += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n" + request.body;

        auto* socket = new QTcpSocket(this);
        // m_upstream names the socket whose answer is awaited. The handlers below compare with it,
        // so a late signal of a socket that is already dealt with does nothing.
        m_upstream = socket;
        m_answer.clear();
        // A child of the socket, so it disappears with it and needs no stopping when the answer
        // comes in time.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket, close] {
            if (m_upstream != socket)
                return;
            // Cleared before abort(), which can emit disconnected() at once; that handler would
            // otherwise finish the same request a second time.
            m_upstream = nullptr;
            socket->abort();
            socket->deleteLater();
            finish({504, {}, {}, "the server did not answer within 60 s"}, close, true);
        });
        deadline->start(60000);
        // The request is written once the connection stands; `out` is copied into the handler
        // because forward() has long returned by then.
        connect(socket, &QTcpSocket::connected, socket, [socket, out] { socket->write(out); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, close] {
            m_answer += socket->readAll();
            tryAnswer(socket, close, false);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, close] {
            // Takes the last bytes before judging the answer, since the closing may be what marks
            // its end.
            m_answer += socket->readAll();
            tryAnswer(socket, close, true);
        });
        connect(socket, &QTcpSocket::errorOccurred, this,
                [this, socket, close](QAbstractSocket::SocketError error) {
                    if (error == QAbstractSocket::RemoteHostClosedError)
                        return;  // disconnected() says it
                    if (m_upstream != socket)
                        return;
                    m_upstream = nullptr;
                    socket->deleteLater();
                    finish({502, {}, {}, socket->errorString().toUtf8()}, close, true);
                });
        socket->connectToHost(upstream.host(), quint16(upstream.port(80)));
    }

    // The server's answer once it is whole (at the latest when the server closed).
    void tryAnswer(QTcpSocket* socket, bool close, bool ended) {
        if (m_upstream != socket)
            return;
        QByteArray startLine;
        Headers headers;
        qsizetype headLength = parseHead(m_answer, &startLine, &headers);
        // Interim answers (100 Continue) are not passed on.
        while (headLength >= 0 && startLine.split(' ').value(1).startsWith('1')) {
            m_answer.remove(0, headLength);
            headLength = parseHead(m_answer, &startLine, &headers);
        }
        if (headLength < 0) {
            if (ended) {
                m_upstream = nullptr;
                socket->deleteLater();
                finish({502, {}, {}, "the server closed without an answer"}, close, true);
            }
            return;
        }
        FaultProxy::Answer answer;
        // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, which gives "404" and "Not
        // Found". Without a second space the status runs to the end and the reason stays empty, to
        // be filled in by serialize().
        const qsizetype space = startLine.indexOf(' ');
        const qsizetype space2 = startLine.indexOf(' ', space + 1);
        answer.status = startLine.mid(space + 1, space2 < 0 ? -1 : space2 - space - 1).toInt();
        answer.reason = space2 < 0 ? QByteArray() : startLine.mid(space2 + 1);
        // A HEAD answer may carry a Content-Length for a body that never comes; waiting for it
        // would last until the connection closes.
        const bool bodyless = m_head || answer.status == 204 || answer.status == 304;
        if (bodyless) {
            // Nothing to wait for.
        } else if (isChunked(headers)) {
            qsizetype end = 0;
            const Take take = dechunk(m_answer, headLength, &answer.body, &end);
            // While the server is still connected an incomplete body means waiting. After it
            // closed, the same result is an error and falls through to the 502 below.
            if (take == Take::Incomplete && !ended)
                return;
            if (take != Take::Done) {
                m_upstream = nullptr;
                socket->deleteLater();
                finish({502, {}, {}, "the server's chunked answer was broken"}, close, true);
                return;
            }
        } else if (hasHeader(headers, "Content-Length")) {
            // Fewer bytes than promised are never passed on as if they were whole: the client gets
            // a 502 instead, unaltered by any rule.
            const qsizetype length = headerIn(headers, "Content-Length").toLongLong();
            if (m_answer.size() < headLength + length) {
                if (!ended)
                    return;
                m_upstream = nullptr;
                socket->deleteLater();
                finish({502, {}, {}, "the server's answer was cut short"}, close, true);
                return;
            }
            answer.body = m_answer.mid(headLength, length);
        } else {
            // With neither chunks nor a length, the closing of the connection is the only mark of
            // the body's end.
            if (!ended)
                return;
            answer.body = m_answer.mid(headLength);
        }
        const QUrl upstream = m_proxy->m_upstream;
        const QByteArray upstreamOrigin =
            "http://" + upstream.host().toUtf8() + ':' + QByteArray::number(upstream.port(80));
        for (const auto& [name, value] : headers) {
            const QByteArray lower = name.toLower();
            // These describe the connection to the server, not the one to the client. The body has
            // been dechunked, so a Transfer-Encoding passed on would be false.
            if (lower == "transfer-encoding" || lower == "connection" || lower == "keep-alive")
                continue;
            // serialize() writes the length of the body it sends. For a HEAD the server's figure
            // is kept, as there is no body to count.
            if (lower == "content-length" && !m_head)
                continue;
            QByteArray v = value;
            // Without this a redirect would lead the client straight to the server, past the proxy
            // and its rules. The server's origin in front is replaced by the one the client used,
            // and the path stays.
            if ((lower == "location" || lower == "content-location") &&
                v.startsWith(upstreamOrigin))
                v = "http://" + m_origin + v.mid(upstreamOrigin.size());
            answer.headers << std::pair{name, v};
        }
        m_upstream = nullptr;
        // Cuts the socket's signals to this object before abort() closes it. The socket is then
        // deleted later and not at once, since this code runs inside one of its own signals.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        finish(answer, close);
    }

    // Writes the answer, changed by the request's rule unless `plain`.
    void finish(FaultProxy::Answer answer, bool close, bool plain = false) {
        // The order matters: the rewrite sees the answer as the server gave it, the padding then
        // looks at the rewritten body, and the length is counted last. `plain` is for the proxy's
        // own error answers, which stay as they are.
        int trickle = 0;
        if (m_rule && !plain) {
            if (m_rule->m_rewrite)
                m_rule->m_rewrite(answer);
            // A body of 10 bytes with a pad of 100 gets 90 spaces; one that is already long enough
            // is left alone.
            if (answer.body.size() < m_rule->m_pad)
                answer.body.append(m_rule->m_pad - answer.body.size(), ' ');
            trickle = m_rule->m_trickle;
        }
        m_rule.reset();
        // Set before any byte goes out, so that done() closes the connection, at once or after the
        // last trickled byte.
        m_closing = close;
        const QByteArray bytes = serialize(answer, m_head, close);
        // m_busy stays set while the timer runs, so the next request waits. The head trickles as
        // well: 200 bytes in all at 10 ms take about 2 s.
        if (trickle > 0) {
            m_out = bytes;
            m_timer.start(trickle);
            return;
        }
        m_client->write(bytes);
        done();
    }

    void trickleOne() {
        if (m_out.isEmpty()) {
            // Stopped before done(), which may go on to the next request and start this timer
            // again for it.
            m_timer.stop();
            done();
            return;
        }
        m_client->write(m_out.left(1));
        m_out.remove(0, 1);
    }

    // The end of every answer, whether written in one piece or byte by byte.
    void done() {
        m_busy = false;
        if (m_closing) {
            // Still sends what is waiting to be written; the disconnected() that follows deletes
            // this object.
            m_client->disconnectFromHost();
            return;
        }
        // Bytes that arrived during the answer have already had their readyRead(), so without this
        // call a waiting request could lie there unnoticed.
        if (!m_in.isEmpty())
            next();
    }

    FaultProxy* m_proxy;
    QTcpSocket* m_client;
    // Null while no answer from the server is awaited.
    QTcpSocket* m_upstream = nullptr;
    QTimer m_timer;
    // Begins at the start of a request and may hold the beginning of later ones.
    QByteArray m_in;
    QByteArray m_answer;
    QByteArray m_out;
    QByteArray m_origin;
    // The current request's own copy, so clearRules() during the answer does not change it.
    std::optional<FaultProxy::Rule> m_rule;
    bool m_busy = false;
    bool m_closing = false;
    bool m_continued = false;
    bool m_head = false;
};

// Owns the listening socket and, as their parent, the connections, so that deleting it on its own
// thread ends them all.
class FaultProxyWorker : public QObject {
public:
    explicit FaultProxyWorker(FaultProxy* proxy) : m_proxy(proxy) {}

    // On the proxy's thread.
    quint16 listen(QString* error) {
        // Made here and not in the constructor, which runs on the thread of the caller of start(),
        // so the socket belongs to the proxy's thread from the beginning.
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, 0)) {
            *error = m_server->errorString();
            return 0;
        }
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting clients, so all of them are taken. Each
            // socket moves from the server's ownership to that of its connection.
            while (QTcpSocket* client = m_server->nextPendingConnection())
                (new ProxyConnection(m_proxy, client))->setParent(this);
        });
        return m_server->serverPort();
    }

private:
    FaultProxy* m_proxy;
    QTcpServer* m_server = nullptr;
};

// --- Request, Answer ---

QByteArray FaultProxy::Request::header(const QByteArray& name) const {
    return headerIn(headers, name);
}

QByteArray FaultProxy::Answer::header(const QByteArray& name) const {
    return headerIn(headers, name);
}

// Replaces every header of that name, whatever its case, by a single one at the end of the list.
void FaultProxy::Answer::setHeader(const QByteArray& name, const QByteArray& value) {
    removeHeader(name);
    headers << std::pair{name, value};
}

void FaultProxy::Answer::removeHeader(const QByteArray& name) {
    headers.removeIf([&](const std::pair<QByteArray, QByteArray>& h) {
        return h.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// --- Rule ---

FaultProxy::Rule::Rule(QByteArray method, QString path)
    : m_method(std::move(method)), m_path(std::move(path)) {}

// Compares bytes, as a plain search in the body after dechunking.
FaultProxy::Rule& FaultProxy::Rule::bodyContains(QByteArray text) {
    m_body = std::move(text);
    return *this;
}

// Makes the rule answer by itself, without asking the server. A later call replaces the answer.
FaultProxy::Rule& FaultProxy::Rule::respond(Answer answer) {
    m_answer = std::move(answer);
    return *this;
}

FaultProxy::Rule& FaultProxy::Rule::respond(int status, QByteArray body, Headers headers) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers = std::move(headers);
    // A body that begins with '<' is declared as XML and any other as plain text. A Content-Type
    // given by the caller stays, and an empty body gets none.
    if (!answer.body.isEmpty() && !hasHeader(answer.headers, "Content-Type"))
        answer.headers << std::pair{QByteArray("Content-Type"),
                                    answer.body.startsWith('<')
                                        ? QByteArray("application/xml; charset=utf-8")
                                        : QByteArray("text/plain; charset=utf-8")};
    return respond(std::move(answer));
}

// `change` runs later, on the proxy's thread, so data it shares with the test needs its own
// protection. There is one place for it: a second call replaces the first.
FaultProxy::Rule& FaultProxy::Rule::rewrite(std::function<void(Answer&)> change) {
    m_rewrite = std::move(change);
    return *this;
}

// Uses the same place as rewrite(), so of the two only the one called last takes effect.
FaultProxy::Rule& FaultProxy::Rule::rewriteBody(
    std::function<QByteArray(const QByteArray&)> change) {
    return rewrite(
        [change = std::move(change)](Answer& answer) { answer.body = change(answer.body); });
}

// A minimum size for the body, not a number of bytes to add.
FaultProxy::Rule& FaultProxy::Rule::pad(qsizetype bytes) {
    m_pad = bytes;
    return *this;
}

FaultProxy::Rule& FaultProxy::Rule::trickle(int millisecondsPerByte) {
    m_trickle = millisecondsPerByte;
    return *this;
}

// With skip(2) the first two matching requests pass this rule by, and the third is the first it
// may act on.
FaultProxy::Rule& FaultProxy::Rule::skip(int matches) {
    m_skip = matches;
    return *this;
}

// Counts the requests the rule acted on, not those it matched. A negative count sets no limit.
FaultProxy::Rule& FaultProxy::Rule::times(int count) {
    m_times = count;
    return *this;
}

// All conditions must hold, and an empty one holds for every request. The path is compared as the
// client sent it, percent-escapes included, but without the query: "/anna/?a=1" is tested as
// "/anna/".
bool FaultProxy::Rule::matches(const Request& request) const {
    if (!m_method.isEmpty() && m_method.compare(request.method, Qt::CaseInsensitive) != 0)
        return false;
    if (!m_path.isEmpty()) {
        QByteArray path = request.path;
        if (const qsizetype query = path.indexOf('?'); query >= 0)
            path.truncate(query);
        if (!globToRegex(m_path).match(QString::fromUtf8(path)).hasMatch())
            return false;
    }
    return m_body.isEmpty() || request.body.contains(m_body);
}

// A rule without an effect serves for counting: choose() raises its matches and leaves the request
// to a later rule.
bool FaultProxy::Rule::hasEffect() const {
    return m_answer || m_rewrite || m_pad > 0 || m_trickle > 0;
}

// --- FaultProxy ---

FaultProxy::FaultProxy(const QUrl& upstream) : m_upstream(upstream) {}

// Takes the server's address at this moment. The server must already run, and one that is started
// again on another port needs a new proxy.
FaultProxy::FaultProxy(const DavServer& server) : FaultProxy(server.url()) {}

// The worker's sockets and timers belong to its thread and have to be deleted there, so that is
// done through its event loop, before the loop is told to quit. The call blocks, so the proxy must
// not be destroyed from its own thread, for instance within a rewrite.
FaultProxy::~FaultProxy() {
    if (!m_thread)
        return;
    FaultProxyWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

bool FaultProxy::start(QString* error) {
    QString reason;
    if (m_upstream.scheme() != QLatin1String("http")) {
        reason = QStringLiteral("the proxy forwards to http only, not %1").arg(m_upstream.scheme());
    } else if (!m_thread) {
        // Runs once: a later call finds the thread in place and merely reports whether there is a
        // port.
        m_thread = std::make_unique<QThread>();
        m_worker = new FaultProxyWorker(this);
        m_worker->moveToThread(m_thread.get());
        m_thread->start();
        FaultProxyWorker* worker = m_worker;
        quint16 port = 0;
        // The call waits for listen() to return, which is why the handler may write to local
        // variables here and why the port is known afterwards.
        QMetaObject::invokeMethod(
            worker, [&] { port = worker->listen(&reason); }, Qt::BlockingQueuedConnection);
        m_port = port;
    }
    if (error)
        *error = reason;
    return m_port != 0;
}

QUrl FaultProxy::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

// Keeps path, query and user information and swaps scheme, host and port, so a server URL can be
// turned into the one that passes through the rules.
QUrl FaultProxy::through(const QUrl& direct) const {
    QUrl out = direct;
    out.setScheme(QStringLiteral("http"));
    out.setHost(QStringLiteral("127.0.0.1"));
    out.setPort(m_port);
    return out;
}

// The index returned identifies the rule for matched() and applied(). The order of adding is also
// the order of precedence in choose().
int FaultProxy::add(Rule rule) {
    QMutexLocker lock(&m_mutex);
    m_rules << Entry{std::move(rule)};
    return int(m_rules.size() - 1);
}

// Old indices lose their meaning, as the next rule added gets 0 again. The recorded requests stay.
void FaultProxy::clearRules() {
    QMutexLocker lock(&m_mutex);
    m_rules.clear();
}

int FaultProxy::matched(int rule) const {
    QMutexLocker lock(&m_mutex);
    return rule >= 0 && rule < m_rules.size() ? m_rules.at(rule).matched : 0;
}

// Goes up when the rule is chosen, so the client may not have its answer yet when a test reads
// this.
int FaultProxy::applied(int rule) const {
    QMutexLocker lock(&m_mutex);
    return rule >= 0 && rule < m_rules.size() ? m_rules.at(rule).applied : 0;
}

// A copy, in the order in which the requests were complete, including those that a rule answered
// without the server.
QList<FaultProxy::Request> FaultProxy::requests() const {
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int FaultProxy::requestCount() const {
    QMutexLocker lock(&m_mutex);
    return int(m_requests.size());
}

// Called on the proxy's thread for each whole request. The first matching rule that has an effect
// and is within its skip and times limits is chosen.
std::optional<FaultProxy::Rule> FaultProxy::choose(const Request& request) {
    QMutexLocker lock(&m_mutex);
    m_requests << request;
    std::optional<Rule> chosen;
    for (Entry& entry : m_rules) {
        if (!entry.rule.matches(request))
            continue;
        ++entry.matched;
        // The loop goes on after a choice so that later rules still count their matches. With
        // skip(1) and times(1), the first match passes (1 <= 1), the second is acted on, and the
        // third passes because applied is already 1.
        if (chosen || !entry.rule.hasEffect() || entry.matched <= entry.rule.m_skip)
            continue;
        if (entry.rule.m_times >= 0 && entry.applied >= entry.rule.m_times)
            continue;
        ++entry.applied;
        // A copy, since the list may change as soon as the lock is released.
        chosen = entry.rule;
    }
    return chosen;
}

// --- answers and body changes ---

FaultProxy::Answer FaultProxy::davError(int status, const QByteArray& precondition,
                                        const QByteArray& ns) {
    Answer answer;
    answer.status = status;
    answer.headers << std::pair{QByteArray("Content-Type"),
                                QByteArray("application/xml; charset=utf-8")};
    answer.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\"";
    // The prefix D is already declared for "DAV:". Any other namespace, such as CardDAV's, is
    // declared as P on the root element.
    if (ns == "DAV:") {
        answer.body += "><D:" + precondition + "/></D:error>\n";
    } else {
        answer.body += " xmlns:P=\"" + ns + "\"><P:" + precondition + "/></D:error>\n";
    }
    return answer;
}

// Removes every element of that local name, under any prefix or none. The look-ahead keeps "prop"
// from also matching "propstat", and \1 requires the closing tag to carry the same prefix as the
// opening one.
QByteArray FaultProxy::withoutElement(const QByteArray& xml, const QByteArray& localName) {
    const QString name = QRegularExpression::escape(QString::fromUtf8(localName));
    // <p:name .../>  or  <p:name ...>...</p:name>  (not nested in itself)
    const QRegularExpression element(
        QStringLiteral("<((?:[\\w.-]+:)?%1)(?=[\\s/>])[^>]*?(?:/>|>.*?</\\1\\s*>)").arg(name),
        QRegularExpression::DotMatchesEverythingOption);
    return QString::fromUtf8(xml).remove(element).toUtf8();
}

namespace {

// Where each DAV:response element starts and ends (the positions after it).
QList<std::pair<qsizetype, qsizetype>> responseSpans(const QByteArray& multistatus) {
    // The name must be followed by a space or '>', so "responsedescription" is not taken for a
    // response.
    static const QRegularExpression open(QStringLiteral("<((?:[\\w.-]+:)?response)(?=[\\s>])"));
    QList<std::pair<qsizetype, qsizetype>> spans;
    const QString text = QString::fromLatin1(multistatus);  // byte offsets stay byte offsets
    qsizetype from = 0;
    for (;;) {
        const QRegularExpressionMatch m = open.match(text, from);
        if (!m.hasMatch())
            break;
        // Uses the prefix found in the opening tag, so "D:response" is closed by "</D:response>"
        // and not by a tag with another prefix.
        const QString close = QStringLiteral("</") + m.captured(1) + QLatin1Char('>');
        const qsizetype end = text.indexOf(close, m.capturedEnd());
        if (end < 0)
            break;
        spans << std::pair{m.capturedStart(), end + close.size()};
        // The search goes on behind the closing tag, so the spans are in order and do not overlap.
        // An element that is never closed ends the list.
        from = end + close.size();
    }
    return spans;
}

// The position of the root element's closing tag.
qsizetype rootClose(const QByteArray& multistatus) {
    // Simply the last "</" of the text, which holds as long as no comment with such characters
    // follows the root; -1 when there is no closing tag.
    return multistatus.lastIndexOf("</");
}

}  // namespace

// With five responses and keep 2, the text from the start of the third to the end of the fifth is
// cut. What follows the last response, a sync-token for example, stays. `keep` must not be
// negative.
QByteArray FaultProxy::firstResponses(const QByteArray& multistatus, int keep) {
    const QList<std::pair<qsizetype, qsizetype>> spans = responseSpans(multistatus);
    if (keep >= spans.size())
        return multistatus;
    const qsizetype cutFrom = spans.at(keep).first;
    const qsizetype cutTo = spans.last().second;
    return multistatus.left(cutFrom) + multistatus.mid(cutTo);
}

// Makes a complete answer look like one the server cut off: fewer responses, and a 507 for the
// collection itself, which tells a client that there is more to fetch.
QByteArray FaultProxy::truncated(const QByteArray& multistatus, int keep,
                                 const QByteArray& collectionHref) {
    return withResponses(firstResponses(multistatus, keep),
                         "<D:response xmlns:D=\"DAV:\"><D:href>" + collectionHref +
                             "</D:href><D:status>HTTP/1.1 507 Insufficient Storage</D:status>"
                             "</D:response>");
}

// Inserts in front of the root's closing tag. The added text should declare its own prefixes,
// since those of the server's root may differ; without a closing tag the body comes back
// unchanged.
QByteArray FaultProxy::withResponses(const QByteArray& multistatus, const QByteArray& responses) {
    const qsizetype at = rootClose(multistatus);
    if (at < 0)
        return multistatus;
    return multistatus.left(at) + responses + multistatus.mid(at);
}

// `href` and `etag` go in as they are and must already be fit for XML, the etag with its quotes.
// The card is escaped here; an empty one leaves address-data out, as in an answer that lists etags
// alone.
QByteArray FaultProxy::cardResponse(const QByteArray& href, const QByteArray& etag,
                                    const QByteArray& card) {
    QByteArray out =
        "<D:response xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:href>" + href +
        "</D:href><D:propstat><D:prop><D:getetag>" + etag +
        "</D:getetag><D:getcontenttype>text/vcard; charset=utf-8</D:getcontenttype>";
    if (!card.isEmpty())
        out += "<C:address-data>" + QString::fromUtf8(card).toHtmlEscaped().toUtf8() +
               "</C:address-data>";
    return out + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

}  // namespace testing
