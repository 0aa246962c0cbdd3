/*
 * Checks the test harness itself, from the command line of the common main() to real file faults,
 * the fault proxy and the DAV servers. For the command line, runSelf starts this same binary again
 * with kChild set, and the probe classes, which otherwise skip, then pass or fail as planned while
 * SupportTest reads what they print. The fault cases set up a fault on a temporary folder, prove
 * it with real file operations, and look at the folder again once the fault object has ended or
 * been restored. FaultProxyTest keeps one radicale for the class but gives each case a new book
 * and a new proxy, so rules and counts start empty. DavServerTest runs two servers of one kind
 * side by side to show that they share nothing.
 */
#include "platform/forms/MessageBox.h"
#include "support/DavServer.h"
#include "support/FaultProxy.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "support/WindowTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

// Makes the enum usable as a test data column and with QFETCH. The macro specialises a Qt
// template, so it has to stand outside every namespace and before the first use of the column.
Q_DECLARE_METATYPE(testing::Breakage)

namespace {

// Set by runSelf alone, and only its presence is looked at, not its value. Without this switch, a
// plain run of the program would also run the probes that are meant to fail, and would fail with
// them.
const char* const kChild = "VM_SUPPORT_PROBE";

// This program run again with the arguments, as a person runs a test program: its exit code
// and all it printed.
QPair<int, QString> runSelf(const QStringList& args) {
    // The child inherits this process's environment, including the platform main() chose, with
    // only the probe switch added. A child that crashes or is still running after 60 seconds
    // yields -1, which no row expects, since a test run returns 0 or 1.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    // The main reports unknown names on stderr while QtTest writes its results to stdout; merged,
    // both can be searched in one string.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(60000))
        return {-1, QStringLiteral("did not finish")};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAll())};
}

// Whether a file system is mounted exactly on `path` (a canonical path).
bool isMountPoint(const QString& path) {
    // The fifth field of a mountinfo line is the mount point: in "41 28 0:37 / /tmp/x rw", index 4
    // is "/tmp/x". The comparison is exact, so a path merely inside a mount gives false. An
    // unreadable table gives false too, which is why smallDisk demands a true answer before it
    // relies on a false one.
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = QFile::encodeName(path);
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields.at(4) == wanted)
            return true;
    }
    return false;
}

// Writes `bytes` to the end of a file (made when missing) and pushes them to the file system;
// false when that is refused.
bool append(const QString& path, const QByteArray& bytes) {
    // Unbuffered, so that the result of write() is the file system's own; with Qt's buffer, a full
    // disk would only show at the flush, after success had been reported. A write that lands in
    // part counts as refused, but its bytes stay in the file: 101 bytes against a limit of 100
    // return false and leave 100.
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) &&
           f.write(bytes) == bytes.size();
}

}  // namespace

// Cases that only the harness test below runs, in a process of their own; each shows one
// way a window test passes or fails.
class ProbeTest : public testing::WindowTest {
    Q_OBJECT
private slots:
    // Hides the base's slot and therefore calls it, after the skip, so that the message box and
    // the folder are only prepared in the child. The base's cleanup() is not redeclared and still
    // runs; the verdict on unscripted boxes and leftover answers falls there.
    void init() {
        if (!qEnvironmentVariableIsSet(kChild))
            QSKIP("run by SupportTest in a process of its own");
        WindowTest::init();
    }
    void scriptedBox() {
        m_box->answer(forms::vbYes);
        QCOMPARE(forms::MsgBox(QStringLiteral("Wirklich?"), forms::Buttons::YesNo), forms::vbYes);
    }
    // With no answer queued, the scripted box returns at once instead of waiting for a click, so
    // the body itself ends normally and the failure comes only afterwards.
    void unscriptedBox() { forms::MsgBox(QStringLiteral("Unerwartet")); }
    void leftoverAnswer() { m_box->answer(forms::vbOK); }
    // The same name exists in OtherProbeTest, so that one function name on the command line can
    // select two classes.
    void sharedName() {}
};

// A plain QObject without the window fixture: the main has to run any registered class, not just
// those derived from WindowTest.
class OtherProbeTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        if (!qEnvironmentVariableIsSet(kChild))
            QSKIP("run by SupportTest in a process of its own");
    }
    void sharedName() {}
};

// The harness itself: what the main runs for a command line, what fails a window test, and
// each real fault: each must hold while it lives, for root too, and be gone afterwards.
class SupportTest : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void outputFilePerClass();
    void breakage_data();
    void breakage();
    void unchangedSeesAChange();
    void smallDisk_data();
    void smallDisk();
    void immutableFlag_data();
    void immutableFlag();
    void fileSizeLimit_data();
    void fileSizeLimit();
    void killedChild();
    void writeFault_data();
    void writeFault();
};

// Each row is one run of a child process. The functions in "ran" stand in the order they are
// printed; classes run sorted by name, so OtherProbeTest comes before ProbeTest although it is
// registered after it.
void SupportTest::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("ran");  // test functions that passed or failed
    QTest::addColumn<QString>("message");  // printed as well

    QTest::newRow("a function, in its one class")
        << QStringList{"scriptedBox"} << 0 << QStringList{"ProbeTest::scriptedBox()"} << "";
    QTest::newRow("a function, in each class that has it")
        << QStringList{"sharedName"} << 0
        << QStringList{"OtherProbeTest::sharedName()", "ProbeTest::sharedName()"} << "";
    QTest::newRow("a class and its function") << QStringList{"OtherProbeTest", "sharedName"} << 0
                                              << QStringList{"OtherProbeTest::sharedName()"} << "";
    QTest::newRow("a class alone")
        << QStringList{"OtherProbeTest"} << 0 << QStringList{"OtherProbeTest::sharedName()"} << "";
    // An unknown name ends the run before any class starts, so nothing at all may have run, not
    // even functions that were named correctly.
    QTest::newRow("an unknown name") << QStringList{"noSuchTest"} << 1 << QStringList{}
                                     << "No test class has a test function named \"noSuchTest\"";
    // scriptedBox does exist, but in ProbeTest. Once a class is named, functions are looked up in
    // the named classes only, and the message changes its wording accordingly.
    QTest::newRow("a function the named class lacks")
        << QStringList{"OtherProbeTest", "scriptedBox"} << 1 << QStringList{}
        << "No test class named here has a test function named \"scriptedBox\"";
    // The 0 belongs to -maxwarnings. Were the option not known to take a value, the main would
    // read 0 as a test name and fail the run as unknown.
    QTest::newRow("QtTest options pass through")
        << QStringList{"-v2", "-maxwarnings", "0", "scriptedBox"} << 0
        << QStringList{"ProbeTest::scriptedBox()"} << "INFO   : ProbeTest::scriptedBox() entering";
    QTest::newRow("a message box nobody scripted fails")
        << QStringList{"unscriptedBox"} << 1 << QStringList{"ProbeTest::unscriptedBox()"}
        << "a message box came up that the test did not script: \"Unerwartet\"";
    QTest::newRow("an answer no box took fails")
        << QStringList{"leftoverAnswer"} << 1 << QStringList{"ProbeTest::leftoverAnswer()"}
        << "1 scripted answer(s) left over";
}

