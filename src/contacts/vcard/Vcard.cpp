#include "Vcard.h"

#include <QStringDecoder>

#include <array>
#include <cstring>

namespace vcard {

ParseError::ParseError(int line, const QString& reason)
    : std::runtime_error(QStringLiteral("Zeile %1: %2").arg(line).arg(reason).toStdString()),
      m_line(line),
      m_reason(reason) {}

QStringList Property::parameterValues(const QString& wanted) const {
    QStringList values;
    for (const Parameter& p : parameters) {
        if (p.name == wanted) {
            values += p.values;
        }
    }
    return values;
}

bool Property::hasType(const QString& type) const {
    for (const QString& v : parameterValues(QStringLiteral("TYPE"))) {
        if (v.compare(type, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

int Property::preference() const {
    const QStringList pref = parameterValues(QStringLiteral("PREF"));
    if (!pref.isEmpty()) {
        bool ok = false;
        const int n = pref.first().toInt(&ok);
        if (ok && n >= 1 && n <= 100) {
            return n;
        }
    }
    return hasType(QStringLiteral("pref")) ? 1 : 100;
}

QString Property::text() const {
    return unescape(value);
}

QStringList Property::components() const {
    return splitUnescaped(value, QLatin1Char(';'));
}

QList<const Property*> Card::all(const QString& name) const {
    QList<const Property*> found;
    for (const Property& p : properties) {
        if (p.name == name) {
            found += &p;
        }
    }
    return found;
}

QStringList splitUnescaped(QStringView value, QChar separator) {
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            current += c;
            current += value.at(++i);
        } else if (c == separator) {
            parts += current;
            current.clear();
        } else {
            current += c;
        }
    }
    parts += current;
    return parts;
}

QString unescape(QStringView value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(i + 1);
        switch (next.unicode()) {
            case u'n':
            case u'N':
                out += QLatin1Char('\n');
                ++i;
                break;
            case u'\\':
            case u',':
            case u';':
            case u':':
                out += next;
                ++i;
                break;
            default:
                // Not an escape (a Windows path in a 2.1 note, say): keep it as written.
                out += c;
        }
    }
    return out;
}

QString escape(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
            case u'\\':
                out += QLatin1String("\\\\");
                break;
            case u',':
                out += QLatin1String("\\,");
                break;
            case u';':
                out += QLatin1String("\\;");
                break;
            case u'\r':
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
                    ++i;
                }
                out += QLatin1String("\\n");
                break;
            case u'\n':
                out += QLatin1String("\\n");
                break;
            default:
                out += c;
        }
    }
    return out;
}

QByteArray foldedLine(const QString& line) {
    const QByteArray utf8 = line.toUtf8();
    QByteArray out;
    {
        LineWriter writer(out);
        writer.text(utf8);
        writer.end();
    }
    return out;
}

LineWriter::LineWriter(QByteArray& out) : m_out(out), m_next(out.data() + out.size()) {}

LineWriter::~LineWriter() {
    m_out.resize(m_next - m_out.constData());
}

void LineWriter::room(qsizetype n) {
    const qsizetype written = m_next - m_out.constData();
    if (m_out.size() - written >= n) {
        return;
    }
    // Growing the size within the capacity costs nothing; beyond, the array grows by half.
    m_out.resize(std::max(written + n, std::min(m_out.capacity(), written + 4096)));
    m_next = m_out.data() + written;
}

