/*
 * Builds error reports on whichever thread captures them, then queues and uploads them one by one
 * on the thread this object lives on. captureError() copies the shared state, assembles the JSON
 * and hands it to enqueue(); uploadNext() posts the front report, and uploadFinishedWith() removes
 * it and moves on. The mutex covers the started flag, options, scope and breadcrumbs, which any
 * thread may touch through the capture methods. The queue, endpoint and network objects are used
 * without it and so belong to the object's own thread. Reports are accepted between start() and
 * close().
 */
#include "telemetry/HttpCrashReportClient.h"

#include "core/AppLog.h"
#include "core/EndpointPolicy.h"
#include "core/AppPaths.h"

#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QThread>
#include <QUuid>

#include <cstdlib>
#include <execinfo.h>

namespace {

QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Must be called directly from captureError(), since two leading frames are skipped. With the
// limit of 64 frames, at most 62 entries remain.
QJsonArray currentStack()
{
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    char **symbols = ::backtrace_symbols(frames, count);
    QJsonArray stack;
    // The first two frames are this function and captureError() itself.
    for (int i = 2; i < count; ++i)
        stack.append(symbols ? QString::fromLocal8Bit(symbols[i])
                             : QStringLiteral("0x%1").arg(quintptr(frames[i]), 0, 16));
    // backtrace_symbols() returns one allocated block holding the strings too, so a single free()
    // is right; it also accepts the null of a failed call.
    std::free(symbols);
    return stack;
}

QJsonObject toJson(const QMap<QString, QString> &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace

HttpCrashReportClient::HttpCrashReportClient(QString storageDirectory, QObject *parent)
    : QObject(parent)
    , m_queue((storageDirectory.isEmpty() ? AppPaths::dataDirectory() + QStringLiteral("/crash-reports") : storageDirectory)
                  + QStringLiteral("/reports.jsonl"),
              queueCapacity, QStringLiteral("crash-report"))
{
}

// Call it on this object's thread: the key and endpoint are written outside the lock, and
// uploadNext() uses the network manager.
void HttpCrashReportClient::start(const OptionsCallback &configure)
{
    CrashReportOptions options;
    if (configure)
        configure(options);

    QUrl endpoint(options.dsn, QUrl::StrictMode);
    // The DSN's user name becomes the key sent in a request header, and the user info is then
    // removed from the address. With user info "abc", the key is "abc" and the endpoint keeps
    // scheme, host, port and path.
    m_key = endpoint.userName().toUtf8();
    endpoint.setUserInfo(QString());
    m_endpoint = endpoint;
    m_endpointAllowed = EndpointPolicy::isPrivateEnough(endpoint);
    if (!m_endpointAllowed)
        AppLog::info(QStringLiteral("📊 crash-report DSN must be https (or http on this machine), nothing will be sent"));
    {
        // Options and the started flag change together, so a capture on another thread never sees
        // the client started with the previous options. The block ends before uploadNext(), which
        // takes the same lock.
        QMutexLocker lock(&m_mutex);
        m_options = options;
        m_started = true;
    }
    uploadNext();
}

void HttpCrashReportClient::addBreadcrumb(const CrashReportBreadcrumb &breadcrumb)
{
    QMutexLocker lock(&m_mutex);
    if (!m_started)
        return;
    m_breadcrumbs.append(breadcrumb);
    // One breadcrumb is added per call, so dropping the single oldest is enough to stay within the
    // limit.
    if (m_breadcrumbs.size() > breadcrumbLimit)
        m_breadcrumbs.removeFirst();
}

void HttpCrashReportClient::configureScope(const ScopeCallback &configure)
{
    if (!configure)
        return;
    // The callback runs with the lock held, unlike the per-report one in captureError(), so it
    // must not call methods of this client that take the lock.
    QMutexLocker lock(&m_mutex);
    if (m_started)
        configure(m_scope);
}

QString HttpCrashReportClient::captureError(const CapturedError &error,
                                            const std::function<void(CrashScope &scope)> &configure)
{
    CrashReportOptions options;
    CrashReportScope scope;
    QList<CrashReportBreadcrumb> breadcrumbs;
    {
        // A consistent snapshot: breadcrumbs or tags added by other threads after this block do
        // not reach this report.
        QMutexLocker lock(&m_mutex);
        if (!m_started)
            return {};
        options = m_options;
        scope = m_scope;
        breadcrumbs = m_breadcrumbs;
    }
    // The per-report callback works on a copy, outside the lock, so it may call back into the client.
    if (configure)
        configure(scope);

    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    QJsonArray crumbs;
    for (const auto &crumb : std::as_const(breadcrumbs)) {
        crumbs.append(QJsonObject{
            {QStringLiteral("timestamp"), isoTime(crumb.timestamp)},
            {QStringLiteral("level"), crumb.level},
            {QStringLiteral("category"), crumb.category},
            {QStringLiteral("type"), crumb.type},
            {QStringLiteral("message"), crumb.message},
            {QStringLiteral("data"), QJsonObject::fromVariantMap(crumb.data)},
        });
    }
    QJsonObject contexts;
    for (auto it = scope.contexts.cbegin(); it != scope.contexts.cend(); ++it)
        contexts.insert(it.key(), QJsonObject::fromVariantMap(it.value()));
    // The timestamp is that of the capture, so a report uploaded much later still tells when the
    // error happened.
    QJsonObject report{
        {QStringLiteral("event_id"), id},
        {QStringLiteral("timestamp"), isoTime(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("level"), QStringLiteral("error")},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("release"), options.releaseName},
        {QStringLiteral("environment"), options.environment},
        {QStringLiteral("exception"), QJsonObject{{QStringLiteral("type"), error.typeName}, {QStringLiteral("value"), error.description}}},
        {QStringLiteral("tags"), toJson(scope.tags)},
        {QStringLiteral("contexts"), contexts},
        {QStringLiteral("breadcrumbs"), crumbs},
    };
    // Taken here rather than in enqueue(), which may run on another thread with an unrelated
    // stack.
    if (options.attachStacktrace)
        report.insert(QStringLiteral("stacktrace"), currentStack());

    // The queue and network manager are used on the owning thread alone. A capture elsewhere posts
    // a copy of the report, which is queued when that thread's event loop runs.
    if (QThread::currentThread() == thread())
        enqueue(report);
    else
        QMetaObject::invokeMethod(this, [this, report] { enqueue(report); }, Qt::QueuedConnection);
    // The identifier tells that a report was built; the upload happens later and its outcome is
    // not known here.
    return id;
}

void HttpCrashReportClient::enqueue(const QJsonObject &report)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_started) // closed while the report travelled from its thread
            return;
    }
    if (!m_endpointAllowed)
        return;
    m_queue.append(report);
    uploadNext();
}

