#include "VcardContacts.h"

#include "contacts/rules/FieldRules.h"
#include "contacts/rules/InternetActions.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vcard {

namespace {

// The year Apple's address book writes for a birthday without one.
constexpr char kPlaceholderYear[] = "1604";

// The window's field lengths.
constexpr int kTextLimit = 50;
constexpr int kZipLimit = 5;
// Counts the digits after the dash only. storedNumber() refuses a longer number instead of cutting
// it, so the value goes to the note whole.
constexpr int kNumberLimit = 15;
// A prefix over its limit is not an error: storedNumber() moves it in front of the number and
// leaves the prefix empty.
constexpr int kPhonePrefixLimit = 10;
constexpr int kShortPrefixLimit = 5;
constexpr int kIcqLimit = 12;

// The fallback when no category named by the card is among the stored ones. contactFromCard()
// prefers the stored spelling if the list holds this name in other letter case.
const QString kDefaultCategory = QStringLiteral("allgemein");

// Case folding keeps the length of a text, so texts of other lengths differ. ASCII, what the
// names of types and categories mostly are, is compared without the Unicode tables.
bool sameNoCase(QStringView a, QStringView b) {
    if (a.size() != b.size()) {
        return false;
    }
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        // One non-ASCII unit hands the whole pair to Qt. ASCII letters that differ before it have
        // already returned false, so the shortcut cannot change the result.
        if (x >= 0x80 || y >= 0x80) {
            return a.compare(b, Qt::CaseInsensitive) == 0;
        }
        if (lower(x) != lower(y)) {
            return false;
        }
    }
    return true;
}

// The window trims blanks only, so other white space at the ends is the user's.
QString trimBlanks(const QString& text) {
    // A text without blanks at its ends comes back as it is, without building a new string.
    if (text.isEmpty() || (text.front() != QLatin1Char(' ') && text.back() != QLatin1Char(' '))) {
        return text;
    }
    // Both ends move inwards and stop at each other, so a text of blanks only ends with from equal
    // to to and gives an empty string.
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text.at(from) == QLatin1Char(' ')) ++from;
    while (to > from && text.at(to - 1) == QLatin1Char(' ')) --to;
    return text.mid(from, to - from);
}

// QString::trimmed() without its call for the many texts that have no white space around.
QString trimmedText(const QString& text) {
    if (text.isEmpty() || (!text.front().isSpace() && !text.back().isSpace())) {
        return text;
    }
    return text.trimmed();
}

// The first control character (below U+0020, or U+007F) from `from` on, else `end`; a note
// of hundreds of characters has a few, between runs copied whole.
const QChar* findControl(const QChar* from, const QChar* end) {
#if defined(__SSE2__)
    // Units from 0x8000 on compare as negative: they are looked at one by one below.
    const __m128i space = _mm_set1_epi16(0x20);
    const __m128i del = _mm_set1_epi16(0x7F);
    for (; end - from >= 8; from += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i hit =
            _mm_or_si128(_mm_cmplt_epi16(units, space), _mm_cmpeq_epi16(units, del));
        if (_mm_movemask_epi8(hit) != 0) {
            break;
        }
    }
#endif
    return std::find_if(from, end,
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// Each line break (CR LF, CR or LF) becomes `lineBreak`; with `blankControls`, any other
// control character a blank.
QString withLineBreaks(const QString& text, QLatin1String lineBreak, bool blankControls) {
    // Written in place: no break is longer than two characters.
    QString out(text.size() * std::max<qsizetype>(lineBreak.size(), 1), Qt::Uninitialized);
    QChar* o = out.data();
    const QChar* in = text.constData();
    const QChar* const end = in + text.size();
    while (in != end) {
        const QChar* const control = findControl(in, end);
        if (control != in) {
            std::memcpy(o, in, size_t(control - in) * sizeof(QChar));
            o += control - in;
            in = control;
            if (in == end) {
                break;
            }
        }
        const QChar c = *in;
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && in + 1 != end && in[1] == QLatin1Char('\n')) {
                ++in;
            }
            for (const char b : lineBreak) {
                *o++ = QLatin1Char(b);
            }
        } else if (blankControls) {
            *o++ = QLatin1Char(' ');
        } else {
            *o++ = c;
        }
        ++in;
    }
    out.truncate(o - out.constData());
    return out;
}

// Whether any character is a control character, four at a time: every single-line field's
// text is looked through.
bool hasControls(QStringView text) {
    // One bit in each of the four 16-bit lanes; multiplying by it repeats a small constant in
    // every lane.
    constexpr quint64 kOnes = 0x0001000100010001U;
    constexpr quint64 kHigh = 0x8000800080008000U;
    const char16_t* in = text.utf16();
    const char16_t* const end = in + text.size();
    for (; end - in >= 4; in += 4) {
        quint64 units;
        // Copied rather than read through a cast pointer, since the text need not be aligned for a
        // 64-bit read.
        std::memcpy(&units, in, sizeof units);
        // The test for a zero byte, on 16-bit units: exact as to whether there is any unit
        // below 0x20, or one equal to 0x7F.
        const quint64 del = units ^ (0x7F * kOnes);
        // Subtracting 0x20 sets a lane's top bit when the unit was smaller: a tab gives 0x0009 -
        // 0x0020 = 0xFFE9, while 'A' gives 0x0021. The mask with ~units leaves out units whose top
        // bit was set before. A borrow can disturb the next lane, but it only starts at a unit
        // that is itself a hit, so the yes or no stays right. DEL becomes zero in del and is found
        // the same way with 1.
        if (((units - 0x20 * kOnes) & ~units & kHigh) || ((del - kOnes) & ~del & kHigh)) {
            return true;
        }
    }
    // The up to three units left over after the blocks of four are tested one by one.
    return std::any_of(in, end, [](char16_t c) { return c < 0x20 || c == 0x7F; });
}

// For the single-line fields: line breaks become ", ", other control characters a blank.
QString oneLine(const QString& text) {
    if (!hasControls(text)) {
        return trimBlanks(text);
    }
    // Trimming comes after the replacement, so that a control character at an end, now a blank,
    // goes too: "\tAnna" becomes "Anna".
    return trimBlanks(withLineBreaks(text, QLatin1String(", "), true));
}

// The no-break space separates the names in the window's list.
QString nameText(const QString& text) {
    if (std::find(text.cbegin(), text.cend(), QChar(0x00A0)) == text.cend()) {
        return oneLine(text);
    }
    // Works on a copy, as the caller's text is const, and replaces before oneLine() so that a
    // no-break space at an end is trimmed like a blank.
    return oneLine(QString(text).replace(QChar(0x00A0), QLatin1Char(' ')));
}

// The window's note keeps its line breaks as CR LF.
QString noteText(const QString& text) {
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'))) {
        return text;
    }
    // Other control characters such as tabs stay, unlike in oneLine(), and nothing is trimmed
    // here; contactFromCard() trims the finished note as a whole.
    return withLineBreaks(text, QLatin1String("\r\n"), false);
}

