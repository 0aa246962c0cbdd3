/*
 * Runs a real CardDAV server as a child process, with its configuration, keys, storage and log in
 * one temporary folder, and sends it the tests' own requests. start() makes up to three attempts;
 * an attempt picks a port, writes the configuration for it, starts the program and polls until a
 * PROPFIND is answered with 207. Cyrus goes its own way through launchCyrus() and one IMAP login,
 * then joins the same polling. The kind, TLS choice and port held in the object shape both the
 * configuration and the URLs that request() and the tests use, so the options must be set before
 * start() and the URLs taken after it. stop() ends the process but leaves the folder, so the log
 * can still be read.
 */
#include "support/DavServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>

namespace testing {

namespace {

// Port 0 lets the system choose. The probe closes on return, so the number is known to have been
// free but is not reserved; 0 means that no port could be had.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Opening for writing empties an existing file, so a second attempt starts from fresh contents
// instead of adding to those of the first.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// A PROPFIND body: Cyrus refuses an empty one.
const QByteArray kPropfind =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:prop>"
    "<D:resourcetype/></D:prop></D:propfind>";

// Gives the root itself, then everything below it, to the user and group. The walk ends at the
// first failure, with the entries before it already changed.
bool chownTree(const QString& root, uid_t uid, gid_t gid) {
    if (::chown(QFile::encodeName(root).constData(), uid, gid) != 0)
        return false;
    // Hidden and System widen the listing to dot files and to sockets, which an earlier attempt of
    // the master may have left in conf/socket.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        if (::chown(QFile::encodeName(it.next()).constData(), uid, gid) != 0)
            return false;
    return true;
}

}  // namespace

DavServer::DavServer(Kind kind) : m_kind(kind) {}

// The body runs before the members are destroyed, so the server has been stopped when the
// temporary folder is removed. After an earlier stop() this one returns at once.
DavServer::~DavServer() {
    stop();
}

// For radicale and xandikos the name is also the program that launch() looks for, so it has to
// stay the executable's name.
const char* DavServer::nameOf(Kind kind) {
    switch (kind) {
        case Radicale:
            return "radicale";
        case Xandikos:
            return "xandikos";
        case Cyrus:
            return "cyrus";
    }
    return "";
}

// The port changes with each attempt and is 0 before the first, so a URL taken before start()
// leads nowhere. The address is numeric because the certificates are made out to that IP, not to a
// host name.
QUrl DavServer::url() const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(m_port));
}

// The trailing slash matters to callers that resolve a name against this URL: "kontakte/" on
// "/anna/" gives "/anna/kontakte/", while on "/anna" it would replace the last segment and give
// "/kontakte/".
QUrl DavServer::principalUrl() const {
    switch (m_kind) {
        case Radicale:
            return url().resolved(QUrl(QStringLiteral("/%1/").arg(user())));
        case Xandikos:
            return url().resolved(QUrl(QStringLiteral("/user/")));
        case Cyrus:
            return url().resolved(QUrl(QStringLiteral("/dav/principals/user/%1/").arg(user())));
    }
    return {};
}

// Tells where the book is expected, not whether it is there. The radicale path must agree with the
// name that start() hands to makeAddressBook().
QUrl DavServer::addressBookUrl() const {
    switch (m_kind) {
        case Radicale:
            return url().resolved(QUrl(QStringLiteral("/%1/kontakte/").arg(user())));
        case Xandikos:
            return url().resolved(QUrl(QStringLiteral("/user/contacts/addressbook/")));
        // Made by Cyrus itself at the user's first access.
        case Cyrus:
            return url().resolved(
                QUrl(QStringLiteral("/dav/addressbooks/user/%1/Default/").arg(user())));
    }
    return {};
}

QString DavServer::certificate() const {
    return m_dir.filePath(QStringLiteral("cert.pem"));
}

