// velmarindo-mkdb [--demo N] [--force] PATH: makes a new, ready contact database.
// velmarindo-mkdb --import|--export FILE.vcf [PATH]: vCard contacts in and out.
// velmarindo-mkdb --backup FILE [PATH]: a consistent copy while the program runs.

#include "DatabaseMaker.h"
#include "DemoContacts.h"
#include "SyncCommands.h"
#include "SyncStatus.h"
#include "VcardFiles.h"
#include "contacts/store/clBrocker.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>
#include <QTextStream>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A new database is made in its folder: when that cannot be written, the engine reports only
// that it cannot open the file, and for a file that is not there yet.
QString createReason(const db::Error& e, const QString& path) {
    // The absolute form makes a bare file name such as kontakte.db resolve to the working
    // directory, so there is a folder to test in that case too.
    const QFileInfo folder(QFileInfo(path).absolutePath());
    // AT_EACCESS makes the check use the effective user and group, the ones that count when a file
    // is created, where plain access() would ask for the real ones. A folder that does not exist
    // skips this test and gets the engine's reason below.
    if (folder.isDir() && ::faccessat(AT_FDCWD, QFile::encodeName(folder.filePath()).constData(),
                                      W_OK, AT_EACCESS) != 0) {
        return QStringLiteral("Der Ordner der Datei ist schreibgeschützt.");
    }
    return db::userReason(e);
}

// The program's database: in its data folder, found as the program finds it.
QString defaultDatabase() {
    // applicationDirPath() needs the QCoreApplication object, so this may only be called once
    // main() has built it.
    return clBrocker::databasePathIn(QCoreApplication::applicationDirPath());
}

// Writes the copy under a temporary name beside the file and puts it in place only when it
// is complete: a backup cut off never replaces an earlier one.
int backup(const QString& file, const QString& databasePath, QTextStream& out, QTextStream& err) {
    // Used for the messages only; the connection below opens databasePath as it was given.
    const QString database = QDir::toNativeSeparators(QFileInfo(databasePath).absoluteFilePath());
    const QFileInfo target(file);
    // A target that does not exist yet passes. An existing folder, pipe or device is refused here,
    // before the steps below try to remove whatever bears that name.
    if (target.exists() && !target.isFile()) {
        err << "velmarindo-mkdb: „" << QDir::toNativeSeparators(file)
            << "“ ist keine gewöhnliche Datei; die Sicherung wurde nicht geschrieben.\n";
        return 1;
    }
    // Asked before the temporary file is made, so a mistyped path gets a plain message of its own
    // instead of the engine's error for a failed open.
    if (!QFileInfo::exists(databasePath)) {
        err << "velmarindo-mkdb: Die Datenbank „" << database << "“ gibt es nicht.\n";
        return 1;
    }
    // The temporary file has to be in the target's own folder: the final rename then stays within
    // one file system and needs no second copying of the data. Qt replaces the XXXXXX with
    // characters that make the name unique, so two backups running at once do not write into the
    // same file.
    QTemporaryFile copy(target.absolutePath() + QStringLiteral("/.velmarindo-sicherung-XXXXXX"));
    // open() is what creates the file, so a missing or write-protected folder is noticed here,
    // before the database is touched.
    if (!copy.open()) {
        err << "velmarindo-mkdb: Im Ordner „" << QDir::toNativeSeparators(target.absolutePath())
            << "“ kann die Sicherung nicht angelegt werden: " << copy.errorString() << "\n";
        return 1;
    }
    // The content is written by the database connection under the file's name, not through this
    // object. Until setAutoRemove(false) below, each early return also deletes the temporary file,
    // because the destructor of copy does so.
    copy.close();
    try {
        // Declared inside the try block, the connection is gone before the copy gets its rights
        // and its final name.
        db::Connection connection;
        // A backup has no reason to change its source, so the database is opened for reading only.
        connection.Open(databasePath, db::OpenMode::ReadOnly);
        connection.backupTo(copy.fileName());
    } catch (const db::Error& e) {
        err << "velmarindo-mkdb: Die Sicherung der Datenbank „" << database
            << "“ ist nicht gelungen: " << db::userReason(e) << "\n";
        return 1;
    }
    // The contacts are private: the copy gets the rights of the database itself.
    copy.setPermissions(QFile::permissions(databasePath) | QFile::ReadOwner | QFile::WriteOwner);
    // QTemporaryFile::rename() does not overwrite an existing file, so the name must be free
    // first. This comes after the copying: a backup that failed has already returned and left the
    // earlier file alone.
    QFile::remove(file);
    if (!copy.rename(file)) {
        err << "velmarindo-mkdb: Die Sicherung kann nicht nach „" << QDir::toNativeSeparators(file)
            << "“ geschrieben werden: " << copy.errorString() << "\n";
        return 1;
    }
    // After the rename the object stands for the file under its final name, and its destructor
    // would delete the finished backup. Auto-removal is therefore switched off, but only here, so
    // that a failed rename still cleans up.
    copy.setAutoRemove(false);
    out << "Sicherung der Datenbank „" << database << "“ nach „"
        << QDir::toNativeSeparators(target.absoluteFilePath()) << "“ geschrieben.\n";
    return 0;
}

