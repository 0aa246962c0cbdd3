/*
 * Exercises SyncRunner with a device folder, the program at VELMARINDO_MKDB and, where a sync has
 * to succeed, a Radicale server; tray messages go to a recorder. A typical test installs the tray,
 * prepares the device, builds a runner and calls start(), then waits on signals and checks
 * tray->messages, childrenStarted() and tip(). Failures are made by rewriting the port in the
 * device's sync settings, so the server itself keeps running. The tests with data tables need no
 * server: they write status records themselves and watch which ones the runner reports. Set-up,
 * sync record and lock all live in the device folder, which is how the tool and the runner affect
 * each other here.
 */
#include "SyncStatus.h"
#include "app/SyncRunner.h"
#include "contacts/store/clBrocker.h"
#include "platform/files/ProcessLock.h"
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

// Together these identify the icon: trayWithIcon() adds it under this pair and the callback in
// runnerFor() sends its messages to the same pair.
constexpr std::uint32_t kWindow = 7;
constexpr std::uint32_t kIcon = 2;

// The tray icon the messages go to, on the recording tray.
std::shared_ptr<RecordingTrayHost> trayWithIcon() {
    // The recorder is installed before the icon is added, so that the NIM_ADD call already goes to
    // it.
    auto tray = RecordingTrayHost::install();
    shell::NOTIFYICONDATAA nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = kWindow;
    nid.uID = kIcon;
    shell::Shell_NotifyIconA(shell::NIM_ADD, &nid);
    return tray;
}

// Builds a runner whose notifications become tray messages at the test icon. It is returned
// unstarted, so a test can still change the times or attach a spy before start().
std::unique_ptr<SyncRunner> runnerFor(const Device& device) {
    auto runner = std::make_unique<SyncRunner>(
        device.database(), VELMARINDO_MKDB, [](const QString& title, const QString& text) {
            shell::showTrayMessage(kWindow, kIcon, title, text);
        });
    // The first time is 3,600,000 ms, far longer than the waits in these tests, while the second
    // is only 50 ms, so a sync asked for by noteWrite() comes quickly.
    runner->setTimes(60 * 60 * 1000, 50);
    return runner;
}

// Waits for the runner to take a result from the record (the watcher has a short delay).
bool taken(SyncRunner& runner, int timeoutMs = 10000) {
    // Only results taken after this point count. That works after toolSync() because
    // QProcess::execute blocks without running the event loop, so a file change noticed by the
    // runner is handled only inside the wait below.
    QSignalSpy spy(&runner, &SyncRunner::resultTaken);
    return spy.wait(timeoutMs);
}

// Blocks until the tool has ended. Only exit code 0 gives true; a crash (-1) or a failed start
// (-2) gives false just like a failed sync.
bool toolSync(const Device& device) {
    return QProcess::execute(VELMARINDO_MKDB, {"--sync", device.database()}) == 0;
}

// Waits for one finished sync and compares its outcome with the expected one. The spy sees only
// signals emitted after the call, so call it directly after the trigger, and once for each sync
// expected.
bool finishedWith(SyncRunner& runner, bool ok) {
    QSignalSpy spy(&runner, &SyncRunner::syncFinished);
    // Running into the timeout is false whatever was expected, so a sync that hangs does not pass
    // for one that failed.
    if (!spy.wait(60000))
        return false;
    return spy.first().first().toBool() == ok;
}

// A macro rather than a function because QVERIFY2 returns from the function it stands in, which
// must be the test itself, and because the server has to live in the test's scope. The inner
// braces keep startError out of that scope.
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
    // The newline ends the password line, and closing the channel afterwards gives the tool an end
    // of input instead of leaving it waiting for more.
    setup.write(server.password().toUtf8() + "\n");
    setup.closeWriteChannel();
    if (!setup.waitForFinished(60000) || setup.exitCode() != 0) {
        qWarning("%s", setup.readAllStandardError().constData());
        return false;
    }
    return true;
}

