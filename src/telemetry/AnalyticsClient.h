#pragma once

#include <QString>
#include <QVariantMap>

#include <chrono>

// The usage-analytics client the telemetry manager drives: named events with properties, super
// properties that ride on every later event, a distinct id, a local queue with batched upload.
// Nothing is captured automatically (no lifecycle, screen, feature-flag or exception events):
// every event comes through capture() or screen().
class AnalyticsClient
{
public:
    enum class PersonProfiles {
        Always,         // every event updates the person's profile
        IdentifiedOnly, // only events after identify() do
    };

    struct Configuration {
        QString apiKey;
        QString host; // ingestion base address, "https://…"; events go to host + "/batch/"
        int flushAt = 20;                             // queued events that start an upload
        std::chrono::milliseconds flushInterval{30'000}; // upload whatever is queued this often
        PersonProfiles personProfiles = PersonProfiles::IdentifiedOnly;
    };

    virtual ~AnalyticsClient() = default;

    // (Re)starts the client with `configuration`, opted in. Queued events from an earlier run go out.
    virtual void setup(const Configuration &configuration) = 0;
    virtual void registerSuperProperties(const QVariantMap &properties) = 0;
    virtual void unregisterSuperProperty(const QString &key) = 0;
    virtual void identify(const QString &distinctId) = 0;
    virtual void capture(const QString &event, const QVariantMap &properties) = 0;
    virtual void screen(const QString &name, const QVariantMap &properties) = 0;
    virtual QString distinctId() const = 0;
    // Starts uploading what is queued now; returns at once.
    virtual void flush() = 0;
    // Forgets the distinct id and the super properties.
    virtual void reset() = 0;
    virtual void optIn() = 0;
    // Stops capturing and discards what has not been sent; an upload already under way completes.
    virtual void optOut() = 0;
    // Stops capturing and uploading until the next setup().
    virtual void close() = 0;

    // The client's own identifier for this platform (the "$lib" super property).
    virtual QString libraryName() const = 0;
};
