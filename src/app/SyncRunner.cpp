/*
 * Keeps at most one child process of the database tool running and turns its outcome into tray
 * messages. The period timer and the after-write timer both end in runNow(), which either starts a
 * child or, while m_child is set, only marks m_again. A third timer kills a child that runs too
 * long. Every way a child can end leads to childFinished(), which frees m_child, judges the
 * result, emits syncFinished() and then makes up for a run that was asked for meanwhile.
 */
#include "app/SyncRunner.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

constexpr int kPeriodMs = 15 * 60 * 1000;
constexpr int kAfterWriteMs = 5000;
// Long enough for a first upload of a large address book, which the next sync would go on
// with anyway, since every card's progress is kept.
constexpr int kChildLimitMs = 30 * 60 * 1000;
const QString kTitle = QStringLiteral("Velmarindo: Abgleich der Kontakte");

// The tool's last German line, without its name in front.
QString lastLine(const QByteArray& output) {
    // Skipping empty parts drops the piece after the final newline: "a\nb\n" gives "b", not an
    // empty text.
    const QStringList lines =
        QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString line = lines.isEmpty() ? QString() : lines.last().trimmed();
    const QString prefix = QStringLiteral("velmarindo-mkdb: ");
    if (line.startsWith(prefix))
        line = line.mid(prefix.size());
    return line;
}

}  // namespace

SyncRunner::SyncRunner(QString databasePath, QString toolPath, Notify notify, QObject* parent)
    : QObject(parent),
      m_database(std::move(databasePath)),
      m_tool(std::move(toolPath)),
      m_notify(std::move(notify)) {
    // Looked up once, here: runNow() can clear m_active later but nothing sets it again, so a
    // set-up made while the program runs counts from the next start.
    m_active = QFileInfo::exists(QFileInfo(m_database).absolutePath() + QStringLiteral("/sync"));
    m_period.setInterval(kPeriodMs);
    m_afterWrite.setInterval(kAfterWriteMs);
    m_afterWrite.setSingleShot(true);
    connect(&m_period, &QTimer::timeout, this, &SyncRunner::runNow);
    connect(&m_afterWrite, &QTimer::timeout, this, &SyncRunner::runNow);
    m_limit.setInterval(kChildLimitMs);
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        if (m_child) {
            m_overtime = true;
            m_child->kill();
        }
    });
}

SyncRunner::~SyncRunner() {
    // A sync cut off leaves the database consistent; the next one completes it.
    if (m_child) {
        // Disconnected first, since waitForFinished() can emit finished(), and childFinished()
        // would then notify the user or start another child during destruction.
        m_child->disconnect(this);
        m_child->kill();
        m_child->waitForFinished(3000);
    }
}

void SyncRunner::setTimes(int periodMs, int afterWriteMs) {
    m_period.setInterval(periodMs);
    m_afterWrite.setInterval(afterWriteMs);
}

bool SyncRunner::isRunning() const {
    return m_child != nullptr;
}

void SyncRunner::start() {
    if (!m_active)
        return;
    m_period.start();
    runNow();
}

// Starting a running single-shot timer begins its delay anew: with 5 s, writes at 0, 2 and 4 s
// give one sync at 9 s.
void SyncRunner::noteWrite() {
    if (m_active)
        m_afterWrite.start();
}

void SyncRunner::runNow() {
    if (!m_active)
        return;
    if (!QFileInfo::exists(QFileInfo(m_database).absolutePath() + QStringLiteral("/sync"))) {
        // Ended with --sync-off while the program runs: no child would find a set-up.
        m_active = false;
        // A child already running is left to finish; its m_again, if set, ends in the m_active
        // check.
        m_period.stop();
        m_afterWrite.stop();
        return;
    }
    if (m_child) {
        // A flag, not a count: three requests during one run lead to a single further run, which
        // covers them all.
        m_again = true;
        return;
    }
    m_child = std::make_unique<QProcess>();
    m_child->setProgram(m_tool);
    m_child->setArguments({QStringLiteral("--sync"), m_database});
    m_child->setStandardInputFile(QProcess::nullDevice());
    connect(m_child.get(), &QProcess::finished, this, &SyncRunner::childFinished);
    // QProcess sends no finished() for a program that could not be started, so that case is passed
    // on by hand. After a crash finished() does come, and handling it here too would be double.
    connect(m_child.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            childFinished(-1, QProcess::CrashExit);
    });
    ++m_started;
    m_overtime = false;
    // Armed before start(), which may report a failure before it returns; childFinished() then
    // finds the timer running and stops it.
    m_limit.start();
    m_child->start();
}

void SyncRunner::childFinished(int exitCode, QProcess::ExitStatus status) {
    if (!m_child)
        return;
    const QByteArray out = m_child->readAllStandardOutput();
    const QByteArray err = m_child->readAllStandardError();
    // Called from the child's own signal, so the object may not be deleted on the spot. Releasing
    // it also empties m_child, without which the runNow() below would only set m_again once more.
    m_child.release()->deleteLater();
    m_limit.stop();
    const bool ok = status == QProcess::NormalExit && exitCode == 0;
    if (ok) {
        m_failureShown = false;
        const QString summary = lastLine(out);
        // Matches a count from 1 up: "12 Konflikte" is reported, "0 Konflikte" stays silent.
        static const QRegularExpression conflicts(QStringLiteral("\\b([1-9][0-9]*) Konflikt"));
        if (conflicts.match(summary).hasMatch() && m_notify)
            m_notify(kTitle, summary);
    } else if (!m_failureShown) {
        // One message for a row of failures; the next success arms it again.
        m_failureShown = true;
        QString reason = m_overtime ? QStringLiteral(
                                          "Der Abgleich dauerte länger als %1 Minuten "
                                          "und wurde abgebrochen.")
                                          .arg(kChildLimitMs / 60000)
                                    : lastLine(err);
        // A tool that never started, or died without a word, leaves no line to show.
        if (reason.isEmpty()) {
            reason = QStringLiteral("Das Programm für den Abgleich ließ sich nicht ausführen.");
        }
        if (m_notify)
            m_notify(kTitle, reason);
    }
    emit syncFinished(ok);
    if (m_again) {
        m_again = false;
        runNow();
    }
}
