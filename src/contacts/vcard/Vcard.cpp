#include "Vcard.h"

#include <QIODevice>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    for (const Parameter& p : parameters) {
        if (p.name == QLatin1String("TYPE")) {
            for (const QString& v : p.values) {
                if (v.size() == type.size() && v.compare(type, Qt::CaseInsensitive) == 0) {
                    return true;
                }
            }
        }
    }
    return false;
}

int Property::preference() const {
    for (const Parameter& p : parameters) {
        if (p.name == QLatin1String("PREF") && !p.values.isEmpty()) {
            bool ok = false;
            const int n = p.values.first().toInt(&ok);
            if (ok && n >= 1 && n <= 100) {
                return n;
            }
            break;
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

PartViews splitUnescapedViews(QStringView value, QChar separator) {
    PartViews parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\')) {
            ++i;
        } else if (c == separator) {
            parts.append(value.sliced(start, i - start));
            start = i + 1;
        }
    }
    parts.append(value.sliced(std::min(start, value.size())));
    return parts;
}

QStringList splitUnescaped(QStringView value, QChar separator) {
    const PartViews views = splitUnescapedViews(value, separator);
    QStringList parts;
    parts.reserve(views.size());
    for (const QStringView v : views) {
        parts += v.toString();
    }
    return parts;
}

namespace {

// The first backslash from `from` on, else `end`; eight units at a time where SSE2 is there,
// since a note runs to hundreds of characters.
const QChar* findBackslash(const QChar* from, const QChar* end) {
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi16(u'\\');
    for (; end - from >= 8; from += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(units, backslash));
        if (mask != 0) {
            return from + (__builtin_ctz(unsigned(mask)) / 2);
        }
    }
#endif
    return std::find(from, end, QLatin1Char('\\'));
}

// The value unescaped from its first backslash at `first` on; the runs between escapes are
// copied whole.
QString unescapeFrom(QStringView value, const QChar* first) {
    QString out(value.size(), Qt::Uninitialized);
    QChar* o = out.data();
    const QChar* in = value.data();
    const QChar* const end = in + value.size();
    const QChar* backslash = first;
    for (;;) {
        const qsizetype run = backslash - in;
        if (run > 0) {
            std::memcpy(o, in, size_t(run) * sizeof(QChar));
            o += run;
        }
        in = backslash;
        if (in == end) {
            break;
        }
        if (in + 1 == end) {
            *o++ = *in++;
            break;
        }
        const QChar next = in[1];
        switch (next.unicode()) {
            case u'n':
            case u'N':
                *o++ = QLatin1Char('\n');
                in += 2;
                break;
            case u'\\':
            case u',':
            case u';':
            case u':':
            case u'"':
                *o++ = next;
                in += 2;
                break;
            default:
                // Not an escape (a Windows path in a 2.1 note, say): keep it as written.
                *o++ = *in++;
        }
        backslash = findBackslash(in, end);
    }
    out.truncate(o - out.constData());
    return out;
}

}  // namespace

QString unescape(const QString& value) {
    const QChar* const end = value.constData() + value.size();
    const QChar* const first = findBackslash(value.constData(), end);
    if (first == end) {
        return value;
    }
    return unescapeFrom(value, first);
}

QString unescape(QStringView value) {
    return unescapeFrom(value, findBackslash(value.data(), value.data() + value.size()));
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

void LineList::add(int line) {
    ++m_count;
    if (m_first.size() < kKept) {
        m_first += line;
    }
}

namespace {

constexpr qsizetype kBlock = qsizetype(1) << 16;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// White space as QByteArrayView::trimmed() takes it.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A property line fails at once.
bool isBlankLine(QByteArrayView line) {
    return std::all_of(line.begin(), line.end(), isSpace);
}

// As QByteArrayView::trimmed(), inline: it runs for every piece of every header.
QByteArrayView trimmed(QByteArrayView v) {
    const char* begin = v.data();
    const char* end = begin + v.size();
    while (begin < end && isSpace(*begin)) {
        ++begin;
    }
    while (end > begin && isSpace(end[-1])) {
        --end;
    }
    return QByteArrayView(begin, end - begin);
}

qsizetype indexOf(QByteArrayView text, char c) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.data()[i] == c) {
            return i;
        }
    }
    return -1;
}

// Letter case ignored as qstrnicmp() ignores it, ASCII letters only.
bool sameNoCase(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size()) {
        return false;
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; };
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (lower(a.data()[i]) != lower(b.data()[i])) {
            return false;
        }
    }
    return true;
}

// Whether `word` stands in `text`, letter case ignored; `anchor` is the place in `word` of a
// byte without letter case (a digit, "-"), which memchr finds fast.
bool containsNoCase(QByteArrayView text, QByteArrayView word, qsizetype anchor) {
    if (text.size() < word.size()) {
        return false;
    }
    // The anchor can only stand where the whole word fits around it.
    const char* from = text.data() + anchor;
    const char* last = text.data() + text.size() - word.size() + anchor;
    while (from <= last) {
        const char* hit =
            static_cast<const char*>(std::memchr(from, word[anchor], size_t(last - from + 1)));
        if (hit == nullptr) {
            return false;
        }
        if (qstrnicmp(hit - anchor, word.data(), size_t(word.size())) == 0) {
            return true;
        }
        from = hit + 1;
    }
    return false;
}

