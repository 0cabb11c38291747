#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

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

} // namespace ChildProcess
