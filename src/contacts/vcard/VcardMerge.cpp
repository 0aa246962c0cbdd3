/*
 * Brings a kept card up to date with a contact row while leaving the rest of the card alone.
 * mergedCard renders the row as a card of its own, parses it, and compares the kept card's mapping
 * with the row: names first, then the address, then the remaining columns one by one. Where they
 * differ, a replace function swaps the properties behind that value for those of the rendered
 * card. The import mapping, reached through syncedRow, decides both which properties feed a field
 * and whether an edit worked. Changes are made on a copy of the kept card, which writeCard turns
 * into bytes at the end.
 */
#include "VcardMerge.h"

#include <QSet>

#include <algorithm>

namespace vcard {

namespace {

Card without(const Card& card, int index) {
    Card out = card;
    out.properties.removeAt(index);
    return out;
}

// The properties a field is read from: those whose removal changes the field's value.
// Asking the mapping itself keeps this right whatever its rules of preference are.
QList<int> mappedProperties(const Card& card, int field, const QStringList& categories) {
    const QString value = rowField(syncedRow(card, categories), field);
    QList<int> found;
    for (int i = 0; i < card.properties.size(); ++i) {
        const QString& name = card.properties.at(i).name;
        // These two are never reported, so no replacement can take the card's version or its
        // identity away.
        if (name == QLatin1String("VERSION") || name == QLatin1String("UID")) {
            continue;
        }
        if (rowField(syncedRow(without(card, i), categories), field) != value) {
            found += i;
        }
    }
    return found;
}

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

QList<Property> propertiesAt(const Card& card, const QList<int>& indexes) {
    QList<Property> out;
    for (int i : indexes) {
        out += card.properties.at(i);
    }
    return out;
}

// N and FN are exchanged as a pair even if one of them alone would give the new names: an FN left
// behind would still spell the old name, and the import puts an FN that differs from the names
// into the note.
void replaceNames(Card& out, const Card& fresh) {
    QList<int> old;
    QList<Property> names;
    for (int i = 0; i < out.properties.size(); ++i) {
        const QString& name = out.properties.at(i).name;
        if (name == QLatin1String("N") || name == QLatin1String("FN")) {
            old += i;
        }
    }
    for (const Property& p : fresh.properties) {
        if (p.name == QLatin1String("N") || p.name == QLatin1String("FN")) {
            names += p;
        }
    }
    replaceAt(out, old, names);
}

// The ADR keeps its post box, extended address and region, which have no field.
void replaceAddress(Card& out, const Card& fresh, const QStringList& categories) {
    // One ADR usually feeds several of the four fields, so the set keeps its index from being
    // listed more than once. QSet has no order, hence the sort afterwards.
    QSet<int> oldSet;
    for (int f : {column::Street, column::Zip, column::City, column::Country}) {
        for (int i : mappedProperties(out, f, categories)) {
            oldSet.insert(i);
        }
    }
    QList<int> old = oldSet.values();
    std::sort(old.begin(), old.end());
    const QList<const Property*> freshAdr = fresh.all(QStringLiteral("ADR"));
    QStringList parts =
        freshAdr.isEmpty() ? QStringList(7, QString()) : freshAdr.first()->components();
    while (parts.size() < 7) parts += QString();
    QList<int> adrs;
    for (int i : old) {
        if (out.properties.at(i).name == QLatin1String("ADR"))
            adrs += i;
    }
    // Editing in place needs a single source for all four fields, and that source must be an ADR.
    // In other cases the sources are removed and the new card's ADR, if it has one, takes their
    // place.
    if (adrs.size() == 1 && old.size() == 1) {
        Property& p = out.properties[adrs.first()];
        QStringList c = p.components();
        while (c.size() < 7) c += QString();
        // The components are post box, extended address, street, city, region, postcode and
        // country, so 0, 1 and 4 are left out here. With the city changed to Bonn, ";;Weg
        // 1;Ulm;BW;89073;" becomes ";;Weg 1;Bonn;BW;89073;".
        for (int k : {2, 3, 5, 6}) c[k] = parts.at(k);
        const bool empty =
            std::all_of(c.begin(), c.end(), [](const QString& s) { return s.isEmpty(); });
        // An address with nothing left in any component is taken out instead of being written as a
        // row of semicolons.
        if (empty) {
            out.properties.removeAt(adrs.first());
        } else {
            p.parameters = withValueOf(p.parameters, p);
            p.value = c.join(QLatin1Char(';'));
        }
        return;
    }
    QList<Property> replacement;
    if (!freshAdr.isEmpty())
        replacement += *freshAdr.first();
    replaceAt(out, old, replacement);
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

// One field: the property it was read from takes the new value and keeps its parameters
// (TYPE=work stays work); where that does not give the row's value, the old properties make
// way for the new card's.
void replaceField(Card& out, const Card& fresh, int field, const ContactRow& row,
                  const QStringList& categories) {
    const QList<int> old = mappedProperties(out, field, categories);
    // No categories are needed to map the new card here, since mergedCard sends the category
    // column to replaceCategory instead.
    const QList<Property> replacement = propertiesAt(fresh, mappedProperties(fresh, field, {}));
    if (old.size() == 1 && replacement.size() == 1 &&
        out.properties.at(old.first()).name == replacement.first().name) {
        // The edit is tried on a copy and read back through the mapping. `out` takes it over only
        // if the field then gives exactly the row's value; otherwise the untouched `out` goes on
        // to replaceAt.
        Card attempt = out;
        Property& p = attempt.properties[old.first()];
        p.parameters = withValueOf(p.parameters, replacement.first());
        p.value = replacement.first().value;
        if (rowField(syncedRow(attempt, categories), field) == rowField(row, field)) {
            out = attempt;
            return;
        }
    }
    // Here the old parameters are lost along with their properties. An empty replacement simply
    // removes the old ones, which is how a field gets cleared.
    replaceAt(out, old, replacement);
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

ContactRow syncedRow(const Card& card, const QStringList& categories) {
    ContactRow row = contactFromCard(card, categories).row;
    // The note of a card that holds nothing but its notes: the import's own rule for NOTE,
    // without the labelled lines of the other properties.
    Card notes;
    // The version goes along so that the notes are read under the same rules as in the full card.
    notes.version = card.version;
    for (const Property& p : card.properties) {
        if (p.name == QLatin1String("VERSION") || p.name == QLatin1String("NOTE")) {
            notes.properties += p;
        }
    }
    // Just the note is taken from this second run; the other fields keep what the full card gave.
    row.info = contactFromCard(notes, categories).row.info;
    return row;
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

QByteArray mergedCard(const Card& kept, const ContactRow& row, const QStringList& categories) {
    // Going through the parser gives the new properties the same form as those of the kept card,
    // so they can be moved across as they are.
    const QList<Card> freshCards = parse(cardFromContact(row));
    const Card& fresh = freshCards.first();
    Card out = kept;
    ContactRow current = syncedRow(out, categories);
    if (current.firstname != row.firstname || current.lastname != row.lastname) {
        replaceNames(out, fresh);
    }
    if (current.street != row.street || current.zip != row.zip || current.city != row.city ||
        current.country != row.country) {
        replaceAddress(out, fresh, categories);
    }
    // Phone is the first column after the names and address handled above, and Category is the
    // last.
    for (int f = column::Phone; f < kRowFieldCount; ++f) {
        // The row is read again for each column because a replacement for one field can change
        // what the remaining properties map to.
        current = syncedRow(out, categories);
        if (rowField(current, f) == rowField(row, f)) {
            continue;
        }
        if (f == column::Category) {
            replaceCategory(out, current, row);
        } else {
            replaceField(out, fresh, f, row, categories);
        }
    }
    return writeCard(out);
}

QByteArray newCard(const ContactRow& row, const QString& uid) {
    QByteArray card = cardFromContact(row);
    // The UID goes directly behind this line, as version 4.0 wants VERSION straight after BEGIN.
    // The search text must match what cardFromContact writes, line end included.
    const QByteArray version = "VERSION:4.0\r\n";
    const qsizetype at = card.indexOf(version);
    card.insert(at + version.size(), foldedLine(QStringLiteral("UID:") + escape(uid)));
    return card;
}

}  // namespace vcard
