#pragma once

#include "protocol/InnerBody.h"

#include <QString>

#include <optional>

enum class SenderRole { App, Plugin, Unknown }; // this client, an agent's plug-in, a role this client does not know

QString rawValue(SenderRole role);
std::optional<SenderRole> senderRoleFromRawValue(const QString &raw);

// Who sent an agent-conversation message.
struct SenderInfo {
    SenderRole role = SenderRole::Unknown;
    QString deviceId;   // for this client's own messages: currentDeviceId()
    QString deviceName; // may be empty
    std::optional<QString> appVersion = std::nullopt;
    std::optional<QString> bundleId = std::nullopt;

    bool operator==(const SenderInfo &) const = default;
};

// One message of an agent conversation as the room model holds it between building and applying it.
// Lives in memory only. Whoever builds one keeps `t` equal to `body.type()`.
struct InnerMessage {
    InnerMessageType t;
    QString id;
    std::optional<SenderInfo> from;
    InnerBody body;
    qint64 ts; // milliseconds since the Unix epoch

    bool operator==(const InnerMessage &) const = default;
};

// The install's device id, with which the client marks its own messages: the text stored under
// "kestrel9.device-id", or a new upper-case UUID stored there when none (or the empty text) is.
// Read from the user defaults at every call.
QString currentDeviceId();
