#include "core/UnobservedFailure.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"

#include <mutex>

namespace {

std::mutex &sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

UnobservedFailure::Sink &installedSink()
{
    static UnobservedFailure::Sink sink;
    return sink;
}

} // namespace

void UnobservedFailure::setSink(Sink sink)
{
    std::lock_guard lock(sinkMutex());
    installedSink() = std::move(sink);
}

void UnobservedFailure::report(const std::exception_ptr &error, const char *site) noexcept
{
    try {
        if (!error || isCancellation(error))
            return;
        AppLog::info(QStringLiteral("⚠️ unobserved failure in ") + QString::fromUtf8(site) + QStringLiteral(": ")
                     + errorText(error));
        Sink sink;
        {
            std::lock_guard lock(sinkMutex());
            sink = installedSink();
        }
        // Called without the lock: the sink may take a while and may report from another thread.
        if (sink)
            sink(error, site);
    } catch (...) {
        // Reporting is best effort; the task that failed is over either way.
    }
}
