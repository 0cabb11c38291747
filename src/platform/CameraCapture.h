#pragma once

#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QObject>
#include <QPointer>
#include <QVideoSink>

#include <functional>
#include <memory>

// The capture of the system's default camera into one video sink, for the QR scanner. Configuring
// either completes (camera and sink in the session, the camera started) or leaves nothing behind,
// so a later attempt starts clean; a camera that stops with an error is released the same way.
// Releasing turns the camera off. Main thread.
class CameraCapture : public QObject
{
    Q_OBJECT

public:
    using DeviceLookup = std::function<QCameraDevice()>;

    explicit CameraCapture(QObject *parent = nullptr);
    ~CameraCapture() override;

    // Sets the camera up to deliver into `sink` and starts it; true when configured (also when it
    // already was). Logs each step; a missing or unusable camera is logged as unavailable.
    bool configure(QVideoSink *sink);
    bool isConfigured() const { return m_camera != nullptr; }
    // Starts a configured camera that is not running.
    void startIfStopped();
    bool isRunning() const;
    // Stops and removes the camera; configure may run again afterwards.
    void release();

    // Where the default camera is looked up (the system's unless a test sets another).
    void setDeviceLookup(DeviceLookup lookup);

signals:
    // The system's list of cameras changed (one plugged in or out).
    void camerasChanged();
    // A configured camera stopped with an error and was released.
    void failed();

private:
    void start();
    void handleCameraError(QCamera::Error error, const QString &description);

    QMediaCaptureSession m_session;
    QMediaDevices m_devices;
    std::unique_ptr<QCamera> m_camera;
    DeviceLookup m_lookup;
};
