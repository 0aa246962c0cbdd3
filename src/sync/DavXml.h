#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

// The WebDAV XML the client reads and writes: multistatus answers parsed into plain values,
// request bodies written. Answers with a document type definition are refused outright: no
// DAV server needs one, and it is where external entities and entity bombs live.
namespace sync::dav {

inline const QString kDav = QStringLiteral("DAV:");
inline const QString kCardDav = QStringLiteral("urn:ietf:params:xml:ns:carddav");
inline const QString kCalDav = QStringLiteral("urn:ietf:params:xml:ns:caldav");
inline const QString kCalendarServer = QStringLiteral("http://calendarserver.org/ns/");

// How deep an answer may nest its elements; no DAV answer needs a tenth of it, and a reader
// that follows any depth holds every open element in memory.
constexpr int kMaxDepth = 64;

// A property's name as one key: its namespace and local name.
QString key(const QString& ns, const QString& name);

// What a property held, flattened: enough for every property the client asks for.
struct Property {
    QString text;          // the character data inside, at any depth
    QStringList hrefs;     // the DAV:href elements inside
    QSet<QString> inside;  // the keys of every element inside, at any depth
    // The elements inside that carry attributes, in order: key, then name -> value.
    QList<std::pair<QString, QHash<QString, QString>>> attributes;
};

struct Response {
    QString href;    // as the server wrote it
    int status = 0;  // the response's own status (a removed member, a truncation), else 0
    QHash<QString, Property> props;  // from the propstats with a 2xx status only
    bool oversized = false;          // a text in it was over the bound and is left out
};

struct Multistatus {
    QList<Response> responses;
    QString syncToken;  // RFC 6578: the multistatus's own sync-token
    // When set, each response goes here as it is read instead of into `responses`: a listing
    // of every card is then never held whole (each response's properties are a hash table).
    std::function<void(Response&&)> each;
};

// Parses a 207 answer. A response with a text longer than `maxText` characters (a card) is
// kept without it, marked oversized. Returns an empty string on success, else a German reason
// (also for a DTD or elements nested deeper than kMaxDepth).
QString parseMultistatus(const QByteArray& body, qsizetype maxText, Multistatus* out);

// Whether an error answer's body is a DAV:error holding the element `name` of `ns`
// (a precondition such as DAV:valid-sync-token).
bool hasPrecondition(const QByteArray& body, const QString& ns, const QString& name);
// The key of the first element inside an error answer's DAV:error; empty if there is none.
QString preconditionOf(const QByteArray& body);

// "HTTP/1.1 404 Not Found" -> 404; 0 when it cannot be read.
int statusOfLine(const QString& line);

struct PropName {
    QString ns;
    QString name;
};

QByteArray propfind(const QList<PropName>& props);
QByteArray syncCollection(const QByteArray& token);
// `vcard4`: ask for the cards as text/vcard 4.0.
QByteArray multiget(const QStringList& hrefs, bool vcard4 = false);
// calendar-multiget (RFC 4791) asking for the objects' calendar-data.
QByteArray calendarMultiget(const QStringList& hrefs);
// Extended MKCOL (RFC 5689) of an address book with that display name.
QByteArray mkcolAddressBook(const QString& displayName);
// MKCALENDAR body: that display name, taking VTODO only.
QByteArray mkcalendarTasks(const QString& displayName);

}  // namespace sync::dav
