#include "app/SingleInstance.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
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
    {Request::Tray, "--tray", "tray"},
    {Request::Import, nullptr, "import"},
};
constexpr char kTaken[] = "ok";

// The files follow the word, each as its bytes in base64 behind a blank: a file name may
// hold any byte but the null.
QByteArray lineFor(Request request, const QStringList& files) {
    for (const Word& w : kWords)
        if (w.request == request) {
            QByteArray line(w.line);
            for (const QString& file : files) line += ' ' + QFile::encodeName(file).toBase64();
            return line + '\n';
        }
    return {};
}

std::optional<Request> requestOfLine(const QByteArray& line, QStringList& files) {
    const QList<QByteArray> parts = line.split(' ');
    for (const Word& w : kWords)
        if (parts.first() == w.line) {
            if ((w.request == Request::Import) != (parts.size() > 1))
                return std::nullopt;
            for (qsizetype i = 1; i < parts.size(); ++i) {
                const auto decoded = QByteArray::fromBase64Encoding(parts.at(i));
                if (!decoded || decoded.decoded.isEmpty())
                    return std::nullopt;
                files.append(QFile::decodeName(*decoded));
            }
            return w.request;
        }
    return std::nullopt;
}

bool isOption(const QString& argument) {
    return argument.startsWith(QLatin1Char('-'));
}

// Private to the user's session where it has a folder of its own for such sockets.
QString socketFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    return QDir::tempPath();
}

// Sends the request and waits for the running program's word that it took it.
bool handOver(QLocalSocket& socket, Request request, const QStringList& files, int milliseconds) {
    const QDeadlineTimer deadline(milliseconds);
    socket.write(lineFor(request, files));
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
    if (arguments.size() == 1)
        for (const Word& w : kWords)
            if (w.argument && arguments.first() == QLatin1String(w.argument))
                return w.request;
    return filesFromArguments(arguments).isEmpty() ? std::nullopt
                                                   : std::optional<Request>(Request::Import);
}

QStringList filesFromArguments(const QStringList& arguments) {
    QStringList files;
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if ((!optionsEnded && isOption(argument)) || argument.isEmpty())
            return {};
        files.append(QFileInfo(argument).absoluteFilePath());
    }
    return files;
}

QString usageMessage(const QStringList& arguments) {
    return QStringLiteral(
               "Velmarindo: unbekannte Angabe \"%1\". Möglich sind keine Angabe "
               "(Kontaktverwaltung), --todo (ToDo-Liste), --einstellungen (Einstellungen), "
               "--info (Info), --beenden (Velmarindo beenden), --tray (nur das Symbol im "
               "Infobereich), vCard-Dateien zum Übernehmen, --help und --version.")
        .arg(arguments.join(QLatin1Char(' ')));
}

QString helpText() {
    return QStringLiteral(
        "Aufruf: velmarindo [--todo | --einstellungen | --info | --beenden | --tray |\n"
        "                   DATEI.vcf ...]\n"
        "Velmarindo: Kontakte, ToDo-Liste und Einstellungen im Infobereich (Tray).\n"
        "\n"
        "  (keine Angabe)    startet das Programm und zeigt die Kontaktverwaltung\n"
        "  --todo            zeigt die ToDo-Liste\n"
        "  --einstellungen   zeigt die Einstellungen\n"
        "  --info            zeigt das Info-Fenster\n"
        "  --beenden         beendet das laufende Programm (wie „Velmarindo beenden“)\n"
        "  --tray            startet nur mit dem Symbol im Infobereich (für den Autostart)\n"
        "  DATEI.vcf ...     übernimmt die Kontakte der vCard-Dateien nach einer Rückfrage\n"
        "  -h, --help        zeigt diese Hilfe\n"
        "  --version         zeigt die Version\n"
        "\n"
        "Läuft Velmarindo schon, übernimmt das laufende Programm die Anfrage.\n"
        "Die Daten liegen im Ordner data neben dem Programm, wenn es ihn gibt, sonst in\n"
        "$XDG_DATA_HOME/velmarindo (gewöhnlich ~/.local/share/velmarindo).\n");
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
    return claim(request, {}, answerMilliseconds);
}

SingleInstance::Claim SingleInstance::claim(Request request, const QStringList& files,
                                            int answerMilliseconds) {
    // Two starts at the same moment must not both take a socket that neither found: the
    // look and the listen happen under one lock (a lock of a killed process counts as free).
    QLockFile lock(m_name + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    const bool locked = lock.tryLock(5000);

    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (socket.waitForConnected(2000))
        return handOver(socket, request, files, answerMilliseconds) ? Claim::HandedOver
                                                                    : Claim::NoAnswer;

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
    QStringList files;
    const std::optional<Request> request = requestOfLine(socket->readLine().trimmed(), files);
    if (request) {
        socket->write(QByteArray(kTaken) + '\n');
        // Out now: an end request ends the program before the event loop would send it.
        socket->flush();
    }
    socket->disconnectFromServer();  // after what is written has gone
    if (request)
        deliver(*request, files);
}

void SingleInstance::deliver(Request request, const QStringList& files) {
    m_waiting.append({request, files});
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
        const Waiting next = m_waiting.takeFirst();
        emit requested(next.request, next.files);
    }
    if (m_waitForModal)
        m_waitForModal->stop();
}

}  // namespace app
