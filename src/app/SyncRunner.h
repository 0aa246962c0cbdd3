#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

// The sync beside the windows: where the data folder has a sync set-up, the database tool
// syncs in a child process at start, a few seconds after each of the program's own writes and
// every 15 minutes; never two at once, and no window waits for it. The windows see its changes
// as any other writer's. Without a set-up it does nothing at all.
class SyncRunner : public QObject {
    Q_OBJECT

public:
    // A message for the user at the tray icon: a title and a German text.
    using Notify = std::function<void(const QString& title, const QString& text)>;

    SyncRunner(QString databasePath, QString toolPath, Notify notify, QObject* parent = nullptr);
    ~SyncRunner() override;

    // Whether the data folder has a sync set-up (the file "sync").
    bool isActive() const { return m_active; }

    // Syncs now and then every period.
    void start();
    // The program wrote to the database: a sync follows after the delay; writes in quick
    // succession make one sync.
    void noteWrite();

    // For the tests.
    void setTimes(int periodMs, int afterWriteMs);
    int childrenStarted() const { return m_started; }
    bool isRunning() const;

signals:
    void syncFinished(bool ok);

private:
    void runNow();
    void childFinished(int exitCode, QProcess::ExitStatus status);

    QString m_database;
    QString m_tool;
    Notify m_notify;
    bool m_active = false;
    QTimer m_period;
    QTimer m_afterWrite;
    QTimer m_limit;  // a child that hangs (a locked secret store, a pipe) must not stop all later
                     // syncs
    bool m_overtime = false;
    std::unique_ptr<QProcess> m_child;
    bool m_again = false;         // asked for while one ran
    bool m_failureShown = false;  // until the next success
    int m_started = 0;
};
