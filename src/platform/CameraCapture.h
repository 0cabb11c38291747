#pragma once

#include "platform/CameraInput.h"

#include <QObject>

#include <functional>
#include <memory>

// The capture of the system's default camera into one video sink, for the QR scanner, by the media
// module (MediaModule), opened with the first capture. Configuring either completes (camera and sink
// in the session, the camera started) or leaves nothing behind, so a later attempt starts clean; a
// camera that stops with an error is released the same way. Releasing turns the camera off. Without
// the module there is no camera (said in the log). Main thread.
class CameraCapture : public QObject
{
    Q_OBJECT

public:
    // The id of the camera to use; empty when there is none.
    using DeviceLookup = std::function<QByteArray()>;

    explicit CameraCapture(QObject *parent = nullptr);
    ~CameraCapture() override;

    // Sets the camera up to deliver into `sink` (a QVideoSink) and starts it; true when configured
    // (also when it already was). Logs each step; a missing or unusable camera is logged as
    // unavailable.
    bool configure(QObject *sink);
    bool isConfigured() const { return m_input && m_input->isOpen(); }
    // Starts a configured camera that is not running.
    void startIfStopped();
    bool isRunning() const { return m_input && m_input->isActive(); }
    // Stops and removes the camera; configure may run again afterwards.
    void release();

    // Where the default camera is looked up (the system's unless a test sets another).
    void setDeviceLookup(DeviceLookup lookup);

    // The id of the system's default camera; empty when there is none or the module cannot be opened.
    static QByteArray defaultCameraId();

signals:
    // The system's list of cameras changed (one plugged in or out).
    void camerasChanged();
    // A configured camera stopped with an error and was released.
    void failed();

private:
    void handleCameraError(const QString &description);

    // Null when the media module cannot be opened.
    std::unique_ptr<CameraInput> m_input;
    DeviceLookup m_lookup;
};
