// RoomViewModel: what the user sends.

#include "rooms/RoomViewModel.h"

#include "rooms/MessageWindow.h"
#include "rooms/OutgoingMessage.h"
#include "rooms/ReceivedMessageAnalytics.h"
#include "rooms/ScrollMemory.h"
#include "rooms/SessionApi.h"
#include "store/ChatMessage.h"
#include "telemetry/AnalyticsEvent.h"
#include "telemetry/TelemetryManager.h"
#include "telemetry/TextLengthBucket.h"

// The steps run in a fixed order: insert, save, scroll, queue. A refused insert ends the call
// before anything is saved or queued, and the callers then skip their analytics.
bool RoomViewModel::enqueueNewMessage(const std::shared_ptr<ChatMessage> &message, const QString &reason)
{
    if (!insertMessage(message, reason))
        return false;
    // Saved before it is queued, so a crash from here on leaves a row the next load queues again.
    persistContext();
    // Adding 1 gives a value that differs from the stored one, so the setter notifies on each
    // send; storing an equal value would be silent.
    m_scroll->setSendScrollRevision(m_scroll->sendScrollRevision() + 1);
    // A message without outbox content stays in the list unqueued, and the result is still true.
    // One that yields content must carry a msgId, which is dereferenced here without a check.
    if (std::optional<OutboxContent> content = outboxContent(*message))
        m_session.enqueueOutbox(std::move(*content), m_roomId, *message->msgId());
    return true;
}

void RoomViewModel::sendText(const QString &text)
{
    if (!enqueueNewMessage(OutgoingMessage::text(m_roomId, text), QStringLiteral("send_text")))
        return;
    // Reached only for an accepted message; analytics get a length bucket in place of the text.
    m_analytics->telemetry().track(AnalyticsEvent::MessageSentText,
                      {{QStringLiteral("source"), QStringLiteral("keyboard")},
                       {QStringLiteral("length_bucket"), textLengthBucket(text)}});
}

void RoomViewModel::sendVoiceNote(const QByteArray &data, const QString &mimeType, const QList<float> &levels,
                                  double seconds, const QString &source)
{
    if (!enqueueNewMessage(OutgoingMessage::voiceNote(m_roomId, data, mimeType, levels, seconds),
                           QStringLiteral("send_audio")))
        return;
    m_analytics->telemetry().track(AnalyticsEvent::MessageSentAudio,
                      {{QStringLiteral("source"), source},
                       {QStringLiteral("duration_bucket"), OutgoingMessage::durationBucket(seconds)}});
}

void RoomViewModel::requeuePendingSends()
{
    // The + builds a separate list, listed rows first and then held ones, so the loop does not
    // walk the model's own storage while messages are queued.
    for (const auto &message : m_messages->messages() + m_window->heldRows()) {
        const std::optional<QString> msgId = message->msgId();
        // A row without a msgId is skipped because the outbox needs that id to ignore repeats and
        // to report the sent event.
        if (message->sender() != MessageSender::user || message->status() != MessageStatus::sending || !msgId)
            continue;
        if (std::optional<OutboxContent> content = outboxContent(*message))
            m_session.enqueueOutbox(std::move(*content), m_roomId, *msgId);
    }
}

std::optional<OutboxContent> RoomViewModel::outboxContent(const ChatMessage &message)
{
    return OutgoingMessage::outboxContent(message);
}
