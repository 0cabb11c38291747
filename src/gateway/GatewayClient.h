#pragma once

#include "gateway/GatewayConnectionState.h"
#include "gateway/GatewayError.h"
#include "gateway/GatewayFrames.h"
#include "gateway/GatewayIncomingFrame.h"
#include "gateway/GatewayRequesting.h"
#include "gateway/GatewayWaiter.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class GatewayKeepaliveTicker;
class GatewayTransportError;
class QWebSocket;

// The client side of one gateway connection: opens the WebSocket, authenticates, carries Matrix
// calls as "req"/"resp", receives the sync stream, answers presence questions and keeps the
// socket alive with pings. One instance serves one connection; it is never reconnected, and
// after a failed `connect` or a `closeGateway` it is finished.
//
// Everything runs on the thread that created it (the main thread), apart from the keepalive
// timer, which runs on a thread of its own and hands each ping back to the socket's thread.
// Destroying the client releases its socket without an orderly close: the owner calls
// `closeGateway` first.
class GatewayClient : public GatewayRequesting
{
public:
    // What the client says about itself in every "auth" frame.
    using Identity = GatewayIdentity;
    // The user and device the gateway confirmed with "auth_ok".
    using AuthResult = GatewayIncoming::AuthOk;

    using VersionWindow = GatewayError::VersionWindow;

    // Which bound of Timing a request's wait has.
    enum class RequestKind { Ordinary, Join };

