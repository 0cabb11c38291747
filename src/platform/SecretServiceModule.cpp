#include "platform/SecretServiceModule.h"

#include "core/AppLog.h"
#include "platform/PrivateModule.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <atomic>
#include <mutex>

namespace {

using LogFunction = void (*)(const QString &line);
using Connect = SecretStore *(*)(qint64 timeoutMs, qint64 callTimeoutMs, LogFunction log);
using DismissPrompts = void (*)();

const QString secretsName = QStringLiteral("org.freedesktop.secrets");

std::mutex openGuard;
// Kept for the process once found, as the module is: stores it made may outlive any caller.
Connect connectToService = nullptr;
std::atomic<DismissPrompts> dismissAll = nullptr;

// Whether a Secret Service is registered on the session bus, or is one the bus can start. Asked on a
// connection of its own, made afresh from the environment as it is now, and closed at once.
bool secretServiceMayAnswer(std::chrono::milliseconds timeout)
{
    static std::atomic<int> probes = 0;
    const QString name = QStringLiteral("kestrel9-secret-service-probe-%1").arg(++probes);
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    bool mayAnswer = false;
    {
        const QDBusConnection bus = address.isEmpty()
                                        ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                        : QDBusConnection::connectToBus(QString::fromUtf8(address), name);
        if (bus.isConnected()) {
            const auto ask = [&](const QString &method, const QVariantList &arguments) {
                QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                                   QStringLiteral("/org/freedesktop/DBus"),
                                                                   QStringLiteral("org.freedesktop.DBus"), method);
                call.setArguments(arguments);
                const QDBusMessage reply = bus.call(call, QDBus::Block, int(timeout.count()));
                return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                           ? reply.arguments().constFirst()
                           : QVariant();
            };
            mayAnswer = ask(QStringLiteral("NameHasOwner"), {secretsName}).toBool()
                        || ask(QStringLiteral("ListActivatableNames"), {}).toStringList().contains(secretsName);
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return mayAnswer;
}

// The module's connect function; none when it cannot be opened, with the reason in `error`.
Connect openModule(QString *error)
{
    const std::lock_guard lock(openGuard);
    if (connectToService)
        return connectToService;
    void *entries[2] = {};
    if (!PrivateModule::open(SecretServiceModule::path(), {"k9_connect_secret_service", "k9_dismiss_secret_prompts"},
                             entries, error))
        return nullptr;
    connectToService = reinterpret_cast<Connect>(entries[0]);
    dismissAll = reinterpret_cast<DismissPrompts>(entries[1]);
    return connectToService;
}

} // namespace

QString SecretServiceModule::path()
{
    return PrivateModule::path(QStringLiteral(K9_SECRET_SERVICE_MODULE_NAME));
}

std::shared_ptr<SecretStore> SecretServiceModule::connect(std::chrono::milliseconds timeout,
                                                          std::chrono::milliseconds callTimeout)
{
    if (!secretServiceMayAnswer(timeout))
        return nullptr;
    QString error;
    const Connect connectTo = openModule(&error);
    if (!connectTo) {
        AppLog::info(QStringLiteral("🔐 Secret Service client unavailable: ") + error);
        return nullptr;
    }
    return std::shared_ptr<SecretStore>(connectTo(timeout.count(), callTimeout.count(), &AppLog::info));
}

void SecretServiceModule::dismissPrompts()
{
    if (const DismissPrompts dismiss = dismissAll.load())
        dismiss();
}