// A port on which nothing listens.
quint16 closedPort() {
    // Listening without a port number lets the system choose a free one. The number is read while
    // the probe is open; the probe's destructor then closes the port on return.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Replaces the port in both saved addresses and leaves scheme, host and path as they are. This
// breaks or restores the connection without a new set-up.
void pointAt(const Device& device, quint16 port) {
    // QSettings writes its changes out when it is destroyed, so the file on disk is up to date by
    // the time this function returns.
    QSettings sync(device.folder() + "/sync", QSettings::IniFormat);
    for (const char* key : {"server", "addressbook"}) {
        QUrl url(sync.value(key).toString());
        url.setPort(port);
        sync.setValue(key, url.toString());
    }
}

}  // namespace

// QtTest runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the test of the same name. The tests build their own tray, device and runner, so no
// test relies on what an earlier one left behind.
class SyncRunnerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // No secret store: the set-up keeps the password in its file.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    }
    void nothingWithoutSetUp();
    void failureShownOnceAgainAfterSuccess();
    void ownWritesSyncSoonOneChildAtATime();
    void conflictIsNamedAtTheIcon();
    void setUpFollowedWhileRunning();
    void toolLeavesItsResult();
    void toolsResultsNotifiedOnce();
    void resultsNotifiedOnce_data();
    void resultsNotifiedOnce();
    void textsSayWhatToDo_data();
    void textsSayWhatToDo();
    void waitsForASyncOfTheTool();
};

void SyncRunnerTest::nothingWithoutSetUp() {
    auto tray = trayWithIcon();
    Device device;
    auto runner = runnerFor(device);
    QVERIFY(!runner->isActive());
    runner->start();
    runner->noteWrite();
    // 300 ms is well past the 50 ms set in runnerFor(), so a sync caused by the noteWrite() above
    // would have started by now.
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

    // Kept so that the set-up can be pointed back at the running server later. The message count
    // over the four syncs is 1, 1, 1, 2 for fail, fail, success, fail.
    const quint16 port = quint16(server.url().port());
    pointAt(device, closedPort());
    auto runner = runnerFor(device);
    QVERIFY(runner->isActive());
    runner->start();
    QVERIFY(finishedWith(*runner, false));
    QCOMPARE(tray->messages.size(), 1);
    QVERIFY2(tray->messages.first().text.contains("nicht erreichbar"),
             qPrintable(tray->messages.first().text));
    QCOMPARE(testing::englishSystemText(tray->messages.first().text), QString());
    // The text appears on the user's screen, so the password must not be in it.
    QVERIFY(!tray->messages.first().text.contains(server.password()));

    runner->noteWrite();
    QVERIFY(finishedWith(*runner, false));
    QCOMPARE(tray->messages.size(), 1);  // not again while it keeps failing

    pointAt(device, port);
    runner->noteWrite();
    QVERIFY(finishedWith(*runner, true));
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
    clBrocker::setWriteObserver([&] { runner->noteWrite(); });
    clBrocker broker(device.database());
    broker.DBopen();
    clContact contact;
    contact.setFirstname("Max");
    contact.setLastname("Muster");
    // The loop itself does not return to the event loop between inserts, so the requests pile up
    // before a timer of this thread can fire. Only the city differs, Ort0 to Ort4; the equal names
    // must still give five separate cards.
    for (int i = 0; i < 5; ++i) {
        contact.setCity(QString("Ort%1").arg(i));
        broker.insertContact(contact, 1);
    }
    QVERIFY(finishedWith(*runner, true));
    // The observer is set for the class, not for this broker, and its lambda refers to the local
    // runner, so it is removed while the runner still exists.
    clBrocker::setWriteObserver(nullptr);
    QCOMPARE(runner->childrenStarted(), 1);  // five writes, one sync
    QCOMPARE(synctest::serverCards(server).size(), 5);

    // Asked again while one runs: one more follows, never a second at the same time.
    runner->start();
    QVERIFY(runner->isRunning());
    runner->start();
    // One child came from the five writes and one from the first start(). The second start() is
    // only remembered, and its child makes the count 3 once the running one has ended.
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
    // The order matters: this sync puts the contact on the server and the next one brings it to
    // the other device, which needs it before its phone can be changed there.
    QVERIFY(syncByTool(here));
    QVERIFY(syncByTool(there));
    here.set("Max", "Muster", "phone", "0221-2");
    there.set("Max", "Muster", "phone", "0221-3");
    // The other device syncs first, so the server already holds 0221-3 when the runner syncs
    // 0221-2. Both sides have then changed since their last common state, and the server's number
    // is expected to win in the database.
    QVERIFY(syncByTool(there));

    auto runner = runnerFor(here);
    runner->start();
    QVERIFY(finishedWith(*runner, true));
    QCOMPARE(tray->messages.size(), 1);
    const QString text = tray->messages.first().text;
    QVERIFY2(text.contains("1 Konflikt") && text.contains("konflikte/Max Muster"),
             qPrintable(text));
    QCOMPARE(here.row("Max", "Muster").value("phone").toString(), QStringLiteral("0221-3"));
}

