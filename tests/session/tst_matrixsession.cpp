/*
 * Exercises MatrixSession without a gateway: setters are called directly, and the tests watch the
 * change signals, the captured log and the getters. Two tables drive the property checks, one for
 * values stored through the session and one for values stored in the collaborator that owns them;
 * both look up the session's notify signals by property name. The session is built afresh for each
 * test from fake presence sources and a clock that moves only when a test advances it, which makes
 * logged durations exact. The remaining tests cover the text and raw-value conversions of the
 * state types and the removal of the crypto store.
 */
#include "session/MatrixSession.h"

#include "gateway/MatrixEnvironment.h"
#include "platform/FileSecretStore.h"
#include "session/ControlChannel.h"
#include "session/CryptoStoreAccess.h"
#include "session/CryptoStoreKey.h"
#include "session/DevicePairing.h"
#include "session/GatewayConnection.h"
#include "session/Outbox.h"
#include "session/RoomDirectory.h"
#include "session/SetupProgress.h"
#include "session/SyncPipeline.h"

#include "AwaitTask.h"
#include "FakeApplicationActivity.h"
#include "FakeScreenLockMonitor.h"
#include "LogCapture.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Counts the outbox flushes that the connection state's change handling starts.
class CountingSession : public MatrixSession
{
public:
    using MatrixSession::MatrixSession;
    // Starts at zero with each new session, so a test can compare it with an absolute number.
    int flushes = 0;

protected:
    // Replaces the base implementation without calling it, so reaching the connected state here
    // does no outbox work beyond the count.
    void flushOutbox() override { ++flushes; }
};

// Two rows with the same id differ in their unread count alone: row("!b") and row("!b", 1) share
// the name "Room !b", so a list holding one must compare unequal to a list holding the other.
RoomSummary row(const QString &id, qint64 unread = 0)
{
    return RoomSummary{id, QStringLiteral("Room ") + id, unread, false, false};
}

// The pair id is fixed, so two states built here can differ only in phase and message.
DevicePairingState pairing(DevicePairingState::Phase phase, std::optional<QString> message = std::nullopt)
{
    DevicePairingState state;
    state.phase = phase;
    state.pairId = QStringLiteral("p1");
    state.message = std::move(message);
    return state;
}

// One observable property: how to store its first value and a different second one.
struct PropertyCase {
    // Must be the exact name of a property in the session's meta-object, because the test finds
    // the notify signal through it.
    const char *name;
    // Has to store something other than a fresh session's value, since the test expects this first
    // store to be announced. That is why setupPhase begins with Syncing and not with Connecting.
    std::function<void(MatrixSession &)> storeFirst;
    // Has to differ from what storeFirst left behind; it may return to the fresh value, as userId
    // and controlRoomId do with nullopt.
    std::function<void(MatrixSession &)> storeSecond;
};

// The list is built on the first call and lives until the program ends, so references to its
// entries stay valid. Its lambdas capture nothing and get the session as an argument, which lets
// them outlast the session of any single test.
const QList<PropertyCase> &propertyCases()
{
    using Phase = DevicePairingState::Phase;
    static const QList<PropertyCase> cases{
        {"connectionState", [](auto &s) { s.setConnectionState(ConnectionState::failed("a")); },
         [](auto &s) { s.setConnectionState(ConnectionState::failed("b")); }},
        // An empty text is a value: it differs from none.
        {"userId", [](auto &s) { s.setUserId(QString("")); }, [](auto &s) { s.setUserId(std::nullopt); }},
        {"setupPhase", [](auto &s) { s.setSetupPhase(MatrixSession::SetupPhase::Syncing); },
         [](auto &s) { s.setSetupPhase(MatrixSession::SetupPhase::Ready); }},
        {"setupStalled", [](auto &s) { s.setSetupStalled(true); }, [](auto &s) { s.setSetupStalled(false); }},
        {"isWorkspaceReady", [](auto &s) { s.setIsWorkspaceReady(true); }, [](auto &s) { s.setIsWorkspaceReady(false); }},
        {"rooms", [](auto &s) { s.setRooms({row("!a"), row("!b")}); }, [](auto &s) { s.setRooms({row("!a"), row("!b", 1)}); }},
        {"activeRoomId", [](auto &s) { s.setActiveRoomId(QString("!a")); }, [](auto &s) { s.setActiveRoomId(QString("!b")); }},
        {"controlRoomId", [](auto &s) { s.setControlRoomId(QString("!c")); }, [](auto &s) { s.setControlRoomId(std::nullopt); }},
        {"lastCommandError", [](auto &s) { s.setLastCommandError(QString("")); },
         [](auto &s) { s.setLastCommandError(QString("Could not create a new session.")); }},
        {"lastPluginUpdateStatus", [](auto &s) { s.setLastPluginUpdateStatus(QString("Updated to v2")); },
         [](auto &s) { s.setLastPluginUpdateStatus(QString("Updated to v3")); }},
        // Two states that differ only in their message are different.
        {"devicePairingState", [](auto &s) { s.setDevicePairingState(pairing(Phase::Failed, QString("x"))); },
         [](auto &s) { s.setDevicePairingState(pairing(Phase::Failed, QString("y"))); }},
    };
    return cases;
}

