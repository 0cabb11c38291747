/*
 * Passes calls and signals between the rooms' code and the session, adding almost no logic of its
 * own. Signals are wired once in the constructor and flow outwards; calls flow inwards to the
 * session, or through it to its outbox and room directory. The only state kept here besides the
 * session is a second reference to the store context, so that it can be read back.
 */
#include "rooms/MatrixSessionApi.h"

#include "session/MatrixSession.h"
#include "session/Outbox.h"
#include "session/RoomDirectory.h"

MatrixSessionApi::MatrixSessionApi(std::unique_ptr<MatrixSession> session, QObject *parent)
    : SessionApi(parent)
    , m_session(std::move(session))
{
    // Each connection goes signal to signal, so no slot here can change or drop a report. The
    // session is a member and is destroyed before the QObject base, which ends these connections.
    MatrixSession *s = m_session.get();
    QObject::connect(s, &MatrixSession::roomsChanged, this, &SessionApi::roomsChanged);
    QObject::connect(s, &MatrixSession::activeRoomIdChanged, this, &SessionApi::activeRoomIdChanged);
    QObject::connect(s, &MatrixSession::isWorkspaceReadyChanged, this, &SessionApi::isWorkspaceReadyChanged);
    QObject::connect(s, &MatrixSession::connectionStateChange, this, &SessionApi::connectionStateChange);
    QObject::connect(s, &MatrixSession::roomEvent, this, &SessionApi::roomEvent);
    QObject::connect(s, &MatrixSession::activeRoomChange, this, &SessionApi::activeRoomChange);
    QObject::connect(s, &MatrixSession::sentEventId, this, &SessionApi::sentEventId);
    QObject::connect(s, &MatrixSession::readReceipt, this, &SessionApi::readReceipt);
    QObject::connect(s, &MatrixSession::syncFrameBoundary, this, &SessionApi::syncFrameBoundary);
    QObject::connect(s, &MatrixSession::roomDeleted, this, &SessionApi::roomDeleted);
}

// Defaulted here because destroying the unique_ptr needs the full MatrixSession type, which the
// header only declares.
MatrixSessionApi::~MatrixSessionApi() = default;

void MatrixSessionApi::setModelContext(std::shared_ptr<ModelContext> context)
{
    // The copy has to come first, as the next line moves the context away.
    m_modelContext = context;
    m_session->setModelContext(std::move(context));
}

QCoro::Task<> MatrixSessionApi::restoreFromDisk()
{
    // A coroutine of its own that finishes after the session's restore; connectGateway and signOut
    // return the session's task directly.
    co_await m_session->restoreFromDisk();
}

QCoro::Task<> MatrixSessionApi::connectGateway()
{
    return m_session->connectGateway();
}

void MatrixSessionApi::selectRoom(const QString &roomId)
{
    m_session->selectRoom(roomId);
}

QCoro::Task<> MatrixSessionApi::signOut()
{
    return m_session->signOut();
}

QList<RoomSummary> MatrixSessionApi::rooms() const
{
    return m_session->rooms();
}

std::optional<QString> MatrixSessionApi::activeRoomId() const
{
    return m_session->activeRoomId();
}

bool MatrixSessionApi::isWorkspaceReady() const
{
    return m_session->isWorkspaceReady();
}

void MatrixSessionApi::requestNewSession(const std::optional<QString> &title)
{
    m_session->requestNewSession(title);
}

void MatrixSessionApi::enqueueOutbox(OutboxContent content, const QString &roomId, const QString &localId)
{
    m_session->outbox().enqueueOutbox(std::move(content), roomId, localId);
}

QCoro::Task<std::optional<QByteArray>> MatrixSessionApi::downloadAttachment(QJsonObject file)
{
    return m_session->outbox().downloadAttachment(std::move(file));
}

QCoro::Task<> MatrixSessionApi::sendReadReceipt(QString roomId, QString eventId)
{
    return m_session->roomDirectory().sendReadReceipt(std::move(roomId), std::move(eventId));
}
