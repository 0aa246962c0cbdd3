/*
 * Keeps the contacts in step by running the database tool as a child process and turning what it
 * reports into a tooltip and messages. start() and three of the timers lead to runNow(), which
 * starts one child at most; its end leads to childFinished(). Changes in the data folder start
 * m_recheck, and recheck() then reads the "sync" file and the tool's record again. Both ways meet
 * in take(), which drops a result equal to the last one, so a record seen twice in a row is told
 * once. Watching begins with start(); the constructor only reads the present state.
 */
#include "app/SyncRunner.h"

#include "platform/files/ProcessLock.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>

namespace {

// failureAdvice() names the 15 minutes in its texts as plain words, so a change here needs the
// same change there.
constexpr int kPeriodMs = 15 * 60 * 1000;
constexpr int kAfterWriteMs = 5000;
constexpr int kAfterSetUpMs = 2000;
// The watcher reports every file the tool or the database touches; one look after a burst.
constexpr int kRecheckMs = 250;
// Long enough for a first upload of a large address book, which the next sync would go on
// with anyway, since every card's progress is kept.
constexpr int kChildLimitMs = 30 * 60 * 1000;

const QString kFailed = QStringLiteral("Velmarindo: Abgleich fehlgeschlagen");
const QString kIncomplete = QStringLiteral("Velmarindo: Abgleich nicht vollständig");
const QString kConflicts = QStringLiteral("Velmarindo: Konflikte beim Abgleich");

QString when(const QDateTime& time) {
    return QLocale(QLocale::German, QLocale::Germany)
        .toString(time.toLocalTime(), QStringLiteral("dd.MM.yyyy, HH:mm"));
}

// The tool's failure without the words the title says already.
QString reasonOf(QString text) {
    for (const QString& prefix :
         {QStringLiteral("Abgleich fehlgeschlagen: "), QStringLiteral("Abgleich fehlgeschlagen. ")})
        if (text.startsWith(prefix))
            text = text.mid(prefix.size());
    return text;
}

// The first digit must not be 0: "0 Konflikte" gives false, "12 Konflikte" true. The word boundary
// keeps "05 Konflikte" from matching at its 5.
bool hasConflicts(const QString& summary) {
    static const QRegularExpression conflicts(QStringLiteral("\\b([1-9][0-9]*) Konflikt"));
    return conflicts.match(summary).hasMatch();
}

}  // namespace

SyncRunner::SyncRunner(QString databasePath, QString toolPath, Notify notify, QObject* parent)
    : QObject(parent),
      m_database(std::move(databasePath)),
      m_tool(std::move(toolPath)),
      m_notify(std::move(notify)) {
    m_period.setInterval(kPeriodMs);
    m_afterWrite.setInterval(kAfterWriteMs);
    // start() on a running single-shot timer begins its delay anew, so a burst of calls ends in
    // one timeout.
    m_afterWrite.setSingleShot(true);
    m_afterSetUp.setInterval(kAfterSetUpMs);
    m_afterSetUp.setSingleShot(true);
    m_recheck.setInterval(kRecheckMs);
    m_recheck.setSingleShot(true);
    connect(&m_period, &QTimer::timeout, this, &SyncRunner::runNow);
    connect(&m_afterWrite, &QTimer::timeout, this, &SyncRunner::runNow);
    connect(&m_afterSetUp, &QTimer::timeout, this, &SyncRunner::runNow);
    connect(&m_recheck, &QTimer::timeout, this, [this] { recheck(false); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_recheck,
            qOverload<>(&QTimer::start));
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_recheck, qOverload<>(&QTimer::start));
    m_limit.setInterval(kChildLimitMs);
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        if (m_child) {
            // Set before the kill, because the finished signal that follows runs childFinished(),
            // which tells a timeout from a crash by this flag.
            m_overtime = true;
            m_child->kill();
        }
    });
    // Quiet: a record from before this start fills the tooltip and m_last but raises no message,
    // and no timer is started yet.
    recheck(true);
}

SyncRunner::~SyncRunner() {
    // A sync cut off leaves the database consistent; the next one completes it.
    if (m_child) {
        // Disconnected first, or the child's end reported during waitForFinished() would call
        // childFinished() on an object being destroyed.
        m_child->disconnect(this);
        m_child->kill();
        m_child->waitForFinished(3000);
    }
}

QString SyncRunner::folder() const {
    return QFileInfo(m_database).absolutePath();
}

void SyncRunner::setTimes(int periodMs, int afterWriteMs, int afterSetUpMs) {
    m_period.setInterval(periodMs);
    m_afterWrite.setInterval(afterWriteMs);
    m_afterSetUp.setInterval(afterSetUpMs);
}

bool SyncRunner::isRunning() const {
    return m_child != nullptr;
}

void SyncRunner::start() {
    if (!m_watcher.directories().contains(folder()))
        m_watcher.addPath(folder());
    watchFiles();
    if (!m_active)
        return;
    m_period.start();
    runNow();
}

