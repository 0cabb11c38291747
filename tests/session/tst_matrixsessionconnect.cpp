/*
 * Runs connectGateway() against the fakes of the shared fixture and reads the result from four
 * sides: the frames the gateway received, the log lines, the connection state and the stored
 * values. A case stores credentials and shapes the fakes or the saved settings first and connects
 * last, because the connect reads them as it runs. Qt Test calls init() and cleanup() around every
 * data row, so each row has its own setUp() and tearDown(). Where the timing of an answer matters,
 * the tests wait for a frame or a state before they compare.
 */
#include "SessionTestFixture.h"

#include "protocol/SyncRequest.h"
#include "gateway/GatewayClient.h"

#include "TestHome.h"

// The connect pipeline and the sync start, with the real encryption engine against the fake
// gateway: what goes over the socket, in which order, the log lines and the state left behind.
class TestMatrixSessionConnect : public QObject
{
    Q_OBJECT

    TestHome home;
    // One instance serves all test functions, so whatever belongs to a single test has to come
    // from init() and go in cleanup(). It is declared after home and is therefore constructed
    // later and destroyed first.
    SessionFixture f;

    // Returns the messages in log order, not in the order of the prefixes, so a test can pin how
    // lines of different kinds follow one another while unrelated lines are left out.
    QStringList linesFrom(const QStringList &prefixes) const
    {
        QStringList found;
        for (const QString &message : f.log->messages()) {
            for (const QString &prefix : prefixes) {
                if (message.startsWith(prefix)) {
                    found.append(message);
                    // One match is enough: a message that fits two prefixes would otherwise be
                    // listed twice.
                    break;
                }
            }
        }
        return found;
    }

private slots:
    // If this check fails, Qt Test does not run the test function, so the tests can rely on the
    // members of f being set.
    void init() { QVERIFY(f.setUp()); }
    void cleanup() { f.tearDown(); }

    void withoutCredentialsTheStateIsDisconnected()
    {
        // The state starts as failed, so the comparison below shows that connectGateway() itself
        // sets disconnected and does not just leave an untouched state alone.
        f.session->setConnectionState(ConnectionState::failed("earlier"));
        awaitTask(f.session->connectGateway());
        QCOMPARE(f.session->connectionState(), ConnectionState::disconnected());
        QCOMPARE(f.gateway->connectionCount(), 0);
        QVERIFY(!f.session->connection().gateway() && !f.session->cryptoStore().crypto());
    }

    void aConnectUnderWayIsNotStartedAgain_data()
    {
        QTest::addColumn<ConnectionState>("state");
        QTest::newRow("connecting") << ConnectionState::connecting();
        QTest::newRow("connected") << ConnectionState::connected();
        QTest::newRow("reconnecting") << ConnectionState::reconnecting();
    }

    void aConnectUnderWayIsNotStartedAgain()
    {
        QFETCH(ConnectionState, state);
        // With credentials stored, only the state can hold the connect back. Without them it would
        // end early for another reason, as the test above shows.
        f.storeCredentials(f.credentials());
        f.session->setConnectionState(state);
        awaitTask(f.session->connectGateway());
        QCOMPARE(f.session->connectionState(), state);
        // The offline restore still ran; nothing went out.
        QVERIFY(f.log->contains("📴 offline restore: user=" + f.user + " rooms=0 (chat shown before socket)"));
        QCOMPARE(f.gateway->connectionCount(), 0);
    }

