#include "SyncFixture.h"
#include "support/DavServer.h"
#include "support/FaultProxy.h"
#include "support/TestMain.h"

#include "sync/CardDavClient.h"
#include "sync/TaskSyncEngine.h"
#include "todo/tasks/ICalendar.h"
#include "todo/tasks/TaskMapping.h"
#include "todo/tasks/TodoLock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

using testing::DavServer;
using testing::FaultProxy;

namespace {

// The column is an int because START_SERVER fetches "kind" as an int and casts it back to
// DavServer::Kind. A test that uses this table gets one run, with a server of its own, per row.
void addServers() {
    QTest::addColumn<int>("kind");
    QTest::newRow("radicale") << int(DavServer::Radicale);
    QTest::newRow("xandikos") << int(DavServer::Xandikos);
    QTest::newRow("cyrus") << int(DavServer::Cyrus);
}

// A macro and not a function for two reasons: QFAIL has to return from the test itself, and the
// server has to live in the test's scope until its last request. The test needs a "kind" data
// column and may not declare a variable of that name itself.
#define START_SERVER(server)                 \
    QFETCH(int, kind);                       \
    DavServer server{DavServer::Kind(kind)}; \
    {                                        \
        QString startError;                  \
        if (!server.start(&startError))      \
            QFAIL(qPrintable(startError));   \
    }

// A data folder as one device has it: the ToDo file, the task sync's state, the conflicts.
class Device {
public:
    // The temporary directory exists by itself, the data folder below it does not, and opening a
    // file for writing creates no folders.
    Device() { QDir().mkpath(folder()); }
    QString folder() const { return m_dir.path() + QStringLiteral("/data"); }
    QString todo() const { return folder() + QStringLiteral("/todo"); }
    // The path is asked from the engine and not spelled out here, so the tests follow if the name
    // of the state file changes.
    QString state() const { return sync::TaskSyncEngine::statePathIn(folder()); }
    QString conflicts() const { return folder() + QStringLiteral("/konflikte"); }

