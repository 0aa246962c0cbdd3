/*
 * Runs the database tool as a separate process on databases made in temporary folders, then checks
 * its exit code, its output and the files it leaves. Most calls go through a blocking helper that
 * returns all three results at once. The test of a waiting backup drives the process itself,
 * because it has to act while the tool runs. Locks are taken on a second connection held by the
 * test, so tool and test compete for the file as two programs would. Each test makes its own
 * folder, and none depends on another.
 */
#include "DatabaseMaker.h"
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/db/Recordset.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "support/TestMain.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The database tool's failures as the user reads them: a German reason, never the engine's
// English message.
class TestMkdb : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data: that one fills a table,
    // and the test then runs once for each row.
    void failuresGiveGermanReasons_data();
    void failuresGiveGermanReasons();
    void helpAndVersion_data();
    void helpAndVersion();
    void defaultDatabaseFollowsDataFolder_data();
    void defaultDatabaseFollowsDataFolder();
    void backupWaitsForAWriteInProgress();
    void backupGivesUpOnALockHeldTooLong();
    void backupRefusesWhatIsNoFile();
};

namespace {

struct Run {
    // Stays -1 when the tool did not start, ran out of time or crashed, so it matches none of the
    // codes the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the tool ends, so a caller cannot release a lock the tool is waiting for. A test
// that needs to do so starts its own QProcess.
Run runTool(const QStringList& arguments, const QString& program = QStringLiteral(VELMARINDO_MKDB),
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(program, arguments);
    Run run;
    // Also false when the program could not be started. If it is still running after 60 seconds,
    // the destructor of QProcess kills it.
    if (!tool.waitForFinished(60000))
        return run;
    // After a crash exitCode() has no meaning, so the exit status is asked first.
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.out = QString::fromUtf8(tool.readAllStandardOutput());
    run.err = QString::fromUtf8(tool.readAllStandardError());
    return run;
}

int contactCount(const QString& database) {
    db::Connection connection;
    connection.Open(database, db::OpenMode::ReadOnly);
    db::Recordset rows;
    rows.Open(QStringLiteral("select count(*) from contacts"), connection);
    return rows.Fields(0).Value().toInt();
}

// Begins no transaction of its own: inside the caller's transaction the rows appear together at
// its commit, otherwise one by one.
void insertContacts(db::Connection& connection, int count) {
    db::Command insert(connection,
                       QStringLiteral("insert into contacts (firstname, lastname, category_oid) "
                                      "values ('Anna', 'Schmidt', 1)"));
    for (int i = 0; i < count; ++i) insert.Execute();
}

}  // namespace

void TestMkdb::helpAndVersion_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("shown");
    QTest::newRow("--help") << "--help"
                            << "--backup DATEI [PFAD]";
    // Looks for another passage of the help than the row above, so the two rows together check
    // more of the text.
    QTest::newRow("-h") << "-h"
                        << "Ohne PFAD nehmen --import";
    QTest::newRow("--version") << "--version"
                               << "velmarindo-mkdb " VM_PROJECT_VERSION "\n";
}

void TestMkdb::helpAndVersion() {
    QFETCH(QString, option);
    QFETCH(QString, shown);
    const Run run = runTool({option});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(shown), qPrintable(run.out));
    QCOMPARE(run.err, QString());
    // An unknown option names the ones there are, on the error output.
    const Run unknown = runTool({QStringLiteral("--sicherung")});
    // 2 stands for a wrong call, as against 1 for a task that failed in the tests below.
    QCOMPARE(unknown.exitCode, 2);
    QVERIFY(unknown.err.contains(QStringLiteral("unbekanntes Argument „--sicherung“")));
    QVERIFY(unknown.err.contains(QStringLiteral("--backup")));
}

void TestMkdb::defaultDatabaseFollowsDataFolder_data() {
    QTest::addColumn<bool>("dataBeside");
    QTest::addColumn<bool>("dataHomeSet");
    // XDG_DATA_HOME is set here too, so this row also shows that the folder beside the tool comes
    // first.
    QTest::newRow("data beside the tool") << true << true;
    QTest::newRow("no data beside, XDG_DATA_HOME") << false << true;
    QTest::newRow("no data beside, ~/.local/share") << false << false;
}

