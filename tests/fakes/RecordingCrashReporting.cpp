/*
 * Keeps each captured error in memory as a report, under one mutex, so captures and reads may come
 * from different threads.
 */
#include "RecordingCrashReporting.h"

namespace {

class RecordingScope : public CrashScope
{
public:
    void setContext(const QString &name, const QVariantMap &values) override { contexts.insert(name, values); }
    QHash<QString, QVariantMap> contexts;
};

} // namespace

QString RecordingCrashReporting::captureError(const CapturedError &error,
                                              const std::function<void(CrashScope &scope)> &configureScope)
{
    // The callback fills a scope local to this call before the lock is taken, so it can call
    // reports() without deadlocking.
    RecordingScope scope;
    configureScope(scope);
    std::lock_guard lock(m_mutex);
    m_reports.append({error.typeName, error.description, scope.contexts});
    return QString::number(m_reports.size());
}

QList<RecordingCrashReporting::Report> RecordingCrashReporting::reports() const
{
    std::lock_guard lock(m_mutex);
    return m_reports;
}

void RecordingCrashReporting::clear()
{
    std::lock_guard lock(m_mutex);
    m_reports.clear();
}
