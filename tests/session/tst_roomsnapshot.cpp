/*
 * Follows a StoredRoomSnapshot through its whole life: encoded to JSON and back, kept by
 * RoomSnapshotStore as one record per user, saved late by the room directory, and restored into a
 * session. The store tests work on an in-memory database and also place records or a legacy
 * UserDefaults copy there by hand, to see what a load does with them. The later tests give the
 * session the same context, so what it writes can be read back directly. The last one hands
 * restored rooms to an engine whose machine records the calls it receives.
 */
#include "SessionTestFixture.h"

#include "session/CryptoEngine.h"
#include "session/RoomSnapshotStore.h"
#include "session/StoredRoomSnapshot.h"
#include "store/FetchDescriptor.h"
#include "store/MatrixRoomSnapshot.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "store/StoreError.h"
#include "store/StoreSchema.h"

#include "ScriptedCryptoMachine.h"
#include "TestGate.h"
#include "TestHome.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

const QString roomA = QStringLiteral("!a:t");
const QString roomB = QStringLiteral("!b:t");

// Rooms A (active, encrypted, members U, X, Y) and B (encrypted, members U, Y).
StoredRoomSnapshot twoRooms(const QString &user)
{
    // Muted, space and left rooms stay empty, and room B has no kind. Tests that need more fill it
    // in on their own copy.
    StoredRoomSnapshot snapshot;
    snapshot.roomOrder = {roomA, roomB};
    snapshot.roomMembers = {{roomA, {user, "@x:t", "@y:t"}}, {roomB, {user, "@y:t"}}};
    snapshot.roomNames = {{roomA, "Alpha"}, {roomB, "Beta"}};
    snapshot.encryptedRooms = {roomA, roomB};
    snapshot.roomKinds = {{roomA, "session"}};
    snapshot.pinnedRoomIds = {roomB};
    snapshot.activeRoomId = roomA;
    return snapshot;
}

QJsonObject jsonOf(const QByteArray &bytes)
{
    // Bytes that are not a JSON object give an empty object, so a bad document shows up as missing
    // keys in the comparisons.
    return QJsonDocument::fromJson(bytes).object();
}

// Records the engine calls the crypto restore makes; a room named in `failingRooms` is refused.
class RecordingMachine : public ScriptedCryptoMachine
{
public:
    // Held by shared pointer on both sides: the engine owns the machine, while the test keeps the
    // record and reads it afterwards. The mutex guards the lists against calls from another
    // thread.
    struct Calls {
        std::mutex mutex;
        QStringList encryptedRooms;
        QList<QStringList> trackedUpdates;
        QSet<QString> failingRooms;
    };

    RecordingMachine(std::shared_ptr<Script> script, std::shared_ptr<Calls> calls)
        : ScriptedCryptoMachine(std::move(script))
        , m_calls(std::move(calls))
    { }

    void setRoomAlgorithm(const QString &roomId, const QString &) override
    {
        std::lock_guard lock(m_calls->mutex);
        // Noted before the refusal is thrown, so a refused room still counts as one the engine was
        // asked about.
        m_calls->encryptedRooms.append(roomId);
        if (m_calls->failingRooms.contains(roomId))
            throw EngineError(EngineError::Status::InvalidArgument, QStringLiteral("refused"));
    }
    void updateTrackedUsers(const QStringList &users) override
    {
        std::lock_guard lock(m_calls->mutex);
        // Appended as a list of its own per call, so a test sees how often tracking was asked for
        // as well as for whom.
        m_calls->trackedUpdates.append(users);
    }

private:
    std::shared_ptr<Calls> m_calls;
};

} // namespace

// The room snapshot: its JSON, the record per user in the store, the debounced save, the restore
// at launch and the crypto state handed to the engine from it.
class TestRoomSnapshot : public QObject
{
    Q_OBJECT

    TestHome home;
    SessionFixture f;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<ModelContext> context;

    QList<std::shared_ptr<MatrixRoomSnapshot>> records(const QString &user)
    {
        // Reads through the context the snapshot store writes to, and filters by user, so other
        // users' records do not count.
        return context->fetch<MatrixRoomSnapshot>(FetchDescriptor().whereEqual("userId", user));
    }

