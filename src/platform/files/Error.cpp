/*
 * Turns failed file operations into German sentences and carries them as an exception.
 * systemReason maps an error number to a fixed text, writeRefusalReason looks at the file system
 * first and falls back to that table, and userReason replaces the reason of a caught Error when
 * the folder layout explains more. These probes run after the failure, so they describe the state
 * at that later moment. The error number is passed by value, so a probe that overwrites errno
 * cannot change it.
 */
#include "platform/files/Error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace files {

namespace {

// As the system checks the call itself: with the effective user and its capabilities.
bool mayWrite(const QString& path) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

bool readOnlyFileSystem(const QString& folder) {
    // A query that fails counts as not read-only, so the caller goes on to its other checks.
    struct statvfs info {};
    return ::statvfs(QFile::encodeName(folder).constData(), &info) == 0 &&
           (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace

// what() gets both parts as UTF-8, for example "a.txt: reason", or the reason alone when the path
// is empty. The separate fields let userReason arrange them differently.
Error::Error(const QString& path, const QString& reason)
    : std::runtime_error(
          (path.isEmpty() ? reason : path + QStringLiteral(": ") + reason).toStdString()),
      m_path(path),
      m_reason(reason) {}

QString userReason(const Error& error) {
    const QFileInfo target(error.path());
    const QFileInfo folder(target.path());
    QString why = error.reason();
    // Existence is tested first because isDir() is false for a missing folder too. A bare name
    // such as "a.txt" has "." as its folder, so it normally passes both folder checks.
    if (!folder.exists())
        why =
            QStringLiteral("Der Ordner \u201E%1\u201C ist nicht vorhanden.").arg(folder.filePath());
    else if (!folder.isDir())
        why = QStringLiteral("\u201E%1\u201C ist kein Ordner, sondern eine Datei.")
                  .arg(folder.filePath());
    else if (target.isDir())
        why = QStringLiteral("Unter dem Namen der Datei liegt ein Ordner.");
    return why + QStringLiteral("\n(") + error.path() + QLatin1Char(')');
}

QString systemReason(int code) {
    switch (code) {
        case ENOENT:
            return QStringLiteral("Die Datei oder ihr Ordner ist nicht vorhanden.");
        case EACCES:
            return QStringLiteral("Der Zugriff ist nicht erlaubt (fehlende Berechtigung).");
        case EPERM:
            return QStringLiteral("Das System lässt diesen Zugriff nicht zu.");
        case EROFS:
            return QStringLiteral("Das Dateisystem ist schreibgeschützt.");
        case ENOSPC:
            return QStringLiteral("Auf dem Datenträger ist kein Platz mehr frei.");
        case EDQUOT:
            return QStringLiteral("Der zugeteilte Speicherplatz ist aufgebraucht.");
        case EFBIG:
            return QStringLiteral("Die Datei wäre größer, als das System erlaubt.");
        case EIO:
            return QStringLiteral(
                "Beim Zugriff auf den Datenträger ist ein Ein-/Ausgabefehler "
                "aufgetreten.");
        case EISDIR:
            return QStringLiteral("Unter diesem Namen gibt es einen Ordner, keine Datei.");
        case ENOTDIR:
            return QStringLiteral("Ein Teil des Pfades ist kein Ordner.");
        case ENAMETOOLONG:
            return QStringLiteral("Der Name der Datei ist zu lang.");
        case ELOOP:
            return QStringLiteral("Der Pfad führt über zu viele Verknüpfungen.");
        case EMFILE:
        case ENFILE:
            return QStringLiteral("Es sind zu viele Dateien gleichzeitig geöffnet.");
        case EBUSY:
        case ETXTBSY:
            return QStringLiteral("Die Datei wird gerade vom System benutzt.");
        case EEXIST:
            return QStringLiteral("Die Datei ist bereits vorhanden.");
        case ENOMEM:
            return QStringLiteral("Es ist nicht genug Arbeitsspeicher frei.");
        case ENXIO:
        case ENODEV:
            return QStringLiteral("Das Gerät zu dieser Datei ist nicht vorhanden.");
        case EAGAIN:
            return QStringLiteral("Die Datei ist gerade nicht verfügbar.");
        // 0 would end up here as error number 0, so writeRefusalReason tests for it before
        // calling.
        default:
            return QStringLiteral("Das System meldet den Fehler Nummer %1.").arg(code);
    }
}

QString writeRefusalReason(const QString& path, int code) {
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    // This has to come first: on a read-only file system the access checks below fail as well and
    // would blame the file or folder instead.
    if (code == EROFS || (QFileInfo(folder).isDir() && readOnlyFileSystem(folder)))
        return systemReason(EROFS);
    if (target.exists() && !mayWrite(path))
        return QStringLiteral("Die Datei ist schreibgeschützt.");
    // Replacing a file needs write access to its folder, even when the file itself is writable. A
    // missing folder skips this check, so ENOENT gets its own text from systemReason.
    if (QFileInfo(folder).isDir() && !mayWrite(folder))
        return QStringLiteral(
            "Der Ordner der Datei ist schreibgeschützt: darin kann keine neue "
            "Datei angelegt werden.");
    if (code != 0)
        return systemReason(code);
    return QStringLiteral("Die Datei kann nicht geschrieben werden.");
}

}  // namespace files
