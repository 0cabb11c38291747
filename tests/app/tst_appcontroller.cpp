/*
 * Drives the application, mostly over fakes, through launch, routing, the upgrade gate and
 * pairing, and checks which screen results and what the session was asked to do. The stored
 * sign-in and the first-setup flag outlive a test, so `init` clears both, and launch tests write
 * them before `makeApp` builds the harness. After that `report` and `setPhase` feed in connection
 * and setup changes and let pending work finish before the screen is read. Recorded calls and a
 * shared journal give the order of steps. Some tests use the product's session instead, to follow
 * a restart or an abandoned pairing through real storage.
 */
#include "app/AppController.h"
#include "app/Kestrel9App.h"
#include "app/MainWindowController.h"
#include "app/PushNotificationManager.h"
#include "app/SessionsShell.h"
#include "app/SessionsSidebarController.h"
#include "gateway/MatrixCredentialStore.h"
#include "gateway/MatrixEnvironment.h"
#include "onboarding/OnboardingManager.h"
#include "platform/UserDefaults.h"
#include "rooms/ChatViewModel.h"
#include "rooms/SessionApi.h"
#include "session/RoomSnapshotStore.h"
#include "session/StoredRoomSnapshot.h"
#include "session/SetupProgress.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "store/StoreSchema.h"

#include "AppHarness.h"
#include "FakeRegistrar.h"
#include "LogCapture.h"
#include "TestHome.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QtTest>

using Screen = AppScreen::Screen;
using Phase = ShellSession::SetupPhase;

namespace {

// Has to match the logged line exactly, as the test counts whole messages.
const QString intercomLine = QStringLiteral("💬 [intercom] startIfConfigured skipped on macOS (web messenger loaded on-demand)");

// Not done means that the key is absent, as on a first launch, and not that it holds false. The
// defaults are shared by the whole process, so a value set here stays until it is changed.
void setFirstSetupDone(bool done)
{
    if (done)
        UserDefaults::standard().setValue(SetupProgress::didCompleteFirstSetupKey, true);
    else
        UserDefaults::standard().remove(SetupProgress::didCompleteFirstSetupKey);
}

} // namespace

// Lets the stored sign-in's result be a column of a test table.
Q_DECLARE_METATYPE(MatrixCredentialStore::Loaded)

class TestAppController : public QObject
{
    Q_OBJECT

    TestHome home;
    // Holds the config files of all tests and is removed with the test object.
    QTemporaryDir files;
    // Path of a config that turns analytics on, written once in `initTestCase` and used by the
    // harnesses that need it.
    QString telemetryOn;
    std::unique_ptr<AppHarness> h;

    // Returns the path of the file written, replacing one of the same name. A failure ends the
    // program, since a test run on a missing config would check something else.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    AppHarness &makeApp(AppHarness::SessionKind kind = AppHarness::SessionKind::Fake)
    {
        // The old application goes before the new one is built. Assigning alone would construct
        // the second while the first still lived, and both use the same process-wide defaults and
        // push manager.
        h.reset();
        h = std::make_unique<AppHarness>(telemetryOn, kind);
        return *h;
    }

    // Valid once a harness exists; `makeApp` replaces it, so the reference is fetched anew at each
    // use.
    AppController &shell() { return h->controller(); }

    // Plays the session's part by emitting its signal, then lets the reaction run. It needs the
    // fake session, so tests of the product's session do not use it.
    void report(const ConnectionState &state)
    {
        emit h->session->connectionStateChange(state);
        settle();
    }

    // Changes the phase in the scripted application view, which announces it, and waits for the
    // screen to follow.
    void setPhase(Phase phase)
    {
        h->shell->setPhase(phase);
        settle();
    }

    // Connected with `phase` after a pairing code was submitted, so that the celebration is due.
    void connectAfterCode(Phase phase)
    {
        // Submitting the code is what makes the celebration due, so it comes before any connection
        // state.
        shell().submitPairingCode(QStringLiteral("123456"));
        QCOMPARE(shell().currentScreen(), Screen::PairingConnecting);
        // The phase is in place before the connected state is reported, because the route is
        // chosen at that moment.
        h->shell->setPhase(phase);
        report(ConnectionState::connecting());
        report(ConnectionState::connected());
    }

    // Leaves the celebration on screen with its wait unfinished: `celebrationGate` stays shut
    // until the test opens it.
    void showCelebration()
    {
        // With the flag unset, waiting for the plug-in would lead to the setup screen instead.
        setFirstSetupDone(true);
        connectAfterCode(Phase::WaitingForPlugin);
        QCOMPARE(shell().currentScreen(), Screen::ConnectedCelebration);
        QCOMPARE(h->celebrationWaits, 1);
    }