    void insertRecord(const QString &user, const QByteArray &json, qint64 schemaVersion, const QDateTime &updatedAt)
    {
        // Goes past RoomSnapshotStore, which lets a test place a document that the store would not
        // have written itself.
        context->insert(std::make_shared<MatrixRoomSnapshot>(user, schemaVersion, json, updatedAt));
        context->save();
    }

    RoomSnapshotStore store()
    {
        // A new store over the same context each time, so what a load finds comes from the context
        // or UserDefaults and not from an earlier store object.
        RoomSnapshotStore snapshots;
        snapshots.setModelContext(context);
        return snapshots;
    }

private slots:
    void init()
    {
        QVERIFY(f.setUp());
        // Kept in memory and made anew for each test, so no record carries over from one to the
        // next.
        container = ModelContainer::create(StoreSchema::current(), ModelConfiguration::inMemory());
        context = container->mainContext();
    }
    void cleanup()
    {
        // The fixture is torn down while the context still exists; then the test lets go of the
        // context before the container it came from.
        f.tearDown();
        context.reset();
        container.reset();
    }

    void theDocumentHoldsEveryKeyWithItsSetsSorted()
    {
        StoredRoomSnapshot snapshot = twoRooms(f.user);
        // By code point U+1F600 comes after U+FF5E, though its first UTF-16 unit does not.
        snapshot.mutedRoomIds = {QStringLiteral("!\U0001F600"), QStringLiteral("!\uFF5E"), QStringLiteral("!Z"),
                                 QStringLiteral("!a")};
        snapshot.spaceRooms = {"!s2", "!s1"};

        snapshot.leftRoomIds = {"!left2", "!left1"};
        // The sets were filled out of order, so the comparisons below see whether encoding sorts
        // them.
        const QJsonObject json = jsonOf(snapshot.encoded());

        QCOMPARE(json.keys(), (QStringList{"activeRoomId", "encryptedRooms", "leftRoomIds", "mutedRoomIds", "pinnedRoomIds",
                                           "roomKinds", "roomMembers", "roomNames", "roomOrder", "schemaVersion",
                                           "spaceRooms"}));
        QCOMPARE(json.value("leftRoomIds").toVariant().toStringList(), (QStringList{"!left1", "!left2"}));
        QCOMPARE(json.value("schemaVersion").toInteger(), 1);
        // Upper case comes first because Z (0x5A) is below a (0x61). U+1F600 starts with the unit
        // 0xD83D, which is below 0xFF5E, so comparing UTF-16 units would swap the last two.
        QCOMPARE(json.value("mutedRoomIds").toVariant().toStringList(),
                 (QStringList{"!Z", "!a", QStringLiteral("!\uFF5E"), QStringLiteral("!\U0001F600")}));
        QCOMPARE(json.value("spaceRooms").toVariant().toStringList(), (QStringList{"!s1", "!s2"}));
        QCOMPARE(json.value("encryptedRooms").toVariant().toStringList(), (QStringList{roomA, roomB}));
        // The room order is a list and not a set: its order is the content and has to survive as
        // it is.
        QCOMPARE(json.value("roomOrder").toVariant().toStringList(), (QStringList{roomA, roomB}));
        QCOMPARE(json.value("roomMembers").toObject().value(roomA).toVariant().toStringList(),
                 (QStringList{f.user, "@x:t", "@y:t"}));
        QCOMPARE(json.value("activeRoomId").toString(), roomA);
        // The document is written compactly, on one line.
        QVERIFY(!snapshot.encoded().contains('\n'));
        QCOMPARE(StoredRoomSnapshot::decode(snapshot.encoded()), std::optional(snapshot));

        // An unset active room leaves its key out altogether, and decoding the shorter document
        // gives the unset value back.
        snapshot.activeRoomId.reset();
        QVERIFY(!jsonOf(snapshot.encoded()).contains("activeRoomId"));
        QCOMPARE(StoredRoomSnapshot::decode(snapshot.encoded()), std::optional(snapshot));
    }

