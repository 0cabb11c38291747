/*
 * Checks the voice playback controller without real audio: fake players keep a journal of the
 * calls they get, and the test itself makes them report positions, ends and failures. Most tests
 * build a Loaded, press play or seek on the controller, then compare what it shows with what its
 * player was told. Playback time comes from a clock the test moves by hand, but the progress task
 * needs the event loop, so tests turn that with QTRY macros or QTest::qWait. Error reports pass
 * through the process-wide NonFatalReporter into a recorder that is emptied before each test, so
 * failures count from zero.
 */
#include "chat/VoicePlaybackController.h"
#include "telemetry/NonFatalReporter.h"

#include "FakeVoicePlayer.h"
#include "RecordingCrashReporting.h"

#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <optional>

using namespace std::chrono_literals;
using Hint = std::optional<double>;

// A controller over fake players with the source "message-A" (bytes "a", `length` seconds long by
// the player's account) loaded, on a clock that moves only when the test moves it.
struct Loaded {
    // Declared before the controller, whose initializer calls factory(); members are destroyed in
    // reverse, so the controller goes before the players' bookkeeping.
    FakeVoicePlayers players;
    VoicePlaybackController controller{players.factory()};
    // In milliseconds: moving it by 1500 at normal speed moves the position by 1.5 s.
    qint64 now = 1000;

    // The clock and the length are set before load(), which makes the player. The clock captures
    // this object's address, so a Loaded must stay where it was built; a test that discards one
    // early holds it by pointer.
    explicit Loaded(double length, Hint hint = Hint())
    {
        controller.setClock([this] { return now; });
        players.lengths["a"] = length;
        controller.load("message-A", "a", hint);
    }

    // The player made last, so after another load() this is the new source's player.
    FakeVoicePlayer &player() { return *players.last(); }

    // Plays and has the player report `seconds`; the controller shows it at once.
    bool playTo(double seconds)
    {
        // This toggles, so playTo() is for a controller that is not playing; on a playing one it
        // would pause.
        controller.togglePlayPause();
        player().report(seconds);
        // Returned for the caller's QVERIFY: a QVERIFY in here would only leave this helper, and
        // the test would go on.
        return controller.currentTime() == seconds;
    }
};

// Qt Test calls a slot ending in _data first, then runs the slot of the same name once for each
// row, with init() before each run.
class TestVoicePlaybackController : public QObject
{
    Q_OBJECT

    std::shared_ptr<RecordingCrashReporting> crashReports = std::make_shared<RecordingCrashReporting>();
    // Starts at the clock's epoch and moves two hours on each reading, so no two readings are
    // close together.
    std::chrono::system_clock::time_point reporterNow;

    // The site of each recorded report, so that one comparison checks both how many there were and
    // where they came from.
    QStringList initReports() const
    {
        QStringList sites;
        for (const auto &report : crashReports->reports())
            sites.append(report.site());
        return sites;
    }

private slots:
    void initTestCase()
    {
        // The reporter is shared by the whole process, so the recorder is set once, before the
        // first test runs.
        NonFatalReporter::shared().setClient(crashReports);
        // Each test may report the same error again: a clock that jumps past the hourly limit.
        NonFatalReporter::shared().setClock([this] { return reporterNow += 2h; });
    }

    void init() { crashReports->clear(); }

    void rateRawValues_data()
    {
        QTest::addColumn<float>("raw");
        QTest::addColumn<int>("rate"); // -1: none
        QTest::newRow("1") << 1.0f << int(VoicePlaybackRate::one);
        QTest::newRow("1.5") << 1.5f << int(VoicePlaybackRate::onePointFive);
        QTest::newRow("2") << 2.0f << int(VoicePlaybackRate::two);
        QTest::newRow("1.25") << 1.25f << -1;
        QTest::newRow("0") << 0.0f << -1;
        QTest::newRow("3") << 3.0f << -1;
        // The largest float below 2: the match is exact, with no rounding to the nearest speed.
        QTest::newRow("almost 2") << std::nextafter(2.0f, 0.0f) << -1;
    }