// The child's whole output serves as the failure text, since the reason for a wrong exit code can
// only be read there.
void SupportTest::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, ran);
    QFETCH(QString, message);
    const auto [code, output] = runSelf(args);
    QVERIFY2(code == exitCode, qPrintable(output));
    QStringList seen;
    // Matches lines such as "PASS   : ProbeTest::scriptedBox()" and the FAIL! ones, at the start
    // of any line thanks to the multiline option. SKIP lines do not match, so a probe that was
    // skipped by mistake is missing from the list and fails the comparison.
    static const QRegularExpression result(QStringLiteral("^(?:PASS|FAIL!) +: (\\w+::\\w+\\(\\))"),
                                           QRegularExpression::MultilineOption);
    for (auto it = result.globalMatch(output); it.hasNext();) {
        // QtTest also reports initTestCase() and cleanupTestCase() for each class, even where the
        // class declares neither. Both end in "TestCase()" and are left out here.
        const QString function = it.next().captured(1);
        if (!function.contains(QLatin1String("TestCase()")))
            seen << function;
    }
    QCOMPARE(seen, ran);
    QVERIFY2(output.contains(message), qPrintable(output));
}

// Several classes writing to one -o file would overwrite each other: each gets its own.
void SupportTest::outputFilePerClass() {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("result.txt"));
    // The value is split at its last comma into file and format. Since sharedName selects two
    // classes, "result.txt" becomes "result.ProbeTest.txt" for one and "result.OtherProbeTest.txt"
    // for the other, with ",txt" put back behind each.
    const auto [code, output] = runSelf({"sharedName", "-o", out + ",txt"});
    QVERIFY2(code == 0, qPrintable(output));
    // The list is complete, so it also shows that no plain result.txt was written. QDir sorts by
    // name, which fixes the order.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             (QStringList{"result.OtherProbeTest.txt", "result.ProbeTest.txt"}));
    QVERIFY(testing::readBytes(dir.filePath("result.ProbeTest.txt"))
                .contains("PASS   : ProbeTest::sharedName()"));
}

void SupportTest::breakage_data() {
    QTest::addColumn<testing::Breakage>("how");
    QTest::newRow("folder missing") << testing::Breakage::FolderMissing;
    QTest::newRow("folder is a file") << testing::Breakage::FolderIsAFile;
    QTest::newRow("file is a folder") << testing::Breakage::FileIsAFolder;
    QTest::newRow("file unreadable") << testing::Breakage::FileUnreadable;
    QTest::newRow("file read-only") << testing::Breakage::FileReadOnly;
    QTest::newRow("folder read-only") << testing::Breakage::FolderReadOnly;
}

// While broken, the folder is what the breakage says, also for root; afterwards it is whole.
void SupportTest::breakage() {
    QFETCH(testing::Breakage, how);
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString file = data + QStringLiteral("/todo");
    QVERIFY(QDir().mkpath(data));
    testing::writeBytes(file, "alt");
    {
        // Lives only in this block: its destructor mends the folder, and the checks after the
        // block rely on that having happened.
        testing::BrokenDataFolder broken(data, QStringLiteral("todo"), how);
        // A fault that cannot be set up on this machine skips the row instead of failing it; the
        // other fault cases treat failure() the same way.
        if (!broken.failure().isEmpty())
            QSKIP(qPrintable(broken.failure()));
        // The breakage itself must not count as a change, or unchanged() could never tell what a
        // program under test did.
        QVERIFY(broken.unchanged());
        QFile f(file);
        switch (how) {
            case testing::Breakage::FolderMissing:
                QVERIFY(!QFileInfo::exists(data));
                break;
            case testing::Breakage::FolderIsAFile:
                QVERIFY(QFileInfo(data).isFile());
                break;
            case testing::Breakage::FileIsAFolder:
                QVERIFY(QFileInfo(file).isDir());
                // The folder in the file's place holds something, so a simple rmdir cannot clear
                // it out of the way either.
                QVERIFY(!QDir(file).isEmpty());
                break;
            case testing::Breakage::FileUnreadable:
                QVERIFY(!f.open(QIODevice::ReadOnly));
                break;
            case testing::Breakage::FileReadOnly:
                QVERIFY(f.open(QIODevice::ReadOnly));
                // A QFile that is already open refuses a second open(); without this close the
                // next check would pass for the wrong reason.
                f.close();
                // Append keeps the file from being truncated, so if the open did succeed, the old
                // content would still be there for the later checks.
                QVERIFY(!f.open(QIODevice::WriteOnly | QIODevice::Append));
                break;
            case testing::Breakage::FolderReadOnly:
                // Creating and removing both change the folder's entries, which is what a
                // read-only folder refuses; writing into the existing file is a different matter
                // and is not tested here.
                QVERIFY(!QFile(data + QStringLiteral("/neu")).open(QIODevice::WriteOnly));
                QVERIFY(!QFile::remove(file));
                break;
            // No row uses None; with nothing broken there is nothing to look for.
            case testing::Breakage::None:
                break;
        }
        // The old content is kept somewhere readable in all cases but one: with FileUnreadable the
        // kept file is itself the unreadable one, so readBytes returns its marker text.
        QCOMPARE(testing::readBytes(broken.keptFile()), how == testing::Breakage::FileUnreadable
                                                            ? QByteArray("<unreadable>")
                                                            : QByteArray("alt"));
    }
    // Whole again: the old file, readable and writable, and nothing kept beside it.
    QCOMPARE(testing::readBytes(file), QByteArray("alt"));
    QFile f(file);
    // ReadWrite needs both rights back at once, and the new file after it needs the folder's. That
    // file lies inside data, so the listing below still shows data alone.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(QFile(data + QStringLiteral("/neu")).open(QIODevice::WriteOnly));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"data"});
}

// Three breakages follow one another on the same folder, each with a change a program might make.
// The objects live to the end of the function, so the first two are restored by hand before the
// next one is set up; the last is left to its destructor.
void SupportTest::unchangedSeesAChange() {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(data));
    testing::writeBytes(data + QStringLiteral("/todo"), "alt");

    testing::BrokenDataFolder missing(data, QStringLiteral("todo"),
                                      testing::Breakage::FolderMissing);
    QVERIFY(QDir().mkpath(data));  // a program that makes the folder it did not find
    QVERIFY(!missing.unchanged());
    missing.restore();

    testing::BrokenDataFolder folder(data, QStringLiteral("todo"),
                                     testing::Breakage::FileIsAFolder);
    testing::writeBytes(data + QStringLiteral("/todo.tmp"), "x");  // a file left beside it
    QVERIFY(!folder.unchanged());
    folder.restore();

    testing::BrokenDataFolder none(data, QStringLiteral("todo"), testing::Breakage::None);
    testing::writeBytes(data + QStringLiteral("/todo"), "neu");  // the old file overwritten
    QVERIFY(!none.unchanged());
}

void SupportTest::smallDisk_data() {
    QTest::addColumn<bool>("overFolder");
    QTest::newRow("fresh folder") << false;
    QTest::newRow("over a folder") << true;
}