    // Where a lost or abandoned pairing ends: onboarding again, but cut down to its connect step,
    // so the user does not go through the introduction twice.
    void expectConnectOnlyOnboarding()
    {
        QCOMPARE(shell().currentScreen(), Screen::Onboarding);
        OnboardingManager &onboarding = h->app->onboardingManager();
        QVERIFY(onboarding.connectOnly());
        QCOMPARE(onboarding.step(), OnboardingManager::Step::ConnectHub);
    }

private slots:
    void initTestCase()
    {
        telemetryOn = writeFile(QStringLiteral("dev-config.json"),
                                "{\"analyticsApiKey\": \"K\", \"analyticsHost\": \"https://ingest.test\"}");
    }

    void init()
    {
        // Deleting is a task, so it is awaited; otherwise a launch right after could still find
        // the sign-in of the test before.
        awaitTask(MatrixCredentialStore::deleteCredentials());
        setFirstSetupDone(false);
    }

    void cleanup() { h.reset(); }

    // --- Launch ---

    void launchTable_data()
    {
        // The flag matters just when a sign-in was found: with one, it decides between the chat
        // and the connecting screen; without one, the screen is onboarding either way.
        QTest::addColumn<QString>("credentials");
        QTest::addColumn<bool>("firstSetupDone");
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<bool>("connects");
        QTest::newRow("none") << "none" << false << Screen::Onboarding << false;
        QTest::newRow("none, flag set") << "none" << true << Screen::Onboarding << false;
        QTest::newRow("stored, flag set") << "stored" << true << Screen::Chat << true;
        QTest::newRow("stored only") << "stored" << false << Screen::AppConnecting << true;
        QTest::newRow("undecodable file") << "undecodable" << true << Screen::Onboarding << false;
    }
    void launchTable()
    {
        QFETCH(QString, credentials);
        QFETCH(bool, firstSetupDone);
        QFETCH(Screen, screen);
        QFETCH(bool, connects);
        if (credentials == QLatin1String("stored"))
            storeCredentials();
        if (credentials == QLatin1String("undecodable")) {
            storeCredentials();
            // Overwrites the stored file with JSON that breaks off after a colon, so a file exists
            // but no sign-in can be read from it.
            QFile file(MatrixCredentialStore::credentialsFilePath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("{\"user_id\": ");
        }
        setFirstSetupDone(firstSetupDone);

        // The launch reads the sign-in and the flag, so both have to be in place by now.
        makeApp();
        QCOMPARE(shell().currentScreen(), screen);
        // The same rule asked directly. The undecodable file counts as no sign-in here.
        QCOMPARE(AppController::firstScreen(credentials == QLatin1String("stored"), firstSetupDone), screen);

        // The window appears with the store.
        shell().attachModelContext(nullptr);
        if (connects) {
            // Connecting comes last, so once it is recorded the calls before it can be compared.
            QTRY_VERIFY(h->session->calls.contains(QStringLiteral("connectGateway")));
            // The store has to be handed over before the session restores from it, and restoring
            // comes before connecting.
            QCOMPARE(h->session->calls.mid(0, 3),
                     (QStringList{"setModelContext", "setModelContext", "restoreFromDisk"}));
        } else {
            // Nothing is expected to happen here, so pending work is run first; an unwanted
            // connect would show by then.
            settle();
            QCOMPARE(h->session->calls, QStringList{QStringLiteral("setModelContext")});
        }
    }

    // The first screen waits for the stored sign-in (the keyring may be asking to be unlocked): the
    // plain start meanwhile, never the onboarding first, and nothing connects before it is read.
    void theFirstScreenWaitsForTheStoredSignIn_data()
    {
        QTest::addColumn<MatrixCredentialStore::Loaded>("loaded");
        QTest::addColumn<bool>("firstSetupDone");
        QTest::addColumn<Screen>("screen");
        const auto stored = MatrixCredentialStore::Loaded::found(
            {"token-1", "@person:example.test", "DEVICE1", "ws://127.0.0.1:9/gateway"});
        // The flag counts for nothing without a sign-in. A keyring that does not answer is kept
        // apart from "not stored", or a user with a locked keyring would be sent through
        // onboarding.
        QTest::newRow("stored, setup done") << stored << true << Screen::Chat;
        QTest::newRow("stored") << stored << false << Screen::AppConnecting;
        QTest::newRow("none") << MatrixCredentialStore::Loaded::notStored() << true << Screen::Onboarding;
        QTest::newRow("keyring did not answer") << MatrixCredentialStore::Loaded::keyringUnanswered() << true
                                                << Screen::KeyringLocked;
    }
    void theFirstScreenWaitsForTheStoredSignIn()
    {
        QFETCH(MatrixCredentialStore::Loaded, loaded);
        QFETCH(bool, firstSetupDone);
        QFETCH(Screen, screen);
        setFirstSetupDone(firstSetupDone);
        // Holds the read of the sign-in until the test opens it.
        Gate keyring;
        // Not built through `makeApp`, because this harness gets a reader of its own. `loaded` is
        // copied into it; the gate is referred to and has to live on until the read ends.
        h = std::make_unique<AppHarness>(telemetryOn, AppHarness::SessionKind::Fake,
                                         [&keyring, loaded]() -> QCoro::Task<MatrixCredentialStore::Loaded> {
                                             co_await GateAwaiter{&keyring};
                                             co_return loaded;
                                         });
        // Every screen change from here on is noted, so a passing visit to onboarding would be
        // seen even if the right screen followed.
        QList<Screen> shown;
        connect(&shell(), &AppController::currentScreenChanged, this, [&] { shown.append(shell().currentScreen()); });
        QSignalSpy chosen(&shell(), &AppController::firstScreenChosen);
        shell().attachModelContext(nullptr);
        settle();
        // The store is already attached, yet with the read held back neither a restore nor a
        // connect has been asked for.
        QCOMPARE(shell().currentScreen(), Screen::Starting);
        QVERIFY(!shell().hasChosenFirstScreen());
        QCOMPARE(h->session->calls, QStringList{"setModelContext"});

        keyring.open();
        QTRY_COMPARE(chosen.size(), 1);
        // A single entry: the start screen gives way straight to the chosen one.
        QCOMPARE(shown, QList<Screen>{screen});
        // Having a sign-in decides whether to connect. An unanswered keyring connects as little as
        // an empty one.
        const bool connects = loaded.isFound();
        if (connects)
            QTRY_VERIFY(h->session->calls.contains("connectGateway"));
        settle();
        QCOMPARE(h->session->calls.contains("restoreFromDisk"), connects);
        QCOMPARE(h->session->calls.contains("connectGateway"), connects);
    }

    // "Try again" reads the sign-in once more, letting the keyring ask to be unlocked again; while
    // it does not answer the screen stays, and a connect whose keyring did not answer comes back to it.
    void theLockedKeyringScreenTriesAgain()
    {
        setFirstSetupDone(true);
        // The replies in order: the launch takes the first and the first retry the second, both
        // unanswered. With the list empty, the second retry and later reads find a sign-in.
        QList<MatrixCredentialStore::Loaded> answers{MatrixCredentialStore::Loaded::keyringUnanswered(),
                                                     MatrixCredentialStore::Loaded::keyringUnanswered()};
        h = std::make_unique<AppHarness>(telemetryOn, AppHarness::SessionKind::Fake,
                                         [&answers]() -> QCoro::Task<MatrixCredentialStore::Loaded> {
                                             co_return answers.isEmpty()
                                                 ? MatrixCredentialStore::Loaded::found({"token-1", "@person:example.test",
                                                                                         "DEVICE1", "ws://127.0.0.1:9/gw"})
                                                 : answers.takeFirst();
                                         });
        QTRY_COMPARE(shell().currentScreen(), Screen::KeyringLocked);
        QCOMPARE(shell().keyringMessage(), MatrixCredentialStore::keyringUnanswered);
        shell().attachModelContext(nullptr);
        settle();
        // The store is attached, but without a sign-in that could be read there is nothing to
        // connect with.
        QVERIFY(!h->session->calls.contains("connectGateway"));

        // The retrying flag goes up within the call and comes down when the read ends, so its fall
        // marks the moment to look at the screen.
        shell().retryKeyring();
        QVERIFY(shell().keyringRetrying());
        QTRY_VERIFY(!shell().keyringRetrying());
        QCOMPARE(shell().currentScreen(), Screen::KeyringLocked);

        shell().retryKeyring();
        QTRY_COMPARE(shell().currentScreen(), Screen::Chat);
        QTRY_VERIFY(h->session->calls.contains("connectGateway"));

        // The connect's own read found the keyring locked again (it locked meanwhile).
        setFirstSetupDone(false);
        // Reads the sign-in once more and finds it; with the flag cleared that leads to the
        // connecting screen, from which the failing connect can be played.
        shell().finishOnboarding();
        QTRY_COMPARE(shell().currentScreen(), Screen::AppConnecting);
        report(ConnectionState::connecting());
        // This one failure text is told apart from other connection failures: it leads to the
        // locked-keyring screen, which has its own message, and so leaves no error message behind.
        report(ConnectionState::failed(MatrixCredentialStore::keyringUnanswered));
        QCOMPARE(shell().currentScreen(), Screen::KeyringLocked);
        QVERIFY(!shell().errorMessage());
    }

    void launchLogsTheMessengerLineOnce()
    {
        // Starts capturing before the application is built, since the line is logged during
        // launch.
        LogCapture log;
        makeApp();
        QCOMPARE(log.messages().count(intercomLine), 1);
    }

    void devConfig_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("started");
        // A key without a host is enough to start analytics.
        QTest::newRow("object with a key") << QByteArray(R"({"analyticsApiKey": "K"})") << true;
        // Well-formed JSON with a usable key inside, but the top level has to be an object.
        QTest::newRow("array") << QByteArray(R"([{"analyticsApiKey": "K"}])") << false;
        // The closing brace is missing, so nothing in it is used, not even the key that can be
        // read by eye.
        QTest::newRow("invalid JSON") << QByteArray("{\"analyticsApiKey\": \"K\"") << false;
        QTest::newRow("missing") << QByteArray() << false;
    }
    void devConfig()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, started);
        // Empty content stands for no file at all: the path then names a file that was not
        // written.
        const QString path = content.isEmpty() ? files.filePath(QStringLiteral("absent.json"))
                                               : writeFile(QStringLiteral("config.json"), content);
        h = std::make_unique<AppHarness>(path);
        QCOMPARE(h->telemetry.analyticsStarted(), started);
        // A config exists in each case, so a file that cannot be used leaves analytics off without
        // leaving telemetry unconfigured.
        QVERIFY(h->telemetry.config().has_value());
    }

    void pushHandlersActOnTheSession()
    {
        makeApp();
        PushNotificationManager &push = PushNotificationManager::shared();
        // The handlers come from the process-wide push manager; that they reach this harness shows
        // that building the application installed them.
        push.openRoomHandler()(QStringLiteral("!room"));
        // The wake handler is a task, and its true result says that the wake was handled.
        QVERIFY(QCoro::waitFor(push.backgroundWakeHandler()()));
        QCOMPARE(h->shell->calls, (QStringList{"openRoomFromPush !room", "handleBackgroundWake"}));
    }

    // --- Routing ---

    void connectedRoutes_data()
    {
        QTest::addColumn<bool>("firstSetupDone");
        QTest::addColumn<bool>("afterCode");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<Screen>("screen");
        // Unfinished setup outranks a submitted code: with the flag unset and the plug-in still
        // awaited, both rows go to setup. Once setup is done, by flag or by a ready workspace, the
        // code decides between the celebration and the chat.
        QTest::newRow("waiting, flag unset") << false << false << Phase::WaitingForPlugin << Screen::Setup;
        QTest::newRow("waiting, flag unset, code") << false << true << Phase::WaitingForPlugin << Screen::Setup;
        QTest::newRow("waiting, flag set") << true << false << Phase::WaitingForPlugin << Screen::Chat;
        QTest::newRow("waiting, flag set, code") << true << true << Phase::WaitingForPlugin << Screen::ConnectedCelebration;
        QTest::newRow("ready, flag unset") << false << false << Phase::Ready << Screen::Chat;
        QTest::newRow("ready, code") << false << true << Phase::Ready << Screen::ConnectedCelebration;
    }
    void connectedRoutes()
    {
        QFETCH(bool, firstSetupDone);
        QFETCH(bool, afterCode);
        QFETCH(Phase, phase);
        QFETCH(Screen, screen);
        setFirstSetupDone(firstSetupDone);
        makeApp();
        if (afterCode) {
            // This path reports connecting and connected itself; the other sets the phase and goes
            // straight to connected.
            connectAfterCode(phase);
        } else {
            h->shell->setPhase(phase);
            report(ConnectionState::connected());
        }
        QCOMPARE(shell().currentScreen(), screen);
        QVERIFY(!shell().errorMessage());
    }

    void setupReadyCelebratesThenChatAfterThreeSeconds()
    {
        makeApp();
        connectAfterCode(Phase::WaitingForPlugin);
        QCOMPARE(shell().currentScreen(), Screen::Setup);
        // Progress short of ready leaves the setup screen where it is.
        setPhase(Phase::JoiningWorkspace);
        QCOMPARE(shell().currentScreen(), Screen::Setup);
        setPhase(Phase::Ready);
        QCOMPARE(shell().currentScreen(), Screen::ConnectedCelebration);
        // Showing the celebration uses it up, so a later connect does not bring it back.
        QVERIFY(!shell().shouldCelebrateFirstConnection());
        QCOMPARE(h->celebrationWaits, 1);
        // Opening the gate stands for the end of the wait, so the test does not sit through the
        // real delay.
        h->celebrationGate.open();
        QTRY_COMPARE(shell().currentScreen(), Screen::Chat);
    }

    void celebrationInterrupted_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<Screen>("screen");
        // A new connection or phase routes afresh, and with the celebration used up that means the
        // chat. Losing the connection does not cut the celebration short.
        QTest::newRow("connected again") << "reconnected" << Screen::Chat;
        QTest::newRow("setup phase change") << "phase" << Screen::Chat;
        QTest::newRow("disconnected") << "disconnected" << Screen::ConnectedCelebration;
        QTest::newRow("failed") << "failed" << Screen::ConnectedCelebration;
    }
    void celebrationInterrupted()
    {
        QFETCH(QString, change);
        QFETCH(Screen, screen);
        makeApp();
        showCelebration();
        if (change == QLatin1String("reconnected")) {
            // Reconnecting alone changes nothing; the connected state after it does the routing.
            report(ConnectionState::reconnecting());
            QCOMPARE(shell().currentScreen(), Screen::ConnectedCelebration);
            report(ConnectionState::connected());
        } else if (change == QLatin1String("phase")) {
            setPhase(Phase::JoiningWorkspace);
        } else if (change == QLatin1String("disconnected")) {
            report(ConnectionState::disconnected());
        } else {
            report(ConnectionState::failed(QStringLiteral("Network error: gone")));
        }
        QCOMPARE(shell().currentScreen(), screen);

        // The late timer moves only a celebration that is still showing.
        QSignalSpy moves(&shell(), &AppController::currentScreenChanged);
        // The wait was begun before the interruption and still ends. If the chat is already up it
        // must cause no move; if the celebration still shows it has to lead on to the chat.
        h->celebrationGate.open();
        if (screen == Screen::Chat) {
            settle();
            QCOMPARE(moves.count(), 0);
        } else {
            QTRY_COMPARE(shell().currentScreen(), Screen::Chat);
        }
        // Still one wait: none of the changes started a second celebration.
        QCOMPARE(h->celebrationWaits, 1);
    }

    void failedPairingReturnsToConnectOnlyOnboarding()
    {
        makeApp();
        // The blanks around the code are dropped before it is sent, so the journal holds "123456".
        shell().submitPairingCode(QStringLiteral(" 123456\n"));
        QCOMPARE(*h->journal, QStringList{QStringLiteral("pairing start 123456")});
        QVERIFY(shell().shouldCelebrateFirstConnection());
        report(ConnectionState::connecting());
        QCOMPARE(shell().currentScreen(), Screen::PairingConnecting);
        report(ConnectionState::failed(QStringLiteral("Invalid pairing code.")));
        // A failure on the pairing screen goes back to the connect step and, unlike an abandoned
        // pairing, brings the reason along.
        expectConnectOnlyOnboarding();
        QCOMPARE(shell().errorMessageText(), QStringLiteral("Invalid pairing code."));
        QVERIFY(!shell().shouldCelebrateFirstConnection());

        // The next connect does not celebrate: no code was submitted since.
        setFirstSetupDone(true);
        // With the flag set this goes to the chat; a celebration still due would have shown here
        // instead.
        report(ConnectionState::connected());
        QCOMPARE(shell().currentScreen(), Screen::Chat);
        QVERIFY(!shell().errorMessage());
    }

    void leavingStates_data()
    {
        QTest::addColumn<bool>("startOnChat");
        QTest::addColumn<ConnectionState>("state");
        QTest::addColumn<Screen>("screen");
        // A failure does not take the user out of the chat, whereas a disconnect does. On the
        // pairing screen the disconnect is ignored, so an attempt is not ended by it.
        QTest::newRow("failed on chat") << true << ConnectionState::failed("Invalid pairing code.") << Screen::Chat;
        QTest::newRow("disconnected on chat") << true << ConnectionState::disconnected() << Screen::Onboarding;
        QTest::newRow("disconnected on pairing") << false << ConnectionState::disconnected() << Screen::PairingConnecting;
        QTest::newRow("reconnecting on chat") << true << ConnectionState::reconnecting() << Screen::Chat;
    }
    void leavingStates()
    {
        QFETCH(bool, startOnChat);
        QFETCH(ConnectionState, state);
        QFETCH(Screen, screen);
        // The chat is reached by a launch with a stored sign-in and finished setup, so both are
        // written before the application is built.
        if (startOnChat) {
            storeCredentials();
            setFirstSetupDone(true);
        }
        makeApp();
        if (startOnChat) {
            QCOMPARE(shell().currentScreen(), Screen::Chat);
            report(ConnectionState::connected());
        } else {
            shell().submitPairingCode(QStringLiteral("123456"));
            // Puts the attempt under way, so that the disconnect arrives in the middle of it.
            report(ConnectionState::connecting());
        }
        report(state);
        QCOMPARE(shell().currentScreen(), screen);
        if (screen == Screen::Onboarding) {
            expectConnectOnlyOnboarding();
            // Being signed out is no error of the pairing, so the onboarding opens without a
            // message.
            QVERIFY(!shell().errorMessage());
        }
    }

    void setupRetryKeepsTheScreen()
    {
        makeApp();
        h->shell->setPhase(Phase::WaitingForPlugin);
        report(ConnectionState::connected());
        QCOMPARE(shell().currentScreen(), Screen::Setup);
        shell().retrySetup();
        // Retrying starts the stall watchdog again and does no more; the screen moves when the
        // phase does.
        QCOMPARE(h->shell->calls, QStringList{QStringLiteral("rearmSetupStallWatchdog")});
        QCOMPARE(shell().currentScreen(), Screen::Setup);
    }

    void pairingSubmission()
    {
        LogCapture log;
        makeApp();
        // Nothing is left after trimming, so the input is refused before any pairing starts: the
        // screen stays and the journal is empty.
        shell().submitPairingCode(QStringLiteral("  \n"));
        QCOMPARE(shell().errorMessageText(), QStringLiteral("Enter a pairing code"));
        QCOMPARE(shell().currentScreen(), Screen::Onboarding);
        QVERIFY(h->journal->isEmpty());

        // A pairing link is accepted in place of a bare code; its query gives "654321". The new
        // submission also clears the error left by the one before.
        shell().submitPairingCode(QStringLiteral("kestrel9://pair?code=654321"));
        QVERIFY(!shell().errorMessage());
        QCOMPARE(shell().currentScreen(), Screen::PairingConnecting);
        QCOMPARE(h->analytics->named(QStringLiteral("pairing_code_submitted")).size(), 1);
        QCOMPARE(h->analytics->named(QStringLiteral("pairing_started")).size(), 1);

        // A second code while the first is being redeemed is dropped, so there is one entry in the
        // journal and one pairing event.
        shell().submitPairingCode(QStringLiteral("111111"));
        QVERIFY(log.contains(QStringLiteral("🔗 Ignoring duplicate pairing while already connecting")));
        QCOMPARE(*h->journal, QStringList{QStringLiteral("pairing start 654321")});
        QCOMPARE(h->analytics->named(QStringLiteral("pairing_started")).size(), 1);
    }

    void finishOnboarding_data()
    {
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<bool>("firstSetupDone");
        QTest::addColumn<Screen>("screen");
        // The flag alone does not help: without a sign-in the user still has to enter a code.
        QTest::newRow("nothing stored") << false << true << Screen::EnterPairingCode;
        QTest::newRow("credentials only") << true << false << Screen::AppConnecting;
        QTest::newRow("credentials and flag") << true << true << Screen::Chat;
    }
    void finishOnboarding()
    {
        QFETCH(bool, credentials);
        QFETCH(bool, firstSetupDone);
        QFETCH(Screen, screen);
        makeApp();
        // Read at the moment of the call, not at launch.
        if (credentials)
            storeCredentials();
        // The application was launched with nothing stored and the flag unset, so using either
        // value means reading it again now.
        setFirstSetupDone(firstSetupDone);
        shell().finishOnboarding();
        // The sign-in is read by a task, so the screen changes some time after the call.
        QTRY_COMPARE(shell().currentScreen(), screen);
    }

    // --- Gate ---

    void forcedUpgradeGatesEveryScreen()
    {
        makeApp();
        QVERIFY(!shell().showsUpgradeGate());
        QSignalSpy gateChanges(&shell(), &AppController::upgradeGateChanged);
        // The gateway demands at least 2.0 and recommends nothing, so the gate has a minimum
        // version, no recommended one, and a message.
        h->versionPolicy.applyGatewayVersionGate(QStringLiteral("2.0"), std::nullopt);
        QCOMPARE(gateChanges.count(), 1);
        const auto policyGate = shell().upgradeGate();
        QVERIFY(policyGate);
        QCOMPARE(policyGate->minVersion.value_or(QString()), QStringLiteral("2.0"));
        QVERIFY(!policyGate->recommended);
        QVERIFY(policyGate->message.has_value());
        // The policy knows only that the version is too old; the install action belongs to the
        // updater's gate.
        QVERIFY(!policyGate->showMacInstallAction);

        // Routing goes on behind it.
        h->shell->setPhase(Phase::WaitingForPlugin);
        report(ConnectionState::connected());
        QCOMPARE(shell().currentScreen(), Screen::Setup);
        // Both moves happen under the gate, so when it lifts the screen beneath is the current
        // one.
        report(ConnectionState::failed(QStringLiteral("Server error (HTTP 500).")));
        QCOMPARE(shell().currentScreen(), Screen::Onboarding);
        QVERIFY(shell().showsUpgradeGate());

        // The updater's forced update stands ahead of the policy, with its install action.
        h->updater.setStateForTesting(MacUpdater::State::forced(QStringLiteral("3.1")));
        // Here just the recommended version and the install action are filled in. The policy's
        // minimum of 2.0 still applies but is not mixed into this gate.
        QVERIFY(shell().upgradeGate() == (AppController::UpgradeGate{std::nullopt, QStringLiteral("3.1"), std::nullopt, true}));
        QCOMPARE(shell().upgradeRecommendedVersion(), QStringLiteral("3.1"));
        QVERIFY(shell().upgradeShowsInstallAction());
    }

    // The session menu's commands act on the chat screen, and not while the forced-upgrade gate
    // covers it: New Session asks nothing, Rename Session… opens no rename field, the cycling keys
    // go on to whatever has the focus.
    void theSessionCommandsDoNothingBehindTheGate()
    {
        makeApp();
        // Two sessions, so that cycling would have somewhere to go if the gate did not stop it.
        h->session->setRoomSummaries({RoomSummary{QStringLiteral("!a:t"), QStringLiteral("Alpha"), 0, false, false},
                                      RoomSummary{QStringLiteral("!b:t"), QStringLiteral("Beta"), 0, false, false}});
        h->session->setActiveRoom(QStringLiteral("!a:t"));
        h->shell->setPhase(Phase::Ready);
        report(ConnectionState::connected());
        QCOMPARE(shell().currentScreen(), Screen::Chat);
        SessionsShell &commands = h->app->sessionsShell();
        SessionsSidebarController sidebar;
        sidebar.setShell(&commands);
        // Shows first that the command works without the gate; otherwise the silence further down
        // would prove nothing.
        commands.renameActiveSession();
        QVERIFY(sidebar.renaming());
        QCOMPARE(sidebar.renameTargetId(), QStringLiteral("!a:t"));
        QCOMPARE(sidebar.renameText(), QStringLiteral("Alpha"));
        // Closes the field again, so that a rename seen later could come just from the command
        // behind the gate.
        sidebar.cancelRename();

        h->versionPolicy.applyGatewayVersionGate(QStringLiteral("2.0"), std::nullopt);
        QVERIFY(shell().showsUpgradeGate());
        QCOMPARE(shell().currentScreen(), Screen::Chat);
        // From here on an entry can come only from the commands given behind the gate.
        h->journal->clear();
        commands.newSession();
        commands.renameActiveSession();
        QVERIFY(!commands.cycleSession(true));
        QVERIFY(!sidebar.renaming());
        QVERIFY(h->journal->isEmpty());
    }

    // --- A restart ---

    // A restart restores the sessions listed before, with the workspace ready: none of them counts
    // as created.
    void aRestartRecordsNoSessionCreated()
    {
        storeCredentials();
        setFirstSetupDone(true);
        const QString user = QStringLiteral("@person:example.test");
        // A store in memory stands for the one left by the earlier run, and the product's session
        // restores from it.
        const std::shared_ptr<ModelContainer> container =
            ModelContainer::create(StoreSchema::current(), ModelConfiguration::inMemory());
        const std::shared_ptr<ModelContext> context = container->mainContext();
        StoredRoomSnapshot snapshot;
        // Five rooms, one of which is marked as the control room below and is not listed as a
        // session.
        snapshot.roomOrder = {"!control:t", "!s1:t", "!s2:t", "!s3:t", "!s4:t"};
        for (const QString &room : std::as_const(snapshot.roomOrder)) {
            snapshot.roomMembers.insert(room, {user, QStringLiteral("@plugin:t")});
            snapshot.encryptedRooms.insert(room);
        }
        snapshot.roomKinds = {{QStringLiteral("!control:t"), QStringLiteral("control")}};
        RoomSnapshotStore snapshots;
        snapshots.setModelContext(context);
        // The snapshot is kept per user, so it is saved under the id of the signed-in person.
        snapshots.saveRoomSnapshot(snapshot, user);
        makeApp(AppHarness::SessionKind::Product);
        QCOMPARE(shell().currentScreen(), Screen::Chat);
        // The chat screen is up before the store is handed over, as at a launch.
        MainWindowController window;
        window.setShell(&h->app->sessionsShell());
        window.appear();
        // Clears what the launch recorded, so that the restore alone is judged.
        h->analytics->events.clear();

        shell().attachModelContext(context);

        // The restore reads the store's key from the keyring, off the main thread.
        const SessionApi &session = h->app->chatViewModel().matrixSession();
        // Five stored rooms less the control room make four sessions.
        QTRY_COMPARE(session.rooms().size(), 4);
        settle();
        QVERIFY(session.isWorkspaceReady());
        // The window is already watching for new sessions. Without this check, a count of zero
        // could simply mean that it was not watching.
        QVERIFY(window.armedForNewSessions());
        QCOMPARE(h->analytics->named(QStringLiteral("session_created")).size(), 0);
        setFirstSetupDone(false);
        MatrixCredentialStore::deleteCredentials();
    }

    // --- Abandoning a pairing ---

    void abandonPairing()
    {
        makeApp();
        QVERIFY(h->telemetry.analyticsStarted());
        shell().submitPairingCode(QStringLiteral("123456"));
        report(ConnectionState::connecting());
        // Drops the events of the submission, so that what is left belongs to the abandoning.
        h->analytics->events.clear();
        shell().abandonPairing();
        // At once: disconnected, "user_id" gone, back at the onboarding's connect step.
        QCOMPARE(h->app->chatViewModel().connectionState(), ConnectionState::disconnected());
        // The identity is removed from analytics within the call, without waiting for the sign-out
        // task.
        QCOMPARE(h->analytics->unregistered, QStringList{QStringLiteral("user_id")});
        expectConnectOnlyOnboarding();
        QVERIFY(!shell().errorMessage());
        QVERIFY(!shell().shouldCelebrateFirstConnection());
        // The pairing stops before the sign-out task begins.
        QTRY_VERIFY(h->session->calls.contains(QStringLiteral("signOut")));
        // Pairing and session write to the same journal, so it shows the order across both:
        // cancelling comes before the sign-out.
        QCOMPARE(*h->journal, (QStringList{"pairing start 123456", "pairing cancel", "signOut"}));
        // The shell records no event of its own (the onboarding records its step).
        for (const RecordingAnalytics::Event &event : std::as_const(h->analytics->events))
            QCOMPARE(event.name, QStringLiteral("onboarding_step_viewed"));
        // Lets the sign-out finish, to see that its own state changes do not move the screen
        // again.
        settle();
        QCOMPARE(shell().currentScreen(), Screen::Onboarding);
    }

    void abandonPairingSignsOutForReal()
    {
        // A stored sign-in without the flag launches into the connecting screen, from which the
        // user can also walk away.
        storeCredentials();
        makeApp(AppHarness::SessionKind::Product);
        QCOMPARE(shell().currentScreen(), Screen::AppConnecting);
        shell().abandonPairing();
        expectConnectOnlyOnboarding();
        // Signing out runs as a task, so the file disappears some time after the call returns.
        QTRY_VERIFY(!QFile::exists(MatrixCredentialStore::credentialsFilePath()));
        // Reads through the store as well, since the missing file alone does not show that the
        // sign-in is gone.
        QVERIFY(!awaitTask(MatrixCredentialStore::loadCredentials()).isFound());
    }

    void abandonedPairingSavesAndConnectsNothing_data()
    {
        QTest::addColumn<bool>("redeemed");
        QTest::newRow("credentials arrive later") << true;
        QTest::newRow("refusal arrives later") << false;
    }
    void abandonedPairingSavesAndConnectsNothing()
    {
        QFETCH(bool, redeemed);
        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        // Points the product's pairing at the local registrar. It is set before the application is
        // built, so that the first request already goes there.
        qputenv(MatrixEnvironment::registrarOverrideVariable, registrar.baseUrl().toString().toUtf8());
        // Late credentials must not sign the user in, and a late refusal must not be shown or
        // counted as a failure, so the one test runs with both.
        const FakeHttpResponse answer =
            redeemed ? FakeRegistrar::credentials(QStringLiteral("ws://127.0.0.1:9/gateway"), QStringLiteral("@p:example.test"),
                                                  QStringLiteral("DEV"), QStringLiteral("token"))
                     : FakeRegistrar::matrixError(400, QStringLiteral("M_NOT_FOUND"), QStringLiteral("no such code"));
        // The answer waits long enough for the user to walk away first.
        registrar.scriptRedeem("123456", {answer.delayedBy(1500)});

        LogCapture log;
        makeApp(AppHarness::SessionKind::Product);
        shell().submitPairingCode(QStringLiteral("123456"));
        // Waits until the registrar has the request, so that the pairing is abandoned while its
        // answer is outstanding and not before it was sent.
        QTRY_COMPARE(registrar.redeemRequests("123456").size(), 1);
        shell().abandonPairing();
        // The answer came back and was dropped.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("⚙️ Matrix pairing cancelled")), 10000);
        settle();
        // The answer may have carried valid credentials, yet none were written.
        QVERIFY(!QFile::exists(MatrixCredentialStore::credentialsFilePath()));
        QCOMPARE(h->app->chatViewModel().connectionState(), ConnectionState::disconnected());
        // An abandoned pairing counts neither as failed nor as completed.
        QVERIFY(h->analytics->named(QStringLiteral("pairing_failed")).isEmpty());
        QVERIFY(h->analytics->named(QStringLiteral("pairing_completed")).isEmpty());
        // No connect was begun: an attempt would have logged a line with this start.
        QVERIFY(log.startingWith(QStringLiteral("🪜 connecting")).isEmpty());
        expectConnectOnlyOnboarding();
        // The variable belongs to the process, and later tests must not be sent to a registrar
        // that has gone.
        qunsetenv(MatrixEnvironment::registrarOverrideVariable);
    }
};

QTEST_MAIN(TestAppController)
#include "tst_appcontroller.moc"