    // Follows one good connect from the stored credentials to the first handled sync frame: frame
    // order, contents of the auth frame, log order, and the values the session holds afterwards.
    void connectAuthenticatesUploadsKeysThenStartsTheSyncOnce()
    {
        f.storeCredentials(f.credentials());
        // Gives the attempt counter a value other than zero, so that the checks at the end can
        // tell when it is reset.
        for (int attempt = 0; attempt < 3; ++attempt)
            f.session->connection().noteReconnectAttempt();
        QVERIFY(f.connectStored());

        // The engine's requests all come before the one "sync_start"; the foreground report before them.
        const QStringList types = f.frameTypes();
        QCOMPARE(types.first(), "auth");
        QCOMPARE(types.at(1), "ui_state");
        QCOMPARE(types.count("sync_start"), 1);
        QCOMPARE(types.last(), "sync_start");
        // mid(2, size - 3) leaves out "auth" and "ui_state" at the front and "sync_start" at the
        // back. With six frames it takes the three at index 2 to 4; there must be at least one,
        // and each must be a "req".
        QVERIFY(types.mid(2, types.size() - 3).count("req") >= 1);
        QCOMPARE(types.mid(2, types.size() - 3).count("req"), types.size() - 3);
        QCOMPARE(f.keys->deviceIds(f.user), QStringList{f.device});

        const QJsonObject auth = f.gateway->frames("auth").first();
        QCOMPARE(auth.value("access_token").toString(), f.token);
        QCOMPARE(auth.value("platform").toString(), "macos");
        QCOMPARE(auth.value("client_version").toString(), "1.0");
        QCOMPARE(auth.value("release_channel").toString(), "dev");
        // The body is compared as a whole, so an extra member would fail here. Saved positions
        // travel beside the body in the frame, which is where syncStartModes() looks for them.
        QCOMPARE(f.gateway->frames("sync_start").first().value("body").toObject(), SyncRequest::makeSyncRequestBody(20));

        const QString address = f.gateway->url().toString();
        // The full list pins the order: the offline restore comes before the change to connecting.
        // It also built the client and the engine, which is why the later lines say
        // reused_transport=true and "reusing offline-built crypto".
        QCOMPARE(linesFrom({"📴", "🪜 connecting", "🔌", "✅"}),
                 (QStringList{"📴 offline restore: user=" + f.user + " rooms=0 (chat shown before socket)",
                              "🔌 connection: disconnected → connecting",
                              "🪜 connecting: opening gateway socket → " + address + " (reused_transport=true)",
                              "🪜 connecting: auth OK — user=" + f.user + " device=" + f.device,
                              "🪜 connecting: reusing offline-built crypto (device=" + f.device + ")",
                              "🔌 connection: connecting → connected",
                              "✅ Matrix gateway connected as " + f.user + " device " + f.device}));
        QCOMPARE(f.session->setupPhase(), MatrixSession::SetupPhase::Syncing);
        QCOMPARE(f.session->userId(), std::optional(f.user));
        QCOMPARE(f.session->connection().mediaBaseURL(), std::optional(f.gateway->httpBaseUrl().toString()));
        QVERIFY(f.crashReports->reports().isEmpty());
        // The back-off starts afresh once the sync has handled its first frame, not at "connected".
        QCOMPARE(f.session->connection().reconnectAttempts(), 3);
        QVERIFY(f.gateway->send(QJsonObject{{"t", "sync"}, {"pos", "P1"}}));
        // The acknowledgement shows that the sync frame was handled. Read without this wait, the
        // counter could still be 3.
        QVERIFY(f.gateway->waitForFrames("sync_ack"));
        QCOMPARE(f.session->connection().reconnectAttempts(), 0);
    }

