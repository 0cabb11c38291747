/*
 * Runs the control channel and the session commands against a fake gateway, and checks the
 * requests sent, the session's state, and what is logged or reported. A command travels as an
 * encrypted event into the control room, where a simulated plug-in device can decrypt it; results
 * come back encrypted by that device or as ready-made events handed straight to the channel. The
 * tests share one fixture, set up before and torn down after every run. A test that reads
 * ciphertext must connect, open the plug-in device and let both sides meet before it sends.
 * Gateway work may finish after a call returns, so tests wait for its request, log line or state
 * change.
 */
#include "ControlFixture.h"
#include "PluginPeer.h"

#include "gateway/GatewayClient.h"
#include "session/CryptoEngine.h"
#include "session/EngineMachine.h"
#include "session/RoomDirectory.h"

#include "TestHome.h"

#include <QSignalSpy>

namespace {

const QString controlRoom = ControlFixture::controlRoom;
const QString plugin = ControlFixture::plugin;
// The room id "!control:fake.test" in its encoded form. A send path ends in a transaction id that
// differs from send to send, so a test can compare just this beginning.
const QString controlSendPrefix =
    QStringLiteral("/_matrix/client/v3/rooms/%21control%3Afake.test/send/m.room.encrypted/");
const QString roomA = QStringLiteral("!a:t");
const QString roomB = QStringLiteral("!b:t");
// Method, space and path, the form in which the fixture lists requests. Where a test needs the
// path alone it drops the first five characters, "POST ", with mid(5).
const QString leaveA = QStringLiteral("POST /_matrix/client/v3/rooms/%21a%3At/leave");
const QString forgetA = QStringLiteral("POST /_matrix/client/v3/rooms/%21a%3At/forget");
const QString pinsPath = QStringLiteral("/_matrix/client/v3/user/%40alice%3Afake.test/account_data/kestrel9.session.prefs");
// The rule id is the room id itself, so one path serves both directions: PUT creates the rule that
// mutes the room and DELETE takes it away.
const QString pushRuleA = QStringLiteral("/_matrix/client/v3/pushrules/global/room/%21a%3At");

QJsonObject objectOf(const QString &json)
{
    // Text that is not a JSON object gives an empty object here, so a bad decryption shows up as a
    // failed comparison in the test and not as a crash.
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

} // namespace

// Commands to the plug-in and their results, and what the sidebar does to sessions (rename,
// delete, pin, mute), against the fake gateway with the session's real engine.
// Log lines starting with `prefix`, without the room snapshot's own (the test session has no store,
// so each snapshot load or save says so).
template<typename Fixture>
QStringList warningsBesideSnapshot(const Fixture &f, const char *prefix)
{
    QStringList lines = f.log->startingWith(QString::fromUtf8(prefix));
    // Snapshot lines begin with "⚠️ room " as well, so they would be counted among the leave and
    // forget warnings if they stayed in.
    lines.removeIf([](const QString &line) { return line.startsWith(QStringLiteral("⚠️ room snapshot")); });
    return lines;
}

// Qt Test runs every test method, and every row of a data table, on this one object. State that
// must not leak from one run to the next therefore has to be renewed in init() and cleanup().
class TestControlChannel : public QObject
{
    Q_OBJECT

    TestHome home;
    ControlFixture c;
    // Another name for the session fixture inside `c`. Members are initialised in the order they
    // are declared, so `c` has to stay above this line.
    SessionFixture &f = c.f;
    // Each test's plug-in is a new device with a store of its own.
    int pluginStores = 0;

    std::unique_ptr<PluginDevice> openPlugin()
    {
        // The counter is raised before use and never reset, giving plugin-store-1, plugin-store-2
        // and so on. A test therefore never opens a store that holds an earlier device's keys. The
        // result can be null, which callers check before they use it.
        return PluginDevice::open(*f.keys, plugin, QStringLiteral("PLUGIN"),
                                  home.path() + "/plugin-store-" + QString::number(++pluginStores));
    }

    // Both devices publish their keys and learn of each other as members of the control room.
    void meet(PluginDevice &device)
    {
        // Must come before the first encrypted send. A room key is shared with the devices the
        // sender knows at that moment, so a device introduced later could not read the event.
        PluginDevice::meet(*f.keys, controlRoom, {f.user, plugin}, f.session->cryptoStore().crypto(), device.engine);
    }