void LineWriter::text(QByteArrayView utf8) {
    constexpr qsizetype kMaxOctets = 75;
    const char* p = utf8.data();
    qsizetype n = utf8.size();
    room(n + (n / (kMaxOctets - 4) + 1) * 3);
    while (n > kMaxOctets - m_used) {
        qsizetype cut = kMaxOctets - m_used;
        // Back to the first byte of the character that would be split.
        while (cut > 0 && (uchar(p[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        if (cut == 0 && m_used <= 1) {
            cut = kMaxOctets - m_used;  // no character is that long in valid UTF-8
        }
        std::memcpy(m_next, p, size_t(cut));
        std::memcpy(m_next + cut, "\r\n ", 3);
        m_next += cut + 3;
        m_used = 1;
        p += cut;
        n -= cut;
    }
    if (n > 0) {  // an empty view may have no data at all
        std::memcpy(m_next, p, size_t(n));
    }
    m_next += n;
    m_used += n;
}

void LineWriter::escaped(QByteArrayView utf8) {
    // The bytes that escape() changes: \ , ; CR LF.
    static constexpr auto kSpecial = [] {
        std::array<bool, 256> special{};
        for (const uchar c : {'\\', ',', ';', '\r', '\n'}) {
            special[c] = true;
        }
        return special;
    }();
    const char* p = utf8.data();
    const qsizetype n = utf8.size();
    qsizetype plain = 0;  // where the run of bytes that need no escape began
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (!kSpecial[uchar(c)]) {
            continue;
        }
        text(QByteArrayView(p + plain, i - plain));
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < n && p[i + 1] == '\n') {
                ++i;
            }
            text("\\n");
        } else {
            const char pair[2] = {'\\', c};
            text(QByteArrayView(pair, 2));
        }
        plain = i + 1;
    }
    text(QByteArrayView(p + plain, n - plain));
}

void LineWriter::end() {
    room(2);
    std::memcpy(m_next, "\r\n", 2);
    m_next += 2;
    m_used = 0;
}

namespace {

struct PhysicalLine {
    QByteArray bytes;
    int number;
};

QList<PhysicalLine> splitLines(const QByteArray& data) {
    QList<PhysicalLine> lines;
    int number = 1;
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data.at(i);
        if (c != '\n' && c != '\r') {
            continue;
        }
        lines.append({data.mid(start, i - start), number++});
        if (c == '\r' && i + 1 < data.size() && data.at(i + 1) == '\n') {
            ++i;
        }
        start = i + 1;
    }
    if (start < data.size()) {
        lines.append({data.mid(start), number});
    }
    return lines;
}

// Where the name and parameters end: the first ':' outside double quotes.
qsizetype headerEnd(const QByteArray& line) {
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ':' && !quoted) {
            return i;
        }
    }
    return -1;
}

bool headerContains(const QByteArray& logicalLine, const char* word) {
    const qsizetype end = headerEnd(logicalLine);
    return end > 0 && logicalLine.left(end).toUpper().contains(word);
}

