/*
 * Tests contact synchronisation end to end against CardDAV servers started for the test. Some
 * tests run the command-line tool as a child process and judge its exit code, its German output
 * and the files in the data folder; others run the sync engine in this process through a
 * forwarding proxy, so that an edit can land at a chosen moment of a sync. Most end by comparing
 * what the devices and the server hold. The exit codes the tests rely on are 0 for done, 1 for
 * failed, 2 for a call refused as given, and 3 for a sync that ran but left something for the user
 * to decide or know.
 */
#include "SyncFixture.h"

#include "contacts/vcard/Vcard.h"
#include "contacts/vcard/VcardMerge.h"
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/files/ProcessLock.h"
#include "support/FaultProxy.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <functional>
#include <thread>

using synctest::Device;
using testing::DavServer;

namespace {

// The tool as a user runs it; no secret store in reach, so the password goes to its file.
QProcessEnvironment toolEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Names a socket that does not exist, so a lookup of the session bus fails instead of reaching
    // the keyring of whoever runs the tests.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    // The output is decoded as UTF-8 and compared with umlauts and German quotation marks, which a
    // plain ASCII locale could not carry.
    env.insert("LC_ALL", "C.UTF-8");
    return env;
}

// A code of -1 stands for a run that crashed or had to be killed. The tests expect 0 to 3, so such
// a run fails their checks.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

