/*
 * Runs the application's own session, chat view model and message store without screens, and
 * describes their state as JSON. The constructor passes the session through an API object into the
 * view model and keeps a plain pointer to it, so the session lives as long as m_chat. News leaves
 * in two ways: session signals become `changed` events as they happen, and report() takes a
 * snapshot when asked. pair and resume both give the view model the store's main context, so one
 * of them comes before work with rooms.
 */
#include "RoomsClient.h"

#include "SessionHandle.h"

#include "platform/UserDefaults.h"
#include "rooms/ChatViewModel.h"
#include "rooms/MatrixSessionApi.h"
#include "rooms/MessageListModel.h"
#include "rooms/RoomViewModel.h"
#include "session/ConnectionState.h"
#include "session/ControlChannel.h"
#include "session/GatewayConnection.h"
#include "session/MatrixSession.h"
#include "session/Outbox.h"
#include "session/SessionCommands.h"
#include "session/SyncPipeline.h"
#include "store/ChatMessage.h"
#include "store/FetchDescriptor.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "store/ResilientModelContainer.h"

#include <QJsonArray>

namespace {

QJsonValue optionalText(const std::optional<QString> &text)
{
    // A missing value is written as JSON null with its key kept, so a reader can tell it from an
    // empty string.
    return text ? QJsonValue(*text) : QJsonValue();
}

// Used for the view model's rows and the stored records alike, so the two can be compared field by
// field.
QJsonObject describe(const ChatMessage &message)
{
    return {
        {QStringLiteral("sender"), rawValue(message.sender())},
        {QStringLiteral("text"), message.text()},
        {QStringLiteral("event_id"), optionalText(message.matrixEventId())},
        {QStringLiteral("status"), rawValue(message.status())},
        {QStringLiteral("msg_id"), optionalText(message.msgId())},
    };
}

} // namespace

RoomsClient::RoomsClient(QObject *parent)
    : QObject(parent)
    // The application's store file in the data folder, opened as the application opens it.
    , m_store(makeResilientModelContainer())
{
    MatrixSession::Options options;
    options.telemetry = &m_telemetry;
    // The session gets the addresses of members of this object, so they have to outlive it.
    auto session = std::make_unique<MatrixSession>(MatrixSession::PresenceSources{&m_screen, &m_application},
                                                   std::move(options));
    // Taken before the move below, which leaves `session` empty.
    m_session = session.get();
    ChatViewModel::Options chatOptions;
    chatOptions.telemetry = &m_telemetry;
    m_chat = std::make_unique<ChatViewModel>(std::make_unique<MatrixSessionApi>(std::move(session)),
                                             std::move(chatOptions));

    // Passing `this` as the context ends the connection with this object, so the lambda can't run
    // on a destroyed client.
    connect(m_session, &MatrixSession::connectionStateChange, this, [this](const ConnectionState &state) {
        emit changed({{QStringLiteral("event"), QStringLiteral("connection")},
                      {QStringLiteral("state"), state.description()}});
    });
    connect(m_session, &MatrixSession::roomDeleted, this, [this](const QString &roomId) {
        emit changed({{QStringLiteral("event"), QStringLiteral("room_deleted")}, {QStringLiteral("room"), roomId}});
    });
    connect(m_session, &MatrixSession::setupPhaseChanged, this, [this] {
        emit changed({{QStringLiteral("event"), QStringLiteral("setup_phase")},
                      {QStringLiteral("phase"), MatrixSession::title(m_session->setupPhase())}});
    });
}

RoomsClient::~RoomsClient()
{
    // The chat view model owns the session; the socket closes with it.
    m_session->disconnectGateway();
    // The session is destroyed here, while the telemetry and presence members it points to still
    // exist. m_session dangles from now on.
    m_chat.reset();
}

MatrixSession &RoomsClient::session() const
{
    return *m_session;
}

