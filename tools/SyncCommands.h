#pragma once

#include <QString>
#include <QTextStream>

// The tool's sync commands. Each prints German lines and returns the exit code.
namespace dbtool {

struct SetupOptions {
    QString server;
    QString user;
    QString addressBook;  // --addressbook NAME: which one, where the server has several
    bool allowHttp = false;
};

// What --sync was told to do with deletions the guard holds back (the engine's SyncChoice;
// its header is not included here, as its namespace meets unistd.h's sync() in the tool).
struct SyncOptions {
    bool allowDeletes = false;   // --allow-deletes
    bool restoreServer = false;  // --restore-server
    bool restoreHere = false;    // --restore-here
};

int syncSetup(const SetupOptions& options, const QString& databasePath, QTextStream& out,
              QTextStream& err);
// Exit 0: the round did everything; 1: it failed; 3: it ended, but left something undone
// (deletions held back, cards refused or too large); the last line of `err` says what and
// what to do, the last of `out` is the summary.
int syncOnce(const QString& databasePath, const SyncOptions& options, QTextStream& out,
             QTextStream& err);
int syncOff(const QString& databasePath, QTextStream& out, QTextStream& err);

// data/sync beside the database: whether the folder is set up for syncing.
QString syncFilePath(const QString& databasePath);

}  // namespace dbtool
