/*
 * Drives one ChatViewModel through its public calls and the signals of a fake session, then checks
 * what reaches the room view models, the message store, the log and analytics. The fixture builds
 * the chat around the fake session, a TelemetryManager and, by default, rooms that record calls.
 * Those rooms, the session and analytics append to one shared journal, so a test can compare the
 * order of calls across objects. Tests usually set up state, clear the journal, trigger one action
 * and compare the whole list. Work the chat starts as a task shows up only after the event loop
 * has been turned.
 */
#include "rooms/ChatViewModel.h"
#include "rooms/RoomViewModel.h"
#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"

#include "FakeSessionApi.h"
#include "LogCapture.h"
#include "QmlObjects.h"
#include "RecordingAnalytics.h"
#include "RecordingCrashReporting.h"
#include "ScriptedStore.h"
#include "TelemetryReady.h"
#include "TestHome.h"

#include <QPointer>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>

// Must stand at global scope, outside the namespace below. It refers to the statically linked
// plugin so that the linker keeps it; without that the QML import of Kestrel9.Rooms in
// qmlSeesTheOneInstance could not resolve.
Q_IMPORT_QML_PLUGIN(Kestrel9_RoomsPlugin)

namespace {

// Offsets a fixed base instant instead of reading the clock, so timestamps are the same on each
// run: at(2) is exactly 2000 ms after at(0).
QDateTime at(qint64 seconds)
{
    return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + seconds * 1000, Qt::UTC);
}

// Each call draws a new id and msgId, so two messages with the same text and time still count as
// different messages.
std::shared_ptr<ChatMessage> message(const QString &roomId, const QString &text, qint64 seconds)
{
    return std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = QUuid::createUuid(),
        .msgId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
        .text = text,
        .timestamp = at(seconds),
        .roomId = roomId,
    });
}

// Only the event id is filled in. That is enough because RecordingRoom::ingest reads nothing else
// and uses the id as the message text, which is why tests find "$1" among the stored texts.
DecryptedRoomEvent eventWithId(const QString &eventId)
{
    DecryptedRoomEvent event;
    event.outer.eventId = eventId;
    return event;
}

// A room view model that writes down what the chat view model asks of it. An event it ingests
// becomes a message in its window, saved as any change is.
class RecordingRoom : public RoomViewModel
{
public:
    RecordingRoom(const QString &roomId, SessionApi &session, std::shared_ptr<QStringList> journal)
        : RoomViewModel(roomId, session)
        , m_journal(std::move(journal))
    { }

    // This override and the ones for sent ids, receipts, clearing and reloading do not call the
    // base class. They leave a journal entry and change nothing, so any effect a test sees on the
    // store comes from elsewhere.
    void loadHistory() override { note(QStringLiteral("loadHistory")); }
    // Unlike the other overrides, this one changes data, so that frame saving can be tested. The
    // journal entry comes first and is written even if the insert is refused; persistContext runs
    // only when insertMessage reports a new message.
    void ingest(const DecryptedRoomEvent &event, bool live) override
    {
        note(QStringLiteral("ingest %1 %2").arg(event.outer.eventId.value_or("nil"), live ? "live" : "late"));
        if (insertMessage(message(roomId(), event.outer.eventId.value_or(QString()), 1),
                          QStringLiteral("receive_text")))
            persistContext();
    }
    void markSent(const QString &msgId, const QString &eventId) override { note("markSent " + msgId + " " + eventId); }
    void applyReadReceipt(const QString &eventId) override { note("applyReadReceipt " + eventId); }
    void clearConversation() override { note(QStringLiteral("clearConversation")); }
    void reloadIfExternallyChanged() override { note(QStringLiteral("reloadIfExternallyChanged")); }

private:
    // The room id leads each entry, giving lines such as "!a ingest $1 live", so calls on
    // different rooms can be told apart in the one list.
    void note(const QString &call) { m_journal->append(roomId() + " " + call); }

    std::shared_ptr<QStringList> m_journal;
};

