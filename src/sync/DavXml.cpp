/*
 * Turns a server's WebDAV XML answers into plain values and writes the XML bodies of requests. An
 * answer passes through readable() and then screen(), and only then does a second reader walk it
 * from the root down through response, propstat and property. The helpers share that one reader:
 * each starts on the start tag of its element and, when nothing goes wrong, leaves it on the
 * matching end tag, so a caller's loop carries on with the next sibling. The two precondition
 * functions prepare an error body in the same way. Request bodies are all built through
 * document(), which sets up the prefixes.
 */
#include "sync/DavXml.h"

#include "contacts/vcard/Vcard.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <functional>

namespace sync::dav {

namespace {

const QString kDtdRefused = QStringLiteral(
    "Die Antwort des Servers enthält eine Dokumenttypdefinition (DTD) und wird "
    "nicht gelesen.");

// Compares the namespace URI and not the prefix, so <d:href> and <href xmlns="DAV:"> both match,
// whatever prefix the server picks.
bool is(const QXmlStreamReader& xml, const QString& ns, QStringView name) {
    return xml.namespaceUri() == ns && xml.name() == name;
}

// Line and error text come from the reader's present state, so pass the reader that failed.
QString unreadable(const QXmlStreamReader& xml) {
    return QStringLiteral("Die Antwort des Servers ist kein lesbares XML (Zeile %1: %2).")
        .arg(xml.lineNumber())
        .arg(xml.errorString());
}

const QString kTooDeep =
    QStringLiteral(
        "Die Antwort des Servers ist tiefer als %1 Ebenen verschachtelt und wird nicht gelesen.")
        .arg(kMaxDepth);

// The body as the reader can take it. A server stores a card as the client sent it, so one
// card's bytes that aren't UTF-8 end up inside an answer that says it is: those bytes are
// read as the vCard reader reads them, instead of failing the whole answer for one card.
// A body in another declared encoding (or UTF-16) is the reader's to decode.
QByteArray readable(const QByteArray& body) {
    // Besides the two byte order marks, a zero among the first two bytes shows UTF-16 without a
    // mark: '<' is 00 3C or 3C 00 there. Repairing such bytes as UTF-8 would destroy them. The
    // size test keeps body[1] in range.
    if (body.startsWith("\xFE\xFF") || body.startsWith("\xFF\xFE") ||
        (body.size() > 1 && (body[0] == '\0' || body[1] == '\0')))
        return body;
    if (body.startsWith("<?xml")) {
        const QByteArray head = body.left(256);
        static const QRegularExpression encoding(
            QStringLiteral("encoding\\s*=\\s*[\"']([^\"']*)[\"']"));
        // Only the text before "?>" is searched, so an "encoding=" further down has no effect. If
        // "?>" is not within the 256 bytes, indexOf() gives -1, qMax() makes it 0, nothing matches
        // and the body counts as UTF-8.
        const QRegularExpressionMatch m =
            encoding.match(QString::fromLatin1(head.left(qMax(head.indexOf("?>"), 0))));
        if (m.hasMatch() &&
            m.captured(1).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0 &&
            m.captured(1).compare(QLatin1String("UTF8"), Qt::CaseInsensitive) != 0)
            return body;
    }
    return vcard::repairedUtf8(body);
}

// Reads the whole body once, token by token, before anything is kept: refuses a DTD and
// nesting beyond kMaxDepth, which the reader would otherwise hold open element by element.
QString screen(const QByteArray& body) {
    // Broken XML ends this loop as well, so an empty result means that no DTD and no excess depth
    // was met, not that the body is well formed.
    QXmlStreamReader xml(body);
    int depth = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                // The root counts as level 1: with a bound of 64, the 64th open element still
                // passes and the 65th is refused. Siblings don't add up, since each end tag takes
                // one off.
                if (++depth > kMaxDepth)
                    return kTooDeep;
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            case QXmlStreamReader::DTD:
                return kDtdRefused;
            default:
                break;
        }
    }
    return {};
}

