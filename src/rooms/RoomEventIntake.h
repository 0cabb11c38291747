#pragma once

#include "rooms/OuterRelation.h"
#include "store/ChatMessage.h"

#include <QString>

#include <optional>

class RoomViewModel;
struct DecryptedRoomEvent;

// Where every room event the session delivers enters its room view model: reads the decrypted
// JSON once and hands the event to exactly one handler, by the clear event's type and then by its
// message type. An event whose content cannot be read becomes the "Message unavailable on this
// device" row, or is skipped while the agent is still streaming it. Main thread only; nothing
// here throws.
class RoomEventIntake
{
public:
    explicit RoomEventIntake(RoomViewModel &room);

    void ingest(const DecryptedRoomEvent &event, bool live);
    void handleUndecryptableEvent(const DecryptedRoomEvent &event, bool live);
    void insertUnavailablePlaceholder(const QString &msgId, MessageSender sender, qint64 ts);

    // From the outer event's content only: "m.relates_to" with string "rel_type" and "event_id".
    static std::optional<OuterRelation> outerRelation(const DecryptedRoomEvent &event);
    // From the outer event's content only: "kestrel9.push" when it is a Boolean.
    static std::optional<bool> outerPushFlag(const DecryptedRoomEvent &event);

private:
    RoomViewModel &m_room;
};