// Can be called at any moment on the owning thread: it does nothing while an upload is running,
// the queue is empty, the endpoint is refused or the client is closed.
void HttpCrashReportClient::uploadNext()
{
    if (m_upload || m_queue.isEmpty() || !m_endpointAllowed)
        return;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_started)
            return;
    }
    // Only read here; the report leaves the queue once it is delivered or refused, so a failed
    // upload can send it again.
    const auto entry = m_queue.front(1).constFirst();
    QNetworkRequest request(m_endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!m_key.isEmpty())
        request.setRawHeader("X-Report-Key", m_key);
    request.setTransferTimeout(30'000);
    QNetworkReply *reply = m_network.post(request, QJsonDocument(entry.object).toJson(QJsonDocument::Compact));
    m_upload = reply;
    const quint64 sequence = entry.sequence;
    connect(reply, &QNetworkReply::finished, this, [this, reply, sequence] { uploadFinishedWith(reply, sequence); });
}

void HttpCrashReportClient::uploadFinishedWith(QNetworkReply *reply, quint64 sequence)
{
    reply->deleteLater();
    m_upload = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool delivered = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    // A refusal other than "later" (408, 429) will not change on a retry: keeping the report would block the queue.
    const bool refused = status >= 400 && status < 500 && status != 408 && status != 429;
    if (delivered || refused)
        m_queue.remove({sequence});
    if (refused)
        AppLog::info(QStringLiteral("📊 crash-report upload refused (HTTP %1), report dropped").arg(status));
    else if (!delivered)
        AppLog::info(QStringLiteral("📊 crash-report upload failed (%1), %2 reports stay queued")
                         .arg(status > 0 ? QStringLiteral("HTTP %1").arg(status) : reply->errorString())
                         .arg(m_queue.size()));
    // A flush() woken by this signal may call uploadNext() as well; the m_upload check there lets
    // only one of the two calls start a request.
    emit uploadFinished(delivered);
    // After a failure the chain stops, and the report waits for the next capture, start() or
    // flush().
    if (delivered || refused)
        uploadNext();
}

QCoro::Task<bool> HttpCrashReportClient::flush(std::chrono::milliseconds timeout)
{
    // One deadline spans all uploads: with a timeout of 5000 ms, a first report that takes 2000 ms
    // leaves 3000 ms for the rest.
    const QDeadlineTimer deadline(timeout);
    // The object may be destroyed while the coroutine is suspended, so this pointer is checked
    // after the wait before members are touched again.
    QPointer<HttpCrashReportClient> self(this);
    // Reports captured on other threads arrive through the event loop; let those already posted land.
    QCoreApplication::sendPostedEvents(this);
    while (self && !m_queue.isEmpty()) {
        uploadNext();
        if (!m_upload)
            co_return false; // closed, or no usable address
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        if (remaining.count() <= 0)
            co_return false;
        // The result is empty when the remaining time runs out, and otherwise holds the signal's
        // argument. A refused report also ends the wait with false, although it has left the
        // queue.
        const auto delivered = co_await qCoro(this, &HttpCrashReportClient::uploadFinished, remaining);
        if (!self || !delivered || !*delivered)
            co_return false;
    }
    co_return self && m_queue.isEmpty();
}

// Queued reports are kept for the next start(). A running upload is not aborted: its reply is
// still handled, and uploadNext() then stops because the client is no longer started.
void HttpCrashReportClient::close()
{
    QMutexLocker lock(&m_mutex);
    m_started = false;
    m_scope = {};
    m_breadcrumbs.clear();
}
