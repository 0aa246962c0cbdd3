#include "platform/urls/SafeUrl.h"

#include <QRegularExpression>

namespace urls {
namespace {

// Whitespace, control and format characters and backslashes never belong to an address
// we open; a backslash is how local and network paths of the old desktop were written, and
// a leading "-" could reach a handler as an option.
bool isPlain(const QString& s) {
    if (s.isEmpty() || s.front() == QLatin1Char('-'))
        return false;
    for (const QChar c : s) {
        if (c.isSpace() || c == QLatin1Char('\\') || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format)
            return false;
    }
    return true;
}

// Host name labels (letters of any script, digits, inner hyphens), the last one starting
// with a letter; without a scheme at least two of them, or a dotted IPv4 address; an
// optional port; then an optional path, query or fragment.
#define HOST_LABEL "[\\p{L}\\p{N}](?:[\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?"
#define DOTTED_HOST "(?:" HOST_LABEL "\\.)+\\p{L}(?:[\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?"
#define IPV4 "\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}"
#define PORT_AND_REST "(?::\\d{1,5})?(?:[/?#].*)?"

const QRegularExpression& bareHostPattern() {
    static const QRegularExpression re(
        QStringLiteral("^(?:" DOTTED_HOST "|" IPV4 ")" PORT_AND_REST "$"));
    return re;
}

const QRegularExpression& webAddressPattern() {
    static const QRegularExpression re(
        QStringLiteral("^https?://(?:" DOTTED_HOST "|" HOST_LABEL "|" IPV4
                       "|\\[[0-9A-Fa-f:.]+\\])" PORT_AND_REST "$"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// One plain address: no second recipient and no "?", "&", "%" or "#" that would add
// headers (subject, body, attachments) or encoded text to the new message.
const QRegularExpression& mailAddressPattern() {
    static const QRegularExpression re(
        QStringLiteral("^([A-Za-z0-9!$'*+/=_~][A-Za-z0-9!$'*+/=_~-]*(?:\\.[A-Za-z0-9!$'*+/=_~-]+)*)"
                       "@(" DOTTED_HOST ")$"));
    return re;
}

#undef HOST_LABEL
#undef DOTTED_HOST
#undef IPV4
#undef PORT_AND_REST

QUrl webUrl(const QString& text) {
    if (!webAddressPattern().match(text).hasMatch())
        return {};
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return {};
    return url;
}

// An internationalised domain goes to the mail program in its ASCII form, which every
// mail program reads.
QUrl mailUrl(const QString& address) {
    const QRegularExpressionMatch m = mailAddressPattern().match(address);
    if (!m.hasMatch())
        return {};
    const QByteArray domain = QUrl::toAce(m.captured(2), QUrl::AceTransitionalProcessing);
    if (domain.isEmpty())
        return {};
    const QUrl url(
        QStringLiteral("mailto:") + m.captured(1) + QLatin1Char('@') + QString::fromLatin1(domain),
        QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

}  // namespace

QUrl webAddress(const QString& text) {
    if (!isPlain(text))
        return {};
    // "example.de:8080" looks like a scheme followed by a number; it is a host and port.
    if (bareHostPattern().match(text).hasMatch())
        return webUrl(QStringLiteral("http://") + text);
    return webUrl(text);
}

QUrl mailAddress(const QString& address) {
    return isPlain(address) ? mailUrl(address) : QUrl();
}

QUrl safeUrl(const QString& file) {
    static const QRegularExpression mailto(QStringLiteral("^mailto:"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = mailto.match(file);
    return m.hasMatch() ? mailAddress(file.mid(m.capturedLength())) : webAddress(file);
}

}  // namespace urls
