/*
 * Routes push events and notification clicks to storage, analytics, the session and the interface.
 * A device token is saved and announced, and a silent push is awaited through the wake handler. A
 * founder prompt, whether just shown or clicked, ends in handleFounderPromptPush, which either
 * suppresses it as snoozed or stores and announces it. Collaborators come from private accessors
 * that fall back to shared instances when no dependency was given. The wake and room handlers are
 * set from outside; while one is unset, its step is skipped.
 */
#include "app/PushNotificationManager.h"

#include "app/PushPayload.h"
#include "core/AppLog.h"
#include "core/BundleInfo.h"
#include "core/LogWords.h"
#include "core/WireConstants.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "session/PresenceReporter.h"
#include "support/FounderChatPromptStore.h"
#include "telemetry/TelemetryManager.h"

#include <QDBusConnection>

namespace {

const QString pushIdKey = QStringLiteral("push_id");
const QString typeKey = QStringLiteral("type");

// `properties` with "push_id" added when the push carried one.
QVariantMap withPushId(QVariantMap properties, const std::optional<QString> &pushId)
{
    if (pushId)
        properties.insert(pushIdKey, *pushId);
    return properties;
}

} // namespace

PushNotificationManager &PushNotificationManager::shared()
{
    // Never released: pushes and clicks can arrive until the process ends.
    static auto *instance = new PushNotificationManager(Dependencies{});
    return *instance;
}

