#pragma once

#include <QString>

// Addresses the program hands to the desktop; kept here, in one place.
namespace addresses {

inline QString makerWebAddress() {
    return QStringLiteral("www.velmarindo.example");
}
inline QString makerEmailAddress() {
    return QStringLiteral("info@velmarindo.example");
}
// Host of the instant-messenger web endpoint ("/scripts/contact.dll?msgto=<number>").
inline QString messengerHost() {
    return QStringLiteral("messenger.example");
}

}  // namespace addresses
