#include "rooms/MatrixSessionApi.h"

#include "core/AppError.h"
#include "core/PathSegment.h"
#include "gateway/GatewayClient.h"
#include "gateway/MatrixMedia.h"
#include "session/GatewayConnection.h"
#include "session/MatrixSession.h"
#include "session/Outbox.h"
#include "telemetry/NonFatalReporter.h"

MatrixSessionApi::MatrixSessionApi(std::unique_ptr<MatrixSession> session, QObject *parent)
    : SessionApi(parent)
    , m_session(std::move(session))
{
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

MatrixSessionApi::~MatrixSessionApi() = default;

void MatrixSessionApi::setModelContext(std::shared_ptr<ModelContext> context)
{
    m_modelContext = context;
    m_session->setModelContext(std::move(context));
}

void MatrixSessionApi::restoreFromDisk()
{
    m_session->restoreFromDisk();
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
    const GatewayConnection &connection = m_session->connection();
    const std::optional<MatrixMedia::EncryptedFile> attachment = MatrixMedia::parseEncryptedFile(file);
    if (!attachment || !connection.creds() || !connection.mediaBaseURL())
        co_return std::nullopt;
    // Copied before the first suspension: the session may change its credentials meanwhile.
    const QString base = *connection.mediaBaseURL();
    const QString token = connection.creds()->accessToken;
    try {
        co_return co_await MatrixMedia::downloadAndDecrypt(*attachment, base, token);
    } catch (...) {
        // Callers show nothing for a media they could not get; there is nothing to report here.
        co_return std::nullopt;
    }
}

QCoro::Task<> MatrixSessionApi::sendReadReceipt(QString roomId, QString eventId)
{
    // Held for the whole request: the session may drop its client meanwhile.
    const std::shared_ptr<GatewayClient> gateway = m_session->connection().gateway();
    if (!gateway)
        co_return;
    try {
        const QString path = QStringLiteral("/_matrix/client/v3/rooms/") + pathSegment(roomId)
            + QStringLiteral("/receipt/m.read.private/") + pathSegment(eventId);
        const GatewayRequesting::Response response = co_await gateway->request(QStringLiteral("POST"), path,
                                                                               QJsonObject());
        if (response.status < 200 || response.status > 299)
            throw AppError::httpStatus(response.status);
    } catch (...) {
        captureNonFatal(std::current_exception(), "MatrixSession.sendReadReceipt");
    }
}
