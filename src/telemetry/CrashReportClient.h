#pragma once

#include "telemetry/CrashReportScope.h"
#include "telemetry/CrashReporting.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

// Settings the crash-report client starts with. The client never records performance traces or
// sessions and adds no breadcrumbs of its own: every breadcrumb comes through addBreadcrumb().
struct CrashReportOptions {
    QString dsn;         // where reports go: "https://<key>@host[:port]/path"
    QString environment; // "production", "dev"
    QString releaseName; // "<bundle id>@<version>+<build>"
    bool attachStacktrace = false; // each report carries the capturing thread's stack
};

struct CrashReportBreadcrumb {
    QString level = QStringLiteral("info");
    QString category;
    QString type = QStringLiteral("default");
    QString message;
    QVariantMap data;
    QDateTime timestamp = QDateTime::currentDateTimeUtc();
};

// The crash-report client as the telemetry manager drives it: started and closed according to the
// user's consent. Errors reach it from the non-fatal reporter through captureError(), which gives an
// empty identifier while the client is not started.
class CrashReportClient : public CrashReporting
{
public:
    using OptionsCallback = std::function<void(CrashReportOptions &)>;
    using ScopeCallback = std::function<void(CrashReportScope &)>;

    // Starts the client; `configure` runs synchronously, on the calling thread, before anything is sent.
    virtual void start(const OptionsCallback &configure) = 0;
    virtual void addBreadcrumb(const CrashReportBreadcrumb &breadcrumb) = 0;
    // Changes the shared scope; `configure` runs synchronously on the calling thread.
    virtual void configureScope(const ScopeCallback &configure) = 0;
    // Waits until every report taken so far is sent, an upload fails, or `timeout` passes; true when all went out.
    virtual QCoro::Task<bool> flush(std::chrono::milliseconds timeout) = 0;
    // Stops the client until the next start: captures and breadcrumbs are ignored, the scope is emptied.
    virtual void close() = 0;
};
