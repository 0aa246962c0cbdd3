#include "todo/tasks/TaskMapping.h"

#include <QUrl>
#include <QUuid>

namespace todo::tasks {

using ical::Component;
using ical::Property;

namespace {

const QString kDateFormat = QStringLiteral("yyyyMMdd");
// T and Z are quoted literals, so a Z is written after whatever time is given; utcStamp therefore
// converts to UTC first.
const QString kUtcFormat = QStringLiteral("yyyyMMdd'T'HHmmss'Z'");

// A DATE or DATE-TIME value as RFC 5545 writes it.
struct DateValue {
    enum Kind { Date, Floating, Utc, Zoned };
    Kind kind = Date;
    QDate date;
    QTime time;
};

// Decides by length: 8 characters are a date, 15 a date with a time, 16 with a closing Z a UTC
// time. 20240301T233000Z gives Utc, 1 March, 23:30. Anything else gives nothing, which dayOf
// passes on and setDate answers by writing a new DUE.
std::optional<DateValue> dateValue(const Property& p) {
    const QString v = p.value().trimmed();
    DateValue d;
    d.date = QDate::fromString(v.left(8), kDateFormat);
    if (!d.date.isValid()) {
        return std::nullopt;
    }
    // VALUE=DATE beside a longer value contradicts itself, so it is refused rather than cut to its
    // first 8 characters.
    if (v.size() == 8 ||
        p.parameter(QStringLiteral("VALUE")).compare(QLatin1String("DATE"), Qt::CaseInsensitive) ==
            0) {
        return v.size() == 8 ? std::optional<DateValue>(d) : std::nullopt;
    }
    if (v.size() < 15 || v.at(8) != QLatin1Char('T')) {
        return std::nullopt;
    }
    d.time = QTime::fromString(v.mid(9, 6), QStringLiteral("HHmmss"));
    if (!d.time.isValid()) {
        return std::nullopt;
    }
    if (v.size() == 16 && v.at(15).toUpper() == QLatin1Char('Z')) {
        d.kind = DateValue::Utc;
    } else if (v.size() == 15) {
        d.kind =
            p.parameter(QStringLiteral("TZID")).isEmpty() ? DateValue::Floating : DateValue::Zoned;
    } else {
        return std::nullopt;
    }
    return d;
}

// A null pointer or an unreadable value yields nothing, so lineFromTask can go on to its next
// property. In a zone one hour ahead, 20240301T233000Z yields 2 March.
std::optional<QDate> dayOf(const Property* p, const QTimeZone& local) {
    if (p == nullptr) {
        return std::nullopt;
    }
    const auto v = dateValue(*p);
    if (!v) {
        return std::nullopt;
    }
    if (v->kind != DateValue::Utc) {
        return v->date;
    }
    return QDateTime(v->date, v->time, QTimeZone::utc()).toTimeZone(local).date();
}

QString lineDate(const QDate& day) {
    return day.toString(QStringLiteral("yyyy.MM.dd"));
}

QString utcStamp(const QDateTime& when) {
    return when.toUTC().toString(kUtcFormat);
}

// The value of `p` moved to `day`, its time and zone kept.
QString valueOnDay(const Property& p, const DateValue& v, const QDate& day,
                   const QTimeZone& local) {
    switch (v.kind) {
        case DateValue::Date:
            return day.toString(kDateFormat);
        case DateValue::Utc: {
            // The new day is a local one, so the local time of day is needed first. One hour ahead
            // of UTC, 20240301T233000Z is 00:30; moved to 5 March it becomes 20240304T233000Z,
            // whose written date is the day before.
            const QTime wallClock =
                QDateTime(v.date, v.time, QTimeZone::utc()).toTimeZone(local).time();
            return utcStamp(QDateTime(day, wallClock, local));
        }
        case DateValue::Floating:
        case DateValue::Zoned:
            break;
    }
    // Everything from the T on is carried over as text, without looking up the zone:
    // 20240301T101500 moved to 5 March is 20240305T101500.
    return day.toString(kDateFormat) + p.value().trimmed().mid(8);
}

void setOrAdd(Component& c, const QString& name, const QString& value) {
    if (Property* p = c.find(name)) {
        p->setValue(value);
    } else {
        c.insertProperty(Property(name, value));
    }
}

// One of the three signs is enough: STATUS:NEEDS-ACTION beside a COMPLETED time still counts as
// done. That is why setDone has to clear all three when it unticks.
bool isCompleted(const Component& todo) {
    const Property* status = todo.find(QStringLiteral("STATUS"));
    if (status != nullptr &&
        status->value().trimmed().compare(QLatin1String("COMPLETED"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (todo.find(QStringLiteral("COMPLETED")) != nullptr) {
        return true;
    }
    const Property* percent = todo.find(QStringLiteral("PERCENT-COMPLETE"));
    return percent != nullptr && percent->value().trimmed() == QLatin1String("100");
}

// Whether anything changed.
bool setDate(Component& todo, const QString& date, const Context& context) {
    const auto day = dayOfDate(date);
    const qsizetype dueAt = [&] {
        for (qsizetype i = 0; i < todo.properties().size(); ++i) {
            if (todo.properties().at(i).name() == QLatin1String("DUE")) {
                return i;
            }
        }
        return qsizetype(-1);
    }();
    if (!day) {
        return todo.removeAll(QStringLiteral("DUE")) > 0;
    }
    if (dueAt >= 0) {
        Property& due = todo.propertyAt(dueAt);
        if (const auto v = dateValue(due)) {
            const QString value = valueOnDay(due, *v, *day, context.localZone);
            // Compares the written values, not the line's texts: 2024.02.31 and 2024.03.02 both
            // give 20240302, so going from one to the other changes nothing.
            if (value == due.value()) {
                return false;
            }
            due.setValue(value);
            return true;
        }
        todo.removePropertyAt(dueAt);  // unreadable: written anew below
    }
    Property due(QStringLiteral("DUE"), day->toString(kDateFormat));
    const Property* start = todo.find(QStringLiteral("DTSTART"));
    const auto startValue = start != nullptr ? dateValue(*start) : std::nullopt;
    // The new DUE borrows DTSTART's time: a start of 20240301T090000 and a line dated 2024.03.05
    // give 20240305T090000, with the TZID copied when the start has a zone.
    if (startValue && startValue->kind != DateValue::Date) {
        const QString tzid = start->parameter(QStringLiteral("TZID"));
        if (startValue->kind == DateValue::Zoned) {
            due.setParameter(QStringLiteral("TZID"), tzid);
        }
        due.setValue(valueOnDay(*start, *startValue, *day, context.localZone));
    } else {
        due.setParameter(QStringLiteral("VALUE"), QStringLiteral("DATE"));
    }
    // Reached only when a DUE is written anew; a readable one has returned above, with the other
    // properties left alone.
    todo.removeAll(QStringLiteral("DURATION"));
    todo.insertProperty(due, dueAt);
    return true;
}

void setDone(Component& todo, bool done, const Context& context) {
    // Found anew after each insertion: a pointer into the property list does not survive it.
    if (done) {
        setOrAdd(todo, QStringLiteral("STATUS"), QStringLiteral("COMPLETED"));
        setOrAdd(todo, QStringLiteral("COMPLETED"), utcStamp(context.now));
        if (Property* percent = todo.find(QStringLiteral("PERCENT-COMPLETE"))) {
            percent->setValue(QStringLiteral("100"));
        }
        return;
    }
    // A remaining 100 would make isCompleted report the task as done again. A lower percentage
    // fits an open task and stays.
    const Property* percent = todo.find(QStringLiteral("PERCENT-COMPLETE"));
    if (percent != nullptr && percent->value().trimmed() == QLatin1String("100")) {
        todo.removeAll(QStringLiteral("PERCENT-COMPLETE"));
    }
    todo.removeAll(QStringLiteral("COMPLETED"));
    setOrAdd(todo, QStringLiteral("STATUS"), QStringLiteral("NEEDS-ACTION"));
}

bool isLineBreakOrControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Whether Windows-1252 has a byte for it (0x81, 0x8D, 0x8F, 0x90 and 0x9D have none).
bool inWindows1252(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return true;
    }
    static constexpr char16_t kHigh[] = {0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x017D, 0x2018,
                                         0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC,
                                         0x2122, 0x0161, 0x203A, 0x0153, 0x017E, 0x0178};
    for (const char16_t h : kHigh) {
        if (c == h) {
            return true;
        }
    }
    return false;
}

QString trimBlanks(const QString& text) {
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

}  // namespace

Line lineFromItem(const TodoItem& item) {
    const EntryParts parts = splitEntryText(item.text);
    return Line{parts.datePart, parts.description, item.done, item.kept};
}

// splitEntryText cuts at the first separator, so a description may itself contain " - " and still
// come back whole. An empty date gives " - Milk", which splits into an empty date and Milk.
TodoItem itemFromLine(const Line& line) {
    return TodoItem(line.date + QStringLiteral(" - ") + line.description, line.done, line.kept);
}

std::optional<Line> parseLine(const QString& fileLine) {
    const auto item = parseFileLine(fileLine);
    if (!item) {
        return std::nullopt;
    }
    return lineFromItem(*item);
}

QString formatLine(const Line& line) {
    return formatFileLine(itemFromLine(line));
}

std::optional<QDate> dayOfDate(const QString& date) {
    const EntryParts parts = splitEntryText(date);
    return entryDate(parts.year, parts.month, parts.day);
}

// The clock is read once, so all stamps written from one Context are equal, and one kept for long
// goes on writing its old time.
Context Context::system() {
    Context c;
    c.now = QDateTime::currentDateTimeUtc();
    c.localZone = QTimeZone::systemTimeZone();
    c.newUid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    return c;
}

// Percent-encoded text is pure ASCII, so fromLatin1 loses nothing. A slash cannot split the path:
// a/b becomes a%2Fb.ics.
QString resourceName(const QString& uid) {
    return QString::fromLatin1(QUrl::toPercentEncoding(uid)) + QStringLiteral(".ics");
}

const Component* mainTask(const Component& calendar) {
    const QList<const Component*> todos = calendar.componentsNamed(QStringLiteral("VTODO"));
    for (const Component* t : todos) {
        if (t->find(QStringLiteral("RECURRENCE-ID")) == nullptr) {
            return t;
        }
    }
    return todos.isEmpty() ? nullptr : todos.first();
}

Component* mainTask(Component& calendar) {
    return const_cast<Component*>(mainTask(static_cast<const Component&>(calendar)));
}

QString uidOf(const Component& calendar) {
    const Component* todo = mainTask(calendar);
    const Property* uid = todo != nullptr ? todo->find(QStringLiteral("UID")) : nullptr;
    return uid != nullptr ? uid->value().trimmed() : QString();
}

QString descriptionFromSummary(const QString& summary) {
    QString out;
    out.reserve(summary.size());
    for (qsizetype i = 0; i < summary.size(); ++i) {
        // Surrogate pairs are joined first, so an emoji becomes one "?" and not two: "a", CR LF,
        // "b;c" and an emoji give "a b,c?".
        char32_t c = summary.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < summary.size() &&
            summary.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(summary.at(i), summary.at(i + 1));
            ++i;
        }
        if (c == U'\r' && i + 1 < summary.size() && summary.at(i + 1) == QLatin1Char('\n')) {
            ++i;  // CR LF is one line break
        }
        if (isLineBreakOrControl(c)) {
            out += QLatin1Char(' ');
        } else if (c == U';') {
            out += QLatin1Char(',');
        } else if (inWindows1252(c) && !QChar::isSurrogate(c)) {
            // Whatever inWindows1252 accepts fits into 16 bits, so the cast loses nothing. An
            // unpaired surrogate ends up as "?".
            out += QChar(char16_t(c));
        } else {
            out += QLatin1Char('?');
        }
    }
    return trimBlanks(out);
}

std::optional<Line> lineFromTask(const Component& calendar, const Line* base,
                                 const Context& context) {
    const Component* todo = mainTask(calendar);
    if (todo == nullptr) {
        return std::nullopt;
    }
    Line line;
    const QTimeZone& zone = context.localZone;
    std::optional<QDate> day = dayOf(todo->find(QStringLiteral("DUE")), zone);
    if (!day) {
        day = dayOf(todo->find(QStringLiteral("DTSTART")), zone);
    }
    if (day) {
        const auto baseDay = base != nullptr ? dayOfDate(base->date) : std::nullopt;
        // Both days are already rolled over: with a base of 2024.02.31, a DUE of 20240302 keeps
        // that writing and 20240303 gives 2024.03.03. A base date without a day is replaced.
        line.date = baseDay == day ? base->date : lineDate(*day);
    } else if (base != nullptr) {
        line.date = base->date;
    } else {
        day = dayOf(todo->find(QStringLiteral("CREATED")), zone);
        if (!day) {
            day = dayOf(todo->find(QStringLiteral("DTSTAMP")), zone);
        }
        line.date = day ? lineDate(*day) : QString();
    }
    const Property* summary = todo->find(QStringLiteral("SUMMARY"));
    line.description = summary != nullptr ? descriptionFromSummary(summary->text()) : QString();
    line.done = isCompleted(*todo);
    line.kept = base != nullptr ? base->kept : QString();
    return line;
}

Component newTask(const Line& line, const Context& context) {
    Component calendar(QStringLiteral("VCALENDAR"));
    calendar.insertProperty(Property(QStringLiteral("VERSION"), QStringLiteral("2.0")));
    calendar.insertProperty(
        Property(QStringLiteral("PRODID"), QStringLiteral("-//Velmarindo//ToDo-Liste//DE")));
    Component todo(QStringLiteral("VTODO"));
    const QString now = utcStamp(context.now);
    todo.insertProperty(Property(QStringLiteral("UID"), context.newUid()));
    todo.insertProperty(Property(QStringLiteral("DTSTAMP"), now));
    todo.insertProperty(Property(QStringLiteral("CREATED"), now));
    todo.insertProperty(Property(QStringLiteral("LAST-MODIFIED"), now));
    if (!line.description.isEmpty()) {
        Property summary(QStringLiteral("SUMMARY"), QString());
        summary.setText(line.description);
        todo.insertProperty(summary);
    }
    // The task has no DTSTART yet, so setDate writes a whole day, or nothing for a date without
    // one. setDone writes a STATUS for an unticked line too.
    setDate(todo, line.date, context);
    setDone(todo, line.done, context);
    calendar.appendComponent(todo);
    return calendar;
}

Upload taskForUpload(const Component& kept, const Line& base, const Line& now,
                     const Context& context) {
    Upload up{kept, false};
    Component* todo = mainTask(up.calendar);
    if (todo == nullptr) {
        return up;
    }
    bool significant = false;
    // A different text is not enough: setDate must also report a new value, or another spelling of
    // the same day would raise SEQUENCE.
    if (now.date != base.date && setDate(*todo, now.date, context)) {
        significant = true;
    }
    if (now.description != base.description) {
        const Property* summary = todo->find(QStringLiteral("SUMMARY"));
        if (now.description.isEmpty()) {
            up.changed = todo->removeAll(QStringLiteral("SUMMARY")) > 0;
        } else if (summary == nullptr || summary->text() != now.description) {
            Property* p = todo->find(QStringLiteral("SUMMARY"));
            if (p == nullptr) {
                p = &todo->insertProperty(Property(QStringLiteral("SUMMARY"), QString()));
            }
            p->setText(now.description);
            up.changed = true;
        }
    }
    // The task is asked as well as the base: one that is already done is not completed again and
    // keeps its COMPLETED time.
    if (now.done != base.done && now.done != isCompleted(*todo)) {
        setDone(*todo, now.done, context);
        significant = true;
    }
    up.changed = up.changed || significant;
    if (!up.changed) {
        return up;
    }
    const QString stamp = utcStamp(context.now);
    setOrAdd(*todo, QStringLiteral("DTSTAMP"), stamp);
    setOrAdd(*todo, QStringLiteral("LAST-MODIFIED"), stamp);
    // Looked up only now, because adding a stamp above could invalidate an earlier pointer. A
    // changed date takes 3 to 4, a changed description alone leaves 3, and a value that is no
    // number stays.
    if (Property* sequence = todo->find(QStringLiteral("SEQUENCE")); sequence && significant) {
        bool ok = false;
        const int n = sequence->value().trimmed().toInt(&ok);
        if (ok && n >= 0) {
            sequence->setValue(QString::number(n + 1));
        }
    }
    return up;
}

LineMerge mergeLines(const Line& base, const Line& here, const Line& there) {
    LineMerge m;
    m.line.kept = here.kept;
    // With base A: here B and there A give B, here A and there C give C, B and C give C with a
    // conflict, and B on both sides gives B without one.
    const auto pick = [&](const auto& b, const auto& h, const auto& t) {
        if (h == b) {
            return t;
        }
        if (t != b && t != h) {
            m.conflict = true;
            return t;
        }
        return h;
    };
    m.line.date = pick(base.date, here.date, there.date);
    m.line.description = pick(base.description, here.description, there.description);
    // This field cannot raise a conflict: two booleans that both differ from the base are equal to
    // each other.
    m.line.done = pick(base.done, here.done, there.done);
    return m;
}

}  // namespace todo::tasks
