#pragma once

#include "session/OutboxContent.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class ChatMessage;

// The user's outgoing messages as the room model makes them and hands them to the outbox: the
// stored row of a text or a voice note, what the outbox gets again for a stored row after a
// restart, and the analytics words for their size.
class OutgoingMessage
{
public:
    // A new row in status sending, of kind "message", with a fresh `id` and a separate fresh
    // upper-case UUID as `msgId` (the id the outbox, the server echo and markSent use).
    static std::shared_ptr<ChatMessage> text(const QString &roomId, const QString &text);
    // The same for a voice note; its levels are stored as a JSON array of numbers.
    static std::shared_ptr<ChatMessage> voiceNote(const QString &roomId, const QByteArray &data, const QString &mimeType,
                                                  const QList<float> &levels, double seconds);

    // What the outbox is given again for a stored row: its image (declared JPEG, as the store
    // keeps no image type), else its voice note ("audio/mp4" and 0 ms where unknown), else its
    // non-empty text; none otherwise.
    static std::optional<OutboxContent> outboxContent(const ChatMessage &message);

    // Seconds as whole milliseconds, halves away from zero (12.3456 s → 12346).
    static qint64 durationMs(double seconds);
    // "0_15s" below 16 s, "16_30s" below 31, "31_60s" below 61, else "60s_plus".
    static QString durationBucket(double seconds);
};
