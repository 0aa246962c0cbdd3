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

int syncSetup(const SetupOptions& options, const QString& databasePath, QTextStream& out,
              QTextStream& err);
int syncOnce(const QString& databasePath, QTextStream& out, QTextStream& err);
int syncOff(const QString& databasePath, QTextStream& out, QTextStream& err);

// data/sync beside the database: whether the folder is set up for syncing.
QString syncFilePath(const QString& databasePath);

}  // namespace dbtool
