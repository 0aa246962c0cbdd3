#include "VcardMerge.h"

#include <algorithm>
#include <optional>

namespace vcard {

namespace {

// Describes a new value with the old property's parameters. ENCODING and CHARSET go because they
// told how the old text was written, and VALUE comes from the property that supplies the new text.
// The list is passed as a copy, so `from` may be the very property it was taken from, as in
// replaceAddress.
QList<Parameter> withValueOf(QList<Parameter> parameters, const Property& from) {
    parameters.erase(std::remove_if(parameters.begin(), parameters.end(),
                                    [](const Parameter& p) {
                                        return p.name == QLatin1String("VALUE") ||
                                               p.name == QLatin1String("ENCODING") ||
                                               p.name == QLatin1String("CHARSET");
                                    }),
                     parameters.end());
    for (const Parameter& p : from.parameters) {
        if (p.name == QLatin1String("VALUE")) {
            parameters += p;
        }
    }
    return parameters;
}

QList<int> indexesOf(const Card& card, QLatin1StringView name) {
    QList<int> out;
    for (int i = 0; i < card.properties.size(); ++i) {
        if (card.properties.at(i).name == name) {
            out += i;
        }
    }
    return out;
}

// Removes the properties at `indexes` and puts `replacement` where the first of them was
// (at the end when there was none).
void replaceAt(Card& card, QList<int> indexes, const QList<Property>& replacement) {
    std::sort(indexes.begin(), indexes.end());
    int at = indexes.isEmpty() ? int(card.properties.size()) : indexes.first();
    // Removal runs from the highest index down, so the lower indexes still point at the right
    // properties. For indexes 1 and 3, number 3 goes first, then 1, and the replacement starts at
    // 1.
    for (auto it = indexes.crbegin(); it != indexes.crend(); ++it) {
        card.properties.removeAt(*it);
    }
    at = std::min(at, int(card.properties.size()));
    for (int i = 0; i < replacement.size(); ++i) {
        card.properties.insert(at + i, replacement.at(i));
    }
}

Property property(const QString& name, const QString& value) {
    Property p;
    p.name = name;
    p.value = value;
    return p;
}

// Where a new property goes when the card has none of its kind: after the last of the
// properties named, else at the end.
int placeAfter(const Card& card, std::initializer_list<QLatin1StringView> names) {
    for (int i = int(card.properties.size()) - 1; i >= 0; --i) {
        for (const QLatin1StringView name : names) {
            if (card.properties.at(i).name == name) {
                return i + 1;
            }
        }
    }
    return int(card.properties.size());
}

// The components of a structured value, escaped, at least `count` of them.
QStringList componentsOf(const Property& p, int count) {
    QStringList c = p.value.isEmpty() ? QStringList() : p.components();
    while (c.size() < count) c += QString();
    return c;
}

// A name component's words: its values (3.0 and 4.0 list them with ",") unescaped and joined
// by blanks.
QString words(const QString& component, const QString& version) {
    if (version == QLatin1String("2.1")) {
        return unescape(component).simplified();
    }
    QStringList out;
    for (const QString& v : splitUnescaped(component, QLatin1Char(','))) {
        const QString text = unescape(v).simplified();
        if (!text.isEmpty()) {
            out += text;
        }
    }
    return out.join(QLatin1Char(' '));
}

// The five parts of N as words.
struct NameParts {
    QString family, given, additional, prefix, suffix;
};

NameParts namePartsOf(const QStringList& c, const QString& version) {
    return {words(c.at(0), version), words(c.at(1), version), words(c.at(2), version),
            words(c.at(3), version), words(c.at(4), version)};
}

// How an FN puts the names: given names first (as most write it), family name first, or
// family name, comma, given names; with or without prefix and suffix.
struct FnShape {
    enum Order { GivenFirst, FamilyFirst, FamilyComma } order = GivenFirst;
    bool prefix = true;
    bool suffix = true;
};

QString fnOf(const NameParts& n, const FnShape& shape) {
    QStringList given;
    for (const QString& w : {n.given, n.additional}) {
        if (!w.isEmpty())
            given += w;
    }
    const QString givenText = given.join(QLatin1Char(' '));
    QStringList out;
    if (shape.prefix)
        out += n.prefix;
    switch (shape.order) {
        case FnShape::GivenFirst:
            out += {givenText, n.family};
            break;
        case FnShape::FamilyFirst:
            out += {n.family, givenText};
            break;
        case FnShape::FamilyComma:
            out +=
                {n.family.isEmpty() || givenText.isEmpty() ? n.family : n.family + QLatin1Char(','),
                 givenText};
            break;
    }
    if (shape.suffix)
        out += n.suffix;
    out.removeAll(QString());
    return out.join(QLatin1Char(' '));
}

// The shape in which `fn` writes the names, nothing when it says something else (a display
// name, a nickname).
std::optional<FnShape> shapeOf(const QString& fn, const NameParts& n) {
    const QString written = fn.simplified().toCaseFolded();
    for (const FnShape::Order order :
         {FnShape::GivenFirst, FnShape::FamilyFirst, FnShape::FamilyComma}) {
        for (const bool prefix : {true, false}) {
            for (const bool suffix : {true, false}) {
                const FnShape shape{order, prefix, suffix};
                if (fnOf(n, shape).toCaseFolded() == written) {
                    return shape;
                }
            }
        }
    }
    return std::nullopt;
}

// The changed name components only: prefix, suffix and additional names stay, and so does
// the other name. FN follows in the shape it had; a display name that is not the names stays.
void mergeNames(Card& out, const Provenance& from, const ContactRow& current,
                const ContactRow& row) {
    const bool firstChanged = current.firstname != row.firstname;
    const bool lastChanged = current.lastname != row.lastname;
    const QList<int> ns = indexesOf(out, QLatin1StringView("N"));
    const bool fromN = !ns.isEmpty() && from.fields[column::Firstname].property == ns.first();
    const int fnAt = from.fn;
    const QString oldFn = fnAt >= 0 ? unescape(out.properties.at(fnAt).value) : QString();

    QStringList c =
        ns.isEmpty() ? QStringList(5, QString()) : componentsOf(out.properties.at(ns.first()), 5);
    const NameParts before = namePartsOf(c, out.version);
    if (!fromN || lastChanged) {
        c[0] = escape(row.lastname);
    }
    if (!fromN) {
        c[1] = escape(row.firstname);
    } else if (firstChanged) {
        // The given names end in the additional ones where the row still has them.
        const QString& additional = before.additional;
        const QString& first = row.firstname;
        if (!additional.isEmpty() && first.size() > additional.size() + 1 &&
            first.endsWith(QLatin1Char(' ') + additional)) {
            c[1] = escape(first.left(first.size() - additional.size() - 1).trimmed());
        } else {
            c[1] = escape(first);
            c[2].clear();
        }
    }
    const NameParts after = namePartsOf(c, out.version);
    if (ns.isEmpty()) {
        out.properties.insert(
            fnAt >= 0 ? fnAt + 1 : placeAfter(out, {QLatin1StringView("VERSION")}),
            property(QStringLiteral("N"), c.join(QLatin1Char(';'))));
    } else {
        out.properties[ns.first()].value = c.join(QLatin1Char(';'));
    }

    // An FN the names were split from wrote them given names first.
    const std::optional<FnShape> shape = !fromN ? FnShape() : shapeOf(oldFn, before);
    const QList<int> fns = indexesOf(out, QLatin1StringView("FN"));
    if (fns.isEmpty()) {
        const QList<int> nowN = indexesOf(out, QLatin1StringView("N"));
        out.properties.insert(nowN.first(),
                              property(QStringLiteral("FN"), escape(fnOf(after, {}))));
    } else if (shape) {
        const int at = fnAt >= 0 ? fnAt : fns.first();
        out.properties[at].value = escape(fnOf(after, *shape));
    }
}

// The changed ADR components only; post box, extended address, region and what a field could
// not hold stay.
void mergeAddress(Card& out, const Provenance& from, const ContactRow& current,
                  const ContactRow& row) {
    static const std::pair<int, int> parts[] = {
        {column::Street, 2}, {column::City, 3}, {column::Zip, 5}, {column::Country, 6}};
    const int at = from.fields[column::Street].property;
    if (at < 0) {
        QStringList c(7, QString());
        for (const auto& [field, k] : parts) c[k] = escape(rowField(row, field));
        Property adr = property(QStringLiteral("ADR"), c.join(QLatin1Char(';')));
        adr.parameters += Parameter{QStringLiteral("TYPE"), {QStringLiteral("home")}};
        out.properties.insert(placeAfter(out, {QLatin1StringView("N"), QLatin1StringView("FN")}),
                              adr);
        return;
    }
    Property& adr = out.properties[at];
    QStringList c = componentsOf(adr, 7);
    for (const auto& [field, k] : parts) {
        if (rowField(current, field) != rowField(row, field)) {
            c[k] = escape(rowField(row, field));
        }
    }
    if (std::all_of(c.begin(), c.end(), [](const QString& s) { return s.isEmpty(); })) {
        out.properties.removeAt(at);
    } else {
        adr.value = c.join(QLatin1Char(';'));
    }
}

// The birthday as the card's version writes it: 4.0 as our own cards have it, 3.0 (and 2.1)
// with a full ISO date, or Apple's placeholder year with X-APPLE-OMIT-YEAR for one without a
// year, which other clients and our own reader take as year-less; what has no date form there
// as text.
Property birthdayFor(const Property& fresh, const QString& stored, const QString& version,
                     const Property* old) {
    Property p = fresh;
    if (old) {
        p.group = old->group;
        p.parameters.clear();
        for (const Parameter& param : old->parameters) {
            if (param.name != QLatin1String("VALUE") && param.name != QLatin1String("ENCODING") &&
                param.name != QLatin1String("CHARSET") &&
                param.name != QLatin1String("X-APPLE-OMIT-YEAR")) {
                p.parameters += param;
            }
        }
    }
    const bool text = fresh.parameterValues(QStringLiteral("VALUE"))
                          .value(0)
                          .compare(QLatin1String("text"), Qt::CaseInsensitive) == 0;
    if (version == QLatin1String("4.0") || text) {
        if (text)
            p.parameters += Parameter{QStringLiteral("VALUE"), {QStringLiteral("text")}};
        return p;
    }
    const QString& v = fresh.value;
    const auto digits = [](QStringView s) {
        return std::all_of(s.begin(), s.end(), [](QChar c) { return c.isDigit(); });
    };
    if (v.size() == 8 && digits(v)) {
        p.value = v.left(4) + QLatin1Char('-') + v.mid(4, 2) + QLatin1Char('-') + v.mid(6, 2);
    } else if (v.size() == 6 && v.startsWith(QLatin1String("--")) && digits(v.mid(2))) {
        p.value = QStringLiteral("1604-") + v.mid(2, 2) + QLatin1Char('-') + v.mid(4, 2);
        p.parameters += Parameter{QStringLiteral("X-APPLE-OMIT-YEAR"), {QStringLiteral("1604")}};
    } else {
        p.value = escape(stored);
        p.parameters += Parameter{QStringLiteral("VALUE"), {QStringLiteral("text")}};
    }
    return p;
}

// Exactly one BDAY where the row has a birthday; a cleared one removes the BDAY it was read
// from.
void mergeBirthday(Card& out, const Provenance& from, const Card& fresh,
                   const Provenance& freshFrom, const ContactRow& row) {
    const QList<int> bdays = indexesOf(out, QLatin1StringView("BDAY"));
    const int freshAt = freshFrom.fields[column::Birthdate].property;
    if (freshAt < 0) {
        if (from.fields[column::Birthdate].property >= 0) {
            out.properties.removeAt(from.fields[column::Birthdate].property);
        }
        return;
    }
    const int oldAt = from.fields[column::Birthdate].property >= 0
                          ? from.fields[column::Birthdate].property
                          : bdays.value(0, -1);
    const Property bday = birthdayFor(fresh.properties.at(freshAt), row.birthdate, out.version,
                                      oldAt >= 0 ? &out.properties.at(oldAt) : nullptr);
    replaceAt(out, bdays, {bday});
}

void replaceCategory(Card& out, const ContactRow& current, const ContactRow& row) {
    QList<int> old;
    // The row's category goes first because the import takes the first name that matches a stored
    // category. With current "Freunde" and new "Firma", "Freunde,Golf" becomes "Firma,Golf".
    // Several CATEGORIES properties end up as one, placed where the first stood.
    QStringList names{row.category};
    for (int i = 0; i < out.properties.size(); ++i) {
        const Property& p = out.properties.at(i);
        if (p.name != QLatin1String("CATEGORIES"))
            continue;
        old += i;
        // Splitting comes before unescaping, so an escaped comma stays inside its name. The names
        // are escaped again before they are joined.
        for (const QString& v : splitUnescaped(p.value, QLatin1Char(','))) {
            const QString name = unescape(v).trimmed();
            if (!name.isEmpty() && name.toCaseFolded() != current.category.toCaseFolded() &&
                name.toCaseFolded() != row.category.toCaseFolded()) {
                names += name;
            }
        }
    }
    Property p;
    p.name = QStringLiteral("CATEGORIES");
    QStringList escaped;
    for (const QString& n : names) escaped += escape(n);
    p.value = escaped.join(QLatin1Char(','));
    replaceAt(out, old, {p});
}

// One field: the property it was read from takes the new value and keeps its group and
// parameters (TYPE=work stays work); where that does not give the row's value, it makes way
// for the new card's property. A cleared field removes only the property it was read from.
void replaceField(Card& out, const Provenance& from, const Card& fresh, const Provenance& freshFrom,
                  int field, const ContactRow& row, const QStringList& categories) {
    const int old = from.fields[size_t(field)].property;
    const int freshAt = freshFrom.fields[size_t(field)].property;
    const Property* replacement = freshAt >= 0 ? &fresh.properties.at(freshAt) : nullptr;
    if (old >= 0 && replacement && out.properties.at(old).name == replacement->name) {
        Card attempt = out;
        Property& p = attempt.properties[old];
        p.parameters = withValueOf(p.parameters, *replacement);
        p.value = replacement->value;
        if (rowField(syncedRow(attempt, categories), field) == rowField(row, field)) {
            out = std::move(attempt);
            return;
        }
    }
    replaceAt(out, old >= 0 ? QList<int>{old} : QList<int>(),
              replacement ? QList<Property>{*replacement} : QList<Property>());
}

// The card's notes become the row's note, in the place and with the parameters of the first.
void replaceNote(Card& out, const Card& fresh, const Provenance& freshFrom) {
    const QList<int> notes = indexesOf(out, QLatin1StringView("NOTE"));
    const int freshAt = freshFrom.fields[column::Info].property;
    QList<Property> replacement;
    if (freshAt >= 0) {
        Property note = fresh.properties.at(freshAt);
        if (!notes.isEmpty()) {
            const Property& first = out.properties.at(notes.first());
            note.group = first.group;
            note.parameters = withValueOf(first.parameters, note);
        }
        replacement += note;
    }
    replaceAt(out, notes, replacement);
}

void setRevision(Card& out, const QDateTime& revision) {
    const Property rev = property(
        QStringLiteral("REV"), revision.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
    const QList<int> revs = indexesOf(out, QLatin1StringView("REV"));
    if (revs.isEmpty()) {
        out.properties += rev;
    } else {
        replaceAt(out, revs, {rev});
    }
}

// A quoted parameter value cannot contain a double quote, so that becomes an apostrophe, and line
// breaks become blanks to keep the property on one line. Comma, semicolon and colon would end the
// value early, so a text holding one of them is put in quotes: a;b is written as "a;b".
QString parameterValue(const QString& value) {
    QString v = value;
    v.replace(QLatin1Char('"'), QLatin1Char('\''));
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (v.contains(QLatin1Char(',')) || v.contains(QLatin1Char(';')) ||
        v.contains(QLatin1Char(':'))) {
        return QLatin1Char('"') + v + QLatin1Char('"');
    }
    return v;
}

bool isAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

}  // namespace

ContactRow syncedRow(const Card& card, const QStringList& categories, Provenance* provenance) {
    ContactRow row = contactFromCard(card, categories, provenance).row;
    // The note of a card that holds nothing but its notes: the import's own rule for NOTE,
    // without the labelled lines of the other properties.
    Card notes;
    notes.version = card.version;
    for (const Property& p : card.properties) {
        if (p.name == QLatin1String("VERSION") || p.name == QLatin1String("NOTE")) {
            notes.properties += p;
        }
    }
    row.info = contactFromCard(notes, categories).row.info;
    return row;
}

ContactRow syncedRow(const Card& card, const QStringList& categories) {
    return syncedRow(card, categories, nullptr);
}

QString cardUid(const Card& card) {
    const QList<const Property*> uids = card.all(QStringLiteral("UID"));
    return uids.isEmpty() ? QString() : uids.first()->text().trimmed();
}

QByteArray writeCard(const Card& card) {
    QByteArray out = foldedLine(QStringLiteral("BEGIN:VCARD"));
    const bool old = card.version == QLatin1String("2.1");
    for (const Property& p : card.properties) {
        QString line = p.group.isEmpty() ? p.name : p.group + QLatin1Char('.') + p.name;
        for (const Parameter& param : p.parameters) {
            // Values are held decoded, so a parameter announcing quoted-printable or another
            // character set would be untrue of the text written here. Other encodings keep their
            // parameter.
            if (param.name == QLatin1String("CHARSET") ||
                (param.name == QLatin1String("ENCODING") && !param.values.isEmpty() &&
                 param.values.first().compare(QLatin1String("QUOTED-PRINTABLE"),
                                              Qt::CaseInsensitive) == 0)) {
                continue;
            }
            QStringList values;
            for (const QString& v : param.values) values += parameterValue(v);
            line += QLatin1Char(';') + param.name;
            // A parameter without values is written as its bare name, as in the 2.1 form ";HOME".
            if (!values.isEmpty())
                line += QLatin1Char('=') + values.join(QLatin1Char(','));
        }
        // vCard 2.1 assumes ASCII unless told otherwise, so other text needs its character set
        // named on the property.
        if (old && !isAscii(p.value))
            line += QLatin1String(";CHARSET=UTF-8");
        // A decoded quoted-printable value may hold line breaks; a card line may not.
        QString value = p.value;
        // The pair is replaced before the single characters; otherwise one CR LF would turn into
        // two line breaks.
        value.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
        value.replace(QLatin1Char('\r'), QLatin1String("\\n"));
        value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        out += foldedLine(line + QLatin1Char(':') + value);
    }
    out += foldedLine(QStringLiteral("END:VCARD"));
    return out;
}

namespace {

// The row written into the card; whether anything changed.
bool mergeInto(Card& out, const ContactRow& row, const QStringList& categories) {
    const QList<Card> freshCards = parse(cardFromContact(row));
    const Card& fresh = freshCards.first();
    Provenance freshFrom;
    contactFromCard(fresh, {}, &freshFrom);

    Provenance from;
    ContactRow current = syncedRow(out, categories, &from);
    bool changed = false;
    if (current.firstname != row.firstname || current.lastname != row.lastname) {
        mergeNames(out, from, current, row);
        changed = true;
    }
    const auto again = [&] { current = syncedRow(out, categories, &from); };
    if (changed)
        again();
    if (current.street != row.street || current.zip != row.zip || current.city != row.city ||
        current.country != row.country) {
        mergeAddress(out, from, current, row);
        changed = true;
        again();
    }
    for (int f = column::Phone; f < kRowFieldCount; ++f) {
        if (rowField(current, f) == rowField(row, f)) {
            continue;
        }
        if (f == column::Category) {
            replaceCategory(out, current, row);
        } else if (f == column::Info) {
            replaceNote(out, fresh, freshFrom);
        } else if (f == column::Birthdate) {
            mergeBirthday(out, from, fresh, freshFrom, row);
        } else {
            replaceField(out, from, fresh, freshFrom, f, row, categories);
        }
        changed = true;
        again();
    }
    return changed;
}

// The import's labelled lines at the end of a note: what the note holds beside them, the
// whole note when they are not there (the user changed them here).
QString noteWithoutLabels(const QString& note, const QString& imported, const QString& cardNote) {
    if (note == imported) {
        return cardNote;
    }
    QString labels = imported;
    if (!cardNote.isEmpty()) {
        if (!imported.startsWith(cardNote + QLatin1String("\r\n"))) {
            return note;
        }
        labels = imported.mid(cardNote.size() + 2);
    }
    if (labels.isEmpty() || !note.endsWith(labels)) {
        return note;
    }
    QString rest = note.chopped(labels.size());
    while (rest.endsWith(QLatin1Char('\n')) || rest.endsWith(QLatin1Char('\r'))) rest.chop(1);
    return rest;
}

}  // namespace

QByteArray mergedCard(const Card& kept, const ContactRow& row, const QStringList& categories,
                      const QDateTime& revision) {
    Card out = kept;
    if (mergeInto(out, row, categories)) {
        setRevision(out, revision);
    }
    return writeCard(out);
}

QByteArray importedCardMerged(const Card& imported, const ContactRow& row,
                              const QStringList& categories, const QString& uid,
                              const QDateTime& revision) {
    // 2.1 is no card a CardDAV server takes.
    if (imported.version == QLatin1String("2.1")) {
        return newCard(row, uid, revision);
    }
    Card out = imported;
    ContactRow target = row;
    target.info = noteWithoutLabels(row.info, contactFromCard(imported, categories).row.info,
                                    syncedRow(imported, categories).info);
    mergeInto(out, target, categories);
    const QList<int> uids = indexesOf(out, QLatin1StringView("UID"));
    const Property uidProperty = property(QStringLiteral("UID"), escape(uid));
    if (uids.isEmpty()) {
        out.properties.insert(placeAfter(out, {QLatin1StringView("VERSION")}), uidProperty);
    } else {
        replaceAt(out, uids, {uidProperty});
    }
    setRevision(out, revision);
    return writeCard(out);
}

QByteArray importedCardMerged(const Card& imported, const ContactRow& row,
                              const QStringList& categories, const QString& uid) {
    return importedCardMerged(imported, row, categories, uid, QDateTime::currentDateTimeUtc());
}

QByteArray mergedCard(const Card& kept, const ContactRow& row, const QStringList& categories) {
    return mergedCard(kept, row, categories, QDateTime::currentDateTimeUtc());
}

QByteArray newCard(const ContactRow& row, const QString& uid, const QDateTime& revision) {
    QByteArray card = cardFromContact(row);
    const QByteArray version = "VERSION:4.0\r\n";
    const qsizetype at = card.indexOf(version);
    card.insert(at + version.size(),
                foldedLine(QStringLiteral("UID:") + escape(uid)) +
                    foldedLine(QStringLiteral("REV:") +
                               revision.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"))));
    return card;
}

QByteArray newCard(const ContactRow& row, const QString& uid) {
    return newCard(row, uid, QDateTime::currentDateTimeUtc());
}

}  // namespace vcard