// True for an empty text as well, so a caller that needs at least one digit has to test for that
// itself, as the ICQ branch does.
bool asciiDigits(QStringView text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

using Parts = vcard::PartViews;

// The value split at unescaped ';' (N, ADR, ORG).
Parts components(const vcard::Property& p) {
    // The parts are views into p.value, so the property has to outlive them and stay unchanged.
    return vcard::splitUnescapedViews(p.value, QLatin1Char(';'));
}

QString unescaped(QStringView text) {
    // Most texts hold no backslash, and then the view is copied straight into a string without the
    // unescaping pass.
    if (std::find(text.begin(), text.end(), QLatin1Char('\\')) == text.end()) {
        return text.toString();
    }
    return vcard::unescape(text);
}

// A structured component's values (3.0 and 4.0 separate them with ","), unescaped and
// joined; 2.1 knows no such lists, its commas are text.
QString componentText(QStringView component, const QString& version, const QString& glue) {
    // Many components are empty, and the rest a few characters: no library calls for them.
    if (component.isEmpty()) {
        return QString();
    }
    // A 2.1 component is returned with its commas and without trimming. The length is compared
    // first because it settles most mismatches cheaply.
    if (version.size() == 3 && version == QLatin1String("2.1")) {
        return unescaped(component);
    }
    if (std::find(component.begin(), component.end(), QLatin1Char(',')) == component.end()) {
        return trimBlanks(unescaped(component));
    }
    QStringList values;
    // Splitting comes before unescaping, so that an escaped comma stays part of its value. Empty
    // values are dropped: "Anna,,Maria" with a blank as glue gives "Anna Maria".
    for (const QStringView v : vcard::splitUnescapedViews(component, QLatin1Char(','))) {
        const QString text = trimBlanks(unescaped(v));
        if (!text.isEmpty()) {
            values += text;
        }
    }
    return values.join(glue);
}

// Cards often leave out trailing components, so an index past the end reads as an empty one.
// Callers can ask for a fixed position without checking the count.
QStringView part(const Parts& parts, int index) {
    return index < parts.size() ? parts.at(index) : QStringView();
}

using Texts = QVarLengthArray<QString, 4>;

// The texts joined by `glue`; a single one as it is.
QString joined(const Texts& texts, QLatin1StringView glue) {
    if (texts.size() == 1) {
        return texts.first();
    }
    qsizetype size = 0;
    for (const QString& t : texts) {
        // Counts one glue more than will be written; that only makes the reserved buffer slightly
        // larger.
        size += t.size() + glue.size();
    }
    QString out;
    out.reserve(size);
    for (const QString& t : texts) {
        // Compares addresses, not texts, so the glue is left out before the first element only,
        // even if a later text is equal to it.
        if (&t != texts.begin()) {
            out += glue;
        }
        out += t;
    }
    return out;
}

// A card's properties of one name; few enough to live on the stack.
using Properties = QVarLengthArray<const vcard::Property*, 4>;

// Preferred first, file order among equals.
Properties byPreference(Properties properties) {
    if (properties.size() < 2) {
        return properties;
    }
    // Each preference found once; most cards are in order already.
    QVarLengthArray<std::pair<int, const vcard::Property*>, 4> ranked;
    // preference() goes through the parameters at each call, so its result is kept beside the
    // pointer instead of being asked for in every comparison of the sort.
    for (const vcard::Property* p : properties) {
        ranked.append({p->preference(), p});
    }
    const auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (std::is_sorted(ranked.begin(), ranked.end(), before)) {
        return properties;
    }
    // The sort has to be stable, because equal preferences must keep the order of the file; the
    // caller gives the first entry the field.
    std::stable_sort(ranked.begin(), ranked.end(), before);
    for (qsizetype i = 0; i < ranked.size(); ++i) {
        properties[i] = ranked.at(i).second;
    }
    return properties;
}

namespace tel {
// Separate bits, as one number can carry several types at once, for example cell and voice.
enum Type { Pager = 1, Voice = 2, Cell = 4, Fax = 8, Mobile = 16, IPhone = 32 };
}  // namespace tel

// A short text compared exactly (a parameter's name, upper case from the reader) without a
// library call.
bool isName(QStringView name, QLatin1StringView wanted) {
    if (name.size() != wanted.size()) {
        return false;
    }
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] != QLatin1Char(wanted[i])) {
            return false;
        }
    }
    return true;
}

// What a number's parameters say, in one pass: its preference as Property::preference()
// gives it, and the TYPEs that choose its field, letter case ignored.
struct NumberParameters {
    // The value for a number without any preference, which therefore sorts after every number that
    // states a better one.
    int preference = 100;
    int types = 0;
};
NumberParameters numberParameters(const vcard::Property& p) {
    NumberParameters result;
    bool prefSeen = false;  // the first PREF with a value decides, valid or not
    int pref = 0;
    bool typePref = false;
    for (const vcard::Parameter& param : p.parameters) {
        if (isName(param.name, QLatin1StringView("TYPE"))) {
            for (const QString& v : param.values) {
                // The length picks the few words a value could be, so most values are compared
                // with one or two words and those of another length with none.
                switch (v.size()) {
                    case 3:
                        result.types |= sameNoCase(v, u"fax") ? tel::Fax : 0;
                        break;
                    case 4:
                        result.types |= sameNoCase(v, u"cell") ? tel::Cell : 0;
                        typePref = typePref || sameNoCase(v, u"pref");
                        break;
                    case 5:
                        result.types |= sameNoCase(v, u"pager") ? tel::Pager : 0;
                        result.types |= sameNoCase(v, u"voice") ? tel::Voice : 0;
                        break;
                    case 6:
                        result.types |= sameNoCase(v, u"mobile") ? tel::Mobile : 0;
                        result.types |= sameNoCase(v, u"iphone") ? tel::IPhone : 0;
                        break;
                    default:
                        break;
                }
            }
        } else if (!prefSeen && !param.values.isEmpty() &&
                   isName(param.name, QLatin1StringView("PREF"))) {
            prefSeen = true;
            bool ok = false;
            const int n = param.values.first().toInt(&ok);
            // An invalid PREF counts as none but still blocks a later one, because prefSeen is
            // already set.
            pref = ok && n >= 1 && n <= 100 ? n : 0;
        }
    }
    // A valid PREF outranks TYPE=pref: PREF=5 with TYPE=pref gives 5, PREF=0 with TYPE=pref gives
    // 1, and a number with neither gives 100.
    result.preference = pref > 0 ? pref : (typePref ? 1 : 100);
    return result;
}

class Note {
public:
    void add(const QString& label, const QString& value) {
        if (!value.isEmpty()) {
            // A rich card has several: one allocation for the list.
            if (m_lines.isEmpty()) {
                m_lines.reserve(8);
            }
            QString line;
            line.reserve(label.size() + 2 + value.size());
            line += label;
            line += QLatin1String(": ");
            line += value;
            m_lines += std::move(line);
        }
    }
    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines;
};

// Already "prefix-number": digits, one "-", digits.
bool isStoredNumber(QStringView v, int prefixLimit) {
    qsizetype dash = -1;
    bool stored = true;
    for (qsizetype i = 0; i < v.size() && stored; ++i) {
        const QChar c = v[i];
        if (c == QLatin1Char('-')) {
            // A second dash clears stored and ends the loop, although dash has then moved on to
            // it.
            stored = dash < 0;
            dash = i;
        } else {
            stored = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        }
    }
    // Either side of the dash may be empty, so "-" itself passes. "0711-123456" has its dash at 4
    // and 6 digits after it, which fits both prefix limits.
    return stored && dash >= 0 && dash <= prefixLimit && v.size() - dash - 1 <= kNumberLimit;
}

// The stored "prefix-number" form, or nothing when the digits cannot be told apart or do
// not fit.
std::optional<QString> storedNumber(const QString& value, int prefixLimit) {
    // As most are: then no blanks or "tel:" to take off either.
    if (isStoredNumber(value, prefixLimit)) {
        return value;
    }
    QString v = trimmedText(value);
    if (v.size() >= 4 && sameNoCase(QStringView(v).first(4), u"tel:")) {
        // A tel: URI may carry percent escapes, so it is decoded before its digits are looked at:
        // "tel:+49%20711" becomes "+49 711".
        v = QUrl::fromPercentEncoding(v.mid(4).toUtf8()).trimmed();
    }
    // Tested again because taking off blanks or the scheme can uncover the stored form, whose
    // split must not be worked out anew.
    if (isStoredNumber(v, prefixLimit)) {
        return v;
    }

    const bool international = v.startsWith(QLatin1Char('+'));
    if (international) {
        // The plus goes before the groups are built. They are views into v, so v must not change
        // from here on.
        v.remove(0, 1);
    }
    QVarLengthArray<QStringView, 8> groups;
    qsizetype start = -1;
    // Runs one step past the end, where a blank stands in for the missing character, so that a
    // group reaching the end of the text is closed like the others.
    for (qsizetype i = 0; i <= v.size(); ++i) {
        const QChar c = i < v.size() ? v.at(i) : QChar(u' ');
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            if (start < 0) {
                start = i;
            }
        } else if (c.isSpace() || QStringView(u"/-.()").contains(c)) {
            if (start >= 0) {
                groups.append(QStringView(v).sliced(start, i - start));
            }
            start = -1;
        } else {
            return std::nullopt;  // letters, "*", "#", an extension: only the note keeps it whole
        }
    }
    // Separators alone, or a lone plus, give no digits to store.
    if (groups.isEmpty()) {
        return std::nullopt;
    }
    const auto joined = [&](qsizetype from) {
        QString out;
        for (qsizetype i = from; i < groups.size(); ++i) {
            out += groups.at(i);
        }
        return out;
    };

    QString prefix;
    QString number;
    if (international) {
        // "+49 (0)711": the bracketed trunk zero is not dialled from abroad.
        if (groups.size() >= 3 && groups.at(1) == QLatin1String("0")) {
            // "+49 (0)711 123456" gives the groups 49, 0, 711 and 123456. Without the zero, 711 is
            // the area code, and the result is "0711-123456".
            groups.remove(1);
        }
        const QStringView code = groups.first();
        // Without a gap nothing shows where the area code ends, so the prefix stays empty:
        // "+49711123456" becomes "-0711123456".
        if (groups.size() == 1) {
            // Country codes are prefix-free, so a leading 49 is Germany even without a gap.
            number = code.startsWith(QLatin1String("49"))
                         ? QLatin1Char('0') + code.mid(2).toString()
                         : QLatin1String("00") + code.toString();
        } else {
            // A German number gets its national form with a leading 0; another country keeps its
            // code after 00, so "+43 1 2345" becomes "00431-2345".
            prefix = (code == QLatin1String("49") ? QStringLiteral("0")
                                                  : QLatin1String("00") + code.toString()) +
                     groups.at(1).toString();
            // Everything after the country and area code is one number; with only two groups it is
            // empty.
            number = joined(2);
        }
    } else {
        // In a national number the first group is the prefix if more follow: "0711 / 12 34 56"
        // becomes "0711-123456". A single group becomes the number, with an empty prefix.
        prefix = groups.size() > 1 ? groups.first().toString() : QString();
        number = joined(groups.size() > 1 ? 1 : 0);
    }
    // No digit is lost when the prefix is too long: for the limit of 5, "+43 664 1234567" first
    // gives the prefix 0043664, which moves over to make "-00436641234567".
    if (prefix.size() > prefixLimit) {
        number.prepend(prefix);
        prefix.clear();
    }
    // Checked after the prefix may have moved over, since that can push the number past its limit.
    // The caller then keeps the original text in the note.
    if (number.size() > kNumberLimit) {
        return std::nullopt;
    }
    return prefix + QLatin1Char('-') + number;
}

