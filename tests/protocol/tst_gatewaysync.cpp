/*
 * Feeds JSON sync frames to GatewaySync::parseGatewaySync and compares what comes out with one
 * line of text per case. Small builders wrap a JSON fragment into a frame, parseObject turns it
 * into an object, and describe flattens one aspect of the decoded result for the table in
 * decoding_data. The remaining slots check the request body, the defaults, the raw event text, and
 * the integer and room id helpers directly. Cases share no state, so rows can be added or
 * reordered freely.
 */
#include "protocol/GatewaySync.h"
#include "protocol/LenientJson.h"
#include "protocol/SyncAccountData.h"
#include "protocol/SyncRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <algorithm>

namespace {

// A broken fixture aborts the whole run through qFatal. Otherwise a typo in a table row could
// decode to defaults and pass for a real result.
QJsonObject parseObject(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad fixture: %s", text.constData());
    return document.object();
}

// Absent shows as "-" while a present empty string shows as nothing, so the two stay apart in the
// expected text. Fixtures should not use "-" as a value.
QString optional(const std::optional<QString> &value)
{
    return value.value_or("-");
}

// The brackets keep a present but empty list, "[]", apart from an absent one, "-". Several rows
// depend on that difference.
QString optionalList(const std::optional<QStringList> &value)
{
    return value ? '[' + value->join(',') + ']' : QString("-");
}

// Takes its own copy to sort, for results where the test does not want to fix the order, such as
// rooms and receipts.
QString sorted(QStringList items)
{
    std::sort(items.begin(), items.end());
    return items.join(' ');
}

// Builds type#id@timestamp~transaction and leaves out the parts that are absent. A bare "a"
// therefore means that the event was kept but none of its optional fields were usable.
QString describeEvent(const SyncEvent &event)
{
    QString text = event.type;
    if (event.eventId)
        text += '#' + *event.eventId;
    // Tests for presence, not for a nonzero value, so a timestamp of 0 would still print as "@0".
    if (event.originServerTs)
        text += '@' + QString::number(*event.originServerTs);
    if (event.transactionId)
        text += '~' + *event.transactionId;
    return text;
}

// Keeps the decoded order, and an empty list gives an empty string, which is what the emptied
// timeline row expects.
QString describeEvents(const QList<SyncEvent> &events)
{
    QStringList parts;
    for (const SyncEvent &event : events)
        parts.append(describeEvent(event));
    return parts.join(' ');
}

// The pointer refers into sync.rooms, so it holds only while that list lives unchanged. Null means
// that no room has the id.
const SyncRoom *findRoom(const GatewaySync &sync, const QString &id)
{
    const auto it = std::find_if(sync.rooms.begin(), sync.rooms.end(), [&](const SyncRoom &room) { return room.id == id; });
    return it == sync.rooms.end() ? nullptr : &*it;
}

// One line for one aspect of a decoded frame, so one table can state what each input gives.
// Room aspects read the room "!r".
QString describe(const GatewaySync &sync, const QString &aspect)
{
    // Passing both values in one arg call fills the placeholders in a single pass, so a percent
    // sign inside a position is not taken for a placeholder.
    if (aspect == "pos")
        return QString("pos=%1 to_device_pos=%2").arg(optional(sync.pos), optional(sync.toDevicePos));
    if (aspect == "rooms") {
        QStringList ids;
        for (const SyncRoom &room : sync.rooms)
            ids.append(room.id);
        return sorted(ids);
    }
    // The JSON goes in last, so nothing scans it for placeholders afterwards.
    if (aspect == "todevice")
        return QString("count=%1 %2").arg(sync.toDevice.count).arg(sync.toDevice.eventsJSON);
    if (aspect == "devicelists")
        return QString("changed=%1 left=%2").arg(sync.deviceLists.changed.join(','), sync.deviceLists.left.join(','));
    // Entries print in the container's iteration order without sorting here. The row with four
    // keys expects them in key order.
    if (aspect == "otk") {
        QStringList parts;
        for (auto it = sync.oneTimeKeyCounts.begin(); it != sync.oneTimeKeyCounts.end(); ++it)
            parts.append(it.key() + '=' + QString::number(*it));
        return parts.join(' ');
    }
    if (aspect == "fallback")
        return optionalList(sync.unusedFallbackKeyTypes);
    // Each receipt becomes room/user/event, sorted so that the walk through the nested JSON
    // objects does not matter.
    if (aspect == "receipts") {
        QStringList parts;
        for (const ReadReceipt &receipt : sync.receipts)
            parts.append(receipt.roomId + '/' + receipt.userId + '/' + receipt.eventId);
        return sorted(parts);
    }
    if (aspect == "pins")
        return optionalList(sync.pinnedRoomIds);
    if (aspect == "mutes")
        return optionalList(sync.mutedRoomIds);

    // The aspects above concern the whole frame and have returned by now. Those below need the
    // room, so a frame without "!r" answers "no room" even for a misspelt aspect.
    const SyncRoom *room = findRoom(sync, "!r");
    if (!room)
        return "no room";
    // Flags print as 1 or 0. The calls fill the lowest remaining placeholder in turn, so their
    // order must follow the numbering, and fixture names or kinds must not contain text such as
    // "%3".
    if (aspect == "room")
        return QString("name=%1 kind=%2 space=%3 encrypted=%4 invite=%5 status=%6 notifications=%7 limited=%8 prev=%9")
            .arg(optional(room->name), optional(room->roomKind))
            .arg(room->isSpace)
            .arg(room->isEncrypted)
            .arg(room->isInvite)
            .arg(optional(room->statusState))
            .arg(room->notificationCount)
            .arg(room->isLimited)
            .arg(optional(room->prevBatch));
    // Neither sorted nor made unique, so the rows can see both the order and the repeats of the
    // decoded list.
    if (aspect == "members")
        return room->members.join(',');
    if (aspect == "timeline")
        return describeEvents(room->timeline);
    if (aspect == "state")
        return describeEvents(room->requiredState);
    // The text matches no expected value in the table, so a misspelt aspect fails its row instead
    // of passing unnoticed.
    return "unknown aspect " + aspect;
}

// A frame with one room "!r" holding `room`.
QByteArray roomFrame(const QByteArray &room)
{
    return R"({"t":"sync","rooms":{"!r":)" + room + "}}";
}

// Takes the events as comma-separated JSON objects without the surrounding brackets, which are
// added here. The same holds for the timeline and account data builders.
QByteArray stateFrame(const QByteArray &events)
{
    return roomFrame(R"({"required_state":[)" + events + "]}");
}

QByteArray timelineFrame(const QByteArray &events)
{
    return roomFrame(R"({"timeline":[)" + events + "]}");
}

// The value goes in unquoted and must be complete JSON of its own. Passing "[]" is how a row gives
// an extension the wrong type.
QByteArray extensionFrame(const QByteArray &name, const QByteArray &value)
{
    return R"({"t":"sync","extensions":{")" + name + R"(":)" + value + "}}";
}

QByteArray accountDataFrame(const QByteArray &events)
{
    return extensionFrame("account_data", R"({"events":[)" + events + "]}");
}

// Returns a single event, not a frame, so it has to go through accountDataFrame. Several can be
// joined with commas, and empty rules give an empty room array rather than a missing one.
QByteArray pushRulesEvent(const QByteArray &roomRules)
{
    return R"({"type":"m.push_rules","content":{"global":{"room":[)" + roomRules + "]}}}";
}

} // namespace