    // The clear content of the control room's latest event, as the device reads it after its
    // next sync; the event itself (as the gateway delivers it) in `outer`.
    QJsonObject readLatest(const std::shared_ptr<CryptoEngine> &engine, const QString &userId, const QString &deviceId,
                           SyncEvent *outer = nullptr, QString *clear = nullptr)
    {
        // The sync has to be taken in before decrypting, because it brings the room key that the
        // sender shared with this device. Without that key the event in the timeline stays
        // unreadable.
        awaitTask(engine->receiveSyncChanges(GatewaySync::parseGatewaySync(f.keys->nextSyncFrame(userId, deviceId))), 60000);
        // Needs at least one event in the timeline, so callers first wait for the send to arrive.
        const QJsonObject event = f.keys->timeline(controlRoom).last();
        const QString text = awaitTask(engine->decrypt(QJsonDocument(event).toJson(QJsonDocument::Compact), controlRoom));
        if (outer)
            *outer = *SyncEvent::parseSyncEvent(event);
        if (clear)
            *clear = text;
        // The decrypted text is a whole event with its own "content"; callers that need the
        // surrounding fields ask for `clear`.
        return objectOf(text).value("content").toObject();
    }

private slots:
    // A failed check here makes Qt Test skip the test body, so no test runs on a half-built
    // fixture.
    void init() { QVERIFY(c.setUp()); }
    void cleanup() { c.tearDown(); }

    // The full round trip with real encryption in both directions. The device decrypts the command
    // with its own engine, and the session's engine decrypts the answer before the channel sees
    // it.
    void aNewSessionTravelsEncryptedAndItsResultOpensTheRoom()
    {
        QVERIFY(c.connectWithControlRoom());
        const auto device = openPlugin();
        QVERIFY(device);
        meet(*device);

        f.session->requestNewSession(QString("T"));
        // Encrypting needs key exchange with the gateway first, hence the long limit. Once the
        // event is in the timeline, the request that put it there is the last one recorded.
        QVERIFY(waitUntil([&] { return f.keys->timeline(controlRoom).size() == 1; }, 60000));
        const FakeGatewayRequest put = f.gateway->requests().last();
        QCOMPARE(put.method, QStringLiteral("PUT"));
        QVERIFY2(put.path.startsWith(controlSendPrefix), qPrintable(put.path));
        // Beside the ciphertext, where the server reads it; the command itself only inside.
        QCOMPARE(put.body->value("kestrel9.push"), QJsonValue(false));
        QVERIFY(!put.body->contains("command"));
        QCOMPARE(readLatest(device->engine, plugin, "PLUGIN"),
                 (QJsonObject{{"msgtype", "kestrel9.command"}, {"command", "session.new"}, {"agent_id", "main"}, {"title", "T"}}));
        // The request alone leaves an auto-open pending. Which room to open is known only when the
        // result names it, here "!n:t".
        QVERIFY(c.directory->pendingAutoOpen());

        // The plug-in answers in the room; the session reads it as the timeline intake hands it over.
        awaitTask(device->engine->encryptAndSend(controlRoom, {f.user}, "m.room.message",
                                                 ControlFixture::result("session.new", {{"ok", true}, {"room_id", "!n:t"}}),
                                                 {}, std::nullopt),
                  60000);
        // The channel needs both halves: `outer` is the event as delivered, with its sender and
        // its encrypted type, and `clear` is the text that was inside.
        DecryptedRoomEvent event;
        QString clear;
        readLatest(f.session->cryptoStore().crypto(), f.user, f.device, &event.outer, &clear);
        event.clear = clear;
        c.control().handleControlEvent(controlRoom, event);
        QCOMPARE(c.directory->autoOpens, (QList<std::optional<QString>>{QString("!n:t")}));
        QVERIFY(!f.session->lastCommandError());
        QVERIFY(f.crashReports->reports().isEmpty());
    }

    // A command without a msgtype of its own goes out as "kestrel9.command", as the test above
    // shows. The payload is laid over that default, so here its "other" is what arrives.
    void theCommandContentIsThePayloadOverTheMessageType()
    {
        QVERIFY(c.connectWithControlRoom());
        const auto device = openPlugin();
        QVERIFY(device);
        meet(*device);

        c.control().sendCommand({{"command", "session.rename"}, {"msgtype", "other"}, {"room_id", roomA}});
        QVERIFY(waitUntil([&] { return f.keys->timeline(controlRoom).size() == 1; }, 60000));
        QCOMPARE(readLatest(device->engine, plugin, "PLUGIN"),
                 (QJsonObject{{"msgtype", "other"}, {"command", "session.rename"}, {"room_id", roomA}}));
    }

    void aCommandWithoutControlRoomOrEngineIsDropped_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("controlRoom");
        QTest::newRow("no control room") << true << false;
        QTest::newRow("no engine yet") << false << true;
    }