bool inRange(QStringView digits, int low, int high) {
    // Dates are a few plain digits; anything else takes the library's rules.
    if (!digits.isEmpty() && digits.size() <= 4 && asciiDigits(digits)) {
        // Four digits at most were let in above, so the sum cannot overflow.
        int n = 0;
        for (const QChar c : digits) {
            n = n * 10 + (c.unicode() - u'0');
        }
        return n >= low && n <= high;
    }
    // An empty text ends here and is out of range, which is why the callers test for an empty part
    // before they ask.
    bool ok = false;
    const int n = digits.toInt(&ok);
    return ok && n >= low && n <= high;
}

// The stored form itself ("05.03.1971", "..1971", "7..1971"): taken as it stands when the
// window can show every part (digits within the field lengths and below its clamps).
std::optional<QString> storedBirthdate(const QString& text) {
    // Static, so the expression is compiled once. Each part may be empty, but both dots are
    // required.
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{0,2})\\.([0-9]{0,2})\\.([0-9]{0,4})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const QString day = m.captured(1);
    const QString month = m.captured(2);
    const QString year = m.captured(3);
    // Zero is allowed here, unlike in checkedBirthdate(), because this text already has the stored
    // form and is kept as it is, not converted.
    if ((!day.isEmpty() && !inRange(day, 0, 31)) || (!month.isEmpty() && !inRange(month, 0, 12)) ||
        (!year.isEmpty() && !inRange(year, 0, 2100))) {
        return std::nullopt;
    }
    return text;
}

// Declared ahead because birthdate() uses it for the quick path as well as after the regular
// expressions.
std::optional<QString> checkedBirthdate(const vcard::Property& p, QStringView day,
                                        QStringView month, QStringView year);

// Gives the "day.month.year" form with empty places for missing parts, or nothing for a text that
// is no readable date; the caller then puts the text into the note.
std::optional<QString> birthdate(const vcard::Property& p) {
    QString v = trimmedText(p.text());
    if (!p.parameters.isEmpty() &&
        p.parameterValues(QStringLiteral("VALUE"))
                .value(0)
                .compare(QLatin1String("text"), Qt::CaseInsensitive) == 0) {
        // A value marked as text is taken only in the stored form, which is how birthdateLine()
        // writes dates without an ISO form. Free text such as "circa 1800" gives nothing.
        return storedBirthdate(v);
    }
    if (std::find(v.cbegin(), v.cend(), QLatin1Char('.')) != v.cend()) {
        // A failed match does not end the search, since a dot may also belong to the fraction of a
        // time that is cut off below.
        if (const auto stored = storedBirthdate(v)) {
            return stored;
        }
    }
    if (const auto time = std::find(v.cbegin(), v.cend(), QLatin1Char('T')); time != v.cend()) {
        // Drops the time of day: "1971-03-05T00:00:00Z" becomes "1971-03-05".
        v.truncate(time - v.cbegin());
    }
    // These own the captured texts that checkedBirthdate() receives as views, so they have to live
    // until it returns.
    QString day, month, year;
    // The common full dates without the regular expressions: 19710305 and 1971-03-05.
    const bool basic = v.size() == 8 && asciiDigits(v);
    const bool extended = v.size() == 10 && v.at(4) == QLatin1Char('-') &&
                          v.at(7) == QLatin1Char('-') && asciiDigits(QStringView(v).left(4)) &&
                          asciiDigits(QStringView(v).mid(5, 2)) &&
                          asciiDigits(QStringView(v).mid(8, 2));
    if (basic || extended) {
        // The offsets differ by the dashes: 19710305 has the month at 4 and the day at 6,
        // 1971-03-05 has them at 5 and 8. The year comes first in both.
        const QStringView all(v);
        return checkedBirthdate(p, all.mid(basic ? 6 : 8, 2), all.mid(basic ? 4 : 5, 2),
                                all.left(4));
    }
    // Still needed after the quick path for forms with a single dash, such as 1971-0305.
    static const QRegularExpression full(QStringLiteral("^([0-9]{4})-?([0-9]{2})-?([0-9]{2})$"));
    static const QRegularExpression yearMonth(QStringLiteral("^([0-9]{4})-([0-9]{2})$"));
    static const QRegularExpression yearOnly(QStringLiteral("^([0-9]{4})$"));
    static const QRegularExpression noYear(QStringLiteral("^--([0-9]{2})-?([0-9]{2})$"));
    static const QRegularExpression monthOnly(QStringLiteral("^--([0-9]{2})$"));
    static const QRegularExpression dayOnly(QStringLiteral("^---([0-9]{2})$"));
    QRegularExpressionMatch m;
    // No text matches two of these forms, so their order does not affect the result. The parts a
    // form lacks stay empty.
    if ((m = full.match(v)).hasMatch()) {
        year = m.captured(1);
        month = m.captured(2);
        day = m.captured(3);
    } else if ((m = yearMonth.match(v)).hasMatch()) {
        year = m.captured(1);
        month = m.captured(2);
    } else if ((m = yearOnly.match(v)).hasMatch()) {
        year = m.captured(1);
    } else if ((m = noYear.match(v)).hasMatch()) {
        month = m.captured(1);
        day = m.captured(2);
    } else if ((m = monthOnly.match(v)).hasMatch()) {
        month = m.captured(1);
    } else if ((m = dayOnly.match(v)).hasMatch()) {
        day = m.captured(1);
    } else {
        return std::nullopt;
    }
    return checkedBirthdate(p, day, month, year);
}

std::optional<QString> checkedBirthdate(const vcard::Property& p, QStringView day,
                                        QStringView month, QStringView year) {
    // Missing parts are empty and skipped. Those present must be at least 1, so a month of 00
    // makes the whole date unreadable instead of being stored.
    if ((!day.isEmpty() && !inRange(day, 1, 31)) || (!month.isEmpty() && !inRange(month, 1, 12)) ||
        (!year.isEmpty() && !inRange(year, 1, 2100))) {
        return std::nullopt;
    }
    // Apple's address book writes a placeholder year for a birthday without one, 1604 (with
    // X-APPLE-OMIT-YEAR naming it, or without in older versions).
    if (isName(year, QLatin1StringView(kPlaceholderYear)) ||
        (!year.isEmpty() && !p.parameters.isEmpty() &&
         p.parameterValues(QStringLiteral("X-APPLE-OMIT-YEAR")).value(0) == year)) {
        // Only the year is dropped; day and month stay. 1604-03-05 is stored as "05.03.".
        year = QStringView();
    }
    // Both dots are written whatever is missing: a year alone gives "..1971", and day and month
    // alone give "05.03.".
    QString stored;
    stored.reserve(day.size() + month.size() + year.size() + 2);
    stored += day;
    stored += QLatin1Char('.');
    stored += month;
    stored += QLatin1Char('.');
    stored += year;
    return stored;
}

// The first four values are indices into the messengers array in contactFromCard(), so their order
// has to match it. Other has no entry there and must be handled before indexing.
enum class Messenger { Icq, Aim, Msn, Yahoo, Other };

// Looks for the name anywhere in the text, letter case ignored, because it often comes with
// additions, as in "AIM-ALL".
Messenger messengerOfName(QStringView n) {
    if (n.contains(QLatin1String("icq"), Qt::CaseInsensitive)) {
        return Messenger::Icq;
    }
    if (n.contains(QLatin1String("aim"), Qt::CaseInsensitive)) {
        return Messenger::Aim;
    }
    if (n.contains(QLatin1String("msn"), Qt::CaseInsensitive)) {
        return Messenger::Msn;
    }
    if (n.contains(QLatin1String("yahoo"), Qt::CaseInsensitive) ||
        n.compare(QLatin1String("ymsgr"), Qt::CaseInsensitive) == 0) {
        return Messenger::Yahoo;
    }
    return Messenger::Other;
}

// X-ICQ, X-AIM, X-MSN, X-YAHOO and KAddressBook's "X-messaging/aim-All"; Other for any
// other name.
Messenger messengerOfProperty(const QString& name) {
    if (isName(name, QLatin1StringView("X-ICQ"))) {
        return Messenger::Icq;
    }
    if (isName(name, QLatin1StringView("X-AIM"))) {
        return Messenger::Aim;
    }
    if (isName(name, QLatin1StringView("X-MSN"))) {
        return Messenger::Msn;
    }
    if (isName(name, QLatin1StringView("X-YAHOO"))) {
        return Messenger::Yahoo;
    }
    if (name.startsWith(QLatin1String("X-MESSAGING/"))) {
        // 12 is the length of "X-MESSAGING/". contactFromCard() lets names with this beginning
        // through by the same prefix, as the role table holds only fixed names.
        return messengerOfName(QStringView(name).mid(12));
    }
    return Messenger::Other;
}

