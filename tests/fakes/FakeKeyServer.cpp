/*
 * Plays the server side of end-to-end encryption for several test clients at once. attach() ties a
 * device to a gateway, whose requests go through handle() and change the shared state: uploaded
 * keys, to-device queues and room timelines. nextSyncFrame() gathers what one device has not been
 * given yet and marks it as delivered; the client's sync_ack then drops to-device events, and its
 * sync_start rewinds to those not acknowledged. Because the devices share one map, an upload or a
 * message from one client turns up in the frames of others. Storing something sends no frame: that
 * takes a call to pushSync().
 */
#include "FakeKeyServer.h"

#include <QJsonDocument>

#include <algorithm>

namespace {

const QString signedCurve = QStringLiteral("signed_curve25519");

// Takes one path segment, already split off. Decoding before the split would turn "a%2Fb" into two
// segments and change their count in handle().
QString decoded(const QString &segment)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(segment.toUtf8()));
}

FakeGatewayReply unrecognized()
{
    return FakeGatewayReply::json(404, QJsonObject{{"errcode", "M_UNRECOGNIZED"}, {"error", "Unrecognized request"}});
}

// Key ids have the form "algorithm:id", so "signed_curve25519:AAAA" gives "signed_curve25519".
QString algorithmOf(const QString &keyId)
{
    return keyId.section(QLatin1Char(':'), 0, 0);
}

} // namespace

FakeKeyServer::FakeKeyServer(QObject *parent) : QObject(parent) {}

FakeKeyServer::~FakeKeyServer() = default;

// Makes the gateway speak for exactly this device: its auth answer names the device, and requests
// and frames on any of its connections are credited to it. Each device therefore needs a gateway
// of its own.
void FakeKeyServer::attach(FakeGateway &gateway, const QString &userId, const QString &deviceId)
{
    const QString key = address(userId, deviceId);
    Device &device = m_devices[key];
    device.userId = userId;
    device.deviceId = deviceId;
    device.gateway = &gateway;
    gateway.acceptAuth(userId, deviceId);

    // The gateway keeps these handlers and may outlive this object. The guarded pointer becomes
    // null then, so requests get a 404 and frames are ignored. The handlers carry the device's key
    // and look its entry up on each call.
    const QPointer<FakeKeyServer> server(this);
    const FakeGateway::RequestHandler handler = [server, key](const FakeGatewayRequest &request) {
        return server ? server->handle(key, request) : unrecognized();
    };
    gateway.onRequest(QStringLiteral("POST"), clientPrefix + QStringLiteral("keys/upload"), handler);
    gateway.onRequest(QStringLiteral("POST"), clientPrefix + QStringLiteral("keys/query"), handler);
    gateway.onRequest(QStringLiteral("POST"), clientPrefix + QStringLiteral("keys/claim"), handler);
    gateway.onRequest(QStringLiteral("POST"), clientPrefix + QStringLiteral("keys/signatures/upload"), handler);
    gateway.onRequest(QStringLiteral("PUT"), clientPrefix + QStringLiteral("room_keys/keys"), handler);
    gateway.onRequest(QStringLiteral("PUT"), clientPrefix + QStringLiteral("sendToDevice/*"), handler);
    // Wider than what is served: handle() picks out the "send" requests and answers the other room
    // paths with M_UNRECOGNIZED.
    gateway.onRequest(QStringLiteral("PUT"), clientPrefix + QStringLiteral("rooms/*"), handler);

    gateway.onFrame(QStringLiteral("sync_ack"), [server, key](int, const QJsonObject &frame) {
        if (server)
            server->acknowledge(key, frame);
    });
    gateway.onFrame(QStringLiteral("sync_start"), [server, key](int, const QJsonObject &frame) {
        if (server)
            server->restart(key, frame);
    });
}

// Replaces the room's whole member list. Membership is looked up when a sync frame is built, not
// when an event is sent.
void FakeKeyServer::setRoomMembers(const QString &roomId, const QStringList &userIds)
{
    m_roomMembers.insert(roomId, userIds);
}

