/*
 * Wraps a MatrixSession so that the driver sees its rooms and its sync frames. Rooms arrive
 * through a timeline object that the session is given a factory for: it applies the room's state,
 * then awaits onRoom and later onRoomsTaken. Frames arrive through a wrapper around the gateway
 * client's onSync handler, put on when the connection state changes. Pairing and the getters pass
 * straight through to the session.
 */
#include "SessionHandle.h"

#include "gateway/GatewayClient.h"
#include "session/ConnectionState.h"
#include "session/CryptoEngine.h"
#include "session/CryptoStoreAccess.h"
#include "session/GatewayConnection.h"
#include "session/MatrixSession.h"
#include "session/RoomDirectory.h"
#include "session/TimelineIntake.h"

#include <QPointer>

#include <stdexcept>

namespace {

// The session's room work, handed to the driver.
class DriverTimeline : public TimelineIntake
{
public:
    DriverTimeline(Parts parts, SessionHandle &handle)
        : TimelineIntake(parts)
        , m_directory(&parts.directory)
        , m_handle(&handle)
    { }

    // Awaits the state intake before the callback, so onRoom finds the room directory up to date.
    // The session's bookkeeping arguments go unused, and the result is true whatever the callback
    // did.
    QCoro::Task<bool> processRoom(SyncRoom room, QSet<QString> &alreadyProcessed, quint64 generation,
                                  StatusCollapseTable &statusCollapse) override
    {
        Q_UNUSED(alreadyProcessed);
        Q_UNUSED(generation);
        Q_UNUSED(statusCollapse);
        // The session's own state intake (invitations joined, members, the room list's material),
        // then the driver's reading of the room, which also sees the invitations.
        QCoro::Task<std::optional<RoomDirectory::RoomFlags>> state = m_directory->applyRoomState(room);
        co_await std::move(state);
        if (m_handle && m_handle->onRoom)
            co_await m_handle->onRoom(std::move(room));
        co_return true;
    }

    // Replaces the base class's retry with the driver's callback; without a callback it finishes
    // at once.
    QCoro::Task<> lateDecrypt() override
    {
        if (m_handle && m_handle->onRoomsTaken)
            co_await m_handle->onRoomsTaken();
    }

private:
    // Guarded pointers, since this object belongs to the session and a suspended task may resume
    // after either target is gone.
    QPointer<RoomDirectory> m_directory;
    QPointer<SessionHandle> m_handle;
};

} // namespace

// The session gets pointers to m_screen and m_application, which are declared before it and so are
// built earlier and destroyed later.
SessionHandle::SessionHandle(QObject *parent)
    : QObject(parent)
    , m_session(std::make_unique<MatrixSession>(
          MatrixSession::PresenceSources{&m_screen, &m_application},
          MatrixSession::Options{.makeTimeline = [this](TimelineIntake::Parts parts) {
              return std::make_unique<DriverTimeline>(parts, *this);
          }}))
{
    // The session sets its gateway client up and reports "connected" before it starts the sync,
    // so a tap installed then sees the first frame.
    QObject::connect(m_session.get(), &MatrixSession::connectionStateChanged, this, [this] { tapFrames(); });
    QObject::connect(m_session.get(), &MatrixSession::connectionStateChange, this,
                     [this](const ConnectionState &state) { m_connectionStates.append(state.description()); });
}

SessionHandle::~SessionHandle()
{
    // Disconnecting here, before the members go, lets state changes it reports still reach a
    // living m_connectionStates.
    if (m_session)
        m_session->disconnectGateway();
}

void SessionHandle::tapFrames()
{
    const std::shared_ptr<GatewayClient> client = m_session->connection().gateway();
    // State changes come more than once for the same client. Wrapping its handler again would
    // deliver each frame to onFrame twice, so a client already tapped is left alone; m_tapped is
    // just compared, never dereferenced.
    if (!client || client.get() == m_tapped)
        return;
    m_tapped = client.get();
    // The session's handler is kept and called first, so onFrame sees a frame after the session
    // was handed it. Replacing it outright would cut the session off from its frames.
    std::function<void(const QJsonObject &)> sessionHandler = client->onSync;
    client->onSync = [this, sessionHandler](const QJsonObject &frame) {
        if (sessionHandler)
            sessionHandler(frame);
        if (onFrame)
            onFrame(frame);
    };
}

QCoro::Task<> SessionHandle::pair(QString code)
{
    QCoro::Task<> pairing = pairSession(*m_session, code);
    co_await std::move(pairing);
}

QCoro::Task<> SessionHandle::pairSession(MatrixSession &session, QString code)
{
    QCoro::Task<> redeeming = session.redeemPairingCode(code);
    co_await std::move(redeeming);
    // The outcome is read from the session's state once redeeming has finished; a state other than
    // connected becomes an exception carrying its description.
    const ConnectionState &state = session.connectionState();
    if (!state.is(ConnectionState::Kind::Connected))
        throw std::runtime_error("pairing did not connect: " + state.description().toStdString());
}

void SessionHandle::disconnect()
{
    m_session->disconnectGateway();
}

bool SessionHandle::isConnected() const
{
    return m_session->connectionState().is(ConnectionState::Kind::Connected);
}

std::shared_ptr<GatewayClient> SessionHandle::gateway() const
{
    return m_session->connection().gateway();
}

std::shared_ptr<CryptoEngine> SessionHandle::engine() const
{
    return m_session->cryptoStore().crypto();
}

std::optional<QString> SessionHandle::controlRoomId() const
{
    return m_session->controlRoomId();
}

QString SessionHandle::setupPhase() const
{
    return MatrixSession::title(m_session->setupPhase());
}

QString SessionHandle::userId() const
{
    return m_session->userId().value_or(QString());
}

QString SessionHandle::deviceId() const
{
    // Without credentials this is an empty string, as is the access token below.
    return m_session->connection().creds() ? m_session->connection().creds()->deviceId : QString();
}

QString SessionHandle::accessToken() const
{
    return m_session->connection().creds() ? m_session->connection().creds()->accessToken : QString();
}

QString SessionHandle::mediaBase() const
{
    return m_session->connection().mediaBaseURL().value_or(QString());
}
