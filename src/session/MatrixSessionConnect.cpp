// The connection side: gateway clients.

#include "session/MatrixSession.h"

#include "gateway/GatewayClient.h"

#include <QPointer>

std::shared_ptr<GatewayClient> MatrixSession::makeGatewayClient(const MatrixCredentialStore::Stored &credentials, const QUrl &url)
{
    auto client = std::make_shared<GatewayClient>(url, credentials.accessToken, GatewayClient::Identity::current());
    // The gateway may ask at any time whether the user is looking; a session that is gone is not.
    client->foregroundStateProvider = [session = QPointer<MatrixSession>(this)] {
        return session && session->appActive && session->deviceUnlocked;
    };
    lastReportedForeground.reset();
    return client;
}