FakeGatewayReply FakeKeyServer::handle(const QString &deviceAddress, const FakeGatewayRequest &request)
{
    Device &device = m_devices[deviceAddress];
    // Cutting by length relies on the routes of attach(), which all begin with clientPrefix.
    const QString path = request.pathWithoutQuery().mid(clientPrefix.size());
    const QJsonObject body = request.body.value_or(QJsonObject());
    const QStringList segments = path.split(QLatin1Char('/'));

    if (path == QLatin1String("keys/upload"))
        return upload(device, body);
    if (path == QLatin1String("keys/query"))
        return query(body);
    if (path == QLatin1String("keys/claim"))
        return claim(body);
    if (path == QLatin1String("keys/signatures/upload"))
        return FakeGatewayReply::json(200, QJsonObject{{"failures", QJsonObject()}});
    if (path == QLatin1String("room_keys/keys"))
        return FakeGatewayReply::json(200, QJsonObject{{"etag", "1"}, {"count", 0}});
    if (segments.size() == 3 && segments[0] == QLatin1String("sendToDevice"))
        return sendToDevice(device, decoded(segments[1]), decoded(segments[2]), body);
    // For example "rooms/{room}/send/{type}/{transaction}" gives five segments, with the ids at 1,
    // 3 and 4.
    if (segments.size() == 5 && segments[0] == QLatin1String("rooms") && segments[2] == QLatin1String("send"))
        return sendRoomEvent(device, decoded(segments[1]), decoded(segments[3]), decoded(segments[4]), body);
    return unrecognized();
}

FakeGatewayReply FakeKeyServer::upload(Device &device, const QJsonObject &body)
{
    const QJsonValue deviceKeys = body.value(QLatin1String("device_keys"));
    // Uploading identical device keys again changes nothing, so other devices are not told to
    // query them anew.
    if (deviceKeys.isObject() && device.deviceKeys != deviceKeys.toObject()) {
        device.deviceKeys = deviceKeys.toObject();
        // Every other device hears of the change in its next frame, as if all shared a room.
        for (auto other = m_devices.begin(); other != m_devices.end(); ++other) {
            if (&other.value() != &device)
                other->changedUsers.insert(device.userId);
        }
    }
    const QJsonObject oneTimeKeys = body.value(QLatin1String("one_time_keys")).toObject();
    // Adds to the stored keys; an id uploaded twice keeps the later value and counts once.
    for (auto key = oneTimeKeys.begin(); key != oneTimeKeys.end(); ++key)
        device.oneTimeKeys.insert(key.key(), key.value());
    const QJsonObject fallbackKeys = body.value(QLatin1String("fallback_keys")).toObject();
    if (!fallbackKeys.isEmpty()) {
        // Only one fallback key is kept per device, the first of the object. A new one counts as
        // unused, so the next sync frame can announce it again.
        device.fallbackKey = qMakePair(fallbackKeys.begin().key(), fallbackKeys.begin().value());
        device.fallbackUsed = false;
    }
    return FakeGatewayReply::json(200, QJsonObject{{"one_time_key_counts", oneTimeKeyCounts(device)}});
}

FakeGatewayReply FakeKeyServer::query(const QJsonObject &body) const
{
    QJsonObject answer;
    const QJsonObject wanted = body.value(QLatin1String("device_keys")).toObject();
    for (auto user = wanted.begin(); user != wanted.end(); ++user) {
        QStringList onlyDevices;
        for (const QJsonValue &device : user.value().toArray())
            onlyDevices.append(device.toString());
        QJsonObject devices;
        for (const Device &device : m_devices) {
            // A device that has not uploaded its keys stays invisible to queries, even though it
            // is attached.
            if (device.userId != user.key() || !device.deviceKeys)
                continue;
            // An empty list asks for all of the user's devices. A user without known devices still
            // gets an entry, an empty object.
            if (onlyDevices.isEmpty() || onlyDevices.contains(device.deviceId))
                devices.insert(device.deviceId, *device.deviceKeys);
        }
        answer.insert(user.key(), devices);
    }
    return FakeGatewayReply::json(200, QJsonObject{{"device_keys", answer}, {"failures", QJsonObject()}});
}

