#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A desktop notification server (org.freedesktop.Notifications) on a bus the test started: it keeps
// every notification it is sent and lets the test click them. It uses a connection of its own, so
// the client under test talks to it over the bus as it would to a real server.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Received {
        uint id = 0;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    // Connects to the bus at `busAddress`; register() then takes the service name.
    explicit FakeNotificationServer(const QString &busAddress,
                                    QStringList capabilities = {QStringLiteral("body"), QStringLiteral("actions")});
    ~FakeNotificationServer() override;

    bool registerService();
    QString failureReason() const { return m_failure; }

    // A click: the server tells every client that action `key` of notification `id` was invoked.
    void invokeAction(uint id, const QString &key = QStringLiteral("default"));
    void close(uint id, uint reason = 2);

    QList<Received> received;

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

signals:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    QString m_connectionName;
    QDBusConnection m_connection;
    QStringList m_capabilities;
    QString m_failure;
    uint m_nextId = 41;
};
