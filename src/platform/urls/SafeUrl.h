#pragma once

#include <QString>
#include <QUrl>

// The one allow-list for values handed to the desktop's handlers: what the internet buttons
// offer and what the shell layer opens are decided here alone. Each returns an invalid QUrl
// for a value that is refused. Stored and pasted values are not bound to what can be typed,
// so a value is judged by what it is. Qt Core only.
namespace urls {

// An http or https address with a host, or a bare host name (optionally with a port, path,
// query or fragment) as an http address.
QUrl webAddress(const QString& text);
// "mailto:" with one plain address, its domain in ASCII form.
QUrl mailAddress(const QString& address);
// Either of the two; the mail address written as "mailto:" followed by it. Every other
// scheme (file:, javascript:, data:, …) is refused.
QUrl safeUrl(const QString& file);

}  // namespace urls