FakeGatewayReply FakeKeyServer::claim(const QJsonObject &body)
{
    QJsonObject claimed;
    const QJsonObject wanted = body.value(QLatin1String("one_time_keys")).toObject();
    for (auto user = wanted.begin(); user != wanted.end(); ++user) {
        QJsonObject devices;
        const QJsonObject userDevices = user.value().toObject();
        for (auto wantedDevice = userDevices.begin(); wantedDevice != userDevices.end(); ++wantedDevice) {
            // Devices that are unknown, or have no key of the wanted algorithm, are left out of
            // the answer without an error.
            auto found = m_devices.find(address(user.key(), wantedDevice.key()));
            if (found == m_devices.end())
                continue;
            Device &device = found.value();
            const QString algorithm = wantedDevice.value().toString();
            QString takenId;
            for (auto candidate = device.oneTimeKeys.begin(); candidate != device.oneTimeKeys.end(); ++candidate) {
                if (algorithmOf(candidate.key()) == algorithm) {
                    takenId = candidate.key();
                    break;
                }
            }
            if (!takenId.isEmpty()) {
                // take() removes the key as it is handed out, so two claims never get the same
                // stored one-time key. With one key left, the first claim gets it and the second
                // falls through to the fallback key.
                devices.insert(device.deviceId, QJsonObject{{takenId, device.oneTimeKeys.take(takenId)}});
            } else if (device.fallbackKey && algorithmOf(device.fallbackKey->first) == algorithm) {
                // The fallback key is handed out as often as needed until a new one replaces it.
                devices.insert(device.deviceId, QJsonObject{{device.fallbackKey->first, device.fallbackKey->second}});
                // Makes the next sync frame report the fallback key type as gone, which tells the
                // client to upload a new one.
                device.fallbackUsed = true;
            }
        }
        claimed.insert(user.key(), devices);
    }
    return FakeGatewayReply::json(200, QJsonObject{{"one_time_keys", claimed}, {"failures", QJsonObject()}});
}

FakeGatewayReply FakeKeyServer::sendToDevice(Device &sender, const QString &eventType, const QString &transactionId,
                                             const QJsonObject &body)
{
    const QString transaction = QStringLiteral("sendToDevice/") + eventType + QLatin1Char('/') + transactionId;
    // A repeated request gets the same success but queues nothing, so a client's retry does not
    // deliver twice. Transactions are remembered per sending device, so two devices may use the
    // same id.
    if (sender.sentTransactions.contains(transaction))
        return FakeGatewayReply::json(200, QJsonObject());
    sender.sentTransactions.insert(transaction, QString());

    const QJsonObject messages = body.value(QLatin1String("messages")).toObject();
    for (auto user = messages.begin(); user != messages.end(); ++user) {
        const QJsonObject targets = user.value().toObject();
        for (auto target = targets.begin(); target != targets.end(); ++target) {
            // Runs over every device for each target, so "*" reaches all of the user's devices,
            // the sender included when it writes to its own user. Each recipient numbers its queue
            // by itself, which is the order that acknowledgements refer to.
            for (Device &recipient : m_devices) {
                if (recipient.userId != user.key())
                    continue;
                if (target.key() != QLatin1String("*") && target.key() != recipient.deviceId)
                    continue;
                const QJsonObject event{{"type", eventType}, {"sender", sender.userId}, {"content", target.value()}};
                recipient.toDevice.append({recipient.nextToDevicePosition++, event});
            }
        }
    }
    return FakeGatewayReply::json(200, QJsonObject());
}

FakeGatewayReply FakeKeyServer::sendRoomEvent(Device &sender, const QString &roomId, const QString &eventType,
                                              const QString &transactionId, const QJsonObject &content)
{
    // Room, type and transaction id together identify a send. The "rooms/" start keeps these
    // entries apart from the "sendToDevice/" ones in the same map.
    const QString transaction = QStringLiteral("rooms/") + roomId + QStringLiteral("/send/") + eventType
        + QLatin1Char('/') + transactionId;
    // A retry gets the event id of the first attempt, and the timeline does not grow.
    if (const auto known = sender.sentTransactions.constFind(transaction); known != sender.sentTransactions.cend())
        return FakeGatewayReply::json(200, QJsonObject{{"event_id", known.value()}});

    // One counter serves all rooms, so ids are unique and timestamps rise with the sending order:
    // serial 5 gives "$event5:fake.test" and 1700000000005.
    const qint64 serial = m_nextEvent++;
    const QString eventId = QStringLiteral("$event%1:fake.test").arg(serial);
    const QJsonObject event{
        {"type", eventType},
        {"sender", sender.userId},
        {"event_id", eventId},
        {"origin_server_ts", 1'700'000'000'000LL + serial},
        {"content", content},
        {"unsigned", QJsonObject()},
    };
    // The sender's address and transaction id are stored beside the event, not in it, because only
    // the sending device may see them in its frame.
    m_timelines[roomId].append({event, address(sender.userId, sender.deviceId), transactionId});
    sender.sentTransactions.insert(transaction, eventId);
    return FakeGatewayReply::json(200, QJsonObject{{"event_id", eventId}});
}