void SyncRunner::noteWrite() {
    if (m_active)
        m_afterWrite.start();
}

void SyncRunner::watchFiles() {
    // A file replaced by a rename (as the tool writes both) drops out of the watch; so does
    // one removed. Watched again whenever it is there.
    for (const QString& path :
         {folder() + QStringLiteral("/sync"), syncstatus::filePath(folder())}) {
        if (QFileInfo::exists(path) && !m_watcher.files().contains(path))
            m_watcher.addPath(path);
    }
}

void SyncRunner::recheck(bool quiet) {
    // The list is empty in the constructor's call, before start(), and watching must not begin
    // there.
    if (!m_watcher.directories().isEmpty()) {
        if (!m_watcher.directories().contains(folder()))
            m_watcher.addPath(folder());
        watchFiles();
    }
    QFile file(folder() + QStringLiteral("/sync"));
    const bool exists = file.exists();
    QByteArray setUp;
    if (exists && file.open(QIODevice::ReadOnly))
        setUp = file.readAll();
    if (exists != m_active) {
        m_active = exists;
        if (m_active) {
            if (!quiet) {
                m_period.start();
                m_afterSetUp.start();
            }
        } else {
            m_period.stop();
            m_afterWrite.stop();
            m_afterSetUp.stop();
            m_again = false;
        }
        if (!quiet)
            emit setUpChanged(m_active);
    } else if (m_active && setUp != m_setUp && !quiet) {
        m_afterSetUp.start();  // another server, user or address book: synced soon
    }
    m_setUp = setUp;
    take(syncstatus::read(folder()), quiet);
    // take() only stores the text. This call publishes it, and is needed without a new result too,
    // since m_active may have changed above.
    setTip(m_tip);
}

void SyncRunner::runNow() {
    if (!m_active)
        return;
    if (!QFileInfo::exists(folder() + QStringLiteral("/sync"))) {
        // Ended with --sync-off, and the watcher has not told yet.
        recheck(false);
        return;
    }
    if (m_child) {
        // However many requests come while a child runs, childFinished() makes one further run of
        // them.
        m_again = true;
        return;
    }
    {
        // A sync the user started with the tool holds the folder: its result comes as its
        // record, and ours follows later instead of failing as "running" meanwhile. The
        // tool's own lock (not "sync.lock": see the tool). A folder where it cannot be made
        // at all is the child's to report, with its reason.
        files::ProcessLock probe(folder() + QStringLiteral("/sync-sperre"));
        // Zero means no waiting. A held lock puts the attempt off by the after-write delay, again
        // and again until it is free. The probe ends with this block, before the child starts.
        if (!probe.tryLock(0) && probe.error() == files::ProcessLock::HeldError) {
            m_afterWrite.start();
            return;
        }
    }
    m_child = std::make_unique<QProcess>();
    m_child->setProgram(m_tool);
    m_child->setArguments({QStringLiteral("--sync"), m_database});
    m_child->setStandardInputFile(QProcess::nullDevice());
    connect(m_child.get(), &QProcess::finished, this, &SyncRunner::childFinished);
    // finished is not emitted for a program that could not be started, so that case is passed on
    // here; a crash emits both signals and is left to finished.
    connect(m_child.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            childFinished(-1, QProcess::CrashExit);
    });
    ++m_started;
    m_overtime = false;
    // The record's clock has milliseconds; one taken before the start is no result of ours.
    m_childStarted = QDateTime::currentDateTimeUtc().addMSecs(-1);
    m_limit.start();
    // Last, because a failed start may be reported from within start(), and childFinished() then
    // stops m_limit and compares with m_childStarted.
    m_child->start();
}

void SyncRunner::childFinished(int exitCode, QProcess::ExitStatus status) {
    if (!m_child)
        return;
    const QByteArray out = m_child->readAllStandardOutput();
    const QByteArray err = m_child->readAllStandardError();
    // deleteLater() because this can run inside a signal of that very process object; release()
    // empties m_child at once, so runNow() below can start the next.
    m_child.release()->deleteLater();
    m_limit.stop();
    syncstatus::Status result = syncstatus::read(folder());
    if (m_overtime || result.isNull() || result.command != QLatin1String("sync") ||
        result.time < m_childStarted) {
        // The child left no record of its own: it was cut off, crashed or never ran.
        result = syncstatus::Status();
        result.time = QDateTime::currentDateTimeUtc();
        result.command = QStringLiteral("sync");
        result.exitCode = status == QProcess::NormalExit ? exitCode : -1;
        result.summary = syncstatus::lastLine(QString::fromUtf8(out));
        result.notice = syncstatus::lastLine(QString::fromUtf8(err));
        if (m_overtime) {
            result.exitCode = -1;
            result.notice = QStringLiteral(
                                "Der Abgleich dauerte länger als %1 Minuten und wurde "
                                "abgebrochen.")
                                .arg(kChildLimitMs / 60000);
        } else if (result.notice.isEmpty() && result.exitCode != 0) {
            result.notice = QStringLiteral(
                                "Das Programm für den Abgleich „%1“ ließ sich nicht ausführen; "
                                "installieren Sie "
                                "Velmarindo neu.")
                                .arg(m_tool);
        }
    }
    // When result is the tool's record, the watcher's later look at the same record finds it equal
    // to m_last and drops it.
    take(result, false);
    emit syncFinished(result.exitCode == 0 || result.exitCode == 3);
    if (m_again) {
        m_again = false;
        runNow();
    }
}

