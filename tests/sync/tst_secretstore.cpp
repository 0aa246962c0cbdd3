/*
 * Runs the VELMARINDO_MKDB program against a throwaway DAV server and a secret service on a
 * private D-Bus, and checks exit code, messages and files left behind. Each test starts the
 * server, then the bus, then brings the keyring into the wanted state, and only then runs
 * --sync-setup and, where it applies, --sync. All child programs get one environment built from
 * the temporary folder and the bus address, so the bus must be up before anything else is run on
 * it. The keyring's state is read by asking the bus who owns the service name.
 */
#include "support/DavServer.h"
#include "support/TestMain.h"
#include "sync/SyncFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using synctest::Device;
using testing::DavServer;

namespace {

// A session bus of the test's own, with HOME and the XDG folders in a temporary folder, so
// that no real keyring is ever touched. With `activation`, the bus starts GNOME Keyring
// itself when the first program asks for org.freedesktop.secrets, as a desktop's bus does.
class PrivateBus {
public:
    bool start(bool activation, QString* error) {
        for (const char* dir : {"home", "services", "run", "data", "config", "cache"})
            QDir(m_dir.path()).mkpath(dir);
        // Owner-only access is what the XDG rules demand of a runtime folder. The bus also puts
        // its socket here, through the unix:dir entry in the configuration below.
        QFile::setPermissions(m_dir.filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (activation) {
            QFile service(m_dir.filePath("services/org.freedesktop.secrets.service"));
            if (!service.open(QIODevice::WriteOnly))
                return false;
            service.write(
                "[D-BUS Service]\nName=org.freedesktop.secrets\n"
                "Exec=/usr/bin/gnome-keyring-daemon --start --foreground "
                "--components=secrets\n");
        }
        QFile config(m_dir.filePath("bus.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                           "<servicedir>%2</servicedir><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                .arg(m_dir.filePath("run"), m_dir.filePath("services"))
                .toUtf8());
        // Closing flushes the buffered text, so that dbus-daemon reads a complete configuration.
        // The file name stays available afterwards.
        config.close();
        // Without the bus address, because m_address is only known once the daemon has printed it.
        m_daemon.setProcessEnvironment(environment(false));
        // --nofork keeps the daemon as the direct child, so that killing m_daemon in the
        // destructor ends the bus itself. --print-address=1 writes the address to standard output,
        // where the wait below picks it up.
        m_daemon.start("dbus-daemon",
                       {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
        if (!m_daemon.waitForStarted(10000) || !m_daemon.waitForReadyRead(10000)) {
            *error = "dbus-daemon did not start: " + m_daemon.readAllStandardError();
            return false;
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !m_address.isEmpty();
    }

    // The keyring goes first, since its process is found through the bus, which must still be
    // answering.
    ~PrivateBus() {
        stopKeyring();
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    QProcessEnvironment environment(bool withBus = true) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_dir.filePath("home"));
        env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
        env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        env.insert("XDG_CACHE_HOME", m_dir.filePath("cache"));
        // The host's desktop is hidden from the child programs, so that what they do does not
        // depend on where the tests run.
        env.remove("XDG_CURRENT_DESKTOP");
        env.remove("DESKTOP_SESSION");
        // The C locale leaves gettext messages untranslated whatever the host's language, and
        // UTF-8 fits the decoding in run().
        env.insert("LC_ALL", "C.UTF-8");
        if (withBus)
            env.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
        return env;
    }

    struct Run {
        int code = -1;
        QString out, err;
    };
    // Runs a program to its end on the private bus, feeding it `input` and then closing its
    // standard input, so that a program reading to the end of input does not hang. After two
    // minutes it is killed; a killed or crashed program gives code -1, which no expected code
    // matches.
    Run run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    // The process that owns the secret service now, 0 for none.
    qint64 keyringPid() {
        // The question goes to the bus itself, not to the secret service, so asking does not make
        // the bus start a keyring. With no owner the bus replies with an error, dbus-send exits
        // non-zero and the result is 0.
        const Run r = run(
            "dbus-send",
            {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"});
        // The reply holds the number after its type: from "uint32 4321" the 7 characters of
        // "uint32 " are skipped and 4321 is left.
        const qsizetype at = r.out.indexOf("uint32 ");
        return r.code == 0 && at >= 0 ? r.out.mid(at + 7).trimmed().toLongLong() : 0;
    }

    // A keyring on disk with its password, made by a keyring started by hand, which then
    // ends: the next one starts locked.
    bool makeLockedKeyring() {
        // The daemon takes the password from standard input; printf adds no newline that could
        // become part of it.
        if (run("sh", {"-c", "printf keyring | gnome-keyring-daemon --unlock --components=secrets"})
                .code != 0)
            return false;
        if (!waitFor([this] { return keyringPid() != 0; }))
            return false;
        stopKeyring();
        return QFile::exists(m_dir.filePath("data/keyrings/login.keyring"));
    }

    // Started by hand, as a desktop's log-in does: the keyring open.
    bool openKeyring() {
        return run("sh",
                   {"-c", "printf keyring | gnome-keyring-daemon --unlock --components=secrets"})
                   .code == 0;
    }

    void stopKeyring() {
        // A pid of 0 must not reach kill, which would then signal the whole process group, the
        // test included.
        if (const qint64 pid = keyringPid()) {
            QProcess::execute("kill", {QString::number(pid)});
            // Waits until the name is free, so that the next request for it meets no keyring that
            // is still ending.
            waitFor([this] { return keyringPid() == 0; });
        }
    }

private:
    // Polls up to 100 times with 100 ms between, so about ten seconds plus the time the checks
    // take. qWait keeps the event loop running meanwhile.
    static bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 100; ++i) {
            if (done())
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    // Declared before m_daemon and so destroyed after it: the folder outlives the process using
    // it.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

}  // namespace

// The desktop's secret store as it is found: started by the bus on demand, locked, open.
// Where there is one, the password goes there or the set-up says why not, in the store's
// own words; the file beside the data is only for a desktop without any.
class SecretStoreTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the two by name and runs storeFoundAsItIs once for each row added here.
    void storeFoundAsItIs_data();
    void storeFoundAsItIs();
    void lockedLaterIsTold();
};

void SecretStoreTest::storeFoundAsItIs_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("code");
    // Each text must occur somewhere in the set-up's standard output and error taken together.
    QTest::addColumn<QStringList>("says");
    QTest::newRow("started by the bus, no keyring yet")
        << "activated" << 1
        << QStringList{"Schlüsselbund des Desktops hat das Passwort nicht angenommen",
                       "/org/freedesktop/secrets/collection/login", "Abfrage"};
    QTest::newRow("started by the bus, its keyring locked")
        << "activated locked" << 1
        << QStringList{"nicht angenommen", "locked collection", "Entsperren Sie"};
    QTest::newRow("open") << "open" << 0
                          << QStringList{"Das Passwort steht im Schlüsselbund des Desktops."};
}

void SecretStoreTest::storeFoundAsItIs() {
    QFETCH(QString, state);
    QFETCH(int, code);
    QFETCH(QStringList, says);
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    PrivateBus bus;
    QVERIFY2(bus.start(state.startsWith("activated"), &error), qPrintable(error));
    if (state == "activated locked")
        QVERIFY(bus.makeLockedKeyring());
    // In the other states no keyring may be running yet; the set-up's own request has to make the
    // bus start it.
    if (state == "open")
        QVERIFY(bus.openKeyring());
    else
        QCOMPARE(bus.keyringPid(), 0);

    Device device;
    // The password goes in through standard input, ended by a newline, and not among the
    // arguments.
    const auto setup =
        bus.run(VELMARINDO_MKDB,
                {"--sync-setup", server.url().toString(), server.user(), device.database()},
                server.password().toUtf8() + "\n");
    QVERIFY2(setup.code == code, qPrintable(setup.out + setup.err));
    for (const QString& part : says)
        QVERIFY2((setup.out + setup.err).contains(part), qPrintable(setup.out + setup.err));
    // Holds for every row: even a refused password must not end up in the file.
    QVERIFY(!QFile::exists(device.folder() + "/sync-passwort"));
    QVERIFY(!(setup.out + setup.err).contains(server.password()));
    QVERIFY(bus.keyringPid() != 0);  // the store was asked, not passed by
    // A set-up that failed must leave no "sync" entry behind, and one that worked must leave it.
    QCOMPARE(QFile::exists(device.folder() + "/sync"), code == 0);
    if (code == 0) {
        // A new process that is given no password: it can only succeed if the stored one can be
        // read back.
        const auto sync = bus.run(VELMARINDO_MKDB, {"--sync", device.database()});
        QVERIFY2(sync.code == 0, qPrintable(sync.err));
    }
}

// Locked after the set-up (the screen locked, a new log-in): the sync says so, with the
// store's reason, and does not take the file instead.
void SecretStoreTest::lockedLaterIsTold() {
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    PrivateBus bus;
    QVERIFY2(bus.start(true, &error), qPrintable(error));
    // Open at first, so that the set-up can store the password; the lock comes afterwards.
    QVERIFY(bus.openKeyring());
    Device device;
    const auto setup =
        bus.run(VELMARINDO_MKDB,
                {"--sync-setup", server.url().toString(), server.user(), device.database()},
                server.password().toUtf8() + "\n");
    QVERIFY2(setup.code == 0, qPrintable(setup.err));
    // Locks the login collection over D-Bus while the keyring keeps running, so the sync meets a
    // store that is present but closed.
    QCOMPARE(
        bus.run("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.secrets",
                              "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                              "array:objpath:/org/freedesktop/secrets/collection/login"})
            .code,
        0);
    const auto sync = bus.run(VELMARINDO_MKDB, {"--sync", device.database()});
    QCOMPARE(sync.code, 1);
    QVERIFY2(sync.err.contains("Schlüsselbund des Desktops gibt das Passwort") &&
                 sync.err.contains("Abfrage"),
             qPrintable(sync.err));
    QVERIFY(!QFile::exists(device.folder() + "/sync-passwort"));
}

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included below, or its
// meta-object code would be missing when linking.
VM_TEST_CLASS(SecretStoreTest)
#include "tst_secretstore.moc"
