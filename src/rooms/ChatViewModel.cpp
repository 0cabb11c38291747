/*
 * Keeps one RoomViewModel for each room id and passes the session's signals on to the right one.
 * roomViewModel() makes a room on first use and brings it to the state of the others: model
 * context, loaded history and, if one is open, the current sync frame. The rooms share the session
 * and the context held here, and they must be gone before the session is. Connecting and signing
 * out run as tasks that may outlive this object, so they reach it through a QPointer.
 */
#include "rooms/ChatViewModel.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "rooms/SessionApi.h"
#include "store/ChatMessage.h"
#include "store/FetchDescriptor.h"
#include "store/ModelContext.h"
#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"

#include <QJSEngine>
#include <QPointer>

namespace {

// Not owned: the application registers it through setQmlInstance, and the destructor clears it.
ChatViewModel *qmlInstance = nullptr;

const QString sessionCountProperty = QStringLiteral("session_count");

// In these three states connectAccount leaves the connection alone instead of starting another.
bool isUnderWay(const ConnectionState &state)
{
    return state.is(ConnectionState::Kind::Connecting) || state.is(ConnectionState::Kind::Connected)
        || state.is(ConnectionState::Kind::Reconnecting);
}

} // namespace

ChatViewModel::ChatViewModel(std::unique_ptr<SessionApi> session, QObject *parent)
    : ChatViewModel(std::move(session), Options(), parent)
{ }

ChatViewModel::ChatViewModel(std::unique_ptr<SessionApi> session, Options options, QObject *parent)
    : QObject(parent)
    , m_session(std::move(session))
    , m_options(std::move(options))
{
    // Each handler has this view model as its context: once it is gone, a report reaches nobody.
    SessionApi *s = m_session.get();
    connect(s, &SessionApi::connectionStateChange, this, &ChatViewModel::setConnectionState);
    connect(s, &SessionApi::roomEvent, this, &ChatViewModel::handleRoomEvent);
    connect(s, &SessionApi::activeRoomChange, this, &ChatViewModel::setActiveRoom);
    connect(s, &SessionApi::sentEventId, this, &ChatViewModel::handleSentEventId);
    connect(s, &SessionApi::readReceipt, this, &ChatViewModel::handleReadReceipt);
    connect(s, &SessionApi::syncFrameBoundary, this, &ChatViewModel::handleSyncFrameBoundary);
    connect(s, &SessionApi::roomDeleted, this, &ChatViewModel::handleRoomDeleted);
    connect(s, &SessionApi::isWorkspaceReadyChanged, this, &ChatViewModel::isWorkspaceReadyChanged);
    connect(s, &SessionApi::roomsChanged, this, [this] { m_roomList.setRows(m_session->rooms()); });
    // The signal reports later changes only; rooms the session already has are taken over here.
    m_roomList.setRows(s->rooms());
}

// The rooms are deleted by hand because their parent link would act too late: QObject deletes
// children in its own destructor, after the members of this class, the session among them, are
// destroyed.
ChatViewModel::~ChatViewModel()
{
    if (qmlInstance == this)
        qmlInstance = nullptr;
    // The rooms go before the session they refer to.
    for (RoomViewModel *room : rooms())
        delete room;
    m_roomVMs.clear();
}

void ChatViewModel::setQmlInstance(ChatViewModel *instance)
{
    qmlInstance = instance;
}

ChatViewModel *ChatViewModel::create(QQmlEngine *, QJSEngine *)
{
    if (!qmlInstance)
        qFatal("ChatViewModel: QML asked for the chat view model before the application made it");
    // Without this the QML engine could take ownership of the returned object and delete it.
    QJSEngine::setObjectOwnership(qmlInstance, QJSEngine::CppOwnership);
    return qmlInstance;
}

void ChatViewModel::setConnectionState(const ConnectionState &state)
{
    // An unchanged state emits nothing, so a state set here and then reported by the session
    // notifies only once.
    if (state == m_connectionState)
        return;
    m_connectionState = state;
    emit connectionStateChanged();
}

bool ChatViewModel::isWorkspaceReady() const
{
    return m_session->isWorkspaceReady();
}

