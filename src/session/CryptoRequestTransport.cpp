/*
 * Turns a request of the encryption engine into a Matrix HTTP call, awaits the answer and reports
 * it to the engine. sendOutgoingRequest first asks mayGoOut, then picks method, path and body by
 * kind, and runs sendClientServerRequest, markRequestAsSent and noteMarked in that order. Two
 * records guard against double sends: m_sending covers a request from just before the call until
 * the send ends, and m_markedAt, numbered by m_marks, covers it afterwards. Both are plain members
 * without a lock, so callers must stay on one thread. The other functions build JSON or log text.
 */
#include "session/CryptoRequestTransport.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/PathSegment.h"
#include "core/Text.h"
#include "session/EngineCalls.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QScopeGuard>
#include <QStringConverter>

namespace {

const QString clientServerPrefix = QStringLiteral("/_matrix/client/v3/");
// Marks remembered: far more than one send-out of the engine's requests ever lists.
constexpr quint64 rememberedMarks = 512;

// A JSON value in compact JSON text, for the log; a text is written without quotes.
QString compactJson(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // QJsonDocument holds only an object or an array at its top, so the value is wrapped in an
    // array and the two brackets are cut off again: 5 becomes "[5]" and then "5".
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// Builds the nested object of a keys claim, user id to device id to the string given for that
// device. An empty map gives an empty object.
QJsonObject claimMapObject(const QMap<QString, QMap<QString, QString>> &oneTimeKeys)
{
    QJsonObject users;
    for (auto user = oneTimeKeys.begin(); user != oneTimeKeys.end(); ++user) {
        QJsonObject devices;
        for (auto device = user->begin(); device != user->end(); ++device)
            devices.insert(device.key(), device.value());
        users.insert(user.key(), devices);
    }
    return users;
}

// The response text read as a JSON object, or none; summaries never fail.
std::optional<QJsonObject> readResponse(const QString &text)
{
    try {
        return CryptoRequestTransport::parseCryptoJSON(text);
    } catch (const AppError &) {
        // parseCryptoJSON reports each of its refusals as AppError, so a malformed answer ends
        // here as "none" and cannot disturb a request that was already marked.
        return std::nullopt;
    }
}

} // namespace

CryptoRequestTransport::CryptoRequestTransport(std::shared_ptr<GatewayRequesting> gateway, EngineCalls &engine)
    : m_gateway(std::move(gateway))
    , m_engine(engine)
{ }

// Compares the caller's mark count with the count at which this id was last marked. With learnedAt
// 5, a request marked as the sixth has 6 > 5 and is skipped; one marked as the fifth was marked
// before the engine listed it again, so it goes out. An id with no remembered mark reads as 0,
// which is never greater. Without learnedAt only m_sending can hold a request back.
bool CryptoRequestTransport::mayGoOut(const OutgoingRequest &request, std::optional<quint64> learnedAt) const
{
    const bool sending = m_sending.contains(request.requestId);
    const bool markedSince = learnedAt && m_markedAt.value(request.requestId, 0) > *learnedAt;
    if (!sending && !markedSince)
        return true;
    if (AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("🔐→ outgoing %1 id=%2 skipped — %3")
                          .arg(describeRequest(request), request.requestId,
                               sending ? QStringLiteral("already on its way") : QStringLiteral("sent meanwhile")));
    }
    return false;
}

// Call this only once the engine has accepted the mark, because mayGoOut takes an entry here as
// proof that the request is done. The counter is raised first, so the first mark is number 1 and 0
// stays free for "never marked".
void CryptoRequestTransport::noteMarked(const QString &requestId)
{
    m_markedAt.insert(requestId, ++m_marks);
    if (quint64(m_markedAt.size()) > rememberedMarks) {
        // Every entry has its own mark number, so m_marks is at least the map's size and the
        // subtraction cannot wrap. At the 513th distinct id, oldest is 513 - 512 = 1: mark 1 is
        // dropped and 512 entries remain. A forgotten id counts as never marked.
        const quint64 oldest = m_marks - rememberedMarks;
        m_markedAt.removeIf([oldest](QHash<QString, quint64>::iterator mark) { return mark.value() <= oldest; });
    }
}

