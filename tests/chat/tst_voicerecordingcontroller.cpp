/*
 * Runs a VoiceRecordingController against a fake microphone and checks its signals, analytics
 * events, log lines and the message that ends up in the chat. init() gives each test a new chat
 * and controller, and cleanup() destroys them and requires that no recording is left on disk. Most
 * tests await the controller's tasks directly, while the ones that use the button entry points
 * poll until the work has happened. Audio has to be fed between start and finish, or the clip
 * counts as empty. Spies, log captures and event lists are often created or cleared in the middle
 * of a test, so that its checks cover one step only.
 */
#include "chat/VoiceRecordingController.h"
#include "chat/VoiceRecordingSource.h"
#include "rooms/RoomViewModel.h"
#include "store/ChatMessage.h"

#include "AwaitTask.h"
#include "LogCapture.h"
#include "VoiceRecordingRig.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString room = QStringLiteral("!room:example.org");

} // namespace

class TestVoiceRecordingController : public QObject, private VoiceRecordingRig
{
    Q_OBJECT

    std::unique_ptr<VoiceRecordingController> controller;

    // The reference points into the controller made by init(), so it is valid only until cleanup()
    // resets that controller.
    VoiceNoteRecorder &recorder() { return *controller->recorder(); }

    // Gives the properties of the event if exactly one with this name was recorded. With none or
    // several it returns a map holding just the count, such as {count: 2}, so the caller's
    // comparison fails without reading from an empty list.
    QVariantMap onlyEvent(const QString &name) const
    {
        const QList<RecordingAnalytics::Event> events = analytics->named(name);
        return events.size() == 1 ? events.first().properties : QVariantMap{{"count", events.size()}};
    }

    // The properties this test looks at, without the base properties every event carries.
    static QVariantMap only(const QVariantMap &properties, const QStringList &keys)
    {
        QVariantMap picked;
        // A missing key is left out rather than inserted as an empty value, so a comparison with a
        // map that expects the key fails.
        for (const QString &key : keys)
            if (properties.contains(key))
                picked.insert(key, properties.value(key));
        return picked;
    }

    // Starts an input bar recording and feeds it the given length of sine audio. The recording is
    // still running on return, so the caller has to finish or cancel it.
    void record(double seconds)
    {
        awaitTask(controller->startRecording(VoiceRecordingSource::inputBar));
        QVERIFY(recorder().isRecording());
        source->feed(source->sine(seconds, -30));
        recorder().meterTick();
    }

private slots:
    // Runs once before the tests. If the folder can't be set up, Qt Test skips all of them, since
    // they write real recording files.
    void initTestCase() { QVERIFY(useRuntimeFolder()); }

    // The order matters: setUpChat() comes first because the lines after it use the chat and the
    // telemetry. Options holds a plain pointer to the telemetry, which stays owned by the fixture.
    // The zero pause lets startVoiceRecording() go ahead without the button's delay.
    void init()
    {
        setUpChat();
        chat->setActiveRoom(room);
        VoiceRecordingController::Options options;
        options.telemetry = telemetry.get();
        options.buttonPause = std::chrono::milliseconds(0);
        controller = std::make_unique<VoiceRecordingController>(makeRecorder(), options);
        controller->setChatViewModel(chat.get());
        // Tests compare whole lists of event names, so anything recorded during the setup has to
        // go first.
        analytics->events.clear();
    }

    // The controller goes first because it was handed a plain pointer to the chat. The folder is
    // checked last, so that files removed while the controller is being destroyed are not reported
    // as left over.
    void cleanup()
    {
        controller.reset();
        chat.reset();
        QCOMPARE(recordings(), QStringList());
    }