class TestGatewaySync : public QObject
{
    Q_OBJECT

private slots:
    // Objects compare without regard to key order, but arrays compare in order, so reordering the
    // required state entries in the request would fail here.
    void requestBody()
    {
        const QJsonObject expected = parseObject(R"({"lists":{"all":{"ranges":[[0,199]],"required_state":[)"
                                                 R"(["m.room.create",""],["m.room.name",""],["m.room.encryption",""],)"
                                                 R"(["m.room.member","*"],["kestrel9.room_kind",""],)"
                                                 R"(["m.space.child","*"],["m.space.parent","*"]],"timeline_limit":20}},)"
                                                 R"("extensions":{"to_device":{"enabled":true},"e2ee":{"enabled":true},)"
                                                 R"("account_data":{"enabled":true},"receipts":{"enabled":true}}})");
        QCOMPARE(SyncRequest::makeSyncRequestBody(20), expected);
        // A second limit shows that the number comes from the argument. A missing key along the
        // path would read as 0 and fail as well.
        QCOMPARE(SyncRequest::makeSyncRequestBody(3).value("lists")["all"]["timeline_limit"].toInteger(), 3);
    }

    // Fields fall into two groups when missing: optional ones are absent, the others are empty.
    // The to-device text is still a valid object with an empty events array, so it can be parsed
    // without a special case.
    void frameOfOnlyTypeGivesDefaults()
    {
        const GatewaySync sync = GatewaySync::parseGatewaySync(parseObject(R"({"t":"sync"})"));
        QCOMPARE(sync.pos, std::nullopt);
        QCOMPARE(sync.toDevicePos, std::nullopt);
        QVERIFY(sync.rooms.isEmpty());
        QCOMPARE(sync.toDevice.eventsJSON, R"({"events":[]})");
        QCOMPARE(sync.toDevice.count, 0);
        QVERIFY(sync.deviceLists.changed.isEmpty());
        QVERIFY(sync.deviceLists.left.isEmpty());
        QVERIFY(sync.oneTimeKeyCounts.isEmpty());
        QCOMPARE(sync.unusedFallbackKeyTypes, std::nullopt);
        QVERIFY(sync.receipts.isEmpty());
        QCOMPARE(sync.pinnedRoomIds, std::nullopt);
        QCOMPARE(sync.mutedRoomIds, std::nullopt);
    }