    void aCommandWithoutControlRoomOrEngineIsDropped()
    {
        QFETCH(bool, connected);
        // This local flag hides the constant of the same name, which is why the room id is written
        // with its class name below.
        QFETCH(bool, controlRoom);
        if (connected) {
            f.storeCredentials(f.credentials());
            QVERIFY(f.connectStored());
        }
        if (controlRoom)
            f.session->setControlRoomId(ControlFixture::controlRoom);
        // Counted after connecting, since connecting makes requests of its own. The comparison at
        // the end then concerns the command alone.
        const qsizetype requestsBefore = f.gateway->requests().size();

        // A pairing command is used because its failure has to show in two places: the general
        // command error and the pairing state, each with its own message.
        c.control().sendCommand({{"command", "device.pair_start"}});
        QVERIFY(f.log->contains("⚙️ control command dropped — no control room / crypto yet"));
        QCOMPARE(f.session->lastCommandError(),
                 std::optional<QString>("Can't reach your plugin yet. Make sure it's running and synced, then try again."));
        QCOMPARE(f.session->devicePairingState().phase, DevicePairingState::Phase::Failed);
        QCOMPARE(f.session->devicePairingState().message,
                 std::optional<QString>("Couldn't ask your plugin for a pairing code. Please try again."));
        // Lets the event loop run for a moment, so that a send wrongly started in the background
        // would have the chance to appear in the count.
        QTest::qWait(20);
        QCOMPARE(f.gateway->requests().size(), requestsBefore);
    }

    void aFailedSendIsReportedAndShown()
    {
        QVERIFY(c.connectWithControlRoom());
        // No plug-in device is opened in this test, so the control room is given the user as its
        // sole member.
        c.directory->setRoomMembers(controlRoom, {f.user});
        f.gateway->onRequest("PUT", "/_matrix/client/v3/rooms/*",
                             [](const FakeGatewayRequest &) { return FakeGatewayReply::json(500, QJsonObject()); });
        QSignalSpy errors(f.session.get(), &MatrixSession::lastCommandErrorChanged);

        c.control().sendCommand({{"command", "device.pair_start"}});
        // The send runs after the call has returned.
        QVERIFY(!f.session->lastCommandError());
        QVERIFY(waitUntil([&] { return f.session->lastCommandError().has_value(); }, 60000));
        QCOMPARE(*f.session->lastCommandError(), QStringLiteral("Couldn't send that to your plugin. Please try again."));
        // One failure gives one change signal, although the pairing state is updated too.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(f.log->startingWith("⚙️ control command send failed: ").size(), 1);
        QCOMPARE(f.reportSites(), QStringList{"MatrixSession.controlCommand"});
        QCOMPARE(f.session->devicePairingState().message,
                 std::optional<QString>("Couldn't ask your plugin for a pairing code. Please try again."));

        c.control().clearCommandError();
        QVERIFY(!f.session->lastCommandError());
        // Clearing an error that is already gone emits nothing. The count of 2 is one signal for
        // the failure and one for the first clear.
        c.control().clearCommandError();
        QCOMPARE(errors.size(), 2);
    }

    // Each row feeds one event and names the two texts it may leave behind. `none` means that the
    // field stays unset, so a row also proves that a result does not spill into the other field.
    void commandResults_data()
    {
        QTest::addColumn<QJsonObject>("content");
        QTest::addColumn<std::optional<QString>>("commandError");
        QTest::addColumn<std::optional<QString>>("updateStatus");
        const auto none = std::optional<QString>();
        const auto text = [](const char *value) { return std::optional<QString>(value); };
        const auto result = &ControlFixture::result;

        QTest::newRow("update available") << result("plugin.update_check", {{"ok", true}, {"latest_version", "1.2"}, {"updatable", true}})
                                          << none << text("Update available: 1.2");
        QTest::newRow("up to date") << result("plugin.update_check", {{"ok", true}, {"latest_version", "1.2"}})
                                    << none << text("Plugin up to date (1.2)");
        // Flags count only as JSON booleans. The text "true" is not one, so the version is
        // reported as up to date; the row "ok as text" applies the same rule to "ok".
        QTest::newRow("updatable as text") << result("plugin.update_check", {{"ok", true}, {"latest_version", "1.2"}, {"updatable", "true"}})
                                           << none << text("Plugin up to date (1.2)");
        // Without an error text a fixed message is shown, even though the version was sent along.
        // The next row has an error text, and that is shown instead.
        QTest::newRow("check failed") << result("plugin.update_check", {{"ok", false}, {"latest_version", "1.2"}})
                                      << none << text("Update check failed.");
        QTest::newRow("check failed with text") << result("plugin.update_check", {{"ok", false}, {"error", "offline"}})
                                                << none << text("offline");
        QTest::newRow("updated") << result("plugin.update", {{"ok", true}, {"to_version", "1.3"}}) << none
                                 << text("Updated to 1.3");
        // "ok" is not enough for an update: without "to_version" there is nothing to announce, and
        // the result counts as failed.
        QTest::newRow("update without version") << result("plugin.update", {{"ok", true}}) << none
                                                << text("Plugin update failed.");
        // The same holds for a new session, which is of no use without the id of its room.
        QTest::newRow("no room for the new session") << result("session.new", {{"ok", true}})
                                                     << text("Could not create a new session.") << none;
        QTest::newRow("ok as text") << result("session.new", {{"ok", "true"}, {"room_id", "!n:t"}})
                                    << text("Could not create a new session.") << none;
        QTest::newRow("new session refused") << result("session.new", {{"ok", false}, {"error", "Too many sessions"}})
                                             << text("Too many sessions") << none;
        QTest::newRow("rename failed") << result("session.rename", {{"ok", false}}) << text("session.rename failed.") << none;
        // A missing "ok" counts as failure, so the error text is shown here as well.
        QTest::newRow("rename failed with text") << result("session.rename", {{"error", "Name taken"}}) << text("Name taken")
                                                 << none;
        QTest::newRow("renamed") << result("session.rename", {{"ok", true}}) << none << none;
        // The result names no room and the queue is empty, so there is no telling which room was
        // meant. It is shown as a failure despite its "ok".
        QTest::newRow("delete with nothing pending") << result("session.delete", {{"ok", true}})
                                                     << text("session.delete failed.") << none;
        // A command the channel does not know is ignored whole, including its error text.
        QTest::newRow("unknown command") << result("agent.restart", {{"ok", false}, {"error", "x"}}) << none << none;
        // Commands and results share the control room, so the channel also meets commands. The
        // msgtype tells them apart, and this one changes nothing.
        QTest::newRow("the command itself") << QJsonObject{{"msgtype", "kestrel9.command"}, {"command", "session.rename"}}
                                            << none << none;
    }