// What imppHandle() makes of one property. The label is used only with Messenger::Other; the other
// kinds take theirs from their MessengerField.
struct Handle {
    Messenger kind;
    QString value;
    QString label;  // the note's label for a messenger without a field
};

QString decodedPercent(QStringView text) {
    // Without a percent sign there is nothing to decode, which saves the way through UTF-8 and
    // back.
    if (std::find(text.begin(), text.end(), QLatin1Char('%')) == text.end()) {
        return text.trimmed().toString();
    }
    return QUrl::fromPercentEncoding(text.toUtf8()).trimmed();
}

// IMPP:aim:goim?screenname=x, msnim:chat?contact=x, ymsgr:sendIM?x, icq:123 and plain
// scheme:handle; Apple adds X-SERVICE-TYPE.
Handle imppHandle(const vcard::Property& p) {
    const QString uri = trimmedText(p.text());
    const auto colonAt = std::find(uri.cbegin(), uri.cend(), QLatin1Char(':'));
    const qsizetype colon = colonAt == uri.cend() ? -1 : colonAt - uri.cbegin();
    // A text without a colon, or starting with one, has no scheme; the whole text is then taken as
    // the handle.
    const QStringView scheme = colon > 0 ? QStringView(uri).left(colon) : QStringView();
    const auto is = [&](QStringView name) { return sameNoCase(scheme, name); };
    // Views until the handle itself is taken.
    QStringView rest = colon > 0 ? QStringView(uri).sliced(colon + 1) : QStringView(uri);
    Messenger kind = Messenger::Other;
    if (is(u"icq")) {
        kind = Messenger::Icq;
    } else if (is(u"aim")) {
        kind = Messenger::Aim;
    } else if (is(u"msn") || is(u"msnim")) {
        kind = Messenger::Msn;
    } else if (is(u"ymsgr") || is(u"yahoo")) {
        kind = Messenger::Yahoo;
    } else {
        // The service type is asked only when the scheme names none of the four messengers with a
        // field, so a known scheme wins over it.
        const QStringList service = p.parameterValues(QStringLiteral("X-SERVICE-TYPE"));
        if (!service.isEmpty()) {
            kind = messengerOfName(service.first());
        }
        if (kind == Messenger::Other) {
            static const QHash<QString, QString> services = {
                {QStringLiteral("skype"), QStringLiteral("Skype")},
                {QStringLiteral("xmpp"), QStringLiteral("Jabber")},
                {QStringLiteral("jabber"), QStringLiteral("Jabber")},
                {QStringLiteral("sip"), QStringLiteral("SIP")},
                {QStringLiteral("gtalk"), QStringLiteral("Google Talk")},
                {QStringLiteral("irc"), QStringLiteral("IRC")},
                {QStringLiteral("gg"), QStringLiteral("Gadu-Gadu")},
                {QStringLiteral("qq"), QStringLiteral("QQ")}};
            const QString label =
                service.isEmpty() ? services.value(scheme.toString().toLower()) : service.first();
            // With neither a known scheme nor a service, or without a colon, there is nothing
            // reliable to split off, so the whole text is noted under a general label.
            if (label.isEmpty() || colon < 0) {
                return {kind, uri, QStringLiteral("Chat")};
            }
            return {kind, decodedPercent(rest), label};
        }
    }
    // Takes the handle out of a query: "goim?screenname=x" leaves "screenname=x", then "x", while
    // "sendIM?x" has no equals sign and leaves "x" at once. This happens before percent decoding,
    // so an escaped question mark in a handle is not taken for a query.
    if (const auto query = std::find(rest.begin(), rest.end(), QLatin1Char('?'));
        query != rest.end()) {
        const QStringView q = rest.sliced(query - rest.begin() + 1);
        const auto eq = std::find(q.begin(), q.end(), QLatin1Char('='));
        rest = eq != q.end() ? q.sliced(eq - q.begin() + 1) : q;
    }
    return {kind, decodedPercent(rest), QString()};
}

struct MessengerField {
    int column;
    QString* field;
    QString label;
    bool set = false;
};

// Whether a component reads as it stands: nothing to unescape, split, trim or make one line
// of, as most are.
bool isPlainComponent(QStringView v, const QString& version) {
    if (v.isEmpty()) {
        return true;
    }
    if (v.front() == QLatin1Char(' ') || v.back() == QLatin1Char(' ')) {
        return false;
    }
    const bool listsAllowed = !(version.size() == 3 && version == QLatin1String("2.1"));
    for (const QChar c : v) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == u'\\' || (u == u',' && listsAllowed)) {
            return false;
        }
    }
    return true;
}

QString formatAddress(const Parts& c, const QString& version) {
    // Each component as a view where it reads as it stands, else its text in `held`.
    std::array<QString, 7> held;
    const auto text = [&](int i) -> QStringView {
        const QStringView v = part(c, i);
        if (isPlainComponent(v, version)) {
            return v;
        }
        held[size_t(i)] = oneLine(componentText(v, version, QStringLiteral(", ")));
        return held[size_t(i)];
    };
    // The pieces that are not empty, joined by ", ".
    QString out;
    const auto add = [&](QStringView piece) {
        if (!piece.isEmpty()) {
            if (!out.isEmpty()) {
                out += QLatin1String(", ");
            }
            out += piece;
        }
    };
    if (const QStringView box = text(0); !box.isEmpty()) {
        out += QLatin1String("Postfach ");
        out += box;
    }
    add(text(1));
    add(text(2));
    // Postcode and city, each trimmed already: with both there is nothing to trim.
    const QStringView zip = text(5);
    const QStringView city = text(3);
    if (!zip.isEmpty() && !city.isEmpty()) {
        add(zip);
        out += QLatin1Char(' ');
        out += city;
    } else {
        add(zip.isEmpty() ? city : zip);
    }
    add(text(4));
    add(text(6));
    return out;
}

QString listText(const vcard::Property& p, const QString& version) {
    if (isPlainComponent(p.value, version)) {
        return p.value;
    }
    return oneLine(componentText(p.value, version, QStringLiteral(", ")));
}

// Whether FN says no more than N: the given and family name in either order, with or without
// the prefix and suffix, blanks and letter case aside.
bool isNameWritten(const QString& fn, const QString& prefix, const QString& first,
                   const QString& last, const QString& suffix) {
    const auto key = [](const QStringList& parts) {
        QStringList kept;
        for (const QString& p : parts) {
            // Leaves out empty parts before joining, so that a missing prefix or suffix adds no
            // blank that the written name lacks.
            if (!p.isEmpty()) {
                kept += p;
            }
        }
        return kept.join(QLatin1Char(' ')).simplified().toCaseFolded();
    };
    // The length is part of the test: it makes sure that first and last do not overlap within fn
    // and that exactly one character lies between them.
    if (fn.size() == first.size() + 1 + last.size() && fn.startsWith(first) && fn.endsWith(last) &&
        fn.at(first.size()) == QLatin1Char(' ')) {
        return true;  // as nearly every writer puts it
    }
    const QString written = fn.simplified().toCaseFolded();
    // Tries each mix of with and without prefix and suffix against three orders, among them
    // "Muster, Anna". Only if none fits does the caller note FN as a display name.
    for (const QString& pre : {QString(), prefix}) {
        for (const QString& post : {QString(), suffix}) {
            if (written == key({pre, first, last, post}) ||
                written == key({pre, last, first, post}) ||
                written == key({pre, last + QLatin1Char(','), first, post})) {
                return true;
            }
        }
    }
    return false;
}

// 2.1 and 3.0 AGENT: an embedded card (its name and how to reach it) or a URI.
QString agentText(const vcard::Property& p) {
    // Unescaping turns the \n of an embedded card into real line breaks, without which parse()
    // could not find its lines.
    const QString text = trimmedText(p.text());
    if (!text.startsWith(QLatin1String("BEGIN:VCARD"), Qt::CaseInsensitive)) {
        return oneLine(text);
    }
    QList<vcard::Card> cards;
    try {
        // parse() reports input without any card by throwing, while a damaged card may just leave
        // the list empty. In both cases the raw text is kept.
        cards = vcard::parse(text.toUtf8());
    } catch (const vcard::ParseError&) {
        return oneLine(text);
    }
    if (cards.isEmpty()) {
        return oneLine(text);
    }
    // This goes back into the mapping that called it, and an agent with an agent of its own goes
    // one level deeper. Only the names are used from the result, so no categories are passed.
    const ImportedCard agent = contactFromCard(cards.first(), {});
    QStringList parts;
    const QString name = trimBlanks(agent.row.firstname + QLatin1Char(' ') + agent.row.lastname);
    if (!name.isEmpty()) {
        parts += name;
    }
    // Read from the card and not from the row, so that numbers and addresses appear as written,
    // including those the row had no field for.
    for (const vcard::Property& q : cards.first().properties) {
        if (q.name == QLatin1String("TEL") || q.name == QLatin1String("EMAIL")) {
            const QString value = oneLine(q.text());
            if (!value.isEmpty()) {
                parts += value;
            }
        }
    }
    return parts.join(QStringLiteral(", "));
}