// Full means full: no new file, no block more for an old one, until the filler goes. Over a
// folder, the disk starts with the folder's files and leaves the folder as it was.
void SupportTest::smallDisk() {
    QFETCH(bool, overFolder);
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(data));
    testing::writeBytes(data + QStringLiteral("/todo"), "alt");
    // Declared outside the block because it is needed after the disk has gone.
    QString mountPoint;
    {
        std::unique_ptr<testing::SmallDisk> disk =
            overFolder ? std::make_unique<testing::SmallDisk>(data, 64)
                       : std::make_unique<testing::SmallDisk>(64);
        if (!disk->failure().isEmpty())
            QSKIP(qPrintable(disk->failure()));
        // Resolved while the disk is still mounted: the mount table holds paths without symbolic
        // links, and a mount point that is removed later can no longer be resolved.
        mountPoint = QFileInfo(disk->path()).canonicalFilePath();
        QVERIFY(isMountPoint(mountPoint));
        QCOMPARE(disk->path() == data, overFolder);
        // Hidden files are listed too, so the disk may not start with anything of its own in it.
        QCOMPARE(QDir(disk->path()).entryList(QDir::Files | QDir::Hidden),
                 overFolder ? QStringList{"todo"} : QStringList{});
        if (overFolder)
            QCOMPARE(testing::readBytes(disk->filePath(QStringLiteral("todo"))), QByteArray("alt"));
        // Its size is the one asked for: a megabyte does not fit.
        QVERIFY(!append(disk->filePath(QStringLiteral("gross")), QByteArray(1024 * 1024, 'x')));
        // The refused write still left a file behind, made by the open and perhaps filled in part.
        // Removing it gives its space back for the steps below, and the success of the removal
        // shows that it was the write that failed, not the creation.
        QVERIFY(QFile::remove(disk->filePath(QStringLiteral("gross"))));

        // Gives the old file 6 bytes before the disk is filled. The 4096 bytes tried later would
        // make 4102, more than one block of 4096 can hold, so they cannot fit into the unused rest
        // of the file's last block.
        QVERIFY(append(disk->filePath(QStringLiteral("alt")), "vorher"));
        QVERIFY(disk->fill());
        QCOMPARE(disk->freeBytes(), 0);
        QVERIFY(!append(disk->filePath(QStringLiteral("neu")), QByteArray(4096, 'x')));
        QVERIFY(!append(disk->filePath(QStringLiteral("alt")), QByteArray(4096, 'x')));

        // The same two files that were refused a moment ago take data again, so the refusals came
        // from the filler and not from anything lasting.
        disk->unfill();
        QVERIFY(disk->freeBytes() > 0);
        QVERIFY(append(disk->filePath(QStringLiteral("alt")), QByteArray(4096, 'x')));
        QVERIFY(append(disk->filePath(QStringLiteral("neu")), "x"));
    }
    QVERIFY(!isMountPoint(mountPoint));
    if (overFolder) {
        // The files "alt" and "neu" went to the disk lying over the folder and vanish with it;
        // underneath, only the original file may remain.
        QCOMPARE(QDir(data).entryList(QDir::Files | QDir::Hidden), QStringList{"todo"});
        QCOMPARE(testing::readBytes(data + QStringLiteral("/todo")), QByteArray("alt"));
    } else {
        QVERIFY(!QFileInfo::exists(mountPoint));
    }
}

void SupportTest::immutableFlag_data() {
    QTest::addColumn<bool>("onFolder");
    QTest::newRow("on the file") << false;
    QTest::newRow("on its folder") << true;
}

// The flag stops even root, who writes to any file whatever its mode.
void SupportTest::immutableFlag() {
    QFETCH(bool, onFolder);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("database"));
    const QString beside = dir.filePath(QStringLiteral("database-journal"));
    testing::writeBytes(file, "alt");
    {
        testing::ImmutableFlag flag(onFolder ? dir.path() : file);
        if (!flag.failure().isEmpty())
            QSKIP(qPrintable(flag.failure()));
        // Comes after the check of failure(), so that a machine that cannot set the flag reports
        // that as its reason for skipping.
        if (geteuid() != 0)
            QSKIP("shows what it should only when run as root, as the tests are");
        // On the folder, the flag freezes the list of names but not the contents, so "neu" is
        // appended; on the file, the append is refused. This is where the two different contents
        // expected below come from.
        QCOMPARE(append(file, "neu"), onFolder);  // a file inside keeps its own rights
        // Removing and renaming are refused in both rows: a flagged file may not lose its name,
        // and a flagged folder may not change its entries.
        QVERIFY(!QFile::remove(file));
        QVERIFY(!QDir().rename(file, beside));
        // Checked for the folder only. With the flag on the file the new one could be made, and it
        // would then stand in the way of the rename at the end.
        if (onFolder)
            QVERIFY(!QFile(beside).open(QIODevice::WriteOnly));
    }
    // The flag is gone with its object. One more byte proves that writing works, and the content
    // shows what got through before: "altneu!" for the folder, "alt!" for the file.
    QVERIFY(append(file, "!"));
    QCOMPARE(testing::readBytes(file), QByteArray(onFolder ? "altneu!" : "alt!"));
    QVERIFY(QDir().rename(file, beside));
    QVERIFY(QFile::remove(beside));
}

void SupportTest::fileSizeLimit_data() {
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("outcome");  // 0 written, 1 refused
    QTest::newRow("up to the limit") << 100 << 0;
    QTest::newRow("one byte beyond") << 101 << 1;
}

// Only the child is limited; its own result comes back, and this process keeps its limit.
void SupportTest::fileSizeLimit() {
    QFETCH(int, bytes);
    QFETCH(int, outcome);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("todo"));
    // The limit of this process is read before and after, because one that leaked out of the child
    // would disturb every later test in the program.
    struct rlimit before {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);

    // The callback runs in the child, so only its return value and the file come back; a change to
    // a captured variable would be lost. Here 0 means written and 1 refused.
    const int result = testing::inChildWithFileSizeLimit(
        100, [&] { return append(file, QByteArray(bytes, 'x')) ? 0 : 1; });
    QCOMPARE(result, outcome);
    // The write beyond the limit is cut, not undone: of 101 bytes, 100 are in the file. A save
    // that overwrites in place would leave such a torso.
    QCOMPARE(QFileInfo(file).size(), outcome == 0 ? bytes : 100);
    // 42 is neither of the values used above, so it can only be the callback's own result passed
    // through.
    QCOMPARE(testing::inChildWithFileSizeLimit(100, [] { return 42; }), 42);

    struct rlimit after {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &after), 0);
    QCOMPARE(after.rlim_cur, before.rlim_cur);
    // Far beyond 100 bytes, to show in practice as well that this process is not limited.
    QVERIFY(append(file, QByteArray(4096, 'x')));
}

void SupportTest::writeFault_data() {
    // The rows, with their "fault" column, come from a shared helper, so a fault added there is
    // tested here without further work.
    testing::addWriteFaultRows();
}

