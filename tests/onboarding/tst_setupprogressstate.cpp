/*
 * Checks the decisions behind the setup progress, confetti and connecting screens by calling their
 * logic directly, with no window. Most tests are table driven: a function ending in _data fills
 * the rows, and its partner fetches one row per run. The setup tests share clockNow, a clock that
 * stands still until a test moves it, and makeState() hands it to every state object. The confetti
 * tests work on plain functions of elapsed time and on a seeded generator, so nothing waits for
 * real time to pass.
 */
#include "onboarding/ConfettiBurst.h"
#include "onboarding/ConnectingTexts.h"
#include "onboarding/SetupProgressState.h"

#include <QtTest>

#include <cmath>
#include <limits>

using RowState = SetupProgressState::RowState;

// What the connecting, setup and celebration screens decide, without a window.
class TestSetupProgressState : public QObject
{
    Q_OBJECT

    QDateTime clockNow = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

    // The lambda reads clockNow each time it is called, so a test moves time for an existing state
    // by assigning the member. The clock goes in before setPhase(), because entering phase 2 or 3
    // stamps the start of the waiting window. clockNow is not reset between tests, so expectations
    // compare with it and not with a fixed time.
    std::unique_ptr<SetupProgressState> makeState(int phase)
    {
        auto state = std::make_unique<SetupProgressState>();
        state->setClock([this] { return clockNow; });
        state->setPhase(phase);
        // Needed once per state: later setPhase() calls in waitingWindowFollowsThePhase() show
        // their effect without another phaseUpdate().
        state->phaseUpdate(); // on screen
        return state;
    }

private slots:
    // --- Setup progress ---

