#pragma once

#include <QDateTime>
#include <QString>
#include <QTextStream>

#include <functional>

// The last result of the tool's sync commands, left in the data folder ("sync-status") for
// the running program, which tells it at its tray icon whoever ran the command. Qt Core only:
// the tool writes it, the program reads it.
namespace syncstatus {

struct Status {
    QDateTime time;   // when the command ended, UTC; invalid: no record
    QString command;  // "sync", "setup" or "off"
    int exitCode = -1;
    QString summary;  // the last line on standard output
    QString notice;   // the last line on standard error, without the tool's name

    bool isNull() const { return !time.isValid(); }
    bool operator==(const Status& other) const;
    bool operator!=(const Status& other) const { return !(*this == other); }
};

QString filePath(const QString& dataFolder);
// The record in the folder; a null Status when there is none or it cannot be read.
Status read(const QString& dataFolder);
// Replaces the record at once (a reader never sees half of it); false when it failed.
bool write(const QString& dataFolder, const Status& status);

// The last non-empty line of a command's output, without "velmarindo-mkdb: " in front.
QString lastLine(const QString& output);

// Runs one sync command with its output going where it always goes, and keeps its result
// in the folder of the database: a sync always, a set-up or an end of the sync when it
// worked (a failed one changed nothing the program would show).
int recorded(const QString& command, const QString& databasePath, QTextStream& out,
             QTextStream& err, const std::function<int(QTextStream&, QTextStream&)>& run);

}  // namespace syncstatus
