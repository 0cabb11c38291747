/*
 * Builds the Qt Multimedia classes for voice playback, microphone and camera and hands them out
 * through one constant table of functions. A caller fetches the table from the exported function
 * at the end, then creates each object through it. The three factories return bare `new` objects
 * that nothing here deletes.
 */
#include "media/QtMediaCamera.h"
#include "media/QtMediaMicrophone.h"
#include "media/QtMediaVoicePlayback.h"
#include "media/VideoFrameLuminance.h"

#include <QMediaDevices>
#include <QVideoSink>

// The module's one entry point, looked up by name.

namespace {

VoicePlayback *newVoicePlayback(const QString &path, VoicePlayback::Output output, VoicePlayback::Events events)
{
    return new QtMediaVoicePlayback(path, output, std::move(events));
}

MicrophoneInput *newMicrophoneInput(MediaEntries::LogFunction log)
{
    return new QtMediaMicrophone(log);
}

CameraInput *newCameraInput(CameraInput::Events events)
{
    return new QtMediaCamera(std::move(events));
}

QByteArray defaultCameraId()
{
    return QMediaDevices::defaultVideoInput().id();
}

QMetaObject::Connection watchFrames(QObject *sink, QObject *receiver, std::function<void(CameraFrame)> onFrame)
{
    auto *videoSink = qobject_cast<QVideoSink *>(sink);
    // A null sink, or one that is no QVideoSink, gives an empty connection, which tests false.
    if (!videoSink)
        return {};
    // A backend may deliver frames on its own thread; they reach `receiver` on its own.
    return QObject::connect(videoSink, &QVideoSink::videoFrameChanged, receiver,
                            [onFrame = std::move(onFrame)](const QVideoFrame &frame) {
                                // The frame is captured by value, so the receiver can convert it
                                // later, or skip the cost by never calling the function.
                                if (frame.isValid())
                                    onFrame([frame] { return luminanceOf(frame); });
                            });
}

const MediaEntries entries{newVoicePlayback, newMicrophoneInput, newCameraInput, defaultCameraId, watchFrames};

} // namespace

// C linkage keeps the symbol unmangled, so the lookup by name finds it.
extern "C" __attribute__((visibility("default"))) const MediaEntries *k9_media_entries()
{
    return &entries;
}
