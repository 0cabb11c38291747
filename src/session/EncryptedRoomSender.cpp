#include "session/EncryptedRoomSender.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/LogWords.h"
#include "core/PathSegment.h"
#include "session/CryptoRequestTransport.h"
#include "session/EngineCalls.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringConverter>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

// How room keys are shared, the same for every room: Megolm, rotated weekly or every 100
// messages, history shared, and unverified devices included (peers' devices are never verified).
QByteArray shareSettingsJson()
{
    const QJsonObject settings{
        {QStringLiteral("algorithm"), EncryptedRoomSender::megolmAlgorithm},
        {QStringLiteral("rotation_period_secs"), 604800},
        {QStringLiteral("rotation_period_msgs"), 100},
        {QStringLiteral("history_visibility"), QStringLiteral("shared")},
        {QStringLiteral("only_allow_trusted_devices"), false},
        {QStringLiteral("error_on_verified_user_problem"), false},
    };
    return QJsonDocument(settings).toJson(QJsonDocument::Compact);
}

bool hasUtf8Form(const QString &text)
{
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The encoder works when its result is taken.
    const QByteArray bytes = encoder(text);
    Q_UNUSED(bytes);
    return !encoder.hasError();
}

// JSON text can hold the value as it is: no infinite or NaN number (the writer would silently
// turn it into null) and no text without a UTF-8 form.
bool writableAsJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::String:
        return hasUtf8Form(value.toString());
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(),
                           [](const QJsonValue &element) { return writableAsJson(element); });
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto member = object.begin(); member != object.end(); ++member) {
            if (!hasUtf8Form(member.key()) || !writableAsJson(member.value()))
                return false;
        }
        return true;
    }
    default:
        return true;
    }
}

} // namespace

EncryptedRoomSender::EncryptedRoomSender(EngineCalls &engine, CryptoRequestTransport &transport, Pump pump)
    : m_engine(engine)
    , m_transport(transport)
    , m_pump(std::move(pump))
{ }

// The engine calls hand their task on as it is: no co_await here, so the callables may be
// written in place.
QCoro::Task<std::optional<OutgoingRequest>> EncryptedRoomSender::getMissingSessions(QStringList users)
{
    return m_engine.engineCall("CryptoEngine.getMissingSessions",
                               [users](CryptoMachine &machine) -> std::optional<OutgoingRequest> {
                                   const QJsonDocument answer = QJsonDocument::fromJson(machine.missingSessions(users));
                                   if (answer.isNull())
                                       return std::nullopt;
                                   if (!answer.isObject())
                                       throw AppError::decode(QStringLiteral("keys-claim request was not an object"));
                                   return OutgoingRequest::fromJson(answer.object());
                               });
}

QCoro::Task<QList<OutgoingRequest>> EncryptedRoomSender::shareRoomKey(QString roomId, QStringList users)
{
    return m_engine.engineCall("CryptoEngine.shareRoomKey", [roomId, users](CryptoMachine &machine) {
        return OutgoingRequest::listFromJson(machine.shareRoomKey(roomId, users, shareSettingsJson()));
    });
}

QCoro::Task<QString> EncryptedRoomSender::encrypt(QString roomId, QString eventType, QString content)
{
    return m_engine.engineCall("CryptoEngine.encrypt", [roomId, eventType, content](CryptoMachine &machine) {
        return QString::fromUtf8(machine.encrypt(roomId, eventType, content.toUtf8()));
    });
}

QCoro::Task<std::optional<QString>> EncryptedRoomSender::encryptAndSend(QString roomId, QStringList recipients,
                                                                        QString eventType, QJsonObject content,
                                                                        QJsonObject unencryptedFields,
                                                                        std::optional<QString> transactionId)
{
    if (AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("🔐 encryptAndSend room=%1 type=%2 recipients=%3")
                          .arg(roomId, eventType)
                          .arg(recipients.size()));
    }

    // The engine must not see another send to this room between sharing the room key and
    // encrypting with it: a session rotated or replaced in between cannot encrypt. Sends to one
    // room therefore take turns, which also keeps their events in the order they were asked for.
    std::shared_ptr<AsyncMutex> &slot = m_roomSendLocks[roomId];
    if (!slot)
        slot = std::make_shared<AsyncMutex>();
    const std::shared_ptr<AsyncMutex> roomLock = slot;
    auto locking = roomLock->lock();
    const AsyncMutex::Guard turn = co_await std::move(locking);

    const std::optional<OutgoingRequest> claim = co_await getMissingSessions(recipients);
    if (claim) {
        if (AppLog::isVerbose())
            AppLog::debug(QStringLiteral("🔐 getMissingSessions → claiming"));
        co_await m_transport.sendOutgoingRequest(*claim);
        co_await m_pump();
    }

    const QList<OutgoingRequest> shares = co_await shareRoomKey(roomId, recipients);
    if (!shares.isEmpty()) {
        if (AppLog::isVerbose())
            AppLog::debug(QStringLiteral("🔐 shareRoomKey → %1 to-device request(s)").arg(shares.size()));
        for (const OutgoingRequest &share : shares)
            co_await m_transport.sendOutgoingRequest(share);
    } else if (AppLog::isVerbose()) {
        AppLog::debug(
            QStringLiteral("🔐 shareRoomKey → 0 to-device request(s) — key already shared to all KNOWN devices "
                           "for %1 (stale-device suspect if a peer can't decrypt)")
                .arg(recipients.join(QLatin1Char(','))));
    }

    if (!writableAsJson(content))
        throw AppError::encode(QStringLiteral("crypto JSON serialization failed"));
    const QString clearText = QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact));

    const QString encryptedText = co_await encrypt(roomId, eventType, clearText);
    // Content the engine wrote that does not read is an error: sending an empty event instead
    // would lose the message while reporting it as sent.
    QJsonObject encrypted = CryptoRequestTransport::parseCryptoJSON(encryptedText);
    for (auto field = unencryptedFields.begin(); field != unencryptedFields.end(); ++field)
        encrypted.insert(field.key(), field.value());

    const QString transaction = transactionId.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const QString method = QStringLiteral("PUT");
    const QString path = QStringLiteral("/_matrix/client/v3/rooms/") + pathSegment(roomId)
        + QStringLiteral("/send/m.room.encrypted/") + pathSegment(transaction);
    std::optional<QJsonObject> body = std::move(encrypted);
    const QString response = co_await m_transport.sendClientServerRequest(method, path, std::move(body));

    std::optional<QString> eventId;
    try {
        const QJsonValue value = CryptoRequestTransport::parseCryptoJSON(response).value(QLatin1String("event_id"));
        if (value.isString())
            eventId = value.toString();
    } catch (const AppError &) {
        // An answer without a readable event id is still a successful send.
    }
    if (AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("🔐 sent encrypted to %1 → event_id=%2").arg(roomId, orNil(eventId)));
    }
    co_return eventId;
}
