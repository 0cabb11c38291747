/*
 * Carries one prompt from its showing to its answer. present() stores the request, and the answers
 * read their source, message and messenger switches from it, so it has to run before them. An
 * answer changes the snooze in the store, tracks one event and ends with dismissRequested; only
 * chatNow() also goes through the hand-off.
 */
#include "support/FounderChatPromptModel.h"

#include "support/FounderChatHandOff.h"
#include "support/FounderChatPromptStore.h"
#include "telemetry/TelemetryManager.h"

#include <QVariantMap>

FounderChatPromptModel::FounderChatPromptModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(dependencies)
{
}

void FounderChatPromptModel::present(const FounderChatPromptRequest &request)
{
    m_request = request;
    // Emitted after the assignment, because bindings read the properties again on this signal.
    emit requestChanged();
    m_deps.telemetry.track(AnalyticsEvent::FounderChatPromptShown, {{QStringLiteral("source"), m_request.source}});
}

void FounderChatPromptModel::chatNow()
{
    store().clearFounderPromptSnooze();
    const FounderChatChannel channel =
        handOff().openFounderChat(contactMessage(), disableWhatsApp(), disableTelegram(), m_request.source);
    // Comes after the hand-off, since the channel is known only once that returns.
    recordAction(QStringLiteral("chat_now"), founderChatChannelWord(channel));
    emit dismissRequested();
}

void FounderChatPromptModel::remindLater()
{
    // The event goes first: it is about the answer, whatever the snooze then does.
    recordAction(QStringLiteral("remind_later"));
    store().snoozeFounderPrompt();
    emit dismissRequested();
}

void FounderChatPromptModel::noThanks()
{
    recordAction(QStringLiteral("no_thanks"));
    store().clearFounderPromptSnooze();
    emit dismissRequested();
}

void FounderChatPromptModel::recordAction(const QString &action, const std::optional<QString> &channel)
{
    QVariantMap properties{{QStringLiteral("source"), m_request.source}, {QStringLiteral("action"), action}};
    if (channel)
        properties.insert(QStringLiteral("channel"), *channel);
    m_deps.telemetry.track(AnalyticsEvent::FounderChatPromptAction, properties);
}

FounderChatHandOff &FounderChatPromptModel::handOff() const
{
    // Looked up on each call when none was injected, so a hand-off installed later is still used.
    return m_deps.handOff ? *m_deps.handOff : FounderChatHandOff::current();
}

FounderChatPromptStore &FounderChatPromptModel::store() const
{
    return m_deps.store ? *m_deps.store : FounderChatPromptStore::shared();
}
