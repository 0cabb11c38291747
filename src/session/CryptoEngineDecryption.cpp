// The receiving side of encrypted rooms in CryptoEngine: decrypting room events, telling which
// rooms can be written to, and asking other devices for missing room keys.

#include "session/CryptoEngine.h"

#include "core/AppLog.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <utility>

namespace {

// The device ids of the engine's user-devices answer; none when it is not such an answer.
std::optional<QStringList> deviceIdsOf(const QByteArray &answer)
{
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (!document.isArray())
        return std::nullopt;
    QStringList ids;
    const QJsonArray devices = document.array();
    for (const QJsonValue &device : devices) {
        const QJsonValue id = device.toObject().value(QLatin1String("device_id"));
        if (id.isString())
            ids.append(id.toString());
    }
    return ids;
}

// The event content's text member `key`, "-" when the event, its content or the member is missing
// or not of the right type.
QString contentField(const QJsonObject &content, const QString &key)
{
    const QJsonValue value = content.value(key);
    return value.isString() ? value.toString() : QStringLiteral("-");
}

} // namespace

QCoro::Task<QString> CryptoEngine::decrypt(QString eventJson, QString roomId)
{
    const std::shared_ptr<CryptoEngine> keepAlive = weak_from_this().lock();
    const QByteArray event = eventJson.toUtf8();
    const QByteArray settings = m_decryptionSettings;
    auto decryption = [event, roomId, settings](CryptoMachine &machine) {
        return QString::fromUtf8(machine.decryptRoomEvent(event, roomId, settings));
    };
    std::exception_ptr failure;
    try {
        co_return co_await m_calls.onEngine(std::move(decryption));
    } catch (...) {
        failure = std::current_exception();
    }
    // An event without its room key is expected (the key may come later), so nothing is reported.
    throw EngineCalls::cryptoFailure(failure, QStringLiteral("decrypt: "));
}

QCoro::Task<QList<std::optional<QString>>> CryptoEngine::decryptEvents(QStringList eventJsons, QString roomId)
{
    const std::shared_ptr<CryptoEngine> keepAlive = weak_from_this().lock();
    QList<QByteArray> events;
    events.reserve(eventJsons.size());
    for (const QString &event : std::as_const(eventJsons))
        events.append(event.toUtf8());
    const QByteArray settings = m_decryptionSettings;
    auto decryption = [events, roomId, settings](CryptoMachine &machine) {
        return machine.decryptRoomEvents(events, roomId, settings);
    };
    QList<std::optional<QString>> clear;
    try {
        const QList<std::optional<QByteArray>> results = co_await m_calls.onEngine(std::move(decryption));
        for (const std::optional<QByteArray> &result : results)
            clear.append(result ? std::optional<QString>(QString::fromUtf8(*result)) : std::nullopt);
    } catch (...) {
        clear.clear();
    }
    // One answer per event whatever the engine returned.
    clear.resize(eventJsons.size());
    co_return clear;
}

QCoro::Task<bool> CryptoEngine::hasReachableMembers(QStringList members, QString ownUserId)
{
    const std::shared_ptr<CryptoEngine> keepAlive = weak_from_this().lock();
    QStringList others;
    for (const QString &member : std::as_const(members)) {
        if (member != ownUserId)
            others.append(member);
    }
    if (others.isEmpty())
        co_return false;

    bool everyoneHasDevices = true;
    for (const QString &user : std::as_const(others)) {
        auto lookup = [user](CryptoMachine &machine) { return machine.userDevices(user, 0); };
        std::optional<QStringList> deviceIds;
        try {
            const QByteArray answer = co_await m_calls.onEngine(std::move(lookup));
            deviceIds = deviceIdsOf(answer);
        } catch (...) {
            deviceIds.reset();
        }
        // The engine failed: the room counts as unreachable, with nothing logged or reported.
        if (!deviceIds)
            co_return false;
        if (AppLog::isVerbose())
            AppLog::debug(QStringLiteral("🔑 reachability %1 devices=[%2]").arg(user, deviceIds->join(QLatin1Char(','))));
        if (deviceIds->isEmpty())
            everyoneHasDevices = false;
    }
    co_return everyoneHasDevices;
}

QCoro::Task<QSet<QString>> CryptoEngine::reachableRooms(QHash<QString, QStringList> roomMembers, QString ownUserId)
{
    const std::shared_ptr<CryptoEngine> keepAlive = weak_from_this().lock();
    QSet<QString> reachable;
    for (auto room = roomMembers.cbegin(); room != roomMembers.cend(); ++room) {
        const QStringList members = room.value();
        if (co_await hasReachableMembers(members, ownUserId))
            reachable.insert(room.key());
    }
    co_return reachable;
}

QCoro::Task<> CryptoEngine::requestRoomKey(QString eventJson, QString roomId)
{
    const std::shared_ptr<CryptoEngine> keepAlive = weak_from_this().lock();
    const QByteArray event = eventJson.toUtf8();
    // The engine also lists the request among its outgoing ones until it is marked: a send-out
    // running beside this one must not send it a second time, nor this one after it.
    const quint64 askedAt = m_transport.markCount();
    auto request = [event, roomId](CryptoMachine &machine) {
        const QJsonObject pair = parseCryptoJSON(QString::fromUtf8(machine.requestRoomKey(event, roomId)));
        const QJsonValue cancellation = pair.value(QLatin1String("cancellation"));
        std::optional<OutgoingRequest> cancel;
        if (cancellation.isObject())
            cancel = OutgoingRequest::fromJson(cancellation.toObject());
        return std::make_pair(cancel, OutgoingRequest::fromJson(pair.value(QLatin1String("key_request")).toObject()));
    };
    const std::pair<std::optional<OutgoingRequest>, OutgoingRequest> requests = co_await m_calls.engineCall(
        "CryptoEngine.requestRoomKey", std::move(request));

    if (requests.first)
        co_await m_transport.sendOutgoingRequest(*requests.first);
    co_await m_transport.sendOutgoingRequest(requests.second, askedAt);

    if (AppLog::isVerbose()) {
        const QJsonDocument document = QJsonDocument::fromJson(event);
        const QJsonObject content = document.object().value(QLatin1String("content")).toObject();
        AppLog::debug(QStringLiteral("🔐 requested room key room=%1 session=%2 sender_key=%3")
                          .arg(roomId, contentField(content, QStringLiteral("session_id")),
                               contentField(content, QStringLiteral("sender_key"))));
    }
}
