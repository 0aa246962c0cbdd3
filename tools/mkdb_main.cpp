// velmarindo-mkdb [--demo N] [--force] PATH: makes a new, ready contact database.

#include "DatabaseMaker.h"
#include "DemoContacts.h"
#include "platform/db/Error.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

int usage(QTextStream& err) {
    err << "Aufruf: velmarindo-mkdb [--demo N] [--force] PFAD\n"
           "Legt eine neue Kontaktdatenbank mit den Tabellen contacts und category und den\n"
           "Kategorien allgemein, Familie, Freunde, Arbeit und Verein an.\n"
           "  --demo N   zusätzlich N erfundene Kontakte zum Ausprobieren\n"
           "  --force    eine vorhandene Datei ersetzen (sonst bleibt sie unberührt)\n";
    err.flush();
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    int demo = 0;
    bool force = false;
    QString path;
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--demo")) {
            bool ok = false;
            demo = i + 1 < args.size() ? args.at(++i).toInt(&ok) : 0;
            if (!ok || demo < 0 || demo > dbtool::maxDemoContacts()) {
                err << "velmarindo-mkdb: --demo braucht eine Zahl von 0 bis "
                    << dbtool::maxDemoContacts() << ".\n";
                return usage(err);
            }
        } else if (arg == QLatin1String("--force")) {
            force = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            usage(err);
            return 0;
        } else if (arg.startsWith(QLatin1Char('-')) || !path.isEmpty()) {
            err << "velmarindo-mkdb: unbekanntes Argument „" << arg << "“.\n";
            return usage(err);
        } else {
            path = arg;
        }
    }
    if (path.isEmpty()) {
        return usage(err);
    }

    try {
        dbtool::createDatabaseFile(path, demo,
                                   force ? dbtool::Existing::Replace : dbtool::Existing::Keep);
    } catch (const dbtool::Error& e) {
        err << "velmarindo-mkdb: " << QString::fromStdString(e.what()) << "\n";
        return 1;
    } catch (const db::Error& e) {
        err << "velmarindo-mkdb: Die Datenbank „" << e.path()
            << "“ kann nicht angelegt werden: " << e.message() << "\n";
        return 1;
    }
    out << "Datenbank angelegt: " << QFileInfo(path).absoluteFilePath() << " (" << demo
        << " Demo-Kontakte)\n";
    return 0;
}
