/*
 * Puts a session into a chosen state through its setters, calls evaluateSetupPhase by hand and
 * checks the phase, the stored first-setup flag and the stall watchdog. An evaluation settles the
 * phase at once, but the watchdog can fire only when the event loop turns, so the order of
 * evaluations and waits decides what each test proves. Tests of the stall itself first swap in a
 * session with a zero interval.
 */
#include "platform/UserDefaults.h"
#include "session/SetupProgress.h"

#include "RoomTestFixture.h"
#include "TestHome.h"

#include <QSignalSpy>
#include <QtTest>

using SetupPhase = MatrixSession::SetupPhase;

// The later setup phases follow the room list: ready once the workspace gate is open or a session
// is listed, joining the workspace once the control room is known or an invitation is being
// joined, else waiting for the plug-in; a setup that keeps waiting is flagged as stalled once.
class TestSetupPhase : public QObject
{
    Q_OBJECT

    TestHome home;
    RoomFixture f;

    // Looked up anew on each call, because restartWithInstantWatchdog replaces the session; a
    // reference kept across it would dangle.
    SetupProgress &setup() { return f.session->setup(); }

    // Reads the stored value and not session state; a missing entry counts as false.
    bool firstSetupDone() const
    {
        return UserDefaults::standard().value(SetupProgress::didCompleteFirstSetupKey).toBool();
    }

    // A session whose watchdog fires as soon as the event loop turns.
    void restartWithInstantWatchdog()
    {
        // init has already set the fixture up with the default interval, so that session has to go
        // before another is made.
        f.tearDown();
        QVERIFY(f.setUp(home.path(), {.setupStallInterval = std::chrono::seconds(0)}));
    }

private slots:
    void init()
    {
        QVERIFY(f.setUp(home.path()));
        // The defaults can outlive a single test, and a flag left by a Ready row would make the
        // next waiting row look completed.
        UserDefaults::standard().remove(SetupProgress::didCompleteFirstSetupKey);
    }
    void cleanup() { f.tearDown(); }

    void theProductWaits360SecondsBeforeCallingASetupStalled()
    {
        // Both sides are brought to the clock's own duration type, so the comparison is exact
        // whatever its tick is.
        QCOMPARE(MatrixSession::Options().setupStallInterval, BootClock::duration(std::chrono::seconds(360)));
    }

    // The rows also fix the precedence: an open gate or a listed room wins over the control room
    // and the invitation, as the last row shows with all four set.
    void thePhaseFollowsTheRoomList_data()
    {
        QTest::addColumn<bool>("workspaceReady");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("invite");
        QTest::addColumn<SetupPhase>("phase");
        QTest::newRow("nothing yet") << false << false << false << false << SetupPhase::WaitingForPlugin;
        QTest::newRow("control room known") << false << false << true << false << SetupPhase::JoiningWorkspace;
        QTest::newRow("invitation being joined") << false << false << false << true << SetupPhase::JoiningWorkspace;
        QTest::newRow("a listed room, gate closed") << false << true << true << false << SetupPhase::Ready;
        QTest::newRow("gate open, nothing listed") << true << false << true << false << SetupPhase::Ready;
        QTest::newRow("gate open and listed") << true << true << true << true << SetupPhase::Ready;
    }

    void thePhaseFollowsTheRoomList()
    {
        QFETCH(bool, workspaceReady);
        QFETCH(bool, listed);
        QFETCH(bool, control);
        QFETCH(bool, invite);
        QFETCH(SetupPhase, phase);
        f.session->setIsWorkspaceReady(workspaceReady);
        if (listed)
            f.session->setRooms({{"!a:t", "a", 0, false, false}});
        if (control)
            f.session->setControlRoomId("!c:t");
        if (invite)
            f.directory().addJoinedInviteAttempt("!i:t");

        setup().evaluateSetupPhase();

        QCOMPARE(f.session->setupPhase(), phase);
        // Completion is stored by the same evaluation that reaches Ready, and by no waiting phase.
        QCOMPARE(firstSetupDone(), phase == SetupPhase::Ready);
        // The watchdog runs in the waiting phases only.
        QCOMPARE(setup().setupStallTask().has_value(), phase != SetupPhase::Ready);
    }

