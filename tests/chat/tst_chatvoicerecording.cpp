/*
 * Drives a chat pane built on a voice recording controller, with the rig supplying the microphone,
 * session and analytics, and checks what the pane shows, what is queued for sending and which
 * events are recorded. Each test starts from init(), which selects a room and clears the events,
 * and ends in cleanup(), which destroys the pane and expects no recording to be left. Starting,
 * stopping and launch actions may finish in a later turn of the event loop, so their results are
 * waited for before the rest is compared. Event names are compared as a whole ordered list, so an
 * extra event fails a test as surely as a lost one.
 */
#include "chat/ChatViewController.h"
#include "chat/LaunchActionRunner.h"
#include "chat/LaunchActionStore.h"
#include "chat/VoiceRecordingController.h"
#include "core/TaskHandle.h"
#include "platform/UserDefaults.h"
#include "rooms/MessageListModel.h"
#include "rooms/RoomViewModel.h"
#include "store/ChatMessage.h"

#include "LogCapture.h"
#include "VoiceRecordingRig.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

const QString room = QStringLiteral("!room:example.org");
// Expected both on the error line and as the `reason` of voice_recording_failed, so rewording the
// message also changes what analytics receives.
const QString micDenied = QStringLiteral("Microphone access is required to record voice messages.");

} // namespace

// The chat pane's voice recording and launch actions, wired through its controller, without a
// window: the microphone button, stop and cancel, the error line, the composer's focus and text,
// the input bar while recording, and launch actions carried out on the pane.
class TestChatVoiceRecording : public QObject, private VoiceRecordingRig
{
    Q_OBJECT

    std::unique_ptr<ChatViewController> view;

    // Goes through `view` at each call, so it must not be used before init() or after
    // view.reset().
    VoiceNoteRecorder &recorder() { return *view->voiceRecording()->recorder(); }

    // Gives the value only if exactly one such event was recorded. Otherwise the text is "count
    // 0", "count 2" and so on, which shows the number in a failed comparison and lets QTRY_COMPARE
    // keep polling until the event arrives.
    QString property(const QString &event, const QString &key) const
    {
        const QList<RecordingAnalytics::Event> events = analytics->named(event);
        return events.size() == 1 ? events.first().properties.value(key).toString() : QStringLiteral("count %1").arg(events.size());
    }

    // The microphone button, then the recorder running with `seconds` of sound in it.
    void recordFromTheButton(double seconds)
    {
        view->startVoiceRecording();
        // The sound must go to a recorder that already runs. If this check fails it returns from
        // the helper only; the calling test carries on without a recording.
        QTRY_VERIFY(view->isRecording());
        source->feed(source->sine(seconds, -30));
        recorder().meterTick();
    }

    // Lets `turns` turns of the event loop pass, each begun by a task started after the last.
    static bool passTurns(int turns)
    {
        for (int i = 0; i < turns; ++i) {
            const TaskHandle turn = TaskHandle::start("Test.turn", [](CancelToken) -> QCoro::Task<> { co_return; });
            // Each task is seen to finish before the next is started. A task that doesn't finish
            // gives false, so the caller fails instead of going on after too few turns.
            if (!waitUntil([&] { return turn.isFinished(); }))
                return false;
        }
        return true;
    }

private slots:
    // When initTestCase() fails, Qt Test runs none of the test functions, so no recording is tried
    // without the folder.
    void initTestCase() { QVERIFY(useRuntimeFolder()); }

    void init()
    {
        // The pending action is kept in the user defaults and outlives a test that stops halfway;
        // the next pane would carry it out.
        UserDefaults::standard().remove(QString::fromLatin1(LaunchActionStore::pendingKey));
        setUpChat();
        // No telemetry of its own: the pane's view model's is used.
        VoiceRecordingController::Options options;
        options.buttonPause = std::chrono::milliseconds(0);
        view = std::make_unique<ChatViewController>(std::make_unique<VoiceRecordingController>(makeRecorder(), options));
        view->setViewModel(chat.get());
        // Selected once the pane has its view model, so the session reaches a pane that is already
        // connected. Whatever was recorded up to here is then dropped, as tests compare the full
        // list.
        session->selectRoom(room);
        analytics->events.clear();
    }