    // A file that is not there reads as empty, so a device that has not synced yet compares equal
    // to an empty list.
    QByteArray bytes() const {
        QFile f(todo());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Written as the window writes them: Windows-1252 (these tests use no letter beyond
    // Latin-1), CR LF.
    void write(const QStringList& lines) const {
        // These helpers return void because QVERIFY and QCOMPARE expand to a bare return when they
        // fail.
        QFile f(todo());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString& l : lines) f.write(l.toLatin1() + "\r\n");
    }
    // Undoes write(): the CR left by splitting at LF is cut off and the empty piece after the last
    // CR LF is dropped, so the lines can be edited and handed back to write() without growing the
    // file by a line.
    QStringList lines() const {
        QStringList out;
        for (const QByteArray& l : bytes().split('\n'))
            if (!l.isEmpty())
                out << QString::fromLatin1(l.endsWith('\r') ? l.chopped(1) : l);
        return out;
    }

private:
    // Removes the folder with everything in it when the Device goes, so two devices in one test
    // share nothing but the server.
    QTemporaryDir m_dir;
};

// What one round gave. After a DavError the result keeps its defaults, because it is assigned only
// when run() returns, so a test reads error before it trusts the counters.
struct Outcome {
    sync::TaskSyncResult result;
    int requests = 0;
    QString error;
};

// Pins the two things that would make the expected bytes depend on the day and the machine. The
// clock gives COMPLETED:20270104T120000Z for a task ticked in a test, and the zone is Berlin
// wherever the tests run.
todo::tasks::Context fixedContext() {
    todo::tasks::Context c = todo::tasks::Context::system();
    c.now = QDateTime(QDate(2027, 1, 4), QTime(12, 0), Qt::UTC);
    c.localZone = QTimeZone("Europe/Berlin");
    return c;
}

sync::Account account(const DavServer& server) {
    return sync::Account{server.url(), server.user(), server.password(), false};
}

// Runs one round with a fresh client and engine, as a new start of the program would. The hook is
// called with the engine's steps and may throw a DavError to break the round off; prepare gets the
// client before the engine does, for settings such as size limits. Exceptions other than DavError
// pass through to the test.
Outcome syncTasks(const Device& d, const DavServer& server, const QUrl& list,
                  const sync::SyncChoice& choice = {},
                  const std::function<void(const QString&)>& hook = {},
                  const std::function<void(sync::CardDavClient&)>& prepare = {}) {
    sync::CardDavClient client(account(server));
    // An empty std::function throws when called, so the default has to be tested first.
    if (prepare)
        prepare(client);
    sync::TaskSyncEngine engine(client, list, d.todo(), d.state(), d.conflicts());
    engine.setContext(fixedContext());
    engine.setChoice(choice);
    engine.setStepHook(hook);
    Outcome o;
    try {
        o.result = engine.run();
    } catch (const sync::DavError& e) {
        o.error = e.message();
    }
    // Taken after the catch and not inside the try, so a round that failed reports its requests
    // too.
    o.requests = client.requestCount();
    return o;
}

// A task list of its own for one test, found and made as the set-up does.
QUrl makeList(const DavServer& server, const QString& segment) {
    sync::CardDavClient client(account(server));
    // The homes are read from the same client after its discovery, so this call has to come first.
    client.discover(sync::CollectionKind::TaskList);
    const QList<QUrl> homes = client.homes();
    // The empty URL tells the caller that discovery found no place for a list.
    if (homes.isEmpty())
        return {};
    return client.makeTaskList(homes.first(), segment, QStringLiteral("ToDo"));
}

// The server's task objects, by UID.
QHash<QString, QByteArray> serverTasks(const DavServer& server, const QUrl& list) {
    // Asks the server directly with a client of its own, so what it returns does not depend on a
    // device's state. The listing gives the hrefs, one multiget the bodies.
    sync::CardDavClient client(account(server));
    client.useTaskList(list);
    QStringList hrefs;
    for (const sync::Listing& l : client.list(list)) hrefs << l.href;
    QHash<QString, QByteArray> out;
    // The key is the UID, not the href. Two objects with one UID would fall together here, so the
    // size() that tests compare counts distinct tasks.
    for (const sync::Resource& r : client.multiget(list, hrefs))
        out.insert(todo::tasks::uidOf(ical::parseCalendar(r.card)), r.card);
    return out;
}

// Returns the HTTP status. Callers divide it by 100 and expect 2, since a server may answer 201
// for a new object and 204 for a replaced one. No If-Match is sent, so an object of the same name
// is overwritten unconditionally. The name resolves against the list's URL, which has to end in a
// slash to keep its last segment.
int phonePut(DavServer& server, const QUrl& list, const QString& name, const QByteArray& ics) {
    return server.request("PUT", list.resolved(QUrl(name)), ics,
                          {{"Content-Type", "text/calendar; charset=utf-8"}});
}

// Wraps the given property lines in a complete calendar object. The body needs a CR LF after its
// last line because END:VTODO follows directly. Both arguments go into one arg() call, so a
// percent sign and digit in the body is not taken for a placeholder.
QByteArray vtodo(const QString& uid, const QString& body) {
    return QStringLiteral(
               "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefon//Aufgaben 3.1//DE\r\n"
               "BEGIN:VTODO\r\nUID:%1\r\nDTSTAMP:20270101T080000Z\r\n%2"
               "END:VTODO\r\nEND:VCALENDAR\r\n")
        .arg(uid, body)
        .toUtf8();
}

// The tasks of a phone as task apps write them. Cyrus keeps a UID unique across all of a
// user's calendars, so lists on one server take their UIDs from a prefix of their own.
void putPhoneTasks(DavServer& server, const QUrl& list,
                   const QString& prefix = QStringLiteral("phone")) {
    // Carries what a file line has no field for: description, priority, categories, a relation, a
    // private property and an alarm. Later checks look for these after an upload, to see that the
    // object was changed and not rebuilt from the line.
    QCOMPARE(phonePut(server, list, "p1.ics",
                      vtodo(prefix + QStringLiteral("-1"),
                            "CREATED:20270101T080000Z\r\nSUMMARY:Zahnarzt anrufen\r\n"
                            "DESCRIPTION:Kontrolle\\, vormittags\r\nPRIORITY:1\r\n"
                            "CATEGORIES:Gesundheit,Privat\r\nDUE;VALUE=DATE:20270115\r\n"
                            "RELATED-TO:phone-parent\r\nX-PHONE-COLOR:#ff0000\r\n"
                            "STATUS:NEEDS-ACTION\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                            "DESCRIPTION:Erinnerung\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n")) /
                 100,
             2);
    // No DUE here, so the line takes its day from CREATED: kPhoneFile has 2027.01.03 for it, while
    // DTSTAMP says 1 January.
    QCOMPARE(phonePut(server, list, "p2.ics",
                      vtodo(prefix + QStringLiteral("-2"),
                            "CREATED:20270103T100000Z\r\nSUMMARY:Müll rausbringen\r\n")) /
                 100,
             2);
    // 23:00 in New York on 20 January is already 05:00 on the 21st in Berlin, the zone of
    // fixedContext. The expected line says 2027.01.20, so the due day counts in the task's own
    // zone.
    const QByteArray zoned =
        QStringLiteral(
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefon//Aufgaben 3.1//DE\r\n"
            "BEGIN:VTIMEZONE\r\nTZID:America/"
            "New_York\r\nBEGIN:STANDARD\r\nDTSTART:19701101T020000\r\n"
            "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
            "BEGIN:VTODO\r\nUID:%1-3\r\nDTSTAMP:20270101T080000Z\r\nSUMMARY:Flug buchen\r\n"
            "DUE;TZID=America/New_York:20270120T230000\r\nEND:VTODO\r\nEND:VCALENDAR\r\n")
            .arg(prefix)
            .toUtf8();
    QCOMPARE(phonePut(server, list, "p3.ics", zoned) / 100, 2);
    // Two characters the file cannot hold as they are: the semicolon, which separates its fields,
    // arrives as a comma, and the emoji, which Windows-1252 lacks, as a question mark.
    QCOMPARE(phonePut(server, list, "p4.ics",
                      vtodo(prefix + QStringLiteral("-4"),
                            QStringLiteral("SUMMARY:Einkaufen\\; Milch 🥛\r\nDUE;VALUE=DATE:"
                                           "20270110\r\n"))) /
                 100,
             2);
    // A task already done on the phone, so that the third field arrives as true. Its date is the
    // DUE of 31 December, not the day of completion.
    QCOMPARE(phonePut(server, list, "p5.ics",
                      vtodo(prefix + QStringLiteral("-5"),
                            "SUMMARY:Steuererklärung\r\nDUE;VALUE=DATE:20261231\r\n"
                            "STATUS:COMPLETED\r\nCOMPLETED:20270102T090000Z\r\n")) /
                 100,
             2);
}

// What the file holds after the phone's tasks came: sorted as the window writes it.
const QByteArray kPhoneFile =
    "2026.12.31;Steuererkl\xe4rung;true\r\n"
    "2027.01.03;M\xfcll rausbringen;false\r\n"
    "2027.01.10;Einkaufen, Milch ?;false\r\n"
    "2027.01.15;Zahnarzt anrufen;false\r\n"
    "2027.01.20;Flug buchen;false\r\n";

// The same round with every request through the proxy.
Outcome syncVia(const Device& d, const DavServer& server, const FaultProxy& proxy,
                const QUrl& list) {
    // Only the engine's requests take the way through the proxy. phonePut and serverTasks go
    // straight to the server, so a rule does not touch the test's own changes and checks.
    sync::CardDavClient client(sync::Account{proxy.url(), server.user(), server.password(), false});
    sync::TaskSyncEngine engine(client, proxy.through(list), d.todo(), d.state(), d.conflicts());
    engine.setContext(fixedContext());
    Outcome o;
    try {
        o.result = engine.run();
    } catch (const sync::DavError& e) {
        o.error = e.message();
    }
    o.requests = client.requestCount();
    return o;
}

// A task of some other collection, as a confused server or a proxy might answer with.
QByteArray foreignResponse(const QByteArray& href) {
    // Made to look like a genuine hit for a listing as well as a multiget: etag, content type, a
    // full VTODO and status 200. The namespaces are declared on the element itself, so it can be
    // set into a multistatus whatever prefixes that uses.
    return "<D:response xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:href>" +
           href +
           "</D:href><D:propstat><D:prop><D:getetag>\"fremd-1\"</D:getetag>"
           "<D:getcontenttype>text/calendar; component=vtodo</D:getcontenttype>"
           "<C:calendar-data>" +
           vtodo(QStringLiteral("fremd"), QStringLiteral("SUMMARY:Fremde Aufgabe\r\n")) +
           "</C:calendar-data></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
           "</D:response>";
}

// Runs a plain round and prints its error as a warning, so the log shows the cause when a later
// comparison fails. It does not end the test by itself; the Outcome goes back for the caller to
// check.
#define SYNC_OK(device, server, list)                      \
    [&] {                                                  \
        const Outcome o = syncTasks(device, server, list); \
        if (!o.error.isEmpty())                            \
            qWarning("%s", qPrintable(o.error));           \
        return o;                                          \
    }()

// The tool as a user runs it; no secret store in reach, so the password goes to its file.
struct Run {
    // Stays apart from the tool's own exit codes: -1 stands for a crash or a run that was killed
    // for taking too long.
    int code = -1;
    QString out;
    QString err;
};

// Runs the built program to its end and collects exit code and both outputs. The input is the
// password line for a set-up; without input the program finds its standard input at the end at
// once.
Run tool(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    // The checks compare German text with umlauts and quotation marks, and the output is read as
    // UTF-8 below, so the locale must not depend on the machine.
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    p.start(VELMARINDO_MKDB, args);
    p.write(input);
    // Without closing, a program that reads on after the password would wait for more until the
    // time limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is turned into -1
    // instead.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Empty pieces are skipped, so the line break at the end of the output does not count as a last
// line.
QString lastLine(const QString& text) {
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

}  // namespace

// Qt Test pairs a slot with its _data slot by name and runs it once per row. The tests without a
// _data slot start one fixed kind of server themselves, because START_SERVER needs the "kind"
// column.
class TaskSyncTest : public QObject {
    Q_OBJECT
private slots:
    void discoveryFindsTaskListsNotAddressBooks_data() { addServers(); }
    void discoveryFindsTaskListsNotAddressBooks();
    void phoneTasksArriveAndKeepTheirExtras_data() { addServers(); }
    void phoneTasksArriveAndKeepTheirExtras();
    void twoDevicesAgreeByteForByte_data() { addServers(); }
    void twoDevicesAgreeByteForByte();
    void deletesTravelBothWays_data() { addServers(); }
    void deletesTravelBothWays();
    void conflictKeepsTheLocalVersion_data() { addServers(); }
    void conflictKeepsTheLocalVersion();
    void massDeleteIsHeld_data() { addServers(); }
    void massDeleteIsHeld();
    void eventsAndOversizedObjectsArePassed_data() { addServers(); }
    void eventsAndOversizedObjectsArePassed();
    void requestCounts_data() { addServers(); }
    void requestCounts();
    void openWindowLockSkipsTheFile_data() { addServers(); }
    void openWindowLockSkipsTheFile();
    void cutOffRoundIsCompleted_data() { addServers(); }
    void cutOffRoundIsCompleted();
    // Has its own table because it crosses the servers with the faults.
    void faultsOfTheServer_data();
    void faultsOfTheServer();
    void toolCarriesBoth();
    void toolNamesARefusedTask();
    void killedToolSyncsLoseNothing_data() { addServers(); }
    void killedToolSyncsLoseNothing();
    void toolListsSeveralTaskLists();
};

void TaskSyncTest::discoveryFindsTaskListsNotAddressBooks() {
    START_SERVER(server);
    const QUrl list = makeList(server, QStringLiteral("aufgaben"));
    QVERIFY(list.isValid() && !list.isEmpty());
    // An event-only calendar beside it is no task list.
    const QUrl events = list.resolved(QUrl(QStringLiteral("../termine/")));
    // The component set names VEVENT alone. A server that keeps it must not have this calendar
    // offered as a task list.
    const QByteArray mk =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><C:mkcalendar xmlns:D=\"DAV:\" "
        "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop><D:displayname>Termine"
        "</D:displayname><C:supported-calendar-component-set><C:comp name=\"VEVENT\"/>"
        "</C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>";
    QCOMPARE(server.request("MKCALENDAR", events, mk, {{"Content-Type", "application/xml"}}) / 100,
             2);
    sync::CardDavClient client(account(server));
    const QList<sync::Collection> found = client.discover(sync::CollectionKind::TaskList);
    // Paths are compared instead of whole URLs, so a different way to write the host part does not
    // decide the test.
    QStringList paths;
    for (const sync::Collection& c : found) paths << c.url.path();
    QVERIFY2(paths.contains(list.path()), qPrintable(paths.join(' ')));
    // Radicale and Cyrus keep the component set it was made with; xandikos reports every calendar
    // as taking everything, VTODO included, and so as a task list.
    QVERIFY2(paths.contains(events.path()) == (server.kind() == DavServer::Xandikos),
             qPrintable(paths.join(' ')));
    QVERIFY2(!paths.contains(server.addressBookUrl().path()), qPrintable(paths.join(' ')));
    // And the address books are still found as before, with no task list among them.
    sync::CardDavClient books(account(server));
    for (const sync::AddressBook& b : books.discover()) QVERIFY(b.url.path() != list.path());
}

// First the way down: five phone tasks become five lines. Then the way up: one ticked line must
// change its object on the server and leave the rest of it, the other four tasks and the local
// file as they were.
void TaskSyncTest::phoneTasksArriveAndKeepTheirExtras() {
    START_SERVER(server);
    const QUrl list = makeList(server, QStringLiteral("todo-telefon"));
    putPhoneTasks(server, list);
    Device a;
    const Outcome first = SYNC_OK(a, server, list);
    QVERIFY(first.error.isEmpty());
    QCOMPARE(first.result.fetched, 5);
    QCOMPARE(a.bytes(), kPhoneFile);

    // Ticked here: the phone's task keeps everything else, only STATUS and COMPLETED change.
    QStringList lines = a.lines();
    // Index 3 follows from the order of kPhoneFile, which is sorted by date: Steuererklärung,
    // Müll, Einkaufen, Zahnarzt, Flug.
    lines[3] = QStringLiteral("2027.01.15;Zahnarzt anrufen;true");
    a.write(lines);
    const QByteArray edited = a.bytes();
    // Taken before the upload, because a server may store a PUT in another form than it was sent.
    // The categories are checked against this copy, not against what putPhoneTasks wrote.
    const QByteArray asStored = serverTasks(server, list).value("phone-1");
    const Outcome second = SYNC_OK(a, server, list);
    QCOMPARE(second.result.sent, 1);
    // The upload must not rewrite the file: the change came from here, so there is nothing to
    // bring back.
    QCOMPARE(a.bytes(), edited);
    const QByteArray ics = serverTasks(server, list).value("phone-1");
    // STATUS and COMPLETED at the end of the list are the new values, COMPLETED being the pinned
    // clock; the others have to come through unchanged.
    for (const char* kept :
         {"DESCRIPTION:Kontrolle\\, vormittags", "PRIORITY:1", "RELATED-TO:phone-parent",
          "X-PHONE-COLOR:#ff0000", "TRIGGER:-PT15M", "DUE;VALUE=DATE:20270115",
          "SUMMARY:Zahnarzt anrufen", "STATUS:COMPLETED", "COMPLETED:20270104T120000Z"})
        QVERIFY2(ics.contains(kept), kept);
    // Cyrus stores the two categories as two CATEGORIES lines already at the phone's PUT; the
    // upload keeps them as the server held them.
    QVERIFY(asStored.contains("Gesundheit") && asStored.contains("Privat"));
    for (const QByteArray& l : asStored.split('\n'))
        if (l.startsWith("CATEGORIES"))
            QVERIFY2(ics.contains(l), l.constData());
    QVERIFY(!ics.contains("NEEDS-ACTION"));
    // The emoji stays on the server: the description was not changed here.
    QVERIFY(serverTasks(server, list).value("phone-4").contains("Milch 🥛"));
    // The task without DUE got none, the zoned one kept its zone.
    QVERIFY(!serverTasks(server, list).value("phone-2").contains("DUE"));
    QVERIFY(serverTasks(server, list)
                .value("phone-3")
                .contains("DUE;TZID=America/New_York:"
                          "20270120T230000"));
    QVERIFY(serverTasks(server, list).value("phone-3").contains("BEGIN:VTIMEZONE"));
}

// Checks that a file is left untouched byte for byte when nothing new came for it, and that
// another device gets the same tasks in normal form.
void TaskSyncTest::twoDevicesAgreeByteForByte() {
    START_SERVER(server);
    const QUrl list = makeList(server, QStringLiteral("todo-zwei"));
    Device a;
    Device b;
    // Awkward on purpose: not sorted, two equal lines, extra fields, and a day that does not
    // exist. 2024 is a leap year, so 31 February is two days past the 29th, and b receives it as 2
    // March.
    a.write({"2027.01.05;Fenster putzen;false", "2027.01.06;Gießen;true",
             "2024.02.31;Schaltjahr;false", "2027.01.06;Gießen;true",
             "2027.01.07;Mit Feldern;false;x;y"});
    const QByteArray written = a.bytes();
    const Outcome up = SYNC_OK(a, server, list);
    QCOMPARE(up.result.sent, 5);  // two equal lines are two tasks
    QCOMPARE(serverTasks(server, list).size(), 5);
    QCOMPARE(a.bytes(), written);  // nothing came back to a: not a byte changed
    const Outcome down = SYNC_OK(b, server, list);
    QCOMPARE(down.result.fetched, 5);
    // The day the calendar lacks arrives as the day it stands for; the fields kept beside a
    // line are the file's own and go to no server.
    QCOMPARE(b.bytes(), QByteArray("2024.03.02;Schaltjahr;false\r\n"
                                   "2027.01.05;Fenster putzen;false\r\n"
                                   "2027.01.06;Gie\xdf"
                                   "en;true\r\n"
                                   "2027.01.06;Gie\xdf"
                                   "en;true\r\n"
                                   "2027.01.07;Mit Feldern;false\r\n"));
    // On a, which wrote it, the date stays as it was typed.
    QCOMPARE(SYNC_OK(a, server, list).result.fetched, 0);
    // The server holds 2024.03.02 for the line typed as 2024.02.31. If that counted as a change, a
    // would get its own task back rewritten.
    QCOMPARE(a.bytes(), written);
    // Edited on b (the window's Edit: new line, unticked), back on a byte for byte.
    QStringList lines = b.lines();
    // One changed description leaves the line count as it was; the engine has to see an edit here,
    // not a deletion and a new task.
    lines.replaceInStrings("Fenster putzen", "Fenster und Türen putzen");
    b.write(lines);
    QCOMPARE(SYNC_OK(b, server, list).result.sent, 1);
    const QByteArray before = a.bytes();
    QCOMPARE(SYNC_OK(a, server, list).result.fetched, 1);
    QVERIFY(a.bytes() != before);
    QVERIFY(a.bytes().contains("2027.01.05;Fenster und T\xfcren putzen;false\r\n"));
    // Still five: the edit went into the existing object. A delete with a new PUT would also give
    // five, but the single sent and the single fetched above count one change.
    QCOMPARE(serverTasks(server, list).size(), 5);
}

// Four cases in a row on one list, each building on the state the one before left: deleted here,
// deleted there, and the two mixed ones, in which a change on one side wins over a deletion on the
// other.
void TaskSyncTest::deletesTravelBothWays() {
    START_SERVER(server);
    const QUrl list = makeList(server, QStringLiteral("todo-loeschen"));
    putPhoneTasks(server, list);
    Device a;
    SYNC_OK(a, server, list);
    // Deleted here: gone on the server.
    QStringList lines = a.lines();
    lines.removeAt(1);  // Müll rausbringen
    a.write(lines);
    const Outcome here = SYNC_OK(a, server, list);
    // The same counter serves both directions: here it is a DELETE sent to the server, in the next
    // case a line taken out of the file.
    QCOMPARE(here.result.deleted, 1);
    QVERIFY(!serverTasks(server, list).contains("phone-2"));
    // Deleted on the phone: gone here.
    QCOMPARE(server.request("DELETE", list.resolved(QUrl("p3.ics"))) / 100, 2);
    const Outcome there = SYNC_OK(a, server, list);
    QCOMPARE(there.result.deleted, 1);
    QVERIFY(!a.bytes().contains("Flug buchen"));
    // Five tasks less the one deleted here and the one deleted on the phone.
    QCOMPARE(a.lines().size(), 3);
    // Deleted on the phone but changed here: it goes up again.
    lines = a.lines();
    lines.replaceInStrings("Zahnarzt anrufen;false", "Zahnarzt anrufen;true");
    a.write(lines);
    // Both sides change before the round runs, so the engine meets the tick and the deletion
    // together.
    QCOMPARE(server.request("DELETE", list.resolved(QUrl("p1.ics"))) / 100, 2);
    SYNC_OK(a, server, list);
    QVERIFY(a.bytes().contains("Zahnarzt anrufen;true"));
    // PRIORITY is in no file line and the server's object was deleted, so the task that goes up
    // again has to be built from a copy the device kept.
    QVERIFY(serverTasks(server, list).value("phone-1").contains("PRIORITY:1"));
    // Deleted here but changed on the phone: it comes back.
    lines = a.lines();
    lines.removeIf([](const QString& l) { return l.contains("Einkaufen"); });
    a.write(lines);
    // Same name and same UID as before, so this updates the object whose line was just deleted.
    // The day and the text differ from the old line, which shows that the phone's new version came
    // back and not the old line.
    QCOMPARE(phonePut(server, list, "p4.ics",
                      vtodo("phone-4", "SUMMARY:Einkaufen: Brot\r\nDUE;VALUE=DATE:20270111\r\n")) /
                 100,
             2);
    SYNC_OK(a, server, list);
    QVERIFY2(a.bytes().contains("2027.01.11;Einkaufen: Brot;false"), a.bytes().constData());
    QVERIFY(serverTasks(server, list).contains("phone-4"));
}

// When both sides changed one task, the server's version goes into the file and stays on the
// server. The local version is laid down as an .ics file in the conflict folder, so the typed text
// is not lost.
void TaskSyncTest::conflictKeepsTheLocalVersion() {
    START_SERVER(server);
    const QUrl list = makeList(server, QStringLiteral("todo-konflikt"));
    putPhoneTasks(server, list);
    Device a;
    SYNC_OK(a, server, list);
    QStringList lines = a.lines();
    lines.replaceInStrings("Zahnarzt anrufen", "Zahnarzt absagen");
    a.write(lines);
    // The phone's edit starts from the object as the server holds it and changes the summary
    // alone, so the two versions differ in the one property both sides touched.
    QByteArray ics = serverTasks(server, list).value("phone-1");
    ics.replace("SUMMARY:Zahnarzt anrufen", "SUMMARY:Zahnarzt verschieben");
    QCOMPARE(phonePut(server, list, "p1.ics", ics) / 100, 2);
    const Outcome o = SYNC_OK(a, server, list);
    QCOMPARE(o.result.conflicts, 1);
    QVERIFY(a.bytes().contains("2027.01.15;Zahnarzt verschieben;false"));
    QVERIFY(!a.bytes().contains("absagen"));
    const QStringList files = QDir(a.conflicts()).entryList({"*.ics"}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QFile f(a.conflicts() + '/' + files.first());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray local = f.readAll();
    QVERIFY(local.contains("SUMMARY:Zahnarzt absagen"));
    // The copy is the whole task with the local text in it, not just the line: the priority came
    // from the phone's object.
    QVERIFY(local.contains("PRIORITY:1"));
    QVERIFY(serverTasks(server, list).value("phone-1").contains("SUMMARY:Zahnarzt verschieben"));
}

// A round that would remove a large part of the list holds the deletions back and asks. The three
// flags of SyncChoice answer it in this order: carry out the deletions, restore the server,
// restore the file.
void TaskSyncTest::massDeleteIsHeld() {
    START_SERVER(server);
    const QUrl list = makeList(server, QStringLiteral("todo-bereinigen"));
    Device a;
    QStringList lines;
    // arg(i) fills both places of %1 with two digits, so i = 3 gives "2027.02.03;Aufgabe 03;true".
    // The first eight are ticked, the last two open, which makes mid(8) the list after a clean-up.
    for (int i = 1; i <= 10; ++i)
        lines << QStringLiteral("2027.02.%1;Aufgabe %1;%2")
                     .arg(i, 2, 10, QLatin1Char('0'))
                     .arg(i <= 8 ? "true" : "false");
    a.write(lines);
    SYNC_OK(a, server, list);
    QCOMPARE(serverTasks(server, list).size(), 10);
    // "Liste Bereinigen": the eight ticked lines go at once.
    a.write(lines.mid(8));
    const Outcome held = SYNC_OK(a, server, list);
    QCOMPARE(held.result.heldLocalDeletions, 8);
    QVERIFY(!held.result.complete());
    QVERIFY(held.result.notice().contains("--allow-deletes"));
    // Held means that nothing was sent: the server still has ten tasks while the file has two
    // lines.
    QCOMPARE(serverTasks(server, list).size(), 10);
    // --restore-here brings the lines back.
    const Outcome back = syncTasks(a, server, list, sync::SyncChoice{false, false, true});
    // The eight lines come from the server, so they count as fetched.
    QCOMPARE(back.result.fetched, 8);
    QVERIFY(back.result.complete());
    QCOMPARE(a.lines(), lines);
    a.write(lines.mid(8));
    // The earlier choice was for its own round only. The same clean-up is held again and needs a
    // new word.
    QCOMPARE(SYNC_OK(a, server, list).result.heldLocalDeletions, 8);
    // The user's word carries them out.
    const Outcome allowed = syncTasks(a, server, list, sync::SyncChoice{true, false, false});
    QCOMPARE(allowed.result.deleted, 8);
    QVERIFY(allowed.result.complete());
    QCOMPARE(serverTasks(server, list).size(), 2);

    // A list emptied on the server does not empty the file.
    Device b;
    // A second device, so the other list starts with a folder that has no state from the first
    // one.
    b.write(lines);
    const QUrl other = makeList(server, QStringLiteral("todo-geleert"));
    SYNC_OK(b, server, other);
    sync::CardDavClient client(account(server));
    client.useTaskList(other);
    // Deletes the ten objects past the engine, as another client would, so the next round finds
    // ten deletions on the server's side.
    for (const sync::Listing& l : client.list(other))
        QCOMPARE(server.request("DELETE", other.resolved(QUrl(l.href))) / 100, 2);
    const QByteArray before = b.bytes();
    const Outcome wiped = SYNC_OK(b, server, other);
    QCOMPARE(wiped.result.heldServerDeletions, 10);
    QVERIFY(wiped.result.notice().contains("--restore-server"));
    QCOMPARE(b.bytes(), before);
    const Outcome restored = syncTasks(b, server, other, sync::SyncChoice{false, true, false});
    QVERIFY(restored.error.isEmpty());
    // The ten tasks were uploaded again from the device, and the file did not change over it.
    QCOMPARE(serverTasks(server, other).size(), 10);
    QCOMPARE(b.bytes(), before);
}

// A list that takes events too, and a task over the size bound: no line for either, the big
// one named once, and then both passed until they change.
void TaskSyncTest::eventsAndOversizedObjectsArePassed() {
    START_SERVER(server);
    const QUrl list = makeList(server, QStringLiteral("todo-gemischt"));
    putPhoneTasks(server, list);
    const QByteArray event =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefon//DE\r\n"
        "BEGIN:VEVENT\r\nUID:termin-1\r\nDTSTAMP:20270101T080000Z\r\n"
        "DTSTART:20270110T100000Z\r\nSUMMARY:Termin\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    // Xandikos's list was made as the set-up makes it, radicale's takes VTODO only.
    const bool events = phonePut(server, list, "termin.ics", event) / 100 == 2;
    // The object has a little over 6000 bytes, above the bound of 4000 set below, and the phone's
    // five tasks are far under it.
    QCOMPARE(phonePut(server, list, "gross.ics",
                      vtodo("gross-1", "SUMMARY:Gro\xc3\x9f\r\nDESCRIPTION:" +
                                           QString(6000, QLatin1Char('x')) + "\r\n")) /
                 100,
             2);
    // The second argument is the one that takes hold here; the first is far above anything this
    // test transfers.
    const auto small = [](sync::CardDavClient& c) { c.setLimits(64 * 1024 * 1024, 4000); };
    Device a;
    const Outcome first = syncTasks(a, server, list, {}, {}, small);
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
    QCOMPARE(first.result.fetched, 5);
    QCOMPARE(a.bytes(), kPhoneFile);
    QCOMPARE(first.result.tooLarge.size(), 1);
    // Something was passed over for the first time, so this round does not count as complete and
    // its notice says so. The next rounds, which meet the same unchanged object, are complete
    // again.
    QVERIFY(!first.result.complete());
    QVERIFY(first.result.notice().contains("zu groß"));
    const Outcome second = syncTasks(a, server, list, {}, {}, small);
    QVERIFY(second.result.complete());
    QCOMPARE(second.result.fetched, 0);
    QCOMPARE(a.bytes(), kPhoneFile);
    const Outcome idle = syncTasks(a, server, list, {}, {}, small);
    // With nothing changed, the passed objects must not be asked for again: one request finds that
    // out.
    QCOMPARE(idle.requests, 1);
    QVERIFY(idle.result.complete());
    // Both stay on the server as they were.
    QVERIFY(serverTasks(server, list).contains("gross-1"));
    // Asks for the event only if the server took it in the first place; a list limited to VTODO
    // refuses it.
    if (events)
        QCOMPARE(server.request("GET", list.resolved(QUrl("termin.ics"))), 200);
}

// Guards the cost of a round: one request when nothing changed, at most three for a single change
// on either side.
void TaskSyncTest::requestCounts() {
    START_SERVER(server);
    const QUrl list = makeList(server, QStringLiteral("todo-zaehlen"));
    putPhoneTasks(server, list);
    Device a;
    SYNC_OK(a, server, list);
    SYNC_OK(a, server, list);  // the round that sees its own writes
    const Outcome idle = SYNC_OK(a, server, list);
    QCOMPARE(idle.requests, 1);
    QStringList lines = a.lines();
    // Index 0 is the ticked task of 31 December; this unticks it.
    lines[0] = QStringLiteral("2026.12.31;Steuererklärung;false");
    a.write(lines);
    const Outcome one = SYNC_OK(a, server, list);
    QCOMPARE(one.result.sent, 1);
    // The bound lies below the five tasks of the list, so a round that asked for the tasks one by
    // one would break it.
    QVERIFY2(one.requests <= 3, qPrintable(QString::number(one.requests)));
    QCOMPARE(phonePut(server, list, "p2.ics",
                      vtodo("phone-2",
                            "CREATED:20270103T100000Z\r\nSUMMARY:Müll rausbringen\r\n"
                            "STATUS:COMPLETED\r\n")) /
                 100,
             2);
    const Outcome phone = SYNC_OK(a, server, list);
    QCOMPARE(phone.result.fetched, 1);
    QVERIFY2(phone.requests <= 3, qPrintable(QString::number(phone.requests)));
    QVERIFY(a.bytes().contains("2027.01.03;M\xfcll rausbringen;true\r\n"));
}

void TaskSyncTest::openWindowLockSkipsTheFile() {
    START_SERVER(server);
    const QUrl list = makeList(server, QStringLiteral("todo-fenster"));
    Device a;
    a.write({"2027.03.01;Vor dem Fenster;false"});
    SYNC_OK(a, server, list);
    putPhoneTasks(server, list);
    // The lock is held in the same process the engine runs in, so it has to count as taken even
    // there. The case of two processes is in toolCarriesBoth.
    todo::TodoLock window(a.todo());
    QVERIFY(window.tryLock());
    // The window is open and the user types; the sync leaves the file alone.
    a.write({"2027.03.01;Vor dem Fenster;true", "2027.03.02;Im Fenster getippt;false"});
    const QByteArray typed = a.bytes();
    const Outcome skipped = SYNC_OK(a, server, list);
    QVERIFY(skipped.result.windowOpen);
    QVERIFY(skipped.result.summary().contains("ToDo-Fenster"));
    // The lock is tried before anything goes over the network.
    QCOMPARE(skipped.requests, 0);
    QCOMPARE(a.bytes(), typed);
    window.unlock();
    // After it closed: both sides' changes.
    const Outcome after = SYNC_OK(a, server, list);
    QVERIFY(!after.result.windowOpen);
    QCOMPARE(after.result.fetched, 5);
    // The ticked line and the line typed in the window.
    QCOMPARE(after.result.sent, 2);
    QVERIFY(a.bytes().contains("Im Fenster getippt"));
    QVERIFY(a.bytes().contains("Vor dem Fenster;true"));
    QVERIFY(a.bytes().contains("Zahnarzt anrufen"));
    // One task from before, one typed in the window and five from the phone.
    QCOMPARE(serverTasks(server, list).size(), 7);
}

void TaskSyncTest::cutOffRoundIsCompleted() {
    START_SERVER(server);
    // The same changes on both sides, the round cut at each of its writes in turn, then a
    // round that runs through: the same file and the same tasks as with no cut.
    const auto scenario = [&](int cutAt, const QString& segment, QByteArray* file,
                              QStringList* summaries) {
        // A list and a device of its own for each cut, so no cut starts from what the last one
        // left. The segment serves as the UID prefix too, because Cyrus would refuse the same UID
        // in a second list.
        const QUrl list = makeList(server, segment);
        Device a;
        a.write({"2027.04.01;Alt eins;false", "2027.04.02;Alt zwei;false",
                 "2027.04.03;Alt drei;false"});
        // Gives the engine a first state with three known tasks; without it the changes below
        // would all look like new lines.
        SYNC_OK(a, server, list);
        putPhoneTasks(server, list, segment);
        sync::CardDavClient client(account(server));
        client.useTaskList(list);
        // One tick, one deletion and two new lines, on top of the phone's five tasks, so that the
        // round has uploads, a DELETE and downloads to be cut between.
        QStringList lines = a.lines();
        lines.replaceInStrings("Alt eins;false", "Alt eins;true");
        lines.removeIf([](const QString& l) { return l.contains("Alt zwei"); });
        lines << "2027.04.09;Neu hier;false"
              << "2027.04.10;Auch neu;false";
        a.write(lines);
        int steps = 0;
        // The hook counts the steps from 0 and throws at number cutAt, in the shape of a broken
        // connection. With -1 the counter does not match and the round runs through.
        const Outcome cut = syncTasks(a, server, list, {}, [&](const QString&) {
            if (steps++ == cutAt)
                throw sync::DavError(sync::DavError::Kind::Network, 0, QStringLiteral("cut"));
        });
        // False means that the round had no step number cutAt, so there was nothing left to cut.
        const bool wasCut = !cut.error.isEmpty();
        // The first clean round finishes the cut one. The second has to leave the result standing,
        // so a task doubled or dropped late would show in the comparison.
        SYNC_OK(a, server, list);
        SYNC_OK(a, server, list);
        *file = a.bytes();
        QStringList tasks;
        for (const QByteArray& ics : serverTasks(server, list)) {
            // Tasks are compared as file lines because their UIDs differ from list to list and the
            // objects could not be equal.
            const auto line =
                todo::tasks::lineFromTask(ical::parseCalendar(ics), nullptr, fixedContext());
            tasks << todo::tasks::formatLine(*line);
        }
        // The tasks come out of a QHash, whose order is not defined.
        tasks.sort();
        *summaries = tasks;
        return wasCut;
    };
    QByteArray expectedFile;
    QStringList expectedTasks;
    QVERIFY(!scenario(-1, QStringLiteral("todo-ganz"), &expectedFile, &expectedTasks));
    QCOMPARE(expectedTasks.size(), 9);  // 3 - 1 + 5 + 2
    QVERIFY(expectedFile.contains("Alt eins;true"));
    // No condition in the loop: it ends at the first cutAt the round does not reach. If the round
    // had eight steps, numbers 0 to 7 would be cut and 8 would end it.
    for (int cutAt = 0;; ++cutAt) {
        QByteArray file;
        QStringList tasks;
        const bool wasCut =
            scenario(cutAt, QStringLiteral("todo-cut-%1").arg(cutAt), &file, &tasks);
        QCOMPARE(file, expectedFile);
        QCOMPARE(tasks, expectedTasks);
        if (!wasCut) {
            // Every write of the round was a place to cut: the file, the state, the PUTs,
            // the DELETE, the second pass.
            QVERIFY2(cutAt >= 6, qPrintable(QString::number(cutAt)));
            break;
        }
        // Stops the test if the rounds should go on being cut without end.
        QVERIFY(cutAt < 50);
    }
}

void TaskSyncTest::faultsOfTheServer_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("fault");
    // Three servers by six faults, 18 rows. The test picks its branch by comparing this text, and
    // its last branch takes whatever is not named before, so a new fault needs a branch of its
    // own.
    for (const auto& [name, kind] :
         {std::pair{"radicale", DavServer::Radicale}, std::pair{"xandikos", DavServer::Xandikos},
          std::pair{"cyrus", DavServer::Cyrus}})
        for (const char* fault : {"multiget cut", "multiget 500", "token refused",
                                  "sync-collection 507", "put refused", "foreign hrefs"})
            QTest::addRow("%s, %s", name, fault) << int(kind) << QString::fromLatin1(fault);
}

// What real servers do rarely, put in by the proxy: nothing is lost, nothing doubled, and the
// next round completes what one left.
void TaskSyncTest::faultsOfTheServer() {
    START_SERVER(server);
    QFETCH(QString, fault);
    FaultProxy proxy(server);
    QString error;
    QVERIFY2(proxy.start(&error), qPrintable(error));
    const QUrl list = makeList(server, QStringLiteral("todo-fehler"));
    Device a;
    // Kept percent-encoded because it is set into the hrefs of XML answers, where paths stand in
    // that form.
    const QByteArray listPath = list.path(QUrl::FullyEncoded).toUtf8();

    if (fault == "multiget cut" || fault == "multiget 500") {
        putPhoneTasks(server, list);
        // The incremental query is a REPORT too, so the method alone would not do; the text in the
        // body picks out the multiget. The rule applies once, which lets the next round, and any
        // repeated request, through.
        FaultProxy::Rule rule("REPORT");
        rule.bodyContains("calendar-multiget").once();
        if (fault == "multiget cut")
            rule.rewriteBody(
                [](const QByteArray& body) { return FaultProxy::firstResponses(body, 2); });
        else
            rule.respond(500);
        const int r = proxy.add(rule);
        const Outcome cut = syncVia(a, server, proxy, list);
        // Shows that the fault did take place. Without this the test would pass just as well if
        // the engine had not sent such a request.
        QCOMPARE(proxy.applied(r), 1);
        QCOMPARE(cut.result.deleted, 0);
        QVERIFY2(cut.error.isEmpty(), qPrintable(cut.error));
        if (fault == "multiget cut") {
            // The tasks missing from the answer are not taken as deleted, only as not yet here.
            QCOMPARE(cut.result.fetched, 2);
            QCOMPARE(a.lines().size(), 2);
        } else {
            // The refused report is narrowed down in halves: all tasks come in this round.
            QCOMPARE(cut.result.fetched, 5);
            QCOMPARE(a.bytes(), kPhoneFile);
        }
        const Outcome next = syncVia(a, server, proxy, list);
        QVERIFY2(next.error.isEmpty(), qPrintable(next.error));
        // Three are left of five after the cut answer brought two. After the 500 everything had
        // already come.
        QCOMPARE(next.result.fetched, fault == "multiget cut" ? 3 : 0);
        QCOMPARE(a.bytes(), kPhoneFile);
        QCOMPARE(serverTasks(server, list).size(), 5);
    } else if (fault == "token refused" || fault == "sync-collection 507") {
        putPhoneTasks(server, list);
        // A full round first, so that the device holds a sync token and the next round asks with
        // sync-collection.
        QVERIFY(syncVia(a, server, proxy, list).error.isEmpty());
        QCOMPARE(a.bytes(), kPhoneFile);
        QCOMPARE(phonePut(server, list, "p6.ics",
                          vtodo(QStringLiteral("phone-6"),
                                QStringLiteral("SUMMARY:Neu vom Telefon\r\nDUE;VALUE=DATE:"
                                               "20270201\r\n"))) /
                     100,
                 2);
        FaultProxy::Rule rule("REPORT");
        rule.bodyContains("sync-collection").once();
        if (fault == "token refused") {
            // The answer by which WebDAV sync (RFC 6578) refuses a token the server no longer
            // takes.
            rule.respond(FaultProxy::davError(403, "valid-sync-token"));
        } else {
            // A part that makes no progress: 507 on the list with the token that was sent.
            rule.rewriteBody([&proxy, listPath](const QByteArray& body) {
                // Relies on the proxy having noted the request before it rewrites the answer, so
                // the last request is the one being answered.
                const QByteArray sent = proxy.requests().last().body;
                const auto tokenOf = [](const QByteArray& xml) {
                    // Searches without the prefix, so D:sync-token and any other spelling match.
                    // The 11 is the length of "sync-token>": from
                    // "<D:sync-token>abc</D:sync-token>" the text up to the next "</" is abc.
                    const qsizetype open = xml.indexOf("sync-token>");
                    const qsizetype close = xml.indexOf("</", open);
                    return open < 0 || close < 0 ? QByteArray()
                                                 : xml.mid(open + 11, close - open - 11);
                };
                // Keeps none of the changed objects and puts the 507 on the list itself.
                QByteArray cut = FaultProxy::truncated(body, 0, listPath);
                const QByteArray was = tokenOf(cut);
                // Puts the token the client sent in place of the new one, so the answer says there
                // is more but leads back to the same spot. An answer without a token goes on as it
                // is.
                return was.isEmpty() ? cut : cut.replace(was, tokenOf(sent));
            });
        }
        const int r = proxy.add(rule);
        const Outcome round = syncVia(a, server, proxy, list);
        QCOMPARE(proxy.applied(r), 1);
        QCOMPARE(round.result.deleted, 0);
        // A refused token falls back to the listing; a server that makes no progress fails
        // the round, with the file as it was, and the next one takes the change.
        if (fault == "token refused") {
            QVERIFY2(round.error.isEmpty(), qPrintable(round.error));
            QVERIFY(round.result.serverLostState);
        } else {
            QVERIFY2(round.error.contains("507"), qPrintable(round.error));
            QCOMPARE(a.bytes(), kPhoneFile);
        }
        const Outcome next = syncVia(a, server, proxy, list);
        QVERIFY2(next.error.isEmpty(), qPrintable(next.error));
        // The change arrives exactly once over the two rounds: in the first after a refused token,
        // in the second after the 507.
        QCOMPARE(round.result.fetched + next.result.fetched, 1);
        QCOMPARE(next.result.deleted, 0);
        QCOMPARE(a.bytes(), kPhoneFile + "2027.02.01;Neu vom Telefon;false\r\n");
        QCOMPARE(serverTasks(server, list).size(), 6);
    } else if (fault == "put refused") {
        a.write({"2027.03.01;Geht durch;false", "2027.03.02;Abgelehnt;false",
                 "2027.03.03;Auch durch;false"});
        const QByteArray written = a.bytes();
        // Without once(), so the refusal holds in every round until the rules are cleared.
        const int r =
            proxy.add(FaultProxy::Rule("PUT")
                          .bodyContains("SUMMARY:Abgelehnt")
                          .respond(FaultProxy::davError(403, "valid-calendar-data",
                                                        "urn:ietf:params:xml:ns:caldav")));
        for (int round = 0; round < 2; ++round) {
            const Outcome refused = syncVia(a, server, proxy, list);
            QVERIFY2(refused.error.isEmpty(), qPrintable(refused.error));
            // The two accepted tasks go up in the first round. In the second there is nothing new
            // to send, but the refused one is tried and reported again.
            QCOMPARE(refused.result.sent, round == 0 ? 2 : 0);
            QCOMPARE(refused.result.refused.size(), 1);
            QVERIFY(!refused.result.complete());
            QVERIFY2(refused.result.notice().contains("„Abgelehnt“"),
                     qPrintable(refused.result.notice()));
            QCOMPARE(a.bytes(), written);
            QCOMPARE(serverTasks(server, list).size(), 2);
        }
        // One attempt per round: a refused task is not repeated within a round, nor given up in
        // the next.
        QCOMPARE(proxy.applied(r), 2);
        proxy.clearRules();
        const Outcome later = syncVia(a, server, proxy, list);
        QCOMPARE(later.result.sent, 1);
        QVERIFY(later.result.complete());
        QCOMPARE(a.bytes(), written);
        QCOMPARE(serverTasks(server, list).size(), 3);
    } else {
        putPhoneTasks(server, list);
        // Beside the list and on another server path altogether.
        const QByteArray responses =
            foreignResponse(listPath.left(listPath.lastIndexOf('/', listPath.size() - 2) + 1) +
                            "andere/x.ics") +
            foreignResponse("/fremd/y.ics");
        for (const char* method : {"PROPFIND", "REPORT"})
            proxy.add(FaultProxy::Rule(method).rewriteBody([responses](const QByteArray& body) {
                // Answers that are no multistatus have no place for further responses and pass
                // unchanged.
                return body.contains("multistatus") ? FaultProxy::withResponses(body, responses)
                                                    : body;
            }));
        const Outcome first = syncVia(a, server, proxy, list);
        QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
        QCOMPARE(a.bytes(), kPhoneFile);
        // A change there and one here: the incremental round ignores them as well.
        QCOMPARE(phonePut(server, list, "p6.ics",
                          vtodo(QStringLiteral("phone-6"),
                                QStringLiteral("SUMMARY:Neu vom Telefon\r\nDUE;VALUE=DATE:"
                                               "20270201\r\n"))) /
                     100,
                 2);
        QStringList lines = a.lines();
        lines << QStringLiteral("2027.02.02;Neu hier;false");
        a.write(lines);
        const Outcome second = syncVia(a, server, proxy, list);
        QVERIFY2(second.error.isEmpty(), qPrintable(second.error));
        QCOMPARE(second.result.deleted, 0);
        QCOMPARE(a.bytes(), kPhoneFile +
                                "2027.02.01;Neu vom Telefon;false\r\n"
                                "2027.02.02;Neu hier;false\r\n");
        // The phone's five tasks, p6 and the line added here; the foreign ones did not get in.
        QCOMPARE(serverTasks(server, list).size(), 7);
        // The foreign hrefs were not merely left out of the file: the engine did not ask for them
        // or send anything to them either.
        for (const FaultProxy::Request& req : proxy.requests())
            QVERIFY2(!req.path.contains("andere") && !req.path.contains("fremd"),
                     req.path.constData());
    }
}

// Set-up, --sync with one summary line, the open window, the guard's exit 3, a second set-up,
// --sync-off: the tool end to end on radicale.
// A task the server refuses: the tool names it, the rest goes through, exit 3; once the
// server takes it, exit 0.
void TaskSyncTest::toolNamesARefusedTask() {
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    FaultProxy proxy(server);
    QVERIFY2(proxy.start(&error), qPrintable(error));
    // The device from the shared fixture, not the Device of this file: the tool is given a
    // database, and this one has it beside the folder.
    synctest::Device dev;
    const QString todo = dev.folder() + "/todo";
    QFile f(todo);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QByteArray lines =
        "2027.06.01;Geht durch;false\r\n2027.06.02;Abgelehnt;false\r\n"
        "2027.06.03;Auch durch;true\r\n";
    f.write(lines);
    f.close();
    // The set-up gets the proxy's address, so the later --sync calls, which take their address
    // from the stored settings, run into the rule. The password goes in as a line on standard
    // input.
    const Run setup = tool({"--sync-setup", proxy.url().toString(), server.user(), dev.database()},
                           server.password().toUtf8() + "\n");
    QVERIFY2(setup.code == 0, qPrintable(setup.err));
    // Which list the set-up chose is read from the settings file it wrote.
    const QUrl list(
        QSettings(dev.folder() + "/sync", QSettings::IniFormat).value("tasklist").toString());
    QVERIFY(list.isValid());
    const int rule = proxy.add(FaultProxy::Rule("PUT")
                                   .bodyContains("SUMMARY:Abgelehnt")
                                   .respond(FaultProxy::davError(403, "valid-calendar-data",
                                                                 "urn:ietf:params:xml:ns:caldav")));
    const Run refused = tool({"--sync", dev.database()});
    // Exit 3 says that the round ran but left something open; the accepted tasks are on the server
    // all the same.
    QCOMPARE(refused.code, 3);
    QVERIFY2(refused.out.contains("ToDo: 0 geholt, 2 gesendet"), qPrintable(refused.out));
    QVERIFY2(lastLine(refused.err).contains("„Abgelehnt“"), qPrintable(refused.err));
    QCOMPARE(proxy.applied(rule), 1);
    // The stored address leads through the proxy. Its path is set on the server's own address so
    // that the check does not pass through the rules.
    const QUrl direct = server.url().resolved(QUrl(list.path()));
    QCOMPARE(serverTasks(server, direct).size(), 2);
    QFile after(todo);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), lines);
    proxy.clearRules();
    const Run later = tool({"--sync", dev.database()});
    QCOMPARE(later.code, 0);
    QVERIFY2(later.out.contains("ToDo: 0 geholt, 1 gesendet"), qPrintable(later.out));
    QCOMPARE(serverTasks(server, direct).size(), 3);
}

void TaskSyncTest::toolCarriesBoth() {
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    synctest::Device dev;
    dev.add({{"firstname", "Max"}, {"lastname", "Muster"}});
    const QString todo = dev.folder() + "/todo";
    QFile f(todo);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray lines;
    // Eight ticked lines, 01 to 08, with the open one below make nine; cutting the eight later is
    // what sets off the guard.
    for (int i = 1; i <= 8; ++i)
        lines += QStringLiteral("2027.05.%1;Punkt %1;true\r\n")
                     .arg(i, 2, 10, QLatin1Char('0'))
                     .toLatin1();
    // The literal is split because a hex escape takes every hex digit that follows: \xdf directly
    // before the e would be read as \xdfe.
    lines +=
        "2027.05.20;Gr\xfc\xdf"
        "e bestellen;false\r\n";
    f.write(lines);
    f.close();
    const QStringList setupArgs{"--sync-setup", server.url().toString(), server.user(),
                                dev.database()};
    const Run setup = tool(setupArgs, server.password().toUtf8() + "\n");
    QVERIFY2(setup.code == 0, qPrintable(setup.err));
    QVERIFY2(setup.out.contains("„ToDo“ angelegt"), qPrintable(setup.out));
    const QUrl list(
        QSettings(dev.folder() + "/sync", QSettings::IniFormat).value("tasklist").toString());
    QVERIFY(list.isValid() && list.path().endsWith("/ToDo/"));

    const Run once = tool({"--sync", dev.database()});
    QCOMPARE(once.code, 0);
    // The whole output is compared, so an extra line would fail here as well.
    QCOMPARE(once.out.trimmed(),
             QStringLiteral("Abgleich: 0 geholt, 1 gesendet, 0 gelöscht, 0 Konflikte. ToDo: 0 "
                            "geholt, 9 gesendet, 0 gelöscht, 0 Konflikte."));
    QCOMPARE(serverTasks(server, list).size(), 9);
    // The file's Windows-1252 bytes fc and df have to arrive in the object as UTF-8.
    QVERIFY(serverTasks(server, list).values().join().contains("SUMMARY:Grüße bestellen"));
    QCOMPARE(QFile(todo).size(), lines.size());

    // A set-up again keeps both states: nothing downloaded again, nothing doubled.
    const Run again = tool(setupArgs, server.password().toUtf8() + "\n");
    QVERIFY2(again.code == 0, qPrintable(again.err));
    const Run quiet = tool({"--sync", dev.database()});
    QCOMPARE(quiet.code, 0);
    QCOMPARE(quiet.out.trimmed(),
             QStringLiteral("Abgleich: 0 geholt, 0 gesendet, 0 gelöscht, 0 Konflikte. ToDo: 0 "
                            "geholt, 0 gesendet, 0 gelöscht, 0 Konflikte."));
    QCOMPARE(serverTasks(server, list).size(), 9);

    // The window open: the contacts are done, the ToDo part waits, exit 0.
    {
        // Here the lock is held by the test and met by another process, the tool.
        todo::TodoLock window(todo);
        QVERIFY(window.tryLock());
        QFile w(todo);
        QVERIFY(w.open(QIODevice::WriteOnly));
        // Writes from the open line on, which drops the eight ticked ones before it.
        w.write(lines.mid(lines.indexOf("2027.05.20")));  // "Liste Bereinigen" in the window
        w.close();
        const Run open = tool({"--sync", dev.database()});
        QCOMPARE(open.code, 0);
        QVERIFY2(open.out.contains("Abgleich: ") && open.out.contains("ToDo-Fenster"),
                 qPrintable(open.out));
        // The text about the window goes into the one summary line and not on a line of its own.
        QCOMPARE(open.out.trimmed().count('\n'), 0);
    }
    // Closed: eight of nine at once is held, exit 3, the last line says what to do.
    const Run held = tool({"--sync", dev.database()});
    QCOMPARE(held.code, 3);
    QVERIFY2(
        lastLine(held.err).contains("--allow-deletes") && lastLine(held.err).contains("Aufgaben"),
        qPrintable(held.err));
    QCOMPARE(serverTasks(server, list).size(), 9);
    const Run allowed = tool({"--sync", "--allow-deletes", dev.database()});
    QCOMPARE(allowed.code, 0);
    QCOMPARE(serverTasks(server, list).size(), 1);

    // Off: the state goes, the file and the server's task stay.
    QVERIFY(QFile::exists(sync::TaskSyncEngine::statePathIn(dev.folder())));
    const Run off = tool({"--sync-off", dev.database()});
    QCOMPARE(off.code, 0);
    QVERIFY(!QFile::exists(sync::TaskSyncEngine::statePathIn(dev.folder())));
    QFile after(todo);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), QByteArray("2027.05.20;Gr\xfc\xdf"
                                         "e bestellen;false\r\n"));
    QCOMPARE(serverTasks(server, list).size(), 1);

