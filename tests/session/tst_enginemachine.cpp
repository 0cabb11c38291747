/*
 * Tests EngineMachine, the bridge to the encryption engine, against real stores in a temporary
 * directory and without a network. The tests read the engine's pending requests as JSON, find one
 * by its kind, answer it by its request id as a homeserver would, and list the requests again to
 * see what is still waiting. Failures arrive as EngineError, and the tests compare its status. The
 * stores are separate for each use, but the log sink belongs to the whole process, so the test
 * that installs it has to come first.
 */
#include "session/CryptoTracingLogger.h"
#include "session/EngineError.h"
#include "session/EngineMachine.h"

#include "FileModes.h"
#include "LogCapture.h"
#include "TestHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

const QString alice = QStringLiteral("@alice:example.org");
const QString room = QStringLiteral("!room:example.org");
// Used in two ways: passed on its own when decrypting an event, and nested in the sync changes,
// which are refused without it.
const QByteArray decryption = R"({"sender_device_trust_requirement":"Untrusted"})";
// Tells the engine that the server now holds 50 one-time keys, enough that it has no further
// upload to ask for.
const QByteArray uploadAnswer = R"({"one_time_key_counts":{"signed_curve25519":50}})";

// Another fill gives a different key of the right length. Opening with it is then refused as a
// wrong key and not as a malformed argument.
QByteArray storeKey(char fill = 'k')
{
    return QByteArray(EngineMachine::storeKeyLength, fill);
}

// Asks the engine again on each call, so a list taken earlier does not show later changes. Output
// that is not a JSON array becomes an empty array, which is why callers check that they found
// something.
QJsonArray requests(const EngineMachine &machine)
{
    return QJsonDocument::fromJson(machine.outgoingRequests()).array();
}

// The first request of `kind`, or an empty object.
QJsonObject firstOfKind(const QJsonArray &list, EngineMachine::RequestKind kind)
{
    for (const QJsonValue &request : list) {
        // A request without a kind reads as 0, which the engine does not accept as a kind, so it
        // cannot be mistaken for one of the valid ones.
        if (request.toObject().value("kind").toInt() == int(kind))
            return request.toObject();
    }
    return {};
}

