#pragma once

#include "SyncStatus.h"

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

// The sync beside the windows: while the data folder has a sync set-up, the database tool
// syncs in a child process at start, a few seconds after each of the program's own writes and
// every 15 minutes; never two at once, and no window waits for it. The windows see its changes
// as any other writer's. The folder is watched: a set-up, a change of it or its end by the
// tool is followed within seconds, and so is the result of a sync the tool ran by itself
// (it leaves it in "sync-status"). Without a set-up no child is started.
class SyncRunner : public QObject {
    Q_OBJECT

public:
    // A message for the user: a title and a German text.
    using Notify = std::function<void(const QString& title, const QString& text)>;

    SyncRunner(QString databasePath, QString toolPath, Notify notify, QObject* parent = nullptr);
    ~SyncRunner() override;

    // Whether the data folder has a sync set-up (the file "sync").
    bool isActive() const { return m_active; }

    // Watches the folder from now on; with a set-up, syncs now and then every period.
    void start();
    // The program wrote to the database: a sync follows after the delay; writes in quick
    // succession make one sync.
    void noteWrite();

    // What the icon's tooltip says of the sync: the last one's time and summary or failure;
    // empty without a set-up.
    QString tip() const { return m_shownTip; }

    // For the tests.
    void setTimes(int periodMs, int afterWriteMs, int afterSetUpMs = 2000);
    int childrenStarted() const { return m_started; }
    bool isRunning() const;

signals:
    // A child ended; ok: the round ended (everything done, or ended with a notice).
    void syncFinished(bool ok);
    // The set-up came, went or changed as the program runs.
    void setUpChanged(bool active);
    void tipChanged(const QString& tip);
    // A result was taken (once per result, from the record or from the child).
    void resultTaken(const syncstatus::Status& status);

private:
    void runNow();
    void childFinished(int exitCode, QProcess::ExitStatus status);
    // Looks at the folder again after the watcher reported something (or at start).
    void recheck(bool quiet);
    void watchFiles();
    // A result, the tool's or our child's, once; quiet: only for the tooltip (a record
    // older than this run of the program).
    void take(const syncstatus::Status& status, bool quiet);
    void setTip(const QString& tip);
    QString failureAdvice(const QString& reason) const;
    QString folder() const;

    QString m_database;
    QString m_tool;
    Notify m_notify;
    bool m_active = false;
    QByteArray m_setUp;  // the "sync" file as last seen
    QFileSystemWatcher m_watcher;
    QTimer m_recheck;
    QTimer m_period;
    QTimer m_afterWrite;
    QTimer m_afterSetUp;
    QTimer m_limit;  // a child that hangs (a locked secret store, a pipe) must not stop all later
                     // syncs
    bool m_overtime = false;
    std::unique_ptr<QProcess> m_child;
    QDateTime m_childStarted;
    bool m_again = false;  // asked for while one ran
    syncstatus::Status m_last;
    bool m_failureShown = false;  // until the next success
    QString m_noticeShown;        // the notice of an incomplete round, told once
    QString m_tip;                // the line of the last result
    QString m_shownTip;           // what the icon shows
    int m_started = 0;
};