QCoro::Task<> RoomsClient::pair(QString code)
{
    // Set before the first suspension, so the view model has its store by the time pairing
    // continues.
    m_chat->setModelContext(m_store->mainContext());
    QCoro::Task<> pairing = SessionHandle::pairSession(*m_session, code);
    co_await std::move(pairing);
}

void RoomsClient::resume()
{
    // There is nothing to await here; progress shows in the connection events and in report().
    m_chat->connectAccount(m_store->mainContext());
}

void RoomsClient::sendText(const QString &roomId, const QString &text)
{
    // No result comes back: the outcome is read from a later report, in the row's status and
    // event_id.
    m_chat->roomViewModel(roomId)->sendText(text);
}

void RoomsClient::askPlugin(const QString &command, const QString &roomId, const QString &title)
{
    // A new session ignores the room and the title, and a deletion ignores the title. Any other
    // command name does nothing and raises no error.
    if (command == QLatin1String("new_session"))
        m_chat->requestNewSession();
    else if (command == QLatin1String("rename"))
        m_session->sessions().renameSession(roomId, title);
    else if (command == QLatin1String("delete"))
        m_session->sessions().deleteSession(roomId);
}

QJsonObject RoomsClient::report(const QString &roomId)
{
    QJsonArray rooms;
    QJsonObject roomNames;
    for (const RoomSummary &room : m_session->rooms()) {
        // The array keeps the session's order of rooms; room_names can't, because a QJsonObject
        // sorts its keys.
        rooms.append(room.id);
        roomNames.insert(room.id, room.name);
    }
    QJsonArray roomModels;
    // Read before the room's view model is requested further down, so the first report that opens
    // a room can still leave it out of room_models.
    for (const auto &[id, model] : m_chat->roomVMs())
        roomModels.append(id);
    // The saved position is stored under a key made from the user id, so without a user saved_pos
    // is null.
    const std::optional<QString> userId = m_session->userId();
    QJsonObject report{
        {QStringLiteral("connection"), m_session->connectionState().description()},
        {QStringLiteral("setup_phase"), MatrixSession::title(m_session->setupPhase())},
        {QStringLiteral("user_id"), optionalText(userId)},
        {QStringLiteral("device_id"),
         optionalText(m_session->connection().creds() ? std::optional(m_session->connection().creds()->deviceId)
                                                      : std::nullopt)},
        {QStringLiteral("control_room_id"), optionalText(m_session->controlRoomId())},
        {QStringLiteral("rooms"), rooms},
        {QStringLiteral("room_names"), roomNames},
        {QStringLiteral("active_room_id"), optionalText(m_session->activeRoomId())},
        {QStringLiteral("room_models"), roomModels},
        {QStringLiteral("last_command_error"), optionalText(m_session->lastCommandError())},
        {QStringLiteral("saved_pos"),
         optionalText(userId ? UserDefaults::standard().string(SyncPipeline::syncPosKey(*userId)) : std::nullopt)},
        {QStringLiteral("outbox"), int(m_session->outbox().items().size())},
    };
    // Without a room the report has no "rows" or "records" key at all, which differs from a room
    // with no messages, where both are empty arrays.
    if (roomId.isEmpty())
        return report;

    // The room's view model as the chat view would open it (its history loaded from the store).
    QJsonArray rows;
    const MessageListModel &messages = *m_chat->roomViewModel(roomId)->messages();
    for (int row = 0; row < messages.count(); ++row)
        rows.append(describe(*messages.at(row)));
    report.insert(QStringLiteral("rows"), rows);
    // As another reader of the store file sees them.
    QJsonArray records;
    // Records are sorted by timestamp while rows keep the model's order, so equal positions in the
    // two arrays need not be the same message; event_id or msg_id, where present, ties them
    // together.
    for (const std::shared_ptr<ChatMessage> &record : m_store->makeContext()->fetch<ChatMessage>(
             FetchDescriptor().whereEqual(QStringLiteral("roomId"), roomId).sortBy(QStringLiteral("timestamp"))))
        records.append(describe(*record));
    report.insert(QStringLiteral("records"), records);
    return report;
}
