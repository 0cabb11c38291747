#pragma once

#include <QString>

#include <optional>

// A request from outside the chat view, arriving as a "kestrel9" link: start recording a voice note
// ("record") or open the composer ("compose"). Stored by its raw value while it waits.
enum class LaunchAction {
    StartVoiceRecording,
    OpenComposer,
};

namespace LaunchActions {

// "startVoiceRecording" or "openComposer".
QString rawValue(LaunchAction action);
// The action spelled exactly `raw`, or none.
std::optional<LaunchAction> fromRawValue(const QString &raw);

} // namespace LaunchActions
