/*
 * Follows a launch action from its link to its effect on a chat view. The store turns a URL into
 * an action and keeps one pending action in the user defaults, announcing each one it sets. The
 * runner looks for that action several times, with a wait between looks, and carries it out on a
 * target. Here the target is a fake, the waits are replaced by a counted function that takes no
 * real time, and gates can hold a wait or a recorder's start halfway. Tests then compare the
 * fake's state, the stored key, the log lines and the recorded analytics events.
 */
#include "chat/LaunchActionRunner.h"
#include "chat/LaunchActionStore.h"
#include "chat/LaunchActionTarget.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "telemetry/TelemetryManager.h"

#include "LogCapture.h"
#include "RecordingAnalytics.h"
#include "TelemetryReady.h"
#include "TestGate.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QJsonObject>
#include <QtTest>

#include <memory>

// Lets the optional action serve as a column type in a data table. The declaration has to stand
// outside the unnamed namespace and before its first use.
Q_DECLARE_METATYPE(std::optional<LaunchAction>)

namespace {

const QString pendingKey = QString::fromLatin1(LaunchActionStore::pendingKey);

// A chat view's state as the launch actions change it, with a recorder whose start the test decides.
class FakeTarget : public LaunchActionTarget
{
public:
    bool activeRoom = true;
    bool recording = false;
    QString messageText = QStringLiteral("draft");
    bool inputFocused = false;
    // Starts with a value other than the one the runner passes, so a test can tell that a start
    // really set it.
    QString source = QStringLiteral("input_bar");
    QString errorLine;
    int starts = 0;
    // Empty means the start succeeds; a text makes it fail with that message.
    std::optional<QString> startFailure;
    Gate *startGate = nullptr; // holds the recorder's start while set

    bool hasActiveRoom() const override { return activeRoom; }
    bool isRecording() const override { return recording; }
    void focusComposer() override
    {
        messageText.clear();
        inputFocused = true;
    }
    // The source is taken by value because the coroutine may pause at the gate, and a reference
    // could outlive the caller's string. Everything up to the gate happens at once, but
    // `recording` turns true only after it, so a test can see a start that is under way.
    QCoro::Task<std::optional<QString>> startRecording(QString recordingSource) override
    {
        source = recordingSource;
        messageText.clear();
        inputFocused = false;
        errorLine.clear();
        ++starts;
        if (startGate)
            co_await GateAwaiter{startGate};
        if (!startFailure)
            recording = true;
        co_return startFailure;
    }
    void showError(const QString &message) override { errorLine = message; }
};

} // namespace

class TestLaunchActions : public QObject
{
    Q_OBJECT

    TestHome home;
    // Shared with the telemetry manager, so the tests can read the events that the manager hands
    // to it.
    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;
    FakeTarget target;
    int sleeps = 0;
    Gate *sleepGate = nullptr; // holds every wait between looks while set
    // Declared last and so destroyed first, while the target and the telemetry it was built with
    // still exist.
    std::unique_ptr<LaunchActionRunner> runner;

    // Builds the runner with a replacement for its clock. The function returns true when a wait
    // ran its course and false when it was cancelled.
    void makeRunner()
    {
        runner = std::make_unique<LaunchActionRunner>(
            target, *telemetry, [this](BootClock::duration delay, CancelToken token) -> QCoro::Task<bool> {
                // Any other delay aborts the test program, so each counted sleep is known to be
                // the wait between two looks.
                if (delay != LaunchActionRunner::attemptInterval)
                    qFatal("unexpected wait");
                // Counted before the gate and before the token is looked at, so a test can wait
                // for this number to know that a wait has begun, and cancelled waits count as
                // well.
                ++sleeps;
                // A token that is already cancelled skips the gate. Otherwise the waits after a
                // cancellation would stop at a gate nobody opens.
                if (sleepGate && !token.isCancelled()) {
                    // Like the real clock's wait, a cancellation ends it at once.
                    Gate *gate = sleepGate;
                    // The handler keeps its own copy of the pointer, so a later change to
                    // `sleepGate` cannot redirect it to another gate.
                    const CancelToken::WakeId wake = token.addWake([gate] { gate->open(); });
                    co_await GateAwaiter{gate};
                    // Removed as soon as the wait ends, since a later cancellation would otherwise
                    // open a gate that may no longer exist.
                    token.removeWake(wake);
                }
                co_return !token.isCancelled();
            });
    }