// Runs the tool to its end and collects both output streams. The call blocks this thread without
// running its event loop, so a socket handled by this thread gets no service until the tool is
// done.
Run tool(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.setProcessEnvironment(toolEnvironment());
    p.start(VELMARINDO_MKDB, args);
    p.write(input);
    // The tool then sees the end of its standard input after the given bytes. Without this, a read
    // for more input would wait until the timeout.
    p.closeWriteChannel();
    // After two minutes the run counts as hung. The kill makes it end as a crash exit, which
    // becomes -1 below; the second wait collects the process before its output is read.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Returns the result instead of checking it, because QVERIFY only works in functions that return
// void; callers wrap the call. On failure it prints the tool's own output, which the caller's
// QVERIFY would not show.
bool setUp(const Device& device, const QUrl& url, const QString& user, const QString& password) {
    const Run r =
        tool({"--sync-setup", url.toString(), user, device.database()}, password.toUtf8() + "\n");
    if (r.code != 0)
        qWarning("%s%s", qPrintable(r.out), qPrintable(r.err));
    return r.code == 0;
}

// The final newline of the output does not count as a line: "a\nb\n" gives "b". Text without any
// lines gives a null string.
QString lastLine(const QString& text) {
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

// A file that cannot be opened reads as empty. Checks that a text is absent therefore also hold
// when the file is not there.
QByteArray fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything a device holds, for "nothing lost, nothing doubled".
QStringList nameList(const Device& d) {
    // Keeps the order of rows() and every repetition, so comparing two lists finds a doubled
    // contact as well as a lost one. The city is part of each entry, which makes an edit that got
    // lost show up too.
    QStringList out;
    for (const QVariantMap& r : d.rows()) {
        out += r.value("firstname").toString() + " " + r.value("lastname").toString() + " " +
               r.value("city").toString();
    }
    return out;
}

// Forwards to the real server; at random answers 500 or 503 in its place, or drops the
// connection before or while the answer comes (a change the server made, whose answer is lost).
class FaultyProxy : public QObject {
public:
    // A fixed seed gives the same series of draws on each run; which request meets which draw
    // still depends on how many connections the client opens. The proxy has no thread of its own:
    // it moves bytes only while the event loop of its thread runs, which is the case while a sync
    // in that thread waits for its answer.
    FaultyProxy(quint16 upstream, quint32 seed) : m_upstream(upstream), m_random(seed) {
        // With no port given the system picks a free one, which port() then reports. A failed
        // QVERIFY leaves the constructor at once, before anything is connected, and marks the test
        // as failed.
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        // One signal may stand for several waiting connections, so the loop takes them until none
        // is left.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection()) accept(client);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    // Applies to connections accepted from now on. One already open keeps the fault drawn for it,
    // as its handlers hold a copy of the number.
    void setFaulty(bool faulty) { m_faulty = faulty; }
    // Sees each piece of a request before it goes on (the test's writer acts there, while
    // the sync waits for its answer).
    std::function<void(const QByteArray&)> onRequest;
    int faults() const { return m_faults; }

private:
    // Joins one client connection to one upstream connection and decides their fate once, for as
    // long as they last. The upstream socket is a child of the client socket, so deleting the
    // client ends both.
    void accept(QTcpSocket* client) {
        auto* upstream = new QTcpSocket(client);
        upstream->connectToHost(QHostAddress::LocalHost, m_upstream);
        // bounded(10) gives 0 to 9, so on average four connections in ten go wrong: 0 answers 503,
        // 1 answers 500, 2 drops before forwarding, 3 drops when the answer comes. With faults
        // switched off the value is 9 and nothing is drawn, so the series does not move on.
        const int fault = m_faulty ? int(m_random.bounded(10)) : 9;  // 0..3 faults, else fine
        // The lambda copies the socket pointers, the fault number and `this`. onRequest is
        // therefore read through the proxy at each piece, and a test may set it after the proxy is
        // made. Naming the client as context ends the connection when the client is deleted.
        connect(client, &QTcpSocket::readyRead, client, [=] {
            const QByteArray bytes = client->readAll();
            // The request stops here and the server learns nothing of it, so the change it asked
            // for is not made although the client gets a well-formed answer.
            if (fault == 0 || fault == 1) {
                ++m_faults;
                client->write(fault == 0 ? "HTTP/1.1 503 Service Unavailable\r\n"
                                         : "HTTP/1.1 500 Internal Server Error\r\n");
                client->write("Content-Length: 0\r\nConnection: close\r\n\r\n");
                // Closes only after the queued answer has been written, unlike abort(), which
                // throws unsent bytes away.
                client->disconnectFromHost();
                return;
            }
            // The client loses the connection without an answer, just as with fault 3, but here
            // the server has not seen the request. The sync cannot tell the two apart and has to
            // cope with both.
            if (fault == 2) {
                ++m_faults;
                client->abort();
                client->deleteLater();
                return;
            }
            // Runs to its end before the piece is passed on, so an edit made in the hook is in the
            // database before the server gets these bytes.
            if (onRequest)
                onRequest(bytes);
            // The upstream connection may still be opening; the socket then keeps the bytes and
            // sends them once it is connected.
            upstream->write(bytes);
        });
        // Fault 3 strikes at the first bytes of the answer and not when the request is forwarded,
        // because only an answer shows that the server has dealt with the request.
        connect(upstream, &QTcpSocket::readyRead, client, [=] {
            const QByteArray bytes = upstream->readAll();
            if (fault == 3) {
                // The request reached the server; its answer never arrives.
                ++m_faults;
                client->abort();
                client->deleteLater();
                return;
            }
            client->write(bytes);
        });
        // When the server closes, whatever is still queued for the client is written before its
        // connection closes.
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        // Covers the connections that end in the ordinary way. In the branches that abort,
        // deleteLater() may be called twice for one socket, which Qt treats as one deletion.
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

    QTcpServer m_server;
    quint16 m_upstream;
    QRandomGenerator m_random;
    // Faults are on from the start; tests that want only the onRequest hook switch them off before
    // the first sync.
    bool m_faulty = true;
    // Counts the pieces that met a fault, not failed syncs: one sync may meet several.
    int m_faults = 0;
};

// Changes only the port and keeps host and path. Both the account's address and the address book's
// have to pass through here, or part of the sync's traffic would go past the proxy.
QUrl onPort(QUrl url, quint16 port) {
    url.setPort(port);
    return url;
}

// One sync of the device through the proxy; throws sync::DavError.
sync::SyncResult syncThrough(const Device& device, const DavServer& server,
                             const FaultyProxy& proxy) {
    // Runs the engine in this process rather than through the tool, so that the proxy's hook is
    // served by the same thread in the middle of the sync. Client, connection and engine are made
    // anew for each call, so one sync can pass knowledge to the next only through the device's
    // files and the server.
    sync::CardDavClient client(
        sync::Account{onPort(server.url(), proxy.port()), server.user(), server.password(), false});
    db::Connection connection;
    connection.Open(device.database());
    sync::SyncEngine engine(connection, client, onPort(server.addressBookUrl(), proxy.port()),
                            device.folder() + "/konflikte");
    return engine.run();
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in `_data` supplies the rows for the
// test named before it. The tests build their own devices, and their own server where one is
// needed, so none depends on what another left behind.
class SyncToolTest : public QObject {
    Q_OBJECT

private slots:
    void setUpSyncAndStop();
    void severalAddressBooksAreListed();
    void setUpMakesTheAddressBook_data();
    void setUpMakesTheAddressBook();
    void passwordInTheSecretStore();
    void setUpRefusesPlainHttpElsewhere();
    void passwordInTheAddressIsDropped();
    void setUpAndStopWaitForARunningSync();
    void lockOfAKilledSyncIsFree();
    void wrongPasswordIsToldInGerman();
    void killedSyncsLoseNothing_data();
    void killedSyncsLoseNothing();
    void windowSaveDuringSyncIsKept_data();
    void windowSaveDuringSyncIsKept();
    void editDuringItsUploadIsSentNext_data();
    void editDuringItsUploadIsSentNext();
    void keyReusedDuringSyncIsANewContact_data();
    void keyReusedDuringSyncIsANewContact();
    void faultyNetworkLosesNothing_data();
    void faultyNetworkLosesNothing();

    void emptiedBookEndsWithExit3_data();
    void emptiedBookEndsWithExit3();
    void refusedCardEndsWithExit3();
    void syncOffAndOnKeepsEdits_data();
    void syncOffAndOnKeepsEdits();
    void lockFailuresSayWhy_data();
    void lockFailuresSayWhy();
    void choicesBelongToSync();
    void fullDiskIsToldInGerman();
};

// Follows one device through the whole life of a sync: set up, run once, switch off, and a last
// run that must be refused.
void SyncToolTest::setUpSyncAndStop() {
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Device a;
    a.add({{"firstname", "Max"}, {"lastname", "Muster"}});
    const Run setup = tool({"--sync-setup", server.url().toString(), server.user(), a.database()},
                           server.password().toUtf8() + "\n");
    QVERIFY2(setup.code == 0, qPrintable(setup.err));
    QVERIFY2(setup.out.contains("Abgleich eingerichtet"), qPrintable(setup.out));
    QVERIFY2(setup.out.contains("Schlüsselbund"), qPrintable(setup.out));
    // Radicale has no task list yet: one is made for the ToDo list.
    QVERIFY2(setup.out.contains("Aufgabenliste") && setup.out.contains("„ToDo“ angelegt"),
             qPrintable(setup.out));

    // The password only in its own file, which only the user may read.
    const QString passwordFile = a.folder() + "/sync-passwort";
    const QFile::Permissions mode = QFileInfo(passwordFile).permissions();
    QVERIFY(mode.testFlag(QFile::ReadOwner));
    // The mask picks the six permission bits of group and others, and none may be set. Mode 0600
    // gives 0 here, while 0640 would leave ReadGroup and fail.
    QCOMPARE(int(mode & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                         QFile::WriteOther | QFile::ExeOther)),
             0);
    QVERIFY(!fileText(a.folder() + "/sync").contains(server.password().toUtf8()));
    QVERIFY(!fileText(a.database()).contains(server.password().toUtf8()));
    QSettings sync(a.folder() + "/sync", QSettings::IniFormat);
    QCOMPARE(QUrl(sync.value("addressbook").toString()), server.addressBookUrl());

    const Run once = tool({"--sync", a.database()});
    QVERIFY2(once.code == 0, qPrintable(once.err));
    // The contact was added before the set-up and the book was empty, hence one sent and none
    // fetched. The second sentence counts the task list the set-up has just made, which has
    // nothing to carry yet.
    QCOMPARE(once.out.trimmed(),
             QStringLiteral("Abgleich: 0 geholt, 1 gesendet, 0 gelöscht, 0 Konflikte. "
                            "ToDo: 0 geholt, 0 gesendet, 0 gelöscht, 0 Konflikte."));
    QVERIFY(!once.out.contains(server.password()) && !once.err.contains(server.password()));

    const Run off = tool({"--sync-off", a.database()});
    QVERIFY2(off.code == 0, qPrintable(off.err));
    // Switching off has to remove settings and password alike, while the contact itself stays.
    QVERIFY(!QFile::exists(a.folder() + "/sync"));
    QVERIFY(!QFile::exists(passwordFile));
    QCOMPARE(a.count(), 1);
    // Searches the raw bytes of the database file for the name, so the sync's bookkeeping must be
    // gone from the file and not merely out of use.
    QVERIFY(!fileText(a.database()).contains("sync_card"));
    a.remove("Max", "Muster");  // no trigger left that needs the sync's tables
    QCOMPARE(a.count(), 0);
    const Run after = tool({"--sync", a.database()});
    QCOMPARE(after.code, 1);
    QVERIFY2(after.err.contains("kein Abgleich eingerichtet"), qPrintable(after.err));
}

void SyncToolTest::severalAddressBooksAreListed() {
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // A second book beside the server's own "kontakte" leaves the tool without a single obvious
    // choice.
    const QUrl second = server.makeAddressBook("arbeit", "Arbeit");
    QVERIFY(!second.isEmpty());
    Device a;
    const QStringList args = {"--sync-setup", server.url().toString(), server.user(), a.database()};
    const Run listed = tool(args, server.password().toUtf8() + "\n");
    // The tool does not pick a book by itself: it fails, lists both, and writes no settings, so
    // the data folder is as it was before the call.
    QCOMPARE(listed.code, 1);
    QVERIFY2(listed.err.contains("mehrere Adressbücher") && listed.err.contains("--addressbook") &&
                 listed.err.contains("arbeit") && listed.err.contains("kontakte"),
             qPrintable(listed.err));
    QVERIFY(!QFile::exists(a.folder() + "/sync"));

    // Repeats the same call with only the choice added. It gives "Arbeit", the second argument of
    // makeAddressBook(), and the saved address must be that of the book made there.
    const Run chosen =
        tool(args + QStringList{"--addressbook", "Arbeit"}, server.password().toUtf8() + "\n");
    QVERIFY2(chosen.code == 0, qPrintable(chosen.err));
    QSettings sync(a.folder() + "/sync", QSettings::IniFormat);
    QCOMPARE(QUrl(sync.value("addressbook").toString()), second);
}

// A server just installed has no address book: the set-up makes "Kontakte" in the user's home,
// says so, and the first sync fills it.
void SyncToolTest::setUpMakesTheAddressBook_data() {
    // The server kind travels as an int, which Qt Test can store without registering the enum, and
    // the test casts it back to DavServer::Kind.
    QTest::addColumn<int>("kind");
    QTest::newRow("radicale") << int(DavServer::Radicale);
    QTest::newRow("xandikos") << int(DavServer::Xandikos);
}

void SyncToolTest::setUpMakesTheAddressBook() {
    QFETCH(int, kind);
    DavServer server{DavServer::Kind(kind)};
    // Comes before start(), so that the server is already without a book when the tool first looks
    // at it.
    server.withoutAddressBook();
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Device a;
    a.add({{"firstname", "Max"}, {"lastname", "Muster"}});
    const Run setup = tool({"--sync-setup", server.url().toString(), server.user(), a.database()},
                           server.password().toUtf8() + "\n");
    QVERIFY2(setup.code == 0, qPrintable(setup.err));
    QVERIFY2(setup.out.contains("noch kein Adressbuch") &&
                 setup.out.contains("Adressbuch „Kontakte“ angelegt"),
             qPrintable(setup.out));
    QSettings sync(a.folder() + "/sync", QSettings::IniFormat);
    const QUrl book(sync.value("addressbook").toString());
    // Only the end of the path is compared, because the part before it is up to the server.
    QVERIFY2(book.path().endsWith("/kontakte/"), qPrintable(book.toString()));

    const Run once = tool({"--sync", a.database()});
    QVERIFY2(once.code == 0, qPrintable(once.err));
    QVERIFY2(once.out.contains("1 gesendet"), qPrintable(once.out));
    // Asks the server directly with a client of its own, not trusting the tool's word. The size
    // check returns on failure, so books[0] is only read when there is an entry.
    sync::CardDavClient client(
        sync::Account{server.url(), server.user(), server.password(), false});
    const auto books = client.discover();
    QCOMPARE(books.size(), 1);
    QCOMPARE(books[0].url, book);
    QCOMPARE(books[0].displayName, QStringLiteral("Kontakte"));
    QCOMPARE(client.list(book).size(), 1);
}

// The counterpart of the other set-ups: here a secret store is in reach, so the password must go
// there and no password file may appear. The test needs two helper programs and is skipped where
// one is not installed.
void SyncToolTest::passwordInTheSecretStore() {
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty() ||
        QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty()) {
        QSKIP("dbus-run-session or gnome-keyring-daemon missing (scripts/deps.sh installs them)");
    }
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Device a;
    a.add({{"firstname", "Max"}, {"lastname", "Muster"}});
    // Home, runtime and data directories all lie below this folder, which keeps the test's keyring
    // apart from the user's own.
    QTemporaryDir home;
    // A private session bus with an unlocked keyring of its own; the tool's password comes
    // from standard input as in a script.
    const QString script = QStringLiteral(
        "mkdir -p \"$XDG_RUNTIME_DIR\" && chmod 700 \"$XDG_RUNTIME_DIR\" && "
        "printf keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
        "printf '%1\\n' | \"$1\" --sync-setup \"$2\" \"$3\" \"$4\" && "
        "\"$1\" --sync \"$4\" && \"$1\" --sync-off \"$4\" && "
        "{ \"$1\" --sync \"$4\"; test $? = 1; }");
    // The commands are joined with &&, so exit code 0 means each of them succeeded. The last one
    // is a sync after switching off, which has to fail with 1; the `test` turns exactly that code
    // into success.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path() + "/run");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    // dbus-run-session starts its own bus and sets the address for its children. The inherited one
    // is taken out so that nothing can lead to the user's session.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    p.setProcessEnvironment(env);
    // After the script text, "sh" fills $0, and the following values become $1 the tool, $2 the
    // server, $3 the user and $4 the database. Only the password is put into the script text
    // itself, in place of %1.
    p.start("dbus-run-session",
            {"--", "sh", "-c", script.arg(server.password()), "sh", VELMARINDO_MKDB,
             server.url().toString(), server.user(), a.database()});
    QVERIFY(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == 0, qPrintable(out + err));
    QVERIFY2(out.contains("Das Passwort steht im Schlüsselbund des Desktops."), qPrintable(out));
    QVERIFY2(out.contains("1 gesendet"), qPrintable(out));
    QVERIFY(!QFile::exists(a.folder() + "/sync-passwort"));
    QVERIFY(!out.contains(server.password()) && !err.contains(server.password()));
    QCOMPARE(synctest::serverCards(server).size(), 1);
}

// The host comes from a range reserved for documentation, and no server is started. The call must
// be refused with 2 because of the address alone, with the option that would permit it named in
// the message. The set-ups against the local servers elsewhere in these tests do without that
// option.
void SyncToolTest::setUpRefusesPlainHttpElsewhere() {
    Device a;
    const Run refused =
        tool({"--sync-setup", "http://192.0.2.1/dav/", "anna", a.database()}, "x\n");
    QCOMPARE(refused.code, 2);
    QVERIFY2(refused.err.contains("--allow-http"), qPrintable(refused.err));
    QVERIFY(!QFile::exists(a.folder() + "/sync"));
}

void SyncToolTest::passwordInTheAddressIsDropped() {
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Device a;
    QUrl withPassword = server.url();
    withPassword.setUserName(server.user());
    withPassword.setPassword(server.password());
    // toString() writes user name and password into the address, unlike toDisplayString(), so the
    // tool really receives the secret on its command line.
    const Run setup = tool({"--sync-setup", withPassword.toString(), server.user(), a.database()},
                           server.password().toUtf8() + "\n");
    QVERIFY2(setup.code == 0, qPrintable(setup.err));
    const QByteArray secret = server.password().toUtf8();
    QVERIFY(!fileText(a.folder() + "/sync").contains(secret));
    QVERIFY(!setup.out.toUtf8().contains(secret) && !setup.err.toUtf8().contains(secret));
    QSettings sync(a.folder() + "/sync", QSettings::IniFormat);
    // User name and password must both be gone from the stored address, not the password alone.
    QCOMPARE(QUrl(sync.value("server").toString()).userInfo(), QString());

    // The stored password is found under the address without it.
    const Run once = tool({"--sync", a.database()});
    QVERIFY2(once.code == 0, qPrintable(once.err));
}

void SyncToolTest::setUpAndStopWaitForARunningSync() {
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Device a;
    a.add({{"firstname", "Max"}, {"lastname", "Muster"}});
    QVERIFY(setUp(a, server.url(), server.user(), server.password()));
    QVERIFY2(tool({"--sync", a.database()}).code == 0, "first sync");
    // Kept as raw bytes, to show later that the refused calls did not touch the settings.
    const QByteArray before = fileText(a.folder() + "/sync");

    // A sync holding the data folder's lock, as the program's child does while it runs.
    files::ProcessLock running(a.folder() + "/sync-sperre");
    // Held by the test's own process, so the tool, being another process, finds the lock taken.
    QVERIFY(running.tryLock(0));
    const Run off = tool({"--sync-off", a.database()});
    // A refused call ends with 1 and names the running sync. The same holds for a new set-up,
    // which would otherwise replace settings that the sync is working with.
    QCOMPARE(off.code, 1);
    QVERIFY2(off.err.contains("läuft gerade"), qPrintable(off.err));
    const Run again = tool({"--sync-setup", server.url().toString(), server.user(), a.database()},
                           server.password().toUtf8() + "\n");
    QCOMPARE(again.code, 1);
    QVERIFY2(again.err.contains("läuft gerade"), qPrintable(again.err));
    QCOMPARE(fileText(a.folder() + "/sync"), before);
    // The name is still in the database file, so the refused --sync-off did not take away the
    // running sync's tables.
    QVERIFY(fileText(a.database()).contains("sync_card"));

    running.unlock();
    QVERIFY2(tool({"--sync-off", a.database()}).code == 0, "sync-off after the sync");
    QVERIFY(!QFile::exists(a.folder() + "/sync"));
}

// A sync killed while it held the data folder leaves it free at once: its process number
// may belong to another process by then, which a lock naming its holder took for the sync.
void SyncToolTest::lockOfAKilledSyncIsFree() {
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Device a;
    a.add({{"firstname", "Max"}, {"lastname", "Muster"}});
    QVERIFY(setUp(a, server.url(), server.user(), server.password()));
    const QString path = a.folder() + "/sync-sperre";
    bool held = false;
    // The first function takes the lock and then sleeps without end, so only the kill can finish
    // it. The second keeps the result of its last probe in `held`, which shows that the lock was
    // really taken when the kill came.
    const bool killed = testing::killChildWhile(
        [&] {
            // Waits: the parent's probe may hold the lock for a moment.
            files::ProcessLock lock(path);
            if (!lock.tryLock(10000))
                return;
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        },
        [&] {
            files::ProcessLock probe(path);
            // A failed tryLock() alone is not enough, as it could also mean that the file could
            // not be opened. Only HeldError says that someone else has the lock.
            held = !probe.tryLock(0) && probe.error() == files::ProcessLock::HeldError;
            return held;
        },
        0);
    QVERIFY(killed);
    QVERIFY(held);
    // No waiting and no clean-up comes before this sync: the lock must be free as soon as its
    // holder is dead.
    const Run sync = tool({"--sync", a.database()});
    QVERIFY2(sync.code == 0, qPrintable(sync.err));
    QCOMPARE(synctest::serverCards(server).size(), 1);

    // A lock file as the earlier lock left it, naming a process of the tool's name that is
    // alive: what a killed sync's number looks like once another sync has it.
    QTemporaryDir bin;
    const QString namesake = bin.filePath("velmarindo-mkdb");
    // QFile::copy() keeps the permissions, so the copy can be executed and runs as a live process
    // under the tool's name.
    QVERIFY(QFile::copy("/bin/sleep", namesake));
    QProcess other;
    other.start(namesake, {"60"});
    QVERIFY(other.waitForStarted());
    QByteArray left;
    {
        // QLockFile writes the text itself, so the test has its real layout: process number first,
        // then the application's name. The file is read while the lock is held, because unlock()
        // removes it.
        QLockFile written(path);
        QVERIFY(written.tryLock(0));
        left = fileText(path);
        written.unlock();
    }
    QList<QByteArray> lines = left.split('\n');
    QVERIFY(lines.size() > 2);
    // Only the first two lines are exchanged; the rest, such as the host name, stays true for this
    // machine. The file then claims that the running namesake holds the lock.
    lines[0] = QByteArray::number(other.processId());
    lines[1] = "velmarindo-mkdb";
    testing::writeBytes(path, lines.join(QByteArrayLiteral("\n")));
    // Gives the sync something to send. "Bonn" in the server's card then proves that it did its
    // work and did not just end with 0.
    a.set("Max", "Muster", "city", "Bonn");
    const Run again = tool({"--sync", a.database()});
    // Stopped before the checks, since a failed QVERIFY would leave the function at once.
    other.kill();
    other.waitForFinished();
    QVERIFY2(again.code == 0, qPrintable(again.err));
    QVERIFY(synctest::serverCards(server).first().card.contains("Bonn"));
}

// Tries a wrong password twice: during the set-up, where no settings may remain, and after a good
// set-up, where rows and server must stay as they were. In both cases the message must not repeat
// the password that was tried.
void SyncToolTest::wrongPasswordIsToldInGerman() {
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Device a;
    a.add({{"firstname", "Max"}, {"lastname", "Muster"}});
    const Run setup =
        tool({"--sync-setup", server.url().toString(), server.user(), a.database()}, "falsch\n");
    QCOMPARE(setup.code, 1);
    QVERIFY2(setup.err.contains("abgelehnt"), qPrintable(setup.err));
    QVERIFY(!setup.err.contains("falsch"));
    QVERIFY(!QFile::exists(a.folder() + "/sync"));

    // Set up right, then the password changes on the server's side.
    QVERIFY(setUp(a, server.url(), server.user(), server.password()));
    QFile passwordFile(a.folder() + "/sync-passwort");
    QVERIFY(passwordFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    passwordFile.write("anders\n");
    passwordFile.close();
    const QList<QVariantMap> before = a.rows();
    // The contact has not been sent yet when this sync is turned away, so the server must still
    // hold no card at the end.
    const Run once = tool({"--sync", a.database()});
    QCOMPARE(once.code, 1);
    QVERIFY2(once.err.contains("Abgleich fehlgeschlagen") && once.err.contains("abgelehnt"),
             qPrintable(once.err));
    QVERIFY(!once.err.contains("anders"));
    QCOMPARE(a.rows(), before);
    QCOMPARE(synctest::serverCards(server).size(), 0);
}

void SyncToolTest::killedSyncsLoseNothing_data() {
    // Several later tests take their rows from this function, so a server added here also runs in
    // the tests for saves during a sync, for the faulty network and for switching the sync off and
    // on.
    QTest::addColumn<int>("kind");
    QTest::newRow("radicale") << int(DavServer::Radicale);
    QTest::newRow("xandikos") << int(DavServer::Xandikos);
    QTest::newRow("cyrus") << int(DavServer::Cyrus);
}

// Kills syncs at arbitrary moments while contacts keep changing, then lets clean syncs finish the
// work. A kill may fall between a change on the server and the note of it in the database; the
// later syncs must neither send such a card twice nor drop it.
void SyncToolTest::killedSyncsLoseNothing() {
    QFETCH(int, kind);
    DavServer server{DavServer::Kind(kind)};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Device a, b;
    for (int i = 0; i < 60; ++i) {
        a.add(
            {{"firstname", QString("Vorname%1").arg(i)}, {"lastname", "Muster"}, {"city", "Köln"}});
    }
    QVERIFY(setUp(a, server.url(), server.user(), server.password()));
    QVERIFY(setUp(b, server.url(), server.user(), server.password()));
    // The seed fixes the delays, but where in the sync a delay ends still depends on the speed of
    // the machine.
    QRandomGenerator random(20261224);
    int killed = 0;
    for (int round = 0; round < 12; ++round) {
        // Changes on both devices between the cut-off syncs.
        a.set(QString("Vorname%1").arg(round), "Muster", "city", QString("Ort%1").arg(round));
        a.add({{"firstname", QString("Neu%1").arg(round)}, {"lastname", "Muster"}});
        QProcess child;
        child.setProcessEnvironment(toolEnvironment());
        // Even rounds sync a, odd rounds b, so both devices have syncs cut off: a mainly while
        // sending, b while fetching.
        child.start(VELMARINDO_MKDB, {"--sync", (round % 2 ? b : a).database()});
        QVERIFY(child.waitForStarted());
        // Waits between 5 and 299 ms. qWait() runs the event loop, which keeps the state asked for
        // below up to date.
        QTest::qWait(int(random.bounded(5, 300)));
        // A sync that was faster than the delay is not counted, so the count tells how many were
        // really cut off.
        if (child.state() == QProcess::Running) {
            child.kill();
            ++killed;
        }
        child.waitForFinished();
    }
    // Without this the test could pass on a fast machine without having tried anything.
    QVERIFY2(killed > 0, "no sync was cut off");
    qInfo("%d of 12 syncs cut off", killed);
    // Clean syncs: a, b, a again; then both hold the same, once each.
    for (const Device* d : {&a, &b, &a}) {
        const Run r = tool({"--sync", d->database()});
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }
    // 60 contacts at the start and one new one in each of 12 rounds make 72.
    QCOMPARE(a.count(), 72);
    QCOMPARE(nameList(b), nameList(a));
    QCOMPARE(int(synctest::serverCards(server).size()), 72);
    // A set drops repeated values, so 72 entries mean that each card has a UID of its own. A
    // contact sent twice under two names on the server would show in the number of cards above.
    QSet<QString> uids;
    for (const sync::Resource& r : synctest::serverCards(server)) {
        uids.insert(vcard::cardUid(vcard::parse(r.card).first()));
    }
    QCOMPARE(int(uids.size()), 72);
    // The contacts Vorname0 to Vorname11 were edited once each, in the round of their number, and
    // must still carry Ort0 to Ort11.
    for (int round = 0; round < 12; ++round) {
        QCOMPARE(a.row(QString("Vorname%1").arg(round), "Muster").value("city").toString(),
                 QString("Ort%1").arg(round));
    }
}

void SyncToolTest::windowSaveDuringSyncIsKept_data() {
    killedSyncsLoseNothing_data();
}

void SyncToolTest::windowSaveDuringSyncIsKept() {
    QFETCH(int, kind);
    DavServer server{DavServer::Kind(kind)};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    FaultyProxy proxy(quint16(server.url().port()), 1);
    // The proxy serves only for its hook here, so no request may fail.
    proxy.setFaulty(false);
    Device a, b;
    a.add({{"firstname", "Max"}, {"lastname", "Muster"}, {"city", "Köln"}});
    QVERIFY(synctest::syncDevice(a, server).error.isEmpty());
    QVERIFY(synctest::syncDevice(b, server).error.isEmpty());
    // Leaves the server with Bonn while a still has Köln, so the next sync of a has a card to
    // fetch.
    b.set("Max", "Muster", "city", "Bonn");
    QVERIFY(synctest::syncDevice(b, server).error.isEmpty());

    // The window saves while the sync fetches the changed card: the row is read when the card
    // has come, so the save is merged with it at once, never overwritten.
    bool saved = false;
    proxy.onRequest = [&](const QByteArray& bytes) {
        // This text stands in the request that fetches the bodies of changed cards, so the save
        // falls after the sync has seen the change and before it has the card. The flag lets it
        // happen once, even if the sync sends more such requests.
        if (!saved && bytes.contains("addressbook-multiget")) {
            saved = true;
            a.set("Max", "Muster", "phone", "0221-777");
        }
    };
    // Device a now has Köln and a new phone number, the card has Bonn and no number. The two edits
    // concern different fields, so both win: city Bonn, phone 0221-777. The merged row goes up in
    // the same sync, which gives one sent and none postponed.
    const sync::SyncResult first = syncThrough(a, server, proxy);
    QVERIFY(saved);
    QCOMPARE(first.postponed, 0);
    QCOMPARE(first.sent, 1);
    QCOMPARE(a.row("Max", "Muster").value("phone").toString(), QStringLiteral("0221-777"));
    QCOMPARE(a.row("Max", "Muster").value("city").toString(), QStringLiteral("Bonn"));

    // The next syncs keep both, on both devices.
    QVERIFY(synctest::syncDevice(a, server).error.isEmpty());
    QVERIFY(synctest::syncDevice(b, server).error.isEmpty());
    for (const Device* d : {&a, &b}) {
        QCOMPARE(d->row("Max", "Muster").value("phone").toString(), QStringLiteral("0221-777"));
        QCOMPARE(d->row("Max", "Muster").value("city").toString(), QStringLiteral("Bonn"));
    }
}

void SyncToolTest::editDuringItsUploadIsSentNext_data() {
    killedSyncsLoseNothing_data();
}

// The round clears a contact's change mark after its upload, but never a mark a later
// change made: an edit saved while its card is on the way is sent by the next round, and
// so is an edit of another contact saved after the round read the marks.
void SyncToolTest::editDuringItsUploadIsSentNext() {
    QFETCH(int, kind);
    DavServer server{DavServer::Kind(kind)};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    FaultyProxy proxy(quint16(server.url().port()), 1);
    proxy.setFaulty(false);
    Device a, b;
    a.add({{"firstname", "Max"}, {"lastname", "Muster"}, {"city", "Köln"}});
    a.add({{"firstname", "Erika"}, {"lastname", "Muster"}, {"city", "Köln"}});
    QVERIFY(synctest::syncDevice(a, server).error.isEmpty());
    a.set("Max", "Muster", "city", "Bonn");

    bool edited = false;
    proxy.onRequest = [&](const QByteArray& bytes) {
        // Matches the first piece of an upload. The card on its way says Bonn, while the row
        // already says Berlin when the server takes it.
        if (!edited && bytes.startsWith("PUT")) {
            edited = true;
            a.set("Max", "Muster", "city", "Berlin");
            a.set("Erika", "Muster", "city", "Aachen");
        }
    };
    const sync::SyncResult during = syncThrough(a, server, proxy);
    QVERIFY(edited);
    // Just Max with Bonn. Erika's edit came after the marks were read, so it is not part of this
    // round.
    QCOMPARE(during.sent, 1);

    const synctest::Outcome next = synctest::syncDevice(a, server);
    QVERIFY2(next.error.isEmpty(), qPrintable(next.error));
    // Both marks have outlived the first round: Max goes up again with Berlin, and Erika with
    // Aachen.
    QCOMPARE(next.result.sent, 2);
    const synctest::Outcome rest = synctest::syncDevice(a, server);
    // A third sync finds nothing to do, so the marks are cleared after all once no edit comes in
    // between.
    QCOMPARE(rest.result.sent + rest.result.fetched, 0);
    QVERIFY(synctest::syncDevice(b, server).error.isEmpty());
    QCOMPARE(b.row("Max", "Muster").value("city").toString(), QStringLiteral("Berlin"));
    QCOMPARE(b.row("Erika", "Muster").value("city").toString(), QStringLiteral("Aachen"));
}

void SyncToolTest::keyReusedDuringSyncIsANewContact_data() {
    // The rows carry the server kind and the flag the test fetches as wasSynced, so both cases run
    // on each server listed there.
    synctest::addServerRows("wasSynced", "not yet synced", "synced and edited");
}

void SyncToolTest::keyReusedDuringSyncIsANewContact() {
    QFETCH(int, kind);
    QFETCH(bool, wasSynced);
    DavServer server{DavServer::Kind(kind)};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    FaultyProxy proxy(quint16(server.url().port()), 1);
    proxy.setFaulty(false);
    Device a, b;
    // The case needs a database that gives a deleted contact's key to the next new one. Whether
    // that really happened is checked below by comparing Zora's key with his.
    a.reuseKeys();
    a.add({{"firstname", "Max"}, {"lastname", "Muster"}});
    if (wasSynced)
        a.add({{"firstname", "Xaver"}, {"lastname", "Weg"}, {"city", "Köln"}});
    QVERIFY(synctest::syncDevice(a, server).error.isEmpty());
    QVERIFY(synctest::syncDevice(b, server).error.isEmpty());
    if (wasSynced)
        a.set("Xaver", "Weg", "city", "Bonn");
    else
        a.add({{"firstname", "Xaver"}, {"lastname", "Weg"}, {"city", "Köln"}});
    // The cards as they are before the replacement. In the "not yet synced" case Xaver is not
    // among them, and the loop over them at the end then has nothing to compare.
    const QList<sync::Resource> before = synctest::serverCards(server);

    // Read, and while the sync talks to the server the window deletes him and saves a new
    // contact, which gets his key.
    const qint32 key = a.key("Xaver");
    bool replaced = false;
    proxy.onRequest = [&](const QByteArray&) {
        // Any request will do, so the exchange happens at the very first one, before the server
        // has answered anything.
        if (!replaced) {
            replaced = true;
            a.remove("Xaver", "Weg");
            a.add({{"firstname", "Zora"}, {"lastname", "Neu"}});
        }
    };
    const sync::SyncResult during = syncThrough(a, server, proxy);
    QVERIFY(replaced);
    QCOMPARE(a.key("Zora"), key);
    // The rows are read when they are sent: hers goes up under a name of its own, never as
    // his; his deletion, made after the round weighed the deletions, waits for the next.
    QCOMPARE(during.sent, 1);
    QCOMPARE(during.postponed, 0);

    // The next sync deletes his card; the other device follows.
    const synctest::Outcome next = synctest::syncDevice(a, server);
    QVERIFY2(next.error.isEmpty(), qPrintable(next.error));
    // If he was synced, the server holds Max, Xaver and Zora after the first sync, and his card
    // goes now. If not, he never reached the server and there is nothing to delete. Both ways lead
    // to two cards.
    QCOMPARE(next.result.deleted, wasSynced ? 1 : 0);
    QCOMPARE(next.result.sent, 0);
    const QList<sync::Resource> cards = synctest::serverCards(server);
    QCOMPARE(cards.size(), 2);
    QStringList names;
    for (const sync::Resource& r : cards) {
        names += vcard::syncedRow(vcard::parse(r.card).first(), {"allgemein"}).firstname;
        // Neither his name nor his old or new city may turn up, which would mean that his data had
        // been mixed into her card.
        QVERIFY(!r.card.contains("Xaver") && !r.card.contains("Köln") && !r.card.contains("Bonn"));
    }
    names.sort();
    QCOMPARE(names, QStringList({"Max", "Zora"}));
    for (const sync::Resource& r : before) {
        if (r.card.contains("Xaver")) {
            // Her card must not lie at the address his had. Other devices know that address as him
            // and would take her card for an edit of his.
            for (const sync::Resource& now : cards) QVERIFY(now.href != r.href);
        }
    }
    QVERIFY(synctest::syncDevice(b, server).error.isEmpty());
    QCOMPARE(nameList(b), nameList(a));
    QCOMPARE(b.count(), 2);
}

void SyncToolTest::faultyNetworkLosesNothing_data() {
    killedSyncsLoseNothing_data();
}

void SyncToolTest::faultyNetworkLosesNothing() {
    QFETCH(int, kind);
    DavServer server{DavServer::Kind(kind)};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // Faults are on by default, so every sync up to setFaulty(false) runs over the bad connection.
    FaultyProxy proxy(quint16(server.url().port()), 7);
    Device a, b;
    for (int i = 0; i < 30; ++i) {
        a.add({{"firstname", QString("Vorname%1").arg(i)}, {"lastname", "Muster"}});
    }
    // Hides the function of the same name above. This one shortens the client's timeout and turns
    // a DavError into false, as a failed sync is expected here; any other exception still breaks
    // the test.
    const auto syncThrough = [&](const Device& d) {
        sync::CardDavClient client(sync::Account{onPort(server.url(), proxy.port()), server.user(),
                                                 server.password(), false});
        client.setTimeout(std::chrono::milliseconds(3000));
        db::Connection connection;
        connection.Open(d.database());
        sync::SyncEngine engine(connection, client, onPort(server.addressBookUrl(), proxy.port()),
                                d.folder() + "/konflikte");
        try {
            engine.run();
            return true;
        } catch (const sync::DavError& e) {
            return false;
        }
    };
    int failed = 0;
    for (int round = 0; round < 12; ++round) {
        a.set(QString("Vorname%1").arg(round), "Muster", "city", QString("Ort%1").arg(round));
        // Rounds 2, 5, 8 and 11 sync b, the others a. The edits are all made on a, and a failed
        // sync is not repeated within its round, so its work is left to later ones.
        failed += syncThrough(round % 3 == 2 ? b : a) ? 0 : 1;
    }
    // Makes sure that faults were met and that some of them ended a sync; otherwise the checks
    // below would prove nothing.
    QVERIFY2(proxy.faults() > 0 && failed > 0, "the proxy did no harm");
    qInfo("%d faults, %d of 12 syncs failed", proxy.faults(), failed);
    proxy.setFaulty(false);
    // Over the same proxy but without faults: a delivers what is left, b fetches it, and a takes
    // what b may have sent.
    QVERIFY(syncThrough(a));
    QVERIFY(syncThrough(b));
    QVERIFY(syncThrough(a));
    QCOMPARE(a.count(), 30);
    QCOMPARE(nameList(b), nameList(a));
    QCOMPARE(int(synctest::serverCards(server).size()), 30);
    // Asks b although the edits were made on a, so each must have travelled by way of the server.
    for (int round = 0; round < 12; ++round) {
        QCOMPARE(b.row(QString("Vorname%1").arg(round), "Muster").value("city").toString(),
                 QString("Ort%1").arg(round));
    }
}

void SyncToolTest::emptiedBookEndsWithExit3_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("every card deleted") << "every card deleted";
    QTest::newRow("storage wiped, set up again") << "storage wiped, set up again";
}

// A book that is suddenly empty looks like an order to delete everything here. The test empties it
// in two ways and expects the sync to hold back, keep all rows and tell the user the two ways to
// go on.
void SyncToolTest::emptiedBookEndsWithExit3() {
    QFETCH(QString, how);
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Device a;
    for (int i = 0; i < 5; ++i)
        a.add({{"firstname", QString("Vorname%1").arg(i)}, {"lastname", "Muster"}});
    QVERIFY(setUp(a, server.url(), server.user(), server.password()));
    QCOMPARE(tool({"--sync", a.database()}).code, 0);
    if (how == "every card deleted") {
        // Dividing by 100 keeps the class of the status: 200 and 204 both give 2, while 404 gives
        // 4.
        for (const sync::Resource& r : synctest::serverCards(server))
            QCOMPARE(server.request("DELETE", server.url().resolved(QUrl(r.href))) / 100, 2);
    } else {
        // The server made anew: its files gone, the address book made again, the set-up
        // run again with the same address.
        QVERIFY(QDir(server.storage() + "/collection-root/" + server.user()).exists());
        QVERIFY(QDir(server.storage() + "/collection-root").removeRecursively());
        // The principal comes back as the user is seen again.
        server.request("PROPFIND", server.principalUrl(), {}, {{"Depth", "0"}});
        // The last part of the path is the book's own name, "kontakte" from a path ending in
        // "/kontakte/". Making the book again under that name gives the same address, so the
        // device cannot notice the change by the address.
        const QStringList parts = server.addressBookUrl().path().split('/', Qt::SkipEmptyParts);
        QCOMPARE(server.makeAddressBook(parts.last(), "Kontakte"), server.addressBookUrl());
        QVERIFY(setUp(a, server.url(), server.user(), server.password()));
    }
    const QList<QVariantMap> before = a.rows();
    const Run held = tool({"--sync", a.database()});
    // All five contacts would be deleted, so the sync stops short of it and ends with 3. The
    // summary still goes to standard output and the notice to standard error, each as the last
    // line.
    QCOMPARE(held.code, 3);
    QVERIFY2(lastLine(held.out).startsWith("Abgleich: 0 geholt"), qPrintable(held.out));
    const QString notice = lastLine(held.err);
    QVERIFY2(notice.contains("5 von 5") && notice.contains("--sync --allow-deletes") &&
                 notice.contains("--sync --restore-server"),
             qPrintable(held.err));
    QCOMPARE(a.rows(), before);

    // Takes the other way: the device's contacts count as right and all five go up again. The
    // plain sync at the end must then return to 0, with nothing held back any more.
    const Run restored = tool({"--sync", "--restore-server", a.database()});
    QVERIFY2(restored.code == 0, qPrintable(restored.err));
    QVERIFY2(restored.out.contains("5 gesendet"), qPrintable(restored.out));
    QCOMPARE(synctest::serverCards(server).size(), 5);
    QCOMPARE(a.rows(), before);
    QCOMPARE(tool({"--sync", a.database()}).code, 0);
}

void SyncToolTest::refusedCardEndsWithExit3() {
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    testing::FaultProxy proxy(server);
    QVERIFY2(proxy.start(&error), qPrintable(error));
    Device a;
    a.add({{"firstname", "Max"}, {"lastname", "Mustermann"}});
    a.add({{"firstname", "Erika"}, {"lastname", "Muster"}});
    // The device is set up with the proxy's address, so its later syncs pass there too. The rule
    // is added only afterwards and cannot disturb the set-up.
    QVERIFY(setUp(a, proxy.url(), server.user(), server.password()));
    // The rule meets uploads below the book's path whose body contains "Mustermann". That is Max;
    // Erika's "Muster" is shorter and does not match, so her card goes through.
    const QByteArray bookPath = server.addressBookUrl().path().toUtf8();
    // Cyrus refuses a card it cannot take so.
    proxy.add(testing::FaultProxy::Rule("PUT", QString::fromUtf8(bookPath) + "*")
                  .bodyContains("Mustermann")
                  .respond(testing::FaultProxy::davError(403, "valid-address-data",
                                                         "urn:ietf:params:xml:ns:carddav")));
    const Run refused = tool({"--sync", a.database()});
    QCOMPARE(refused.code, 3);
    // One refused card does not stop the round: the other contact is still sent, and the exit code
    // 3 reports the rest.
    QVERIFY2(lastLine(refused.out).contains("1 gesendet"), qPrintable(refused.out));
    const QString notice = lastLine(refused.err);
    // The status is 403, yet the notice must name the contact and not speak of the password, as
    // the refusal concerns this one card.
    QVERIFY2(notice.contains("„Max Mustermann“") && !notice.contains("Passwort"),
             qPrintable(refused.err));
    QCOMPARE(synctest::serverCards(server).size(), 1);
    // Max has not been edited in the meantime, so his card goes up only because the refused upload
    // left him marked as unsent.
    proxy.clearRules();
    const Run again = tool({"--sync", a.database()});
    QVERIFY2(again.code == 0, qPrintable(again.err));
    QCOMPARE(synctest::serverCards(server).size(), 2);
}

void SyncToolTest::syncOffAndOnKeepsEdits_data() {
    killedSyncsLoseNothing_data();
}

// Switching off throws away what the sync knew of the cards. When it is set up again, both sides
// already hold the same three contacts with different edits; these must be matched up, not
// doubled, and the edits of both sides kept.
void SyncToolTest::syncOffAndOnKeepsEdits() {
    QFETCH(int, kind);
    DavServer server{DavServer::Kind(kind)};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Device a, b;
    a.add({{"firstname", "Max"}, {"lastname", "Muster"}, {"city", "Köln"}, {"phone", "0221-1"}});
    a.add({{"firstname", "Erika"}, {"lastname", "Muster"}, {"email", "erika@example.org"}});
    a.add({{"firstname", "Otto"}, {"lastname", "Normal"}});
    QVERIFY(setUp(a, server.url(), server.user(), server.password()));
    QCOMPARE(tool({"--sync", a.database()}).code, 0);
    QVERIFY(synctest::syncDevice(b, server).error.isEmpty());

    QCOMPARE(tool({"--sync-off", a.database()}).code, 0);
    // Edits here while the sync is off, and one on the other device.
    a.set("Max", "Muster", "city", "Bonn");
    a.set("Max", "Muster", "phone", "0228-2");
    // An emptied field is the hardest edit to keep, since the server's card still has the address
    // and could fill it in again.
    a.set("Erika", "Muster", "email", "");
    b.set("Otto", "Normal", "city", "Ulm");
    QVERIFY(synctest::syncDevice(b, server).error.isEmpty());

    QVERIFY(setUp(a, server.url(), server.user(), server.password()));
    const Run first = tool({"--sync", a.database()});
    QVERIFY2(first.code == 0, qPrintable(first.err));
    // The edits touch different contacts, so there is nothing to settle by hand, and no folder for
    // conflicts may appear.
    QVERIFY2(first.out.contains("0 Konflikte"), qPrintable(first.out));
    QVERIFY(!QDir(a.folder() + "/konflikte").exists());
    QCOMPARE(a.count(), 3);
    QCOMPARE(a.row("Max", "Muster").value("city").toString(), QStringLiteral("Bonn"));
    QCOMPARE(a.row("Max", "Muster").value("phone").toString(), QStringLiteral("0228-2"));
    QCOMPARE(a.row("Erika", "Muster").value("email").toString(), QString());
    QCOMPARE(a.row("Otto", "Normal").value("city").toString(), QStringLiteral("Ulm"));
    QCOMPARE(synctest::serverCards(server).size(), 3);
    QVERIFY(synctest::syncDevice(b, server).error.isEmpty());
    QCOMPARE(nameList(b), nameList(a));
    QCOMPARE(b.row("Max", "Muster").value("phone").toString(), QStringLiteral("0228-2"));
}

void SyncToolTest::lockFailuresSayWhy_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    // The first text chooses the fault, the second is the German reason the tool must give for it.
    QTest::newRow("read-only folder") << "read-only"
                                      << "schreibgeschützt";
    QTest::newRow("full disk") << "full"
                               << "kein Platz";
}

void SyncToolTest::lockFailuresSayWhy() {
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Device a;
    a.add({{"firstname", "Max"}, {"lastname", "Muster"}});
    QVERIFY(setUp(a, server.url(), server.user(), server.password()));
    // Declared after the device, so they are destroyed before it, also when a check or a skip
    // leaves the function early.
    std::unique_ptr<testing::ImmutableFlag> flag;
    std::unique_ptr<testing::SmallDisk> disk;
    if (fault == "read-only") {
        flag = std::make_unique<testing::ImmutableFlag>(a.folder());
        // Where the machine does not allow the flag or the small disk, the test is skipped with
        // the reason and does not count as failed.
        if (!flag->failure().isEmpty())
            QSKIP(qPrintable(flag->failure()));
    } else {
        disk = std::make_unique<testing::SmallDisk>(a.folder(), 1024);
        if (!disk->failure().isEmpty())
            QSKIP(qPrintable(disk->failure()));
        // Uses up what is left of the space, so that there is no room even for the lock.
        QVERIFY(disk->fill());
    }
    // Both commands need the lock and must say why they cannot get it. The message about a running
    // sync would send the user looking for a process that does not exist.
    for (const QStringList& args :
         {QStringList{"--sync", a.database()}, QStringList{"--sync-off", a.database()}}) {
        const Run r = tool(args);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(reason) && !r.err.contains("läuft gerade"), qPrintable(r.err));
    }
    QCOMPARE(synctest::serverCards(server).size(), 0);
}

void SyncToolTest::choicesBelongToSync() {
    Device a;
    // The three calls give a choice without --sync, a choice with --sync-off, and two choices that
    // contradict each other. The device was never set up, yet the answer is 2 with the usage text
    // and not 1: the arguments are judged before the data folder.
    for (const QStringList& args :
         {QStringList{"--allow-deletes", a.database()},
          QStringList{"--sync-off", "--restore-server", a.database()},
          QStringList{"--sync", "--allow-deletes", "--restore-server", a.database()}}) {
        const Run r = tool(args);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains("Aufruf:"), qPrintable(r.err));
    }
}

