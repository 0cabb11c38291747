/*
 * Opens the founder chat or the Telegram community for a given source and reports to telemetry.
 * Both chat methods use the same hand-off, but only chatNow tracks an event here and returns the
 * channel taken, as a word.
 */
#include "support/FounderChat.h"

#include "platform/Workspace.h"
#include "support/FounderChatHandOff.h"
#include "support/TelegramCommunity.h"
#include "telemetry/TelemetryManager.h"

namespace {

TelemetryManager *telemetryOverride = nullptr;

TelemetryManager &telemetry()
{
    // Looked up on each call, so an override takes effect at once and the shared manager is not
    // touched while one is set.
    return telemetryOverride ? *telemetryOverride : TelemetryManager::shared();
}

} // namespace

FounderChat::FounderChat(QObject *parent)
    : QObject(parent)
{
}

void FounderChat::openFounderChat(const QString &source)
{
    FounderChatHandOff::current().openFounderChat(std::nullopt, false, false, source);
}

QString FounderChat::chatNow(const QString &source)
{
    // The event names the way the hand-off took, so it always follows it.
    const FounderChatChannel channel = FounderChatHandOff::current().openFounderChat(std::nullopt, false, false, source);
    const QString word = founderChatChannelWord(channel);
    telemetry().track(AnalyticsEvent::FounderChatPromptAction, {{QStringLiteral("source"), source},
                                                               {QStringLiteral("action"), QStringLiteral("chat_now")},
                                                               {QStringLiteral("channel"), word}});
    return word;
}

void FounderChat::openTelegramCommunity(const QString &source)
{
    // Tracked before opening, so the event does not depend on whether the address opens.
    telemetry().track(AnalyticsEvent::TelegramCommunityOpened, {{QStringLiteral("source"), source}});
    TelegramCommunity::open(Workspace::current(), TelegramCommunity::Addresses::fromBuild());
}

void FounderChat::overrideTelemetryForTesting(TelemetryManager *telemetry)
{
    // Not owned: the caller keeps it alive while set, and null restores the shared manager.
    telemetryOverride = telemetry;
}