// A self-signed certificate has no issuer, so in that case no file is made at this path and
// request() trusts certificate() itself.
QString DavServer::certificateAuthority() const {
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

QString DavServer::storage() const {
    return m_dir.filePath(QStringLiteral("storage"));
}

// Reads the log from disk, not from the process, so it still works after the server has ended and
// m_process is gone. Every new process empties the log first, so it holds the last attempt's
// output.
QByteArray DavServer::output() const {
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each failed attempt overwrites `error`, so after three failures the caller sees the reason of
// the last.
bool DavServer::start(QString* error) {
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // The free port is free when asked, not necessarily when the server binds it: a few tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Success leaves the loop with the server running; the address book is dealt with
        // afterwards, once and not per attempt.
        if (launch(error))
            break;
        // An attempt can fail with its process still running, for example when it never answered.
        // It must be gone before the next one uses the same folder.
        stop();
        if (attempt == 2)
            return false;
    }
    // Radicale is the one kind that needs a request for its book: xandikos makes one through
    // --defaults, and Cyrus does so while waitUntilAnswering() probes it.
    if (m_kind == Radicale && !m_noBook &&
        makeAddressBook(QStringLiteral("kontakte"), QStringLiteral("Kontakte")).isEmpty()) {
        *error = QStringLiteral("radicale did not make the address book:\n") +
                 QString::fromUtf8(output());
        return false;
    }
    return true;
}

// One attempt from beginning to end. The port is chosen anew here, which is why the configuration
// is written again each time: it contains the port.
bool DavServer::launch(QString* error) {
    if (m_kind == Cyrus)
        return launchCyrus(error);
    const QString program = QStandardPaths::findExecutable(name());
    if (program.isEmpty()) {
        *error = QStringLiteral("%1 is not installed (scripts/deps.sh installs it)").arg(name());
        return false;
    }
    m_port = freePort();
    QStringList args;
    QString tls;
    if (m_tls) {
        // Runs in the temporary folder, so bare names such as request.csr and ca-key.pem land
        // there. With the channels merged, readAll() also returns what openssl wrote to its error
        // output, which is where it explains a failure.
        const auto openssl = [&](const QStringList& arguments) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.setWorkingDirectory(m_dir.path());
            p.start(QStringLiteral("openssl"), arguments);
            if (p.waitForFinished(20000) && p.exitCode() == 0)
                return true;
            *error =
                QStringLiteral("openssl made no certificate: ") + QString::fromUtf8(p.readAll());
            return false;
        };
        // Shared by both ways of making a certificate: a new key without a passphrase, which the
        // server can load unattended, and the address as an IP in subjectAltName, against which a
        // client checks the host it connected to.
        const QStringList key{"-newkey",
                              "ec",
                              "-pkeyopt",
                              "ec_paramgen_curve:prime256v1",
                              "-nodes",
                              "-keyout",
                              m_dir.filePath("key.pem"),
                              "-subj",
                              "/CN=127.0.0.1",
                              "-addext",
                              "subjectAltName=IP:127.0.0.1"};
        // With -x509 the command makes the finished certificate in one step. The other branch
        // makes the key and a signing request, which the test CA turns into a certificate below.
        if (m_certificate == Certificate::SelfSigned) {
            if (!openssl(QStringList{"req", "-x509", "-days", "2", "-out", certificate()} + key))
                return false;
        } else if (!openssl(QStringList{"req", "-new", "-out", "request.csr"} + key)) {
            return false;
        }
        // The CA has to exist before either signing command below runs, since both read its
        // certificate and ca-key.pem.
        if (m_certificate != Certificate::SelfSigned &&
            !openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-keyout", "ca-key.pem", "-out", certificateAuthority(), "-days",
                      "2", "-subj", "/CN=Testaussteller"}))
            return false;
        if (m_certificate == Certificate::Expired) {
            // Only "openssl ca" takes dates in the past.
            writeFile(m_dir.filePath("ca.cnf"),
                      "[ca]\ndefault_ca=c\n[c]\ndatabase=index.txt\nnew_certs_dir=.\n"
                      "serial=serial\npolicy=p\ndefault_md=sha256\ncopy_extensions=copy\n"
                      "[p]\ncommonName=supplied\n");
            // "openssl ca" keeps a record of what it has issued and by default refuses a second
            // valid entry for the same subject. Emptying the record lets a repeated attempt issue
            // this subject again.
            writeFile(m_dir.filePath("index.txt"), {});
            writeFile(m_dir.filePath("serial"), "01\n");
            // The validity is a single day, long past. copy_extensions in ca.cnf carries
            // subjectAltName over from the request; without it the certificate would also fail on
            // the address, and a test could not tell expiry from a wrong host. -batch signs
            // without asking for confirmation.
            if (!openssl({"ca", "-batch", "-config", "ca.cnf", "-cert", certificateAuthority(),
                          "-keyfile", "ca-key.pem", "-in", "request.csr", "-out", certificate(),
                          "-startdate", "20200101000000Z", "-enddate", "20200102000000Z"}))
                return false;
        } else if (m_certificate == Certificate::OwnIssuer) {
            // As above, the address reaches the certificate only because the request's extensions
            // are copied. -CAcreateserial makes the serial number file that this command needs.
            if (!openssl({"x509", "-req", "-in", "request.csr", "-CA", certificateAuthority(),
                          "-CAkey", "ca-key.pem", "-CAcreateserial", "-days", "2",
                          "-copy_extensions", "copy", "-out", certificate()}))
                return false;
        }
        // Without TLS this text stays empty and the [server] section then has no ssl lines.
        tls = QStringLiteral("ssl = True\ncertificate = %1\nkey = %2\n")
                  .arg(certificate(), m_dir.filePath("key.pem"));
    }
    // The users file holds the password as plain text, which htpasswd_encryption has to match. In
    // the template, arg(m_port) takes %1 first and the next call fills %2, %3 and %4 with the
    // users file, the storage and the TLS lines, although %4 stands before %2 in the text.
    if (m_kind == Radicale) {
        writeFile(m_dir.filePath(QStringLiteral("users")),
                  (user() + QLatin1Char(':') + password() + QLatin1Char('\n')).toUtf8());
        // Our own configuration only: the system's /etc/radicale/config is not read.
        writeFile(m_dir.filePath(QStringLiteral("config")),
                  QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n%4"
                                 "[auth]\ntype = htpasswd\nhtpasswd_filename = %2\n"
                                 "htpasswd_encryption = plain\ndelay = 0\n"
                                 "[rights]\ntype = owner_only\n"
                                 "[storage]\nfilesystem_folder = %3\n"
                                 "[logging]\nlevel = info\n")
                      .arg(m_port)
                      .arg(m_dir.filePath(QStringLiteral("users")), storage(), tls)
                      .toUtf8());
        args << QStringLiteral("--config") << m_dir.filePath(QStringLiteral("config"));
    } else {
        // --defaults makes the principal together with an address book; --autocreate leaves the
        // book out, which is what withoutAddressBook() asks for.
        args << (m_noBook ? QStringLiteral("--autocreate") : QStringLiteral("--defaults"))
             << QStringLiteral("-d") << storage() << QStringLiteral("-l")
             << QStringLiteral("127.0.0.1") << QStringLiteral("-p") << QString::number(m_port);
    }
    // The output goes to a file and not to a pipe: nobody reads while a test is busy, and a server
    // writing to a full pipe would stall.
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")));
    // A test that dies (a crash, CTest's timeout) takes its server with it; SIGKILL, since a
    // server busy reading a large book was seen to outlive SIGTERM.
    m_process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process->start(program, args);
    // This shows merely that the program was executed. Whether it serves requests is left to
    // waitUntilAnswering().
    if (!m_process->waitForStarted(5000)) {
        *error = QStringLiteral("%1 did not start: %2").arg(name(), m_process->errorString());
        return false;
    }
    return waitUntilAnswering(error);
}

