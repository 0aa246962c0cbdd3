/*
 * Collects the bytes of each connection until a whole request is there, records it and passes it
 * to the test's handler, or answers 500 when none is set. The handler writes to the socket itself,
 * for instance what answer() builds or relay() fetches. It all runs on signals in one thread, so
 * relay() waits in a local event loop. url() is usable once listen() has succeeded.
 */
#include "support/ScriptedHttpServer.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QSet>
#include <QTcpSocket>

#include <memory>

namespace testing {

ScriptedHttpServer::ScriptedHttpServer() {
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_pending.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    // The open connections go first, without their signals reaching a half-destroyed server.
    for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>()) {
        // m_pending is destroyed before m_server, so a disconnected signal sent while m_server
        // deletes its sockets would reach a dead table.
        socket->disconnect();
        delete socket;
    }
}

bool ScriptedHttpServer::listen(const QHostAddress& address) {
    return m_server.listen(address, 0);
}

QUrl ScriptedHttpServer::url() const {
    return QUrl(QStringLiteral("http://%1:%2")
                    .arg(m_server.serverAddress().toString())
                    .arg(m_server.serverPort()));
}

QByteArray ScriptedHttpServer::answer(int status, const QByteArray& reason, const QByteArray& body,
                                      const QList<std::pair<QByteArray, QByteArray>>& headers) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    return out + body;
}

QByteArray ScriptedHttpServer::relay(const Request& request, const QUrl& target) {
    QUrl url = target;
    url.setPath(QString::fromUtf8(request.path), QUrl::TolerantMode);
    QNetworkRequest out(url);
    // A redirect comes back as the answer itself, so the client under test has to deal with it.
    out.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::ManualRedirectPolicy);
    out.setTransferTimeout(30000);
    // These belong to the client's connection or are set anew by Qt; with accept-encoding left
    // out, Qt also unpacks the body itself.
    static const QSet<QByteArray> hopByHop{"host", "content-length", "connection", "keep-alive",
                                           "accept-encoding"};
    for (auto it = request.headers.begin(); it != request.headers.end(); ++it)
        if (!hopByHop.contains(it.key()))
            out.setRawHeader(it.key(), it.value());
    QNetworkReply* reply = m_forwarder.sendCustomRequest(out, request.method, request.body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const std::unique_ptr<QNetworkReply> owner(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // No status means no HTTP answer came, as with a refused connection or the timeout.
    if (status == 0)
        return answer(502, "Bad Gateway", reply->errorString().toUtf8());
    QList<std::pair<QByteArray, QByteArray>> headers;
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        const QByteArray lower = name.toLower();
        // readAll() gives the body unpacked and without chunk framing, and answer() writes its own
        // length, so these headers would describe other bytes.
        if (lower != "content-length" && lower != "connection" && lower != "keep-alive" &&
            lower != "transfer-encoding" && lower != "content-encoding")
            headers << std::pair{name, value};
    }
    return answer(status,
                  reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(),
                  reply->readAll(), headers);
}

void ScriptedHttpServer::serve(QTcpSocket* socket) {
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    // Several requests may wait on one kept-alive connection.
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // The first colon splits, so "Host: a:80" keeps "a:80"; a repeated name keeps its last
            // value.
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length").toLongLong();
        // With the head ending at 40 and a length of 10, 54 bytes are needed; with fewer, the head
        // is parsed again at the next readyRead. A missing length counts as 0.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        // Recorded before the handler runs, so the handler finds its own request last in
        // requests().
        m_requests << request;
        if (m_handler)
            m_handler(request, socket);
        else
            socket->write(answer(500, "No Script"));
        // A closed connection may have removed its entry from m_pending, and buffer with it, so
        // the loop must not read it again.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

}  // namespace testing