    void rateRawValues()
    {
        QFETCH(float, raw);
        QFETCH(int, rate);
        const auto parsed = voicePlaybackRateFromRawValue(raw);
        // Works because the rates' integer values are not negative, which leaves -1 free to mean
        // none.
        QCOMPARE(parsed.has_value(), rate >= 0);
        if (parsed) {
            QCOMPARE(int(*parsed), rate);
            QCOMPARE(rawValue(*parsed), raw);
        }
    }

    void ratesCycleInTheirOrder()
    {
        const QList<VoicePlaybackRate> all = allVoicePlaybackRates();
        QCOMPARE(all, (QList<VoicePlaybackRate>{VoicePlaybackRate::one, VoicePlaybackRate::onePointFive, VoicePlaybackRate::two}));
        QStringList texts;
        VoicePlaybackRate rate = VoicePlaybackRate::one;
        // Four steps over three speeds, so the last text shows the wrap from 2x back to 1x.
        for (int i = 0; i < 4; ++i) {
            texts.append(speedText(rate));
            rate = nextVoicePlaybackRate(rate);
        }
        QCOMPARE(texts, (QStringList{"1x", "1.5x", "2x", "1x"}));
        // A rate hashes as its raw float does.
        QCOMPARE(qHash(VoicePlaybackRate::two), qHash(2.0f));
    }

    void sameKeyKeepsThePausedPosition()
    {
        Loaded loaded(20);
        QVERIFY(loaded.playTo(12.5));
        loaded.controller.togglePlayPause();
        // Emptied so that the journal holds only what the second load() causes.
        loaded.players.journal->clear();

        // The different hint is ignored as well: the length stays 20, not 3, because a known key
        // changes nothing.
        loaded.controller.load("message-A", "a", Hint(3.0));

        QCOMPARE(loaded.players.made.size(), 1);
        QCOMPARE(*loaded.players.journal, QStringList()); // no stop, no rewind
        QCOMPARE(loaded.controller.currentTime(), 12.5);
        QCOMPARE(loaded.controller.duration(), 20.0);
        QVERIFY(!loaded.controller.isPlaying());
    }

    void aNewKeyStopsAndRewindsTheOldOneAndKeepsTheRate()
    {
        Loaded loaded(20);
        loaded.players.lengths["b"] = 9;
        VoicePlaybackController &controller = loaded.controller;
        controller.setRate(VoicePlaybackRate::two);
        QVERIFY(loaded.playTo(4));
        loaded.players.journal->clear();

        controller.load("message-B", "b", Hint());

        // The order matters: the old player is silenced and rewound before the new one is set up,
        // and the new one gets the kept speed while loading, before any play.
        QCOMPARE(*loaded.players.journal, (QStringList{"a stop", "a time 0", "b rate 2"}));
        QVERIFY(loaded.players.made.first().isNull()); // released
        QCOMPARE(controller.rate(), VoicePlaybackRate::two);
        QVERIFY(!controller.isPlaying());
        QCOMPARE(controller.currentTime(), 0.0);
        QCOMPARE(controller.duration(), 9.0);
        QCOMPARE(controller.sourceKey(), std::optional<QString>("message-B"));
        // The progress task of the old source ended with it.
        loaded.player().time = 3;
        // About three turns of a progress task, had one been left running.
        QTest::qWait(3 * VoicePlaybackController::progressIntervalMs);
        QCOMPARE(controller.currentTime(), 0.0);
    }

    // A hint counts only above 0.05 s, and then it beats the player's own length: 7.0 is shown
    // although the player says 6.93. Otherwise the player's length is shown, or 0 if that is
    // unknown too.
    void lengthShown_data()
    {
        QTest::addColumn<Hint>("hint");
        QTest::addColumn<double>("playerLength");
        QTest::addColumn<double>("shown");
        QTest::newRow("tiny hint ignored") << Hint(0.04) << 6.93 << 6.93;
        QTest::newRow("0.05 is no length either") << Hint(0.05) << 6.93 << 6.93;
        QTest::newRow("hint wins") << Hint(7.0) << 6.93 << 7.0;
        QTest::newRow("no hint") << Hint() << 6.93 << 6.93;
        QTest::newRow("nothing known") << Hint() << 0.0 << 0.0;
        QTest::newRow("negative hint") << Hint(-3.0) << 2.0 << 2.0;
    }

