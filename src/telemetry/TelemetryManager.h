#pragma once

#include "telemetry/AnalyticsClient.h"
#include "telemetry/AnalyticsEvent.h"
#include "telemetry/CrashReportClient.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// The one object through which the client sends usage analytics and crash reports. It has no
// transport of its own: it starts and stops the two clients, gates every use of them on the user's
// consent ("telemetry.collectionEnabled", absent counts as true), keeps the install identity in step
// with the analytics client and adds the base properties every event carries. Main thread only.
//
// The install identity's client id is read from the secret store, which may wait for the desktop's
// keyring; events, screens and user identifications recorded meanwhile are held and go out once
// it is known, in their order, after the install event.
class TelemetryManager
{
public:
    // The settings read from the bundled "dev-config" resource; once stored they are kept.
    struct Config {
        std::optional<QString> crashReportDsn;
        std::optional<QString> analyticsApiKey;
        QString analyticsHost = defaultAnalyticsHost;
        std::optional<QString> analyticsProjectId;
        bool analyticsSessionReplayEnabled = false;

        // A key whose value has another JSON type counts as absent; other keys are ignored.
        static Config fromSettings(const std::optional<QJsonObject> &settings);
    };

    static inline const QString defaultAnalyticsHost = QStringLiteral("https://ingest.kestrel9.example");
    static inline const QString collectionEnabledKey = QStringLiteral("telemetry.collectionEnabled");
    static inline const QString settingsResource = QStringLiteral(":/kestrel9/dev-config.json");

    // The process's instance over the real clients; it also hands the crash-report client to the
    // non-fatal reporter. Created at first use, never destroyed.
    static TelemetryManager &shared();

    TelemetryManager(std::shared_ptr<AnalyticsClient> analytics, std::shared_ptr<CrashReportClient> crashReports);
    ~TelemetryManager();
    TelemetryManager(const TelemetryManager &) = delete;
    TelemetryManager &operator=(const TelemetryManager &) = delete;

    // The bundled settings: none when the resource is missing, unreadable, not JSON or not an object.
    static std::optional<QJsonObject> readBundledSettings(const QString &path = settingsResource);

    // Called once by the application entry with the bundled settings.
    void configureTelemetry(const std::optional<QJsonObject> &settings);

    // The consent flag under collectionEnabledKey: on when absent, otherwise its consentReading; a
    // value that is not a boolean reads as off, and says so in the log once.
    static bool isCollectionEnabled();
    void setCollectionEnabled(bool enabled);
    // A stored consent value read as a boolean: "true", "1" and "yes" in any case are on, "false",
    // "0" and "no" off; none for anything else.
    static std::optional<bool> consentReading(const QVariant &stored);

    void track(AnalyticsEvent event, const QVariantMap &properties = {});
    void screen(const QString &name, const QVariantMap &properties = {});
    // The base properties with `properties` laid over them (the caller wins on a clash).
    QVariantMap eventProperties(const QVariantMap &properties) const;
    void addEventBreadcrumb(AnalyticsEvent event, const QVariantMap &properties);
    void trackScreen(const QString &name, const QVariantMap &properties);

    // After a completed pairing, with the new Matrix user id.
    void identifyUser(const QString &userId);

    // The analytics distinct id while analytics runs with consent, trimmed; none when empty.
    std::optional<QString> analyticsDistinctId() const;

    static QString distributionChannel();
    static QString releaseName();
    static QString gitCommit();

    const std::optional<Config> &config() const { return m_config; }
    bool crashReportsStarted() const { return m_crashReportsStarted; }
    bool analyticsStarted() const { return m_analyticsStarted; }
    // True while analytics waits for the install identity (events are held meanwhile).
    bool isIdentifyingInstall() const { return m_heldUntilIdentified.has_value(); }

    // For the few direct uses elsewhere: unregistering "user_id" at sign-out and flushing before the
    // app closes or relaunches (each only while the client in question is started).
    AnalyticsClient &analyticsClient() { return *m_analytics; }
    CrashReportClient &crashReportClient() { return *m_crashReports; }

private:
    void startCrashReporting(const Config &config);
    void startAnalytics(const Config &config);
    void optOutAnalytics();
    void closeCrashReporting();
    void bootstrapInstallIdentity();
    QCoro::Task<> identifyInstall(std::shared_ptr<bool> alive, quint64 run);
    void releaseHeldEvents();

    std::shared_ptr<AnalyticsClient> m_analytics;
    std::shared_ptr<CrashReportClient> m_crashReports;
    std::optional<Config> m_config;
    bool m_crashReportsStarted = false;
    bool m_analyticsStarted = false;
    // Set while the install identity is read: what waits for it.
    std::optional<QList<std::function<void()>>> m_heldUntilIdentified;
    // Raised by every identity read and opt-out, so that an outdated read changes nothing.
    quint64 m_identityRun = 0;
    // False once this object is gone: an identity read that finishes later touches nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