// Each row's fault stops a write in the folder while the save runs, and only then.
void SupportTest::writeFault() {
    QFETCH(QString, fault);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("todo"));
    testing::WriteFault writeFault(fault, dir.path(), 100);
    if (!writeFault.failure().isEmpty())
        QSKIP(qPrintable(writeFault.failure()));
    // Just the "limit" fault runs the save in a child process. A caller has to ask, because
    // variables changed in the callback do not reach this process in that case.
    QCOMPARE(writeFault.inChild(), fault == QLatin1String("limit"));
    // The fault object exists already but must not act yet. These 50 bytes have to go through, or
    // the refusal below would prove nothing about run().
    QVERIFY(append(file, QByteArray(50, 'x')));
    // Here 1 means written and 0 refused, the reverse of fileSizeLimit: the expected 0 says that
    // the append failed while the fault was active.
    QCOMPARE(writeFault.run([&] { return append(file, QByteArray(4096, 'x')) ? 1 : 0; }), 0);
    // Some of the 4096 bytes may have landed, so the size is only required to stay under 4146,
    // which it would have reached had the whole write succeeded.
    QVERIFY(QFileInfo(file).size() < 50 + 4096);  // the write did not go through whole
    QVERIFY(append(file, QByteArray(4096, 'x')));
}

// A killed child is told apart from one that ends by itself, and it really ran until then.
void SupportTest::killedChild() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("zaehler"));
    // Never returns, so only a kill can end the child. The steadily growing file is the sign of
    // life that the parent can see.
    const auto writeForever = [&] {
        for (;;) append(file, "x");
    };
    const auto started = [&] { return QFileInfo(file).size() > 0; };
    QVERIFY(testing::killChildWhile(writeForever, started, 1000));
    const qint64 written = QFileInfo(file).size();
    QVERIFY(written > 0);
    // Gives a writer that survived 50 ms to betray itself; as it appends without pause, the size
    // would differ afterwards.
    QTest::qWait(50);
    QCOMPARE(QFileInfo(file).size(), written);  // nothing writes on

    // The condition holds from the start, but the child ends on its own at once. The result must
    // be false, so a true condition alone does not pass for a kill.
    QVERIFY(!testing::killChildWhile([] {}, [] { return true; }, 100000));
}

namespace {

using testing::FaultProxy;
using BodyChange = std::function<QByteArray(const QByteArray&)>;

// What send() brings back. The status stays 0 when no HTTP answer arrived, for instance after a
// broken connection, and so never equals an expected code.
struct Reply {
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Header names are compared without regard to case and the first match wins. A missing header
    // gives an empty array, the same as one sent without a value.
    QByteArray header(const QByteArray& name) const {
        for (const auto& [n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
};

// One request as a client sends it, with the server's credentials.
Reply send(const testing::DavServer& server, const QByteArray& verb, const QUrl& url,
           const QByteArray& body = {},
           const QList<std::pair<QByteArray, QByteArray>>& headers = {}) {
    // A new manager for each call, so no connection or state is carried over from one request to
    // the next.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // A transfer that stalls for 20 seconds is aborted. That also emits finished(), so the loop
    // below ends even when a server never answers.
    request.setTransferTimeout(20000);
    // Sent with the first request instead of waiting for a 401. Otherwise each call could reach
    // the proxy twice, and the exact counts that the proxy tests expect would be off.
    request.setRawHeader(
        "Authorization",
        "Basic " + (server.user() + QLatin1Char(':') + server.password()).toUtf8().toBase64());
    if (!body.isEmpty())
        request.setRawHeader("Content-Type", body.startsWith("BEGIN:")
                                                 ? "text/vcard; charset=utf-8"
                                                 : "application/xml; charset=utf-8");
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Guards against a reply that is already finished: its signal would have passed before the
    // loop began, and exec() would then wait for good.
    if (!reply->isFinished())
        loop.exec();
    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.headers = reply->rawHeaderPairs();
    out.body = reply->readAll();
    delete reply;
    return out;
}

// Both the FN and the N line take %2. The two values are filled in by one call of arg(), so a
// percent sign in the id is not taken for a placeholder. The umlauts make the length in bytes
// differ from that in characters, and the long note is sent unfolded, leaving any folding to the
// server.
QByteArray card(const QString& id, const QString& name) {
    return QStringLiteral(
               "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%2;;;;\r\n"
               "NOTE:Ärger über Öfen\\, lange Zeile mit mehr als fünfundsiebzig Zeichen"
               " damit sie gefaltet wird\r\nEND:VCARD\r\n")
        .arg(id, name)
        .toUtf8();
}

const QByteArray kListing =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\" "
    "xmlns:CS=\"http://calendarserver.org/ns/\"><D:prop><D:getetag/><D:getcontenttype/>"
    "<D:sync-token/><CS:getctag/></D:prop></D:propfind>";

// The token goes in as it is. An empty one asks for a first sync and leaves the element empty, so
// the text "sync-token>http" occurs only in requests that carry a stored token; a rule in the data
// below relies on this.
QByteArray syncCollection(const QByteArray& token) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:sync-collection xmlns:D=\"DAV:\">"
           "<D:sync-token>" +
           token +
           "</D:sync-token><D:sync-level>1</D:sync-level><D:prop><D:getetag/></D:prop>"
           "</D:sync-collection>";
}

// The href is inserted unescaped, so it must already be fit for XML. The placeholder "BOOK/" is
// replaced in answersInstead.
QByteArray multiget(const QByteArray& href) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><C:addressbook-multiget xmlns:D=\"DAV:\" "
           "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:prop><D:getetag/><C:address-data/>"
           "</D:prop><D:href>" +
           href + "</D:href></C:addressbook-multiget>";
}

int responseCount(const QByteArray& multistatus) {
    // Counts opening tags with or without a prefix. The blank or ">" demanded after the name keeps
    // out "<D:responsedescription>", and the closing "</D:response>" does not match because of its
    // slash.
    static const QRegularExpression open(QStringLiteral("<(\\w+:)?response[\\s>]"));
    int count = 0;
    for (auto it = open.globalMatch(QString::fromUtf8(multistatus)); it.hasNext(); it.next())
        ++count;
    return count;
}

bool wellFormed(const QByteArray& xml) {
    // atEnd() also turns true on an error, so the loop ends on broken XML as well and hasError()
    // tells the two apart. Text after the root element is an error, but white space there is not,
    // which padsTheAnswer needs.
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) reader.readNext();
    return !reader.hasError();
}

// A chunked body in pieces of `size` bytes, with a chunk extension on the first.
QByteArray chunked(const QByteArray& body, int size) {
    // Sizes are written in hex: 323 bytes in pieces of 100 give "64;teil=1", "64", "64" and "17"
    // for the last 23. An empty body gives just the final "0" chunk. The size must be above zero,
    // or the loop would not advance.
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += size) {
        const QByteArray piece = body.mid(at, size);
        out += QByteArray::number(piece.size(), 16) + (at == 0 ? ";teil=1" : "") + "\r\n" + piece +
               "\r\n";
    }
    return out + "0\r\n\r\n";
}

}  // namespace

Q_DECLARE_METATYPE(testing::FaultProxy::Answer)
Q_DECLARE_METATYPE(BodyChange)

// The proxy in front of a real radicale: what it passes on unchanged, and each kind of rule.
class FaultProxyTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void forwardsExactly();
    void forwardsToRadicale();
    void answersInstead_data();
    void answersInstead();
    void rewritesTheBody_data();
    void rewritesTheBody();
    void rewritesStatusAndHeaders();
    void padsTheAnswer();
    void tricklesTheAnswer();
    void appliesAsOftenAsTold_data();
    void appliesAsOftenAsTold();

