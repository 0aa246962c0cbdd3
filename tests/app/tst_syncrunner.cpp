/*
 * Runs SyncRunner against a real local Radicale server and records the tray messages it causes.
 * The runner starts the command-line tool as a child process for the actual sync, and the tests
 * watch its syncFinished signal and its count of children. setUpSync must come before runnerFor
 * where a sync is expected, because a device without set-up leaves the runner inactive. Failures
 * are provoked by rewriting the port in the device's sync settings while the server itself keeps
 * running.
 */
#include "app/SyncRunner.h"
#include "contacts/store/clBrocker.h"
#include "support/DavServer.h"
#include "support/Files.h"
#include "support/RecordingTrayHost.h"
#include "support/TestMain.h"
#include "sync/SyncFixture.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

using synctest::Device;
using testing::DavServer;
using testing::RecordingTrayHost;

namespace {

// The icon is added and addressed with this same pair of numbers; with different ones the messages
// would not belong to the icon.
constexpr std::uint32_t kWindow = 7;
constexpr std::uint32_t kIcon = 2;

// The tray icon the messages go to, on the recording tray.
std::shared_ptr<RecordingTrayHost> trayWithIcon() {
    auto tray = RecordingTrayHost::install();
    shell::NOTIFYICONDATAA nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = kWindow;
    nid.uID = kIcon;
    shell::Shell_NotifyIconA(shell::NIM_ADD, &nid);
    return tray;
}

std::unique_ptr<SyncRunner> runnerFor(const Device& device) {
    auto runner = std::make_unique<SyncRunner>(
        device.database(), VELMARINDO_MKDB, [](const QString& title, const QString& text) {
            // Sends the runner's messages through the shell layer, so that they arrive in the
            // recording tray.
            shell::showTrayMessage(kWindow, kIcon, title, text);
        });
    runner->setTimes(60 * 60 * 1000, 50);
    return runner;
}

// Call it straight after the trigger, with no event loop in between: the spy is created here and
// misses a signal sent earlier. It returns false both on a timeout and on the opposite result.
bool finishedWith(SyncRunner& runner, bool ok) {
    QSignalSpy spy(&runner, &SyncRunner::syncFinished);
    if (!spy.wait(60000))
        return false;
    return spy.first().first().toBool() == ok;
}

// A macro and not a function, because the server has to live in the test's scope and QVERIFY2 has
// to return from the test itself. The inner braces keep startError out of that scope.
#define START_RADICALE(server)                                       \
    DavServer server{DavServer::Radicale};                           \
    {                                                                \
        QString startError;                                          \
        QVERIFY2(server.start(&startError), qPrintable(startError)); \
    }

// The tool's set-up with the password on standard input.
bool setUpSync(const Device& device, DavServer& server) {
    QProcess setup;
    setup.start(VELMARINDO_MKDB,
                {"--sync-setup", server.url().toString(), server.user(), device.database()});
    setup.write(server.password().toUtf8() + "\n");
    // Ends the tool's input, so that it cannot wait for more than the one line.
    setup.closeWriteChannel();
    // waitForFinished is also false when the tool could not be started.
    if (!setup.waitForFinished(60000) || setup.exitCode() != 0) {
        qWarning("%s", setup.readAllStandardError().constData());
        return false;
    }
    return true;
}

// A port on which nothing listens.
quint16 closedPort() {
    // listen without a port lets the system choose a free one. The number is read before probe is
    // destroyed, and that closes the port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

void pointAt(const Device& device, quint16 port) {
    // The changes reach the file at the latest when this object is destroyed at the end of the
    // function, before the caller starts a sync.
    QSettings sync(device.folder() + "/sync", QSettings::IniFormat);
    // Both addresses are changed, or a sync could still reach the server through the other one.
    for (const char* key : {"server", "addressbook"}) {
        QUrl url(sync.value(key).toString());
        url.setPort(port);
        sync.setValue(key, url.toString());
    }
}

}  // namespace

class SyncRunnerTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests; the child processes inherit the environment set here.
    void initTestCase() {
        // No secret store: the set-up keeps the password in its file.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    }
    void nothingWithoutSetUp();
    void failureShownOnceAgainAfterSuccess();
    void ownWritesSyncSoonOneChildAtATime();
    void conflictIsNamedAtTheIcon();
};

void SyncRunnerTest::nothingWithoutSetUp() {
    auto tray = trayWithIcon();
    Device device;
    auto runner = runnerFor(device);
    QVERIFY(!runner->isActive());
    runner->start();
    runner->noteWrite();
    // Gives a start put off by a timer the chance to happen before the children are counted.
    QTest::qWait(300);
    QCOMPARE(runner->childrenStarted(), 0);
    QVERIFY(tray->messages.isEmpty());
    QVERIFY(!QFile::exists(device.folder() + "/konflikte"));
}

void SyncRunnerTest::failureShownOnceAgainAfterSuccess() {
    START_RADICALE(server);
    auto tray = trayWithIcon();
    Device device;
    QVERIFY(setUpSync(device, server));

    // Remembers the real port so that the settings can be pointed back at the server later.
    const quint16 port = quint16(server.url().port());
    pointAt(device, closedPort());
    auto runner = runnerFor(device);
    QVERIFY(runner->isActive());
    runner->start();
    QVERIFY(finishedWith(*runner, false));
    QCOMPARE(tray->messages.size(), 1);
    QVERIFY2(tray->messages.first().text.contains("nicht erreichbar"),
             qPrintable(tray->messages.first().text));
    // An empty result means that no English system message was found in the German text.
    QCOMPARE(testing::englishSystemText(tray->messages.first().text), QString());
    QVERIFY(!tray->messages.first().text.contains(server.password()));

    runner->noteWrite();
    QVERIFY(finishedWith(*runner, false));
    QCOMPARE(tray->messages.size(), 1);  // not again while it keeps failing

    pointAt(device, port);
    runner->noteWrite();
    QVERIFY(finishedWith(*runner, true));
    // The success adds no message of its own, but it ends the series of failures, so the next one
    // is shown again.
    QCOMPARE(tray->messages.size(), 1);

    pointAt(device, closedPort());
    runner->noteWrite();
    QVERIFY(finishedWith(*runner, false));
    QCOMPARE(tray->messages.size(), 2);  // a new failure after a success
}

void SyncRunnerTest::ownWritesSyncSoonOneChildAtATime() {
    START_RADICALE(server);
    auto tray = trayWithIcon();
    Device device;
    QVERIFY(setUpSync(device, server));

    auto runner = runnerFor(device);
    // The observer is static and holds a reference to the local runner, so it is taken away again
    // once the writes are synced.
    clBrocker::setWriteObserver([&] { runner->noteWrite(); });
    clBrocker broker(device.database());
    broker.DBopen();
    clContact contact;
    contact.setFirstname("Max");
    contact.setLastname("Muster");
    // The inserts follow one another without an event loop, so no sync can start between them.
    for (int i = 0; i < 5; ++i) {
        contact.setCity(QString("Ort%1").arg(i));
        broker.insertContact(contact, 1);
    }
    QVERIFY(finishedWith(*runner, true));
    clBrocker::setWriteObserver(nullptr);
    QCOMPARE(runner->childrenStarted(), 1);  // five writes, one sync
    // The contacts differ only in the city, Ort0 to Ort4, and still become five separate cards.
    QCOMPARE(synctest::serverCards(server).size(), 5);

    // Asked again while one runs: one more follows, never a second at the same time.
    runner->start();
    QVERIFY(runner->isRunning());
    runner->start();
    // One child from the writes and one from the first start. The second start is only remembered,
    // and its child makes the count 3 after both have finished.
    QCOMPARE(runner->childrenStarted(), 2);
    QVERIFY(finishedWith(*runner, true));
    QVERIFY(finishedWith(*runner, true));
    QCOMPARE(runner->childrenStarted(), 3);
    QVERIFY(tray->messages.isEmpty());
}

void SyncRunnerTest::conflictIsNamedAtTheIcon() {
    START_RADICALE(server);
    auto tray = trayWithIcon();
    Device here, there;
    here.add({{"firstname", "Max"}, {"lastname", "Muster"}, {"phone", "0221-1"}});
    QVERIFY(setUpSync(here, server));
    QVERIFY(setUpSync(there, server));
    const auto syncByTool = [](const Device& d) {
        return QProcess::execute(VELMARINDO_MKDB, {"--sync", d.database()}) == 0;
    };
    // The order matters: here uploads the contact first, and only then can there fetch it.
    QVERIFY(syncByTool(here));
    QVERIFY(syncByTool(there));
    here.set("Max", "Muster", "phone", "0221-2");
    there.set("Max", "Muster", "phone", "0221-3");
    // This change reaches the server first, so the sync of here is the one that meets the
    // conflict.
    QVERIFY(syncByTool(there));

    auto runner = runnerFor(here);
    runner->start();
    // A conflict does not make the sync a failure.
    QVERIFY(finishedWith(*runner, true));
    QCOMPARE(tray->messages.size(), 1);
    const QString text = tray->messages.first().text;
    QVERIFY2(text.contains("1 Konflikt") && text.contains("konflikte/Max Muster"),
             qPrintable(text));
    // The server's value has replaced the 0221-2 entered on this device.
    QCOMPARE(here.row("Max", "Muster").value("phone").toString(), QStringLiteral("0221-3"));
}

VM_TEST_CLASS(SyncRunnerTest)
#include "tst_syncrunner.moc"
