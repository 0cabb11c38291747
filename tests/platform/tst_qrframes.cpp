/*
 * Checks the path of a camera frame to a QR text, and what happens when there is no camera to use.
 * A frame goes from a video sink through the media module's watch to QRFrameWorker::offer(), which
 * takes or refuses it at once; a taken frame is decoded on the worker's own thread and its text
 * comes back through payloadFound. ObservedDecoder wraps the real decoder so that a test can see
 * that thread and hold it inside a frame. The decoder module has to be still unloaded when the
 * first test starts, so the order of the tests matters.
 */
#include "platform/CameraCapture.h"
#include "platform/DeviceCameraAccess.h"
#include "platform/MediaModule.h"
#include "platform/QRDecoderModule.h"
#include "platform/QRFrameWorker.h"

#include "LogCapture.h"
#include "MappedLibraries.h"
#include "QRCodeImage.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QVideoSink>
#include <QtTest>

#include <unistd.h>

namespace {

const QString pairingLink = QStringLiteral("kestrel9://pair?code=123456");

// A decoder that notes the thread it runs on and, while `gate` is closed, blocks in every frame.
class ObservedDecoder : public QRFrameDecoder
{
public:
    // Runs on the worker's thread. `started` is released before the wait on `gate`, so a test that
    // has acquired `started` knows that the frame is inside the decoder and not just accepted.
    std::optional<QString> firstPayload(const QImage &frame) override
    {
        // The test reads this only after framesDecoded() has counted the frame, when this call is
        // over.
        threadName = QThread::currentThread()->objectName();
        started.release();
        if (blocking)
            gate.acquire();
        return inner->firstPayload(frame);
    }

    // The real decoder does the reading, so the tests get true payloads.
    const std::shared_ptr<QRFrameDecoder> inner = QRDecoderModule::createDecoder();
    QString threadName;
    // Atomic because the test's thread sets it while the worker's thread reads it.
    std::atomic<bool> blocking = false;
    QSemaphore started;
    QSemaphore gate;
};

} // namespace

// QR detection on video frames, off the GUI thread with late frames dropped; camera access as the
// device node grants it; the camera capture when there is no camera.
class TestQRFrames : public QObject
{
    Q_OBJECT

    TestHome home;

private slots:
    // Runs first: nothing before it has asked for a decoder.
    void theDecoderModuleOpensWithTheFirstDecoder()
    {
        const QStringList decoderLibraries{QStringLiteral("k9_qrdecoder"), QStringLiteral("libZXing")};
        // Neither library may be mapped into this process yet; if one were, the check after
        // createDecoder() would prove nothing.
        QCOMPARE(mappedLibraries(QStringLiteral("self"), decoderLibraries), QStringList());

        const std::shared_ptr<QRFrameDecoder> decoder = QRDecoderModule::createDecoder();
        QVERIFY(decoder);
        QCOMPARE(mappedLibraries(QStringLiteral("self"), decoderLibraries).size(), 2);
        QCOMPARE(decoder->firstPayload(qrCodeImage(pairingLink)), std::optional(pairingLink));
    }

    void decoderReadsTheFirstQRText_data()
    {
        QTest::addColumn<QImage>("frame");
        QTest::addColumn<QString>("expected");

        QTest::newRow("pairing link") << qrCodeImage(pairingLink) << pairingLink;
        QTest::newRow("six digits") << qrCodeImage(QStringLiteral("123456")) << QStringLiteral("123456");
        // The text has characters of one, two and four UTF-8 bytes, so reading the bytes as
        // Latin-1 would give a different string.
        QTest::newRow("UTF-8 text in colour") << qrCodeImage(QStringLiteral("Grüße 📷")).convertToFormat(QImage::Format_RGB32)
                                              << QStringLiteral("Grüße 📷");
        QImage blank(300, 300, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QTest::newRow("no code") << blank << QString();
        // A null image has no pixels at all and must give no payload, just as the blank one does.
        QTest::newRow("no picture") << QImage() << QString();
    }
    void decoderReadsTheFirstQRText()
    {
        QFETCH(QImage, frame);
        QFETCH(QString, expected);
        const std::shared_ptr<QRFrameDecoder> decoder = QRDecoderModule::createDecoder();
        QVERIFY(decoder);
        QCOMPARE(decoder->firstPayload(frame).value_or(QString()), expected);
    }

    void twoCodesInOneFrameGiveOneText()
    {
        const QImage frame = qrCodesSideBySide(QStringLiteral("AAAAAA"), QStringLiteral("BBBBBB"));
        const std::shared_ptr<QRFrameDecoder> decoder = QRDecoderModule::createDecoder();
        QVERIFY(decoder);
        const std::optional<QString> payload = decoder->firstPayload(frame);
        QVERIFY(payload);
        // Which code is read first is left open; what counts is one whole text and not a mix of
        // both.
        QVERIFY2(*payload == QStringLiteral("AAAAAA") || *payload == QStringLiteral("BBBBBB"), qPrintable(*payload));
    }

    void videoFramesAreDecodedOnTheFrameThread_data()
    {
        QTest::addColumn<QVideoFrameFormat::PixelFormat>("format");
        // One RGB layout and two YUV ones: NV12 keeps the brightness in a plane of its own, YUYV
        // interleaves it with the colour.
        QTest::newRow("BGRA") << QVideoFrameFormat::Format_BGRA8888;
        QTest::newRow("NV12") << QVideoFrameFormat::Format_NV12;
        QTest::newRow("YUYV") << QVideoFrameFormat::Format_YUYV;
    }
    void videoFramesAreDecodedOnTheFrameThread()
    {
        QFETCH(QVideoFrameFormat::PixelFormat, format);
        auto decoder = std::make_shared<ObservedDecoder>();
        QRFrameWorker worker(decoder);
        QSignalSpy found(&worker, &QRFrameWorker::payloadFound);
        worker.start();
        // As the camera view hands them over: through the media module's watch of a video sink.
        const MediaEntries *media = MediaModule::entries();
        QVERIFY(media);
        QVideoSink sink;
        int offered = 0;
        // offer() answers whether the frame was taken, so the sum counts the accepted frames.
        media->watchFrames(&sink, &worker, [&](CameraFrame frame) { offered += worker.offer(std::move(frame)); });
        const QVideoFrame frame = videoFrameOf(qrCodeImage(pairingLink), format);
        QVERIFY(frame.isValid());
        sink.setVideoFrame(frame);
        // Compared without waiting: the watch has already run within setVideoFrame(), while the
        // decoding goes on elsewhere.
        QCOMPARE(offered, 1);
        QVERIFY(waitUntil([&] { return worker.framesDecoded() == 1; }));
        // No further wait here: once the frame is counted as decoded, its payload must have been
        // announced.
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.constFirst().constFirst().toString(), pairingLink);
        QCOMPARE(decoder->threadName, QStringLiteral("kestrel9Mac.QRFrames"));
    }

