#include "contacts/rules/InternetActions.h"

#include "contacts/rules/FieldRules.h"

#include <QStringList>

namespace internet {

namespace {

bool onlyOf(const QString& text, QString (*keep)(const QString&)) {
    return keep(text).size() == text.size();
}

bool isAsciiAlnum(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Dot-separated labels of letters, digits and inner hyphens. Rules out paths ("..",
// "/x"), drive letters and a leading "-" that an opener could read as an option.
bool isHostName(const QString& host) {
    if (host.isEmpty())
        return false;
    const QStringList labels = host.split(QLatin1Char('.'));
    for (const QString& label : labels) {
        if (label.isEmpty() || !isAsciiAlnum(label.front()) || !isAsciiAlnum(label.back()))
            return false;
        for (QChar c : label)
            if (!isAsciiAlnum(c) && c != QLatin1Char('-'))
                return false;
    }
    return true;
}

bool isDigits(const QString& text) {
    return !text.isEmpty() && fieldrules::keepDigits(text) == text;
}

// "host[:port][/path]"; without a scheme the host needs a dot, so that a word or a
// relative path is not taken for a web address.
bool isHostAndPath(const QString& rest, bool needDot) {
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString authority = slash < 0 ? rest : rest.left(slash);
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? authority : authority.left(colon);
    if (needDot && !host.contains(QLatin1Char('.')))
        return false;
    if (colon < 0)
        return isHostName(host);
    return isHostName(host) && isDigits(authority.mid(colon + 1));
}

// "http://host[:port][/path]" or the same with https; the scheme in any letter case.
bool isWebAddress(const QString& text) {
    static const QString schemes[] = {QStringLiteral("http://"), QStringLiteral("https://")};
    for (const QString& scheme : schemes) {
        if (text.startsWith(scheme, Qt::CaseInsensitive))
            return isHostAndPath(text.mid(scheme.size()), false);
    }
    return false;
}

}  // namespace

QString mailValue(const QString& email) {
    if (!onlyOf(email, fieldrules::keepEmailChars) || email.count(QLatin1Char('@')) != 1)
        return QString();
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at == 0 || at == email.size() - 1)
        return QString();
    return QStringLiteral("mailto:") + email;
}

QString homepageValue(const QString& homepage) {
    if (homepage.isEmpty() || !onlyOf(homepage, fieldrules::keepUrlChars))
        return QString();
    // A bare host is handed over as typed; the shell opens it as a web address.
    if (isWebAddress(homepage) || isHostAndPath(homepage, true))
        return homepage;
    return QString();
}

QString messengerValue(const QString& icq, const QString& host) {
    if (!isDigits(icq))
        return QString();
    return QStringLiteral("http://") + host + QStringLiteral("/scripts/contact.dll?msgto=") + icq;
}

}  // namespace internet
