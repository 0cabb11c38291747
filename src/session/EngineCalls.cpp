/*
 * Turns a caught engine exception into the AppError its caller throws. Both functions test for
 * cancellation first, so a cancelled call is neither reported nor worded as a failure.
 */
#include "session/EngineCalls.h"

#include "core/CaughtError.h"
#include "session/EngineError.h"
#include "telemetry/NonFatalReporter.h"

AppError EngineCalls::engineFailure(const std::exception_ptr &error, const char *site)
{
    if (isCancellation(error))
        return AppError::cancelled();
    captureNonFatal(error, site);
    return AppError::unexpected(error);
}

AppError EngineCalls::cryptoFailure(const std::exception_ptr &error, const QString &prefix)
{
    if (isCancellation(error))
        return AppError::cancelled();
    QString description;
    try {
        // Rethrown to reach its type. The EngineError handler must stay ahead of its base
        // std::exception, or the message would be taken from what() instead.
        std::rethrow_exception(error);
    } catch (const EngineError &engineError) {
        description = engineError.message();
    } catch (const AppError &appError) {
        description = appError.userMessage();
    } catch (const std::exception &other) {
        description = QString::fromUtf8(other.what());
    } catch (...) {
        description = QStringLiteral("unknown error");
    }
    return AppError::crypto(prefix + description);
}
