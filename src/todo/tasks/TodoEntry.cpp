/*
 * Converts between an entry's text, its parts and its semicolon-separated file line, and works out
 * the day its date stands for. splitEntryText and appendFileLine both cut at the first " - ", so
 * they agree on where the description begins. Input that does not fit gives an empty result
 * instead of an error.
 */
#include "todo/tasks/TodoEntry.h"

#include <QStringList>

namespace todo {

namespace {

const QString kSeparator = QStringLiteral(" - ");

// Blanks only, as the entry texts know no other white space.
QStringView trimBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' ')) {
        ++begin;
    }
    while (end > begin && text.at(end - 1) == QLatin1Char(' ')) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString trimBlanks(const QString& text) {
    return trimBlanks(QStringView(text)).toString();
}

std::optional<int> wholeNumber(const QString& text) {
    // Nine digits reach 999999999 at most, which an int holds, so toInt cannot overflow.
    if (text.isEmpty() || text.size() > 9) {
        return std::nullopt;
    }
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    return text.toInt();
}

}  // namespace

QString composeEntryText(const QString& year, const QString& month, const QString& day,
                         const QString& description) {
    return year + QLatin1Char('.') + month + QLatin1Char('.') + day + kSeparator + description;
}

QString composeEntryText(const Entry& entry) {
    return composeEntryText(entry.year, entry.month, entry.day, entry.description);
}

EntryParts splitEntryText(const QString& text) {
    EntryParts parts;
    const qsizetype cut = text.indexOf(kSeparator);
    if (cut < 0) {
        parts.datePart = trimBlanks(text);
    } else {
        parts.datePart = trimBlanks(text.left(cut));
        parts.description = trimBlanks(text.mid(cut + kSeparator.size()));
    }
    const QStringList date = parts.datePart.split(QLatin1Char('.'));
    // value() returns an empty string for a missing part, so 2024.03 has no day and entryDate
    // refuses it. Parts after the third are ignored.
    parts.year = trimBlanks(date.value(0));
    parts.month = trimBlanks(date.value(1));
    parts.day = trimBlanks(date.value(2));
    return parts;
}

std::optional<TodoItem> parseFileLine(const QString& line) {
    if (trimBlanks(line).isEmpty()) {
        return std::nullopt;
    }
    const QStringList fields = line.split(QLatin1Char(';'));
    TodoItem item;
    item.text = fields.value(0) + kSeparator + fields.value(1);
    item.done = trimBlanks(QStringView(fields.value(2)))
                    .compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    if (fields.size() > 3) {
        // The index of the third semicolon: for 2024.03.02;Milk;true;x it is 10 + 4 + 4 + 2 = 20.
        // `kept` becomes ";x" with its semicolon, so appendFileLine can add it as it is.
        const qsizetype third = fields.at(0).size() + fields.at(1).size() + fields.at(2).size() + 2;
        item.kept = line.mid(third);
    }
    return item;
}

void appendFileLine(const TodoItem& item, QString& line) {
    // The splitting rule's date part and description, without copying either.
    const QStringView text(item.text);
    const qsizetype cut = text.indexOf(kSeparator);
    line.append(trimBlanks(cut < 0 ? text : text.left(cut)));
    line.append(QLatin1Char(';'));
    if (cut >= 0) {
        line.append(trimBlanks(text.mid(cut + kSeparator.size())));
    }
    line.append(item.done ? QLatin1String(";true") : QLatin1String(";false"));
    line.append(item.kept);
}

QString formatFileLine(const TodoItem& item) {
    QString line;
    appendFileLine(item, line);
    return line;
}

std::optional<QDate> entryDate(const QString& year, const QString& month, const QString& day) {
    const auto y = wholeNumber(year);
    const auto m = wholeNumber(month);
    const auto d = wholeNumber(day);
    if (!y || !m || !d || *y < 1) {
        return std::nullopt;
    }
    // Counting on from 1 January lets months and days run over: 2024.02.31 is 1 February plus 30
    // days, 2 March. Zeros count back: 2024.03.00 is 29 February.
    const QDate date = QDate(*y, 1, 1).addMonths(*m - 1).addDays(qint64(*d) - 1);
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date;
}

QString daysLeftText(const QString& entryText, const QDate& today) {
    const EntryParts parts = splitEntryText(entryText);
    const auto date = entryDate(parts.year, parts.month, parts.day);
    // daysTo returns 0 for an invalid date, which would read as today, so such input gives an
    // empty text.
    if (!date || !today.isValid()) {
        return QString();
    }
    return QString::number(today.daysTo(*date));
}

bool isDescriptionChar(QChar c) {
    // Without a semicolon in the set, filtered text cannot start a new file field. Blank and
    // hyphen are in it, so " - " can occur.
    static const QString set =
        QStringLiteral(" 0123456789_qwertzuiopüäölkjhgfdsayxcvbnmß-QWERTZUIOPÜÄÖLKJHGFDSAYXCVBNM");
    return set.contains(c);
}

QString filterDescriptionText(const QString& text) {
    QString kept;
    for (QChar c : text) {
        // Counts only the characters kept; dropped ones use up none of the length.
        if (kept.size() == kDescriptionMaxLength) {
            break;
        }
        if (isDescriptionChar(c)) {
            kept.append(c);
        }
    }
    return kept;
}

}  // namespace todo
