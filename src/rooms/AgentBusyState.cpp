#include "rooms/AgentBusyState.h"

#include "protocol/InnerMessage.h"
#include "rooms/EventValues.h"
#include "rooms/MessageListModel.h"
#include "store/ChatMessage.h"

#include <QPointer>

#include <algorithm>

AgentBusyState::AgentBusyState(const MessageListModel &messages, QObject *parent)
    : QObject(parent)
    , m_messages(messages)
{ }

AgentBusyState::~AgentBusyState()
{
    cancelExpiry();
}

void AgentBusyState::applyStatus(const InnerMessage &message)
{
    if (message.from && message.from->role == SenderRole::App)
        return;
    const StatusBody *status = message.body.get<StatusBody>();
    if (!status || message.ts <= m_latestStatusTs)
        return;
    // Taken before the word is looked at: any newer status makes every older one stale. A stamp
    // far ahead of the local clock (the homeserver's clock stepped) is applied all the same, but
    // the order goes on from the local time: kept as it is, it would make every status after it
    // look older until a restart.
    const qint64 nowMs = m_clock.now().toMSecsSinceEpoch();
    const bool farAhead = message.ts - nowMs > futureStampTolerance.count();
    m_latestStatusTs = farAhead ? std::max(m_latestStatusTs, nowMs) : message.ts;
    const QString &word = status->status;
    if (word == QLatin1String("thinking"))
        setBusy(QStringLiteral("Thinking"), message.ts);
    else if (word == QLatin1String("working"))
        setBusy(QStringLiteral("Working"), message.ts);
    else if (word == QLatin1String("typing"))
        setBusy(QStringLiteral("Typing"), message.ts);
    else if (word == QLatin1String("idle"))
        clearBusy();
}

void AgentBusyState::setBusy(const QString &phase, qint64 ts)
{
    const QDateTime statusTime = ts >= 1 ? QDateTime::fromMSecsSinceEpoch(ts, Qt::UTC) : m_clock.now();
    // The turn counts from the user's newest message, whatever the status says.
    std::optional<QDateTime> newestOwn;
    for (const auto &message : m_messages.messages()) {
        if (message->sender() == MessageSender::user && (!newestOwn || message->timestamp() > *newestOwn))
            newestOwn = message->timestamp();
    }
    setBusyStartTime(newestOwn.value_or(statusTime));
    setBusyPhase(phase);
    setIsAgentBusy(true);
    scheduleBusyExpiry(ts);
}

void AgentBusyState::clearBusy()
{
    cancelExpiry();
    setIsAgentBusy(false);
    setBusyStartTime(std::nullopt);
}

std::chrono::milliseconds AgentBusyState::remainingBusyTime(qint64 ts, qint64 nowMs)
{
    const qint64 ttl = busyTTL.count();
    if (ts >= nowMs)
        return busyTTL;
    // Both are times of today's clocks, so their distance fits; a very old ts is simply stale.
    if (ts <= nowMs - ttl)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(ttl - (nowMs - ts));
}

void AgentBusyState::scheduleBusyExpiry(qint64 ts)
{
    cancelExpiry();
    const std::chrono::milliseconds remaining = remainingBusyTime(ts, m_clock.now().toMSecsSinceEpoch());
    if (remaining.count() <= 0) {
        clearBusy();
        return;
    }
    // Holds the state weakly: a room that goes meanwhile ends the wait without effect.
    m_busyTTLTask = TaskHandle::start(
        "RoomViewModel.busyExpiry",
        [state = QPointer<AgentBusyState>(this), sleep = m_clock.sleep, remaining](CancelToken token) -> QCoro::Task<> {
            const bool slept = co_await sleep(remaining, token);
            if (slept && !token.isCancelled() && state)
                state->clearBusy();
        });
}

void AgentBusyState::cancelExpiry()
{
    if (m_busyTTLTask) {
        m_busyTTLTask->cancel();
        m_busyTTLTask.reset();
    }
}

void AgentBusyState::setIsAgentBusy(bool busy)
{
    if (m_isAgentBusy == busy)
        return;
    m_isAgentBusy = busy;
    emit isAgentBusyChanged();
}

QVariant AgentBusyState::busyStartTimeValue() const
{
    return m_busyStartTime ? QVariant(*m_busyStartTime) : QVariant();
}

void AgentBusyState::setBusyStartTime(const std::optional<QDateTime> &time)
{
    if (m_busyStartTime == time)
        return;
    m_busyStartTime = time;
    emit busyStartTimeChanged();
}

void AgentBusyState::setBusyPhase(const QString &phase)
{
    if (m_busyPhase == phase)
        return;
    m_busyPhase = phase;
    emit busyPhaseChanged();
}
