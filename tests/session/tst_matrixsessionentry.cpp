/*
 * Calls the operations a host application uses on a session and checks what each one leaves
 * behind: on disk, in the secret store, in the settings, at the fakes and in the log. Cases that
 * replace or remove a device first plant values that must disappear, and beside them values that
 * must stay, and then run the operation. Others keep the returned task, destroy the session and
 * await the task afterwards, to show that it ends without the session. Long or very short
 * intervals handed to newSession() decide which event can end a wait.
 */
#include "SessionTestFixture.h"

#include "session/ControlChannel.h"
#include "session/Outbox.h"
#include "session/SetupProgress.h"

#include "store/ChatMessage.h"
#include "store/FetchDescriptor.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "store/StoreSchema.h"
#include "store/MatrixRoomSnapshot.h"
#include "core/AppPaths.h"
#include "platform/SecretStore.h"

#include "TestHome.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QUuid>

using namespace std::chrono_literals;

namespace {

// The identity the registrar hands out. It differs from the fixture's own user, so a pairing
// always counts as a change of identity here.
const QString pairedUser = QStringLiteral("@bob:fake.test");
const QString pairedDevice = QStringLiteral("BOBDEVICE");
const QString pairedToken = QStringLiteral("syt_paired_7c1d");

// Keeps the commands it is asked to send instead of sending them.
class CommandRecordingChannel : public ControlChannel
{
public:
    using ControlChannel::ControlChannel;
    QList<QJsonObject> commands;

    // Replaces only the last step: requestNewSession() still runs its own checks and its title
    // handling before it gets here.
    void sendCommand(const QJsonObject &command) override { commands.append(command); }
};

// Asks the store again on each call, so a deleted snapshot shows up as a shorter list.
QList<std::shared_ptr<MatrixRoomSnapshot>> snapshotsOf(ModelContext &context, const QString &user)
{
    return context.fetch<MatrixRoomSnapshot>(FetchDescriptor().whereEqual("userId", user));
}

} // namespace

// The entry operations: offline restore, pairing, room selection, new-session requests, the setup
// retry, background wakes and sign-out, with the real engine against the fake servers.
class TestMatrixSessionEntry : public QObject
{
    Q_OBJECT

    TestHome home;
    SessionFixture f;

    // Scripts one answer for the code: credentials that point back at the fake gateway, so that
    // the connect after the redemption lands there as well. The gateway must be running, and the
    // call must come before the code is redeemed.
    void scriptPairing(const QByteArray &code)
    {
        f.registrar->scriptRedeem(code, {FakeRegistrar::credentials(f.gateway->url().toString(), pairedUser, pairedDevice,
                                                                     pairedToken)});
    }

private slots:
    void init() { QVERIFY(f.setUp()); }
    void cleanup() { f.tearDown(); }

    void offlineRestoreShowsTheUserBeforeAnySocket()
    {
        // Nothing is stored yet, so there is nothing to restore. This early false must not keep
        // the restore below from working.
        QVERIFY(!awaitTask(f.session->restoreFromDisk()));
        f.storeCredentials(f.credentials());

        QVERIFY(awaitTask(f.session->restoreFromDisk()));
        QVERIFY(f.log->contains("📴 offline restore: user=" + f.user + " rooms=0 (chat shown before socket)"));
        QCOMPARE(f.session->userId(), std::optional(f.user));
        QCOMPARE(f.session->connection().creds(), std::optional(f.credentials()));
        QCOMPARE(f.session->connection().mediaBaseURL(), std::optional(f.gateway->httpBaseUrl().toString()));
        // Client and engine exist already, yet no connection was opened: the restore prepares the
        // client and leaves the socket to the connect.
        QVERIFY(f.session->connection().gateway() && f.session->cryptoStore().crypto());
        QCOMPARE(f.gateway->connectionCount(), 0);

        // Once restored, the stored credentials are not read again.
        awaitTask(MatrixCredentialStore::deleteCredentials());
        f.log->clear();
        // The file is gone, so true can only come from what the session already holds; the missing
        // 📴 line shows that nothing was restored a second time.
        QVERIFY(awaitTask(f.session->restoreFromDisk()));
        QVERIFY(f.log->startingWith("📴").isEmpty());

        // A gateway client without a user: nothing to show.
        auto other = f.newSession();
        // A client alone does not count as restored: the shortcut for a second restore needs the
        // user too, and the stored credentials have been deleted by now.
        other->connection().setGateway(other->makeGatewayClient(f.credentials(), f.gateway->url()));
        QVERIFY(!awaitTask(other->restoreFromDisk()));
    }

