#pragma once

#include "core/AsyncMutex.h"
#include "session/OutgoingRequest.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class CryptoRequestTransport;
class EngineCalls;

// The sending side of CryptoEngine's encrypted rooms: claims one-time keys for devices without an
// Olm session, shares the room's Megolm key with every device of the recipients, encrypts, and
// puts the m.room.encrypted event into the room. Sends to one room take turns.
//
// Owned by CryptoEngine; its operations run on the main thread, make their engine calls through
// the engine's EngineCalls and their requests through its transport, and are started only by
// operations of the engine, which keep the engine (and with it this object) alive until they end.
class EncryptedRoomSender
{
public:
    // Sends everything the engine wants sent (CryptoEngine::pump).
    using Pump = std::function<QCoro::Task<>()>;

    // The room algorithm and the algorithm of every room key shared: Megolm v1.
    static inline const QString megolmAlgorithm = QStringLiteral("m.megolm.v1.aes-sha2");

    EncryptedRoomSender(EngineCalls &engine, CryptoRequestTransport &transport, Pump pump);
    EncryptedRoomSender(const EncryptedRoomSender &) = delete;
    EncryptedRoomSender &operator=(const EncryptedRoomSender &) = delete;

    // Puts `content` (an event of `eventType`) encrypted into `roomId` for the devices of
    // `recipients`: claims one-time keys for devices without an Olm session, shares the room key,
    // encrypts, adds `unencryptedFields` beside the ciphertext and PUTs the m.room.encrypted event
    // under `transactionId` (a fresh upper-case UUID when none). Returns the event id of the
    // answer, none when it carries none. Sends to one room run one after the other. Throws AppError.
    QCoro::Task<std::optional<QString>> encryptAndSend(QString roomId, QStringList recipients, QString eventType,
                                                       QJsonObject content, QJsonObject unencryptedFields,
                                                       std::optional<QString> transactionId);

    // Engine calls, under the engine-call convention.
    // The keys-claim request for devices of `users` that lack an Olm session, or none.
    QCoro::Task<std::optional<OutgoingRequest>> getMissingSessions(QStringList users);
    // The to-device requests that carry the room's current Megolm key to every device of `users`
    // lacking it; empty when all known devices have it.
    QCoro::Task<QList<OutgoingRequest>> shareRoomKey(QString roomId, QStringList users);
    // The m.room.encrypted content for `content` (JSON text).
    QCoro::Task<QString> encrypt(QString roomId, QString eventType, QString content);

private:
    EngineCalls &m_engine;
    CryptoRequestTransport &m_transport;
    Pump m_pump;
    // One per room sent to: the engine must not rotate or re-share a room's session between
    // sharing its key and encrypting with it, so sends to one room take turns.
    QHash<QString, std::shared_ptr<AsyncMutex>> m_roomSendLocks;
};
