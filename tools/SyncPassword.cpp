#include "SyncPassword.h"

#include "DatabaseMaker.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace dbtool {

namespace {

const QString kService = QStringLiteral("velmarindo");
// A secret store that does not answer within this is taken as missing; long enough for a
// person to type the keyring's password into its prompt.
constexpr int kStoreTimeoutMs = 120000;

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kSecretPath = QStringLiteral("/org/freedesktop/secrets");
const QString kSecretService = QStringLiteral("org.freedesktop.Secret.Service");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");

// Runs a job to its end on a local event loop. False when it did not finish in time.
bool runJob(QKeychain::Job& job) {
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(kStoreTimeoutMs, &loop, &QEventLoop::quit);
    // The jobs live on their callers' stacks and must not delete themselves when done.
    job.setAutoDelete(false);
    job.start();
    // A job may already finish inside start(). Its quit() is lost on a loop that does not run yet,
    // and exec() would then wait out the full 20 seconds.
    if (!finished)
        loop.exec();
    return finished;
}

// The store's reason, as it gives it, for the user's message.
QString reasonOf(const QKeychain::Job& job, bool finished) {
    if (!finished)
        return QStringLiteral("keine Antwort binnen %1 Sekunden").arg(kStoreTimeoutMs / 1000);
    return job.errorString().isEmpty() ? QStringLiteral("Fehler %1").arg(int(job.error()))
                                       : job.errorString();
}

// Whether the session bus has a Secret Service, running or started by the bus on demand
// (GNOME Keyring is often started so, locked).
bool secretServiceOnBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(kSecrets).value())
        return true;
    const QDBusReply<QStringList> names = bus.call(
        QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")),
        QDBus::Block, 5000);
    return names.isValid() && names.value().contains(kSecrets);
}

// Waits for the Completed signal of one prompt of the store.
class PromptWaiter : public QObject {
    Q_OBJECT
public:
    bool done = false;
    bool dismissed = false;
    QEventLoop loop;
public slots:
    void completed(bool wasDismissed, const QDBusVariant& result) {
        Q_UNUSED(result);
        done = true;
        dismissed = wasDismissed;
        loop.quit();
    }
};

// Shows the store's own prompt (a path other than "/") and waits for the person's answer.
bool runPrompt(QDBusConnection& bus, const QDBusObjectPath& prompt, QString* why) {
    if (prompt.path() == QLatin1String("/"))
        return true;
    PromptWaiter waiter;
    bus.connect(kSecrets, prompt.path(), kPromptInterface, QStringLiteral("Completed"), &waiter,
                SLOT(completed(bool, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, prompt.path(), kPromptInterface,
                                                       QStringLiteral("Prompt"));
    call << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        *why = reply.errorMessage();
        return false;
    }
    if (!waiter.done) {
        QTimer::singleShot(kStoreTimeoutMs, &waiter.loop, &QEventLoop::quit);
        waiter.loop.exec();
    }
    if (!waiter.done) {
        *why = QStringLiteral("die Abfrage des Schlüsselbunds blieb ohne Antwort");
        return false;
    }
    if (waiter.dismissed) {
        *why = QStringLiteral("die Abfrage des Schlüsselbunds wurde abgebrochen");
        return false;
    }
    return true;
}

// Opens the store's default collection through its own prompt: makes one where there is
// none yet (a keyring started by the bus before any log-in made one), or unlocks it.
// False, with the store's reason, when that did not work (no prompt on this desktop, the
// person cancelled it).
enum class Opening { WasOpen, Opened, Failed };
Opening openDefaultCollection(QString* why) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage alias = QDBusMessage::createMethodCall(kSecrets, kSecretPath, kSecretService,
                                                        QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusReply<QDBusObjectPath> collection = bus.call(alias, QDBus::Block, 10000);
    bool exists = false;
    bool locked = false;
    if (collection.isValid() && collection.value().path() != QLatin1String("/")) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            kSecrets, collection.value().path(), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
        const QDBusReply<QDBusVariant> state = bus.call(get, QDBus::Block, 10000);
        exists = state.isValid();
        locked = exists && state.value().variant().toBool();
    }
    if (exists && !locked)
        return Opening::WasOpen;
    QDBusMessage call;
    if (exists) {
        call = QDBusMessage::createMethodCall(kSecrets, kSecretPath, kSecretService,
                                              QStringLiteral("Unlock"));
        call << QVariant::fromValue(QList<QDBusObjectPath>{collection.value()});
    } else {
        call = QDBusMessage::createMethodCall(kSecrets, kSecretPath, kSecretService,
                                              QStringLiteral("CreateCollection"));
        QVariantMap properties;
        properties.insert(QStringLiteral("org.freedesktop.Secret.Collection.Label"),
                          QStringLiteral("Anmeldung"));
        call << properties << QStringLiteral("default");
    }
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().size() < 2) {
        *why = reply.errorMessage();
        return Opening::Failed;
    }
    return runPrompt(bus, reply.arguments().at(1).value<QDBusObjectPath>(), why) ? Opening::Opened
                                                                                 : Opening::Failed;
}

