#pragma once

#include "core/AppError.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

// What can go wrong on the gateway link itself. Only `errorDescription()` is meaningful;
// callers never see these directly: `mapToAppError` turns whatever ended a wait into an AppError.
class GatewayError : public std::exception
{
public:
    // The client versions the gateway still accepts, as named by "auth_error".
    struct VersionWindow {
        std::optional<QString> minClientVersion;
        std::optional<QString> maxClientVersion;

        bool operator==(const VersionWindow &) const = default;
    };

    enum class Kind { AuthError, UnsupportedClientVersion, RequestFailed, BadUrl, NotConnected, SocketClosed };

    static GatewayError authError(const QString &reason) { return GatewayError(Kind::AuthError, reason, {}); }
    static GatewayError unsupportedClientVersion(const VersionWindow &window)
    {
        return GatewayError(Kind::UnsupportedClientVersion, {}, window);
    }
    static GatewayError requestFailed(const QString &message) { return GatewayError(Kind::RequestFailed, message, {}); }
    static GatewayError badUrl() { return GatewayError(Kind::BadUrl, {}, {}); }
    static GatewayError notConnected() { return GatewayError(Kind::NotConnected, {}, {}); }
    static GatewayError socketClosed() { return GatewayError(Kind::SocketClosed, {}, {}); }

    Kind kind() const { return m_kind; }
    // The reason of `authError`, the message of `requestFailed`.
    const QString &text() const { return m_text; }
    const VersionWindow &window() const { return m_window; }

    QString errorDescription() const;
    const char *what() const noexcept override { return m_what.constData(); }

    // Reports an error that has no AppError counterpart before it is wrapped as `unexpected`.
    using NonFatalReporter = std::function<void(std::exception_ptr error, const QString &site)>;

    // The one way a failed gateway wait becomes an AppError: cancellation, the gateway's own
    // errors and transport failures map to their cases; anything else is reported under `site`
    // and wrapped as `unexpected`.
    static AppError mapToAppError(std::exception_ptr error, const QString &site, const NonFatalReporter &report);

private:
    GatewayError(Kind kind, QString text, VersionWindow window);

    AppError toAppError() const;

    Kind m_kind;
    QString m_text;
    VersionWindow m_window;
    QByteArray m_what;
};