    // Each row names a frame, the aspect to look at and the line describe should give for it. Rows
    // with the same frame can thus check different parts of it independently.
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("aspect");
        QTest::addColumn<QString>("expected");

        // A whole frame as the gateway sends it.
        const QByteArray full = R"({"t":"sync","pos":"P","to_device_pos":"T","rooms":{"!r":{"name":"Chat",)"
            R"("required_state":[{"type":"m.room.create","state_key":"","content":{"type":"m.space"}},)"
            R"({"type":"m.room.encryption","state_key":"","content":{"algorithm":"m.megolm.v1.aes-sha2"}},)"
            R"({"type":"m.room.member","state_key":"@a:s","content":{"membership":"join"}},)"
            R"({"type":"kestrel9.room_kind","state_key":"","content":{"kind":"control"}},)"
            R"({"type":"kestrel9.status","state_key":"","content":{"state":"thinking"}}],)"
            R"("timeline":[{"type":"m.room.message","event_id":"$1","sender":"@a:s","origin_server_ts":1700000000000,)"
            R"("unsigned":{"transaction_id":"tx1"},"content":{"body":"hi"}}],)"
            R"("notification_count":3,"limited":true,"prev_batch":"pb"}},)"
            R"("extensions":{"to_device":{"events":[{"type":"m.room.encrypted","sender":"@p:s","content":{}}]},)"
            R"("e2ee":{"device_lists":{"changed":["@p:s"],"left":["@q:s"]},)"
            R"("device_one_time_keys_count":{"signed_curve25519":50},)"
            R"("device_unused_fallback_key_types":["signed_curve25519"]},)"
            R"("receipts":{"rooms":{"!r":{"content":{"$ev":{"m.read":{"@p:s":{"ts":1}},"m.read.private":{"@me:s":{}}}}}}},)"
            R"("account_data":{"events":[{"type":"kestrel9.session.prefs","content":{"pinned":["!r"]}},)"
            R"({"type":"m.push_rules","content":{"global":{"room":[{"rule_id":"!m","enabled":true,"actions":["dont_notify"]}]}}}]}}})";
        QTest::newRow("full: positions") << full << "pos" << "pos=P to_device_pos=T";
        // The flags come from state events: the create event's content type makes it a space, the
        // encryption event makes it encrypted, and kind and status come from the two kestrel9
        // events.
        QTest::newRow("full: room") << full << "room"
                                    << "name=Chat kind=control space=1 encrypted=1 invite=0 status=thinking notifications=3 limited=1 prev=pb";
        QTest::newRow("full: members") << full << "members" << "@a:s";
        QTest::newRow("full: state") << full << "state"
                                     << "m.room.create m.room.encryption m.room.member kestrel9.room_kind kestrel9.status";
        QTest::newRow("full: timeline") << full << "timeline" << "m.room.message#$1@1700000000000~tx1";
        // The event arrived as type, sender, content but is expected as content, sender, type,
        // because QJsonObject keeps its keys sorted.
        QTest::newRow("full: to-device")
            << full << "todevice" << R"(count=1 {"events":[{"content":{},"sender":"@p:s","type":"m.room.encrypted"}]})";
        QTest::newRow("full: device lists") << full << "devicelists" << "changed=@p:s left=@q:s";
        QTest::newRow("full: key counts") << full << "otk" << "signed_curve25519=50";
        QTest::newRow("full: fallback keys") << full << "fallback" << "[signed_curve25519]";
        // Public and private read receipts both count. Sorting puts "@me:s" ahead of "@p:s",
        // although the frame lists them the other way round.
        QTest::newRow("full: receipts") << full << "receipts" << "!r/@me:s/$ev !r/@p:s/$ev";
        QTest::newRow("full: pins") << full << "pins" << "[!r]";
        QTest::newRow("full: mutes") << full << "mutes" << "[!m]";

