/*
 * Checks the voice playback strip at three levels: time and waveform arithmetic through tables of
 * rows, the strip's state over a fake player, and the real QML strip in a window. The state tests
 * hand over a key, audio, an announced length and a mode, call shown() to get a player, then act
 * as a user would. Speed steps and drag releases reach the player on the next event-loop turn, so
 * tests call nextTurn() between action and check. One test object serves the whole run, so the
 * crash recorder and the reporter's clock carry over between tests.
 */
#include "chat/PlaybackTime.h"
#include "chat/VoicePlaybackStripState.h"
#include "chat/VoiceWaveformGeometry.h"
#include "chat/VoiceWaveformView.h"
#include "telemetry/NonFatalReporter.h"

#include "FakeVoicePlayer.h"
#include "QmlObjects.h"
#include "RecordingCrashReporting.h"
#include "TestHome.h"

#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <chrono>
#include <cmath>

// Statically linked QML modules need these references; otherwise the linker may drop the plugins
// and the import of Kestrel9.Chat in the QML test would not resolve.
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

using namespace std::chrono_literals;

class TestVoicePlaybackStrip : public QObject
{
    Q_OBJECT

    TestHome home; // the QML strip's own player writes its audio to a file
    // Shared with the reporter, so a test can still read here what was handed over there.
    std::shared_ptr<RecordingCrashReporting> crashReports = std::make_shared<RecordingCrashReporting>();
    std::chrono::system_clock::time_point reporterNow;

    // A strip over a fake player for bytes "a", 6.93 s long by its own account, shown.
    struct Strip {
        // Must stay above state: members are built in this order and destroyed in reverse, so the
        // players exist before the state gets their factory and outlive the state.
        FakeVoicePlayers players;
        VoicePlaybackStripState state{players.factory()};

        explicit Strip(std::optional<double> announced = 7.0, bool compact = true)
        {
            // Differs from the announced 7.0, so a check can tell which length was used: half of
            // one is 3.465, half of the other 3.5.
            players.lengths["a"] = 6.93;
            state.setSourceKey("message-A");
            state.setAudioData("a");
            state.setDuration(announced);
            state.setCompact(compact);
            // Comes last because it creates the player at once, from the values set so far.
            state.shown();
        }
        // Gives the newest player. One must have been made already, which shown() in the
        // constructor takes care of.
        FakeVoicePlayer &player() { return *players.last(); }
    };

    // Runs the events already queued on this thread, among them the work the state has put off.
    static void nextTurn() { QCoreApplication::processEvents(); }

private slots:
    void initTestCase()
    {
        // Keeps code that reads this variable away from the runtime folder of the user's own
        // session.
        qunsetenv("XDG_RUNTIME_DIR");
        NonFatalReporter::shared().setClient(crashReports);
        // Each reading is two hours after the last, so a limit on reports within a shorter time
        // cannot swallow one. The lambda holds a pointer to this object, so the clock must not be
        // read after the object is gone.
        NonFatalReporter::shared().setClock([this] { return reporterNow += 2h; });
    }

