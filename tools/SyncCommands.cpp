#include "SyncCommands.h"

#include "DatabaseMaker.h"
#include "SyncPassword.h"
#include "TaskSyncCommands.h"
#include "contacts/store/SyncStore.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/files/ProcessLock.h"
#include "sync/CardDavClient.h"
#include "sync/SyncEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>
#include <QStorageInfo>

namespace dbtool {

namespace {

const QString kServer = QStringLiteral("server");
const QString kUser = QStringLiteral("user");
const QString kBook = QStringLiteral("addressbook");
const QString kAllowHttp = QStringLiteral("allowHttp");
const QString kTasks = QStringLiteral("tasklist");
// A sync of the tool and one of the program (or two of the tool) never run at once.
constexpr int kBusyTimeoutMs = 15000;

// The sync file, the lock, the password file and the folder for conflicts are all named from this
// folder, so two databases in one folder share one set-up. A relative path and its absolute form
// give the same folder, and so the same key for the password.
QString dataFolderOf(const QString& databasePath) {
    return QFileInfo(databasePath).absolutePath();
}

// Decides whether plain http may go without permission, as the traffic then stays on this machine.
// QHostAddress only parses and looks no name up: a host name other than localhost gives a null
// address and counts as remote.
bool isLoopback(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void openDatabase(db::Connection& connection, const QString& path) {
    connection.setBusyTimeout(kBusyTimeoutMs);
    connection.Open(path);
}

// The client's message names the reason and what to do, once.
QString failure(const sync::DavError& e) {
    return e.message();
}

// Why the lock could not be taken: a sync that holds it, or a folder where no file can be
// made (read-only, full), which no retry mends.
QString lockFailure(const files::ProcessLock& lock, const QString& folder) {
    const QString shown = QDir::toNativeSeparators(folder);
    if (lock.error() == files::ProcessLock::HeldError) {
        return QStringLiteral(
            "velmarindo-mkdb: Ein Abgleich dieses Datenordners läuft gerade; "
            "versuchen Sie es gleich noch einmal.\n");
    }
    const QStorageInfo storage(folder);
    if (lock.error() == files::ProcessLock::NoSpaceError ||
        (storage.isValid() && storage.isReady() && storage.bytesAvailable() < 64 * 1024)) {
        return QStringLiteral(
                   "velmarindo-mkdb: Auf dem Datenträger des Datenordners „%1“ ist "
                   "kein Platz mehr frei; der Abgleich kann dort nicht einmal seine "
                   "Sperrdatei anlegen. Schaffen Sie Platz und versuchen Sie es "
                   "noch einmal.\n")
            .arg(shown);
    }
    return QStringLiteral(
               "velmarindo-mkdb: Im Datenordner „%1“ lässt sich keine Datei anlegen "
               "(schreibgeschützt?); der Abgleich braucht dort seine Sperrdatei und "
               "schreibt die Datenbank. Geben Sie den Ordner zum Schreiben frei.\n")
        .arg(shown);
}

// Not "sync.lock": QSettings locks its file "sync" through that very name while it writes,
// and would wait for ever on a set-up that holds it. An operating-system lock, so that one
// left by a killed sync is free at once, even when its process number is in use again.
QString syncLockPath(const QString& folder) {
    return folder + QStringLiteral("/sync-sperre");
}

// SQLite's own text is English ("database or disk is full"): the reason in German.
QString databaseFailure(const db::Error& e, const QString& path) {
    return QStringLiteral("Die Datenbank „%1“ lässt sich nicht lesen oder ändern: %2")
        .arg(QDir::toNativeSeparators(path), db::userReason(e));
}

}  // namespace

QString syncFilePath(const QString& databasePath) {
    return dataFolderOf(databasePath) + QStringLiteral("/sync");
}

int syncSetup(const SetupOptions& options, const QString& databasePath, QTextStream& out,
              QTextStream& err) {
    const QString folder = dataFolderOf(databasePath);
    // A bare host means https, as the client takes it.
    QUrl server = QUrl::fromUserInput(options.server.contains(QLatin1String("://"))
                                          ? options.server
                                          : QStringLiteral("https://") + options.server);
    // A password written into the address ("https://anna:geheim@…") must not reach the sync
    // file, the secret store's key or a message; the user is the argument of its own.
    server.setUserInfo(QString());
    if (!server.isValid() ||
        (server.scheme() != QLatin1String("https") && server.scheme() != QLatin1String("http"))) {
        err << "velmarindo-mkdb: Die angegebene Adresse ist keine Adresse eines Servers.\n";
        return 2;
    }
    if (server.scheme() == QLatin1String("http") && !isLoopback(server)) {
        if (!options.allowHttp) {
            err << "velmarindo-mkdb: „" << server.host()
                << "“ ist über http unverschlüsselt erreichbar; Passwort und Kontakte gingen "
                   "lesbar über das Netz. Nehmen Sie https, oder erlauben Sie es ausdrücklich "
                   "mit --allow-http.\n";
            return 2;
        }
        err << "Warnung: Die Verbindung zu „" << server.host()
            << "“ ist unverschlüsselt (http). Passwort und Kontakte gehen lesbar über das Netz.\n";
    }
    if (!QFileInfo::exists(databasePath)) {
        err << "velmarindo-mkdb: Die Datenbank „" << QDir::toNativeSeparators(databasePath)
            << "“ gibt es nicht.\n";
        return 1;
    }
    // Another address book drops the sync tables: never under a sync that is writing them.
    files::ProcessLock lock(syncLockPath(folder));
    if (!lock.tryLock(0)) {
        err << lockFailure(lock, folder);
        return 1;
    }
    err.flush();
    const QString password =
        readPassword(QStringLiteral("Passwort für %1 auf %2: ").arg(options.user, server.host()));

    sync::Account account{server, options.user, password, options.allowHttp};
    sync::CardDavClient client(account);
    QList<sync::AddressBook> books;
    try {
        books = client.discover();
    } catch (const sync::DavError& e) {
        err << "velmarindo-mkdb: Einrichtung fehlgeschlagen: " << failure(e) << "\n";
        return 1;
    }
    if (books.isEmpty()) {
        // A server just installed has none: make one where the server names the user's home.
        const QString segment =
            options.addressBook.isEmpty() ? QStringLiteral("kontakte") : options.addressBook;
        const QString title =
            options.addressBook.isEmpty() ? QStringLiteral("Kontakte") : options.addressBook;
        const QList<QUrl> homes = client.homes();
        if (homes.isEmpty()) {
            err << "velmarindo-mkdb: Unter „" << server.toDisplayString()
                << "“ findet sich kein Adressbuch, und der Server nennt keinen Ort für eines. "
                   "Prüfen Sie die Adresse, oder legen Sie auf dem Server (etwa auf seiner "
                   "Webseite) ein Adressbuch an und richten Sie den Abgleich dann noch einmal "
                   "ein.\n";
            return 1;
        }
        try {
            const QUrl made = client.makeAddressBook(homes.first(), segment, title);
            out << "Auf dem Server gab es noch kein Adressbuch; dort wurde das Adressbuch „"
                << title << "“ angelegt (" << made.toDisplayString() << ").\n";
            books = {sync::AddressBook{made, title}};
        } catch (const sync::DavError& e) {
            err << "velmarindo-mkdb: Unter „" << server.toDisplayString()
                << "“ findet sich kein Adressbuch, und es ließ sich keines anlegen. " << failure(e)
                << "\n";
            return 1;
        }
    }
    const auto nameOf = [](const sync::AddressBook& b) {
        const QStringList parts = b.url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        return parts.isEmpty() ? QString() : parts.last();
    };
    sync::AddressBook chosen;
    if (!options.addressBook.isEmpty()) {
        bool found = false;
        for (const sync::AddressBook& b : books) {
            if (b.displayName == options.addressBook || nameOf(b) == options.addressBook ||
                b.url.toString() == options.addressBook) {
                chosen = b;
                found = true;
                break;
            }
        }
        if (!found) {
            err << "velmarindo-mkdb: Ein Adressbuch „" << options.addressBook
                << "“ gibt es dort nicht.\n";
            chosen = sync::AddressBook();
        }
    } else if (books.size() == 1) {
        chosen = books.first();
    }
    if (chosen.url.isEmpty()) {
        err << "velmarindo-mkdb: Der Server hat "
            << (books.size() == 1 ? "dieses Adressbuch" : "mehrere Adressbücher")
            << "; wählen Sie eines mit --addressbook NAME:\n";
        for (const sync::AddressBook& b : books) {
            err << "  " << nameOf(b)
                << (b.displayName.isEmpty() ? QString()
                                            : QStringLiteral(" („%1“)").arg(b.displayName))
                << "  " << b.url.toDisplayString() << "\n";
        }
        return 1;
    }
    try {
        client.syncToken(chosen.url);  // the password and the address book, proved once
    } catch (const sync::DavError& e) {
        err << "velmarindo-mkdb: Einrichtung fehlgeschlagen: " << failure(e) << "\n";
        return 1;
    }

    // The ToDo list's task list on the same server, unless left out.
    QUrl taskList;
    if (!options.noTasks) {
        try {
            const std::optional<QUrl> chosenList =
                chooseTaskList(client, options.taskList, server, out, err);
            if (!chosenList)
                return 1;
            taskList = *chosenList;
        } catch (const sync::DavError& e) {
            err << "velmarindo-mkdb: Einrichtung fehlgeschlagen: " << failure(e) << "\n";
            return 1;
        }
    }

    const QString key = secretKey(folder, options.user, server.toString());
    try {
        db::Connection connection;
        openDatabase(connection, databasePath);
        QSettings old(syncFilePath(databasePath), QSettings::IniFormat);
        if (old.value(kBook).toString() != chosen.url.toString()) {
            // Another address book: a first sync again, pairing by the UIDs the old state
            // knew first (the same cards moved to another server keep their contacts).
            syncstore::retireTables(connection);
        }
        syncstore::createTables(connection);
    } catch (const db::Error& e) {
        err << "velmarindo-mkdb: " << databaseFailure(e, databasePath) << "\n";
        return 1;
    }
    PasswordPlace place;
    try {
        place = storePassword(folder, key, password);
    } catch (const Error& e) {
        err << "velmarindo-mkdb: " << QString::fromStdString(e.what()) << "\n";
        return 1;
    }
    {
        QFile::remove(syncFilePath(databasePath));
        QSettings settings(syncFilePath(databasePath), QSettings::IniFormat);
        settings.setValue(kServer, server.toString());
        settings.setValue(kUser, options.user);
        settings.setValue(kBook, chosen.url.toString());
        settings.setValue(kAllowHttp, options.allowHttp);
        if (!taskList.isEmpty())
            settings.setValue(kTasks, taskList.toString());
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            err << "velmarindo-mkdb: Die Datei „" << syncFilePath(databasePath)
                << "“ lässt sich nicht schreiben.\n";
            return 1;
        }
    }
    out << "Abgleich eingerichtet mit „" << chosen.url.toDisplayString() << "“"
        << (chosen.displayName.isEmpty() ? QString()
                                         : QStringLiteral(" („%1“)").arg(chosen.displayName))
        << ".\n";
    if (taskList.isEmpty()) {
        // Left out: a later set-up with a list starts its pairing afresh.
        removeTaskState(folder);
        if (options.noTasks)
            out << "Die ToDo-Liste wird nicht abgeglichen (--no-tasks).\n";
    } else {
        // A list other than before: the state names its list, and the next sync pairs the
        // file's lines with the new list's tasks.
        out << "Die ToDo-Liste wird mit der Aufgabenliste „" << taskList.toDisplayString()
            << "“ abgeglichen.\n";
    }
    if (place == PasswordPlace::File) {
        out << "Es läuft kein Schlüsselbund des Desktops; das Passwort steht in der Datei „"
            << QDir::toNativeSeparators(passwordFilePath(folder))
            << "“, die nur Sie lesen dürfen.\n";
    } else {
        out << "Das Passwort steht im Schlüsselbund des Desktops.\n";
    }
    return 0;
}

int syncOnce(const QString& databasePath, const SyncOptions& options, QTextStream& out,
             QTextStream& err) {
    const QString folder = dataFolderOf(databasePath);
    if (!QFileInfo::exists(syncFilePath(databasePath))) {
        err << "velmarindo-mkdb: Für „" << QDir::toNativeSeparators(folder)
            << "“ ist kein Abgleich eingerichtet (--sync-setup).\n";
        return 1;
    }
    QSettings settings(syncFilePath(databasePath), QSettings::IniFormat);
    const QUrl server(settings.value(kServer).toString());
    const QString user = settings.value(kUser).toString();
    const QUrl book(settings.value(kBook).toString());
    if (!server.isValid() || user.isEmpty() || !book.isValid()) {
        err << "velmarindo-mkdb: Die Datei „" << syncFilePath(databasePath)
            << "“ ist unvollständig; richten Sie den Abgleich neu ein.\n";
        return 1;
    }
    files::ProcessLock lock(syncLockPath(folder));
    if (!lock.tryLock(0)) {
        err << lockFailure(lock, folder);
        return 1;
    }
    const QString password = storedPassword(folder, secretKey(folder, user, server.toString()));
    if (password.isEmpty()) {
        err << "velmarindo-mkdb: Das Passwort für den Abgleich fehlt; richten Sie ihn neu ein.\n";
        return 1;
    }
    sync::Account account{server, user, password, settings.value(kAllowHttp).toBool()};
    sync::CardDavClient client(account);
    try {
        db::Connection connection;
        openDatabase(connection, databasePath);
        sync::SyncEngine engine(connection, client, book, folder + QStringLiteral("/konflikte"));
        engine.setChoice({options.allowDeletes, options.restoreServer, options.restoreHere});
        const sync::SyncResult result = engine.run();
        // The ToDo list with the same client, after the contacts: one summary line for both.
        const QUrl taskList(settings.value(kTasks).toString());
        TaskRound tasks;
        if (!taskList.isEmpty())
            tasks = syncTasks(client, taskList, folder,
                              {options.allowDeletes, options.restoreServer, options.restoreHere});
        out << result.summary()
            << (tasks.summary.isEmpty() ? QString() : QLatin1Char(' ') + tasks.summary) << "\n";
        if (!tasks.failure.isEmpty()) {
            out.flush();
            err << "velmarindo-mkdb: " << tasks.failure << "\n";
            return 1;
        }
        if (!result.complete() || !tasks.notice.isEmpty()) {
            // The runner shows this last line of the error output as the notification.
            out.flush();
            QStringList notices;
            if (!result.complete())
                notices << result.notice();
            if (!tasks.notice.isEmpty())
                notices << tasks.notice;
            err << "velmarindo-mkdb: " << notices.join(QLatin1Char(' ')) << "\n";
            return 3;
        }
    } catch (const sync::DavError& e) {
        err << "velmarindo-mkdb: Abgleich fehlgeschlagen: " << failure(e) << "\n";
        return 1;
    } catch (const db::Error& e) {
        err << "velmarindo-mkdb: Abgleich fehlgeschlagen: " << databaseFailure(e, databasePath)
            << "\n";
        return 1;
    }
    return 0;
}

int syncOff(const QString& databasePath, QTextStream& out, QTextStream& err) {
    const QString folder = dataFolderOf(databasePath);
    files::ProcessLock lock(syncLockPath(folder));
    if (!lock.tryLock(0)) {
        err << lockFailure(lock, folder);
        return 1;
    }
    {
        QSettings settings(syncFilePath(databasePath), QSettings::IniFormat);
        const QString user = settings.value(kUser).toString();
        const QString server = settings.value(kServer).toString();
        removePassword(folder, secretKey(folder, user, server));
    }
    QFile::remove(syncFilePath(databasePath));
    removeTaskState(folder);
    try {
        db::Connection connection;
        openDatabase(connection, databasePath);
        syncstore::retireTables(connection);
    } catch (const db::Error& e) {
        err << "velmarindo-mkdb: " << databaseFailure(e, databasePath) << "\n";
        return 1;
    }
    out << "Abgleich beendet; die Kontakte bleiben in der Datenbank, die ToDo-Liste in ihrer "
           "Datei und die Aufgaben auf dem Server.\n";
    return 0;
}

}  // namespace dbtool