QJsonObject FakeKeyServer::oneTimeKeyCounts(const Device &device) const
{
    // Starts from an explicit 0, so that a device that has run out reports zero rather than no
    // entry, and the client sees that it must upload more.
    QJsonObject counts{{signedCurve, 0}};
    for (auto key = device.oneTimeKeys.begin(); key != device.oneTimeKeys.end(); ++key) {
        const QString algorithm = algorithmOf(key.key());
        counts.insert(algorithm, counts.value(algorithm).toInt() + 1);
    }
    return counts;
}

// Builds the device's next frame and moves its delivery marks on in the same step, so a second
// call returns only what came in between. It is no way to peek: undeliveredToDevice() does that
// without changing anything. A device that is not known yet is created here.
QJsonObject FakeKeyServer::nextSyncFrame(const QString &userId, const QString &deviceId)
{
    Device &device = m_devices[address(userId, deviceId)];
    device.userId = userId;
    device.deviceId = deviceId;
    ++device.frames;

    QJsonArray toDevice;
    for (const QueuedToDevice &queued : std::as_const(device.toDevice)) {
        // Sent events stay in the queue until acknowledged; the mark alone keeps them from being
        // sent twice. With positions 1 to 4 queued and deliveredUpTo at 2, this frame carries 3
        // and 4 and the mark becomes 4.
        if (queued.position > device.deliveredUpTo) {
            toDevice.append(queued.event);
            device.deliveredUpTo = queued.position;
        }
    }

    QJsonObject e2ee;
    if (!device.changedUsers.isEmpty()) {
        QStringList changed(device.changedUsers.begin(), device.changedUsers.end());
        // Sorted so that the frame does not depend on the order in which the container yields the
        // users.
        changed.sort();
        e2ee.insert("device_lists", QJsonObject{{"changed", QJsonArray::fromStringList(changed)}, {"left", QJsonArray()}});
        device.changedUsers.clear();
    }
    const QJsonObject counts = oneTimeKeyCounts(device);
    // Counts are sent only when they differ from the last reported ones. After a claim takes one
    // of 50 keys, the next frame says 49 and the one after it says nothing.
    if (device.reportedCounts != counts) {
        e2ee.insert("device_one_time_keys_count", counts);
        device.reportedCounts = counts;
    }
    // A used or absent fallback key gives an empty list. Going from one type to the empty list is
    // itself a change, so it is reported once.
    const QStringList fallback = device.fallbackKey && !device.fallbackUsed
        ? QStringList{algorithmOf(device.fallbackKey->first)}
        : QStringList{};
    if (device.reportedFallback != fallback) {
        e2ee.insert("device_unused_fallback_key_types", QJsonArray::fromStringList(fallback));
        device.reportedFallback = fallback;
    }

    QJsonObject rooms;
    const QString self = address(userId, deviceId);
    for (auto room = m_timelines.begin(); room != m_timelines.end(); ++room) {
        // Skipping leaves the delivered count alone, so a user who is added to the room later gets
        // its timeline from where this device stopped, or from the start.
        if (!m_roomMembers.value(room.key()).contains(userId))
            continue;
        int &delivered = device.deliveredEvents[room.key()];
        QJsonArray timeline;
        // The count doubles as the index of the first unseen event: with 2 delivered and 5 stored,
        // events 2 to 4 go out and the count becomes 5.
        for (qsizetype index = delivered; index < room->size(); ++index) {
            const RoomEvent &entry = room->at(index);
            QJsonObject event = entry.event;
            // Only the sending device learns its own transaction id back.
            if (entry.senderAddress == self)
                event.insert("unsigned", QJsonObject{{"transaction_id", entry.transactionId}});
            timeline.append(event);
        }
        delivered = int(room->size());
        if (!timeline.isEmpty())
            rooms.insert(room.key(), QJsonObject{{"timeline", timeline}});
    }

    // to_device is present even when its list is empty, while e2ee appears only when something
    // changed. to_device_pos is the mark that the client hands back in sync_ack and sync_start.
    QJsonObject extensions{{"to_device", QJsonObject{{"events", toDevice}}}};
    if (!e2ee.isEmpty())
        extensions.insert("e2ee", e2ee);
    return QJsonObject{
        {"t", "sync"},
        {"pos", QStringLiteral("p%1").arg(device.frames)},
        {"to_device_pos", QString::number(device.deliveredUpTo)},
        {"rooms", rooms},
        {"extensions", extensions},
    };
}

