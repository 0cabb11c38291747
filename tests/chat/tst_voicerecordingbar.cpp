/*
 * Checks the recording dot's blinking and runs the QML recording bar against a real controller and
 * recorder fed by a fake sound source. Sound passes from the source through the recorder, and each
 * hand-made meter tick lets the bar's time and levels catch up. Clicks travel the other way, from
 * the bar's buttons to the controller. The bar test is one sequence on a single controller: record
 * and inspect, cancel, then start again and stop with nothing recorded.
 */
#include "chat/RecordingDot.h"
#include "chat/VoiceNoteRecorder.h"
#include "chat/VoiceRecordingController.h"
#include "chat/VoiceWaveformView.h"
#include "telemetry/TelemetryManager.h"

#include "AwaitTask.h"
#include "FakePcmSource.h"
#include "FileModes.h"
#include "QmlObjects.h"
#include "RecordingAnalytics.h"
#include "TestHome.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimeZone>
#include <QtTest>

#include <cmath>

class TestVoiceRecordingBar : public QObject
{
    Q_OBJECT

    TestHome home;

private slots:
    void initTestCase()
    {
        // The runtime folder lies inside the test home and is open to its owner only, as the XDG
        // rules for this variable demand. It is set before a recorder is made.
        const QString runtime = home.path() + QStringLiteral("/runtime");
        QVERIFY(FileModes::makeFolder(runtime, 0700));
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    }

