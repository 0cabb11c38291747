/*
 * Breaks the gateway connection of a real session at different moments and checks how the session
 * recovers or stops. The fixture supplies the fake gateway, the key server and the registrar,
 * while a recorder stands in for the back-off so that waits of up to a minute cost no time.
 * Connections are numbered from 0, the original one, so the loop's attempt n normally appears as
 * connection n. Tests drop a socket, wait for frames on the next connection, and compare the
 * recorded waits, log lines and state changes. Where something must not happen, they let the event
 * loop run briefly before they check.
 */
#include "SessionTestFixture.h"

#include "gateway/GatewayClient.h"
#include "platform/SecretStore.h"
#include "session/CryptoEngine.h"
#include "session/PresenceReporter.h"

#include "TestHome.h"

using namespace std::chrono_literals;

namespace {

// scriptPairing() hands out this account, and the key server must be attached for the same user
// and device before such a pairing can complete.
const QString pairedUser = QStringLiteral("@bob:fake.test");
const QString pairedDevice = QStringLiteral("BOBDEVICE");

// Lets the expected waits be written as plain numbers; seconds({}) gives the empty list that
// stands for "never waited".
QList<std::chrono::seconds> seconds(std::initializer_list<int> values)
{
    QList<std::chrono::seconds> list;
    for (int value : values)
        list.append(std::chrono::seconds(value));
    return list;
}

} // namespace

// A lost gateway socket and what follows: the one reconnect loop with its back-off, sign-out and
// pairing ending it, connects that newer work superseded, a store that no longer opens; and the
// gateway's "sync_reset" of the saved positions. The real engine against the fake gateway; the
// back-off is recorded instead of waited out.
class TestMatrixSessionReconnect : public QObject
{
    Q_OBJECT

    TestHome home;
    // Declared after `home`, so it is destroyed before it.
    SessionFixture f;
    BackoffRecorder backoff;
    QList<ConnectionState> states;

    // A session whose back-off is recorded and whose state changes are kept in `states`.
    void useRecordingSession()
    {
        // Reset before sleep() is taken from it, so the waits, the hold and the onWait hook of an
        // earlier test are gone. A test must therefore set `hold` or `onWait` after this call.
        backoff = BackoffRecorder();
        states.clear();
        f.session = f.newSession({.backoffSleep = backoff.sleep()});
        // Connected before the session does anything, so the first change to connecting is
        // recorded as well.
        connect(f.session.get(), &MatrixSession::connectionStateChange, this,
                [this](const ConnectionState &state) { states.append(state); });
    }

    // Returns false if the first connect fails. Log and states are cleared at the end, so a test
    // that starts here sees only what happens after that connect; one that needs the connect
    // itself calls useRecordingSession() instead.
    bool connectRecordingSession()
    {
        useRecordingSession();
        f.storeCredentials(f.credentials());
        if (!f.connectStored())
            return false;
        f.log->clear();
        states.clear();
        return true;
    }

    // Looks through the whole history, as a Failed that the loop replaced a moment later would not
    // show in the current state.
    bool everFailed() const
    {
        return std::any_of(states.cbegin(), states.cend(),
                           [](const ConnectionState &state) { return state.is(ConnectionState::Kind::Failed); });
    }

    bool isConnected() const { return f.session->connectionState() == ConnectionState::connected(); }

    // Runs the event loop a little, for what should not happen.
    static void settle()
    {
        QElapsedTimer timer;
        timer.start();
        // The result is of no interest: the condition is just the clock, and 200 ms of running
        // events is the time a wrong reaction gets to show itself.
        waitUntil([&] { return timer.elapsed() > 200; });
    }

    void scriptPairing(const QByteArray &code)
    {
        // The credentials name the fake's own address, so a redeemed code leads back to the same
        // gateway.
        f.registrar->scriptRedeem(code, {FakeRegistrar::credentials(f.gateway->url().toString(), pairedUser,
                                                                     pairedDevice, "syt_paired")});
    }

private slots:
    void init() { QVERIFY(f.setUp()); }
    void cleanup() { f.tearDown(); }

