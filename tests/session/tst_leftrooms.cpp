#include "SessionTestFixture.h"

#include "session/ControlChannel.h"
#include "session/ProcessedIdJournal.h"
#include "session/SessionCommands.h"
#include "store/FetchDescriptor.h"
#include "store/MatrixRoomSnapshot.h"
#include "store/ModelConfiguration.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "store/StoreSchema.h"

#include "TestHome.h"

#include <QSignalSpy>

namespace {

const QString deleted = QStringLiteral("!gone:fake.test");
const QString kept = QStringLiteral("!kept:fake.test");
const QString plugin = QStringLiteral("@p:fake.test");

QJsonObject member(const QString &userId, const QString &membership = QStringLiteral("join"))
{
    return {{"type", "m.room.member"}, {"state_key", userId}, {"sender", userId}, {"event_id", "$member-" + membership},
            {"origin_server_ts", qint64(2)}, {"content", QJsonObject{{"membership", membership}}}};
}

QJsonObject message(const QString &eventId)
{
    return {{"type", "m.room.message"}, {"event_id", eventId}, {"sender", plugin}, {"origin_server_ts", qint64(1)},
            {"content", QJsonObject{{"msgtype", "m.text"}, {"body", eventId}}}};
}

QJsonObject joinedRoom(const QString &name, const QJsonArray &timeline)
{
    return {{"name", name},
            {"required_state", QJsonArray{member(SessionFixture::user), member(plugin)}},
            {"timeline", timeline}};
}

// The user's own leave as the homeserver sends it: in the room's state and, as an event, in its timeline.
QJsonObject leftRoom(const QJsonArray &timelineBefore)
{
    QJsonArray timeline = timelineBefore;
    timeline.append(member(SessionFixture::user, "leave"));
    return {{"required_state", QJsonArray{member(SessionFixture::user, "leave")}}, {"timeline", timeline}};
}

QJsonObject frame(const QString &pos, const QJsonObject &rooms)
{
    return {{"t", "sync"}, {"pos", pos}, {"rooms", rooms}};
}

// A room is listed as soon as someone besides the user is in it: the plug-in's device counts as
// known to the engine.
class MembersReachRooms : public RoomDirectory
{
public:
    using RoomDirectory::RoomDirectory;

    QCoro::Task<bool> refreshReachability(QString) override { co_return false; }
    bool isRoomReady(const QString &roomId) const override
    {
        return roomMembers().value(roomId).contains(plugin) || reachableRoomsCache().contains(roomId);
    }
};

} // namespace

// Sessions the user deleted (or rooms the user left elsewhere) stay gone: their own leave event
// never brings them back into the room order, the snapshot or the list after a restart, and
// nothing of them reaches the room models.
class TestLeftRooms : public QObject
{
    Q_OBJECT

    TestHome home;
    SessionFixture f;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<ModelContext> context;
    QStringList delivered;

    // With `realSaveDelay` the snapshot's debounced writes wait their real second, as in the app.
    std::unique_ptr<MatrixSession> newSession(bool realSaveDelay = false)
    {
        auto session = f.newSession({.makeRoomDirectory = [](GatewayConnection &connection, CryptoStoreAccess &cryptoStore) {
            return std::make_unique<MembersReachRooms>(connection, cryptoStore);
        }});
        session->setModelContext(context);
        if (!realSaveDelay)
            session->roomDirectory().setSnapshotSaveSleep([](BootClock::duration, CancelToken) -> QCoro::Task<bool> {
                co_return true;
            });
        QObject::connect(session.get(), &MatrixSession::roomEvent, session.get(),
                         [this](const QString &roomId, const DecryptedRoomEvent &event, bool) {
                             delivered.append(roomId + " " + event.outer.eventId.value_or("nil"));
                         });
        return session;
    }

    bool pushAndWaitForAck(const QJsonObject &sent, int count)
    {
        return f.gateway->send(sent) && f.gateway->waitForFrames("sync_ack", count);
    }

    QStringList listed() const
    {
        QStringList ids;
        for (const RoomSummary &room : f.session->rooms())
            ids.append(room.id);
        return ids;
    }

    // The room order of the user's saved snapshot, once no save is pending.
    QStringList savedRoomOrder()
    {
        waitUntil([&] { return !f.session->roomDirectory().roomSnapshotSavePending(); });
        return storedRoomOrder();
    }

    // The room order of the user's snapshot as stored right now.
    QStringList storedRoomOrder()
    {
        const auto records = context->fetch<MatrixRoomSnapshot>(FetchDescriptor().whereEqual("userId", f.user));
        if (records.isEmpty())
            return {};
        return QJsonDocument::fromJson(records.first()->snapshotData()).object().value("roomOrder").toVariant().toStringList();
    }

