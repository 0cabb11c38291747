#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure of the connection itself (refused, reset, closed, timed out), as the WebSocket
// reports it. Waiting operations surface it as `AppError::network` with this description.
class GatewayTransportError : public std::exception
{
public:
    explicit GatewayTransportError(QString description);

    // The opening handshake or the wait for the gateway's answer to "auth" ran out of time.
    static GatewayTransportError timedOut();
    // The receive that was outstanding when the client closed the socket itself.
    static GatewayTransportError cancelled();

    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_description;
    QByteArray m_what;
};
