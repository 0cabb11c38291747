// The sidebar's, the window's and the menu's actions through the product's view of the session, against the
// fake gateway with the session's real engine and control channel.

#include "../session/ControlFixture.h"
#include "../session/PluginPeer.h"

#include "app/MainWindowController.h"
#include "app/MatrixShellSession.h"
#include "app/SessionsShell.h"
#include "app/SessionsSidebarController.h"
#include "rooms/ChatViewModel.h"
#include "rooms/MatrixSessionApi.h"
#include "session/CryptoEngine.h"

#include "TestHome.h"

namespace {

const QString controlRoom = ControlFixture::controlRoom;
const QString plugin = ControlFixture::plugin;
const QString roomA = QStringLiteral("!a:t");
const QString roomB = QStringLiteral("!b:t");
// The room id is percent-encoded in the path: "!" becomes %21 and ":" becomes %3A, so "!a:t" turns
// into "%21a%3At".
const QString pushRuleA = QStringLiteral("/_matrix/client/v3/pushrules/global/room/%21a%3At");

} // namespace

// Builds the product's own objects, from chat view model to sidebar, on top of the fixture's
// session. Sidebar actions are then judged by what reaches the gateway and by what the rows show.
class TestSessionControls : public QObject
{
    Q_OBJECT

    TestHome home;
    ControlFixture c;
    // A shorthand into the control fixture, so it has to be declared after it.
    SessionFixture &f = c.f;
    // Does not own: valid from buildShell until the chat view model is reset.
    MatrixSession *session = nullptr;
    std::unique_ptr<ChatViewModel> chat;
    std::unique_ptr<MatrixShellSession> shellSession;
    std::unique_ptr<SessionsShell> shell;
    std::unique_ptr<SessionsSidebarController> sidebar;
    // Gives each plug-in device a store directory of its own below the test home, so no device
    // opens the keys of another.
    int pluginStores = 0;

    // The chat view model owns the fixture's session, as the application's does; the fixture keeps
    // its pointer for its helpers and lets go of it when the chat view model has deleted it.
    void buildShell()
    {
        // Taken with get, not release, so for the length of a test two owners hold the same
        // session. Only the chat view model may delete it.
        session = f.session.get();
        ChatViewModel::Options options;
        options.telemetry = f.telemetry.get();
        chat = std::make_unique<ChatViewModel>(
            std::make_unique<MatrixSessionApi>(std::unique_ptr<MatrixSession>(session)), std::move(options));
        // Refers to the session directly, and the shell refers to this and to the chat view model,
        // which fixes the order of building here and the reverse order in cleanup.
        shellSession = std::make_unique<MatrixShellSession>(*session);
        shell = std::make_unique<SessionsShell>(
            SessionsShell::Dependencies{*chat, *shellSession, [] { return true; }, *f.telemetry, UserDefaults::standard()});
        sidebar = std::make_unique<SessionsSidebarController>();
        sidebar->setShell(shell.get());
    }

    // The clear content of the control room's latest event, as the plug-in reads it.
    QJsonObject readLatest(PluginDevice &device) { return device.readLatest(*f.keys, plugin, "PLUGIN", controlRoom); }

private slots:
    void init()
    {
        QVERIFY(c.setUp());
        buildShell();
    }

    void cleanup()
    {
        // From the outside in, each object before those it refers to. The chat view model goes
        // last because it takes the session with it.
        sidebar.reset();
        shell.reset();
        shellSession.reset();
        chat.reset();
        session = nullptr;
        (void)f.session.release();
        // Runs only after the fixture has released its pointer; otherwise tearing it down would
        // delete the session a second time.
        c.tearDown();
    }

    void renameSendsTheTextAsTypedAndBlanksSendNothing()
    {
        QVERIFY(c.connectWithControlRoom());
        const auto device = PluginDevice::open(*f.keys, plugin, QStringLiteral("PLUGIN"),
                                               home.path() + "/plugin-store-" + QString::number(++pluginStores));
        QVERIFY(device);
        // Makes the two devices known to each other in the control room, so that the plug-in's
        // engine can read what the session sends there.
        PluginDevice::meet(*f.keys, controlRoom, {f.user, plugin}, session->cryptoStore().crypto(), device->engine);
        c.listRooms({roomA, roomB});

        sidebar->beginRename(roomA, roomA);
        sidebar->setRenameText(QStringLiteral("  "));
        sidebar->confirmRename();
        QVERIFY(!sidebar->renaming());
        // Nothing signals that a message was not sent, so a wrongly sent one gets 50 ms to arrive
        // before the timeline is checked.
        QTest::qWait(50);
        QVERIFY(f.keys->timeline(controlRoom).isEmpty());
        QVERIFY(f.analytics->named("session_renamed").isEmpty());

        sidebar->beginRename(roomA, roomA);
        sidebar->setRenameText(QStringLiteral(" x "));
        sidebar->confirmRename();
        // Exactly one event after both attempts, which again shows that the blank name sent none.
        QVERIFY(waitUntil([&] { return f.keys->timeline(controlRoom).size() == 1; }, 60000));
        // The title keeps its outer blanks: trimming serves to recognise a blank name, not to
        // change the one sent.
        QCOMPARE(readLatest(*device), (QJsonObject{{"msgtype", "kestrel9.command"},
                                                   {"command", "session.rename"},
                                                   {"room_id", roomA},
                                                   {"title", " x "}}));
        QCOMPARE(f.analytics->named("session_renamed").size(), 1);
    }