private:
    // Declared before the proxy and therefore destroyed after it, so the proxy never outlives the
    // server it was made for.
    std::unique_ptr<testing::DavServer> m_server;
    std::unique_ptr<FaultProxy> m_proxy;
    QUrl m_book;  // three cards: c1.vcf .. c3.vcf
    // Numbers the books across the cases, which share one server; a name used twice would meet the
    // cards of an earlier case.
    int m_books = 0;
};

void FaultProxyTest::initTestCase() {
    // One server for the whole class. If it does not start, QtTest runs none of the cases, so they
    // need not check for it.
    m_server = std::make_unique<testing::DavServer>(testing::DavServer::Radicale);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void FaultProxyTest::init() {
    m_book =
        m_server->makeAddressBook(QStringLiteral("buch%1").arg(++m_books), QStringLiteral("Buch"));
    QVERIFY(!m_book.isEmpty());
    // The cards go straight to the server, past the proxy, so its request count is still zero when
    // a case begins. 201 means newly created, which also confirms that the book was empty.
    for (int i = 1; i <= 3; ++i)
        QCOMPARE(m_server->request(
                     "PUT", m_book.resolved(QUrl(QStringLiteral("c%1.vcf").arg(i))),
                     card(QStringLiteral("karte-%1").arg(i), QStringLiteral("Karte %1").arg(i))),
                 201);
    // Replaces the proxy of the case before, and with it all of that proxy's rules and counts.
    m_proxy = std::make_unique<FaultProxy>(*m_server);
    QString error;
    QVERIFY2(m_proxy->start(&error), qPrintable(error));
}

// What reaches the server and what comes back, byte for byte, on one kept-alive connection:
// the Host is the server's, a chunked body (holding what looks like the last chunk) goes on
// with its length, a chunked answer comes back with its length, a Location names the proxy.
void FaultProxyTest::forwardsExactly() {
    // A scripted server instead of radicale, because the case has to see the raw request that
    // arrives and to choose a chunked answer with a Location of its own.
    testing::ScriptedHttpServer upstream;
    QVERIFY(upstream.listen());
    const QByteArray location = "http://127.0.0.1:" + QByteArray::number(upstream.url().port());
    upstream.setHandler([&](const testing::ScriptedHttpServer::Request&, QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nX-Oben: ja\r\nLocation: " + location +
                      "/neu.vcf\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nfein\r\n3\r\n da\r\n"
                      "0\r\n\r\n");
    });
    FaultProxy proxy(upstream.url());
    QVERIFY(proxy.start());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(proxy.url().port());
    // The text "0" between line ends looks like the end of a chunked body, so a proxy that
    // searched for it instead of counting chunk sizes would cut the body there. The bytes above
    // ASCII and the control byte show that nothing is recoded.
    const QByteArray body =
        QByteArray("Zeile 1\r\n0\r\n\r\n\xc3\x84\x01 Ende ") + QByteArray(300, 'x');
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(proxy.url().port()));
    client.write("PUT /anna/k%C3%B6/x.vcf?q=1 HTTP/1.1\r\nHost: " + host +
                 "\r\nX-Eigen: a  b\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n" +
                 chunked(body, 100));
    // Written without waiting for the first answer, so both requests may sit in the proxy's buffer
    // together and it must find where the first one ends. Only this one asks to close, which ends
    // the wait below.
    client.write("GET /zwei HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    QByteArray received;
    // The scripted server answers from this thread's event loop, so the wait must keep that loop
    // running; a blocking read would starve it. The comma expression collects what has arrived at
    // each try, until the proxy closes the connection.
    QTRY_VERIFY_WITH_TIMEOUT(
        (received += client.readAll(), client.state() == QAbstractSocket::UnconnectedState), 10000);
    received += client.readAll();

    const QList<testing::ScriptedHttpServer::Request> seen = upstream.requests();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].method, QByteArray("PUT"));
    QCOMPARE(seen[0].path, QByteArray("/anna/k%C3%B6/x.vcf?q=1"));
    QCOMPARE(seen[0].headers.value("host"), location.mid(7));
    QCOMPARE(seen[0].headers.value("x-eigen"), QByteArray("a  b"));
    // The chunks are joined, and the body travels on with its plain length of 323 bytes, without
    // chunk sizes or the extension.
    QCOMPARE(seen[0].headers.value("content-length"), QByteArray::number(body.size()));
    QVERIFY(!seen[0].headers.contains("transfer-encoding"));
    QVERIFY(!seen[0].headers.contains("expect"));
    QCOMPARE(seen[0].body, body);
    QCOMPARE(seen[1].method, QByteArray("GET"));
    QCOMPARE(seen[1].path, QByteArray("/zwei"));
    QCOMPARE(seen[1].headers.value("host"), location.mid(7));

    // The proxy answers the Expect itself: the client gets the 100 first, while the header was
    // absent from what reached the upstream server.
    QVERIFY2(received.startsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"), received);
    const QByteArray answer =
        "X-Oben: ja\r\nLocation: http://" + host + "/neu.vcf\r\nContent-Length: 7\r\n";
    // Once for each request. The chunks "fein" and " da" are joined to 7 bytes, and the Location
    // now carries the proxy's port.
    QCOMPARE(received.count(answer), 2);
    QCOMPARE(received.count("\r\n\r\nfein da"), 2);
    QVERIFY(!received.contains("Transfer-Encoding"));
    QVERIFY(received.endsWith("Connection: close\r\n\r\nfein da"));
    QCOMPARE(proxy.requestCount(), 2);
}

// In front of radicale: a listing through the proxy is the listing without it, and a card
// put there in chunks (which radicale itself refuses) is stored as one put directly (in
// another book: the same UID twice in one is refused). The
// test blocks on its socket meanwhile, as it does on a child process.
void FaultProxyTest::forwardsToRadicale() {
    const Reply direct = send(*m_server, "PROPFIND", m_book, kListing, {{"Depth", "1"}});
    const Reply via =
        send(*m_server, "PROPFIND", m_proxy->through(m_book), kListing, {{"Depth", "1"}});
    QCOMPARE(direct.status, 207);
    QCOMPARE(via.status, 207);
    QCOMPARE(via.body, direct.body);
    // Four responses: the book itself and its three cards, as Depth 1 asks for.
    QCOMPARE(responseCount(via.body), 4);

    const QByteArray vcard = card(QStringLiteral("neu"), QStringLiteral("Neu Über"));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(m_proxy->url().port()));
    QVERIFY(client.waitForConnected(5000));
    // Written by hand on a socket, because send() passes a body of known size and would not
    // produce chunks.
    client.write("PUT " + m_book.path().toUtf8() + "neu.vcf HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                 "Authorization: Basic " +
                 (m_server->user() + ':' + m_server->password()).toUtf8().toBase64() +
                 "\r\nContent-Type: text/vcard; charset=utf-8\r\nTransfer-Encoding: chunked\r\n"
                 "Connection: close\r\n\r\n" +
                 chunked(vcard, 40));
    QByteArray received;
    // waitForReadyRead() does not run this thread's event loop, so the card only gets through if
    // the proxy works without that loop.
    while (client.state() == QAbstractSocket::ConnectedState && client.waitForReadyRead(10000))
        received += client.readAll();
    received += client.readAll();
    QVERIFY2(received.startsWith("HTTP/1.1 201 "), received);

    const QUrl other = m_server->makeAddressBook(QStringLiteral("vergleich"), QStringLiteral("V"));
    QCOMPARE(m_server->request("PUT", other.resolved(QUrl("neu.vcf")), vcard), 201);
    // Both cards are fetched straight from the server, so the comparison concerns what was stored
    // and not what the proxy makes of an answer.
    const Reply viaPut = send(*m_server, "GET", m_book.resolved(QUrl("neu.vcf")));
    const Reply directPut = send(*m_server, "GET", other.resolved(QUrl("neu.vcf")));
    QCOMPARE(viaPut.status, 200);
    QCOMPARE(viaPut.body, directPut.body);
    const Reply viaGet = send(*m_server, "GET", m_proxy->through(m_book.resolved(QUrl("neu.vcf"))));
    QCOMPARE(viaGet.body, viaPut.body);
    QCOMPARE(viaGet.header("ETag"), viaPut.header("ETag"));
    QCOMPARE(viaGet.header("Content-Type"), viaPut.header("Content-Type"));
}

