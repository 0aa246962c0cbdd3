#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringView>

// The 8-bit code page of the text files: Windows-1252, the ANSI page of German systems.
namespace files {

// False when this Qt build cannot convert Windows-1252 (it needs ICU); every file
// operation then fails with an Error instead of writing something else.
bool codepageAvailable();
void requireCodepage(const QString& path);  // Error when not available

// Throws Error (with `path` as its file) when a character has no byte in the code page,
// so nothing is ever changed silently on the way to the file.
QByteArray encodeCodepage(const QString& text, const QString& path = QString());

QString decodeCodepage(QByteArrayView bytes);

// The conversion of one whole file: one encoder and one decoder for every piece, written
// into the caller's buffer, so a long file costs no allocation per line.
class CodepageEncoder {
public:
    CodepageEncoder();

    // Appends `text` in the code page to `out`. False when a character has no byte; `out`
    // is then as it was, and encodeCodepage() names the character.
    bool append(QStringView text, QByteArray& out);

private:
    QStringEncoder m_encoder;
    QStringDecoder m_decoder;
    QString m_check;
};

}  // namespace files
