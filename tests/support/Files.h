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

}  // namespace testing
