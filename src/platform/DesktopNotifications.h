#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// Shows notifications on the user's desktop through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus) and reports clicks on the ones it showed.
// Every call is asynchronous, so a slow or absent notification server never blocks the main thread;
// a server that is not there costs one log line per attempt and nothing else. Main thread.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    struct Notification {
        QString identifier;
        QString title;
        // Plain text: escaped here when the server would read it as markup.
        QString body;
        // What the click hands back (the push payload: room, type, push id).
        QVariantMap userInfo;
    };

    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");
    // The action the server invokes when the notification itself is clicked.
    static inline const QString defaultActionKey = QStringLiteral("default");
    // Shown notifications remembered for their clicks; servers that never report a close cannot grow it past this.
    static constexpr int rememberedLimit = 64;

    // `desktopEntry` names the desktop file, so the server can show the application's name and icon.
    explicit DesktopNotifications(QDBusConnection bus, const QString &desktopEntry = QStringLiteral("kestrel9"),
                                  QObject *parent = nullptr);

    void show(const Notification &notification);

signals:
    // A click on (or another action of) a notification shown through this object.
    void activated(const QString &actionKey, const DesktopNotifications::Notification &notification);

private slots:
    void actionInvoked(uint id, const QString &actionKey);
    void notificationClosed(uint id, uint reason);

private:
    void askCapabilities();
    void sendWaiting();
    void send(const Notification &notification);
    void remember(uint id, const Notification &notification);

    QDBusConnection m_bus;
    QString m_desktopEntry;
    // Learnt once from the server: whether it reads bodies as markup.
    std::optional<QStringList> m_capabilities;
    bool m_askingCapabilities = false;
    QList<Notification> m_waiting;
    QHash<uint, Notification> m_shown;
    QList<uint> m_shownOrder;
};

Q_DECLARE_METATYPE(DesktopNotifications::Notification)
