/*
 * Runs one WebSocket session with a gateway: the handshake, an auth frame, requests matched to
 * their answers by id, sync frames and the close. connect() waits on m_authContinuation and
 * request() on an entry in m_pending. Incoming messages pass through handleMessage() to
 * handleFrame(), which completes those waits or calls the owner's callbacks. A lost socket, an
 * expired handshake or auth wait and a deliberate close all reach failAllPending(), which ends the
 * open waits. The flags m_socketOpen, m_socketLost and m_isClosing decide whether a frame is
 * queued or written and whether an end counts as a loss.
 */
#include "gateway/GatewayClient.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/LogWords.h"
#include "core/Text.h"
#include "telemetry/InstallIdentity.h"
#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"
#include "gateway/GatewayFrames.h"
#include "gateway/GatewayKeepaliveTicker.h"
#include "gateway/GatewayTransportError.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QWebSocket>

#include <algorithm>

namespace {

const QString siteConnect = QStringLiteral("GatewayClient.connect");
const QString siteRequest = QStringLiteral("GatewayClient.request");
// A type name longer than any real one says nothing more in the log.
constexpr int maxLoggedTypeLength = 64;

using Text::firstCharacters;

// Only the sorted top-level key names reach the log, not the values: {"b":1,"a":2} gives "a,b",
// and a missing body gives "-".
QString bodyKeys(const std::optional<QJsonObject> &body)
{
    if (!body)
        return QStringLiteral("-");
    QStringList keys = body->keys();
    std::sort(keys.begin(), keys.end());
    return keys.join(QLatin1Char(','));
}

} // namespace

// Opens nothing yet: it fills in the default hooks and ties both timers to m_context, so neither
// can call into the client once that object is gone.
GatewayClient::GatewayClient(QUrl url, QString accessToken, Identity identity)
    : m_url(std::move(url))
    , m_identity(std::move(identity))
    , m_accessToken(std::move(accessToken))
    , m_context(std::make_unique<QObject>())
{
    // The installation's client id rides on the opening request only under the user's consent.
    clientIdProvider = [] { return InstallIdentity::clientIdHeaderValue(TelemetryManager::isCollectionEnabled()); };
    reportNonFatal = [](std::exception_ptr error, const QString &site) {
        captureNonFatal(error, [&site] { return site; });
    };
    m_keepaliveThread.setObjectName(QStringLiteral("kestrel9.gateway.keepalive"));
    m_openTimer.setSingleShot(true);
    m_authTimer.setSingleShot(true);
    QObject::connect(&m_openTimer, &QTimer::timeout, m_context.get(), [this] {
        // Acts only on a handshake still under way. The loss is reported by hand below because
        // abort(), with the receivers cut, tells this client nothing.
        if (m_socket && !m_socketOpen && !m_socketLost) {
            stopReceiving();
            m_socket->abort();
            handleSocketClosed(GatewayTransportError::timedOut());
        }
    });
    QObject::connect(&m_authTimer, &QTimer::timeout, m_context.get(), [this] { authWaitExpired(); });
}

GatewayClient::~GatewayClient()
{
    stopReceiving();
    // This queues the ticker's deletion on the keepalive thread; quit() and wait() then end that
    // thread, which Qt requires before its QThread object is destroyed.
    stopKeepalive();
    m_keepaliveThread.quit();
    m_keepaliveThread.wait();
    if (m_socket) {
        // The socket may be the sender of the signal being handled right now.
        m_socket->abort();
        m_socket->deleteLater();
    }
    // Nobody is left to answer: end every wait instead of leaving its caller suspended for ever.
    failAllPending(std::make_exception_ptr(GatewayError::socketClosed()));
}