    // Connected, with both rooms listed.
    bool connectWithTwoRooms()
    {
        f.storeCredentials(f.credentials());
        if (!f.connectStored())
            return false;
        return pushAndWaitForAck(frame("P1", {{deleted, joinedRoom("Gone", {message("$g1")})},
                                              {kept, joinedRoom("Kept", {message("$k1")})}}),
                                 1)
            && listed() == QStringList({deleted, kept});
    }

private slots:
    void init()
    {
        QVERIFY(f.setUp());
        QFile::remove(ProcessedIdJournal::processedIdJournalURL(f.user));
        container = ModelContainer::create(StoreSchema::current(), ModelConfiguration::inMemory());
        context = container->mainContext();
        delivered.clear();
        f.session = newSession();
        f.gateway->onRequest("POST", "/_matrix/client/v3/rooms/*",
                             [](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, QJsonObject()); });
    }

    void cleanup()
    {
        f.tearDown();
        context.reset();
        container.reset();
    }

    void aDeletedSessionStaysGone()
    {
        QVERIFY(connectWithTwoRooms());
        QCOMPARE(savedRoomOrder(), (QStringList{deleted, kept}));
        QSignalSpy roomDeleted(f.session.get(), &MatrixSession::roomDeleted);

        // The plug-in confirmed the delete: forgotten here, then left and forgotten on the homeserver.
        awaitTask(f.session->sessions().leaveAndForgetRoom(deleted));
        QCOMPARE(roomDeleted.size(), 1);
        QCOMPARE(listed(), QStringList{kept});
        delivered.clear();

        // The plug-in's last words and the user's own leave come in the next frame; a later
        // frame changes the list, which writes the snapshot again.
        QVERIFY(pushAndWaitForAck(frame("P2", {{deleted, leftRoom({message("$g2")})}}), 2));
        QVERIFY(pushAndWaitForAck(frame("P3", {{kept, QJsonObject{{"name", "Kept too"}}}}), 3));

        QVERIFY(!f.session->roomDirectory().roomOrder().contains(deleted));
        QCOMPARE(listed(), QStringList{kept});
        QVERIFY2(delivered.isEmpty(), qPrintable(delivered.join(", ")));
        QCOMPARE(roomDeleted.size(), 1);
        QCOMPARE(savedRoomOrder(), QStringList{kept});

        // A restart without a gateway shows the snapshot's rooms only.
        f.session.reset();
        f.session = newSession();
        QVERIFY(awaitTask(f.session->restoreFromDisk()));
        QCOMPARE(f.gateway->connectionCount(), 1);
        QCOMPARE(f.session->roomDirectory().roomOrder(), QStringList{kept});
        QCOMPARE(listed(), QStringList{kept});
    }

    // The app may be killed the moment after a delete: the snapshot is written at once, not with
    // the next debounced save, and it remembers the room as left, so a frame replayed after the
    // restart (the sync position saved before the leave) brings nothing of it back.
    void aDeletedSessionSurvivesAKillRightAfterTheDelete()
    {
        f.session = newSession(/*realSaveDelay=*/true);
        QVERIFY(connectWithTwoRooms());
        QVERIFY(waitUntil([&] { return storedRoomOrder() == QStringList({deleted, kept}); }, 5000));

        awaitTask(f.session->sessions().leaveAndForgetRoom(deleted));
        QCOMPARE(storedRoomOrder(), QStringList{kept});

        // Killed: nothing pending is written any more.
        f.session.reset();
        f.session = newSession();
        QVERIFY(awaitTask(f.session->restoreFromDisk()));
        QCOMPARE(f.session->roomDirectory().roomOrder(), QStringList{kept});
        QVERIFY(f.session->roomDirectory().hasLeft(deleted));

        QVERIFY(f.connectStored());
        delivered.clear();
        // The plug-in's last words, sent before it saw the delete, come with the replay.
        QVERIFY(pushAndWaitForAck(frame("P1", {{deleted, joinedRoom("Gone", {message("$g1"), message("$g2")})},
                                              {kept, joinedRoom("Kept", {message("$k1"), message("$k2")})}}),
                                  1));
        QCOMPARE(listed(), QStringList{kept});
        QCOMPARE(delivered, QStringList{kept + " $k2"});
    }

    void aRoomLeftElsewhereLeavesTheList()
    {
        QVERIFY(connectWithTwoRooms());
        f.session->selectRoom(deleted);
        QSignalSpy roomDeleted(f.session.get(), &MatrixSession::roomDeleted);
        delivered.clear();

        QVERIFY(pushAndWaitForAck(frame("P2", {{deleted, leftRoom({message("$g2")})}}), 2));

        QVERIFY(!f.session->roomDirectory().roomOrder().contains(deleted));
        QCOMPARE(listed(), QStringList{kept});
        QCOMPARE(roomDeleted.size(), 1);
        QCOMPARE(roomDeleted.first().first().toString(), deleted);
        QCOMPARE(f.session->activeRoomId(), std::optional<QString>(kept));
        QVERIFY2(delivered.isEmpty(), qPrintable(delivered.join(", ")));
        QCOMPARE(savedRoomOrder(), QStringList{kept});

        // Invited again, it is joined again like any invitation.
        const QJsonObject invite{{"type", "m.room.member"}, {"state_key", f.user}, {"sender", plugin},
                                 {"content", QJsonObject{{"membership", "invite"}}}};
        QVERIFY(pushAndWaitForAck(frame("P3", {{deleted, QJsonObject{{"invite_state", QJsonArray{invite}}}}}), 3));
        QVERIFY(f.session->roomDirectory().joinedInviteAttempts().contains(deleted));
        QVERIFY(pushAndWaitForAck(frame("P4", {{deleted, joinedRoom("Back", {message("$g3")})}}), 4));
        QCOMPARE(listed(), (QStringList{kept, deleted}));
        QCOMPARE(delivered, QStringList{deleted + " $g3"});
    }
};

QTEST_GUILESS_MAIN(TestLeftRooms)
#include "tst_leftrooms.moc"