    void theDotBlinksWithTheClocksHalfSeconds_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<double>("opacity");
        const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
        QTest::newRow("the epoch") << epoch << 1.0;
        QTest::newRow("end of the first half-second") << epoch.addMSecs(499) << 1.0;
        // Each second has a bright first half and a dim second half: 499 ms is still 1.0, 500 ms
        // already 0.2.
        QTest::newRow("second half-second") << epoch.addMSecs(500) << 0.2;
        QTest::newRow("one second") << epoch.addSecs(1) << 1.0;
        QTest::newRow("a day and a half-second") << epoch.addDays(1).addMSecs(750) << 0.2;
        // One millisecond before the epoch is 999 ms into the previous second, hence dim. A
        // remainder that keeps the minus sign would give -1 and could land in the wrong half.
        QTest::newRow("before the epoch") << epoch.addMSecs(-1) << 0.2;
        // toTimeZone() changes the wall clock but not the instant, so the phase must not change
        // either.
        QTest::newRow("in another zone, same instant")
            << epoch.addSecs(3600).toTimeZone(QTimeZone(3600)) << 1.0;
    }

    void theDotBlinksWithTheClocksHalfSeconds()
    {
        QFETCH(QDateTime, time);
        QFETCH(double, opacity);
        QCOMPARE(RecordingDot::opacityAt(time), opacity);
    }

    void theBarShowsTheRecordingAndForwardsItsButtons()
    {
        auto analytics = std::make_shared<RecordingAnalytics>();
        TelemetryManager telemetry(analytics, nullptr);
        auto pcm = std::make_unique<FakePcmSource>();
        // Taken before the move below, since the test still has to feed sound after giving up
        // ownership. It is usable only while the controller and its recorder live.
        FakePcmSource *source = pcm.get();
        VoiceNoteRecorder::Options recorderOptions;
        // An hour keeps the recorder's own timer from ticking during the test, so levels advance
        // only through meterTick().
        recorderOptions.meterInterval = std::chrono::hours(1);
        VoiceRecordingController::Options options;
        // A plain pointer, so telemetry is declared before the controller and outlives it.
        options.telemetry = &telemetry;
        options.buttonPause = std::chrono::milliseconds(0);
        VoiceRecordingController controller(std::make_unique<VoiceNoteRecorder>(std::move(pcm), recorderOptions), options);
        VoiceNoteRecorder &recorder = *controller.recorder();

        // Engine, component and window come after the controller and are destroyed first, so the
        // QML never refers to a controller that is gone.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\n"
                          "import Kestrel9.Chat\n"
                          "Window {\n"
                          "    id: root\n"
                          "    required property VoiceRecordingController controller\n"
                          "    width: 420; height: 64; color: \"#0F0F0F\"\n"
                          "    VoiceRecordingBar {\n"
                          "        objectName: \"bar\"\n"
                          "        anchors.left: parent.left; anchors.right: parent.right\n"
                          "        anchors.verticalCenter: parent.verticalCenter\n"
                          "        controller: root.controller\n"
                          "    }\n"
                          "}\n",
                          QUrl(QStringLiteral("qrc:/test/Bar.qml")));
        // The controller is a required property and must be supplied while the object is being
        // created; setting it afterwards would be too late and creation would fail.
        std::unique_ptr<QObject> root(
            component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&controller)}}));
        QVERIFY2(root, qPrintable(component.errorString()));
        QQuickWindow *window = showWindow(root.get());
        QVERIFY(window);
        QQuickItem *bar = findItem(window->contentItem(), QStringLiteral("bar"));
        QVERIFY(bar);

        awaitTask(controller.startRecording(VoiceRecordingSource::inputBar));
        auto *time = findItem(bar, QStringLiteral("recordingTime"));
        QVERIFY(time);
        QCOMPARE(time->property("text").toString(), QStringLiteral("0:00.00"));

        // Speech-like levels: louder and quieter stretches, 50 ms each.
        for (int i = 0; i < 30; ++i) {
            // Runs from -52 at i = 0 to about -8.2 at i = 5, then falls and rises again.
            const double power = -52 + 44 * std::abs(std::sin(i / 3.0));
            source->feed(source->sine(0.05, power));
            recorder.meterTick();
        }
        // 30 pieces of 0.05 s make 1.50 s. The time follows the sound fed in, as the loop itself
        // does not take that long.
        QCOMPARE(time->property("text").toString(), QStringLiteral("0:01.50"));
        auto *levels = qobject_cast<VoiceWaveformView *>(findItem(bar, QStringLiteral("recordingLevels")));
        QVERIFY(levels);
        // The row already has its full 48 levels after only 30 ticks.
        QCOMPARE(levels->samples().size(), 48);
        // Narrowed to float because QCOMPARE needs the same type on both sides.
        QCOMPARE(float(levels->samples().first()), recorder.liveWaveform().first());
        QCOMPARE(levels->height(), 32.0);
        QVERIFY(levels->width() > 150);
        auto *dot = findItem(bar, QStringLiteral("recordingDot"));
        QVERIFY(dot);
        // The phase depends on the real time of the check, so either value is right, but nothing
        // in between.
        QVERIFY(dot->opacity() == 1.0 || dot->opacity() == 0.2);
        // 4 + the pill (12 + 32 + 12) + 4
        QCOMPARE(bar->height(), 64.0);
        QCOMPARE(findItem(bar, QStringLiteral("recordingPill"))->height(), 56.0);

        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        const QString screenshots = qEnvironmentVariable("K9_SCREENSHOT_DIR");
        // With the variable set, the picture goes to that folder, created if needed; otherwise
        // saveArtefact() chooses the place.
        if (!screenshots.isEmpty())
            QVERIFY(QDir().mkpath(screenshots) && image.save(QDir(screenshots).filePath("voice-recording-bar.png")));
        else
            QVERIFY(!saveArtefact(image, QStringLiteral("voice-recording-bar.png")).isEmpty());

        // Cancel forwards to the controller.
        auto *cancel = findItem(bar, QStringLiteral("cancelRecordingButton"));
        QVERIFY(cancel);
        // (18, 18) is a point inside the button, mapped to the window coordinates that
        // mouseClick() expects.
        QTest::mouseClick(window, Qt::LeftButton, {}, cancel->mapToScene(QPointF(18, 18)).toPoint());
        // Cancelling may finish after the click returns, so this keeps the event loop running
        // until the recorder has stopped.
        QTRY_VERIFY(!recorder.isRecording());
        // A cancelled recording must not be counted as finished.
        QCOMPARE(analytics->named("voice_recording_finished").size(), 0);

        // Stop forwards too; nothing was recorded this time, so the error line is asked for.
        awaitTask(controller.startRecording(VoiceRecordingSource::inputBar));
        // Attached after the second start, so the single signal awaited below belongs to the stop.
        QSignalSpy banner(&controller, &VoiceRecordingController::bannerErrorRequested);
        auto *stop = findItem(bar, QStringLiteral("stopRecordingButton"));
        QVERIFY(stop);
        QTest::mouseClick(window, Qt::LeftButton, {}, stop->mapToScene(QPointF(18, 18)).toPoint());
        QTRY_COMPARE(banner.size(), 1);
        QCOMPARE(banner.first().first().toString(), VoiceRecordingController::recordingFailedText);
        QVERIFY(!recorder.isRecording());
    }
};

// The Q_OBJECT class is declared in this .cpp, so its moc output has to be included below, after
// the class.
QTEST_MAIN(TestVoiceRecordingBar)
#include "tst_voicerecordingbar.moc"