    void cleanup()
    {
        // The pane goes before the chat it was given as a bare pointer, and before the folder is
        // looked at, because a recorder still running removes its file only when it is destroyed.
        view.reset();
        chat.reset();
        QCOMPARE(recordings(), QStringList());
    }

    void aDeniedMicrophoneShowsTheErrorLine()
    {
        source->granted = false;
        view->setMessageText(QStringLiteral("draft"));
        view->setInputFocused(true);
        view->startVoiceRecording();

        QTRY_COMPARE(view->bannerErrorMessage(), micDenied);
        QVERIFY(!view->isRecording());
        QVERIFY(view->showsInputBar());
        QCOMPARE(view->messageText(), QStringLiteral("draft"));
        // Pressing the button takes the focus from the composer even when no recording follows,
        // while the draft stays.
        QVERIFY(!view->inputFocused());
        QCOMPARE(eventNames(), QStringList{"voice_recording_failed"});
        QCOMPARE(property("voice_recording_failed", "reason"), micDenied);
        QCOMPARE(property("voice_recording_failed", "source"), QStringLiteral("input_bar"));

        // Granted on the next try: the line goes before the recorder is asked.
        source->granted = true;
        view->startVoiceRecording();
        QTRY_VERIFY(view->isRecording());
        QCOMPARE(view->bannerErrorMessage(), QString());
        view->voiceRecording()->cancelVoiceRecording();
    }

    void stopSendsTheNoteAndRemovesTheFile()
    {
        view->setMessageText(QStringLiteral("draft"));
        view->setInputFocused(true);
        // One change for the start and one for the stop: a state that flickered on the way would
        // give a higher count.
        QSignalSpy recordingChanges(view.get(), &ChatViewController::isRecordingChanged);
        recordFromTheButton(2.5);
        QCOMPARE(recordingChanges.size(), 1);
        QVERIFY(!view->inputFocused());
        // The microphone button keeps what was typed; only a launch action empties it.
        QCOMPARE(view->messageText(), QStringLiteral("draft"));
        QCOMPARE(property("voice_recording_started", "source"), QStringLiteral("input_bar"));
        // Taken while recording, since the name is needed later to show that the file has gone.
        const QString path = recorder().currentFilePath();
        QVERIFY(QFileInfo::exists(path));
        analytics->events.clear();

        view->voiceRecording()->finishVoiceRecording();
        // This event is the last of the two, so once it is there the message, the queue entry and
        // the removed file can be checked without further waiting.
        QTRY_COMPARE(analytics->named("voice_recording_finished").size(), 1);
        QVERIFY(!view->isRecording());
        QCOMPARE(recordingChanges.size(), 2);
        RoomViewModel *model = chat->roomViewModel(room);
        QCOMPARE(model->messages()->count(), 1);
        QCOMPARE(model->messages()->at(0)->status(), MessageStatus::sending);
        QCOMPARE(model->messages()->at(0)->audioMimeType(), QStringLiteral("audio/mp4"));
        QCOMPARE(session->enqueued.size(), 1);
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(eventNames(), (QStringList{"message_sent_audio", "voice_recording_finished"}));
        QCOMPARE(property("voice_recording_finished", "duration_bucket"), QStringLiteral("0_15s"));
        QCOMPARE(view->bannerErrorMessage(), QString());
    }

    void anEmptyClipShowsRecordingFailed()
    {
        view->startVoiceRecording();
        QTRY_VERIFY(view->isRecording());
        analytics->events.clear();

        // No sound was fed since the start, so there is nothing to send. This failure is shown on
        // the error line but, unlike a denied microphone, records no event.
        view->voiceRecording()->finishVoiceRecording();
        QTRY_COMPARE(view->bannerErrorMessage(), QStringLiteral("Recording failed. Try again."));
        QVERIFY(!view->isRecording());
        QCOMPARE(eventNames(), QStringList());
        QCOMPARE(chat->roomViewModel(room)->messages()->count(), 0);
        QCOMPARE(session->enqueued.size(), 0);
    }