// The stream is the caller's choice: --help prints to the standard output, a wrong call to the
// standard error through usage(). An option added to the loop in main() needs its lines here as
// well.
void usageText(QTextStream& stream) {
    stream
        << "Aufruf: velmarindo-mkdb [--demo N] [--force] PFAD\n"
           "       velmarindo-mkdb --import DATEI.vcf [PFAD]\n"
           "       velmarindo-mkdb --export DATEI.vcf [PFAD]\n"
           "       velmarindo-mkdb --backup DATEI [PFAD]\n"
           "       velmarindo-mkdb --sync-setup URL BENUTZER [--addressbook NAME]\n"
           "               [--tasklist NAME | --no-tasks] [--allow-http] [PFAD]\n"
           "       velmarindo-mkdb --sync [--allow-deletes | --restore-server | --restore-here] "
           "[PFAD]\n"
           "       velmarindo-mkdb --sync-off [PFAD]\n"
           "Legt eine neue Kontaktdatenbank mit den Tabellen contacts und category und den\n"
           "Kategorien allgemein, Familie, Freunde, Arbeit und Verein an.\n"
           "  --demo N     zusätzlich N erfundene Kontakte zum Ausprobieren\n"
           "  --force      eine vorhandene Datei ersetzen (sonst bleibt sie unberührt)\n"
           "  --import     fügt die Kontakte einer vCard-Datei (2.1, 3.0, 4.0) der Datenbank "
           "hinzu\n"
           "  --export     schreibt alle Kontakte der Datenbank als vCard 4.0 in die Datei\n"
           "               (\"-\": auf die Standardausgabe)\n"
           "  --sync-setup richtet den Abgleich mit einem CardDAV-Server ein, und mit einer\n"
           "               Aufgabenliste (CalDAV) dort für die ToDo-Liste; das Passwort\n"
           "               wird ohne Echo gelesen (oder von der Standardeingabe)\n"
           "  --tasklist NAME   welche Aufgabenliste, wenn der Server mehrere hat\n"
           "  --no-tasks        die ToDo-Liste nicht abgleichen\n"
           "  --sync       gleicht die Kontakte und die ToDo-Liste einmal in beide Richtungen\n"
           "               ab (ist das ToDo-Fenster offen, nur die Kontakte); würde er auf\n"
           "               einmal alle oder viele Kontakte oder Aufgaben löschen, hält er das\n"
           "               zurück, bis Sie eines davon wählen:\n"
           "  --allow-deletes   führt die zurückgehaltenen Löschungen aus\n"
           "  --restore-server  lädt die auf dem Server fehlenden Einträge wieder hoch\n"
           "  --restore-here    holt die hier gelöschten Einträge vom Server zurück\n"
           "  --sync-off   beendet den Abgleich; die Kontakte, die ToDo-Datei und die\n"
           "               Aufgaben auf dem Server bleiben\n"
           "  --backup     schreibt eine vollständige Kopie der Datenbank in die Datei, auch\n"
           "               während Velmarindo läuft\n"
           "  -h, --help   zeigt diese Hilfe\n"
           "  --version    zeigt die Version\n"
           "Ohne PFAD nehmen --import, --export, --backup und die --sync-Befehle die\n"
           "Datenbank des Programms: database im Ordner data neben dem Programm, wenn es\n"
           "ihn gibt, sonst in $XDG_DATA_HOME/velmarindo (gewöhnlich ~/.local/share/velmarindo).\n";
    stream.flush();
}

