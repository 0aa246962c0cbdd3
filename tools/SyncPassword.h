#pragma once

#include <QString>

// Where the sync's password lives: the desktop's secret store, else a file beside the data
// that only its owner may read. Never in the sync file, the database or a command line.
namespace dbtool {

enum class PasswordPlace { SecretStore, File };

// Reads one line without echo from a terminal, or as it comes from standard input.
QString readPassword(const QString& prompt);

// The key in the secret store: the data folder, the user and the server, so that two data
// folders or two accounts never share one entry.
QString secretKey(const QString& dataFolder, const QString& user, const QString& server);

// Where storePassword put it: the desktop's secret store wherever the session bus has one
// (opened through its own prompt when locked or new), the file only where there is none.
// Throws dbtool::Error, with the store's own reason, when the place does not take it.
PasswordPlace storePassword(const QString& dataFolder, const QString& key, const QString& password);
// The stored password; empty when there is none. Throws dbtool::Error, with the store's
// own reason, when the store has it but does not give it.
QString storedPassword(const QString& dataFolder, const QString& key);
void removePassword(const QString& dataFolder, const QString& key);

QString passwordFilePath(const QString& dataFolder);

}  // namespace dbtool