// Returns the room's view model, making it if needed. The steps have an order: the context goes in
// before the history is loaded, and the room enters the map only once it is set up.
RoomViewModel *ChatViewModel::roomViewModel(const QString &roomId)
{
    if (const auto found = m_roomVMs.find(roomId); found != m_roomVMs.end())
        return found->second;
    RoomViewModel *room = m_options.makeRoom ? m_options.makeRoom(roomId, *m_session)
                                             : new RoomViewModel(roomId, *m_session);
    // Whichever way the room was made, this object owns it from here on.
    room->setParent(this);
    room->setTelemetry(&telemetry());
    // States the ownership outright, so that QML's garbage collection cannot delete a room the map
    // still points to.
    QJSEngine::setObjectOwnership(room, QJSEngine::CppOwnership);
    if (m_modelContext) {
        room->setModelContext(m_modelContext);
        // Before it joins an open frame, so this load saves at once.
        if (!room->didLoadHistory()) {
            room->setDidLoadHistory(true);
            room->loadHistory();
        }
    }
    // The close of the current frame then counts it like the others.
    if (m_isSyncBatchOpen)
        room->openSyncFrame();
    m_roomVMs.emplace(roomId, room);
    return room;
}

void ChatViewModel::setActiveRoom(const std::optional<QString> &roomId)
{
    if (roomId != m_activeRoomId) {
        m_activeRoomId = roomId;
        emit activeRoomIdChanged();
    }
    // Runs for an unchanged id as well: the active room may have no view model yet, and this call
    // is made only to create it.
    if (roomId)
        roomViewModel(*roomId);
}

void ChatViewModel::setModelContext(std::shared_ptr<ModelContext> context)
{
    m_modelContext = context;
    m_session->setModelContext(context);
    for (RoomViewModel *room : rooms()) {
        room->setModelContext(context);
        if (!room->didLoadHistory()) {
            // Raised before the load, so that a call arriving here during the load does not start
            // a second one.
            room->setDidLoadHistory(true);
            room->loadHistory();
        }
    }
    // Comes last, so a room made here already finds the context set.
    setActiveRoom(m_session->activeRoomId());
}

// Sets the context first, so stored history can show while the restore is still waiting, then
// restores the session and connects the gateway unless a connection is under way.
void ChatViewModel::connectAccount(std::shared_ptr<ModelContext> context)
{
    setModelContext(std::move(context));
    // Must be read before the state is set to connecting, after which isUnderWay would be true in
    // every case. The task carries the result as its own copy.
    const bool connects = !isUnderWay(m_connectionState);
    if (connects)
        setConnectionState(ConnectionState::connecting());
    const QPointer<ChatViewModel> self(this);
    // The restore awaits the secret store (the keyring may be asking the user to unlock it).
    m_connectTask = TaskHandle::start("ChatViewModel.connect", [self, connects](CancelToken) -> QCoro::Task<> {
        // Checked at the start and again after the restore, since this object may be destroyed
        // while the task is suspended.
        if (!self)
            co_return;
        co_await self->m_session->restoreFromDisk();
        if (!self)
            co_return;
        // The restore may have brought back another active room than the one set before it.
        self->setActiveRoom(self->m_session->activeRoomId());
        if (connects)
            co_await self->m_session->connectGateway();
    });
}

void ChatViewModel::disconnectAccount()
{
    // Tracked before user_id is unregistered below, so this event still belongs to the user who
    // signs out.
    telemetry().track(AnalyticsEvent::DisconnectTapped, {{sessionCountProperty, m_session->rooms().size()}});
    // Shown at once, without waiting for the sign-out task to finish.
    setConnectionState(ConnectionState::disconnected());
    // Later events must no longer carry the signed-out user.
    if (telemetry().analyticsStarted())
        telemetry().analyticsClient().unregisterSuperProperty(QStringLiteral("user_id"));
    const QPointer<ChatViewModel> self(this);
    m_signOutTask = TaskHandle::start("ChatViewModel.disconnect", [self](CancelToken) -> QCoro::Task<> {
        if (self)
            co_await self->m_session->signOut();
    });
}

// Leaves m_activeRoomId alone; it changes when the session reports the switch through
// activeRoomChange.
void ChatViewModel::switchSession(const QString &roomId)
{
    m_session->selectRoom(roomId);
    telemetry().track(AnalyticsEvent::SessionSwitched, {{sessionCountProperty, m_session->rooms().size()}});
}

void ChatViewModel::cycleSession(bool forward)
{
    const QList<RoomSummary> rooms = m_session->rooms();
    const qsizetype count = rooms.size();
    // With one room there is nowhere to go, and with none the remainder below would divide by
    // zero.
    if (count < 2)
        return;
    // Stays 0 when no room is active or the active one is not in the list, so going forward then
    // selects the second room.
    qsizetype current = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (m_activeRoomId && rooms.at(i).id == *m_activeRoomId) {
            current = i;
            break;
        }
    }
    // Wraps at both ends. With 3 rooms, forward from 2 gives (2 + 1) % 3 = 0, and back from 0
    // gives (0 + 3 - 1) % 3 = 2; adding count keeps the value from going negative.
    const qsizetype target = forward ? (current + 1) % count : (current + count - 1) % count;
    switchSession(rooms.at(target).id);
}

