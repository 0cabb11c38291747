#include "session/EngineMachine.h"

#include "session/EngineError.h"
#include "core/AppPaths.h"
#include "core/PrivateFolders.h"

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

// Runs a bridge call that has no result; `call` receives the error slot.
template<typename Call>
void run(Call call)
{
    char *error = nullptr;
    const int32_t status = call(&error);
    check(status, error);
}

// Runs a bridge call that returns JSON; `call` receives the result and error slots.
template<typename Call>
QByteArray runForJson(Call call)
{
    char *out = nullptr;
    char *error = nullptr;
    const int32_t status = call(&out, &error);
    QByteArray result = take(out);
    check(status, error);
    return result;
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
    const QByteArray user = userId.toUtf8();
    const QByteArray device = deviceId.toUtf8();
    const QByteArray path = storePath.toUtf8();
    // The engine's SQLite files hold the device's keys. They are created by the engine with the
    // default mode, so the folder is closed to others before it writes anything, and its files are
    // narrowed once the store is open: SQLite creates every later "-wal" and "-shm" file with the
    // mode of the database file, so they stay owner-only too. No process-wide umask is touched.
    AppPaths::ensurePrivateDirectory(storePath);
    PrivateFolders::narrowTree(storePath);
    try {
        run([&](char **error) {
            return cb_machine_open(user.constData(), device.constData(), path.constData(),
                                   reinterpret_cast<const uint8_t *>(storeKey.constData()), size_t(storeKey.size()),
                                   &m_machine, error);
        });
    } catch (...) {
        PrivateFolders::narrowTree(storePath);
        throw;
    }
    PrivateFolders::narrowTree(storePath);
}

EngineMachine::~EngineMachine()
{
    cb_machine_free(m_machine);
}

void EngineMachine::setLogger(std::function<void(const QString &line)> onLine)
{
    // The engine may log until the process ends, so the sink is never freed once installed.
    auto sink = std::make_unique<std::function<void(const QString &)>>(std::move(onLine));
    run([&](char **error) { return cb_set_logger(&forwardLogLine, sink.get(), nullptr, error); });
    sink.release();
}

QByteArray EngineMachine::versions()
{
    return take(cb_versions_json());
}

QByteArray EngineMachine::identityKeys() const
{
    return runForJson([this](char **out, char **error) { return cb_identity_keys(m_machine, out, error); });
}

QByteArray EngineMachine::outgoingRequests() const
{
    return runForJson([this](char **out, char **error) { return cb_outgoing_requests(m_machine, out, error); });
}

void EngineMachine::markRequestAsSent(const QString &requestId, RequestKind kind, const QByteArray &responseBody)
{
    const QByteArray id = requestId.toUtf8();
    run([&](char **error) {
        return cb_mark_request_as_sent(m_machine, id.constData(), int32_t(kind), responseBody.constData(), error);
    });
}

QByteArray EngineMachine::receiveSyncChanges(const QByteArray &toDeviceJson, const QByteArray &changesJson)
{
    return runForJson([&](char **out, char **error) {
        return cb_receive_sync_changes(m_machine, toDeviceJson.constData(), changesJson.constData(), out, error);
    });
}

void EngineMachine::setRoomAlgorithm(const QString &roomId, const QString &algorithm)
{
    const QByteArray room = roomId.toUtf8();
    const QByteArray name = algorithm.toUtf8();
    run([&](char **error) { return cb_set_room_algorithm(m_machine, room.constData(), name.constData(), error); });
}

void EngineMachine::updateTrackedUsers(const QStringList &users)
{
    const QByteArray list = usersJson(users);
    run([&](char **error) { return cb_update_tracked_users(m_machine, list.constData(), error); });
}

QByteArray EngineMachine::missingSessions(const QStringList &users)
{
    const QByteArray list = usersJson(users);
    return runForJson([&](char **out, char **error) {
        return cb_get_missing_sessions(m_machine, list.constData(), out, error);
    });
}

QByteArray EngineMachine::shareRoomKey(const QString &roomId, const QStringList &users, const QByteArray &settingsJson)
{
    const QByteArray room = roomId.toUtf8();
    const QByteArray list = usersJson(users);
    return runForJson([&](char **out, char **error) {
        return cb_share_room_key(m_machine, room.constData(), list.constData(), settingsJson.constData(), out, error);
    });
}

QByteArray EngineMachine::encrypt(const QString &roomId, const QString &eventType, const QByteArray &contentJson)
{
    const QByteArray room = roomId.toUtf8();
    const QByteArray type = eventType.toUtf8();
    return runForJson([&](char **out, char **error) {
        return cb_encrypt(m_machine, room.constData(), type.constData(), contentJson.constData(), out, error);
    });
}

QByteArray EngineMachine::decryptRoomEvent(const QByteArray &eventJson, const QString &roomId,
                                           const QByteArray &settingsJson)
{
    const QByteArray room = roomId.toUtf8();
    return runForJson([&](char **out, char **error) {
        return cb_decrypt_room_event(m_machine, eventJson.constData(), room.constData(), settingsJson.constData(),
                                     out, error);
    });
}

QList<std::optional<QByteArray>> EngineMachine::decryptRoomEvents(const QList<QByteArray> &eventJsons,
                                                                  const QString &roomId, const QByteArray &settingsJson)
{
    // The events go into the array as they are, so that none is re-encoded on its way.
    QByteArray eventsJson = "[";
    for (qsizetype i = 0; i < eventJsons.size(); ++i) {
        if (i > 0)
            eventsJson += ',';
        eventsJson += eventJsons.at(i);
    }
    eventsJson += ']';
    const QByteArray room = roomId.toUtf8();
    const QByteArray answer = runForJson([&](char **out, char **error) {
        return cb_decrypt_room_events(m_machine, eventsJson.constData(), room.constData(), settingsJson.constData(),
                                      out, error);
    });
    QList<std::optional<QByteArray>> clear;
    clear.reserve(eventJsons.size());
    const QJsonArray results = QJsonDocument::fromJson(answer).array();
    for (const QJsonValue &result : results)
        clear.append(result.isString() ? std::optional<QByteArray>(result.toString().toUtf8()) : std::nullopt);
    return clear;
}

QByteArray EngineMachine::requestRoomKey(const QByteArray &eventJson, const QString &roomId)
{
    const QByteArray room = roomId.toUtf8();
    return runForJson([&](char **out, char **error) {
        return cb_request_room_key(m_machine, eventJson.constData(), room.constData(), out, error);
    });
}

QByteArray EngineMachine::userDevices(const QString &userId, quint32 timeoutSecs)
{
    const QByteArray user = userId.toUtf8();
    return runForJson([&](char **out, char **error) {
        return cb_get_user_devices(m_machine, user.constData(), timeoutSecs, out, error);
    });
}
