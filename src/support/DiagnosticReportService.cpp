/*
 * Runs a diagnostics report as one coroutine: startDiagnostics queues it, and runDiagnostics takes
 * the bundle through collecting, encrypting and uploading. Each step sets its status first and has
 * its own catch, so a failure is reported once under that step's name. An ending is recorded in
 * telemetry before the final status is posted. The upload is the one point where the run suspends,
 * so the service may be gone when it resumes.
 */
#include "support/DiagnosticReportService.h"

#include "platform/NotificationCenter.h"
#include "support/DiagnosticsBundle.h"
#include "support/DiagnosticsContainer.h"
#include "support/DiagnosticsUpload.h"
#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"

#include <QPointer>
#include <QUuid>

DiagnosticReportService &DiagnosticReportService::shared()
{
    // Held by pointer and not deleted, so no destructor runs during static teardown.
    static DiagnosticReportService *const instance = new DiagnosticReportService(TelemetryManager::shared(),
                                                                                 DiagnosticsSettings::fromBuild());
    return *instance;
}

DiagnosticReportService::DiagnosticReportService(TelemetryManager &telemetry, DiagnosticsSettings settings,
                                                 QObject *parent)
    : QObject(parent)
    , m_telemetry(telemetry)
    , m_settings(std::move(settings))
    , m_collect(&DiagnosticsBundle::collect)
    , m_uploadTimeout(DiagnosticsUpload::defaultTimeout)
    , m_sessionId(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
{
    m_startedAt.start();
}

DiagnosticReportService::~DiagnosticReportService()
{
    // m_run is empty until the first start. The task body ignores its CancelToken, so a run
    // already waiting on its upload ends at the `self` check that follows.
    if (m_run)
        m_run->cancel();
}

void DiagnosticReportService::startDiagnostics()
{
    // A run that is queued but has not yet set its first status counts as working: two quick taps
    // must not send two reports.
    if (m_status.isWorking() || (m_run && !m_run->isFinished()))
        return;
    // Turns null if the service is destroyed before the queued task gets its turn.
    const QPointer<DiagnosticReportService> self(this);
    m_run = TaskHandle::start("DiagnosticReportService.run", [self](CancelToken) -> QCoro::Task<> {
        if (self)
            co_await self->runDiagnostics();
    });
}

QCoro::Task<> DiagnosticReportService::runDiagnostics()
{
    m_telemetry.track(AnalyticsEvent::DiagnosticStarted, {{QStringLiteral("session_id"), m_sessionId}});
    setStatus(Status::collecting());

    QByteArray bundle;
    try {
        bundle = m_collect(m_sessionId);
    } catch (...) {
        captureNonFatal(std::current_exception(), "DiagnosticReportService.collect");
        // The reported size is that of the last data produced: 0 here, the plain bundle after a
        // failed encryption, the container later. A 1,000-byte bundle counts as 1,000 there and as
        // 1,024 once sealed.
        recordCompletion(QStringLiteral("collect_failed"), 0);
        setStatus(Status::failed(collectFailedReason));
        co_return;
    }

    setStatus(Status::encrypting());
    QByteArray container;
    try {
        container = DiagnosticsContainer::encrypt(bundle, m_settings.passphrase);
    } catch (...) {
        captureNonFatal(std::current_exception(), "DiagnosticReportService.encrypt");
        recordCompletion(QStringLiteral("encrypt_failed"), bundle.size());
        setStatus(Status::failed(encryptFailedReason));
        co_return;
    }
    // Lets go of the plain bundle so the suspended coroutine does not hold it during the upload.
    bundle.clear();

    setStatus(Status::uploading());
    const QPointer<DiagnosticReportService> self(this);
    std::optional<QString> url;
    std::exception_ptr uploadError;
    try {
        url = co_await DiagnosticsUpload::upload(container, m_settings.uploadURL, m_uploadTimeout);
    } catch (...) {
        // Kept for later, because reporting it uses members and must wait until `self` has been
        // checked.
        uploadError = std::current_exception();
    }
    if (!self)
        co_return;
    if (uploadError) {
        captureNonFatal(uploadError, "DiagnosticReportService.upload");
        recordCompletion(QStringLiteral("upload_failed"), container.size());
        setStatus(Status::failed(uploadFailedReason));
        co_return;
    }
    recordCompletion(QStringLiteral("uploaded"), container.size(), url);
    // `url` holds a value here, since the upload either returned one or threw.
    setStatus(Status::succeeded(*url));
}

void DiagnosticReportService::setStatus(Status status)
{
    // Stored before posting, so an observer that calls status() already sees the new value.
    m_status = std::move(status);
    NotificationCenter::defaultCenter().post(statusChangedNotification, QVariant::fromValue(m_status));
}

void DiagnosticReportService::recordCompletion(const QString &path, qint64 bundleSize,
                                               const std::optional<QString> &url)
{
    QVariantMap properties{
        {QStringLiteral("path"), path},
        {QStringLiteral("bundle_size_bytes"), bundleSize},
        {QStringLiteral("session_id"), m_sessionId},
        {QStringLiteral("elapsed_ms"), m_startedAt.elapsed()},
    };
    if (url)
        properties.insert(QStringLiteral("url"), *url);
    m_telemetry.track(AnalyticsEvent::DiagnosticCompleted, properties);
}