QCoro::Task<> CryptoRequestTransport::sendOutgoingRequest(OutgoingRequest request, std::optional<quint64> learnedAt)
{
    if (!mayGoOut(request, learnedAt))
        co_return;
    if (AppLog::isVerbose())
        AppLog::debug(QStringLiteral("🔐→ outgoing ") + describeRequest(request));

    // A body of the engine's own that does not read is an error here: sending none (or an empty
    // one) and marking the request as sent would tell the engine that keys went out when they did not.
    QString method = QStringLiteral("PUT");
    QString path;
    std::optional<QJsonObject> body;
    // Backup, room message and to-device keep the PUT set above; the other kinds switch to POST. A
    // body that fails to parse throws before the id enters m_sending, so nothing has to be undone
    // and the request can be tried again.
    switch (request.kind) {
    case OutgoingRequest::Kind::KeysUpload:
        method = QStringLiteral("POST");
        path = clientServerPrefix + QStringLiteral("keys/upload");
        body = parseCryptoJSON(request.body);
        break;
    case OutgoingRequest::Kind::KeysQuery: {
        method = QStringLiteral("POST");
        path = clientServerPrefix + QStringLiteral("keys/query");
        QJsonObject deviceKeys;
        // In the Matrix keys query an empty device list asks for all devices of that user.
        for (const QString &user : std::as_const(request.users))
            deviceKeys.insert(user, QJsonArray());
        body = QJsonObject{{QStringLiteral("device_keys"), deviceKeys}};
        break;
    }
    case OutgoingRequest::Kind::KeysClaim: {
        method = QStringLiteral("POST");
        path = clientServerPrefix + QStringLiteral("keys/claim");
        const QJsonObject claims = claimMapObject(request.oneTimeKeys);
        if (AppLog::isVerbose())
            AppLog::debug(QStringLiteral("🔑 keysClaim targets=") + compactJson(claims));
        body = QJsonObject{{QStringLiteral("one_time_keys"), claims}};
        break;
    }
    case OutgoingRequest::Kind::SignatureUpload:
        method = QStringLiteral("POST");
        path = clientServerPrefix + QStringLiteral("keys/signatures/upload");
        body = parseCryptoJSON(request.body);
        break;
    case OutgoingRequest::Kind::KeysBackup:
        path = clientServerPrefix + QStringLiteral("room_keys/keys?version=") + pathSegment(request.version);
        body = QJsonObject{{QStringLiteral("rooms"), parseCryptoJSON(request.rooms)}};
        break;
    case OutgoingRequest::Kind::RoomMessage:
        // The engine's request id doubles as the Matrix transaction id, here and for to-device
        // messages, so a repeat under the same id can be recognised by the server as the same
        // send.
        path = clientServerPrefix + QStringLiteral("rooms/") + pathSegment(request.roomId) + QStringLiteral("/send/")
            + pathSegment(request.eventType) + QLatin1Char('/') + pathSegment(request.requestId);
        body = parseCryptoJSON(request.content);
        break;
    case OutgoingRequest::Kind::ToDevice:
        path = clientServerPrefix + QStringLiteral("sendToDevice/") + pathSegment(request.eventType) + QLatin1Char('/')
            + pathSegment(request.requestId);
        body = QJsonObject{{QStringLiteral("messages"), parseCryptoJSON(request.body)}};
        break;
    }

    // Until it is marked, nobody else sends it; whatever ends the send ends that too.
    m_sending.insert(request.requestId);
    // The guard owns a copy of the id and runs on return, on an exception and when the coroutine
    // is destroyed. It fires after noteMarked, so on success there is no moment at which neither
    // record covers the request.
    const auto sent = qScopeGuard([this, id = request.requestId] { m_sending.remove(id); });
    const QString response = co_await sendClientServerRequest(method, path, std::move(body));
    // If the engine call throws, noteMarked is skipped and the guard frees the id, so a later call
    // may send the request again.
    co_await markRequestAsSent(request.requestId, request.kind, response);
    noteMarked(request.requestId);

    // From here on there is only logging: the request is already marked, and an odd answer merely
    // changes the log text.
    switch (request.kind) {
    case OutgoingRequest::Kind::KeysUpload:
        if (AppLog::isVerbose()) {
            const std::optional<QJsonObject> answer = readResponse(response);
            // An unreadable answer and one without the counts both end up as Undefined, which is
            // logged as "-".
            const QJsonValue counts = answer ? answer->value(QLatin1String("one_time_key_counts"))
                                             : QJsonValue::Undefined;
            AppLog::debug(QStringLiteral("🔑 keysUpload ok server_otk_counts=")
                          + (counts.isUndefined() ? QStringLiteral("-") : compactJson(counts)));
        }
        break;
    case OutgoingRequest::Kind::KeysQuery: {
        const QString summary = summarizeKeysQuery(response);
        if (AppLog::isVerbose())
            AppLog::debug(
                QStringLiteral("🔑 keysQuery users=[%1] → %2").arg(request.users.join(QLatin1Char(',')), summary));
        break;
    }
    case OutgoingRequest::Kind::KeysClaim: {
        const QString summary = summarizeKeysClaim(response);
        if (AppLog::isVerbose())
            AppLog::debug(QStringLiteral("🔑 keysClaim result ") + summary);
        break;
    }
    default:
        break;
    }
}

