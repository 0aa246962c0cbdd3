#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

// iCalendar objects (RFC 5545) as a CalDAV task list holds them: a VCALENDAR with its VTODOs,
// VTIMEZONEs, VALARMs and whatever else a task app put there. Everything read is kept, in
// order and with its parameters, so that writing an object back changes only what was
// changed: a property that was not touched is written as the line it was read from (only the
// line folding is made anew, at 75 octets, and BEGIN and END lines are written in capitals).
// Knows nothing of tasks or the ToDo file.
namespace ical {

class Reader;

// An object that cannot be read: a German reason and the 1-based line it concerns.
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
    QString name;        // upper case
    QStringList values;  // without their quotes, RFC 6868's ^n ^^ ^' decoded
};

class Property {
public:
    Property() = default;
    // A new property; `value` as it is written, escapes in place (see setText()).
    Property(const QString& name, const QString& value);

    const QString& name() const { return m_name; }  // upper case
    const QList<Parameter>& parameters() const { return m_parameters; }
    // The first value of the parameter (letter case of the name ignored), null when absent.
    QString parameter(const QString& name) const;
    // The value as written: TEXT escapes (\n \, \; \\) still in place.
    const QString& value() const { return m_value; }
    // The value read as one TEXT: the escapes undone.
    QString text() const;
    int line() const { return m_line; }  // where it began in the data read; 0 for a new one

    // Changing the value keeps the name and parameters exactly as they were written.
    void setValue(const QString& value);
    void setText(const QString& text);  // escaped as TEXT
    // Changing a parameter writes the name and every parameter anew.
    void setParameter(const QString& name, const QString& value);
    void removeParameter(const QString& name);

    // The logical line, unfolded, without its line end.
    QString contentLine() const;

private:
    friend class Reader;
    QString m_head;  // name and parameters as read; empty once they must be written anew
    QString m_name;
    QList<Parameter> m_parameters;
    QString m_value;
    int m_line = 0;
};

class Component {
public:
    Component() = default;
    explicit Component(const QString& name);

    const QString& name() const { return m_name; }  // upper case
    int line() const { return m_line; }             // of its BEGIN line

    const QList<Property>& properties() const { return m_properties; }
    // The first property of that name (in capitals), or nullptr.
    const Property* find(const QString& name) const;
    Property* find(const QString& name);
    QList<const Property*> all(const QString& name) const;
    Property& propertyAt(qsizetype i) { return m_properties[i]; }
    // Inserts so that it stands where the property at `before` stood, ahead of any component
    // that stood before that one; -1 appends after the last property, ahead of the
    // components that follow it.
    Property& insertProperty(const Property& property, qsizetype before = -1);
    void removePropertyAt(qsizetype i);
    // Removes every property of that name; how many there were.
    qsizetype removeAll(const QString& name);

    const std::vector<Component>& components() const { return m_components; }
    std::vector<Component>& components() { return m_components; }
    // The sub-components of that name, in order.
    QList<const Component*> componentsNamed(const QString& name) const;
    QList<Component*> componentsNamed(const QString& name);
    // Appends after everything the component holds.
    Component& appendComponent(const Component& component);

    // How many properties stand before sub-component i (they may be interleaved).
    qsizetype positionOf(qsizetype component) const { return m_positions.at(component); }

private:
    friend class Reader;
    QString m_name;
    int m_line = 0;
    QList<Property> m_properties;
    std::vector<Component> m_components;
    QList<qsizetype> m_positions;  // one per sub-component
};

// What a reader stepped over: how many, and the first few line numbers.
class LineList {
public:
    static constexpr int kKept = 5;
    void add(int line);
    int count() const { return m_count; }
    const QList<int>& first() const { return m_first; }

private:
    int m_count = 0;
    QList<int> m_first;
};

struct Problems {
    LineList skippedLines;  // no property, or outside any component: left out
    LineList windows1252;   // not valid UTF-8: read as Windows-1252, where every byte is a letter
};

struct Limits {
    static constexpr qsizetype kMaxBytes = qsizetype(16) << 20;
    static constexpr int kMaxDepth = 16;
    qsizetype maxBytes = kMaxBytes;  // of the whole object, and so of any line in it
    int maxDepth = kMaxDepth;        // components inside each other, VCALENDAR counted
};

// Every top-level component of the data (an .ics file may hold several VCALENDARs; a CalDAV
// resource holds one). Accepts CR LF, LF or CR line ends, a UTF-8 byte order mark at the
// start, folding with a blank or a tab (also within a multi-byte character). Lines that are
// no property are left out and counted in `problems`. Throws ParseError for data over the
// size limit, components nested deeper than the limit, an END that closes no open component,
// a component left open at the end (a cut-off resource must not be taken for a whole one), or
// data without any component.
QList<Component> parse(const QByteArray& data, Problems* problems = nullptr,
                       const Limits& limits = Limits());

// The first top-level component, which must be a VCALENDAR (else ParseError).
Component parseCalendar(const QByteArray& data, Problems* problems = nullptr,
                        const Limits& limits = Limits());

// UTF-8 with CR LF, each logical line folded so that no physical line exceeds 75 octets (the
// blank of a continuation counts) and no character is split.
QByteArray write(const Component& component);
QByteArray write(const QList<Component>& components);

// One logical line folded as write() folds it, CR LF at the end.
QByteArray foldedLine(const QString& line);

// TEXT values: \\ \; \, and \n (or \N) undone; "\:" as some writers put it is a ":"; any other
// backslash stays as it is.
QString unescapeText(const QString& value);
// \ ; , escaped and every line break (CR LF, CR, LF) written as \n.
QString escapeText(const QString& text);
// The value split at unescaped commas (CATEGORIES), each part unescaped.
QStringList splitText(const QString& value);

}  // namespace ical