    // --no-tasks: the contacts alone.
    const Run contactsOnly =
        tool(setupArgs + QStringList{"--no-tasks"}, server.password().toUtf8() + "\n");
    QVERIFY2(contactsOnly.code == 0, qPrintable(contactsOnly.err));
    QVERIFY(QSettings(dev.folder() + "/sync", QSettings::IniFormat).value("tasklist").isNull());
    const Run contacts = tool({"--sync", dev.database()});
    QCOMPARE(contacts.code, 0);
    QVERIFY2(!contacts.out.contains("ToDo"), qPrintable(contacts.out));
}

// Two devices and a phone change the list between syncs that are killed at random points;
// clean syncs after them leave every task once, on both devices alike.
void TaskSyncTest::killedToolSyncsLoseNothing() {
    START_SERVER(server);
    const QUrl list = makeList(server, QStringLiteral("todo-abbruch"));
    synctest::Device a;
    synctest::Device b;
    const auto todoOf = [](const synctest::Device& d) { return d.folder() + "/todo"; };
    const auto readLines = [](const QString& path) {
        QFile f(path);
        QStringList out;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& l : f.readAll().split('\n'))
                if (!l.trimmed().isEmpty())
                    out << QString::fromLatin1(l.trimmed());
        return out;
    };
    // Append creates the file if the device has none, as may be the case for b.
    const auto append = [](const QString& path, const QString& line) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        f.write(line.toLatin1() + "\r\n");
    };
    // The day wraps after 28, so i = 28 falls on the first again. The number in the text keeps the
    // 40 lines distinct, which the check for duplicates at the end needs.
    for (int i = 0; i < 40; ++i)
        append(todoOf(a), QStringLiteral("2027.06.%1;Start %2;false")
                              .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                              .arg(i));
    // The list is named outright so that both devices use this one, whatever other task lists the
    // server has.
    for (const synctest::Device* d : {&a, &b}) {
        const Run r = tool({"--sync-setup", server.url().toString(), server.user(), d->database(),
                            "--tasklist", list.toString()},
                           server.password().toUtf8() + "\n");
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }
    // A fixed seed gives the same waiting times in each run. Where in the sync a kill falls still
    // depends on the speed of the machine.
    QRandomGenerator random(20270104);
    int killed = 0;
    for (int round = 0; round < 10; ++round) {
        append(todoOf(round % 2 ? b : a), QStringLiteral("2027.07.01;Neu %1;false").arg(round));
        QCOMPARE(phonePut(server, list, QStringLiteral("tel%1.ics").arg(round),
                          vtodo(QStringLiteral("tel-%1").arg(round),
                                QStringLiteral("SUMMARY:Telefon %1\r\nDUE;VALUE=DATE:20270702\r\n")
                                    .arg(round))) /
                     100,
                 2);
        // Started by hand because tool() waits for the end, and here the process has to be caught
        // while it runs.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        child.setProcessEnvironment(env);
        child.start(VELMARINDO_MKDB, {"--sync", (round % 2 ? b : a).database()});
        QVERIFY(child.waitForStarted());
        // Between 5 and 399 ms, as the upper bound is excluded.
        QTest::qWait(int(random.bounded(5, 400)));
        // A sync that finished in time is not counted, so killed holds real interruptions only.
        if (child.state() == QProcess::Running) {
            child.kill();
            ++killed;
        }
        // The process has to be gone before the next round writes to the same folder.
        child.waitForFinished();
    }
    // If every sync had finished before its kill, the rest of the test would prove nothing.
    QVERIFY2(killed > 0, "no sync was cut off");
    qInfo("%d of 10 syncs cut off", killed);
    // a goes twice: its first round sends what it still had, b then sends its own and takes that
    // of a, and the last round brings b's part to a.
    for (const synctest::Device* d : {&a, &b, &a}) {
        const Run r = tool({"--sync", d->database()});
        QVERIFY2(r.code == 0, qPrintable(r.err + r.out));
    }
    QStringList lines = readLines(todoOf(a));
    QCOMPARE(lines.size(), 60);
    QCOMPARE(readLines(todoOf(b)), lines);
    lines.removeDuplicates();
    // The same count before and after removing duplicates: no task was written twice, which 60
    // lines alone would not show.
    QCOMPARE(lines.size(), 60);
    QCOMPARE(serverTasks(server, list).size(), 60);
}

