#include "app/SingleInstance.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <QWidget>

namespace app {
namespace {

// The words on the socket: one line from the later start, "ok" back once it is taken.
struct Word {
    Request request;
    const char* argument;  // on the command line
    const char* line;      // on the socket
};
constexpr Word kWords[] = {
    {Request::Contacts, nullptr, "kontakte"},
    {Request::Todo, "--todo", "todo"},
    {Request::Options, "--einstellungen", "einstellungen"},
    {Request::About, "--info", "info"},
    {Request::End, "--beenden", "beenden"},
};
constexpr char kTaken[] = "ok";

QByteArray lineFor(Request request) {
    for (const Word& w : kWords)
        if (w.request == request)
            return QByteArray(w.line) + '\n';
    return {};
}

std::optional<Request> requestOfLine(const QByteArray& line) {
    for (const Word& w : kWords)
        if (line == w.line)
            return w.request;
    return std::nullopt;
}

// Private to the user's session where it has a folder of its own for such sockets.
QString socketFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    return QDir::tempPath();
}

// Sends the request and waits for the running program's word that it took it.
bool handOver(QLocalSocket& socket, Request request, int milliseconds) {
    const QDeadlineTimer deadline(milliseconds);
    socket.write(lineFor(request));
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return socket.readLine().trimmed() == kTaken;
}

}  // namespace

std::optional<Request> requestFromArguments(const QStringList& arguments) {
    if (arguments.isEmpty())
        return Request::Contacts;
    if (arguments.size() > 1)
        return std::nullopt;
    for (const Word& w : kWords)
        if (w.argument && arguments.first() == QLatin1String(w.argument))
            return w.request;
    return std::nullopt;
}

QString usageMessage(const QStringList& arguments) {
    return QStringLiteral(
               "Velmarindo: unbekannte Angabe \"%1\". Möglich sind keine Angabe "
               "(Kontaktverwaltung), --todo (ToDo-Liste), --einstellungen "
               "(Einstellungen), --info (Info) und --beenden (Velmarindo beenden).")
        .arg(arguments.join(QLatin1Char(' ')));
}

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent), m_name(serverName(dataFolder)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString& dataFolder) {
    // The folder as the file system resolves it (links, "..", a second path to it); one that
    // is not there yet by its absolute path.
    QString path = QFileInfo(dataFolder).canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    const QByteArray hash =
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(20);
    return socketFolder() + QStringLiteral("/velmarindo-") + QString::fromLatin1(hash);
}

SingleInstance::Claim SingleInstance::claim(Request request, int answerMilliseconds) {
    // Two starts at the same moment must not both take a socket that neither found: the
    // look and the listen happen under one lock (a lock of a killed process counts as free).
    QLockFile lock(m_name + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    const bool locked = lock.tryLock(5000);

    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (socket.waitForConnected(2000))
        return handOver(socket, request, answerMilliseconds) ? Claim::HandedOver : Claim::NoAnswer;

    // Nobody answers on the name: what is left of it belongs to a program that was killed.
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::takeConnection);
    if (!m_server->listen(m_name))
        qWarning("Velmarindo: keine Übergabe an dieses Programm möglich (%s): %s",
                 qPrintable(m_name), qPrintable(m_server->errorString()));
    if (locked)
        lock.unlock();
    return Claim::First;
}

void SingleInstance::takeConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // A start that never says what it wants is not waited for.
        QTimer::singleShot(10000, socket, [socket] { socket->disconnectFromServer(); });
        readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket* socket) {
    if (!socket->canReadLine())
        return;
    const std::optional<Request> request = requestOfLine(socket->readLine().trimmed());
    if (request) {
        socket->write(QByteArray(kTaken) + '\n');
        // Out now: an end request ends the program before the event loop would send it.
        socket->flush();
    }
    socket->disconnectFromServer();  // after what is written has gone
    if (request)
        deliver(*request);
}

void SingleInstance::deliver(Request request) {
    m_waiting.append(request);
    if (QWidget* modal = QApplication::activeModalWidget()) {
        // Its loop runs on under the windows the request would show; the user answers it
        // first, so it comes to the front, and the request waits until it has closed.
        modal->raise();
        modal->activateWindow();
    }
    deliverWaiting();
}

void SingleInstance::deliverWaiting() {
    while (!m_waiting.isEmpty()) {
        if (QApplication::activeModalWidget()) {
            if (!m_waitForModal) {
                m_waitForModal = new QTimer(this);
                m_waitForModal->setInterval(100);
                connect(m_waitForModal, &QTimer::timeout, this, &SingleInstance::deliverWaiting);
            }
            m_waitForModal->start();
            return;
        }
        emit requested(m_waiting.takeFirst());
    }
    if (m_waitForModal)
        m_waitForModal->stop();
}

}  // namespace app