// What a property name is for: a field's kind, an entry of the note-only list, or both (ORG).
struct Role {
    int kind = -1;
    int noteOnly = -1;
};

// The few dozen names the mapping knows, found without hashing: every property of every card
// is looked up, and the names differ mostly in their length and first letters already.
class Roles {
public:
    // The role of `name`, added if new.
    Role& operator[](const QString& name) {
        // A name of kLongest characters or more would index past m_byLength, so a longer name in
        // the tables needs a larger kLongest.
        Q_ASSERT(name.size() < kLongest);
        std::vector<Entry>& entries = m_byLength[size_t(name.size())];
        for (Entry& e : entries) {
            if (same(e.name, name)) {
                return e.role;
            }
        }
        // The reference holds only until the next name is added, as the vector may then move its
        // entries. The set-up code therefore uses it at once.
        return entries.emplace_back(Entry{name, Role()}).role;
    }
    // Letter case counts, as the reader gives the names in upper case.
    const Role* find(QStringView name) const {
        // Names from a card can have any length, so this test has to come before the array is
        // indexed.
        if (name.size() >= kLongest) {
            return nullptr;
        }
        for (const Entry& e : m_byLength[size_t(name.size())]) {
            if (same(e.name, name)) {
                return &e.role;
            }
        }
        return nullptr;
    }

private:
    static constexpr qsizetype kLongest = 32;
    struct Entry {
        QString name;
        Role role;
    };
    // Of the same length.
    static bool same(QStringView a, QStringView b) {
        // Runs over the length of a only, so both texts must be equally long; the lookup by length
        // ensures that.
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (a[i] != b[i]) {
                return false;
            }
        }
        return true;
    }
    std::array<std::vector<Entry>, kLongest> m_byLength;
};

// What has no field of its own, in this order.
enum class Form { Units, List, Text, Agent, Label };
struct NoteOnly {
    QString name;
    QString label;
    Form form;
};
const NoteOnly kNoteOnly[] = {
    {QStringLiteral("ORG"), QStringLiteral("Firma"), Form::Units},
    {QStringLiteral("TITLE"), QStringLiteral("Position"), Form::List},
    {QStringLiteral("ROLE"), QStringLiteral("Rolle"), Form::List},
    {QStringLiteral("NICKNAME"), QStringLiteral("Spitzname"), Form::List},
    {QStringLiteral("ANNIVERSARY"), QStringLiteral("Jahrestag"), Form::List},
    {QStringLiteral("X-ANNIVERSARY"), QStringLiteral("Jahrestag"), Form::List},
    {QStringLiteral("X-EVOLUTION-ANNIVERSARY"), QStringLiteral("Jahrestag"), Form::List},
    {QStringLiteral("RELATED"), QStringLiteral("Beziehung"), Form::List},
    {QStringLiteral("X-SPOUSE"), QStringLiteral("Partner"), Form::List},
    {QStringLiteral("X-EVOLUTION-SPOUSE"), QStringLiteral("Partner"), Form::List},
    {QStringLiteral("X-ASSISTANT"), QStringLiteral("Assistenz"), Form::List},
    {QStringLiteral("X-EVOLUTION-ASSISTANT"), QStringLiteral("Assistenz"), Form::List},
    {QStringLiteral("X-MANAGER"), QStringLiteral("Vorgesetzte"), Form::List},
    {QStringLiteral("X-EVOLUTION-MANAGER"), QStringLiteral("Vorgesetzte"), Form::List},
    // Where, when and how to reach: plain text, so that a URI keeps its commas.
    {QStringLiteral("BIRTHPLACE"), QStringLiteral("Geburtsort"), Form::Text},
    {QStringLiteral("DEATHPLACE"), QStringLiteral("Sterbeort"), Form::Text},
    {QStringLiteral("GEO"), QStringLiteral("Koordinaten"), Form::Text},
    {QStringLiteral("TZ"), QStringLiteral("Zeitzone"), Form::Text},
    {QStringLiteral("LANG"), QStringLiteral("Sprache"), Form::Text},
    {QStringLiteral("FBURL"), QStringLiteral("Frei/Belegt"), Form::Text},
    {QStringLiteral("CALURI"), QStringLiteral("Kalender"), Form::Text},
    {QStringLiteral("CALADRURI"), QStringLiteral("Kalender-Einladungen"), Form::Text},
    {QStringLiteral("AGENT"), QStringLiteral("Vertretung"), Form::Agent},
    // A formatted address is a copy of ADR; without ADR it is the only address there is.
    {QStringLiteral("LABEL"), QStringLiteral("Adresse"), Form::Label},
};

// Messengers without a field, by property name, with the note's label.
const QHash<QString, QString>& otherMessengers() {
    static const QHash<QString, QString> names = {
        {QStringLiteral("X-JABBER"), QStringLiteral("Jabber")},
        {QStringLiteral("X-SKYPE"), QStringLiteral("Skype")},
        {QStringLiteral("X-SKYPE-USERNAME"), QStringLiteral("Skype")},
        {QStringLiteral("X-GOOGLE-TALK"), QStringLiteral("Google Talk")},
        {QStringLiteral("X-GADUGADU"), QStringLiteral("Gadu-Gadu")},
        {QStringLiteral("X-GROUPWISE"), QStringLiteral("GroupWise")},
        {QStringLiteral("X-QQ"), QStringLiteral("QQ")},
    };
    return names;
}

// The kinds of property with a field.
namespace prop {
enum Kind { N, Fn, Org, Adr, Tel, Email, Url, Bday, Categories, NoteText, Photo, Chat, Kinds };
}  // namespace prop

const Roles& roleOfName() {
    static const Roles roles = [] {
        const std::pair<QString, int> kinds[] = {
            {QStringLiteral("N"), prop::N},
            {QStringLiteral("FN"), prop::Fn},
            {QStringLiteral("ORG"), prop::Org},
            {QStringLiteral("ADR"), prop::Adr},
            {QStringLiteral("TEL"), prop::Tel},
            {QStringLiteral("EMAIL"), prop::Email},
            {QStringLiteral("URL"), prop::Url},
            {QStringLiteral("BDAY"), prop::Bday},
            {QStringLiteral("CATEGORIES"), prop::Categories},
            {QStringLiteral("NOTE"), prop::NoteText},
            {QStringLiteral("PHOTO"), prop::Photo},
            {QStringLiteral("IMPP"), prop::Chat},
            {QStringLiteral("X-ICQ"), prop::Chat},
            {QStringLiteral("X-AIM"), prop::Chat},
            {QStringLiteral("X-MSN"), prop::Chat},
            {QStringLiteral("X-YAHOO"), prop::Chat},
        };
        Roles r;
        for (const auto& [name, kind] : kinds) {
            r[name].kind = kind;
        }
        const QHash<QString, QString>& others = otherMessengers();
        for (auto it = others.cbegin(); it != others.cend(); ++it) {
            r[it.key()].kind = prop::Chat;
        }
        for (int i = 0; i < int(std::size(kNoteOnly)); ++i) {
            r[kNoteOnly[i].name].noteOnly = i;
        }
        return r;
    }();
    return roles;
}

// One card read into a row, part by part. What a field takes is recorded in the provenance
// when one is asked for (the sync's merge writes back exactly that); the import asks for none.
class CardMapping {
public:
    CardMapping(const vcard::Card& card, const QStringList& categories, Provenance* provenance)
        : m_card(card), m_categories(categories), m_version(card.version), m_from(provenance) {
        ContactRow& row = m_result.row;
        row.phone = row.handy = row.fax = QStringLiteral("-");
        row.birthdate = QStringLiteral("..");
    }

    ImportedCard run() {
        sortProperties();
        mapNames();
        mapAddress();
        mapNumbers();
        mapMailAndHomepage();
        mapBirthday();
        mapMessengers();
        mapNoteOnly();
        mapCategory();
        mapNote();
        return std::move(m_result);
    }

private:
    void took(int field, const vcard::Property* p, int component = -1) {
        if (m_from) {
            m_from->fields[size_t(field)] = {int(p - m_card.properties.constData()), component};
        }
    }

    // The properties with a field, and those for the note only, found in one pass.
    void sortProperties() {
        const Roles& roles = roleOfName();
        for (const vcard::Property& p : m_card.properties) {
            const Role* role = roles.find(p.name);
            if (!role) {
                if (p.name.size() >= 12 && p.name.front() == QLatin1Char('X') &&
                    p.name.startsWith(QLatin1String("X-MESSAGING/"))) {
                    m_byKind[prop::Chat].append(&p);
                }
                continue;
            }
            if (role->kind >= 0) {
                m_byKind[size_t(role->kind)].append(&p);
            }
            if (role->noteOnly >= 0) {
                m_found.append({role->noteOnly, &p});
            }
        }
        m_result.hasPhoto = !m_byKind[prop::Photo].isEmpty();
    }

