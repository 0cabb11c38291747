/*
 * Joins a session to a frame intake and offers the client's operations as coroutines on top of
 * them. The constructor's callbacks feed the intake: whole frames for the state of rooms, then
 * single rooms for their messages, then a retry of what couldn't be decrypted. Sending depends on
 * that path, because the members to encrypt for come from the frames taken so far; a room's frames
 * must have arrived and prepareRoom must have finished before anything is sent there. Text,
 * commands and images differ in their content and share sendEncrypted.
 */
#include "E2eDriver.h"

#include "core/PathSegment.h"
#include "gateway/GatewayClient.h"
#include "gateway/MatrixMedia.h"
#include "session/CryptoEngine.h"

#include <stdexcept>

namespace {

const QString roomMessage = QStringLiteral("m.room.message");

} // namespace

E2eDriver::E2eDriver(QObject *parent)
    : QObject(parent)
    , m_intake(m_session)
{
    // The callbacks hold a plain `this`, so the driver has to outlive any call the session makes
    // through them.
    m_session.onFrame = [this](const QJsonObject &frame) { m_intake.take(frame); };
    m_session.onRoom = [this](SyncRoom room) { return m_intake.takeTimeline(std::move(room)); };
    m_session.onRoomsTaken = [this] { return m_intake.retryHeldBack(); };
}

QCoro::Task<> E2eDriver::pair(QString code)
{
    QCoro::Task<> pairing = m_session.pair(code);
    co_await std::move(pairing);
}

QCoro::Task<qint64> E2eDriver::join(QString roomId)
{
    // The local shared pointer keeps the gateway alive while the request is suspended, even if the
    // session lets go of its own.
    const std::shared_ptr<GatewayClient> gateway = m_session.gateway();
    if (!gateway)
        throw std::runtime_error("join: not connected");
    const QString path = QStringLiteral("/_matrix/client/v3/rooms/") + pathSegment(roomId) + QStringLiteral("/join");
    std::optional<QJsonObject> body = QJsonObject();
    QCoro::Task<GatewayRequesting::Response> joining = gateway->request(QStringLiteral("POST"), path, std::move(body));
    const GatewayRequesting::Response response = co_await std::move(joining);
    // The status isn't checked here, so the caller has to compare it with the one it expects.
    co_return response.status;
}

QStringList E2eDriver::membersOf(const QString &roomId) const
{
    // A room no frame has mentioned gives an empty list, not an error, and no entry is created for
    // it.
    return m_intake.rooms().value(roomId).members;
}

QCoro::Task<> E2eDriver::prepareRoom(QString roomId)
{
    const std::shared_ptr<CryptoEngine> engine = m_session.engine();
    if (!engine)
        throw std::runtime_error("prepareRoom: no engine");
    // The members are a snapshot: someone who joins later isn't covered by this call.
    QCoro::Task<> tracking = engine->updateTrackedUsers(membersOf(roomId));
    co_await std::move(tracking);
    QCoro::Task<> declaring = engine->markRoomEncrypted(roomId);
    co_await std::move(declaring);
    // The keys query for the newly tracked users goes out with the pump.
    QCoro::Task<> pumping = engine->pump();
    co_await std::move(pumping);
}

QCoro::Task<QString> E2eDriver::sendEncrypted(QString roomId, QJsonObject content, QJsonObject unencryptedFields)
{
    const std::shared_ptr<CryptoEngine> engine = m_session.engine();
    if (!engine)
        throw std::runtime_error("send: no engine");
    // The members are read again for each message, so the list can differ from the one prepareRoom
    // used.
    QCoro::Task<std::optional<QString>> sending = engine->encryptAndSend(roomId, membersOf(roomId), roomMessage,
                                                                         content, unencryptedFields, std::nullopt);
    const std::optional<QString> eventId = co_await std::move(sending);
    // When the engine gives no event id the result is an empty string, not an exception, so
    // callers have to test for it.
    co_return eventId.value_or(QString());
}

QCoro::Task<QString> E2eDriver::sendText(QString roomId, QString text)
{
    const QJsonObject content{{QStringLiteral("msgtype"), QStringLiteral("m.text")}, {QStringLiteral("body"), text}};
    QCoro::Task<QString> sending = sendEncrypted(roomId, content);
    co_return co_await std::move(sending);
}

QCoro::Task<QString> E2eDriver::sendCommand(QString controlRoomId, QJsonObject command)
{
    QJsonObject content{{QStringLiteral("msgtype"), QStringLiteral("kestrel9.command")}};
    // The command's fields lie flat beside msgtype: {"command": "rename"} becomes {"msgtype":
    // "kestrel9.command", "command": "rename"}. A field named msgtype in the command would replace
    // the one set above.
    for (auto field = command.begin(); field != command.end(); ++field)
        content.insert(field.key(), field.value());
    // Handed over apart from the content, so it can be read without the room's keys.
    const QJsonObject unencrypted{{QStringLiteral("kestrel9.push"), false}};
    QCoro::Task<QString> sending = sendEncrypted(controlRoomId, content, unencrypted);
    co_return co_await std::move(sending);
}

QCoro::Task<QString> E2eDriver::sendImage(QString roomId, QByteArray bytes, QString mimeType, QString fileName)
{
    // The upload comes first because the message carries the file description it returns; if it
    // throws, no message is sent. The size given below is that of the clear bytes.
    QCoro::Task<QJsonObject> uploading = MatrixMedia::encryptAndUpload(bytes, m_session.mediaBase(),
                                                                       m_session.accessToken(), fileName);
    const QJsonObject file = co_await std::move(uploading);
    const QJsonObject content{
        {QStringLiteral("msgtype"), QStringLiteral("m.image")},
        {QStringLiteral("body"), fileName},
        {QStringLiteral("file"), file},
        {QStringLiteral("info"),
         QJsonObject{{QStringLiteral("mimetype"), mimeType}, {QStringLiteral("size"), bytes.size()}}},
    };
    QCoro::Task<QString> sending = sendEncrypted(roomId, content);
    co_return co_await std::move(sending);
}

QCoro::Task<QByteArray> E2eDriver::downloadImage(QJsonObject content)
{
    const std::optional<MatrixMedia::EncryptedFile> file = MatrixMedia::parseEncryptedFile(
        content.value(QStringLiteral("file")).toObject());
    if (!file)
        throw std::runtime_error("the image carries no encrypted file");
    QCoro::Task<QByteArray> downloading = MatrixMedia::downloadAndDecrypt(*file, m_session.mediaBase(),
                                                                          m_session.accessToken());
    co_return co_await std::move(downloading);
}

QList<IntakeMessage> E2eDriver::messagesFrom(const QString &roomId, const QString &sender) const
{
    QList<IntakeMessage> found;
    // The order is that of reading, not of the timeline: a message held back for its key is
    // appended once it decrypts, behind later ones that were readable at once.
    for (const IntakeMessage &message : m_intake.messages()) {
        if (message.roomId == roomId && message.sender == sender)
            found.append(message);
    }
    return found;
}
