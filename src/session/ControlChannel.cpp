#include "session/ControlChannel.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "core/TaskHandle.h"
#include "core/Text.h"
#include "session/CryptoEngine.h"
#include "session/CryptoStoreAccess.h"
#include "session/MatrixSession.h"
#include "session/RoomDirectory.h"
#include "telemetry/NonFatalReporter.h"

#include <QJsonDocument>
#include <QPointer>
#include <QSet>

namespace {

const QString encryptedEventType = QStringLiteral("m.room.encrypted");

QString stringOr(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// Encrypts and sends one command. The engine and the room are those of the moment the command
// was given; a failure is reported and surfaced on the session, when it is still there.
QCoro::Task<> sendCommandTask(QPointer<MatrixSession> session, std::shared_ptr<CryptoEngine> engine, QString roomId,
                              QStringList recipients, QJsonObject content, std::optional<QString> commandName)
{
    std::exception_ptr failure;
    try {
        // The plug-in's own traffic: no push notification for it.
        const QJsonObject unencrypted{{QStringLiteral("kestrel9.push"), false}};
        QCoro::Task<std::optional<QString>> send = engine->encryptAndSend(
            roomId, recipients, QStringLiteral("m.room.message"), content, unencrypted, std::nullopt);
        co_await std::move(send);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !session)
        co_return;
    captureNonFatal(failure, "MatrixSession.controlCommand");
    AppLog::info(QStringLiteral("⚙️ control command send failed: ") + errorText(failure));
    session->setLastCommandError(QStringLiteral("Couldn't send that to your plugin. Please try again."));
    session->control().pairing().markPairingCommandFailed(commandName);
}

} // namespace

ControlChannel::ControlChannel(MatrixSession &session)
    : m_session(session)
    , m_sessions(session, *this)
    , m_pairing(session, *this)
{ }

ControlChannel::~ControlChannel() = default;

void ControlChannel::sendCommand(const QJsonObject &command)
{
    const std::optional<QString> commandName = optionalString(command, QStringLiteral("command"));
    const std::optional<QString> controlRoomId = m_session.controlRoomId();
    const std::shared_ptr<CryptoEngine> engine = m_session.cryptoStore().crypto();
    if (!controlRoomId || !engine) {
        AppLog::info(QStringLiteral("⚙️ control command dropped — no control room / crypto yet"));
        m_session.setLastCommandError(
            QStringLiteral("Can't reach your plugin yet. Make sure it's running and synced, then try again."));
        m_pairing.markPairingCommandFailed(commandName);
        return;
    }

    QJsonObject content{{QStringLiteral("msgtype"), QStringLiteral("kestrel9.command")}};
    for (auto field = command.begin(); field != command.end(); ++field)
        content.insert(field.key(), field.value());
    const QStringList recipients = m_session.roomDirectory().roomMembers().value(*controlRoomId);

    TaskHandle::start("MatrixSession.sendCommandTask",
                      [session = QPointer<MatrixSession>(&m_session), engine, roomId = *controlRoomId, recipients,
                       content, commandName](CancelToken) {
                          return sendCommandTask(session, engine, roomId, recipients, content, commandName);
                      });
}

void ControlChannel::requestNewSession(const std::optional<QString> &title)
{
    if (!m_session.isWorkspaceReady()) {
        AppLog::info(QStringLiteral("🆕 requestNewSession ignored — workspace not keyed yet"));
        m_session.setLastCommandError(QStringLiteral("Still setting up the secure channel — one moment."));
        return;
    }
    QJsonObject command{{QStringLiteral("command"), QStringLiteral("session.new")},
                        {QStringLiteral("agent_id"), QStringLiteral("main")}};
    if (title && !title->isEmpty())
        command.insert(QStringLiteral("title"), Text::firstCharacters(*title, longestSessionTitle));
    sendCommand(command);
    // Whatever became of the command: the new room opens once listed, and the sidebar tells
    // sessions the user asked for from others.
    m_session.roomDirectory().setPendingAutoOpen(true);
    m_pendingUserSessionCreate = true;
}

bool ControlChannel::isFromPlugin(const QString &roomId, const DecryptedRoomEvent &event) const
{
    const RoomDirectory &directory = m_session.roomDirectory();
    const std::optional<QString> &sender = event.outer.sender;
    if (!sender || sender == m_session.userId() || !directory.roomMembers().value(roomId).contains(*sender))
        return false;
    return !directory.encryptedRooms().contains(roomId) || event.outer.type == encryptedEventType;
}

void ControlChannel::handleControlEvent(const QString &roomId, const DecryptedRoomEvent &event)
{
    if (!event.clear || !isFromPlugin(roomId, event))
        return;
    const QJsonDocument document = QJsonDocument::fromJson(event.clear->toUtf8());
    if (!document.isObject())
        return;
    const QJsonValue content = document.object().value(QStringLiteral("content"));
    if (!content.isObject())
        return;

    if (const std::optional<DevicePairingPayload> payload = DevicePairingPayload::parse(content.toObject())) {
        m_pairing.applyPairingPayload(*payload);
        return;
    }
    if (content.toObject().value(QStringLiteral("msgtype")) == QJsonValue(QStringLiteral("kestrel9.command_result")))
        applyCommandResult(content.toObject());
}

void ControlChannel::applyCommandResult(const QJsonObject &content)
{
    const QString command = stringOr(content, QStringLiteral("command"), QString());
    const bool ok = content.value(QStringLiteral("ok")) == QJsonValue(true);
    const std::optional<QString> error = optionalString(content, QStringLiteral("error"));

    if (command == QLatin1String("session.new")) {
        const std::optional<QString> roomId = optionalString(content, QStringLiteral("room_id"));
        if (ok && roomId) {
            m_session.roomDirectory().setAutoOpenRoomId(roomId);
            m_session.roomDirectory().autoOpenRoom();
        } else {
            m_session.setLastCommandError(error.value_or(QStringLiteral("Could not create a new session.")));
        }
    } else if (command == QLatin1String("session.rename")) {
        if (!ok)
            m_session.setLastCommandError(error.value_or(command + QStringLiteral(" failed.")));
    } else if (command == QLatin1String("session.delete")) {
        const std::optional<QString> roomId = takePendingDeleteRoomId(content);
        if (ok && roomId) {
            TaskHandle::start("MatrixSession.leaveAndForgetRoom",
                              [session = QPointer<MatrixSession>(&m_session), roomId = *roomId](CancelToken) -> QCoro::Task<> {
                                  if (session)
                                      co_await session->control().sessions().leaveAndForgetRoom(roomId);
                              });
        } else {
            m_session.setLastCommandError(error.value_or(QStringLiteral("session.delete failed.")));
        }
    } else if (command == QLatin1String("plugin.update_check")) {
        const std::optional<QString> latest = optionalString(content, QStringLiteral("latest_version"));
        if (ok && latest)
            m_session.setLastPluginUpdateStatus(content.value(QStringLiteral("updatable")) == QJsonValue(true)
                                                    ? QStringLiteral("Update available: ") + *latest
                                                    : QStringLiteral("Plugin up to date (") + *latest + QLatin1Char(')'));
        else
            m_session.setLastPluginUpdateStatus(error.value_or(QStringLiteral("Update check failed.")));
    } else if (command == QLatin1String("plugin.update")) {
        const std::optional<QString> version = optionalString(content, QStringLiteral("to_version"));
        if (ok && version)
            m_session.setLastPluginUpdateStatus(QStringLiteral("Updated to ") + *version);
        else
            m_session.setLastPluginUpdateStatus(error.value_or(QStringLiteral("Plugin update failed.")));
    }
}

std::optional<QString> ControlChannel::takePendingDeleteRoomId(const QJsonObject &content)
{
    if (const std::optional<QString> roomId = optionalString(content, QStringLiteral("room_id"))) {
        m_pendingDeleteRoomIds.removeAll(*roomId);
        return roomId;
    }
    // Leaving the oldest of several would leave a room nobody confirmed the deletion of.
    const QSet<QString> pending(m_pendingDeleteRoomIds.cbegin(), m_pendingDeleteRoomIds.cend());
    if (pending.size() != 1)
        return std::nullopt;
    const QString roomId = m_pendingDeleteRoomIds.first();
    m_pendingDeleteRoomIds.removeAll(roomId);
    return roomId;
}

void ControlChannel::clearCommandError()
{
    m_session.setLastCommandError(std::nullopt);
}

void ControlChannel::resetControl()
{
    m_pendingDeleteRoomIds.clear();
}
