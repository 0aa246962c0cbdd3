#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

#include <memory>
#include <stdexcept>

class QIODevice;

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

// What a reader stepped over: how many, and the first few line numbers.
class LineList {
public:
    static constexpr int kKept = 5;
    void add(int line);
    int count() const { return m_count; }
    const QList<int>& first() const { return m_first; }  // at most kKept, in file order

private:
    int m_count = 0;
    QList<int> m_first;
};

struct Problems {
    LineList skippedLines;  // lines that are no property (or outside any card), left out
    LineList skippedCards;  // cards without their END (by the line of their BEGIN), left out
    // Cards with a line or a size over CardReader's limits (by the line of their BEGIN), left
    // out.
    LineList tooLargeCards;
    // Lines whose text is not in the character set they claim (CHARSET, or UTF-8 for 3.0
    // and 4.0), or that name an unknown one: read as Windows-1252, where every byte is a
    // character.
    LineList windows1252;
};

class CardReaderPrivate;

// Reads cards one at a time, from a whole file in memory or from a device read in blocks,
// in time linear in the input and holding one card at a time. Accepts LF, CR LF, CR CR LF
// or CR line ends; UTF-8 (a byte order mark only at the very start) or UTF-16 of either byte
// order, with or without a mark; folded lines (also within a multi-byte character); 2.1's
// bare parameters, CHARSET= and ENCODING=QUOTED-PRINTABLE with soft line breaks. A card's
// VERSION holds for all its lines wherever it stands. Text without CHARSET is UTF-8 when it
// is valid UTF-8, else in the character set the card's other lines name when valid there,
// else Windows-1252. Never throws on bad input: what cannot be read is left out and counted
// in problems(). Memory stays bounded whatever the input: a physical line over kMaxLineBytes
// or a card over kMaxCardBytes is dropped as it is read, and its card left out.
class CardReader {
public:
    static constexpr qsizetype kMaxLineBytes = qsizetype(16) << 20;
    static constexpr qsizetype kMaxCardBytes = qsizetype(64) << 20;

    explicit CardReader(const QByteArray& data);
    explicit CardReader(QIODevice* device);  // read from its current position; not owned
    ~CardReader();
    CardReader(const CardReader&) = delete;
    CardReader& operator=(const CardReader&) = delete;

    // Other limits than kMaxLineBytes and kMaxCardBytes (a test reaches them with little data).
    void setLimits(qsizetype maxLineBytes, qsizetype maxCardBytes);

    // The next complete card; false at the end of the input.
    bool next(Card& card);
    // The card next() gave last as the text it was read from: its logical lines unfolded, each
    // ending in LF, in the input's character sets (UTF-16 as UTF-8), lines that are no property
    // included. parse() reads the same card from it once it begins with BEGIN:VCARD, which it
    // lacks only after a card that had lost its END. Valid until the next call of next().
    QByteArrayView cardBytes() const;
    // Whether any BEGIN:VCARD was met so far: input without one holds no vCard at all.
    bool sawCard() const;
    const Problems& problems() const;
    // A read error of the device (empty when there was none).
    QString deviceError() const;

private:
    std::unique_ptr<CardReaderPrivate> d;
};

// Every card of a whole file or a single card in memory, read as CardReader reads them.
// Throws ParseError only when the data holds no vCard at all.
QList<Card> parse(const QByteArray& data, Problems* problems = nullptr);

// Every byte a character of Windows-1252 (the five it leaves undefined keep their code): how
// text is read that is not in the character set it should be in.
QString fromWindows1252(QByteArrayView bytes);
// The bytes as UTF-8: valid UTF-8 kept as it is, every byte that starts no valid character
// read as Windows-1252, as the reader reads a line that is not in its character set.
// `repaired` tells whether there was such a byte; without one the result shares `bytes`.
QByteArray repairedUtf8(const QByteArray& bytes, bool* repaired = nullptr);

// Splits at the separator where it is not escaped; the parts keep their escapes.
QStringList splitUnescaped(QStringView value, QChar separator);
// The same parts as views into the value, without a string each.
using PartViews = QVarLengthArray<QStringView, 8>;
PartViews splitUnescapedViews(QStringView value, QChar separator);
// \n and \N become LF; \\ \, \; \: and \" (as Gmail writes it) their character; any other
// backslash stays.
QString unescape(QStringView value);
QString unescape(const QString& value);  // shares the text when there is nothing to unescape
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
