#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One answer of the plug-in about an add-device pairing, as read from a control-room message:
// the result of "device.pair_start" or "device.pair_cancel", or a "kestrel9.pair_status". Every
// field is bounded, and a field of the wrong type or empty is absent, so a malformed answer
// degrades field by field and never stops its handling.
struct DevicePairingPayload {
    enum class Kind { StartResult, CancelResult, Status };

    Kind kind = Kind::Status;
    std::optional<QString> pairId; // at most 64 characters
    std::optional<QString> code;   // exactly six digits; results only
    std::optional<QString> state;  // at most 32 characters; statuses only
    std::optional<QString> error;  // at most 255 characters

    bool operator==(const DevicePairingPayload &) const = default;

    // The payload of a control-room message content; none for any other message.
    static std::optional<DevicePairingPayload> parse(const QJsonObject &content);
    // `value` as text cut to `maxLength` user-perceived characters; none when it is not a string
    // or is empty.
    static std::optional<QString> clippedString(const QJsonValue &value, int maxLength);
};
