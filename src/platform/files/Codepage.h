#pragma once

#include <QByteArray>
#include <QString>

// The 8-bit code page of the text files: Windows-1252, the ANSI page of German systems.
namespace files {

// False when this Qt build cannot convert Windows-1252 (it needs ICU); every file
// operation then fails with an Error instead of writing something else.
bool codepageAvailable();
void requireCodepage(const QString& path);  // Error when not available

// Throws Error (with `path` as its file) when a character has no byte in the code page,
// so nothing is ever changed silently on the way to the file.
QByteArray encodeCodepage(const QString& text, const QString& path = QString());

QString decodeCodepage(const QByteArray& bytes);

}  // namespace files
