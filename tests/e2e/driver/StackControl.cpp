/*
 * Runs the stack script as a child process and talks to the servers it started over HTTP. start
 * runs the script, reads the JSON state it prints and keeps it in m_state; newCode, gatewayControl
 * and peerState build their addresses from that state, so they need a successful start first. All
 * three go through call, which turns a bad answer into an exception. The script runs block the
 * caller, while the HTTP calls are coroutines that need a running event loop.
 */
#include "StackControl.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>

#include <QCoro/QCoroNetworkReply>

#include <stdexcept>

namespace {

QString text(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

} // namespace

// Reads the fields first and judges them afterwards. A missing key reads as an empty string, so a
// missing address fails as an invalid URL and a missing code fails the emptiness check. The run
// folder and the plug-in's user are not checked and may come back empty.
std::optional<StackState> StackState::fromJson(const QJsonObject &state)
{
    StackState result;
    result.runDir = text(state, QStringLiteral("run_dir"));
    result.homeserver = QUrl(text(state, QStringLiteral("homeserver")));
    const QJsonObject gateway = state.value(QStringLiteral("gateway")).toObject();
    result.gatewayWebSocketUrl = text(gateway, QStringLiteral("ws_url"));
    result.gatewayHttp = QUrl(text(gateway, QStringLiteral("url")));
    result.registrar = QUrl(text(state.value(QStringLiteral("registrar")).toObject(), QStringLiteral("url")));
    const QJsonObject peer = state.value(QStringLiteral("peer")).toObject();
    result.peer = QUrl(text(peer, QStringLiteral("url")));
    result.person = text(state, QStringLiteral("person"));
    result.plugin = text(state, QStringLiteral("plugin"));
    result.controlRoomId = text(peer, QStringLiteral("control_room_id"));
    for (const QJsonValue &room : peer.value(QStringLiteral("session_room_ids")).toArray())
        result.sessionRoomIds.append(room.toString());
    result.code = text(state, QStringLiteral("code"));

    // Nothing of the stack may answer anywhere but on this machine.
    for (const QUrl &url :
         {result.homeserver, result.gatewayHttp, result.registrar, result.peer, QUrl(result.gatewayWebSocketUrl)}) {
        if (!url.isValid() || url.host() != QLatin1String("127.0.0.1"))
            return std::nullopt;
    }
    if (result.person.isEmpty() || result.controlRoomId.isEmpty() || result.sessionRoomIds.isEmpty()
        || result.code.isEmpty())
        return std::nullopt;
    return result;
}

QString StackControl::cacheDirFromEnvironment()
{
    const QString cacheDir = qEnvironmentVariable("KESTREL9_E2E_CACHE");
    if (!cacheDir.isEmpty())
        return cacheDir;
    // With neither variable set and HOME=/home/u this gives /home/u/.cache/kestrel9-e2e.
    return qEnvironmentVariable("XDG_CACHE_HOME", qEnvironmentVariable("HOME") + QStringLiteral("/.cache"))
        + QStringLiteral("/kestrel9-e2e");
}

StackControl::StackControl(QString script, QString cacheDir)
    : m_script(std::move(script))
    , m_cacheDir(std::move(cacheDir))
{
    m_network.setProxy(QNetworkProxy::NoProxy);
}

StackControl::~StackControl()
{
    stop();
}

// Returns the script's exit code, or -1 when it did not start within ten seconds, ran past
// timeoutMs or crashed. The output arguments may be null and are filled only once the script has
// finished, so after a timeout they keep what they held.
int StackControl::run(const QStringList &arguments, int timeoutMs, QByteArray *out, QByteArray *err) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The script gets the folder chosen at construction, even if this process's environment has
    // changed since.
    environment.insert(QStringLiteral("KESTREL9_E2E_CACHE"), m_cacheDir);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("bash"), QStringList{m_script} + arguments);
    if (!process.waitForStarted(10'000))
        return -1;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5'000);
        return -1;
    }
    if (out)
        *out = process.readAllStandardOutput();
    if (err)
        *err = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

StackControl::Started StackControl::start(const QString &runDir, int timeoutMs)
{
    // Remembered before the script runs, so that stop also cleans up after a start that failed or
    // timed out halfway.
    m_runDir = runDir;
    QByteArray out;
    QByteArray err;
    // The stack stops itself should this process end without stopping it.
    const QString owner = QString::number(QCoreApplication::applicationPid());
    const int status = run({QStringLiteral("start"), QStringLiteral("--dir"), runDir, QStringLiteral("--json"),
                            QStringLiteral("--owner-pid"), owner},
                           timeoutMs, &out, &err);
    Started started;
    // Tested ahead of the general failure because 77 is non-zero too, and the caller must tell a
    // skip from a failure.
    if (status == cannotInstall) {
        started.skipped = true;
        started.message = QString::fromUtf8(err).trimmed();
        return started;
    }
    if (status != 0) {
        started.message
            = QStringLiteral("stack start failed (status %1): %2").arg(status).arg(QString::fromUtf8(err).trimmed());
        return started;
    }
    const QList<QByteArray> lines = out.trimmed().split('\n');
    // Only the last line is parsed, so progress printed before the JSON does no harm. Output that
    // is not JSON gives an empty object, which fromJson rejects.
    const QJsonObject object = QJsonDocument::fromJson(lines.isEmpty() ? QByteArray() : lines.last()).object();
    started.state = StackState::fromJson(object);
    if (!started.state) {
        started.message = QStringLiteral("stack start printed no usable state: ") + QString::fromUtf8(out);
        return started;
    }
    m_state = *started.state;
    return started;
}

void StackControl::stop()
{
    if (m_runDir.isEmpty())
        return;
    run({QStringLiteral("stop"), QStringLiteral("--dir"), m_runDir}, 60'000, nullptr, nullptr);
    // An empty run folder marks that there is nothing to stop, so the destructor's call after an
    // explicit stop does nothing. The script's exit status is ignored.
    m_runDir.clear();
}

// The arguments are taken by value because the coroutine still uses them after it has suspended,
// when the caller's own may be gone.
QCoro::Task<QJsonObject> StackControl::call(QByteArray method, QUrl url, std::optional<QJsonObject> body)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(120'000);
    const QByteArray payload = body ? QJsonDocument(*body).toJson(QJsonDocument::Compact) : QByteArray();
    QNetworkReply *reply = m_network.sendCustomRequest(request, method, payload);
    co_await reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    // Without an HTTP answer, as on a refused connection or a timeout, the status attribute is
    // missing and reads as 0, so that case throws here as well.
    if (status < 200 || status > 299)
        throw std::runtime_error(QStringLiteral("%1 %2 answered %3: %4")
                                     .arg(QString::fromLatin1(method), url.toString())
                                     .arg(status)
                                     .arg(QString::fromUtf8(answer))
                                     .toStdString());
    co_return QJsonDocument::fromJson(answer).object();
}

QCoro::Task<QString> StackControl::newCode()
{
    // setPath changes a copy, so m_state keeps the address as reported. The body sent is an empty
    // JSON object rather than no body.
    QUrl url = m_state.registrar;
    url.setPath(QStringLiteral("/_test/codes"));
    // Arguments are named before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
    std::optional<QJsonObject> body = QJsonObject();
    QCoro::Task<QJsonObject> asking = call("POST", url, std::move(body));
    const QJsonObject answer = co_await std::move(asking);
    co_return answer.value(QStringLiteral("code")).toString();
}

QCoro::Task<QJsonObject> StackControl::gatewayControl(QString action, QJsonObject selector)
{
    QUrl url = m_state.gatewayHttp;
    url.setPath(QStringLiteral("/_test/") + action);
    // "status" becomes a GET of /_test/status and its selector is dropped; another action, say
    // "x", becomes a POST to /_test/x with the selector as its body.
    const bool reading = action == QLatin1String("status");
    std::optional<QJsonObject> body;
    if (!reading)
        body = selector;
    QCoro::Task<QJsonObject> asking = call(reading ? "GET" : "POST", url, std::move(body));
    co_return co_await std::move(asking);
}

QCoro::Task<QJsonObject> StackControl::peerState()
{
    QUrl url = m_state.peer;
    url.setPath(QStringLiteral("/state"));
    QCoro::Task<QJsonObject> asking = call("GET", url);
    co_return co_await std::move(asking);
}