    void commandResults()
    {
        QFETCH(QJsonObject, content);
        QFETCH(std::optional<QString>, commandError);
        QFETCH(std::optional<QString>, updateStatus);
        // These results touch local state only, so no connection is made; the plug-in is simply
        // listed as a member of the control room.
        c.directory->setRoomMembers(controlRoom, {f.user, plugin});

        c.deliver(content);
        QCOMPARE(f.session->lastCommandError(), commandError);
        QCOMPARE(f.session->lastPluginUpdateStatus(), updateStatus);
        QVERIFY(c.directory->autoOpens.isEmpty());
    }

    // Deletion has two stages. The call only queues the room and asks the plug-in; the confirming
    // result removes the room locally and then sends the leave and the forget.
    void aConfirmedDeleteRemovesTheRoomThenLeavesAndForgetsIt()
    {
        QVERIFY(c.connectWithControlRoom());
        c.listRooms({roomA, roomB});
        // The room is put into the pinned list, the muted set and the member map, so that the
        // checks below can prove it is cleared from each of them.
        c.directory->setPinnedRoomIds({roomB, roomA});
        c.directory->setMutedRoomIds({roomA});
        c.directory->setRoomMembers(roomA, {f.user, plugin});
        QSignalSpy deleted(f.session.get(), &MatrixSession::roomDeleted);
        QSignalSpy activeChanges(f.session.get(), &MatrixSession::activeRoomChange);

        c.sessions().deleteSession(roomA);
        QCOMPARE(c.control().pendingDeleteRoomIds(), QStringList{roomA});
        QCOMPARE(c.propertiesOf("session_deleted").size(), 1);
        QCOMPARE(c.propertiesOf("session_deleted").first().value("session_count"), QVariant(2));
        // Still listed until the plug-in confirms.
        QCOMPARE(f.session->rooms().size(), 2);

        c.deliver(ControlFixture::result("session.delete", {{"ok", true}, {"room_id", roomA}}));
        QVERIFY(c.control().pendingDeleteRoomIds().isEmpty());
        QVERIFY(waitUntil([&] { return c.requests().contains(forgetA); }));
        // The order matters: a Matrix server lets a user forget a room only after leaving it.
        QCOMPARE(c.requests("/_matrix/client/v3/rooms/%21a"), (QStringList{leaveA, forgetA}));
        QCOMPARE(c.lastRequest("POST", leaveA.mid(5))->body, std::optional(QJsonObject()));
        QCOMPARE(c.lastRequest("POST", forgetA.mid(5))->body, std::optional(QJsonObject()));

        QCOMPARE(deleted.size(), 1);
        QCOMPARE(deleted.first().first().toString(), roomA);
        QCOMPARE(f.session->rooms().size(), 1);
        // The deleted room had been the active one, so the remaining room takes its place,
        // announced by a single signal.
        QCOMPARE(f.session->activeRoomId(), std::optional<QString>(roomB));
        QCOMPARE(activeChanges.size(), 1);
        QCOMPARE(c.directory->pinnedRoomIds(), QStringList{roomB});
        QVERIFY(c.directory->mutedRoomIds().isEmpty());
        QVERIFY(c.directory->roomMembers().value(roomA).isEmpty());
        QVERIFY(!c.directory->roomOrder().contains(roomA));
        // The shortened pinned list stays local.
        QVERIFY(!c.lastRequest("PUT", pinsPath));
        QVERIFY(!f.session->lastCommandError());
    }

    void deletingTheLastRoomLeavesNoneActive()
    {
        c.listRooms({roomA});
        QSignalSpy activeChanges(f.session.get(), &MatrixSession::activeRoomChange);

        // Without a gateway client only the local removal happens.
        awaitTask(c.sessions().leaveAndForgetRoom(roomA));
        QVERIFY(f.session->rooms().isEmpty());
        QCOMPARE(f.session->activeRoomId(), std::nullopt);
        QCOMPARE(activeChanges.size(), 1);
        // The signal carries an optional, and an empty one says that no room is active any more.
        // It has to be read back from the variant as that same type.
        QCOMPARE(activeChanges.first().first().value<std::optional<QString>>(), std::nullopt);
    }