// The first byte in [from, end) that is `a` or `b`, or end: 16 bytes at a time.
const char* findEither(const char* from, const char* end, char a, char b) {
#if defined(__SSE2__)
    if (end - from >= 16) {
        const __m128i va = _mm_set1_epi8(a);
        const __m128i vb = _mm_set1_epi8(b);
        const auto hits = [&](const char* at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
        };
        for (; end - from >= 16; from += 16) {
            if (const int m = hits(from)) {
                return from + __builtin_ctz(unsigned(m));
            }
        }
        if (from == end) {
            return end;
        }
        // The last few by going back over some that hold neither.
        const int m = hits(end - 16);
        return m != 0 ? end - 16 + __builtin_ctz(unsigned(m)) : end;
    }
#endif
    while (from < end && *from != a && *from != b) {
        ++from;
    }
    return from;
}

qsizetype lastIndexOf(QByteArrayView text, char c) {
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (text.at(i) == c) {
            return i;
        }
    }
    return -1;
}

// The names and parameter values nearly every card repeats, shared rather than allocated for
// each property. Their texts are static data, so that copies touch no reference count.
enum class Known : quint8 { Other, Version, Type, Charset, Encoding };

// The letters A-Z of each byte in lower case, every other byte as it is.
constexpr quint64 lowerAscii(quint64 w) {
    constexpr quint64 ones = 0x0101010101010101ULL;
    const quint64 low7 = w & (0x7F * ones);
    const quint64 fromA = low7 + (0x80 - 'A') * ones;      // high bit: at least 'A'
    const quint64 pastZ = low7 + (0x80 - 'Z' - 1) * ones;  // high bit: past 'Z'
    return w | ((fromA & ~pastZ & ~w & (0x80 * ones)) >> 2);
}

constexpr qsizetype kLongestShared = 16;

// A text of 1 to kLongestShared bytes as two integers, unique among the texts of its length:
// its first and last bytes, overlapping where it is short.
struct Key {
    quint64 head = 0;
    quint64 tail = 0;
};

inline Key keyOf(const char* p, qsizetype n) {
    Key k;
    if (n >= 8) {
        std::memcpy(&k.head, p, 8);
        std::memcpy(&k.tail, p + n - 8, 8);
    } else if (n >= 4) {
        quint32 first = 0;
        quint32 last = 0;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        k.head = first | quint64(last) << 32;
    } else {
        k.head =
            quint64(uchar(p[0])) | quint64(uchar(p[n / 2])) << 8 | quint64(uchar(p[n - 1])) << 16;
    }
    return k;
}

Known knownName(const QString& name) {
    return name == QLatin1String("VERSION")    ? Known::Version
           : name == QLatin1String("TYPE")     ? Known::Type
           : name == QLatin1String("CHARSET")  ? Known::Charset
           : name == QLatin1String("ENCODING") ? Known::Encoding
                                               : Known::Other;
}

struct Shared {
    Key key;
    QString text;
    Known known = Known::Other;
};

// Kept by length, so that a lookup compares two integers with few entries.
class SharedTable {
public:
    // With `noCase`, ASCII letters match in either case.
    SharedTable(std::initializer_list<const char16_t*> texts, bool noCase) : m_noCase(noCase) {
        for (const char16_t* t : texts) {
            const qsizetype n = qsizetype(std::char_traits<char16_t>::length(t));
            Q_ASSERT(n >= 1 && n <= kLongestShared);
            QByteArray bytes;
            for (qsizetype i = 0; i < n; ++i) {
                bytes += char(t[i]);
            }
            const QString text = QString::fromRawData(reinterpret_cast<const QChar*>(t), n);
            m_byLength[size_t(n)].push_back(
                {folded(keyOf(bytes.constData(), n)), text, knownName(text)});
        }
    }

    const Shared* find(QByteArrayView text) const {
        if (text.isEmpty() || text.size() > kLongestShared) {
            return nullptr;
        }
        const Key k = folded(keyOf(text.data(), text.size()));
        for (const Shared& s : m_byLength[size_t(text.size())]) {
            if (s.key.head == k.head && s.key.tail == k.tail) {
                return &s;
            }
        }
        return nullptr;
    }

private:
    Key folded(Key k) const { return m_noCase ? Key{lowerAscii(k.head), lowerAscii(k.tail)} : k; }

    bool m_noCase;
    std::array<std::vector<Shared>, kLongestShared + 1> m_byLength;
};

