/*
 * Sorts a caught exception by rethrowing it inside a local try block and letting the catch clauses
 * pick the type; a null pointer skips the rethrow and falls through to the last return.
 */
#include "core/CaughtError.h"

#include "core/TaskCancelled.h"

AppError asAppError(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const AppError &appError) {
        return appError;
    } catch (...) {
    }
    return AppError::unexpected(error);
}

QString errorText(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const AppError &appError) {
        // Tried before std::exception, so an AppError is shown by its rendering.
        return appError.rendering();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

bool isCancellation(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TaskCancelled &) {
        return true;
    } catch (const AppError &appError) {
        return appError.kind() == AppError::Kind::Cancelled;
    } catch (...) {
    }
    return false;
}
