#pragma once

#include "protocol/InnerMessage.h"
#include "store/ChatMessage.h"

#include <QList>
#include <QString>

#include <optional>

class PlaceholderContent;
class RoomViewModel;

// Applies one agent-conversation envelope to its room: texts, images, voice notes and tool-call
// chips become rows of the window and the store (or fill a placeholder in place), acks from the
// plug-in mark the user's messages delivered, and stream and status envelopes go on to the
// room's streaming and busy handling. The echo of this device's own message is dropped. Main
// thread only.
class AgentMessageHandler
{
public:
    explicit AgentMessageHandler(RoomViewModel &room);

    void handleInnerMessage(const InnerMessage &message);
    void receiveText(const QString &text, const QString &msgId, MessageSender sender, qint64 ts);
    void receiveImage(const QString &dataBase64, const QString &msgId, MessageSender sender, qint64 ts);
    void receiveAudio(const QString &dataBase64, const QString &mimeType, qint64 durationMs,
                      const QList<float> &waveform, const QString &msgId, MessageSender sender, qint64 ts);
    void applyAck(const QString &refs);
    void addToolCallChip(const QString &toolId, const QString &name, const std::optional<QString> &icon,
                         MessageSender sender, qint64 ts);

    static bool matchesEventOrMsgId(const ChatMessage &message, const QString &id);
    // How long the agent's turn took, as the analytics word: the bounds are 6, 16, 61 and 301 s.
    static QString turnDurationBucket(double elapsedSeconds);
    // Standard Base64 that decodes completely, or none: a stray character drops the media.
    static std::optional<QByteArray> strictBase64(const QString &text);

private:
    // Fills a placeholder or inserts a new row with `content`; true when a new row went in.
    bool receive(const PlaceholderContent &content, const QString &msgId, MessageSender sender, qint64 ts,
                 const QString &reason);
    // After a new row: analytics for the agent's media, the save and the scroll hint.
    void settleInsert(MessageSender sender, const QString &analyticsKind);

    RoomViewModel &m_room;
};