// Names (upper: letter case ignored for ASCII letters, else upper-cased) or values (as
// written); `known` tells which of the names the reader acts on it is.
QString sharedText(QByteArrayView text, bool upper, Known* known = nullptr) {
    static const SharedTable names(
        {u"VERSION", u"N",       u"FN",       u"TEL",   u"EMAIL", u"ADR",        u"URL",
         u"BDAY",    u"NOTE",    u"ORG",      u"TITLE", u"ROLE",  u"CATEGORIES", u"PHOTO",
         u"UID",     u"REV",     u"PRODID",   u"IMPP",  u"LABEL", u"NICKNAME",   u"X-ABLABEL",
         u"TYPE",    u"CHARSET", u"ENCODING", u"PREF",  u"VALUE", u"X-ICQ",      u"X-AIM",
         u"X-MSN",   u"X-YAHOO", u"item1",    u"item2", u"item3"},
        true);
    static const SharedTable values({u"HOME",
                                     u"WORK",
                                     u"CELL",
                                     u"VOICE",
                                     u"FAX",
                                     u"INTERNET",
                                     u"PREF",
                                     u"home",
                                     u"work",
                                     u"cell",
                                     u"voice",
                                     u"fax",
                                     u"internet",
                                     u"pref",
                                     u"text",
                                     u"uri",
                                     u"1",
                                     u"UTF-8",
                                     u"QUOTED-PRINTABLE",
                                     u"b",
                                     u"BASE64",
                                     u"JPEG",
                                     u"date",
                                     u"DATE",
                                     u"X-ABLabel"},
                                    false);
    if (const Shared* s = (upper ? names : values).find(text)) {
        if (known != nullptr) {
            *known = s->known;
        }
        return s->text;
    }
    if (!upper) {
        return QString::fromUtf8(text);
    }
    QString out = QString::fromUtf8(text).toUpper();
    if (known != nullptr) {
        // Upper-casing may turn other letters into one of the names (U+0131 into I, say).
        *known = knownName(out);
    }
    return out;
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
QByteArray decodeQuotedPrintable(QByteArrayView in) {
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
    if (std::find(value.cbegin(), value.cend(), QLatin1Char('^')) == value.cend()) {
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

// Calls `piece` for each part between separators outside double quotes.
template <typename F>
void forEachOutsideQuotes(QByteArrayView text, char separator, F piece) {
    const char* p = text.data();
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (p[i] == separator && !quoted) {
            piece(text.sliced(start, i - start));
            start = i + 1;
        } else if (p[i] == '"') {
            quoted = !quoted;
        }
    }
    piece(text.sliced(start));
}

QByteArrayView withoutQuotes(QByteArrayView v, QByteArray& buffer) {
    if (indexOf(v, '"') < 0) {
        return v;
    }
    buffer.clear();
    for (const char c : v) {
        if (c != '"') {
            buffer += c;
        }
    }
    return buffer;
}

// Letters, digits and "-"; KAddressBook's "X-messaging/aim-All" adds "/" and "_".
constexpr auto kNameByte = [] {
    std::array<bool, 256> name{};
    for (int c = 0; c < 256; ++c) {
        name[size_t(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '/' || c == '_';
    }
    return name;
}();

bool isUtf8Name(const QString& charset) {
    return charset.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0 ||
           charset.compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0;
}

// `to` as `from`, untouched where it shares its data already, so that no reference count is
// changed (an empty list is assigned).
template <typename T>
void share(T& to, const T& from) {
    if (to.isEmpty() || to.constData() != from.constData() || to.size() != from.size()) {
        to = from;
    }
}

// Most groups are none: two null strings are left alone too.
void share(QString& to, const QString& from) {
    if (to.isNull() && from.isNull()) {
        return;
    }
    share<QString>(to, from);
}

// What the reader takes from a header for decoding: the parameters it acts on, by index.
struct HeaderFacts {
    bool version = false;
    qsizetype encoding = -1;        // the first ENCODING with a value
    qsizetype charset = -1;         // the first CHARSET with a value
    qsizetype foreignCharset = -1;  // the last CHARSET whose value names no UTF-8
};

// The header of a logical line: name, group and parameters. False for a line that is no
// property. The property's parameters are filled anew in place, so that their lists keep
// their room from the card before.
bool parseHeader(QByteArrayView header, Property& p, HeaderFacts& facts) {
    bool ok = true;
    bool first = true;
    QByteArray unquoted;
    qsizetype used = 0;
    if (const auto separators = std::count(header.begin(), header.end(), ';');
        separators > p.parameters.capacity()) {
        p.parameters.reserve(qsizetype(separators));
    }
    forEachOutsideQuotes(header, ';', [&](QByteArrayView piece) {
        if (first) {
            first = false;
            QByteArrayView name = trimmed(piece);
            // Back to the last dot, which ends the group, in one pass with the name's check.
            qsizetype start = name.size();
            ok = start > 0 && name.back() != '.';
            for (; start > 0 && name.data()[start - 1] != '.'; --start) {
                ok = ok && kNameByte[uchar(name.data()[start - 1])];
            }
            if (start > 0) {
                p.group = sharedText(name.first(start - 1), false);
                name = name.sliced(start);
            }
            if (ok) {
                Known known = Known::Other;
                p.name = sharedText(name, true, &known);
                facts.version = known == Known::Version;
            }
            return;
        }
        if (!ok) {
            return;
        }
        if (used == p.parameters.size()) {
            p.parameters.emplaceBack();
        }
        Parameter& param = p.parameters[used];
        param.values.clear();
        Known known = Known::Other;
        const qsizetype eq = indexOf(piece, '=');
        if (eq < 0) {
            const QByteArrayView bare = trimmed(piece);
            const bool encoding = sameNoCase(bare, "QUOTED-PRINTABLE") ||
                                  sameNoCase(bare, "BASE64") || sameNoCase(bare, "8BIT") ||
                                  sameNoCase(bare, "7BIT");
            param.name = sharedText(encoding ? "ENCODING" : "TYPE", true, &known);
            param.values += sharedText(bare, false);
        } else {
            param.name = sharedText(trimmed(piece.first(eq)), true, &known);
            const bool type = known == Known::Type;
            forEachOutsideQuotes(piece.sliced(eq + 1), ',', [&](QByteArrayView raw) {
                const QByteArrayView v = trimmed(withoutQuotes(raw, unquoted));
                if (type && indexOf(v, ',') >= 0) {
                    // 4.0 writers quote the whole list: TYPE="cell,voice".
                    forEachOutsideQuotes(v, ',', [&](QByteArrayView one) {
                        param.values += sharedText(trimmed(one), false);
                    });
                } else {
                    param.values += unescapeParameter(sharedText(v, false));
                }
            });
        }
        if (!param.values.isEmpty()) {
            if (known == Known::Encoding && facts.encoding < 0) {
                facts.encoding = used;
            } else if (known == Known::Charset) {
                if (facts.charset < 0) {
                    facts.charset = used;
                }
                if (!isUtf8Name(param.values.first())) {
                    facts.foreignCharset = used;
                }
            }
        }
        ++used;
    });
    if (p.parameters.size() != used) {
        p.parameters.resize(used);
    }
    return ok;
}

// Windows-1252 for 0x80 to 0x9F; the five bytes it leaves undefined keep their own code, as
// Windows maps them.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The length of the valid UTF-8 character at `p` (of `n` bytes left), 0 when none starts
// there: overlong forms, surrogates and code points past U+10FFFF are none.
qsizetype utf8CharLength(const uchar* p, qsizetype n) {
    const uchar c = p[0];
    if (c < 0x80)
        return 1;
    qsizetype length = 0;
    char32_t code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (n < length)
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (p[i] & 0x3F);
    }
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
        return 0;
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF))
        return 0;
    return length;
}

}  // namespace

