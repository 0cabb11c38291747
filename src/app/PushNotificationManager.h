#pragma once

#include "app/PushOpenSource.h"
#include "platform/DesktopNotifications.h"
#include "support/FounderChatPromptRequest.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class FounderChatPromptStore;
class NotificationCenter;
class TelemetryManager;
class UserDefaults;

// The process's receiver of pushes and of clicks on notifications. Linux has no push service that
// gives the device a token or wakes the application, so a push bridge (none yet) would call
// storeDeviceToken and handleSilentPush; notifications go to the desktop's notification server and
// a click on one comes back to handleNotificationResponse. It stores the device token, answers alive
// checks, wakes the session for a silent push, opens the room of a clicked notification, remembers
// that the app was opened through a push, and turns a founder prompt push into the pending prompt.
// Notification titles and bodies can carry chat text: they are logged as lengths, never as text.
// Main thread only.
class PushNotificationManager : public QObject
{
    Q_OBJECT

public:
    // Runs on the main thread: connect if needed, wait for one sync frame; true when connected.
    using BackgroundWakeHandler = std::function<QCoro::Task<bool>()>;
    using OpenRoomHandler = std::function<void(const QString &roomId)>;

    static inline const QString founderChatPromptRequestedNotification = QStringLiteral(
        "kestrel9.FounderChatPromptRequested");
    static inline const QString apnsEnvironmentKey = QStringLiteral("APNSEnvironment");

    // What the manager works with; null picks the process's shared instance (the standard defaults
    // of the moment, so they follow a test's home). None is owned; each must outlive the manager.
    struct Dependencies {
        TelemetryManager *telemetry = nullptr;
        NotificationCenter *notifications = nullptr;
        FounderChatPromptStore *founderPrompts = nullptr;
        UserDefaults *defaults = nullptr;
        // The desktop's notification server; null: one over the session bus, made at first use.
        DesktopNotifications *desktop = nullptr;
    };

    // Made at first use and never released.
    static PushNotificationManager &shared();

    explicit PushNotificationManager(Dependencies dependencies, QObject *parent = nullptr);
    ~PushNotificationManager() override;

    // The user-defaults key of the device token, which the session reads to register its pusher.
    static QString tokenDefaultsKey();

    // Each replaces the handler set before.
    void setBackgroundWakeHandler(BackgroundWakeHandler handler) { m_backgroundWakeHandler = std::move(handler); }
    void setOpenRoomHandler(OpenRoomHandler handler) { m_openRoomHandler = std::move(handler); }
    const BackgroundWakeHandler &backgroundWakeHandler() const { return m_backgroundWakeHandler; }
    const OpenRoomHandler &openRoomHandler() const { return m_openRoomHandler; }

    // Stores the token as lower-case hex and announces it ("kestrel9.PushDeviceTokenDidChange"),
    // also when it did not change; a new or changed token is also reported to analytics.
    void storeDeviceToken(const QByteArray &token);

    // A push that reached the application: an alive check is answered (true), a silent push wakes
    // the session (the handler's answer), anything else gives false.
    QCoro::Task<bool> handleSilentPush(QVariantMap userInfo);

    // Shows `notification` on the desktop; a founder prompt among them also becomes the pending prompt.
    void presentNotification(const DesktopNotifications::Notification &notification);

    // A click on a notification, whatever the action: remembered for "app_opened", the notification's
    // room opened, a founder prompt handled.
    void handleNotificationResponse(const QString &actionIdentifier,
                                    const DesktopNotifications::Notification &notification);

    // Stores the prompt and announces it ("kestrel9.FounderChatPromptRequested"), unless snoozed.
    void handleFounderPromptPush(const FounderChatPromptRequest &request, const std::optional<QString> &pushId);

    void markOpenedViaPush(const std::optional<QString> &pushId) { m_openSource.markOpenedViaPush(pushId); }
    PushOpenSource::OpenSource consumeOpenSource() { return m_openSource.consumeOpenSource(); }

    // The build's push environment ("APNSEnvironment"), "unknown" when it names none.
    static QString apnsEnvironment();

private:
    TelemetryManager &telemetry() const;
    NotificationCenter &notifications() const;
    FounderChatPromptStore &founderPrompts() const;
    UserDefaults &defaults() const;
    DesktopNotifications &desktop();
    void setPersonProperties(const QString &hexToken);

    Dependencies m_dependencies;
    PushOpenSource m_openSource;
    std::unique_ptr<DesktopNotifications> m_ownDesktop;
    BackgroundWakeHandler m_backgroundWakeHandler;
    OpenRoomHandler m_openRoomHandler;
};