void SyncToolTest::fullDiskIsToldInGerman() {
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Device a;
    // The long text in each contact makes 60,000 characters in all, enough for the copies the sync
    // keeps to outgrow the little space left below.
    for (int i = 0; i < 300; ++i) {
        a.add({{"firstname", QString("Vorname%1").arg(i)},
               {"lastname", "Muster"},
               {"info", QString(200, 'n')}});
    }
    QVERIFY(setUp(a, server.url(), server.user(), server.password()));
    // Room for the lock and a little more, not for the cards the sync keeps.
    const int kilobytes = int(QFileInfo(a.database()).size() / 1024) + 96;
    // The limit follows the size of the database: one of 200 KB gives 200 + 96 = 296. It is put in
    // place after the set-up, so that only the sync runs out of space.
    testing::SmallDisk disk(a.folder(), kilobytes);
    if (!disk.failure().isEmpty())
        QSKIP(qPrintable(disk.failure()));
    const Run full = tool({"--sync", a.database()});
    QCOMPARE(full.code, 1);
    QVERIFY2(full.err.contains("kein Platz mehr frei"), qPrintable(full.err));
    // The system's own error text is English; none of it may slip into the German message.
    QVERIFY2(testing::englishSystemText(full.err, a.database()).isEmpty(), qPrintable(full.err));
    // A sync that broke off for want of space must leave all the contacts on the device.
    QCOMPARE(a.count(), 300);
}

// The class with Q_OBJECT is declared in a .cpp, so the code moc generates for it has to be
// included here, after the class is complete.
VM_TEST_CLASS(SyncToolTest)
#include "tst_synctool.moc"