    void lengthShown()
    {
        QFETCH(Hint, hint);
        QFETCH(double, playerLength);
        QFETCH(double, shown);
        Loaded loaded(playerLength, hint);
        QCOMPARE(loaded.controller.duration(), shown);
        QCOMPARE(loaded.controller.currentTime(), 0.0);
    }

    void aLengthLearnedLaterIsShownUnlessAnnounced_data()
    {
        QTest::addColumn<Hint>("hint");
        QTest::addColumn<double>("shown");
        QTest::newRow("no hint") << Hint() << 6.93;
        QTest::newRow("tiny hint") << Hint(0.04) << 6.93;
        QTest::newRow("hint") << Hint(7.0) << 7.0;
    }

    void aLengthLearnedLaterIsShownUnlessAnnounced()
    {
        QFETCH(Hint, hint);
        QFETCH(double, shown);
        // The player knows no length yet when it is loaded; it learns 6.93 afterwards, as a real
        // one may once it has read the media.
        Loaded loaded(0, hint);
        loaded.player().learnLength(6.93);
        QCOMPARE(loaded.controller.duration(), shown);
    }

    // seek() takes a fraction of the length, held within 0 and 1: 0.5 of 7 s is 3.5 s, and 1.5
    // gives 7 s, not 10.5. Without a length each fraction leads to 0.
    void seek_data()
    {
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("time");
        QTest::newRow("past the end") << 7.0 << 1.5 << 7.0;
        QTest::newRow("before the start") << 7.0 << -1.0 << 0.0;
        QTest::newRow("middle") << 7.0 << 0.5 << 3.5;
        QTest::newRow("no length") << 0.0 << 0.5 << 0.0;
        // NaN compares false with everything, so a plain std::clamp would let it through to the
        // player.
        QTest::newRow("not a number") << 7.0 << std::nan("") << 0.0;
    }

    void seek()
    {
        QFETCH(double, length);
        QFETCH(double, progress);
        QFETCH(double, time);
        Loaded loaded(length);
        loaded.controller.seek(progress);
        QCOMPARE(loaded.controller.currentTime(), time);
        // The player itself is moved, not just the position shown, so a later play starts from
        // there.
        QCOMPARE(loaded.player().time, time);
        QVERIFY(!loaded.controller.isPlaying());
        QVERIFY(!loaded.player().playing);
    }

    void seekWhilePlayingPlaysOn()
    {
        Loaded loaded(10);
        loaded.controller.togglePlayPause();
        loaded.controller.seek(0.3);
        QVERIFY(loaded.controller.isPlaying());
        QVERIFY(loaded.player().playing);
        // 0.3 of 10 s.
        QCOMPARE(loaded.player().time, 3.0);
    }

    void rateChangesApplyAtOnceWhilePlaying()
    {
        Loaded loaded(10);
        VoicePlaybackController &controller = loaded.controller;
        controller.togglePlayPause();
        QSignalSpy rateChanged(&controller, &VoicePlaybackController::rateChanged);
        QList<float> applied;
        for (int i = 0; i < 3; ++i) {
            controller.cycleRate();
            applied.append(loaded.player().rate); // no turn of the event loop in between
        }
        // Play began at normal speed, so the third step is the one that wraps round to 1.
        QCOMPARE(applied, (QList<float>{1.5f, 2.0f, 1.0f}));
        QCOMPARE(controller.rate(), VoicePlaybackRate::one);
        QCOMPARE(rateChanged.count(), 3);
        QVERIFY(controller.isPlaying());

        // Setting the speed already set still reaches the player, and tells no view.
        loaded.players.journal->clear();
        controller.setRate(VoicePlaybackRate::one);
        QCOMPARE(*loaded.players.journal, QStringList{"a rate 1"});
        QCOMPARE(rateChanged.count(), 3);
    }

