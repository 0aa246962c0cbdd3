#include "contacts/store/clContact.h"

#include <QStringDecoder>

void clContact::setText(Text which, QStringView value) {
    const std::size_t i = std::size_t(which);
    const int start = i == 0 ? 0 : m_ends[i - 1];
    const int end = m_ends[i];
    // value may point into m_texts itself; build the new string before replacing.
    QString texts;
    texts.reserve(m_texts.size() - (end - start) + value.size());
    texts.append(QStringView(m_texts).left(start));
    texts.append(value);
    texts.append(QStringView(m_texts).mid(end));
    const int delta = int(value.size()) - (end - start);
    for (std::size_t k = i; k < m_ends.size(); ++k) {
        m_ends[k] += delta;
    }
    m_texts = std::move(texts);
}

QChar* clContact::decodeUtf8(QChar* out, QByteArrayView text) {
    // Most texts are short and ASCII: widening them by hand saves the decoder's per-call
    // cost. The decoder takes over at the first other byte; being stateless, it starts
    // there as it would have anyway. Starting inside a text, it must not take a U+FEFF
    // for a byte-order mark, and at a text's start neither: it is part of the name.
    qsizetype ascii = 0;
    while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) {
        out[ascii] = QChar(char16_t(text[ascii]));
        ++ascii;
    }
    out += ascii;
    if (ascii < text.size()) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                         QStringDecoder::Flag::ConvertInitialBom);
        out = decoder.appendToBuffer(out, text.sliced(ascii));
    }
    return out;
}

clContact clContact::fromUtf8(qint32 oid, const std::array<QByteArrayView, TextCount>& texts,
                              QByteArrayView categoryKey) {
    qsizetype bytes = categoryKey.size();
    for (const QByteArrayView& text : texts) {
        bytes += text.size();
    }
    clContact contact;
    contact.m_oid = oid;
    if (bytes == 0) {
        return contact;
    }
    // UTF-8 never takes fewer units than UTF-16, so the byte count bounds the result.
    QString decoded(bytes, Qt::Uninitialized);
    QChar* const begin = decoded.data();
    QChar* out = begin;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out = decodeUtf8(out, texts[i]);
        contact.m_ends[i] = int(out - begin);
    }
    out = decodeUtf8(out, categoryKey);
    contact.m_ends[TextCount] = int(out - begin);
    decoded.truncate(out - begin);
    contact.m_texts = std::move(decoded);
    return contact;
}