// A property the session reads from the collaborator that owns it: how to store the n-th of two
// different values there, the collaborator and its change signal, and whether the session reads
// what the collaborator holds.
struct OwnedPropertyCase {
    // The session's name for the property, which can differ from the owner's: devicePairingState
    // is announced by its owner as stateChanged.
    const char *name;
    // Looked up at run time because the collaborators belong to a session that is replaced for
    // every test.
    std::function<QObject *(MatrixSession &)> owner;
    // Kept in the string form made by SIGNAL(), because the owners are of different classes and
    // one pointer-to-member type would not fit them all. A misspelt name still compiles, but the
    // spy then counts nothing and the test fails.
    const char *ownerSignal;
    // Called with 0 and 1. The value for 0 must already differ from the fresh one, and the value
    // for 1 from that: for rooms the number is the unread count, so the list goes from empty to
    // one row with 0 unread, then to the same row with 1.
    std::function<void(MatrixSession &, int)> store;
    // Compares the two getters instead of an expected value, so it shows that both sides agree,
    // while the signal counts show that the value really changed.
    std::function<bool(MatrixSession &)> follows;
};

// Every store here goes to the collaborator and never through the session's own setter; the
// session has to notice the change by itself.
const QList<OwnedPropertyCase> &ownedPropertyCases()
{
    using Phase = DevicePairingState::Phase;
    using SetupPhase = MatrixSession::SetupPhase;
    static const QList<OwnedPropertyCase> cases{
        {"userId", [](MatrixSession &s) { return &s.connection(); }, SIGNAL(userIdChanged()),
         [](MatrixSession &s, int n) { s.connection().setUserId(QString("@u%1:t").arg(n)); },
         [](MatrixSession &s) { return s.userId() == s.connection().userId(); }},
        {"setupPhase", [](MatrixSession &s) { return &s.setup(); }, SIGNAL(setupPhaseChanged()),
         [](MatrixSession &s, int n) { s.setup().setSetupPhase(n ? SetupPhase::Ready : SetupPhase::Syncing); },
         [](MatrixSession &s) { return s.setupPhase() == s.setup().setupPhase(); }},
        {"rooms", [](MatrixSession &s) { return &s.roomDirectory(); }, SIGNAL(roomsChanged()),
         [](MatrixSession &s, int n) { s.roomDirectory().setRooms({row("!a", n)}); },
         [](MatrixSession &s) { return s.rooms() == s.roomDirectory().rooms(); }},
        {"activeRoomId", [](MatrixSession &s) { return &s.roomDirectory(); }, SIGNAL(activeRoomIdChanged()),
         [](MatrixSession &s, int n) { s.roomDirectory().setActiveRoomId(QString("!r%1").arg(n)); },
         [](MatrixSession &s) { return s.activeRoomId() == s.roomDirectory().activeRoomId(); }},
        {"lastCommandError", [](MatrixSession &s) { return &s.control(); }, SIGNAL(lastCommandErrorChanged()),
         [](MatrixSession &s, int n) { s.control().setLastCommandError(QString("error %1").arg(n)); },
         [](MatrixSession &s) { return s.lastCommandError() == s.control().lastCommandError(); }},
        {"devicePairingState", [](MatrixSession &s) { return &s.control().pairing(); }, SIGNAL(stateChanged()),
         [](MatrixSession &s, int n) { s.control().pairing().setState(pairing(Phase::Failed, QString::number(n))); },
         [](MatrixSession &s) { return s.devicePairingState() == s.control().pairing().state(); }},
    };
    return cases;
}

} // namespace