// Reads one property element (the reader stands on its start) up to its end. A text over
// `maxText` marks the response oversized and is dropped.
bool readProperty(QXmlStreamReader& xml, qsizetype maxText, Property* prop, bool* oversized,
                  QString* error) {
    // Starts at 1 because the property's own start tag has already been read; its end tag brings
    // the depth to 0 and ends the loop. Hence `inside` and `attributes` cover the elements within
    // the property, not the property element itself.
    int depth = 1;
    int hrefDepth = 0;  // inside a DAV:href: the depth where it began
    QString href;
    while (depth > 0 && !xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                ++depth;
                prop->inside.insert(key(xml.namespaceUri().toString(), xml.name().toString()));
                if (!xml.attributes().isEmpty()) {
                    QHash<QString, QString> values;
                    for (const QXmlStreamAttribute& a : xml.attributes())
                        values.insert(a.name().toString(), a.value().toString());
                    prop->attributes.append(
                        {key(xml.namespaceUri().toString(), xml.name().toString()), values});
                }
                // Taken after ++depth, so an href directly inside the property begins at 2. The
                // end tag is compared before --depth, when the depth is 2 again; swapping either
                // order would break the match. An href nested in another doesn't start a new one.
                if (hrefDepth == 0 && is(xml, kDav, u"href")) {
                    hrefDepth = depth;
                    href.clear();
                }
                break;
            case QXmlStreamReader::EndElement:
                if (hrefDepth == depth) {
                    prop->hrefs << href.trimmed();
                    hrefDepth = 0;
                }
                --depth;
                break;
            case QXmlStreamReader::Characters:
                // The flag belongs to the whole response, so once it is set, the text of later
                // properties in that response is skipped too. Tags are still counted, which keeps
                // the reader in step.
                if (*oversized)
                    break;
                // One text may arrive as several Characters tokens, so it is appended, not
                // assigned.
                prop->text += xml.text();
                if (hrefDepth)
                    href += xml.text();
                // Checked after each piece, so at most the bound plus one piece is held. A text of
                // exactly `maxText` is kept.
                if (prop->text.size() > maxText) {
                    *oversized = true;
                    prop->text.clear();
                    prop->text.squeeze();
                }
                break;
            case QXmlStreamReader::DTD:
                *error = kDtdRefused;
                return false;
            default:
                break;
        }
    }
    return !xml.hasError();
}

// Reads a DAV:propstat: its properties count only with a 2xx status, which may come last.
bool readPropstat(QXmlStreamReader& xml, qsizetype maxText, Response* response, QString* error) {
    // Collected apart from the response, because whether they count is known only once the whole
    // propstat has been read.
    QHash<QString, Property> props;
    int status = 0;
    while (xml.readNextStartElement()) {
        if (is(xml, kDav, u"prop")) {
            while (xml.readNextStartElement()) {
                Property prop;
                const QString name = key(xml.namespaceUri().toString(), xml.name().toString());
                if (!readProperty(xml, maxText, &prop, &response->oversized, error))
                    return false;
                props.insert(name, prop);
            }
        } else if (is(xml, kDav, u"status")) {
            status = statusOfLine(xml.readElementText(QXmlStreamReader::SkipChildElements));
        } else {
            xml.skipCurrentElement();
        }
    }
    // A propstat with 404 for properties the server lacks is dropped here, while its neighbour
    // with 200 is merged in. A missing or unreadable status is 0 and drops the properties too. A
    // name already present from an earlier propstat is replaced.
    if (status >= 200 && status < 300)
        response->props.insert(props);
    return true;
}

bool readResponse(QXmlStreamReader& xml, qsizetype maxText, Response* response, QString* error) {
    while (xml.readNextStartElement()) {
        // The first href that isn't empty names the response; later ones fall through to
        // skipCurrentElement().
        if (is(xml, kDav, u"href") && response->href.isEmpty()) {
            response->href = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (is(xml, kDav, u"status")) {
            // This status stands directly in the response, as for a removed member reported with
            // 404 and no propstat. The status inside a propstat never lands here.
            response->status =
                statusOfLine(xml.readElementText(QXmlStreamReader::SkipChildElements));
        } else if (is(xml, kDav, u"propstat")) {
            if (!readPropstat(xml, maxText, response, error))
                return false;
        } else {
            xml.skipCurrentElement();
        }
    }
    return true;
}

// Advances to the root element; false (with the reason) on a DTD or broken XML.
bool toRoot(QXmlStreamReader& xml, QString* error) {
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::DTD:
                *error = kDtdRefused;
                return false;
            default:
                break;
        }
    }
    *error = xml.hasError() ? unreadable(xml) : QStringLiteral("Die Antwort des Servers ist leer.");
    return false;
}