        // Positions and rooms.
        QTest::newRow("positions not strings") << QByteArray(R"({"pos":1,"to_device_pos":null})") << "pos"
                                               << "pos=- to_device_pos=-";
        // Rooms must be an object keyed by id. An array gives no rooms, even when its element
        // looks like a valid room map.
        QTest::newRow("rooms as an array") << QByteArray(R"({"rooms":[{"!r":{}}]})") << "rooms" << "";
        // "!b" goes because its value is no object. "!c" stays, since a mistyped field inside a
        // room does not cost the room itself.
        QTest::newRow("a string room is dropped, the others kept")
            << QByteArray(R"({"rooms":{"!a":{},"!b":"x","!c":{"timeline":5}}})") << "rooms" << "!a !c";
        // Every field of the wrong type falls back to its default on its own, and the room
        // survives. Note that "yes" does not count as true.
        QTest::newRow("everything mistyped")
            << QByteArray(R"({"rooms":{"!r":{"name":5,"timeline":{},"required_state":"x","notification_count":"many",)"
                          R"("limited":"yes","prev_batch":7}}})")
            << "room" << "name=- kind=- space=0 encrypted=0 invite=0 status=- notifications=0 limited=0 prev=-";

        // Events.
        QTest::newRow("a non-object timeline element empties the timeline")
            << timelineFrame(R"({"type":"m.room.message","event_id":"$1"},7)") << "timeline" << "";
        // Milder than the row before: an object lacking a string type loses just itself, so "$1"
        // and "$3" remain out of five elements.
        QTest::newRow("an event without type is dropped alone")
            << timelineFrame(R"({"type":"a","event_id":"$1"},{"event_id":"$2"},{},{"type":5},{"type":"b","event_id":"$3"})")
            << "timeline" << "a#$1 b#$3";
        QTest::newRow("ts as digit string") << timelineFrame(R"({"type":"a","origin_server_ts":"123"})") << "timeline" << "a@123";
        QTest::newRow("ts with fraction") << timelineFrame(R"({"type":"a","origin_server_ts":1.9})") << "timeline" << "a@1";
        // Tells truncation from rounding down: -1.9 must become -1, where a floor would give -2.
        QTest::newRow("negative ts with fraction cut toward zero")
            << timelineFrame(R"({"type":"a","origin_server_ts":-1.9})") << "timeline" << "a@-1";
        // The string is refused as a whole rather than read up to the first letter as 12. The
        // event itself is kept without a timestamp.
        QTest::newRow("ts string with letters") << timelineFrame(R"({"type":"a","origin_server_ts":"12a"})") << "timeline" << "a";
        // A number outside the 64-bit range gives no timestamp; it is not clamped, unlike the key
        // counts further down.
        QTest::newRow("ts beyond 64 bits") << timelineFrame(R"({"type":"a","origin_server_ts":1e300})") << "timeline" << "a";
        QTest::newRow("ts a boolean") << timelineFrame(R"({"type":"a","origin_server_ts":true})") << "timeline" << "a";
        // All three events survive. Just the first has a string id inside an object, so "b" and
        // "c" show no "~" part.
        QTest::newRow("transaction id only from an unsigned object")
            << timelineFrame(R"({"type":"a","unsigned":{"transaction_id":"t"}},{"type":"b","unsigned":"t"},)"
                             R"({"type":"c","unsigned":{"transaction_id":1}})")
            << "timeline" << "a~t b c";