    // In the first row "pos" appears twice and "x" is no known position: the list of discarded
    // names has each known one once, while "named=" repeats the request as it came.
    void aSyncResetDiscardsTheNamedPositions_data()
    {
        QTest::addColumn<QStringList>("cursors");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("posKept");
        QTest::addColumn<bool>("toDevicePosKept");

        QTest::newRow("both, one twice, and another name")
            << QStringList{"to_device_pos", "pos", "pos", "x"}
            << "🔁 sync_reset: discarding durable cursors=to_device_pos,pos (named=to_device_pos,pos,pos,x) keeping "
               "crypto + unnamed cursors"
            << false << false;
        QTest::newRow("the sync position only")
            << QStringList{"pos"} << "🔁 sync_reset: discarding durable cursors=pos (named=pos) keeping crypto + unnamed cursors"
            << false << true;
        QTest::newRow("none") << QStringList() << "🔁 sync_reset: discarding durable cursors= (named=) keeping crypto + unnamed cursors"
                              << true << true;
    }

    void aSyncResetDiscardsTheNamedPositions()
    {
        QFETCH(QStringList, cursors);
        QFETCH(QString, line);
        QFETCH(bool, posKept);
        QFETCH(bool, toDevicePosKept);
        QVERIFY(connectRecordingSession());
        // Gives both positions a value to lose. The acknowledgement awaited next shows that the
        // frame has been handled before the reset is sent.
        QVERIFY(f.gateway->send(QJsonObject{{"t", "sync"}, {"pos", "P4"}, {"to_device_pos", "T4"}}));
        QVERIFY(f.gateway->waitForFrames("sync_ack"));
        const quint64 generation = f.session->syncPipeline().syncGeneration();

        QVERIFY(f.gateway->send(QJsonObject{{"t", "sync_reset"}, {"reason", "x"}, {"cursors", QJsonArray::fromStringList(cursors)}}));
        // The line is the sign that the reset has been handled; this frame has no answer to wait
        // for here.
        QVERIFY(waitUntil([&] { return !f.log->startingWith("🔁").isEmpty(); }));

        QCOMPARE(f.log->startingWith("🔁"), QStringList{line});
        QCOMPARE(UserDefaults::standard().contains(SyncPipeline::syncPosKey(f.user)), posKept);
        QCOMPARE(UserDefaults::standard().contains(SyncPipeline::toDevicePosKey(f.user)), toDevicePosKept);
        // The position held in memory has to follow the stored one; if it stayed at T4, the two
        // would disagree after the reset.
        QCOMPARE(f.session->syncPipeline().lastToDevicePos(),
                 toDevicePosKept ? std::optional<QString>("T4") : std::optional<QString>());
        // The connection, the engine and the generation stay.
        QVERIFY(isConnected() && f.session->cryptoStore().crypto());
        // A reset is no reconnect: the generation stays, whereas aLostConnectionIsRestored()
        // expects it to rise.
        QCOMPARE(f.session->syncPipeline().syncGeneration(), generation);
        QCOMPARE(f.gateway->connectionCount(), 1);
    }

    void aLostConnectionIsRestored()
    {
        // A stored push token gives every connection at least one request of its own.
        UserDefaults::standard().setValue(PresenceReporter::pushDeviceTokenKey, "a1b2c3");
        // Set before the first connect, because that connection registers the pusher too.
        f.gateway->onRequest("POST", "/_matrix/client/v3/pushers/set",
                             [](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, QJsonObject()); });
        QVERIFY(connectRecordingSession());
        const quint64 generation = f.session->syncPipeline().syncGeneration();

        f.gateway->dropConnection(0);
        // One "sync_start" on connection 1, the socket that replaces the dropped connection 0.
        QVERIFY(f.gateway->waitForFrames("sync_start", 1, 1));
        QVERIFY(waitUntil([&] { return isConnected(); }));