QCoro::Task<GatewayClient::AuthResult> GatewayClient::connect()
{
    // One attempt per client: a second call throws notReady() whether the first one worked or not.
    if (m_connectStarted || m_isClosing)
        throw AppError::notReady();
    m_connectStarted = true;

    QNetworkRequest opening(m_url);
    if (clientIdProvider) {
        // An empty id counts as none, so the header is left out rather than sent blank.
        if (const std::optional<QString> clientId = clientIdProvider(); clientId && !clientId->isEmpty())
            opening.setRawHeader("X-Client-Id", clientId->toUtf8());
    }

    // The waiter exists before the socket opens: an address the socket refuses fails at once.
    GatewayWaiter<AuthResult> waiter;
    // The stored copy and the local one stand for the same wait: completeAuth() ends the copy, and
    // the co_await below resumes.
    m_authContinuation = waiter;

    m_socket = new QWebSocket();
    m_socket->setMaxAllowedIncomingMessageSize(maxIncomingMessageBytes);
    // The signals are connected before open(), since a failure can be raised inside that very
    // call.
    startReceiving();
    m_socket->open(opening);
    // open() may already have failed and gone through handleSocketClosed(); starting the timer and
    // the keepalive then would undo its clean-up.
    if (!m_socketLost) {
        m_openTimer.start(timing.openTimeout);
        startKeepalive();
    }
    // With the handshake pending, sendEncoded() puts this frame first in the queue, so "auth" goes
    // out ahead of requests made meanwhile.
    sendFrame(authFrame());

    // The client may be gone when the wait ends; only these copies are used after it.
    const QPointer<QObject> alive(m_context.get());
    const GatewayError::NonFatalReporter report = reportNonFatal;
    std::exception_ptr failure;
    try {
        co_return co_await waiter;
    } catch (...) {
        // Kept so that the clean-up runs outside the handler and the caller still gets the first
        // failure, not the socketClosed() that closeGateway() gives to waits still open.
        failure = std::current_exception();
    }
    // A client whose connect failed is never used again, so nothing may stay open behind it.
    if (alive)
        closeGateway();
    throw GatewayError::mapToAppError(failure, siteConnect, report);
}

QCoro::Task<GatewayClient::Response> GatewayClient::request(QString method, QString path, std::optional<QJsonObject> body)
{
    return request(std::move(method), std::move(path), std::move(body), RequestKind::Ordinary);
}

QCoro::Task<GatewayClient::Response> GatewayClient::request(QString method, QString path,
                                                            std::optional<QJsonObject> body, RequestKind kind)
{
    // A request made during the handshake is accepted: its frame waits in the queue, while its
    // timeout already runs.
    if (!m_socket || m_socketLost)
        throw AppError::notReady();

    // Up to the send nothing suspends, so the waiter exists before any "resp" can be read.
    const QString id = m_connection.nextRequestId();
    if (AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("🛰️→ req id=%1 %2 %3 body_keys=%4").arg(id, method, path, bodyKeys(body)));
    }
    GatewayWaiter<Response> waiter;
    m_pending.insert(id, waiter);
    // This timer is not stopped when the answer comes; requestWaitExpired() then finds no entry
    // for the id and returns. An id used again while an old timer runs would be ended by that
    // timer.
    QTimer::singleShot(kind == RequestKind::Join ? timing.joinTimeout : timing.requestTimeout, m_context.get(),
                       [this, id, method, path] { requestWaitExpired(id, method, path); });
    sendEncoded(QStringLiteral("req"), GatewayFrames::request(id, method, path, body));

    const GatewayError::NonFatalReporter report = reportNonFatal;
    std::exception_ptr failure;
    try {
        co_return co_await waiter;
    } catch (...) {
        failure = std::current_exception();
    }
    throw GatewayError::mapToAppError(failure, siteRequest, report);
}

void GatewayClient::startSync(const QJsonObject &body, const std::optional<QString> &pos,
                              const std::optional<QString> &toDevicePos)
{
    m_syncBody = body;
    sendEncoded(QStringLiteral("sync_start"), m_connection.makeSyncStart(body, pos, toDevicePos));
}

void GatewayClient::ackSync(const QString &pos, const std::optional<QString> &toDevicePos)
{
    // handleFrame() sends no acknowledgement for a sync frame itself; it notes the frame and calls
    // onSync, so the acknowledgement has to be asked for here.
    sendEncoded(QStringLiteral("sync_ack"), m_connection.makeSyncAck(pos, toDevicePos));
}