    // A result that names no room is applied only if the queue leaves no doubt. Two entries for
    // the same room still mean one room and both go; two different rooms are ambiguous, so nothing
    // is removed and the queue stays as it was.
    void deleteResultsWithoutRoomId_data()
    {
        QTest::addColumn<QStringList>("pending");
        QTest::addColumn<bool>("left");
        QTest::addColumn<QStringList>("pendingAfter");
        QTest::newRow("one pending") << QStringList{roomA} << true << QStringList();
        QTest::newRow("one pending twice") << QStringList{roomA, roomA} << true << QStringList();
        QTest::newRow("two pending") << QStringList{roomA, roomB} << false << QStringList{roomA, roomB};
    }

    void deleteResultsWithoutRoomId()
    {
        QFETCH(QStringList, pending);
        QFETCH(bool, left);
        QFETCH(QStringList, pendingAfter);
        QVERIFY(c.connectWithControlRoom());
        c.listRooms({roomA, roomB});
        // Fills the queue directly, without sending a command, so the same room can be queued
        // twice.
        for (const QString &roomId : pending)
            c.control().addPendingDelete(roomId);

        c.deliver(ControlFixture::result("session.delete", {{"ok", true}}));
        QCOMPARE(c.control().pendingDeleteRoomIds(), pendingAfter);
        if (left) {
            QVERIFY(waitUntil([&] { return c.requests().contains(forgetA); }));
            QVERIFY(!f.session->lastCommandError());
        } else {
            QCOMPARE(f.session->lastCommandError(), std::optional<QString>("session.delete failed."));
            // Gives a wrongly started leave time to show itself before the rooms and requests are
            // checked.
            QTest::qWait(20);
            QCOMPARE(f.session->rooms().size(), 2);
            QVERIFY(c.requests("/_matrix/client/v3/rooms/%21").isEmpty());
        }
    }

    // A failed delete is finished as well. Every entry for the named room goes, so A, B, A becomes
    // B. If A stayed queued, a later result without a room id would find two candidates and could
    // not be applied to B.
    void aFailedDeleteStillLeavesTheQueue()
    {
        c.directory->setRoomMembers(controlRoom, {f.user, plugin});
        c.control().addPendingDelete(roomA);
        c.control().addPendingDelete(roomB);
        c.control().addPendingDelete(roomA);
        c.deliver(ControlFixture::result("session.delete", {{"ok", false}, {"room_id", roomA}, {"error", "Busy"}}));
        QCOMPARE(c.control().pendingDeleteRoomIds(), QStringList{roomB});
        QCOMPARE(f.session->lastCommandError(), std::optional<QString>("Busy"));
    }

    // `sites` lists the expected crash reports in the order of the steps, one for each step that
    // fails.
    void leaveAndForgetFailures_data()
    {
        QTest::addColumn<int>("leaveStatus");
        QTest::addColumn<int>("forgetStatus");
        QTest::addColumn<QStringList>("sites");
        QTest::newRow("leave refused") << 403 << 200 << QStringList{"MatrixSession.leaveRoom"};
        QTest::newRow("forget fails") << 200 << 500 << QStringList{"MatrixSession.forgetRoom"};
        QTest::newRow("both fail") << 502 << 502 << QStringList{"MatrixSession.leaveRoom", "MatrixSession.forgetRoom"};
    }

    void leaveAndForgetFailures()
    {
        QFETCH(int, leaveStatus);
        QFETCH(int, forgetStatus);
        QFETCH(QStringList, sites);
        QVERIFY(c.connectWithControlRoom());
        c.listRooms({roomA});
        // Both answers are set up by one loop. The status is copied into the handler, which is
        // called after the loop variables are gone.
        for (const auto &[action, status] : {std::pair{QStringLiteral("leave"), leaveStatus}, {QStringLiteral("forget"), forgetStatus}})
            f.gateway->onRequest("POST", "/_matrix/client/v3/rooms/%21a%3At/" + action,
                                 [code = status](const FakeGatewayRequest &) { return FakeGatewayReply::json(code, QJsonObject()); });

        // The task ends normally even when a step fails, and the forget is tried after a refused
        // leave too. Failures show only in the reports and the log.
        awaitTask(c.sessions().leaveAndForgetRoom(roomA));
        QCOMPARE(c.requests("/_matrix/client/v3/rooms/%21a"), (QStringList{leaveA, forgetA}));
        QCOMPARE(f.reportSites(), sites);
        if (leaveStatus != 200)
            QVERIFY(f.log->contains(QStringLiteral("⚠️ room leave failed for !a:t: httpStatus(%1)").arg(leaveStatus)));
        // One warning for each failed step: with 403 and 200 there is one, with 502 and 502 there
        // are two.
        QCOMPARE(warningsBesideSnapshot(f, "⚠️ room ").size(), sites.size());
        // The room disappears locally whatever the server answered.
        QVERIFY(f.session->rooms().isEmpty());
    }