    void theInputBarStaysWhileARecordingRuns()
    {
        QVERIFY(view->showsInputBar());
        recordFromTheButton(1.0);
        QSignalSpy inputBar(view.get(), &ChatViewController::showsInputBarChanged);
        chat->setActiveRoom(std::nullopt);
        // No session, but the recording bar with its stop and cancel stays on screen.
        QVERIFY(view->showsInputBar());
        // Cancelling takes effect within the call, so nothing is waited for. With the session gone
        // too, the recording was the last reason for the bar to stay.
        view->voiceRecording()->cancelVoiceRecording();
        QVERIFY(!view->isRecording());
        QVERIFY(!view->showsInputBar());
        QVERIFY(inputBar.size() >= 1);
        QCOMPARE(session->enqueued.size(), 0);
        QCOMPARE(analytics->named("voice_recording_finished").size(), 0);
    }

    void aRecordLaunchActionStartsARecording()
    {
        // Draft, focus and error are all set to something the launch action has to clear, so the
        // checks below cannot pass by default.
        view->setMessageText(QStringLiteral("draft"));
        view->setInputFocused(true);
        view->setBannerErrorMessage(QStringLiteral("old"));
        LogCapture log;
        // Storing posts the notification the pane follows.
        LaunchActionStore::set(LaunchAction::StartVoiceRecording);

        QTRY_VERIFY(view->isRecording());
        QVERIFY(!LaunchActionStore::pending());
        // The stored key is checked as well as pending(), so a value left behind but no longer
        // read as an action would be noticed.
        QVERIFY(!UserDefaults::standard().contains(QString::fromLatin1(LaunchActionStore::pendingKey)));
        QCOMPARE(view->messageText(), QString());
        QVERIFY(!view->inputFocused());
        QCOMPARE(view->bannerErrorMessage(), QString());
        QTRY_COMPARE(eventNames(), (QStringList{"action_button_recording_triggered", "voice_recording_started"}));
        QCOMPARE(property("action_button_recording_triggered", "entry"), QStringLiteral("foreground_continue"));
        QCOMPARE(property("voice_recording_started", "source"), QStringLiteral("launch_action"));
        QVERIFY(log.contains(QStringLiteral("🎯 ChatView.startVoiceRecordingFromLaunchAction success")));

        // Stopping reports the launch action as the source; the next button press is the bar's.
        source->feed(source->sine(1.0, -30));
        recorder().meterTick();
        view->voiceRecording()->finishVoiceRecording();
        QTRY_COMPARE(analytics->named("voice_recording_finished").size(), 1);
        QCOMPARE(property("voice_recording_finished", "source"), QStringLiteral("launch_action"));
        analytics->events.clear();
        view->startVoiceRecording();
        // property() gives "count 0" until the new start is recorded, so this waits for the event
        // as well as checking its source.
        QTRY_COMPARE(property("voice_recording_started", "source"), QStringLiteral("input_bar"));
        view->voiceRecording()->cancelVoiceRecording();
    }

    void aRecordLaunchActionWithADeniedMicrophoneShowsTheErrorLine()
    {
        source->granted = false;
        LaunchActionStore::set(LaunchAction::StartVoiceRecording);

        QTRY_COMPARE(view->bannerErrorMessage(), micDenied);
        QVERIFY(!view->isRecording());
        // The action is used up although it failed, so it isn't tried again. Only the failure is
        // recorded: action_button_recording_triggered is absent here.
        QVERIFY(!LaunchActionStore::pending());
        QCOMPARE(eventNames(), QStringList{"voice_recording_failed"});
        QCOMPARE(property("voice_recording_failed", "reason"), micDenied);
        QCOMPARE(property("voice_recording_failed", "source"), QStringLiteral("launch_action"));
    }