    void unreadableDocumentsAreCorrupt_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("readable");
        const QJsonObject valid = jsonOf(twoRooms("@u:t").encoded());
        // Changes a single key of a valid document, so a rejected row can be put down to that key.
        // An undefined value removes the key.
        const auto with = [&valid](const QString &key, const QJsonValue &value) {
            QJsonObject changed = valid;
            if (value.isUndefined())
                changed.remove(key);
            else
                changed.insert(key, value);
            return QJsonDocument(changed).toJson();
        };
        QTest::newRow("valid") << QJsonDocument(valid).toJson() << true;
        // A null active room reads like a missing one; a number, further down, is refused.
        QTest::newRow("null active room") << with("activeRoomId", QJsonValue::Null) << true;
        QTest::newRow("unknown key") << with("futureKey", 3) << true;
        QTest::newRow("schema version 2") << with("schemaVersion", 2) << false;
        QTest::newRow("no roomKinds") << with("roomKinds", QJsonValue::Undefined) << false;
        // Written before left rooms were kept: none are known.
        QTest::newRow("no leftRoomIds") << with("leftRoomIds", QJsonValue::Undefined) << true;
        // Only a missing list is excused. One that is present but of the wrong type makes the
        // document unreadable.
        QTest::newRow("leftRoomIds not a list") << with("leftRoomIds", "!a:t") << false;
        QTest::newRow("no schema version") << with("schemaVersion", QJsonValue::Undefined) << false;
        QTest::newRow("room order not a list") << with("roomOrder", "!a:t") << false;
        // One wrong element is enough to refuse the whole document; the room is not merely
        // skipped.
        QTest::newRow("a member not text") << with("roomMembers", QJsonObject{{"!a:t", QJsonArray{1}}}) << false;
        QTest::newRow("active room a number") << with("activeRoomId", 4) << false;
        QTest::newRow("not JSON") << QByteArray("{\"schemaVersion\":1,") << false;
        // Valid JSON, but the top level has to be an object.
        QTest::newRow("an array") << QByteArray("[]") << false;
    }

    void unreadableDocumentsAreCorrupt()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, readable);
        QCOMPARE(StoredRoomSnapshot::decode(document).has_value(), readable);
    }

    void savingKeepsOneRecordPerUser()
    {
        RoomSnapshotStore snapshots = store();
        // Two days back, so the newer time stamp checked below cannot be a tie.
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-2);
        // "{}" is not a readable snapshot, so this also shows that saving works over a record that
        // could not be loaded.
        insertRecord(f.user, "{}", 1, old);
        insertRecord("@other:t", "{}", 1, old);

        snapshots.saveRoomSnapshot(twoRooms(f.user), f.user);

        const auto kept = records(f.user);
        // The user's earlier record is replaced and not joined by a second one, while the other
        // user's record stays.
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first()->schemaVersion(), 1);
        QCOMPARE(StoredRoomSnapshot::decode(kept.first()->snapshotData()), std::optional(twoRooms(f.user)));
        QVERIFY(kept.first()->updatedAt() > old);
        QCOMPARE(records("@other:t").size(), 1);
        QCOMPARE(snapshots.loadRoomSnapshot(f.user), std::optional(twoRooms(f.user)));
    }

    void aCorruptRecordIsDeletedOnLoad_data()
    {
        QTest::addColumn<QByteArray>("document");
        QJsonObject version2 = jsonOf(twoRooms("@u:t").encoded());
        // Only the number inside the document changes; the rest would still decode.
        version2.insert("schemaVersion", 2);
        QJsonObject withoutKinds = jsonOf(twoRooms("@u:t").encoded());
        withoutKinds.remove("roomKinds");
        QTest::newRow("schema version 2") << QJsonDocument(version2).toJson();
        QTest::newRow("no roomKinds") << QJsonDocument(withoutKinds).toJson();
    }

    void aCorruptRecordIsDeletedOnLoad()
    {
        QFETCH(QByteArray, document);
        // The record's own version column says 1, so it is the document that gets the record
        // refused.
        insertRecord("@u:t", document, 1, QDateTime::currentDateTimeUtc());

        // One load does all three: it returns nothing, logs the reason and deletes the record, so
        // the next load starts without it.
        QVERIFY(!store().loadRoomSnapshot("@u:t"));
        QVERIFY(f.log->contains("⚠️ room snapshot corrupt for @u:t - deleting"));
        QVERIFY(records("@u:t").isEmpty());
    }

    void theLegacyCopyMovesIntoTheStoreOnce()
    {
        const QString key = RoomSnapshotStore::legacyRoomSnapshotKey(QString("@u:t"));
        QCOMPARE(key, QString("kestrel9.roomSnapshot.@u:t"));
        // The older copy sits in UserDefaults under a key per user. With no record in the store,
        // the load turns to it.
        UserDefaults::standard().setValue(key, twoRooms("@u:t").encoded());
        RoomSnapshotStore snapshots = store();

        QCOMPARE(snapshots.loadRoomSnapshot("@u:t"), std::optional(twoRooms("@u:t")));
        // The copy is gone once its content is in the store, so the record is the only source from
        // here on.
        QVERIFY(!UserDefaults::standard().contains(key));
        QCOMPARE(records("@u:t").size(), 1);
        QCOMPARE(f.log->startingWith("📋 migrated"), QStringList{"📋 migrated legacy room snapshot to SQLite rooms=2"});

        // The second load reads the record; nothing is migrated again.
        QCOMPARE(snapshots.loadRoomSnapshot("@u:t"), std::optional(twoRooms("@u:t")));
        QCOMPARE(f.log->startingWith("📋 migrated").size(), 1);
    }

    void aCorruptLegacyCopyIsRemoved()
    {
        const QString key = RoomSnapshotStore::legacyRoomSnapshotKey(QString("@u:t"));
        UserDefaults::standard().setValue(key, QByteArray("not json"));

        // A legacy copy that cannot be read is removed without leaving a record, so it is not
        // tried again at the next load.
        QVERIFY(!store().loadRoomSnapshot("@u:t"));
        QVERIFY(f.log->contains("⚠️ legacy room snapshot corrupt for @u:t - deleting"));
        QVERIFY(!UserDefaults::standard().contains(key));
        QVERIFY(records("@u:t").isEmpty());
    }

    void withoutAContextNothingIsTouched()
    {
        const QString key = RoomSnapshotStore::legacyRoomSnapshotKey(QString("@u:t"));
        UserDefaults::standard().setValue(key, twoRooms("@u:t").encoded());
        // Made directly and not through store(), because that helper would set the context.
        RoomSnapshotStore snapshots;

        snapshots.saveRoomSnapshot(twoRooms("@u:t"), "@u:t");
        QVERIFY(!snapshots.loadRoomSnapshot("@u:t"));

        QCOMPARE(f.log->startingWith("⚠️ room snapshot"),
                 (QStringList{"⚠️ room snapshot not saved - no SQLite context for @u:t",
                              "⚠️ room snapshot not loaded - no SQLite context for @u:t"}));
        // The load gives up before it reaches the legacy copy, which is still there to be moved
        // once a context is set.
        QVERIFY(UserDefaults::standard().contains(key));
    }

    void storeFailuresAreReportedAndLogged_data()
    {
        QTest::addColumn<bool>("saving");
        QTest::addColumn<QString>("site");
        QTest::newRow("save") << true << "MatrixSession.saveRoomSnapshot";
        QTest::newRow("load") << false << "MatrixSession.loadRoomSnapshot";
    }

    void storeFailuresAreReportedAndLogged()
    {
        QFETCH(bool, saving);
        QFETCH(QString, site);
        const QString key = RoomSnapshotStore::legacyRoomSnapshotKey(QString("@u:t"));
        // A readable legacy copy lies ready, so a load that fell back to it after the failure
        // would return a snapshot and be noticed.
        UserDefaults::standard().setValue(key, twoRooms("@u:t").encoded());
        // Throws for any operation, so the first access to the store fails, whether it comes from
        // a save or a load.
        context->setFailureInjector([](ModelContext::Operation) { throw StoreError("disk gone", StoreError::Fault::unavailable); });
        RoomSnapshotStore snapshots = store();

        if (saving)
            snapshots.saveRoomSnapshot(twoRooms("@u:t"), "@u:t");
        else
            QVERIFY(!snapshots.loadRoomSnapshot("@u:t"));

        // The failure reaches the error reports once, under the name of the step that failed, and
        // does not escape to the caller.
        QCOMPARE(f.reportSites(), QStringList{site});
        const QString line = saving ? "⚠️ room snapshot save failed for @u:t: " : "⚠️ room snapshot load failed for @u:t: ";
        // Only the start of the line is compared, because the text of the error follows it.
        QCOMPARE(f.log->startingWith(line).size(), 1);
        // A failed fetch does not fall back to the older copy.
        QVERIFY(UserDefaults::standard().contains(key));
    }

    void changesWithinASecondShareOneWriteOfTheLaterState()
    {
        f.session->setModelContext(context);
        f.session->setUserId(f.user);
        RoomDirectory &rooms = f.session->roomDirectory();
        QList<BootClock::duration> waits;
        Gate gate;
        // Takes the place of the real delay: the requested time is noted and the save then waits
        // for the gate, so the test decides when the second is over.
        rooms.setSnapshotSaveSleep([&](BootClock::duration delay, CancelToken) -> QCoro::Task<bool> {
            waits.append(delay);
            co_await GateAwaiter{&gate};
            co_return true;
        });

        rooms.setRoomOrder({roomA});
        rooms.scheduleRoomSnapshotSave();
        rooms.setRoomOrder({roomA, roomB});
        f.session->setActiveRoomId(roomB);
        // A save is already waiting, so this call joins it. The state is read when the wait ends,
        // which is why the written order holds A and B although only A was there at the first
        // call.
        rooms.scheduleRoomSnapshotSave();
        QVERIFY(waitUntil([&] { return !waits.isEmpty(); }));
        // Nothing may reach the store while the wait is still on.
        QVERIFY(records(f.user).isEmpty());

        gate.open();
        QVERIFY(waitUntil([&] { return !rooms.roomSnapshotSavePending(); }));
        // Two calls but one wait, of exactly one second.
        QCOMPARE(waits, QList<BootClock::duration>{1s});
        const auto written = records(f.user);
        QCOMPARE(written.size(), 1);
        const QJsonObject json = jsonOf(written.first()->snapshotData());
        QCOMPARE(json.value("roomOrder").toVariant().toStringList(), (QStringList{roomA, roomB}));
        QCOMPARE(json.value("activeRoomId").toString(), roomB);
        // The eleven keys of a full document, the active room included.
        QCOMPARE(json.keys().size(), 11);

        // The next change starts the next write; a list emptied by then removes the snapshot.
        gate = Gate();
        // Scheduled while there are still rooms; the list is emptied only during the wait.
        rooms.scheduleRoomSnapshotSave();
        rooms.setRoomOrder({});
        QVERIFY(waitUntil([&] { return waits.size() == 2; }));
        gate.open();
        QVERIFY(waitUntil([&] { return !rooms.roomSnapshotSavePending(); }));
        QVERIFY(records(f.user).isEmpty());
    }

    void aRestartShowsTheRoomsBeforeAnySocket()
    {
        // Written before the session has a context, so it stands for what an earlier run left
        // behind.
        store().saveRoomSnapshot(twoRooms(f.user), f.user);
        f.storeCredentials(f.credentials());
        f.session->setModelContext(context);
        // In place before the restore, so that the announcement of the restored room is caught.
        QSignalSpy announced(f.session.get(), &MatrixSession::activeRoomChange);

        QVERIFY(awaitTask(f.session->restoreFromDisk()));

        // No connection was made to the gateway, so the rooms below can only come from the
        // snapshot.
        QCOMPARE(f.gateway->connectionCount(), 0);
        QCOMPARE(f.log->startingWith("📋 restored"), QStringList{"📋 restored room snapshot rooms=2 active=" + roomA});
        QVERIFY(f.log->contains("📴 offline restore: user=" + f.user + " rooms=2 (chat shown before socket)"));
        RoomDirectory &rooms = f.session->roomDirectory();
        QCOMPARE(rooms.roomOrder(), (QStringList{roomA, roomB}));
        QCOMPARE(rooms.encryptedRooms(), (QSet<QString>{roomA, roomB}));
        QCOMPARE(rooms.pinnedRoomIds(), QStringList{roomB});
        QCOMPARE(f.session->activeRoomId(), std::optional(roomA));
        // The active room is announced once, with its id, so listeners learn of it as they would
        // of a room being opened.
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.first().first().value<std::optional<QString>>(), std::optional(roomA));
        // The engine learns the restored members without a socket.
        QVERIFY(waitUntil([&] { return rooms.trackedUsers() == QSet<QString>{"@x:t", "@y:t"}; }));

        // Rooms in memory are newer than the snapshot: a second restore changes nothing.
        QVERIFY(!rooms.restoreRoomSnapshot(f.user));
        QCOMPARE(f.log->startingWith("📋 restored").size(), 1);
    }

    void anActiveRoomOutsideTheListIsNotRestored()
    {
        StoredRoomSnapshot snapshot = twoRooms(f.user);
        snapshot.activeRoomId = QStringLiteral("!gone:t");
        // The pins go through the same clean-up as pins set by hand: the empty id, the repeat and
        // the id of 256 characters drop out, leaving B and A.
        snapshot.pinnedRoomIds = {roomB, "", roomB, QString(256, 'x'), roomA};
        store().saveRoomSnapshot(snapshot, f.user);
        f.session->setModelContext(context);
        // A control room known before the restore must not outlive it; it is cleared below.
        f.session->setControlRoomId(QStringLiteral("!old-control:t"));

        // Still true: an active room missing from the order costs only the selection, not the rest
        // of the snapshot.
        QVERIFY(f.session->roomDirectory().restoreRoomSnapshot(f.user));

        QCOMPARE(f.session->activeRoomId(), std::nullopt);
        QVERIFY(!f.session->controlRoomId());
        QCOMPARE(f.session->roomDirectory().pinnedRoomIds(), (QStringList{roomB, roomA}));
        QVERIFY(f.log->contains("📋 restored room snapshot rooms=2 active=nil"));
    }

    void theCryptoRestoreDeclaresRoomsAndTracksOtherMembersOnce()
    {
        store().saveRoomSnapshot(twoRooms(f.user), f.user);
        f.session->setModelContext(context);
        f.session->setUserId(f.user);
        QVERIFY(f.session->roomDirectory().restoreRoomSnapshot(f.user));
        auto calls = std::make_shared<RecordingMachine::Calls>();
        // Room A is refused by the engine, to see whether the restore goes on after an error.
        calls->failingRooms = {roomA};
        auto script = std::make_shared<ScriptedCryptoMachine::Script>();
        // The machine is built inside this factory, which holds the script and the record by
        // shared pointer and so keeps both alive as long as the engine may call it.
        f.session->cryptoStore().setCrypto(std::make_shared<CryptoEngine>(
            f.user, f.device, home.path() + "/matrix-crypto", nullptr,
            [script, calls](const QString &, const QString &, const QString &) {
                return std::make_unique<RecordingMachine>(script, calls);
            }));
        CryptoStoreAccess &crypto = f.session->cryptoStore();

        awaitTask(crypto.restoreCryptoState(f.user, f.session->roomDirectory()));

        // A refused room stops neither the other room nor the tracking.
        QCOMPARE(QSet<QString>(calls->encryptedRooms.cbegin(), calls->encryptedRooms.cend()),
                 (QSet<QString>{roomA, roomB}));
        // A single call covers both rooms. Y is a member of each but is named once, and the user's
        // own id is left out.
        QCOMPARE(calls->trackedUpdates, (QList<QStringList>{{"@x:t", "@y:t"}}));
        QCOMPARE(f.session->roomDirectory().trackedUsers(), (QSet<QString>{"@x:t", "@y:t"}));
        QVERIFY(f.reportSites().contains("MatrixSession.restoreRoomEncryption"));
        QCOMPARE(f.log->startingWith("⚙️ restore room encryption failed for " + roomA + ": ").size(), 1);
        QVERIFY(f.log->contains("🔑 restored tracking for 2 snapshot user(s)"));

        // Everyone tracked already: the rooms are declared again, nobody is tracked again.
        awaitTask(crypto.restoreCryptoState(f.user, f.session->roomDirectory()));
        // Two rooms in each of two runs make four, since declaring a room is repeated, even for
        // the one refused before.
        QCOMPARE(calls->encryptedRooms.size(), 4);
        // X and Y are in trackedUsers since the first run, so no second update is sent.
        QCOMPARE(calls->trackedUpdates.size(), 1);

        // Without rooms, a user or an engine nothing reaches the engine.
        awaitTask(crypto.restoreCryptoState(std::nullopt, f.session->roomDirectory()));
        // The empty order comes after the call without a user, so the two reasons for doing
        // nothing are tried apart; the count stays at four through both.
        f.session->roomDirectory().setRoomOrder({});
        awaitTask(crypto.restoreCryptoState(f.user, f.session->roomDirectory()));
        QCOMPARE(calls->encryptedRooms.size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestRoomSnapshot)
#include "tst_roomsnapshot.moc"
