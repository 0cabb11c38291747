/*
 * Feeds hand-built room JSON into a session through RoomFixture and checks the rows, the gate, the
 * log lines and the number of snapshot saves that come out. Most tests run the same way: pins,
 * mutes or engine devices are set first, takeAndRebuild brings the rooms in, and session->rooms()
 * is compared afterwards. A few call take instead and then ask refreshReachability themselves, so
 * that its return value can be checked. The last group opens rooms, either as the top row or for a
 * notification whose room may not be listed yet.
 */
#include "RoomTestFixture.h"
#include "TestHome.h"

#include <QSignalSpy>
#include <QtTest>

// The sidebar's room list: only reachable rooms of the user that are neither spaces nor control
// rooms, named by their name or their id, pinned ones first; the control room and the workspace
// gate; the snapshot saved only when the list really changed; rooms opened on their own.
class TestRoomList : public QObject
{
    Q_OBJECT

    TestHome home;
    // Declared after home and therefore destroyed before it, so the fixture goes first while the
    // home object still exists.
    RoomFixture f;

    // A room shared with the plug-in "@p:t", whose device the engine knows.
    static QJsonObject agentRoom(const QJsonObject &extra = {}, const QString &roomKind = "session")
    {
        // Two members, the number the tests expect back as members=2 and recipients=2 in the log.
        // Fields such as name or notification_count come in through extra; without a name the row
        // falls back to the room id.
        return RoomFixture::room({RoomFixture::member(RoomFixture::user), RoomFixture::member("@p:t"),
                                  RoomFixture::kind(roomKind)},
                                 extra);
    }

    QStringList listedIds() const
    {
        // Keeps the order of the rows, so comparing the result checks the sorting as well as which
        // rooms are listed.
        QStringList ids;
        for (const RoomSummary &row : f.session->rooms())
            ids.append(row.id);
        return ids;
    }

private slots:
    void init()
    {
        QVERIFY(f.setUp(home.path()));
        // The device has to be known before a test rebuilds the list: a member with an empty
        // device list, as "@none:t" has further down, keeps the whole room out.
        f.engine->devices.insert("@p:t", {"PDEV"});
        f.useEngine();
    }
    void cleanup() { f.tearDown(); }

    void aRoomWithoutNameIsNamedAfterItsId_data()
    {
        QTest::addColumn<QString>("roomId");
        QTest::addColumn<QString>("name");
        QTest::newRow("room id") << "!abc:server" << "abc";
        QTest::newRow("without mark") << "abc:server" << "abc";
        // With nothing between the mark and the colon, the name is taken from the part after the
        // colon.
        QTest::newRow("empty local part") << "!:server" << "server";
        // Nothing is left once the mark is taken off, so the id itself is the name; a row is not
        // left blank.
        QTest::newRow("only the mark") << "!" << "!";
        QTest::newRow("without server") << "!opaque12" << "opaque12";
    }

    void aRoomWithoutNameIsNamedAfterItsId()
    {
        QFETCH(QString, roomId);
        QFETCH(QString, name);
        QCOMPARE(RoomDirectory::fallbackRoomName(roomId), name);

        // The same name must also arrive through a full rebuild, where the room JSON carries no
        // name.
        f.takeAndRebuild({{roomId, agentRoom()}});
        QCOMPARE(f.session->rooms(), (QList<RoomSummary>{{roomId, name, 0, false, false}}));
    }

    void aRowCarriesNameUnreadCountPinAndMute()
    {
        // Pin and mute come from the directory and not from the room JSON, so they are set before
        // the rebuild that makes the row.
        f.directory().setPinnedRoomIds({"!a:t"});
        f.directory().setMutedRoomIds({"!a:t"});

        f.takeAndRebuild({{"!a:t", agentRoom({{"name", "Build bot"}, {"notification_count", 4}})}});

        QCOMPARE(f.session->rooms(), (QList<RoomSummary>{{"!a:t", "Build bot", 4, true, true}}));
    }