    // N gives the names, else FN split at its last blank, else the organisation.
    void mapNames() {
        ContactRow& row = m_result.row;
        const Properties& ns = m_byKind[prop::N];
        const Properties& fns = m_byKind[prop::Fn];
        const Properties& orgs = m_byKind[prop::Org];
        QString first, last;
        const QString fn = fns.isEmpty() ? QString() : nameText(fns.first()->text());
        if (!ns.isEmpty()) {
            const Parts c = components(*ns.first());
            const auto name = [&](int i) {
                return nameText(componentText(part(c, i), m_version, QStringLiteral(" ")));
            };
            last = name(0);
            // Mostly without additional names: no string of its own then.
            const QString given = name(1);
            const QString additional = name(2);
            first = additional.isEmpty() ? trimBlanks(given)
                                         : trimBlanks(given + QLatin1Char(' ') + additional);
            if (!first.isEmpty() || !last.isEmpty()) {
                const QString prefix = name(3);
                const QString suffix = name(4);
                m_note.add(QStringLiteral("Titel"), prefix);
                m_note.add(QStringLiteral("Namenszusatz"), suffix);
                // A display name, a name in another script or a title only FN carries.
                if (!fn.isEmpty() && !isNameWritten(fn, prefix, first, last, suffix)) {
                    m_note.add(QStringLiteral("Anzeigename"), fn);
                }
                took(column::Firstname, ns.first(), 1);
                took(column::Lastname, ns.first(), 0);
                if (m_from && !fns.isEmpty()) {
                    m_from->fn = int(fns.first() - m_card.properties.constData());
                }
            }
        }
        if (first.isEmpty() && last.isEmpty()) {
            const qsizetype blank = fn.lastIndexOf(QLatin1Char(' '));
            first = blank < 0 ? fn : trimBlanks(fn.left(blank));
            last = blank < 0 ? QString() : fn.mid(blank + 1);
            if (!fn.isEmpty()) {
                took(column::Firstname, fns.first());
                took(column::Lastname, fns.first());
                if (m_from) {
                    m_from->fn = int(fns.first() - m_card.properties.constData());
                }
            }
        }
        // An organisation's card names the organisation only.
        if (first.isEmpty() && last.isEmpty()) {
            if (!orgs.isEmpty()) {
                last = nameText(unescaped(components(*orgs.first()).at(0)));
                m_organisationAsName = !last.isEmpty();
                m_organisation = last;
                if (m_organisationAsName) {
                    took(column::Lastname, orgs.first(), 0);
                }
            }
        }
        m_result.hasName = !first.isEmpty() || !last.isEmpty();
        row.firstname = cutName(first, QStringLiteral("Vorname"));
        row.lastname = cutName(last, QStringLiteral("Name"));
    }

    // Only a name too long for its field is cut, its full text kept in the note.
    QString cutName(const QString& name, const QString& label) {
        if (name.size() <= kTextLimit) {
            return name;
        }
        m_note.add(label, name);
        QString cut = name.left(kTextLimit);
        if (cut.back().isHighSurrogate()) {
            cut.chop(1);
        }
        return trimBlanks(cut);
    }

    void fitText(QString& field, const QString& value, const QString& label) {
        if (value.size() <= kTextLimit) {
            field = value;
        } else {
            m_note.add(label, value);
        }
    }

    // The preferred (else the first) ADR; the others go into the note.
    void mapAddress() {
        ContactRow& row = m_result.row;
        const Properties adrs = byPreference(m_byKind[prop::Adr]);
        for (qsizetype i = 0; i < adrs.size(); ++i) {
            const Parts c = components(*adrs.at(i));
            if (i > 0) {
                m_note.add(QStringLiteral("Adresse"), formatAddress(c, m_version));
                continue;
            }
            const auto text = [&](int k) {
                return oneLine(componentText(part(c, k), m_version, QStringLiteral(", ")));
            };
            m_note.add(QStringLiteral("Postfach"), text(0));
            m_note.add(QStringLiteral("Adresszusatz"), text(1));
            fitText(row.street, text(2), QStringLiteral("Straße"));
            fitText(row.city, text(3), QStringLiteral("Ort"));
            m_note.add(QStringLiteral("Region"), text(4));
            const QString zip = text(5);
            if (zip.size() <= kZipLimit && asciiDigits(zip)) {
                row.zip = zip;
            } else {
                m_note.add(QStringLiteral("PLZ"), zip);
            }
            fitText(row.country, text(6), QStringLiteral("Land"));
            took(column::Street, adrs.at(i), 2);
            took(column::City, adrs.at(i), 3);
            took(column::Zip, adrs.at(i), 5);
            took(column::Country, adrs.at(i), 6);
        }
    }

    void mapNumbers() {
        ContactRow& row = m_result.row;
        struct NumberField {
            int column;
            int prefixLimit;
            QString label;
            bool set = false;
        };
        NumberField phone{column::Phone, kPhonePrefixLimit, QStringLiteral("Telefon")};
        NumberField handy{column::Handy, kShortPrefixLimit, QStringLiteral("Handy")};
        NumberField fax{column::Fax, kShortPrefixLimit, QStringLiteral("Fax")};
        // Preferred first, file order among equals.
        QVarLengthArray<std::pair<NumberParameters, const vcard::Property*>, 4> numbers;
        for (const vcard::Property* tel : m_byKind[prop::Tel]) {
            numbers.append({numberParameters(*tel), tel});
        }
        const auto before = [](const auto& a, const auto& b) {
            return a.first.preference < b.first.preference;
        };
        if (!std::is_sorted(numbers.begin(), numbers.end(), before)) {
            std::stable_sort(numbers.begin(), numbers.end(), before);
        }
        for (const auto& [parameters, tel] : numbers) {
            const QString value = oneLine(tel->text());
            if (value.isEmpty()) {
                continue;
            }
            const int types = parameters.types;
            if ((types & tel::Pager) && !(types & (tel::Voice | tel::Cell))) {
                m_note.add(QStringLiteral("Pager"), value);
                continue;
            }
            NumberField& target =
                (types & tel::Fax)
                    ? fax
                    : ((types & (tel::Cell | tel::Mobile | tel::IPhone)) ? handy : phone);
            const std::optional<QString> stored =
                target.set ? std::nullopt : storedNumber(value, target.prefixLimit);
            if (stored) {
                rowField(row, target.column) = *stored;
                target.set = true;
                took(target.column, tel);
            } else {
                m_note.add(target.label, value);
            }
        }
    }

    // E-mail and homepage: the first the window's field can hold.
    void mapMailAndHomepage() {
        ContactRow& row = m_result.row;
        bool emailSet = false;
        for (const vcard::Property* p : byPreference(m_byKind[prop::Email])) {
            QString value = oneLine(p->text());
            if (value.size() >= 7 && sameNoCase(QStringView(value).first(7), u"mailto:")) {
                value.remove(0, 7);
            }
            // The typing filter bounds what a person types; a stored address that the mail
            // button would hand over belongs in the field as well.
            if (!emailSet && !value.isEmpty() && value.size() <= kTextLimit &&
                (fieldrules::keepEmailChars(value) == value ||
                 !internet::mailValue(value).isEmpty())) {
                row.email = value;
                emailSet = true;
                took(column::Email, p);
            } else {
                m_note.add(QStringLiteral("E-Mail"), value);
            }
        }
        bool homepageSet = false;
        for (const vcard::Property* p : byPreference(m_byKind[prop::Url])) {
            const QString value = oneLine(p->text());
            if (!homepageSet && !value.isEmpty() && value.size() <= kTextLimit &&
                (fieldrules::keepUrlChars(value) == value ||
                 !internet::homepageValue(value).isEmpty())) {
                row.homepage = value;
                homepageSet = true;
                took(column::Homepage, p);
            } else {
                m_note.add(QStringLiteral("Homepage"), value);
            }
        }
    }

    void mapBirthday() {
        bool birthdateSet = false;
        for (const vcard::Property* p : m_byKind[prop::Bday]) {
            const std::optional<QString> stored = birthdateSet ? std::nullopt : birthdate(*p);
            if (stored) {
                m_result.row.birthdate = *stored;
                birthdateSet = true;
                took(column::Birthdate, p);
            } else {
                m_note.add(QStringLiteral("Geburtstag"), oneLine(p->text()));
            }
        }
    }