    void playbackTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0:00";
        QTest::newRow("under a half") << 0.49 << "0:00";
        QTest::newRow("a half rounds up") << 0.5 << "0:01";
        QTest::newRow("3.5") << 3.5 << "0:04";
        QTest::newRow("7") << 7.0 << "0:07";
        QTest::newRow("59.4") << 59.4 << "0:59";
        // Rounding to whole seconds comes before the split into minutes: 59.5 becomes 60 and then
        // 1:00, not 0:60.
        QTest::newRow("59.5 is a minute") << 59.5 << "1:00";
        QTest::newRow("65.4") << 65.4 << "1:05";
        QTest::newRow("ten minutes") << 600.0 << "10:00";
        // Minutes do not roll over into hours: 3599.5 rounds to 3600 s, shown as 60 minutes.
        QTest::newRow("an hour") << 3599.5 << "60:00";
        QTest::newRow("negative") << -3.0 << "0:00";
        // Times below zero are held at zero, so no minus sign appears.
        QTest::newRow("minus a half") << -0.5 << "0:00";
    }

    void playbackTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatPlaybackTime(seconds), text);
    }

    void barWidths_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("bar");
        QTest::addColumn<double>("row");
        QTest::addColumn<double>("firstLeft");
        // The 47 gaps of 2 points take 94 and the bars share the rest: (190 - 94) / 48 = 2, and in
        // the next row (286 - 94) / 48 = 4.
        QTest::newRow("48 bars in 190 points") << 190.0 << 48 << 2.0 << 190.0 << 0.0;
        QTest::newRow("48 bars in 286 points") << 286.0 << 48 << 4.0 << 286.0 << 0.0;
        // An even share would be (100 - 94) / 48 = 0.125, so the 2-point minimum applies. The row
        // then needs 96 + 94 = 190 points and, being centred, starts at (100 - 190) / 2 = -45.
        QTest::newRow("48 bars overflow 100 points") << 100.0 << 48 << 2.0 << 190.0 << -45.0;
        QTest::newRow("one bar") << 120.0 << 1 << 120.0 << 120.0 << 0.0;
        QTest::newRow("one bar, no room") << 0.0 << 1 << 2.0 << 2.0 << -1.0;
        // With no bars there is nothing to divide by: the bar width falls back to the full width,
        // and the empty row sits at the centre, 120 / 2 = 60.
        QTest::newRow("no bars") << 120.0 << 0 << 120.0 << 0.0 << 60.0;
    }

    void barWidths()
    {
        QFETCH(double, width);
        QFETCH(int, count);
        QFETCH(double, bar);
        QFETCH(double, row);
        QFETCH(double, firstLeft);
        QCOMPARE(VoiceWaveformGeometry::barWidth(width, count), bar);
        QCOMPARE(VoiceWaveformGeometry::rowWidth(width, count), row);
        QCOMPARE(VoiceWaveformGeometry::barLeft(width, count, 0), firstLeft);
        // Spacing needs a second bar. From the first left edge to the last right edge must give
        // the row width, and neighbouring left edges must lie one bar plus the 2-point gap apart.
        if (count > 1) {
            const double last = VoiceWaveformGeometry::barLeft(width, count, count - 1) + bar;
            QCOMPARE(last - VoiceWaveformGeometry::barLeft(width, count, 0), row);
            QCOMPARE(VoiceWaveformGeometry::barLeft(width, count, 1) - VoiceWaveformGeometry::barLeft(width, count, 0), bar + 2);
        }
    }

    void activeBars_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("active");
        QTest::newRow("nothing played") << 190.0 << 0.0 << 0;
        QTest::newRow("below zero") << 190.0 << -0.5 << 0;
        QTest::newRow("all played") << 190.0 << 1.0 << 48;
        QTest::newRow("beyond the end") << 190.0 << 1.7 << 48;
        // In 190 points the centre of bar i is at 4i + 1. Half the width is 95, which bars 0 to 23
        // have reached (centre 93) and bar 24 has not (centre 97).
        QTest::newRow("half") << 190.0 << 0.5 << 24;
        // A bar turns active when progress reaches its centre exactly: 1 / 190 of the width is 1
        // point, the centre of bar 0. The next row stops at 0.99 and activates none.
        QTest::newRow("first centre reached") << 190.0 << 1.0 / 190.0 << 1;
        QTest::newRow("just before the first centre") << 190.0 << 0.99 / 190.0 << 0;
    }

    void activeBars()
    {
        QFETCH(double, width);
        QFETCH(double, progress);
        QFETCH(int, active);
        int count = 0;
        for (int i = 0; i < 48; ++i)
            count += VoiceWaveformGeometry::isBarActive(width, 48, i, progress) ? 1 : 0;
        QCOMPARE(count, active);
    }

    void barHeights_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("height");
        QTest::newRow("full") << 1.0 << 22.0;
        // Height grows linearly from 6 to 22, as 6 + level * 16; the lowest level, 0.08, gives
        // 7.28, so silence still shows a bar.
        QTest::newRow("floor") << 0.08 << 6 + 0.08 * 16;
        QTest::newRow("below the floor") << 0.0 << 6 + 0.08 * 16;
        // NaN compares false with everything, so a clamp can let it through; it has to end at the
        // floor too.
        QTest::newRow("not a number") << std::nan("") << 6 + 0.08 * 16;
        // There is no upper clamp: 6 + 1.5 * 16 = 30. A caller that wants at most 22 must keep its
        // levels within 1.
        QTest::newRow("above full is taller") << 1.5 << 30.0;
        QTest::newRow("flat") << 0.12 << 6 + 0.12 * 16;
    }

    void barHeights()
    {
        QFETCH(double, level);
        QFETCH(double, height);
        QCOMPARE(VoiceWaveformGeometry::barHeight(level, 6, 22), height);
    }

    void knob_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("offset");
        QTest::newRow("start") << 150.0 << 0.0 << 0.0;
        QTest::newRow("end") << 150.0 << 1.0 << 140.0;
        // The knob is centred on the progress point: 0.5 * 150 = 75, less half of its 10 points,
        // is 70.
        QTest::newRow("middle") << 150.0 << 0.5 << 70.0;
        // 0.02 * 150 - 5 = -2 is held at 0, and in the next row 148.5 - 5 = 143.5 is held at 150 -
        // 10 = 140, so the knob stays inside the track.
        QTest::newRow("near the start") << 150.0 << 0.02 << 0.0;
        QTest::newRow("near the end") << 150.0 << 0.99 << 140.0;
        QTest::newRow("as wide as the knob") << 10.0 << 1.0 << 0.0;
    }

    void knob()
    {
        QFETCH(double, width);
        QFETCH(double, progress);
        QFETCH(double, offset);
        QCOMPARE(VoiceWaveformGeometry::knobOffset(width, 10, progress), offset);
    }

    void touchFraction_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("fraction");
        // The fraction is x / width held between 0 and 1: 75 / 150 = 0.5, while 400 / 150 in a
        // later row ends at 1.
        QTest::newRow("middle") << 75.0 << 150.0 << 0.5;
        QTest::newRow("left of the area") << -20.0 << 150.0 << 0.0;
        QTest::newRow("right of the area") << 400.0 << 150.0 << 1.0;
        QTest::newRow("1 point wide takes the position") << 0.6 << 1.0 << 0.6;
        QTest::newRow("narrower, clamped") << 3.0 << 0.5 << 1.0;
        QTest::newRow("no width") << -1.0 << 0.0 << 0.0;
    }

    void touchFraction()
    {
        QFETCH(double, x);
        QFETCH(double, width);
        QFETCH(double, fraction);
        QCOMPARE(VoiceWaveformGeometry::fractionAt(x, width), fraction);
    }

    void theWaveformDrawsPlayedBarsActive()
    {
        VoiceWaveformView view;
        view.setSize(QSizeF(190, 28));
        view.setSamples(QList<qreal>(48, 1.0));
        view.setActiveColor(Qt::red);
        view.setInactiveColor(Qt::blue);
        view.setProgress(0.5);
        QImage image(190, 28, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels. Clearing it makes alpha 0 below mean that nothing was
        // painted there.
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixels are read.
            QPainter painter(&image);
            view.paint(&painter);
        }
        // 2-point bars 4 points apart: bar i covers x = 4i … 4i + 2, all 22 points tall at level 1.
        QCOMPARE(image.pixelColor(1, 14), QColor(Qt::red));     // bar 0
        QCOMPARE(image.pixelColor(93, 14), QColor(Qt::red));    // bar 23, centre 93 ≤ 95
        QCOMPARE(image.pixelColor(97, 14), QColor(Qt::blue));   // bar 24, centre 97 > 95
        QCOMPARE(image.pixelColor(189, 14), QColor(Qt::blue));  // bar 47
        QCOMPARE(image.pixelColor(3, 14).alpha(), 0);           // the gap
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0);            // above a full bar: (28 - 22) / 2
    }

    void waveformLevelsFromQml()
    {
        VoiceWaveformView view;
        // Goes through the property system, as a QML value does. Entries that are not numbers
        // become 0 instead of being dropped, so later levels keep their bar index.
        view.setProperty("samples", QVariantList{0.5, 1, QString("loud"), QVariant()});
        QCOMPARE(view.samples(), (QList<qreal>{0.5, 1.0, 0.0, 0.0}));
        QCOMPARE(view.property("samples").toList().size(), 4);
    }

    void timeText_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QString>("idle");
        QTest::addColumn<QString>("atTheMiddle");
        // Compact has room for one time: the length while idle at the start, the position once it
        // has moved. Regular shows both.
        QTest::newRow("compact") << true << "0:07" << "0:04";
        QTest::newRow("regular") << false << "0:00 / 0:07" << "0:04 / 0:07";
    }

    void timeText()
    {
        QFETCH(bool, compact);
        QFETCH(QString, idle);
        QFETCH(QString, atTheMiddle);
        Strip strip(7.0, compact);
        QCOMPARE(strip.state.timeText(), idle);
        // A tap at 50 of 100 points seeks to half of the announced 7 s, 3.5, without starting
        // playback; rounding up gives 0:04.
        strip.state.tap(50, 100);
        nextTurn();
        QCOMPARE(strip.state.player()->currentTime(), 3.5);
        QVERIFY(!strip.state.player()->isPlaying());
        QCOMPARE(strip.state.timeText(), atTheMiddle);
    }

    void aPlayingStripAtTheStartShowsThePosition()
    {
        Strip strip;
        strip.state.pressPlayButton();
        nextTurn();
        QVERIFY(strip.state.player()->isPlaying());
        QCOMPARE(strip.state.playSymbol(), "pause.fill");
        QCOMPARE(strip.state.timeText(), "0:00");
        // The fake's time is still 0, so the text goes back to the length: whether the strip is
        // playing matters as well as the position.
        strip.state.pressPlayButton();
        nextTurn();
        QCOMPARE(strip.state.playSymbol(), "play.fill");
        QCOMPARE(strip.state.timeText(), "0:07");
    }

    void theLengthShown_data()
    {
        QTest::addColumn<std::optional<double>>("announced");
        QTest::addColumn<double>("length");
        QTest::newRow("announced") << std::optional<double>(7.0) << 7.0;
        // An announced 0.05 s is treated like no announcement, and the player's own 6.93 is used.
        QTest::newRow("too short to count") << std::optional<double>(0.05) << 6.93;
        QTest::newRow("none") << std::optional<double>() << 6.93;
    }

    void theLengthShown()
    {
        QFETCH(std::optional<double>, announced);
        QFETCH(double, length);
        Strip strip(announced);
        QCOMPARE(strip.state.totalLength(), length);
    }

    void undecodableAudioWithoutAnAnnouncedLength()
    {
        // The recorder is shared by all tests here, so older reports must go before counting.
        crashReports->clear();
        Strip strip(std::nullopt);
        strip.player().fail("Could not determine type of stream.");
        QCOMPARE(strip.state.timeText(), "0:00");
        // Pressing play after the failure must neither start playback nor add a second report.
        strip.state.pressPlayButton();
        nextTurn();
        QVERIFY(!strip.state.player()->isPlaying());
        QCOMPARE(strip.state.playSymbol(), "play.fill");
        QCOMPARE(crashReports->reports().size(), 1);
    }

    void theSpeedChipStepsOnTheNextTurn()
    {
        Strip strip;
        strip.state.pressPlayButton();
        nextTurn();
        // Begins with the current speed, so texts.last() in the loop is the text from before the
        // press. Three presses go round the cycle and end at 1x again.
        QStringList texts{strip.state.speedText()};
        QList<float> applied;
        for (int i = 0; i < 3; ++i) {
            strip.state.pressSpeedChip();
            QCOMPARE(strip.state.speedText(), texts.last()); // not yet
            nextTurn();
            texts.append(strip.state.speedText());
            applied.append(strip.player().rate);
        }
        QCOMPARE(texts, (QStringList{"1x", "1.5x", "2x", "1x"}));
        QCOMPARE(applied, (QList<float>{1.5f, 2.0f, 1.0f}));
        QVERIFY(strip.state.player()->isPlaying());
    }

    void draggingFollowsTheFingerAndSeeksOnRelease()
    {
        Strip strip;
        QSignalSpy display(&strip.state, &VoicePlaybackStripState::displayChanged);
        strip.state.scrub(0, 200);
        // 100 / 200 is half, and half of the announced 7 s is 3.5. During a drag the display
        // follows the finger instead of the player.
        strip.state.scrub(100, 200);
        QVERIFY(strip.state.isScrubbing());
        QCOMPARE(strip.state.displayedProgress(), 0.5);
        QCOMPARE(strip.state.displayedTime(), 3.5);
        QCOMPARE(strip.state.timeText(), "0:04");
        QVERIFY(display.count() >= 1);
        nextTurn();
        QCOMPARE(strip.state.player()->currentTime(), 0.0); // the player keeps its place

        // Positions outside the strip are clamped: 260 / 200 = 1.3 shows as 1, and -30 / 200 as 0.
        strip.state.scrub(260, 200);
        QCOMPARE(strip.state.displayedProgress(), 1.0);
        strip.state.scrub(-30, 200);
        QCOMPARE(strip.state.displayedProgress(), 0.0);

        // Release works in two steps: the scrubbing flag clears immediately, and the seek to 3.5 s
        // follows on the next turn.
        strip.state.endScrub(100, 200);
        QVERIFY(!strip.state.isScrubbing()); // at once
        QCOMPARE(strip.player().time, 0.0);
        nextTurn();
        QCOMPARE(strip.player().time, 3.5);
        QCOMPARE(strip.state.displayedProgress(), 0.5);
    }

    void aCancelledDragSeeksNothing()
    {
        Strip strip;
        strip.state.scrub(150, 200);
        strip.state.cancelScrub();
        // Gives a queued seek the chance to run; without this turn the check for 0.0 could pass
        // too early.
        nextTurn();
        QVERIFY(!strip.state.isScrubbing());
        QCOMPARE(strip.player().time, 0.0);
        QCOMPARE(strip.state.displayedProgress(), 0.0);
    }

    void loadsWhenShownAndWhenTheKeyChanges()
    {
        FakeVoicePlayers players;
        VoicePlaybackStripState state(players.factory());
        state.setSourceKey("message-A");
        state.setAudioData("a");
        nextTurn();
        QCOMPARE(players.made.size(), 0); // not shown yet
        state.shown();
        QCOMPARE(players.made.size(), 1);
        state.shown(); // shown again: same key, same player
        QCOMPARE(players.made.size(), 1);

        // Bindings deliver the key before the audio that goes with it.
        state.setSourceKey("message-B");
        state.setAudioData("b");
        state.setDuration(4.0);
        // Loading waits for this turn, so the three setters lead to one new player holding the
        // bytes "b" and the 4 s length, not "a" under the new key.
        nextTurn();
        QCOMPARE(players.made.size(), 2);
        QCOMPARE(players.journal->last(), "b rate 1");
        QCOMPARE(state.player()->duration(), 4.0);
        QCOMPARE(state.player()->sourceKey(), std::optional<QString>("message-B"));
    }

    void sizesByMode()
    {
        FakeVoicePlayers players;
        VoicePlaybackStripState state(players.factory());
        QVERIFY(state.isCompact());
        QCOMPARE(state.metrics().maximumWidth, 272.0);
        QCOMPARE(state.metrics().knobDiameter, 10.0);
        QSignalSpy compactChanged(&state, &VoicePlaybackStripState::compactChanged);
        state.setCompact(false);
        QCOMPARE(compactChanged.count(), 1);
        QCOMPARE(state.metrics(), VoiceStripMetrics::regular());
        QCOMPARE(state.metrics().maximumWidth, 348.0);
        QCOMPARE(state.metrics().barMaximumHeight, 28.0);
    }

    void theQmlStripLaysOutAndForwardsTouches()
    {
        QQmlEngine engine;
        // Declared after the engine, so the QML objects are destroyed before the engine they
        // depend on.
        const auto root = createFromQml(engine,
            "import QtQuick\n"
            "import Kestrel9.Chat\n"
            "Window {\n"
            "    width: 320; height: 80; color: \"#1E1E1E\"\n"
            "    property alias strip: strip\n"
            "    VoicePlaybackStrip {\n"
            "        id: strip\n"
            "        sourceKey: \"message-A\"\n"
            "        audioData: new Uint8Array([1, 2, 3]).buffer\n"
            "        duration: 7\n"
            "        waveform: Array.from({length: 48}, (_, i) => 0.08 + 0.92 * Math.abs(Math.sin(i / 5)))\n"
            "        backgroundColor: \"#2A2A2A\"\n"
            "    }\n"
            "}\n");
        QVERIFY(root);
        QQuickWindow *window = showWindow(root.get());
        QVERIFY(window);
        auto *strip = root->property("strip").value<QQuickItem *>();
        QVERIFY(strip);
        auto *state = strip->property("playback").value<VoicePlaybackStripState *>();
        QVERIFY(state);
        // The compact maximum of 272 plus 16 gives 288, less than the 320-point window, so the cap
        // decides the width.
        QCOMPARE(strip->width(), 272.0 + 16);
        QCOMPARE(state->timeText(), "0:07");
        // What the message hands over reaches the state intact.
        QCOMPARE(state->audioData(), QByteArray("\x01\x02\x03"));
        QCOMPARE(state->duration(), std::optional<double>(7.0));
        auto *waveform = strip->findChild<VoiceWaveformView *>();
        QVERIFY(waveform);
        QCOMPARE(waveform->samples().size(), 48);

        QQuickItem *area = nullptr;
        // The touch area is recognised by its clipping. The loop keeps the last match, so adding
        // another clipping item inside the strip can change which one is pressed.
        for (QQuickItem *item : strip->findChildren<QQuickItem *>()) {
            if (item->clip() && item != strip)
                area = item;
        }
        QVERIFY(area);
        QVERIFY(area->width() > 100);
        const QPointF middle = area->mapToScene(QPointF(area->width() / 2, area->height() / 2));
        QTest::mousePress(window, Qt::LeftButton, {}, middle.toPoint());
        QVERIFY(state->isScrubbing());
        // toPoint() rounds to whole points, which shifts the press by up to half a point; across
        // more than 100 points that stays well inside 0.02.
        QVERIFY(qAbs(state->displayedProgress() - 0.5) < 0.02);
        QTest::mouseRelease(window, Qt::LeftButton, {}, middle.toPoint());
        QVERIFY(!state->isScrubbing());
    }
};

QTEST_MAIN(TestVoicePlaybackStrip)
#include "tst_voiceplaybackstrip.moc"
