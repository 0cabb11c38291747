#pragma once

#include "protocol/InnerMessage.h"
#include "rooms/OuterRelation.h"
#include "session/MatrixTimelineMapper.h"
#include "store/ChatMessage.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

class AgentMessageHandler;
class MessageWindow;
class RoomTimeline;
struct DecryptedRoomEvent;

// Agent replies and the user's own texts as they reach a room: tells the echo of a message this
// device sent from a new one, recognises replies streamed as edits, drops pure tool transcripts
// of the agent, turns an agent reply that is a whole HTML document into a card, and hands the
// rest through the room's timeline mapper as text, delta and end envelopes for the room's
// agent-message handling. Main thread only.
class TextEventHandler
{
public:
    // Where the envelopes go: the room's agent-message handling.
    using Deliver = std::function<void(const InnerMessage &message)>;

    // Cards go to `cards`; the mapper's emissions go to `deliver` as envelopes.
    TextEventHandler(const QString &roomId, MessageWindow &window, RoomTimeline &timeline,
                     MatrixTimelineMapper &mapper, AgentMessageHandler &cards, Deliver deliver);

    void handleTextEvent(const QJsonObject &content, const std::optional<OuterRelation> &relation,
                         const DecryptedRoomEvent &event, bool isOwn, bool live, qint64 ts);

    // The HTML document a text consists of, also inside a "```" fence; none for any other text.
    static std::optional<QString> extractHtmlDocument(const QString &text);
    // The body shown for a text event: an edit's replacement text when it has one.
    static QString bodyOf(const QJsonObject &content, bool isEdit);
    // The envelope a mapper emission becomes.
    static InnerMessage envelopeOf(const MatrixTimelineMapper::Emit &emission, qint64 ts);

private:
    void deliver(const MatrixTimelineMapper::Emit &emission, qint64 ts) const;

    const QString m_roomId;
    MessageWindow &m_window;
    RoomTimeline &m_timeline;
    MatrixTimelineMapper &m_mapper;
    AgentMessageHandler &m_cards;
    Deliver m_deliver;
};
