#pragma once

#include <QString>
#include <QVariantMap>

// The scope of one crash report, as the crash-report client lets a caller shape it before
// the report is sent.
class CrashScope
{
public:
    virtual ~CrashScope() = default;

    // Attaches the dictionary `values` to the report as the context called `name`.
    virtual void setContext(const QString &name, const QVariantMap &values) = 0;
};
