#pragma once

#include <QByteArray>
#include <QString>

// Files as the tests prepare and check them.
namespace testing {

// Reads a whole file; "<unreadable>" when it cannot be read, so that a missing file never
// passes for an empty one.
QByteArray readBytes(const QString& path);
// Writes a whole file; the test fails when it cannot.
void writeBytes(const QString& path, const QByteArray& bytes);

// The first phrase of the system's or Qt's English error texts found in a message meant for
// the user (the path named in it aside), empty when there is none.
QString englishSystemText(const QString& message, const QString& path = QString());

}  // namespace testing
