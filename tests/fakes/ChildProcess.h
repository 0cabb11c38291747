#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>

// The daemons tests start for themselves (a session bus, a keyring, a sound server).
namespace ChildProcess {

// The child dies with the test process, even when that is killed, so none outlives a failed run.
inline void dieWithTest(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Terminates `process`, then kills it if it has not gone within `waitMs`.
inline void stop(QProcess &process, int waitMs = 3000)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        process.waitForFinished(waitMs);
    }
}

// Kills the processes whose command line holds `argument`, a path only the calling test made,
// and their children, and waits until they are gone. For helpers the code under test starts
// detached (its swap helper), whose ids the test never learns. Returns how many it found.
inline int endDetached(const QString &argument, int waitMs = 3000)
{
    const QByteArray wanted = argument.toLocal8Bit();
    const auto readProc = [](const QString &pid, const char *file) {
        QFile entry(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(file)));
        return entry.open(QIODevice::ReadOnly) ? entry.readAll() : QByteArray();
    };
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QList<pid_t> found;
    for (const QString &pid : pids) {
        bool isNumber = false;
        const pid_t id = pid.toInt(&isNumber);
        if (isNumber && readProc(pid, "cmdline").contains(wanted))
            found.append(id);
    }
    // Their children (a `sleep` the helper waits in), found by the parent id in /proc/<pid>/stat.
    QList<pid_t> doomed = found;
    for (const QString &pid : pids) {
        const QByteArray stat = readProc(pid, "stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && found.contains(pid_t(fields.at(1).toInt())))
            doomed.append(pid_t(pid.toInt()));
    }
    for (const pid_t id : doomed)
        ::kill(id, SIGKILL);
    const QDeadlineTimer deadline(waitMs);
    for (const pid_t id : doomed) {
        while (::kill(id, 0) == 0 && !deadline.hasExpired())
            QThread::msleep(10);
    }
    return int(found.size());
}

} // namespace ChildProcess
