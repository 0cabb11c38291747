/*
 * Routes each room event by what can be read of it. The clear event's type settles status events
 * and cards first, then its msgtype settles texts, tools and media, and what fits neither is
 * logged and dropped. Relation and push flag are read from the outer event's content instead, so
 * the push flag is available even when decryption failed. Cleartext that is absent or no JSON
 * object leads to a placeholder row, which goes through the timeline's duplicate checks and is
 * then saved like other rows.
 */
#include "rooms/RoomEventIntake.h"

#include "core/AppLog.h"
#include "core/LogWords.h"
#include "rooms/AgentMessageHandler.h"
#include "rooms/EventValues.h"
#include "rooms/RoomMedia.h"
#include "rooms/RoomPersistence.h"
#include "rooms/RoomTimeline.h"
#include "rooms/ScrollMemory.h"
#include "rooms/StatusToolCardEvents.h"
#include "rooms/TextEventHandler.h"
#include "session/DecryptedRoomEvent.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString unavailableText = QStringLiteral("Message unavailable on this device");

// The event as a JSON object: the tree prepared off the main thread when its root is an object,
// else the text parsed here. None when it is no object.
std::optional<QJsonObject> objectOf(const std::optional<PreparedJSON> &prepared, const QString &text)
{
    if (prepared && prepared->root.isObject())
        return prepared->root.jsonObjectFromPrepared().toObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Valid JSON is not enough: an array such as [] parses without error but has no members to
    // route by.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// An outer event that cannot be parsed, or whose content is no object, gives an empty object, so
// callers just find the member absent and need no error path.
QJsonObject outerContent(const DecryptedRoomEvent &event)
{
    const std::optional<QJsonObject> outer = objectOf(event.preparedOuter, event.outer.rawJSON);
    return outer ? outer->value(QStringLiteral("content")).toObject() : QJsonObject();
}

} // namespace

RoomEventIntake::RoomEventIntake(RoomTimeline &timeline, RoomPersistence &persistence, ScrollMemory &scroll,
                                 StatusToolCardEvents &statusToolEvents, TextEventHandler &textEvents,
                                 AgentMessageHandler &cards, RoomMedia &media)
    : m_timeline(timeline)
    , m_persistence(persistence)
    , m_scroll(scroll)
    , m_statusToolEvents(statusToolEvents)
    , m_textEvents(textEvents)
    , m_cards(cards)
    , m_media(media)
{ }

const QString &RoomEventIntake::roomId() const
{
    return m_persistence.roomId();
}

std::optional<OuterRelation> RoomEventIntake::outerRelation(const DecryptedRoomEvent &event)
{
    const QJsonObject relation = outerContent(event).value(QStringLiteral("m.relates_to")).toObject();
    const auto relType = EventValues::stringMember(relation, QStringLiteral("rel_type"));
    const auto eventId = EventValues::stringMember(relation, QStringLiteral("event_id"));
    // Half a relation is no relation: a rel_type without an event_id names no target, so the text
    // handler gets none.
    if (!relType || !eventId)
        return std::nullopt;
    return OuterRelation{*relType, *eventId};
}

std::optional<bool> RoomEventIntake::outerPushFlag(const DecryptedRoomEvent &event)
{
    const QJsonValue push = outerContent(event).value(QStringLiteral("kestrel9.push"));
    // Keeps three answers apart: true, false, and none for a flag that is absent or of another
    // type, such as the string "false". The placeholder decision depends on telling false from
    // none.
    if (!push.isBool())
        return std::nullopt;
    return push.toBool();
}

