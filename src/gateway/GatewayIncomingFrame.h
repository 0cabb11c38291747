#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// What the gateway can send, read forgivingly: wrong or missing fields take their defaults.
namespace GatewayIncoming {

struct AuthOk {
    QString userId;
    QString deviceId;
};

struct AuthError {
    QString reason; // "unknown" when absent
    // Only read when the reason is "unsupported_client_version".
    std::optional<QString> minClientVersion;
    std::optional<QString> maxClientVersion;

    bool isUnsupportedClientVersion() const { return reason == QLatin1String("unsupported_client_version"); }
};

struct Reauth {};

struct Response {
    std::optional<QString> id;
    qint64 status = 0;   // 0 when absent or not a whole number
    QByteArray body;     // "{}" when absent; empty when the body is not an object or array
};

struct Error {
    std::optional<QString> reason;
};

struct Sync {
    std::optional<QString> pos;
    std::optional<QString> toDevicePos;
    QJsonObject frame;   // the whole frame, handed on to the session
};

struct SyncReset {
    QString reason;      // "unknown" when absent
    QStringList cursors; // string elements only, in their order
};

struct UiPing {};

struct Unhandled {
    QString type;
};

using Frame = std::variant<AuthOk, AuthError, Reauth, Response, Error, Sync, SyncReset, UiPing, Unhandled>;

// A message that is not a frame the client can read. Says why, never what it held.
struct Unreadable {
    std::optional<QString> type; // the top-level "t", when it can still be found
    QString error;               // e.g. "too deeply nested document at offset 1040"
};

// What one incoming message turned out to be.
using Message = std::variant<Frame, Unreadable>;

} // namespace GatewayIncoming
