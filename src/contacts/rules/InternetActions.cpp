#include "contacts/rules/InternetActions.h"

#include "contacts/rules/FieldRules.h"
#include "platform/urls/SafeUrl.h"

namespace internet {

namespace {

bool isDigits(const QString& text) {
    return !text.isEmpty() && fieldrules::keepDigits(text) == text;
}

}  // namespace

// The values are handed over as stored; the shell layer opens them by the same allow-list.
QString mailValue(const QString& email) {
    return urls::mailAddress(email).isValid() ? QStringLiteral("mailto:") + email : QString();
}

QString homepageValue(const QString& homepage) {
    return urls::webAddress(homepage).isValid() ? homepage : QString();
}

QString messengerValue(const QString& icq, const QString& host) {
    if (!isDigits(icq))
        return QString();
    return QStringLiteral("http://") + host + QStringLiteral("/scripts/contact.dll?msgto=") + icq;
}

}  // namespace internet