// Xandikos makes a calendar of its own at the start: with a second, the set-up lists both and
// --tasklist picks one by its last segment or display name.
void TaskSyncTest::toolListsSeveralTaskLists() {
    DavServer server{DavServer::Xandikos};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QUrl second = makeList(server, QStringLiteral("einkauf"));
    QVERIFY(!second.isEmpty());
    synctest::Device dev;
    const QStringList args{"--sync-setup", server.url().toString(), server.user(), dev.database()};
    // With more than one list to choose from, the set-up stops with exit 1 and names them instead
    // of picking one. The same arguments are used for the next two tries, so a stopped set-up must
    // not stand in the way of a later one.
    const Run listed = tool(args, server.password().toUtf8() + "\n");
    QCOMPARE(listed.code, 1);
    QVERIFY2(listed.err.contains("mehrere Aufgabenlisten") && listed.err.contains("--tasklist") &&
                 listed.err.contains("einkauf"),
             qPrintable(listed.err));
    const Run wrong =
        tool(args + QStringList{"--tasklist", "gibtsnicht"}, server.password().toUtf8() + "\n");
    QCOMPARE(wrong.code, 1);
    QVERIFY2(wrong.err.contains("„gibtsnicht“ gibt es dort nicht"), qPrintable(wrong.err));
    const Run picked =
        tool(args + QStringList{"--tasklist", "einkauf"}, server.password().toUtf8() + "\n");
    QVERIFY2(picked.code == 0, qPrintable(picked.err));
    // The chosen list is compared by path with the one makeList returned, to show that the name
    // led to that list and not to the server's own calendar.
    QCOMPARE(
        QUrl(QSettings(dev.folder() + "/sync", QSettings::IniFormat).value("tasklist").toString())
            .path(),
        second.path());
}

// The class has Q_OBJECT and is defined in a .cpp, so the code moc generates for it has to be
// included after the definition.
VM_TEST_CLASS(TaskSyncTest)
#include "tst_tasksync.moc"