    // The rows combine rooms in memory with saved positions. Only both together give a
    // cursor-resume; the to-device position is sent whenever one is saved, with or without rooms.
    void syncStartModes_data()
    {
        QTest::addColumn<QStringList>("roomsInMemory");
        QTest::addColumn<std::optional<QString>>("savedPos");
        QTest::addColumn<std::optional<QString>>("savedToDevicePos");
        QTest::addColumn<QString>("startLine");
        QTest::addColumn<QString>("fullSyncLine"); // empty: none
        QTest::addColumn<QVariantMap>("event");    // empty: none recorded

        // The shared end of each full-sync line. The test compares whole lines, so it has to match
        // to the character.
        const QString rest = " - a full sync is expected only right after pairing or right after the first room snapshot was "
                             "created; anything else points to a fault";
        QTest::newRow("cold start")
            << QStringList() << std::optional<QString>() << std::optional<QString>()
            << "🔗 startSync cold-full (rooms_in_memory=0 restored_snapshot=false) pos=nil to_device_pos=nil"
            << "🚨 FULL SYNC START pos=nil rooms_in_memory=0 restored_snapshot=false saved_pos=nil" + rest
            << QVariantMap{{"rooms_in_memory", 0}, {"restored_snapshot", false}, {"had_saved_pos", false}};
        // A saved position without rooms in memory would skip every room: it is ignored.
        QTest::newRow("saved positions, no rooms")
            << QStringList() << std::optional<QString>("P1") << std::optional<QString>("T1")
            << "🔗 startSync cold-full (rooms_in_memory=0 restored_snapshot=false) pos=nil to_device_pos=T1"
            << "🚨 FULL SYNC START pos=nil rooms_in_memory=0 restored_snapshot=false saved_pos=P1" + rest
            << QVariantMap{{"rooms_in_memory", 0}, {"restored_snapshot", false}, {"had_saved_pos", true}};
        // Rooms alone are not enough either: without a saved position there is nothing to resume
        // from, so two rooms in memory still lead to a full sync.
        QTest::newRow("rooms, no saved position")
            << QStringList{"!a:t", "!b:t"} << std::optional<QString>() << std::optional<QString>()
            << "🔗 startSync cold-full (rooms_in_memory=2 restored_snapshot=false) pos=nil to_device_pos=nil"
            << "🚨 FULL SYNC START pos=nil rooms_in_memory=2 restored_snapshot=false saved_pos=nil" + rest
            << QVariantMap{{"rooms_in_memory", 2}, {"restored_snapshot", false}, {"had_saved_pos", false}};
        // The one row that resumes. Its empty line and empty map tell the test that neither the
        // full-sync line nor the analytics event may appear.
        QTest::newRow("rooms and saved positions")
            << QStringList{"!a:t"} << std::optional<QString>("P1") << std::optional<QString>("T1")
            << "🔗 startSync cursor-resume (rooms_in_memory=1 restored_snapshot=false) pos=P1 to_device_pos=T1" << QString()
            << QVariantMap();
    }

    void syncStartModes()
    {
        QFETCH(QStringList, roomsInMemory);
        QFETCH(std::optional<QString>, savedPos);
        QFETCH(std::optional<QString>, savedToDevicePos);
        QFETCH(QString, startLine);
        QFETCH(QString, fullSyncLine);
        QFETCH(QVariantMap, event);

        f.storeCredentials(f.credentials());
        // A row without a value leaves the key unset instead of writing an empty string, since a
        // missing value is what the expected lines show as "nil".
        if (savedPos)
            UserDefaults::standard().setValue(SyncPipeline::syncPosKey(f.user), *savedPos);
        if (savedToDevicePos)
            UserDefaults::standard().setValue(SyncPipeline::toDevicePosKey(f.user), *savedToDevicePos);
        // The room order is what rooms_in_memory counts in the log line: two ids here give
        // rooms_in_memory=2. It has to be set before the connect, which picks the sync mode.
        f.session->roomDirectory().setRoomOrder(roomsInMemory);
        QVERIFY(f.connectStored());

        // Comparing with a list of one also proves that the line was logged only once.
        QCOMPARE(f.log->startingWith("🔗 startSync"), QStringList{startLine});
        QCOMPARE(f.log->startingWith("🚨 FULL SYNC START"), fullSyncLine.isEmpty() ? QStringList() : QStringList{fullSyncLine});
        const auto events = f.analytics->named("full_sync_triggered");
        if (event.isEmpty()) {
            QVERIFY(events.isEmpty());
        } else {
            QCOMPARE(events.size(), 1);
            // Only the listed properties are compared; the event may carry others.
            for (auto it = event.cbegin(); it != event.cend(); ++it)
                QCOMPARE(events.first().properties.value(it.key()), it.value());
        }

        const QJsonObject start = f.gateway->frames("sync_start").first();
        // The full-sync line is empty in the resuming row alone, so it doubles as the flag for
        // "pos". That row saves P1, which is why savedPos can be dereferenced below.
        const bool resumes = fullSyncLine.isEmpty();
        QCOMPARE(start.contains("pos"), resumes);
        if (resumes)
            QCOMPARE(start.value("pos").toString(), *savedPos);
        // This follows the saved value and not the mode: the row with saved positions but no rooms
        // leaves out "pos" and still sends T1.
        QCOMPARE(start.contains("to_device_pos"), savedToDevicePos.has_value());
        if (savedToDevicePos)
            QCOMPARE(start.value("to_device_pos").toString(), *savedToDevicePos);
        QCOMPARE(f.session->syncPipeline().lastToDevicePos(), savedToDevicePos);
    }

