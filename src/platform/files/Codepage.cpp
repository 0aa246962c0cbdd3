#include "platform/files/Codepage.h"

#include "platform/files/Error.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace files {

namespace {

const char* const kCodepage = "windows-1252";

// The encoder flags most characters it cannot hold, but not all (a lone surrogate passes
// as a substitute byte), so the bytes must also read back as the very same text.
bool encodesExactly(const QString& text, QByteArray* out) {
    QStringEncoder encoder(kCodepage);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) {
        return false;
    }
    QStringDecoder decoder(kCodepage);
    if (QString(decoder.decode(bytes)) != text) {
        return false;
    }
    if (out) {
        *out = std::move(bytes);
    }
    return true;
}

}  // namespace

void requireCodepage(const QString& path) {
    if (!codepageAvailable()) {
        throw Error(path, QStringLiteral("Die Zeichenkodierung Windows-1252 steht nicht zur "
                                         "Verfügung."));
    }
}

bool codepageAvailable() {
    static const bool available =
        QStringEncoder(kCodepage).isValid() && QStringDecoder(kCodepage).isValid();
    return available;
}

QByteArray encodeCodepage(const QString& text, const QString& path) {
    requireCodepage(path);
    QByteArray bytes;
    if (encodesExactly(text, &bytes)) {
        return bytes;
    }
    // Name the first character that has no byte, so the reason is of use to a person.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const QString one = text.mid(i, pair ? 2 : 1);
        if (!encodesExactly(one, nullptr)) {
            const char32_t code =
                pair ? QChar::surrogateToUcs4(one.at(0), one.at(1)) : char32_t(one.at(0).unicode());
            const QString hex =
                QStringLiteral("%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper();
            throw Error(path, QStringLiteral("Das Zeichen \u201E%1\u201C (U+%2) kann in "
                                             "Windows-1252 nicht gespeichert werden.")
                                  .arg(one, hex));
        }
        if (pair) {
            ++i;
        }
    }
    throw Error(path, QStringLiteral("Der Text kann in Windows-1252 nicht gespeichert werden."));
}

QString decodeCodepage(const QByteArray& bytes) {
    requireCodepage(QString());
    QStringDecoder decoder(kCodepage);
    return decoder.decode(bytes);
}

}  // namespace files
