#pragma once

#include "platform/CameraInput.h"
#include "platform/QRFrameDecoder.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <memory>

// Looks for QR codes in video frames on its own thread, "kestrel9Mac.QRFrames", one frame at a
// time: a frame offered while an earlier one is still being decoded is dropped, never queued, so
// decoding falls behind the camera by at most one frame and the GUI thread never waits for it.
// Results come back on the thread that owns the worker. Offer frames from that thread.
class QRFrameWorker : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *threadName = "kestrel9Mac.QRFrames";

    explicit QRFrameWorker(std::shared_ptr<QRFrameDecoder> decoder, QObject *parent = nullptr);
    // Stops the thread, waiting for a decode under way.
    ~QRFrameWorker() override;

    // Starts the thread; frames are taken from then on.
    void start();
    // Stops taking frames and ends the thread, waiting for a decode under way (one frame's work).
    // A result of that decode is not reported.
    void stop();
    bool isRunning() const { return m_running; }

    // Hands `frame` to the thread; false when it was dropped (stopped, or still busy with an
    // earlier frame).
    bool offer(CameraFrame frame);
    bool offer(const QImage &frame);

    // Frames whose decode was reported back, and frames dropped, since the worker was made.
    int framesDecoded() const { return m_decoded; }
    int framesDropped() const { return m_dropped; }

signals:
    // The first QR text of a decoded frame.
    void payloadFound(const QString &payload);
    // After each handed-over frame's decode, with or without a payload.
    void frameDecoded();

private:
    // Runs on the frame thread.
    void decode(const QImage &image, quint64 generation);
    bool claim();

    std::shared_ptr<QRFrameDecoder> m_decoder;
    QThread m_thread;
    QPointer<QObject> m_threadContext;
    std::atomic<bool> m_busy = false;
    bool m_running = false;
    // Tells the results of an earlier run from the current run's.
    quint64 m_generation = 0;
    int m_decoded = 0;
    int m_dropped = 0;
};
