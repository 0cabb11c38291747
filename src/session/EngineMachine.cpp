#include "session/EngineMachine.h"

#include "session/EngineError.h"

#include <cryptobridge.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace {

// A string the bridge handed out; released with the bridge's own free function.
using BridgeString = std::unique_ptr<char, decltype(&cb_string_free)>;

BridgeString adopt(char *text)
{
    return BridgeString(text, &cb_string_free);
}

void check(int32_t status, char *error)
{
    BridgeString text = adopt(error);
    if (status == CB_OK)
        return;
    throw EngineError(static_cast<EngineError::Status>(status),
                      text ? QString::fromUtf8(text.get()) : QStringLiteral("engine call failed"));
}

QByteArray take(char *out)
{
    BridgeString text = adopt(out);
    return text ? QByteArray(text.get()) : QByteArray();
}

QByteArray usersJson(const QStringList &users)
{
    return QJsonDocument(QJsonArray::fromStringList(users)).toJson(QJsonDocument::Compact);
}

void forwardLogLine(void *userData, const char *line) noexcept
{
    // Runs on engine threads; nothing may unwind back into the engine.
    try {
        (*static_cast<std::function<void(const QString &)> *>(userData))(QString::fromUtf8(line));
    } catch (...) {
    }
}

} // namespace

EngineMachine::EngineMachine(const QString &userId, const QString &deviceId, const QString &storePath,
                             const QByteArray &storeKey)
{
    char *error = nullptr;
    const int32_t status = cb_machine_open(userId.toUtf8().constData(), deviceId.toUtf8().constData(),
                                           storePath.toUtf8().constData(),
                                           reinterpret_cast<const uint8_t *>(storeKey.constData()),
                                           size_t(storeKey.size()), &m_machine, &error);
    check(status, error);
}

EngineMachine::~EngineMachine()
{
    cb_machine_free(m_machine);
}

void EngineMachine::setLogger(std::function<void(const QString &line)> onLine)
{
    // The engine may log until the process ends, so the sink is never freed once installed.
    auto sink = std::make_unique<std::function<void(const QString &)>>(std::move(onLine));
    char *error = nullptr;
    const int32_t status = cb_set_logger(&forwardLogLine, sink.get(), nullptr, &error);
    check(status, error);
    sink.release();
}

QByteArray EngineMachine::versions()
{
    return take(cb_versions_json());
}

QByteArray EngineMachine::identityKeys() const
{
    char *out = nullptr;
    char *error = nullptr;
    check(cb_identity_keys(m_machine, &out, &error), error);
    return take(out);
}

QByteArray EngineMachine::outgoingRequests() const
{
    char *out = nullptr;
    char *error = nullptr;
    check(cb_outgoing_requests(m_machine, &out, &error), error);
    return take(out);
}

void EngineMachine::markRequestAsSent(const QString &requestId, RequestKind kind, const QByteArray &responseBody)
{
    char *error = nullptr;
    check(cb_mark_request_as_sent(m_machine, requestId.toUtf8().constData(), int32_t(kind),
                                  responseBody.constData(), &error),
          error);
}

QByteArray EngineMachine::receiveSyncChanges(const QByteArray &toDeviceJson, const QByteArray &changesJson)
{
    char *out = nullptr;
    char *error = nullptr;
    check(cb_receive_sync_changes(m_machine, toDeviceJson.constData(), changesJson.constData(), &out, &error),
          error);
    return take(out);
}

void EngineMachine::setRoomAlgorithm(const QString &roomId, const QString &algorithm)
{
    char *error = nullptr;
    check(cb_set_room_algorithm(m_machine, roomId.toUtf8().constData(), algorithm.toUtf8().constData(), &error),
          error);
}

void EngineMachine::updateTrackedUsers(const QStringList &users)
{
    char *error = nullptr;
    check(cb_update_tracked_users(m_machine, usersJson(users).constData(), &error), error);
}

QByteArray EngineMachine::missingSessions(const QStringList &users)
{
    char *out = nullptr;
    char *error = nullptr;
    check(cb_get_missing_sessions(m_machine, usersJson(users).constData(), &out, &error), error);
    return take(out);
}

QByteArray EngineMachine::shareRoomKey(const QString &roomId, const QStringList &users, const QByteArray &settingsJson)
{
    char *out = nullptr;
    char *error = nullptr;
    check(cb_share_room_key(m_machine, roomId.toUtf8().constData(), usersJson(users).constData(),
                            settingsJson.constData(), &out, &error),
          error);
    return take(out);
}

QByteArray EngineMachine::encrypt(const QString &roomId, const QString &eventType, const QByteArray &contentJson)
{
    char *out = nullptr;
    char *error = nullptr;
    check(cb_encrypt(m_machine, roomId.toUtf8().constData(), eventType.toUtf8().constData(),
                     contentJson.constData(), &out, &error),
          error);
    return take(out);
}

QByteArray EngineMachine::decryptRoomEvent(const QByteArray &eventJson, const QString &roomId,
                                           const QByteArray &settingsJson)
{
    char *out = nullptr;
    char *error = nullptr;
    check(cb_decrypt_room_event(m_machine, eventJson.constData(), roomId.toUtf8().constData(),
                                settingsJson.constData(), &out, &error),
          error);
    return take(out);
}

QByteArray EngineMachine::requestRoomKey(const QByteArray &eventJson, const QString &roomId)
{
    char *out = nullptr;
    char *error = nullptr;
    check(cb_request_room_key(m_machine, eventJson.constData(), roomId.toUtf8().constData(), &out, &error),
          error);
    return take(out);
}

QByteArray EngineMachine::userDevices(const QString &userId, quint32 timeoutSecs)
{
    char *out = nullptr;
    char *error = nullptr;
    check(cb_get_user_devices(m_machine, userId.toUtf8().constData(), timeoutSecs, &out, &error), error);
    return take(out);
}