void FaultProxyTest::answersInstead_data() {
    QTest::addColumn<QByteArray>("ruleMethod");
    QTest::addColumn<QString>("rulePath");  // after the book's path
    QTest::addColumn<QByteArray>("ruleBody");
    QTest::addColumn<FaultProxy::Answer>("answer");
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");  // after the book's path
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answered");  // in the body
    QTest::addColumn<bool>("stored");          // neu.vcf on the server afterwards

    const FaultProxy::Answer insufficient{507, {}, {}, {}};
    // The error body uses the prefix P for the CardDAV namespace given here, and D for the two
    // below that name none; the expected texts in the rows depend on this.
    const FaultProxy::Answer addressData =
        FaultProxy::davError(403, "valid-address-data", "urn:ietf:params:xml:ns:carddav");
    const FaultProxy::Answer unsupported = FaultProxy::davError(403, "supported-report");
    const FaultProxy::Answer badToken = FaultProxy::davError(403, "valid-sync-token");
    const QByteArray newCard = card(QStringLiteral("neu"), QStringLiteral("Neu"));
    QTest::newRow("507 for the listing")
        << QByteArray("PROPFIND") << "" << QByteArray() << insufficient << QByteArray("PROPFIND")
        << "" << kListing << 507 << QByteArray() << false;
    QTest::newRow("a card refused with a precondition")
        << QByteArray("PUT") << "*.vcf" << QByteArray() << addressData << QByteArray("PUT")
        << "neu.vcf" << newCard << 403 << QByteArray("<P:valid-address-data/>") << false;
    // The rule asks for BDAY, which card() never writes, so the PUT goes through to the server and
    // is stored.
    QTest::newRow("the body names what is refused: a card without it passes")
        << QByteArray("PUT") << "*.vcf" << QByteArray("BDAY") << addressData << QByteArray("PUT")
        << "neu.vcf" << newCard << 201 << QByteArray() << true;
    QTest::newRow("sync-collection unsupported")
        << QByteArray("REPORT") << "" << QByteArray("sync-collection") << unsupported
        << QByteArray("REPORT") << "" << syncCollection({}) << 403
        << QByteArray("<D:supported-report/>") << false;
    // The same rule as in the row before, now with another REPORT: only the body tells the two
    // apart, so a rule without the body condition would block both.
    QTest::newRow("a multiget passes the sync-collection rule")
        << QByteArray("REPORT") << "" << QByteArray("sync-collection") << unsupported
        << QByteArray("REPORT") << "" << multiget("BOOK/c1.vcf") << 207 << QByteArray("UID:karte-1")
        << false;
    // The searched text spans the end of the tag and the start of the token, so a first sync with
    // an empty token would not match.
    QTest::newRow("a stored token refused")
        << QByteArray("REPORT") << "" << QByteArray("sync-token>http") << badToken
        << QByteArray("REPORT") << "" << syncCollection("http://radicale.org/ns/sync/abc") << 403
        << QByteArray("<D:valid-sync-token/>") << false;
    QTest::newRow("another method passes")
        << QByteArray("DELETE") << "**" << QByteArray() << insufficient << QByteArray("PROPFIND")
        << "" << kListing << 207 << QByteArray("c3.vcf") << false;
    QTest::newRow("cards only: the book passes")
        << QByteArray("PROPFIND") << "*.vcf" << QByteArray() << insufficient
        << QByteArray("PROPFIND") << "" << kListing << 207 << QByteArray("c3.vcf") << false;
    // An empty method stands for any method, and "**" covers the card below the book.
    QTest::newRow("any method, any path below")
        << QByteArray() << "**" << QByteArray() << insufficient << QByteArray("PUT") << "neu.vcf"
        << newCard << 507 << QByteArray() << false;
}

// A rule's own answer in place of the server's, for exactly the requests it names; what it
// answers never reaches the server.
void FaultProxyTest::answersInstead() {
    QFETCH(QByteArray, ruleMethod);
    QFETCH(QString, rulePath);
    QFETCH(QByteArray, ruleBody);
    QFETCH(FaultProxy::Answer, answer);
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answered);
    QFETCH(bool, stored);
    // The data rows are built before init() has made the book, so its path can only be filled in
    // here.
    body.replace("BOOK/", m_book.path().toUtf8());
    const int rule = m_proxy->add(FaultProxy::Rule(ruleMethod, m_book.path() + rulePath)
                                      .bodyContains(ruleBody)
                                      .respond(answer));
    const Reply reply = send(*m_server, verb, m_proxy->through(m_book.resolved(QUrl(path))), body,
                             {{"Depth", "1"}});
    QCOMPARE(reply.status, status);
    QVERIFY2(reply.body.contains(answered), reply.body);
    // In every row where the rule should pass, the expected status differs from that of its
    // answer. Equal codes therefore mean that the rule acted, and then the body must be the
    // rule's, byte for byte.
    if (status == answer.status)
        QCOMPARE(reply.body, answer.body);
    QCOMPARE(m_proxy->applied(rule), status == answer.status ? 1 : 0);
    // Asked directly, because through the proxy the rule itself could answer and hide whether the
    // card was stored.
    QCOMPARE(send(*m_server, "GET", m_book.resolved(QUrl("neu.vcf"))).status, stored ? 200 : 404);
}

