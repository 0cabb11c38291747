#include "PrivateSecretService.h"

#include "platform/LibsecretSecretStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int startTimeoutMs = 10000;

// No service files: nothing is activated on demand, so the only Secret Service is the one started here.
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

PrivateSecretService::PrivateSecretService() = default;

PrivateSecretService::~PrivateSecretService()
{
    // The Secret Service first: it is a client of the bus.
    stop(m_keyring);
    stop(m_bus);
}

bool PrivateSecretService::fail(const QString &reason)
{
    m_failure = reason;
    return false;
}

void PrivateSecretService::configure(QProcess &process)
{
    // Children die with the test process even when it is killed, so none outlives a failed run.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

void PrivateSecretService::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

void PrivateSecretService::stopSecretService()
{
    stop(m_keyring);
}

bool PrivateSecretService::startBus()
{
    if (m_bus.state() == QProcess::Running)
        return true;
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        return fail(QStringLiteral("dbus-daemon is not installed (Debian package dbus)"));

    const QString socketDir = m_dir.filePath(QStringLiteral("bus"));
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QDir().mkpath(socketDir);
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)
        || config.write(QString::fromUtf8(busConfiguration).arg(socketDir.toHtmlEscaped()).toUtf8()) < 0)
        return fail(QStringLiteral("cannot write the bus configuration"));
    config.close();

    configure(m_bus);
    m_bus.setStandardErrorFile(m_dir.filePath(QStringLiteral("bus.log")));
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(startTimeoutMs))
        return fail(QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString());

    QByteArray address;
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!address.contains('\n') && !deadline.hasExpired() && m_bus.state() == QProcess::Running) {
        m_bus.waitForReadyRead(int(deadline.remainingTime()));
        address += m_bus.readAllStandardOutput();
    }
    address = address.trimmed();
    if (address.isEmpty())
        return fail(QStringLiteral("dbus-daemon printed no address"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    return true;
}

bool PrivateSecretService::start()
{
    if (m_keyring.state() == QProcess::Running)
        return true;
    if (!startBus())
        return false;
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        return fail(QStringLiteral("gnome-keyring-daemon is not installed (Debian package gnome-keyring)"));

    // Its control socket goes under the runtime folder; a folder of our own keeps parallel tests apart.
    const QString runtimeDir = m_dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtimeDir);
    QFile::setPermissions(runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);

    configure(m_keyring);
    m_keyring.setProcessEnvironment(environment);
    m_keyring.setStandardOutputFile(QProcess::nullDevice());
    m_keyring.setStandardErrorFile(m_dir.filePath(QStringLiteral("keyring.log")));
    // With --unlock it reads the login keyring's password from its input and creates the keyring.
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_keyring.waitForStarted(startTimeoutMs))
        return fail(QStringLiteral("gnome-keyring-daemon did not start: ") + m_keyring.errorString());
    // No event loop runs here, so the password is pushed out before the input is closed.
    m_keyring.write("k9-test-keyring");
    m_keyring.waitForBytesWritten(startTimeoutMs);
    m_keyring.closeWriteChannel();

    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired() && m_keyring.state() == QProcess::Running) {
        if (LibsecretSecretStore::connect(std::chrono::milliseconds(1000)))
            return true;
        QThread::msleep(50);
    }
    QFile log(m_dir.filePath(QStringLiteral("keyring.log")));
    log.open(QIODevice::ReadOnly);
    return fail(QStringLiteral("gnome-keyring-daemon did not answer on the private bus: ")
                + QString::fromUtf8(log.readAll()).trimmed());
}
