/*
 * Runs one camera input made by the media module: the constructor creates it and wires its events,
 * configure() opens the looked-up camera and starts it, and release() closes it. Whether the
 * camera is open or running is asked of the input, so no flags here can disagree with it. An error
 * comes in through handleCameraError(), which queues the release and then the failed() signal.
 */
#include "platform/CameraCapture.h"

#include "core/AppLog.h"
#include "core/LogWords.h"
#include "platform/MediaModule.h"

CameraCapture::CameraCapture(QObject *parent)
    : QObject(parent)
    , m_lookup(&CameraCapture::defaultCameraId)
{
    QString error;
    if (const MediaEntries *media = MediaModule::entries(&error)) {
        CameraInput::Events events;
        events.camerasChanged = [this] { emit camerasChanged(); };
        events.failed = [this](const QString &description) { handleCameraError(description); };
        m_input.reset(media->newCameraInput(std::move(events)));
    } else {
        AppLog::info(QStringLiteral("📷 camera unavailable: ") + error);
    }
}

CameraCapture::~CameraCapture()
{
    release();
}

QByteArray CameraCapture::defaultCameraId()
{
    const MediaEntries *media = MediaModule::entries();
    return media ? media->defaultCameraId() : QByteArray();
}

void CameraCapture::setDeviceLookup(DeviceLookup lookup)
{
    // An empty function restores the default lookup, because configure() calls m_lookup without
    // testing it and an empty std::function would throw.
    m_lookup = lookup ? std::move(lookup) : DeviceLookup(&CameraCapture::defaultCameraId);
}

bool CameraCapture::configure(QObject *sink)
{
    // The sink passed to a repeated call is ignored: the camera keeps the sink it was opened with
    // until release().
    if (isConfigured()) {
        AppLog::info(QStringLiteral("📷 QR config: skipping (already configured)"));
        return true;
    }
    QString description;
    // The lookup runs at each attempt, so a camera plugged in after a failure can be found by the
    // next one.
    const CameraInput::Opening opening = m_input ? m_input->open(m_lookup(), sink, &description)
                                                 : CameraInput::Opening::Unavailable;
    if (opening == CameraInput::Opening::Unavailable) {
        AppLog::info(QStringLiteral("📷 QR config: camera device unavailable; will retry on layout"));
        return false;
    }
    AppLog::info(QStringLiteral("📷 QR config: input added (device=%1)").arg(description));
    // Without an output the input leaves again, so the next attempt does not meet it.
    if (opening == CameraInput::Opening::NoSink)
        return false;
    AppLog::info(QStringLiteral("📷 QR config: success, starting session"));
    m_input->start();
    AppLog::info(QStringLiteral("📷 QR session: startRunning returned (isRunning=%1)").arg(word(isRunning())));
    return true;
}

void CameraCapture::startIfStopped()
{
    if (isConfigured() && !m_input->isActive())
        m_input->start();
}

void CameraCapture::release()
{
    if (m_input)
        m_input->release();
}

void CameraCapture::handleCameraError(const QString &description)
{
    AppLog::info(QStringLiteral("📷 QR session: camera failed (%1); released").arg(description));
    // Not inside the camera's own signal: releasing deletes it.
    QMetaObject::invokeMethod(this, [this] {
        // Release comes before the signal, so a receiver may call configure() at once without
        // meeting the failed camera as already configured.
        release();
        emit failed();
    }, Qt::QueuedConnection);
}