    void aStoredPushTokenIsRegisteredAfterTheSyncStarts()
    {
        f.storeCredentials(f.credentials());
        UserDefaults::standard().setValue(PresenceReporter::pushDeviceTokenKey, "a1b2c3");
        // The answer has to be in place before the connect, because the pusher request goes out in
        // the course of it.
        f.gateway->onRequest("POST", "/_matrix/client/v3/pushers/set",
                             [](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, QJsonObject()); });
        QVERIFY(f.connectStored());

        const QStringList types = f.frameTypes();
        const QList<FakeGatewayRequest> requests = f.gateway->requests();
        QCOMPARE(requests.last().path, "/_matrix/client/v3/pushers/set");
        QCOMPARE(requests.last().body->value("pushkey").toString(), "a1b2c3");
        // Index size - 2 leaves exactly one frame after the sync start. Since the last request is
        // the pusher's, the registration neither delays the sync nor comes before it.
        QCOMPARE(types.indexOf("sync_start"), types.size() - 2);
        QVERIFY(f.log->contains("✅ APNs pusher registered (app_id=com.brisklab.kestrelmb)"));
    }

    // Goes through the same refusal twice: first with nobody listening to gatewayVersionGate, then
    // with a receiver connected.
    void aRejectedClientVersionGoesToTheVersionGate()
    {
        f.storeCredentials(f.credentials());
        f.gateway->answerAuthWith(QJsonObject{{"t", "auth_error"}, {"reason", "unsupported_client_version"},
                                              {"min_client_version", "2.0.0"}});
        awaitTask(f.session->connectGateway());

        // The state carries this fixed text for the user, while the log line keeps the error with
        // its limits; the maximum the gateway did not send is shown as nil.
        const QString message = "This version of kestrel9 is no longer supported by the gateway. Please update to continue.";
        QCOMPARE(f.session->connectionState(), ConnectionState::failed(message));
        QVERIFY(f.log->contains("⬆️ gateway version gate min=2.0.0 max=nil"));
        QVERIFY(f.log->contains(
            "❌ Matrix connect failed: unsupportedClientVersion(minClientVersion: \"2.0.0\", maxClientVersion: nil)"));
        QVERIFY(f.gateway->frames("sync_start").isEmpty());
        // The used client and the engine bound to it are gone; the socket is closed.
        QVERIFY(!f.session->connection().gateway() && !f.session->cryptoStore().crypto());
        QVERIFY(f.gateway->waitForEnded());

        // The application's version policy takes the window in place of the log line.
        std::optional<QString> handedMin = QString("none");
        // Both start as "none", so an empty maximum at the end proves that the signal was emitted
        // and handed over no value, not that nothing happened.
        std::optional<QString> handedMax = QString("none");
        connect(f.session.get(), &MatrixSession::gatewayVersionGate, this,
                [&](const std::optional<QString> &min, const std::optional<QString> &max) {
                    handedMin = min;
                    handedMax = max;
                });
        // The first attempt logged a ⬆️ line, which would fail the last check of this test.
        f.log->clear();
        // A failed state does not block a new connect, unlike the three states in
        // aConnectUnderWayIsNotStartedAgain().
        awaitTask(f.session->connectGateway());
        QCOMPARE(handedMin, std::optional<QString>("2.0.0"));
        QCOMPARE(handedMax, std::optional<QString>());
        QVERIFY(f.log->startingWith("⬆️").isEmpty());
    }

    void aServerErrorAfterConnectingIsLeftToTheReconnectLoop()
    {
        // The key upload is refused once; by the time the loop tries again the server is back.
        BackoffRecorder backoff;
        // Runs when the reconnect loop asks for its first wait. Attaching the keys at that point
        // replaces the refusing answer just before the second attempt.
        backoff.onWait = [&] { f.keys->attach(*f.gateway, f.user, f.device); };
        f.session = f.newSession({.backoffSleep = backoff.sleep()});
        QList<ConnectionState> states;
        // Connected before the connect starts, so that the list holds every state from the first
        // change on.
        connect(f.session.get(), &MatrixSession::connectionStateChange, this,
                [&](const ConnectionState &state) { states.append(state); });
        f.storeCredentials(f.credentials());
        f.answerKeyUploadsWith(500);
        // This returns while the session is still without a working connection; the loop carries
        // on by itself, so the second connect has to be waited for below.
        awaitTask(f.session->connectGateway());

        QVERIFY(f.log->contains("❌ Matrix connect failed: httpStatus(500) — left to the reconnect loop"));
        QVERIFY(f.gateway->frames("sync_start", 0).isEmpty());
        // The used client is closed; a new one connects after the first back-off.
        QVERIFY(f.gateway->waitForEnded(0));
        // The arguments are the frame type, the count and the index of the connection: one
        // sync_start on the second socket.
        QVERIFY(f.gateway->waitForFrames("sync_start", 1, 1));
        QVERIFY(waitUntil([&] { return f.session->connectionState() == ConnectionState::connected(); }));
        QCOMPARE(backoff.waits, QList<std::chrono::seconds>{std::chrono::seconds(2)});
        // The session had already reached connected when the refused upload came back, so the list
        // goes on with reconnecting and holds no failed state. The retry does not pass through
        // connecting again.
        QCOMPARE(states, (QList<ConnectionState>{ConnectionState::connecting(), ConnectionState::connected(),
                                                 ConnectionState::reconnecting(), ConnectionState::connected()}));
        QCOMPARE(f.gateway->connectionCount(), 2);
    }

    void aFailedConnectNeverReusesItsClient()
    {
        f.storeCredentials(f.credentials());
        f.gateway->answerAuthWith(QJsonObject{{"t", "auth_error"}, {"reason", "token revoked"}});
        awaitTask(f.session->connectGateway());
        QCOMPARE(f.session->connectionState(), ConnectionState::failed("token revoked"));
        QVERIFY(!f.session->connection().gateway());

        f.gateway->acceptAuth();
        // Without this, the lines looked for below could come from the first attempt.
        f.log->clear();
        QVERIFY(f.connectStored());
        QCOMPARE(f.gateway->connectionCount(), 2);
        // The refused client was dropped, so this attempt has to build its own, and the line says
        // false where a first connect after an offline restore says true. The engine went with the
        // client, hence the fresh store below.
        QVERIFY(f.log->contains("🪜 connecting: opening gateway socket → " + f.gateway->url().toString()
                                + " (reused_transport=false)"));
        QVERIFY(f.log->contains("🪜 connecting: building fresh crypto store (user=" + f.user + " device=" + f.device + ")"));
    }

    void anAddressThatIsNoURLFailsBeforeAnySocket()
    {
        auto stored = f.credentials();
        stored.gatewayURL = "not a gateway address";
        f.storeCredentials(stored);
        // Cleared so that the comparison with an empty list covers the restore alone: it returns
        // false for such an address and logs nothing.
        f.log->clear();

        QVERIFY(!awaitTask(f.session->restoreFromDisk()));
        QCOMPARE(f.log->messages(), QStringList());

        // Read after the restore, so the difference belongs to the connect. It moves the
        // generation by exactly one, even though it fails before any socket is opened.
        const quint64 generation = f.session->syncPipeline().syncGeneration();
        awaitTask(f.session->connectGateway());
        QCOMPARE(f.session->connectionState(), ConnectionState::failed("Invalid configuration: gateway URL"));
        QCOMPARE(f.session->syncPipeline().syncGeneration(), generation + 1);
        QVERIFY(!f.session->connection().gateway() && !f.session->connection().creds());
        QCOMPARE(f.gateway->connectionCount(), 0);
    }

    void reauthSendsTheStoredTokenOnTheSameSocket()
    {
        f.storeCredentials(f.credentials());
        QVERIFY(f.connectStored());
        // Makes the source of the token visible: if the client simply repeated its own copy, the
        // second auth frame would say "stale".
        f.session->connection().gateway()->setAccessToken("stale");

        QVERIFY(f.gateway->send(QJsonObject{{"t", "reauth"}}));
        // The first auth frame is that of the connect, so the answer to "reauth" is the second.
        QVERIFY(f.gateway->waitForFrames("auth", 2));
        QCOMPARE(f.gateway->connectionCount(), 1);
        QCOMPARE(f.gateway->frames("auth").last().value("access_token").toString(), f.token);

        // Without credentials there is nothing to authenticate with.
        auto bare = f.newSession();
        // The credentials are on disk, but this session has neither restored nor connected. The
        // handler must not build a client in that case.
        bare->connection().handleReauthNeeded();
        QVERIFY(!bare->connection().gateway());
    }

    void theGatewayAsksThePresenceOfTheSession()
    {
        f.storeCredentials(f.credentials());
        QVERIFY(f.connectStored());
        f.screen.lock();
        // The lock has to reach the presence before the ping goes out, or the answer could still
        // report the foreground.
        QVERIFY(waitUntil([&] { return !f.session->presence().deviceUnlocked(); }));
        QVERIFY(f.gateway->send(QJsonObject{{"t", "ui_ping"}}));
        // The connect has already sent one report. With only two in all, the ping might still be
        // unanswered and last() might show an older report.
        QVERIFY(waitUntil([&] { return f.gateway->frames("ui_state").size() >= 3; }));
        QCOMPARE(f.gateway->frames("ui_state").last().value("foreground").toBool(), false);
    }

    void anotherDeviceConfirmedGetsAFreshStore()
    {
        // The store was opened for DEV1; the gateway confirms DEV2 for the same token.
        f.storeCredentials(f.credentials(f.user, "DEV1"));
        // From here the gateway answers the login with DEV2, although the stored credentials name
        // DEV1 and the offline restore opens the store for DEV1.
        f.keys->attach(*f.gateway, f.user, "DEV2");
        QVERIFY(f.connectStored());

        QCOMPARE(f.log->startingWith("🪜 connecting: building fresh crypto store"),
                 QStringList{"🪜 connecting: building fresh crypto store (user=" + f.user + " device=DEV2)"});
        QVERIFY(f.log->contains("🔄 crypto store belongs to " + f.user + "|DEV1; starting a fresh one for " + f.user + "|DEV2"));
        // The engine of DEV1 was let go before its store went.
        QVERIFY(f.log->startingWith("⚠️ crypto engine still in use").isEmpty());
        QCOMPARE(f.keys->deviceIds(f.user), QStringList{"DEV2"});
        // The account kept with the store key is the user and the device joined by a bar. It has
        // to name DEV2 now, or key and store would belong to different devices.
        QCOMPARE(CryptoStoreKey::storedAccount(), std::optional<QString>(f.user + "|DEV2"));
        QVERIFY(f.crashReports->reports().isEmpty());
    }

    void anotherUserConfirmedClearsTheOldUsersRooms()
    {
        f.storeCredentials(f.credentials());
        // The session holds @old:t while the stored credentials name the fixture's user, so the
        // gateway's confirmation shows up as a change of identity.
        f.session->setUserId(QString("@old:t"));
        f.session->roomDirectory().setRoomOrder({"!old:t"});
        f.session->roomDirectory().setPinnedRoomIds({"!old:t"});
        // Stored under the old user's key. The clean-up has to use the identity from before the
        // change, or this entry would stay behind.
        UserDefaults::standard().setValue(RoomDirectory::legacyRoomSnapshotKey(QString("@old:t")), "{}");
        QVERIFY(f.connectStored());

        QVERIFY(f.log->contains("🔄 identity changed @old:t → " + f.user + "; clearing stale session state"));
        QVERIFY(f.session->roomDirectory().roomOrder().isEmpty() && f.session->roomDirectory().pinnedRoomIds().isEmpty());
        QVERIFY(!UserDefaults::standard().contains(RoomDirectory::legacyRoomSnapshotKey(QString("@old:t"))));
        QCOMPARE(f.session->userId(), std::optional(f.user));
    }
};

// This main creates a QCoreApplication, so the event loop runs without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestMatrixSessionConnect)
#include "tst_matrixsessionconnect.moc"
