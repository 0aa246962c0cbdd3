/*
 * Runs the database tool as a separate process with arguments bound to fail, and checks its exit
 * code and what it writes to standard error. Each data row pairs an argument list with the German
 * text expected. The test builds a fresh temporary folder per row, fills in its path, starts the
 * tool and compares.
 */
#include "DatabaseMaker.h"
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
    void failuresGiveGermanReasons_data();
    void failuresGiveGermanReasons();
};

void TestMkdb::failuresGiveGermanReasons_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    // %DIR% stands for the temporary folder, which exists only once the test body runs; with
    // /tmp/x the first argument becomes /tmp/x/fehlt/database.
    QTest::newRow("new database, folder missing")
        << QStringList{"%DIR%/fehlt/database"}
        << "Die Datenbank „%DIR%/fehlt/database“ kann nicht angelegt werden: Der Ordner "
           "„%DIR%/fehlt“ ist nicht vorhanden.";
    QTest::newRow("new database, read-only folder")
        << QStringList{"%DIR%/data/neu"}
        << "kann nicht angelegt werden: Der Ordner der Datei ist schreibgeschützt.";
    QTest::newRow("import into a missing database")
        << QStringList{"--import", "%DIR%/in.vcf", "%DIR%/data/fehlt"}
        << "Die Datenbank „%DIR%/data/fehlt“ kann nicht geändert werden: Die Datei ist nicht "
           "vorhanden. Es wurde nichts hinzugefügt.";
    // The vCard text file is passed where the database belongs, so opening succeeds but the
    // content is wrong.
    QTest::newRow("export of what is no database")
        << QStringList{"--export", "%DIR%/out.vcf", "%DIR%/in.vcf"}
        << "kann nicht gelesen werden: Die Datei ist keine Datenbank oder sie ist beschädigt.";
}

void TestMkdb::failuresGiveGermanReasons() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("data"));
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
        // Must follow the creation of data/database: an immutable folder takes no new entries.
        readOnly = std::make_unique<testing::ImmutableFlag>(dir.filePath("data"));
        if (!readOnly->failure().isEmpty()) {
            QSKIP(qPrintable(readOnly->failure()));
        }
    }

    QProcess tool;
    tool.start(QStringLiteral(VELMARINDO_MKDB), arguments);
    // Also false if the tool could not be started, so a missing binary fails here and not at the
    // exit code.
    QVERIFY(tool.waitForFinished(60000));
    const QString stdErr = QString::fromUtf8(tool.readAllStandardError());
    QCOMPARE(tool.exitCode(), 1);
    // A substring match, so rows may give just the part of the message that matters.
    QVERIFY2(stdErr.contains(reason), qPrintable(stdErr));
    QCOMPARE(testing::englishSystemText(stdErr, dir.path()), QString());
}

VM_TEST_CLASS(TestMkdb)
#include "tst_mkdb.moc"