        // Required state.
        QTest::newRow("later room kind without kind clears it")
            << stateFrame(R"({"type":"kestrel9.room_kind","content":{"kind":"control"}},)"
                          R"({"type":"kestrel9.room_kind","content":{}})")
            << "room" << "name=- kind=- space=0 encrypted=0 invite=0 status=- notifications=0 limited=0 prev=-";
        // State events apply in order and the last one decides, so "b" replaces "a".
        QTest::newRow("later room kind wins")
            << stateFrame(R"({"type":"kestrel9.room_kind","content":{"kind":"a"}},)"
                          R"({"type":"kestrel9.room_kind","content":{"kind":"b"}})")
            << "room" << "name=- kind=b space=0 encrypted=0 invite=0 status=- notifications=0 limited=0 prev=-";
        // The name on the room object takes precedence whether or not a state event carries
        // another one.
        QTest::newRow("room object name beats state name")
            << roomFrame(R"({"name":"Own","required_state":[{"type":"m.room.name","content":{"name":"State"}}]})")
            << "room" << "name=Own kind=- space=0 encrypted=0 invite=0 status=- notifications=0 limited=0 prev=-";
        // A null name counts as missing, not as an empty name, so the state event gets its chance.
        QTest::newRow("state name when the room's is not a string")
            << roomFrame(R"({"name":null,"required_state":[{"type":"m.room.name","content":{"name":"State"}}]})")
            << "room" << "name=State kind=- space=0 encrypted=0 invite=0 status=- notifications=0 limited=0 prev=-";
        // Unlike the room kind, the space flag stays set once a create event has set it. The
        // encryption event has no content here, so its presence alone must be enough.
        QTest::newRow("a later create event does not undo a space")
            << stateFrame(R"({"type":"m.room.create","content":{"type":"m.space"}},)"
                          R"({"type":"m.room.create","content":{"type":"other"}},{"type":"m.room.encryption"})")
            << "room" << "name=- kind=- space=1 encrypted=1 invite=0 status=- notifications=0 limited=0 prev=-";
        // The key's presence decides, not its value, so a test for an object or for non-null would
        // miss this invite. The count also shows that a digit string is accepted.
        QTest::newRow("invite_state null is an invite")
            << roomFrame(R"({"invite_state":null,"notification_count":"7"})")
            << "room" << "name=- kind=- space=0 encrypted=0 invite=1 status=- notifications=7 limited=0 prev=-";
        // Of six events the first and last count, both for "@a:s". The others fail on an empty
        // state key, a missing one, a membership of "leave" and a content that is no object.
        QTest::newRow("joined members only, with a state key, repeats kept")
            << stateFrame(R"({"type":"m.room.member","state_key":"@a:s","content":{"membership":"join"}},)"
                          R"({"type":"m.room.member","state_key":"","content":{"membership":"join"}},)"
                          R"({"type":"m.room.member","content":{"membership":"join"}},)"
                          R"({"type":"m.room.member","state_key":"@b:s","content":{"membership":"leave"}},)"
                          R"({"type":"m.room.member","state_key":"@c:s","content":"join"},)"
                          R"({"type":"m.room.member","state_key":"@a:s","content":{"membership":"join"}})")
            << "members" << "@a:s,@a:s";
        // Encryption and room kind are derived from required state alone, so the same event types
        // in the timeline must leave the room's fields at their defaults.
        QTest::newRow("timeline state is not inspected")
            << roomFrame(R"({"timeline":[{"type":"m.room.encryption"},{"type":"kestrel9.room_kind","content":{"kind":"x"}}]})")
            << "room" << "name=- kind=- space=0 encrypted=0 invite=0 status=- notifications=0 limited=0 prev=-";

        // To-device and e2ee.
        QTest::newRow("to-device events empty") << extensionFrame("to_device", R"({"events":[]})") << "todevice"
                                                << R"(count=0 {"events":[]})";
        // One bad element discards the whole list, including the valid event before it. Count and
        // text fall back together, so they always agree here.
        QTest::newRow("to-device with a non-object event")
            << extensionFrame("to_device", R"({"events":[{"type":"a"},1]})") << "todevice" << R"(count=0 {"events":[]})";
        // Events are passed on without a check of their type, so the empty object counts, unlike
        // in a timeline. The neighbouring "next_batch" is not carried into the text.
        QTest::newRow("to-device events kept as received")
            << extensionFrame("to_device", R"({"events":[{},{"type":"a","n":1.5}],"next_batch":"x"})") << "todevice"
            << R"(count=2 {"events":[{},{"n":1.5,"type":"a"}]})";
        // The two lists are decoded separately: the number empties "changed" and leaves "left"
        // alone.
        QTest::newRow("device list with a non-string")
            << extensionFrame("e2ee", R"({"device_lists":{"changed":["@a:s",1],"left":["@b:s"]}})") << "devicelists"
            << "changed= left=@b:s";
        // Counts are clamped to 32 bits: 1099511627776 is 2^40 and becomes 2147483647, its
        // negative becomes -2147483648. The fraction is cut to 2, and the object drops its own
        // entry without affecting the others.
        QTest::newRow("key counts: clamped, digit strings read, objects dropped")
            << extensionFrame("e2ee", R"({"device_one_time_keys_count":{"big":1099511627776,"low":-1099511627776,)"
                                      R"("text":"42","obj":{},"frac":2.7}})")
            << "otk" << "big=2147483647 frac=2 low=-2147483648 text=42";
        // A mistyped element makes the list absent, not empty. The next row shows that an empty
        // list is an answer in its own right.
        QTest::newRow("fallback types with a non-string")
            << extensionFrame("e2ee", R"({"device_unused_fallback_key_types":["a",null]})") << "fallback" << "-";
        QTest::newRow("fallback types empty") << extensionFrame("e2ee", R"({"device_unused_fallback_key_types":[]})")
                                              << "fallback" << "[]";

