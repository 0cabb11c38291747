#include "platform/CameraCapture.h"

#include "core/AppLog.h"
#include "core/LogWords.h"

CameraCapture::CameraCapture(QObject *parent)
    : QObject(parent)
    , m_lookup(&QMediaDevices::defaultVideoInput)
{
    connect(&m_devices, &QMediaDevices::videoInputsChanged, this, &CameraCapture::camerasChanged);
}

CameraCapture::~CameraCapture()
{
    release();
}

void CameraCapture::setDeviceLookup(DeviceLookup lookup)
{
    m_lookup = lookup ? std::move(lookup) : DeviceLookup(&QMediaDevices::defaultVideoInput);
}

bool CameraCapture::configure(QVideoSink *sink)
{
    if (m_camera) {
        AppLog::info(QStringLiteral("📷 QR config: skipping (already configured)"));
        return true;
    }
    const QCameraDevice device = m_lookup();
    auto camera = device.isNull() ? nullptr : std::make_unique<QCamera>(device);
    if (!camera || camera->error() != QCamera::NoError) {
        AppLog::info(QStringLiteral("📷 QR config: camera device unavailable; will retry on layout"));
        return false;
    }
    m_session.setCamera(camera.get());
    AppLog::info(QStringLiteral("📷 QR config: input added (device=%1)").arg(device.description()));
    if (!sink) {
        // Without an output the input leaves again, so the next attempt does not meet it.
        m_session.setCamera(nullptr);
        return false;
    }
    m_session.setVideoSink(sink);
    connect(camera.get(), &QCamera::errorOccurred, this, &CameraCapture::handleCameraError);
    m_camera = std::move(camera);
    AppLog::info(QStringLiteral("📷 QR config: success, starting session"));
    start();
    AppLog::info(QStringLiteral("📷 QR session: startRunning returned (isRunning=%1)").arg(word(isRunning())));
    return true;
}

void CameraCapture::startIfStopped()
{
    if (m_camera && !m_camera->isActive())
        start();
}

void CameraCapture::start()
{
    // The multimedia backend opens the device without blocking this thread.
    m_camera->start();
}

bool CameraCapture::isRunning() const
{
    return m_camera && m_camera->isActive();
}

void CameraCapture::release()
{
    if (!m_camera)
        return;
    m_camera->disconnect(this);
    m_camera->stop();
    m_session.setCamera(nullptr);
    m_session.setVideoSink(nullptr);
    m_camera.reset();
}

void CameraCapture::handleCameraError(QCamera::Error error, const QString &description)
{
    if (error == QCamera::NoError)
        return;
    AppLog::info(QStringLiteral("📷 QR session: camera failed (%1); released").arg(description));
    // Not inside the camera's own signal: releasing deletes it.
    QMetaObject::invokeMethod(this, [this] {
        release();
        emit failed();
    }, Qt::QueuedConnection);
}
