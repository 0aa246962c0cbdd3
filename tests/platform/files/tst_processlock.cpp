#include "platform/files/ProcessLock.h"
#include "support/Faults.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

using files::ProcessLock;

namespace {

// A child process that takes the lock, tells so through a pipe and holds it until it reads
// a byte or is killed.
class Holder {
public:
    explicit Holder(const QString& path) {
        int told[2];
        int release[2];
        if (::pipe(told) != 0 || ::pipe(release) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(told[0]);
            ::close(release[1]);
            ProcessLock lock(path);
            const char ok = lock.tryLock(0) ? '1' : '0';
            if (::write(told[1], &ok, 1) != 1)
                ::_exit(2);
            char c = 0;
            while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
            }
            lock.unlock();
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(release[0]);
        m_release = release[1];
        char ok = 0;
        m_holds = m_pid > 0 && ::read(told[0], &ok, 1) == 1 && ok == '1';
        ::close(told[0]);
    }
    ~Holder() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_release >= 0)
            ::close(m_release);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool holds() const { return m_holds; }
    // True when the child was killed by the signal, and is gone.
    bool kill() {
        int status = 0;
        const bool killed = ::kill(m_pid, SIGKILL) == 0 && ::waitpid(m_pid, &status, 0) == m_pid &&
                            WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        m_pid = -1;
        return killed;
    }
    // Lets the child unlock and end by itself (without waiting for it).
    void release() {
        const char c = 'x';
        if (::write(m_release, &c, 1) != 1)
            qWarning("the holder could not be told to let go");
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holds = false;
};

}  // namespace

// A lock between processes that the system lets go with its holder: a killed holder leaves
// it free at once (its process number may belong to another process by then), two holders
// exclude each other, and a folder where no lock can be made says why.
class ProcessLockTest : public QObject {
    Q_OBJECT

private slots:
    void killedHolderLeavesItFree() {
        QTemporaryDir dir;
        const QString path = dir.filePath("sperre");
        Holder holder(path);
        QVERIFY(holder.holds());
        ProcessLock lock(path);
        QVERIFY(!lock.tryLock(0));
        QCOMPARE(lock.error(), ProcessLock::HeldError);
        QVERIFY(holder.kill());
        // The file the killed holder left is still there, and no one holds it.
        QVERIFY(QFile::exists(path));
        QVERIFY(lock.tryLock(0));
        QVERIFY(lock.isLocked());
        QCOMPARE(lock.error(), ProcessLock::NoError);
        lock.unlock();
        QVERIFY(!QFile::exists(path));
    }

    void holdersExcludeEachOther() {
        QTemporaryDir dir;
        const QString path = dir.filePath("sperre");
        {
            // Two in one process exclude each other as well (the program's check before its
            // child starts stands beside the tool's own lock).
            ProcessLock first(path);
            ProcessLock second(path);
            QVERIFY(first.tryLock(0));
            QVERIFY(!second.tryLock(0));
            QCOMPARE(second.error(), ProcessLock::HeldError);
            first.unlock();
            QVERIFY(second.tryLock(0));
        }
        ProcessLock mine(path);
        QVERIFY(mine.tryLock(0));
        {
            Holder other(path);
            QVERIFY(!other.holds());  // the child could not have it while this process does
        }
        mine.unlock();
        Holder holder(path);
        QVERIFY(holder.holds());
        QVERIFY(!mine.tryLock(0));
        QVERIFY(!mine.tryLock(50));  // waits, and the holder still has it
        QCOMPARE(mine.error(), ProcessLock::HeldError);
        // Once the holder lets go, a waiting one has it (also when the holder removed the
        // file that the wait began on).
        holder.release();
        QVERIFY(mine.tryLock(30000));
        QVERIFY(QFile::exists(path));
        Holder after(path);
        QVERIFY(!after.holds());
    }

    void refusals_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("fileThere");  // a lock file left by a killed holder
        QTest::addColumn<int>("error");
        QTest::newRow("read-only disk")
            << "read-only" << false << int(ProcessLock::PermissionError);
        QTest::newRow("read-only disk, file left")
            << "read-only" << true << int(ProcessLock::PermissionError);
        QTest::newRow("full disk") << "full" << false << int(ProcessLock::NoSpaceError);
        QTest::newRow("no folder") << "no folder" << false << int(ProcessLock::UnknownError);
    }
    void refusals() {
        QFETCH(QString, fault);
        QFETCH(bool, fileThere);
        QFETCH(int, error);
        testing::SmallDisk disk(256);
        if (!disk.failure().isEmpty())
            QSKIP(qPrintable(disk.failure()));
        QString path = disk.filePath("sperre");
        if (fileThere) {
            Holder left(path);
            QVERIFY(left.holds());
            QVERIFY(left.kill());
        }
        if (fault == "read-only")
            QVERIFY(disk.setReadOnly(true));
        else if (fault == "full")
            QVERIFY(disk.fill());
        else
            path = disk.filePath("fehlt/sperre");
        ProcessLock lock(path);
        QVERIFY(!lock.tryLock(0));
        QCOMPARE(int(lock.error()), error);
        QVERIFY(!lock.isLocked());
        // Once the fault is gone, the lock is there to have.
        if (fault == "read-only")
            QVERIFY(disk.setReadOnly(false));
        else if (fault == "full")
            disk.unfill();
        else
            path = disk.filePath("sperre");
        ProcessLock again(path);
        QVERIFY(again.tryLock(0));
    }
};

VM_TEST_CLASS(ProcessLockTest)
#include "tst_processlock.moc"