    // Returns at once when no check is running, so a test has to start one first.
    bool waitForCheck() { return waitUntil([this] { return !runner->isChecking(); }); }

    QStringList eventNames() const
    {
        QStringList names;
        // The const of this method does not reach through the shared pointer, so the list is made
        // const by hand for the loop.
        for (const RecordingAnalytics::Event &event : std::as_const(analytics->events))
            names.append(event.name);
        return names;
    }

private slots:
    void init()
    {
        // The defaults outlive a single test, and an action left by the one before would be picked
        // up by the next check.
        UserDefaults::standard().remove(pendingKey);
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        // Drops whatever configuring the telemetry recorded, so index 0 is the first event of the
        // test itself.
        analytics->events.clear();
        // Assigns to the same object, which also clears a start gate that belonged to the test
        // before.
        target = FakeTarget();
        sleeps = 0;
        // The gate was a local variable of an earlier test, so the pointer must not be carried
        // over.
        sleepGate = nullptr;
        // Comes last because the runner is built with the telemetry object created above.
        makeRunner();
    }

    // The runner goes before the next init() replaces the telemetry it was built with.
    void cleanup() { runner.reset(); }

    // --- The store ---

    void urlTable_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<LaunchAction>>("action");
        const auto record = std::optional<LaunchAction>(LaunchAction::StartVoiceRecording);
        const auto compose = std::optional<LaunchAction>(LaunchAction::OpenComposer);
        const auto none = std::optional<LaunchAction>();
        QTest::newRow("record host") << "kestrel9://record" << record;
        // QUrl keeps scheme and host in lower case, so the capitals are gone before the names are
        // compared.
        QTest::newRow("upper-case scheme and host") << "KESTREL9://Record" << record;
        // With three slashes the host is empty and the name comes from the path.
        QTest::newRow("record path, empty host") << "kestrel9:///record" << record;
        QTest::newRow("compose host") << "kestrel9://compose" << compose;
        QTest::newRow("compose path") << "kestrel9://x/compose" << compose;
        // The host says compose and the path says record. Record wins wherever it stands.
        QTest::newRow("record before compose") << "kestrel9://compose/record" << record;
        // The first path part decides. The part after it, the query and the fragment are ignored,
        // although two of them say record.
        QTest::newRow("query and fragment play no part") << "kestrel9://x/compose/more?record=1#record" << compose;
        QTest::newRow("settings") << "kestrel9://settings" << none;
        QTest::newRow("web link with record host") << "https://record" << none;
        QTest::newRow("no scheme") << "record" << none;
        // Here y is the first path part, and record in second place is not looked at.
        QTest::newRow("second path part") << "kestrel9://x/y/record" << none;
    }
    void urlTable()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<LaunchAction>, action);
        LogCapture log;
        QCOMPARE(LaunchActionStore::action(QUrl(url)), action);
        // Resolving a link is separate from storing it, so nothing may be pending yet.
        QVERIFY(!UserDefaults::standard().contains(pendingKey));
        // value(0) yields an empty string if nothing was logged, so the check fails instead of
        // reading past the end.
        QVERIFY(log.messages().value(0).startsWith(QStringLiteral("🎯 LaunchActionStore.action url=")));
    }

    void resolvingLogsTheResultAndNoCode()
    {
        LogCapture log;
        LaunchActionStore::action(QUrl(QStringLiteral("kestrel9://compose?code=123456")));
        LaunchActionStore::action(QUrl(QStringLiteral("kestrel9://settings")));
        // A link of another scheme logs its URL but no resolved line, which is why the list below
        // has five entries for three calls.
        LaunchActionStore::action(QUrl(QStringLiteral("mailto:someone@example.test")));
        QCOMPARE(log.messages(),
                 (QStringList{"🎯 LaunchActionStore.action url=kestrel9://compose?code=<redacted-code>",
                              "🎯 LaunchActionStore.action resolved=openComposer",
                              "🎯 LaunchActionStore.action url=kestrel9://settings",
                              "🎯 LaunchActionStore.action resolved=nil",
                              "🎯 LaunchActionStore.action url=mailto:someone@example.test"}));
    }

    void setStoresAndAnnouncesConsumeTakes()
    {
        runner.reset(); // only the store here
        QList<NotificationCenter::Notification> posted;
        QObject context;
        NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(LaunchActionStore::didSetNotification), &context,
            [&posted](const NotificationCenter::Notification &notification) { posted.append(notification); });
        LogCapture log;
        LaunchActionStore::set(LaunchAction::OpenComposer);
        LaunchActionStore::set(LaunchAction::StartVoiceRecording);
        QCOMPARE(UserDefaults::standard().string(pendingKey), QStringLiteral("startVoiceRecording"));
        QCOMPARE(posted.size(), 2);
        QCOMPARE(posted.at(1).object.toString(), QStringLiteral("startVoiceRecording"));

        // A newer action replaced the older one.
        QCOMPARE(LaunchActionStore::consume(), std::optional(LaunchAction::StartVoiceRecording));
        QVERIFY(!UserDefaults::standard().contains(pendingKey));
        // The first call removed the key, so the second finds nothing. It logs nothing either: the
        // list below has a single consume line.
        QCOMPARE(LaunchActionStore::consume(), std::nullopt);
        QCOMPARE(log.messages(), (QStringList{"🎯 LaunchActionStore.set action=openComposer",
                                              "🎯 LaunchActionStore.set action=startVoiceRecording",
                                              "🎯 LaunchActionStore.consume action=startVoiceRecording"}));
    }

    void foreignValueStaysAndIsNeverCarriedOut()
    {
        // A text that names no known action. Consuming it yields nothing and leaves the key in
        // place, and a full check does the same.
        UserDefaults::standard().setValue(pendingKey, QStringLiteral("openSettings"));
        QCOMPARE(LaunchActionStore::consume(), std::nullopt);
        runner->handlePendingLaunchActionIfNeeded();
        QVERIFY(waitForCheck());
        QCOMPARE(UserDefaults::standard().string(pendingKey), QStringLiteral("openSettings"));
        QCOMPARE(target.messageText, QStringLiteral("draft"));
        QCOMPARE(target.starts, 0);
    }

    // --- The check ---

    void checkWithNothingPendingLooksSixTimes()
    {
        LogCapture log;
        runner->handlePendingLaunchActionIfNeeded();
        QVERIFY(waitForCheck());
        QStringList expected{QStringLiteral("🎯 ChatView.handlePendingLaunchActionIfNeeded check")};
        for (int attempt = 0; attempt < 6; ++attempt)
            expected.append(QStringLiteral("🎯 ChatView.handlePendingLaunchActionIfNeeded attempt=%1").arg(attempt));
        QCOMPARE(log.messages(), expected);
        // Waits lie between looks, so six looks need five of them and none follows the last.
        QCOMPARE(sleeps, 5);
        QVERIFY(analytics->events.isEmpty());
    }

    void composeEmptiesAndFocusesTheComposer()
    {
        LaunchActionStore::set(LaunchAction::OpenComposer);
        // Capturing starts after the action is stored, which keeps the store's own line out of the
        // log.
        LogCapture log;
        runner->paneShown();
        QVERIFY(waitForCheck());
        QCOMPARE(target.messageText, QString());
        QVERIFY(target.inputFocused);
        QVERIFY(!UserDefaults::standard().contains(pendingKey));
        QCOMPARE(eventNames(), QStringList{QStringLiteral("action_button_composer_triggered")});
        QCOMPARE(analytics->events.at(0).properties.value(QStringLiteral("entry")), QVariant(QStringLiteral("launch_action")));
        QVERIFY(log.contains(QStringLiteral("🎯 ChatView.openComposerFromLaunchAction success")));
        // No wait was needed, because the action was already there at the first look.
        QCOMPARE(sleeps, 0);
        QVERIFY(!runner->isHandlingLaunchAction());
    }

    void recordStartsARecordingOnTheAnnouncement()
    {
        // Showing the pane starts a check and also begins listening for announcements, which the
        // second half of the test depends on.
        runner->paneShown();
        QVERIFY(waitForCheck());
        QCOMPARE(target.starts, 0);

        // Stored just after a check ended empty-handed: the announcement starts the next check.
        target.inputFocused = true;
        LaunchActionStore::set(LaunchAction::StartVoiceRecording);
        QVERIFY(waitForCheck());
        // Waits for the recording as well, so the test does not rely on the check lasting as long
        // as the start.
        QVERIFY(waitUntil([this] { return target.recording; }));
        QCOMPARE(target.starts, 1);
        QCOMPARE(target.source, QStringLiteral("launch_action"));
        QCOMPARE(target.messageText, QString());
        // The focus was set by hand above, so this shows that the start took it away.
        QVERIFY(!target.inputFocused);
        QVERIFY(!UserDefaults::standard().contains(pendingKey));
        QCOMPARE(eventNames(), (QStringList{"action_button_recording_triggered", "voice_recording_started"}));
        // The two events name their origin differently: the trigger has foreground_continue as its
        // entry, while the start has launch_action as its source.
        QCOMPARE(analytics->events.at(0).properties.value(QStringLiteral("entry")),
                 QVariant(QStringLiteral("foreground_continue")));
        QCOMPARE(analytics->events.at(1).properties.value(QStringLiteral("source")), QVariant(QStringLiteral("launch_action")));
    }

    void failedStartShowsTheErrorLine()
    {
        const QString denied = QStringLiteral("Microphone access is required to record voice messages.");
        target.startFailure = denied;
        // An older message is put in place first, so the comparison below shows that it was
        // replaced.
        target.errorLine = QStringLiteral("an earlier error");
        LaunchActionStore::set(LaunchAction::StartVoiceRecording);
        LogCapture log;
        runner->handlePendingLaunchActionIfNeeded();
        QVERIFY(waitForCheck());
        QCOMPARE(target.errorLine, denied);
        QVERIFY(!target.recording);
        QVERIFY(log.contains(QStringLiteral("🎯 ChatView.startVoiceRecordingFromLaunchAction error=") + denied));
        // The failure event stands alone. The trigger event that accompanies a successful start is
        // not sent.
        QCOMPARE(eventNames(), QStringList{QStringLiteral("voice_recording_failed")});
        const QVariantMap properties = analytics->events.at(0).properties;
        QCOMPARE(properties.value(QStringLiteral("reason")), QVariant(denied));
        QCOMPARE(properties.value(QStringLiteral("source")), QVariant(QStringLiteral("launch_action")));
        // The action is used up.
        QVERIFY(!UserDefaults::standard().contains(pendingKey));
    }

    void recordWhileRecordingIsTakenAndIgnored()
    {
        target.recording = true;
        LaunchActionStore::set(LaunchAction::StartVoiceRecording);
        LogCapture log;
        runner->handlePendingLaunchActionIfNeeded();
        QVERIFY(waitForCheck());
        // The action is consumed even though it has no effect, so it cannot start a second
        // recording once this one ends.
        QVERIFY(!UserDefaults::standard().contains(pendingKey));
        QCOMPARE(target.starts, 0);
        QCOMPARE(target.messageText, QStringLiteral("draft"));
        QVERIFY(log.startingWith(QStringLiteral("🎯 ChatView.startVoiceRecordingFromLaunchAction")).isEmpty());
        QVERIFY(analytics->events.isEmpty());
    }

    void recordWaitsForAnActiveSession()
    {
        target.activeRoom = false;
        LaunchActionStore::set(LaunchAction::StartVoiceRecording);
        runner->paneShown();
        QVERIFY(waitForCheck());
        QCOMPARE(target.starts, 0);
        // Without a room the check ends and leaves the action stored, neither carried out nor
        // lost.
        QCOMPARE(UserDefaults::standard().string(pendingKey), QStringLiteral("startVoiceRecording"));

        // The session comes up: its hook checks again.
        target.activeRoom = true;
        runner->handlePendingLaunchActionIfNeeded();
        QVERIFY(waitForCheck());
        QCOMPARE(target.starts, 1);
        QVERIFY(!UserDefaults::standard().contains(pendingKey));
    }

    void composeDoesNotWaitForASession()
    {
        // The same missing room that holds back a recording does not hold back the composer.
        target.activeRoom = false;
        LaunchActionStore::set(LaunchAction::OpenComposer);
        runner->handlePendingLaunchActionIfNeeded();
        QVERIFY(waitForCheck());
        QVERIFY(target.inputFocused);
    }

    void twoLinksBeforeAnyCheckCarryOutTheSecond()
    {
        LaunchActionStore::set(LaunchAction::OpenComposer);
        LaunchActionStore::set(LaunchAction::StartVoiceRecording);
        runner->paneShown();
        QVERIFY(waitForCheck());
        QCOMPARE(target.starts, 1);
        // Only the second action was carried out: the composer action would have set the focus,
        // and it sent no event either.
        QVERIFY(!target.inputFocused);
        QCOMPARE(target.messageText, QString());
        QCOMPARE(eventNames(), (QStringList{"action_button_recording_triggered", "voice_recording_started"}));
    }

    void checksAreIgnoredWhileARecordingStarts()
    {
        Gate startGate;
        target.startGate = &startGate;
        LaunchActionStore::set(LaunchAction::StartVoiceRecording);
        runner->handlePendingLaunchActionIfNeeded();
        // The counter goes up before the gate, so at this point the start has begun and cannot
        // finish.
        QVERIFY(waitUntil([this] { return target.starts == 1; }));
        QVERIFY(runner->isHandlingLaunchAction());

        LogCapture log;
        LaunchActionStore::set(LaunchAction::OpenComposer);
        // The capture began after the first check had written its lines, so an empty list means
        // that storing the action started no new check.
        QVERIFY(log.startingWith(QStringLiteral("🎯 ChatView.handlePendingLaunchActionIfNeeded")).isEmpty());
        startGate.open();
        QVERIFY(waitForCheck());
        QVERIFY(!runner->isHandlingLaunchAction());
        // The compose action waits for the next check.
        QCOMPARE(UserDefaults::standard().string(pendingKey), QStringLiteral("openComposer"));
        QVERIFY(!target.inputFocused);
    }

    void hiddenPaneStopsWaitingAndListening()
    {
        Gate held;
        sleepGate = &held;
        LogCapture log;
        runner->paneShown();
        // The runner now stands in its first wait, between attempt 0 and attempt 1, held by the
        // gate.
        QVERIFY(waitUntil([this] { return sleeps == 1; }));
        runner->paneHidden();
        // The cancelled wait was never let go: the check's remaining looks ran at once.
        QVERIFY(waitUntil([&log] {
            // Cancelling opens the gate through the wake handler, and the later waits skip it. No
            // wait follows attempt 5, so the local gate is no longer in use when the test ends.
            return log.contains(QStringLiteral("🎯 ChatView.handlePendingLaunchActionIfNeeded attempt=5"));
        }));
        // No longer listening: a stored action waits for the next chat view.
        LaunchActionStore::set(LaunchAction::OpenComposer);
        // An absent line cannot be waited for, so a check started by mistake gets a short time to
        // appear in the log.
        QTest::qWait(20);
        // The one line comes from showing the pane; the stored action added none.
        QCOMPARE(log.startingWith(QStringLiteral("🎯 ChatView.handlePendingLaunchActionIfNeeded check")).size(), 1);
        QCOMPARE(UserDefaults::standard().string(pendingKey), QStringLiteral("openComposer"));
    }

    void actionSurvivesUntilTheNextChatView()
    {
        // Stored while no chat view exists (onboarding, or an earlier run of the app).
        runner.reset();
        LaunchActionStore::set(LaunchAction::OpenComposer);
        // The new runner shares nothing with the old one except the stored key, so the action must
        // come from the defaults.
        makeRunner();
        runner->paneShown();
        QVERIFY(waitForCheck());
        QVERIFY(target.inputFocused);
    }
};

QTEST_MAIN(TestLaunchActions)
#include "tst_launchactions.moc"
