#pragma once

#include <QList>
#include <QString>

// What the benchmarks report beside their figures: medians, the machine's load, a process's memory.
namespace BenchFigures {

// The middle value (the mean of the two middle ones for an even count); 0 for none.
double median(QList<double> values);
// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them: "2.10 1.87 1.50".
QString loadAverage();
// The proportional set size (Pss) and resident set size (Rss) of process `pid` in MiB, from
// /proc/<pid>/smaps_rollup; negative when it cannot be read.
struct Memory {
    double pss = -1;
    double rss = -1;
};
Memory memoryOf(qint64 pid);
// Bytes the C heap of this process hands out right now (glibc's count of allocated chunks).
qint64 heapInUse();

} // namespace BenchFigures
