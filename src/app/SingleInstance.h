#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace app {

// What a start of the program asks for: the contacts window (no argument), one of the
// windows the launcher's actions open, the end of the program, only the tray icon (the start
// with the session), or the import of vCard files opened with the program.
enum class Request { Contacts, Todo, Options, About, End, Tray, Import };

// The request of a command line (without the program's name and the toolkit's own
// options); nothing when it holds something else. Any number of file names (and nothing
// else; after "--" also names that begin with "-") is an import.
std::optional<Request> requestFromArguments(const QStringList& arguments);
// The files of an import's command line, absolute (the running program has another
// working folder).
QStringList filesFromArguments(const QStringList& arguments);
// The German line for a command line that requestFromArguments refuses.
QString usageMessage(const QStringList& arguments);
// The German text of --help.
QString helpText();

// One program per data folder: the first start listens on a local socket named after the
// data folder, every later start hands its request over to it and ends. Two installations
// with data folders of their own run side by side.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,       // this process is the program; requests of later starts arrive as signals
        HandedOver,  // the running program took the request
        NoAnswer,    // a program runs but did not take the request in time
    };

    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's name for a data folder: the same for every path to that folder.
    static QString serverName(const QString& dataFolder);

    // Hands the request (an import with its absolute file names) to a running program, or
    // becomes the program.
    Claim claim(Request request, int answerMilliseconds = 10000);
    Claim claim(Request request, const QStringList& files, int answerMilliseconds = 10000);

    // Carries out a request as requested(), or after the modal window that is open now has
    // closed, which is raised meanwhile (a second start must not pass by a question).
    void deliver(Request request, const QStringList& files = {});

signals:
    void requested(app::Request request, const QStringList& files);

private:
    void takeConnection();
    void readRequest(QLocalSocket* socket);
    void deliverWaiting();

    QString m_name;
    QLocalServer* m_server = nullptr;
    QTimer* m_waitForModal = nullptr;
    struct Waiting {
        Request request;
        QStringList files;
    };
    QList<Waiting> m_waiting;
};

}  // namespace app
