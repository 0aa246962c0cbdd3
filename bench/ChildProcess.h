#pragma once

#include <QStringList>

// What one child process cost: a case run alone in a process of its own, so that its CPU
// time and peak memory are its own.
struct ChildCost {
    double wall = 0;
    double cpu = 0;  // user and system
    double peakMiB = 0;
    bool ok = false;  // ended with status 0
};

// Runs this program again with the arguments and waits for it; after `killAfterMs` (if
// over 0) it is killed, and `ok` is false.
ChildCost runChildProcess(const QStringList& arguments, int killAfterMs = 0);

// For the child: its peak memory (VmHWM) on standard output, as the parent reads it.
void reportPeakMemory();
