#pragma once

#include "telemetry/AnalyticsClient.h"
#include "telemetry/PersistentEventQueue.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QNetworkReply;

// The analytics client: events are queued on disk (storage folder, "queue.jsonl") as they are captured
// and uploaded in batches as JSON to <host>/batch/. A failed upload leaves its events queued for the next
// attempt (interval, next capture, or the next run); the queue keeps at most queueCapacity events.
// The distinct id and the super properties are kept in "state.json" beside the queue.
// Lives on the main thread; uploads run on Qt's network threads and never block it.
class HttpAnalyticsClient : public QObject, public AnalyticsClient
{
    Q_OBJECT

public:
    static constexpr int queueCapacity = 1000;
    static constexpr int maxBatchSize = 50;

    // `storageDirectory` empty: "<data folder>/analytics".
    explicit HttpAnalyticsClient(QString storageDirectory = {}, QObject *parent = nullptr);

    void setup(const Configuration &configuration) override;
    void registerSuperProperties(const QVariantMap &properties) override;
    void unregisterSuperProperty(const QString &key) override;
    void identify(const QString &distinctId) override;
    void capture(const QString &event, const QVariantMap &properties) override;
    void screen(const QString &name, const QVariantMap &properties) override;
    QString distinctId() const override { return m_distinctId; }
    void flush() override;
    void reset() override;
    void optIn() override;
    void optOut() override;
    void close() override;
    QString libraryName() const override;

    int queuedCount() const { return m_queue.size(); }
    bool isUploading() const { return !m_upload.isNull(); }

signals:
    // After each upload attempt: whether the server took the batch.
    void uploadFinished(bool delivered);

private:
    bool isCapturing() const { return m_running && !m_optedOut && m_endpointAllowed; }
    void enqueue(const QString &event, QJsonObject properties);
    void scheduleFlush();
    void uploadFinishedWith(QNetworkReply *reply, const QList<quint64> &sequences, bool batchWasFull);
    void loadState();
    void saveState();

    QString m_storageDirectory;
    PersistentEventQueue m_queue;
    Configuration m_configuration;
    bool m_running = false;
    bool m_optedOut = false;
    bool m_endpointAllowed = false;

    QString m_distinctId;
    bool m_identified = false;
    QJsonObject m_superProperties;

    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_upload;
    bool m_flushScheduled = false;
    bool m_flushAgain = false;
    QTimer m_intervalTimer;
};
