#include "../session/PluginPeer.h"
#include "../session/SessionTestFixture.h"

#include "rooms/ChatViewModel.h"
#include "rooms/MatrixSessionApi.h"
#include "rooms/RoomViewModel.h"

#include "ScriptedStore.h"
#include "TestHome.h"

namespace {

const QString agentRoom = QStringLiteral("!agent:fake.test");
const QString plugin = QStringLiteral("@plugin:fake.test");
const QString pluginDevice = QStringLiteral("PLUGIN");

} // namespace

// A room's traffic end to end: the real session on the fake gateway and key server, its reports
// taken in by the chat's view model and the room's model on a store, and a plug-in engine on the
// other side that encrypts what the agent says and decrypts what the user types.
class TestRoomTraffic : public QObject
{
    Q_OBJECT

    TestHome home;
    SessionFixture f;
    ScriptedStore store;
    std::unique_ptr<ChatViewModel> chat;
    MatrixSession *session = nullptr;
    std::unique_ptr<PluginDevice> peer;
    int peerStores = 0;

    // Both devices publish their keys and learn of each other as members of the agent's room; the
    // session's directory knows the room as an encrypted one with both members, reachable.
    bool meet()
    {
        const std::shared_ptr<CryptoEngine> own = session->cryptoStore().crypto();
        if (!own)
            return false;
        PluginDevice::meet(*f.keys, agentRoom, {f.user, plugin}, own, peer->engine);
        RoomDirectory &directory = session->roomDirectory();
        directory.setRoomMembers(agentRoom, {f.user, plugin});
        directory.addEncryptedRoom(agentRoom);
        awaitTask(directory.refreshReachability(QStringLiteral("test")), 60000);
        return directory.isRoomReady(agentRoom);
    }

    // The clear content of the room's latest event as the plug-in reads it after its next sync.
    QJsonObject peerReadsLatest()
    {
        awaitTask(peer->engine->receiveSyncChanges(GatewaySync::parseGatewaySync(f.keys->nextSyncFrame(plugin, pluginDevice))),
                  60000);
        const QJsonObject event = f.keys->timeline(agentRoom).last();
        const QString clear = awaitTask(peer->engine->decrypt(QJsonDocument(event).toJson(QJsonDocument::Compact), agentRoom));
        return QJsonDocument::fromJson(clear.toUtf8()).object().value("content").toObject();
    }

    // The room's messages as another reader of the store file sees them.
    QList<std::shared_ptr<ChatMessage>> storedMessages() const
    {
        return store.container->makeContext()->fetch<ChatMessage>(FetchDescriptor().whereEqual("roomId", agentRoom));
    }

    // Sends `frame` on the session's gateway connection and waits until the session has taken it in.
    bool pushFrame(const QJsonObject &frame)
    {
        const int acks = int(f.frameTypes().count(QStringLiteral("sync_ack")));
        return f.gateway->send(frame) && f.gateway->waitForFrames(QStringLiteral("sync_ack"), acks + 1);
    }

private slots:
    void init()
    {
        QVERIFY(f.setUp());
        store.open();
        session = f.session.get();
        ChatViewModel::Options options;
        options.telemetry = f.telemetry.get();
        chat = std::make_unique<ChatViewModel>(std::make_unique<MatrixSessionApi>(std::move(f.session)), options);
        chat->setModelContext(store.context);
        f.storeCredentials(f.credentials());
        awaitTask(session->connectGateway());
        QCOMPARE(session->connectionState(), ConnectionState::connected());
        QVERIFY(f.gateway->waitForFrames(QStringLiteral("sync_start")));
        peer = PluginDevice::open(*f.keys, plugin, pluginDevice,
                                  home.path() + "/peer-store-" + QString::number(++peerStores));
        QVERIFY(peer);
        QVERIFY(meet());
    }

    void cleanup()
    {
        peer.reset();
        chat.reset();
        session = nullptr;
        f.tearDown();
    }

