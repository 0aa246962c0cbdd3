/*
 * Runs this same program again as a child process and measures its wall time, CPU time and peak
 * memory. The parent spawns the executable with standard output on a pipe, reads the pipe to its
 * end, then reaps the child and adds up the CPU times from its rusage. The peak has to come from
 * the child, which prints it as a "peak" line; the parent parses the last such line, so both
 * functions must keep the same format.
 */
#include "ChildProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <vector>

extern char** environ;

void reportPeakMemory() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // atol stops at the unit, so "VmHWM: 51200 kB" becomes "peak 51200".
            std::printf("peak %ld\n", std::atol(line.mid(6).trimmed().constData()));
            std::fflush(stdout);
        }
    }
}

ChildCost runChildProcess(const QStringList& arguments, int killAfterMs) {
    const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
    QList<QByteArray> bytes = {self};
    for (const QString& a : arguments) bytes += a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    ChildCost cost;
    QElapsedTimer timer;
    timer.start();
    // The child's own peak: a spawned child's rusage starts from the parent's.
    int out[2];
    if (pipe(out) != 0)
        return cost;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this write end, the read loop below cannot reach end of file.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return cost;
    }
    if (killAfterMs > 0) {
        usleep(useconds_t(killAfterMs) * 1000);
        kill(pid, SIGKILL);
    }
    QByteArray output;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return cost;
    cost.wall = double(timer.nsecsElapsed()) / 1e9;
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    cost.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    const qsizetype at = output.lastIndexOf("peak ");
    // Skips the five characters of the label and turns KiB into MiB: "peak 51200" gives 50.
    cost.peakMiB = at < 0 ? 0 : output.mid(at + 5).trimmed().toDouble() / 1024.0;
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && at >= 0;
    return cost;
}
