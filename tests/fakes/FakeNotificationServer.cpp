/*
 * Puts a notification service on a bus through a connection of its own, records what clients send
 * it and lets a test play the user's part. The constructor only opens the connection;
 * registerService() reports whether that worked and makes the object reachable. From then on
 * client calls arrive in the slots, and the signals emitted here go out on the bus.
 */
#include "FakeNotificationServer.h"

#include <QDBusError>

#include <atomic>

namespace {

QString nextConnectionName()
{
    // connectToBus() hands back an existing connection when the name is already in use, so each
    // server needs its own; the first gets suffix 1.
    static std::atomic<int> counter{0};
    return QStringLiteral("k9-fake-notification-server-%1").arg(++counter);
}

} // namespace

FakeNotificationServer::FakeNotificationServer(const QString &busAddress, QStringList capabilities)
    : m_connectionName(nextConnectionName())
    , m_connection(QDBusConnection::connectToBus(busAddress, m_connectionName))
    , m_capabilities(std::move(capabilities))
{
}

FakeNotificationServer::~FakeNotificationServer()
{
    m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    m_connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    // m_connection still holds a reference here, so the connection closes only when that member is
    // destroyed.
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool FakeNotificationServer::registerService()
{
    if (!m_connection.isConnected()) {
        m_failure = QStringLiteral("not connected: ") + m_connection.lastError().message();
        return false;
    }
    // The object comes before the name: a client that waits for the name may call at once and must
    // find the object there.
    if (!m_connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)) {
        m_failure = QStringLiteral("object not registered: ") + m_connection.lastError().message();
        return false;
    }
    if (!m_connection.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        m_failure = QStringLiteral("name not taken: ") + m_connection.lastError().message();
        return false;
    }
    return true;
}

void FakeNotificationServer::invokeAction(uint id, const QString &key)
{
    emit ActionInvoked(id, key);
}

void FakeNotificationServer::close(uint id, uint reason)
{
    emit NotificationClosed(id, reason);
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return m_capabilities;
}

uint FakeNotificationServer::Notify(const QString &appName, uint replacesId, const QString &, const QString &summary,
                                    const QString &body, const QStringList &actions, const QVariantMap &hints, int)
{
    // A non-zero replacesId is reused unchecked. The first new notification gets 41, an update of
    // 41 returns 41 again, and the next new one gets 42; received then holds three entries.
    const uint id = replacesId != 0 ? replacesId : m_nextId++;
    received.append({id, appName, summary, body, actions, hints});
    return id;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    // The id is not looked up and its entry stays in received, so tests can still inspect closed
    // notifications.
    close(id, 3);
}

QString FakeNotificationServer::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    // On the bus the reply carries the return value first, then these reference parameters in
    // declaration order.
    vendor = QStringLiteral("kestrel9 tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notification-server");
}