    void playSetsTheRateBeforePlaying()
    {
        FakeVoicePlayers players;
        VoicePlaybackController controller(players.factory());
        controller.setRate(VoicePlaybackRate::onePointFive);
        controller.load("message-A", "a", Hint());
        // load() may already have passed the speed on; clearing the journal shows that play sends
        // it again, ahead of the play call.
        players.journal->clear();
        controller.togglePlayPause();
        QCOMPARE(*players.journal, (QStringList{"a rate 1.5", "a play"}));
    }

    // An end reported within a small distance of the length is shown as the length, on either
    // side: 6.97 and 7.04 become 7, while 6.94, 0.06 s away, stays as reported. A player that ends
    // at 0 is shown at 0.
    void theEndOfPlayback_data()
    {
        QTest::addColumn<double>("reported");
        QTest::addColumn<double>("shown");
        QTest::newRow("at the end") << 7.0 << 7.0;
        QTest::newRow("just short of the end") << 6.97 << 7.0;
        QTest::newRow("just past the end") << 7.04 << 7.0;
        QTest::newRow("farther from the end") << 6.94 << 6.94;
        QTest::newRow("rewound") << 0.0 << 0.0;
    }

    void theEndOfPlayback()
    {
        QFETCH(double, reported);
        QFETCH(double, shown);
        Loaded loaded(7);
        VoicePlaybackController &controller = loaded.controller;
        controller.togglePlayPause();
        // Made after play was pressed, so the one signal counted below is the change to not
        // playing.
        QSignalSpy playing(&controller, &VoicePlaybackController::isPlayingChanged);

        loaded.player().endAt(reported);

        // The end need not be noticed inside endAt(), so the event loop gets its turns.
        QTRY_VERIFY(!controller.isPlaying());
        QCOMPARE(playing.count(), 1);
        QCOMPARE(controller.currentTime(), shown);
        QCOMPARE(controller.progress(), shown / 7.0);
        // The task has ended: the player's later moves are not followed.
        loaded.player().time = 2;
        QTest::qWait(3 * VoicePlaybackController::progressIntervalMs);
        QCOMPARE(controller.currentTime(), shown);
    }

    void progressStaysWithinZeroAndOne()
    {
        Loaded loaded(6, Hint(5.0));
        // A report is shown as it is, even past the announced 5 s; only the progress is held back,
        // as 5.8 / 5 would be 1.16.
        QVERIFY(loaded.playTo(5.8)); // the hint was short
        QCOMPARE(loaded.controller.progress(), 1.0);

        Loaded unknown(0);
        QCOMPARE(unknown.controller.duration(), 0.0);
        QCOMPARE(unknown.controller.progress(), 0.0);
        QVERIFY(unknown.playTo(1.5));
        // With no length there is nothing to divide by, so progress stays 0 while the time moves
        // on.
        QCOMPARE(unknown.controller.progress(), 0.0);
    }

