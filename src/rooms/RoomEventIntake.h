#pragma once

#include "rooms/OuterRelation.h"
#include "store/ChatMessage.h"

#include <QString>

#include <optional>

class AgentMessageHandler;
class RoomMedia;
class RoomPersistence;
class RoomTimeline;
class ScrollMemory;
class StatusToolCardEvents;
class TextEventHandler;
struct DecryptedRoomEvent;

// Where every room event the session delivers enters its room: reads the decrypted JSON once and
// hands the event to exactly one handler (status and tool events, cards, texts, media), by the
// clear event's type and then by its message type, and remembers the newest event id. An event whose content cannot be read becomes the "Message unavailable on this
// device" row, or is skipped while the agent is still streaming it. Main thread only; nothing
// here throws.
class RoomEventIntake
{
public:
    RoomEventIntake(RoomTimeline &timeline, RoomPersistence &persistence, ScrollMemory &scroll,
                    StatusToolCardEvents &statusToolEvents, TextEventHandler &textEvents,
                    AgentMessageHandler &cards, RoomMedia &media);

    void ingest(const DecryptedRoomEvent &event, bool live);
    void handleUndecryptableEvent(const DecryptedRoomEvent &event, bool live);
    void insertUnavailablePlaceholder(const QString &msgId, MessageSender sender, qint64 ts);

    // From the outer event's content only: "m.relates_to" with string "rel_type" and "event_id".
    static std::optional<OuterRelation> outerRelation(const DecryptedRoomEvent &event);
    // From the outer event's content only: "kestrel9.push" when it is a Boolean.
    static std::optional<bool> outerPushFlag(const DecryptedRoomEvent &event);

    // The id of the last event ingested that had one.
    const std::optional<QString> &lastEventId() const { return m_lastEventId; }
    void setLastEventId(const QString &eventId) { m_lastEventId = eventId; }

private:
    const QString &roomId() const;

    RoomTimeline &m_timeline;
    RoomPersistence &m_persistence;
    ScrollMemory &m_scroll;
    StatusToolCardEvents &m_statusToolEvents;
    TextEventHandler &m_textEvents;
    AgentMessageHandler &m_cards;
    RoomMedia &m_media;
    std::optional<QString> m_lastEventId;
};