    void pinning_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("roomId");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("pin") << QStringList{roomA} << roomB << true << QStringList{roomB, roomA};
        // The id is taken out of its old place before it goes to the front, so A, B becomes B, A
        // without a duplicate.
        QTest::newRow("pin again moves to the front") << QStringList{roomA, roomB} << roomB << true
                                                      << QStringList{roomB, roomA};
        QTest::newRow("unpin") << QStringList{roomA, roomB} << roomA << false << QStringList{roomB};
        QTest::newRow("unpin what is not pinned") << QStringList{roomA} << roomB << false << QStringList{roomA};
        QTest::newRow("pin an empty id") << QStringList{roomA} << QString() << true << QStringList{roomA};
        // Ids of 1 to 255 characters are accepted. An empty one or one of 256 leaves the list as
        // it was, and the next row shows that 255 still passes.
        QTest::newRow("an id of 256 characters") << QStringList{roomA} << QString(256, 'x') << true << QStringList{roomA};
        QTest::newRow("an id of 255 characters") << QStringList{} << QString(255, 'x') << true << QStringList{QString(255, 'x')};
    }

    void pinning()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, roomId);
        QFETCH(bool, pinned);
        QFETCH(QStringList, after);
        QVERIFY(c.connectWithControlRoom());
        c.listRooms({roomA, roomB});
        c.directory->setPinnedRoomIds(before);

        c.sessions().setPinned(roomId, pinned);
        QCOMPARE(c.directory->pinnedRoomIds(), after);
        // The first listed room is roomA, whichever room the row pins, so its flag must follow
        // from whether the expected list contains roomA.
        QCOMPARE(f.session->rooms().first().isPinned, after.contains(roomA));
        const QList<QVariantMap> events = c.propertiesOf(pinned ? "session_pinned" : "session_unpinned");
        // The event is recorded for every call, even when the id is refused or was not pinned.
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().value("session_count"), QVariant(2));
        // Written even when nothing changed.
        QVERIFY(waitUntil([&] { return c.lastRequest("PUT", pinsPath).has_value(); }));
        // The whole list is sent, not the change, so the stored copy is replaced. For the row
        // "pin" the body is {"pinned": ["!b:t", "!a:t"]}.
        QCOMPARE(c.lastRequest("PUT", pinsPath)->body,
                 std::optional(QJsonObject{{"pinned", QJsonArray::fromStringList(after)}}));
    }

    void aFailedPinWriteKeepsTheLocalPin_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("refused") << 403;
        // Zero is no HTTP status here: it tells the test to close the gateway, so that the write
        // fails without any answer.
        QTest::newRow("no socket") << 0;
    }

    void aFailedPinWriteKeepsTheLocalPin()
    {
        QFETCH(int, status);
        QVERIFY(c.connectWithControlRoom());
        if (status)
            f.gateway->onRequest("PUT", pinsPath, [status](const FakeGatewayRequest &) {
                return FakeGatewayReply::json(status, QJsonObject());
            });
        else
            f.session->connection().gateway()->closeGateway();

        c.sessions().setPinned(roomA, true);
        // setPinned returns before the write is done and hands back no task to wait for, so the
        // log line is the sign that it has failed.
        QVERIFY(waitUntil([&] { return !f.log->startingWith("⚠️ pin prefs persist failed: ").isEmpty(); }));
        if (status)
            QVERIFY(f.log->contains("⚠️ pin prefs persist failed: httpStatus(403)"));
        QCOMPARE(f.reportSites(), QStringList{"MatrixSession.persistPinnedRoomIds"});
        // The pin is not rolled back, unlike a refused mute.
        QCOMPARE(c.directory->pinnedRoomIds(), QStringList{roomA});
    }

    // The local flag changes before the server is asked, so a failure has to turn it back.
    // `events` shows this: a refused mute records "session_muted" and then "session_unmuted", and
    // no report is made when the server agrees.
    void muting_data()
    {
        QTest::addColumn<bool>("mute");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("mutedAfter");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("sites");
        QTest::newRow("mute") << true << 200 << true << QStringList{"session_muted"} << QStringList();
        QTest::newRow("mute refused") << true << 403 << false << QStringList{"session_muted", "session_unmuted"}
                                      << QStringList{"MatrixSession.muteRoom"};
        QTest::newRow("unmute") << false << 200 << false << QStringList{"session_unmuted"} << QStringList();
        // 404 on a delete means that the rule does not exist, which is what unmuting wants. It
        // counts as success, with no rollback and no report.
        QTest::newRow("unmute of a rule already gone") << false << 404 << false << QStringList{"session_unmuted"}
                                                       << QStringList();
        QTest::newRow("unmute fails") << false << 500 << true << QStringList{"session_unmuted", "session_muted"}
                                      << QStringList{"MatrixSession.unmuteRoom"};
    }

    void muting()
    {
        QFETCH(bool, mute);
        QFETCH(int, status);
        QFETCH(bool, mutedAfter);
        QFETCH(QStringList, events);
        QFETCH(QStringList, sites);
        QVERIFY(c.connectWithControlRoom());
        c.listRooms({roomA});
        // Unmuting needs a room that is muted to begin with; otherwise the rollback after a 500
        // could not be told from an unchanged state.
        if (!mute)
            c.directory->setMutedRoomIds({roomA});
        f.gateway->onRequest(mute ? "PUT" : "DELETE", pushRuleA,
                             [status](const FakeGatewayRequest &) { return FakeGatewayReply::json(status, QJsonObject()); });
        SessionCommands &sessions = c.sessions();

        // As the sidebar does it: the local flag first, then the push rule.
        sessions.setMuted(roomA, mute);
        // Checked before the request is made: the flag must already show the wish, not the
        // server's answer.
        QCOMPARE(f.session->rooms().first().isMuted, mute);
        awaitTask(mute ? sessions.muteRoom(roomA) : sessions.unmuteRoom(roomA));

        const std::optional<FakeGatewayRequest> request = c.lastRequest(mute ? "PUT" : "DELETE", pushRuleA);
        QVERIFY(request);
        // Muting sends the rule's action, while the delete carries no body at all, which is
        // different from an empty object.
        QCOMPARE(request->body, mute ? std::optional(QJsonObject{{"actions", QJsonArray{"dont_notify"}}}) : std::nullopt);
        QCOMPARE(c.directory->mutedRoomIds().contains(roomA), mutedAfter);
        QCOMPARE(f.session->rooms().first().isMuted, mutedAfter);
        QStringList recorded;
        // Keeps the session events in the order they were recorded and passes over others, so that
        // the list can be compared with the row as a whole.
        for (const RecordingAnalytics::Event &event : f.analytics->events)
            if (event.name.startsWith("session_"))
                recorded.append(event.name);
        QCOMPARE(recorded, events);
        QCOMPARE(c.propertiesOf(events.first()).first().value("session_count"), QVariant(1));
        QCOMPARE(f.reportSites(), sites);
        // A refused rule is reported by its site but writes no warning line of its own.
        QVERIFY(warningsBesideSnapshot(f, "⚠️").isEmpty());
    }

    // Without a gateway there is no refusal either, so nothing is rolled back and nothing is
    // reported. Mute and pin simply stay as they were set.
    void withoutAGatewayMutesStayLocal()
    {
        c.listRooms({roomA});
        SessionCommands &sessions = c.sessions();
        sessions.setMuted(roomA, true);
        awaitTask(sessions.muteRoom(roomA));
        QVERIFY(c.directory->mutedRoomIds().contains(roomA));
        sessions.setPinned(roomA, true);
        QTest::qWait(20);
        QCOMPARE(c.directory->pinnedRoomIds(), QStringList{roomA});
        QVERIFY(f.crashReports->reports().isEmpty());
    }

    void renaming()
    {
        QVERIFY(c.connectWithControlRoom());
        const auto device = openPlugin();
        QVERIFY(device);
        meet(*device);
        c.listRooms({roomA, roomB});
        // 300 emoji: the title keeps the first 255 of them, however many code units each takes.
        const QString wave = QString::fromUtf8("👋🏽");
        QString title;
        for (int count = 0; count < 300; ++count)
            title += wave;

        c.sessions().renameSession(roomA, title);
        // Counted at the call, before the command has reached the plug-in.
        QCOMPARE(c.propertiesOf("session_renamed").first().value("session_count"), QVariant(2));
        QVERIFY(waitUntil([&] { return f.keys->timeline(controlRoom).size() == 1; }, 60000));
        const QJsonObject sent = readLatest(device->engine, plugin, "PLUGIN");
        QCOMPARE(sent.value("command").toString(), QStringLiteral("session.rename"));
        QCOMPARE(sent.value("room_id").toString(), roomA);
        // One wave is two code points of two code units each, four in all. The 300 make 1200
        // units, and the first 255 end at unit 1020. Cutting at 255 units would leave fewer than
        // 64 waves and split the last.
        QCOMPARE(sent.value("title").toString(), title.left(255 * wave.size()));
        // The name comes from the room's state later, not from here.
        QCOMPARE(f.session->rooms().first().name, roomA);
    }

    // Results decide which rooms the client leaves and which code it shows: only the plug-in's count.
    void resultsFromAnyoneButThePluginChangeNothing_data()
    {
        QTest::addColumn<bool>("encryptedRoom");
        QTest::addColumn<QString>("outerType");
        QTest::addColumn<std::optional<QString>>("sender");
        QTest::addColumn<bool>("applied");
        const QString encrypted = QStringLiteral("m.room.encrypted");
        const QString plain = QStringLiteral("m.room.message");
        QTest::newRow("encrypted, from the plug-in") << true << encrypted << std::optional(plugin) << true;
        // In an encrypted control room the outer type has to be encrypted as well. A plain message
        // is refused even with the plug-in as its sender, while the row for an unencrypted room
        // accepts the same kind of event.
        QTest::newRow("plaintext injected") << true << plain << std::optional(plugin) << false;
        // The user's own id is a member of the control room too, but membership does not make its
        // results count.
        QTest::newRow("from the user's own id") << true << encrypted << std::optional(SessionFixture::user) << false;
        QTest::newRow("from a stranger") << true << encrypted << std::optional<QString>("@mallory:evil.test") << false;
        QTest::newRow("without a sender") << true << encrypted << std::optional<QString>() << false;
        QTest::newRow("unencrypted room, from the plug-in") << false << plain << std::optional(plugin) << true;
        QTest::newRow("unencrypted room, own id") << false << plain << std::optional(SessionFixture::user) << false;
    }

    void resultsFromAnyoneButThePluginChangeNothing()
    {
        QFETCH(bool, encryptedRoom);
        QFETCH(QString, outerType);
        QFETCH(std::optional<QString>, sender);
        QFETCH(bool, applied);
        QVERIFY(c.connectWithControlRoom(encryptedRoom));
        c.listRooms({roomA, roomB});
        // Prepares a state that the results could change: a delete waiting for its answer and,
        // below, a pairing waiting for its code.
        c.control().addPendingDelete(roomA);
        f.session->setDevicePairingState({DevicePairingState::Phase::Starting, {}, {}, {}});

        ControlChannel &control = c.control();
        // Three results with separate effects follow: a room removed, a pairing code shown and a
        // room opened. A row must apply all three or none of them.
        control.handleControlEvent(controlRoom, ControlFixture::controlEvent(
                                                    ControlFixture::result("session.delete", {{"ok", true}, {"room_id", roomA}}),
                                                    sender, outerType));
        control.handleControlEvent(controlRoom, ControlFixture::controlEvent(
                                                    ControlFixture::result("device.pair_start", {{"code", "666666"}, {"pair_id", "evil"}}),
                                                    sender, outerType));
        control.handleControlEvent(controlRoom, ControlFixture::controlEvent(
                                                    ControlFixture::result("session.new", {{"ok", true}, {"room_id", "!trap:t"}}),
                                                    sender, outerType));

        QCOMPARE(control.pendingDeleteRoomIds().isEmpty(), applied);
        QCOMPARE(f.session->devicePairingState().code, applied ? std::optional<QString>("666666") : std::nullopt);
        QCOMPARE(c.directory->autoOpens.size(), applied ? 1 : 0);
        if (applied)
            QVERIFY(waitUntil([&] { return c.requests().contains(forgetA); }));
        else
            QTest::qWait(20);
        QCOMPARE(f.session->rooms().size(), applied ? 1 : 2);
        // Two requests are the leave and the forget.
        QCOMPARE(c.requests("/_matrix/client/v3/rooms/%21a").size(), applied ? 2 : 0);
    }

    void unreadableControlEventsAreIgnoredQuietly_data()
    {
        QTest::addColumn<std::optional<QString>>("clear");
        QTest::newRow("no text") << std::optional<QString>();
        QTest::newRow("not JSON") << std::optional<QString>("{\"content\":");
        QTest::newRow("not an object") << std::optional<QString>("[1,2]");
        QTest::newRow("content not an object") << std::optional<QString>(R"({"content":"x"})");
        QTest::newRow("no msgtype") << std::optional<QString>(R"({"content":{"command":"session.new"}})");
    }

    void unreadableControlEventsAreIgnoredQuietly()
    {
        QFETCH(std::optional<QString>, clear);
        c.directory->setRoomMembers(controlRoom, {f.user, plugin});
        // The envelope is a normal one from the fixture and only the clear text is replaced, so
        // the text is the one thing that can cause the event to be ignored.
        DecryptedRoomEvent event = ControlFixture::controlEvent({});
        event.clear = clear;
        // Drops the lines written during setup, so that the check below sees only what handling
        // the event adds.
        f.log->clear();

        c.control().handleControlEvent(controlRoom, event);
        QVERIFY(f.log->messages().isEmpty());
        QVERIFY(!f.session->lastCommandError());
        QCOMPARE(f.session->devicePairingState(), DevicePairingState());
    }

    // Pending deletes belong to the session that asked for them. If one outlived the reset, a
    // later result without a room id could be matched to it and remove a room.
    void aResetForgetsPendingDeletes()
    {
        c.control().addPendingDelete(roomA);
        f.session->resetSessionState();
        QVERIFY(c.control().pendingDeleteRoomIds().isEmpty());
    }
};

// Runs with a core application and no display. Its event loop drives the waits, the signals and
// the gateway traffic.
QTEST_GUILESS_MAIN(TestControlChannel)
#include "tst_controlchannel.moc"