void RoomEventIntake::ingest(const DecryptedRoomEvent &event, bool live)
{
    // Done before anything can return, so events that are unreadable, skipped or dropped also move
    // the id on. An event without an id leaves the previous one in place.
    if (event.outer.eventId)
        m_lastEventId = *event.outer.eventId;
    if (!event.clear) {
        handleUndecryptableEvent(event, live);
        return;
    }
    const std::optional<QJsonObject> json = objectOf(event.preparedClear, *event.clear);
    // Cleartext that is no object is treated like a failed decryption, so the outer type and the
    // push flag decide whether a row appears.
    if (!json) {
        handleUndecryptableEvent(event, live);
        return;
    }
    const QJsonValue contentValue = json->value(QStringLiteral("content"));
    // Content of another kind becomes an empty object. Such an event has no msgtype, and unless
    // its type is handled below it ends in the dropped branch.
    const QJsonObject content = contentValue.isObject() ? contentValue.toObject() : QJsonObject();
    const qint64 ts = event.outer.originServerTs.value_or(0);
    const std::optional<QString> type = EventValues::stringMember(*json, QStringLiteral("type"));
    const std::optional<QString> msgtype = EventValues::stringMember(content, QStringLiteral("msgtype"));
    if (AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("📥 ingest room=%1 type=%2 msgtype=%3 own=%4 live=%5")
                          .arg(roomId(), orNil(type), orNil(msgtype), word(event.isOwn), word(live)));
    }

    // The type is tested before the msgtype and each branch returns, so a status event whose
    // content also carries "m.text" does not show up as a text as well.
    if (type == QStringLiteral("kestrel9.status")) {
        m_statusToolEvents.handleStatusEvent(content, ts);
        return;
    }
    if (type == QStringLiteral("kestrel9.html_card")) {
        const std::optional<QString> html = EventValues::stringMember(content, QStringLiteral("html"));
        if (!html)
            return;
        // The log goes to a plain file and into diagnostics: the card's size, never its content.
        AppLog::info(QStringLiteral("🃏 html card payload room=%1 event_id=%2 len=%3 html=(%3 chars)")
                         .arg(roomId(), orNil(event.outer.eventId), QString::number(html->size())));
        // A card without an event id gets a fresh UUID, so a second delivery of it cannot be
        // recognised by id.
        m_cards.insertHtmlCard(*html, event.outer.eventId.value_or(EventValues::newUuidString()),
                               EventValues::senderOf(event.isOwn), ts);
        return;
    }

    // An absent msgtype equals none of these strings and falls through to the dropped branch.
    if (msgtype == QStringLiteral("m.text") || msgtype == QStringLiteral("m.notice")
        || msgtype == QStringLiteral("m.emote")) {
        m_textEvents.handleTextEvent(content, outerRelation(event), event, event.isOwn, live, ts);
    } else if (msgtype == QStringLiteral("kestrel9.tool")) {
        m_statusToolEvents.handleToolEvent(content, event.outer.sender, ts);
    } else if (msgtype == QStringLiteral("m.image") || msgtype == QStringLiteral("m.audio")) {
        m_media.handleMediaEvent(content, event, event.isOwn, msgtype == QStringLiteral("m.audio"), ts);
    } else {
        AppLog::info(QStringLiteral("🗑️ ingest DROPPED room=%1 type=%2 msgtype=%3 own=%4 clear=(%5 chars)")
                         .arg(roomId(), orNil(type), orNil(msgtype), word(event.isOwn),
                              QString::number(event.clear->size())));
    }
}

// Decides between silence and a placeholder for an event without usable cleartext. An outer type
// other than "m.room.encrypted" is skipped. Of the encrypted ones, an explicit push flag of false
// is skipped too, while true or no flag at all shows the row: none does not compare equal to
// false.
void RoomEventIntake::handleUndecryptableEvent(const DecryptedRoomEvent &event, bool live)
{
    if (event.outer.type != QStringLiteral("m.room.encrypted")) {
        AppLog::debug(QStringLiteral("📥 ingest skip (no cleartext) room=%1 outerType=%2 eid=%3")
                          .arg(roomId(), event.outer.type, orNil(event.outer.eventId)));
        return;
    }
    // A reply still being streamed is replaced by its later edits; a placeholder for each
    // unreadable step would only clutter the conversation.
    if (outerPushFlag(event) == false) {
        AppLog::debug(QStringLiteral("📥 ingest skip (no key, non-push) room=%1 eid=%2")
                          .arg(roomId(), orNil(event.outer.eventId)));
        return;
    }
    const QString msgId = event.outer.eventId.value_or(EventValues::newUuidString());
    AppLog::info(QStringLiteral("🔒 showing unavailable encrypted message room=%1 eid=%2 live=%3")
                     .arg(roomId(), msgId, word(live)));
    insertUnavailablePlaceholder(msgId, EventValues::senderOf(event.isOwn), event.outer.originServerTs.value_or(0));
}

void RoomEventIntake::insertUnavailablePlaceholder(const QString &msgId, MessageSender sender, qint64 ts)
{
    // Looks in the window and the store, so an event delivered again leaves the row it already has
    // alone, readable or not. insertMessage would refuse it too, but with a log line for each
    // repeat.
    if (m_timeline.messageExists(msgId))
        return;
    // The msgId and the unavailable kind are what upgradeUnavailablePlaceholder searches for when
    // readable content is to fill this row.
    auto placeholder = std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = QUuid::createUuid(),
        .msgId = msgId,
        .text = unavailableText,
        .sender = sender,
        .timestamp = EventValues::messageTime(ts),
        .status = MessageStatus::sent,
        .roomId = roomId(),
        .matrixEventId = QStringLiteral(""),
        .kindRaw = rawValue(MessageKind::unavailable),
    });
    if (!m_timeline.insertMessage(placeholder, QStringLiteral("receive_unavailable")))
        return;
    // insertMessage leaves the row unsaved in the store context, so the save belongs here; inside
    // a sync frame it is put off until the frame closes.
    m_persistence.persistContext();
    m_scroll.raiseScrollRevision();
}
