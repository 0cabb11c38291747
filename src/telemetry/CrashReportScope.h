#pragma once

#include "telemetry/CrashScope.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

// Tags and named contexts that go with crash reports: the client keeps one shared scope, and each
// capture may adjust a copy of it for that one report.
class CrashReportScope : public CrashScope
{
public:
    QMap<QString, QString> tags;
    QMap<QString, QVariantMap> contexts;

    void setTag(const QString &key, const QString &value) { tags.insert(key, value); }
    void setContext(const QString &name, const QVariantMap &values) override { contexts.insert(name, values); }
};
