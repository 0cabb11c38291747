/*
 * Runs a dbus-daemon from a configuration written into a private temporary folder and learns the
 * bus address from what the daemon prints. start() checks its needs, writes the configuration,
 * launches the process and then reads the address, each step relying on the one before. A failing
 * step stores its reason through fail() and ends the start with false.
 */
#include "PrivateSessionBus.h"

#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

// Applies twice in start(), to the launch and then to the address, so a call can block for about
// 20 s.
constexpr int startTimeoutMs = 10000;

// No service files: nothing is activated on demand.
const char busConfiguration[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

PrivateSessionBus::PrivateSessionBus() = default;

PrivateSessionBus::~PrivateSessionBus()
{
    // Members are destroyed after this body, so m_dir, which holds the socket folder and the log,
    // outlives the stop.
    ChildProcess::stop(m_bus);
}

bool PrivateSessionBus::fail(const QString &reason)
{
    m_failure = reason;
    return false;
}

bool PrivateSessionBus::start()
{
    if (isRunning())
        return true;
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        return fail(QStringLiteral("dbus-daemon is not installed (Debian package dbus)"));

    const QString socketDir = m_dir.filePath(QStringLiteral("bus"));
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QDir().mkpath(socketDir);
    QFile config(configPath);
    // The path is escaped because it lands inside XML, where a "&" or "<" would break the
    // configuration.
    if (!config.open(QIODevice::WriteOnly)
        || config.write(QString::fromUtf8(busConfiguration).arg(socketDir.toHtmlEscaped()).toUtf8()) < 0)
        return fail(QStringLiteral("cannot write the bus configuration"));
    // Closing flushes the buffered text to disk before the daemon reads it.
    config.close();

    ChildProcess::dieWithTest(m_bus);
    m_bus.setStandardErrorFile(m_dir.filePath(QStringLiteral("bus.log")));
    // Without forking, m_bus stays the daemon itself, so its state and the stop apply to it. The
    // address goes to descriptor 1, the output read below.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(startTimeoutMs))
        return fail(QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString());

    QByteArray address;
    const QDeadlineTimer deadline(startTimeoutMs);
    // Output can arrive in pieces, so they are joined until a line end shows the address is
    // complete; a daemon that exits ends the wait early.
    while (!address.contains('\n') && !deadline.hasExpired() && m_bus.state() == QProcess::Running) {
        m_bus.waitForReadyRead(int(deadline.remainingTime()));
        address += m_bus.readAllStandardOutput();
    }
    address = address.trimmed();
    if (address.isEmpty())
        return fail(QStringLiteral("dbus-daemon printed no address"));
    m_address = QString::fromUtf8(address);
    return true;
}