// Returns 2 for a wrong call, while backup() and main() return 1 for work that failed, so a script
// can tell the two apart. Callers write their specific message to the same stream first and then
// return this value.
int usage(QTextStream& err) {
    usageText(err);
    return 2;
}

}  // namespace

// Reads all arguments into variables first and starts no work meanwhile; only --help, --version
// and a faulty argument end the loop early. Then the mode is chosen by what was filled in, in this
// order: backup, a sync command, import or export, and last the making of a new database. Each
// block returns, so a later one can rely on the earlier modes not having been asked for. A new
// option needs a branch in the loop and a place in the combination checks of the modes it does not
// fit.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    // 0 also stands for "not given": the combination checks below test demo != 0, so an explicit
    // --demo 0 counts as no demand for demo contacts.
    int demo = 0;
    bool force = false;
    // For this and the strings below, empty means that the argument was not given; the mode
    // selection after the loop rests on that.
    QString path;
    QString importFile;
    QString exportFile;
    QString backupFile;
    QString syncCommand;
    dbtool::SetupOptions setup;
    dbtool::SyncOptions choice;
    // The option as it was typed, kept beside the flags in choice so that the messages about a
    // conflict can name it.
    QString choiceArg;
    QStringList args = QCoreApplication::arguments();
    // The first entry is the program's name, not an argument.
    args.removeFirst();
    // A loop by index, because options with a value take it with ++i. With "--demo 5 neu.db", i is
    // 0 at --demo, moves to 1 for the 5, and the loop goes on at 2 with the path.
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--demo")) {
            bool ok = false;
            // ok stays false when no value follows, so a trailing --demo is refused by the same
            // test as "--demo 12x", for which toInt() reports failure.
            demo = i + 1 < args.size() ? args.at(++i).toInt(&ok) : 0;
            if (!ok || demo < 0 || demo > dbtool::maxDemoContacts()) {
                err << "velmarindo-mkdb: --demo braucht eine Zahl von 0 bis "
                    << dbtool::maxDemoContacts() << ".\n";
                return usage(err);
            }
        } else if (arg == QLatin1String("--force")) {
            force = true;
        } else if (arg == QLatin1String("--import") || arg == QLatin1String("--export")) {
            // One vCard file per call, for import or export but not both. The value is taken
            // without a look at its first character, which lets "--export -" through; as an
            // argument of its own, "-" would end in the unknown-argument branch.
            if (i + 1 >= args.size() || !importFile.isEmpty() || !exportFile.isEmpty()) {
                err << "velmarindo-mkdb: " << arg << " braucht genau eine vCard-Datei.\n";
                return usage(err);
            }
            (arg == QLatin1String("--import") ? importFile : exportFile) = args.at(++i);
        } else if (arg == QLatin1String("--backup")) {
            if (i + 1 >= args.size() || !backupFile.isEmpty()) {
                err << "velmarindo-mkdb: --backup braucht genau eine Datei für die Sicherung.\n";
                return usage(err);
            }
            backupFile = args.at(++i);
        } else if (arg == QLatin1String("--sync-setup")) {
            // Two values must follow. With "--sync-setup URL" alone, i is 0 and the size 2, so 0 +
            // 2 >= 2 refuses it; with the user added the size is 3 and it passes. The two ++i
            // below depend on this check and on their order.
            if (i + 2 >= args.size() || !syncCommand.isEmpty()) {
                err << "velmarindo-mkdb: --sync-setup braucht die Adresse des Servers und den "
                       "Benutzer.\n";
                return usage(err);
            }
            syncCommand = arg;
            setup.server = args.at(++i);
            setup.user = args.at(++i);
        } else if (arg == QLatin1String("--sync") || arg == QLatin1String("--sync-off")) {
            // Only one sync command per call; the same one given twice is refused too.
            if (!syncCommand.isEmpty())
                return usage(err);
            syncCommand = arg;
        } else if (arg == QLatin1String("--addressbook")) {
            if (i + 1 >= args.size()) {
                err << "velmarindo-mkdb: --addressbook braucht einen Namen.\n";
                return usage(err);
            }
            setup.addressBook = args.at(++i);
        } else if (arg == QLatin1String("--tasklist")) {
            if (i + 1 >= args.size()) {
                err << "velmarindo-mkdb: --tasklist braucht einen Namen.\n";
                return usage(err);
            }
            setup.taskList = args.at(++i);
        } else if (arg == QLatin1String("--no-tasks")) {
            setup.noTasks = true;
        } else if (arg == QLatin1String("--allow-deletes") ||
                   arg == QLatin1String("--restore-server") ||
                   arg == QLatin1String("--restore-here")) {
            // Repeating the same choice is harmless and accepted; two different ones contradict
            // each other.
            if (!choiceArg.isEmpty() && choiceArg != arg) {
                err << "velmarindo-mkdb: " << choiceArg << " und " << arg
                    << " schließen einander aus.\n";
                return usage(err);
            }
            choiceArg = arg;
            // All three flags are set from the one argument, so exactly one of them is true once a
            // choice was given.
            choice.allowDeletes = arg == QLatin1String("--allow-deletes");
            choice.restoreServer = arg == QLatin1String("--restore-server");
            choice.restoreHere = arg == QLatin1String("--restore-here");
        } else if (arg == QLatin1String("--allow-http")) {
            setup.allowHttp = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            usageText(out);
            return 0;
        } else if (arg == QLatin1String("--version")) {
            out << "velmarindo-mkdb " << VM_VERSION << "\n";
            return 0;
        } else if (arg.startsWith(QLatin1Char('-')) || !path.isEmpty()) {
            // Reached by an unknown option and also by a second path. A file whose name starts
            // with a dash must therefore be written with a folder, such as ./-neu.db.
            err << "velmarindo-mkdb: unbekanntes Argument „" << arg << "“.\n";
            return usage(err);
        } else {
            path = arg;
        }
    }
    if (!backupFile.isEmpty()) {
        if (demo != 0 || force || !importFile.isEmpty() || !exportFile.isEmpty() ||
            !syncCommand.isEmpty() || !setup.addressBook.isEmpty() || setup.allowHttp ||
            !setup.taskList.isEmpty() || setup.noTasks) {
            err << "velmarindo-mkdb: --backup verträgt sich nicht mit den anderen Angaben.\n";
            return usage(err);
        }
        // The default path is filled in separately by each mode that allows it, not once for all,
        // because making a new database must see whether a path was given.
        return backup(backupFile, path.isEmpty() ? defaultDatabase() : path, out, err);
    }
    if (!syncCommand.isEmpty()) {
        // Four kinds of conflict: options of the other modes; set-up options without --sync-setup,
        // as in "--sync-off --tasklist Haus"; a task list named together with --no-tasks; and a
        // choice about held-back deletions with anything but --sync.
        if (demo != 0 || force || !importFile.isEmpty() || !exportFile.isEmpty() ||
            ((!setup.addressBook.isEmpty() || setup.allowHttp || !setup.taskList.isEmpty() ||
              setup.noTasks) &&
             syncCommand != QLatin1String("--sync-setup")) ||
            (!setup.taskList.isEmpty() && setup.noTasks) ||
            (!choiceArg.isEmpty() && syncCommand != QLatin1String("--sync"))) {
            err << "velmarindo-mkdb: " << syncCommand
                << " verträgt sich nicht mit den anderen Angaben.\n";
            return usage(err);
        }
        if (path.isEmpty()) {
            path = defaultDatabase();
        }
        // Made absolute once, so that recorded() and the command it runs are given the same path.
        path = QFileInfo(path).absoluteFilePath();
        if (syncCommand == QLatin1String("--sync-setup")) {
            // The command runs as a callback and must write to the streams handed to it, o and e,
            // not to out and err directly. What recorded() returns becomes the exit code.
            return syncstatus::recorded(QStringLiteral("setup"), path, out, err,
                                        [&](QTextStream& o, QTextStream& e) {
                                            return dbtool::syncSetup(setup, path, o, e);
                                        });
        }
        if (syncCommand == QLatin1String("--sync")) {
            return syncstatus::recorded(QStringLiteral("sync"), path, out, err,
                                        [&](QTextStream& o, QTextStream& e) {
                                            return dbtool::syncOnce(path, choice, o, e);
                                        });
        }
        // Only --sync-off is left here: the loop stores no other values in syncCommand than the
        // three, and the two before have returned.
        return syncstatus::recorded(
            QStringLiteral("off"), path, out, err,
            [&](QTextStream& o, QTextStream& e) { return dbtool::syncOff(path, o, e); });
    }
    // No sync command was given at this point. Without this check, "--no-tasks neu.db" would
    // ignore the option and go on to make a new database.
    if (!setup.addressBook.isEmpty() || setup.allowHttp || !setup.taskList.isEmpty() ||
        setup.noTasks) {
        err << "velmarindo-mkdb: --addressbook, --tasklist, --no-tasks und --allow-http gehören "
               "zu --sync-setup.\n";
        return usage(err);
    }
    if (!choiceArg.isEmpty()) {
        err << "velmarindo-mkdb: " << choiceArg << " gehört zu --sync.\n";
        return usage(err);
    }
    if (!importFile.isEmpty() || !exportFile.isEmpty()) {
        // The loop let at most one of the two file names through, so below an empty importFile
        // means an export.
        if (demo != 0 || force) {
            err << "velmarindo-mkdb: --demo und --force gehören nicht zu --import und --export.\n";
            return usage(err);
        }
        if (path.isEmpty()) {
            path = defaultDatabase();
        }
        // For the messages only; import and export get the path itself.
        const QString database = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
        try {
            if (!importFile.isEmpty()) {
                const dbtool::ImportResult result = dbtool::importVcardFile(importFile, path);
                out << "Import in „" << database << "“: " << result.summary() << "\n";
            } else {
                // The count comes back only after the output has been committed, so the line below
                // never reports an export that broke off.
                const int count = dbtool::exportVcardFile(path, exportFile);
                // With the cards on the standard output the line must not go among them.
                const bool toStdout = exportFile == QLatin1String("-");
                (toStdout ? err : out)
                    << (toStdout ? QStringLiteral("Export auf die Standardausgabe")
                                 : "Export nach „" + QDir::toNativeSeparators(exportFile) + "“")
                    << ": " << count << (count == 1 ? " Kontakt" : " Kontakte")
                    << " geschrieben.\n";
            }
        } catch (const dbtool::Error& e) {
            // fromStdString() decodes UTF-8, which the umlauts in these German messages need.
            err << "velmarindo-mkdb: " << QString::fromStdString(e.what()) << "\n";
            return 1;
        } catch (const db::Error& e) {
            // The wording follows the mode. For an import the added sentence holds because
            // importVcardFile() rolls its transaction back before it passes the error on.
            err << "velmarindo-mkdb: Die Datenbank „" << database << "“ "
                << (importFile.isEmpty() ? "kann nicht gelesen werden"
                                         : "kann nicht geändert werden")
                << ": " << db::userReason(e)
                << (importFile.isEmpty() ? "" : " Es wurde nichts hinzugefügt.") << "\n";
            return 1;
        }
        return 0;
    }
    // Unlike the other modes, making a database has no default path: a call without arguments
    // shows the usage instead of aiming at the program's own database.
    if (path.isEmpty()) {
        return usage(err);
    }

    try {
        // Without --force the call passes Existing::Keep, so replacing a file has to be asked for
        // explicitly.
        dbtool::createDatabaseFile(path, demo,
                                   force ? dbtool::Existing::Replace : dbtool::Existing::Keep);
    } catch (const dbtool::Error& e) {
        err << "velmarindo-mkdb: " << QString::fromStdString(e.what()) << "\n";
        return 1;
    } catch (const db::Error& e) {
        // The engine's own message is English; the reason is read from the file system.
        err << "velmarindo-mkdb: Die Datenbank „" << QFileInfo(path).absoluteFilePath()
            << "“ kann nicht angelegt werden: " << createReason(e, path) << "\n";
        return 1;
    }
    out << "Datenbank angelegt: " << QFileInfo(path).absoluteFilePath() << " (" << demo
        << " Demo-Kontakte)\n";
    return 0;
}