void ChatViewModel::refreshRoomsFromStore()
{
    if (!m_modelContext)
        return;
    for (RoomViewModel *room : rooms())
        room->reloadIfExternallyChanged();
}

void ChatViewModel::requestNewSession()
{
    m_session->requestNewSession(std::nullopt);
}

void ChatViewModel::handleRoomEvent(const QString &roomId, const DecryptedRoomEvent &event, bool live)
{
    // An event makes the room's view model if there is none, unlike sent ids and read receipts,
    // which are dropped for a room without one.
    roomViewModel(roomId)->ingest(event, live);
}

void ChatViewModel::handleSentEventId(const QString &roomId, const QString &localId, const QString &eventId)
{
    if (const auto room = m_roomVMs.find(roomId); room != m_roomVMs.end())
        room->second->markSent(localId, eventId);
}

void ChatViewModel::handleReadReceipt(const QString &roomId, const QString &eventId)
{
    if (const auto room = m_roomVMs.find(roomId); room != m_roomVMs.end())
        room->second->applyReadReceipt(eventId);
}

void ChatViewModel::handleSyncFrameBoundary(bool opens)
{
    // Set before the loop, because a room made during it is not in the copied list. On opening,
    // roomViewModel() then opens the frame for that room; on closing, it leaves the frame shut.
    m_isSyncBatchOpen = opens;
    for (RoomViewModel *room : rooms()) {
        if (opens)
            room->openSyncFrame();
        else
            room->closeSyncFrame(m_options.withoutAnimations);
    }
}

void ChatViewModel::handleRoomDeleted(const QString &roomId)
{
    if (const auto found = m_roomVMs.find(roomId); found != m_roomVMs.end()) {
        RoomViewModel *room = found->second;
        room->clearConversation();
        // Out of the map at once, so no further event reaches the dying room; a later event for
        // this id would make a new one.
        m_roomVMs.erase(found);
        // Views may still hold it in this turn of the event loop.
        room->deleteLater();
    }
    // Done even when the room never had a view model, since its messages may still be stored.
    deleteStoredMessages(roomId);
}

void ChatViewModel::deleteStoredMessages(const QString &roomId)
{
    if (!m_modelContext)
        return;
    try {
        // Fetched by room id, so messages that no window had loaded are deleted too.
        const auto stored = m_modelContext->fetch<ChatMessage>(
            FetchDescriptor().whereEqual(QStringLiteral("roomId"), roomId));
        for (const auto &message : stored)
            m_modelContext->remove(message);
        // Saved now, also inside a sync frame: the room's view model, whose share of the frame
        // would have saved the rows it removed from its window, is gone with the room.
        if (m_modelContext->hasChanges())
            m_modelContext->save();
        if (!stored.isEmpty()) {
            AppLog::info(QStringLiteral("🗑️ deleted stored messages of removed room room=%1 count=%2")
                             .arg(roomId)
                             .arg(stored.size()));
        }
    } catch (...) {
        // Removals that did not reach the file stay pending in the context for its next save.
        const std::exception_ptr error = std::current_exception();
        // Reported and not thrown on, so a failing store does not interrupt the handling of the
        // deleted room.
        captureNonFatal(error, "ChatViewModel.deleteStoredMessages");
        AppLog::info(QStringLiteral("🗑️ deleting stored messages of removed room failed room=%1: %2")
                         .arg(roomId, errorText(error)));
    }
}

// The pointers in the copy survive a room being deleted during a loop, because handleRoomDeleted
// defers the deletion to the event loop.
QList<RoomViewModel *> ChatViewModel::rooms() const
{
    // A copy: what a room does in a call may make another room.
    QList<RoomViewModel *> rooms;
    rooms.reserve(qsizetype(m_roomVMs.size()));
    for (const auto &[roomId, room] : m_roomVMs)
        rooms.append(room);
    return rooms;
}

// Telemetry given in the options takes precedence over the shared instance, for this object and
// for the rooms it makes.
TelemetryManager &ChatViewModel::telemetry() const
{
    return m_options.telemetry ? *m_options.telemetry : TelemetryManager::shared();
}