QJsonObject GatewayClient::authFrame() const
{
    // The encoded frame is parsed back into an object because sendFrame() takes one and reads the
    // type for the log from its "t".
    return QJsonDocument::fromJson(GatewayFrames::auth(m_accessToken, m_identity)).object();
}

void GatewayClient::sendFrame(const QJsonObject &frame)
{
    const QJsonValue type = frame.value(QLatin1String("t"));
    QByteArray json = QJsonDocument(frame).toJson(QJsonDocument::Compact);
    // Bytes that are not strict UTF-8 are emptied, which sendEncoded() takes as a failed encode
    // and drops.
    if (!Text::fromStrictUtf8(json))
        json.clear();
    sendEncoded(type.isString() ? type.toString() : QStringLiteral("?"), json);
}

void GatewayClient::sendEncoded(const QString &type, const QByteArray &json)
{
    if (!m_socket || json.isEmpty()) {
        if (AppLog::isVerbose())
            AppLog::debug(QStringLiteral("🛰️→ send DROPPED (no socket or encode fail) t=%1").arg(type));
        return;
    }
    // A "req" gets no line here because request() has already logged it with its id, method and
    // path.
    if (AppLog::isVerbose()) {
        // The access token never reaches a log line.
        if (type == QLatin1String("auth"))
            AppLog::debug(QStringLiteral("🛰️→ auth (token redacted) app_id=%1").arg(m_identity.appId));
        else if (type != QLatin1String("req"))
            AppLog::debug(QStringLiteral("🛰️→ %1 (%2 bytes)").arg(type, QString::number(json.size())));
    }
    // Before the handshake ends, frames are kept in order for socketConnected(). After a loss they
    // go on to writeToSocket(), which logs the failed send, rather than queue for a socket that
    // will not open.
    if (!m_socketOpen && !m_socketLost) {
        m_unsentUntilOpen.append(json);
        return;
    }
    writeToSocket(json);
}

void GatewayClient::writeToSocket(const QByteArray &json)
{
    const qint64 sent = m_socket->sendTextMessage(QString::fromUtf8(json));
    // The result is a number of bytes, so it is compared with the UTF-8 size, in which "é" counts
    // 2. A short write is only logged; the waiting request ends by a lost socket or its own
    // timeout.
    if (sent != json.size())
        AppLog::info(QStringLiteral("⚙️ gateway send error: ") + socketErrorDescription());
}

QString GatewayClient::socketErrorDescription() const
{
    // UnknownSocketError is also the value of a socket that has had no error, so it falls through
    // to the close code.
    if (m_socket && m_socket->error() != QAbstractSocket::UnknownSocketError)
        return m_socket->errorString();
    // A close code says something only about a connection that was once open, hence m_socketOpen.
    // A normal close without a reason reads "WebSocket closed (code 1000)".
    if (m_socket && m_socket->state() == QAbstractSocket::UnconnectedState && m_socketOpen) {
        QString description = QStringLiteral("WebSocket closed (code %1)").arg(int(m_socket->closeCode()));
        if (!m_socket->closeReason().isEmpty())
            description += QStringLiteral(": ") + m_socket->closeReason();
        return description;
    }
    return QStringLiteral("Socket is not connected");
}

