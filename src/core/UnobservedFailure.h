#pragma once

#include <exception>
#include <functional>

// Failures that no caller can see: the end of a task whose result nobody awaits (TaskHandle, a
// task started and let go). Each one is logged here and handed to the sink, which sends it on as a
// non-fatal report under the site label. Core may not call the crash reporter itself (it lives in
// a higher layer), so the reporter installs the sink when it is set up; until then the log line
// is all there is.
//
// Cancellations are the expected end of such tasks and are neither logged nor handed on.
// Thread-safe.
class UnobservedFailure
{
public:
    using Sink = std::function<void(const std::exception_ptr &error, const char *site)>;

    // Replaces the sink; none leaves only the log line.
    static void setSink(Sink sink);

    // Logs "⚠️ unobserved failure in <site>: <error>" and hands the failure to the sink. `site`
    // is a fixed label written in the program ("MatrixSession.restoreCryptoState"). Never throws.
    static void report(const std::exception_ptr &error, const char *site) noexcept;

    UnobservedFailure() = delete;
};
