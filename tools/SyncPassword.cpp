/*
 * Reads a password from the user and keeps it in the desktop's secret store through QtKeychain, or
 * in a file in the data folder when the store does not take it. storePassword removes that file
 * once the store has the password, and storedPassword looks for the file first, so a file that can
 * be read decides. The keychain's jobs are asynchronous; runJob waits for each and tells only
 * whether it ended, not whether it succeeded.
 */
#include "SyncPassword.h"

#include "DatabaseMaker.h"

#include <qt6keychain/keychain.h>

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
// A secret store that does not answer within this is taken as missing.
constexpr int kStoreTimeoutMs = 20000;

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
    QKeychain::WritePasswordJob job(kService);
    job.setKey(key);
    job.setTextData(password);
    // Without a secret store the job now fails instead of saving in plain text itself, and the
    // file below takes over.
    job.setInsecureFallback(false);
    if (runJob(job) && job.error() == QKeychain::NoError) {
        QFile::remove(passwordFilePath(dataFolder));
        return PasswordPlace::SecretStore;
    }
    // Made with its mode at once, so that no other user can open it even for a moment.
    QFile::remove(passwordFilePath(dataFolder));
    QFile file(passwordFilePath(dataFolder));
    const QByteArray bytes = password.toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        // Half a password must not stay behind, since storedPassword would return it.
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
    QKeychain::ReadPasswordJob job(kService);
    job.setKey(key);
    job.setInsecureFallback(false);
    if (runJob(job) && job.error() == QKeychain::NoError) {
        return job.textData();
    }
    return QString();
}

void removePassword(const QString& dataFolder, const QString& key) {
    QFile::remove(passwordFilePath(dataFolder));
    QKeychain::DeletePasswordJob job(kService);
    job.setKey(key);
    job.setInsecureFallback(false);
    runJob(job);
}

}  // namespace dbtool
