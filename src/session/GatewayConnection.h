#pragma once

#include "gateway/MatrixCredentialStore.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class GatewayClient;

// The session's link to the gateway: the one gateway client it holds at a time, the credentials
// in use and the media base address that follows from them, the user the gateway confirmed, and
// the count of reconnect attempts.
// The session builds each client (MatrixSession::makeGatewayClient wires it to the other
// collaborators) and hands it over here; everything else that talks to the gateway takes the
// client from here. Main thread only.
class GatewayConnection : public QObject
{
    Q_OBJECT

public:
    explicit GatewayConnection(QObject *parent = nullptr);

    // The gateway address of stored credentials as a URL; none when it does not parse or when
    // this build may not send the access token there.
    static std::optional<QUrl> parseGatewayURL(const QString &address);

    // The current client; none before the first restore or connect and after a disconnect.
    const std::shared_ptr<GatewayClient> &gateway() const { return m_gateway; }
    // Replaces the current client without closing the one it held.
    void setGateway(std::shared_ptr<GatewayClient> client) { m_gateway = std::move(client); }
    // Closes the current client in order (code 1000) and drops it.
    void closeGateway();

    const std::optional<MatrixCredentialStore::Stored> &creds() const { return m_creds; }
    // The base address of media uploads and downloads; none until credentials are in use.
    const std::optional<QString> &mediaBaseURL() const { return m_mediaBaseURL; }
    // Takes `credentials` as the ones in use, with the media base address of their gateway.
    void setCredentials(const MatrixCredentialStore::Stored &credentials);

    // The signed-in user: confirmed by the gateway, or restored from the stored credentials.
    const std::optional<QString> &userId() const { return m_userId; }
    void setUserId(std::optional<QString> userId);

    // The number of the current reconnect attempt; sets the back-off of the next one.
    qint64 reconnectAttempts() const { return m_reconnectAttempts; }
    void noteReconnectAttempt() { ++m_reconnectAttempts; }
    // A connection stands again: the next loss starts the back-off from the beginning.
    void resetReconnectAttempts() { m_reconnectAttempts = 0; }

    // The gateway asked to authenticate again: the stored token goes out on the same socket.
    // Nothing happens without credentials or a client.
    void handleReauthNeeded();

signals:
    void userIdChanged();

private:
    std::optional<QString> m_userId;
    std::shared_ptr<GatewayClient> m_gateway;
    std::optional<MatrixCredentialStore::Stored> m_creds;
    std::optional<QString> m_mediaBaseURL;
    qint64 m_reconnectAttempts = 0;
};