QCoro::Task<QString> CryptoRequestTransport::sendClientServerRequest(QString method, QString path,
                                                                     std::optional<QJsonObject> body)
{
    // The local copy keeps the gateway alive across the await, whatever happens to the member
    // meanwhile.
    const std::shared_ptr<GatewayRequesting> gateway = m_gateway;
    if (!gateway)
        throw AppError::notReady();
    const GatewayRequesting::Response response = co_await gateway->request(method, path, std::move(body));

    // Decoded before the status is looked at, so that the body of a failed call can be logged. The
    // "{}" substitute reaches that log line at most, since a 2xx answer that is not UTF-8 throws
    // below.
    const std::optional<QString> decoded = Text::fromStrictUtf8(response.body);
    const bool isUtf8 = decoded.has_value();
    const QString text = decoded.value_or(QStringLiteral("{}"));

    // Checked before the encoding, so a 500 with an undecodable body is reported as status 500 and
    // not as a decode error.
    if (response.status < 200 || response.status > 299) {
        if (AppLog::isVerbose()) {
            AppLog::debug(QStringLiteral("🔐 C-S %1 %2 failed (%3): %4")
                              .arg(method, path, QString::number(response.status), Text::firstCharacters(text, 200)));
        }
        throw AppError::httpStatus(response.status);
    }
    // A successful answer the engine cannot be given as it was: handing it "{}" instead would,
    // for a keys query, tell the engine that the users have no devices.
    if (!isUtf8)
        throw AppError::decode(QStringLiteral("crypto response not UTF-8"));
    co_return text;
}

// No co_await here, so the callable may be written in place.
QCoro::Task<> CryptoRequestTransport::markRequestAsSent(QString requestId, OutgoingRequest::Kind kind,
                                                        QString responseBody)
{
    // The callable captures copies because this plain function's parameters end when it returns
    // the task, which may still be running then.
    return m_engine.engineCall("CryptoEngine.markRequestAsSent",
                               [requestId, kind, responseBody](CryptoMachine &machine) {
                                   machine.markRequestAsSent(requestId, kind, responseBody.toUtf8());
                               });
}

