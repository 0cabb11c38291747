// The push manager: the device token, remote pushes, notifications shown on the desktop (a fake
// notification server on a private session bus) and clicks on them, the founder prompt by push.

#include "app/PlatformAppDelegate.h"
#include "app/PushNotificationManager.h"
#include "app/PushPayload.h"
#include "core/BundleInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/FounderChatPromptStore.h"
#include "telemetry/TelemetryManager.h"

#include "FakeNotificationServer.h"
#include "LogCapture.h"
#include "PrivateSessionBus.h"
#include "RecordingAnalytics.h"
#include "TaskOutcome.h"
#include "TelemetryReady.h"
#include "TestGate.h"
#include "TestHome.h"

#include <QDBusConnection>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

// Spelled out here instead of taken from the product, so renaming a stored key or a posted
// notification there makes these tests fail.
const QString tokenKey = QStringLiteral("kestrel9.PushDeviceToken");
const QString tokenChanged = QStringLiteral("kestrel9.PushDeviceTokenDidChange");
const QString promptRequested = QStringLiteral("kestrel9.FounderChatPromptRequested");
const QString viaPushKey = QStringLiteral("kestrel9.analytics.pendingOpenViaPush");
const QString pushIdKey = QStringLiteral("kestrel9.analytics.pendingOpenPushId");

// Takes a QVariant because the type of the value decides the outcome: the number 1 wakes the app,
// while the text "1" and the boolean true do not.
QVariantMap silent(const QVariant &contentAvailable)
{
    return {{"aps", QVariantMap{{"content-available", contentAvailable}}}};
}

} // namespace

// Each test runs against a fresh manager wired to a real telemetry manager over a recording
// backend. The notification center and the prompt store live for the whole run, so init has to
// wipe what earlier tests left in the defaults and in the recorded lists.
class TestPushNotifications : public QObject
{
    Q_OBJECT

    TestHome home; // first: it also points the default session bus at nowhere
    std::shared_ptr<RecordingAnalytics> analytics;
    // The manager gets this as a raw pointer, so it must outlive the manager. That holds at
    // destruction because it is declared earlier, and between tests because cleanup drops the
    // manager before init replaces the telemetry.
    std::unique_ptr<TelemetryManager> telemetry;
    NotificationCenter center;
    QObject observing;
    QList<NotificationCenter::Notification> posted;
    // One store serves every test. A snooze or a pending prompt left by one test would change the
    // next, which is why init removes both of its keys.
    FounderChatPromptStore prompts;
    std::unique_ptr<PushNotificationManager> manager;
    QStringList openedRooms;

    UserDefaults &defaults() { return UserDefaults::standard(); }

    // With no desktop given, the manager is built without one and nothing is shown. The open-room
    // handler belongs to the manager, so it is set again on each new one; a test that replaces the
    // manager still collects into openedRooms.
    void makeManager(DesktopNotifications *desktop = nullptr)
    {
        manager = std::make_unique<PushNotificationManager>(
            PushNotificationManager::Dependencies{telemetry.get(), &center, &prompts, nullptr, desktop});
        manager->setOpenRoomHandler([this](const QString &room) { openedRooms.append(room); });
    }

    // In the order of posting, with duplicates kept, so a comparison with a one-element list also
    // proves that nothing was posted twice.
    QStringList postedNames() const
    {
        QStringList names;
        for (const auto &notification : posted)
            names.append(notification.name);
        return names;
    }

    // Serves for clicks and for presenting alike; only the payload varies. The fixed id n1 is what
    // the snooze test looks for in the log.
    static DesktopNotifications::Notification tapped(const QVariantMap &userInfo)
    {
        return {QStringLiteral("n1"), QStringLiteral("T"), QStringLiteral("B"), userInfo};
    }

private slots:
    void initTestCase()
    {
        // Registered once for the whole run, since the center is never rebuilt. Doing this in init
        // would add another pair of observers before each test, and every notification would then
        // be collected several times.
        for (const QString &name : {tokenChanged, promptRequested})
            center.addObserver(name, &observing, [this](const auto &notification) { posted.append(notification); });
    }