void FaultProxyTest::rewritesTheBody_data() {
    QTest::addColumn<BodyChange>("change");
    QTest::addColumn<int>("responses");
    QTest::addColumn<QByteArrayList>("has");
    QTest::addColumn<QByteArrayList>("hasNot");
    QTest::newRow("getcontenttype dropped") << BodyChange([](const QByteArray& b) {
        return FaultProxy::withoutElement(b, "getcontenttype");
    }) << 4 << QByteArrayList{"getetag", "c1.vcf"}
                                            << QByteArrayList{"getcontenttype"};
    QTest::newRow("no sync token, no collection tag") << BodyChange([](const QByteArray& b) {
        return FaultProxy::withoutElement(FaultProxy::withoutElement(b, "sync-token"), "getctag");
    }) << 4 << QByteArrayList{"getetag", "text/vcard"}
                                                      << QByteArrayList{"sync-token", "getctag",
                                                                        "radicale.org/ns/sync"};
    // The cut leaves no trace: two responses and no 507, so a client has no sign that anything is
    // missing.
    QTest::newRow("listing cut") << BodyChange([](const QByteArray& b) {
        return FaultProxy::firstResponses(b, 2);
    }) << 2 << QByteArrayList{"getetag"}
                                 << QByteArrayList{"507"};
    QTest::newRow("listing cut and marked truncated") << BodyChange([](const QByteArray& b) {
        // Three responses: the two kept, and one for the book itself that carries the 507 and so
        // tells a client that the list goes on.
        return FaultProxy::truncated(b, 2, "/anna/buch/");
    }) << 3 << QByteArrayList{"<D:href>/anna/buch/</D:href>", "HTTP/1.1 507 Insufficient Storage"}
                                                      << QByteArrayList{};
    QTest::newRow("foreign hrefs") << BodyChange([](const QByteArray& b) {
        // Two made-up responses join the four real ones, which gives six. The "&" in the card has
        // to arrive as "&amp;", or the listing would no longer be well-formed.
        return FaultProxy::withResponses(
            b, FaultProxy::cardResponse("/etc/passwd", "\"1\"") +
                   FaultProxy::cardResponse("../andere/x.vcf", "\"2\"",
                                            "BEGIN:VCARD\r\nFN:A & B\r\nEND:VCARD\r\n"));
    }) << 6 << QByteArrayList{"<D:href>/etc/passwd</D:href>", "FN:A &amp; B", "c3.vcf"}
                                   << QByteArrayList{};
}

// The server's real listing changed by the helpers a test hands the rule: still a
// well-formed multistatus, with what the helper was to take away gone.
void FaultProxyTest::rewritesTheBody() {
    QFETCH(BodyChange, change);
    QFETCH(int, responses);
    QFETCH(QByteArrayList, has);
    QFETCH(QByteArrayList, hasNot);
    const Reply direct = send(*m_server, "PROPFIND", m_book, kListing, {{"Depth", "1"}});
    // Makes sure that the real listing contains what the helpers remove; if the server never sent
    // it, its absence later would prove nothing.
    QVERIFY(direct.body.contains("getcontenttype") && direct.body.contains("getctag"));
    m_proxy->add(FaultProxy::Rule("PROPFIND", m_book.path()).rewriteBody(change));
    const Reply reply =
        send(*m_server, "PROPFIND", m_proxy->through(m_book), kListing, {{"Depth", "1"}});
    QCOMPARE(reply.status, 207);
    QVERIFY2(wellFormed(reply.body), reply.body);
    QCOMPARE(responseCount(reply.body), responses);
    for (const QByteArray& text : has)
        QVERIFY2(reply.body.contains(text), text + "\n" + reply.body);
    for (const QByteArray& text : hasNot)
        QVERIFY2(!reply.body.contains(text), text + "\n" + reply.body);
}

void FaultProxyTest::rewritesStatusAndHeaders() {
    m_proxy->add(
        FaultProxy::Rule("GET", m_book.path() + "*.vcf").rewrite([](FaultProxy::Answer& answer) {
            answer.status = 203;
            answer.setHeader("Content-Type", "application/octet-stream");
            // The replacement is longer, 9 bytes in UTF-8 against 5, so the body changes its
            // length as well as its text. It minds case, so the UID "karte-2" stays as it was.
            answer.body.replace("Karte", "Kärtchen");
        }));
    const Reply reply = send(*m_server, "GET", m_proxy->through(m_book.resolved(QUrl("c2.vcf"))));
    QCOMPARE(reply.status, 203);
    QCOMPARE(reply.header("Content-Type"), QByteArray("application/octet-stream"));
    QVERIFY2(reply.body.contains("FN:Kärtchen 2"), reply.body);
    QVERIFY(!reply.header("ETag").isEmpty());  // the server's other headers stay
}

// Padded with spaces after the root element: still the same listing, only larger.
void FaultProxyTest::padsTheAnswer() {
    // The size to reach, not the amount to add: the body has to come out at exactly 3145728 bytes,
    // and Content-Length has to say so.
    const qsizetype size = 3 * 1024 * 1024;
    const int rule = m_proxy->add(FaultProxy::Rule("PROPFIND").pad(size));
    const Reply reply =
        send(*m_server, "PROPFIND", m_proxy->through(m_book), kListing, {{"Depth", "1"}});
    QCOMPARE(reply.status, 207);
    QCOMPARE(reply.body.size(), size);
    QCOMPARE(reply.header("Content-Length"), QByteArray::number(size));
    QVERIFY(wellFormed(reply.body));
    QCOMPARE(responseCount(reply.body), 4);
    QCOMPARE(m_proxy->applied(rule), 1);
}

// One byte at a time, head included: the answer comes in as many pieces, no sooner than the
// pauses add up to, and whole.
void FaultProxyTest::tricklesTheAnswer() {
    const int pause = 4;
    m_proxy->add(FaultProxy::Rule("GET").trickle(pause));
    // Fetched past the proxy and before the clock starts, so the slow path has a reference without
    // being timed for it.
    const QByteArray expected = send(*m_server, "GET", m_book.resolved(QUrl("c1.vcf"))).body;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(m_proxy->url().port()));
    QVERIFY(client.waitForConnected(5000));
    QElapsedTimer clock;
    clock.start();
    client.write("GET " + m_book.path().toUtf8() + "c1.vcf HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                 "Authorization: Basic " +
                 (m_server->user() + ':' + m_server->password()).toUtf8().toBase64() +
                 "\r\nConnection: close\r\n\r\n");
    QByteArray received;
    int pieces = 0;
    // Each turn of the loop counts one arrival. Bytes that come in while the test is busy are read
    // together, so there can be fewer pieces than bytes; the check below asks only for more than a
    // quarter.
    while (client.state() == QAbstractSocket::ConnectedState && client.waitForReadyRead(10000)) {
        received += client.readAll();
        ++pieces;
    }
    received += client.readAll();
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(received.startsWith("HTTP/1.1 200 "), received);
    QVERIFY(received.endsWith("\r\n\r\n" + expected));
    QVERIFY2(pieces > received.size() / 4, qPrintable(QString::number(pieces)));
    // n bytes have n - 1 pauses between them, and a tenth is allowed for timer rounding. For 400
    // bytes that makes 399 * 4 * 9 / 10 = 1436 ms at least.
    QVERIFY2(elapsed >= (received.size() - 1) * pause * 9 / 10,
             qPrintable(QString::number(elapsed)));
}

// The columns are how often the rule may act, with -1 for no limit, and how many matching requests
// it lets pass first. With times 2 and skip 1, the four requests give 200, 503, 503, 200.
void FaultProxyTest::appliesAsOftenAsTold_data() {
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("skip");
    QTest::addColumn<QList<int>>("statuses");
    QTest::newRow("always") << -1 << 0 << QList<int>{503, 503, 503, 503};
    QTest::newRow("once") << 1 << 0 << QList<int>{503, 200, 200, 200};
    QTest::newRow("twice after the first") << 2 << 1 << QList<int>{200, 503, 503, 200};
    QTest::newRow("never") << 0 << 0 << QList<int>{200, 200, 200, 200};
}

