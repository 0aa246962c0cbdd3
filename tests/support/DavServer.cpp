#include "support/DavServer.h"

#include <QDeadlineTimer>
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

#include <sys/prctl.h>
#include <csignal>

namespace testing {

namespace {

quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

}  // namespace

DavServer::DavServer(Kind kind) : m_kind(kind) {}

DavServer::~DavServer() {
    stop();
}

const char* DavServer::name() const {
    return m_kind == Radicale ? "radicale" : "xandikos";
}

QUrl DavServer::url() const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(m_port));
}

QUrl DavServer::principalUrl() const {
    return url().resolved(
        QUrl(m_kind == Radicale ? QStringLiteral("/%1/").arg(user()) : QStringLiteral("/user/")));
}

QUrl DavServer::addressBookUrl() const {
    return url().resolved(QUrl(m_kind == Radicale ? QStringLiteral("/%1/kontakte/").arg(user())
                                                  : QStringLiteral("/user/contacts/addressbook/")));
}

QString DavServer::certificate() const {
    return m_dir.filePath(QStringLiteral("cert.pem"));
}

QString DavServer::certificateAuthority() const {
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

QString DavServer::storage() const {
    return m_dir.filePath(QStringLiteral("storage"));
}

QByteArray DavServer::output() const {
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool DavServer::start(QString* error) {
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // The free port is free when asked, not necessarily when the server binds it: a few tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (launch(error))
            break;
        stop();
        if (attempt == 2)
            return false;
    }
    if (m_kind == Radicale && !m_noBook &&
        makeAddressBook(QStringLiteral("kontakte"), QStringLiteral("Kontakte")).isEmpty()) {
        *error = QStringLiteral("radicale did not make the address book:\n") +
                 QString::fromUtf8(output());
        return false;
    }
    return true;
}

bool DavServer::launch(QString* error) {
    const QString program = QStandardPaths::findExecutable(name());
    if (program.isEmpty()) {
        *error = QStringLiteral("%1 is not installed (scripts/deps.sh installs it)").arg(name());
        return false;
    }
    m_port = freePort();
    QStringList args;
    QString tls;
    if (m_tls) {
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
        if (m_certificate == Certificate::SelfSigned) {
            if (!openssl(QStringList{"req", "-x509", "-days", "2", "-out", certificate()} + key))
                return false;
        } else if (!openssl(QStringList{"req", "-new", "-out", "request.csr"} + key)) {
            return false;
        }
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
            writeFile(m_dir.filePath("index.txt"), {});
            writeFile(m_dir.filePath("serial"), "01\n");
            if (!openssl({"ca", "-batch", "-config", "ca.cnf", "-cert", certificateAuthority(),
                          "-keyfile", "ca-key.pem", "-in", "request.csr", "-out", certificate(),
                          "-startdate", "20200101000000Z", "-enddate", "20200102000000Z"}))
                return false;
        } else if (m_certificate == Certificate::OwnIssuer) {
            if (!openssl({"x509", "-req", "-in", "request.csr", "-CA", certificateAuthority(),
                          "-CAkey", "ca-key.pem", "-CAcreateserial", "-days", "2",
                          "-copy_extensions", "copy", "-out", certificate()}))
                return false;
        }
        tls = QStringLiteral("ssl = True\ncertificate = %1\nkey = %2\n")
                  .arg(certificate(), m_dir.filePath("key.pem"));
    }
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
        args << (m_noBook ? QStringLiteral("--autocreate") : QStringLiteral("--defaults"))
             << QStringLiteral("-d") << storage() << QStringLiteral("-l")
             << QStringLiteral("127.0.0.1") << QStringLiteral("-p") << QString::number(m_port);
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")));
    // A test that dies (a crash, CTest's timeout) takes its server with it; SIGKILL, since a
    // server busy reading a large book was seen to outlive SIGTERM.
    m_process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process->start(program, args);
    if (!m_process->waitForStarted(5000)) {
        *error = QStringLiteral("%1 did not start: %2").arg(name(), m_process->errorString());
        return false;
    }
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
            // Listening is not yet answering (xandikos makes its defaults first).
            if (request("PROPFIND", principalUrl(), {}, {{"Depth", "0"}}) == 207)
                return true;
        }
        QThread::msleep(50);
    }
    *error = QStringLiteral("%1 did not answer within 20 s:\n%2")
                 .arg(name(), QString::fromUtf8(output()));
    return false;
}

void DavServer::stop() {
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

QUrl DavServer::makeAddressBook(const QString& name, const QString& displayName) {
    const QUrl home = m_kind == Radicale ? principalUrl()
                                         : url().resolved(QUrl(QStringLiteral("/user/contacts/")));
    const QUrl book = home.resolved(QUrl(name + QLatin1Char('/')));
    QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<D:mkcol xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop>"
        "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype><D:displayname>" +
        displayName.toHtmlEscaped().toUtf8() + "</D:displayname></D:prop></D:set></D:mkcol>";
    return request("MKCOL", book, body) == 201 ? book : QUrl();
}

int DavServer::request(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                       const QList<std::pair<QByteArray, QByteArray>>& headers,
                       QByteArray* answer) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(10000);
    request.setRawHeader("Authorization",
                         "Basic " + (user() + QLatin1Char(':') + password()).toUtf8().toBase64());
    if (!body.isEmpty())
        request.setRawHeader("Content-Type", body.startsWith("BEGIN:VCARD")
                                                 ? "text/vcard; charset=utf-8"
                                                 : "application/xml; charset=utf-8");
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    if (m_tls) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromPath(
            m_certificate == Certificate::SelfSigned ? certificate() : certificateAuthority()));
        request.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    // The test's own set-up talks to the expired server too: it is its own server.
    if (m_tls && m_certificate == Certificate::Expired)
        QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                         [reply](const QList<QSslError>& errors) {
                             for (const QSslError& e : errors)
                                 if (e.error() != QSslError::CertificateExpired)
                                     qWarning("DavServer: %s", qPrintable(e.errorString()));
                             reply->ignoreSslErrors();
                         });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    if (answer)
        *answer = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

}  // namespace testing