    void init()
    {
        // The collection setting is among the keys because one row of storeDeviceToken switches it
        // off, and the tests after it count recorded events.
        for (const QString &key : {tokenKey, viaPushKey, pushIdKey, FounderChatPromptStore::pendingPromptKey,
                                   FounderChatPromptStore::snoozeUntilKey, TelemetryManager::collectionEnabledKey})
            defaults().remove(key);
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        // Whatever configuring recorded is dropped, so the names a test compares begin with its
        // own first event.
        analytics->events.clear();
        posted.clear();
        openedRooms.clear();
        // Comes after the telemetry is built, as the manager is handed the raw pointer of the
        // current one.
        makeManager();
    }

    void cleanup()
    {
        // Must go before the next init, which destroys the telemetry the manager points to.
        manager.reset();
        BundleInfo::resetForTesting();
    }

    // --- The device token ---

    void storeDeviceToken_data()
    {
        QTest::addColumn<QVariant>("previous");
        QTest::addColumn<bool>("collection");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<bool>("isFirst");
        // The same 32 bytes the test registers, as 64 hex characters, so this row finds its token
        // already stored.
        const QString same = QByteArray(32, '\xab').toHex();
        // A report needs both a token that differs from the stored one and collection switched on.
        // A token counts as first when none was stored before, whatever its value.
        QTest::newRow("first token") << QVariant() << true << true << true;
        QTest::newRow("changed token") << QVariant(QStringLiteral("00ff")) << true << true << false;
        QTest::newRow("same token") << QVariant(same) << true << false << false;
        QTest::newRow("first token, analytics off") << QVariant() << false << false << true;
    }
    void storeDeviceToken()
    {
        QFETCH(QVariant, previous);
        QFETCH(bool, collection);
        QFETCH(bool, reported);
        QFETCH(bool, isFirst);
        // The environment sent with the token is read from the bundle, so it is fixed here to make
        // the event properties predictable.
        BundleInfo::overrideForTesting(QVariantMap{{"APNSEnvironment", "production"}});
        if (previous.isValid())
            defaults().setValue(tokenKey, previous);
        if (!collection)
            telemetry->setCollectionEnabled(false);
        // Cleared again, since switching collection off could itself record something, and the
        // unreported rows expect an empty list.
        analytics->events.clear();
        LogCapture log;

        // Goes in through the platform's entry point, so the path from delegate to manager is
        // covered too. The checks follow without waiting: storing, announcing and reporting must
        // all be done when the call returns.
        PlatformAppDelegate(manager.get()).didRegisterForRemoteNotifications(QByteArray(32, '\xab'));

        const QString hex = QStringLiteral("ab").repeated(32);
        QCOMPARE(defaults().string(tokenKey), std::optional<QString>(hex));
        // The log gets the length and the first 12 hex characters, which is 6 of the 32 bytes, but
        // not the whole token.
        QVERIFY(log.contains(QStringLiteral("🔔 [push] stored remote notification token len=64 prefix=abababababab")));
        // Announced every time, also for the same token.
        QCOMPARE(postedNames(), QStringList{tokenChanged});
        // Storing and announcing do not depend on the report, so they are checked before this
        // early return. The isFirst column plays no part in these rows.
        if (!reported) {
            QVERIFY(analytics->events.isEmpty());
            return;
        }
        // The order matters: the person properties are set before the event that tells of the
        // registration.
        QCOMPARE(analytics->names(), (QStringList{"$set", "apns_token_registered"}));
        // Person properties alone: no base properties ride on "$set".
        QCOMPARE(analytics->events[0].properties,
                 (QVariantMap{{"$set", QVariantMap{{"apns_device_token", hex}, {"apns_env", "production"}, {"platform", "macos"}}}}));
        const QVariantMap registered = analytics->events[1].properties;
        QCOMPARE(registered.value("apns_device_token").toString(), hex);
        QCOMPARE(registered.value("token_len"), QVariant(64));
        // With 00ff stored beforehand this is false, with nothing stored it is true. The manager
        // therefore has to look at the old token before it overwrites it.
        QCOMPARE(registered.value("is_first"), QVariant(isFirst));
        QCOMPARE(registered.value("apns_env").toString(), QStringLiteral("production"));
    }

