// Room encryption and sending of CryptoEngine: declaring rooms encrypted and tracking the users
// whose devices receive room keys here; putting encrypted events into rooms is its room sender's.

#include "session/CryptoEngine.h"

// The engine calls hand their task on as it is: no co_await here, so the callables may be
// written in place.
QCoro::Task<> CryptoEngine::markRoomEncrypted(QString roomId)
{
    return engineCall("CryptoEngine.markRoomEncrypted", [roomId](CryptoMachine &machine) {
        machine.setRoomAlgorithm(roomId, EncryptedRoomSender::megolmAlgorithm);
    });
}

QCoro::Task<> CryptoEngine::updateTrackedUsers(QStringList users)
{
    return engineCall("CryptoEngine.updateTrackedUsers",
                      [users](CryptoMachine &machine) { machine.updateTrackedUsers(users); });
}

QCoro::Task<std::optional<QString>> CryptoEngine::encryptAndSend(QString roomId, QStringList recipients,
                                                                 QString eventType, QJsonObject content,
                                                                 QJsonObject unencryptedFields,
                                                                 std::optional<QString> transactionId)
{
    return keptAlive(m_roomSender.encryptAndSend(std::move(roomId), std::move(recipients), std::move(eventType),
                                                 std::move(content), std::move(unencryptedFields),
                                                 std::move(transactionId)));
}

QCoro::Task<std::optional<OutgoingRequest>> CryptoEngine::getMissingSessions(QStringList users)
{
    return keptAlive(m_roomSender.getMissingSessions(std::move(users)));
}

QCoro::Task<QList<OutgoingRequest>> CryptoEngine::shareRoomKey(QString roomId, QStringList users)
{
    return keptAlive(m_roomSender.shareRoomKey(std::move(roomId), std::move(users)));
}

QCoro::Task<QString> CryptoEngine::encrypt(QString roomId, QString eventType, QString content)
{
    return keptAlive(m_roomSender.encrypt(std::move(roomId), std::move(eventType), std::move(content)));
}