        QCOMPARE(f.log->startingWith("🔌"), (QStringList{"🔌 connection: connected → reconnecting",
                                                          "🔌 gateway closed — reconnecting in 2s (attempt 1)",
                                                          "🔌 connection: reconnecting → connected"}));
        // A single wait, so the first attempt succeeded.
        QCOMPARE(backoff.waits, seconds({2}));
        // A new client on a new socket: it authenticates again and counts its requests from r1.
        QCOMPARE(f.gateway->connection(1).frames.first().value("t").toString(), "auth");
        // Request ids are counted per client, so r1 shows that the old client was not used again.
        QCOMPARE(f.gateway->requests(1).first().id, "r1");
        QVERIFY(f.session->syncPipeline().syncGeneration() > generation);
        // The connection stands once its first frame has been handled.
        QCOMPARE(f.session->connection().reconnectAttempts(), 1);
        // Being connected is not enough to clear the attempt count, which is still 1 above.
        // Handling this frame brings it to 0, and the acknowledgement tells when that has
        // happened.
        QVERIFY(f.gateway->send(QJsonObject{{"t", "sync"}, {"pos", "P1"}}, 1));
        QVERIFY(f.gateway->waitForFrames("sync_ack", 1, 1));
        QCOMPARE(f.session->connection().reconnectAttempts(), 0);
        QVERIFY(!everFailed());
    }

    // Both refusals must be retried alike: in the loop, even an unsupported client version does
    // not end the attempts.
    void aRefusingGatewayIsTriedWithGrowingWaits_data()
    {
        QTest::addColumn<QJsonObject>("refusal");
        QTest::addColumn<QString>("failure");
        QTest::newRow("authentication refused")
            << QJsonObject{{"t", "auth_error"}, {"reason", "maintenance"}} << "pairing(\"maintenance\")";
        QTest::newRow("client version refused")
            << QJsonObject{{"t", "auth_error"}, {"reason", "unsupported_client_version"}, {"min_client_version", "9.0"}}
            << "unsupportedClientVersion(minClientVersion: \"9.0\", maxClientVersion: nil)";
    }

    void aRefusingGatewayIsTriedWithGrowingWaits()
    {
        QFETCH(QJsonObject, refusal);
        QFETCH(QString, failure);
        QVERIFY(connectRecordingSession());
        // Set after the first connect has succeeded, so only the loop's attempts are refused.
        f.gateway->answerAuthWith(refusal);
        // The gateway lets the seventh attempt in.
        backoff.onWait = [&] {
            // The wait is recorded before the attempt it precedes, so at the seventh entry the
            // gateway opens just in time for attempt 7.
            if (backoff.waits.size() == 7)
                f.gateway->acceptAuth();
        };

        f.gateway->dropConnection(0);
        QVERIFY(f.gateway->waitForFrames("sync_start", 1, 7));
        QVERIFY(waitUntil([&] { return isConnected(); }));

        // Each wait doubles the one before up to a limit of 60: after 32 comes 60 instead of 64,
        // and it stays there.
        QCOMPARE(backoff.waits, seconds({2, 4, 8, 16, 32, 60, 60}));
        // Six lines for seven attempts, because the seventh was let in.
        QCOMPARE(f.log->startingWith("❌ reconnect failed: "),
                 QStringList(6, "❌ reconnect failed: " + failure + " — retrying"));
        QCOMPARE(f.log->startingWith("🔌 gateway closed").last(), "🔌 gateway closed — reconnecting in 60s (attempt 7)");
        // The original connection and seven attempts.
        QCOMPARE(f.gateway->connectionCount(), 8);
        // Resets the count on the connection that was let in; without it the next loss would go on
        // at 60 seconds.
        QVERIFY(f.gateway->send(QJsonObject{{"t", "sync"}, {"pos", "P1"}}, 7));
        QVERIFY(f.gateway->waitForFrames("sync_ack", 1, 7));
        QCOMPARE(f.session->connection().reconnectAttempts(), 0);
        QVERIFY(!everFailed());

        // After a success the next loss starts the back-off again.
        f.log->clear();
        // Connection 7 is the one that got through, so the attempt after its loss is connection 8.
        f.gateway->dropConnection(7);
        QVERIFY(f.gateway->waitForFrames("sync_start", 1, 8));
        QVERIFY(waitUntil([&] { return isConnected(); }));
        QCOMPARE(f.log->startingWith("🔌 gateway closed"), QStringList{"🔌 gateway closed — reconnecting in 2s (attempt 1)"});
    }

    void aFailureAfterConnectedBacksOffFurtherEachTime()
    {
        // Every key upload is refused (as after a lost store, "One time key … already exists"):
        // each attempt gets as far as connected, then fails.
        useRecordingSession();
        // connectRecordingSession() would not do here: the uploads have to be refused from the
        // first connect on, and its clearing would drop the first lines.
        f.storeCredentials(f.credentials());
        f.answerKeyUploadsWith(400);
        // The gateway takes the keys again on the sixth attempt.
        backoff.onWait = [&] {
            // Puts the working key server back in place of the refusing answer, right before
            // attempt 6.
            if (backoff.waits.size() == 6)
                f.keys->attach(*f.gateway, f.user, f.device);
        };
        // This first connect fails after it was connected, which hands the work to the loop
        // instead of ending in Failed.
        awaitTask(f.session->connectGateway());
        QVERIFY(f.gateway->waitForFrames("sync_start", 1, 6, 20000));
        QVERIFY(waitUntil([&] { return isConnected(); }));

        // The state was connected before each of these failures. If that alone reset the count,
        // every wait would be 2.
        QCOMPARE(backoff.waits, seconds({2, 4, 8, 16, 32, 60}));
        QCOMPARE(f.log->startingWith("🔌 gateway closed"),
                 (QStringList{"🔌 gateway closed — reconnecting in 2s (attempt 1)",
                              "🔌 gateway closed — reconnecting in 4s (attempt 2)",
                              "🔌 gateway closed — reconnecting in 8s (attempt 3)",
                              "🔌 gateway closed — reconnecting in 16s (attempt 4)",
                              "🔌 gateway closed — reconnecting in 32s (attempt 5)",
                              "🔌 gateway closed — reconnecting in 60s (attempt 6)"}));
        // Connected is not yet established: the count goes back only once the sync has started
        // and its first frame has been handled.
        QCOMPARE(f.session->connection().reconnectAttempts(), 6);
        QVERIFY(f.gateway->send(QJsonObject{{"t", "sync"}, {"pos", "P1"}}));
        QVERIFY(f.gateway->waitForFrames("sync_ack", 1, 6));
        QCOMPARE(f.session->connection().reconnectAttempts(), 0);
        QVERIFY(!everFailed());
    }

    void signingOutDuringABackOffEndsTheLoop()
    {
        QVERIFY(connectRecordingSession());
        // Keeps the wait from ending by itself, so that only the end of the loop can end it. Set
        // after the session is built, since that resets the recorder.
        backoff.hold = true;
        f.gateway->dropConnection(0);
        // The loop now sits in its first wait, which is the moment the sign-out has to hit.
        QVERIFY(waitUntil([&] { return backoff.waits.size() == 1; }));

        awaitTask(f.session->signOut());
        // The hour-long wait ended with the loop; nothing tries the gateway again.
        QVERIFY(waitUntil([&] { return backoff.ended == 1; }));
        settle();
        QCOMPARE(f.gateway->connectionCount(), 1);
        QCOMPARE(backoff.waits.size(), 1);
        QCOMPARE(f.session->connectionState(), ConnectionState::disconnected());
        // Ending the loop is not a failure, so no error line may appear.
        QVERIFY(f.log->startingWith("❌").isEmpty());
    }

    void aDisconnectClosesInOrderAndStartsNoLoop()
    {
        QVERIFY(connectRecordingSession());
        f.session->disconnectGateway();
        QVERIFY(f.gateway->waitForEnded(0));
        settle();
        // 1000 is WebSocket's code for a normal closure: the session closed the socket properly
        // and did not just drop it.
        QCOMPARE(f.gateway->connection(0).closeCode, std::optional(1000));
        QCOMPARE(f.session->connectionState(), ConnectionState::disconnected());
        QVERIFY(f.log->startingWith("🔌 gateway closed").isEmpty());
        // A close the session asked for must not be taken for a loss, which would start the loop.
        QVERIFY(backoff.waits.isEmpty());
        QCOMPARE(f.gateway->connectionCount(), 1);
    }

    void aSocketLostWhileConnectingFailsThatConnectOnly()
    {
        useRecordingSession();
        f.storeCredentials(f.credentials());
        // No answer at all: the connect stays in its authentication until the socket goes.
        f.gateway->answerAuthWith(std::nullopt);
        auto connecting = finished(f.session->connectGateway());
        QVERIFY(f.gateway->waitForFrames("auth"));

        f.gateway->dropConnection(0);
        // The task itself ends without an error; the failure shows in the connection state.
        QVERIFY(awaitOutcome(std::move(connecting)).succeeded());
        settle();
        // This session was never connected, so there is nothing to restore: the state is Failed
        // and no back-off starts. After connected, the same loss would lead to the loop.
        QVERIFY(f.session->connectionState().is(ConnectionState::Kind::Failed));
        QVERIFY(backoff.waits.isEmpty());
        QCOMPARE(f.gateway->connectionCount(), 1);
    }

    // The four combinations of what is interrupted, a connect or a pairing, and what interrupts
    // it, a sign-out or a new pairing. The line depends on the interrupted work alone.
    void supersededWorkOnlyLogsItsEnd_data()
    {
        QTest::addColumn<bool>("firstIsPairing");
        QTest::addColumn<bool>("thenPairing"); // else a sign-out
        QTest::addColumn<QString>("cancelledLine");
        QTest::newRow("sign-out during a connect's authentication") << false << false << "⚙️ Matrix connect cancelled";
        QTest::newRow("pairing during a connect's authentication") << false << true << "⚙️ Matrix connect cancelled";
        QTest::newRow("sign-out during a pairing's authentication") << true << false << "⚙️ Matrix pairing cancelled";
        QTest::newRow("another pairing during a pairing's authentication") << true << true << "⚙️ Matrix pairing cancelled";
    }

    void supersededWorkOnlyLogsItsEnd()
    {
        QFETCH(bool, firstIsPairing);
        QFETCH(bool, thenPairing);
        QFETCH(QString, cancelledLine);
        useRecordingSession();
        f.gateway->answerAuthWith(std::nullopt); // the first authentication is never answered
        scriptPairing("111111");
        scriptPairing("222222");

        // Optional because the task is created in one of two branches and moved out later.
        std::optional<QCoro::Task<bool>> first;
        if (firstIsPairing) {
            first = finished(f.session->redeemPairingCode("111111"));
        } else {
            f.storeCredentials(f.credentials());
            first = finished(f.session->connectGateway());
        }
        // Connect and pairing both wait at the same point now, with their authentication sent and
        // unanswered.
        QVERIFY(f.gateway->waitForFrames("auth"));

        if (thenPairing) {
            // The paired account uploads its own keys, so the key server must know it before the
            // second pairing can get to connected.
            f.keys->attach(*f.gateway, pairedUser, pairedDevice);
            awaitTask(f.session->redeemPairingCode("222222"));
        } else {
            awaitTask(f.session->signOut());
        }
        // The superseded task has to finish too, and without an exception, though its gateway
        // never answered.
        QVERIFY(awaitOutcome(std::move(*first)).succeeded());

        QCOMPARE(f.session->connectionState(), thenPairing ? ConnectionState::connected() : ConnectionState::disconnected());
        QVERIFY(!everFailed());
        QVERIFY(f.log->contains(cancelledLine));
        // Being superseded is not counted as a failed pairing, even where the first work was one.
        QVERIFY(f.analytics->named("pairing_failed").isEmpty());
        // At most one completion, that of the newer pairing; the first one must not count itself
        // as completed.
        QCOMPARE(f.analytics->named("pairing_completed").size(), thenPairing ? 1 : 0);
        // Only the newer work's socket carries a sync.
        QVERIFY(f.gateway->frames("sync_start", 0).isEmpty());
    }

    void signingOutWhileAConnectOpensTheEngineStopsThatConnect()
    {
        // The store was opened for DEV1; the gateway confirms DEV2, so the connect lets the old
        // engine go before it opens a fresh one. Something still holds the old engine for a while.
        useRecordingSession();
        f.storeCredentials(f.credentials(f.user, "DEV1"));
        f.keys->attach(*f.gateway, f.user, "DEV2");
        // Opens the store for DEV1 before any connect, so the connect finds an engine for the
        // wrong device.
        QVERIFY(awaitTask(f.session->restoreFromDisk()));
        // An additional owner of the old engine: as long as it exists, the connect cannot finish
        // letting that engine go.
        std::shared_ptr<CryptoEngine> stillHeld = f.session->cryptoStore().crypto();
        const QString storePath = SessionFixture::cryptoStorePath();

        auto connecting = finished(f.session->connectGateway());
        // This line tells that the connect has reached the exchange of the engines and now depends
        // on `stillHeld`.
        QVERIFY(waitUntil([&] {
            return f.log->contains("🪜 connecting: building fresh crypto store (user=" + f.user + " device=DEV2)");
        }));
        auto signingOut = finished(f.session->signOut());
        // Released only after the sign-out has started. Released earlier, the connect could open
        // its new store before there was anything to stop it.
        stillHeld.reset();
        QVERIFY(awaitOutcome(std::move(signingOut)).succeeded());
        QVERIFY(awaitOutcome(std::move(connecting)).succeeded());
        settle();

        QVERIFY(f.log->contains("⚙️ Matrix connect cancelled"));
        QCOMPARE(f.session->connectionState(), ConnectionState::disconnected());
        QVERIFY(!everFailed());
        // The stopped connect must not put back an engine or a client after the sign-out has
        // removed them.
        QVERIFY(!f.session->cryptoStore().crypto() && !f.session->connection().gateway());
        // Store and key are both gone; a connect that went on would have created new ones for
        // DEV2.
        QVERIFY(!QFileInfo::exists(storePath));
        QVERIFY(!CryptoStoreKey::storedAccount());
        QVERIFY(f.gateway->frames("sync_start").isEmpty());
        // The old engine was released in time, so the warning about one still in use must not
        // appear.
        QVERIFY(f.log->startingWith("⚠️ crypto engine still in use").isEmpty());
    }

    void aLossHalfWayThroughTheConnectEndsConnectedWithOneLoop()
    {
        useRecordingSession();
        f.storeCredentials(f.credentials());
        // The key upload of the first connection is never answered; the loop's attempt gets the
        // key server back.
        f.gateway->onRequest("POST", "/_matrix/client/v3/keys/upload",
                             [](const FakeGatewayRequest &) { return FakeGatewayReply::hold(); });
        // Runs before the loop's attempt, so connection 1 gets its key upload answered.
        backoff.onWait = [&] { f.keys->attach(*f.gateway, f.user, f.device); };
        auto connecting = finished(f.session->connectGateway());
        // A request on connection 0 means that the connect has passed authentication and hangs in
        // the unanswered upload.
        QVERIFY(waitUntil([&] { return !f.gateway->requests(0).isEmpty(); }));
        // The state is already connected although the connect task is still running, which is why
        // the loss below counts as one to recover from.
        QCOMPARE(f.session->connectionState(), ConnectionState::connected());

        f.gateway->dropConnection(0);
        // The interrupted connect ends quietly and leaves the recovery to the loop.
        QVERIFY(awaitOutcome(std::move(connecting)).succeeded());
        QVERIFY(f.gateway->waitForFrames("sync_start", 1, 1));
        QVERIFY(waitUntil([&] { return isConnected(); }));
        settle();

        QCOMPARE(f.log->startingWith("🔌 gateway closed"), QStringList{"🔌 gateway closed — reconnecting in 2s (attempt 1)"});
        // One pass through the loop. If the interrupted connect had also started one of its own,
        // there would be further states and connections here.
        QCOMPARE(states, (QList<ConnectionState>{ConnectionState::connecting(), ConnectionState::connected(),
                                                 ConnectionState::reconnecting(), ConnectionState::connected()}));
        QCOMPARE(f.gateway->connectionCount(), 2);
        QCOMPARE(f.gateway->frames("sync_start").size(), 1);
    }

    void aLossDuringAnAttemptIsTriedAgainByTheSameLoop()
    {
        // The pusher request of the loop's first attempt is never answered; the socket goes
        // while the attempt waits for it.
        UserDefaults::standard().setValue(PresenceReporter::pushDeviceTokenKey, "a1b2c3");
        f.gateway->onRequest("POST", "/_matrix/client/v3/pushers/set", [](const FakeGatewayRequest &request) {
            // Only connection 1, the loop's first attempt, is left waiting; the original
            // connection and the second attempt get their answer.
            return request.connection == 1 ? FakeGatewayReply::hold() : FakeGatewayReply::json(200, QJsonObject());
        });
        QVERIFY(connectRecordingSession());

        f.gateway->dropConnection(0);
        // Waits until the held request has arrived, so the drop falls into the middle of the
        // attempt and not before or after it.
        QVERIFY(waitUntil([&] {
            const auto requests = f.gateway->requests(1);
            return std::any_of(requests.cbegin(), requests.cend(), [](const FakeGatewayRequest &request) {
                return request.path == "/_matrix/client/v3/pushers/set";
            });
        }));
        f.gateway->dropConnection(1);
        QVERIFY(f.gateway->waitForFrames("sync_start", 1, 2));
        QVERIFY(waitUntil([&] { return isConnected(); }));
        settle();

        // The attempt got as far as connected, but its sync never handled a frame: the
        // connection never stood, so the back-off goes on growing.
        QCOMPARE(backoff.waits, seconds({2, 4}));
        // The original connection and two attempts; a second loop beside the first would have
        // added more.
        QCOMPARE(f.gateway->connectionCount(), 3);
        // The loop's attempts go from reconnecting straight to connected, without a connecting in
        // between.
        QCOMPARE(states, (QList<ConnectionState>{ConnectionState::reconnecting(), ConnectionState::connected(),
                                                 ConnectionState::reconnecting(), ConnectionState::connected()}));
    }

    void aStoreItsKeyNoLongerOpensEndsInFailed_data()
    {
        QTest::addColumn<bool>("whileConnected");
        QTest::newRow("a connect") << false;
        QTest::newRow("the reconnect loop") << true;
    }

    // The first connect creates the store under its right key. The key is then exchanged, and the
    // next opening, by the loop or by a plain connect, must end in Failed.
    void aStoreItsKeyNoLongerOpensEndsInFailed()
    {
        QFETCH(bool, whileConnected);
        QVERIFY(connectRecordingSession());
        const QString storePath = SessionFixture::cryptoStorePath();
        // The secret store now holds another key for the same device.
        QVERIFY(SecretStore::standard().update({CryptoStoreKey::service, CryptoStoreKey::account(f.user, f.device)},
                                               QByteArray(32, 'k')));
        if (whileConnected) {
            f.gateway->dropConnection(0);
        } else {
            // Closes the first connection so that the following connect has to open the store
            // again.
            f.session->disconnectGateway();
            awaitTask(f.session->connectGateway());
        }
        QVERIFY(waitUntil([&] { return f.session->connectionState().is(ConnectionState::Kind::Failed); }));
        settle();

        const QString message = "Encryption error: the key of this device's encrypted store no longer opens it. "
                                "Pair this device again.";
        QCOMPARE(f.session->connectionState(), ConnectionState::failed(message));
        // The loop waits once, meets the wrong key and gives up; other failures are retried, but
        // another attempt would find the same key. The plain connect never enters the loop.
        QCOMPARE(backoff.waits, whileConnected ? seconds({2}) : seconds({}));
        // Two in both rows: the original connection and the single attempt after it.
        QCOMPARE(f.gateway->connectionCount(), 2);
        // Nothing is deleted: the store and its key stay as they are.
        QVERIFY(!QDir(storePath).isEmpty());
        // The message asks the user to pair again, but until that happens the data must still be
        // there.
        QVERIFY(CryptoStoreKey::storedAccount());
    }
};

// The tests need an event loop for sockets and timers but no GUI application.
QTEST_GUILESS_MAIN(TestMatrixSessionReconnect)
#include "tst_matrixsessionreconnect.moc"