    void mapMessengers() {
        ContactRow& row = m_result.row;
        MessengerField messengers[] = {{column::Icq, &row.icq, QStringLiteral("ICQ")},
                                       {column::Aim, &row.aim, QStringLiteral("AIM")},
                                       {column::Msn, &row.msn, QStringLiteral("MSN")},
                                       {column::Yahoo, &row.yahoo, QStringLiteral("Yahoo")}};
        const auto putHandle = [&](const Handle& h, const vcard::Property* from) {
            if (h.kind == Messenger::Other) {
                m_note.add(h.label, oneLine(h.value));
                return;
            }
            MessengerField& m = messengers[int(h.kind)];
            QString value = oneLine(h.value);
            bool fits = false;
            if (h.kind == Messenger::Icq) {
                const bool separated = std::any_of(value.cbegin(), value.cend(), [](QChar c) {
                    return c == QLatin1Char(' ') || c == QLatin1Char('-');
                });
                const QString digits =
                    separated ? QString(value).remove(QLatin1Char(' ')).remove(QLatin1Char('-'))
                              : value;
                fits = !digits.isEmpty() && digits.size() <= kIcqLimit && asciiDigits(digits);
                if (fits) {
                    value = digits;
                }
            } else {
                fits = !value.isEmpty() && value.size() <= kTextLimit;
            }
            if (!m.set && fits) {
                *m.field = value;
                m.set = true;
                took(m.column, from);
            } else {
                m_note.add(m.label, value);
            }
        };
        const QHash<QString, QString>& others = otherMessengers();
        for (const vcard::Property* chat : m_byKind[prop::Chat]) {
            const vcard::Property& p = *chat;
            if (isName(p.name, QLatin1StringView("IMPP"))) {
                putHandle(imppHandle(p), chat);
            } else if (const Messenger kind = messengerOfProperty(p.name);
                       kind != Messenger::Other) {
                putHandle({kind, p.text(), QString()}, chat);
            } else if (others.contains(p.name)) {
                m_note.add(others.value(p.name), oneLine(p.text()));
            }
        }
    }

    // What has no field goes into the note in the order of kNoteOnly.
    void mapNoteOnly() {
        std::stable_sort(m_found.begin(), m_found.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [index, p] : m_found) {
            const NoteOnly& kind = kNoteOnly[index];
            QString text;
            switch (kind.form) {
                case Form::Units: {
                    const Parts parts = components(*p);
                    // Units that read as they stand are joined straight from the value.
                    const bool plain =
                        std::all_of(parts.begin(), parts.end(), [](QStringView unit) {
                            return isPlainComponent(unit, QStringLiteral("2.1"));
                        });
                    if (plain) {
                        for (const QStringView unit : parts) {
                            if (!unit.isEmpty()) {
                                if (!text.isEmpty()) {
                                    text += QLatin1String(", ");
                                }
                                text += unit;
                            }
                        }
                    } else {
                        QStringList units;
                        for (const QStringView c : parts) {
                            const QString unit = trimBlanks(unescaped(c));
                            if (!unit.isEmpty()) {
                                units += unit;
                            }
                        }
                        text = oneLine(units.join(QStringLiteral(", ")));
                    }
                    if (m_organisationAsName && text == m_organisation) {
                        m_organisationAsName = false;  // the last name says it already
                        continue;
                    }
                    break;
                }
                case Form::List:
                    text = listText(*p, m_version);
                    break;
                case Form::Text:
                    text = oneLine(p->text());
                    break;
                case Form::Agent:
                    text = agentText(*p);
                    break;
                case Form::Label:
                    if (!m_byKind[prop::Adr].isEmpty()) {
                        continue;
                    }
                    text = oneLine(p->text());
                    break;
            }
            m_note.add(kind.label, text);
        }
    }

    // The first category that names a stored one, else "allgemein"; the others in the note.
    void mapCategory() {
        ContactRow& row = m_result.row;
        // Lists of a few texts on the stack: most cards name one category.
        Texts named;
        for (const vcard::Property* p : m_byKind[prop::Categories]) {
            for (const QStringView c : vcard::splitUnescapedViews(p->value, QLatin1Char(','))) {
                const QString name = oneLine(unescaped(c));
                // Google Contacts puts every contact into its own group "myContacts".
                if (!name.isEmpty() && name != QLatin1String("myContacts")) {
                    named.append(name);
                }
            }
        }
        row.category = kDefaultCategory;
        for (const QString& stored : m_categories) {
            if (sameNoCase(stored, kDefaultCategory)) {
                row.category = stored;
            }
        }
        bool chosen = false;
        for (const QString& name : named) {
            for (const QString& stored : m_categories) {
                if (!chosen && sameNoCase(name, stored)) {
                    row.category = stored;
                    chosen = true;
                }
            }
        }
        const bool othersNamed = std::any_of(named.begin(), named.end(), [&](const QString& name) {
            return !sameNoCase(name, row.category);
        });
        if (othersNamed) {
            m_note.add(QStringLiteral("Kategorien"), joined(named, QLatin1StringView(", ")));
        }
        if (!m_byKind[prop::Categories].isEmpty()) {
            took(column::Category, m_byKind[prop::Categories].first());
        }
    }

    // The card's own NOTE, then the labelled lines.
    void mapNote() {
        Texts info;
        for (const vcard::Property* p : m_byKind[prop::NoteText]) {
            const QString text = noteText(p->text());
            if (!trimBlanks(text).isEmpty()) {
                info.append(text);
            }
        }
        if (!m_byKind[prop::NoteText].isEmpty()) {
            took(column::Info, m_byKind[prop::NoteText].first());
        }
        info.append(m_note.lines().constData(), m_note.lines().size());
        m_result.row.info = trimBlanks(joined(info, QLatin1StringView("\r\n")));
    }

    const vcard::Card& m_card;
    const QStringList& m_categories;
    const QString& m_version;
    Provenance* m_from;
    ImportedCard m_result;
    Note m_note;
    std::array<Properties, prop::Kinds> m_byKind;
    QVarLengthArray<std::pair<int, const vcard::Property*>, 16> m_found;
    bool m_organisationAsName = false;
    QString m_organisation;  // the last name it gave, uncut
};

}  // namespace

ImportedCard contactFromCard(const vcard::Card& card, const QStringList& categories) {
    return CardMapping(card, categories, nullptr).run();
}

ImportedCard contactFromCard(const vcard::Card& card, const QStringList& categories,
                             Provenance* provenance) {
    if (provenance) {
        *provenance = Provenance();
    }
    return CardMapping(card, categories, provenance).run();
}

namespace {

// The ISO forms of 4.0 for a birthdate in the window's full-width form; anything else is
// written as the stored text, which the import takes back as it stands.
QString birthdateLine(const QString& stored) {
    const QStringList parts = stored.split(QLatin1Char('.'));
    if (parts.size() == 3 && parts.at(0).isEmpty() && parts.at(1).isEmpty() &&
        parts.at(2).isEmpty()) {
        return QString();
    }
    // Built first, as several branches below fall back to it. It is escaped already, so
    // appendCard() writes the line unchanged.
    const QString text = QStringLiteral("BDAY;VALUE=text:") + vcard::escape(stored);
    if (parts.size() != 3) {
        return text;
    }
    const QString& d = parts.at(0);
    const QString& m = parts.at(1);
    const QString& y = parts.at(2);
    // Two digits are required because ISO forms have fixed widths: a stored "7..1971" stays text,
    // so that it comes back as "7" and not as "07".
    const bool dayOk = d.isEmpty() || (d.size() == 2 && asciiDigits(d) && inRange(d, 1, 31));
    const bool monthOk = m.isEmpty() || (m.size() == 2 && asciiDigits(m) && inRange(m, 1, 12));
    // The import reads an ISO year 1604 as Apple's placeholder and drops it.
    const bool yearOk = y.isEmpty() || (y.size() == 4 && asciiDigits(y) && inRange(y, 1, 2100) &&
                                        y != QLatin1String(kPlaceholderYear));
    if (!dayOk || !monthOk || !yearOk) {
        return text;
    }
    QString value;
    if (!y.isEmpty()) {
        if (!d.isEmpty() && m.isEmpty()) {
            return text;  // a day and a year without the month has no ISO form
        }
        // With a year: "1971" alone, "1971-03" with the month, "19710305" in full. The dash stands
        // only in the form without a day, matching what birthdate() reads.
        value = y + (m.isEmpty() ? QString() : (d.isEmpty() ? QLatin1Char('-') + m : m + d));
    } else {
        // Without a year: "--03" for a month, "---05" for a day, "--0305" for both. At least one
        // is present, as the empty date has returned already.
        value = d.isEmpty()
                    ? QLatin1String("--") + m
                    : (m.isEmpty() ? QLatin1String("---") + d : QLatin1String("--") + m + d);
    }
    return QStringLiteral("BDAY:") + value;
}

}  // namespace

namespace {

// Gives each field its number for rowField(). The order is the same as in the list of
// cardFromContact(), and both have to change together.
constexpr QString ContactRow::*kFields[kRowFieldCount] = {
    &ContactRow::firstname, &ContactRow::lastname, &ContactRow::street,   &ContactRow::zip,
    &ContactRow::city,      &ContactRow::country,  &ContactRow::phone,    &ContactRow::handy,
    &ContactRow::fax,       &ContactRow::email,    &ContactRow::homepage, &ContactRow::icq,
    &ContactRow::aim,       &ContactRow::msn,      &ContactRow::yahoo,    &ContactRow::info,
    &ContactRow::birthdate, &ContactRow::category};

}  // namespace

QString& rowField(ContactRow& row, int index) {
    // The index is not checked; it has to lie between 0 and kRowFieldCount - 1.
    return row.*kFields[index];
}

const QString& rowField(const ContactRow& row, int index) {
    return row.*kFields[index];
}