void TestMkdb::defaultDatabaseFollowsDataFolder() {
    QFETCH(bool, dataBeside);
    QFETCH(bool, dataHomeSet);
    // The tool copied into a folder of its own, as the package puts it in /usr/lib/velmarindo.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("program"));
    const QString tool = dir.filePath("program/velmarindo-mkdb");
    QVERIFY(QFile::copy(QStringLiteral(VELMARINDO_MKDB), tool));
    QString expected;
    if (dataBeside) {
        QVERIFY(QDir(dir.path()).mkpath("program/data"));
        expected = dir.filePath("program/data/database");
    } else {
        expected = dir.filePath(dataHomeSet ? "xdg/velmarindo/database"
                                            : "home/.local/share/velmarindo/database");
    }
    QVERIFY(QDir().mkpath(QFileInfo(expected).path()));
    // Only the expected place gets a database. Two exported cards therefore prove that the tool,
    // given no path, looked there.
    dbtool::createDatabaseFile(expected, 2);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keeps the tool away from the real home folder. XDG_DATA_HOME has to be removed in the last
    // row, or a value inherited from the session would take the place of ~/.local/share.
    environment.insert("HOME", dir.filePath("home"));
    if (dataHomeSet)
        environment.insert("XDG_DATA_HOME", dir.filePath("xdg"));
    else
        environment.remove("XDG_DATA_HOME");

    const Run run = runTool({"--export", "-"}, tool, environment);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.count(QStringLiteral("BEGIN:VCARD")), 2);
    // The export does not say which file it read; the backup's message names it.
    const Run backup = runTool({"--backup", dir.filePath("kopie")}, tool, environment);
    QCOMPARE(backup.exitCode, 0);
    QVERIFY2(backup.out.contains("„" + expected + "“"), qPrintable(backup.out));
    QCOMPARE(contactCount(dir.filePath("kopie")), 2);
}

