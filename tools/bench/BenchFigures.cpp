/*
 * Computes medians and reads load and memory figures from /proc and glibc, with a placeholder
 * where /proc cannot be read.
 */
#include "BenchFigures.h"

#include <QFile>

#include <algorithm>
#include <malloc.h>

namespace BenchFigures {

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // For 1, 2, 4, 9 the middle index is 2, so the result is (2 + 4) / 2 = 3.
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? QString::fromLatin1(fields.at(0) + ' ' + fields.at(1) + ' ' + fields.at(2))
                              : QStringLiteral("?");
}

Memory memoryOf(qint64 pid)
{
    Memory memory;
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        // Cuts the label and takes the first number, which is in KiB: "Pss:   2048 kB" gives 2.0.
        // The colon in the tests below keeps out longer labels such as "Pss_Anon:".
        const auto kib = [&line](int skip) { return line.mid(skip).trimmed().split(' ').constFirst().toDouble() / 1024.0; };
        if (line.startsWith("Pss:"))
            memory.pss = kib(4);
        else if (line.startsWith("Rss:"))
            memory.rss = kib(4);
    }
    return memory;
}

qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

} // namespace BenchFigures