    void offlineRestoreIsSkippedWhenTheEngineCannotOpen()
    {
        f.storeCredentials(f.credentials());
        // A file where the store's folder belongs: the engine cannot open a store there.
        const QString storePath = SessionFixture::cryptoStorePath();
        // removeRecursively() also returns true when the folder does not exist, so this holds
        // whether or not a store was created before.
        QVERIFY(QDir(storePath).removeRecursively());
        QFile blocker(storePath);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QVERIFY(!awaitTask(f.session->restoreFromDisk()));
        const QStringList skipped = f.log->startingWith("⚙️ offline restore skipped (crypto open failed): ");
        QCOMPARE(skipped.size(), 1);
        // The engine's own wording is not pinned, only that the error is rendered as
        // unexpected(...). The whole line is printed if that fails.
        QVERIFY2(skipped.first().contains("unexpected("), qPrintable(skipped.first()));
        QVERIFY(f.reportSites().contains("MatrixSession.restoreFromDisk"));
        // A restore that fails midway has to leave nothing behind. If the user and the client
        // stayed set, the next restore would take the session for restored and never open the
        // engine.
        QVERIFY(!f.session->userId() && !f.session->connection().creds() && !f.session->connection().gateway() && !f.session->cryptoStore().crypto());
        QVERIFY(f.log->startingWith("📴").isEmpty());
        // Removes the blocking file, so that a store folder can be created at this path again.
        QVERIFY(QFile::remove(storePath));
    }

