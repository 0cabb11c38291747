#include "onboarding/QRCameraModel.h"

#include "platform/QRDecoderModule.h"

#include "LogCapture.h"
#include "ManualClock.h"
#include "QRCodeImage.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>
#include <QVideoSink>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString linkA = QStringLiteral("kestrel9://pair?code=123456");
const QString linkB = QStringLiteral("kestrel9://pair?code=654321");
const QString unavailable = QStringLiteral("📷 QR config: camera device unavailable; will retry on layout");

// Holds every frame until the test lets it through.
class GatedDecoder : public QRFrameDecoder
{
public:
    std::optional<QString> firstPayload(const QImage &frame) override
    {
        started.release();
        gate.acquire();
        return inner->firstPayload(frame);
    }

    const std::shared_ptr<QRFrameDecoder> inner = QRDecoderModule::createDecoder();
    QSemaphore started;
    QSemaphore gate;
};

} // namespace

// The camera view's model over a video sink the test fills with frames (no camera is ever looked
// up) and a clock the test moves: what reaches `codeScanned`, and when.
class TestQRCameraModel : public QObject
{
    Q_OBJECT

    TestHome home;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<QVideoSink> sink;
    std::unique_ptr<QRCameraModel> model;
    QStringList reported;

    // Shows `image` to the model as the camera's next frame and waits until it is decoded.
    bool show(const QImage &image)
    {
        const int before = model->frameWorker().framesDecoded();
        sink->setVideoFrame(videoFrameOf(image));
        return waitUntil([&] { return model->frameWorker().framesDecoded() == before + 1; });
    }

    // Moves the clock on once every report has started its window; the windows that end by then
    // are over before the next frame's result arrives.
    void advance(ManualClock::duration step)
    {
        QVERIFY(waitUntil([&] { return clock->asked().size() == reported.size(); }));
        clock->advance(step);
    }

private slots:
    void init()
    {
        clock = std::make_unique<ManualClock>();
        sink = std::make_unique<QVideoSink>();
        model = std::make_unique<QRCameraModel>();
        model->setDeviceLookup([] { return QByteArray(); });
        model->setClock(clock->clock());
        model->setVideoSink(sink.get());
        reported.clear();
        connect(model.get(), &QRCameraModel::codeScanned, this, [this](const QString &payload) { reported.append(payload); });
    }

    void cleanup()
    {
        model.reset();
        sink.reset();
        clock.reset();
    }

    void heldCodeIsReportedAtOnceThenEveryTwoSeconds()
    {
        model->setActive(true);
        const QImage frame = qrCodeImage(linkA);
        QVERIFY(show(frame));
        QCOMPARE(reported, QStringList{linkA});
        for (int second = 1; second <= 4; ++second) {
            advance(1s);
            QVERIFY(show(frame));
            QCOMPARE(reported.size(), 1 + second / 2);
        }
        QCOMPARE(reported, QStringList(3, linkA));
    }

    void aDifferentCodeIsReportedAtOnce()
    {
        model->setActive(true);
        QVERIFY(show(qrCodeImage(linkA)));
        advance(1s);
        QVERIFY(show(qrCodeImage(linkB)));
        QVERIFY(show(qrCodeImage(linkA)));
        QCOMPARE(reported, (QStringList{linkA, linkB, linkA}));
    }

    void twoCodesInOneFrameReportOnlyOne()
    {
        model->setActive(true);
        QVERIFY(show(qrCodesSideBySide(linkA, linkB)));
        QCOMPARE(reported.size(), 1);
        QVERIFY(reported.constFirst() == linkA || reported.constFirst() == linkB);
    }

    void framesWithoutACodeReportNothing()
    {
        model->setActive(true);
        QImage blank(320, 240, QImage::Format_RGB32);
        blank.fill(Qt::darkGray);
        QVERIFY(show(blank));
        QVERIFY(reported.isEmpty());
    }

    void slowDecodingDropsFramesAndKeepsTheGuiThreadGoing()
    {
        auto decoder = std::make_shared<GatedDecoder>();
        model->setDecoder(decoder);
        model->setActive(true);
        sink->setVideoFrame(videoFrameOf(qrCodeImage(linkA)));
        QVERIFY(decoder->started.tryAcquire(1, 5000));
        bool timerRan = false;
        QTimer::singleShot(0, this, [&] { timerRan = true; });
        QVERIFY(waitUntil([&] { return timerRan; }));
        for (int i = 0; i < 4; ++i)
            sink->setVideoFrame(videoFrameOf(qrCodeImage(linkB)));
        QCOMPARE(model->frameWorker().framesDropped(), 4);
        decoder->gate.release();
        QVERIFY(waitUntil([&] { return reported.size() == 1; }));
        QCOMPARE(reported, QStringList{linkA});
    }

    void withoutACameraTheViewWaitsForOne()
    {
        LogCapture log;
        model->setActive(true);
        QCOMPARE(log.messages(), QStringList{unavailable});
        // Only a layout with a size tries again.
        model->layout(0, 0);
        model->layout(400, 0);
        QCOMPARE(log.messages().size(), 1);
        model->layout(400, 300);
        QCOMPARE(log.messages(), QStringList(2, unavailable));
        QVERIFY(!model->capture().isConfigured());
        // A change in the system's list of cameras is a try as well.
        QVERIFY(QMetaObject::invokeMethod(const_cast<CameraCapture *>(&model->capture()), "camerasChanged"));
        QCOMPARE(log.messages(), QStringList(3, unavailable));
        // Frames given by other means are still read.
        QVERIFY(show(qrCodeImage(linkA)));
        QCOMPARE(reported, QStringList{linkA});
    }

    void hiddenViewStopsTheCameraAndTheFrameThread()
    {
        LogCapture log;
        model->setActive(true);
        QVERIFY(model->frameWorker().isRunning());
        model->setActive(false);
        QVERIFY(!model->frameWorker().isRunning());
        QVERIFY(!model->capture().isConfigured());
        const int dropped = model->frameWorker().framesDropped();
        sink->setVideoFrame(videoFrameOf(qrCodeImage(linkA)));
        QCOMPARE(model->frameWorker().framesDropped(), dropped + 1);
        QVERIFY(reported.isEmpty());
        // Hidden, it looks for no camera.
        model->layout(400, 300);
        QVERIFY(QMetaObject::invokeMethod(const_cast<CameraCapture *>(&model->capture()), "camerasChanged"));
        QCOMPARE(log.messages(), QStringList{unavailable});
        // Shown again, it reads at once, the earlier window forgotten.
        model->setActive(true);
        QVERIFY(show(qrCodeImage(linkA)));
        model->setActive(false);
        model->setActive(true);
        QVERIFY(show(qrCodeImage(linkA)));
        QCOMPARE(reported, QStringList(2, linkA));
    }

    void nothingIsLoggedOfWhatWasRead()
    {
        LogCapture log;
        model->setActive(true);
        QVERIFY(show(qrCodeImage(linkA)));
        for (const QString &line : log.messages())
            QVERIFY2(!line.contains(QLatin1String("123456")), qPrintable(line));
    }
};

QTEST_MAIN(TestQRCameraModel)
#include "tst_qrcameramodel.moc"