// Namespaces written before the root element are declared on it, so every element inside can use
// D, C or CAL without declaring it again. `body` runs before this function returns, which is why
// the callers' lambdas may capture by reference.
QByteArray document(const std::function<void(QXmlStreamWriter&)>& body, bool calendar = false) {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.writeStartDocument();
    xml.writeNamespace(kDav, QStringLiteral("D"));
    xml.writeNamespace(kCardDav, QStringLiteral("C"));
    if (calendar)
        xml.writeNamespace(kCalDav, QStringLiteral("CAL"));
    body(xml);
    xml.writeEndDocument();
    return out;
}

}  // namespace

// An element name can't contain a space, so the last space always parts the two: "DAV:" and
// "getetag" give "DAV: getetag". Lookups in Property and Response need keys built the same way.
QString key(const QString& ns, const QString& name) {
    return ns + QLatin1Char(' ') + name;
}

// The reason phrase is optional: "HTTP/1.1 200" gives 200. "200 OK" gives 0, as the first part
// must start with "HTTP/".
int statusOfLine(const QString& line) {
    const QStringList parts = line.simplified().split(QLatin1Char(' '));
    if (parts.size() < 2 || !parts[0].startsWith(QLatin1String("HTTP/")))
        return 0;
    bool ok = false;
    const int status = parts[1].toInt(&ok);
    return ok ? status : 0;
}

