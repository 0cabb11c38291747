/*
 * Carries commands out to the control room and applies the answers that come back. Outgoing, a
 * command is checked against the room and engine at hand, wrapped as message content and sent by a
 * background task, which reports a failure only while the channel still exists. Incoming, an event
 * passes the sender check, is parsed, and goes either to the pairing or to the command results,
 * which open a room, leave one or change a status text. Sending and receiving share the list of
 * pending deletes, since a result may not name its room.
 */
#include "session/ControlChannel.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "core/StoreChanged.h"
#include "core/TaskHandle.h"
#include "core/Text.h"
#include "session/CryptoEngine.h"
#include "session/CryptoStoreAccess.h"
#include "session/GatewayConnection.h"
#include "session/RoomDirectory.h"
#include "telemetry/NonFatalReporter.h"

#include <QJsonDocument>
#include <QPointer>
#include <QSet>

namespace {

const QString encryptedEventType = QStringLiteral("m.room.encrypted");

QString stringOr(const QJsonObject &object, const QString &key, const QString &fallback)
{
    // The fallback stands in for a missing key and also for a value of another type, such as a
    // number.
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// Encrypts and sends one command. The engine and the room are those of the moment the command
// was given; a failure is reported and surfaced on the channel, when it is still there.
QCoro::Task<> sendCommandTask(QPointer<ControlChannel> channel, std::shared_ptr<CryptoEngine> engine, QString roomId,
                              QStringList recipients, QJsonObject content, std::optional<QString> commandName)
{
    // Holds what the send threw, so that the handling below runs after the try block; it stays
    // null when the send succeeded.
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
    // The channel may have been destroyed while the send was awaited, which makes the pointer
    // null. The failure then ends here, without a report or log line.
    if (!failure || !channel)
        co_return;
    captureNonFatal(failure, "MatrixSession.controlCommand");
    AppLog::info(QStringLiteral("⚙️ control command send failed: ") + errorText(failure));
    channel->setLastCommandError(QStringLiteral("Couldn't send that to your plugin. Please try again."));
    channel->pairing().markPairingCommandFailed(commandName);
}

} // namespace

// The four collaborators are held by reference and must outlive the channel. The pairing sends
// through the virtual sendCommand, so an override receives its commands as well.
ControlChannel::ControlChannel(GatewayConnection &connection, CryptoStoreAccess &cryptoStore, RoomDirectory &directory,
                               SessionCommands &sessions, DevicePairing::Telemetry telemetry, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_cryptoStore(cryptoStore)
    , m_directory(directory)
    , m_sessions(sessions)
    , m_pairing(directory, cryptoStore, std::move(telemetry), [this](const QJsonObject &command) { sendCommand(command); })
{ }

ControlChannel::~ControlChannel() = default;

void ControlChannel::setLastCommandError(std::optional<QString> error)
{
    if (storeChanged(m_lastCommandError, std::move(error)))
        emit lastCommandErrorChanged();
}

void ControlChannel::setLastPluginUpdateStatus(std::optional<QString> status)
{
    if (storeChanged(m_lastPluginUpdateStatus, std::move(status)))
        emit lastPluginUpdateStatusChanged();
}

// Room, engine and recipients are all read before the task starts, so a later change in the
// directory does not redirect a command already given.
void ControlChannel::sendCommand(const QJsonObject &command)
{
    const std::optional<QString> commandName = optionalString(command, QStringLiteral("command"));
    const std::optional<QString> controlRoomId = m_directory.controlRoomId();
    const std::shared_ptr<CryptoEngine> engine = m_cryptoStore.crypto();
    if (!controlRoomId || !engine) {
        AppLog::info(QStringLiteral("⚙️ control command dropped — no control room / crypto yet"));
        setLastCommandError(
            QStringLiteral("Can't reach your plugin yet. Make sure it's running and synced, then try again."));
        // The pairing is told of the drop as well as of a failed send, because the command may
        // have been one of its own.
        m_pairing.markPairingCommandFailed(commandName);
        return;
    }

    // The command's fields are laid over the message type: {"command": "session.new", "agent_id":
    // "main"} becomes content with three fields. A "msgtype" in the command itself would replace
    // the one set here.
    QJsonObject content{{QStringLiteral("msgtype"), QStringLiteral("kestrel9.command")}};
    for (auto field = command.begin(); field != command.end(); ++field)
        content.insert(field.key(), field.value());
    const QStringList recipients = m_directory.roomMembers().value(*controlRoomId);

    // The task gets copies and a guarded pointer, not the channel itself; the shared engine
    // pointer keeps the engine alive until the send ends.
    TaskHandle::start("MatrixSession.sendCommandTask",
                      [channel = QPointer<ControlChannel>(this), engine, roomId = *controlRoomId, recipients,
                       content, commandName](CancelToken) {
                          return sendCommandTask(channel, engine, roomId, recipients, content, commandName);
                      });
}

void ControlChannel::requestNewSession(const std::optional<QString> &title)
{
    // Returns before the two flags below are set, so a request refused here leaves no room waiting
    // to be opened.
    if (!m_directory.isWorkspaceReady()) {
        AppLog::info(QStringLiteral("🆕 requestNewSession ignored — workspace not keyed yet"));
        setLastCommandError(QStringLiteral("Still setting up the secure channel — one moment."));
        return;
    }
    QJsonObject command{{QStringLiteral("command"), QStringLiteral("session.new")},
                        {QStringLiteral("agent_id"), QStringLiteral("main")}};
    // An empty title is left out of the command instead of being sent as "". One of 300 characters
    // is cut to its first 255.
    if (title && !title->isEmpty())
        command.insert(QStringLiteral("title"), Text::firstCharacters(*title, longestSessionTitle));
    sendCommand(command);
    // Whatever became of the command: the new room opens once listed, and the sidebar tells
    // sessions the user asked for from others.
    m_directory.setPendingAutoOpen(true);
    m_pendingUserSessionCreate = true;
}

bool ControlChannel::isFromPlugin(const QString &roomId, const DecryptedRoomEvent &event) const
{
    // A room whose members are not known yet gives an empty list, so its events are refused until
    // the directory has them.
    const RoomDirectory &directory = m_directory;
    const std::optional<QString> &sender = event.outer.sender;
    if (!sender || sender == m_connection.userId() || !directory.roomMembers().value(roomId).contains(*sender))
        return false;
    // The type compared is that of the outer event, as it arrived: in an encrypted room a plain
    // "m.room.message" is refused whatever its content says.
    return !directory.encryptedRooms().contains(roomId) || event.outer.type == encryptedEventType;
}

void ControlChannel::handleControlEvent(const QString &roomId, const DecryptedRoomEvent &event)
{
    // The sender is checked before anything is parsed, so content from others never reaches the
    // pairing or the results.
    if (!event.clear || !isFromPlugin(roomId, event))
        return;
    // Text that is not valid JSON gives a null document, which the object check below turns away
    // along with arrays.
    const QJsonDocument document = QJsonDocument::fromJson(event.clear->toUtf8());
    if (!document.isObject())
        return;
    const QJsonValue content = document.object().value(QStringLiteral("content"));
    if (!content.isObject())
        return;

    // Pairing answers are tried first and end the handling; content that parses as one is not
    // looked at as a command result.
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
    // Only the JSON value true counts as success: a missing field, the text "true" or the number 1
    // is a failure.
    const bool ok = content.value(QStringLiteral("ok")) == QJsonValue(true);
    const std::optional<QString> error = optionalString(content, QStringLiteral("error"));

    if (command == QLatin1String("session.new")) {
        const std::optional<QString> roomId = optionalString(content, QStringLiteral("room_id"));
        if (ok && roomId) {
            // The id has to be stored first, since autoOpenRoom() is not given one. A success
            // without a "room_id" lands in the error branch.
            m_directory.setAutoOpenRoomId(roomId);
            m_directory.autoOpenRoom();
        } else {
            setLastCommandError(error.value_or(QStringLiteral("Could not create a new session.")));
        }
    } else if (command == QLatin1String("session.rename")) {
        // A successful rename needs nothing done here.
        if (!ok)
            setLastCommandError(error.value_or(command + QStringLiteral(" failed.")));
    } else if (command == QLatin1String("session.delete")) {
        // Taken before the outcome is looked at, so a refused delete stops being pending too.
        const std::optional<QString> roomId = takePendingDeleteRoomId(content);
        if (ok && roomId) {
            TaskHandle::start("MatrixSession.leaveAndForgetRoom",
                              [sessions = QPointer<SessionCommands>(&m_sessions), roomId = *roomId](CancelToken) -> QCoro::Task<> {
                                  // The commands object may be gone by the time the task runs;
                                  // nothing is left to do then.
                                  if (sessions)
                                      co_await sessions->leaveAndForgetRoom(roomId);
                              });
        } else {
            setLastCommandError(error.value_or(QStringLiteral("session.delete failed.")));
        }
    } else if (command == QLatin1String("plugin.update_check")) {
        const std::optional<QString> latest = optionalString(content, QStringLiteral("latest_version"));
        // With latest version "1.3" the text is "Update available: 1.3" if "updatable" is true,
        // otherwise "Plugin up to date (1.3)". Failures of both plug-in commands go to this
        // status, not to the command error.
        if (ok && latest)
            setLastPluginUpdateStatus(content.value(QStringLiteral("updatable")) == QJsonValue(true)
                                                    ? QStringLiteral("Update available: ") + *latest
                                                    : QStringLiteral("Plugin up to date (") + *latest + QLatin1Char(')'));
        else
            setLastPluginUpdateStatus(error.value_or(QStringLiteral("Update check failed.")));
    } else if (command == QLatin1String("plugin.update")) {
        const std::optional<QString> version = optionalString(content, QStringLiteral("to_version"));
        if (ok && version)
            setLastPluginUpdateStatus(QStringLiteral("Updated to ") + *version);
        else
            setLastPluginUpdateStatus(error.value_or(QStringLiteral("Plugin update failed.")));
    }
}

std::optional<QString> ControlChannel::takePendingDeleteRoomId(const QJsonObject &content)
{
    // A named room settles the matter even when several are pending. Every entry for it goes, as
    // the same room may have been added twice.
    if (const std::optional<QString> roomId = optionalString(content, QStringLiteral("room_id"))) {
        m_pendingDeleteRoomIds.removeAll(*roomId);
        return roomId;
    }
    // Leaving the oldest of several would leave a room nobody confirmed the deletion of.
    const QSet<QString> pending(m_pendingDeleteRoomIds.cbegin(), m_pendingDeleteRoomIds.cend());
    // Counting distinct rooms lets a repeated request pass: [A, A] is one room and gives A, while
    // [A, B] and an empty list give none.
    if (pending.size() != 1)
        return std::nullopt;
    // Copied out of the list first, because the removal below changes the list it came from.
    const QString roomId = m_pendingDeleteRoomIds.first();
    m_pendingDeleteRoomIds.removeAll(roomId);
    return roomId;
}

void ControlChannel::clearCommandError()
{
    setLastCommandError(std::nullopt);
}

void ControlChannel::resetControl()
{
    // The command error and the update status are left as they are.
    m_pendingDeleteRoomIds.clear();
    m_pairing.setState(DevicePairingState());
}
