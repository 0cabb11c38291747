// Arbitrary bytes into everything that reads what the gateway pushes: the frame reader (as a
// text and as a binary message), the sync decoder on any JSON object whatever its "t", and the
// prepared JSON tree that event texts are turned into. Besides crashes, hangs and sanitizer
// reports, a broken promise of the decoder (below) stops the run.

#include "protocol/GatewaySync.h"
#include "protocol/PreparedJSON.h"
#include "gateway/GatewayFrames.h"

#include "FuzzPromise.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void checkEvents(const QList<SyncEvent> &events)
{
    for (const SyncEvent &event : events) {
        const QJsonDocument raw = QJsonDocument::fromJson(event.rawJSON.toUtf8());
        check(raw.isObject(), "rawJSON is an object");
        check(raw.object().value(QLatin1String("type")).toString() == event.type, "rawJSON keeps the type");
    }
}

void checkRoomIds(const std::optional<QStringList> &ids)
{
    if (!ids)
        return;
    check(QSet<QString>(ids->begin(), ids->end()).size() == ids->size(), "cleaned ids have no repeats");
    for (const QString &id : *ids)
        check(!id.isEmpty(), "cleaned ids are not empty");
}

void checkSync(const GatewaySync &sync)
{
    const QJsonDocument toDevice = QJsonDocument::fromJson(sync.toDevice.eventsJSON.toUtf8());
    check(toDevice.isObject() && toDevice.object().size() == 1, "to-device text is {\"events\":…}");
    const QJsonValue events = toDevice.object().value(QLatin1String("events"));
    check(events.isArray() && events.toArray().size() == sync.toDevice.count, "to-device count matches its text");
    for (const SyncRoom &room : sync.rooms) {
        checkEvents(room.timeline);
        checkEvents(room.requiredState);
        for (const QString &member : room.members)
            check(!member.isEmpty(), "members have state keys");
    }
    checkRoomIds(sync.pinnedRoomIds);
    checkRoomIds(sync.mutedRoomIds);
}

void consume(const std::optional<GatewayIncoming::Frame> &frame)
{
    if (!frame)
        return;
    check(!GatewayFrames::typeName(*frame).isNull(), "every frame has a type name");
    if (const auto *sync = std::get_if<GatewayIncoming::Sync>(&*frame)) {
        const GatewaySync decoded = GatewaySync::parseGatewaySync(sync->frame);
        check(decoded.pos == sync->pos && decoded.toDevicePos == sync->toDevicePos, "reader and decoder agree on positions");
        checkSync(decoded);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);

    consume(GatewayFrames::readBinary(bytes));
    consume(GatewayFrames::readText(text));

    // The decoder ignores "t", so any object reaches all of it.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject())
        checkSync(GatewaySync::parseGatewaySync(document.object()));

    if (const auto prepared = PreparedJSON::parsePreparedJSON(text)) {
        const QJsonValue plain = prepared->root.jsonObjectFromPrepared();
        check(plain.isObject() || plain.isArray(), "a prepared tree's root is an object or an array");
    }
    return 0;
}
