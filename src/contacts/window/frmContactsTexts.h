#pragma once

// What the three source files of the contacts window share: the mode captions, the entry
// separator and the message texts.

#include "platform/db/Error.h"

#include <QChar>
#include <QString>
#include <QStringList>

namespace contactswindow {

inline const QChar kNoBreakSpace(0x00A0);

inline const QString kTitle = QStringLiteral("Kontaktverwaltung");

// The captions of lblNew, lblEdit and lblDelete, which carry the mode.
inline const QString kNew = QStringLiteral("Neu");
inline const QString kEdit = QStringLiteral("Bearbeiten");
inline const QString kDelete = QStringLiteral("Löschen");
inline const QString kAccept = QStringLiteral("Übernehmen");
inline const QString kCancel = QStringLiteral("Abbrechen");

// What a screen reader says with the first field when a mode begins.
inline const QString kNewModeNote =
    QStringLiteral("Neuer Kontakt: Übernehmen speichert ihn, Abbrechen oder Escape verwirft ihn");
inline const QString kEditModeNote = QStringLiteral(
    "Kontakt bearbeiten: Übernehmen speichert die Änderungen, Abbrechen oder Escape verwirft sie");

inline QString achtung() {
    return QStringLiteral("Achtung");
}

inline QString part(const QStringList& parts, int index) {
    return index < parts.size() ? parts.at(index) : QString();
}

// The message for a failed database step: what failed, the file and the reason.
QString failureText(const QString& what, const db::Error& error);

}  // namespace contactswindow
