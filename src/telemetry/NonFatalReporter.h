#pragma once

#include "telemetry/CrashReporting.h"
#include "telemetry/SiteLabel.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Tells the crash-report client about errors the application survives, without flooding it: an
// error recurring under the same key is sent at most once per hour, and each report says how
// many times the key occurred since the previous one (context "app" = {"site", "count"}).
//
// The key is the error's bare type name, "|", and its default rendering, so the same error
// raised at two sites is one key while `storage("a")` and `storage("b")` are two. Cancellations
// (TaskCancelled, AppError::cancelled()) are never counted. The reporter makes no consent check:
// the crash-report client sends nothing while the user has telemetry off, but the throttle
// still advances.
//
// Thread-safe. One process-wide instance serves captureNonFatal(); tests build their own. The
// process-wide one also receives the failures of tasks nobody awaits (UnobservedFailure).
class NonFatalReporter
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr std::chrono::seconds reportInterval{3600};

    NonFatalReporter();
    NonFatalReporter(const NonFatalReporter &) = delete;
    NonFatalReporter &operator=(const NonFatalReporter &) = delete;

    static NonFatalReporter &shared();

    // Reports one occurrence of `error`. Never throws and never logs.
    void capture(std::exception_ptr error, SiteLabel site) noexcept;

    // The client reports are handed to; none drops them (the throttle still advances).
    void setClient(std::shared_ptr<CrashReporting> client);

    // Replaces the wall clock. The clock is read under the reporter's lock.
    void setClock(Clock clock);

    // The key of `error`, or none for a cancellation, which is never reported.
    static std::optional<QString> keyOf(const std::exception_ptr &error);

private:
    struct Described {
        QString typeName;
        QString description;
    };
    static std::optional<Described> describe(const std::exception_ptr &error);

    std::mutex m_mutex; // guards the maps, the clock and the label evaluation; never held while the client runs
    Clock m_clock;
    QHash<QString, qint64> m_counts;
    QHash<QString, std::chrono::system_clock::time_point> m_lastSent;

    std::mutex m_clientMutex;
    std::shared_ptr<CrashReporting> m_client;
};

// Reports an error the caller survives (or throws on as AppError::unexpected) under the caller's
// site label. In a catch block: captureNonFatal(std::current_exception(), "MatrixSession.joinRoom").
void captureNonFatal(std::exception_ptr error, SiteLabel site) noexcept;

// The same for an error value held by the caller, e.g. an AppError received from a lower layer.
template <typename E>
    requires std::derived_from<E, std::exception>
void captureNonFatal(const E &error, SiteLabel site) noexcept
{
    captureNonFatal(std::make_exception_ptr(error), site);
}
