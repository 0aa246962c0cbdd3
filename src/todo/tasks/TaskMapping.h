#pragma once

#include "todo/tasks/ICalendar.h"
#include "todo/tasks/TodoEntry.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

// A line of the ToDo file and a task (VTODO) of a CalDAV task list, each made from the other.
//
// A line is one task: the date field is the task's DUE (a whole day), the description its
// SUMMARY, the mark its STATUS. Whatever else the task holds (DESCRIPTION, PRIORITY,
// CATEGORIES, alarms, RELATED-TO, RRULE, X- properties, time zones) the file has no room for;
// it stays on the server untouched, because an upload is always the object as last read from
// the server with only the fields changed here rewritten (taskForUpload).
//
// What an engine keeps per task (TaskState) is enough for every rule below: the line as last
// agreed is the base of both directions. It is what lets a date the calendar does not have
// (2024.02.31, which the file and the entry dialog allow) go up as the day it rolls over to
// (2 March) and come back written as it was, and what keeps a task without DUE on its date.
//
// Recurring tasks (RRULE): the file knows no repetition, so the series is one line, the
// master VTODO (the one without RECURRENCE-ID), dated by its DUE. A date changed here moves
// the master's DUE (the series moves with it); a tick here completes the master, that is the
// whole series, as a task app's "complete all" does; the RRULE and any overridden
// occurrences in the same object stay as they are. Task apps that move a recurring task to its
// next occurrence themselves simply change its DUE, which comes here as a new date.
//
// Kept fields (";" and the fields after the third) are the file's own: they go to no server
// and a line made from a server task keeps those of its base line.
//
// How a sync uses it, per task paired by pairLines() (TaskPairing.h), with base =
// parseLine(state.baseLine) and here = the file's line:
//  - server unchanged (same ETag), line changed: taskForUpload(parseCalendar(state.ics),
//    base, here), PUT with If-Match.
//  - server changed: there = lineFromTask(server object, &base); merged = mergeLines(base,
//    here, there); the file gets `merged` where it differs from `here`, and the server gets
//    taskForUpload(server object, there, merged) where that says changed.
//  - a new line: newTask(), PUT to resourceName(uid) with If-None-Match: *.
// After each agreement the state takes the object as the server now has it, its ETag and
// formatLine() of the agreed line.
namespace todo::tasks {

// A line as the window reads it and writes it back (parseFileLine and formatFileLine): the
// date field and the description with the blanks around them removed, the mark, the kept
// fields.
struct Line {
    QString date;
    QString description;
    bool done = false;
    QString kept;

    bool operator==(const Line& other) const {
        return date == other.date && description == other.description && done == other.done &&
               kept == other.kept;
    }
    bool operator!=(const Line& other) const { return !(*this == other); }
};

Line lineFromItem(const TodoItem& item);
TodoItem itemFromLine(const Line& line);
// The file line's text (without its line end), as the window reads it; nothing for a line of
// blanks only, which the window drops.
std::optional<Line> parseLine(const QString& fileLine);
QString formatLine(const Line& line);

// The day a date field stands for, rolled over as the window counts it (entryDate); nothing
// when it has no day.
std::optional<QDate> dayOfDate(const QString& date);

// What a mapping needs from the machine, so that tests can fix it.
struct Context {
    QDateTime now;        // COMPLETED, DTSTAMP, CREATED and LAST-MODIFIED, written in UTC
    QTimeZone localZone;  // the machine's zone: UTC and floating times are read in it
    std::function<QString()> newUid;

