#pragma once

#include "core/TaskHandle.h"
#include "support/DiagnosticReportStatus.h"
#include "support/DiagnosticsSettings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class TelemetryManager;

// Sends one diagnostics report when the user asks for it in the settings: collects the bundle
// (DiagnosticsBundle), seals it (DiagnosticsContainer) and uploads it (DiagnosticsUpload). Its
// status leaves it only through the notification statusChangedNotification on the default
// NotificationCenter, whose object is the new Status; every assignment posts, equal values too.
// The user reads success or the fixed text of the failed step; the error itself goes to the
// non-fatal reporter. Every run is reported to analytics ("diagnostic_started" and
// "diagnostic_completed"). Main thread only.
class DiagnosticReportService : public QObject
{
    Q_OBJECT

public:
    using Status = DiagnosticReportStatus;
    using Collector = std::function<QByteArray(const QString &sessionId)>;

    static inline const QString statusChangedNotification = QStringLiteral(
        "kestrel9.DiagnosticReportService.statusChanged");
    static inline const QString collectFailedReason = QStringLiteral("Could not collect diagnostics");
    static inline const QString encryptFailedReason = QStringLiteral("Could not encrypt diagnostics");
    static inline const QString uploadFailedReason = QStringLiteral("Could not upload diagnostics");

    // The process's one service, over the process's telemetry and the settings this build was
    // configured with; created at first use, never destroyed.
    static DiagnosticReportService &shared();

    DiagnosticReportService(TelemetryManager &telemetry, DiagnosticsSettings settings, QObject *parent = nullptr);
    // A report still waiting for its turn is dropped; one under way reports nothing once its
    // upload returns.
    ~DiagnosticReportService() override;

    const Status &status() const { return m_status; }
    // One per service: every run of a process reports the same id (an upper-case UUID).
    const QString &sessionId() const { return m_sessionId; }

    // Starts a run on the event loop's next turn and returns at once; does nothing while a run is
    // working or already about to start. The only way a run starts.
    Q_INVOKABLE void startDiagnostics();

    // One run: collecting, encrypting, uploading, then succeeded with the file's address or failed
    // with the text of the step that failed. Never throws. It has no guard of its own against a
    // second run; startDiagnostics has.
    QCoro::Task<> runDiagnostics();

    // Replaces the collection (which in practice never fails) so that its failure can be seen.
    void setCollectorForTesting(Collector collector) { m_collect = std::move(collector); }
    void setUploadTimeoutForTesting(std::chrono::milliseconds timeout) { m_uploadTimeout = timeout; }

private:
    void setStatus(Status status);
    void recordCompletion(const QString &path, qint64 bundleSize, const std::optional<QString> &url = std::nullopt);

    TelemetryManager &m_telemetry;
    DiagnosticsSettings m_settings;
    Collector m_collect;
    std::chrono::milliseconds m_uploadTimeout;
    Status m_status;
    const QString m_sessionId;
    // Elapsed times count from the service's creation, not from the run's start.
    QElapsedTimer m_startedAt;
    std::optional<TaskHandle> m_run;
};