QString fromWindows1252(QByteArrayView bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* o = out.data();
    for (const char c : bytes) {
        const uchar u = uchar(c);
        *o++ = QChar(u >= 0x80 && u < 0xA0 ? kWindows1252High[u - 0x80] : char16_t(u));
    }
    return out;
}

QByteArray repairedUtf8(const QByteArray& bytes, bool* repaired) {
    const uchar* in = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    qsizetype length = 0;
    while (i < n && (length = utf8CharLength(in + i, n - i)) > 0) i += length;
    if (repaired)
        *repaired = i < n;
    if (i == n)
        return bytes;  // shared, no copy
    QByteArray out;
    out.reserve(n + n / 8);
    out.append(bytes.constData(), i);
    while (i < n) {
        length = utf8CharLength(in + i, n - i);
        if (length > 0) {
            out.append(bytes.constData() + i, length);
            i += length;
        } else {
            out += fromWindows1252(QByteArrayView(bytes.constData() + i, 1)).toUtf8();
            ++i;
        }
    }
    return out;
}

namespace {

// UTF-8 in one pass into `out`, in the room it has where it is not shared; false when it is
// not UTF-8 (`out` then holds no text). Inside a value a leading U+FEFF is text (a note may
// begin with it), not a byte order mark.
bool fromUtf8(QByteArrayView bytes, QString& out) {
    const qsizetype n = bytes.size();
    out.resize(n);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    const uchar* in = reinterpret_cast<const uchar*>(bytes.data());
    // Most values are ASCII, which needs no decoder: widened 16 bytes at a time, the last few
    // by going back over some already written.
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Widens 16 bytes, and tells how many of them lead as ASCII (only those are text).
    const auto widen16 = [&](const uchar* from, char16_t* to) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), _mm_unpackhi_epi8(v, zero));
        const int high = _mm_movemask_epi8(v);
        return high == 0 ? 16 : __builtin_ctz(unsigned(high));
    };
    const auto widen8 = [&](qsizetype at) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + at));
        if (_mm_movemask_epi8(v) != 0) {
            return false;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + at), _mm_unpacklo_epi8(v, zero));
        return true;
    };
    while (n - i >= 16 && widen16(in + i, o + i) == 16) {
        i += 16;
    }
    if (i < n && n - i < 16) {
        if (n >= 16) {
            if (widen16(in + n - 16, o + n - 16) == 16) {
                i = n;
            }
        } else if (n >= 8 && widen8(0)) {  // i is 0
            i = widen8(n - 8) ? n : 8;
        }
    }
#endif
    if (i == n) {
        return true;
    }
    // Two-byte characters (the accented Latin letters) need no decoder either; what is written
    // stays behind what is read, within the room of n.
    qsizetype written = i;
    while (i < n) {
#if defined(__SSE2__)
        if (n - i >= 16) {
            const int ascii = widen16(in + i, o + written);
            i += ascii;
            written += ascii;
            if (ascii == 16) {
                continue;
            }
        }
#endif
        const uchar c = in[i];
        if (c < 0x80) {
            o[written++] = c;
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (in[i + 1] & 0xC0) == 0x80) {
            o[written++] = char16_t((c & 0x1F) << 6 | (in[i + 1] & 0x3F));
            i += 2;
        } else {
            break;
        }
    }
    if (i < n) {
        // The rest as QString::fromUtf8 would not: that one drops a leading U+FEFF.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        out.resize(written + decoder.requiredSpace(n - i));
        QChar* start = out.data();
        const QChar* end = decoder.appendToBuffer(start + written, bytes.sliced(i));
        if (decoder.hasError()) {
            return false;
        }
        written = end - start;
    }
    out.truncate(written);
    return true;
}

// The text in the named character set into `out`; false when the set is unknown or the bytes
// are not valid in it.
bool decodeIn(QByteArrayView bytes, const QString& charset, QString& out) {
    if (isUtf8Name(charset)) {
        return fromUtf8(bytes, out);
    }
    QStringDecoder decoder(charset.toLatin1().constData(), QStringDecoder::Flag::ConvertInitialBom);
    if (!decoder.isValid()) {
        return false;
    }
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return false;
    }
    out = std::move(text);
    return true;
}

struct Marker {
    enum Kind { None, Begin, End } kind = None;
};

