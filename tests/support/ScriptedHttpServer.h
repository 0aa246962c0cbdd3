#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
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
    bool listen();     // a free port on 127.0.0.1
    QUrl url() const;  // http://127.0.0.1:PORT
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<Request>& requests() const { return m_requests; }

    // A complete answer with Content-Length.
    static QByteArray answer(int status, const QByteArray& reason, const QByteArray& body = {},
                             const QList<std::pair<QByteArray, QByteArray>>& headers = {});

private:
    void serve(QTcpSocket* socket);

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

}  // namespace testing
