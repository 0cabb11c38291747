/*
 * Stores captured events in a queue and posts them as JSON batches, one upload at a time. An event
 * goes from capture() or screen() through enqueue(), which schedules a flush once enough are
 * waiting; flush() posts the front of the queue, and uploadFinishedWith() removes what was settled
 * and may start the next batch. The interval timer is the other way into flush(). Nothing is
 * queued or sent until setup() has run with an acceptable endpoint. Identity and super properties
 * are written to disk after each change, apart from the queue.
 */
#include "telemetry/HttpAnalyticsClient.h"

#include "core/AppLog.h"
#include "core/EndpointPolicy.h"
#include "core/AppPaths.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QUuid>

namespace {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Trailing slashes are stripped first, so a host given with none, one or several yields the same
// address with a single slash before "batch".
QUrl batchUrl(const QString &host)
{
    QString base = host;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/batch/"));
}

} // namespace

// The queue's path is built from m_storageDirectory, not from the parameter, which may already
// have been moved from. This relies on m_storageDirectory being declared before m_queue.
HttpAnalyticsClient::HttpAnalyticsClient(QString storageDirectory, QObject *parent)
    : QObject(parent)
    , m_storageDirectory(storageDirectory.isEmpty() ? AppPaths::dataDirectory() + QStringLiteral("/analytics")
                                                    : std::move(storageDirectory))
    , m_queue(m_storageDirectory + QStringLiteral("/queue.jsonl"), queueCapacity, QStringLiteral("analytics"))
{
    loadState();
    connect(&m_intervalTimer, &QTimer::timeout, this, [this] {
        if (!m_queue.isEmpty())
            flush();
    });
}

QString HttpAnalyticsClient::libraryName() const
{
    return QStringLiteral("kestrel9-linux");
}

void HttpAnalyticsClient::setup(const Configuration &configuration)
{
    m_configuration = configuration;
    m_running = true;
    m_optedOut = false;
    const QUrl endpoint = batchUrl(configuration.host);
    // Decided once per setup() and kept as a flag that isCapturing() reads: with an empty key or a
    // refused endpoint, events are not even queued.
    m_endpointAllowed = !configuration.apiKey.isEmpty() && EndpointPolicy::isPrivateEnough(endpoint);
    if (!m_endpointAllowed)
        AppLog::info(QStringLiteral("📊 analytics host must be https (or http on this machine), nothing will be sent"));
    // At least 1 ms, because a zero interval would make the timer fire on every pass of the event
    // loop.
    m_intervalTimer.start(qMax(std::chrono::milliseconds(1), configuration.flushInterval));
    if (m_endpointAllowed && !m_queue.isEmpty())
        scheduleFlush();
}

void HttpAnalyticsClient::registerSuperProperties(const QVariantMap &properties)
{
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        m_superProperties.insert(it.key(), QJsonValue::fromVariant(it.value()));
    saveState();
}

void HttpAnalyticsClient::unregisterSuperProperty(const QString &key)
{
    if (!m_superProperties.contains(key))
        return;
    m_superProperties.remove(key);
    saveState();
}

void HttpAnalyticsClient::identify(const QString &distinctId)
{
    if (distinctId.isEmpty())
        return;
    // Affects events captured from now on; those already queued keep the id they were stored with.
    m_distinctId = distinctId;
    m_identified = true;
    saveState();
}

void HttpAnalyticsClient::capture(const QString &event, const QVariantMap &properties)
{
    enqueue(event, QJsonObject::fromVariantMap(properties));
}

void HttpAnalyticsClient::screen(const QString &name, const QVariantMap &properties)
{
    QJsonObject merged = QJsonObject::fromVariantMap(properties);
    // Inserted after the caller's properties, so the name argument wins over a "$screen_name"
    // among them.
    merged.insert(QStringLiteral("$screen_name"), name);
    enqueue(QStringLiteral("$screen"), merged);
}

void HttpAnalyticsClient::enqueue(const QString &event, QJsonObject properties)
{
    if (!isCapturing())
        return;
    // Super properties first, so the event's own values win on a clash.
    QJsonObject merged = m_superProperties;
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it)
        merged.insert(it.key(), it.value());
    // Set after the merge, so it overrides a caller's value. For an unidentified user under
    // IdentifiedOnly the key is not added.
    if (m_configuration.personProfiles == PersonProfiles::Always || m_identified)
        merged.insert(QStringLiteral("$process_person_profile"), true);
    // Id, time and uuid are fixed at capture, so a batch sent again after a failure carries the
    // same values for each event.
    m_queue.append(QJsonObject{
        {QStringLiteral("event"), event},
        {QStringLiteral("distinct_id"), m_distinctId},
        {QStringLiteral("properties"), merged},
        {QStringLiteral("timestamp"), nowText()},
        {QStringLiteral("uuid"), newUuid()},
    });
    // A flushAt of zero or less counts as 1, which schedules a flush after every event.
    if (m_queue.size() >= qMax(1, m_configuration.flushAt))
        scheduleFlush();
}