// Every rule that matches counts, the first that still applies acts, and a rule that only
// counts takes nothing from those after it.
void FaultProxyTest::appliesAsOftenAsTold() {
    QFETCH(int, times);
    QFETCH(int, skip);
    QFETCH(QList<int>, statuses);
    // Has no action, so it counts its matches but is never applied, and the rule after it still
    // gets its turn.
    const int counter = m_proxy->add(FaultProxy::Rule("GET", m_book.path() + "*.vcf"));
    const int rule = m_proxy->add(
        FaultProxy::Rule("GET", m_book.path() + "*.vcf").respond(503).skip(skip).times(times));
    // Matches each GET but may act zero times, so it goes on counting even where the rule before
    // it has already answered; a 404 among the statuses would give it away.
    const int fallback =
        m_proxy->add(FaultProxy::Rule("GET", m_book.path() + "**").respond(404).times(0));
    QList<int> seen;
    // i % 3 + 1 asks for the cards 2, 3, 1 and 2. All of them exist, so a request that no rule
    // answers gives 200.
    for (int i = 1; i <= 4; ++i)
        seen << send(*m_server, "GET",
                     m_proxy->through(
                         m_book.resolved(QUrl(QStringLiteral("c%1.vcf").arg(i % 3 + 1)))))
                    .status;
    // Not a GET, so none of the three rules counts it, but it does reach the proxy: five requests
    // in all against four matches.
    send(*m_server, "PROPFIND", m_proxy->through(m_book), kListing, {{"Depth", "0"}});
    QCOMPARE(seen, statuses);
    QCOMPARE(m_proxy->matched(counter), 4);
    QCOMPARE(m_proxy->applied(counter), 0);
    QCOMPARE(m_proxy->matched(rule), 4);
    QCOMPARE(m_proxy->applied(rule), int(statuses.count(503)));
    QCOMPARE(m_proxy->matched(fallback), 4);
    QCOMPARE(m_proxy->applied(fallback), 0);
    QCOMPARE(m_proxy->requestCount(), 5);
    // In the row "always" the next GET would still get a 503 if the rule had stayed. The number of
    // a removed rule can still be asked for and gives 0.
    m_proxy->clearRules();
    QCOMPARE(send(*m_server, "GET", m_proxy->through(m_book.resolved(QUrl("c1.vcf")))).status, 200);
    QCOMPARE(m_proxy->matched(rule), 0);
}

namespace {

// The processes whose command line names `text`.
int processesNaming(const QString& text) {
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // Entries such as "self" turn into 0 and are left out, so only numbered processes count
        // and none counts twice. A process that ends during the search cannot be opened any more
        // and is simply not counted.
        if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().contains(text.toUtf8()))
            ++count;
    }
    return count;
}

bool listening(const QUrl& url) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
    // True as soon as something accepts on the port within a second; nothing is sent, so this says
    // nothing about what is listening there.
    return socket.waitForConnected(1000);
}

}  // namespace

// Each real server as the sync tests use it, two at once as when tests run in parallel: its
// own address book, its own storage, its password checked where it has one, and nothing of
// it left once stopped.
class DavServerTest : public QObject {
    Q_OBJECT
private slots:
    void startsAndStops_data() {
        // The kind travels as an int, which needs no metatype declaration, and is cast back in the
        // test.
        QTest::addColumn<int>("kind");
        QTest::newRow("radicale") << int(testing::DavServer::Radicale);
        QTest::newRow("xandikos") << int(testing::DavServer::Xandikos);
        QTest::newRow("cyrus") << int(testing::DavServer::Cyrus);
    }
    void startsAndStops() {
        QFETCH(int, kind);
        testing::DavServer one{testing::DavServer::Kind(kind)};
        testing::DavServer two{testing::DavServer::Kind(kind)};
        QString error;
        QVERIFY2(one.start(&error), qPrintable(error));
        // Started while the first is still running, so two servers that shared a port or a folder
        // would clash here.
        QVERIFY2(two.start(&error), qPrintable(error));
        QVERIFY(one.url() != two.url());

        const QByteArray propfind =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:prop>"
            "<D:resourcetype/></D:prop></D:propfind>";
        QByteArray answer;
        QCOMPARE(one.request("PROPFIND", one.addressBookUrl(), propfind, {{"Depth", "0"}}, &answer),
                 207);
        QVERIFY2(answer.contains("addressbook"), answer);
        // The slash matters for the resolved() calls below: "k.vcf" against "/anna/buch" gives
        // "/anna/k.vcf", and only "/anna/buch/" leads into the book.
        QVERIFY(one.addressBookUrl().path().endsWith('/'));

        // Built by hand because request() sends no wrong password. A server that checks none has
        // to answer as usual, so the expected code follows checksPassword().
        QNetworkAccessManager manager;
        QNetworkRequest wrong(one.addressBookUrl());
        wrong.setRawHeader("Authorization", "Basic " + QByteArray("anna:falsch").toBase64());
        wrong.setRawHeader("Content-Type", "application/xml");
        wrong.setRawHeader("Depth", "0");
        QNetworkReply* reply = manager.sendCustomRequest(wrong, "PROPFIND", propfind);
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                 one.checksPassword() ? 401 : 207);
        delete reply;

        const QUrl second = one.makeAddressBook(QStringLiteral("zweites"), QStringLiteral("Zwei"));
        QVERIFY(!second.isEmpty());
        QCOMPARE(one.request("PROPFIND", second, propfind, {{"Depth", "0"}}, &answer), 207);
        QVERIFY2(answer.contains("addressbook"), answer);

        const QByteArray vcard = card(QStringLiteral("nur-eins"), QStringLiteral("Nur Eins"));
        QCOMPARE(one.request("PUT", one.addressBookUrl().resolved(QUrl("k.vcf")), vcard), 201);
        QCOMPARE(one.request("GET", one.addressBookUrl().resolved(QUrl("k.vcf"))), 200);
        // Both servers are asked for the same name in their first book, so a storage they shared
        // would give 200 here.
        QCOMPARE(two.request("GET", two.addressBookUrl().resolved(QUrl("k.vcf"))), 404);

        // The folder above the storage appears in the command lines of the server's processes,
        // which is how they can be told from those of the second server.
        const QString folder = QFileInfo(one.storage()).path();
        // Shows that the search by folder does find running processes; without that, the zero
        // after the stop would mean little for this server.
        if (kind == testing::DavServer::Cyrus)
            QVERIFY(processesNaming(folder) >= 2);  // the master and its services
        one.stop();
        QVERIFY(!listening(one.url()));
        QCOMPARE(processesNaming(folder), 0);
        // The second server must survive the stop of the first, so stopping may not go by program
        // name or reach beyond the server's own processes.
        QVERIFY(listening(two.url()));
    }
};

// Each line registers its class while static objects are initialised, before main() runs. Their
// order does not matter, since the registry sorts by name. The probes are registered like the
// others, because the child process has to find them by name.
VM_TEST_CLASS(ProbeTest)
VM_TEST_CLASS(OtherProbeTest)
VM_TEST_CLASS(SupportTest)
VM_TEST_CLASS(FaultProxyTest)
VM_TEST_CLASS(DavServerTest)

#include "tst_support.moc"