// `out` is not cleared first, and responses are stored or handed to `each` as they are read. When
// a reason is returned, those before the fault have already been delivered.
QString parseMultistatus(const QByteArray& answer, qsizetype maxText, Multistatus* out) {
    const QByteArray body = readable(answer);
    QString error = screen(body);
    if (!error.isEmpty())
        return error;
    QXmlStreamReader xml(body);
    if (!toRoot(xml, &error))
        return error;
    if (!is(xml, kDav, u"multistatus"))
        return QStringLiteral("Die Antwort des Servers ist keine WebDAV-Antwort (<%1>).")
            .arg(xml.name());
    while (xml.readNextStartElement()) {
        if (is(xml, kDav, u"response")) {
            Response response;
            if (!readResponse(xml, maxText, &response, &error))
                return error;
            if (out->each)
                out->each(std::move(response));
            else
                out->responses << response;
        } else if (is(xml, kDav, u"sync-token")) {
            // The token may stand before or after the responses, so a callback in `each` can't
            // count on it being set yet.
            out->syncToken = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else {
            xml.skipCurrentElement();
        }
    }
    // Trailing content is read too, so that a DTD or an error after the root is seen.
    while (!xml.atEnd()) xml.readNext();
    // readNextStartElement() returns false for an end tag and for an error alike, so an error that
    // merely ended one of those loops is noticed here.
    if (xml.hasError())
        return unreadable(xml);
    return {};
}

// Looks only at direct children of DAV:error; each one that doesn't match is skipped with its
// contents. An empty body, an HTML page or a refused document gives false, so callers can pass
// whatever body came with the error.
bool hasPrecondition(const QByteArray& answer, const QString& ns, const QString& name) {
    const QByteArray body = readable(answer);
    QXmlStreamReader xml(body);
    QString error;
    if (!screen(body).isEmpty() || !toRoot(xml, &error) || !is(xml, kDav, u"error"))
        return false;
    while (xml.readNextStartElement()) {
        if (is(xml, ns, name))
            return true;
        xml.skipCurrentElement();
    }
    return false;
}

QString preconditionOf(const QByteArray& answer) {
    const QByteArray body = readable(answer);
    QXmlStreamReader xml(body);
    QString error;
    if (!screen(body).isEmpty() || !toRoot(xml, &error) || !is(xml, kDav, u"error"))
        return {};
    // Returns at the first child, in key() form such as "DAV: valid-sync-token"; what follows it
    // is not looked at.
    if (xml.readNextStartElement())
        return key(xml.namespaceUri().toString(), xml.name().toString());
    return {};
}

QByteArray propfind(const QList<PropName>& props) {
    return document([&](QXmlStreamWriter& xml) {
        xml.writeStartElement(kDav, QStringLiteral("propfind"));
        xml.writeStartElement(kDav, QStringLiteral("prop"));
        // A namespace that document() has not declared, such as kCalendarServer, gets a
        // declaration and a prefix from the writer itself.
        for (const PropName& p : props) xml.writeEmptyElement(p.ns, p.name);
        xml.writeEndElement();
        xml.writeEndElement();
    });
}

// An empty token still writes the sync-token element, which asks for the initial sync. Level 1
// covers direct members only. Just the ETags are requested, so the cards themselves have to be
// fetched with multiget().
QByteArray syncCollection(const QByteArray& token) {
    return document([&](QXmlStreamWriter& xml) {
        xml.writeStartElement(kDav, QStringLiteral("sync-collection"));
        xml.writeTextElement(kDav, QStringLiteral("sync-token"), QString::fromUtf8(token));
        xml.writeTextElement(kDav, QStringLiteral("sync-level"), QStringLiteral("1"));
        xml.writeStartElement(kDav, QStringLiteral("prop"));
        xml.writeEmptyElement(kDav, QStringLiteral("getetag"));
        xml.writeEndElement();
        xml.writeEndElement();
    });
}

QByteArray multiget(const QStringList& hrefs, bool vcard4) {
    return document([&](QXmlStreamWriter& xml) {
        xml.writeStartElement(kCardDav, QStringLiteral("addressbook-multiget"));
        xml.writeStartElement(kDav, QStringLiteral("prop"));
        xml.writeEmptyElement(kDav, QStringLiteral("getetag"));
        xml.writeEmptyElement(kCardDav, QStringLiteral("address-data"));
        // The writer keeps an empty element's tag open until the next write, so these attributes
        // land on address-data. Anything written in between would close the tag. Without `vcard4`
        // the request names no version.
        if (vcard4) {
            xml.writeAttribute(QStringLiteral("content-type"), QStringLiteral("text/vcard"));
            xml.writeAttribute(QStringLiteral("version"), QStringLiteral("4.0"));
        }
        xml.writeEndElement();
        // Hrefs are escaped for XML only ('&' becomes "&amp;"); percent-encoding has to be in
        // place already.
        for (const QString& href : hrefs) xml.writeTextElement(kDav, QStringLiteral("href"), href);
        xml.writeEndElement();
    });
}

// Built like multiget(), but with the calendar flag set so that the root and calendar-data get the
// CAL prefix.
QByteArray calendarMultiget(const QStringList& hrefs) {
    return document(
        [&](QXmlStreamWriter& xml) {
            xml.writeStartElement(kCalDav, QStringLiteral("calendar-multiget"));
            xml.writeStartElement(kDav, QStringLiteral("prop"));
            xml.writeEmptyElement(kDav, QStringLiteral("getetag"));
            xml.writeEmptyElement(kCalDav, QStringLiteral("calendar-data"));
            xml.writeEndElement();
            for (const QString& href : hrefs)
                xml.writeTextElement(kDav, QStringLiteral("href"), href);
            xml.writeEndElement();
        },
        true);
}

QByteArray mkcalendarTasks(const QString& displayName) {
    return document(
        [&](QXmlStreamWriter& xml) {
            xml.writeStartElement(kCalDav, QStringLiteral("mkcalendar"));
            xml.writeStartElement(kDav, QStringLiteral("set"));
            xml.writeStartElement(kDav, QStringLiteral("prop"));
            xml.writeTextElement(kDav, QStringLiteral("displayname"), displayName);
            xml.writeStartElement(kCalDav, QStringLiteral("supported-calendar-component-set"));
            xml.writeEmptyElement(kCalDav, QStringLiteral("comp"));
            // Belongs to the comp element just above and must directly follow it, as with the
            // attributes in multiget().
            xml.writeAttribute(QStringLiteral("name"), QStringLiteral("VTODO"));
            xml.writeEndElement();
            xml.writeEndElement();
            xml.writeEndElement();
            xml.writeEndElement();
        },
        true);
}

QByteArray mkcolAddressBook(const QString& displayName) {
    return document([&](QXmlStreamWriter& xml) {
        xml.writeStartElement(kDav, QStringLiteral("mkcol"));
        xml.writeStartElement(kDav, QStringLiteral("set"));
        xml.writeStartElement(kDav, QStringLiteral("prop"));
        // Both types are needed: collection alone would ask for a plain folder, and addressbook is
        // what makes it hold cards.
        xml.writeStartElement(kDav, QStringLiteral("resourcetype"));
        xml.writeEmptyElement(kDav, QStringLiteral("collection"));
        xml.writeEmptyElement(kCardDav, QStringLiteral("addressbook"));
        xml.writeEndElement();
        xml.writeTextElement(kDav, QStringLiteral("displayname"), displayName);
        xml.writeEndElement();
        xml.writeEndElement();
        xml.writeEndElement();
    });
}

}  // namespace sync::dav
