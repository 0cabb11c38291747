/*
 * Declares the Qt implementation of the camera interface, whose open state is simply whether it
 * holds a camera object.
 */
#pragma once

#include "platform/CameraInput.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QObject>

#include <memory>

// A camera in a QMediaCaptureSession, delivering into a QVideoSink.
class QtMediaCamera : public QObject, public CameraInput
{
    Q_OBJECT

public:
    explicit QtMediaCamera(Events events);
    ~QtMediaCamera() override;

    Opening open(const QByteArray &id, QObject *sink, QString *description) override;
    bool isOpen() const override { return m_camera != nullptr; }
    void start() override;
    bool isActive() const override;
    void release() override;

private:
    Events m_events;
    QMediaCaptureSession m_session;
    QMediaDevices m_devices;
    // Set only once open() has succeeded, and null again after release(); start() and isActive()
    // check it first.
    std::unique_ptr<QCamera> m_camera;
};