    void pinnedRoomsComeFirstInPinOrder()
    {
        // The empty id and the second "!b:t" fall away, which leaves the pin order b, a. The
        // unpinned "!c:t" follows both.
        f.directory().setPinnedRoomIds({"!b:t", "", "!b:t", "!a:t"});

        f.takeAndRebuild({{"!a:t", agentRoom()}, {"!b:t", agentRoom()}, {"!c:t", agentRoom()}});

        QCOMPARE(listedIds(), (QStringList{"!b:t", "!a:t", "!c:t"}));
        QCOMPARE(f.session->rooms().at(2).isPinned, false);
    }

    void pinnedIdsAreSanitised_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("kept");
        // 255 is the longest id kept. One character more drops the id altogether; it is not cut to
        // length.
        const QString longest = QString(255, 'x');
        const QString tooLong = QString(256, 'x');
        // Perceived characters, not code units: 255 flags of two letters each are still 255.
        QString flags;
        // A flag takes four UTF-16 units, so the finished string has a size() of 1020 but only 255
        // perceived characters. Adding "x" makes 256, which is too long.
        for (int index = 0; index < 255; ++index)
            flags += QStringLiteral("🇫🇷");
        QTest::newRow("empty list") << QStringList{} << QStringList{};
        QTest::newRow("empties and repeats") << QStringList{"b", "", "b", "a"} << QStringList{"b", "a"};
        QTest::newRow("length") << QStringList{tooLong, longest} << QStringList{longest};
        QTest::newRow("grapheme clusters") << QStringList{flags, flags + "x"} << QStringList{flags};
    }

    void pinnedIdsAreSanitised()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, kept);
        QCOMPARE(RoomDirectory::sanitizedRoomIds(ids), kept);
    }

    void aPinnedRowWhoseIdIsDroppedIsOrderedAmongTheOthers()
    {
        // 257 characters with the mark, so the id does not survive sanitising although its row
        // says it is pinned.
        const QString tooLong = "!" + QString(256, 'x');
        const QList<RoomSummary> rows{{"!a:t", "a", 0, false, false}, {tooLong, "x", 0, true, false},
                                      {"!c:t", "c", 0, true, false}};

        // Only "!c:t" keeps a place in the pin order and comes first. The other two rows follow as
        // they stood, "!a:t" before the long id.
        const QList<RoomSummary> ordered = RoomDirectory::orderRoomSummaries(rows, {tooLong, "!c:t"});

        QCOMPARE(ordered.at(0).id, QString("!c:t"));
        QCOMPARE(ordered.at(1).id, QString("!a:t"));
        QCOMPARE(ordered.at(2).id, tooLong);
    }

    void controlRoomsAreNeverListedAndTheFirstOneIsTheControlRoom()
    {
        f.takeAndRebuild({{"!s:t", agentRoom()}, {"!c", agentRoom({}, "control")}, {"!c2", agentRoom({}, "control")}});

        QCOMPARE(f.session->controlRoomId(), std::optional<QString>("!c"));
        QCOMPARE(listedIds(), QStringList{"!s:t"});
        QVERIFY(f.session->isWorkspaceReady());
        QVERIFY(f.log->contains(
            "🪜 workspace-ready: false → true (control=!c members=2) — this is the gate for 'Joining your workspace'"));
        // Both control rooms count in ordered=3 but not in sessions=1.
        QVERIFY(f.log->contains("📋 rebuilt: ordered=3 sessions=1 spaces=0 control=!c wsReady=true"));
        QCOMPARE(f.snapshotSaves(), 1);
    }

    // The list goes out before the workspace-ready gate opens: whoever notes the sessions there are
    // when the gate opens (the window's "session_created") finds them listed.
    void theListIsOutBeforeTheGateOpens()
    {
        // Filled while the signal is being emitted, so it holds the number of rows a listener sees
        // at that very moment.
        QList<int> listedAtGate;
        connect(f.session.get(), &MatrixSession::isWorkspaceReadyChanged, this,
                [&] { listedAtGate.append(int(f.session->rooms().size())); });

        f.takeAndRebuild({{"!c", agentRoom({}, "control")}, {"!s1:t", agentRoom()}, {"!s2:t", agentRoom()}});

        QVERIFY(f.session->isWorkspaceReady());
        // A single entry shows that the gate signal came once. Its value 2 stands for the two
        // sessions, as the control room has no row.
        QCOMPARE(listedAtGate, QList<int>{2});
    }

    void anUnreachableRoomOrASpaceIsNotListed()
    {
        // Known to the engine but without a device: this one member makes "!half:t" unreachable
        // even though "@p:t" has a device.
        f.engine->devices.insert("@none:t", {});
        const QJsonObject halfReachable = RoomFixture::room(
            {RoomFixture::member(RoomFixture::user), RoomFixture::member("@p:t"), RoomFixture::member("@none:t")});
        const QJsonObject alone = RoomFixture::room({RoomFixture::member(RoomFixture::user)});
        // Its member "@p:t" has a device, so it is being a space that keeps this room out, of the
        // list and of the reachable set alike.
        const QJsonObject space = RoomFixture::room({RoomFixture::spaceCreation(), RoomFixture::member("@p:t")});

        f.takeAndRebuild({{"!half:t", halfReachable}, {"!alone:t", alone}, {"!space:t", space}, {"!ok:t", agentRoom()}});

        QCOMPARE(listedIds(), QStringList{"!ok:t"});
        QCOMPARE(f.directory().reachableRoomsCache(), QSet<QString>{"!ok:t"});
    }

    void anUnchangedListWritesNothing()
    {
        f.takeAndRebuild({{"!a:t", agentRoom()}});
        QCOMPARE(f.snapshotSaves(), 1);
        // The spy and the cleared log start after the first rebuild, so only what the second one
        // does is counted.
        QSignalSpy changes(f.session.get(), &MatrixSession::roomsChanged);
        f.log->clear();

        // Members and names that leave every row as it was change nothing visible.
        f.takeAndRebuild({{"!a:t", agentRoom()}, {"!hidden:t", RoomFixture::room({RoomFixture::member(RoomFixture::user)})}});

        QCOMPARE(changes.size(), 0);
        QCOMPARE(f.snapshotSaves(), 1);
        QVERIFY(f.log->startingWith("📋").isEmpty());
    }

    void reachabilityChangesAreLogged()
    {
        f.take("!a:t", agentRoom());

        // The result tells whether the reachable set changed. The first call goes from no room to
        // one; the second finds the same set, returns false and adds no log line.
        QVERIFY(awaitTask(f.directory().refreshReachability("post-sync")));
        QVERIFY(!awaitTask(f.directory().refreshReachability("post-sync")));

        QCOMPARE(f.log->startingWith("🔑 reachability changed"), QStringList{"🔑 reachability changed reason=post-sync old=0 new=1"});
    }

    void withoutEngineOrUserNothingIsReachable_data()
    {
        QTest::addColumn<bool>("engine");
        QTest::newRow("no engine") << false;
        QTest::newRow("no user") << true;
    }

    void withoutEngineOrUserNothingIsReachable()
    {
        QFETCH(bool, engine);
        f.take("!a:t", agentRoom());
        if (!engine)
            f.session->cryptoStore().setCrypto(nullptr);
        else
            f.session->setUserId(std::nullopt);

        // The set was empty before and stays empty, so there is no change to report and the result
        // is false.
        QVERIFY(!awaitTask(f.directory().refreshReachability("start-client")));
        QVERIFY(f.directory().reachableRoomsCache().isEmpty());
    }

    void aRoomIsReadyOnlyWithAUserAndReachable()
    {
        // Set ahead of the isRoomReady calls, whose log lines are checked below.
        qputenv("KESTREL9_VERBOSE", "1");
        f.take("!a:t", agentRoom());
        awaitTask(f.directory().refreshReachability("post-sync"));

        QVERIFY(f.directory().isRoomReady("!a:t"));
        QVERIFY(f.log->contains("🔑 room-ready? !a:t reachable=true recipients=2"));
        QVERIFY(!f.directory().isRoomReady("!other:t"));
        QVERIFY(f.log->contains("🔑 room-ready? !other:t reachable=false recipients=0"));
        // The room is still in the reachable set, but without a user the answer is false and the
        // log line gives that reason in place of the counts.
        f.session->setUserId(std::nullopt);
        QVERIFY(!f.directory().isRoomReady("!a:t"));
        QVERIFY(f.log->contains("🔑 room-ready? !a:t → false (no userId yet)"));
    }

    void theTopRoomOpensWhenNoneIsOpen()
    {
        QSignalSpy opened(f.session.get(), &MatrixSession::activeRoomChange);
        // The pin lifts "!b:t" above "!a:t" and so makes it the top row, the one autoOpenRoom
        // picks.
        f.directory().setPinnedRoomIds({"!b:t"});
        f.takeAndRebuild({{"!a:t", agentRoom()}, {"!b:t", agentRoom({{"notification_count", 2}})}});

        f.directory().autoOpenRoom();

        QCOMPARE(f.session->activeRoomId(), std::optional<QString>("!b:t"));
        // Opening the room clears its two unread messages in the directory and in the row already
        // listed, without another rebuild.
        QCOMPARE(f.directory().unreadCount("!b:t"), 0);
        QCOMPARE(f.session->rooms().first().unreadCount, 0);
        // An open room and nothing waiting: nothing changes.
        f.directory().autoOpenRoom();
        QCOMPARE(opened.size(), 1);
    }

    void aNotificationForAListedRoomOpensIt()
    {
        f.takeAndRebuild({{"!a:t", agentRoom()}, {"!b:t", agentRoom()}});
        f.session->selectRoom("!a:t");

        // The room has a row, so it replaces the open one at once and no id is left waiting.
        f.directory().openRoomFromPush("!b:t");

        QVERIFY(f.log->contains("🎯 openRoomFromPush room=!b:t loaded=yes"));
        QCOMPARE(f.session->activeRoomId(), std::optional<QString>("!b:t"));
        QVERIFY(!f.directory().autoOpenRoomId());
    }

    void aNotificationForAnUnlistedRoomOpensItOnceListed()
    {
        f.takeAndRebuild({{"!a:t", agentRoom()}});
        f.directory().setPendingAutoOpen(true);

        // Without a row the id is kept in autoOpenRoomId until the room is listed.
        f.directory().openRoomFromPush("!late:t");
        QVERIFY(f.log->contains("🎯 openRoomFromPush room=!late:t loaded=no"));
        // Nothing was open: the top row is, while the notified room waits.
        QCOMPARE(f.session->activeRoomId(), std::optional<QString>("!a:t"));
        QCOMPARE(f.directory().autoOpenRoomId(), std::optional<QString>("!late:t"));

        // The end of the frame that lists it.
        f.takeAndRebuild({{"!late:t", agentRoom()}});
        // The waiting id wins over the room that is already open. Once it has been opened, both
        // the id and the pending flag are cleared.
        f.directory().autoOpenRoom();
        QCOMPARE(f.session->activeRoomId(), std::optional<QString>("!late:t"));
        QVERIFY(!f.directory().autoOpenRoomId());
        QVERIFY(!f.directory().pendingAutoOpen());
    }

    void aNotificationWithoutRoomChangesNothing()
    {
        // An empty id is turned away before the log line is written, so the log stays empty too.
        f.directory().openRoomFromPush("");
        QVERIFY(f.log->messages().isEmpty());
        QVERIFY(!f.directory().autoOpenRoomId());
    }
};

QTEST_GUILESS_MAIN(TestRoomList)
#include "tst_roomlist.moc"