        // Receipts.
        QTest::newRow("receipts with and without content")
            << extensionFrame("receipts", R"({"rooms":{"!a":{"content":{"$1":{"m.read":{"@u:s":{}}}}},)"
                                          R"("!b":{"$2":{"m.read.private":{"@v:s":5}}}}})")
            << "receipts" << "!a/@u:s/$1 !b/@v:s/$2";
        // Nothing is left: "ev" lacks the "$" of an event id, "$1" is an array, under "$2" one
        // type holds an array and the other is not a read receipt, and "!b" is a string.
        QTest::newRow("receipts: key without $, non-object entries, other types")
            << extensionFrame("receipts", R"({"rooms":{"!a":{"ev":{"m.read":{"@u:s":{}}},"$1":[],)"
                                          R"("$2":{"m.read":[],"m.fully_read":{"@w:s":{}}}},"!b":"x"}})")
            << "receipts" << "";
        // With no usable content object the events are looked up directly in the room's object.
        // The "content" key itself lacks a "$" and so gives no receipt.
        QTest::newRow("receipt content that is not an object is passed over")
            << extensionFrame("receipts", R"({"rooms":{"!a":{"content":1,"$1":{"m.read":{"@u:s":{}}}}}})")
            << "receipts" << "!a/@u:s/$1";