void GatewayClient::startReceiving()
{
    m_receiving = true;
    QObject *context = m_context.get();
    // The handles are kept so that stopReceiving() can cut exactly these links while the socket
    // itself lives on, as it does during abort() and until a deferred deletion.
    m_receiveConnections = {
        QObject::connect(m_socket, &QWebSocket::connected, context, [this] { socketConnected(); }),
        QObject::connect(m_socket, &QWebSocket::disconnected, context, [this] { socketDisconnected(); }),
        // Some failures (an address the socket cannot open) come without "disconnected"; others
        // come before it, while the socket still counts as connected. An upgrade answered with
        // anything but 101 leaves the connection open: the opening has failed all the same.
        QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), context,
                         [this](QAbstractSocket::SocketError) {
                             if (!m_socket)
                                 return;
                             if (m_socket->state() == QAbstractSocket::UnconnectedState)
                                 socketDisconnected();
                             else if (!m_socketOpen)
                                 openingFailed();
                         }),
        QObject::connect(m_socket, &QWebSocket::textMessageReceived, context,
                         [this](const QString &text) {
                             // Up to 64 MiB: encoded once for both the reading and the byte count.
                             const QByteArray utf8 = text.toUtf8();
                             handleMessage(GatewayFrames::readMessage(utf8), utf8.size());
                         }),
        QObject::connect(
            m_socket, &QWebSocket::binaryMessageReceived, context,
            [this](const QByteArray &bytes) { handleMessage(GatewayFrames::readBinaryMessage(bytes), bytes.size()); }),
    };
}

void GatewayClient::stopReceiving()
{
    m_receiving = false;
    for (const QMetaObject::Connection &connection : std::as_const(m_receiveConnections))
        QObject::disconnect(connection);
    m_receiveConnections.clear();
}

void GatewayClient::startKeepalive()
{
    // One ticker at a time: starting again first retires the previous one, which would otherwise
    // go on asking for pings.
    stopKeepalive();
    if (!m_socket)
        return;
    // The thread outlasts its tickers: stopKeepalive() leaves it running for the next one, and the
    // destructor ends it.
    if (!m_keepaliveThread.isRunning())
        m_keepaliveThread.start();

    auto *ticker = new GatewayKeepaliveTicker(timing.keepaliveInterval, timing.keepaliveClock);
    // Moved before it is started, so that its timer belongs to the keepalive thread and ticks even
    // while this thread is busy.
    ticker->moveToThread(&m_keepaliveThread);
    // Shared with the handler below, which may still run after m_keepaliveLive is reset; its own
    // copy keeps the flag alive until then.
    auto live = std::make_shared<std::atomic_bool>(true);
    // The ping itself is sent on the socket's thread; a ping still queued when the timer is
    // cancelled is skipped, and one for a socket already destroyed is never delivered.
    QWebSocket *socket = m_socket;
    QObject::connect(ticker, &GatewayKeepaliveTicker::pingDue, socket, [socket, live] {
        if (!live->load())
            return;
        // Before the handshake completes there is nothing to keep alive yet.
        if (socket->state() == QAbstractSocket::ConnectingState)
            return;
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->ping();
        else
            AppLog::info(QStringLiteral("⚙️ gateway ping failed: Socket is not connected"));
    }, Qt::QueuedConnection);
    // Queued so that start() runs on the keepalive thread; a direct call would run it on this one,
    // and a Qt timer must be started from the thread it lives in.
    QMetaObject::invokeMethod(ticker, &GatewayKeepaliveTicker::start, Qt::QueuedConnection);
    m_keepaliveTicker = ticker;
    m_keepaliveLive = std::move(live);
}

void GatewayClient::stopKeepalive()
{
    // Clearing the flag takes effect at once, whereas the ticker goes only when its own thread
    // gets to the deletion. With nothing running, the whole method does nothing.
    if (m_keepaliveLive)
        m_keepaliveLive->store(false);
    m_keepaliveLive.reset();
    if (m_keepaliveTicker) {
        // Deleted on its own thread, which also stops its timer there.
        m_keepaliveTicker->deleteLater();
        m_keepaliveTicker = nullptr;
    }
}

void GatewayClient::socketConnected()
{
    m_openTimer.stop();
    m_socketOpen = true;
    // Taken out of the member first: m_socketOpen is already set, so a frame sent from now on is
    // written directly, and the queue is left empty even when the loop breaks off.
    const QList<QByteArray> unsent = std::exchange(m_unsentUntilOpen, {});
    for (const QByteArray &json : unsent) {
        // A write can bring down the socket through its signals; the remaining frames then have
        // nowhere to go.
        if (!m_socket || m_socketLost)
            break;
        writeToSocket(json);
    }
    // "auth" is on its way now; from here on the answer has its own bound.
    if (m_authContinuation)
        m_authTimer.start(timing.authTimeout);
}

