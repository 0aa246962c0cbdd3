#include "contacts/rules/InternetActions.h"

#include "contacts/rules/FieldRules.h"

#include <QRegularExpression>
#include <QUrl>

namespace internet {

namespace {

// Stored and pasted values are not bound to what can be typed, so a value is judged by
// what it is, not by the typing filters. Whitespace, control and format characters (a
// hidden line break, a right-to-left override) and backslashes never belong to an
// address; a leading "-" could be taken for an option by the program that opens it.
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

// A host name of labels (letters of any script, digits, inner hyphens) whose last label
// starts with a letter, as in "www.example.de" or "müller.de".
#define HOST_LABEL "[\\p{L}\\p{N}](?:[\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?"
#define DOTTED_HOST "(?:" HOST_LABEL "\\.)+\\p{L}(?:[\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?"
#define IPV4 "\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}"
#define PORT_AND_REST "(?::\\d{1,5})?(?:[/?#].*)?"

// Without a scheme the host needs a dot, so that a word or a relative path is not taken
// for a web address.
const QRegularExpression& bareHost() {
    static const QRegularExpression re(
        QStringLiteral("^(?:" DOTTED_HOST "|" IPV4 ")" PORT_AND_REST "$"));
    return re;
}

// With the scheme a single label ("localhost") or a bracketed IPv6 address is a host too.
const QRegularExpression& schemeAndHost() {
    static const QRegularExpression re(
        QStringLiteral("^https?://(?:" DOTTED_HOST "|" HOST_LABEL "|" IPV4
                       "|\\[[0-9A-Fa-f:.]+\\])" PORT_AND_REST "$"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// One address: the local part of the usual address characters that a mail link holds as
// they are, without "?", "&", "%", "#", "," or ";" that would add headers, recipients or
// encoded text to the message.
const QRegularExpression& mailAddress() {
    static const QRegularExpression re(
        QStringLiteral("^[A-Za-z0-9!$'*+/=_~][A-Za-z0-9!$'*+/=_~-]*(?:\\.[A-Za-z0-9!$'*+/=_~-]+)*"
                       "@" DOTTED_HOST "$"));
    return re;
}

#undef HOST_LABEL
#undef DOTTED_HOST
#undef IPV4
#undef PORT_AND_REST

// The whole value must also be a valid address to a strict parser (no stray "%", no
// characters an address cannot hold, a port in range).
bool parsesAsWebAddress(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty();
}

bool isDigits(const QString& text) {
    return !text.isEmpty() && fieldrules::keepDigits(text) == text;
}

}  // namespace

QString mailValue(const QString& email) {
    if (!isPlain(email) || !mailAddress().match(email).hasMatch())
        return QString();
    return QStringLiteral("mailto:") + email;
}

QString homepageValue(const QString& homepage) {
    if (!isPlain(homepage))
        return QString();
    // A bare host is handed over as stored; the shell opens it as an http address.
    if (bareHost().match(homepage).hasMatch())
        return parsesAsWebAddress(QStringLiteral("http://") + homepage) ? homepage : QString();
    if (schemeAndHost().match(homepage).hasMatch() && parsesAsWebAddress(homepage))
        return homepage;
    return QString();
}

QString messengerValue(const QString& icq, const QString& host) {
    if (!isDigits(icq))
        return QString();
    return QStringLiteral("http://") + host + QStringLiteral("/scripts/contact.dll?msgto=") + icq;
}

}  // namespace internet