        // Pins.
        QTest::newRow("pins empty array is present and empty")
            << accountDataFrame(R"({"type":"kestrel9.session.prefs","content":{"pinned":[]}})") << "pins" << "[]";
        // The event's type is checked, so a "pinned" list inside some other event is ignored.
        QTest::newRow("no prefs event: pins absent")
            << accountDataFrame(R"({"type":"other","content":{"pinned":["!a"]}})") << "pins" << "-";
        QTest::newRow("account data not an object") << extensionFrame("account_data", "[]") << "pins" << "-";
        // 300 characters, beyond the 255 that sanitizeRoomIds accepts.
        const QByteArray longId = "!" + QByteArray(299, 'x');
        // The list goes through the same cleaning as in the sanitizeRoomIds rows: the empty id,
        // the repeated "!a" and the overlong id disappear, and the order stays.
        QTest::newRow("pins cleaned")
            << accountDataFrame(R"({"type":"kestrel9.session.prefs","content":{"pinned":["!a","","!b","!a",")" + longId
                                + R"("]}})")
            << "pins" << "[!a,!b]";
        // The number spoils the first event's whole list and the second has no object as content.
        // The search stops at the third, so "!c" is never merged in.
        QTest::newRow("pins: unusable prefs events passed over, the first usable one wins")
            << accountDataFrame(R"({"type":"kestrel9.session.prefs","content":{"pinned":["!a",1]}},)"
                                R"({"type":"kestrel9.session.prefs","content":"x"},)"
                                R"({"type":"kestrel9.session.prefs","content":{"pinned":["!b"]}},)"
                                R"({"type":"kestrel9.session.prefs","content":{"pinned":["!c"]}})")
            << "pins" << "[!b]";
        // The search moves on to the global events when the plain list holds no prefs event; the
        // list does not have to be missing.
        QTest::newRow("pins from global list and global events")
            << extensionFrame("account_data", R"({"events":[{"type":"x"}],"global":{"events":[)"
                                              R"({"type":"kestrel9.session.prefs","content":{"pinned":["!g"]}}]}})")
            << "pins" << "[!g]";
        // The frame names "global" first, but precedence does not follow the text: "events" is
        // consulted before it.
        QTest::newRow("pins: events before global")
            << extensionFrame("account_data", R"({"global":[{"type":"kestrel9.session.prefs","content":{"pinned":["!g"]}}],)"
                                              R"("events":[{"type":"kestrel9.session.prefs","content":{"pinned":["!e"]}}]})")
            << "pins" << "[!e]";

        // Mutes.
        QTest::newRow("mutes: enabled false, missing, not boolean; actions missing or without dont_notify")
            << accountDataFrame(pushRulesEvent(R"({"rule_id":"!off","enabled":false,"actions":["dont_notify"]},)"
                                               R"({"rule_id":"!on","actions":[1,{"a":1},"dont_notify"]},)"
                                               R"({"rule_id":"!odd","enabled":"no","actions":["dont_notify"]},)"
                                               R"({"rule_id":"!none","enabled":true},)"
                                               R"({"rule_id":"!notify","actions":["notify"]},)"
                                               R"({"rule_id":5,"actions":["dont_notify"]},)"
                                               R"({"rule_id":"!on","actions":["dont_notify"]})"))
            << "mutes" << "[!on,!odd]";
        // The first event's room rules are no array, so it is passed over. The next one is usable
        // and ends the search, leaving "!second" out.
        QTest::newRow("mutes from the first push rules only")
            << accountDataFrame(R"({"type":"m.push_rules","content":{"global":{"room":"x"}}},)" +
                                pushRulesEvent(R"({"rule_id":"!first","actions":["dont_notify"]})") + "," +
                                pushRulesEvent(R"({"rule_id":"!second","actions":["dont_notify"]})"))
            << "mutes" << "[!first]";
        // Absent tells a caller that the frame said nothing about mutes. The next row's empty list
        // says that no room is muted.
        QTest::newRow("push rules without room rules: mutes absent")
            << accountDataFrame(R"({"type":"m.push_rules","content":{"global":{}}})") << "mutes" << "-";
        QTest::newRow("push rules with no muted room: present and empty")
            << accountDataFrame(pushRulesEvent("")) << "mutes" << "[]";
    }

    void decoding()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, aspect);
        QFETCH(QString, expected);
        QCOMPARE(describe(GatewaySync::parseGatewaySync(parseObject(frame)), aspect), expected);
    }

    // The raw text must hold the complete event, including keys the decoder does not know, nested
    // values, non-ASCII letters and a surrogate pair.
    void rawJsonIsTheWholeEvent()
    {
        const QByteArray event = R"({"type":"m.room.message","content":{"body":"h\u00e9 \ud83d\ude00","n":[1,2.5,null,true]},)"
                                 R"("unknown":{"deep":{"x":"y"}}})";
        const GatewaySync sync = GatewaySync::parseGatewaySync(parseObject(timelineFrame(event)));
        // Checked before first() is called below, which must not be used on an empty list.
        QCOMPARE(sync.rooms.size(), 1);
        const QString raw = sync.rooms.first().timeline.first().rawJSON;
        // No string in the fixture contains these sequences, so finding one can only mean that the
        // JSON was written with indentation or spacing.
        QVERIFY2(!raw.contains('\n') && !raw.contains(": ") && !raw.contains(", "), qPrintable(raw)); // compact
        // Compares parsed objects instead of text, because key order and escapes may differ from
        // the fixture.
        QCOMPARE(QJsonDocument::fromJson(raw.toUtf8()).object(), parseObject(event));
    }

    // An expected "-" means no integer. It cannot be mistaken for a negative result, which has
    // digits after the sign.
    void jsonInteger_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");

        QTest::newRow("integer") << QByteArray("42") << "42";
        // This is 2^53 + 1, which a double cannot hold. Going through one would give
        // 9007199254740992.
        QTest::newRow("exact beyond 2^53") << QByteArray("9007199254740993") << "9007199254740993";
        QTest::newRow("int64 max") << QByteArray("9223372036854775807") << "9223372036854775807";
        QTest::newRow("int64 min") << QByteArray("-9223372036854775808") << "-9223372036854775808";
        // One above the maximum gives nothing, rather than being clamped or wrapping round to a
        // negative number.
        QTest::newRow("beyond int64") << QByteArray("9223372036854775808") << "-";
        QTest::newRow("fraction") << QByteArray("2.99") << "2";
        // Cutting toward zero leaves a plain 0 without a sign.
        QTest::newRow("negative fraction") << QByteArray("-0.5") << "0";
        QTest::newRow("exponent") << QByteArray("1.5e3") << "1500";
        // Leading zeros are skipped and the base stays ten, so this is 42 and not an octal 34.
        QTest::newRow("digits") << QByteArray(R"("0042")") << "42";
        QTest::newRow("plus") << QByteArray(R"("+7")") << "7";
        QTest::newRow("minus") << QByteArray(R"("-7")") << "-7";
        QTest::newRow("digits int64 max") << QByteArray(R"("9223372036854775807")") << "9223372036854775807";
        // The minimum has no positive counterpart in 64 bits, so reading the digits first and
        // negating afterwards would overflow on this row.
        QTest::newRow("digits int64 min") << QByteArray(R"("-9223372036854775808")") << "-9223372036854775808";
        QTest::newRow("digits beyond int64") << QByteArray(R"("9223372036854775808")") << "-";
        QTest::newRow("digits below int64") << QByteArray(R"("-9223372036854775809")") << "-";
        QTest::newRow("sign only") << QByteArray(R"("-")") << "-";
        QTest::newRow("empty string") << QByteArray(R"("")") << "-";
        QTest::newRow("two signs") << QByteArray(R"("+-1")") << "-";
        QTest::newRow("spaces") << QByteArray(R"(" 1")") << "-";
        // Strings are stricter than numbers: the number 2.99 is cut to 2, but a string with a
        // decimal point is refused.
        QTest::newRow("decimal string") << QByteArray(R"("1.0")") << "-";
        // These are digits to Unicode, so a check by character class alone would let them through.
        QTest::newRow("non-ASCII digits") << QByteArray(R"("\u0661\u0662")") << "-";
        QTest::newRow("bool") << QByteArray("true") << "-";
        QTest::newRow("null") << QByteArray("null") << "-";
        QTest::newRow("array") << QByteArray("[1]") << "-";
    }

    void jsonInteger()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        // The value is wrapped in an array because a JSON document in Qt holds an object or an
        // array at its top level, not a bare number or string.
        const QJsonValue value = QJsonDocument::fromJson("[" + json + "]").array().first();
        const auto result = LenientJson::jsonInteger(value);
        QCOMPARE(result ? QString::number(*result) : QString("-"), expected);
    }

    // The limit is 255 characters as a reader sees them, not UTF-16 units. The long ids sit right
    // at it and one past it.
    void sanitizeRoomIds_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("expected");

        const QString ascii255 = "!" + QString(254, 'a');
        const QString ascii256 = "!" + QString(255, 'a');
        // "e" with a combining accent: one user-perceived character, two UTF-16 units.
        const QString accented255 = QString("e\u0301").repeated(255);
        // The 255-character sibling already has 510 UTF-16 units, so a limit counted in units
        // would wrongly drop both.
        const QString accented256 = QString("e\u0301").repeated(256);
        // A family emoji joined by zero-width joiners: one character, eleven UTF-16 units.
        const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
        // 255 families come to 2805 UTF-16 units and must still pass. Counting code points would
        // give 1785 and fail too.
        const QString families255 = family.repeated(255);
        const QString families256 = family.repeated(256);

        QTest::newRow("empty input") << QStringList() << QStringList();
        // The first occurrence sets the position, so "!b" stays in front and the later "!b" and
        // "!a" vanish.
        QTest::newRow("order kept, repeats and empties dropped")
            << QStringList{"!b", "", "!a", "!b", "!c", "!a"} << QStringList{"!b", "!a", "!c"};
        // The overlong id comes first, so dropping it must not stop the ids after it from being
        // looked at.
        QTest::newRow("255 kept, 256 dropped") << QStringList{ascii256, ascii255} << QStringList{ascii255};
        QTest::newRow("combining marks count once") << QStringList{accented255, accented256} << QStringList{accented255};
        QTest::newRow("emoji sequences count once") << QStringList{families256, families255} << QStringList{families255};
    }

    void sanitizeRoomIds()
    {
        QFETCH(QStringList, input);
        QFETCH(QStringList, expected);
        QCOMPARE(SyncAccountData::sanitizeRoomIds(input), expected);
    }
};

QTEST_GUILESS_MAIN(TestGatewaySync)
#include "tst_gatewaysync.moc"
