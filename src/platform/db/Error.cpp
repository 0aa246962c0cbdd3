#include "platform/db/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace db {

static_assert(Error::Generic == SQLITE_ERROR && Error::Perm == SQLITE_PERM &&
              Error::Busy == SQLITE_BUSY && Error::Locked == SQLITE_LOCKED &&
              Error::NoMem == SQLITE_NOMEM && Error::ReadOnly == SQLITE_READONLY &&
              Error::IoErr == SQLITE_IOERR && Error::Corrupt == SQLITE_CORRUPT &&
              Error::Full == SQLITE_FULL && Error::CantOpen == SQLITE_CANTOPEN &&
              Error::Schema == SQLITE_SCHEMA && Error::Mismatch == SQLITE_MISMATCH &&
              Error::Misuse == SQLITE_MISUSE && Error::Range == SQLITE_RANGE &&
              Error::NotADatabase == SQLITE_NOTADB);

namespace {

// The name the engine reports missing, from its messages "no such table: x",
// "no such column: x" and "table t has no column named x" (stable across versions; the
// engine gives the name nowhere else).
QString missingName(const Error& error, bool& table) {
    if (error.code() != Error::Generic)
        return {};
    const QString& m = error.message();
    static const QLatin1String kTable("no such table: "), kColumn("no such column: "),
        kNamed(" has no column named ");
    if (m.startsWith(kTable)) {
        table = true;
        return m.mid(kTable.size()).trimmed();
    }
    table = false;
    if (m.startsWith(kColumn))
        return m.mid(kColumn.size()).trimmed();
    const qsizetype at = m.indexOf(kNamed);
    if (m.startsWith(QLatin1String("table ")) && at > 0)
        return m.mid(at + kNamed.size()).trimmed();
    return {};
}

// As the engine's own calls are checked: with the effective user and capabilities (the
// real ones, which QFileInfo asks about, may allow more).
bool allows(const QFileInfo& info, bool write) {
#ifdef Q_OS_UNIX
    return ::faccessat(AT_FDCWD, QFile::encodeName(info.filePath()).constData(),
                       write ? W_OK : R_OK, AT_EACCESS) == 0;
#else
    return write ? info.isWritable() : info.isReadable();
#endif
}

QString quoted(const QString& name) {
    return QStringLiteral("\u201E%1\u201C").arg(name);
}

// For a file the engine could not open or whose journal it could not make beside it.
QString cantOpenReason(const QString& path) {
    const QFileInfo target(path);
    const QFileInfo folder(target.path());
    if (!folder.exists())
        return QStringLiteral("Der Ordner %1 ist nicht vorhanden.")
            .arg(quoted(QDir::toNativeSeparators(folder.filePath())));
    if (!folder.isDir())
        return QStringLiteral("%1 ist kein Ordner, sondern eine Datei.")
            .arg(quoted(QDir::toNativeSeparators(folder.filePath())));
    if (target.isDir())
        return QStringLiteral("Unter dem Namen der Datei liegt ein Ordner.");
    if (!target.exists())
        return QStringLiteral("Die Datei ist nicht vorhanden.");
    if (!allows(target, false))
        return QStringLiteral("Die Datei darf nicht gelesen werden.");
    if (!allows(folder, true))
        return QStringLiteral("Der Ordner der Datei ist schreibgeschützt.");
    if (!allows(target, true))
        return QStringLiteral("Die Datei ist schreibgeschützt.");
    return QStringLiteral("Die Datei lässt sich nicht öffnen (Fehlercode %1).")
        .arg(Error::CantOpen);
}

}  // namespace

Error::Error(int code, const QString& message, const QString& path)
    : std::runtime_error(
          (path.isEmpty() ? message : message + QStringLiteral(" (") + path + QStringLiteral(")"))
              .toStdString()),
      m_code(code),
      m_message(message),
      m_path(path) {}

bool isMissingTableOrColumn(const Error& error) {
    bool table = false;
    return !missingName(error, table).isEmpty();
}

QString userReason(const Error& error) {
    bool table = false;
    const QString missing = missingName(error, table);
    if (!missing.isEmpty())
        return (table ? QStringLiteral("Die Tabelle %1 fehlt.")
                      : QStringLiteral("Die Spalte %1 fehlt."))
            .arg(quoted(missing));
    const QFileInfo file(error.path());
    switch (error.code()) {
        case Error::CantOpen:
            if (!error.path().isEmpty())
                return cantOpenReason(error.path());
            break;
        case Error::NotADatabase:
        case Error::Corrupt:
            return QStringLiteral("Die Datei ist keine Datenbank oder sie ist beschädigt.");
        case Error::Busy:
        case Error::Locked:
            return QStringLiteral("Die Datei wird gerade von einem anderen Programm benutzt.");
        case Error::ReadOnly:
            // The engine also says so when it cannot make its journal beside the file.
            if (file.exists() && allows(file, true) && !allows(QFileInfo(file.path()), true))
                return QStringLiteral("Der Ordner der Datei ist schreibgeschützt.");
            return QStringLiteral("Die Datei ist schreibgeschützt.");
        case Error::Full:
            return QStringLiteral("Auf dem Datenträger ist kein Platz mehr frei.");
        case Error::Perm:
            return QStringLiteral("Das System verweigert den Zugriff auf die Datei.");
        case Error::IoErr:
            // A file made read-only while open fails only as it is written.
            if (file.exists() && !allows(file, true))
                return QStringLiteral("Die Datei ist schreibgeschützt.");
            return QStringLiteral(
                       "Die Datei konnte nicht gelesen oder geschrieben werden "
                       "(Fehlercode %1).")
                .arg(error.code());
        case Error::NoMem:
            return QStringLiteral("Es ist nicht genug Arbeitsspeicher frei.");
        default:
            break;
    }
    return QStringLiteral("Die Datenbank meldet einen Fehler (Fehlercode %1).").arg(error.code());
}

}  // namespace db