// Describes a sync in which no devices changed, so only the key counts differ between callers. The
// decryption settings are parsed first so that they are nested as an object and not as a quoted
// string. Passing {} gives an empty set of counts, not a count of zero.
QByteArray syncChanges(const QJsonObject &counts)
{
    return QJsonDocument(QJsonObject{{"changed", QJsonArray()},
                                     {"left", QJsonArray()},
                                     {"one_time_key_counts", counts},
                                     {"decryption", QJsonDocument::fromJson(decryption).object()}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// Lets the status be used as a test data column. The macro has to stand outside any namespace and
// before the first use of the type in a column.
Q_DECLARE_METATYPE(EngineError::Status)

class TestEngineMachine : public QObject
{
    Q_OBJECT

    TestHome home;
    // Shared by all tests of the class and deleted with its contents when the test object is
    // destroyed.
    QTemporaryDir stores;
    int storeCount = 0;

    // Only makes up a new path and creates nothing on disk; the engine sets up the store when it
    // opens it. The first path ends in "1", and a number is not used twice.
    QString freshStore() { return stores.filePath(QString::number(++storeCount)); }

    // Returns an owning pointer so that the caller decides when the store is closed, by a scope or
    // a reset. The constructor throws on failure, so no null pointer comes back.
    std::unique_ptr<EngineMachine> open(const QString &path, const QString &device = "ALICEDEV",
                                        const QByteArray &key = storeKey())
    {
        return std::make_unique<EngineMachine>(alice, device, path, key);
    }

private slots:
    // Runs first: the sink is process-wide, installed once, and every later engine logs through it.
    void logSinkForwardsEachEngineLineOnce()
    {
        // Shared with the sink, which outlives this test: every later engine logs through it.
        struct RawLines {
            // Held for each access to the lines, so that the sink may append from whatever thread
            // it is called on while the test reads.
            std::mutex mutex;
            QStringList lines;
        };
        auto raw = std::make_shared<RawLines>();
        LogCapture capture;
        EngineMachine::setLogger([raw](const QString &line) {
            {
                // The inner scope releases the lock before the line is passed on, so it is not
                // held while the logger runs.
                std::lock_guard lock(raw->mutex);
                raw->lines.append(line);
            }
            CryptoTracingLogger().log(line);
        });
        {
            auto machine = open(freshStore());
            QVERIFY(!requests(*machine).isEmpty());
        }
        // Polls instead of checking once, which leaves room for lines that arrive after the
        // machine is gone.
        QTRY_VERIFY(!capture.startingWith("🦀 ").isEmpty());
        const QStringList created = capture.messages().filter("Created a new Olm account");
        // Only one store was created, so a second copy of this line would mean that the engine's
        // output is forwarded twice.
        QCOMPARE(created.size(), 1);
        QVERIFY(created.first().startsWith("🦀 "));
        {
            std::lock_guard lock(raw->mutex);
            // Looks at the lines as the sink received them, before the logger adds its prefix.
            // Each must be a single entry with some text and no line break at its end.
            QVERIFY(raw->lines.size() > 1);
            for (const QString &line : std::as_const(raw->lines))
                QVERIFY2(!line.endsWith('\n') && !line.isEmpty(), qPrintable(line));
        }

        try {
            // The sink cannot be replaced once installed. A second attempt has to fail with an
            // error and not silently drop either sink.
            EngineMachine::setLogger([](const QString &) {});
            QFAIL("a second log sink was accepted");
        } catch (const EngineError &error) {
            QCOMPARE(error.status(), EngineError::Status::LoggerAlreadySet);
        }
    }

    void freshEngineUploadsItsKeys()
    {
        auto machine = open(freshStore());
        const QJsonObject upload = firstOfKind(requests(*machine), EngineMachine::RequestKind::KeysUpload);
        QVERIFY2(!upload.isEmpty(), machine->outgoingRequests());
        const QJsonObject body = upload.value("body").toObject();
        // The ids in the uploaded device keys have to be those the machine was opened with.
        QCOMPARE(body.value("device_keys").toObject().value("device_id").toString(), "ALICEDEV");
        QCOMPARE(body.value("device_keys").toObject().value("user_id").toString(), alice);
        QVERIFY(!body.value("one_time_keys").toObject().isEmpty());

        // The answer is matched by request id together with kind. Once it is accepted, the new
        // listing must hold no upload, or the same keys would be sent again.
        machine->markRequestAsSent(upload.value("request_id").toString(), EngineMachine::RequestKind::KeysUpload,
                                   uploadAnswer);
        QVERIFY(firstOfKind(requests(*machine), EngineMachine::RequestKind::KeysUpload).isEmpty());
    }

    // Besides input that is not JSON, the rows hold valid JSON without usable counts. If one of
    // them passed as success, the engine would treat keys as published that the server may never
    // have stored.
    void unusableAnswerLeavesTheRequestPending_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("not JSON") << QByteArray("<html>bad gateway</html>");
        QTest::newRow("no counts") << QByteArray("{}");
        QTest::newRow("count not a number") << QByteArray(R"({"one_time_key_counts":{"signed_curve25519":"many"}})");
        QTest::newRow("empty") << QByteArray();
    }

    void unusableAnswerLeavesTheRequestPending()
    {
        QFETCH(QByteArray, answer);
        auto machine = open(freshStore());
        const QJsonObject upload = firstOfKind(requests(*machine), EngineMachine::RequestKind::KeysUpload);
        QVERIFY(!upload.isEmpty());
        try {
            machine->markRequestAsSent(upload.value("request_id").toString(), EngineMachine::RequestKind::KeysUpload,
                                       answer);
            QFAIL("an unusable answer was accepted");
        } catch (const EngineError &error) {
            QCOMPARE(error.status(), EngineError::Status::ResponseParse);
            QVERIFY(!error.message().isEmpty());
        }
        // The engine mints a fresh id for each listing of an upload; what matters is that the same
        // keys are still waiting to go out.
        const QJsonObject again = firstOfKind(requests(*machine), EngineMachine::RequestKind::KeysUpload);
        QCOMPARE(again.value("body").toObject(), upload.value("body").toObject());
    }

    void reopeningTheStore()
    {
        const QString path = freshStore();
        // Declared outside the block so that it outlives the first machine, whose store is closed
        // when the block ends.
        QByteArray identity;
        {
            auto machine = open(path);
            identity = machine->identityKeys();
        }
        const QJsonObject keys = QJsonDocument::fromJson(identity).object();
        QVERIFY(!keys.value("ed25519").toString().isEmpty());
        QVERIFY(!keys.value("curve25519").toString().isEmpty());

        // The same keys have to come back from disk; new ones would make the device a stranger to
        // its contacts. The temporary machine closes the store again at the end of the statement.
        QCOMPARE(open(path)->identityKeys(), identity);

        try {
            // The key is right and only the device differs, so the store can be read and the
            // mismatch is found in the account it holds.
            open(path, "OTHERDEV");
            QFAIL("another device opened the store");
        } catch (const EngineError &error) {
            QCOMPARE(error.status(), EngineError::Status::AccountMismatch);
            QVERIFY2(error.message().contains("OTHERDEV"), qPrintable(error.message()));
        }
        try {
            // Here the device is right and the key has the proper length but other bytes, which
            // has to be reported as a key problem.
            open(path, "ALICEDEV", storeKey('x'));
            QFAIL("a wrong key opened the store");
        } catch (const EngineError &error) {
            QCOMPARE(error.status(), EngineError::Status::StoreKey);
        }
        // Neither failure damaged the store.
        QCOMPARE(open(path)->identityKeys(), identity);
    }

    void storeFilesAreOwnerOnly_data()
    {
        QTest::addColumn<bool>("leftOpen"); // an older build left the folder 0755 and its files 0644
        QTest::newRow("new store") << false;
        QTest::newRow("store left readable by others") << true;
    }

    // The store holds the device's keys: its folder is 0700 and every file in it 0600, the ones
    // SQLite makes later ("-wal", "-shm") included.
    void storeFilesAreOwnerOnly()
    {
        QFETCH(bool, leftOpen);
        const QString path = freshStore();
        if (leftOpen) {
            // Creates a store and closes it at once, so there are files whose modes can be
            // loosened before the real opening below, which must tighten them.
            open(path).reset();
            QVERIFY(FileModes::set(path, 0755));
            for (const QFileInfo &file : QDir(path).entryInfoList(QDir::Files | QDir::Hidden))
                QVERIFY(FileModes::set(file.filePath(), 0644));
        }

        // Stays open through the checks: SQLite normally removes its "-wal" and "-shm" files when
        // the last connection closes, and the final check needs one of each.
        auto machine = open(path);
        const QJsonObject upload = firstOfKind(requests(*machine), EngineMachine::RequestKind::KeysUpload);
        machine->markRequestAsSent(upload.value("request_id").toString(), EngineMachine::RequestKind::KeysUpload,
                                   uploadAnswer);

        // Qt also reports what the current user may do, in separate User flags. Masking them out
        // leaves owner, group and others, so equality here means exactly 0700.
        QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Hidden files are not listed by default, so they are asked for to keep one from escaping
        // the check.
        const QFileInfoList files = QDir(path).entryInfoList(QDir::Files | QDir::Hidden);
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        QStringList names;
        for (const QFileInfo &file : files) {
            names.append(file.fileName());
            QVERIFY2((file.permissions() & others) == QFile::Permissions(), qPrintable(file.fileName()));
        }
        // Makes sure that the side files were really there; without them the loop above would pass
        // without having tested them.
        QVERIFY2(names.filter("-wal").size() == 1 && names.filter("-shm").size() == 1, qPrintable(names.join(' ')));
    }

    void storeIsUnreadableWithoutTheKey()
    {
        const QString path = freshStore();
        QByteArray curve;
        {
            auto machine = open(path);
            // A value known to be in the account, in the same text form in which the engine
            // reports it, to be searched for in the raw files.
            curve = QJsonDocument::fromJson(machine->identityKeys()).object().value("curve25519").toString().toUtf8();
        }
        // The account pickle holds the private keys; only ciphertext may reach the disk.
        QDirIterator files(path, QDir::Files);
        // Guards against an empty folder, for which the loop would run zero times and the test
        // would pass without reading anything.
        QVERIFY(files.hasNext());
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray content = file.readAll();
            QVERIFY2(!content.contains("pickle"), qPrintable(file.fileName()));
            // If reading the key had failed and left it empty, this check would fail rather than
            // pass, because any content contains an empty byte array.
            QVERIFY2(!content.contains(curve), qPrintable(file.fileName()));
        }
    }

    void missingKeyCountKeepsTheLastOne()
    {
        auto machine = open(freshStore());
        const QJsonObject upload = firstOfKind(requests(*machine), EngineMachine::RequestKind::KeysUpload);
        // Sets the starting point: the engine now believes that 50 keys are on the server, and the
        // frames below are judged against that count.
        machine->markRequestAsSent(upload.value("request_id").toString(), EngineMachine::RequestKind::KeysUpload,
                                   uploadAnswer);

        // A frame without counts says nothing changed: no new keys.
        const QByteArray result = machine->receiveSyncChanges(R"({"events":[]})", syncChanges({}));
        // The missing count leaves the 50 in place. Read as zero, it would cause a fresh upload
        // after each such frame. The to-device input is an object with "events" here and a plain
        // array further down; both forms are accepted.
        QCOMPARE(QJsonDocument::fromJson(result).object().value("to_device_events").toArray().size(), 0);
        QVERIFY(firstOfKind(requests(*machine), EngineMachine::RequestKind::KeysUpload).isEmpty());

        // A frame saying the server ran out makes the engine top its keys up.
        machine->receiveSyncChanges("[]", syncChanges({{"signed_curve25519", 0}}));
        const QJsonObject topUp = firstOfKind(requests(*machine), EngineMachine::RequestKind::KeysUpload);
        QVERIFY(!topUp.value("body").toObject().value("one_time_keys").toObject().isEmpty());
        // The device keys went out with the first upload, so the top-up carries one-time keys
        // alone.
        QVERIFY(!topUp.value("body").toObject().contains("device_keys"));
    }

    // The text in the first column selects a branch of the test below, so a new row also needs a
    // branch there. Without one, nothing is called and the row fails as if the call had succeeded.
    void badInputFailsWithoutAbort_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<EngineError::Status>("status");
        using S = EngineError::Status;
        QTest::newRow("kind 0") << "kind 0" << S::InvalidArgument;
        QTest::newRow("kind 8") << "kind 8" << S::InvalidArgument;
        // A key of the wrong length is refused as an argument, unlike a wrong key of the right
        // length, which gives StoreKey.
        QTest::newRow("short store key") << "short key" << S::InvalidArgument;
        QTest::newRow("bad user id") << "bad user" << S::InvalidArgument;
        QTest::newRow("to-device not JSON") << "to-device not JSON" << S::InvalidArgument;
        QTest::newRow("to-device an object without events") << "to-device object" << S::InvalidArgument;
        QTest::newRow("changes without decryption settings") << "changes incomplete" << S::InvalidArgument;
        QTest::newRow("bad room id") << "bad room" << S::InvalidArgument;
        QTest::newRow("content not an object") << "content array" << S::InvalidArgument;
        QTest::newRow("event not JSON") << "event not JSON" << S::InvalidArgument;
        // The name used is a real Matrix algorithm, but one for messages between single devices,
        // not for rooms.
        QTest::newRow("unknown room algorithm") << "algorithm" << S::InvalidArgument;
        // The engine itself panics here; the bridge must turn that into an error.
        QTest::newRow("encrypt before sharing a key") << "encrypt unshared" << S::Panic;
    }

    void badInputFailsWithoutAbort()
    {
        QFETCH(QString, call);
        QFETCH(EngineError::Status, status);
        const QString path = freshStore();
        auto machine = open(path);
        try {
            if (call == "kind 0" || call == "kind 8") {
                // The number is the last character of the row's text, so "kind 8" becomes 8. The
                // cast lets a value through that the engine has to refuse itself.
                machine->markRequestAsSent("id", EngineMachine::RequestKind(call.back().digitValue()), uploadAnswer);
            } else if (call == "short key") {
                // Uses a path of its own, so the only thing wrong is the key of 16 bytes and not a
                // store that is already open.
                open(freshStore(), "ALICEDEV", QByteArray(16, 'k'));
            } else if (call == "bad user") {
                // The name lacks the leading "@" and the server part. The constructor has to
                // throw, as the unnamed object is not used further.
                EngineMachine("alice", "DEV", freshStore(), storeKey());
            } else if (call == "to-device not JSON") {
                machine->receiveSyncChanges("{", syncChanges({}));
            } else if (call == "to-device object") {
                // This is a well-formed event, but it stands alone and is neither in an array nor
                // under "events".
                machine->receiveSyncChanges(R"({"type":"m.dummy"})", syncChanges({}));
            } else if (call == "changes incomplete") {
                // The events are valid here, so the error can only come from the incomplete
                // changes.
                machine->receiveSyncChanges("[]", "{}");
            } else if (call == "bad room") {
                machine->encrypt("room-without-sigil", "m.room.message", R"({"body":"x"})");
            } else if (call == "content array") {
                machine->encrypt(room, "m.room.message", "[1]");
            } else if (call == "event not JSON") {
                machine->decryptRoomEvent("nope", room, decryption);
            } else if (call == "algorithm") {
                machine->setRoomAlgorithm(room, "m.olm.v1.curve25519-aes-sha2");
            } else if (call == "encrypt unshared") {
                // Room id and content are both valid; what is missing is a room key shared
                // beforehand. The panic must arrive as an EngineError, since it would otherwise
                // take the process down.
                machine->encrypt(room, "m.room.message", R"({"msgtype":"m.text","body":"x"})");
            }
            // Reached when nothing was thrown. It returns from the test, so the checks in the
            // handler and after it count only for a call that failed.
            QFAIL("the call succeeded");
        } catch (const EngineError &error) {
            QCOMPARE(error.status(), status);
            QVERIFY(!error.message().isEmpty());
        }
        // The machine keeps working after the failure.
        QVERIFY(!requests(*machine).isEmpty());
    }

    void unknownUserHasNoDevices()
    {
        auto machine = open(freshStore());
        QCOMPARE(QJsonDocument::fromJson(machine->userDevices("@nobody:example.org", 0)).array().size(), 0);
        // With nothing to claim the answer is the JSON text "null", not an empty byte array, so a
        // caller has to test for that before sending a request.
        QCOMPARE(machine->missingSessions({"@nobody:example.org"}), QByteArray("null"));
    }

    void versionsNameTheEngine()
    {
        const QJsonObject versions = QJsonDocument::fromJson(EngineMachine::versions()).object();
        // Pinned to the exact release, so upgrading the engine means changing this line too. The
        // other library only has to report some version.
        QCOMPARE(versions.value("matrix_sdk_crypto").toString(), "0.18.0");
        QVERIFY(!versions.value("vodozemac").toString().isEmpty());
        // A missing number would read as 0, so the comparison also fails when the field is absent.
        QCOMPARE(versions.value("abi").toInt(), 1);
    }
};

// The test functions run in the order they are declared, which the log sink test relies on.
QTEST_GUILESS_MAIN(TestEngineMachine)
#include "tst_enginemachine.moc"
