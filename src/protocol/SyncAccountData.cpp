/*
 * Extracts pinned and muted room ids from account data. Both parsers walk the event list that
 * accountDataEvents gathers, stop at the first event with a usable list, and pass its ids through
 * sanitizeRoomIds. An event of the right type with malformed content doesn't end the search.
 */
#include "protocol/SyncAccountData.h"

#include "protocol/LenientJson.h"

#include <QSet>
#include <QTextBoundaryFinder>

QList<QJsonObject> SyncAccountData::accountDataEvents(const QJsonObject &accountData)
{
    // The order of gathering matters, because the parsers take the first usable event. Each source
    // is read on its own: a non-object element discards that source's list but not the others.
    QList<QJsonObject> events = LenientJson::listOfObjects(accountData.value(QLatin1String("events"))).value_or(QList<QJsonObject>());
    const QJsonValue global = accountData.value(QLatin1String("global"));
    if (const auto globalList = LenientJson::listOfObjects(global))
        events.append(*globalList);
    // "global" can be a list or an object, so at most one of these two branches adds anything.
    if (const auto globalObject = LenientJson::object(global)) {
        if (const auto globalEvents = LenientJson::listOfObjects(globalObject->value(QLatin1String("events"))))
            events.append(*globalEvents);
    }
    return events;
}

std::optional<QStringList> SyncAccountData::parsePinnedRoomIds(const QJsonObject &accountData)
{
    for (const QJsonObject &event : accountDataEvents(accountData)) {
        // A missing type is an empty optional, which never equals the text, so such an event is
        // skipped.
        if (LenientJson::string(event, QLatin1String("type")) != QLatin1String("kestrel9.session.prefs"))
            continue;
        const auto content = LenientJson::object(event, QLatin1String("content"));
        if (!content)
            continue;
        // An empty array is still a usable answer: it returns a present, empty list and hides
        // later events.
        if (const auto pinned = LenientJson::arrayOfStrings(content->value(QLatin1String("pinned"))))
            return sanitizeRoomIds(*pinned);
    }
    return std::nullopt;
}

std::optional<QStringList> SyncAccountData::parseMutedRoomIds(const QJsonObject &accountData)
{
    for (const QJsonObject &event : accountDataEvents(accountData)) {
        if (LenientJson::string(event, QLatin1String("type")) != QLatin1String("m.push_rules"))
            continue;
        const auto content = LenientJson::object(event, QLatin1String("content"));
        // Each step runs only if the one before succeeded, so a break anywhere in the chain ends
        // as a missing roomRules.
        const auto global = content ? LenientJson::object(*content, QLatin1String("global")) : std::nullopt;
        const auto roomRules = global ? LenientJson::listOfObjects(global->value(QLatin1String("room"))) : std::nullopt;
        if (!roomRules)
            continue;
        QStringList muted;
        for (const QJsonObject &rule : *roomRules) {
            if (auto roomId = mutedRoomId(rule))
                muted.append(std::move(*roomId));
        }
        // Returned even when no rule mutes a room, so that "nothing muted" stays distinct from
        // "not mentioned".
        return sanitizeRoomIds(muted);
    }
    return std::nullopt;
}

std::optional<QString> SyncAccountData::mutedRoomId(const QJsonObject &rule)
{
    const QJsonValue enabled = rule.value(QLatin1String("enabled"));
    // Only an explicit false disables a rule; a missing or non-boolean "enabled" counts as
    // enabled.
    if (enabled.isBool() && !enabled.toBool())
        return std::nullopt;
    const auto roomId = LenientJson::string(rule, QLatin1String("rule_id"));
    if (!roomId)
        return std::nullopt;
    const QJsonValue actions = rule.value(QLatin1String("actions"));
    // Matches only a plain text element; actions in object form are ignored.
    if (!actions.isArray() || !actions.toArray().contains(QJsonValue(QLatin1String("dont_notify"))))
        return std::nullopt;
    return roomId;
}

QStringList SyncAccountData::sanitizeRoomIds(const QStringList &roomIds)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &roomId : roomIds) {
        if (roomId.isEmpty() || isLongerThanMaximum(roomId) || seen.contains(roomId))
            continue;
        seen.insert(roomId);
        result.append(roomId);
    }
    return result;
}

bool SyncAccountData::isLongerThanMaximum(const QString &roomId)
{
    // Every user-perceived character takes at least one UTF-16 unit, so a short text needs no
    // counting, and a long one is only counted as far as the limit.
    if (roomId.size() <= maximumRoomIdLength)
        return false;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, roomId);
    qsizetype count = 0;
    // The finder starts at position 0, so each boundary reached closes one character. A text of
    // 150 emoji of two units each has size 300 but counts 150 and is kept; the 256th character
    // ends the count.
    while (graphemes.toNextBoundary() != -1) {
        if (++count > maximumRoomIdLength)
            return true;
    }
    return false;
}
