#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <stdexcept>

// vCard files (versions 2.1, 3.0 and 4.0) as the common address books write them, read into
// properties and written as 4.0. Knows nothing of contacts or the database.
namespace vcard {

// A file that cannot be read as vCards: a German reason and the 1-based line it concerns.
class ParseError : public std::runtime_error {
public:
    ParseError(int line, const QString& reason);
    int line() const noexcept { return m_line; }
    const QString& reason() const noexcept { return m_reason; }

private:
    int m_line;
    QString m_reason;
};

struct Parameter {
    QString name;  // upper case; a bare 2.1 parameter ("TEL;CELL") is a TYPE
    QStringList values;
};

struct Property {
    int line = 0;  // where the property begins in the file
    QString group;
    QString name;  // upper case
    QList<Parameter> parameters;
    // Quoted-printable and the character set already decoded; the text escapes (\n, \, ...)
    // are still in place, since only the property knows where its separators are.
    QString value;

    QStringList parameterValues(const QString& name) const;
    // A TYPE value, letter case ignored.
    bool hasType(const QString& type) const;
    // 1 (most preferred) to 100; TYPE=pref counts as 1, no preference as 100.
    int preference() const;
    // The whole value unescaped.
    QString text() const;
    // The value split at unescaped ';' (N, ADR, ORG), each part still escaped.
    QStringList components() const;
};

struct Card {
    int line = 0;  // of BEGIN:VCARD
    QString version;
    QList<Property> properties;

    QList<const Property*> all(const QString& name) const;
};

// Reads every card of a file. Accepts LF, CR LF or CR line ends, a UTF-8 or UTF-16 byte order
// mark, folded lines (also within a multi-byte character), 2.1's bare parameters, CHARSET= and
// ENCODING=QUOTED-PRINTABLE with soft line breaks. Text without CHARSET must be UTF-8; a 2.1
// card may also be Windows-1252, as old phones wrote it. Throws ParseError.
QList<Card> parse(const QByteArray& data);

// Splits at the separator where it is not escaped; the parts keep their escapes.
QStringList splitUnescaped(QStringView value, QChar separator);
// \n and \N become LF; \\ \, \; \: their character; any other backslash stays.
QString unescape(QStringView value);
// Escapes \ , ; and turns CR LF, CR and LF into \n.
QString escape(const QString& text);

// One logical line as UTF-8 with CR LF, folded so that no line exceeds 75 octets (the blank
// that starts a continuation counts) and no UTF-8 character is split.
QByteArray foldedLine(const QString& line);

// Writes logical lines folded as foldedLine() does straight into one buffer, piece by piece,
// so that a whole file can be written without a copy per line. Every piece must be valid
// UTF-8 (a fold goes only before the first byte of a character). The buffer holds what was
// written once the writer is gone.
class LineWriter {
public:
    explicit LineWriter(QByteArray& out);
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // The text as it stands.
    void text(QByteArrayView utf8);
    // The text escaped as escape() does it.
    void escaped(QByteArrayView utf8);
    // Ends the logical line with CR LF.
    void end();

private:
    // Room for n more bytes at m_next.
    void room(qsizetype n);

    QByteArray& m_out;
    char* m_next;          // where the next byte goes; the buffer's size runs ahead
    qsizetype m_used = 0;  // octets on the current physical line
};

}  // namespace vcard
