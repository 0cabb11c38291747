#pragma once

#include <QDateTime>
#include <QMap>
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

// Tags and named contexts that go with reports: the client keeps one shared scope, and each capture
// may adjust a copy of it for that one report.
struct CrashReportScope {
    QMap<QString, QString> tags;
    QMap<QString, QVariantMap> contexts;

    void setTag(const QString &key, const QString &value) { tags.insert(key, value); }
    void setContext(const QString &name, const QVariantMap &context) { contexts.insert(name, context); }
};

// The crash-report client: started and closed by the telemetry manager according to the user's
// consent; errors reach it from the non-fatal reporter.
class CrashReportClient
{
public:
    using OptionsCallback = std::function<void(CrashReportOptions &)>;
    using ScopeCallback = std::function<void(CrashReportScope &)>;

    virtual ~CrashReportClient() = default;

    // Starts the client; `configure` runs synchronously, on the calling thread, before anything is sent.
    virtual void start(const OptionsCallback &configure) = 0;
    virtual void addBreadcrumb(const CrashReportBreadcrumb &breadcrumb) = 0;
    // Changes the shared scope; `configure` runs synchronously on the calling thread.
    virtual void configureScope(const ScopeCallback &configure) = 0;
    // Reports an error (its type name and description); `configure` adjusts this report's scope only.
    // Gives the report's identifier, empty when the client is not started. Any thread.
    virtual QString capture(const QString &errorType, const QString &errorDescription, const ScopeCallback &configure) = 0;
    // Waits until every report taken so far is sent, an upload fails, or `timeout` passes; true when all went out.
    virtual QCoro::Task<bool> flush(std::chrono::milliseconds timeout) = 0;
    // Stops the client until the next start: captures and breadcrumbs are ignored, the scope is emptied.
    virtual void close() = 0;
};