PushNotificationManager::PushNotificationManager(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(dependencies)
    , m_openSource(dependencies.defaults)
{
    // An injected desktop is connected here and the manager's own one in desktop(). Both lead to
    // the same slot, so clicks take one path whichever is in use.
    if (m_dependencies.desktop)
        connect(m_dependencies.desktop, &DesktopNotifications::activated, this,
                &PushNotificationManager::handleNotificationResponse);
}

PushNotificationManager::~PushNotificationManager() = default;

QString PushNotificationManager::tokenDefaultsKey()
{
    // Borrowed from PresenceReporter so that the writer and the reader of the token cannot drift
    // apart on the key.
    return PresenceReporter::pushDeviceTokenKey;
}

TelemetryManager &PushNotificationManager::telemetry() const
{
    return m_dependencies.telemetry ? *m_dependencies.telemetry : TelemetryManager::shared();
}

NotificationCenter &PushNotificationManager::notifications() const
{
    return m_dependencies.notifications ? *m_dependencies.notifications : NotificationCenter::defaultCenter();
}

FounderChatPromptStore &PushNotificationManager::founderPrompts() const
{
    return m_dependencies.founderPrompts ? *m_dependencies.founderPrompts : FounderChatPromptStore::shared();
}

UserDefaults &PushNotificationManager::defaults() const
{
    return m_dependencies.defaults ? *m_dependencies.defaults : UserDefaults::standard();
}

DesktopNotifications &PushNotificationManager::desktop()
{
    if (m_dependencies.desktop)
        return *m_dependencies.desktop;
    // Creation and connection happen together and once. Connecting on each call would make a
    // single click run the handler several times.
    if (!m_ownDesktop) {
        // Made only when a notification is first shown, so a process that shows none never
        // talks to the session bus for it.
        m_ownDesktop = std::make_unique<DesktopNotifications>(QDBusConnection::sessionBus());
        connect(m_ownDesktop.get(), &DesktopNotifications::activated, this,
                &PushNotificationManager::handleNotificationResponse);
    }
    return *m_ownDesktop;
}

QString PushNotificationManager::apnsEnvironment()
{
    return BundleInfo::string(apnsEnvironmentKey).value_or(QStringLiteral("unknown"));
}

void PushNotificationManager::storeDeviceToken(const QByteArray &token)
{
    // Two hex digits per byte: the bytes 0x0A 0xFF become "0aff".
    const QString hexToken = QString::fromLatin1(token.toHex());
    UserDefaults &store = defaults();
    // Must be read before the new value is written, or the comparison below would always find the
    // token unchanged.
    const std::optional<QString> previous = store.string(tokenDefaultsKey());
    store.setValue(tokenDefaultsKey(), hexToken);
    AppLog::info(QStringLiteral("🔔 [push] stored remote notification token len=%1 prefix=%2")
                     .arg(hexToken.size())
                     .arg(hexToken.left(12)));

    // Covers a first token and a replaced one. "is_first" tells them apart: true when nothing was
    // stored, false when another token was.
    if (!previous || *previous != hexToken) {
        setPersonProperties(hexToken);
        telemetry().track(AnalyticsEvent::ApnsTokenRegistered,
                          {{QStringLiteral("apns_device_token"), hexToken},
                           {QStringLiteral("token_len"), int(hexToken.size())},
                           {QStringLiteral("is_first"), !previous.has_value()},
                           {QStringLiteral("apns_env"), apnsEnvironment()}});
    }
    // Also for an unchanged token: the session registers its pusher again, which is harmless.
    notifications().post(PresenceReporter::pushDeviceTokenDidChangeNotification);
}

void PushNotificationManager::setPersonProperties(const QString &hexToken)
{
    TelemetryManager &analytics = telemetry();
    // This path bypasses TelemetryManager::track and goes to the client itself, so it checks for
    // itself that analytics has started and collection is allowed.
    if (!analytics.analyticsStarted() || !TelemetryManager::isCollectionEnabled())
        return;
    // Person properties go straight to the client: no base properties, no breadcrumb.
    const QVariantMap person{{QStringLiteral("apns_device_token"), hexToken},
                             {QStringLiteral("apns_env"), apnsEnvironment()},
                             {QStringLiteral("platform"), clientPlatform}};
    analytics.analyticsClient().capture(QStringLiteral("$set"), {{QStringLiteral("$set"), person}});
}

// The payload is taken by value: a coroutine parameter held by reference could dangle once the
// task suspends.
QCoro::Task<bool> PushNotificationManager::handleSilentPush(QVariantMap userInfo)
{
    AppLog::info(PushPayload::receivedLogLine(userInfo));
    // Tested before the silent-push check, so an alive check that also carries "content-available"
    // is answered here and does not wake the session.
    if (PushPayload::text(userInfo, typeKey) == PushPayload::aliveCheckType) {
        AppLog::info(QStringLiteral("🔔 [push] alive-check ping → emitting alive event"));
        telemetry().track(AnalyticsEvent::Alive, {{QStringLiteral("platform"), clientPlatform}});
        co_return true;
    }
    if (!PushPayload::isSilentPush(userInfo))
        co_return false;
    // Stays false when no wake handler is set, so a silent push then reports that it was not
    // handled.
    bool handled = false;
    if (m_backgroundWakeHandler) {
        // A copy lives in this frame: the handler may be replaced while the wake is awaited.
        const BackgroundWakeHandler handler = m_backgroundWakeHandler;
        handled = co_await handler();
    }
    // After the await only locals are used. Code added here that reads members would have to allow
    // for a manager destroyed during the wait.
    AppLog::info(QStringLiteral("🔔 [push] silent push handler finished handled=%1").arg(word(handled)));
    co_return handled;
}

void PushNotificationManager::presentNotification(const DesktopNotifications::Notification &notification)
{
    const QVariantMap &userInfo = notification.userInfo;
    AppLog::info(QStringLiteral("🔔 [push] willPresent id=%1 title_len=%2 body_len=%3 keys=%4")
                     .arg(notification.identifier)
                     .arg(notification.title.size())
                     .arg(notification.body.size())
                     .arg(PushPayload::sortedKeys(userInfo)));
    // Shown also when the founder prompt turns out snoozed: only the modal is held back.
    desktop().show(notification);
    if (PushPayload::text(userInfo, typeKey) != PushPayload::founderPromptType)
        return;
    const std::optional<QString> pushId = PushPayload::text(userInfo, pushIdKey);
    // Display is tracked for founder prompts alone; other notifications have left the method by
    // now.
    telemetry().track(AnalyticsEvent::NotificationDisplayed,
                      withPushId({{QStringLiteral("type"), QStringLiteral("founder_prompt")}}, pushId));
    // "push" is the fallback source, used when the payload names none; a click falls back to
    // "push_tap" instead.
    handleFounderPromptPush(PushPayload::founderPromptRequest(userInfo, QStringLiteral("push")), pushId);
}

void PushNotificationManager::handleNotificationResponse(const QString &actionIdentifier,
                                                         const DesktopNotifications::Notification &notification)
{
    const QVariantMap &userInfo = notification.userInfo;
    AppLog::info(QStringLiteral("🔔 [push] didReceive action=%1 id=%2 keys=%3")
                     .arg(actionIdentifier, notification.identifier, PushPayload::sortedKeys(userInfo)));
    const std::optional<QString> pushId = PushPayload::text(userInfo, pushIdKey);
    // Recorded before the room or prompt is handled, and for a click on any kind of notification,
    // so an "app_opened" that follows from it can find the mark.
    markOpenedViaPush(pushId);
    telemetry().track(AnalyticsEvent::NotificationTapped,
                      withPushId({{QStringLiteral("type"), PushPayload::pushTypeWord(userInfo)}}, pushId));

    // Not exclusive with the founder prompt below: a payload with both a room and that type opens
    // the room first and then handles the prompt.
    if (const std::optional<QString> room = PushPayload::roomId(userInfo)) {
        AppLog::info(QStringLiteral("🔔 [push] tap → open room %1").arg(*room));
        if (m_openRoomHandler)
            m_openRoomHandler(*room);
    }
    // A prompt that was shown and is then clicked comes through handleFounderPromptPush a second
    // time, again subject to the snooze.
    if (PushPayload::text(userInfo, typeKey) == PushPayload::founderPromptType)
        handleFounderPromptPush(PushPayload::founderPromptRequest(userInfo, QStringLiteral("push_tap")), pushId);
}

void PushNotificationManager::handleFounderPromptPush(const FounderChatPromptRequest &request,
                                                      const std::optional<QString> &pushId)
{
    // Tracked ahead of the snooze check, so a suppressed prompt counts as received too.
    telemetry().track(AnalyticsEvent::FounderPushReceived,
                      withPushId({{QStringLiteral("platform"), clientPlatform}, {QStringLiteral("source"), request.source}},
                                 pushId));
    FounderChatPromptStore &store = founderPrompts();
    // While snoozed, nothing is stored or announced; the event is still tracked, marked
    // "suppressed", which keeps it distinct from a prompt that appeared.
    if (store.isFounderPromptSnoozed()) {
        AppLog::info(QStringLiteral("🔔 [push] founder_chat_prompt suppressed (snoozed) source=%1").arg(request.source));
        telemetry().track(AnalyticsEvent::FounderChatPromptShown,
                          {{QStringLiteral("source"), request.source}, {QStringLiteral("suppressed"), QStringLiteral("snoozed")}});
        return;
    }
    // The sender's title and body are shown to the user but only measured here.
    const auto measured = [](const char *name, const std::optional<QString> &text) {
        return text ? QStringLiteral("%1_len=%2").arg(QLatin1String(name)).arg(text->size())
                    : QStringLiteral("%1=<default>").arg(QLatin1String(name));
    };
    // Unset flags become false in a copy, so the stored request carries definite values and the
    // log line below can dereference both.
    FounderChatPromptRequest stored = request;
    stored.disableWhatsApp = request.disableWhatsApp.value_or(false);
    stored.disableTelegram = request.disableTelegram.value_or(false);
    AppLog::info(QStringLiteral("🔔 [push] founder_chat_prompt firing source=%1 %2 %3 disable_wa=%4 disable_tg=%5")
                     .arg(stored.source, measured("title", stored.modalTitle), measured("body", stored.modalBody),
                          word(*stored.disableWhatsApp), word(*stored.disableTelegram)));
    // Stored before the announcement, so a listener that looks up the pending prompt when notified
    // finds this one.
    store.storePendingFounderPrompt(stored);

    // The announcement carries the source and, when present, the title and body. The contact
    // message and the two flags are to be had from the stored request.
    QVariantMap userInfo{{QStringLiteral("source"), stored.source}};
    if (stored.modalTitle)
        userInfo.insert(QStringLiteral("modal_title"), *stored.modalTitle);
    if (stored.modalBody)
        userInfo.insert(QStringLiteral("modal_body"), *stored.modalBody);
    notifications().post(founderChatPromptRequestedNotification, {}, userInfo);
}
