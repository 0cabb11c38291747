#pragma once

// Analytics for the room model's tests: a telemetry manager with collection on, whose events
// are kept instead of sent.

#include "telemetry/TelemetryManager.h"

#include "RecordingAnalytics.h"
#include "TelemetryReady.h"

#include <QJsonObject>

#include <memory>

struct RoomTelemetry {
    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;

    // Run from the test's init().
    void begin()
    {
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        analytics->events.clear();
    }

    // Every "message_received" recorded so far.
    QList<RecordingAnalytics::Event> received() const { return analytics->named("message_received"); }
};
