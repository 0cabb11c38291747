#pragma once

#include "telemetry/CrashScope.h"

#include <QString>

#include <exception>
#include <functional>

// The crash-report client as the non-fatal reporter uses it: capture one error, letting the
// caller configure the scope of that report. The telemetry manager starts and closes the
// real client; while it is not running, captures are dropped by the client itself.
class CrashReporting
{
public:
    // The error being reported, with the names the reporter already worked out for it.
    struct CapturedError {
        std::exception_ptr exception; // as thrown, for a client that inspects it further
        QString typeName;             // bare type name, e.g. "AppError" or "runtime_error"
        QString description;          // its default textual rendering, e.g. "storage(\"disk full\")"
    };

    virtual ~CrashReporting() = default;

    // Returns the new report's identifier (empty when nothing was sent).
    virtual QString captureError(const CapturedError &error,
                                 const std::function<void(CrashScope &scope)> &configureScope) = 0;
};
