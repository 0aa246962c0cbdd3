#include "contacts/rules/FieldRules.h"

#include <algorithm>
#include <bitset>

#include <optional>

namespace fieldrules {

namespace {

const QString& digitSet() {
    static const QString s = QStringLiteral("0123456789");
    return s;
}
const QString& emailSet() {
    static const QString s =
        QStringLiteral(".@0123456789_qwertzuioplkjhgfdsayxcvbnm-QWERTZUIOPLKJHGFDSAYXCVBNM");
    return s;
}
const QString& urlSet() {
    static const QString s =
        QStringLiteral("./:0123456789qwertzuioplkjhgfdsayxcvbnm-QWERTZUIOPLKJHGFDSAYXCVBNM");
    return s;
}

constexpr int kBackspace = 8;

int filterBy(const QString& set, int& keyAscii) {
    // Codes outside 16 bits must not alias an admitted character when narrowed.
    if (keyAscii == kBackspace ||
        (keyAscii > 0 && keyAscii <= 0xFFFF && set.contains(QChar(char16_t(keyAscii)))))
        return keyAscii;
    keyAscii = 0;
    return 0;
}

// The sets are ASCII: one table lookup per character.
using CharSet = std::bitset<128>;

CharSet charSet(const QString& set) {
    CharSet bits;
    for (QChar c : set) bits.set(c.unicode());
    return bits;
}

QString keepOnly(const CharSet& allowed, const QString& text) {
    const auto kept = [&](QChar c) { return c.unicode() < 128 && allowed.test(c.unicode()); };
    if (std::all_of(text.begin(), text.end(), kept))
        return text;
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (kept(c))
            out += c;
    return out;
}

// Anything above this is "too big" for every part; saturating keeps long digit runs
// from overflowing while still comparing correctly against the limits.
constexpr long long kSaturated = 1000000000LL;

// A whole number is a non-empty run of the ASCII digits the key filter admits; blanks,
// signs, letters and other scripts' digits make a text no number.
std::optional<long long> wholeNumber(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    long long value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        if (value < kSaturated)
            value = value * 10 + (c.unicode() - '0');
    }
    return value < kSaturated ? value : kSaturated;
}

struct Limits {
    int min;
    int max;
    const char* start;
};

Limits limitsOf(DatePart part) {
    switch (part) {
        case DatePart::Day:
            return {1, 31, "01"};
        case DatePart::Month:
            return {1, 12, "01"};
        case DatePart::Year:
            break;
    }
    return {1900, 2100, "1950"};
}

}  // namespace

int filterDigits(int& keyAscii) {
    return filterBy(digitSet(), keyAscii);
}
int filterEmailChars(int& keyAscii) {
    return filterBy(emailSet(), keyAscii);
}
int filterUrlChars(int& keyAscii) {
    return filterBy(urlSet(), keyAscii);
}

QString keepDigits(const QString& pasted) {
    static const CharSet bits = charSet(digitSet());
    return keepOnly(bits, pasted);
}
QString keepEmailChars(const QString& pasted) {
    static const CharSet bits = charSet(emailSet());
    return keepOnly(bits, pasted);
}
QString keepUrlChars(const QString& pasted) {
    static const CharSet bits = charSet(urlSet());
    return keepOnly(bits, pasted);
}

QString step(DatePart part, const QString& text, int delta) {
    const Limits lim = limitsOf(part);
    const std::optional<long long> current = wholeNumber(text);
    if (!current)
        return QString::fromLatin1(lim.start);
    long long v = *current + delta;
    if (part == DatePart::Year) {
        // A year still being typed ("75") may step up below the minimum; down it stops.
        if (v > lim.max)
            v = lim.max;
        else if (delta < 0 && v < lim.min)
            v = lim.min;
        return QString::number(v);
    }
    // Day and month wrap; from a value above the range (a stored text the clamp has not
    // seen) going down lands on the maximum, as the clamp would make it anyway.
    if (v > lim.max)
        v = delta > 0 ? lim.min : lim.max;
    else if (v < lim.min)
        v = delta < 0 ? lim.max : lim.min;
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

QString clamp(DatePart part, const QString& text) {
    const Limits lim = limitsOf(part);
    const std::optional<long long> v = wholeNumber(text);
    if (v && *v > lim.max)
        return QString::number(lim.max);
    return text;
}

QString normalise(DatePart part, const QString& text) {
    if (!wholeNumber(text))
        return text;  // empty stays empty; a foreign stored text is left as it is
    if (part == DatePart::Year) {
        if (text.size() == 1)
            return QStringLiteral("190") + text;
        if (text.size() == 2)
            return QStringLiteral("19") + text;
        return text;
    }
    QString t = text.size() == 1 ? QLatin1Char('0') + text : text;
    if (t == QLatin1String("00"))
        t.clear();
    return t;
}

int leftChars(const QString& info) {
    // Counted as the box counts its maximum: a line break (CR LF) is two characters.
    return 250 - int(info.size());
}

}  // namespace fieldrules
