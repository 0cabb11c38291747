#include "platform/DesktopNotifications.h"

#include "core/AppLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

namespace {

// Signals arrive for every application's notifications; only ids this object was given count.
const char actionInvokedSignal[] = "ActionInvoked";
const char notificationClosedSignal[] = "NotificationClosed";

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, const QString &desktopEntry, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_desktopEntry(desktopEntry)
{
    // Without a bus nothing is ever shown; show() then logs why at each attempt.
    m_bus.connect(serviceName, objectPath, interfaceName, QString::fromLatin1(actionInvokedSignal), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(serviceName, objectPath, interfaceName, QString::fromLatin1(notificationClosedSignal), this,
                  SLOT(notificationClosed(uint, uint)));
}

void DesktopNotifications::show(const Notification &notification)
{
    m_waiting.append(notification);
    if (m_capabilities)
        sendWaiting();
    else if (!m_askingCapabilities)
        askCapabilities();
}

void DesktopNotifications::askCapabilities()
{
    m_askingCapabilities = true;
    const QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                             QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        m_askingCapabilities = false;
        const QDBusPendingReply<QStringList> reply = *finished;
        if (reply.isError()) {
            // The server may start later (activation, a new login session): ask again next time.
            AppLog::info(QStringLiteral("⚠️ [push] desktop notifications unavailable: %1 (%2 dropped)")
                             .arg(reply.error().name())
                             .arg(m_waiting.size()));
            m_waiting.clear();
            return;
        }
        m_capabilities = reply.value();
        sendWaiting();
    });
}

void DesktopNotifications::sendWaiting()
{
    const QList<Notification> waiting = std::exchange(m_waiting, {});
    for (const Notification &notification : waiting)
        send(notification);
}

void DesktopNotifications::send(const Notification &notification)
{
    // A server with "body-markup" reads the body as a subset of HTML: text from outside (a chat
    // message) must show as typed, never as links or remote images.
    const bool markup = m_capabilities->contains(QStringLiteral("body-markup"));
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Notify"));
    call << QStringLiteral("kestrel9") << uint(0) << QString() << notification.title
         << (markup ? notification.body.toHtmlEscaped() : notification.body)
         << QStringList{defaultActionKey, QStringLiteral("Open")}
         << QVariantMap{{QStringLiteral("desktop-entry"), m_desktopEntry}} << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notification](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        if (reply.isError()) {
            AppLog::info(QStringLiteral("⚠️ [push] desktop notification failed: %1").arg(reply.error().name()));
            return;
        }
        remember(reply.value(), notification);
    });
}

void DesktopNotifications::remember(uint id, const Notification &notification)
{
    if (!m_shown.contains(id))
        m_shownOrder.append(id);
    m_shown.insert(id, notification);
    while (m_shownOrder.size() > rememberedLimit)
        m_shown.remove(m_shownOrder.takeFirst());
}

void DesktopNotifications::actionInvoked(uint id, const QString &actionKey)
{
    const auto found = m_shown.constFind(id);
    if (found == m_shown.constEnd())
        return;
    // A copy: a receiver may show another notification, which can drop this one from the table.
    const Notification notification = *found;
    emit activated(actionKey, notification);
}

void DesktopNotifications::notificationClosed(uint id, uint)
{
    if (m_shown.remove(id) > 0)
        m_shownOrder.removeOne(id);
}