// One object runs all the tests, so members not rebuilt in init() carry over from test to test.
// The session and the log are rebuilt; the temporary home, the fakes and the clock are not.
class TestMatrixSession : public QObject
{
    Q_OBJECT

    TestHome home;
    // The session receives plain pointers to this fake and the next one. Both are declared before
    // the session, so they are destroyed after it.
    FakeScreenLockMonitor screen;
    FakeApplicationActivity application;
    std::unique_ptr<CountingSession> session;
    std::unique_ptr<LogCapture> log;
    // The time the session's clock returns. It is not reset between tests, so tests should rely on
    // differences or on its current value, never on the five hours it starts from.
    BootClock::time_point now{std::chrono::hours(5)};

    // Filters by prefix, so connection lines caught in the same log do not disturb the
    // comparisons. It sees only what was logged since the last clear().
    QStringList setupLines() const { return log->startingWith(QStringLiteral("🪜 setup step: ")); }

private slots:
    void initTestCase()
    {
        // The store key lives in the secret store; a file store of this test's own, chosen quietly.
        SecretStore::overrideForTesting(std::make_shared<FileSecretStore>(home.path() + "/secrets"));
    }

    void init()
    {
        // The clock lambda reads the member on each call, so advancing it in a test takes effect
        // in the session at once.
        session = std::make_unique<CountingSession>(MatrixSession::PresenceSources{&screen, &application},
                                                    MatrixSession::Options{.clock = [this] { return now; }});
        // Capturing starts after the session is built, so an empty log in a test says nothing
        // about lines written during construction.
        log = std::make_unique<LogCapture>();
    }

    void cleanup()
    {
        // The capture ends first, so whatever the session logs while it is destroyed stays out of
        // it.
        log.reset();
        session.reset();
    }

    void startsEmpty()
    {
        QCOMPARE(session->connectionState(), ConnectionState::disconnected());
        QCOMPARE(session->setupPhase(), MatrixSession::SetupPhase::Connecting);
        // Connecting is the initial phase and was not entered by a change, so there is no time of
        // change yet.
        QVERIFY(!session->setup().setupPhaseChangedAt());
        QCOMPARE(session->devicePairingState(), DevicePairingState());
        QVERIFY(!session->userId() && !session->activeRoomId() && !session->controlRoomId());
        QVERIFY(session->rooms().isEmpty() && session->outbox().items().isEmpty() && session->roomDirectory().roomOrder().isEmpty());
        QVERIFY(!session->connection().gateway() && !session->cryptoStore().crypto() && !session->connection().creds());
        QCOMPARE(session->syncPipeline().syncGeneration(), quint64(0));
        QVERIFY(session->presence().deviceUnlocked());
        QVERIFY(!session->presence().lastReportedForeground());
        QVERIFY(log->messages().isEmpty());
    }

    void appActiveStartsFromTheApplication()
    {
        QVERIFY(!session->presence().appActive());
        FakeApplicationActivity active(true);
        // A second session is needed because the value under test is the one taken at
        // construction. The fake is declared first so that it outlives this session.
        MatrixSession other(MatrixSession::PresenceSources{&screen, &active});
        QVERIFY(other.presence().appActive());
    }

    void observablePropertiesAnnounceOnlyRealChanges_data()
    {
        // The rows carry an index into the shared table, and each is named after its property, so
        // one property can be run alone and a failure names it.
        QTest::addColumn<int>("index");
        for (int i = 0; i < propertyCases().size(); ++i)
            QTest::newRow(propertyCases()[i].name) << i;
    }

