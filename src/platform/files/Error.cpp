#include "platform/files/Error.h"

#include <QFileInfo>

namespace files {

Error::Error(const QString& path, const QString& reason)
    : std::runtime_error(
          (path.isEmpty() ? reason : path + QStringLiteral(": ") + reason).toStdString()),
      m_path(path),
      m_reason(reason) {}

QString userReason(const Error& error) {
    const QFileInfo target(error.path());
    const QFileInfo folder(target.path());
    QString why = error.reason();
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

}  // namespace files