// Each round first tries a plain connection, which fails quickly while nobody listens, and sends
// the slower HTTP request only once that succeeds.
bool DavServer::waitUntilAnswering(QString* error) {
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_process->state() != QProcess::Running) {
            *error = QStringLiteral("%1 ended at its start:\n%2")
                         .arg(name(), QString::fromUtf8(output()));
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(200)) {
            socket.disconnectFromHost();
            // Listening is not yet answering (xandikos makes its defaults first, Cyrus the
            // address book at the first access).
            const QUrl probe = m_kind == Cyrus ? addressBookUrl() : principalUrl();
            // Depth 0 asks about the one resource. Anything but 207 counts as not ready yet: 0 for
            // a failed request, 404 for a principal still to be made, 401 for credentials not
            // accepted.
            if (request("PROPFIND", probe, m_kind == Cyrus ? kPropfind : QByteArray(),
                        {{"Depth", "0"}}) == 207)
                return true;
        }
        QThread::msleep(50);
    }
    *error = QStringLiteral("%1 did not answer within 20 s:\n%2")
                 .arg(name(), QString::fromUtf8(output()));
    return false;
}

// The order counts: folders and configuration first, then the SASL user, then the change of owner
// over all of it, and the master last.
bool DavServer::launchCyrus(QString* error) {
    const QStringList cyrusPaths{QStringLiteral("/usr/sbin"), QStringLiteral("/usr/lib/cyrus/bin")};
    const QString master = QStandardPaths::findExecutable(QStringLiteral("cyrmaster"), cyrusPaths);
    const QString saslpasswd = QStandardPaths::findExecutable(QStringLiteral("saslpasswd2"));
    // httpd is looked for in Cyrus's own folder and nowhere else, so a web server's program of
    // that name does not pass for it.
    if (master.isEmpty() || saslpasswd.isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("httpd"), {"/usr/lib/cyrus/bin"}).isEmpty()) {
        *error = QStringLiteral(
            "cyrus is not installed (scripts/deps.sh installs cyrus-imapd, "
            "cyrus-caldav and sasl2-bin)");
        return false;
    }
    // The master binds its ports as root, then runs everything as the cyrus user.
    const passwd* cyrus = ::getpwnam("cyrus");
    // `cyrus` points into storage that belongs to getpwnam() and that another account lookup may
    // overwrite, so none should come between here and chownTree().
    if (::geteuid() != 0 || !cyrus) {
        *error = QStringLiteral("cyrus starts only as root and with its user \"cyrus\"");
        return false;
    }
    m_port = freePort();
    // The first probe has let go of its port by now, so the system may hand out the same number
    // again; HTTP and IMAP each need their own.
    quint16 imapPort = freePort();
    while (imapPort == m_port) imapPort = freePort();

    const QString root = m_dir.path();
    const QString conf = root + QStringLiteral("/conf");
    // mkpath() also succeeds for folders that exist, so a repeated attempt passes. "storage" has
    // to stay the folder that storage() names, since partition-default points there.
    for (const char* dir :
         {"conf/proc", "conf/lock", "conf/socket", "conf/log", "conf/sieve", "storage", "tmp"})
        QDir(root).mkpath(QString::fromLatin1(dir));
    // Everything in the temporary folder: no path of the system's own Cyrus is used.
    writeFile(root + QStringLiteral("/imapd.conf"),
              QStringLiteral("configdirectory: %1\n"
                             "proc_path: %1/proc\n"
                             "mboxname_lockpath: %1/lock\n"
                             "lmtpsocket: %1/socket/lmtp\n"
                             "idlesocket: %1/socket/idle\n"
                             "notifysocket: %1/socket/notify\n"
                             "sievedir: %1/sieve\n"
                             "defaultpartition: default\n"
                             "partition-default: %2\n"
                             "temp_path: %3/tmp\n"
                             "servername: 127.0.0.1\n"
                             "httpmodules: carddav caldav\n"
                             // The INBOX made at the first IMAP login; the address book
                             // follows at the first DAV access.
                             "autocreate_quota: 0\n"
                             "allowplaintext: yes\n"
                             "sasl_pwcheck_method: auxprop\n"
                             "sasl_auxprop_plugin: sasldb\n"
                             "sasl_sasldb_path: %3/sasldb2\n"
                             "sasl_mech_list: PLAIN\n"
                             "syslog_prefix: cyrus-test\n")
                  .arg(conf, storage(), root)
                  .toUtf8());
    // The database recovery stands under START so that it runs before the services. With prefork=0
    // no service process waits in advance; the master makes one when a client connects.
    writeFile(root + QStringLiteral("/cyrus.conf"),
              QStringLiteral("START {\n"
                             "  recover cmd=\"ctl_cyrusdb -C %1/imapd.conf -r\"\n"
                             "}\n"
                             "SERVICES {\n"
                             "  http cmd=\"httpd -C %1/imapd.conf\" listen=\"127.0.0.1:%2\" "
                             "prefork=0\n"
                             "  imap cmd=\"imapd -C %1/imapd.conf\" listen=\"127.0.0.1:%3\" "
                             "prefork=0\n"
                             "}\n"
                             "EVENTS {\n"
                             "}\n")
                  .arg(root)
                  .arg(m_port)
                  .arg(imapPort)
                  .toUtf8());
    QProcess passwords;
    passwords.setProcessChannelMode(QProcess::MergedChannels);
    // -p takes the password from standard input instead of asking for it, and -c creates the user.
    // The file must be the one in sasl_sasldb_path, and the domain after -u is the servername of
    // imapd.conf.
    passwords.start(saslpasswd, {"-p", "-c", "-f", root + QStringLiteral("/sasldb2"), "-u",
                                 "127.0.0.1", user()});
    passwords.write(password().toUtf8());
    // Closing the channel tells the program that the password is complete.
    passwords.closeWriteChannel();
    if (!passwords.waitForFinished(10000) || passwords.exitCode() != 0) {
        *error =
            QStringLiteral("saslpasswd2 made no user: ") + QString::fromUtf8(passwords.readAll());
        return false;
    }
    // Has to follow saslpasswd2: this process is root, so files it causes to be written later
    // would stay root's and could be closed to the services, which run as cyrus.
    if (!chownTree(root, cyrus->pw_uid, cyrus->pw_gid)) {
        *error = QStringLiteral("the temporary folder could not be given to the cyrus user");
        return false;
    }

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")));
    // The master drops root, which clears a parent-death signal: a shell that stays root
    // holds it and takes the whole process group along when the test dies.
    m_process->setChildProcessModifier([] {
        ::setpgid(0, 0);
        // SIGTERM and not SIGKILL, because the shell must live long enough to run its trap, which
        // kills the group. Through setpgid() that group has the shell's own process id, which
        // stop() relies on, and the test is not in it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    // After -c and the script the arguments become $0, $1 and so on, so $0 is the master. It runs
    // in the background because a shell puts off a trap while a foreground command runs, whereas
    // "wait" is interrupted at once. When the master ends by itself, "wait" returns and the shell
    // ends too.
    m_process->start(
        QStringLiteral("/bin/sh"),
        {"-c", "trap 'kill -KILL 0' TERM HUP INT; \"$0\" -C \"$1\" -M \"$2\" -p \"$3\" & wait",
         master, root + QStringLiteral("/imapd.conf"), root + QStringLiteral("/cyrus.conf"),
         root + QStringLiteral("/master.pid")});
    if (!m_process->waitForStarted(5000)) {
        *error = QStringLiteral("cyrus did not start: %1").arg(m_process->errorString());
        return false;
    }
    // The login goes first: the DAV probe asks for the address book, which Cyrus makes only for a
    // user who has an INBOX.
    return cyrusLogin(imapPort, error) && waitUntilAnswering(error);
}

// One IMAP login makes the user's INBOX, without which Cyrus makes no address book.
bool DavServer::cyrusLogin(quint16 imapPort, QString* error) {
    const QDeadlineTimer deadline(20000);
    // Lives outside the loop so that the message at the end can show what the server said last.
    QByteArray said;
    while (!deadline.hasExpired()) {
        if (m_process->state() != QProcess::Running) {
            *error = QStringLiteral("cyrus ended at its start:\n") + QString::fromUtf8(output());
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, imapPort);
        // A refused connection means that the master is not listening yet and is tried again. Once
        // connected, any failure leaves the loop and is reported.
        if (!socket.waitForConnected(200)) {
            QThread::msleep(50);
            continue;
        }
        // Collects into `said` until `end` turns up in it, the connection fails or the time shared
        // by all steps is used up. The wait is at least 1 ms even when nothing remains.
        const auto readUntil = [&](const QByteArray& end) {
            while (!said.contains(end) && !deadline.hasExpired() &&
                   socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                said += socket.readAll();
            return said.contains(end);
        };
        said.clear();
        if (!readUntil("* OK"))
            break;
        // The tag "a" comes back in the answer, so "a OK" cannot be mistaken for the greeting's "*
        // OK" that is still in `said`. The password goes between the quotes as it is and so must
        // contain no quote or backslash.
        socket.write("a LOGIN " + user().toUtf8() + " \"" + password().toUtf8() + "\"\r\n");
        if (!readUntil("a OK") || !(socket.write("b LOGOUT\r\n") > 0 && readUntil("b OK")))
            break;
        return true;
    }
    *error = QStringLiteral("cyrus refused the IMAP login that makes the user: %1\n%2")
                 .arg(QString::fromUtf8(said), QString::fromUtf8(output()));
    return false;
}

// Can be called again or before any start: without a process there is nothing to do.
void DavServer::stop() {
    if (!m_process)
        return;
    // Cyrus: the master and every service it forked, while the shell that leads their
    // group still lives (so the group is surely this one).
    if (m_kind == Cyrus && m_process->state() != QProcess::NotRunning) {
        ::kill(-pid_t(m_process->processId()), SIGKILL);
        // Waits for the shell, the one process of the group that is a child of this one.
        m_process->waitForFinished(5000);
        // Gone is not yet closed: the next test may want the port, or see it refused.
        const QDeadlineTimer deadline(5000);
        // Tries the HTTP port until a connection fails, for at most 5 s.
        while (!deadline.hasExpired()) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (!socket.waitForConnected(200))
                break;
            QThread::msleep(20);
        }
    }
    // The usual way for radicale and xandikos: a polite end first, SIGKILL after 5 s. Cyrus gets
    // here only if its shell outlived the kill above.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // The empty pointer marks the server as stopped. m_port keeps its value, so url() still names
    // the address at which connections are now refused.
    m_process.reset();
}

// Sends an extended MKCOL that gives the resource type and display name in the same request, so no
// PROPPATCH is needed. Anything but 201 counts as refused, also when a book of that name exists.
QUrl DavServer::makeAddressBook(const QString& name, const QString& displayName) {
    const QUrl home =
        m_kind == Radicale ? principalUrl()
        : m_kind == Xandikos
            ? url().resolved(QUrl(QStringLiteral("/user/contacts/")))
            : url().resolved(QUrl(QStringLiteral("/dav/addressbooks/user/%1/").arg(user())));
    // `name` becomes part of the URL as given, so it should be a single segment with no slash or
    // question mark.
    const QUrl book = home.resolved(QUrl(name + QLatin1Char('/')));
    QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<D:mkcol xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop>"
        "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype><D:displayname>" +
        displayName.toHtmlEscaped().toUtf8() + "</D:displayname></D:prop></D:set></D:mkcol>";
    // The display name is escaped above, so one such as "A & B" still gives well-formed XML.
    return request("MKCOL", book, body) == 201 ? book : QUrl();
}

// Makes an asynchronous request look like a plain call by running an event loop until the reply
// has finished. Other events of this thread are handled meanwhile, timers and slots of the test
// included.
int DavServer::request(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                       const QList<std::pair<QByteArray, QByteArray>>& headers,
                       QByteArray* answer) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(10000);
    // Sent with the first request, without waiting for the server to ask for credentials.
    request.setRawHeader("Authorization",
                         "Basic " + (user() + QLatin1Char(':') + password()).toUtf8().toBase64());
    if (!body.isEmpty())
        request.setRawHeader("Content-Type", body.startsWith("BEGIN:VCARD")
                                                 ? "text/vcard; charset=utf-8"
                                                 : "application/xml; charset=utf-8");
    // Comes after the defaults so that the caller's headers win: setRawHeader() replaces a header
    // of the same name, Content-Type for instance.
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    if (m_tls) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Replaces the list of trusted authorities instead of adding to it, so for this request
        // nothing but the test's own certificate or CA is accepted.
        ssl.setCaCertificates(QSslCertificate::fromPath(
            m_certificate == Certificate::SelfSigned ? certificate() : certificateAuthority()));
        request.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    // The test's own set-up talks to the expired server too: it is its own server.
    if (m_tls && m_certificate == Certificate::Expired)
        QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                         [reply](const QList<QSslError>& errors) {
                             // Errors other than the expected expiry are ignored as well, but
                             // printed, so that a badly made certificate shows up in the test's
                             // output.
                             for (const QSslError& e : errors)
                                 if (e.error() != QSslError::CertificateExpired)
                                     qWarning("DavServer: %s", qPrintable(e.errorString()));
                             reply->ignoreSslErrors();
                         });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A quit() that comes before exec() is lost, so waiting for a reply that had already finished
    // would never end.
    if (!reply->isFinished())
        loop.exec();
    if (answer)
        *answer = reply->readAll();
    // Without an HTTP answer the attribute is not set and toInt() makes 0 of it, which is how
    // callers recognise a network failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

}  // namespace testing