void GatewayClient::openingFailed()
{
    if (m_socketLost)
        return;
    // The handshake's own words (they name the status), not the connection's, which has none.
    const QString description = m_socket->errorString().isEmpty() ? socketErrorDescription() : m_socket->errorString();
    // The receivers are cut before abort(), so that its "disconnected" does not report the same
    // end again. The description is read earlier still, while the socket holds the handshake's
    // error.
    stopReceiving();
    m_socket->abort();
    handleSocketClosed(GatewayTransportError(description));
}

void GatewayClient::socketDisconnected()
{
    // An error and "disconnected" can both announce one loss; whichever comes first sets
    // m_socketLost, and the other stops here.
    if (m_socketLost)
        return;
    const QString description = socketErrorDescription();
    stopReceiving();
    handleSocketClosed(GatewayTransportError(description));
}

void GatewayClient::handleMessage(const GatewayIncoming::Message &message, qsizetype textBytes)
{
    // An unreadable message is counted and logged but does not close the connection; later frames
    // are handled as usual.
    if (const auto *unreadable = std::get_if<GatewayIncoming::Unreadable>(&message)) {
        dropUnreadable(*unreadable, textBytes);
        return;
    }
    const auto &frame = std::get<GatewayIncoming::Frame>(message);
    if (AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("🛰️← recv t=%1 (%2 bytes)")
                          .arg(GatewayFrames::typeName(frame), QString::number(textBytes)));
    }
    handleFrame(frame);
}

void GatewayClient::dropUnreadable(const GatewayIncoming::Unreadable &unreadable, qsizetype bytes)
{
    // Without a readable "pos" there is nothing to acknowledge: a gateway that keeps sending the
    // same unreadable frame stalls the sync, so each one leaves a line, but never its content.
    ++m_droppedFrames;
    // The type comes from the other side and can have any length, so it is cut to 64 characters;
    // "?" stands for one that could not be read.
    const QString type = unreadable.type ? firstCharacters(*unreadable.type, maxLoggedTypeLength) : QStringLiteral("?");
    AppLog::info(QStringLiteral("⚙️ gateway frame dropped t=%1 (%2 bytes): %3; dropped so far: %4")
                     .arg(type, QString::number(bytes), unreadable.error, QString::number(m_droppedFrames)));
}

