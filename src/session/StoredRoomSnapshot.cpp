/*
 * Turns a room snapshot into compact JSON and back. Encoding sorts the sets and copies the maps
 * and lists into one object. Decoding runs each member through a typed reader that yields none on
 * a mismatch, and builds a snapshot only when every required member was readable, so a caller gets
 * a whole state or nothing.
 */
#include "session/StoredRoomSnapshot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Both directions share these keys. Renaming one makes stored documents fail to decode, except for
// activeRoomId and leftRoomIds, whose old values would silently read as absent.
const QString schemaVersionKey = QStringLiteral("schemaVersion");
const QString roomOrderKey = QStringLiteral("roomOrder");
const QString roomMembersKey = QStringLiteral("roomMembers");
const QString roomNamesKey = QStringLiteral("roomNames");
const QString spaceRoomsKey = QStringLiteral("spaceRooms");
const QString encryptedRoomsKey = QStringLiteral("encryptedRooms");
const QString roomKindsKey = QStringLiteral("roomKinds");
const QString pinnedRoomIdsKey = QStringLiteral("pinnedRoomIds");
const QString mutedRoomIdsKey = QStringLiteral("mutedRoomIds");
const QString activeRoomIdKey = QStringLiteral("activeRoomId");
const QString leftRoomIdsKey = QStringLiteral("leftRoomIds");

// QString's operator< compares UTF-16 code units, which puts characters beyond the BMP before
// U+E000–U+FFFF; code points keep the order the same on every platform.
bool precedesByCodePoint(const QString &first, const QString &second)
{
    // U+1F600 begins with the code unit 0xD83D and would sort before U+FF01; as code points,
    // 0x1F600 comes after 0xFF01.
    const QList<uint> a = first.toUcs4();
    const QList<uint> b = second.toUcs4();
    return std::lexicographical_compare(a.cbegin(), a.cend(), b.cbegin(), b.cend());
}

QJsonArray sortedArray(const QSet<QString> &set)
{
    // QSet iterates in hash order, which can differ between runs, hence the copy into a list that
    // can be sorted.
    QStringList values(set.cbegin(), set.cend());
    std::sort(values.begin(), values.end(), precedesByCodePoint);
    return QJsonArray::fromStringList(values);
}

// Needs no sorting of its own, because QJsonObject keeps its keys ordered.
QJsonObject textMap(const QHash<QString, QString> &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// One entry that isn't a string rejects the whole array. A missing key arrives as an undefined
// value and gives none, while an empty array gives an empty list.
std::optional<QStringList> readTexts(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue &entry : value.toArray()) {
        if (!entry.isString())
            return std::nullopt;
        texts.append(entry.toString());
    }
    return texts;
}

std::optional<QSet<QString>> readSet(const QJsonValue &value)
{
    const std::optional<QStringList> texts = readTexts(value);
    if (!texts)
        return std::nullopt;
    // Duplicates collapse here: ["a","b","a"] becomes a set of two.
    return QSet<QString>(texts->cbegin(), texts->cend());
}

std::optional<QHash<QString, QString>> readTextMap(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    QHash<QString, QString> map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

std::optional<QHash<QString, QStringList>> readListMap(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    QHash<QString, QStringList> map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // A single unreadable member list discards the whole map.
        const std::optional<QStringList> texts = readTexts(it.value());
        if (!texts)
            return std::nullopt;
        map.insert(it.key(), *texts);
    }
    return map;
}

// A whole number, as JSON carries it (a double).
std::optional<qint64> readInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The round trip through an integer drops any fraction: 1.5 becomes 1, differs and is refused,
    // while 1.0 passes.
    if (number != double(qint64(number)))
        return std::nullopt;
    return qint64(number);
}

} // namespace

QByteArray StoredRoomSnapshot::encoded() const
{
    QJsonObject members;
    for (auto it = roomMembers.cbegin(); it != roomMembers.cend(); ++it)
        members.insert(it.key(), QJsonArray::fromStringList(it.value()));
    // Room order and pins are written as held, since their sequence carries meaning; only the sets
    // are sorted.
    QJsonObject object{
        {schemaVersionKey, schemaVersion},
        {roomOrderKey, QJsonArray::fromStringList(roomOrder)},
        {roomMembersKey, members},
        {roomNamesKey, textMap(roomNames)},
        {spaceRoomsKey, sortedArray(spaceRooms)},
        {encryptedRoomsKey, sortedArray(encryptedRooms)},
        {roomKindsKey, textMap(roomKinds)},
        {pinnedRoomIdsKey, QJsonArray::fromStringList(pinnedRoomIds)},
        {mutedRoomIdsKey, sortedArray(mutedRoomIds)},
        {leftRoomIdsKey, sortedArray(leftRoomIds)},
    };
    if (activeRoomId)
        object.insert(activeRoomIdKey, *activeRoomId);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<StoredRoomSnapshot> StoredRoomSnapshot::decode(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const std::optional<qint64> version = readInteger(object.value(schemaVersionKey));
    // An empty optional never equals a number, so a missing or non-integer version is refused here
    // too.
    if (version != currentSchemaVersion)
        return std::nullopt;
    const auto order = readTexts(object.value(roomOrderKey));
    const auto members = readListMap(object.value(roomMembersKey));
    const auto names = readTextMap(object.value(roomNamesKey));
    const auto spaces = readSet(object.value(spaceRoomsKey));
    const auto encrypted = readSet(object.value(encryptedRoomsKey));
    const auto kinds = readTextMap(object.value(roomKindsKey));
    const auto pinned = readTexts(object.value(pinnedRoomIdsKey));
    const auto muted = readSet(object.value(mutedRoomIdsKey));
    // These test presence, not content: empty lists, sets and maps pass.
    if (!order || !members || !names || !spaces || !encrypted || !kinds || !pinned || !muted)
        return std::nullopt;

    // A string is taken as is, absent or null means no active room, and any other type rejects the
    // document.
    std::optional<QString> active;
    const QJsonValue activeValue = object.value(activeRoomIdKey);
    if (activeValue.isString())
        active = activeValue.toString();
    else if (!activeValue.isUndefined() && !activeValue.isNull())
        return std::nullopt;

    // Starts as an empty set, so an absent key passes the check below. A key that is present must
    // hold an array of strings; unlike the active room, null is refused.
    std::optional<QSet<QString>> left = QSet<QString>();
    const QJsonValue leftValue = object.value(leftRoomIdsKey);
    if (!leftValue.isUndefined())
        left = readSet(leftValue);
    if (!left)
        return std::nullopt;

    // Positional, so the order must match the field declarations. Swapping neighbours of one type,
    // such as spaces and encrypted, would still compile.
    return StoredRoomSnapshot{*version, *order, *members, *names, *spaces, *encrypted, *kinds, *pinned, *muted, active,
                              *left};
}