// Unfolds: a line that begins with a blank or tab continues the one before (the bytes are
// joined before decoding, so a fold inside a UTF-8 character is harmless), and in a
// quoted-printable value a line ending in "=" continues on the next line.
QList<PhysicalLine> logicalLines(const QList<PhysicalLine>& physical) {
    QList<PhysicalLine> logical;
    bool open = false;
    for (const PhysicalLine& line : physical) {
        if (open) {
            PhysicalLine& current = logical.last();
            if (current.bytes.endsWith('=') && headerContains(current.bytes, "QUOTED-PRINTABLE")) {
                current.bytes.chop(1);
                current.bytes += line.bytes;
                continue;
            }
            if (!line.bytes.isEmpty() && (line.bytes.at(0) == ' ' || line.bytes.at(0) == '\t')) {
                current.bytes += line.bytes.mid(1);
                continue;
            }
            // Some 2.1 writers put the lines of a base64 photo unindented, up to a blank line.
            if (!line.bytes.trimmed().isEmpty() && !line.bytes.contains(':') &&
                headerContains(current.bytes, "BASE64")) {
                current.bytes += line.bytes.trimmed();
                continue;
            }
        }
        if (line.bytes.trimmed().isEmpty()) {
            open = false;
            continue;
        }
        logical.append(line);
        open = true;
    }
    return logical;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// An "=" without two hexadecimal digits stays as it is (RFC 2045's advice to decoders): phones
// have been seen writing a plain "=" into such values.
QByteArray decodeQuotedPrintable(const QByteArray& in) {
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        const int high = c == '=' && i + 1 < in.size() ? hexDigit(in.at(i + 1)) : -1;
        const int low = high >= 0 && i + 2 < in.size() ? hexDigit(in.at(i + 2)) : -1;
        if (low < 0) {
            out += c;
            continue;
        }
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

// RFC 6868: ^n, ^^ and ^' in 4.0 parameter values.
QString unescapeParameter(const QString& value) {
    if (!value.contains(QLatin1Char('^'))) {
        return value;
    }
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('^') && i + 1 < value.size()) {
            const QChar next = value.at(i + 1);
            if (next == QLatin1Char('n')) {
                out += QLatin1Char('\n');
                ++i;
                continue;
            }
            if (next == QLatin1Char('^')) {
                out += QLatin1Char('^');
                ++i;
                continue;
            }
            if (next == QLatin1Char('\'')) {
                out += QLatin1Char('"');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Splits outside double quotes; the parameter values lose their quotes, the parameters keep
// them for that second split.
enum class Quotes { Keep, Drop };
QStringList splitOutsideQuotes(const QString& text, QChar separator, Quotes quotes) {
    QStringList parts;
    QString current;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            if (quotes == Quotes::Keep) {
                current += c;
            }
        } else if (c == separator && !quoted) {
            parts += current;
            current.clear();
        } else {
            current += c;
        }
    }
    parts += current;
    return parts;
}

bool validName(const QString& name) {
    if (name.isEmpty()) {
        return false;
    }
    for (const QChar c : name) {
        // Letters, digits and "-"; KAddressBook's "X-messaging/aim-All" adds "/" and "_".
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') &&
            c != QLatin1Char('/') && c != QLatin1Char('_')) {
            return false;
        }
    }
    return true;
}

QString decodeText(const QByteArray& bytes, const QString& charset, const QString& version,
                   int line) {
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.toLatin1().constData(), QStringDecoder::Flag::Stateless);
        if (!decoder.isValid()) {
            throw ParseError(line,
                             QStringLiteral("Der Zeichensatz „%1“ ist unbekannt.").arg(charset));
        }
        const QString text = decoder.decode(bytes);
        if (decoder.hasError()) {
            throw ParseError(
                line, QStringLiteral("Der Text passt nicht zum angegebenen Zeichensatz „%1“.")
                          .arg(charset));
        }
        return text;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    if (version == QLatin1String("2.1")) {
        QStringDecoder ansi("windows-1252", QStringDecoder::Flag::Stateless);
        if (ansi.isValid()) {
            return ansi.decode(bytes);
        }
        return QString::fromLatin1(bytes);
    }
    throw ParseError(line, QStringLiteral("Der Text ist kein gültiges UTF-8."));
}