// BEGIN:VCARD or END:VCARD, letter case and blanks aside.
Marker::Kind markerOf(QByteArrayView line, qsizetype headerEnd) {
    if (headerEnd < 1 || headerEnd > 12) {
        return Marker::None;
    }
    // The last letter of BEGIN and END rules out most names at once, before any trimming.
    const auto mayEnd = [](char c) { return (c | 0x20) == 'n' || (c | 0x20) == 'd'; };
    if (!mayEnd(line[headerEnd - 1]) && !isSpace(line[headerEnd - 1])) {
        return Marker::None;
    }
    QByteArrayView name = trimmed(line.first(headerEnd));
    if (name.isEmpty() || !mayEnd(name.back())) {
        return Marker::None;
    }
    const qsizetype dot = lastIndexOf(name, '.');
    if (dot >= 0) {
        name = name.sliced(dot + 1);
    }
    const Marker::Kind kind = sameNoCase(name, "BEGIN") ? Marker::Begin
                              : sameNoCase(name, "END") ? Marker::End
                                                        : Marker::None;
    if (kind == Marker::None || !sameNoCase(trimmed(line.sliced(headerEnd + 1)), "VCARD")) {
        return Marker::None;
    }
    return kind;
}

// A card's bytes: grows as a QByteArray would, but a change of size within the room it has is
// inline, since every line makes a few.
class CardBytes {
public:
    qsizetype size() const { return m_size; }
    const char* data() const { return m_data.get(); }
    char* data() { return m_data.get(); }
    char back() const { return m_data[size_t(m_size - 1)]; }
    char at(qsizetype i) const { return m_data[size_t(i)]; }
    QByteArrayView view() const { return QByteArrayView(m_data.get(), m_size); }
    // The bytes added are undefined.
    void resize(qsizetype n) {
        if (n > m_room) {
            grow(n);
        }
        m_size = n;
    }
    void truncate(qsizetype n) { m_size = std::min(m_size, n); }
    void chop(qsizetype n) { m_size -= std::min(m_size, n); }
    void append(char c) {
        resize(m_size + 1);
        m_data[size_t(m_size - 1)] = c;
    }

private:
    void grow(qsizetype n) {
        const qsizetype room = std::max(n, m_room + m_room / 2 + 256);
        std::unique_ptr<char[]> bigger(new char[size_t(room)]);
        if (m_size > 0) {
            std::memcpy(bigger.get(), m_data.get(), size_t(m_size));
        }
        m_data = std::move(bigger);
        m_room = room;
    }

    std::unique_ptr<char[]> m_data;
    qsizetype m_size = 0;
    qsizetype m_room = 0;
};

// A logical line, kept in the card's byte buffer.
struct RawLine {
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype headerEnd = -1;  // from start; -1 without a colon
    int number = 0;
    // A 2.1 AGENT's embedded card: its lines in the buffer, from its BEGIN to its END.
    qsizetype agentStart = -1;
    qsizetype agentEnd = -1;
    // Over a limit: its bytes were dropped, and its card is damaged.
    bool tooLong = false;
};

}  // namespace

class CardReaderPrivate {
public:
    QIODevice* device = nullptr;
    QByteArray buffer;
    qsizetype pos = 0;      // where the next physical line begins in buffer
    qsizetype scanned = 0;  // how far from pos its end was looked for already
    bool exhausted = false;
    bool started = false;
    std::optional<QStringDecoder> utf16;
    int nextNumber = 1;
    bool peeked = false;
    QByteArrayView peekLine;
    int peekNumber = 0;
    bool peekTooLong = false;
    qsizetype maxLine = CardReader::kMaxLineBytes;
    qsizetype maxCard = CardReader::kMaxCardBytes;
    bool discarding = false;   // the physical line being read is over maxLine
    bool lineTooLong = false;  // of the line readPhysical returned last

    // The card being read: its logical lines one after another, each followed by a LF.
    CardBytes bytes;
    std::vector<RawLine> lines;
    // Of each property of the card built: its line in `lines` and what its header says.
    struct Built {
        qsizetype line = 0;
        HeaderFacts facts;
    };
    std::vector<Built> built;
    // The headers of the card before by their property's place: a header with the same bytes
    // gives the same parts, which are then shared rather than parsed again.
    struct Memo {
        QByteArray header;
        QString group;
        QString name;
        QList<Parameter> parameters;
        HeaderFacts facts;
    };
    static constexpr qsizetype kLongestMemo = 1024;
    std::vector<Memo> memos;
    bool inCard = false;
    int cardLine = 0;
    int agentDepth = 0;
    bool cardTooLong = false;  // a line of the card being read was over a limit

    Problems problems;
    bool sawCard = false;
    QString deviceError;

    bool canFill() const { return device != nullptr && !exhausted; }
    bool fill();
    void start();
    bool readPhysical(QByteArrayView& line, int& number);
    void endLine(QByteArrayView& line);
    bool readLogical(RawLine& line);
    void buildCard(Card& card);
    // Into the property's value.
    void decodeValue(QByteArrayView bytes, Property& p, const HeaderFacts& facts,
                     const QString& version, const QString& cardCharset, int number);
};