    // Pairs a second user while the first is connected, and checks both halves: what was alice's
    // is gone, and bob's connect takes nothing over from earlier values.
    void pairingReplacesTheSignedInDevice()
    {
        // Signed in and connected as alice, with a store, positions and rooms of hers.
        f.storeCredentials(f.credentials());
        QVERIFY(f.connectStored());
        f.session->roomDirectory().setRoomOrder({"!alice:t"});
        // Planted under bob's keys, not alice's: positions left from an earlier time of the same
        // user. A new device must not resume from them, which the two contains() checks on the
        // last sync_start rely on.
        UserDefaults::standard().setValue(SyncPipeline::syncPosKey(pairedUser), "P-stale");
        UserDefaults::standard().setValue(SyncPipeline::toDevicePosKey(pairedUser), "T-stale");
        // A file inside the store folder tells a removed folder from one that was merely opened
        // again.
        QFile marker(SessionFixture::cryptoStorePath() + "/left-by-alice");
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        const quint64 generation = f.session->syncPipeline().syncGeneration();

        scriptPairing("123456");
        // Done only now, because alice's connect above needed the gateway to confirm her.
        f.keys->attach(*f.gateway, pairedUser, pairedDevice);
        awaitTask(f.session->redeemPairingCode("123456"));

        QCOMPARE(f.session->connectionState(), ConnectionState::connected());
        QCOMPARE(f.session->userId(), std::optional(pairedUser));
        const MatrixCredentialStore::Stored expected{pairedToken, pairedUser, pairedDevice, f.gateway->url().toString()};
        // The fields compare in the order token, user, device and gateway address, and the address
        // is the one the registrar handed out.
        QCOMPARE(awaitTask(MatrixCredentialStore::loadCredentials()).value(), std::optional(expected));
        QCOMPARE(f.registrar->redeemRequests("123456").size(), 1);
        const QJsonObject redeemBody = QJsonDocument::fromJson(f.registrar->redeemRequests("123456").first().body).object();
        QCOMPARE(redeemBody.value("device_name").toString(), "kestrel9 Mac");

        // Alice's socket was closed in order; bob starts from nothing on a new one.
        QVERIFY(f.gateway->waitForEnded(0));
        // 1000 is the WebSocket code for a normal closure, so alice's connection was closed
        // deliberately and did not just break off.
        QCOMPARE(f.gateway->connection(0).closeCode, std::optional(1000));
        QCOMPARE(f.gateway->connectionCount(), 2);
        // Asks for one sync_start on the connection with index 1, so alice's own sync_start on
        // index 0 cannot satisfy it.
        QVERIFY(f.gateway->waitForFrames("sync_start", 1, 1));
        QVERIFY(!QFile::exists(marker.fileName()));
        QCOMPARE(CryptoStoreKey::storedAccount(), std::optional<QString>(pairedUser + "|" + pairedDevice));
        QCOMPARE(f.keys->deviceIds(pairedUser), QStringList{pairedDevice});
        QVERIFY(!f.gateway->frames("sync_start").last().contains("pos"));
        QVERIFY(!f.gateway->frames("sync_start").last().contains("to_device_pos"));
        QVERIFY(f.session->roomDirectory().roomOrder().isEmpty());
        // A lower bound: from generation 3, say, the pairing has to reach at least 5. Further
        // steps are allowed.
        QVERIFY(f.session->syncPipeline().syncGeneration() >= generation + 2);
        QVERIFY(f.log->contains("🔄 identity changed " + f.user + " → " + pairedUser + "; clearing stale session state"));
        QVERIFY(f.log->startingWith("⚠️ crypto engine still in use").isEmpty());

        const auto completed = f.analytics->named("pairing_completed");
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().properties.value("flow"), QVariant("matrix_join"));
        QVERIFY(f.analytics->named("pairing_failed").isEmpty());
    }

    // The two rows fail on either side of the moment the credentials are saved. A refused code
    // yields none; a refused client version comes up only at the login, after they were stored.
    void failedPairings_data()
    {
        QTest::addColumn<FakeHttpResponse>("registrarAnswer");
        QTest::addColumn<std::optional<QJsonObject>>("authAnswer"); // none: the gateway accepts
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<bool>("credentialsSaved");

        QTest::newRow("code refused") << FakeRegistrar::matrixError(400, "M_NOT_FOUND", "") << std::optional<QJsonObject>()
                                      << "Invalid pairing code." << "❌ Matrix pairing failed: pairing(\"Invalid pairing code.\")"
                                      << false;
        QTest::newRow("client version refused")
            << FakeRegistrar::credentials("", pairedUser, pairedDevice, pairedToken)
            << std::optional(QJsonObject{{"t", "auth_error"}, {"reason", "unsupported_client_version"},
                                         {"min_client_version", "2.0.0"}, {"max_client_version", "3.0.0"}})
            << "This version of kestrel9 is no longer supported by the gateway. Please update to continue."
            << "❌ Matrix pairing failed: unsupportedClientVersion(minClientVersion: \"2.0.0\", maxClientVersion: \"3.0.0\")"
            << true;
    }

    void failedPairings()
    {
        QFETCH(FakeHttpResponse, registrarAnswer);
        QFETCH(std::optional<QJsonObject>, authAnswer);
        QFETCH(QString, message);
        QFETCH(QString, logLine);
        QFETCH(bool, credentialsSaved);

        // The data rows are built before init() runs and cannot know the address of this run's
        // gateway, so an accepting answer is made again here with the real one. The refusal with
        // status 400 stays as it is.
        if (registrarAnswer.status == 200) {
            registrarAnswer = FakeRegistrar::credentials(f.gateway->url().toString(), pairedUser, pairedDevice, pairedToken);
        }
        f.registrar->scriptRedeem("654321", {registrarAnswer});
        if (authAnswer)
            f.gateway->answerAuthWith(*authAnswer);
        // An earlier device whose key must survive a redemption that never saved anything.
        f.storeCredentials(f.credentials());
        // Opens the store of the earlier device and with it creates its key, so that there is
        // something the pairing could wrongly remove.
        QVERIFY(awaitTask(f.session->restoreFromDisk()));

        awaitTask(f.session->redeemPairingCode("654321"));

        QCOMPARE(f.session->connectionState(), ConnectionState::failed(message));
        QVERIFY(f.log->contains(logLine));
        const auto failed = f.analytics->named("pairing_failed");
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().properties.value("flow"), QVariant("matrix_join"));
        QCOMPARE(failed.first().properties.value("reason"), QVariant(message));
        QVERIFY(f.analytics->named("pairing_completed").isEmpty());
        // Saved credentials stay even though the connect failed afterwards; in the other row those
        // of the earlier user are still in place.
        QCOMPARE(awaitTask(MatrixCredentialStore::loadCredentials()).credentials.userId, credentialsSaved ? pairedUser : f.user);
        // The opposite of the flag. A refused code leaves the earlier key alone; once new
        // credentials are saved, the old key has been removed, and the refused login leaves no new
        // one.
        QCOMPARE(CryptoStoreKey::storedAccount().has_value(), !credentialsSaved);
        // Only the row with a scripted login answer reaches the version gate, so the same column
        // tells whether this line is due.
        QCOMPARE(f.log->contains("⬆️ gateway version gate min=2.0.0 max=3.0.0"), authAnswer.has_value());
    }

    // Covers two refusals that leave different marks: before the workspace is ready nothing is
    // noted as pending, while a command dropped for want of a control room still is.
    void aNewSessionNeedsTheWorkspace()
    {
        f.storeCredentials(f.credentials());
        QVERIFY(f.connectStored());
        // The frames of the connect itself; the comparison at the end shows that neither request
        // added one.
        const qsizetype framesBefore = f.gateway->connection().frames.size();

        f.session->requestNewSession(QString("Plans"));
        QVERIFY(f.log->contains("🆕 requestNewSession ignored — workspace not keyed yet"));
        QCOMPARE(f.session->lastCommandError(), std::optional<QString>("Still setting up the secure channel — one moment."));
        QVERIFY(!f.session->control().pendingUserSessionCreate());

        // Ready, but no control room yet: the command is dropped, and still counts as asked for.
        f.session->setIsWorkspaceReady(true);
        f.session->requestNewSession(std::nullopt);
        QVERIFY(f.log->contains("⚙️ control command dropped — no control room / crypto yet"));
        QCOMPARE(f.session->lastCommandError(),
                 std::optional<QString>("Can't reach your plugin yet. Make sure it's running and synced, then try again."));
        QVERIFY(f.session->control().pendingUserSessionCreate());

        // Gives queued work a turn first, so that a frame sent with a delay would be counted too.
        QCoreApplication::processEvents();
        QCOMPARE(f.gateway->connection().frames.size(), framesBefore);
    }

    // The column "sent" without a value means that the command carries no title at all.
    void newSessionTitles_data()
    {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<std::optional<QString>>("sent");
        // Characters as a person sees them: a flag is one, though it is four UTF-16 units.
        const QString flag = QString::fromUtf8("🇫🇷");
        QTest::newRow("none") << std::optional<QString>() << std::optional<QString>();
        // An empty title is treated like none, whereas the blanks in the next row are neither
        // trimmed nor taken as empty.
        QTest::newRow("empty") << std::optional<QString>("") << std::optional<QString>();
        QTest::newRow("blanks are kept") << std::optional<QString>("  Plans ") << std::optional<QString>("  Plans ");
        // 254 letters, one flag and 45 letters make 300 characters but 303 UTF-16 units. The cut
        // after 255 characters keeps the flag whole and gives 258 units; a cut after 255 units
        // would split the flag.
        QTest::newRow("300 characters") << std::optional(QString(254, 'a') + flag + QString(45, 'b'))
                                        << std::optional(QString(254, 'a') + flag);
    }

    void newSessionTitles()
    {
        QFETCH(std::optional<QString>, title);
        QFETCH(std::optional<QString>, sent);
        // Without this the request would stop at the check for the workspace, and no command would
        // be recorded.
        f.session->setIsWorkspaceReady(true);
        const auto recording = f.newChannel<CommandRecordingChannel>();
        CommandRecordingChannel &channel = *recording;

        channel.requestNewSession(title);
        QCOMPARE(channel.commands.size(), 1);
        // Compared as a whole object, so without a title the member has to be missing; null or an
        // empty string would fail.
        QJsonObject expected{{"command", "session.new"}, {"agent_id", "main"}};
        if (sent)
            expected.insert("title", *sent);
        QCOMPARE(channel.commands.first(), expected);
        QVERIFY(channel.pendingUserSessionCreate());
    }

    void selectingARoom()
    {
        // Two signals are watched: activeRoomChange comes with each selection, activeRoomIdChanged
        // only when the id is a different one.
        QList<std::optional<QString>> announced;
        connect(f.session.get(), &MatrixSession::activeRoomChange, this,
                [&](const std::optional<QString> &roomId) { announced.append(roomId); });
        QSignalSpy activeChanges(f.session.get(), &MatrixSession::activeRoomIdChanged);
        // The count has to be above zero first, or the reset by selectRoom() would not show.
        f.session->roomDirectory().setUnreadCount("!a:t", 5, false);

        f.session->selectRoom("!a:t");
        QCOMPARE(f.session->activeRoomId(), std::optional<QString>("!a:t"));
        QCOMPARE(f.session->roomDirectory().unreadCount("!a:t"), 0);
        QCOMPARE(activeChanges.size(), 1);

        // Again: no change to announce, but the owner hears of it and the count stays 0.
        f.session->roomDirectory().setUnreadCount("!a:t", 2, false);
        f.session->selectRoom("!a:t");
        QCOMPARE(activeChanges.size(), 1);
        QCOMPARE(f.session->roomDirectory().unreadCount("!a:t"), 0);
        // The same room twice: the second selection reached this signal although the id had not
        // changed.
        QCOMPARE(announced, (QList<std::optional<QString>>{QString("!a:t"), QString("!a:t")}));
    }

    // Only the two phases that wait for the plug-in or the workspace start the watchdog; in
    // Syncing and Ready the call changes nothing.
    void rearmingTheSetupWatchdog_data()
    {
        QTest::addColumn<MatrixSession::SetupPhase>("phase");
        QTest::addColumn<bool>("rearms");
        QTest::newRow("syncing") << MatrixSession::SetupPhase::Syncing << false;
        QTest::newRow("ready") << MatrixSession::SetupPhase::Ready << false;
        QTest::newRow("waiting for the plug-in") << MatrixSession::SetupPhase::WaitingForPlugin << true;
        QTest::newRow("joining the workspace") << MatrixSession::SetupPhase::JoiningWorkspace << true;
    }

    void rearmingTheSetupWatchdog()
    {
        QFETCH(MatrixSession::SetupPhase, phase);
        QFETCH(bool, rearms);
        // One millisecond lets the real watchdog fire within the test. The interval is given to
        // the constructor, so the session of the fixture has to be replaced.
        f.session = f.newSession({.setupStallInterval = 1ms});
        f.session->setSetupPhase(phase);
        // Starting as stalled makes both results visible: a re-arm clears the flag, and a call
        // without effect leaves it set.
        f.session->setSetupStalled(true);
        // Created after the flag was set by hand, so that this change is not counted.
        QSignalSpy stalledChanges(f.session.get(), &MatrixSession::setupStalledChanged);

        f.session->rearmSetupStallWatchdog();
        if (!rearms) {
            QVERIFY(f.session->setupStalled());
            QVERIFY(!f.session->setup().setupStallTask());
            return;
        }
        QVERIFY(!f.session->setupStalled());
        QVERIFY(waitUntil([&] { return f.session->setupStalled(); }));
        // One change from true to false on re-arming, and one back to true when the watchdog
        // fires.
        QCOMPARE(stalledChanges.size(), 2);
        // The line gives whole seconds, so the interval of 1 ms appears as 0s.
        QCOMPARE(f.log->startingWith("⏱️"),
                 QStringList{"⏱️ setup stalled — plugin no-show after 0s (phase=" + MatrixSession::title(phase) + ")"});
    }

    void aCancelledWatchdogNeverFires()
    {
        f.session = f.newSession({.setupStallInterval = 1ms});
        f.session->setSetupPhase(MatrixSession::SetupPhase::WaitingForPlugin);
        f.session->rearmSetupStallWatchdog();
        // A copy of the handle, because the reset clears the session's own. The copy lets the test
        // follow the task to its end.
        const TaskHandle watchdog = *f.session->setup().setupStallTask();
        f.session->resetSessionState();
        QVERIFY(!f.session->setup().setupStallTask());
        QVERIFY(watchdog.isCancelled());
        // Waiting for the task to finish gives the next two checks their weight: before that, a
        // missing log line could only mean that the watchdog had not fired yet.
        QVERIFY(waitUntil([&] { return watchdog.isFinished(); }));
        QVERIFY(!f.session->setupStalled());
        QVERIFY(f.log->startingWith("⏱️").isEmpty());
    }

    void aBackgroundWakeWaitsForOneFrame()
    {
        // With an hour as the limit, the wait cannot time out during the test; only the explicit
        // release below can end it.
        f.session = f.newSession({.backgroundWakeTimeout = 1h});
        f.storeCredentials(f.credentials());
        QVERIFY(f.connectStored());

        auto wake = f.session->handleBackgroundWake();
        // The wake runs up to its wait before the call returns, so the waiter is registered
        // without a turn of the event loop. That is what allows the release on the next line.
        QCOMPARE(f.session->syncPipeline().syncWaiterCount(), 1);
        // Does by hand what the test needs from an arriving frame: it releases the waiting wake.
        f.session->syncPipeline().resumeSyncWaiters();
        QVERIFY(awaitTask(std::move(wake)));
        QCOMPARE(f.log->startingWith("🔔"),
                 (QStringList{"🔔 [push] backgroundWake ENTER appState=macos backgrounded=false conn=connected",
                              "🔔 [push] backgroundWake EXIT appState=macos backgrounded=false posted=0"}));
        // The hour-long time-out of the wait ended with it.
        QVERIFY(waitUntil([&] { return f.session->syncPipeline().runningSyncTimeouts() == 0; }));
    }

    void aWakeStillPendingAsTheSessionGoesEndsCancelled_data()
    {
        QTest::addColumn<bool>("released");
        QTest::newRow("waiting") << false;
        // Released, but the resumption has not run yet when the session goes.
        QTest::newRow("released") << true;
    }

    // Destroys the session while the test still holds the wake's task, once with the wait open and
    // once with the release already given.
    void aWakeStillPendingAsTheSessionGoesEndsCancelled()
    {
        QFETCH(bool, released);
        f.session = f.newSession({.backgroundWakeTimeout = 1h});
        f.storeCredentials(f.credentials());
        QVERIFY(f.connectStored());

        auto wake = f.session->handleBackgroundWake();
        if (released)
            f.session->syncPipeline().resumeSyncWaiters();
        f.session.reset();
        // The wake ends and its frame is freed, but nothing of it runs on the destroyed session.
        const TaskOutcome<bool> outcome = awaitOutcome(std::move(wake));
        QVERIFY(outcome.finished);
        // The wake ends as cancelled in both rows, even when its wait had been released first, so
        // the caller gets no true or false from a session that is gone.
        QCOMPARE(outcome.errorRendering(), "cancelled");
        // This line is written after the wait, so finding it would mean that the rest of the wake
        // had run.
        QVERIFY(!f.log->contains("🔔 [push] backgroundWake EXIT appState=macos backgrounded=false posted=0"));
    }

    void aBackgroundWakeConnectsFirst()
    {
        f.session = f.newSession({.backgroundWakeTimeout = 1ms}); // no frame will come: the time-out releases it
        f.storeCredentials(f.credentials());
        // Returns true although the wait ended by its time-out: the wake counts as done once the
        // session is connected, with or without a frame.
        QVERIFY(awaitTask(f.session->handleBackgroundWake()));
        QCOMPARE(f.session->connectionState(), ConnectionState::connected());
        QVERIFY(f.log->contains("🔔 [push] backgroundWake ENTER appState=macos backgrounded=false conn=disconnected"));
        QVERIFY(f.log->contains("🔔 [push] backgroundWake EXIT appState=macos backgrounded=false posted=0"));
        QVERIFY(f.session->syncPipeline().syncWaiterCount() == 0);
    }

    // No credentials are stored, so the connect attempt leaves the session disconnected. The wake
    // then returns false and logs ABORT in place of EXIT.
    void aBackgroundWakeWithoutAConnectionGivesUp()
    {
        QVERIFY(!awaitTask(f.session->handleBackgroundWake()));
        QCOMPARE(f.log->startingWith("🔔"),
                 (QStringList{"🔔 [push] backgroundWake ENTER appState=macos backgrounded=false conn=disconnected",
                              "🔔 [push] backgroundWake ABORT reason=not_connected conn=disconnected"}));
    }

    // Plants both kinds of data before signing out. Credentials, token, store, key, positions and
    // room snapshot belong to the device and have to go; message, journal and queued item have to
    // stay.
    void signOutRemovesTheDeviceButKeepsTheConversation()
    {
        auto container = ModelContainer::create(StoreSchema::current(), ModelConfiguration::inMemory());
        auto context = container->mainContext();
        f.session->setModelContext(context);
        // The snapshot carries the user's id, by which the check at the end looks for it.
        context->insert(std::make_shared<MatrixRoomSnapshot>(f.user, 1, QByteArray("{}"), QDateTime::currentDateTimeUtc()));
        ChatMessage::Fields fields;
        fields.id = QUuid::createUuid();
        fields.text = "kept";
        context->insert(std::make_shared<ChatMessage>(fields));
        context->save();
        f.session->outbox().enqueueOutbox(OutboxContent{OutboxContent::Text{"queued"}}, "!a:t", "local-1");
        // Written straight into the data directory, next to what the sign-out deletes, to show
        // that the clean-up does not sweep the whole folder.
        const QString journal = AppPaths::dataDirectory() + "/sync-processed-alice.txt";
        QFile journalFile(journal);
        QVERIFY(journalFile.open(QIODevice::WriteOnly));
        journalFile.write("$e1\n");
        journalFile.close();

        f.storeCredentials(f.credentials());
        QVERIFY(f.connectStored());
        const QString storePath = SessionFixture::cryptoStorePath();
        // Without this, the later check that the store is gone would also pass if none had ever
        // been created.
        QVERIFY(!QDir(storePath).isEmpty());
        // Set after the connect, so that they do not affect its sync start and are there only for
        // the sign-out to remove.
        UserDefaults::standard().setValue(SyncPipeline::syncPosKey(f.user), "P1");
        UserDefaults::standard().setValue(SyncPipeline::toDevicePosKey(f.user), "T1");
        f.session->syncPipeline().setLastToDevicePos("T1");
        QVERIFY(CryptoStoreKey::storedAccount());

        awaitTask(f.session->signOut());

        QVERIFY(f.gateway->waitForEnded());
        QCOMPARE(f.gateway->connection().closeCode, std::optional(1000));
        QCOMPARE(f.session->connectionState(), ConnectionState::disconnected());
        QVERIFY(!f.session->userId() && !f.session->syncPipeline().lastToDevicePos() && !f.session->connection().gateway() && !f.session->cryptoStore().crypto());
        QVERIFY(!QFile::exists(MatrixCredentialStore::credentialsFilePath()));
        // The token is kept in the secret store apart from the credentials file, so the missing
        // file alone would not show that it is gone.
        QVERIFY(!SecretStore::standard().find(MatrixCredentialStore::tokenKey(f.user, f.device)));
        QVERIFY(!QFileInfo::exists(storePath));
        QVERIFY(!CryptoStoreKey::storedAccount());
        QVERIFY(f.log->startingWith("⚠️ crypto engine still in use").isEmpty());
        QVERIFY(!UserDefaults::standard().contains(SyncPipeline::syncPosKey(f.user)));
        QVERIFY(!UserDefaults::standard().contains(SyncPipeline::toDevicePosKey(f.user)));
        QVERIFY(snapshotsOf(*context, f.user).isEmpty());

        // No filter here, so this counts all messages: the one inserted above must still be there,
        // while the snapshot from the same container is gone.
        QCOMPARE(context->fetch<ChatMessage>(FetchDescriptor()).size(), 1);
        QVERIFY(QFile::exists(journal));
        QCOMPARE(f.session->outbox().items().size(), 1);
    }

    // The app may quit while a sign-out or a pairing waits for the keyring, the registrar or the
    // engine: the operation ends, and nothing of it runs on the destroyed session.
    void anEntryStillPendingAsTheSessionGoesTouchesNothing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("turns"); // how many event-loop turns it runs before the session goes
        for (const QString operation : {"signOut", "pairing"}) {
            // The turns roughly double, so the session goes at early and late stages without the
            // test knowing where an operation pauses. Zero destroys it right after the part that
            // runs before the first pause. Two operations with eight values make 16 rows.
            for (const int turns : {0, 1, 2, 4, 8, 16, 32, 64})
                QTest::addRow("%s after %d turns", qPrintable(operation), turns) << operation << turns;
        }
    }

    void anEntryStillPendingAsTheSessionGoesTouchesNothing()
    {
        QFETCH(QString, operation);
        QFETCH(int, turns);
        f.storeCredentials(f.credentials());
        QVERIFY(f.connectStored());
        scriptPairing("123456");
        f.keys->attach(*f.gateway, pairedUser, pairedDevice);

        // The call starts the operation at once; the task is kept here, outside the session, so
        // that it can be awaited after the session is gone.
        auto pending = operation == "signOut" ? f.session->signOut() : f.session->redeemPairingCode("123456");
        for (int turn = 0; turn < turns; ++turn)
            QCoreApplication::processEvents();
        f.session.reset();

        const TaskOutcome<bool> outcome = awaitOutcome(finished(std::move(pending)));
        // Only the end is required, not how it ended: with many turns the operation may have
        // completed before the session goes, with few it is cut short.
        QVERIFY(outcome.finished);
        // Whatever the operation still had to wait for has come and gone.
        QTest::qWait(200);
    }

    void signOutWithoutAUserStillRemovesTheDevice()
    {
        f.storeCredentials(f.credentials());
        // Neither a restore nor a connect has run, so the session knows no user and the
        // credentials exist in storage only. This value shows that the state in memory is cleared
        // in that case too.
        f.session->syncPipeline().setLastToDevicePos("T1");
        awaitTask(f.session->signOut());
        // The sign-out has to find the device through the stored credentials, since the session
        // itself cannot name it.
        QVERIFY(!awaitTask(MatrixCredentialStore::loadCredentials()).isFound());
        QVERIFY(!f.session->syncPipeline().lastToDevicePos());
        QCOMPARE(f.session->connectionState(), ConnectionState::disconnected());
    }
};

QTEST_GUILESS_MAIN(TestMatrixSessionEntry)
#include "tst_matrixsessionentry.moc"
