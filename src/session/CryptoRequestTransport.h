#pragma once

#include "gateway/GatewayRequesting.h"
#include "session/OutgoingRequest.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class EngineCalls;

// The request transport of CryptoEngine: each outgoing request of the encryption engine becomes
// one Matrix client-server call through the gateway, and the server's answer goes back to the
// engine. Also the plain client-server call and the JSON reader that the room side uses.
//
// Owned by CryptoEngine; its operations run on the main thread, make their engine calls through
// the engine's EngineCalls, and are started only by operations of the engine, which keep the
// engine (and with it this object) alive until they end.
class CryptoRequestTransport
{
public:
    CryptoRequestTransport(std::shared_ptr<GatewayRequesting> gateway, EngineCalls &engine);
    CryptoRequestTransport(const CryptoRequestTransport &) = delete;
    CryptoRequestTransport &operator=(const CryptoRequestTransport &) = delete;

    // Sends one request of the engine through the gateway and marks it as sent with the answer.
    // A request whose own JSON body does not read is neither sent nor marked: AppError::decode.
    // A request already on its way (the same id, sent by another caller) is left to it, and one
    // marked as sent since `learnedAt` (a markCount() taken before the engine named it) is not
    // sent again: the engine lists a request until it is marked.
    QCoro::Task<> sendOutgoingRequest(OutgoingRequest request, std::optional<quint64> learnedAt = std::nullopt);
    // How many requests have been marked as sent so far.
    quint64 markCount() const { return m_marks; }
    // One Matrix client-server call through the gateway; the answer's body as text. A status
    // outside 200–299 is AppError::httpStatus; a 2xx body that is not UTF-8 is AppError::decode.
    // The gateway's own failures pass through unchanged.
    QCoro::Task<QString> sendClientServerRequest(QString method, QString path, std::optional<QJsonObject> body);
    // Tells the engine that its request went out, with the server's answer (an engine call).
    QCoro::Task<> markRequestAsSent(QString requestId, OutgoingRequest::Kind kind, QString responseBody);

    // The JSON object `text` holds. Throws AppError::decode.
    static QJsonObject parseCryptoJSON(const QString &text);
    // Short text of a request for the log, e.g. "keysQuery(2 users)".
    static QString describeRequest(const OutgoingRequest &request);
    // Log summaries of a keys-query and a keys-claim answer; they never fail.
    static QString summarizeKeysQuery(const QString &response);
    static QString summarizeKeysClaim(const QString &response);

private:
    // Whether the request should go out now; logs when it does not.
    bool mayGoOut(const OutgoingRequest &request, std::optional<quint64> learnedAt) const;
    void noteMarked(const QString &requestId);

    std::shared_ptr<GatewayRequesting> m_gateway;
    EngineCalls &m_engine;
    // Ids of the requests being sent now.
    QSet<QString> m_sending;
    // The mark count at which each recently marked request was marked.
    QHash<QString, quint64> m_markedAt;
    quint64 m_marks = 0;
};
