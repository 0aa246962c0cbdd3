#include "tst_app.h"

#include "app/SingleInstance.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

// Needed for the data column and for reading the request back out of the signal spy's QVariant.
Q_DECLARE_METATYPE(app::Request)

namespace {

// The later start, in a thread of its own: the running program answers from this thread's
// event loop meanwhile, as it would from its own process.
app::SingleInstance::Claim claimInThread(const QString& folder, app::Request request,
                                         int answerMilliseconds = 10000) {
    // Starts as First, so a claim that was never made cannot pass for HandedOver.
    app::SingleInstance::Claim claim = app::SingleInstance::Claim::First;
    // The instance is created inside the lambda so that it belongs to the worker thread, where it
    // also waits for its answer.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        app::SingleInstance later(folder);
        claim = later.claim(request, answerMilliseconds);
    }));
    thread->start();
    // Twice the default answer time. Until then the loop alternates a wait of 10 ms with event
    // processing; without the latter the running instance could not answer.
    QDeadlineTimer deadline(20000);
    while (!thread->wait(10) && !deadline.hasExpired()) QCoreApplication::processEvents();
    // Waits without a limit even after the deadline, because the thread writes to the local claim
    // by reference and a QThread must not be destroyed while it runs.
    thread->wait();
    return claim;
}

// What a program killed with SIGKILL leaves: a socket file that nobody listens on.
bool leaveStaleSocket(const QString& path) {
    // A plain socket instead of QLocalServer, which removes its file when it closes.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // The zeroed structure also supplies the terminator that the memcpy below leaves out, as long
    // as the path is shorter than sun_path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // bind creates the file, and closing the descriptor does not delete it.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(fd, 1) == 0;
    ::close(fd);
    return bound && QFileInfo(path).exists();
}

}  // namespace

void SingleInstanceTest::init() {
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    m_run = std::make_unique<QTemporaryDir>();
    QVERIFY(m_run->isValid());
    // Has to be set before a test asks for a server name, since the name lies in this folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_run->path()));
}

void SingleInstanceTest::cleanup() {
    // qgetenv gives the same for an unset and an empty variable; both end up unset here.
    if (m_oldRuntime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    m_run.reset();
}

void SingleInstanceTest::arguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("request");  // -1: refused
    QTest::newRow("none: the contacts window") << QStringList() << int(app::Request::Contacts);
    QTest::newRow("--todo") << QStringList{"--todo"} << int(app::Request::Todo);
    QTest::newRow("--einstellungen")
        << QStringList{"--einstellungen"} << int(app::Request::Options);
    QTest::newRow("--tray") << QStringList{"--tray"} << int(app::Request::Tray);
    QTest::newRow("--info") << QStringList{"--info"} << int(app::Request::About);
    QTest::newRow("--beenden") << QStringList{"--beenden"} << int(app::Request::End);
    QTest::newRow("unknown") << QStringList{"--kontakte"} << -1;
    QTest::newRow("a file name: its import")
        << QStringList{"kontakte.vcf"} << int(app::Request::Import);
    QTest::newRow("several files")
        << QStringList{"a.vcf", "/tmp/b.vcf"} << int(app::Request::Import);
    QTest::newRow("a file and a window") << QStringList{"a.vcf", "--todo"} << -1;
    QTest::newRow("a name with a dash after --")
        << QStringList{"--", "-x.vcf"} << int(app::Request::Import);
    QTest::newRow("a name with a dash") << QStringList{"-x.vcf"} << -1;
    QTest::newRow("only --") << QStringList{"--"} << -1;
    QTest::newRow("an empty name") << QStringList{""} << -1;
    QTest::newRow("two windows") << QStringList{"--todo", "--einstellungen"} << -1;
    QTest::newRow("letter case") << QStringList{"--TODO"} << -1;
}

void SingleInstanceTest::arguments() {
    QFETCH(QStringList, arguments);
    QFETCH(int, request);
    const std::optional<app::Request> found = app::requestFromArguments(arguments);
    QCOMPARE(found ? int(*found) : -1, request);
    if (!found)
        for (const char* option :
             {"--todo", "--einstellungen", "--info", "--beenden", "--tray", "--help", "--version"})
            QVERIFY(app::usageMessage(arguments).contains(QLatin1String(option)));
    // The files of an import, made absolute for the running program.
    const QStringList files = app::filesFromArguments(arguments);
    QCOMPARE(files.isEmpty(), request != int(app::Request::Import));
    for (const QString& file : files) QVERIFY2(QDir::isAbsolutePath(file), qPrintable(file));
    if (request == int(app::Request::Import))
        QCOMPARE(QFileInfo(files.last()).fileName(), QFileInfo(arguments.last()).fileName());
}

void SingleInstanceTest::importHandsOverItsFiles() {
    QTemporaryDir folder;
    app::SingleInstance running(folder.path());
    QSignalSpy requests(&running, &app::SingleInstance::requested);
    QCOMPARE(running.claim(app::Request::Contacts), app::SingleInstance::Claim::First);
    // Any byte but the null may be in a file name: blanks, a line break, no UTF-8.
    const QStringList files{QStringLiteral("/home/anna/Mit Leerzeichen.vcf"),
                            QStringLiteral("/tmp/zwei\nZeilen.vcf"),
                            QFile::decodeName("/tmp/alt-\xe4.vcf")};
    app::SingleInstance::Claim claim = app::SingleInstance::Claim::First;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        app::SingleInstance later(folder.path());
        claim = later.claim(app::Request::Import, files);
    }));
    thread->start();
    QTRY_VERIFY(thread->isFinished());
    QCOMPARE(claim, app::SingleInstance::Claim::HandedOver);
    QTRY_COMPARE(requests.size(), 1);
    QCOMPARE(requests.first().at(0).value<app::Request>(), app::Request::Import);
    QCOMPARE(requests.first().at(1).toStringList(), files);
    // The start with the session asks nothing of a running program but is taken.
    QCOMPARE(claimInThread(folder.path(), app::Request::Tray),
             app::SingleInstance::Claim::HandedOver);
    QTRY_COMPARE(requests.size(), 2);
    QCOMPARE(requests.at(1).at(0).value<app::Request>(), app::Request::Tray);
    QVERIFY(requests.at(1).at(1).toStringList().isEmpty());
}