    // Bounds of the link. The defaults are the product's; tests shorten them.
    struct Timing {
        // The opening handshake (QWebSocket has no time-out of its own).
        std::chrono::milliseconds openTimeout{60'000};
        // The wait for "auth_ok"/"auth_error" once "auth" has gone out. A gateway that never
        // answers must not leave the caller connecting for ever.
        std::chrono::milliseconds authTimeout{60'000};
        std::chrono::milliseconds keepaliveInterval{20'000};
        // The wait for the "resp" of one "req". Keepalives keep a socket up however long the
        // gateway leaves a request unanswered, so each request bounds its own wait.
        std::chrono::milliseconds requestTimeout{30'000};
        // A join may take the homeserver much longer (a room on another server).
        std::chrono::milliseconds joinTimeout{120'000};
        // Wall-clock milliseconds for the keepalive gap line; the system clock when empty.
        std::function<qint64()> keepaliveClock;
    };

    static constexpr qint64 maxIncomingMessageBytes = 67'108'864;

    GatewayClient(QUrl url, QString accessToken, Identity identity);
    ~GatewayClient() override;
    GatewayClient(const GatewayClient &) = delete;
    GatewayClient &operator=(const GatewayClient &) = delete;

    // Opens the socket and authenticates. Throws AppError: `pairing(reason)` or
    // `unsupportedClientVersion` for "auth_error", `network` when the socket fails or the gateway
    // does not answer in time, `notReady` when the client is closed meanwhile. On any failure the
    // client closes itself. Called once per client.
    QCoro::Task<AuthResult> connect();

    // Sends one "req" and waits for its "resp", at most Timing::requestTimeout (joinTimeout for
    // a join); a request that runs out fails with `network` as a lost socket would, and its late
    // answer is ignored. Fails at once with `notReady` when there is no usable socket.
    QCoro::Task<Response> request(QString method, QString path, std::optional<QJsonObject> body) override;
    QCoro::Task<Response> request(QString method, QString path, std::optional<QJsonObject> body, RequestKind kind);

    // Sends "sync_start" with `body` and the client's positions; a position passed replaces its copy.
    void startSync(const QJsonObject &body, const std::optional<QString> &pos, const std::optional<QString> &toDevicePos);
    // Sends "sync_ack" with exactly the values passed and keeps them as the client's copies.
    void ackSync(const QString &pos, const std::optional<QString> &toDevicePos);

    // The "auth" frame for the current access token and identity.
    QJsonObject authFrame() const;
    // Sends one frame as one text message. A frame that cannot go out (no socket, not encodable)
    // is dropped with a trace; a send the socket reports as failed is logged. Never throws.
    void sendFrame(const QJsonObject &frame);

    // Orderly close (code 1000): stops the keepalive and the receiving, fails every waiter with
    // `notReady`, and does not call `onClosed`. Safe to call at any time, more than once.
    void closeGateway();

    const QUrl &url() const { return m_url; }
    const Identity &identity() const { return m_identity; }
    // The session writes its stored token here before it re-authenticates after "reauth".
    void setAccessToken(const QString &accessToken) { m_accessToken = accessToken; }

    // Incoming messages dropped because they could not be read as frames.
    qint64 droppedFrameCount() const { return m_droppedFrames; }

    const std::optional<QJsonObject> &syncBody() const { return m_syncBody; }
    const std::optional<QString> &syncPos() const { return m_connection.pos(); }
    const std::optional<QString> &syncToDevicePos() const { return m_connection.toDevicePos(); }

    // Called on the client's thread while one incoming message is handled, in arrival order.
    std::function<void(const QJsonObject &frame)> onSync;
    std::function<void(const QStringList &cursors)> onSyncReset;
    std::function<void()> onReauthNeeded;
    // The socket was lost while no orderly close was under way.
    std::function<void()> onClosed;
    // Answers "ui_ping"; false when not set.
    std::function<bool()> foregroundStateProvider;

    // The "X-Client-Id" of the opening request: by default the installation's client id, only while
    // analytics collection is enabled; none (no header) when unset or when it returns none.
    std::function<std::optional<QString>()> clientIdProvider;
    // Where errors without an AppError counterpart are reported before they are thrown on
    // (captureNonFatal by default).
    GatewayError::NonFatalReporter reportNonFatal;

    Timing timing;

private:
    void startReceiving();
    void stopReceiving();
    void startKeepalive();
    void stopKeepalive();

    void socketConnected();
    void socketDisconnected();
    // The opening handshake failed while the connection stays up (a refused upgrade).
    void openingFailed();
    void handleMessage(const GatewayIncoming::Message &message, qsizetype textBytes);
    void dropUnreadable(const GatewayIncoming::Unreadable &unreadable, qsizetype bytes);
    void handleFrame(const GatewayIncoming::Frame &frame);
    void handleResponse(const GatewayIncoming::Response &response);
    void handleSocketClosed(const GatewayTransportError &error);
    void authWaitExpired();
    // Fails the request `id` when it is still waiting for its "resp".
    void requestWaitExpired(const QString &id, const QString &method, const QString &path);
    void failAllPending(const std::exception_ptr &error);
    void completeAuth(const std::function<void(GatewayWaiter<AuthResult> &)> &complete);

    // `type` is the frame's "t" for the trace lines; `json` is empty when it could not be encoded.
    void sendEncoded(const QString &type, const QByteArray &json);
    void writeToSocket(const QByteArray &json);
    QString socketErrorDescription() const;

    QUrl m_url;
    Identity m_identity;
    QString m_accessToken;

    QWebSocket *m_socket = nullptr;
    bool m_socketOpen = false;     // the handshake completed
    bool m_socketLost = false;     // the socket failed; the client is finished
    bool m_isClosing = false;
    bool m_connectStarted = false;
    bool m_receiving = false;
    QList<QMetaObject::Connection> m_receiveConnections;
    // Frames sent before the handshake completed go out, in order, once it has.
    QList<QByteArray> m_unsentUntilOpen;

    QThread m_keepaliveThread;
    GatewayKeepaliveTicker *m_keepaliveTicker = nullptr;
    std::shared_ptr<std::atomic_bool> m_keepaliveLive;

    QHash<QString, GatewayWaiter<Response>> m_pending;
    std::optional<GatewayWaiter<AuthResult>> m_authContinuation;
    GatewayConnectionState m_connection;
    std::optional<QJsonObject> m_syncBody;
    qint64 m_droppedFrames = 0;

    QTimer m_openTimer;
    QTimer m_authTimer;
    // Context of every signal connection and the client's weak self: while it exists, so does
    // the client. Declared last, so it goes first and disconnects everything.
    std::unique_ptr<QObject> m_context;
};