bool FakeKeyServer::pushSync(const QString &userId, const QString &deviceId)
{
    // Looks up without creating, so an unknown device, or one with no gateway, gives false and
    // keeps its pending data.
    const auto found = m_devices.constFind(address(userId, deviceId));
    if (found == m_devices.cend() || !found->gateway)
        return false;
    FakeGateway *gateway = found->gateway;
    return gateway->send(nextSyncFrame(userId, deviceId));
}

void FakeKeyServer::acknowledge(const QString &deviceAddress, const QJsonObject &frame)
{
    const QJsonValue position = frame.value(QLatin1String("to_device_pos"));
    // An ack without a string position confirms no to-device events, so the queue stays whole.
    if (!position.isString())
        return;
    const qint64 upTo = position.toString().toLongLong();
    // Acknowledging is cumulative: "3" drops positions 1 to 3 and keeps 4, whether or not 4 was
    // sent already.
    m_devices[deviceAddress].toDevice.removeIf([upTo](const QueuedToDevice &queued) { return queued.position <= upTo; });
}

void FakeKeyServer::restart(const QString &deviceAddress, const QJsonObject &frame)
{
    // Whatever was handed out but not acknowledged comes again.
    const QJsonValue position = frame.value(QLatin1String("to_device_pos"));
    Device &device = m_devices[deviceAddress];
    // The mark can only move back. With 7 delivered, "5" makes 6 and 7 due again if they are still
    // queued, while "9" leaves the mark at 7 so that nothing unsent is skipped. Without a position
    // the mark returns to 0 and the remaining queue is sent again.
    device.deliveredUpTo = position.isString() ? std::min(device.deliveredUpTo, position.toString().toLongLong()) : 0;
}

// Gives the events as stored, in sending order and with an empty "unsigned", whoever the room's
// members are.
QList<QJsonObject> FakeKeyServer::timeline(const QString &roomId) const
{
    QList<QJsonObject> events;
    for (const RoomEvent &entry : m_timelines.value(roomId))
        events.append(entry.event);
    return events;
}

QList<QJsonObject> FakeKeyServer::undeliveredToDevice(const QString &userId, const QString &deviceId) const
{
    QList<QJsonObject> events;
    // value() yields an empty device for an unknown address, so the result is an empty list and no
    // entry is created.
    const Device device = m_devices.value(address(userId, deviceId));
    for (const QueuedToDevice &queued : device.toDevice) {
        // Events that were sent but not acknowledged are still queued, yet do not count here until
        // a sync_start rewinds the mark.
        if (queued.position > device.deliveredUpTo)
            events.append(queued.event);
    }
    return events;
}

int FakeKeyServer::oneTimeKeyCount(const QString &userId, const QString &deviceId) const
{
    // Counts the stored keys of all algorithms together, without the fallback key; an unknown
    // device gives 0.
    return int(m_devices.value(address(userId, deviceId)).oneTimeKeys.size());
}

QStringList FakeKeyServer::deviceIds(const QString &userId) const
{
    QStringList ids;
    for (const Device &device : m_devices) {
        // As in query(), a device counts only once its keys are uploaded; attaching it is not
        // enough.
        if (device.userId == userId && device.deviceKeys)
            ids.append(device.deviceId);
    }
    ids.sort();
    return ids;
}