// The program was started without a set-up; the tool sets it up, changes it and ends it
// while the program runs, and the program follows each within seconds.
void SyncRunnerTest::setUpFollowedWhileRunning() {
    START_RADICALE(server);
    auto tray = trayWithIcon();
    Device device;
    device.add({{"firstname", "Max"}, {"lastname", "Muster"}});
    auto runner = runnerFor(device);
    // Replaces the times from runnerFor() before start(). The third one, 300 ms, is short against
    // the ten seconds allowed below for noticing a changed set-up.
    runner->setTimes(60 * 60 * 1000, 50, 300);
    QSignalSpy setUp(runner.get(), &SyncRunner::setUpChanged);
    runner->start();
    QVERIFY(!runner->isActive());
    QCOMPARE(runner->tip(), QString());

    QVERIFY(setUpSync(device, server));
    // setUpSync() blocks without running the event loop, so the change cannot have been signalled
    // before this wait begins.
    QVERIFY(setUp.wait(10000));
    QCOMPARE(setUp.last().first().toBool(), true);
    QVERIFY(runner->isActive());
    QVERIFY(finishedWith(*runner, true));  // a new set-up is synced soon, unasked
    QCOMPARE(runner->childrenStarted(), 1);
    QCOMPARE(synctest::serverCards(server).size(), 1);
    QTRY_VERIFY2(runner->tip().contains("Letzter Abgleich"), qPrintable(runner->tip()));

    // Its own writes are synced again.
    runner->noteWrite();
    QVERIFY(finishedWith(*runner, true));
    QCOMPARE(runner->childrenStarted(), 2);

    // Pointed elsewhere by hand (a changed set-up): tried at once, and the failure told.
    pointAt(device, closedPort());
    QVERIFY(finishedWith(*runner, false));
    QCOMPARE(runner->childrenStarted(), 3);
    QCOMPARE(tray->messages.size(), 1);

    QCOMPARE(QProcess::execute(VELMARINDO_MKDB, {"--sync-off", device.database()}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!runner->isActive(), 10000);
    QCOMPARE(setUp.last().first().toBool(), false);
    QCOMPARE(runner->tip(), QString());
    runner->noteWrite();
    // Ten times the 50 ms write delay: a write after the sync was switched off must not start a
    // child, so the count stays at 3.
    QTest::qWait(500);
    QCOMPARE(runner->childrenStarted(), 3);

    // Set up anew: followed again, with no failure of the old set-up hanging on.
    QVERIFY(setUpSync(device, server));
    QTRY_VERIFY_WITH_TIMEOUT(runner->isActive(), 10000);
    QVERIFY(finishedWith(*runner, true));
    // The four children are the first set-up, the write, the changed port and the second set-up.
    // The single message still comes from the changed port.
    QCOMPARE(runner->childrenStarted(), 4);
    QCOMPARE(tray->messages.size(), 1);
}

// The tool leaves its last result in the data folder: a sync always, a set-up and the end
// of the sync when they worked.
void SyncRunnerTest::toolLeavesItsResult() {
    START_RADICALE(server);
    Device device;
    device.add({{"firstname", "Max"}, {"lastname", "Muster"}});
    QVERIFY(setUpSync(device, server));
    syncstatus::Status s = syncstatus::read(device.folder());
    QCOMPARE(s.command, QStringLiteral("setup"));
    QCOMPARE(s.exitCode, 0);
    // The difference may have either sign, so the record's time must lie within a minute of now,
    // compared in UTC.
    QVERIFY(qAbs(s.time.secsTo(QDateTime::currentDateTimeUtc())) < 60);

    QProcess sync;
    sync.start(VELMARINDO_MKDB, {"--sync", device.database()});
    QVERIFY(sync.waitForFinished(60000));
    QCOMPARE(sync.exitCode(), 0);
    const QString out = QString::fromUtf8(sync.readAllStandardOutput()).trimmed();
    s = syncstatus::read(device.folder());
    QCOMPARE(s.command, QStringLiteral("sync"));
    QCOMPARE(s.exitCode, 0);
    // The summary is the last line the tool printed. Without trimmed() above, the final line break
    // would make the last part of the split empty.
    QCOMPARE(s.summary, out.split('\n').last());
    QVERIFY2(s.summary.startsWith("Abgleich"), qPrintable(s.summary));

    pointAt(device, closedPort());
    sync.start(VELMARINDO_MKDB, {"--sync", device.database()});
    QVERIFY(sync.waitForFinished(60000));
    QCOMPARE(sync.exitCode(), 1);
    const QString err = QString::fromUtf8(sync.readAllStandardError()).trimmed();
    s = syncstatus::read(device.folder());
    QCOMPARE(s.exitCode, 1);
    QVERIFY2(s.notice.contains("nicht erreichbar"), qPrintable(s.notice));
    // On failure the notice is the last line of standard error without the program's name in
    // front.
    QCOMPARE("velmarindo-mkdb: " + s.notice, err.split('\n').last());

    // A set-up that fails leaves the sync's record as it was.
    QProcess setup;
    setup.start(VELMARINDO_MKDB,
                {"--sync-setup", "http://127.0.0.1:" + QString::number(closedPort()), "anna",
                 device.database()});
    setup.write("x\n");
    setup.closeWriteChannel();
    QVERIFY(setup.waitForFinished(60000));
    QCOMPARE(setup.exitCode(), 1);
    // s still holds the record of the failed sync, so this compares the whole record and not just
    // the command.
    QCOMPARE(syncstatus::read(device.folder()), s);

    QCOMPARE(QProcess::execute(VELMARINDO_MKDB, {"--sync-off", device.database()}), 0);
    QCOMPARE(syncstatus::read(device.folder()).command, QStringLiteral("off"));
}

// A failure of a sync the user ran in a terminal is told once, and again after a success,
// also one of the terminal; the program's own and the tool's results count alike.
void SyncRunnerTest::toolsResultsNotifiedOnce() {
    START_RADICALE(server);
    auto tray = trayWithIcon();
    Device device;
    QVERIFY(setUpSync(device, server));
    const quint16 port = quint16(server.url().port());
    auto runner = runnerFor(device);
    // With all three times at an hour, a result taken within ten seconds comes from the changed
    // record and not from a timer, and the runner starts no sync of its own after the first.
    runner->setTimes(60 * 60 * 1000, 60 * 60 * 1000, 60 * 60 * 1000);
    runner->start();
    QVERIFY(finishedWith(*runner, true));
    QVERIFY(tray->messages.isEmpty());

    pointAt(device, closedPort());
    QVERIFY(!toolSync(device));
    QVERIFY(taken(*runner));
    QCOMPARE(tray->messages.size(), 1);
    QVERIFY2(runner->tip().contains("fehlgeschlagen") && runner->tip().contains("nicht erreichbar"),
             qPrintable(runner->tip()));
    QVERIFY(!toolSync(device));
    // The repeated failure is still taken, only not announced. Waiting for it first gives the
    // unchanged message count its meaning.
    QVERIFY(taken(*runner));
    QCOMPARE(tray->messages.size(), 1);

    pointAt(device, port);
    QVERIFY(toolSync(device));
    QVERIFY(taken(*runner));
    QVERIFY2(runner->tip().contains("Letzter Abgleich"), qPrintable(runner->tip()));
    QCOMPARE(tray->messages.size(), 1);

    pointAt(device, closedPort());
    QVERIFY(!toolSync(device));
    QVERIFY(taken(*runner));
    QCOMPARE(tray->messages.size(), 2);
    // Just the sync from start(); the four run by the tool are not the runner's children.
    QCOMPARE(runner->childrenStarted(), 1);
}

// Records as the tool leaves them, one after another: which ones are told.
void SyncRunnerTest::resultsNotifiedOnce_data() {
    QTest::addColumn<QStringList>("records");  // "command exit|summary|notice"
    QTest::addColumn<QList<int>>("told");      // the records that make a notification

    // Split at the bars, this gives "sync 0", the summary and an empty notice. The closing bar is
    // needed, as the test reads three parts from each record.
    const QString ok = "sync 0|Abgleich: 1 geholt, 0 gesendet.|";
    const QString down = "sync 1||Abgleich fehlgeschlagen: Der Server ist nicht erreichbar (x).";
    const QString guardA =
        "sync 3|Abgleich: 0 geholt.|20 Kontakte wären gelöscht worden; "
        "velmarindo-mkdb --sync --allow-deletes löscht sie.";
    // Differs from guardA only in the number, 21 instead of 20, which is enough to make it a
    // changed notice.
    const QString guardB =
        "sync 3|Abgleich: 0 geholt.|21 Kontakte wären gelöscht worden; "
        "velmarindo-mkdb --sync --allow-deletes löscht sie.";
    const QString conflict = "sync 0|Abgleich: 1 Konflikt (konflikte/Max Muster.vcf).|";
    // The numbers are positions in the list: record 0 is told, 1 repeats it, 2 is a silent
    // success, 3 is told as a new failure and 4 repeats that.
    QTest::newRow("failure once, again after a success")
        << QStringList{down, down, ok, down, down} << QList<int>{0, 3};
    QTest::newRow("a set-up counts as a success")
        << QStringList{down, "setup 0|Abgleich eingerichtet.|", down} << QList<int>{0, 2};
    QTest::newRow("a notice once while it stands, again when it changes")
        << QStringList{guardA, guardA, guardB, guardB} << QList<int>{0, 2};
    QTest::newRow("a notice again after it was gone")
        << QStringList{guardA, ok, guardA} << QList<int>{0, 2};
    // Exit code 3 ends the run of failures even though it brings a notice of its own, so the
    // second failure is told again and all three records are reported.
    QTest::newRow("a round with a notice ends a failure")
        << QStringList{down, guardA, down} << QList<int>{0, 1, 2};
    QTest::newRow("conflicts whenever they come")
        << QStringList{conflict, ok, conflict, conflict} << QList<int>{0, 2, 3};
}

void SyncRunnerTest::resultsNotifiedOnce() {
    QFETCH(QStringList, records);
    QFETCH(QList<int>, told);
    auto tray = trayWithIcon();
    Device device;
    // This device has no set-up, so the runner starts no child and the records written below are
    // the only results it can take.
    auto runner = runnerFor(device);
    runner->start();
    QList<int> seen;
    QDateTime time = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < records.size(); ++i) {
        const QStringList parts = records[i].split('|');
        syncstatus::Status s;
        // Each record is a minute later than the one before, so two equal entries such as down,
        // down are still different records on disk.
        time = time.addSecs(60);
        s.time = time;
        // "sync 3" becomes the command "sync" and the exit code 3.
        s.command = parts[0].section(' ', 0, 0);
        s.exitCode = parts[0].section(' ', 1, 1).toInt();
        s.summary = parts[1];
        s.notice = parts[2];
        // The count is taken before the record is written and compared only after the runner has
        // taken it, so a new message belongs to record i.
        const qsizetype before = tray->messages.size();
        QVERIFY(syncstatus::write(device.folder(), s));
        QVERIFY2(taken(*runner), qPrintable(records[i]));
        if (tray->messages.size() > before)
            seen.append(i);
    }
    QCOMPARE(seen, told);
    QCOMPARE(runner->childrenStarted(), 0);
}

