#include "platform/QRFrameWorker.h"

#include <QVideoFrameFormat>

#include <utility>

namespace {

// The frame's brightness as an 8-bit grey picture, which is all QR detection reads. YUV frames give
// their Y plane as it is and packed RGB is converted on the CPU; only other formats go through
// QVideoFrame::toImage, which may set up a GPU context on this thread.
QImage luminanceOf(QVideoFrame frame)
{
    if (!frame.map(QVideoFrame::ReadOnly))
        return frame.toImage();
    const int width = frame.width();
    const int height = frame.height();
    QImage grey;
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_IMC1:
    case QVideoFrameFormat::Format_IMC2:
    case QVideoFrameFormat::Format_IMC3:
    case QVideoFrameFormat::Format_IMC4:
    case QVideoFrameFormat::Format_Y8:
        grey = QImage(frame.bits(0), width, height, frame.bytesPerLine(0), QImage::Format_Grayscale8).copy();
        break;
    case QVideoFrameFormat::Format_YUYV:
    case QVideoFrameFormat::Format_UYVY: {
        // Two bytes a pixel; Y is the first of them in YUYV and the second in UYVY.
        const int offset = frame.pixelFormat() == QVideoFrameFormat::Format_UYVY ? 1 : 0;
        grey = QImage(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y) {
            const uchar *in = frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0) + offset;
            uchar *out = grey.scanLine(y);
            for (int x = 0; x < width; ++x)
                out[x] = in[2 * x];
        }
        break;
    }
    default: {
        const QImage::Format format = QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat());
        if (format != QImage::Format_Invalid)
            grey = QImage(frame.bits(0), width, height, frame.bytesPerLine(0), format).convertToFormat(QImage::Format_Grayscale8);
        break;
    }
    }
    frame.unmap();
    return grey.isNull() ? frame.toImage() : grey;
}

} // namespace

QRFrameWorker::QRFrameWorker(std::shared_ptr<QRFrameDecoder> decoder, QObject *parent)
    : QObject(parent)
    , m_decoder(std::move(decoder))
{
    m_thread.setObjectName(QString::fromLatin1(threadName));
}

QRFrameWorker::~QRFrameWorker()
{
    stop();
}

void QRFrameWorker::start()
{
    if (m_running)
        return;
    ++m_generation;
    auto *context = new QObject;
    context->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, context, &QObject::deleteLater);
    m_threadContext = context;
    m_busy = false;
    m_running = true;
    m_thread.start();
}

void QRFrameWorker::stop()
{
    if (!m_running)
        return;
    m_running = false;
    ++m_generation;
    m_thread.quit();
    m_thread.wait();
    m_busy = false;
}

bool QRFrameWorker::claim()
{
    if (!m_running || m_busy.exchange(true)) {
        ++m_dropped;
        return false;
    }
    return true;
}

bool QRFrameWorker::offer(const QVideoFrame &frame)
{
    if (!frame.isValid() || !claim())
        return false;
    // The picture is made on the frame thread: converting a camera frame costs as much as reading it.
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(m_threadContext, [this, frame, generation] { decode({}, frame, generation); });
    return true;
}

bool QRFrameWorker::offer(const QImage &frame)
{
    if (frame.isNull() || !claim())
        return false;
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(m_threadContext, [this, frame, generation] { decode(frame, {}, generation); });
    return true;
}

void QRFrameWorker::decode(const QImage &image, const QVideoFrame &frame, quint64 generation)
{
    const std::optional<QString> payload = m_decoder->firstPayload(image.isNull() ? luminanceOf(frame) : image);
    // `this` outlives the thread (its destructor waits), and a queued call to a destroyed receiver
    // is dropped, so the result reaches a living worker or nobody.
    QMetaObject::invokeMethod(this, [this, payload, generation] {
        if (generation != m_generation)
            return;
        ++m_decoded;
        if (payload)
            emit payloadFound(*payload);
        emit frameDecoded();
    });
    m_busy = false;
}