void GatewayClient::handleFrame(const GatewayIncoming::Frame &frame)
{
    namespace In = GatewayIncoming;
    const bool verbose = AppLog::isVerbose();

    if (const auto *authOk = std::get_if<In::AuthOk>(&frame)) {
        if (verbose)
            AppLog::debug(QStringLiteral("🛰️← auth_ok user=%1 device=%2").arg(authOk->userId, authOk->deviceId));
        const AuthResult result = *authOk;
        completeAuth([&](GatewayWaiter<AuthResult> &waiter) { waiter.succeed(result); });
    } else if (const auto *authError = std::get_if<In::AuthError>(&frame)) {
        if (verbose)
            AppLog::debug(QStringLiteral("🛰️← auth_error reason=%1").arg(authError->reason));
        const GatewayError error = authError->isUnsupportedClientVersion()
            ? GatewayError::unsupportedClientVersion({authError->minClientVersion, authError->maxClientVersion})
            : GatewayError::authError(authError->reason);
        completeAuth([&](GatewayWaiter<AuthResult> &waiter) { waiter.fail(std::make_exception_ptr(error)); });
    } else if (std::holds_alternative<In::Reauth>(frame)) {
        if (verbose)
            AppLog::debug(QStringLiteral("🛰️← reauth requested"));
        if (onReauthNeeded)
            onReauthNeeded();
    } else if (const auto *response = std::get_if<In::Response>(&frame)) {
        handleResponse(*response);
    } else if (const auto *error = std::get_if<In::Error>(&frame)) {
        AppLog::info(QStringLiteral("⚙️ gateway error frame: ") + error->reason.value_or(QString()));
    } else if (const auto *sync = std::get_if<In::Sync>(&frame)) {
        // Noted before onSync runs, so that a callback which calls ackSync() or startSync()
        // straight away finds m_connection up to date. The reset branch below keeps the same
        // order.
        m_connection.noteSync(*sync);
        if (verbose) {
            const qsizetype rooms = sync->frame.value(QLatin1String("rooms")).toObject().size();
            AppLog::debug(QStringLiteral("🛰️← sync pos=%1 to_device_pos=%2 rooms=%3")
                              .arg(orNil(sync->pos),
                                   orNil(sync->toDevicePos), QString::number(rooms)));
        }
        if (onSync)
            onSync(sync->frame);
    } else if (const auto *reset = std::get_if<In::SyncReset>(&frame)) {
        AppLog::info(QStringLiteral("⚙️ gateway sync_reset reason=%1 cursors=%2")
                         .arg(reset->reason, reset->cursors.join(QLatin1Char(','))));
        m_connection.noteSyncReset(*reset);
        if (onSyncReset)
            onSyncReset(reset->cursors);
    } else if (std::holds_alternative<In::UiPing>(frame)) {
        // The ping is answered even when no provider is installed, and the answer is then false.
        const bool foreground = foregroundStateProvider ? foregroundStateProvider() : false;
        if (verbose) {
            AppLog::debug(QStringLiteral("🛰️← ui_ping → ui_state foreground=%1")
                              .arg(foreground ? QStringLiteral("true") : QStringLiteral("false")));
        }
        sendEncoded(QStringLiteral("ui_state"), GatewayFrames::uiState(foreground));
    } else if (const auto *unhandled = std::get_if<In::Unhandled>(&frame)) {
        if (verbose)
            AppLog::debug(QStringLiteral("🛰️← UNHANDLED frame t=%1").arg(unhandled->type));
    }
}

void GatewayClient::handleResponse(const GatewayIncoming::Response &response)
{
    const bool verbose = AppLog::isVerbose();
    // A response without an id, or one whose request has already timed out, has no entry here and
    // is dropped.
    const auto waiter = response.id ? m_pending.constFind(*response.id) : m_pending.constEnd();
    if (waiter == m_pending.constEnd()) {
        if (verbose)
            AppLog::debug(QStringLiteral("🛰️← resp for unknown id=%1").arg(orNil(response.id)));
        return;
    }
    // Copied and erased before it is completed: succeed() may resume the caller, whose next
    // request would change m_pending and make the iterator invalid.
    GatewayWaiter<Response> found = *waiter;
    m_pending.erase(waiter);
    if (verbose) {
        const QString &id = *response.id;
        // Only a status outside 200 to 299 logs its body, cut to 300 characters and blank when it
        // is not UTF-8: a 200 leaves just its size, a 404 its text.
        if (response.status >= 200 && response.status <= 299) {
            AppLog::debug(QStringLiteral("🛰️← resp id=%1 status=%2 (%3 bytes)")
                              .arg(id, QString::number(response.status), QString::number(response.body.size())));
        } else {
            AppLog::debug(QStringLiteral("🛰️← resp id=%1 status=%2 body=%3")
                              .arg(id, QString::number(response.status), firstCharacters(Text::fromStrictUtf8(response.body).value_or(QString()), 300)));
        }
    }
    // The wait succeeds with any status, so a 404 reaches the caller as a Response to examine; an
    // exception means that no answer came.
    found.succeed(Response{response.status, response.body});
}

void GatewayClient::completeAuth(const std::function<void(GatewayWaiter<AuthResult> &)> &complete)
{
    // A second answer, or one that comes after the wait has expired, finds no waiter and is
    // ignored.
    if (!m_authContinuation)
        return;
    GatewayWaiter<AuthResult> waiter = *m_authContinuation;
    // Emptied before the waiter is completed, so that code resumed by it cannot complete the same
    // wait twice.
    m_authContinuation.reset();
    m_authTimer.stop();
    complete(waiter);
}