    void everyReadyEvaluationWritesTheFirstSetupFlag()
    {
        f.session->setIsWorkspaceReady(true);
        setup().evaluateSetupPhase();
        // The phase is Ready already, so the next evaluation changes nothing in it. The flag
        // coming back shows that the write is not tied to a phase change.
        UserDefaults::standard().remove(SetupProgress::didCompleteFirstSetupKey);

        setup().evaluateSetupPhase();

        QVERIFY(firstSetupDone());
    }

    void aSetupThatKeepsWaitingIsFlaggedOnce()
    {
        restartWithInstantWatchdog();
        // Made after the restart, since a spy watches one session object and the earlier one is
        // gone.
        QSignalSpy stalledChanges(f.session.get(), &MatrixSession::setupStalledChanged);

        // Two evaluations before the event loop turns must share one watchdog; a second would show
        // up as another log line.
        setup().evaluateSetupPhase();
        setup().evaluateSetupPhase();
        QTRY_VERIFY(f.session->setupStalled());
        // Evaluations that keep the phase neither clear the flag nor arm again.
        setup().evaluateSetupPhase();
        // Gives a wrongly rearmed watchdog, due at once with the zero interval, the chance to fire
        // before the counts are checked.
        QCoreApplication::processEvents();

        QVERIFY(f.session->setupStalled());
        QCOMPARE(stalledChanges.size(), 1);
        QCOMPARE(f.log->startingWith("⏱️"), QStringList{"⏱️ setup stalled — plugin no-show after 0s (phase=Waiting for your plugin…)"});
    }

    void movingBetweenTheWaitingPhasesStartsTheCountAgain()
    {
        restartWithInstantWatchdog();
        setup().evaluateSetupPhase();
        QTRY_VERIFY(f.session->setupStalled());

        // A known control room moves the phase from WaitingForPlugin to JoiningWorkspace, and that
        // change is what clears the flag and arms a new watchdog.
        f.session->setControlRoomId("!c:t");
        setup().evaluateSetupPhase();

        QCOMPARE(f.session->setupPhase(), SetupPhase::JoiningWorkspace);
        // Checked before the event loop turns again; after that the new watchdog sets the flag
        // once more.
        QVERIFY(!f.session->setupStalled());
        QTRY_VERIFY(f.session->setupStalled());
        // The first stall left its own line, so the last one is the line that must name the new
        // phase.
        QCOMPARE(f.log->startingWith("⏱️").last(), QString("⏱️ setup stalled — plugin no-show after 0s (phase=Joining your workspace…)"));
    }

    void readyEndsTheWatchdogAndTheStall()
    {
        restartWithInstantWatchdog();
        setup().evaluateSetupPhase();
        QTRY_VERIFY(f.session->setupStalled());

        // One listed room is enough for Ready; the gate stays closed throughout this test.
        f.session->setRooms({{"!a:t", "a", 0, false, false}});
        setup().evaluateSetupPhase();

        QCOMPARE(f.session->setupPhase(), SetupPhase::Ready);
        QVERIFY(!f.session->setupStalled());
        QVERIFY(!setup().setupStallTask());

        // Losing the list and the gate moves back to waiting and arms again.
        f.session->setRooms({});
        // Drops the line of the first stall, so that the count of 1 at the end speaks for the
        // second alone.
        f.log->clear();
        setup().evaluateSetupPhase();
        QCOMPARE(f.session->setupPhase(), SetupPhase::WaitingForPlugin);
        QTRY_VERIFY(f.session->setupStalled());
        QCOMPARE(f.log->startingWith("⏱️").size(), 1);
    }

    void aWatchdogThatWakesAfterReadyDoesNothing()
    {
        restartWithInstantWatchdog();
        setup().evaluateSetupPhase();
        // No event loop turn lies between arming and this change, so the watchdog is still pending
        // when the phase becomes Ready.
        f.session->setIsWorkspaceReady(true);
        setup().evaluateSetupPhase();

        // Runs the event loop for 20 ms, ample for a zero interval, so that a watchdog still alive
        // would have fired.
        QTest::qWait(20);

        QVERIFY(!f.session->setupStalled());
        QVERIFY(f.log->startingWith("⏱️").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSetupPhase)
#include "tst_setupphase.moc"