Property parseProperty(const PhysicalLine& line, const QString& version) {
    const qsizetype end = headerEnd(line.bytes);
    if (end < 0) {
        throw ParseError(line.number,
                         QStringLiteral("Der Zeile fehlt der Doppelpunkt zwischen Name und Wert."));
    }
    const QString header = QString::fromUtf8(line.bytes.left(end));
    const QStringList pieces = splitOutsideQuotes(header, QLatin1Char(';'), Quotes::Keep);
    Property p;
    p.line = line.number;
    QString name = pieces.first().trimmed();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        p.group = name.left(dot);
        name = name.mid(dot + 1);
    }
    if (!validName(name)) {
        throw ParseError(line.number,
                         QStringLiteral("„%1“ ist kein Name einer vCard-Eigenschaft.").arg(header));
    }
    p.name = name.toUpper();

    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& piece = pieces.at(i);
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        Parameter param;
        if (eq < 0) {
            const QString bare = piece.trimmed();
            const QString upper = bare.toUpper();
            const bool encoding = upper == QLatin1String("QUOTED-PRINTABLE") ||
                                  upper == QLatin1String("BASE64") ||
                                  upper == QLatin1String("8BIT") || upper == QLatin1String("7BIT");
            param.name = encoding ? QStringLiteral("ENCODING") : QStringLiteral("TYPE");
            param.values = QStringList{bare};
        } else {
            param.name = piece.left(eq).trimmed().toUpper();
            for (const QString& raw :
                 splitOutsideQuotes(piece.mid(eq + 1), QLatin1Char(','), Quotes::Drop)) {
                const QString v = unescapeParameter(raw.trimmed());
                // 4.0 writers quote the whole list: TYPE="cell,voice".
                if (param.name == QLatin1String("TYPE") && v.contains(QLatin1Char(','))) {
                    for (const QString& one : v.split(QLatin1Char(','))) {
                        param.values += one.trimmed();
                    }
                } else {
                    param.values += v;
                }
            }
        }
        p.parameters += param;
    }

    QByteArray bytes = line.bytes.mid(end + 1);
    const QStringList encoding = p.parameterValues(QStringLiteral("ENCODING"));
    const bool qp =
        !encoding.isEmpty() &&
        encoding.first().compare(QLatin1String("QUOTED-PRINTABLE"), Qt::CaseInsensitive) == 0;
    if (qp) {
        bytes = decodeQuotedPrintable(bytes);
    }
    const QStringList charset = p.parameterValues(QStringLiteral("CHARSET"));
    p.value =
        decodeText(bytes, charset.isEmpty() ? QString() : charset.first(), version, line.number);
    return p;
}

bool isCardLine(const Property& p, const char* name) {
    return p.name == QLatin1String(name) &&
           p.value.trimmed().compare(QLatin1String("VCARD"), Qt::CaseInsensitive) == 0;
}

QByteArray withoutByteOrderMark(const QByteArray& data) {
    if (data.startsWith("\xEF\xBB\xBF")) {
        return data.mid(3);
    }
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(data.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE
                                                         : QStringDecoder::Utf16BE);
        const QString text = utf16.decode(data.mid(2));
        if (utf16.hasError()) {
            throw ParseError(1, QStringLiteral("Der Text ist kein gültiges UTF-16."));
        }
        return text.toUtf8();
    }
    return data;
}

}  // namespace

QList<Card> parse(const QByteArray& data) {
    const QList<PhysicalLine> lines = logicalLines(splitLines(withoutByteOrderMark(data)));
    QList<Card> cards;
    bool inCard = false;
    int nested = 0;  // a 2.1 AGENT may carry a whole card of its own
    Card card;
    for (const PhysicalLine& line : lines) {
        if (!inCard) {
            Property p;
            try {
                p = parseProperty(line, QString());
            } catch (const ParseError&) {
                // Whatever is wrong with it, outside a card it should have been a BEGIN.
            }
            if (!isCardLine(p, "BEGIN")) {
                throw ParseError(line.number,
                                 isCardLine(p, "END")
                                     ? QStringLiteral("„END:VCARD“ ohne vorheriges „BEGIN:VCARD“.")
                                     : QStringLiteral("Hier muss eine vCard mit „BEGIN:VCARD“ "
                                                      "beginnen."));
            }
            card = Card();
            card.line = line.number;
            inCard = true;
            continue;
        }
        const Property p = parseProperty(line, card.version);
        if (isCardLine(p, "BEGIN")) {
            ++nested;
            continue;
        }
        if (isCardLine(p, "END")) {
            if (nested > 0) {
                --nested;
                continue;
            }
            cards += card;
            inCard = false;
            continue;
        }
        if (nested > 0) {
            continue;
        }
        if (p.name == QLatin1String("VERSION")) {
            card.version = p.value.trimmed();
        }
        card.properties += p;
    }
    if (inCard) {
        throw ParseError(card.line, QStringLiteral("Die vCard, die hier beginnt, endet nicht mit "
                                                   "„END:VCARD“."));
    }
    return cards;
}

}  // namespace vcard