QString SyncRunner::failureAdvice(const QString& reason) const {
    if (reason.contains(QLatin1String("--sync-setup")))
        return QString();  // the tool says what to do
    if (reason.contains(QLatin1String("Passwort"))) {
        const QSettings setUp(folder() + QStringLiteral("/sync"), QSettings::IniFormat);
        const QString server = setUp.value(QStringLiteral("server")).toString();
        const QString user = setUp.value(QStringLiteral("user")).toString();
        // Both values go into one arg() call, which fills the places in a single pass, so a "%2"
        // within the server text stays as it is.
        return QStringLiteral(
                   "Geben Sie das Passwort neu an, im Terminal mit: velmarindo-mkdb "
                   "--sync-setup %1 %2")
            .arg(server.isEmpty() ? QStringLiteral("ADRESSE") : server,
                 user.isEmpty() ? QStringLiteral("BENUTZER") : user);
    }
    if (reason.contains(QLatin1String("erreichbar")))
        return QStringLiteral(
            "Sie müssen nichts tun: der Abgleich wird alle 15 Minuten wieder versucht.");
    return QStringLiteral("Der Abgleich wird alle 15 Minuten wieder versucht.");
}

void SyncRunner::take(const syncstatus::Status& s, bool quiet) {
    if (s.isNull() || s == m_last)
        return;
    m_last = s;
    const auto notify = [&](const QString& title, const QString& text) {
        if (!quiet && m_notify)
            m_notify(title, text);
    };
    const QString time = when(s.time);
    if (s.command == QLatin1String("off")) {
        m_failureShown = false;
        m_noticeShown.clear();
        m_tip.clear();
    } else if (s.command == QLatin1String("setup")) {
        m_failureShown = false;
        m_noticeShown.clear();
        m_tip = QStringLiteral("Abgleich eingerichtet am %1; der erste folgt gleich.").arg(time);
    } else if (s.exitCode == 0 || s.exitCode == 3) {
        m_failureShown = false;
        m_tip = QStringLiteral("Letzter Abgleich: %1\n%2").arg(time, s.summary);
        QStringList parts;
        // A notice repeated by each round is told the first time; a successful or incomplete round
        // without one clears m_noticeShown, so its return counts as new.
        if (s.exitCode == 3 && !s.notice.isEmpty()) {
            m_tip += QLatin1Char('\n') + s.notice;
            if (s.notice != m_noticeShown)
                parts.append(s.notice);
            m_noticeShown = s.notice;
        } else {
            m_noticeShown.clear();
        }
        // With code 0 conflicts are told each time; with code 3 only beside a new notice, or an
        // incomplete round would repeat them every period. Code 0 and "2 Konflikte" give the
        // summary and the folder under kConflicts; code 3 with a new notice gives summary, notice
        // and folder under kIncomplete.
        if (hasConflicts(s.summary) && (s.exitCode == 0 || !parts.isEmpty())) {
            parts.prepend(s.summary);
            parts.append(QStringLiteral("Die hier ersetzten Fassungen liegen im Ordner „%1/“.")
                             .arg(folder() + QStringLiteral("/konflikte")));
        }
        if (!parts.isEmpty())
            notify(s.exitCode == 3 ? kIncomplete : kConflicts, parts.join(QLatin1Char('\n')));
    } else {
        const QString reason = reasonOf(s.notice.isEmpty() ? s.summary : s.notice);
        m_tip = QStringLiteral("Abgleich am %1 fehlgeschlagen:\n%2").arg(time, reason);
        // One message per series of failures. A quiet one does not set the flag, so the first new
        // failure after the program's start is still told.
        if (!m_failureShown && !quiet) {
            m_failureShown = true;
            const QString advice = failureAdvice(reason);
            notify(kFailed, advice.isEmpty() ? reason : reason + QLatin1Char('\n') + advice);
        }
    }
    emit resultTaken(s);
}

// m_tip keeps the bare text, m_shownTip what is displayed: nothing without a set-up, a waiting
// text when there is no result yet, else the result, both below the program's name. The signal is
// sent only when the displayed text differs.
void SyncRunner::setTip(const QString& tip) {
    QString shown = tip;
    if (!m_active)
        shown.clear();
    else if (shown.isEmpty())
        shown = QStringLiteral("Abgleich der Kontakte eingerichtet; der erste folgt gleich.");
    if (!shown.isEmpty())
        shown = QStringLiteral("Velmarindo\n") + shown;
    m_tip = tip;
    if (shown != m_shownTip) {
        m_shownTip = shown;
        emit tipChanged(shown);
    }
}
