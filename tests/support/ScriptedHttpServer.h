#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

// An HTTP server on 127.0.0.1 that answers as the test scripts it: wrong, huge, hostile or
// broken answers that no real server gives on demand. Runs on the test's own event loop, so
// it answers while a client under test waits on a local loop in the same thread.
namespace testing {

class ScriptedHttpServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray path;                        // as sent, percent-encoded
        QHash<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };
    // Writes the answer to the socket (or closes it, or streams); called once per request.
    using Handler = std::function<void(const Request&, QTcpSocket*)>;

    ScriptedHttpServer();
    ~ScriptedHttpServer() override;
    // A free port on the address (127.0.0.2 and so on are this machine too).
    bool listen(const QHostAddress& address = QHostAddress::LocalHost);
    QUrl url() const;  // http://ADDRESS:PORT
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<Request>& requests() const { return m_requests; }

    // Sends the request on to the real server at `target` (scheme, host, port) and returns
    // its answer, for the handler to write, spoil or drop: a proxy. Blocks up to 30 s.
    QByteArray relay(const Request& request, const QUrl& target);

    // A complete answer with Content-Length.
    static QByteArray answer(int status, const QByteArray& reason, const QByteArray& body = {},
                             const QList<std::pair<QByteArray, QByteArray>>& headers = {});

private:
    void serve(QTcpSocket* socket);

    QTcpServer m_server;
    QNetworkAccessManager m_forwarder;
    Handler m_handler;
    QList<Request> m_requests;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

}  // namespace testing
