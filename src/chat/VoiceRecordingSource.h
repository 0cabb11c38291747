#pragma once

#include <QString>

#include <optional>

// Where the recording in progress was started: the microphone button of the input bar or a
// launch action. Its raw value is the "source" of the voice analytics events and of the send.
enum class VoiceRecordingSource {
    inputBar,
    launchAction,
};

// "input_bar" or "launch_action".
QString rawValue(VoiceRecordingSource source);
// The source spelled exactly `raw`; none for any other text.
std::optional<VoiceRecordingSource> voiceRecordingSource(const QString &raw);
