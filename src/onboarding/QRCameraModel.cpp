#include "onboarding/QRCameraModel.h"

#include "core/AppLog.h"
#include "platform/MediaModule.h"
#include "platform/QRDecoderModule.h"

namespace {

// What the scanner decodes with when the decoder module cannot be opened: the preview still shows,
// and the code can still be typed.
class NoQRFrameDecoder : public QRFrameDecoder
{
public:
    std::optional<QString> firstPayload(const QImage &) override { return std::nullopt; }
};

std::shared_ptr<QRFrameDecoder> moduleDecoder()
{
    QString error;
    if (std::shared_ptr<QRFrameDecoder> decoder = QRDecoderModule::createDecoder(&error))
        return decoder;
    AppLog::info(QStringLiteral("📷 QR decoder unavailable: ") + error);
    return std::make_shared<NoQRFrameDecoder>();
}

} // namespace

QRCameraModel::QRCameraModel(QObject *parent)
    : QObject(parent)
{
    makeWorker(moduleDecoder());
    // A camera plugged in while the view waits for one is taken at once.
    connect(&m_capture, &CameraCapture::camerasChanged, this, [this] {
        if (m_active && !m_capture.isConfigured())
            configureIfNeeded();
    });
}

QRCameraModel::~QRCameraModel()
{
    m_capture.release();
    m_worker->stop();
}

void QRCameraModel::makeWorker(std::shared_ptr<QRFrameDecoder> decoder)
{
    if (m_worker)
        m_worker->stop();
    m_worker = std::make_unique<QRFrameWorker>(std::move(decoder));
    connect(m_worker.get(), &QRFrameWorker::payloadFound, this, &QRCameraModel::deliver);
    if (m_active)
        m_worker->start();
}

void QRCameraModel::setDecoder(std::shared_ptr<QRFrameDecoder> decoder)
{
    makeWorker(std::move(decoder));
}

void QRCameraModel::setVideoSink(QObject *sink)
{
    QObject *videoSink = sink && sink->inherits("QVideoSink") ? sink : nullptr;
    if (videoSink == m_sink)
        return;
    disconnect(m_frames);
    disconnect(m_sinkGone);
    m_sink = videoSink;
    if (m_sink) {
        // A backend may deliver frames on its own thread; they are offered here, on the owner's.
        if (const MediaEntries *media = MediaModule::entries())
            m_frames = media->watchFrames(m_sink, this, [this](CameraFrame frame) { m_worker->offer(std::move(frame)); });
        // The preview may go before this model does; the camera must not deliver into it then.
        m_sinkGone = connect(m_sink, &QObject::destroyed, this, [this] { m_capture.release(); });
    }
    emit videoSinkChanged();
    // The capture delivers into the sink it was configured with: a new one needs a new capture.
    if (m_active) {
        m_capture.release();
        configureIfNeeded();
    }
}

void QRCameraModel::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (m_active) {
        m_worker->start();
        configureIfNeeded();
    } else {
        m_capture.release();
        m_worker->stop();
        m_repeatWindow.reset();
    }
    emit activeChanged();
}

void QRCameraModel::layout(qreal width, qreal height)
{
    if (!m_active || width <= 0 || height <= 0)
        return;
    if (!m_capture.isConfigured()) {
        configureIfNeeded();
        return;
    }
    m_capture.startIfStopped();
}

void QRCameraModel::configureIfNeeded()
{
    if (!m_capture.isConfigured())
        m_capture.configure(m_sink);
}

void QRCameraModel::deliver(const QString &payload)
{
    if (m_active && m_repeatWindow.admit(payload))
        emit codeScanned(payload);
}
