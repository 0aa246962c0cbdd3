#include "platform/files/Codepage.h"

#include "platform/files/Error.h"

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

CodepageEncoder::CodepageEncoder() : m_encoder(kCodepage), m_decoder(kCodepage) {}

bool CodepageEncoder::append(QStringView text, QByteArray& out) {
    const qsizetype start = out.size();
    const qsizetype n = text.size();
    // The code page's lower half is ASCII, so such text needs no converter.
    const char16_t* in = text.utf16();
    qsizetype ascii = 0;
    while (ascii < n && in[ascii] < 0x80) {
        ++ascii;
    }
    if (ascii == n) {
        out.resize(start + n);
        char* to = out.data() + start;
        for (qsizetype i = 0; i < n; ++i) {
            to[i] = char(in[i]);
        }
        return true;
    }
    if (!m_encoder.isValid() || !m_decoder.isValid()) {
        return false;
    }
    out.resize(start + m_encoder.requiredSpace(n));
    char* end = m_encoder.appendToBuffer(out.data() + start, text);
    out.resize(end - out.constData());
    // The encoder lets a lone surrogate pass as a substitute byte: the bytes must read back
    // as the very same text.
    const QByteArrayView bytes(out.constData() + start, out.size() - start);
    m_check.resize(m_decoder.requiredSpace(bytes.size()));
    const QChar* checked = m_decoder.appendToBuffer(m_check.data(), bytes);
    if (m_encoder.hasError() || QStringView(m_check.constData(), checked) != text) {
        // Its error state stays; a fresh one serves whatever this stream is used for next.
        m_encoder = QStringEncoder(kCodepage);
        m_decoder = QStringDecoder(kCodepage);
        out.resize(start);
        return false;
    }
    return true;
}

QString decodeCodepage(QByteArrayView bytes) {
    // The lower half is ASCII; the decoder is needed only past it.
    qsizetype ascii = 0;
    while (ascii < bytes.size() && uchar(bytes.at(ascii)) < 0x80) {
        ++ascii;
    }
    if (ascii == bytes.size()) {
        return QString::fromLatin1(bytes);
    }
    requireCodepage(QString());
    QStringDecoder decoder(kCodepage);
    return decoder.decode(bytes);
}

}  // namespace files
