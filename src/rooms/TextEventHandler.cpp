/*
 * Takes one decrypted text event through a chain of early exits: echo of a sent message, empty
 * body, tool transcript, whole HTML document. What is left goes through the timeline mapper, and
 * each emission becomes an envelope for the deliver callback. The mapper holds the stream that is
 * open between events, so the order of its calls matters: an older stream is ended before a
 * finished text is mapped, and an edit that closes its own stream is mapped first and ended
 * afterwards.
 */
#include "rooms/TextEventHandler.h"

#include "core/AppLog.h"
#include "core/LogWords.h"
#include "rooms/AgentMessageHandler.h"
#include "rooms/EventValues.h"
#include "rooms/MessageWindow.h"
#include "rooms/RoomEventIntake.h"
#include "rooms/RoomTimeline.h"
#include "rooms/ToolTranscript.h"
#include "session/DecryptedRoomEvent.h"

namespace {

const QString fence = QStringLiteral("```");

SenderInfo pluginSender(const QString &senderId)
{
    return SenderInfo{.role = SenderRole::Plugin, .deviceId = senderId, .deviceName = senderId};
}

} // namespace

TextEventHandler::TextEventHandler(const QString &roomId, MessageWindow &window, RoomTimeline &timeline,
                                   MatrixTimelineMapper &mapper, AgentMessageHandler &cards, Deliver deliver)
    : m_roomId(roomId)
    , m_window(window)
    , m_timeline(timeline)
    , m_mapper(mapper)
    , m_cards(cards)
    , m_deliver(std::move(deliver))
{ }

void TextEventHandler::deliver(const MatrixTimelineMapper::Emit &emission, qint64 ts) const
{
    m_deliver(envelopeOf(emission, ts));
}

QString TextEventHandler::bodyOf(const QJsonObject &content, bool isEdit)
{
    if (isEdit) {
        const QJsonValue replacement = content.value(QStringLiteral("m.new_content"));
        // The top-level body of a Matrix edit is a fallback for clients that cannot show edits, so
        // the replacement wins. Without a replacement object, or without a string body in it, the
        // top-level body is used after all.
        if (replacement.isObject()) {
            if (const auto body = EventValues::stringMember(replacement.toObject(), QStringLiteral("body")))
                return *body;
        }
    }
    return EventValues::stringMember(content, QStringLiteral("body")).value_or(QString());
}

std::optional<QString> TextEventHandler::extractHtmlDocument(const QString &text)
{
    QString document = text.trimmed();
    // For "```html", a line break, "<html></html>", a line break and "```", the first line goes
    // with its language word, then the closing fence, leaving "<html></html>". A fence with no
    // line break keeps its opening marks and so fails the test below.
    if (document.startsWith(fence)) {
        if (const qsizetype lineEnd = document.indexOf(u'\n'); lineEnd >= 0)
            document = document.mid(lineEnd + 1);
        // Searches from the end, so a fence inside the document does not cut it short.
        if (const qsizetype closing = document.lastIndexOf(fence); closing >= 0)
            document.truncate(closing);
        document = document.trimmed();
    }
    // The lower-case copy serves only the tests; the document is returned in its own case. A
    // sentence before the markup makes the whole reply plain text.
    const QString lower = document.toLower();
    if ((lower.startsWith(QStringLiteral("<!doctype html")) || lower.startsWith(QStringLiteral("<html")))
        && lower.contains(QStringLiteral("</html>")))
        return document;
    return std::nullopt;
}

