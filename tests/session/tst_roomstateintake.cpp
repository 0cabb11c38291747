/*
 * Hands hand-built sync rooms to the session through f.take, one call for one room in one frame,
 * and then reads the room directory, the log, the fake gateway and the fake engine to see what the
 * room left behind. An ordinary room yields flags from take, while a pending invitation or a space
 * yields nothing. A join runs beside the frame, so its outcome is awaited with waitUntil, whereas
 * the directory is checked as soon as take returns. Tests that expect engine calls must call
 * useEngine before the first take.
 */
#include "RoomTestFixture.h"
#include "TestHome.h"

#include <QtTest>

// The state intake of each synced room: invitations joined only when they come from the user's
// own homeserver, and retried after a failed join; order, kind and name recorded; spaces recorded
// and skipped; encryption and new members handed to the engine once; the unread count set.
class TestRoomStateIntake : public QObject
{
    Q_OBJECT

    TestHome home;
    // Declared after home and so destroyed before it, which keeps the home in place for as long as
    // the fixture lives.
    RoomFixture f;

    // The inviter is carried by the user's own member event, the one with membership invite, so
    // both the pending state and the sender are read from that single event. The name event is
    // there to show that other stripped state does not get in the way.
    static QJsonObject invitation(const QString &inviter)
    {
        return {{"invite_state", QJsonArray{RoomFixture::stateEvent("m.room.name", {{"name", "Agent"}}),
                                            RoomFixture::member(RoomFixture::user, "invite", inviter)}}};
    }

    // Picks the joins out of everything the gateway has recorded by the end of the path, so the
    // percent-encoded room id in the middle does not matter.
    QList<FakeGatewayRequest> joins() const
    {
        QList<FakeGatewayRequest> found;
        for (const FakeGatewayRequest &request : f.gateway->requests()) {
            if (request.path.endsWith("/join"))
                found.append(request);
        }
        return found;
    }

private slots:
    // Runs before each test and each data row, so no directory entry or join attempt carries over.
    // A failed setup ends the test there instead of letting it run on a half-made session.
    void init() { QVERIFY(f.setUp(home.path())); }
    void cleanup() { f.tearDown(); }

    void anInvitationFromTheOwnHomeserverIsJoinedOnce()
    {
        // Registered before take, since the join may reach the gateway as soon as the event loop
        // turns.
        f.gateway->onRequest("POST", "/_matrix/client/v3/rooms/*",
                             [](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, QJsonObject{{"room_id", "!r:t"}}); });
        QVERIFY(!f.take("!r:t", invitation("@plugin:t")));

        QVERIFY(f.log->contains("📨 auto-joining invited room !r:t"));
        // Started, not awaited: the join goes out beside the frame.
        QVERIFY(waitUntil([&] { return !joins().isEmpty(); }));
        // The wait above is satisfied by one or more joins; this is what rules out a second.
        QCOMPARE(joins().size(), 1);
        QCOMPARE(joins().first().method, QString("POST"));
        // The room id is encoded as one path segment: ! becomes %21 and : becomes %3A, so !r:t is
        // sent as %21r%3At.
        QCOMPARE(joins().first().path, QString("/_matrix/client/v3/rooms/%21r%3At/join"));
        // The optional tells an empty JSON object from no body at all; the join must send the
        // object.
        QCOMPARE(joins().first().body, std::optional<QJsonObject>(QJsonObject()));
        // The attempt is remembered from the start, but the room gets no place in the order while
        // it is merely an invitation.
        QVERIFY(f.directory().joinedInviteAttempts().contains("!r:t"));
        QVERIFY(f.directory().roomOrder().isEmpty());

