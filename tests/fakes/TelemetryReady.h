#pragma once

#include "telemetry/TelemetryManager.h"

#include "WaitUntil.h"

#include <QJsonObject>

#include <optional>

// Configures `telemetry` as the application does and returns once it has read the install identity
// from the secret store (events recorded before that wait for it), so a test sees its events at once.
inline void configureTelemetryNow(TelemetryManager &telemetry, const std::optional<QJsonObject> &settings)
{
    telemetry.configureTelemetry(settings);
    if (!waitUntil([&telemetry] { return !telemetry.isIdentifyingInstall(); }, 30000))
        qFatal("configureTelemetryNow: the install identity was not read");
}