// More bytes at the end of the buffer; false when the input has no more.
bool CardReaderPrivate::fill() {
    if (device == nullptr || exhausted) {
        return false;
    }
    if (pos > 0) {
        // In place: the buffer keeps its capacity from block to block.
        const qsizetype rest = buffer.size() - pos;
        std::memmove(buffer.data(), buffer.constData() + pos, size_t(rest));
        buffer.resize(rest);
        pos = 0;
    }
    const qsizetype old = buffer.size();
    QByteArray raw;
    QByteArray& target = utf16 ? raw : buffer;
    const qsizetype at = target.size();
    target.resize(at + kBlock);
    const qint64 n = device->read(target.data() + at, kBlock);
    target.resize(at + qsizetype(std::max<qint64>(n, 0)));
    if (n < 0) {
        deviceError = device->errorString();
    }
    if (n <= 0) {
        exhausted = true;
        return false;
    }
    if (utf16) {
        buffer += QString(utf16->decode(raw)).toUtf8();
    }
    return buffer.size() > old || fill();
}

// A byte order mark, or UTF-16 without one, seen from its zero bytes.
void CardReaderPrivate::start() {
    started = true;
    while (buffer.size() - pos < 256 && fill()) {
    }
    const QByteArrayView head = QByteArrayView(buffer).sliced(pos);
    if (head.startsWith("\xEF\xBB\xBF")) {
        pos += 3;
        return;
    }
    std::optional<QStringDecoder::Encoding> encoding;
    qsizetype skip = 0;
    if (head.startsWith("\xFF\xFE")) {
        encoding = QStringDecoder::Utf16LE;
        skip = 2;
    } else if (head.startsWith("\xFE\xFF")) {
        encoding = QStringDecoder::Utf16BE;
        skip = 2;
    } else {
        int evenZeros = 0;
        int oddZeros = 0;
        const qsizetype pairs = std::min<qsizetype>(head.size() / 2, 128);
        for (qsizetype i = 0; i < pairs; ++i) {
            evenZeros += head.at(2 * i) == 0;
            oddZeros += head.at(2 * i + 1) == 0;
        }
        if (pairs > 0 && oddZeros * 2 >= pairs && evenZeros == 0) {
            encoding = QStringDecoder::Utf16LE;
        } else if (pairs > 0 && evenZeros * 2 >= pairs && oddZeros == 0) {
            encoding = QStringDecoder::Utf16BE;
        }
    }
    if (!encoding) {
        return;
    }
    utf16.emplace(*encoding);
    buffer = QString(utf16->decode(head.sliced(skip))).toUtf8();
    pos = 0;
}

// A line over the limit, or the end of one partly dropped, is handed on empty and marked.
void CardReaderPrivate::endLine(QByteArrayView& line) {
    if (discarding || line.size() > maxLine) {
        discarding = false;
        lineTooLong = true;
        line = QByteArrayView();
    }
}

bool CardReaderPrivate::readPhysical(QByteArrayView& line, int& number) {
    if (peeked) {
        peeked = false;
        line = peekLine;
        number = peekNumber;
        lineTooLong = peekTooLong;
        return true;
    }
    lineTooLong = false;
    if (!started) {
        start();
    }
    for (;;) {
        const char* data = buffer.constData();
        const qsizetype size = buffer.size();
        const qsizetype end = findEither(data + pos + scanned, data + size, '\n', '\r') - data;
        scanned = end - pos;
        if (end < size) {
            qsizetype next = end + 1;
            if (data[end] == '\r') {
                // CR LF, CR CR LF (as some phones write) or a CR alone.
                qsizetype q = end;
                while (q < size && data[q] == '\r') {
                    ++q;
                }
                if (q == size && canFill()) {
                    fill();  // moves the buffer: look again
                    continue;
                }
                if (q < size && data[q] == '\n') {
                    next = q + 1;
                }
            }
            line = QByteArrayView(data + pos, end - pos);
            number = nextNumber++;
            pos = next;
            scanned = 0;
            endLine(line);
            return true;
        }
        if (size - pos > maxLine) {
            // No end in sight: what was read of the line goes, so memory stays bounded.
            discarding = true;
            pos = size;
            scanned = 0;
        }
        if (canFill()) {
            fill();
            continue;
        }
        if (pos >= buffer.size() && !discarding) {
            return false;
        }
        line = QByteArrayView(buffer.constData() + pos, buffer.size() - pos);
        number = nextNumber++;
        pos = buffer.size();
        scanned = 0;
        endLine(line);
        return true;
    }
}

