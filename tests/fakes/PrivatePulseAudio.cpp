#include "PrivatePulseAudio.h"

#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

PrivatePulseAudio::PrivatePulseAudio() = default;

PrivatePulseAudio::~PrivatePulseAudio()
{
    ChildProcess::stop(m_server, 5000);
}

bool PrivatePulseAudio::fail(const QString &reason)
{
    m_failure = reason;
    return false;
}

bool PrivatePulseAudio::start(int frequency)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
        return fail(QStringLiteral("pulseaudio and pactl are missing: run tools/install-deps.sh"));
    if (!m_dir.isValid())
        return fail(QStringLiteral("no private folder for the server"));
    const QString socket = m_dir.filePath(QStringLiteral("native"));
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    qputenv("PULSE_RUNTIME_PATH", m_dir.filePath(QStringLiteral("runtime")).toUtf8());

    // It warns about running as root and about the missing session bus; neither matters here.
    m_server.setStandardOutputFile(QProcess::nullDevice());
    m_server.setStandardErrorFile(QProcess::nullDevice());
    ChildProcess::dieWithTest(m_server);
    // The microphone is a sine played into a sink of its own and offered as a source. PulseAudio's
    // own sine source would be simpler, but it delivers two seconds at a time whatever a client
    // asks for (its latency is fixed at 2 s), which no microphone does.
    m_server.start(QStringLiteral("pulseaudio"),
                   {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit",
                    "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                    "-L", "module-null-sink sink_name=nullsink",
                    "-L", "module-null-sink sink_name=tone",
                    "-L", QStringLiteral("module-sine sink=tone frequency=%1").arg(frequency),
                    "-L", "module-remap-source master=tone.monitor source_name=microphone"});
    if (!m_server.waitForStarted(10000))
        return fail(QStringLiteral("pulseaudio did not start: %1").arg(m_server.errorString()));
    const QDeadlineTimer deadline(20000);
    while (!pactl({"info"})) {
        if (deadline.hasExpired() || m_server.state() == QProcess::NotRunning)
            return fail(QStringLiteral("the private pulseaudio server did not answer"));
        QThread::msleep(50);
    }
    if (!pactl({"set-default-source", "microphone"}) || !pactl({"set-default-sink", "nullsink"}))
        return fail(QStringLiteral("the sine microphone and the silent output could not be made the defaults"));
    return true;
}

bool PrivatePulseAudio::pactl(const QStringList &arguments) const
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("pactl"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
