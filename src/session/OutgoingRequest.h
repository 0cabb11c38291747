#pragma once

#include "session/CryptoMachine.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// One request the encryption engine wants sent: its id, its kind and the kind's fields (the
// others stay empty). Bodies are kept as the JSON text the engine wrote.
struct OutgoingRequest {
    using Kind = CryptoMachine::RequestKind;

    QString requestId;
    Kind kind = Kind::ToDevice;
    QString eventType;                                   // to-device, room message
    QString body;                                        // to-device (messages map), keys upload, signatures upload
    QStringList users;                                   // keys query
    QMap<QString, QMap<QString, QString>> oneTimeKeys;   // keys claim: user id → device id → algorithm
    QString version;                                     // key backup
    QString rooms;                                       // key backup
    QString roomId;                                      // room message
    QString content;                                     // room message

    // Reads one request object of the engine ("kind", "request_id" and the kind's fields).
    // Throws AppError::decode when it is not one.
    static OutgoingRequest fromJson(const QJsonObject &object);
    // Reads the engine's array of requests, keeping its order. Throws AppError::decode.
    static QList<OutgoingRequest> listFromJson(const QByteArray &json);
};
