#pragma once

#include <QString>

// What the internet page's arrow buttons hand to the desktop. Each returns "" when the
// field's text is nothing that is safe to open; the window then hands over nothing.
namespace internet {

// "mailto:" followed by the address, only when the field holds exactly one plain address.
QString mailValue(const QString& email);
// The homepage as stored, when it is an http(s) address with a host or a bare host name
// (with optional port, path, query and fragment).
QString homepageValue(const QString& homepage);
// The messenger's web address on `host` for the number, only for a number made of digits.
QString messengerValue(const QString& icq, const QString& host);

}  // namespace internet
