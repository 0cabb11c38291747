/*
 * Words gateway errors for logs and converts whatever ended a wait into an AppError.
 * `mapToAppError` is the entry point, and it hands the gateway's own errors to `toAppError`.
 */
#include "gateway/GatewayError.h"

#include "core/Text.h"
#include "gateway/GatewayTransportError.h"

GatewayError::GatewayError(Kind kind, QString text, VersionWindow window)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_window(std::move(window))
{
    // Built once here because `what()` is noexcept and returns a pointer into these bytes, which
    // must live as long as the error.
    m_what = errorDescription().toUtf8();
}

QString GatewayError::errorDescription() const
{
    switch (m_kind) {
    case Kind::AuthError:
        return QStringLiteral("Gateway auth failed: ") + m_text;
    case Kind::UnsupportedClientVersion:
        return QStringLiteral("Gateway auth failed: unsupported client version");
    case Kind::RequestFailed:
        return QStringLiteral("Gateway request failed: ") + m_text;
    case Kind::BadUrl:
        return QStringLiteral("Invalid gateway URL");
    case Kind::NotConnected:
        return QStringLiteral("Gateway not connected");
    case Kind::SocketClosed:
        return QStringLiteral("Gateway socket closed");
    }
    // Each kind returns above, so a new kind needs its own case in both switches.
    Q_UNREACHABLE();
    return {};
}

AppError GatewayError::toAppError() const
{
    switch (m_kind) {
    case Kind::AuthError:
        return AppError::pairing(Text::shownServerError(m_text));
    case Kind::UnsupportedClientVersion:
        return AppError::unsupportedClientVersion(m_window.minClientVersion, m_window.maxClientVersion);
    case Kind::RequestFailed:
        return AppError::network(m_text);
    case Kind::BadUrl:
        return AppError::invalidConfiguration(QStringLiteral("gateway URL"));
    case Kind::NotConnected:
    case Kind::SocketClosed:
        return AppError::notReady();
    }
    Q_UNREACHABLE();
    return AppError::notReady();
}

AppError GatewayError::mapToAppError(std::exception_ptr error, const QString &site, const NonFatalReporter &report)
{
    // Rethrowing is how the type behind the pointer is recovered. A null pointer throws nothing
    // and continues to the report below.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const AppError &appError) {
        // An AppError of another kind leaves this handler without returning, so it too is reported
        // and wrapped as `unexpected`.
        if (appError.kind() == AppError::Kind::Cancelled)
            return AppError::cancelled();
    } catch (const GatewayError &gatewayError) {
        return gatewayError.toAppError();
    } catch (const GatewayTransportError &transportError) {
        return AppError::network(transportError.description());
    } catch (...) {
    }
    // An empty reporter skips the report; the caller still gets its error.
    if (report)
        report(error, site);
    return AppError::unexpected(error);
}