// Unfolds one logical line into `bytes`: a line that begins with a blank or tab continues the
// one before (the bytes are joined before decoding, so a fold inside a UTF-8 character is
// harmless), in a quoted-printable value a line ending in "=" continues on the next, and some
// 2.1 writers put the lines of a base64 photo unindented. Blank lines are skipped. Each byte
// is looked at a bounded number of times, whatever the input.
bool CardReaderPrivate::readLogical(RawLine& out) {
    QByteArrayView physical;
    int number = 0;
    do {
        if (!readPhysical(physical, number)) {
            return false;
        }
    } while (!lineTooLong && isBlankLine(physical));
    out = RawLine();
    out.start = bytes.size();
    out.number = number;
    out.tooLong = lineTooLong;
    bool quoted = false;
    qsizetype scan = out.start;
    bool quotedPrintable = false;
    bool base64 = false;
    const auto append = [&](QByteArrayView part) {
        if (lineTooLong || bytes.size() + part.size() > maxCard) {
            out.tooLong = true;
        }
        if (out.tooLong) {
            return;
        }
        // Within the capacity the card's buffer keeps, a resize is only a new size.
        const qsizetype at = bytes.size();
        bytes.resize(at + part.size());
        if (!part.isEmpty()) {
            std::memcpy(bytes.data() + at, part.data(), size_t(part.size()));
        }
        if (out.headerEnd >= 0) {
            return;
        }
        for (; scan < bytes.size(); ++scan) {
            if (!quoted) {
                // Straight to the next colon or quote.
                const char* from = bytes.data() + scan;
                const char* end = bytes.data() + bytes.size();
                const char* stop = findEither(from, end, ':', '"');
                if (stop == end) {
                    scan = bytes.size();
                    return;
                }
                scan += stop - from;
            }
            const char c = bytes.at(scan);
            if (c == '"') {
                quoted = !quoted;
            } else if (c == ':' && !quoted) {
                out.headerEnd = scan - out.start;
                const QByteArrayView header = bytes.view().sliced(out.start, out.headerEnd);
                quotedPrintable = containsNoCase(header, "QUOTED-PRINTABLE", 6);
                base64 = containsNoCase(header, "BASE64", 4);
                return;
            }
        }
    };
    append(physical);
    while (readPhysical(physical, number)) {
        if (lineTooLong) {
            // Whether it continued this line cannot be told: it stands for itself.
            peeked = true;
            peekLine = physical;
            peekNumber = number;
            peekTooLong = true;
            break;
        }
        // A soft line break at the end of a broken value does not swallow the card's end.
        if (quotedPrintable && bytes.size() > out.start && bytes.back() == '=' &&
            markerOf(physical, physical.indexOf(':')) == Marker::None) {
            bytes.chop(1);
            append(physical);
            continue;
        }
        if (!physical.isEmpty() && isBlank(physical.front())) {
            append(physical.sliced(1));
            continue;
        }
        if (base64 && !isBlankLine(physical) && !physical.contains(':')) {
            append(physical.trimmed());
            continue;
        }
        peeked = true;
        peekLine = physical;
        peekNumber = number;
        peekTooLong = false;
        break;
    }
    if (out.tooLong) {
        bytes.truncate(out.start);
        out.headerEnd = -1;
    }
    out.length = bytes.size() - out.start;
    bytes.append('\n');
    return true;
}

void CardReaderPrivate::decodeValue(QByteArrayView raw, Property& p, const HeaderFacts& facts,
                                    const QString& version, const QString& cardCharset,
                                    int number) {
    QByteArray qp;
    QByteArrayView bytes = raw;
    if (facts.encoding >= 0 &&
        p.parameters.at(facts.encoding)
                .values.first()
                .compare(QLatin1String("QUOTED-PRINTABLE"), Qt::CaseInsensitive) == 0) {
        qp = decodeQuotedPrintable(raw);
        bytes = qp;
    }
    if (facts.charset >= 0) {
        const QString& charset = p.parameters.at(facts.charset).values.first();
        if (!charset.isEmpty()) {
            if (!decodeIn(bytes, charset, p.value)) {
                problems.windows1252.add(number);
                p.value = fromWindows1252(bytes);
            }
            return;
        }
    }
    if (fromUtf8(bytes, p.value) ||
        (!cardCharset.isEmpty() && decodeIn(bytes, cardCharset, p.value))) {
        return;
    }
    // 2.1 names no default: old phones wrote their own code page. 3.0 and 4.0 are UTF-8.
    if (version != QLatin1String("2.1")) {
        problems.windows1252.add(number);
    }
    p.value = fromWindows1252(bytes);
}

void CardReaderPrivate::buildCard(Card& card) {
    card.line = cardLine;
    card.version.clear();
    built.clear();
    // The properties of the card before are filled anew, keeping their room for parameters.
    // The version and the character set the card names hold for all its lines, before or
    // after them.
    QString cardCharset;
    qsizetype used = 0;
    const QByteArrayView all = bytes.view();
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const RawLine& line = lines[size_t(i)];
        if (used == card.properties.size()) {
            card.properties.emplaceBack();
        }
        Property& p = card.properties[used];
        HeaderFacts facts;
        const QByteArrayView header =
            all.sliced(line.start, std::max<qsizetype>(line.headerEnd, 0));
        Memo* memo = size_t(used) < memos.size() ? &memos[size_t(used)] : nullptr;
        if (line.headerEnd >= 0 && memo != nullptr && memo->header.size() == header.size() &&
            std::memcmp(memo->header.constData(), header.data(), size_t(header.size())) == 0) {
            share(p.group, memo->group);
            share(p.name, memo->name);
            share(p.parameters, memo->parameters);
            facts = memo->facts;
        } else {
            p.group.clear();
            if (line.headerEnd < 0 || !parseHeader(header, p, facts)) {
                problems.skippedLines.add(line.number);
                continue;
            }
            if (header.size() <= kLongestMemo) {
                if (memo == nullptr) {
                    memo = &memos.emplace_back();
                }
                memo->header.resize(header.size());
                std::memcpy(memo->header.data(), header.data(), size_t(header.size()));
                memo->group = p.group;
                memo->name = p.name;
                memo->parameters = p.parameters;
                memo->facts = facts;
            }
        }
        p.line = line.number;
        ++used;
        built.push_back({i, facts});
        if (card.version.isEmpty() && facts.version) {
            card.version = QString::fromLatin1(
                all.sliced(line.start + line.headerEnd + 1, line.length - line.headerEnd - 1)
                    .trimmed());
        }
        if (cardCharset.isEmpty() && facts.foreignCharset >= 0) {
            cardCharset = p.parameters.at(facts.foreignCharset).values.first();
        }
    }
    card.properties.resize(used);
    for (qsizetype k = 0; k < card.properties.size(); ++k) {
        Property& p = card.properties[k];
        const Built& b = built[size_t(k)];
        const RawLine& line = lines[size_t(b.line)];
        if (line.agentStart >= 0) {
            // The embedded card as the escaped text that 3.0 writes into AGENT's value.
            p.value = escape(
                QString::fromUtf8(all.sliced(line.agentStart, line.agentEnd - line.agentStart)));
            continue;
        }
        decodeValue(all.sliced(line.start + line.headerEnd + 1, line.length - line.headerEnd - 1),
                    p, b.facts, card.version, cardCharset, line.number);
    }
}

