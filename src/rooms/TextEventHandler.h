#pragma once

#include "protocol/InnerMessage.h"
#include "rooms/OuterRelation.h"
#include "session/MatrixTimelineMapper.h"
#include "store/ChatMessage.h"

#include <QJsonObject>
#include <QString>

#include <optional>

class PlaceholderContent;
class RoomViewModel;
struct DecryptedRoomEvent;

// Agent replies and the user's own texts as they reach a room: tells the echo of a message this
// device sent from a new one, recognises replies streamed as edits, drops pure tool transcripts
// of the agent, turns an agent reply that is a whole HTML document into a card, and hands the
// rest through the room's timeline mapper as text, delta and end envelopes. Also fills a
// "Message unavailable on this device" row in place once its event can be read. Main thread only.
class TextEventHandler
{
public:
    explicit TextEventHandler(RoomViewModel &room);

    void handleTextEvent(const QJsonObject &content, const std::optional<OuterRelation> &relation,
                         const DecryptedRoomEvent &event, bool isOwn, bool live, qint64 ts);
    // Fills the first in-memory placeholder with this message id; false when there is none.
    bool upgradeUnavailablePlaceholder(const QString &msgId, MessageSender sender, const PlaceholderContent &content);

    // The HTML document a text consists of, also inside a "```" fence; none for any other text.
    static std::optional<QString> extractHtmlDocument(const QString &text);
    // The body shown for a text event: an edit's replacement text when it has one.
    static QString bodyOf(const QJsonObject &content, bool isEdit);
    // The envelope a mapper emission becomes.
    static InnerMessage envelopeOf(const MatrixTimelineMapper::Emit &emission, qint64 ts);

private:
    RoomViewModel &m_room;
};
