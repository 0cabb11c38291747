/*
 * Keeps a pending prompt and a snooze end under two separate keys of the user defaults. Storing
 * checks the snooze first, while consuming ignores it and removes the prompt before decoding.
 * Defaults and clock are resolved on each call, so the shared store holds no state of its own
 * between calls.
 */
#include "support/FounderChatPromptStore.h"

#include "core/AppLog.h"
#include "platform/UserDefaults.h"

#include <QVariant>

FounderChatPromptStore &FounderChatPromptStore::shared()
{
    static FounderChatPromptStore store;
    return store;
}

FounderChatPromptStore::FounderChatPromptStore(UserDefaults *defaults, Clock clock)
    : m_defaults(defaults)
    , m_clock(std::move(clock))
{
}

UserDefaults &FounderChatPromptStore::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

QDateTime FounderChatPromptStore::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

void FounderChatPromptStore::snoozeFounderPrompt()
{
    // A snooze at 10:00 UTC ends at 10:00 UTC the next day (86400 seconds). Snoozing again
    // overwrites that end, counting from the new moment, and does not add to it.
    defaults().setValue(snoozeUntilKey, now().addSecs(snoozeSeconds).toUTC());
}

void FounderChatPromptStore::clearFounderPromptSnooze()
{
    defaults().remove(snoozeUntilKey);
}

bool FounderChatPromptStore::isFounderPromptSnoozed() const
{
    const QVariant stored = defaults().value(snoozeUntilKey);
    // A value of another type (a string, a number) never counts: only a date object written here does.
    if (stored.typeId() != QMetaType::QDateTime)
        return false;
    const QDateTime until = stored.toDateTime();
    // At the very second of the stored end the snooze is already over. A past date may stay under
    // the key, as it counts as no snooze.
    return until.isValid() && until > now();
}

void FounderChatPromptStore::storePendingFounderPrompt(const FounderChatPromptRequest &request)
{
    if (isFounderPromptSnoozed())
        return;
    const QByteArray json = request.toJson();
    // Returning here leaves an older pending prompt in place, because nothing has been written
    // yet.
    if (json.isEmpty()) {
        AppLog::info(QStringLiteral("⚠️ [founder] failed to encode pending prompt"));
        return;
    }
    defaults().setValue(pendingPromptKey, json);
    AppLog::info(QStringLiteral("🔔 [founder] stored pending prompt source=%1").arg(request.source));
}

std::optional<FounderChatPromptRequest> FounderChatPromptStore::consumePendingFounderPrompt()
{
    UserDefaults &store = defaults();
    // Having no prompt is the ordinary case and returns without a log line; the message below is
    // kept for a stored value that cannot be read.
    if (!store.contains(pendingPromptKey))
        return std::nullopt;
    const QVariant stored = store.value(pendingPromptKey);
    // Removed before reading: a prompt is handed out at most once, and one that cannot be read is gone.
    store.remove(pendingPromptKey);
    const std::optional<FounderChatPromptRequest> request = stored.typeId() == QMetaType::QByteArray
        ? FounderChatPromptRequest::fromJson(stored.toByteArray())
        : std::nullopt;
    if (!request) {
        AppLog::info(QStringLiteral("⚠️ [founder] failed to decode pending prompt"));
        return std::nullopt;
    }
    AppLog::info(QStringLiteral("🔔 [founder] consumed pending prompt source=%1").arg(request->source));
    return request;
}