void TestMkdb::backupWaitsForAWriteInProgress() {
    QTemporaryDir dir;
    const QString database = dir.filePath("database");
    dbtool::createDatabaseFile(database, 3);
    // The program's connection in the middle of a save that no reader may see half-done.
    db::Connection program;
    program.Open(database);
    // Has to come before the tool starts, or the backup could finish before there is anything to
    // wait for.
    db::Command(program, QStringLiteral("begin exclusive")).Execute();
    insertContacts(program, 50);

    // Started directly and not through runTool, which would block this thread before it reaches
    // the commit that the tool is waiting for.
    QProcess tool;
    tool.start(QStringLiteral(VELMARINDO_MKDB),
               {"--backup", dir.filePath("sicherung.db"), database});
    QVERIFY(tool.waitForStarted());
    // Long enough for a tool that gives up at once to have ended, which the state check would then
    // show.
    QTest::qWait(600);
    QCOMPARE(tool.state(), QProcess::Running);  // waiting for the lock
    db::Command(program, QStringLiteral("commit")).Execute();
    // Writes after the copy began do not reach it, and do not make it fail.
    insertContacts(program, 5);
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    QVERIFY(QString::fromUtf8(tool.readAllStandardOutput())
                .startsWith(QStringLiteral("Sicherung der Datenbank „%1“").arg(database)));
    // Never the save half-done; each of the five later inserts is a commit of its own, and the
    // copy may hold any number of them.
    const int copied = contactCount(dir.filePath("sicherung.db"));
    // 3 contacts from the start and 50 from the save make 53; the later inserts add 0 to 5, so at
    // most 58. A count of 3 would mean the copy missed the save.
    QVERIFY2(copied >= 53 && copied <= 58, qPrintable(QString::number(copied)));
    // A right count alone does not show that the rest of the copy is sound.
    db::Connection copy;
    copy.Open(dir.filePath("sicherung.db"), db::OpenMode::ReadOnly);
    db::Recordset check;
    check.Open(QStringLiteral("pragma integrity_check"), copy);
    QCOMPARE(check.Fields(0).Value().toString(), QStringLiteral("ok"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestMkdb::backupGivesUpOnALockHeldTooLong() {
    QTemporaryDir dir;
    const QString database = dir.filePath("database");
    dbtool::createDatabaseFile(database, 1);
    // Plain text, not a database: the comparison at the end shows whether a single byte was
    // touched.
    testing::writeBytes(dir.filePath("alt.db"), "die vorige Sicherung");
    db::Connection program;
    program.Open(database);
    db::Command(program, QStringLiteral("begin exclusive")).Execute();
    insertContacts(program, 1);
    // The lock is held for the whole run, so the tool has to give up by itself within the 60
    // seconds of runTool; otherwise the code is -1 and not 1.
    const Run run = runTool({"--backup", dir.filePath("alt.db"), database});
    db::Command(program, QStringLiteral("rollback")).Execute();
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(
        run.err.contains(
            QStringLiteral("Die Sicherung der Datenbank „%1“ ist nicht gelungen").arg(database)),
        qPrintable(run.err));
    QCOMPARE(testing::englishSystemText(run.err, dir.path()), QString());
    // The earlier backup stays, and nothing else is left.
    QCOMPARE(testing::readBytes(dir.filePath("alt.db")), QByteArray("die vorige Sicherung"));
    // The two are the database and alt.db. Hidden files count as well, so a leftover whose name
    // begins with a dot is noticed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestMkdb::backupRefusesWhatIsNoFile() {
    QTemporaryDir dir;
    const QString database = dir.filePath("database");
    dbtool::createDatabaseFile(database, 1);
    QVERIFY(QDir(dir.path()).mkdir("ordner"));
    const Run folder = runTool({"--backup", dir.filePath("ordner"), database});
    QCOMPARE(folder.exitCode, 1);
    QVERIFY(folder.err.contains(QStringLiteral("ist keine gewöhnliche Datei")));
    const Run missing = runTool({"--backup", dir.filePath("kopie"), dir.filePath("fehlt")});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.err.contains(QStringLiteral("„%1“ gibt es nicht").arg(dir.filePath("fehlt"))));
    // A mistyped source must not leave a file that could pass for a backup.
    QVERIFY(!QFileInfo::exists(dir.filePath("kopie")));
}

// The temporary folder does not exist yet when the rows are built, so %DIR% holds its place. With
// the folder /tmp/x, %DIR%/data/neu becomes /tmp/x/data/neu in the test.
void TestMkdb::failuresGiveGermanReasons_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("new database, folder missing")
        << QStringList{"%DIR%/fehlt/database"}
        << "Die Datenbank „%DIR%/fehlt/database“ kann nicht angelegt werden: Der Ordner "
           "„%DIR%/fehlt“ ist nicht vorhanden.";
    // The test compares this name to decide whether to lock the folder, so both have to be changed
    // together.
    QTest::newRow("new database, read-only folder")
        << QStringList{"%DIR%/data/neu"}
        << "kann nicht angelegt werden: Der Ordner der Datei ist schreibgeschützt.";
    QTest::newRow("import into a missing database")
        << QStringList{"--import", "%DIR%/in.vcf", "%DIR%/data/fehlt"}
        << "Die Datenbank „%DIR%/data/fehlt“ kann nicht geändert werden: Die Datei ist nicht "
           "vorhanden. Es wurde nichts hinzugefügt.";
    // The vCard file is passed as the database: it exists and can be read, but has the wrong
    // content.
    QTest::newRow("export of what is no database")
        << QStringList{"--export", "%DIR%/out.vcf", "%DIR%/in.vcf"}
        << "kann nicht gelesen werden: Die Datei ist keine Datenbank oder sie ist beschädigt.";
}

void TestMkdb::failuresGiveGermanReasons() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("data"));
    // Created before the folder is made immutable, since no file can be added to it afterwards.
    dbtool::createDatabaseFile(dir.filePath("data/database"));
    testing::writeBytes(dir.filePath("in.vcf"), "BEGIN:VCARD\nVERSION:3.0\nN:A;B;;;\nEND:VCARD\n");
    for (QString& a : arguments) {
        a.replace("%DIR%", dir.path());
    }
    reason.replace("%DIR%", dir.path());
    // The tool is a process of its own, which a dropped right of this thread would not
    // reach: the immutable flag holds for root too.
    std::unique_ptr<testing::ImmutableFlag> readOnly;
    if (QTest::currentDataTag() == QLatin1String("new database, read-only folder")) {
        // Held outside this block so that the flag lasts while the tool runs. Declared after dir,
        // it is destroyed first, before the temporary folder is removed.
        readOnly = std::make_unique<testing::ImmutableFlag>(dir.filePath("data"));
        // Without the flag the tool could create the database and the row would fail for the wrong
        // reason, so it is skipped.
        if (!readOnly->failure().isEmpty()) {
            QSKIP(qPrintable(readOnly->failure()));
        }
    }

    QProcess tool;
    tool.start(QStringLiteral(VELMARINDO_MKDB), arguments);
    QVERIFY(tool.waitForFinished(60000));
    const QString stdErr = QString::fromUtf8(tool.readAllStandardError());
    QCOMPARE(tool.exitCode(), 1);
    // Finding the German reason is not enough, as an English message could still follow it; the
    // next check covers that.
    QVERIFY2(stdErr.contains(reason), qPrintable(stdErr));
    QCOMPARE(testing::englishSystemText(stdErr, dir.path()), QString());
}

// The class is declared in a .cpp file, so the moc output has to be included after it.
VM_TEST_CLASS(TestMkdb)
#include "tst_mkdb.moc"
