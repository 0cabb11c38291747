/*
 * Holds the gateway client and the credentials in use, checks a stored address before a client is
 * made for it, and answers a request to authenticate again on the open socket.
 */
#include "session/GatewayConnection.h"

#include "core/StoreChanged.h"
#include "gateway/GatewayClient.h"
#include "gateway/MatrixEnvironment.h"

GatewayConnection::GatewayConnection(QObject *parent)
    : QObject(parent)
{ }

std::optional<QUrl> GatewayConnection::parseGatewayURL(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    // A valid URL can still lack a host: "gateway:8080" parses as scheme "gateway" with path
    // "8080" and is refused here.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    // The access token travels on this socket: a production build sends it only where it may.
    if (!MatrixEnvironment::acceptsGatewayURL(url))
        return std::nullopt;
    return url;
}

void GatewayConnection::closeGateway()
{
    if (m_gateway)
        m_gateway->closeGateway();
    // Drops only this reference; another holder of the shared pointer keeps the closed client
    // alive.
    m_gateway.reset();
}

void GatewayConnection::setUserId(std::optional<QString> userId)
{
    if (storeChanged(m_userId, std::move(userId)))
        emit userIdChanged();
}

void GatewayConnection::setCredentials(const MatrixCredentialStore::Stored &credentials)
{
    m_creds = credentials;
    m_mediaBaseURL = MatrixEnvironment::homeserverURL(credentials.gatewayURL);
}

void GatewayConnection::handleReauthNeeded()
{
    if (!m_creds || !m_gateway)
        return;
    // The token is set before authFrame() is called, so that the frame can carry it.
    m_gateway->setAccessToken(m_creds->accessToken);
    m_gateway->sendFrame(m_gateway->authFrame());
}