    void stopReturnsToTheStart_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("playing") << "playing";
        QTest::newRow("paused") << "paused";
        QTest::newRow("ended") << "ended";
        QTest::newRow("never played") << "loaded";
    }

    void stopReturnsToTheStart()
    {
        QFETCH(QString, before);
        Loaded loaded(7);
        VoicePlaybackController &controller = loaded.controller;
        if (before != "loaded")
            QVERIFY(loaded.playTo(3));
        if (before == "paused")
            controller.pause();
        if (before == "ended") {
            // This state too has played to 3 s first, then ends at the full length.
            loaded.player().endAt(7);
            QTRY_VERIFY(!controller.isPlaying());
        }

        controller.stop();

        QVERIFY(!controller.isPlaying());
        QCOMPARE(controller.currentTime(), 0.0);
        QCOMPARE(loaded.player().time, 0.0);
        QVERIFY(!loaded.player().playing);
        QCOMPARE(controller.duration(), 7.0);
        // stop() rewinds but does not unload: key and length stay, so play can be pressed again.
        QCOMPARE(controller.sourceKey(), std::optional<QString>("message-A"));
    }

    void pauseKeepsThePositionAndStopsFollowing()
    {
        Loaded loaded(7);
        VoicePlaybackController &controller = loaded.controller;
        QVERIFY(loaded.playTo(2.5));
        controller.togglePlayPause();
        QVERIFY(!controller.isPlaying());
        QVERIFY(!loaded.player().playing);
        // Both ways of moving on are tried during the pause: the clock runs and the player's own
        // time changes.
        loaded.now += 1000;
        loaded.player().time = 4;
        QTest::qWait(3 * VoicePlaybackController::progressIntervalMs);
        QCOMPARE(controller.currentTime(), 2.5);
        // Playing again goes on from there, and the player's next report puts it right.
        controller.togglePlayPause();
        // The second that passed while paused is not counted, and the player's time of 4 is not
        // picked up until it is reported.
        QTest::qWait(3 * VoicePlaybackController::progressIntervalMs);
        QCOMPARE(controller.currentTime(), 2.5);
        loaded.player().report(4);
        QCOMPARE(controller.currentTime(), 4.0);
    }

    // Players do not always say where they are (Qt 6.4's GStreamer backend is silent during a first
    // play): the clock times the speed moves the position meanwhile.
    void thePositionFollowsTheClockBetweenReports()
    {
        Loaded loaded(10);
        VoicePlaybackController &controller = loaded.controller;
        controller.togglePlayPause();
        loaded.now += 1500;
        // The progress task brings the shown position up to date, so this has to wait for a turn
        // of it.
        QTRY_COMPARE(controller.currentTime(), 1.5);

        // Twice as fast from here on; what was played at the old speed stays.
        controller.setRate(VoicePlaybackRate::two);
        // 1.5 s so far plus 1 s at double speed is 3.5; applying the new speed to the whole time
        // would give 5.
        loaded.now += 1000;
        QTRY_COMPARE(controller.currentTime(), 3.5);

        // A report puts it right at once and is followed from.
        loaded.player().report(3.0);
        QCOMPARE(controller.currentTime(), 3.0);
        // Counted from the reported 3.0: half a second at double speed adds 1.
        loaded.now += 500;
        QTRY_COMPARE(controller.currentTime(), 4.0);

        // Paused, it stays where it was.
        loaded.now += 250;
        // No turn of the event loop since the clock moved, so pause() itself must add the last 250
        // ms: 4.0 + 0.25 x 2 = 4.5.
        controller.pause();
        QCOMPARE(controller.currentTime(), 4.5);
        loaded.now += 1000;
        QTest::qWait(3 * VoicePlaybackController::progressIntervalMs);
        QCOMPARE(controller.currentTime(), 4.5);

        // A seek while playing is followed from too, and nothing goes past the end.
        controller.togglePlayPause();
        controller.seek(0.8);
        QCOMPARE(controller.currentTime(), 8.0);
        // A minute at double speed would lead to 128 s; the position stops at the length, 10.
        loaded.now += 60000;
        QTRY_COMPARE(controller.currentTime(), 10.0);
        // Reaching the length by the clock does not end playback; that takes the player's word.
        QVERIFY(controller.isPlaying());

        // The end is where the player says it stopped.
        loaded.player().endAt(10.0);
        QTRY_VERIFY(!controller.isPlaying());
        QCOMPARE(controller.currentTime(), 10.0);
        loaded.now += 1000;
        QTest::qWait(3 * VoicePlaybackController::progressIntervalMs);
        QCOMPARE(controller.currentTime(), 10.0);
    }

    void undecodableBytes_data()
    {
        QTest::addColumn<Hint>("hint");
        QTest::addColumn<double>("shown");
        QTest::newRow("announced") << Hint(7.0) << 7.0;
        QTest::newRow("not announced") << Hint() << 0.0;
    }

    void undecodableBytes()
    {
        QFETCH(Hint, hint);
        QFETCH(double, shown);
        FakeVoicePlayers players;
        players.lengths["junk"] = 3; // what it might say before it gives up
        VoicePlaybackController controller(players.factory());
        controller.load("message-A", "junk", hint);
        controller.togglePlayPause(); // pressed before the platform has looked at the bytes
        players.last()->fail("Could not determine type of stream.");

        QCOMPARE(initReports(), QStringList{"VoiceNotes.player.init"});
        QVERIFY(!controller.hasPlayer());
        QVERIFY(!controller.isPlaying());
        // The failed player's 3 s are dropped: what remains is the hint, or 0 without one.
        QCOMPARE(controller.duration(), shown);
        QCOMPARE(controller.currentTime(), 0.0);
        QCOMPARE(controller.sourceKey(), std::nullopt);

        // Without a player, play and seek do nothing, and they add no second report.
        controller.togglePlayPause();
        controller.seek(0.5);
        QVERIFY(!controller.isPlaying());
        QCOMPARE(controller.currentTime(), 0.0);
        QCOMPARE(crashReports->reports().size(), 1);
        QTRY_VERIFY(players.made.first().isNull()); // released once it has finished reporting

        // Nothing is remembered of the failed source: the same key tries again.
        controller.load("message-A", "junk", hint);
        QCOMPARE(players.made.size(), 2);
    }

    void aPlayerThatCannotBeMadeAtAll()
    {
        FakeVoicePlayers players;
        VoicePlaybackController controller(players.factory());
        controller.load("message-A", "throw", Hint(4.0));
        // Checked before play is pressed: the failure is reported from within load(), and the
        // hint's length is still shown.
        QCOMPARE(initReports(), QStringList{"VoiceNotes.player.init"});
        QVERIFY(!controller.hasPlayer());
        QCOMPARE(controller.duration(), 4.0);
        controller.togglePlayPause();
        QVERIFY(!controller.isPlaying());
    }

    void twoControllersPlayAtOnce()
    {
        FakeVoicePlayers players;
        VoicePlaybackController first(players.factory());
        VoicePlaybackController second(players.factory());
        first.load("message-A", "a", Hint(3.0));
        second.load("message-B", "b", Hint(4.0));
        first.togglePlayPause();
        second.togglePlayPause();
        QVERIFY(first.isPlaying());
        QVERIFY(second.isPlaying());
        // The players stand in the order they were loaded; starting the second leaves the first
        // playing.
        QVERIFY(players.made[0]->playing);
        QVERIFY(players.made[1]->playing);
    }

    void aDiscardedControllerReleasesItsPlayer()
    {
        auto loaded = std::make_unique<Loaded>(7);
        QVERIFY(loaded->playTo(1));
        // A QPointer does not own the player and turns null when it is deleted. It is checked with
        // no turn of the event loop, so the player must be gone by the time the controller is,
        // even in mid-play.
        const QPointer<FakeVoicePlayer> player = &loaded->player();
        loaded.reset();
        QVERIFY(player.isNull());
    }

    void unchangedValuesNotifyNobody()
    {
        Loaded loaded(7);
        VoicePlaybackController &controller = loaded.controller;
        QSignalSpy time(&controller, &VoicePlaybackController::currentTimeChanged);
        QSignalSpy duration(&controller, &VoicePlaybackController::durationChanged);
        QSignalSpy progress(&controller, &VoicePlaybackController::progressChanged);
        QSignalSpy playing(&controller, &VoicePlaybackController::isPlayingChanged);
        // On a freshly loaded source these three ask for the state it is already in: at 0 and not
        // playing.
        controller.stop();
        controller.seek(0);
        controller.pause();
        QCOMPARE(time.count() + duration.count() + progress.count() + playing.count(), 0);
        // A real move, to 3.5 s, sends one signal for the time and one for the progress.
        controller.seek(0.5);
        QCOMPARE(time.count(), 1);
        QCOMPARE(progress.count(), 1);
    }
};

// Runs under a QCoreApplication: there is an event loop for the timers, and no display is needed.
QTEST_GUILESS_MAIN(TestVoicePlaybackController)
#include "tst_voiceplaybackcontroller.moc"