// Analytics that also write their calls into the shared journal, so their order among the
// session's calls shows.
class JournalAnalytics : public RecordingAnalytics
{
public:
    // Must be set before the first capture or unregister call, since both dereference it. makeChat
    // does so before it starts telemetry.
    std::shared_ptr<QStringList> journal;

    // The base call keeps the event with its properties for later lookup through named(); the
    // journal gets only the name, for its place in the order.
    void capture(const QString &event, const QVariantMap &properties) override
    {
        RecordingAnalytics::capture(event, properties);
        journal->append("capture " + event);
    }
    // Journal only: the base class is not told, so RecordingAnalytics keeps no record of the key.
    void unregisterSuperProperty(const QString &key) override { journal->append("unregister " + key); }
};

} // namespace

// Qt Test runs init before and cleanup after each test function, and again for each data row, so
// every row starts with a new chat, journal and set of fakes.
class TestChatViewModel : public QObject
{
    Q_OBJECT

    TestHome home;
    ScriptedStore store;
    std::shared_ptr<JournalAnalytics> analytics;
    // Declared before `chat` because the chat's options hold a raw pointer to it. Members are
    // destroyed in reverse order, so the chat goes first.
    std::unique_ptr<TelemetryManager> telemetry;
    std::unique_ptr<ChatViewModel> chat;
    FakeSessionApi *session = nullptr; // owned by `chat`
    // Shared by pointer with the fakes. Tests empty it in place with clear(); assigning a new list
    // here would leave the fakes writing to the old one.
    std::shared_ptr<QStringList> journal;
    std::shared_ptr<RecordingCrashReporting> crashReports;