    // The clock, the system's zone and random UUIDs.
    static Context system();
};

// The state an engine keeps per task, beside the ToDo file and never in it.
struct TaskState {
    QString uid;       // the VTODO's UID: the identity, also when the resource moves
    QString href;      // the resource on the server (made from the UID, see resourceName())
    QString etag;      // of the version in `ics`; a PUT or DELETE names it in If-Match
    QByteArray ics;    // the object as the server last had it (read, or as last written up)
    QString baseLine;  // the line as last agreed (formatLine), which both sides are compared to
};

// The resource name for a new task's object: its UID, percent-encoded, with ".ics".
QString resourceName(const QString& uid);

// The task a calendar object stands for: its VTODO without RECURRENCE-ID, else its first
// VTODO; nullptr when it holds none (an event in a collection that takes both is no task).
const ical::Component* mainTask(const ical::Component& calendar);
ical::Component* mainTask(ical::Component& calendar);

// The UID of the object's task (empty when it has none).
QString uidOf(const ical::Component& calendar);

// A SUMMARY as the file can hold a description: line breaks, tabs and other control
// characters become a blank, ";" (the field separator) a ",", each character that
// Windows-1252 has no byte for (an emoji, a Chinese letter) a "?", and the blanks around it
// are removed. Umlauts, ß, "€" and "„" stay. It is not cut to the entry dialog's 40 characters:
// the file holds any length, and a description cut here would be a change made by nobody.
QString descriptionFromSummary(const QString& summary);

// The line a server task stands for; nothing when the object holds no task. With `base` (the
// line as last agreed) the date field keeps its writing while the server's date is its day,
// and the kept fields are the base's.
//
// The date: DUE's day, else DTSTART's, else the day the task was made (CREATED, else
// DTSTAMP). A date-time with TZID is written in its own zone's time, so its date is the
// written one; a UTC time counts in the machine's zone, as does a floating one (written in
// local time already). A task with neither DUE nor DTSTART keeps the base's date: DTSTAMP
// moves with every change on the server and must not move the line. A task without any date
// gets an empty date field.
std::optional<Line> lineFromTask(const ical::Component& calendar, const Line* base,
                                 const Context& context);

// A new calendar object for a line made here: VERSION, PRODID and one VTODO with a new UID,
// DTSTAMP, CREATED, LAST-MODIFIED, SUMMARY (when there is a description), DUE;VALUE=DATE
// (when the date has a day) and STATUS (with COMPLETED when ticked).
ical::Component newTask(const Line& line, const Context& context);

struct Upload {
    ical::Component calendar;
    bool changed = false;  // false: nothing to send
};

// The kept object with what changed here between `base` (the line it stands for) and `now`:
//  - the date: DUE's day is set. A DATE stays a DATE; a date-time keeps its time and its
//    zone (TZID or floating: the written date is replaced; UTC: the day is set in the
//    machine's zone and the time turned back into UTC). A task without DUE gets
//    DUE;VALUE=DATE, or a date-time in DTSTART's form when DTSTART is one (RFC 5545 wants
//    both of one type), and loses a DURATION (which cannot stand beside DUE). A date field
//    without a day removes DUE.
//  - the description: SUMMARY (removed for an empty one).
//  - the mark: ticked sets STATUS:COMPLETED and COMPLETED (now, UTC) and a PERCENT-COMPLETE
//    to 100; unticked sets STATUS:NEEDS-ACTION and removes COMPLETED and a PERCENT-COMPLETE
//    of 100.
// Any change sets DTSTAMP and LAST-MODIFIED to now, and counts an existing SEQUENCE up when
// the date or the mark changed. Every other property, parameter and component is left as it
// was read. A field that is the same in `base` and `now` is never written: a SUMMARY that
// the file could only hold with "?" for an emoji stays as the server has it.
Upload taskForUpload(const ical::Component& kept, const Line& base, const Line& now,
                     const Context& context);

// Both sides changed since the line last agreed: each field from the side that changed it,
// from the server where both did (`conflict` then tells the engine to keep the local version
// aside). The kept fields are always this side's.
struct LineMerge {
    Line line;
    bool conflict = false;
};
LineMerge mergeLines(const Line& base, const Line& here, const Line& there);

}  // namespace todo::tasks
