#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The one operation the encryption engine needs from the gateway: a Matrix client-server call
// carried as a "req" frame. Keeping the engine on this interface lets it depend on nothing else
// of the client (and lets tests stand in for it).
class GatewayRequesting
{
public:
    struct Response {
        qint64 status = 0;
        QByteArray body; // the homeserver's JSON answer; "{}" when it sent none
    };

    virtual ~GatewayRequesting() = default;

    // Sends `method` `path` (already percent-encoded, query included) with an optional body and
    // waits for the answer, whatever its status; callers judge the status. Throws AppError.
    virtual QCoro::Task<Response> request(QString method, QString path, std::optional<QJsonObject> body) = 0;
};