void GatewayClient::requestWaitExpired(const QString &id, const QString &method, const QString &path)
{
    // Answered, or failed with the socket, meanwhile.
    const auto waiter = m_pending.constFind(id);
    if (waiter == m_pending.constEnd())
        return;
    GatewayWaiter<Response> expired = *waiter;
    m_pending.erase(waiter);
    AppLog::info(QStringLiteral("⚙️ gateway request timed out id=%1 %2 %3").arg(id, method, path));
    // Only this request fails. The socket stays open, and a late answer is dropped by
    // handleResponse() as an unknown id.
    expired.fail(std::make_exception_ptr(GatewayTransportError::timedOut()));
}

void GatewayClient::authWaitExpired()
{
    // The answer, a lost socket or a deliberate close may have settled the wait already; expiring
    // it again would report a second end.
    if (!m_authContinuation || m_socketLost || m_isClosing)
        return;
    // Treated like a lost socket; the failed connect then closes the client.
    stopReceiving();
    handleSocketClosed(GatewayTransportError::timedOut());
}

void GatewayClient::handleSocketClosed(const GatewayTransportError &error)
{
    const QPointer<QObject> alive(m_context.get());
    m_receiving = false;
    m_openTimer.stop();
    // A close asked for through closeGateway() is not a loss: m_socketLost is left as it is and
    // onClosed is not called.
    if (!m_isClosing) {
        // Set before the waits fail, so that a caller which is resumed by its failure and tries
        // again at once gets notReady() instead of a wait on a dead socket.
        m_socketLost = true;
        // Frames still waiting for the handshake can no longer be sent.
        for (qsizetype i = 0; i < m_unsentUntilOpen.size(); ++i)
            AppLog::info(QStringLiteral("⚙️ gateway send error: ") + error.description());
        m_unsentUntilOpen.clear();
    }
    AppLog::info(QStringLiteral("⚙️ gateway socket closed: ") + error.description());
    stopKeepalive();
    failAllPending(std::make_exception_ptr(error));
    if (!m_isClosing && onClosed && alive)
        onClosed();
}

void GatewayClient::failAllPending(const std::exception_ptr &error)
{
    // Swapped out first: a caller may run as soon as its waiter fails, and touching m_pending then
    // must not disturb the hash being walked.
    const QHash<QString, GatewayWaiter<Response>> pending = std::exchange(m_pending, {});
    for (GatewayWaiter<Response> waiter : pending)
        waiter.fail(error);
    // Does nothing once connect() has had its answer, as no auth wait is open then.
    completeAuth([&](GatewayWaiter<AuthResult> &waiter) { waiter.fail(error); });
}

void GatewayClient::closeGateway()
{
    // Set first, so that handleSocketClosed() takes what follows as intended and a later connect()
    // is refused. Calling this method again is harmless: the socket is null, the waits are over
    // and m_receiving is false.
    m_isClosing = true;
    stopKeepalive();
    // Read before stopReceiving() clears it. It is false when the loss has already been handled,
    // and no second closing line is logged then.
    const bool wasReceiving = m_receiving;
    stopReceiving();
    m_openTimer.stop();
    if (m_socket) {
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->close(QWebSocketProtocol::CloseCodeNormal);
        // Deletion is deferred because this can run inside one of the socket's own signals, when a
        // failed auth wait resumes connect().
        m_socket->deleteLater();
        // From here on request() throws notReady() and sendEncoded() drops its frames, so the
        // callers resumed below cannot start a new wait.
        m_socket = nullptr;
    }
    m_unsentUntilOpen.clear();
    // The open waits end with socketClosed(); the cancelled() passed on below finds none left and
    // serves only the log.
    failAllPending(std::make_exception_ptr(GatewayError::socketClosed()));
    // The receive that was outstanding ends as well; with `isClosing` set it only leaves its line.
    if (wasReceiving)
        handleSocketClosed(GatewayTransportError::cancelled());
}
