#include "platform/QRFrameWorker.h"

#include <utility>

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

bool QRFrameWorker::offer(CameraFrame frame)
{
    if (!frame || !claim())
        return false;
    // The picture is made on the frame thread: converting a camera frame costs as much as reading it.
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(m_threadContext,
                              [this, frame = std::move(frame), generation] { decode(frame(), generation); });
    return true;
}

bool QRFrameWorker::offer(const QImage &frame)
{
    if (frame.isNull() || !claim())
        return false;
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(m_threadContext, [this, frame, generation] { decode(frame, generation); });
    return true;
}

void QRFrameWorker::decode(const QImage &image, quint64 generation)
{
    const std::optional<QString> payload = m_decoder->firstPayload(image);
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