    void aRecordLaunchActionWaitsForASession()
    {
        chat->setActiveRoom(std::nullopt);
        LaunchActionStore::set(LaunchAction::StartVoiceRecording);
        // Only when the look has ended does the missing recording mean anything. The action has to
        // survive it, still stored for a later session.
        QTRY_VERIFY(!view->launchActions()->isChecking());
        QVERIFY(!view->isRecording());
        QCOMPARE(LaunchActionStore::pending(), std::optional(LaunchAction::StartVoiceRecording));

        // The session's arrival looks again.
        session->selectRoom(room);
        QTRY_VERIFY(view->isRecording());
        QVERIFY(!LaunchActionStore::pending());
        view->voiceRecording()->cancelVoiceRecording();
    }

    void aComposeLaunchActionFocusesAnEmptyComposer()
    {
        view->setMessageText(QStringLiteral("unsent"));
        LaunchActionStore::set(LaunchAction::OpenComposer);

        QTRY_VERIFY(view->inputFocused());
        QCOMPARE(view->messageText(), QString());
        QVERIFY(!LaunchActionStore::pending());
        QCOMPARE(eventNames(), QStringList{"action_button_composer_triggered"});
        // The record action has `foreground_continue` as its entry and uses `launch_action` as the
        // source of the recording instead.
        QCOMPARE(property("action_button_composer_triggered", "entry"), QStringLiteral("launch_action"));
    }

    void aRecordLaunchActionDuringARecordingIsUsedUp()
    {
        recordFromTheButton(1.0);
        analytics->events.clear();
        LaunchActionStore::set(LaunchAction::StartVoiceRecording);
        // isRecording() is true from the start here, so the emptied store is the sign that the
        // action was dealt with.
        QTRY_VERIFY(!LaunchActionStore::pending());
        QVERIFY(view->isRecording());
        QCOMPARE(eventNames(), QStringList());
        QCOMPARE(view->voiceRecording()->activeRecordingSourceText(), QStringLiteral("input_bar"));
        view->voiceRecording()->cancelVoiceRecording();
    }

    // The pane goes in the same turn as a click on the microphone or on stop (the chat screen
    // replaced, the window closed): the click's task never runs on the destroyed controller, so no
    // recording starts and none is sent, and the recorder going with the pane removes its file.
    void thePaneGoingWithAClickEndsTheClicksTask_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("microphone") << false;
        QTest::newRow("stop") << true;
    }

    void thePaneGoingWithAClickEndsTheClicksTask()
    {
        QFETCH(bool, stop);
        // A stop needs a recording that already runs; for the microphone row the click below is
        // itself the start.
        if (stop)
            recordFromTheButton(1.0);
        analytics->events.clear();

        if (stop)
            view->voiceRecording()->finishVoiceRecording();
        else
            view->startVoiceRecording();
        // No turn of the loop may pass between the click and this line: waiting here would let the
        // click's task run while the pane still exists.
        view.reset();

        // Gives a task that outlived the pane five turns to show itself; without them the checks
        // below would pass before it had run.
        QVERIFY(passTurns(5));
        QCOMPARE(eventNames(), QStringList());
        QCOMPARE(session->enqueued.size(), 0);
        QCOMPARE(chat->roomViewModel(room)->messages()->count(), 0);
        QCOMPARE(recordings(), QStringList());
    }

    void aHiddenPaneStopsLooking()
    {
        chat->setActiveRoom(std::nullopt);
        view->paneShown();
        // Checked straight after paneShown(), so the look begins within that call. Its end is
        // waited for.
        QVERIFY(view->launchActions()->isChecking());
        view->paneHidden();
        QTRY_VERIFY(!view->launchActions()->isChecking());
    }
};

// The Q_OBJECT class is defined in this source file, so its .moc file has to be included after it;
// otherwise its meta object is missing at link time.
QTEST_MAIN(TestChatVoiceRecording)
#include "tst_chatvoicerecording.moc"
