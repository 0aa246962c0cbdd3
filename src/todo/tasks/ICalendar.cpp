/*
 * Turns iCalendar bytes into a tree of components and properties, and such a tree back into bytes.
 * On the way in, parse() joins folded physical lines into logical ones and hands each to a Reader,
 * which keeps a stack of open components and appends each property to the innermost. On the way
 * out, writeComponent() walks the tree recursively and appendFolded() breaks the lines again. Two
 * pieces of state carry the fidelity: a property's m_head holds its name and parameters as read
 * until a parameter changes, and m_positions records where sub-components stand between the
 * properties. Code that adds or removes properties must therefore keep m_positions in step.
 */
#include "todo/tasks/ICalendar.h"

#include <QStringDecoder>

#include <algorithm>

namespace ical {

// what() carries the line number in front of the reason, while reason() returns the bare text. The
// reason is filled in last, so a percent sequence inside it is not taken for a place marker.
ParseError::ParseError(int line, const QString& reason)
    : std::runtime_error(QStringLiteral("Zeile %1: %2").arg(line).arg(reason).toStdString()),
      m_line(line),
      m_reason(reason) {}

namespace {

// ASCII only: a letter such as "ä" ends the name, and Reader::line() then skips the line unless
// ":" or ";" follows the name directly.
bool isNameChar(QChar c) {
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// RFC 6868: ^n, ^^ and ^' in parameter values; any other "^" stays.
QString decodeCaret(QStringView value) {
    if (!value.contains(QLatin1Char('^'))) {
        return value.toString();
    }
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A caret at the very end has no partner and is copied. Both characters of a pair are
        // consumed together, so "^^n" gives "^n" and not a caret with a line break.
        if (c == QLatin1Char('^') && i + 1 < value.size()) {
            const QChar next = value.at(i + 1);
            if (next == QLatin1Char('n')) {
                out += QLatin1Char('\n');
                ++i;
                continue;
            }
            if (next == QLatin1Char('^') || next == QLatin1Char('\'')) {
                out += next == QLatin1Char('^') ? QLatin1Char('^') : QLatin1Char('"');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// The reverse of decodeCaret(), plus quoting where ":", ";" or "," would otherwise be read as a
// separator. A double quote cannot stand inside a quoted value, hence its caret form: a"b,c
// becomes "a^'b,c" with the outer quotes added here.
QString encodeParameterValue(const QString& value) {
    QString out;
    bool quote = false;
    for (const QChar c : value) {
        switch (c.unicode()) {
            case u'^':
                out += QLatin1String("^^");
                break;
            case u'"':
                out += QLatin1String("^'");
                break;
            case u'\n':
                out += QLatin1String("^n");
                break;
            case u':':
            case u';':
            case u',':
                quote = true;
                out += c;
                break;
            default:
                out += c;
        }
    }
    return quote ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

// Calls `piece` for each part between separators outside double quotes.
template <typename F>
void forEachOutsideQuotes(QStringView text, QChar separator, F piece) {
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == separator && !quoted) {
            piece(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    // The rest after the last separator is a piece too, so `piece` is called at least once, with
    // an empty view for empty text. That is how "X=" gets one empty value.
    piece(text.sliced(start));
}

QString withoutQuotes(QStringView v) {
    if (!v.contains(QLatin1Char('"'))) {
        return v.toString();
    }
    QString out;
    for (const QChar c : v) {
        if (c != QLatin1Char('"')) {
            out += c;
        }
    }
    return out;
}

bool isBlankLine(QByteArrayView line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Writes one logical line with its CR LF, broken into physical lines of at most 75 octets.
// Continuations begin with a blank that counts, so they hold 74 octets of content: 200 ASCII
// octets come out as 75, 74 and 51.
void appendFolded(const QByteArray& utf8, QByteArray& out) {
    constexpr qsizetype kMaxOctets = 75;
    qsizetype used = 0;  // octets on the current physical line
    qsizetype at = 0;
    while (utf8.size() - at > kMaxOctets - used) {
        // The loop condition guarantees a byte at `at + cut`, the first one of the next line. If
        // it is a UTF-8 continuation byte (10xxxxxx), the cut moves back: with a three-byte
        // character starting at offset 73, the cut goes from 75 to 73 and the character moves
        // whole to the next line.
        qsizetype cut = kMaxOctets - used;
        // Back to the first byte of the character that would be split.
        while (cut > 0 && (uchar(utf8.at(at + cut)) & 0xC0) == 0x80) {
            --cut;
        }
        // Without this the loop would make no progress on a run of continuation bytes and would
        // not end.
        if (cut == 0) {
            cut = kMaxOctets - used;  // no valid character is that long
        }
        out.append(utf8.constData() + at, cut);
        out.append("\r\n ", 3);
        at += cut;
        used = 1;
    }
    out.append(utf8.constData() + at, utf8.size() - at);
    out.append("\r\n", 2);
}

void appendLine(const QString& line, QByteArray& out) {
    appendFolded(line.toUtf8(), out);
}

// Restores the interleaving of properties and sub-components. With three properties and one
// sub-component at position 2, the output is properties 0 and 1, the sub-component, then property
// 2.
void writeComponent(const Component& c, QByteArray& out) {
    appendLine(QLatin1String("BEGIN:") + c.name(), out);
    const QList<Property>& properties = c.properties();
    qsizetype next = 0;
    for (qsizetype k = 0; k < qsizetype(c.components().size()); ++k) {
        // The upper bound keeps the index inside the list even if a position exceeds the number of
        // properties.
        const qsizetype before = std::min(c.positionOf(k), properties.size());
        for (; next < before; ++next) {
            appendLine(properties.at(next).contentLine(), out);
        }
        writeComponent(c.components().at(size_t(k)), out);
    }
    for (; next < properties.size(); ++next) {
        appendLine(properties.at(next).contentLine(), out);
    }
    appendLine(QLatin1String("END:") + c.name(), out);
}

}  // namespace

// m_head stays empty, so contentLine() composes the line from the name and parameters.
Property::Property(const QString& name, const QString& value)
    : m_name(name.toUpper()), m_value(value) {}

QString Property::parameter(const QString& name) const {
    for (const Parameter& p : m_parameters) {
        if (sameName(p.name, name)) {
            return p.values.isEmpty() ? QLatin1String("") : p.values.first();
        }
    }
    return QString();
}

QString Property::text() const {
    return unescapeText(m_value);
}

void Property::setValue(const QString& value) {
    m_value = value;
}

void Property::setText(const QString& text) {
    m_value = escapeText(text);
}

// Only the first parameter of that name is changed, and its whole value list gives way to the
// single value. The head is dropped first because both paths below, replacing and appending, make
// it outdated.
void Property::setParameter(const QString& name, const QString& value) {
    m_head.clear();
    for (Parameter& p : m_parameters) {
        if (sameName(p.name, name)) {
            p.values = QStringList{value};
            return;
        }
    }
    m_parameters.append(Parameter{name.toUpper(), QStringList{value}});
}

void Property::removeParameter(const QString& name) {
    const auto removed =
        m_parameters.removeIf([&](const Parameter& p) { return sameName(p.name, name); });
    // Removing a parameter that is not there leaves the head alone, so the property is still
    // written as it was read.
    if (removed > 0) {
        m_head.clear();
    }
}

// With a head, only the value can differ from what was read. Without one, the line is rebuilt,
// each parameter value is encoded anew, and the quoting may differ from the original even for
// parameters nobody changed.
QString Property::contentLine() const {
    if (!m_head.isEmpty()) {
        return m_head + QLatin1Char(':') + m_value;
    }
    QString line = m_name;
    for (const Parameter& p : m_parameters) {
        line += QLatin1Char(';') + p.name + QLatin1Char('=');
        for (qsizetype i = 0; i < p.values.size(); ++i) {
            if (i > 0) {
                line += QLatin1Char(',');
            }
            line += encodeParameterValue(p.values.at(i));
        }
    }
    return line + QLatin1Char(':') + m_value;
}

Component::Component(const QString& name) : m_name(name.toUpper()) {}

// An exact comparison: stored names are in capitals, so a lower-case argument finds nothing. The
// pointer refers into the property list and must not be kept across an insertion or removal.
const Property* Component::find(const QString& name) const {
    for (const Property& p : m_properties) {
        if (p.name() == name) {
            return &p;
        }
    }
    return nullptr;
}

Property* Component::find(const QString& name) {
    for (Property& p : m_properties) {
        if (p.name() == name) {
            return &p;
        }
    }
    return nullptr;
}

// The pointers lead into the component's own list and hold only until properties are added or
// removed.
QList<const Property*> Component::all(const QString& name) const {
    QList<const Property*> found;
    for (const Property& p : m_properties) {
        if (p.name() == name) {
            found += &p;
        }
    }
    return found;
}

Property& Component::insertProperty(const Property& property, qsizetype before) {
    // An index out of range, -1 included, means the end.
    if (before < 0 || before > m_properties.size()) {
        before = m_properties.size();
    }
    m_properties.insert(before, property);
    // Components at or behind the insertion point now have one more property before them. A
    // position equal to `before` moves too, which puts the new property ahead of that component:
    // inserting at 2 turns position 2 into 3.
    for (qsizetype& p : m_positions) {
        if (p >= before) {
            ++p;
        }
    }
    return m_properties[before];
}

// `i` must be a valid index. Only components standing after the removed property lose one:
// removing property 2 turns position 3 into 2 but leaves position 2 as it is.
void Component::removePropertyAt(qsizetype i) {
    m_properties.removeAt(i);
    for (qsizetype& p : m_positions) {
        if (p > i) {
            --p;
        }
    }
}

qsizetype Component::removeAll(const QString& name) {
    qsizetype removed = 0;
    // Runs backwards so that a removal does not shift the indices still to be visited.
    for (qsizetype i = m_properties.size() - 1; i >= 0; --i) {
        if (m_properties.at(i).name() == name) {
            removePropertyAt(i);
            ++removed;
        }
    }
    return removed;
}

QList<const Component*> Component::componentsNamed(const QString& name) const {
    QList<const Component*> found;
    for (const Component& c : m_components) {
        if (c.name() == name) {
            found += &c;
        }
    }
    return found;
}

QList<Component*> Component::componentsNamed(const QString& name) {
    QList<Component*> found;
    for (Component& c : m_components) {
        if (c.name() == name) {
            found += &c;
        }
    }
    return found;
}

// The position is the present number of properties, which places the component after all of them.
// Growing the vector may move its siblings, so pointers and references to them must not be used
// afterwards.
Component& Component::appendComponent(const Component& component) {
    m_components.push_back(component);
    m_positions.append(m_properties.size());
    return m_components.back();
}

void LineList::add(int line) {
    // The count goes on after the list of line numbers is full: seven skipped lines give a count
    // of 7 and the first five numbers.
    ++m_count;
    if (m_first.size() < kKept) {
        m_first += line;
    }
}

// Logical lines to components, one at a time.
class Reader {
public:
    // Both arguments are kept by reference and must outlive the reader.
    Reader(Problems& problems, const Limits& limits) : m_problems(problems), m_limits(limits) {}

    // Takes one unfolded line and the number of its first physical line. It becomes a BEGIN, an
    // END or a property of the innermost open component; otherwise it is counted as skipped,
    // except that blank lines pass uncounted.
    void line(int number, const QByteArray& bytes) {
        if (isBlankLine(bytes)) {
            return;
        }
        const QString text = decode(number, bytes);
        const qsizetype nameEnd = [&] {
            qsizetype i = 0;
            while (i < text.size() && isNameChar(text.at(i))) {
                ++i;
            }
            return i;
        }();
        // A usable name is not empty and is followed directly by ":" or ";", so "SUMMARY :x" is
        // skipped.
        if (nameEnd == 0 || nameEnd == text.size() ||
            (text.at(nameEnd) != QLatin1Char(':') && text.at(nameEnd) != QLatin1Char(';'))) {
            m_problems.skippedLines.add(number);
            return;
        }
        // The value begins after the first ":" outside quotes.
        qsizetype colon = -1;
        bool quoted = false;
        for (qsizetype i = nameEnd; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('"')) {
                quoted = !quoted;
            } else if (c == QLatin1Char(':') && !quoted) {
                colon = i;
                break;
            }
        }
        if (colon < 0) {
            m_problems.skippedLines.add(number);
            return;
        }
        const QString name = text.left(nameEnd).toUpper();
        const QString value = text.mid(colon + 1);
        if (name == QLatin1String("BEGIN") || name == QLatin1String("END")) {
            // Blanks around the component name are tolerated and its letter case is ignored, so
            // that end() can compare the names exactly.
            const QString component = value.trimmed().toUpper();
            if (component.isEmpty() ||
                !std::all_of(component.cbegin(), component.cend(), isNameChar)) {
                m_problems.skippedLines.add(number);
            } else if (name == QLatin1String("BEGIN")) {
                begin(number, component);
            } else {
                end(number, component);
            }
            return;
        }
        if (m_open.empty()) {
            m_problems.skippedLines.add(number);
            return;
        }
        Property p;
        // Kept exactly as written, letter case and quoting included, so that contentLine() can
        // reproduce it. The parameters split out below serve lookups and later changes.
        p.m_head = text.left(colon);
        p.m_name = name;
        p.m_value = value;
        p.m_line = number;
        // Starts with ";" if not empty. Its quotes are balanced, because the colon was found
        // outside quotes.
        const QStringView params = QStringView(text).sliced(nameEnd, colon - nameEnd);
        if (!params.isEmpty()) {
            forEachOutsideQuotes(params.sliced(1), QLatin1Char(';'), [&](QStringView piece) {
                // Doubled or trailing semicolons yield empty pieces, which are no parameters.
                if (piece.isEmpty()) {
                    return;
                }
                Parameter parameter;
                const qsizetype eq = piece.indexOf(QLatin1Char('='));
                parameter.name = (eq < 0 ? piece : piece.left(eq)).toString().toUpper();
                // A parameter without "=" keeps an empty value list. Quotes are removed before the
                // carets are decoded; the other way round, a quote decoded from "^'" would be lost
                // as well.
                if (eq >= 0) {
                    forEachOutsideQuotes(
                        piece.sliced(eq + 1), QLatin1Char(','),
                        [&](QStringView v) { parameter.values += decodeCaret(withoutQuotes(v)); });
                }
                p.m_parameters += parameter;
            });
        }
        m_open.back()->m_properties += p;
    }

    // To be called once after the last line. Either check throws, so a list that is returned holds
    // at least one component, which parseCalendar() relies on. The first message names the
    // innermost component still open.
    QList<Component> finish(int lastLine) {
        if (!m_open.empty()) {
            throw ParseError(lastLine,
                             QStringLiteral("Zu „BEGIN:%1“ (Zeile %2) fehlt „END:%1“; die "
                                            "Daten sind unvollständig.")
                                 .arg(m_open.back()->name())
                                 .arg(m_open.back()->line()));
        }
        if (m_roots.isEmpty()) {
            throw ParseError(1, QStringLiteral("Die Daten enthalten keinen iCalendar-Eintrag."));
        }
        return m_roots;
    }

private:
    QString decode(int number, const QByteArray& bytes) {
        // Works on a whole unfolded line, so a character split by folding is complete again.
        // Stateless makes a sequence cut off at the line's end an error instead of holding it back
        // for more input. ConvertInitialBom keeps a byte order mark as a character, so a line
        // starting with one has no valid name and is skipped.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                        QStringConverter::Flag::ConvertInitialBom);
        // The decoder converts only when its result is turned into a QString, so hasError() must
        // be asked after this line.
        QString text = utf8.decode(bytes);
        if (!utf8.hasError()) {
            return text;
        }
        m_problems.windows1252.add(number);
        // Whether the code page exists depends on the platform's converters, so it is tested once.
        // Latin-1 serves as the fallback since it maps each byte to a character and cannot fail.
        static const bool haveCodePage = QStringDecoder("windows-1252").isValid();
        if (!haveCodePage) {
            return QString::fromLatin1(bytes);
        }
        QStringDecoder cp1252("windows-1252");
        return cp1252.decode(bytes);
    }

    void begin(int number, const QString& name) {
        // Checked before the component is added: with a limit of 16, the seventeenth nested BEGIN
        // throws. The limit also bounds the recursion in writeComponent().
        if (int(m_open.size()) >= m_limits.maxDepth) {
            throw ParseError(number, QStringLiteral("Mehr als %1 Komponenten stehen ineinander; "
                                                    "solche Daten werden nicht gelesen.")
                                         .arg(m_limits.maxDepth));
        }
        Component c(name);
        c.m_line = number;
        if (m_open.empty()) {
            m_roots.append(c);
            // The pointer must be to the stored copy, not to `c`. It stays valid because another
            // root is appended only once the stack is empty again.
            m_open.push_back(&m_roots.last());
        } else {
            m_open.push_back(&m_open.back()->appendComponent(c));
        }
    }

    void end(int number, const QString& name) {
        // Components must close in reverse order of opening; an END for an outer one while an
        // inner one is open throws rather than closing both.
        if (m_open.empty() || m_open.back()->name() != name) {
            throw ParseError(
                number, QStringLiteral("„END:%1“ schließt keine offene Komponente.").arg(name));
        }
        m_open.pop_back();
    }

    Problems& m_problems;
    const Limits& m_limits;
    QList<Component> m_roots;
    // The components begun and not yet ended, outermost first; each lives in its parent
    // (or in m_roots), which gets nothing new while it is open.
    std::vector<Component*> m_open;
};

QList<Component> parse(const QByteArray& data, Problems* problems, const Limits& limits) {
    if (data.size() > limits.maxBytes) {
        throw ParseError(1, QStringLiteral("Die Daten sind größer als %1 Bytes; solche Daten "
                                           "werden nicht gelesen.")
                                .arg(limits.maxBytes));
    }
    Problems local;
    // A caller that passes no `problems` still needs a target for the counts, so they go into a
    // local one that is dropped.
    Reader reader(problems != nullptr ? *problems : local, limits);
    const char* p = data.constData();
    const qsizetype n = data.size();
    qsizetype at = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    int physical = 0;  // lines read so far
    QByteArray logical;
    // One physical line: its text into `logical`; `at` moves past its line end.
    const auto takeLine = [&](qsizetype from) {
        qsizetype end = from;
        while (end < n && p[end] != '\r' && p[end] != '\n') {
            ++end;
        }
        logical.append(p + from, end - from);
        at = end;
        // CR LF is taken as one line end, while a lone CR or a lone LF counts as well.
        if (at < n && p[at] == '\r') {
            ++at;
        }
        if (at < n && p[at] == '\n') {
            ++at;
        }
        ++physical;
    };
    while (at < n) {
        logical.clear();
        const int first = physical + 1;
        takeLine(at);
        while (at < n && (p[at] == ' ' || p[at] == '\t')) {
            // Starts one past the blank or tab, since that character belongs to the folding and
            // not to the text.
            takeLine(at + 1);
        }
        reader.line(first, logical);
    }
    // Empty data never enters the loop, so the line number is raised to 1; finish() then throws
    // because there is no component.
    return reader.finish(std::max(physical, 1));
}

// All the data is parsed, so an error in a later component throws too, although only the first one
// is returned.
Component parseCalendar(const QByteArray& data, Problems* problems, const Limits& limits) {
    const QList<Component> all = parse(data, problems, limits);
    if (all.first().name() != QLatin1String("VCALENDAR")) {
        throw ParseError(all.first().line(),
                         QStringLiteral("Die Daten beginnen nicht mit „BEGIN:VCALENDAR“."));
    }
    return all.first();
}

QByteArray write(const Component& component) {
    QByteArray out;
    writeComponent(component, out);
    return out;
}

QByteArray write(const QList<Component>& components) {
    QByteArray out;
    for (const Component& c : components) {
        writeComponent(c, out);
    }
    return out;
}

QByteArray foldedLine(const QString& line) {
    QByteArray out;
    appendLine(line, out);
    return out;
}

// Works in a single pass and consumes each escape whole, so an escaped backslash followed by "n"
// gives a backslash and an "n", not a line break.
QString unescapeText(const QString& value) {
    if (!value.contains(QLatin1Char('\\'))) {
        return value;
    }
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
                // Only the backslash is copied; the character after it follows in the next round
                // as ordinary text.
                out += c;
        }
    }
    return out;
}

QString escapeText(const QString& text) {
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
                // Skips the LF of a CR LF pair, which would otherwise be written as a second line
                // break.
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

// Splits before unescaping, while an escaped comma can still be told from a separator: "A\,B,C"
// gives "A,B" and "C". An empty value gives a list with one empty part.
QStringList splitText(const QString& value) {
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\')) {
            // Steps over the escaped character, so neither an escaped comma nor the second of two
            // backslashes is examined on its own.
            ++i;
        } else if (c == QLatin1Char(',')) {
            parts += unescapeText(value.mid(start, i - start));
            start = i + 1;
        }
    }
    parts += unescapeText(value.mid(std::min(start, value.size())));
    return parts;
}

}  // namespace ical
