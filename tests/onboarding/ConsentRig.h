#pragma once

#include "onboarding/LegalConsent.h"
#include "platform/UserDefaults.h"
#include "telemetry/TelemetryManager.h"

#include "RecordingAnalytics.h"
#include "TelemetryReady.h"

#include <QJsonObject>

#include <memory>

// A consent record of the test's own: user defaults in a file the test names and telemetry over
// a recording analytics client that runs. Tests derive from it next to QObject.
class ConsentRig
{
protected:
    void setUpConsent(const QString &defaultsFile)
    {
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        analytics->events.clear();
        defaults = std::make_unique<UserDefaults>(defaultsFile);
        consent = std::make_unique<LegalConsent>(defaults.get(), telemetry.get());
    }

    // The record above, also as the one the views read.
    void setUpSharedConsent(const QString &defaultsFile)
    {
        setUpConsent(defaultsFile);
        LegalConsent::overrideSharedForTesting(consent.get());
    }

    void tearDownSharedConsent()
    {
        LegalConsent::overrideSharedForTesting(nullptr);
        tearDownConsent();
    }

    void tearDownConsent()
    {
        consent.reset();
        defaults.reset();
        telemetry.reset();
    }

    // The version each "legal_consent_accepted" carried, in order.
    QVariantList consentVersions() const
    {
        QVariantList versions;
        for (const RecordingAnalytics::Event &event : analytics->named(QStringLiteral("legal_consent_accepted")))
            versions.append(event.properties.value(QStringLiteral("version")));
        return versions;
    }

    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<LegalConsent> consent;
};