    void formatRemainingTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // Seconds are rounded to the nearest whole number before they are split into minutes: 59.5
        // becomes 60 and reads 1:00, never 0:60.
        QTest::newRow("59.5") << 59.5 << "1:00";
        QTest::newRow("0.4") << 0.4 << "0:00";
        // Rounds down as well: 600.2 becomes 600, which is 10:00, so the function does not simply
        // round up.
        QTest::newRow("600.2") << 600.2 << "10:00";
        QTest::newRow("full window") << 360.0 << "6:00";
        QTest::newRow("just under") << 359.0 << "5:59";
        QTest::newRow("negative") << -3.0 << "0:00";
        // NaN needs its own handling, since converting it to an integer is undefined in C++ and it
        // slips past a plain "less than zero" test.
        QTest::newRow("not a number") << std::nan("") << "0:00";
    }
    void formatRemainingTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(SetupProgressState::formatRemainingTime(seconds), text);
    }

    void progressAndRows_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QVariantList>("rows");
        // The row states are stored as int because rowStates() is compared as a QVariantList of
        // plain numbers.
        const int done = int(RowState::Done), current = int(RowState::Current), pending = int(RowState::Pending);
        // Progress is the phase divided by the four rows, so phase 3 gives 0.75. Rows before the
        // phase index are done, the row at the index is current and later ones are pending. Phase
        // 4 lies past the last row, so it leaves no current row.
        QTest::newRow("connecting") << 0 << 0.0 << QVariantList{current, pending, pending, pending};
        QTest::newRow("syncing") << 1 << 0.25 << QVariantList{done, current, pending, pending};
        QTest::newRow("waitingForPlugin") << 2 << 0.5 << QVariantList{done, done, current, pending};
        QTest::newRow("joiningWorkspace") << 3 << 0.75 << QVariantList{done, done, done, current};
        QTest::newRow("ready") << 4 << 1.0 << QVariantList{done, done, done, done};
    }
    void progressAndRows()
    {
        QFETCH(int, phase);
        QFETCH(double, progress);
        QFETCH(QVariantList, rows);
        auto state = makeState(phase);
        QCOMPARE(state->progress(), progress);
        QCOMPARE(state->rowStates(), rows);
        // The hint belongs to phase 2 alone, while the countdown carries on through phase 3.
        QCOMPARE(state->showsHint(), phase == 2);
        QCOMPARE(state->showsCountdown(), phase == 2 || phase == 3);
    }

    void countdownRunsSixMinutesThenStays()
    {
        auto state = makeState(2);
        QCOMPARE(state->waitStartValue(), clockNow);
        QCOMPARE(state->countdownText(), QStringLiteral("Still working… 6:00 left"));
        const QDateTime start = clockNow;
        // Elapsed time counts in full seconds: after 900 ms, 359.1 s remain, which
        // formatRemainingTime() alone would round to 5:59, yet the text must stay at 6:00 until
        // 1000 ms. After 61 s, 299 s remain, hence 4:59. Past 360 s the text stays at 0:00.
        const QList<std::pair<qint64, QString>> entries{
            {900, "6:00"}, {1000, "5:59"}, {61'000, "4:59"}, {359'000, "0:01"}, {360'000, "0:00"}, {9'000'000, "0:00"}};
        for (const auto &[ms, left] : entries) {
            // Each entry is an offset from the fixed start, not from the previous entry, and
            // setNow() moves only the displayed time, so the window itself does not shift.
            state->setNow(start.addMSecs(ms));
            QCOMPARE(state->countdownText(), QStringLiteral("Still working… ") + left + QStringLiteral(" left"));
        }
    }

    void waitingWindowFollowsThePhase()
    {
        auto state = makeState(2);
        const QDateTime firstStart = clockNow;
        // This leaves 260 s, or 4:20, on the first window, so a 6:00 after the phase change can
        // only come from a restart.
        state->setNow(firstStart.addSecs(100));

        // Moving on to joining restarts the window.
        clockNow = clockNow.addSecs(100);
        // clockNow has to move before this call, because the new window starts at whatever the
        // clock says when the phase changes.
        state->setPhase(3);
        QCOMPARE(state->waitStartValue(), clockNow);
        QCOMPARE(state->countdownText(), QStringLiteral("Still working… 6:00 left"));
        QVERIFY(!state->showsHint());

        // A stall and its retry leave the window alone.
        state->setNow(clockNow.addSecs(400));
        state->setStalled(true);
        state->setStalled(false);
        QCOMPARE(state->waitStartValue(), clockNow);
        QCOMPARE(state->countdownText(), QStringLiteral("Still working… 0:00 left"));

        // Falling back to syncing ends it.
        state->setPhase(1);
        // Outside phases 2 and 3 there is no window at all: the start has no value and the text is
        // empty, rather than a stale 0:00.
        QVERIFY(!state->waitStart());
        QVERIFY(!state->showsCountdown());
        QCOMPARE(state->countdownText(), QString());
    }

    // --- Confetti ---

    void confettiCounts_data()
    {
        QTest::addColumn<double>("intensity");
        QTest::addColumn<int>("pieces");
        QTest::addColumn<int>("emoji");
        // The piece count is 90 times the intensity, with a minimum of 8: 0.2 gives 18, while 0.05
        // would give 4.5 and is raised to 8. Every fourth piece from index 0 is an emoji, so the
        // emoji count is a quarter rounded up: 18 gives 5 and 90 gives 23.
        QTest::newRow("0.2") << 0.2 << 18 << 5;
        QTest::newRow("0") << 0.0 << 8 << 2;
        QTest::newRow("0.05") << 0.05 << 8 << 2;
        QTest::newRow("1") << 1.0 << 90 << 23;
    }
    void confettiCounts()
    {
        QFETCH(double, intensity);
        QFETCH(int, pieces);
        QFETCH(int, emoji);
        // A fixed seed makes each run repeat the same pieces; the checks below are ranges, so they
        // hold for other seeds too.
        QRandomGenerator random(7);
        const QList<ConfettiBurst::Piece> made = ConfettiBurst::makePieces(intensity, random);
        QCOMPARE(made.size(), pieces);
        int emojiPieces = 0;
        for (qsizetype index = 0; index < made.size(); ++index) {
            const ConfettiBurst::Piece &piece = made.at(index);
            QCOMPARE(piece.emoji.has_value(), index % 4 == 0);
            emojiPieces += piece.emoji ? 1 : 0;
            QVERIFY(piece.x >= 0 && piece.x <= 1);
            QVERIFY(piece.delay >= 0 && piece.delay <= 0.5);
            QVERIFY(piece.duration >= 1.8 && piece.duration <= 2.8);
            QVERIFY(piece.drift >= -40 && piece.drift <= 40);
            if (piece.emoji) {
                // Emoji sizes start at 18, above the largest plain piece at 12, so the two ranges
                // never overlap.
                QVERIFY(piece.size >= 18 && piece.size <= 26);
                QVERIFY(ConfettiBurst::emoji().contains(*piece.emoji));
            } else {
                QVERIFY(piece.size >= 6 && piece.size <= 12);
            }
            // Emoji pieces carry a palette colour as well, so this check stands outside the
            // branch.
            QVERIFY(ConfettiBurst::palette().contains(piece.color));
        }
        QCOMPARE(emojiPieces, emoji);
    }

    void confettiBurstMakesItsPiecesOnce()
    {
        ConfettiBurst burst;
        burst.setIntensity(0.2);
        const QList<ConfettiBurst::Piece> first = burst.pieces();
        // Once the pieces exist, a new intensity is ignored: the getter still reports 0.2 and
        // there are 18 pieces, not 90. Comparing positions and emoji also catches a fresh random
        // set of the same size.
        burst.setIntensity(1);
        QCOMPARE(burst.intensity(), 0.2);
        QCOMPARE(burst.pieces().size(), 18);
        for (qsizetype index = 0; index < first.size(); ++index) {
            QCOMPARE(burst.pieces().at(index).x, first.at(index).x);
            QCOMPARE(burst.pieces().at(index).emoji, first.at(index).emoji);
        }
    }

    void confettiFall()
    {
        // Not drawn before its delay; done (and transparent) after delay + duration.
        QVERIFY(!ConfettiBurst::fallProgress(0.4, 0.5, 2.8));
        QVERIFY(!ConfettiBurst::fallProgress(std::nan(""), 0.5, 2.8));
        // The delay itself is the first drawn moment, so elapsed 0.5 gives 0 and not an empty
        // result. The end is 0.5 + 2.8 = 3.3, and later times stay clamped at 1.
        QCOMPARE(*ConfettiBurst::fallProgress(0.5, 0.5, 2.8), 0.0);
        QCOMPARE(*ConfettiBurst::fallProgress(3.3, 0.5, 2.8), 1.0);
        QCOMPARE(*ConfettiBurst::fallProgress(10, 0.5, 2.8), 1.0);
        // Pieces are opaque up to 0.85 of the fall and then fade evenly to 0 at 1; 0.925 is
        // halfway through that stretch, hence 0.5.
        QCOMPARE(ConfettiBurst::opacityAt(0.85), 1.0);
        QVERIFY(std::abs(ConfettiBurst::opacityAt(0.925) - 0.5) < 1e-9);
        QCOMPARE(ConfettiBurst::opacityAt(1), 0.0);
        // A fall starts 20 above the top edge and ends 20 below the bottom one, 600 + 20 = 620, so
        // pieces do not pop in or out at the edges.
        QCOMPARE(ConfettiBurst::yAt(0, 600), -20.0);
        QCOMPARE(ConfettiBurst::yAt(1, 600), 620.0);
        // The start is a fraction of the width, 0.5 * 400 = 200, and the drift is added in
        // proportion to progress, giving 200 - 40 = 160 at the end.
        QCOMPARE(ConfettiBurst::xAt(0.5, -40, 0, 400), 200.0);
        QCOMPARE(ConfettiBurst::xAt(0.5, -40, 1, 400), 160.0);
    }

    // --- Connecting screens ---

    void connectingTexts_data()
    {
        QTest::addColumn<ConnectionState>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("status");
        const QString connecting = "Connecting...", relay = "Establishing a secure relay session.", opening = "Opening your workspace.";
        // Disconnected and connected share the texts of connecting; only reconnecting and failed
        // have wording of their own.
        QTest::newRow("disconnected") << ConnectionState::disconnected() << connecting << relay << "" << opening;
        QTest::newRow("connecting") << ConnectionState::connecting() << connecting << relay << "" << opening;
        QTest::newRow("connected") << ConnectionState::connected() << connecting << relay << "" << opening;
        QTest::newRow("reconnecting") << ConnectionState::reconnecting() << "Reconnecting..."
                                      << "Trying to restore the relay connection." << ""
                                      << "Restoring your relay session.";
        QTest::newRow("failed") << ConnectionState::failed("X") << "Connection Failed"
                                << "Check the pair key and relay connection, then try again." << "X" << opening;
        // A failure may come without a message. The failure text is then empty while title and
        // subtitle still report it, so isFailed(), not the text, tells whether the connection
        // failed.
        QTest::newRow("failed, empty") << ConnectionState::failed("") << "Connection Failed"
                                       << "Check the pair key and relay connection, then try again." << "" << opening;
    }
    void connectingTexts()
    {
        QFETCH(ConnectionState, state);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, failure);
        QFETCH(QString, status);
        QCOMPARE(ConnectingTexts::title(state), title);
        QCOMPARE(ConnectingTexts::subtitle(state), subtitle);
        QCOMPARE(ConnectingTexts::failureText(state), failure);
        QCOMPARE(ConnectingTexts::isFailed(state), state.is(ConnectionState::Kind::Failed));
        QCOMPARE(ConnectingTexts::statusLine(state), status);
    }
};

// The guiless main creates a QCoreApplication only, so these tests need no display. The class is
// declared in a .cpp file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestSetupProgressState)
#include "tst_setupprogressstate.moc"