    void anEncryptedAgentMessageBecomesOneRowAndOneRecord()
    {
        RoomViewModel *room = chat->roomViewModel(agentRoom);
        QVERIFY(room);
        const std::optional<QString> sent = awaitTask(
            peer->engine->encryptAndSend(agentRoom, {f.user}, "m.room.message",
                                         QJsonObject{{"msgtype", "m.text"}, {"body", "  Hello from the agent"}}, {},
                                         std::nullopt),
            60000);
        QVERIFY(sent);
        QCOMPARE(f.keys->timeline(agentRoom).last().value("type").toString(), QStringLiteral("m.room.encrypted"));

        const QJsonObject frame = f.keys->nextSyncFrame(f.user, f.device);
        QVERIFY(pushFrame(frame));
        QVERIFY(waitUntil([&] { return room->messages()->count() == 1; }, 60000));
        const std::shared_ptr<ChatMessage> row = room->messages()->at(0);
        QCOMPARE(row->sender(), MessageSender::agent);
        QCOMPARE(row->text(), QStringLiteral("  Hello from the agent"));
        QCOMPARE(row->matrixEventId(), sent);
        QCOMPARE(row->roomId(), std::optional(agentRoom));
        QVERIFY(waitUntil([&] { return storedMessages().size() == 1; }, 60000));
        const std::shared_ptr<ChatMessage> record = storedMessages().first();
        QCOMPARE(record->text(), row->text());
        QCOMPARE(record->matrixEventId(), sent);
        QCOMPARE(record->sender(), MessageSender::agent);

        // The same event in a later frame (a gateway that starts over) changes nothing.
        QJsonObject again = frame;
        again.insert("pos", again.value("pos").toString() + "-again");
        QVERIFY(pushFrame(again));
        QCOMPARE(room->messages()->count(), 1);
        QCOMPARE(storedMessages().size(), 1);
        QVERIFY(f.crashReports->reports().isEmpty());
    }

    void aSentTextIsReadByThePeerThenSentThenDelivered()
    {
        RoomViewModel *room = chat->roomViewModel(agentRoom);
        QVERIFY(room);
        room->sendText("hello agent");
        QCOMPARE(room->messages()->count(), 1);
        const std::shared_ptr<ChatMessage> row = room->messages()->at(0);
        QCOMPARE(row->status(), MessageStatus::sending);

        QVERIFY(waitUntil([&] { return f.keys->timeline(agentRoom).size() == 1; }, 60000));
        const QJsonObject content = peerReadsLatest();
        QCOMPARE(content.value("msgtype").toString(), QStringLiteral("m.text"));
        QCOMPARE(content.value("body").toString(), QStringLiteral("hello agent"));

        const QString eventId = f.keys->timeline(agentRoom).last().value("event_id").toString();
        QVERIFY(!eventId.isEmpty());
        QVERIFY(waitUntil([&] { return row->status() == MessageStatus::sent; }, 60000));
        QCOMPARE(row->matrixEventId(), std::optional(eventId));

        // The plug-in's read receipt arrives beside the next frame's events.
        QJsonObject frame = f.keys->nextSyncFrame(f.user, f.device);
        QJsonObject extensions = frame.value("extensions").toObject();
        extensions.insert("receipts", QJsonObject{{"rooms", QJsonObject{{agentRoom, QJsonObject{
            {"type", "m.receipt"},
            {"content", QJsonObject{{eventId, QJsonObject{{"m.read", QJsonObject{{plugin, QJsonObject{{"ts", 1}}}}}}}}}}}}}});
        frame.insert("extensions", extensions);
        QVERIFY(pushFrame(frame));
        QVERIFY(waitUntil([&] { return row->status() == MessageStatus::delivered; }, 60000));
        QCOMPARE(room->messages()->count(), 1);
        QVERIFY(waitUntil([&] {
            const auto records = storedMessages();
            return records.size() == 1 && records.first()->status() == MessageStatus::delivered;
        }, 60000));
        QVERIFY(f.crashReports->reports().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRoomTraffic)
#include "tst_roomtraffic.moc"
