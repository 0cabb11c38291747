#pragma once

#include "telemetry/AnalyticsClient.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// An analytics client that keeps every event and screen view it is handed and whose distinct id the
// test sets, for the tests of the callers of TelemetryManager.
class RecordingAnalytics : public AnalyticsClient
{
public:
    struct Event {
        QString name;
        QVariantMap properties;
    };

    void setup(const Configuration &) override {}
    void registerSuperProperties(const QVariantMap &) override {}
    void unregisterSuperProperty(const QString &) override {}
    void identify(const QString &) override {}
    void capture(const QString &event, const QVariantMap &properties) override { events.append({event, properties}); }
    void screen(const QString &name, const QVariantMap &) override { screens.append(name); }
    QString distinctId() const override { return distinct; }
    void flush() override {}
    void reset() override {}
    void optIn() override {}
    void optOut() override {}
    void close() override {}
    QString libraryName() const override { return QStringLiteral("recording"); }

    QList<Event> named(const QString &name) const
    {
        QList<Event> found;
        for (const Event &event : events)
            if (event.name == name)
                found.append(event);
        return found;
    }

    // The names of the events kept, in order.
    QStringList names() const
    {
        QStringList found;
        for (const Event &event : events)
            found.append(event.name);
        return found;
    }

    QList<Event> events;
    QStringList screens;
    QString distinct = QStringLiteral("tester");
};