    void aRefusedMuteShowsTheMarkThenTakesItBack()
    {
        QVERIFY(c.connectWithControlRoom());
        c.listRooms({roomA});
        // The gateway refuses the push rule, which is what forces the mark back.
        f.gateway->onRequest("PUT", pushRuleA, [](const FakeGatewayRequest &) { return FakeGatewayReply::json(500, QJsonObject()); });

        sidebar->setMuted(roomA, true);
        // Checked before any event is processed: the mark must appear without waiting for the
        // gateway.
        QVERIFY(chat->roomList()->rows().first().isMuted);
        QVERIFY(waitUntil([&] { return !chat->roomList()->rows().first().isMuted; }, 10000));
        // Shows that the mark was withdrawn after a real request, not because none was made.
        QVERIFY(c.lastRequest("PUT", pushRuleA));
        QCOMPARE(f.reportSites(), QStringList{"MatrixSession.muteRoom"});
        // Connecting records other events as well, so only the names beginning with "session_" are
        // compared.
        QStringList events;
        for (const RecordingAnalytics::Event &event : f.analytics->events)
            if (event.name.startsWith("session_"))
                events.append(event.name);
        // Taking the mark back is recorded as an unmute, although the user only muted.
        QCOMPARE(events, (QStringList{"session_muted", "session_unmuted"}));
    }

    // Rename Session… goes from the shell to the sidebar, which opens its field on the session's
    // active room; with no active room it opens nothing.
    void renameSessionOpensTheActiveSessionInTheSidebar()
    {
        // Not connected yet, so no room is active.
        shell->renameActiveSession();
        QVERIFY(!sidebar->renaming());

        QVERIFY(c.connectWithControlRoom());
        c.listRooms({roomA});
        // Nothing selected this room; listing it was enough to make it active, and the request
        // below relies on that.
        QCOMPARE(session->activeRoomId(), std::optional(roomA));
        shell->renameActiveSession();
        QVERIFY(sidebar->renaming());
        QCOMPARE(sidebar->renameTargetId(), roomA);
        QCOMPARE(sidebar->renameText(), session->rooms().first().name);
        // Opening the field sends nothing; only confirming does.
        QVERIFY(f.keys->timeline(controlRoom).isEmpty());
    }

    void newSessionBeforeTheWorkspaceIsReadyShowsTheSessionsText()
    {
        QVERIFY(!shell->hasCommandError());
        // The session has not connected, so it has no control room to send the request to and
        // answers with an error text.
        shell->newSession();
        QCOMPARE(shell->commandErrorText(), QStringLiteral("Still setting up the secure channel — one moment."));
        shell->clearCommandError();
        // Clearing through the shell has to reach the session's own error, since the shell only
        // passes it on.
        QVERIFY(!session->lastCommandError());
    }

    void aSessionTheUserAskedForIsCreatedByTheUser()
    {
        QVERIFY(c.connectWithControlRoom());
        c.listRooms({roomA});
        MainWindowController window;
        window.setShell(shell.get());
        // Arms the window after the first room is listed. That room is therefore taken as already
        // there and gets no event.
        window.appear();
        QVERIFY(window.armedForNewSessions());

        // The request marks the next new room as the user's, and it is used up by that one.
        shell->newSession();
        c.listRooms({roomA, roomB});
        // A third room that nobody asked for: it counts as the plug-in's, with three sessions
        // listed.
        c.directory->setRoomOrder({roomA, roomB, QStringLiteral("!c:t")});
        c.directory->rebuildRooms();
        const QList<RecordingAnalytics::Event> created = f.analytics->named("session_created");
        // Two events for three rooms, as the first was listed before the window appeared.
        QCOMPARE(created.size(), 2);
        QCOMPARE(created.at(0).properties.value("source"), QVariant("user"));
        QCOMPARE(created.at(0).properties.value("session_count"), QVariant(2));
        QCOMPARE(created.at(1).properties.value("source"), QVariant("plugin"));
        QCOMPARE(created.at(1).properties.value("session_count"), QVariant(3));
    }
};

QTEST_MAIN(TestSessionControls)
#include "tst_sessioncontrols.moc"
