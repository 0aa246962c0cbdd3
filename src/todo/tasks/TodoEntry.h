#pragma once

#include <QDate>
#include <QString>

#include <optional>
#include <utility>

// The ToDo entry: its one-line text in the list, its line in the ToDo file, its date.
namespace todo {

// One entry as the list holds it: the entry text and the check mark, and what its file
// line held past the third field (";" and the fields as they stood, empty when there were
// none), which the program does not use but writes back.
struct TodoItem {
    TodoItem() = default;
    TodoItem(QString text_, bool done_, QString kept_ = QString())
        : text(std::move(text_)), done(done_), kept(std::move(kept_)) {}

    QString text;
    bool done = false;
    QString kept;

    bool operator==(const TodoItem& other) const {
        return text == other.text && done == other.done && kept == other.kept;
    }
};

// The pieces of an entry text, each without leading and trailing blanks.
struct EntryParts {
    QString datePart;
    QString description;
    QString year;
    QString month;
    QString day;
};

// An entry as the entry dialog takes and hands it back: the date pieces as the dialog
// shows them and the description.
struct Entry {
    QString year;
    QString month;
    QString day;
    QString description;

    bool operator==(const Entry& other) const {
        return year == other.year && month == other.month && day == other.day &&
               description == other.description;
    }
};

inline constexpr int kDescriptionMaxLength = 40;

// year "." month "." day " - " description, as the list shows and sorts it.
QString composeEntryText(const QString& year, const QString& month, const QString& day,
                         const QString& description);

QString composeEntryText(const Entry& entry);

// Cuts at the first " - " (a " - " or "-" further on belongs to the description) and the
// date part at each ".". A text without " - " is all date part.
EntryParts splitEntryText(const QString& text);

// A file line as a list entry: field 1, " - ", field 2, untrimmed; ticked for a third field
// "true" in any letter case and with blanks around (a hand-edited file may hold "TRUE").
// Missing fields read as empty; fields past the third go to `kept` as they stand. A line
// with nothing but blanks is no entry.
std::optional<TodoItem> parseFileLine(const QString& line);

// date part ";" description ";" true|false, from the entry text by the splitting rule, and
// the kept fields after it. The mark is always written in small letters, as every reader
// of the file takes it.
QString formatFileLine(const TodoItem& item);

// The same, appended to `line`: a writer of many lines reuses one buffer.
void appendFileLine(const TodoItem& item, QString& line);

// The day an entry stands for. A day or month beyond its range counts on into the next
// month or year, as a calendar rolls over (2004.02.31 is 2 March 2004), so that any date
// the entry dialog can make has a day. Nothing when a piece is not a whole number.
std::optional<QDate> entryDate(const QString& year, const QString& month, const QString& day);

// Whole days from `today` to the entry's date as decimal text ("-1" yesterday, "0" today);
// empty when the entry has no date.
QString daysLeftText(const QString& entryText, const QDate& today);

// The description's characters: blank, digits, "_", "-", a to z, A to Z and the German
// letters; nothing that could end a field of the file.
bool isDescriptionChar(QChar c);

// Only the description's characters of `text`, at most kDescriptionMaxLength of them.
QString filterDescriptionText(const QString& text);

}  // namespace todo