// Events captured in one pass of the event loop travel together.
void HttpAnalyticsClient::scheduleFlush()
{
    // One pending timer is enough: the flush it runs takes whatever has been queued by then.
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_flushScheduled = false;
        flush();
    });
}

void HttpAnalyticsClient::flush()
{
    if (!isCapturing() || m_queue.isEmpty())
        return;
    // A second request now would post the same front entries again. The wish is noted instead, and
    // uploadFinishedWith() acts on it.
    if (m_upload) {
        m_flushAgain = true;
        return;
    }
    m_flushAgain = false;
    // The entries stay in the queue until the reply settles them; their sequence numbers tell
    // uploadFinishedWith() which to remove, even if more events were appended meanwhile.
    const auto entries = m_queue.front(maxBatchSize);
    QJsonArray batch;
    QList<quint64> sequences;
    for (const auto &entry : entries) {
        batch.append(entry.object);
        sequences.append(entry.sequence);
    }
    const QJsonObject body{
        {QStringLiteral("api_key"), m_configuration.apiKey},
        {QStringLiteral("batch"), batch},
        {QStringLiteral("sent_at"), nowText()},
    };
    QNetworkRequest request(batchUrl(m_configuration.host));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(30'000);
    QNetworkReply *reply = m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    m_upload = reply;
    // A full batch suggests that more events are waiting, so the reply handler goes on even below
    // the flushAt threshold.
    const bool batchWasFull = entries.size() == maxBatchSize;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, sequences, batchWasFull] { uploadFinishedWith(reply, sequences, batchWasFull); });
}

void HttpAnalyticsClient::uploadFinishedWith(QNetworkReply *reply, const QList<quint64> &sequences, bool batchWasFull)
{
    reply->deleteLater();
    m_upload = nullptr;
    // Without an HTTP response the attribute is unset and reads as 0, which counts as neither
    // delivered nor refused, so the events stay queued.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool delivered = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    // A refusal other than "later" (408, 429) will not change on a retry: keeping the batch would block the queue.
    const bool refused = status >= 400 && status < 500 && status != 408 && status != 429;
    if (delivered) {
        m_queue.remove(sequences);
    } else if (refused) {
        m_queue.remove(sequences);
        AppLog::info(QStringLiteral("📊 analytics upload refused (HTTP %1), dropped %2 events").arg(status).arg(sequences.size()));
    } else {
        AppLog::info(QStringLiteral("📊 analytics upload failed (%1), %2 events stay queued")
                         .arg(status > 0 ? QStringLiteral("HTTP %1").arg(status) : reply->errorString())
                         .arg(m_queue.size()));
    }
    emit uploadFinished(delivered);
    // Continues only after a settled batch; after a failure the events wait for a later trigger
    // instead of being retried in a tight loop. With 120 events queued and flushAt 20, batches of
    // 50, 50 and 20 go out one after another, the last because the one before it was full.
    if ((delivered || refused) && !m_queue.isEmpty()
        && (m_flushAgain || batchWasFull || m_queue.size() >= qMax(1, m_configuration.flushAt)))
        flush();
}

// Later events belong to a new, unidentified person. Events already queued are kept and still go
// out under the old id.
void HttpAnalyticsClient::reset()
{
    m_distinctId = newUuid();
    m_identified = false;
    m_superProperties = {};
    saveState();
}

void HttpAnalyticsClient::optIn()
{
    m_optedOut = false;
}

void HttpAnalyticsClient::optOut()
{
    m_optedOut = true;
    m_queue.clear();
}

// The queue is left as it is, so a later setup() can send it. A flush already scheduled finds
// isCapturing() false and does nothing.
void HttpAnalyticsClient::close()
{
    m_running = false;
    m_intervalTimer.stop();
}

void HttpAnalyticsClient::loadState()
{
    QFile file(m_storageDirectory + QStringLiteral("/state.json"));
    if (file.open(QIODevice::ReadOnly)) {
        // An unreadable document gives an empty object, so the fields come out empty and a new id
        // is made below, as when there is no file.
        const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
        m_distinctId = state.value(QStringLiteral("distinct_id")).toString();
        m_identified = state.value(QStringLiteral("identified")).toBool();
        m_superProperties = state.value(QStringLiteral("super_properties")).toObject();
    }
    if (m_distinctId.isEmpty()) {
        m_distinctId = newUuid();
        m_identified = false;
    }
}

// Rewrites the whole state each time; the folder is ensured first because the file is created
// inside it.
void HttpAnalyticsClient::saveState()
{
    AppPaths::ensurePrivateDirectory(m_storageDirectory);
    const QJsonObject state{
        {QStringLiteral("distinct_id"), m_distinctId},
        {QStringLiteral("identified"), m_identified},
        {QStringLiteral("super_properties"), m_superProperties},
    };
    AppPaths::writeOwnerOnlyFile(m_storageDirectory + QStringLiteral("/state.json"),
                                 QJsonDocument(state).toJson(QJsonDocument::Compact));
}
