#pragma once

#include "telemetry/CrashReporting.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <mutex>

// A crash-report client that keeps what it was asked to send, for tests of the callers of
// captureNonFatal.
class RecordingCrashReporting : public CrashReporting
{
public:
    struct Report {
        QString typeName;
        QString description;
        QHash<QString, QVariantMap> contexts; // as the scope callback set them
        QString site() const { return contexts.value(QStringLiteral("app")).value(QStringLiteral("site")).toString(); }
        qint64 count() const { return contexts.value(QStringLiteral("app")).value(QStringLiteral("count")).toLongLong(); }
    };

    QString captureError(const CapturedError &error, const std::function<void(CrashScope &scope)> &configureScope) override;

    QList<Report> reports() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QList<Report> m_reports;
};