    // Stores first, first, second and expects totals of 1, 1 and 2 announcements: repeating a
    // value is silent, a different one is announced exactly once.
    void observablePropertiesAnnounceOnlyRealChanges()
    {
        QFETCH(int, index);
        const PropertyCase &property = propertyCases()[index];
        const QMetaObject *meta = session->metaObject();
        const QMetaProperty metaProperty = meta->property(meta->indexOfProperty(property.name));
        // An unknown name yields index -1 and an invalid property without a notify signal, so a
        // typo in the table stops here.
        QVERIFY(metaProperty.hasNotifySignal());
        QSignalSpy announced(session.get(), metaProperty.notifySignal());

        property.storeFirst(*session);
        QCOMPARE(announced.size(), 1);
        property.storeFirst(*session);
        QCOMPARE(announced.size(), 1);
        property.storeSecond(*session);
        QCOMPARE(announced.size(), 2);
    }

    void collaboratorsOwnTheStateTheSessionShows_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < ownedPropertyCases().size(); ++i)
            QTest::newRow(ownedPropertyCases()[i].name) << i;
    }

    void collaboratorsOwnTheStateTheSessionShows()
    {
        QFETCH(int, index);
        const OwnedPropertyCase &property = ownedPropertyCases()[index];
        const QMetaObject *meta = session->metaObject();
        // Both spies are attached before the first store, so their totals cover the whole
        // sequence.
        QSignalSpy ownerAnnounced(property.owner(*session), property.ownerSignal);
        QSignalSpy sessionAnnounced(session.get(), meta->property(meta->indexOfProperty(property.name)).notifySignal());

        property.store(*session, 0);
        QVERIFY(property.follows(*session));
        // Repeats the value already held. The stores 0, 0, 1 must therefore give two
        // announcements, not three.
        property.store(*session, 0);
        property.store(*session, 1);
        QVERIFY(property.follows(*session));
        QCOMPARE(ownerAnnounced.size(), 2);
        // Equal totals show that the session passes on each of the owner's changes once: fewer
        // would mean a lost change, more a change announced twice.
        QCOMPARE(sessionAnnounced.size(), 2);
    }

    void connectedIsLoggedReportedAndFlushesOnce()
    {
        QList<ConnectionState> reported;
        // The comparison inside returns only from this lambda when it fails, which also skips the
        // append.
        connect(session.get(), &MatrixSession::connectionStateChange, this, [&](const ConnectionState &state) {
            // Emitted with the new state already stored.
            QCOMPARE(session->connectionState(), state);
            reported.append(state);
        });
        // A different signal from the one connected above, despite the similar name:
        // connectionStateChange hands over the new state, while connectionStateChanged is only
        // counted here.
        QSignalSpy announced(session.get(), &MatrixSession::connectionStateChanged);
        session->setConnectionState(ConnectionState::connecting());
        QCOMPARE(session->flushes, 0);
        // Drops the line for the step to connecting, so the exact comparison below sees one
        // transition.
        log->clear();

        session->setConnectionState(ConnectionState::connected());
        QCOMPARE(log->messages(), QStringList{"🔌 connection: connecting → connected"});
        QCOMPARE(reported, (QList<ConnectionState>{ConnectionState::connecting(), ConnectionState::connected()}));
        QCOMPARE(session->flushes, 1);
        QCOMPARE(announced.size(), 2);

        // The same state again: nothing at all.
        session->setConnectionState(ConnectionState::connected());
        QCOMPARE(log->messages().size(), 1);
        QCOMPARE(reported.size(), 2);
        QCOMPARE(session->flushes, 1);
        QCOMPARE(announced.size(), 2);
    }

    // Both states are failures, so only the message tells them apart. Each is reported, and
    // neither flushes the outbox, because the session never becomes connected.
    void aNewFailureMessageIsAChange()
    {
        int reported = 0;
        connect(session.get(), &MatrixSession::connectionStateChange, this, [&](const ConnectionState &) { ++reported; });
        session->setConnectionState(ConnectionState::failed("a"));
        log->clear();
        session->setConnectionState(ConnectionState::failed("b"));
        QCOMPARE(log->messages(), QStringList{"🔌 connection: failed(\"a\") → failed(\"b\")"});
        QCOMPARE(reported, 2);
        QCOMPARE(session->flushes, 0);
    }

    void connectionStateDescriptions_data()
    {
        QTest::addColumn<ConnectionState>("state");
        QTest::addColumn<QString>("description");
        QTest::newRow("disconnected") << ConnectionState::disconnected() << "disconnected";
        QTest::newRow("connecting") << ConnectionState::connecting() << "connecting";
        QTest::newRow("connected") << ConnectionState::connected() << "connected";
        QTest::newRow("reconnecting") << ConnectionState::reconnecting() << "reconnecting";
        QTest::newRow("failed") << ConnectionState::failed("Server error (HTTP 500).") << "failed(\"Server error (HTTP 500).\")";
        // Quotes and backslashes inside the message each get a backslash in front: the text say
        // "hi" \o/ is described as failed("say \"hi\" \\o/"), so the outer quotes stay
        // unambiguous.
        QTest::newRow("quotes") << ConnectionState::failed("say \"hi\" \\o/") << "failed(\"say \\\"hi\\\" \\\\o/\")";
    }

    void connectionStateDescriptions()
    {
        QFETCH(ConnectionState, state);
        QFETCH(QString, description);
        QCOMPARE(state.description(), description);
    }

    void setupStepLines()
    {
        // Set first because each setup line also shows the connection state, as conn=connected.
        session->setConnectionState(ConnectionState::connected());
        log->clear();

        session->setSetupPhase(MatrixSession::SetupPhase::Syncing);
        // With no earlier change to measure from, the time in the previous phase is given as 0.0s.
        QCOMPARE(setupLines(), QStringList{"🪜 setup step: Connecting… → Syncing… (0.0s in prev) progress=25% conn=connected "
                                           "wsReady=false control=nil rooms=0 invites=0"});
        QCOMPARE(session->setup().setupPhaseChangedAt(), std::optional(now));

        // 12.34 seconds, to show that the line gives one decimal: 12.3s.
        now += 12'340ms;
        session->setControlRoomId(QString("!c:s"));
        session->setRooms({row("!a"), row("!b")});
        session->roomDirectory().addJoinedInviteAttempt("!i");
        session->setIsWorkspaceReady(true);
        // The phase comes last because the line shows the session's values at the moment of the
        // change. Set earlier, it would still log wsReady=false, control=nil and zero counts.
        session->setSetupPhase(MatrixSession::SetupPhase::Ready);
        QCOMPARE(setupLines().last(), "🪜 setup step: Syncing… → Ready (12.3s in prev) progress=100% conn=connected "
                                      "wsReady=true control=!c:s rooms=2 invites=1");

        now += 1s;
        session->setSetupPhase(MatrixSession::SetupPhase::Connecting);
        // The time runs from the change to Ready, hence 1.0s and not the 13.3s since Syncing.
        // Going back to an earlier phase is logged like any other change and leaves the room
        // values as they were.
        QCOMPARE(setupLines().last(), "🪜 setup step: Ready → Connecting… (1.0s in prev) progress=0% conn=connected "
                                      "wsReady=true control=!c:s rooms=2 invites=1");
        // One line per phase change; storing the control room, the rooms, the invite and the ready
        // flag added none.
        QCOMPARE(setupLines().size(), 3);
    }

    void storingTheSamePhaseLogsNothing()
    {
        // A reset while still connecting.
        session->setSetupPhase(MatrixSession::SetupPhase::Connecting);
        QVERIFY(setupLines().isEmpty());
        // Storing the initial phase again must not start the timer either.
        QVERIFY(!session->setup().setupPhaseChangedAt());

        session->setSetupPhase(MatrixSession::SetupPhase::WaitingForPlugin);
        const auto changedAt = session->setup().setupPhaseChangedAt();
        // Moves the clock so that a wrongly renewed time of change would differ from the one
        // remembered above.
        now += 5s;
        session->setSetupPhase(MatrixSession::SetupPhase::WaitingForPlugin);
        QCOMPARE(setupLines().size(), 1);
        QCOMPARE(session->setup().setupPhaseChangedAt(), changedAt);
    }

    // Covers the valid values 0 to 4 and the neighbours -1 and 5 just outside. Progress is a
    // percentage that grows by 25 per phase, so 3 gives 75. The title and progress of the two
    // invalid rows are fillers that the test does not read.
    void setupPhasesByRawValue_data()
    {
        QTest::addColumn<qint64>("raw");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("title");
        QTest::addColumn<double>("progress");
        QTest::newRow("-1") << qint64(-1) << false << "" << 0.0;
        QTest::newRow("0") << qint64(0) << true << "Connecting…" << 0.0;
        QTest::newRow("1") << qint64(1) << true << "Syncing…" << 25.0;
        QTest::newRow("2") << qint64(2) << true << "Waiting for your plugin…" << 50.0;
        QTest::newRow("3") << qint64(3) << true << "Joining your workspace…" << 75.0;
        QTest::newRow("4") << qint64(4) << true << "Ready" << 100.0;
        QTest::newRow("5") << qint64(5) << false << "" << 0.0;
    }

    void setupPhasesByRawValue()
    {
        QFETCH(qint64, raw);
        QFETCH(bool, exists);
        const auto phase = MatrixSession::setupPhaseFromRawValue(raw);
        QCOMPARE(phase.has_value(), exists);
        // An invalid value ends here, since there is no phase to take a title or progress from.
        if (!phase)
            return;
        // The conversion has to work both ways: the phase made from 3 must turn back into 3.
        QCOMPARE(qint64(*phase), raw);
        QTEST(MatrixSession::title(*phase), "title");
        QTEST(MatrixSession::progress(*phase), "progress");
    }

    void pairingPhasesByRawText_data()
    {
        using Phase = DevicePairingState::Phase;
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("phase"); // -1: none
        QTest::newRow("idle") << "idle" << int(Phase::Idle);
        QTest::newRow("starting") << "starting" << int(Phase::Starting);
        QTest::newRow("codeReady") << "codeReady" << int(Phase::CodeReady);
        QTest::newRow("completed") << "completed" << int(Phase::Completed);
        QTest::newRow("expired") << "expired" << int(Phase::Expired);
        QTest::newRow("cancelled") << "cancelled" << int(Phase::Cancelled);
        QTest::newRow("failed") << "failed" << int(Phase::Failed);
        // Parsing is exact: a capital letter, an underscore spelling or an empty text gives no
        // phase instead of a near match.
        QTest::newRow("capital") << "Completed" << -1;
        QTest::newRow("snake") << "code_ready" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void pairingPhasesByRawText()
    {
        QFETCH(QString, raw);
        QFETCH(int, phase);
        const auto parsed = DevicePairingState::phaseFromRawValue(raw);
        // Compared as integers so that -1 can stand for a text that names no phase.
        QCOMPARE(parsed ? int(*parsed) : -1, phase);
        if (parsed)
            QCOMPARE(DevicePairingState::rawValue(*parsed), raw);
    }

    void removeCryptoStoreDeletesTheFolderAndItsKey()
    {
        // Must be the folder that removeCryptoStore() deletes, since that call takes no path.
        const QString path = MatrixEnvironment::storeDirectory(MatrixEnvironment::SearchPathDirectory::ApplicationSupport,
                                                               "matrix-crypto");
        CryptoStoreKey::loadOrCreate("@u:t", "DEV", path);
        // Makes sure there is a key to remove; otherwise the check after the removal would pass
        // without proving anything.
        QVERIFY(CryptoStoreKey::storedAccount());
        // A file in a subfolder means the removal has to be recursive, because a folder with
        // contents cannot be removed by a plain rmdir.
        QVERIFY(QDir().mkpath(path + "/nested"));
        QFile file(path + "/nested/matrix-sdk-crypto.sqlite3");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("data");
        file.close();

        awaitTask(CryptoStoreAccess::removeCryptoStore());
        QVERIFY(!QDir(path).exists());
        QVERIFY(!CryptoStoreKey::storedAccount());

        // Nothing there: still no folder, and no complaint.
        awaitTask(CryptoStoreAccess::removeCryptoStore());
        QVERIFY(!QDir(path).exists());
        // The capture has run since init(), so this covers the creation of the key and both
        // removals.
        QVERIFY(log->messages().isEmpty());
    }
};

// Runs with a QCoreApplication, so the tests have an event loop but need no display. The generated
// moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMatrixSession)
#include "tst_matrixsession.moc"
