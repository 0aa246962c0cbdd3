#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// A real CardDAV server for the tests: radicale (htpasswd user, storage in a temporary
// folder), xandikos, or Cyrus IMAP's CardDAV (its own configuration, databases, sockets and
// SASL users in a temporary folder; started as root, it runs as the cyrus user), on
// 127.0.0.1 with a free port, stopped by the destructor.
namespace testing {

class DavServer {
public:
    enum Kind { Radicale, Xandikos, Cyrus };

    explicit DavServer(Kind kind);
    ~DavServer();
    DavServer(const DavServer&) = delete;
    DavServer& operator=(const DavServer&) = delete;

    // Radicale only, before start(): https with a certificate of its own for 127.0.0.1,
    // made by openssl and trusted by nothing but request() (and whoever the test lets):
    // self-signed, or issued by a test CA of its own: expired (2020) or valid.
    enum class Certificate { SelfSigned, Expired, OwnIssuer };
    void useTls(Certificate certificate = Certificate::SelfSigned) {
        m_tls = true;
        m_certificate = certificate;
    }
    QString certificate() const;           // its PEM file
    QString certificateAuthority() const;  // the PEM file of the CA that issued it, if any
    // Before start(): no address book, as a server just installed has none (the user's
    // principal and home are there).
    void withoutAddressBook() { m_noBook = true; }

    // Starts the server, waits (at most 20 s) until it answers and makes sure the address
    // book exists. False with the reason (and the server's output) in `error`. Cyrus needs
    // root and the Debian packages cyrus-imapd, cyrus-caldav and sasl2-bin.
    bool start(QString* error);
    void stop();

    Kind kind() const { return m_kind; }
    const char* name() const { return nameOf(m_kind); }
    static const char* nameOf(Kind kind);
    QUrl url() const;             // http(s)://127.0.0.1:PORT, no path: the host as a user gives it
    QUrl principalUrl() const;    // the user's principal, the DAV root of the user
    QUrl addressBookUrl() const;  // the address book made at the start, ends in '/'
    QString user() const { return QStringLiteral("anna"); }
    QString password() const { return QStringLiteral("Geheim-7q!"); }
    // xandikos has no authentication: any user and password pass.
    bool checksPassword() const { return m_kind != Xandikos; }
    QString storage() const;    // the server's files
    QByteArray output() const;  // what the server wrote so far (for failure messages)

    // Another, empty address book `name` (an path segment) with the display name; an empty
    // URL when the server refused it. Blocks up to 10 s.
    QUrl makeAddressBook(const QString& name, const QString& displayName);

    // One request sent as it is (credentials added), for a test's own set-up: the status,
    // the body in `body` when given; 0 on a network failure. Blocks up to 10 s. Cyrus
    // answers a PROPFIND or REPORT without an XML body with 415.
    int request(const QByteArray& verb, const QUrl& url, const QByteArray& body = {},
                const QList<std::pair<QByteArray, QByteArray>>& headers = {},
                QByteArray* answer = nullptr);

private:
    bool launch(QString* error);
    bool launchCyrus(QString* error);
    bool waitUntilAnswering(QString* error);
    bool cyrusLogin(quint16 imapPort, QString* error);

    Kind m_kind;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    bool m_tls = false;
    Certificate m_certificate = Certificate::SelfSigned;
    bool m_noBook = false;
};

}  // namespace testing