    // With `recordingRooms` false the chat makes real room view models.
    void makeChat(bool analyticsStarted = true, bool recordingRooms = true)
    {
        // A test may call makeChat again after init did. The old chat has to go before `telemetry`
        // is replaced below, as it was given a raw pointer to that object. `session` dangles from
        // here until it is set again.
        chat.reset();
        analytics = std::make_shared<JournalAnalytics>();
        analytics->journal = journal;
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        // When skipped, the manager exists but is never configured, and its captures do not reach
        // the analytics fake; the "analytics not started" row of disconnectKeepsItsOrder relies on
        // this.
        if (analyticsStarted)
            configureTelemetryNow(*telemetry,
                QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        // Drops whatever starting telemetry recorded, so the events a test looks up are its own.
        // The journal is not cleared here; tests do that themselves.
        analytics->events.clear();
        auto fake = std::make_unique<FakeSessionApi>();
        fake->journal = journal;
        // The raw pointer must be taken before the move below, which leaves `fake` empty.
        session = fake.get();
        ChatViewModel::Options options;
        options.telemetry = telemetry.get();
        if (recordingRooms) {
            // The lambda reads `journal` through `this` at the time a room is made, so rooms made
            // later still write to the current test's list.
            options.makeRoom = [this](const QString &roomId, SessionApi &api) {
                return new RecordingRoom(roomId, api, journal);
            };
        }
        chat = std::make_unique<ChatViewModel>(std::move(fake), std::move(options));
    }

    // Returns one entry per session_switched event, holding its session_count. One comparison thus
    // checks both how often the event was sent and its value: a single switch among three rooms
    // gives {"3"}.
    QStringList sessionSwitches()
    {
        QStringList counts;
        for (const auto &event : analytics->named("session_switched"))
            counts.append(event.properties.value("session_count").toString());
        return counts;
    }

private slots:
    // The order matters: makeChat copies the journal pointer into the fakes, so the journal has to
    // exist first, and the reporter gets its client before any chat is built.
    void init()
    {
        store.open();
        journal = std::make_shared<QStringList>();
        crashReports = std::make_shared<RecordingCrashReporting>();
        NonFatalReporter::shared().setClient(crashReports);
        makeChat();
    }

    void cleanup()
    {
        // The chat goes while the reporter still has this test's client. The reporter is shared by
        // the whole process, so the client is then detached rather than left for the next test.
        chat.reset();
        NonFatalReporter::shared().setClient(nullptr);
    }

    void startsEmpty()
    {
        QCOMPARE(chat->connectionState(), ConnectionState::disconnected());
        QCOMPARE(chat->activeRoomId(), std::nullopt);
        QVERIFY(chat->roomVMs().empty());
        QVERIFY(!chat->modelContext());
        QVERIFY(!chat->isSyncBatchOpen());
        // QCOMPARE needs both sides to have the same type, hence the cast to the interface
        // pointer.
        QCOMPARE(&chat->matrixSession(), static_cast<SessionApi *>(session));
        // Building the chat must not call the session by itself; nothing is restored or connected
        // until asked for.
        QVERIFY(session->calls.isEmpty());
    }

    // The sidebar's model follows the session's room list.
    void theRoomListModelFollowsTheSession()
    {
        QCOMPARE(chat->roomList()->count(), 0);
        session->setRooms({"!a:t", "!b:t"});
        // Created after the first setRooms, so it watches only the update below.
        QSignalSpy resets(chat->roomList(), &QAbstractItemModel::modelReset);

        // This update both reorders (!b moves ahead of !a) and adds !c. The model has to get there
        // without a reset, because a reset makes attached views discard their items and state.
        session->setRooms({"!b:t", "!a:t", "!c:t"});

        QCOMPARE(chat->roomList()->rows(), session->rooms());
        QCOMPARE(resets.size(), 0);
        QCOMPARE(chat->property("roomList").value<RoomListModel *>(), chat->roomList());
    }

    // The mirrors notify only when the value really changes.
    void mirrorsNotifyOnRealChanges()
    {
        // Five signals, three changes: connecting, failed "no route", failed "refused". The
        // failure text is part of the comparison, so a new reason notifies even though the kind
        // stays the same.
        QSignalSpy state(chat.get(), &ChatViewModel::connectionStateChanged);
        emit session->connectionStateChange(ConnectionState::connecting());
        emit session->connectionStateChange(ConnectionState::connecting());
        emit session->connectionStateChange(ConnectionState::failed("no route"));
        emit session->connectionStateChange(ConnectionState::failed("no route"));
        emit session->connectionStateChange(ConnectionState::failed("refused"));
        QCOMPARE(state.size(), 3);
        QCOMPARE(chat->connectionState(), ConnectionState::failed("refused"));

        QSignalSpy active(chat.get(), &ChatViewModel::activeRoomIdChanged);
        emit session->activeRoomChange(QStringLiteral("!a"));
        emit session->activeRoomChange(QStringLiteral("!a"));
        QCOMPARE(active.size(), 1);
        QCOMPARE(chat->activeRoomId(), std::optional<QString>("!a"));
        // Becoming active is enough to give a room its view model.
        QCOMPARE(chat->roomVMs().count("!a"), 1u);
        // Going from "!a" to none is a change; the second none is not, so the count rises from 1
        // to 2. For QML, none is the empty string.
        emit session->activeRoomChange(std::nullopt);
        emit session->activeRoomChange(std::nullopt);
        QCOMPARE(active.size(), 2);
        QCOMPARE(chat->activeRoomIdText(), QString());
    }

    void roomEventsReachTheirRoom()
    {
        chat->setModelContext(store.context);
        journal->clear();
        // The first event for a room makes its view model, which loads history before it ingests;
        // the later "$3" finds !a already there and loads nothing. The bool arrives unchanged and
        // is journaled as "live" or "late".
        emit session->roomEvent("!a", eventWithId("$1"), true);
        emit session->roomEvent("!b", eventWithId("$2"), false);
        emit session->roomEvent("!a", eventWithId("$3"), true);
        QCOMPARE(*journal,
                 QStringList({"!a loadHistory", "!a ingest $1 live", "!b loadHistory", "!b ingest $2 late",
                              "!a ingest $3 live"}));
        QCOMPARE(chat->roomVMs().size(), 2u);
        QCOMPARE(chat->roomVMs().at("!a")->modelContext(), store.context);
        QCOMPARE(store.storedTexts("!a"), QStringList({"$1", "$3"}));
    }

    // Sent event ids and peer receipts reach the room they name, and no model is made for them.
    void receiptsAndSendsReachTheirRoomOnly()
    {
        chat->roomViewModel("!a");
        chat->roomViewModel("!b");
        journal->clear();
        emit session->sentEventId("!b", "M1", "$sent");
        emit session->readReceipt("!a", "$read");
        // No view model exists for this room, so the id and the receipt are dropped: the journal
        // gains no line and the room count stays at 2.
        emit session->sentEventId("!unopened", "M2", "$other");
        emit session->readReceipt("!unopened", "$other");
        QCOMPARE(*journal, QStringList({"!b markSent M1 $sent", "!a applyReadReceipt $read"}));
        QCOMPARE(chat->roomVMs().size(), 2u);
    }

    // A room first seen in an open frame loads its history (saving at once), then joins the frame,
    // whose close store.saves it once.
    void roomMadeInsideAFrameJoinsIt()
    {
        chat->setModelContext(store.context);
        chat->roomViewModel("!a");
        LogCapture log;
        emit session->syncFrameBoundary(true);
        QVERIFY(chat->isSyncBatchOpen());
        journal->clear();
        emit session->roomEvent("!new", eventWithId("$1"), true);
        QCOMPARE(*journal, QStringList({"!new loadHistory", "!new ingest $1 live"}));
        RoomViewModel *created = chat->roomVMs().at("!new");
        // Depth 1 means the new room takes part in the frame that was already open. The save its
        // ingest asked for is held back and remembered in batchNeedsSave, so the store still
        // counts no save.
        QCOMPARE(created->persistence().batchDepth(), 1);
        QVERIFY(created->persistence().batchNeedsSave());
        QCOMPARE(store.saves, 0);

        emit session->syncFrameBoundary(false);
        // Log lines are written asynchronously; without this wait the capture could be read before
        // the line arrives.
        AppLog::waitForPendingWrites();
        QCOMPARE(store.saves, 1);
        QCOMPARE(created->persistence().batchDepth(), 0);
        // !a was also in the frame but had no changes, so it gets no line.
        QCOMPARE(log.startingWith("💾 frame save"), QStringList{"💾 frame save room=!new"});
        QCOMPARE(store.storedTexts("!new"), QStringList{"$1"});
    }

    void frameCloseSavesEachRoomOnceWithAnimationsOff()
    {
        // Rebuilt by hand because makeChat does not set withoutAnimations. This chat has no
        // telemetry, and its session has no journal.
        chat.reset();
        auto fake = std::make_unique<FakeSessionApi>();
        session = fake.get();
        int animationFreeRuns = 0;
        ChatViewModel::Options options;
        // Stands in for the code that switches animations off. It has to call work(), since the
        // work of closing the frame is passed in through it.
        options.withoutAnimations = [&](const std::function<void()> &work) {
            ++animationFreeRuns;
            work();
        };
        options.makeRoom = [this](const QString &roomId, SessionApi &api) {
            return new RecordingRoom(roomId, api, journal);
        };
        chat = std::make_unique<ChatViewModel>(std::move(fake), std::move(options));
        chat->setModelContext(store.context);
        // An open room that receives nothing, to show that unchanged rooms are left out of the
        // save.
        chat->roomViewModel("!quiet");

        LogCapture log;
        emit session->syncFrameBoundary(true);
        emit session->roomEvent("!a", eventWithId("$1"), true);
        emit session->roomEvent("!a", eventWithId("$2"), true);
        emit session->roomEvent("!b", eventWithId("$3"), true);
        QCOMPARE(store.saves, 0);
        emit session->syncFrameBoundary(false);
        AppLog::waitForPendingWrites();
        QVERIFY(!chat->isSyncBatchOpen());
        // One run for each changed room, !a and !b: not one per event, of which there were three,
        // and none for !quiet.
        QCOMPARE(animationFreeRuns, 2);
        // The rooms share one context: the first room's save writes the second's changes too.
        QCOMPARE(store.saves, 1);
        QCOMPARE(log.startingWith("💾 frame save"), QStringList({"💾 frame save room=!a", "💾 frame save room=!b"}));
        QCOMPARE(store.storedTexts("!a"), QStringList({"$1", "$2"}));
        for (const auto &[roomId, room] : chat->roomVMs())
            QCOMPARE(room->persistence().batchDepth(), 0);
    }

    void nestedFramesCloseAtTheOutermost()
    {
        chat->setModelContext(store.context);
        chat->roomViewModel("!a");
        chat->roomViewModel("!b");
        // Two opens need two closes. After the first close every room is still at depth 1 and
        // nothing is saved; the second close brings the single save.
        emit session->syncFrameBoundary(true);
        emit session->syncFrameBoundary(true);
        emit session->roomEvent("!a", eventWithId("$1"), true);
        emit session->syncFrameBoundary(false);
        for (const auto &[roomId, room] : chat->roomVMs())
            QCOMPARE(room->persistence().batchDepth(), 1);
        QCOMPARE(store.saves, 0);
        emit session->syncFrameBoundary(false);
        QCOMPARE(store.saves, 1);
        // A close with no frame open leaves every room at 0.
        emit session->syncFrameBoundary(false);
        for (const auto &[roomId, room] : chat->roomVMs())
            QCOMPARE(room->persistence().batchDepth(), 0);
        QCOMPARE(store.saves, 1);
    }

    // A deleted room's messages leave the store, every one of them and also when no view model
    // ever showed the room; other rooms keep theirs.
    void deletedRoomsLeaveTheStore_data()
    {
        QTest::addColumn<bool>("hasViewModel");
        QTest::newRow("shown room") << true;
        QTest::newRow("room never shown") << false;
    }

    void deletedRoomsLeaveTheStore()
    {
        QFETCH(bool, hasViewModel);
        // 400 rows are more than the 150 a room view model loads, so deleting only what a window
        // holds would leave rows behind.
        for (int i = 0; i < 400; ++i)
            store.context->insert(message("!gone", QString::number(i), i));
        store.context->insert(message("!kept", "stays", 1));
        store.context->save();
        chat->setModelContext(store.context);
        if (hasViewModel)
            chat->roomViewModel("!gone");
        journal->clear();
        LogCapture log;

        emit session->roomDeleted("!gone");
        AppLog::waitForPendingWrites();
        // The recorded clearConversation does nothing to the data, so the rows checked below are
        // removed by the chat itself, with or without a view model.
        QCOMPARE(*journal, hasViewModel ? QStringList{"!gone clearConversation"} : QStringList());
        QCOMPARE(chat->roomVMs().count("!gone"), 0u);
        QVERIFY(store.storedTexts("!gone").isEmpty());
        QCOMPARE(store.storedTexts("!kept"), QStringList{"stays"});
        QCOMPARE(log.messages(), QStringList{"🗑️ deleted stored messages of removed room room=!gone count=400"});
    }

    // A room deleted inside a sync frame: its view model goes with its share of the frame, and
    // the deletion reaches the file before the frame ends, whether its rows were all in the
    // window or not.
    void aRoomDeletedInsideAFrameIsSavedDeletedAtOnce_data()
    {
        QTest::addColumn<int>("stored");
        QTest::newRow("every row in the window") << 20;
        QTest::newRow("more rows than the window") << 400;
    }

    void aRoomDeletedInsideAFrameIsSavedDeletedAtOnce()
    {
        QFETCH(int, stored);
        // Real room view models are needed here, because the recording ones never load a window
        // from the store.
        makeChat(true, false);
        for (int i = 0; i < stored; ++i)
            store.context->insert(message("!gone", QString::number(i), i));
        store.context->insert(message("!kept", "stays", 1));
        store.context->save();
        chat->setModelContext(store.context);
        // Confirms which case the row tests: 20 stored rows all fit in the window, while of 400
        // only 150 are loaded.
        QCOMPARE(chat->roomViewModel("!gone")->messages()->count(), std::min(stored, 150));

        emit session->syncFrameBoundary(true);
        emit session->roomDeleted("!gone");
        // Checked once while the frame is open, so the deletion cannot be waiting for the close,
        // and again after it, so the closing save does not bring the rows back.
        QVERIFY(store.storedTexts("!gone").isEmpty());
        emit session->syncFrameBoundary(false);
        QVERIFY(store.storedTexts("!gone").isEmpty());
        QCOMPARE(store.storedTexts("!kept"), QStringList{"stays"});
        QCOMPARE(chat->roomVMs().count("!gone"), 0u);
    }

    void deletingAnUnknownRoomWithoutStoreDoesNothing()
    {
        // init gives the chat no model context, so there is no store to delete from; the signal
        // must not create a view model for the room either.
        emit session->roomDeleted("!never");
        QVERIFY(journal->isEmpty());
        QVERIFY(chat->roomVMs().empty());
    }

    void deletedRoomViewModelGoesAway()
    {
        // A QPointer turns null when its object is destroyed. The room leaves the map at once, but
        // its destruction may wait for the event loop, so the check below keeps processing events
        // until it happens.
        QPointer<RoomViewModel> room = chat->roomViewModel("!gone");
        emit session->roomDeleted("!gone");
        QCOMPARE(chat->roomVMs().count("!gone"), 0u);
        QTRY_VERIFY(room.isNull());
        // Asked for again, the room starts afresh.
        QVERIFY(chat->roomViewModel("!gone") != nullptr);
    }

    void contextReachesEveryRoomOnce()
    {
        // Made in the order b, a, yet the journal expects a, b, c: the context is handed out in
        // order of room id, after the session has received it. !c gets its view model by becoming
        // active.
        chat->roomViewModel("!b");
        chat->roomViewModel("!a");
        session->setActiveRoom(QStringLiteral("!c"));
        journal->clear();
        chat->setModelContext(store.context);
        QCOMPARE(session->modelContext(), store.context);
        QCOMPARE(*journal, QStringList({"setModelContext", "!a loadHistory", "!b loadHistory", "!c loadHistory"}));
        QCOMPARE(chat->activeRoomId(), std::optional<QString>("!c"));

        auto other = store.container->makeContext();
        journal->clear();
        // A second context replaces the first in every room, but history that was already loaded
        // is not loaded again, so only the session's call is journaled.
        chat->setModelContext(other);
        QCOMPARE(*journal, QStringList{"setModelContext"});
        for (const auto &[roomId, room] : chat->roomVMs()) {
            QCOMPARE(room->modelContext(), other);
            QVERIFY(room->didLoadHistory());
        }
    }

    // Only a disconnected or failed chat starts a connection. The other states mean one is up or
    // under way, and they must stay as they are.
    void connectStartsOneConnectTask_data()
    {
        QTest::addColumn<ConnectionState>("before");
        QTest::addColumn<bool>("connects");
        QTest::newRow("disconnected") << ConnectionState::disconnected() << true;
        QTest::newRow("failed") << ConnectionState::failed("no route") << true;
        QTest::newRow("connecting") << ConnectionState::connecting() << false;
        QTest::newRow("connected") << ConnectionState::connected() << false;
        QTest::newRow("reconnecting") << ConnectionState::reconnecting() << false;
    }

    void connectStartsOneConnectTask()
    {
        QFETCH(ConnectionState, before);
        QFETCH(bool, connects);
        chat->setConnectionState(before);
        session->setActiveRoom(QStringLiteral("!restored"));
        session->calls.clear();
        QSignalSpy state(chat.get(), &ChatViewModel::connectionStateChanged);

        chat->connectAccount(store.context);
        // Before the event loop turns, only the context has been passed on, but the state already
        // reads connecting. A second call made now would therefore start no second connect, as the
        // "connecting" row shows.
        QCOMPARE(session->calls, QStringList({"setModelContext"}));
        QCOMPARE(chat->connectionState(), connects ? ConnectionState::connecting() : before);
        QCOMPARE(state.size(), connects ? 1 : 0);

        // The restore (which awaits the secret store) and the connect run as a task of their own,
        // after the caller's turn.
        QCoreApplication::processEvents();
        // The second pass runs work that the first one posted, such as a task continuing after an
        // await.
        QCoreApplication::processEvents();
        QCOMPARE(chat->activeRoomId(), std::optional<QString>("!restored"));
        // restoreFromDisk runs whatever the state was; only connectGateway depends on it.
        QCOMPARE(session->calls, connects ? QStringList({"setModelContext", "restoreFromDisk", "connectGateway"})
                                          : QStringList({"setModelContext", "restoreFromDisk"}));
    }

    void cycleSession_data()
    {
        QTest::addColumn<QStringList>("rooms");
        QTest::addColumn<QString>("active"); // "" for none
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("selected"); // "" for nothing
        // With fewer than two rooms there is nowhere to go, so neither a selection nor an event is
        // expected.
        QTest::newRow("no rooms") << QStringList() << "" << true << "";
        QTest::newRow("one room") << QStringList{"!a"} << "!a" << true << "";
        QTest::newRow("two, first active, forward") << QStringList{"!a", "!b"} << "!a" << true << "!b";
        QTest::newRow("two, first active, backward") << QStringList{"!a", "!b"} << "!a" << false << "!b";
        // With no active room, or one not in the list, cycling acts as if the first room were
        // active: among three rooms, forward gives !b and backward wraps to !c.
        QTest::newRow("none active, forward") << QStringList{"!a", "!b", "!c"} << "" << true << "!b";
        QTest::newRow("none active, backward") << QStringList{"!a", "!b", "!c"} << "" << false << "!c";
        QTest::newRow("active not listed, forward") << QStringList{"!a", "!b", "!c"} << "!x" << true << "!b";
        QTest::newRow("from the last, forward") << QStringList{"!a", "!b", "!c"} << "!c" << true << "!a";
        QTest::newRow("from the middle, backward") << QStringList{"!a", "!b", "!c"} << "!b" << false << "!a";
    }

    void cycleSession()
    {
        QFETCH(QStringList, rooms);
        QFETCH(QString, active);
        QFETCH(bool, forward);
        QFETCH(QString, selected);
        session->setRooms(rooms);
        // The empty string from the data table has to become nullopt; passed on as it is, it would
        // be a room id.
        chat->setActiveRoom(active.isEmpty() ? std::nullopt : std::optional<QString>(active));
        session->calls.clear();

        chat->cycleSession(forward);
        if (selected.isEmpty()) {
            QVERIFY(session->calls.isEmpty());
            QVERIFY(sessionSwitches().isEmpty());
        } else {
            QCOMPARE(session->calls, QStringList{"selectRoom " + selected});
            QCOMPARE(chat->activeRoomId(), std::optional<QString>(selected));
            // The event carries the number of rooms in the session's list, not a position in it.
            QCOMPARE(sessionSwitches(), QStringList{QString::number(rooms.size())});
        }
    }

    // Disconnect: record, show disconnected, stop naming the user, then sign out in a task.
    void disconnectKeepsItsOrder_data()
    {
        QTest::addColumn<ConnectionState>("before");
        QTest::addColumn<bool>("analyticsStarted");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("connected") << ConnectionState::connected() << true
                                   << QStringList{"capture disconnect_tapped", "state disconnected",
                                                  "unregister user_id", "signOut"};
        // No "state disconnected" here, since setting the same state again does not notify.
        QTest::newRow("already disconnected")
            << ConnectionState::disconnected() << true
            << QStringList{"capture disconnect_tapped", "unregister user_id", "signOut"};
        // Without started analytics the capture and the unregister both fall away; the state
        // change and the sign-out keep their order.
        QTest::newRow("analytics not started")
            << ConnectionState::connected() << false << QStringList{"state disconnected", "signOut"};
    }

    void disconnectKeepsItsOrder()
    {
        QFETCH(ConnectionState, before);
        QFETCH(bool, analyticsStarted);
        QFETCH(QStringList, order);
        // init always starts analytics, so the chat is rebuilt with the row's setting.
        makeChat(analyticsStarted);
        session->setRooms({"!a", "!b"});
        chat->roomViewModel("!a");
        chat->setConnectionState(before);
        // Puts state changes into the same journal as the analytics and session calls. Connected
        // after the starting state is set, so that first change is not recorded.
        connect(chat.get(), &ChatViewModel::connectionStateChanged, this,
                [this] { journal->append("state " + chat->connectionState().description()); });
        journal->clear();

        chat->disconnectAccount();
        // The sign-out runs as a task of its own, after the caller's turn.
        QVERIFY(!journal->contains("signOut"));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(*journal, order);
        // The count is 2 although only !a has a view model: it comes from the session's rooms, not
        // from the view models.
        if (analyticsStarted)
            QCOMPARE(analytics->named("disconnect_tapped").first().properties.value("session_count").toInt(), 2);
        // The rooms stay.
        QCOMPARE(chat->roomVMs().size(), 1u);
    }

    void refreshReachesEveryRoomWithAStore()
    {
        chat->roomViewModel("!a");
        chat->roomViewModel("!b");
        journal->clear();
        // Without a model context there is nothing to reload from, so the rooms are not even
        // asked.
        chat->refreshRoomsFromStore();
        QVERIFY(journal->isEmpty());
        chat->setModelContext(store.context);
        journal->clear();
        chat->refreshRoomsFromStore();
        QCOMPARE(*journal, QStringList({"!a reloadIfExternallyChanged", "!b reloadIfExternallyChanged"}));
    }

    // QML gets the one instance; the room view models it asks for stay owned by C++.
    void qmlSeesTheOneInstance()
    {
        // Has to be set before the engine first uses the singleton, and is taken back at the end
        // of the test, before cleanup destroys the chat.
        ChatViewModel::setQmlInstance(chat.get());
        session->setWorkspaceReady(true);
        QQmlEngine engine;
        const auto object = createFromQml(engine, R"(
            import QtQuick
            import Kestrel9.Rooms
            QtObject {
                property string active: ChatViewModel.activeRoomId
                property bool ready: ChatViewModel.isWorkspaceReady
                property bool connected: ChatViewModel.connectionState.kind === ConnectionState.Connected
                property string failure: ChatViewModel.connectionState.message
                property var room: ChatViewModel.roomViewModel("!a")
                property int rows: room ? room.messages.count : -1
                function next() { ChatViewModel.cycleSession(true) }
            }
        )");
        QVERIFY(object);
        QCOMPARE(object->property("ready").toBool(), true);
        QCOMPARE(object->property("rows").toInt(), 0);
        QCOMPARE(object->property("connected").toBool(), false);

        // Signals sent after the object exists check that its bindings update, not just that the
        // first values are right.
        emit session->connectionStateChange(ConnectionState::connected());
        emit session->activeRoomChange(QStringLiteral("!b"));
        QCOMPARE(object->property("connected").toBool(), true);
        QCOMPARE(object->property("active").toString(), QStringLiteral("!b"));
        emit session->connectionStateChange(ConnectionState::failed("Gateway unreachable"));
        QCOMPARE(object->property("failure").toString(), QStringLiteral("Gateway unreachable"));

        QPointer<RoomViewModel> room = qvariant_cast<RoomViewModel *>(object->property("room"));
        QCOMPARE(room.data(), chat->roomVMs().at("!a"));
        // Removes the reference QML holds, so the collector is free to take the wrapper. An object
        // without a parent that an invokable method returns belongs to the JavaScript engine
        // unless C++ claims it, and would then be deleted.
        object->setProperty("room", QVariant());
        engine.collectGarbage();
        // The collector disposes of QObjects through deleteLater. No event loop is running here,
        // so the deferred deletes are delivered by hand; otherwise the check below would pass even
        // for a room QML owned.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!room.isNull());

        session->setRooms({"!a", "!b"});
        // !b is active and last of two, so moving forward wraps round to !a.
        QMetaObject::invokeMethod(object.get(), "next");
        QCOMPARE(session->calls.last(), QStringLiteral("selectRoom !a"));
        ChatViewModel::setQmlInstance(nullptr);
    }
};

// Runs with a QCoreApplication and no GUI, which is enough because the QML above creates only a
// QtObject. The moc include after it is needed since the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestChatViewModel)
#include "tst_chatviewmodel.moc"