// What a notification says: the reason once, what to do, and what to look at.
void SyncRunnerTest::textsSayWhatToDo_data() {
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("says");

    // The command expected in the text is filled in with the server and user that the test writes
    // to the sync settings.
    QTest::newRow("refused password")
        << 1 << ""
        << "Abgleich fehlgeschlagen: Der Server lehnt Benutzer oder Passwort ab (401)."
        << "Velmarindo: Abgleich fehlgeschlagen"
        << QStringList{"Der Server lehnt Benutzer oder Passwort ab (401).",
                       "velmarindo-mkdb --sync-setup https://dav.example.org/ anna"};
    QTest::newRow("server unreachable")
        << 1 << ""
        << "Abgleich fehlgeschlagen: Der Server ist nicht erreichbar (Zeitüberschreitung)."
        << "Velmarindo: Abgleich fehlgeschlagen"
        << QStringList{"nicht erreichbar", "Sie müssen nichts tun",
                       "alle 15 Minuten wieder versucht"};
    QTest::newRow("the tool's text names the command already")
        << 1 << ""
        << "Der Server lehnt das Passwort ab; geben Sie es mit --sync-setup neu an."
        << "Velmarindo: Abgleich fehlgeschlagen"
        << QStringList{"geben Sie es mit --sync-setup neu an."};
    // An exit code of 0 with an empty notice still gives a message, because the summary names a
    // conflict. The closing quotation mark right after the slash checks that the folder is quoted,
    // not the file in it.
    QTest::newRow("conflict: the folder")
        << 0 << "Abgleich: 1 geholt, 1 Konflikt (konflikte/Max Muster.vcf)."
        << ""
        << "Velmarindo: Konflikte beim Abgleich" << QStringList{"1 Konflikt", "/konflikte/“"};
    QTest::newRow("guard: the command")
        << 3 << "Abgleich: 0 geholt."
        << "20 Kontakte wären gelöscht worden; mit velmarindo-mkdb --sync --allow-deletes werden "
           "sie gelöscht."
        << "Velmarindo: Abgleich nicht vollständig"
        << QStringList{"velmarindo-mkdb --sync --allow-deletes"};
}