        // Shown again while joined: an ordinary room, no second join.
        QVERIFY(f.take("!r:t", invitation("@plugin:t")));
        // The frame is the same as before, so it is the remembered attempt that turns the room
        // from an invitation to join into one to record.
        QCOMPARE(joins().size(), 1);
        QCOMPARE(f.directory().roomOrder(), QStringList{"!r:t"});
    }

    // State key and membership must both match: a join by the user and an invite for another
    // member each fail one half of the condition.
    void anInvitationInTheRequiredStateIsOne_data()
    {
        QTest::addColumn<QString>("stateKey");
        QTest::addColumn<QString>("membership");
        QTest::addColumn<bool>("pending");
        QTest::newRow("own invite") << RoomFixture::user << "invite" << true;
        QTest::newRow("own join") << RoomFixture::user << "join" << false;
        QTest::newRow("someone else's invite") << "@other:t" << "invite" << false;
    }

    void anInvitationInTheRequiredStateIsOne()
    {
        QFETCH(QString, stateKey);
        QFETCH(QString, membership);
        QFETCH(bool, pending);
        const SyncRoom room = SyncRoom::parseSyncRoom("!r:t", RoomFixture::room({RoomFixture::member(stateKey, membership, "@plugin:t")}));

        QCOMPARE(RoomDirectory::isPendingInvite(room, RoomFixture::user), pending);
        // With no user id, no member event can be recognised as the user's own, so even the first
        // row is not pending here.
        QVERIFY(!RoomDirectory::isPendingInvite(room, std::nullopt));
        // Every row has the same sender, @plugin:t, so a result here depends on finding the user's
        // own invite and not on a sender being present.
        QCOMPARE(RoomDirectory::inviterOf(room, RoomFixture::user).has_value(), pending);
        // Without a user id only the invitation's own mark counts.
        QVERIFY(RoomDirectory::isPendingInvite(SyncRoom::parseSyncRoom("!r:t", QJsonObject{{"invite_state", QJsonArray()}}),
                                               std::nullopt));
    }

    void anInvitationNotFromTheOwnHomeserverIsLeftAlone_data()
    {
        QTest::addColumn<QJsonObject>("room");
        QTest::addColumn<QString>("line");
        QTest::newRow("another homeserver")
            << invitation("@mallory:evil.example")
            << "📨 not joining invited room !r:t — invited by @mallory:evil.example, not of this account's homeserver";
        // The server name must match as a whole: t.evil begins with the user's server name t, and
        // a prefix comparison would let it through.
        QTest::newRow("a server name that only starts alike")
            << invitation("@mallory:t.evil") << "📨 not joining invited room !r:t — invited by @mallory:t.evil, not of this account's homeserver";
        // Without a member event for the user there is nobody to check, and an unknown inviter is
        // treated as a refusal.
        QTest::newRow("no inviter to be found")
            << QJsonObject{{"invite_state", QJsonArray{RoomFixture::stateEvent("m.room.name", {{"name", "x"}})}}}
            << "📨 not joining invited room !r:t — inviter unknown";
    }

    void anInvitationNotFromTheOwnHomeserverIsLeftAlone()
    {
        QFETCH(QJsonObject, room);
        QFETCH(QString, line);

        // Taken twice because the invitation stays in later frames: both are refused, yet the
        // comparison below allows the log line once.
        QVERIFY(!f.take("!r:t", room));
        QVERIFY(!f.take("!r:t", room));

        QCOMPARE(f.log->startingWith("📨"), QStringList{line});
        QVERIFY(joins().isEmpty());
        // A join goes out beside the frame, so an empty request list could merely be early. The
        // absent attempt shows that none was started.
        QVERIFY(f.directory().joinedInviteAttempts().isEmpty());
        QVERIFY(f.directory().roomOrder().isEmpty());
    }

    // The two ways a join can fail, an error status and a lost connection, must end in the same
    // clean-up and the same report.
    void aFailedJoinIsTriedAgainOnTheNextFrame_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("answered 500") << false;
        QTest::newRow("request throws") << true;
    }

    void aFailedJoinIsTriedAgainOnTheNextFrame()
    {
        QFETCH(bool, throws);
        f.gateway->onRequest("POST", "/_matrix/client/v3/rooms/*", [throws, this](const FakeGatewayRequest &) {
            // Dropping the connection makes the request itself fail, so the caller meets an
            // exception and not a 500.
            if (throws)
                f.gateway->dropConnection();
            return FakeGatewayReply::json(500, QJsonObject{{"errcode", "M_UNKNOWN"}});
        });

        QVERIFY(!f.take("!r:t", invitation("@plugin:t")));

        // Forgetting the attempt is what makes the retry possible: while the id is in the set, the
        // room would be taken as already joined.
        QVERIFY(waitUntil([&] { return !f.directory().joinedInviteAttempts().contains("!r:t"); }));
        QCOMPARE(f.reportSites(), QStringList{"MatrixSession.joinRoom"});
        QCOMPARE(f.log->startingWith("📨 join failed for !r:t: ").size(), 1);

        // The next frame that still shows the invitation joins again.
        if (throws) {
            // The old client lost its connection in this row, so a fresh one is connected and
            // given to the session before the next frame. After a 500 the first client is still
            // usable.
            f.client = std::make_shared<GatewayClient>(f.gateway->url(), "tok", GatewayClient::Identity{"a", "1", "macos", "dev"});
            QVERIFY(awaitOutcome(f.client->connect()).succeeded());
            f.session->connection().setGateway(f.client);
        }
        f.gateway->onRequest("POST", "/_matrix/client/v3/rooms/*",
                             [](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, QJsonObject{{"room_id", "!r:t"}}); });
        QVERIFY(!f.take("!r:t", invitation("@plugin:t")));
        // The line is written during take, so both are there without waiting: one from the failed
        // attempt and one from the retry.
        QCOMPARE(f.log->startingWith("📨 auto-joining invited room !r:t").size(), 2);
        // After a 500 both joins are on record, hence 2; after the dropped connection only the
        // retry is expected, hence 1.
        QVERIFY(waitUntil([&] { return joins().size() == (throws ? 1 : 2); }));
        QVERIFY(f.directory().joinedInviteAttempts().contains("!r:t"));
    }

    void aSpaceIsRecordedAndSkipped()
    {
        // Encryption, a member and an unread count of 3 are all things an ordinary room would
        // leave traces of, so the empty records below show that the intake stopped at the space.
        const QJsonObject space = RoomFixture::room({RoomFixture::spaceCreation(), RoomFixture::encryption(),
                                                     RoomFixture::member("@p:t"), RoomFixture::kind("space")},
                                                    {{"name", "Team"}, {"notification_count", 3}});
        // Without an engine in place, the empty engine lists at the end would prove nothing.
        f.useEngine();

        QVERIFY(!f.take("!s:t", space));

        QCOMPARE(f.directory().roomOrder(), QStringList{"!s:t"});
        QCOMPARE(f.directory().roomKinds().value("!s:t"), QString("space"));
        QCOMPARE(f.directory().roomNames().value("!s:t"), QString("Team"));
        QVERIFY(f.directory().spaceRooms().contains("!s:t"));
        QVERIFY(f.directory().roomMembers().isEmpty());
        QVERIFY(f.directory().encryptedRooms().isEmpty());
        // The frame said 3; a space does not pass its count on.
        QCOMPARE(f.directory().unreadCount("!s:t"), 0);
        QVERIFY(f.engine->rooms().isEmpty());
        QVERIFY(f.engine->batches().isEmpty());
    }

    void anEncryptedRoomIsMarkedThroughTheEngineOnce()
    {
        f.useEngine();
        const QJsonObject room = RoomFixture::room({RoomFixture::encryption(), RoomFixture::member("@p:t")});

        QVERIFY(f.take("!e:t", room));
        // The room is in encryptedRooms by now, which keeps the second frame from asking the
        // engine again.
        QVERIFY(f.take("!e:t", room));

        QCOMPARE(f.engine->rooms(), QStringList{"!e:t"});
        QVERIFY(f.directory().encryptedRooms().contains("!e:t"));
    }

    void withoutAnEngineAnEncryptedRoomIsRecordedAtOnce()
    {
        // No useEngine here: with nobody to confirm, the room and its member go straight into the
        // directory's records.
        QVERIFY(f.take("!e:t", RoomFixture::room({RoomFixture::encryption(), RoomFixture::member("@p:t")})));

        QVERIFY(f.directory().encryptedRooms().contains("!e:t"));
        QVERIFY(f.directory().trackedUsers().contains("@p:t"));
    }

    void aRefusedRoomStaysOutAndItsMembersAreStillTaken()
    {
        f.useEngine();
        f.engine->refuseRooms = true;
        const QJsonObject room = RoomFixture::room({RoomFixture::encryption(), RoomFixture::member("@p:t")});

        // A refusal by the engine does not drop the room: take still yields flags.
        QVERIFY(f.take("!e:t", room));

        // A room enters encryptedRooms only once the engine has accepted it. Recording it earlier
        // would stop the retry checked at the end.
        QVERIFY(!f.directory().encryptedRooms().contains("!e:t"));
        QVERIFY(f.reportSites().contains("MatrixSession.markRoomEncrypted"));
        QCOMPARE(f.log->startingWith("⚙️ markRoomEncrypted failed for !e:t: ").size(), 1);
        QCOMPARE(f.directory().roomMembers().value("!e:t"), QStringList{"@p:t"});
        // Tracking is a separate step after the encryption mark, so its batch goes out even though
        // the mark failed.
        QCOMPARE(f.engine->batches(), QList<QStringList>{QStringList{"@p:t"}});

        // The next frame tries again.
        f.engine->refuseRooms = false;
        QVERIFY(f.take("!e:t", room));
        QVERIFY(f.directory().encryptedRooms().contains("!e:t"));
    }

    void onlyUntrackedMembersGoToTheEngine()
    {
        f.useEngine();
        QVERIFY(f.take("!a:t", RoomFixture::room({RoomFixture::member("a")})));
        // The second frame carries a, b, b: a is already tracked from the first room and the
        // repeated b counts once, so the batch is just b, while the member list of the room holds
        // both a and b.
        QVERIFY(f.take("!b:t", RoomFixture::room({RoomFixture::member("a"), RoomFixture::member("b"), RoomFixture::member("b")})));

        QCOMPARE(f.engine->batches(), (QList<QStringList>{{"a"}, {"b"}}));
        QCOMPARE(f.directory().roomMembers().value("!b:t"), (QStringList{"a", "b"}));
        QCOMPARE(f.directory().trackedUsers(), (QSet<QString>{"a", "b"}));
    }

    void refusedTrackingLeavesTheUsersUntracked()
    {
        f.useEngine();
        f.engine->refuseTracking = true;

        QVERIFY(f.take("!a:t", RoomFixture::room({RoomFixture::member("a")})));

        // Users count as tracked only after the engine took them, which leaves them eligible for a
        // later batch. The member list does not depend on that and is filled anyway.
        QVERIFY(f.directory().trackedUsers().isEmpty());
        QVERIFY(f.reportSites().contains("MatrixSession.updateTrackedUsers"));
        QCOMPARE(f.log->startingWith("⚙️ updateTrackedUsers failed for !a:t: ").size(), 1);
        QCOMPARE(f.directory().roomMembers().value("!a:t"), QStringList{"a"});
    }

    void membersChangeOnlyByTheEventsAFrameCarries()
    {
        QVERIFY(f.take("!r:t", RoomFixture::room({RoomFixture::member("a"), RoomFixture::member("b")})));
        // No member events: the list stays.
        QVERIFY(f.take("!r:t", RoomFixture::room({RoomFixture::kind("session")})));
        QCOMPARE(f.directory().roomMembers().value("!r:t"), (QStringList{"a", "b"}));
        // Only the change: c joins, a leaves, b is kept.
        QVERIFY(f.take("!r:t", RoomFixture::room({RoomFixture::member("c"), RoomFixture::member("a", "leave")})));
        // The comparison minds the order: from a, b the leave takes out a and the join puts c at
        // the end, giving b, c.
        QCOMPARE(f.directory().roomMembers().value("!r:t"), (QStringList{"b", "c"}));
    }

    void orderKindAndNameAreKeptUntilAFrameSaysOtherwise()
    {
        QVERIFY(f.take("!a:t", RoomFixture::room({RoomFixture::kind("session")}, {{"name", "First"}})));
        QVERIFY(f.take("!b:t", RoomFixture::room({})));
        // An empty name and a missing kind both mean nothing new, so neither may overwrite what
        // the first frame gave.
        QVERIFY(f.take("!a:t", RoomFixture::room({}, {{"name", ""}})));

        // Seeing !a:t again leaves it in its first place and adds no second entry.
        QCOMPARE(f.directory().roomOrder(), (QStringList{"!a:t", "!b:t"}));
        QCOMPARE(f.directory().roomNames().value("!a:t"), QString("First"));
        QCOMPARE(f.directory().roomKinds().value("!a:t"), QString("session"));
        // A room without a name has no entry at all, rather than an empty one.
        QVERIFY(!f.directory().roomNames().contains("!b:t"));
    }

    // Each row's frame reports 7 unread messages; only the active room is expected to end at 0,
    // since its count is not taken over.
    void theFlagsAndTheUnreadCount_data()
    {
        QTest::addColumn<QString>("roomKind");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("isControl");
        QTest::addColumn<qint64>("unread");
        QTest::newRow("session room") << "session" << false << false << qint64(7);
        QTest::newRow("active room") << "session" << true << false << qint64(0);
        QTest::newRow("control room") << "control" << false << true << qint64(7);
    }

    void theFlagsAndTheUnreadCount()
    {
        QFETCH(QString, roomKind);
        QFETCH(bool, active);
        QFETCH(bool, isControl);
        QFETCH(qint64, unread);
        // Must come before take, which compares the room with the active id while it handles the
        // frame.
        if (active)
            f.session->setActiveRoomId("!r:t");
        qputenv("KESTREL9_VERBOSE", "1");

        const auto flags = f.take("!r:t", RoomFixture::room({RoomFixture::kind(roomKind)},
                                                           {{"notification_count", 7}, {"timeline", QJsonArray{QJsonObject{{"type", "m.room.message"}}}}}));

        // Guards the dereferences below: on an empty result the test ends here.
        QVERIFY(flags);
        QCOMPARE(flags->isControl, isControl);
        QCOMPARE(flags->isActive, active);
        QCOMPARE(f.directory().unreadCount("!r:t"), unread);
        QVERIFY(f.log->contains(QString("🏠· process !r:t control=%1 active=%2 timeline=1")
                                    .arg(isControl ? "true" : "false", active ? "true" : "false")));
    }
};

// Supplies main with an event loop but no GUI, which the waits for gateway traffic need. The moc
// include after it is required because the Q_OBJECT class lives in a source file.
QTEST_GUILESS_MAIN(TestRoomStateIntake)
#include "tst_roomstateintake.moc"
