/*
 * Turns the rooms object of a sync frame into SyncRoom values. parseSyncRooms walks the entries,
 * parseSyncRoom reads one room's fields, and applyStateEvent folds the required state into that
 * room, one event at a time in the order received. A missing field or one of the wrong kind leaves
 * a default or none and does not reject the room. The name found in the state is kept apart until
 * the whole state is read, since it is only a fallback.
 */
#include "protocol/SyncRoom.h"

#include "protocol/LenientJson.h"

namespace {

// A string under the event's "content" object; missing when either is of another kind.
std::optional<QString> contentString(const QJsonObject &event, QLatin1String key)
{
    const auto content = LenientJson::object(event, QLatin1String("content"));
    if (!content)
        return std::nullopt;
    return LenientJson::string(*content, key);
}

} // namespace

SyncRoom SyncRoom::parseSyncRoom(const QString &id, const QJsonObject &object)
{
    SyncRoom room;
    room.id = id;
    room.timeline = SyncEvent::parseSyncEvents(object.value(QLatin1String("timeline")));

    // The state is walked over the parsed objects rather than re-reading each event's text.
    std::optional<QString> stateName;
    if (const auto stateObjects = LenientJson::listOfObjects(object.value(QLatin1String("required_state")))) {
        room.requiredState.reserve(stateObjects->size());
        for (const QJsonObject &stateObject : *stateObjects) {
            auto event = SyncEvent::parseSyncEvent(stateObject);
            if (!event)
                continue;
            // Applied before the append, because the move there empties the event.
            room.applyStateEvent(*event, stateObject, stateName);
            room.requiredState.append(std::move(*event));
        }
    }

    // The room object's own name wins; the one from "m.room.name" steps in only when this is
    // missing or not a string.
    room.name = LenientJson::string(object, QLatin1String("name"));
    if (!room.name)
        room.name = stateName;
    // Tested by presence and not by the parsed list: an empty "invite_state" array still makes the
    // room an invite, with no events in inviteState.
    room.isInvite = object.contains(QLatin1String("invite_state"));
    room.inviteState = SyncEvent::parseSyncEvents(object.value(QLatin1String("invite_state")));
    room.notificationCount = LenientJson::jsonInteger(object.value(QLatin1String("notification_count"))).value_or(0);
    const QJsonValue limited = object.value(QLatin1String("limited"));
    room.isLimited = limited.isBool() && limited.toBool();
    room.prevBatch = LenientJson::string(object, QLatin1String("prev_batch"));
    return room;
}

void SyncRoom::applyStateEvent(const SyncEvent &event, const QJsonObject &object, std::optional<QString> &stateName)
{
    const QString &type = event.type;
    if (type == QLatin1String("kestrel9.room_kind")) {
        // Assigned even when none: a later event without a string "kind" clears what an earlier
        // one set. The status and the state name below follow the same rule.
        roomKind = contentString(object, QLatin1String("kind"));
    } else if (type == QLatin1String("kestrel9.status")) {
        statusState = contentString(object, QLatin1String("state"));
    } else if (type == QLatin1String("m.room.encryption")) {
        // The event's presence is enough; its content is not read, and nothing here sets the flag
        // back.
        isEncrypted = true;
    } else if (type == QLatin1String("m.room.create")) {
        if (const auto createType = contentString(object, QLatin1String("type")))
            isSpace = isSpace || *createType == QLatin1String("m.space");
    } else if (type == QLatin1String("m.room.name")) {
        stateName = contentString(object, QLatin1String("name"));
    } else if (type == QLatin1String("m.room.member")) {
        // A missing membership is an empty optional and compares unequal to "join", so such an
        // event adds nobody. A later "leave" does not take out a member added earlier.
        if (contentString(object, QLatin1String("membership")) == QLatin1String("join") && event.stateKey
            && !event.stateKey->isEmpty())
            members.append(*event.stateKey);
    }
}

QList<SyncRoom> SyncRoom::parseSyncRooms(const QJsonValue &value)
{
    const auto rooms = LenientJson::object(value);
    if (!rooms)
        return {};
    QList<SyncRoom> result;
    result.reserve(rooms->size());
    for (auto it = rooms->constBegin(); it != rooms->constEnd(); ++it) {
        if (it->isObject())
            result.append(parseSyncRoom(it.key(), it->toObject()));
    }
    return result;
}