    void apnsEnvironment_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("environment");
        QTest::newRow("named") << QVariant(QStringLiteral("development")) << QStringLiteral("development");
        QTest::newRow("missing") << QVariant() << QStringLiteral("unknown");
        // A number is not turned into the text "3"; a value of another type counts the same as a
        // missing one.
        QTest::newRow("not text") << QVariant(3) << QStringLiteral("unknown");
    }
    void apnsEnvironment()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, environment);
        QVariantMap bundle;
        // The "missing" row leaves the key out of the bundle altogether, rather than inserting an
        // invalid value under it.
        if (value.isValid())
            bundle.insert("APNSEnvironment", value);
        BundleInfo::overrideForTesting(bundle);
        QCOMPARE(PushNotificationManager::apnsEnvironment(), environment);
    }

    // --- Remote pushes ---

    void remotePush_data()
    {
        QTest::addColumn<QVariantMap>("payload");
        QTest::addColumn<bool>("withHandler");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("wakes");
        QTest::addColumn<QStringList>("events");
        const QVariantMap alive{{"type", "alive_check"}};
        // Carries both marks, to show which one wins: the type does. The push is answered as an
        // alive check and the wake handler stays untouched.
        QVariantMap aliveSilent = silent(1);
        aliveSilent.insert("type", "alive_check");
        QTest::newRow("alive check") << alive << true << true << 0 << QStringList{"alive"};
        QTest::newRow("alive check, silent") << aliveSilent << true << true << 0 << QStringList{"alive"};
        // An alive check needs no wake handler and counts as handled without one.
        QTest::newRow("alive check, no handler") << alive << false << true << 0 << QStringList{"alive"};
        QTest::newRow("content-available 1") << silent(1) << true << true << 1 << QStringList();
        // A whole number arrives as int or as qlonglong depending on how the payload was decoded;
        // both have to match.
        QTest::newRow("content-available 1 (64-bit)") << silent(qlonglong(1)) << true << true << 1 << QStringList();
        // Still a silent push, but with nobody to wake it is reported as not handled.
        QTest::newRow("content-available 1, no handler") << silent(1) << false << false << 0 << QStringList();
        QTest::newRow("content-available \"1\"") << silent(QStringLiteral("1")) << true << false << 0 << QStringList();
        QTest::newRow("content-available 0") << silent(0) << true << false << 0 << QStringList();
        // QVariant would convert true to 1, so this row fails if the check merely converts to a
        // number. payloadFlag is laxer and does accept true and "1".
        QTest::newRow("content-available true") << silent(true) << true << false << 0 << QStringList();
        QTest::newRow("aps not a dictionary") << QVariantMap{{"aps", "content-available"}} << true << false << 0
                                              << QStringList();
        QTest::newRow("ordinary message") << QVariantMap{{"type", "message"}, {"room_id", "!r"}} << true << false << 0
                                          << QStringList();
    }
    void remotePush()
    {
        QFETCH(QVariantMap, payload);
        QFETCH(bool, withHandler);
        QFETCH(bool, handled);
        QFETCH(int, wakes);
        QFETCH(QStringList, events);
        // Holds the wake handler in the middle of its work, so the test can look at the push while
        // the wake is still running.
        Gate gate;
        int woken = 0;
        manager->setBackgroundWakeHandler({});
        if (withHandler)
            manager->setBackgroundWakeHandler([&]() -> QCoro::Task<bool> {
                // Counted before the first suspension, so a wake that has started but not finished
                // already shows.
                ++woken;
                co_await GateAwaiter{&gate};
                co_return true;
            });
        LogCapture log;

        // Shared with the coroutine that waits for the result, since that one may finish only
        // later, from the event loop.
        auto outcome = std::make_shared<TaskOutcome<bool>>();
        TaskOutcomeDetail::capture(manager->handleSilentPush(payload), outcome);
        // Read straight after the call, with no event loop in between: the handler has to be
        // started within handleSilentPush itself.
        QCOMPARE(woken, wakes);
        if (wakes > 0) {
            // The push is handled only once the wake has finished.
            QCoreApplication::processEvents();
            QVERIFY(!outcome->finished);
            QVERIFY(log.startingWith("🔔 [push] silent push handler finished").isEmpty());
            gate.open();
        }
        // Waited for in all rows, because opening the gate may resume the handler only when events
        // are next processed.
        QTRY_VERIFY(outcome->finished);
        QCOMPARE(outcome->value, std::optional<bool>(handled));
        QCOMPARE(analytics->names(), events);
        if (!events.isEmpty())
            QCOMPARE(analytics->events[0].properties.value("platform").toString(), QStringLiteral("macos"));
        // Alive checks leave before the silent path, hence the test for a type. The finishing line
        // is also expected without a handler: silent(1) then logs it once, with the push not
        // handled.
        const bool silentPath = PushPayload::isSilentPush(payload) && !payload.contains("type");
        QCOMPARE(log.startingWith("🔔 [push] silent push handler finished handled=").size(), silentPath ? 1 : 0);
    }

    // A push's alert can carry chat text: the log line holds its lengths and keys only.
    void receivedLineLogsNoAlertText_data()
    {
        QTest::addColumn<QVariantMap>("payload");
        QTest::addColumn<QString>("line");
        // Both texts are 12 characters long, which gives title_len=12 and body_len=12. The keys
        // appear sorted, as QVariantMap iterates in key order.
        QTest::newRow("alert dictionary")
            << QVariantMap{{"aps", QVariantMap{{"alert", QVariantMap{{"title", "Secret title"}, {"body", "Secret body!"}}},
                                              {"badge", 3}}},
                           {"room_id", "!r"}}
            << QStringLiteral("🔔 [push] remote notification received silent=false keys=aps,room_id aps_keys=alert,badge "
                              "badge=3 content_available=nil mutable_content=nil alert=dict(title_len=12,body_len=12)");
        // An alert may also be plain text instead of a dictionary; the line then gives one length,
        // here 11 for "Secret text".
        QTest::newRow("alert text")
            << QVariantMap{{"aps", QVariantMap{{"alert", "Secret text"}, {"content-available", 1}, {"mutable-content", 1}}}}
            << QStringLiteral("🔔 [push] remote notification received silent=true keys=aps "
                              "aps_keys=alert,content-available,mutable-content badge=nil content_available=1 "
                              "mutable_content=1 alert=string(len=11)");
        QTest::newRow("no aps") << QVariantMap{{"type", "x"}}
                                << QStringLiteral("🔔 [push] remote notification received silent=false keys=type "
                                                  "aps_keys=none badge=nil content_available=nil mutable_content=nil alert=none");
    }
    void receivedLineLogsNoAlertText()
    {
        QFETCH(QVariantMap, payload);
        QFETCH(QString, line);
        LogCapture log;
        PlatformAppDelegate(manager.get()).didReceiveRemoteNotification(payload);
        // The delegate's call hands back no result to wait on, so the test polls for the line
        // itself.
        QTRY_VERIFY(!log.startingWith("🔔 [push] remote notification received").isEmpty());
        // Compares the whole list, so the line must match exactly and be written once per push.
        QCOMPARE(log.startingWith("🔔 [push] remote notification received"), QStringList{line});
        QVERIFY(log.contains("🔔 [push] mac app delegate didReceiveRemoteNotification invoked"));
        // Each alert text in the rows contains "Secret", so this one search over all messages
        // covers title, body and plain text.
        QVERIFY(!log.messages().join('\n').contains("Secret"));
    }

    void payloadFlag_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("flag");
        // True values are the boolean true, non-zero numbers, and the texts "1", "true" and "yes"
        // in any case. The text "on" is not among them.
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("1") << QVariant(1) << true;
        QTest::newRow("2.5") << QVariant(2.5) << true;
        QTest::newRow("\"YES\"") << QVariant("YES") << true;
        QTest::newRow("\"True\"") << QVariant("True") << true;
        QTest::newRow("\"1\"") << QVariant("1") << true;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("0") << QVariant(0) << false;
        QTest::newRow("\"no\"") << QVariant("no") << false;
        QTest::newRow("\"on\"") << QVariant("on") << false;
        QTest::newRow("missing") << QVariant() << false;
        // Qt converts a list holding a single string to that string, so a check that simply asked
        // for text would read this as "true". The flag has to go by the value's type.
        QTest::newRow("list") << QVariant(QStringList{"true"}) << false;
    }
    void payloadFlag()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, flag);
        QCOMPARE(PushPayload::payloadFlag(value), flag);
    }

    // --- Clicks ---

    void tapOpensOneRoom_data()
    {
        QTest::addColumn<QVariantMap>("payload");
        QTest::addColumn<QStringList>("rooms");
        // An empty id counts as absent, so the next key is tried.
        QTest::newRow("room_id empty, roomId set") << QVariantMap{{"room_id", ""}, {"roomId", "!b"}} << QStringList{"!b"};
        // Fixes the order of preference: room_id, then roomId, then matrix_room_id. Only one room
        // is opened, however many keys are present.
        QTest::newRow("all three") << QVariantMap{{"room_id", "!a"}, {"roomId", "!b"}, {"matrix_room_id", "!c"}}
                                   << QStringList{"!a"};
        // The 7 is skipped, not converted to the text "7", which would open a room that does not
        // exist.
        QTest::newRow("room_id not text") << QVariantMap{{"room_id", 7}, {"matrix_room_id", "!c"}} << QStringList{"!c"};
        QTest::newRow("none") << QVariantMap{{"push_id", "p"}} << QStringList();
    }
    void tapOpensOneRoom()
    {
        QFETCH(QVariantMap, payload);
        QFETCH(QStringList, rooms);
        manager->handleNotificationResponse(QStringLiteral("default"), tapped(payload));
        QCOMPARE(openedRooms, rooms);
        // Recorded in the "none" row too: a tap counts even if it leads to no room.
        QCOMPARE(analytics->names(), QStringList{"notification_tapped"});
        // None of these payloads has a type, so this is the value used in its absence.
        QCOMPARE(analytics->events[0].properties.value("type").toString(), QStringLiteral("message"));
    }

    void tapWithoutHandlerStillRecordsTheOpenSource()
    {
        // Removes the handler that init installed. The tap must still be recorded, and the mark
        // left for consumeOpenSource must still name the push.
        manager->setOpenRoomHandler({});
        manager->handleNotificationResponse(QStringLiteral("default"), tapped({{"room_id", "!a"}, {"push_id", "p1"}}));
        QCOMPARE(analytics->names(), QStringList{"notification_tapped"});
        QCOMPARE(analytics->events[0].properties.value("push_id").toString(), QStringLiteral("p1"));
        QCOMPARE(manager->consumeOpenSource(), (PushOpenSource::OpenSource{"push", QStringLiteral("p1")}));
    }

    void openSourceIsConsumedOnce()
    {
        // Nothing is marked yet, as init removed both keys; an open without a mark counts as
        // direct.
        QCOMPARE(manager->consumeOpenSource(), (PushOpenSource::OpenSource{"direct", std::nullopt}));
        // Plants an id that the following tap has to remove. Otherwise the open would be credited
        // to the push "old".
        manager->markOpenedViaPush(QStringLiteral("old"));
        // A tap without a push id leaves no older id behind.
        manager->handleNotificationResponse(QStringLiteral("default"), tapped({{"room_id", "!a"}}));
        // Looks at the stored state before it is consumed: the mark is set, and the id is removed
        // rather than stored empty.
        QCOMPARE(defaults().boolean(viaPushKey), std::optional<bool>(true));
        QVERIFY(!defaults().contains(pushIdKey));
        QCOMPARE(manager->consumeOpenSource(), (PushOpenSource::OpenSource{"push", std::nullopt}));
        // The first call used up the mark, so a second open in the same run is direct again.
        QCOMPARE(manager->consumeOpenSource(), (PushOpenSource::OpenSource{"direct", std::nullopt}));
        QVERIFY(!defaults().contains(viaPushKey));
    }

    // --- Founder prompts ---

    void founderPromptIsStoredAndAnnounced_data()
    {
        QTest::addColumn<bool>("tap");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("events");
        // The source is "push" when the prompt is shown and "push_tap" when it is clicked. These
        // are the defaults for a payload with no source of its own.
        QTest::newRow("shown") << false << QStringLiteral("push") << QStringList{"notification_displayed", "founder_push_received"};
        QTest::newRow("tapped") << true << QStringLiteral("push_tap") << QStringList{"notification_tapped", "founder_push_received"};
    }
    void founderPromptIsStoredAndAnnounced()
    {
        QFETCH(bool, tap);
        QFETCH(QString, source);
        QFETCH(QStringList, events);
        // The two switches use different types on purpose of the flag rules: "YES" reads as true
        // and 0 as false, which gives the true, false at the end of the expected request.
        const QVariantMap payload{{"type", "founder_chat_prompt"}, {"push_id", "p9"}, {"modal_title", "Hidden title"},
                                  {"contact_message", "hi"}, {"disable_whatsapp", "YES"}, {"disable_telegram", 0}};
        LogCapture log;
        if (tap)
            manager->handleNotificationResponse(QStringLiteral("default"), tapped(payload));
        else
            manager->presentNotification(tapped(payload)); // no server on the default bus: logged, not shown

        QCOMPARE(analytics->names(), events);
        QCOMPARE(analytics->events[0].properties.value("type").toString(), QStringLiteral("founder_prompt"));
        QCOMPARE(analytics->events[1].properties.value("source").toString(), source);
        QCOMPARE(analytics->events[1].properties.value("push_id").toString(), QStringLiteral("p9"));
        const FounderChatPromptRequest expected{source, QStringLiteral("Hidden title"), std::nullopt, QStringLiteral("hi"),
                                                true, false};
        // Consuming takes the stored request out, and shows that both ways in leave the same
        // request apart from its source.
        QCOMPARE(prompts.consumePendingFounderPrompt(), std::optional<FounderChatPromptRequest>(expected));
        QCOMPARE(postedNames(), QStringList{promptRequested});
        // The announcement carries only source and title; the full request, with its message, has
        // to be fetched from the store.
        QCOMPARE(posted[0].userInfo, (QVariantMap{{"source", source}, {"modal_title", "Hidden title"}}));
        QVERIFY(log.contains(QStringLiteral("🔔 [push] founder_chat_prompt firing source=%1 title_len=12 body=<default> "
                                            "disable_wa=true disable_tg=false").arg(source)));
        // The title goes to the log as title_len=12 alone; "Hidden" would give away its text.
        QVERIFY(!log.messages().join('\n').contains("Hidden"));
    }

    void snoozedFounderPromptIsShownButNotStored()
    {
        // The snooze holds back the prompt, not the notification that brought it.
        prompts.snoozeFounderPrompt();
        LogCapture log;
        manager->presentNotification(tapped({{"type", "founder_chat_prompt"}, {"source", "crm"}}));
        // The receipt is still recorded, followed by a third event that says why no prompt came
        // up. The source "crm" comes from the payload and replaces the default "push".
        QCOMPARE(analytics->names(),
                 (QStringList{"notification_displayed", "founder_push_received", "founder_chat_prompt_shown"}));
        QCOMPARE(analytics->events[2].properties.value("source").toString(), QStringLiteral("crm"));
        QCOMPARE(analytics->events[2].properties.value("suppressed").toString(), QStringLiteral("snoozed"));
        QVERIFY(log.contains("🔔 [push] founder_chat_prompt suppressed (snoozed) source=crm"));
        // Nothing stored and nothing posted, so the prompt cannot turn up later when the snooze
        // has run out.
        QVERIFY(!defaults().contains(FounderChatPromptStore::pendingPromptKey));
        QVERIFY(posted.isEmpty());
        // The notification itself still went through the usual presenting step, exactly once.
        QCOMPARE(log.startingWith("🔔 [push] willPresent id=n1 ").size(), 1);
    }

    // --- On the desktop ---

    // A notification reaches the desktop's notification server with its text, the log keeps only
    // lengths and keys, and a click on it opens its room and marks the next open as through a push.
    void desktopNotificationRoundTrip()
    {
        PrivateSessionBus bus;
        // A machine where no bus can be started skips the test instead of failing it.
        if (!bus.start())
            QSKIP(qPrintable("no private session bus could be started: " + bus.failureReason()));
        FakeNotificationServer server(bus.address());
        QVERIFY2(server.registerService(), qPrintable(server.failureReason()));
        // The connection is registered with Qt under this name, and the same name is needed to
        // close it at the end.
        const QString clientName = QStringLiteral("k9-push-client");
        {
            // The block makes the desktop object, and the connection it holds, go away before the
            // named connection is closed.
            DesktopNotifications desktop(QDBusConnection::connectToBus(bus.address(), clientName));
            // Replaces the manager from init, which had no desktop, by one that talks to the fake
            // server.
            makeManager(&desktop);
            LogCapture log;

            manager->presentNotification({QStringLiteral("m1"), QStringLiteral("Alice Private"),
                                          QStringLiteral("the launch code is 4242"),
                                          {{"room_id", "!room:t"}, {"push_id", "p7"}}});
            // The call travels over the bus, so its arrival is waited for.
            QTRY_COMPARE(server.received.size(), 1);
            QCOMPARE(server.received[0].summary, QStringLiteral("Alice Private"));
            QCOMPARE(server.received[0].body, QStringLiteral("the launch code is 4242"));
            // "Alice Private" has 13 characters and the body 23; these lengths stand in for the
            // text.
            QVERIFY(log.contains("🔔 [push] willPresent id=m1 title_len=13 body_len=23 keys=push_id,room_id"));

            // The click names the notification by the server's own id. The log below shows m1
            // again, so the client has to map one id to the other.
            server.invokeAction(server.received[0].id);
            QTRY_COMPARE(openedRooms, QStringList{"!room:t"});
            QVERIFY(log.contains("🔔 [push] didReceive action=default id=m1 keys=push_id,room_id"));
            QVERIFY(log.contains("🔔 [push] tap → open room !room:t"));
            // An ordinary message records nothing when shown; the single event comes from the
            // click. A founder prompt does record its display.
            QCOMPARE(analytics->names(), QStringList{"notification_tapped"});
            QCOMPARE(manager->consumeOpenSource(), (PushOpenSource::OpenSource{"push", QStringLiteral("p7")}));

            const QString logged = log.messages().join('\n');
            QVERIFY(!logged.contains("Alice"));
            QVERIFY(!logged.contains("4242"));
            // The manager holds a plain pointer to the desktop object, which dies at the end of
            // this block, so the manager goes first.
            manager.reset();
        }
        QDBusConnection::disconnectFromBus(clientName);
    }
};

QTEST_MAIN(TestPushNotifications)
#include "tst_pushnotifications.moc"
