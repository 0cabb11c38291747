#include "PrivateSecretService.h"

#include "ChildProcess.h"

#include "platform/SecretServiceModule.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace {

constexpr int startTimeoutMs = 10000;

} // namespace

PrivateSecretService::PrivateSecretService() = default;

PrivateSecretService::~PrivateSecretService()
{
    // The Secret Service first: it is a client of the bus, which its own destructor stops.
    ChildProcess::stop(m_keyring);
}

bool PrivateSecretService::fail(const QString &reason)
{
    m_failure = reason;
    return false;
}

void PrivateSecretService::stopSecretService()
{
    ChildProcess::stop(m_keyring);
}

bool PrivateSecretService::startBus()
{
    if (m_bus.isRunning())
        return true;
    if (!m_bus.start())
        return fail(m_bus.failureReason());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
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

    ChildProcess::dieWithTest(m_keyring);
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
        if (SecretServiceModule::connect(std::chrono::milliseconds(1000)))
            return true;
        QThread::msleep(50);
    }
    QFile log(m_dir.filePath(QStringLiteral("keyring.log")));
    log.open(QIODevice::ReadOnly);
    return fail(QStringLiteral("gnome-keyring-daemon did not answer on the private bus: ")
                + QString::fromUtf8(log.readAll()).trimmed());
}