// A key under which two names count as equal when they differ only in letter case or in blanks at
// their ends. First and last name are not interchangeable.
QString pairKey(const QString& first, const QString& last) {
    const QString f = trimBlanks(first);
    const QString l = trimBlanks(last);
    // One string, folded in place where the names are Latin-1 (as German ones are); case
    // folding goes character by character, so the key of any other text is the whole pair
    // folded as the names would be one by one.
    QString key;
    key.reserve(f.size() + 1 + l.size());
    key += f;
    // The separator keeps the pairs "ab", "c" and "a", "bc" apart, which would otherwise give the
    // same key.
    key += QLatin1Char('\n');
    key += l;
    for (QChar& c : key) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) {
            c = QChar(c.unicode() + ('a' - 'A'));
        } else if (c.unicode() >= 0x80) {
            if (c.unicode() >= 0x100) {
                // Starts again from the trimmed names and drops the partly folded key, so that the
                // whole text goes through the same folding.
                return (f + QLatin1Char('\n') + l).toCaseFolded();
            }
            c = c.toCaseFolded();
        }
    }
    return key;
}

namespace {

QByteArrayView trimmedBlanks(QByteArrayView text) {
    while (!text.isEmpty() && text.front() == ' ') text = text.sliced(1);
    while (!text.isEmpty() && text.back() == ' ') text.chop(1);
    return text;
}

// As QUrl::toPercentEncoding(handle, "@") does it, written in place.
void percentEncoded(LineWriter& line, QByteArrayView utf8) {
    static const char kHex[] = "0123456789ABCDEF";
    // Start of the run not yet written. Characters that need no escape are written together as one
    // piece instead of one by one.
    qsizetype plain = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const uchar c = uchar(utf8.at(i));
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '@') {
            continue;
        }
        // The run before the character goes out first, then its escape: "a b" is written as "a",
        // "%20" and "b". Bytes of UTF-8 characters are each escaped, so every piece is plain
        // ASCII, as a LineWriter needs for folding.
        line.text(utf8.sliced(plain, i - plain));
        const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
        line.text(QByteArrayView(escaped, 3));
        plain = i + 1;
    }
    // Writes the rest after the last escape, or the whole handle if there was none.
    line.text(utf8.sliced(plain));
}

}  // namespace

void appendCard(QByteArray& out, const ContactTexts& row) {
    using namespace column;
    // The writer's buffer runs ahead of the text, and out is complete only when this object is
    // destroyed at the end of the function. Nothing else may touch out until then.
    LineWriter line(out);
    const auto plainLine = [&line](QByteArrayView text) {
        line.text(text);
        line.end();
    };
    // Only the value is escaped; name carries the colon and semicolons that belong to the syntax.
    const auto escapedLine = [&line](QByteArrayView name, QByteArrayView value) {
        line.text(name);
        line.escaped(value);
        line.end();
    };
    plainLine("BEGIN:VCARD");
    plainLine("VERSION:4.0");

    // The names joined by a blank, blanks around the whole trimmed.
    line.text("FN:");
    const QByteArrayView first = trimmedBlanks(row[Firstname]);
    const QByteArrayView last = trimmedBlanks(row[Lastname]);
    // With one name missing, the other is written alone, without the joining blank.
    if (first.isEmpty() || last.isEmpty()) {
        line.escaped(first.isEmpty() ? last : first);
    } else {
        // Removes blanks only at the outer ends, so those where the names meet stay. The two loops
        // need no test for an empty view, as both names are known to hold a character other than a
        // blank.
        QByteArrayView leading = row[Firstname];
        while (leading.front() == ' ') leading = leading.sliced(1);
        QByteArrayView trailing = row[Lastname];
        while (trailing.back() == ' ') trailing.chop(1);
        line.escaped(leading);
        line.text(" ");
        line.escaped(trailing);
    }
    line.end();

    line.text("N:");
    line.escaped(row[Lastname]);
    line.text(";");
    line.escaped(row[Firstname]);
    // Closes N with its three empty places for additional names, prefix and suffix.
    plainLine(";;;");
    if (!row[Street].isEmpty() || !row[Zip].isEmpty() || !row[City].isEmpty() ||
        !row[Country].isEmpty()) {
        // The seven places of ADR have to be kept even when empty: the first two, post office box
        // and extended address, are skipped here, and the region further down. The import finds
        // postcode and country by position.
        line.text("ADR;TYPE=home:;;");
        line.escaped(row[Street]);
        line.text(";");
        line.escaped(row[City]);
        line.text(";;");
        line.escaped(row[Zip]);
        line.text(";");
        line.escaped(row[Country]);
        line.end();
    }
    // The types are those numberParameters() recognises, so each number returns to the field it
    // came from.
    const std::pair<int, const char*> numbers[] = {
        {Phone, "TEL;TYPE=voice:"}, {Handy, "TEL;TYPE=cell:"}, {Fax, "TEL;TYPE=fax:"}};
    for (const auto& [index, name] : numbers) {
        if (!row[index].isEmpty() && row[index] != "-") {
            escapedLine(name, row[index]);
        }
    }
    if (!row[Email].isEmpty()) {
        escapedLine("EMAIL:", row[Email]);
    }
    if (!row[Homepage].isEmpty()) {
        escapedLine("URL:", row[Homepage]);
    }
    // Only digits and dots make a date; any other text is written as it stands. The full
    // date, as the window stores most, is written without a string of its own.
    const QByteArrayView birthdate = row[Birthdate];
    // Gives -1 as soon as a character is no digit, so that the range checks below fail without a
    // separate test. The caller has to make sure the bytes exist.
    const auto number = [&birthdate](qsizetype from, qsizetype length) {
        int n = 0;
        for (qsizetype i = from; i < from + length; ++i) {
            const char c = birthdate.at(i);
            if (c < '0' || c > '9') {
                return -1;
            }
            n = n * 10 + (c - '0');
        }
        return n;
    };
    // The length is tested first, because the accesses after it rely on ten bytes being there.
    // "05.03.1971" passes and is written as 19710305.
    const bool fullDate = birthdate.size() == 10 && birthdate.at(2) == '.' &&
                          birthdate.at(5) == '.' && number(0, 2) >= 1 && number(0, 2) <= 31 &&
                          number(3, 2) >= 1 && number(3, 2) <= 12 && number(6, 4) >= 1 &&
                          number(6, 4) <= 2100 && birthdate.sliced(6, 4) != kPlaceholderYear;
    if (birthdate == "..") {
        // no birthdate
    } else if (fullDate) {
        line.text("BDAY:");
        line.text(birthdate.sliced(6, 4));
        line.text(birthdate.sliced(3, 2));
        line.text(birthdate.sliced(0, 2));
        line.end();
    } else if (!std::all_of(birthdate.begin(), birthdate.end(),
                            [](char c) { return uchar(c) < 0x80; })) {
        // Latin-1 would misread these bytes, so the UTF-8 text is written directly instead of
        // going through birthdateLine().
        escapedLine("BDAY;VALUE=text:", birthdate);
    } else if (const QString bday = birthdateLine(QString::fromLatin1(birthdate));
               !bday.isEmpty()) {
        // Uses plainLine(), as birthdateLine() has already escaped the text; a second pass would
        // double the backslashes.
        plainLine(bday.toLatin1());
    }
    // The schemes are ones imppHandle() recognises. Percent encoding also covers the question
    // mark, so a handle containing one is not read back as a query.
    const std::pair<int, const char*> handles[] = {
        {Icq, "IMPP:icq:"}, {Aim, "IMPP:aim:"}, {Msn, "IMPP:msn:"}, {Yahoo, "IMPP:ymsgr:"}};
    for (const auto& [index, name] : handles) {
        if (!row[index].isEmpty()) {
            line.text(name);
            percentEncoded(line, row[index]);
            line.end();
        }
    }
    // The CR LF breaks of the window become \n here, and noteText() turns them back at import.
    if (!row[Info].isEmpty()) {
        escapedLine("NOTE:", row[Info]);
    }
    if (!row[Category].isEmpty()) {
        // Escaping matters for a name with a comma, which the import would otherwise split into
        // two categories.
        escapedLine("CATEGORIES:", row[Category]);
    }
    plainLine("END:VCARD");
}

QByteArray cardFromContact(const ContactRow& row) {
    // The positions have to follow the numbering in column, since appendCard() picks fields by it.
    // The assertion below checks the count, not the order.
    const QString* texts[] = {&row.firstname, &row.lastname,  &row.street,  &row.zip, &row.city,
                              &row.country,   &row.phone,     &row.handy,   &row.fax, &row.email,
                              &row.homepage,  &row.icq,       &row.aim,     &row.msn, &row.yahoo,
                              &row.info,      &row.birthdate, &row.category};
    static_assert(std::size(texts) == column::Count);
    // Owns the bytes that views refer to, so it must stay unchanged until appendCard() has
    // returned.
    std::array<QByteArray, column::Count> utf8;
    ContactTexts views;
    for (int i = 0; i < column::Count; ++i) {
        utf8[i] = texts[i]->toUtf8();
        views[i] = utf8[i];
    }
    QByteArray out;
    appendCard(out, views);
    return out;
}

}  // namespace vcard
