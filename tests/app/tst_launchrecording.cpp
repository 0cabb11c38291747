// A record link handed to the running application, with the chat shown, records from a real audio
// stack: a private PulseAudio server, started by this test on a socket of its own, whose only
// input is a sine source. Nothing of the machine's own audio is used.

#include "app/AppController.h"
#include "app/IncomingLinks.h"
#include "app/Kestrel9App.h"
#include "chat/LaunchActionStore.h"
#include "chat/NoNetworkAccessManagerFactory.h"
#include "platform/UserDefaults.h"

#include "AppHarness.h"
#include "AppWindow.h"
#include "FileModes.h"
#include "LogCapture.h"
#include "PrivatePulseAudio.h"
#include "QmlObjects.h"
#include "TelemetryReady.h"
#include "TestHome.h"

#include <QAudioDevice>
#include <QJsonObject>
#include <QMediaDevices>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

class TestLaunchRecording : public QObject
{
    Q_OBJECT

    TestHome home;
    PrivatePulseAudio audio;
    std::unique_ptr<AppHarness> h;
    std::unique_ptr<QQmlApplicationEngine> engine;

    QStringList eventNames() const { return h->analytics->names(); }

private slots:
    void initTestCase()
    {
        const QString runtime = home.path() + QStringLiteral("/runtime");
        QVERIFY(FileModes::makeFolder(runtime, 0700));
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        // Before QtMultimedia first looks for devices.
        QVERIFY2(audio.start(440), qPrintable(audio.failureReason()));
        QTRY_VERIFY_WITH_TIMEOUT(!QMediaDevices::audioInputs().isEmpty(), 10000);
    }

    void aRecordLinkStartsARecordingInTheShownChat()
    {
        h = std::make_unique<AppHarness>(QString());
        // Collection on, so the analytics reach the recording client.
        configureTelemetryNow(h->telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        QQuickWindow *window = openAppWindow(*h, engine);
        QVERIFY(window);
        h->shell->setPhase(ShellSession::SetupPhase::Ready);
        emit h->session->connectionStateChange(ConnectionState::connected());
        QTRY_VERIFY(shownItem(window, QStringLiteral("ChatView")));
        h->session->selectRoom(QStringLiteral("!room:example.test"));
        QTRY_VERIFY(shownItem(window, QStringLiteral("composerRow")));
        IncomingLinks &links = h->app->links();
        links.shellReady();
        h->analytics->events.clear();
        LogCapture log;

        // What a second launch, `kestrel9 kestrel9://record`, hands to this one.
        links.receiveArguments({QStringLiteral("kestrel9://record")});
        QTRY_VERIFY2_WITH_TIMEOUT(eventNames().contains(QStringLiteral("voice_recording_started")),
                                  qPrintable(log.startingWith(QStringLiteral("🎯")).join(u'\n')), 10000);
        const QStringList voiceEvents = eventNames().filter(QRegularExpression("^(action_button|voice_recording)_"));
        QCOMPARE(voiceEvents, (QStringList{"action_button_recording_triggered", "voice_recording_started"}));
        QCOMPARE(h->analytics->named("action_button_recording_triggered").first().properties.value("entry"),
                 QVariant(QStringLiteral("foreground_continue")));
        QCOMPARE(h->analytics->named("voice_recording_started").first().properties.value("source"),
                 QVariant(QStringLiteral("launch_action")));
        QVERIFY(!UserDefaults::standard().contains(QString::fromLatin1(LaunchActionStore::pendingKey)));

        // The recording bar takes the composer row's place while the tone comes in.
        QTRY_VERIFY(shownItem(window, QStringLiteral("recordingBar")));
        QVERIFY(!shownItem(window, QStringLiteral("composerRow")));
        QQuickItem *time = shownItem(window, QStringLiteral("recordingTime"));
        QVERIFY(time);
        QTRY_VERIFY_WITH_TIMEOUT(time->property("text").toString() >= QStringLiteral("0:01.00"), 20000);
        QVERIFY(!saveScreenshot(window, QStringLiteral("chat-recording")).isEmpty());

        QQuickItem *cancel = shownItem(window, QStringLiteral("cancelRecordingButton"));
        QVERIFY(cancel);
        QTest::mouseClick(window, Qt::LeftButton, {},
                          cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
        QTRY_VERIFY(shownItem(window, QStringLiteral("composerRow")));
        QVERIFY(!shownItem(window, QStringLiteral("recordingBar")));
        engine.reset();
        h.reset();
    }
};

QTEST_MAIN(TestLaunchRecording)
#include "tst_launchrecording.moc"