InnerMessage TextEventHandler::envelopeOf(const MatrixTimelineMapper::Emit &emission, qint64 ts)
{
    using Kind = MatrixTimelineMapper::Emit::Kind;
    // A text keeps the emission's id as the envelope id. Delta and end envelopes get new ids and
    // carry the emission's id as streamId instead, which ties the pieces of one stream together.
    switch (emission.kind) {
    case Kind::text:
        return InnerMessage{
            .t = InnerMessageType::Text,
            .id = emission.id,
            .from = emission.isOwn ? SenderInfo{.role = SenderRole::App, .deviceId = currentDeviceId(), .deviceName = QString()}
                               : pluginSender(emission.senderId),
            .body = InnerBody::text(TextBody{.text = emission.body}),
            .ts = ts,
        };
    case Kind::delta:
        return InnerMessage{
            .t = InnerMessageType::TextDelta,
            .id = EventValues::newUuidString(),
            .from = pluginSender(emission.senderId),
            .body = InnerBody::textDelta(TextDeltaBody{.delta = emission.body, .streamId = emission.id}),
            .ts = ts,
        };
    case Kind::end:
        break;
    }
    return InnerMessage{
        .t = InnerMessageType::TextEnd,
        .id = EventValues::newUuidString(),
        .from = pluginSender(emission.senderId),
        .body = InnerBody::textEnd(TextBody{.text = emission.body, .streamId = emission.id}),
        .ts = ts,
    };
}

void TextEventHandler::handleTextEvent(const QJsonObject &content, const std::optional<OuterRelation> &relation,
                                       const DecryptedRoomEvent &event, bool isOwn, bool live, qint64 ts)
{
    if (isOwn && event.outer.transactionId) {
        const QString &transactionId = *event.outer.transactionId;
        // The echo is known by its transaction id, which the waiting message bears as its msgId.
        // Marking that message sent and returning avoids a second copy; with no such message in
        // the window, the event goes on as a new text.
        if (m_window.findMessage([&](const ChatMessage &message) { return message.msgId() == transactionId; })) {
            m_timeline.markSent(transactionId, event.outer.eventId.value_or(QString()));
            return;
        }
    }

    const std::optional<bool> push = RoomEventIntake::outerPushFlag(event);
    const bool isEdit = relation && relation->relType == QStringLiteral("m.replace");
    // The push flag has three states: a missing flag equals neither false nor true. A live agent
    // text that is not an edit therefore streams only with an explicit false, while a live agent
    // edit streams whatever its flag.
    const bool streaming = live && !isOwn && (isEdit || push == false);
    const QString body = bodyOf(content, isEdit);
    // Stops before the mapper is touched, so an empty body neither opens nor ends a stream.
    if (body.isEmpty())
        return;
    // Only the agent writes tool transcripts; the user's own words are never dropped as one.
    if (!isOwn && ToolTranscript::isToolTranscript(body)) {
        AppLog::info(QStringLiteral("🧰 dropping tool transcript text room=%1 event_id=%2")
                         .arg(m_roomId, orNil(event.outer.eventId)));
        return;
    }
    // A streaming body may still grow, so only finished agent text is tested. Once a card is made
    // the text must not reach the mapper too, or the reply would appear twice.
    if (!isOwn && !streaming) {
        if (const std::optional<QString> document = extractHtmlDocument(body)) {
            AppLog::info(QStringLiteral("🃏 text→card fallback room=%1 event_id=%2 len=%3")
                             .arg(m_roomId, orNil(event.outer.eventId), QString::number(document->size())));
            m_cards.insertHtmlCard(*document, event.outer.eventId.value_or(EventValues::newUuidString()),
                                   MessageSender::agent, ts);
            return;
        }
    }

    // An edit takes the id of the event it replaces, so successive edits of one message map to the
    // same id. isEdit implies a relation, which the dereference relies on.
    const QString msgId = isEdit ? relation->eventId : event.outer.eventId.value_or(EventValues::newUuidString());
    const QString senderId = event.outer.sender.value_or(QString());
    MatrixTimelineMapper &mapper = m_mapper;
    // A finished text for another message, the user's own included, first ends the open stream, so
    // the end envelope goes out ahead of the new text.
    if (!streaming && mapper.activeStreamId() && *mapper.activeStreamId() != msgId) {
        if (const auto ended = mapper.finishStream(*mapper.activeStreamId(), senderId))
            deliver(*ended, ts);
    }
    for (const MatrixTimelineMapper::Emit &emission : mapper.map(msgId, body, senderId, isOwn, streaming))
        deliver(emission, ts);
    // A live agent edit with push true was still mapped as streaming above; its last text has gone
    // out by now, and this ends the stream.
    if (isEdit && push == true) {
        if (const auto ended = mapper.finishStream(msgId, senderId))
            deliver(*ended, ts);
    }
}
