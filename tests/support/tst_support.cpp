#include "platform/forms/MessageBox.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "support/TestMain.h"
#include "support/WindowTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

Q_DECLARE_METATYPE(testing::Breakage)

namespace {

const char* const kChild = "VM_SUPPORT_PROBE";

// This program run again with the arguments, as a person runs a test program: its exit code
// and all it printed.
QPair<int, QString> runSelf(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(60000))
        return {-1, QStringLiteral("did not finish")};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAll())};
}

// Whether a file system is mounted exactly on `path` (a canonical path).
bool isMountPoint(const QString& path) {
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
    void init() {
        if (!qEnvironmentVariableIsSet(kChild))
            QSKIP("run by SupportTest in a process of its own");
        WindowTest::init();
    }
    void scriptedBox() {
        m_box->answer(forms::vbYes);
        QCOMPARE(forms::MsgBox(QStringLiteral("Wirklich?"), forms::Buttons::YesNo), forms::vbYes);
    }
    void unscriptedBox() { forms::MsgBox(QStringLiteral("Unerwartet")); }
    void leftoverAnswer() { m_box->answer(forms::vbOK); }
    void sharedName() {}
};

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
    QTest::newRow("an unknown name") << QStringList{"noSuchTest"} << 1 << QStringList{}
                                     << "No test class has a test function named \"noSuchTest\"";
    QTest::newRow("a function the named class lacks")
        << QStringList{"OtherProbeTest", "scriptedBox"} << 1 << QStringList{}
        << "No test class named here has a test function named \"scriptedBox\"";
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

void SupportTest::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, ran);
    QFETCH(QString, message);
    const auto [code, output] = runSelf(args);
    QVERIFY2(code == exitCode, qPrintable(output));
    QStringList seen;
    static const QRegularExpression result(QStringLiteral("^(?:PASS|FAIL!) +: (\\w+::\\w+\\(\\))"),
                                           QRegularExpression::MultilineOption);
    for (auto it = result.globalMatch(output); it.hasNext();) {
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
    const auto [code, output] = runSelf({"sharedName", "-o", out + ",txt"});
    QVERIFY2(code == 0, qPrintable(output));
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
        testing::BrokenDataFolder broken(data, QStringLiteral("todo"), how);
        if (!broken.failure().isEmpty())
            QSKIP(qPrintable(broken.failure()));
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
                QVERIFY(!QDir(file).isEmpty());
                break;
            case testing::Breakage::FileUnreadable:
                QVERIFY(!f.open(QIODevice::ReadOnly));
                break;
            case testing::Breakage::FileReadOnly:
                QVERIFY(f.open(QIODevice::ReadOnly));
                f.close();
                QVERIFY(!f.open(QIODevice::WriteOnly | QIODevice::Append));
                break;
            case testing::Breakage::FolderReadOnly:
                QVERIFY(!QFile(data + QStringLiteral("/neu")).open(QIODevice::WriteOnly));
                QVERIFY(!QFile::remove(file));
                break;
            case testing::Breakage::None:
                break;
        }
        QCOMPARE(testing::readBytes(broken.keptFile()), how == testing::Breakage::FileUnreadable
                                                            ? QByteArray("<unreadable>")
                                                            : QByteArray("alt"));
    }
    // Whole again: the old file, readable and writable, and nothing kept beside it.
    QCOMPARE(testing::readBytes(file), QByteArray("alt"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(QFile(data + QStringLiteral("/neu")).open(QIODevice::WriteOnly));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"data"});
}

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
    QString mountPoint;
    {
        std::unique_ptr<testing::SmallDisk> disk =
            overFolder ? std::make_unique<testing::SmallDisk>(data, 64)
                       : std::make_unique<testing::SmallDisk>(64);
        if (!disk->failure().isEmpty())
            QSKIP(qPrintable(disk->failure()));
        mountPoint = QFileInfo(disk->path()).canonicalFilePath();
        QVERIFY(isMountPoint(mountPoint));
        QCOMPARE(disk->path() == data, overFolder);
        QCOMPARE(QDir(disk->path()).entryList(QDir::Files | QDir::Hidden),
                 overFolder ? QStringList{"todo"} : QStringList{});
        if (overFolder)
            QCOMPARE(testing::readBytes(disk->filePath(QStringLiteral("todo"))), QByteArray("alt"));
        // Its size is the one asked for: a megabyte does not fit.
        QVERIFY(!append(disk->filePath(QStringLiteral("gross")), QByteArray(1024 * 1024, 'x')));
        QVERIFY(QFile::remove(disk->filePath(QStringLiteral("gross"))));

        QVERIFY(append(disk->filePath(QStringLiteral("alt")), "vorher"));
        QVERIFY(disk->fill());
        QCOMPARE(disk->freeBytes(), 0);
        QVERIFY(!append(disk->filePath(QStringLiteral("neu")), QByteArray(4096, 'x')));
        QVERIFY(!append(disk->filePath(QStringLiteral("alt")), QByteArray(4096, 'x')));

        disk->unfill();
        QVERIFY(disk->freeBytes() > 0);
        QVERIFY(append(disk->filePath(QStringLiteral("alt")), QByteArray(4096, 'x')));
        QVERIFY(append(disk->filePath(QStringLiteral("neu")), "x"));
    }
    QVERIFY(!isMountPoint(mountPoint));
    if (overFolder) {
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
        if (geteuid() != 0)
            QSKIP("shows what it should only when run as root, as the tests are");
        QCOMPARE(append(file, "neu"), onFolder);  // a file inside keeps its own rights
        QVERIFY(!QFile::remove(file));
        QVERIFY(!QDir().rename(file, beside));
        if (onFolder)
            QVERIFY(!QFile(beside).open(QIODevice::WriteOnly));
    }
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
    struct rlimit before {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);

    const int result = testing::inChildWithFileSizeLimit(
        100, [&] { return append(file, QByteArray(bytes, 'x')) ? 0 : 1; });
    QCOMPARE(result, outcome);
    QCOMPARE(QFileInfo(file).size(), outcome == 0 ? bytes : 100);
    QCOMPARE(testing::inChildWithFileSizeLimit(100, [] { return 42; }), 42);

    struct rlimit after {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &after), 0);
    QCOMPARE(after.rlim_cur, before.rlim_cur);
    QVERIFY(append(file, QByteArray(4096, 'x')));
}

void SupportTest::writeFault_data() {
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
    QCOMPARE(writeFault.inChild(), fault == QLatin1String("limit"));
    QVERIFY(append(file, QByteArray(50, 'x')));
    QCOMPARE(writeFault.run([&] { return append(file, QByteArray(4096, 'x')) ? 1 : 0; }), 0);
    QVERIFY(QFileInfo(file).size() < 50 + 4096);  // the write did not go through whole
    QVERIFY(append(file, QByteArray(4096, 'x')));
}

// A killed child is told apart from one that ends by itself, and it really ran until then.
void SupportTest::killedChild() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("zaehler"));
    const auto writeForever = [&] {
        for (;;) append(file, "x");
    };
    const auto started = [&] { return QFileInfo(file).size() > 0; };
    QVERIFY(testing::killChildWhile(writeForever, started, 1000));
    const qint64 written = QFileInfo(file).size();
    QVERIFY(written > 0);
    QTest::qWait(50);
    QCOMPARE(QFileInfo(file).size(), written);  // nothing writes on

    QVERIFY(!testing::killChildWhile([] {}, [] { return true; }, 100000));
}

VM_TEST_CLASS(ProbeTest)
VM_TEST_CLASS(OtherProbeTest)
VM_TEST_CLASS(SupportTest)

#include "tst_support.moc"
