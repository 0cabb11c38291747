#pragma once

#include "telemetry/CrashReportClient.h"
#include "telemetry/PersistentEventQueue.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkReply;

// The crash-report client: each captured error becomes one JSON report, queued on disk (storage folder,
// "reports.jsonl") and POSTed to the address of the DSN, the DSN's user name travelling as the header
// "X-Report-Key". A failed upload keeps the report for the next attempt (next capture, flush or start);
// at most queueCapacity reports wait. The object lives on the main thread; capture() may come from any thread.
class HttpCrashReportClient : public QObject, public CrashReportClient
{
    Q_OBJECT

public:
    static constexpr int queueCapacity = 50;
    static constexpr int breadcrumbLimit = 100;

    // `storageDirectory` empty: "<data folder>/crash-reports".
    explicit HttpCrashReportClient(QString storageDirectory = {}, QObject *parent = nullptr);

    void start(const OptionsCallback &configure) override;
    void addBreadcrumb(const CrashReportBreadcrumb &breadcrumb) override;
    void configureScope(const ScopeCallback &configure) override;
    // Any thread.
    QString captureError(const CapturedError &error, const std::function<void(CrashScope &scope)> &configure) override;
    QCoro::Task<bool> flush(std::chrono::milliseconds timeout) override;
    void close() override;

    int queuedCount() const { return m_queue.size(); }

signals:
    // After each upload attempt: whether the server took the report.
    void uploadFinished(bool delivered);

private:
    void enqueue(const QJsonObject &report);
    void uploadNext();
    void uploadFinishedWith(QNetworkReply *reply, quint64 sequence);

    // Shared with capturing threads.
    mutable QMutex m_mutex;
    bool m_started = false;
    CrashReportOptions m_options;
    CrashReportScope m_scope;
    QList<CrashReportBreadcrumb> m_breadcrumbs;

    // Main thread only.
    PersistentEventQueue m_queue;
    QUrl m_endpoint;
    QByteArray m_key;
    bool m_endpointAllowed = false;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_upload;
};