void SingleInstanceTest::nameFollowsTheFolder() {
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("a/data")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("b/data")));
    // The link stands for the folder a, so link/data and a/data are one folder under two paths.
    QVERIFY(QFile::link(root.filePath(QStringLiteral("a")), root.filePath(QStringLiteral("link"))));
    const QString a = app::SingleInstance::serverName(root.filePath(QStringLiteral("a/data")));
    QVERIFY(a.startsWith(m_run->path() + QStringLiteral("/velmarindo-")));
    QCOMPARE(app::SingleInstance::serverName(root.filePath(QStringLiteral("link/data"))), a);
    // Neither the detour through b nor the slash at the end may change the name.
    QCOMPARE(app::SingleInstance::serverName(root.filePath(QStringLiteral("b/../a/data/"))), a);
    QVERIFY(app::SingleInstance::serverName(root.filePath(QStringLiteral("b/data"))) != a);
    // Within the length a socket's path may have.
    QVERIFY(QFile::encodeName(a).size() < int(sizeof(sockaddr_un::sun_path)));
}

void SingleInstanceTest::secondStartHandsOver_data() {
    QTest::addColumn<app::Request>("request");
    QTest::newRow("contacts window") << app::Request::Contacts;
    QTest::newRow("ToDo window") << app::Request::Todo;
    QTest::newRow("settings dialog") << app::Request::Options;
}

void SingleInstanceTest::secondStartHandsOver() {
    QFETCH(app::Request, request);
    QTemporaryDir folder;
    const QString data = folder.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(data));

    app::SingleInstance running(data);
    // Attached before the claim, so a signal sent during the claim itself would be counted.
    QSignalSpy requests(&running, &app::SingleInstance::requested);
    QCOMPARE(running.claim(app::Request::Contacts), app::SingleInstance::Claim::First);
    QVERIFY(requests.isEmpty());  // its own request is for the start itself

    QCOMPARE(claimInThread(data, request), app::SingleInstance::Claim::HandedOver);
    // The later start may have its answer before the signal is emitted here, hence the waiting
    // compare.
    QTRY_COMPARE(requests.size(), 1);
    QCOMPARE(requests.first().first().value<app::Request>(), request);

    // A program of another data folder is not reached: it becomes a program of its own.
    QTemporaryDir other;
    app::SingleInstance beside(other.path());
    QCOMPARE(beside.claim(request), app::SingleInstance::Claim::First);
    QCOMPARE(requests.size(), 1);
}

void SingleInstanceTest::staleSocketIsTakenOver() {
    QTemporaryDir folder;
    const QString name = app::SingleInstance::serverName(folder.path());
    QVERIFY(leaveStaleSocket(name));

    app::SingleInstance next(folder.path());
    QSignalSpy requests(&next, &app::SingleInstance::requested);
    // The file exists already, but nobody accepts on it, so the claim must count as the first.
    QCOMPARE(next.claim(app::Request::Contacts), app::SingleInstance::Claim::First);
    // It listens on the name now: the start after it hands over.
    QCOMPARE(claimInThread(folder.path(), app::Request::Todo),
             app::SingleInstance::Claim::HandedOver);
    QTRY_COMPARE(requests.size(), 1);
}

void SingleInstanceTest::silentProgramIsNoAnswer() {
    // A program that takes the connection but never answers (hung): the later start gives
    // up in its time and does not take the name from it.
    QTemporaryDir folder;
    const QString name = app::SingleInstance::serverName(folder.path());
    // Connecting succeeds because the server listens, but nothing here ever reads or replies. The
    // claim below blocks this same thread, so no event loop serves the server either.
    QLocalServer hung;
    QVERIFY(hung.listen(name));
    app::SingleInstance later(folder.path());
    QCOMPARE(later.claim(app::Request::Contacts, 300), app::SingleInstance::Claim::NoAnswer);
    // The server object would still report listening if its file were deleted, so the file is
    // checked as well.
    QVERIFY(hung.isListening());
    QVERIFY(QFileInfo(name).exists());
}

void SingleInstanceTest::requestWaitsForModalWindow() {
    QTemporaryDir folder;
    // No claim is needed: deliver is called directly, without a socket.
    app::SingleInstance running(folder.path());
    QSignalSpy requests(&running, &app::SingleInstance::requested);
    QWidget question;
    question.setWindowModality(Qt::ApplicationModal);
    question.show();
    QVERIFY(QApplication::activeModalWidget() == &question);

    // Two different requests show that waiting ones are all kept, and in their order.
    running.deliver(app::Request::Todo);
    running.deliver(app::Request::Options);
    // Runs the event loop, so a request that slipped past the modal window would have time to show
    // up.
    QTest::qWait(300);
    QVERIFY(requests.isEmpty());  // the question is answered first

    question.hide();
    QTRY_COMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).first().value<app::Request>(), app::Request::Todo);
    QCOMPARE(requests.at(1).first().value<app::Request>(), app::Request::Options);
    // Without a modal window a request is carried out at once.
    running.deliver(app::Request::Contacts);
    // A plain compare without waiting: the signal has to be sent within deliver.
    QCOMPARE(requests.size(), 3);
}

VM_TEST_CLASS(SingleInstanceTest)