    // The match is exact and case sensitive: "input_bar" is known, while "Input_Bar" and an empty
    // text give no source at all.
    void sourceRawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<VoiceRecordingSource>>("source");
        QTest::newRow("input bar") << "input_bar" << std::optional(VoiceRecordingSource::inputBar);
        QTest::newRow("launch action") << "launch_action" << std::optional(VoiceRecordingSource::launchAction);
        QTest::newRow("other case") << "Input_Bar" << std::optional<VoiceRecordingSource>();
        QTest::newRow("empty") << "" << std::optional<VoiceRecordingSource>();
    }

    void sourceRawValues()
    {
        QFETCH(QString, raw);
        QFETCH(std::optional<VoiceRecordingSource>, source);
        QCOMPARE(voiceRecordingSource(raw), source);
        // Only a known source can be turned back into text, and that has to give the same raw
        // value again.
        if (source)
            QCOMPARE(rawValue(*source), raw);
    }

    // A start from the input bar clears the error line and releases the input focus, but leaves
    // the composer alone. A launch action differs here, as it clears the composer too.
    void startFromTheInputBar()
    {
        QSignalSpy banner(controller.get(), &VoiceRecordingController::bannerErrorRequested);
        QSignalSpy focus(controller.get(), &VoiceRecordingController::inputFocusReleaseRequested);
        QSignalSpy composer(controller.get(), &VoiceRecordingController::composerClearRequested);
        awaitTask(controller->startRecording(VoiceRecordingSource::inputBar));

        QVERIFY(recorder().isRecording());
        QCOMPARE(banner.size(), 1);
        // An empty text is the request to clear the error line, so even a successful start emits
        // the signal once.
        QCOMPARE(banner.first().first().toString(), QString());
        QCOMPARE(focus.size(), 1);
        QCOMPARE(composer.size(), 0);
        QCOMPARE(controller->activeRecordingSourceText(), QStringLiteral("input_bar"));
        QCOMPARE(eventNames(), QStringList{"voice_recording_started"});
        QCOMPARE(only(onlyEvent("voice_recording_started"), {"source"}), (QVariantMap{{"source", "input_bar"}}));
        // No audio has been fed yet, so the duration is still at zero.
        QCOMPARE(recorder().durationText(), QStringLiteral("0:00.00"));
        controller->cancelVoiceRecording();
    }

    // Uses a second controller, because the one from init() has its pause set to zero.
    // startVoiceRecording() returns before the recording begins, which is why the first check
    // expects no recording and the next one polls.
    void theMicrophoneButtonStartsAfterItsPause()
    {
        // The button's own pause, as the app has it.
        VoiceRecordingController::Options options;
        options.telemetry = telemetry.get();
        auto pcm = std::make_unique<FakePcmSource>();
        // Ownership moves down the chain: the controller owns the recorder, and the recorder owns
        // the sample source.
        VoiceRecordingController button(std::make_unique<VoiceNoteRecorder>(std::move(pcm)), options);
        button.startVoiceRecording();
        QVERIFY(!button.recorder()->isRecording());
        QTRY_VERIFY(button.recorder()->isRecording());
        // Polled separately, because the recorder can already be running before the started event
        // has been recorded.
        QTRY_COMPARE(analytics->named("voice_recording_started").size(), 1);
        button.cancelVoiceRecording();
    }

    // A failed start emits two banner texts in a fixed order: the empty one that clears the line,
    // then the error. The failure event carries the same text as its reason.
    void aDeniedMicrophoneShowsTheErrorLine()
    {
        source->granted = false;
        QSignalSpy banner(controller.get(), &VoiceRecordingController::bannerErrorRequested);
        awaitTask(controller->startRecording(VoiceRecordingSource::inputBar));

        const QString text = QStringLiteral("Microphone access is required to record voice messages.");
        QVERIFY(!recorder().isRecording());
        QCOMPARE(banner.size(), 2);
        QCOMPARE(banner.at(0).first().toString(), QString());
        QCOMPARE(banner.at(1).first().toString(), text);
        QCOMPARE(eventNames(), QStringList{"voice_recording_failed"});
        QCOMPARE(only(onlyEvent("voice_recording_failed"), {"reason", "source"}),
                 (QVariantMap{{"reason", text}, {"source", "input_bar"}}));

        // Granted on the next try: the line is cleared before the recorder is asked.
        source->granted = true;
        // Drops the two texts of the failed try, so that the count below belongs to the second try
        // alone.
        banner.clear();
        awaitTask(controller->startRecording(VoiceRecordingSource::inputBar));
        QVERIFY(recorder().isRecording());
        QCOMPARE(banner.size(), 1);
        QCOMPARE(banner.first().first().toString(), QString());
        controller->cancelVoiceRecording();
    }

    // Here permission is not taken away; a sample rate of 0 makes the start itself fail. The
    // wording is left open, so the test only asks for some text and for the same text in the
    // event's reason.
    void aRefusedMicrophoneFailsTheStartAtOnce()
    {
        source->rate = 0;
        QSignalSpy banner(controller.get(), &VoiceRecordingController::bannerErrorRequested);
        awaitTask(controller->startRecording(VoiceRecordingSource::inputBar));
        QVERIFY(!recorder().isRecording());
        QCOMPARE(banner.size(), 2);
        const QString text = banner.at(1).first().toString();
        QVERIFY(!text.isEmpty());
        QCOMPARE(only(onlyEvent("voice_recording_failed"), {"reason", "source"}),
                 (QVariantMap{{"reason", text}, {"source", "input_bar"}}));
    }

    // Follows a note from the recorder into the room: the message carries the audio bytes itself
    // and is still in the sending state, one item is enqueued in the session, and the temporary
    // file is gone.
    void stopSendsTheNoteToTheActiveSession()
    {
        record(2.5);
        // Read before the stop, since the file is deleted by the time finishRecording() is done.
        const QString path = recorder().currentFilePath();
        QVERIFY(QFileInfo::exists(path));
        // Removes the started event, so the list checked below holds only what the stop recorded.
        analytics->events.clear();

        awaitTask(controller->finishRecording());
        QVERIFY(!recorder().isRecording());
        RoomViewModel *model = chat->roomViewModel(room);
        QCOMPARE(model->messages()->count(), 1);
        const ChatMessage &message = *model->messages()->at(0);
        QCOMPARE(message.status(), MessageStatus::sending);
        QCOMPARE(message.sender(), MessageSender::user);
        QCOMPARE(message.audioMimeType(), QStringLiteral("audio/mp4"));
        QCOMPARE(message.audioDuration(), 2.5);
        // A sine of constant level gives equal bars, so all 48 values are 0.5.
        QCOMPARE(message.audioWaveform(), QList<float>(48, 0.5f));
        const QByteArray audio = message.audioData().value_or(QByteArray());
        // An MPEG-4 file starts with a four-byte box size followed by the box type, which is why
        // the type is read at offset 4.
        QCOMPARE(audio.mid(4, 4), QByteArray("ftyp")); // the recorded MPEG-4 file itself
        QCOMPARE(session->enqueued.size(), 1);
        QVERIFY(!QFileInfo::exists(path));

        // The list is ordered: the message event comes before the event for the finished
        // recording.
        QCOMPARE(eventNames(), (QStringList{"message_sent_audio", "voice_recording_finished"}));
        QCOMPARE(only(onlyEvent("voice_recording_finished"), {"source", "duration_bucket"}),
                 (QVariantMap{{"source", "input_bar"}, {"duration_bucket", "0_15s"}}));
        QCOMPARE(only(onlyEvent("message_sent_audio"), {"source"}), (QVariantMap{{"source", "input_bar"}}));
    }

    // The recording is started but gets no samples. Finishing it then shows the error line and
    // records no event, not even a finished or failed one, and nothing reaches the room or the
    // session.
    void anEmptyClipShowsRecordingFailed()
    {
        awaitTask(controller->startRecording(VoiceRecordingSource::inputBar));
        analytics->events.clear();
        // Created after the start, so the empty text emitted there is not counted.
        QSignalSpy banner(controller.get(), &VoiceRecordingController::bannerErrorRequested);
        awaitTask(controller->finishRecording());

        QCOMPARE(banner.size(), 1);
        QCOMPARE(banner.first().first().toString(), QStringLiteral("Recording failed. Try again."));
        QCOMPARE(eventNames(), QStringList());
        QCOMPARE(chat->roomViewModel(room)->messages()->count(), 0);
        QCOMPARE(session->enqueued.size(), 0);
    }

    // The recording still counts as finished and its file is still deleted. Only the sending is
    // dropped, which shows in the log and in the missing message_sent_audio event.
    void stopWithoutAnActiveSessionSendsNothing()
    {
        record(1.0);
        const QString path = recorder().currentFilePath();
        // The room is closed only after recording has begun, so the start still had an active
        // session.
        chat->setActiveRoom(std::nullopt);
        analytics->events.clear();
        LogCapture log;

        awaitTask(controller->finishRecording());
        QVERIFY(log.contains(QStringLiteral("✋ audio send blocked — no active session")));
        QCOMPARE(session->enqueued.size(), 0);
        QCOMPARE(eventNames(), QStringList{"voice_recording_finished"});
        QVERIFY(!QFileInfo::exists(path));
    }

    // The target is looked up when the recording stops, not when it starts. A note begun in one
    // room and finished after switching to another belongs to the second.
    void theNoteGoesToTheSessionActiveAtStop()
    {
        record(1.0);
        const QString other = QStringLiteral("!other:example.org");
        chat->setActiveRoom(other);
        awaitTask(controller->finishRecording());
        QCOMPARE(chat->roomViewModel(room)->messages()->count(), 0);
        QCOMPARE(chat->roomViewModel(other)->messages()->count(), 1);
        QCOMPARE(session->enqueued.first().roomId, other);
    }

    // Cancelling takes effect before the call returns, so nothing is awaited here. It is silent as
    // well: no event, no banner and nothing sent.
    void cancelThrowsTheRecordingAway()
    {
        record(1.0);
        const QString path = recorder().currentFilePath();
        analytics->events.clear();
        QSignalSpy banner(controller.get(), &VoiceRecordingController::bannerErrorRequested);
        controller->cancelVoiceRecording();

        QVERIFY(!recorder().isRecording());
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(eventNames(), QStringList());
        QCOMPARE(banner.size(), 0);
        QCOMPARE(session->enqueued.size(), 0);
    }

    // The fraction is cut off rather than rounded: 15.9 s stays in "0_15s", although rounding
    // would make it 16, and 16.0 s is the first value in "16_30s".
    void durationBuckets_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("bucket");
        QTest::newRow("15.9 s") << 15.9 << "0_15s";
        QTest::newRow("16.0 s") << 16.0 << "16_30s";
        QTest::newRow("61.0 s") << 61.0 << "60s_plus";
    }

    void durationBuckets()
    {
        QFETCH(double, seconds);
        QFETCH(QString, bucket);
        record(seconds);
        awaitTask(controller->finishRecording());
        // onlyEvent() also guards the count here: without exactly one finished event the bucket
        // reads as an empty text and the comparison fails.
        QCOMPARE(onlyEvent("voice_recording_finished").value("duration_bucket").toString(), bucket);
    }

    // The source given at the start has to survive until the stop, because the finished and
    // message events report it too. Once the recording is done it falls back to the input bar.
    void aLaunchActionRecordsWithItsOwnSource()
    {
        QSignalSpy composer(controller.get(), &VoiceRecordingController::composerClearRequested);
        QSignalSpy focus(controller.get(), &VoiceRecordingController::inputFocusReleaseRequested);
        LogCapture log;
        awaitTask(controller->startRecording(VoiceRecordingSource::launchAction));

        QVERIFY(recorder().isRecording());
        QCOMPARE(composer.size(), 1);
        QCOMPARE(focus.size(), 1);
        QCOMPARE(controller->activeRecordingSourceText(), QStringLiteral("launch_action"));
        QCOMPARE(log.startingWith(QStringLiteral("🎯")),
                 (QStringList{"🎯 ChatView.startVoiceRecordingFromLaunchAction begin",
                              "🎯 ChatView.startVoiceRecordingFromLaunchAction success"}));
        // The trigger event is recorded before the general started event.
        QCOMPARE(eventNames(), (QStringList{"action_button_recording_triggered", "voice_recording_started"}));
        QCOMPARE(only(onlyEvent("action_button_recording_triggered"), {"entry"}),
                 (QVariantMap{{"entry", "foreground_continue"}}));
        QCOMPARE(only(onlyEvent("voice_recording_started"), {"source"}), (QVariantMap{{"source", "launch_action"}}));

        // Another launch action while recording changes nothing.
        log.clear();
        // With the log and the events emptied, whatever shows up below could only come from the
        // second call.
        analytics->events.clear();
        awaitTask(controller->startRecording(VoiceRecordingSource::launchAction));
        QCOMPARE(log.startingWith(QStringLiteral("🎯")), QStringList());
        QCOMPARE(eventNames(), QStringList());
        // Counts over the whole test, so 1 means that the second call never reached the
        // microphone.
        QCOMPARE(source->starts, 1);

        source->feed(source->sine(1.0, -30));
        awaitTask(controller->finishRecording());
        QCOMPARE(only(onlyEvent("voice_recording_finished"), {"source"}), (QVariantMap{{"source", "launch_action"}}));
        QCOMPARE(only(onlyEvent("message_sent_audio"), {"source"}), (QVariantMap{{"source", "launch_action"}}));
        QCOMPARE(controller->activeRecordingSourceText(), QStringLiteral("input_bar"));

        // The next recording from the microphone button is the input bar's again.
        analytics->events.clear();
        record(0.5);
        QCOMPARE(only(onlyEvent("voice_recording_started"), {"source"}), (QVariantMap{{"source", "input_bar"}}));
        controller->cancelVoiceRecording();
    }

    // The error goes to the log with the same text as the event's reason. The trigger event is
    // missing, because it belongs to a launch action that did start recording.
    void aFailedLaunchActionSaysSo()
    {
        source->granted = false;
        LogCapture log;
        awaitTask(controller->startRecording(VoiceRecordingSource::launchAction));
        const QString text = QStringLiteral("Microphone access is required to record voice messages.");
        QVERIFY(log.contains(QStringLiteral("🎯 ChatView.startVoiceRecordingFromLaunchAction error=") + text));
        QCOMPARE(only(onlyEvent("voice_recording_failed"), {"reason", "source"}),
                 (QVariantMap{{"reason", text}, {"source", "launch_action"}}));
        QCOMPARE(analytics->named("action_button_recording_triggered").size(), 0);
    }

    // beginRecording() does the preparation, which is setting the source, clearing the composer
    // and clearing the error line, and then returns the failure text. Unlike startRecording(), it
    // shows no error, records no event and logs no 🎯 line.
    void beginningARecordingLeavesTheReportingToTheCaller()
    {
        source->granted = false;
        QSignalSpy banner(controller.get(), &VoiceRecordingController::bannerErrorRequested);
        QSignalSpy composer(controller.get(), &VoiceRecordingController::composerClearRequested);
        LogCapture log;
        const std::optional<QString> failure = awaitTask(controller->beginRecording(VoiceRecordingSource::launchAction));
        QCOMPARE(failure, std::optional<QString>("Microphone access is required to record voice messages."));
        // The source stays set after a failed start, so the caller can still name it in its own
        // report.
        QCOMPARE(controller->activeRecordingSourceText(), QStringLiteral("launch_action"));
        QCOMPARE(composer.size(), 1);
        QCOMPARE(banner.size(), 1);
        QCOMPARE(banner.first().first().toString(), QString());
        QCOMPARE(eventNames(), QStringList());
        QCOMPARE(log.startingWith(QStringLiteral("🎯")), QStringList());

        source->granted = true;
        // An empty result means success, not an unknown outcome.
        QCOMPARE(awaitTask(controller->beginRecording(VoiceRecordingSource::launchAction)), std::nullopt);
        QVERIFY(recorder().isRecording());
        QCOMPARE(eventNames(), QStringList());
        controller->cancelVoiceRecording();
    }

    // The button methods return without a task to await, so the test polls until each effect is
    // visible. Audio is fed only once the recorder is running, since the clip would otherwise be
    // empty.
    void theButtonsRunTheirTasks()
    {
        controller->startVoiceRecording();
        QTRY_VERIFY(recorder().isRecording());
        source->feed(source->sine(1.0, -30));
        controller->finishVoiceRecording();
        QTRY_COMPARE(chat->roomViewModel(room)->messages()->count(), 1);
        QVERIFY(!recorder().isRecording());
    }
};

// Runs with a core application only, so no display is needed. The moc include below is required
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestVoiceRecordingController)
#include "tst_voicerecordingcontroller.moc"
