/*
 * Runs a Python Secret Service as a child process on a private bus and steers it over D-Bus.
 * start() brings up the bus, then the script, then a named connection; the steering methods go
 * through call(), which uses that connection, so start() must come first. A failed start leaves
 * its reason in m_failure, whereas a failed steering call ends the test process.
 */
#include "SecretServiceStandIn.h"

#include "ChildProcess.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QUuid>

namespace {

// Applies separately to the launch, to the wait for "ready" and to each control call.
constexpr int startTimeoutMs = 15000;
const QString service = QStringLiteral("org.freedesktop.secrets");
const QString controlPath = QStringLiteral("/org/kestrel9/SecretServiceStandIn");
const QString controlInterface = QStringLiteral("org.kestrel9.SecretServiceStandIn");
// Debian's interpreter, which python3-dbus and python3-gi belong to.
const QString python = QStringLiteral("/usr/bin/python3");

} // namespace

SecretServiceStandIn::SecretServiceStandIn()
    : m_connectionName(QStringLiteral("standin-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

SecretServiceStandIn::~SecretServiceStandIn()
{
    ChildProcess::stop(m_process);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// Returns false so that start() can record the reason and give up in one statement.
bool SecretServiceStandIn::fail(const QString &reason)
{
    m_failure = reason;
    return false;
}

bool SecretServiceStandIn::start()
{
    if (m_process.state() == QProcess::Running)
        return true;
    if (!m_bus.start())
        return fail(m_bus.failureReason());
    const QString script = QStringLiteral(K9_FAKES_SOURCE_DIR "/secret_service_standin.py");
    if (!QFileInfo(python).isExecutable())
        return fail(QStringLiteral("no ") + python);
    // Must precede the launch: the child inherits this process's environment and finds the private
    // bus through it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());

    ChildProcess::dieWithTest(m_process);
    // Keeps error output apart from the text searched for "ready", so it can be quoted when the
    // start fails.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(python, {script});
    if (!m_process.waitForStarted(startTimeoutMs))
        return fail(QStringLiteral("the stand-in did not start: ") + m_process.errorString());
    // It prints "ready" once it owns its name on the bus.
    QByteArray output;
    const QDeadlineTimer deadline(startTimeoutMs);
    // The output is accumulated because one read may bring only part of the word. A child that
    // exits ends the loop early, so its failure is reported without using up the 15 seconds.
    while (!output.contains("ready") && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(int(deadline.remainingTime()));
        output += m_process.readAllStandardOutput();
    }
    if (!output.contains("ready"))
        return fail(QStringLiteral("the stand-in did not come up: ") + QString::fromUtf8(m_process.readAllStandardError()));
    QDBusConnection::connectToBus(m_bus.address(), m_connectionName);
    return true;
}

QVariant SecretServiceStandIn::call(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, controlPath, controlInterface, method);
    message.setArguments(arguments);
    // Blocks without running the event loop, so the test's own queued events wait until the reply
    // arrives.
    const QDBusMessage reply = QDBusConnection(m_connectionName).call(message, QDBus::Block, startTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qFatal("SecretServiceStandIn: %s failed: %s", qPrintable(method), qPrintable(reply.errorMessage()));
    // A reply without arguments gives an invalid QVariant, which the callers with no result
    // ignore.
    return reply.arguments().value(0);
}

void SecretServiceStandIn::hold(const QString &method)
{
    call(QStringLiteral("Hold"), {method});
}

void SecretServiceStandIn::release(const QString &method)
{
    call(QStringLiteral("Release"), {method});
}

int SecretServiceStandIn::heldCalls(const QString &method)
{
    return call(QStringLiteral("HeldCalls"), {method}).toInt();
}

void SecretServiceStandIn::setPromptAnswer(PromptAnswer answer)
{
    const QString word = answer == PromptAnswer::Complete  ? QStringLiteral("complete")
                         : answer == PromptAnswer::Dismiss ? QStringLiteral("dismiss")
                                                           : QStringLiteral("hold");
    call(QStringLiteral("SetPromptAnswer"), {word});
}

int SecretServiceStandIn::openPrompts()
{
    return call(QStringLiteral("OpenPrompts")).toInt();
}

int SecretServiceStandIn::promptsShown()
{
    return call(QStringLiteral("PromptsShown")).toInt();
}

void SecretServiceStandIn::finishPrompts(bool dismissed)
{
    call(QStringLiteral("FinishPrompts"), {dismissed});
}

void SecretServiceStandIn::setLocked(bool locked)
{
    call(QStringLiteral("SetLocked"), {locked});
}

void SecretServiceStandIn::removeCollection()
{
    call(QStringLiteral("RemoveCollection"));
}

int SecretServiceStandIn::itemCount()
{
    return call(QStringLiteral("ItemCount")).toInt();
}