void SyncRunnerTest::textsSayWhatToDo() {
    QFETCH(int, exitCode);
    QFETCH(QString, summary);
    QFETCH(QString, notice);
    QFETCH(QString, title);
    QFETCH(QStringList, says);
    auto tray = trayWithIcon();
    Device device;
    auto runner = runnerFor(device);
    runner->setTimes(60 * 60 * 1000, 60 * 60 * 1000, 60 * 60 * 1000);
    runner->start();
    {
        // The set-up is written only after start(), and the hour-long times keep the runner from
        // syncing it, so no child's result mixes with the record below. The block ends the
        // QSettings object, which writes the file before isActive() is polled.
        QSettings sync(device.folder() + "/sync", QSettings::IniFormat);
        sync.setValue("server", "https://dav.example.org/");
        sync.setValue("user", "anna");
    }
    QTRY_VERIFY(runner->isActive());
    syncstatus::Status s{QDateTime::currentDateTimeUtc(), "sync", exitCode, summary, notice};
    QVERIFY(syncstatus::write(device.folder(), s));
    QVERIFY(taken(*runner));
    QCOMPARE(tray->messages.size(), 1);
    const auto& m = tray->messages.first();
    QCOMPARE(m.title, title);
    for (const QString& part : says) QVERIFY2(m.text.contains(part), qPrintable(m.text));
    // Nothing twice: the title's words are not repeated, no line comes again.
    QVERIFY2(!m.text.contains("fehlgeschlagen"), qPrintable(m.text));
    const QStringList lines = m.text.split('\n');
    // The set drops equal lines, so three lines of which two are alike would give 2 against 3 and
    // fail.
    QCOMPARE(QSet<QString>(lines.begin(), lines.end()).size(), lines.size());
    QCOMPARE(runner->childrenStarted(), 0);
    QVERIFY2(runner->tip().startsWith("Velmarindo\n"), qPrintable(runner->tip()));
}

// A sync the user runs in a terminal holds the folder: the program's sync waits for it
// instead of failing as "running" and telling the user so.
void SyncRunnerTest::waitsForASyncOfTheTool() {
    START_RADICALE(server);
    auto tray = trayWithIcon();
    Device device;
    QVERIFY(setUpSync(device, server));
    files::ProcessLock toolsLock(device.folder() + "/sync-sperre");
    // The lock is taken without waiting, and before the runner starts, so the runner meets a
    // folder that is already held.
    QVERIFY(toolsLock.tryLock(0));
    auto runner = runnerFor(device);
    runner->start();
    // Long enough for a child to have started if the lock were ignored. After unlock() the same
    // request goes through without another start().
    QTest::qWait(400);
    QCOMPARE(runner->childrenStarted(), 0);
    toolsLock.unlock();
    QVERIFY(finishedWith(*runner, true));
    QCOMPARE(runner->childrenStarted(), 1);
    QVERIFY(tray->messages.isEmpty());
}

// The moc include after this is needed because a class with Q_OBJECT is defined in a source file
// and not in a header.
VM_TEST_CLASS(SyncRunnerTest)
#include "tst_syncrunner.moc"
