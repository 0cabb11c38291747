/*
 * Opens one camera at a time and feeds its frames to a sink through the capture session. open()
 * releases the previous camera, finds the device by id and wires it up, but frames flow only after
 * start(). Changes in the list of cameras and errors of the open one are passed on as events.
 */
#include "media/QtMediaCamera.h"

#include <QCameraDevice>
#include <QVideoSink>

#include <utility>

QtMediaCamera::QtMediaCamera(Events events)
    : m_events(std::move(events))
{
    connect(&m_devices, &QMediaDevices::videoInputsChanged, this, [this] { m_events.camerasChanged(); });
}

QtMediaCamera::~QtMediaCamera()
{
    release();
}

CameraInput::Opening QtMediaCamera::open(const QByteArray &id, QObject *sink, QString *description)
{
    release();
    // Stays null when the id is empty or matches no current input, which ends as Unavailable.
    QCameraDevice device;
    if (!id.isEmpty()) {
        for (const QCameraDevice &input : QMediaDevices::videoInputs()) {
            if (input.id() == id)
                device = input;
        }
    }
    auto camera = device.isNull() ? nullptr : std::make_unique<QCamera>(device);
    if (!camera || camera->error() != QCamera::NoError)
        return Opening::Unavailable;
    *description = device.description();
    auto *videoSink = qobject_cast<QVideoSink *>(sink);
    if (!videoSink)
        return Opening::NoSink;
    m_session.setCamera(camera.get());
    m_session.setVideoSink(videoSink);
    connect(camera.get(), &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString &text) {
        if (error != QCamera::NoError)
            m_events.failed(text);
    });
    m_camera = std::move(camera);
    return Opening::Opened;
}

void QtMediaCamera::start()
{
    if (m_camera)
        m_camera->start();
}

bool QtMediaCamera::isActive() const
{
    return m_camera && m_camera->isActive();
}

void QtMediaCamera::release()
{
    if (!m_camera)
        return;
    // Disconnected first, so an error raised while stopping is not reported as a failure.
    m_camera->disconnect(this);
    m_camera->stop();
    // The session lets go of the camera before reset() destroys it.
    m_session.setCamera(nullptr);
    m_session.setVideoSink(nullptr);
    m_camera.reset();
}
