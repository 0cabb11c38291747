#pragma once

// An encryption engine stand-in for the room bookkeeping tests: it records the rooms declared
// encrypted and the users handed over for tracking, can be told to refuse either, and knows the
// devices of the users it is given. Calls arrive on the engine's executor thread.

#include "core/AppError.h"
#include "session/CryptoEngine.h"
#include "session/CryptoMachine.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <memory>
#include <mutex>

class RoomEngineMachine : public CryptoMachine
{
public:
    struct Script {
        std::mutex mutex;
        QStringList encryptedRooms;         // every setRoomAlgorithm, in order
        QList<QStringList> trackedBatches;  // every updateTrackedUsers, in order
        bool refuseRooms = false;
        bool refuseTracking = false;
        QHash<QString, QStringList> devices; // user id → device ids

        QStringList rooms()
        {
            std::lock_guard lock(mutex);
            return encryptedRooms;
        }
        QList<QStringList> batches()
        {
            std::lock_guard lock(mutex);
            return trackedBatches;
        }
    };

    explicit RoomEngineMachine(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    { }

    // An engine for `userId` on this stand-in; `gateway` carries nothing these tests look at.
    static std::shared_ptr<CryptoEngine> engine(const QString &userId, const QString &storePath,
                                                std::shared_ptr<GatewayRequesting> gateway,
                                                std::shared_ptr<Script> script)
    {
        return std::make_shared<CryptoEngine>(userId, QStringLiteral("DEV"), storePath, std::move(gateway),
                                              [script](const QString &, const QString &, const QString &) {
                                                  return std::make_unique<RoomEngineMachine>(script);
                                              });
    }

    QByteArray outgoingRequests() const override { return "[]"; }
    void markRequestAsSent(const QString &, RequestKind, const QByteArray &) override { }
    QByteArray receiveSyncChanges(const QByteArray &, const QByteArray &) override { return "[]"; }
    void setRoomAlgorithm(const QString &roomId, const QString &) override
    {
        std::lock_guard lock(m_script->mutex);
        if (m_script->refuseRooms)
            throw AppError::crypto(QStringLiteral("room refused"));
        m_script->encryptedRooms.append(roomId);
    }
    void updateTrackedUsers(const QStringList &users) override
    {
        std::lock_guard lock(m_script->mutex);
        if (m_script->refuseTracking)
            throw AppError::crypto(QStringLiteral("tracking refused"));
        m_script->trackedBatches.append(users);
    }
    QByteArray missingSessions(const QStringList &) override { return "null"; }
    QByteArray shareRoomKey(const QString &, const QStringList &, const QByteArray &) override { return "[]"; }
    QByteArray encrypt(const QString &, const QString &, const QByteArray &) override { return "{}"; }
    QByteArray decryptRoomEvent(const QByteArray &, const QString &, const QByteArray &) override { return "{}"; }
    QByteArray requestRoomKey(const QByteArray &, const QString &) override { return "{}"; }
    QByteArray userDevices(const QString &userId, quint32) override
    {
        std::lock_guard lock(m_script->mutex);
        QJsonArray devices;
        for (const QString &device : m_script->devices.value(userId))
            devices.append(QJsonObject{{"user_id", userId}, {"device_id", device}, {"keys", QJsonObject()}});
        return QJsonDocument(devices).toJson(QJsonDocument::Compact);
    }

private:
    std::shared_ptr<Script> m_script;
};
