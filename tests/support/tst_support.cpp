#include "platform/forms/MessageBox.h"
#include "support/DataFolder.h"
#include "support/TestMain.h"
#include "support/WindowTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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
// each way of breaking a data folder.
class SupportTest : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void outputFilePerClass();
    void breakage_data();
    void breakage();
    void unchangedSeesAChange();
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

VM_TEST_CLASS(ProbeTest)
VM_TEST_CLASS(OtherProbeTest)
VM_TEST_CLASS(SupportTest)

#include "tst_support.moc"