    void framesOfferedWhileBusyAreDroppedAndTheGuiThreadGoesOn()
    {
        auto decoder = std::make_shared<ObservedDecoder>();
        // Set before start(), so that the very first frame blocks.
        decoder->blocking = true;
        QRFrameWorker worker(decoder);
        QSignalSpy found(&worker, &QRFrameWorker::payloadFound);
        worker.start();
        const QImage frame = qrCodeImage(pairingLink);

        QVERIFY(worker.offer(frame));
        // Waits up to 5000 ms for the worker to be inside firstPayload(); only then is it certain
        // to be busy for the offers below.
        QVERIFY(decoder->started.tryAcquire(1, 5000));
        // The decoder is stuck in the first frame; the GUI thread still runs its events and every
        // further frame is turned away at once instead of queuing behind it.
        bool timerRan = false;
        QTimer::singleShot(0, this, [&] { timerRan = true; });
        QVERIFY(waitUntil([&] { return timerRan; }));
        for (int i = 0; i < 5; ++i)
            QVERIFY(!worker.offer(frame));
        // Five refusals make five dropped frames; the accepted one is not among them.
        QCOMPARE(worker.framesDropped(), 5);

        // Cleared before the gate opens, so the next frame does not block. One release frees the
        // one frame that waits.
        decoder->blocking = false;
        decoder->gate.release();
        QVERIFY(waitUntil([&] { return worker.framesDecoded() == 1; }));
        QCOMPARE(found.size(), 1);
        // Free again: the next frame is taken.
        QVERIFY(worker.offer(frame));
        QVERIFY(waitUntil([&] { return worker.framesDecoded() == 2; }));
        QCOMPARE(worker.framesDropped(), 5);
    }

    void stoppedWorkerTakesNoFrames()
    {
        QRFrameWorker worker(QRDecoderModule::createDecoder());
        const QImage frame = qrCodeImage(pairingLink);
        QVERIFY(!worker.offer(frame));
        worker.start();
        QVERIFY(worker.offer(frame));
        // Comes right after an accepted offer, so that frame may still be on its way through the
        // decoder.
        worker.stop();
        QVERIFY(!worker.isRunning());
        QVERIFY(!worker.offer(frame));
        // The decode under way when it stopped is not reported.
        QSignalSpy found(&worker, &QRFrameWorker::payloadFound);
        // Runs the events still pending, so that a result queued to this thread before the stop
        // would show up in the spy.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QVERIFY(found.isEmpty());
        // And it starts again.
        worker.start();
        QVERIFY(worker.offer(frame));
        QVERIFY(found.wait(5000));
    }

    void deviceNodeDecidesAccess()
    {
        // A missing node is no refusal; Denied is for a node that exists but may not be opened.
        QCOMPARE(DeviceCameraAccess::statusOfDeviceNode(home.path() + QStringLiteral("/no-such-video0")),
                 CameraAccess::Status::Authorized);
        // An ordinary file plays the device node, as these cases differ only in its permissions.
        const QString node = home.path() + QStringLiteral("/video0");
        QFile file(node);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(DeviceCameraAccess::statusOfDeviceNode(node), CameraAccess::Status::Authorized);

        if (::geteuid() == 0)
            QSKIP("root opens a node whatever its permissions");
        // No permission bits at all, so even the owner cannot open it.
        QVERIFY(file.setPermissions(QFileDevice::Permissions()));
        QCOMPARE(DeviceCameraAccess::statusOfDeviceNode(node), CameraAccess::Status::Denied);
    }

    void noCameraLeavesTheCaptureUnconfigured()
    {
        LogCapture log;
        CameraCapture capture;
        // An empty device name stands for no camera, whatever hardware the test machine has.
        capture.setDeviceLookup([] { return QByteArray(); });
        QVideoSink sink;
        QVERIFY(!capture.configure(&sink));
        QVERIFY(!capture.isConfigured());
        QVERIFY(!capture.isRunning());
        QVERIFY(!capture.configure(&sink));
        // One message for each of the two failed configure() calls, and none from the queries
        // between them.
        QCOMPARE(log.messages(),
                 QStringList(2, QStringLiteral("📷 QR config: camera device unavailable; will retry on layout")));
        // Both must cope with a capture that never got a camera and leave it unconfigured.
        capture.startIfStopped();
        capture.release();
        QVERIFY(!capture.isConfigured());
    }
};

QTEST_MAIN(TestQRFrames)
#include "tst_qrframes.moc"
