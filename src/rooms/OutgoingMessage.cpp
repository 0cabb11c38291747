/*
 * Turns user input into a new message row, and a stored row back into outbox content. One helper
 * fills the identity, time, sender and status, so the two factories supply just what differs
 * between a text and a voice note. The functions keep no state, and saving or listing the row is
 * left to the caller.
 */
#include "rooms/OutgoingMessage.h"

#include "store/ChatMessage.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <cmath>

namespace {

// Takes the caller's fields by value and overwrites the common ones, so anything a caller sets for
// them is lost.
std::shared_ptr<ChatMessage> outgoing(const QString &roomId, ChatMessage::Fields fields)
{
    // The message id is made first and from its own UUID: `id` is only the row's identity.
    fields.msgId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    fields.id = QUuid::createUuid();
    fields.timestamp = QDateTime::currentDateTimeUtc();
    fields.sender = MessageSender::user;
    fields.status = MessageStatus::sending;
    fields.roomId = roomId;
    fields.kindRaw = QStringLiteral("message");
    return std::make_shared<ChatMessage>(std::move(fields));
}

// One level that is not finite discards the whole waveform, while the voice note itself is still
// made. An empty list gives "[]", not nullopt.
std::optional<QByteArray> levelsJson(const QList<float> &levels)
{
    QJsonArray array;
    for (const float level : levels) {
        if (!std::isfinite(level)) // JSON has no such number
            return std::nullopt;
        array.append(double(level));
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

std::shared_ptr<ChatMessage> OutgoingMessage::text(const QString &roomId, const QString &text)
{
    return outgoing(roomId, ChatMessage::Fields{.text = text});
}

std::shared_ptr<ChatMessage> OutgoingMessage::voiceNote(const QString &roomId, const QByteArray &data,
                                                        const QString &mimeType, const QList<float> &levels,
                                                        double seconds)
{
    return outgoing(roomId, ChatMessage::Fields{.text = QString(),
                                                .audioData = data,
                                                .audioMimeType = mimeType,
                                                .audioDuration = seconds,
                                                .audioWaveformData = levelsJson(levels)});
}

// Presence decides for media, not size: an image that is set but empty still goes out as an image.
// The first match wins, so a row with both image and text yields the image alone.
std::optional<OutboxContent> OutgoingMessage::outboxContent(const ChatMessage &message)
{
    if (const std::optional<QByteArray> image = message.imageData())
        return OutboxContent{OutboxContent::Image{*image, QStringLiteral("image/jpeg")}};
    if (const std::optional<QByteArray> audio = message.audioData()) {
        const std::optional<double> seconds = message.audioDuration();
        return OutboxContent{OutboxContent::Audio{*audio, message.audioMimeType().value_or(QStringLiteral("audio/mp4")),
                                                  seconds ? durationMs(*seconds) : 0}};
    }
    if (!message.text().isEmpty())
        return OutboxContent{OutboxContent::Text{message.text()}};
    return std::nullopt;
}

qint64 OutgoingMessage::durationMs(double seconds)
{
    const double ms = std::round(seconds * 1000.0); // std::round rounds halves away from zero
    // A duration with no 64-bit value (not a number, or absurdly long) is sent as unknown.
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.2e18)
        return 0;
    // The check above keeps the cast in range: 9.2e18 lies just below 2^63, about 9.22e18. It
    // tests the product, so an overflow in the multiplication is caught too.
    return qint64(ms);
}

// The limits are compared without rounding, so 15.9 s is still "0_15s". A value that is not a
// number fails every comparison and ends in "60s_plus".
QString OutgoingMessage::durationBucket(double seconds)
{
    if (seconds < 16)
        return QStringLiteral("0_15s");
    if (seconds < 31)
        return QStringLiteral("16_30s");
    if (seconds < 61)
        return QStringLiteral("31_60s");
    return QStringLiteral("60s_plus");
}