CardReader::CardReader(const QByteArray& data) : d(std::make_unique<CardReaderPrivate>()) {
    d->buffer = data;
}

CardReader::CardReader(QIODevice* device) : d(std::make_unique<CardReaderPrivate>()) {
    d->device = device;
}

CardReader::~CardReader() = default;

void CardReader::setLimits(qsizetype maxLineBytes, qsizetype maxCardBytes) {
    d->maxLine = maxLineBytes;
    d->maxCard = maxCardBytes;
}

bool CardReader::sawCard() const {
    return d->sawCard;
}

const Problems& CardReader::problems() const {
    return d->problems;
}

QString CardReader::deviceError() const {
    return d->deviceError;
}

QByteArrayView CardReader::cardBytes() const {
    return d->bytes.view();
}

bool CardReader::next(Card& card) {
    CardReaderPrivate& r = *d;
    for (;;) {
        if (!r.inCard) {
            r.bytes.resize(0);  // keeping its capacity for the next card
            r.lines.clear();
        }
        const qsizetype mark = r.bytes.size();
        RawLine line;
        if (!r.readLogical(line)) {
            if (r.inCard) {
                r.problems.skippedCards.add(r.cardLine);
                r.inCard = false;
            }
            return false;
        }
        if (line.tooLong) {
            // Its card cannot be read whole, and what was kept of it goes, so that the lines up
            // to its END fit; outside a card it is one more unreadable line.
            if (r.inCard) {
                r.cardTooLong = true;
                r.lines.clear();
                r.bytes.resize(0);
            } else {
                r.problems.skippedLines.add(line.number);
            }
            continue;
        }
        const QByteArrayView text = r.bytes.view().sliced(line.start, line.length);
        const Marker::Kind marker = markerOf(text, line.headerEnd);
        if (r.agentDepth > 0) {
            if (marker == Marker::Begin) {
                ++r.agentDepth;
            } else if (marker == Marker::End && --r.agentDepth == 0 && !r.lines.empty()) {
                r.lines.back().agentEnd = line.start + line.length + 1;
            }
            continue;
        }
        if (!r.inCard) {
            if (marker == Marker::Begin) {
                r.inCard = true;
                r.sawCard = true;
                r.cardLine = line.number;
                r.cardTooLong = false;
            } else {
                r.problems.skippedLines.add(line.number);
                r.bytes.truncate(mark);
            }
            continue;
        }
        if (marker == Marker::Begin) {
            // A 2.1 AGENT carries a whole card of its own, on the lines after it or from its
            // own value on.
            if (!r.lines.empty()) {
                RawLine& agent = r.lines.back();
                if (agent.headerEnd >= 0) {
                    const QByteArrayView agentText =
                        r.bytes.view().sliced(agent.start, agent.length);
                    QByteArrayView name = agentText.first(agent.headerEnd).trimmed();
                    const qsizetype semicolon = name.indexOf(';');
                    if (semicolon >= 0) {
                        name = name.first(semicolon);
                    }
                    const qsizetype dot = lastIndexOf(name, '.');
                    if (dot >= 0) {
                        name = name.sliced(dot + 1);
                    }
                    if (sameNoCase(name, "AGENT") &&
                        agentText.sliced(agent.headerEnd + 1).trimmed().isEmpty()) {
                        agent.agentStart = line.start;
                        r.agentDepth = 1;
                        continue;
                    }
                }
            }
            // Otherwise the card before has lost its END: it cannot be told where it ends.
            r.problems.skippedCards.add(r.cardLine);
            r.cardLine = line.number;
            r.cardTooLong = false;
            r.lines.clear();
            r.bytes.resize(0);
            continue;
        }
        if (marker == Marker::End) {
            r.inCard = false;
            if (r.cardTooLong) {
                r.problems.tooLargeCards.add(r.cardLine);
                continue;
            }
            r.buildCard(card);
            return true;
        }
        // A 2.1 AGENT:BEGIN:VCARD starts its embedded card on its own line.
        if (line.headerEnd >= 0 && line.length - line.headerEnd > 11) {
            const QByteArrayView value = trimmed(text.sliced(line.headerEnd + 1));
            if (sameNoCase(value, "BEGIN:VCARD")) {
                QByteArrayView name = text.first(line.headerEnd).trimmed();
                const qsizetype dot = lastIndexOf(name, '.');
                if (sameNoCase(dot >= 0 ? name.sliced(dot + 1) : name, "AGENT")) {
                    line.agentStart = line.start + line.headerEnd + 1;
                    r.agentDepth = 1;
                }
            }
        }
        r.lines.push_back(line);
    }
}

QList<Card> parse(const QByteArray& data, Problems* problems) {
    CardReader reader(data);
    QList<Card> cards;
    Card card;
    while (reader.next(card)) {
        cards += card;
    }
    if (problems != nullptr) {
        *problems = reader.problems();
    }
    if (!reader.sawCard()) {
        throw ParseError(1, QStringLiteral("Darin steht keine vCard (keine Zeile "
                                           "„BEGIN:VCARD“)."));
    }
    return cards;
}

}  // namespace vcard