QString storeFailure(const QString& what, const QString& reason) {
    return QStringLiteral(
               "%1 (der Schlüsselbund meldet: „%2“). Entsperren Sie den Schlüsselbund des "
               "Desktops (etwa im Programm „Passwörter und Verschlüsselung“) und versuchen Sie "
               "es noch einmal.")
        .arg(what, reason);
}

}  // namespace

QString readPassword(const QString& prompt) {
    std::string line;
    if (isatty(STDIN_FILENO)) {
        std::cerr << prompt.toStdString() << std::flush;
        termios old{};
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        // Only the echo goes, so the line can still be edited. Enter is not shown either, hence
        // the line break printed afterwards.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::getline(std::cin, line);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::cerr << "\n";
    } else {
        std::getline(std::cin, line);
    }
    // Input piped with Windows line ends leaves a carriage return that would become part of the
    // password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

QString secretKey(const QString& dataFolder, const QString& user, const QString& server) {
    // Without the separators, user "ab" on server "c" and user "a" on server "bc" would share one
    // key.
    return dataFolder + QLatin1Char('\n') + user + QLatin1Char('\n') + server;
}

QString passwordFilePath(const QString& dataFolder) {
    return dataFolder + QStringLiteral("/sync-passwort");
}

PasswordPlace storePassword(const QString& dataFolder, const QString& key,
                            const QString& password) {
    // Where the desktop has a secret store, the password goes there or nowhere: a store
    // that is locked or was just started is opened through its own prompt.
    if (secretServiceOnBus()) {
        QString reason;
        for (int attempt = 0; attempt < 2; ++attempt) {
            QKeychain::WritePasswordJob job(kService);
            job.setKey(key);
            job.setTextData(password);
            job.setInsecureFallback(false);
            const bool finished = runJob(job);
            if (finished && job.error() == QKeychain::NoError) {
                QFile::remove(passwordFilePath(dataFolder));
                return PasswordPlace::SecretStore;
            }
            reason = reasonOf(job, finished);
            if (!finished || attempt > 0)
                break;
            QString why;
            if (openDefaultCollection(&why) == Opening::Failed) {
                if (!why.isEmpty())
                    reason += QStringLiteral("; ") + why;
                break;
            }
        }
        throw Error(storeFailure(
            QStringLiteral("Der Schlüsselbund des Desktops hat das Passwort nicht angenommen"),
            reason));
    }
    {
        // A store of the desktop's own kind (KWallet without the Secret Service interface).
        QKeychain::WritePasswordJob job(kService);
        job.setKey(key);
        job.setTextData(password);
        job.setInsecureFallback(false);
        if (runJob(job) && job.error() == QKeychain::NoError) {
            QFile::remove(passwordFilePath(dataFolder));
            return PasswordPlace::SecretStore;
        }
    }
    // Made with its mode at once, so that no other user can open it even for a moment.
    QFile::remove(passwordFilePath(dataFolder));
    QFile file(passwordFilePath(dataFolder));
    const QByteArray bytes = password.toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        file.close();
        QFile::remove(passwordFilePath(dataFolder));
        throw Error(QStringLiteral("Das Passwort lässt sich weder im Schlüsselbund des Desktops "
                                   "noch in der Datei „%1“ ablegen.")
                        .arg(passwordFilePath(dataFolder)));
    }
    return PasswordPlace::File;
}

QString storedPassword(const QString& dataFolder, const QString& key) {
    QFile file(passwordFilePath(dataFolder));
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray bytes = file.readAll();
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        return QString::fromUtf8(bytes);
    }
    if (!secretServiceOnBus()) {
        QKeychain::ReadPasswordJob job(kService);
        job.setKey(key);
        job.setInsecureFallback(false);
        return runJob(job) && job.error() == QKeychain::NoError ? job.textData() : QString();
    }
    QString reason;
    for (int attempt = 0; attempt < 2; ++attempt) {
        QKeychain::ReadPasswordJob job(kService);
        job.setKey(key);
        job.setInsecureFallback(false);
        const bool finished = runJob(job);
        if (finished && job.error() == QKeychain::NoError)
            return job.textData();
        reason = reasonOf(job, finished);
        // A locked store may answer "not found" for what it holds.
        if (!finished || attempt > 0)
            break;
        QString why;
        const Opening opening = openDefaultCollection(&why);
        if (opening == Opening::Failed) {
            if (!why.isEmpty())
                reason += QStringLiteral("; ") + why;
            break;
        }
        if (opening == Opening::WasOpen && job.error() == QKeychain::EntryNotFound)
            return QString();  // open, and truly without it
    }
    throw Error(storeFailure(
        QStringLiteral("Der Schlüsselbund des Desktops gibt das Passwort für den Abgleich nicht "
                       "heraus"),
        reason));
}

void removePassword(const QString& dataFolder, const QString& key) {
    QFile::remove(passwordFilePath(dataFolder));
    QKeychain::DeletePasswordJob job(kService);
    job.setKey(key);
    job.setInsecureFallback(false);
    runJob(job);
}

}  // namespace dbtool

#include "SyncPassword.moc"
