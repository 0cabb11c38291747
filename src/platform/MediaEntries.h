#pragma once

#include "platform/CameraInput.h"
#include "platform/MicrophoneInput.h"
#include "platform/VoicePlayback.h"

#include <QMetaObject>

// What the media module offers, found through its one entry point "k9_media_entries". The objects
// it makes belong to the caller.
struct MediaEntries
{
    using LogFunction = void (*)(const QString &line);

    // Plays the audio file at `path`.
    VoicePlayback *(*newVoicePlayback)(const QString &path, VoicePlayback::Output output, VoicePlayback::Events events);
    // The system's default audio input; its failures go to `log`.
    MicrophoneInput *(*newMicrophoneInput)(LogFunction log);
    CameraInput *(*newCameraInput)(CameraInput::Events events);
    // The id of the system's default camera; empty when there is none.
    QByteArray (*defaultCameraId)();
    // Calls `onFrame` on `receiver`'s thread with every valid frame the video sink `sink` shows,
    // while both live.
    QMetaObject::Connection (*watchFrames)(QObject *sink, QObject *receiver, std::function<void(CameraFrame)> onFrame);
};