QJsonObject CryptoRequestTransport::parseCryptoJSON(const QString &text)
{
    // Stateless makes an incomplete surrogate pair at the end of the text an error; otherwise the
    // encoder would hold it back for a next call that never comes. The conversion itself runs on
    // assignment to bytes, so hasError means something only after that.
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder(text);
    if (encoder.hasError())
        throw AppError::decode(QStringLiteral("crypto JSON not UTF-8"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw AppError::decode(QStringLiteral("crypto JSON parse failed: ") + error.errorString());
    // Valid JSON is not enough: "[]" parses without error but is refused here, as callers need an
    // object for a request body.
    if (!document.isObject())
        throw AppError::decode(QStringLiteral("crypto JSON was not an object"));
    return document.object();
}

// Names the kind plus a little routing detail, and leaves bodies and keys out of the log.
QString CryptoRequestTransport::describeRequest(const OutgoingRequest &request)
{
    switch (request.kind) {
    case OutgoingRequest::Kind::ToDevice:
        return QStringLiteral("toDevice(") + request.eventType + QLatin1Char(')');
    case OutgoingRequest::Kind::KeysUpload:
        return QStringLiteral("keysUpload");
    case OutgoingRequest::Kind::KeysQuery:
        return QStringLiteral("keysQuery(%1 users)").arg(request.users.size());
    case OutgoingRequest::Kind::KeysClaim:
        return QStringLiteral("keysClaim");
    case OutgoingRequest::Kind::KeysBackup:
        return QStringLiteral("keysBackup");
    case OutgoingRequest::Kind::RoomMessage:
        return QStringLiteral("roomMessage(") + request.eventType + QStringLiteral(" -> ") + request.roomId
            + QLatin1Char(')');
    case OutgoingRequest::Kind::SignatureUpload:
        return QStringLiteral("signatureUpload");
    }
    // Reached only by a value outside the listed kinds. Having no default lets the compiler warn
    // when a kind is added but not described.
    return {};
}

// Lists the devices of all users in one flat line, each with its curve25519 key, for example
// "DEV1(abc),DEV2(?)", where DEV2 had no such key. User ids are not shown.
QString CryptoRequestTransport::summarizeKeysQuery(const QString &response)
{
    const std::optional<QJsonObject> answer = readResponse(response);
    const QJsonValue deviceKeys = answer ? answer->value(QLatin1String("device_keys")) : QJsonValue::Undefined;
    if (!deviceKeys.isObject())
        return QStringLiteral("no device_keys");

    QStringList items;
    const QJsonObject users = deviceKeys.toObject();
    for (auto user = users.begin(); user != users.end(); ++user) {
        if (!user.value().isObject())
            continue;
        const QJsonObject devices = user.value().toObject();
        for (auto device = devices.begin(); device != devices.end(); ++device) {
            // toObject gives an empty object for a missing or mistyped value, so a malformed
            // device is still listed, with "?".
            const QJsonObject keys = device.value().toObject().value(QLatin1String("keys")).toObject();
            QString curve = QStringLiteral("?");
            for (auto key = keys.begin(); key != keys.end(); ++key) {
                // Matrix names a key "algorithm:device id", so only the prefix can be matched.
                if (key.key().startsWith(QLatin1String("curve25519:")) && key.value().isString()) {
                    curve = key.value().toString();
                    break;
                }
            }
            items.append(device.key() + QLatin1Char('(') + curve + QLatin1Char(')'));
        }
    }
    // "0 devices" means that device_keys was there but listed none, unlike "no device_keys" above.
    return items.isEmpty() ? QStringLiteral("0 devices") : items.join(QLatin1Char(','));
}

// Shows which devices got an entry and which servers failed: devices A and B with failed server
// hs1 give "claimed=[A,B] failures=hs1".
QString CryptoRequestTransport::summarizeKeysClaim(const QString &response)
{
    const std::optional<QJsonObject> answer = readResponse(response);
    if (!answer)
        return QStringLiteral("unparseable");

    QStringList claimed;
    const QJsonObject users = answer->value(QLatin1String("one_time_keys")).toObject();
    for (auto user = users.begin(); user != users.end(); ++user) {
        // Takes the device ids alone, so the claimed keys stay out of the log; a device with an
        // empty entry is listed too.
        if (user.value().isObject())
            claimed.append(user.value().toObject().keys());
    }

    QString failures;
    const QJsonValue failureValue = answer->value(QLatin1String("failures"));
    if (failureValue.isObject()) {
        QStringList servers = failureValue.toObject().keys();
        servers.sort();
        failures = servers.join(QLatin1Char(','));
    }
    // Covers both a missing failures field and an empty one.
    if (failures.isEmpty())
        failures = QStringLiteral("none");

    return QStringLiteral("claimed=[") + claimed.join(QLatin1Char(',')) + QStringLiteral("] failures=") + failures;
}
