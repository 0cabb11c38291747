// One encrypted frame of 10,000 room events through the session's timeline intake with the real
// engine, against the engine's bare decryption of the same events on the same store, one event
// per call on one thread. Prints both, in wall-clock time and in CPU time of all the process's
// threads, and their ratios.
//
// Two devices meet through the in-process key server of the tests; one sends the events (the
// engine rotates its room key every 100 messages, so the frame carries 100 room keys too), the
// other takes its frame in and is measured. Logging is the product's: its log file in the private
// home, DEBUG lines on unless KESTREL9_VERBOSE=0 is set for the run. Usage: k9_timeline_bench [events]

#include "core/AppLog.h"
#include "gateway/GatewayClient.h"
#include "protocol/GatewaySync.h"
#include "session/CryptoEngine.h"
#include "session/CryptoStoreAccess.h"
#include "session/EngineMachine.h"
#include "session/MatrixSession.h"
#include "session/SyncPipeline.h"
#include "session/TimelineIntake.h"

#include "BenchFigures.h"

#include "AwaitTask.h"
#include "FakeApplicationActivity.h"
#include "FakeGateway.h"
#include "FakeKeyServer.h"
#include "FakeScreenLockMonitor.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

const QString roomId = QStringLiteral("!r:s");
const QByteArray storeKey(EngineMachine::storeKeyLength, 'k');

struct Device {
    std::unique_ptr<FakeGateway> gateway;
    std::shared_ptr<GatewayClient> client;
    std::shared_ptr<CryptoEngine> engine;
    QString store;
};

Device openDevice(FakeKeyServer &server, const QString &home, const QString &userId, const QString &deviceId)
{
    Device device;
    device.gateway = std::make_unique<FakeGateway>();
    if (!device.gateway->listen())
        qFatal("no gateway port");
    server.attach(*device.gateway, userId, deviceId);
    device.client = std::make_shared<GatewayClient>(device.gateway->url(), QStringLiteral("tok-") + deviceId,
                                                    GatewayClient::Identity{"com.example.kestrel", "1.0", "linux", "dev"});
    awaitTask(device.client->connect());
    device.store = home + QStringLiteral("/store-") + deviceId;
    device.engine = std::make_shared<CryptoEngine>(userId, deviceId, device.store, storeKey, device.client);
    return device;
}

double perEvent(qint64 nanoseconds, qsizetype events)
{
    return double(nanoseconds) / 1e6 / double(events);
}

// CPU time of every thread of this process so far.
qint64 processCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, home.path().toUtf8());
    QCoreApplication app(argc, argv);
    const int eventCount = argc > 1 ? QByteArray(argv[1]).toInt() : 10'000;

    FakeKeyServer server;
    server.setRoomMembers(roomId, {"@a:s", "@b:s"});
    Device sender = openDevice(server, home.path(), "@a:s", "ADEV");
    Device receiver = openDevice(server, home.path(), "@b:s", "BDEV");
    for (Device *device : {&sender, &receiver})
        awaitTask(device->engine->pump(), 60000);
    for (Device *device : {&sender, &receiver}) {
        awaitTask(device->engine->markRoomEncrypted(roomId));
        awaitTask(device->engine->updateTrackedUsers({"@a:s", "@b:s"}));
        awaitTask(device->engine->pump(), 60000);
    }
    // The receiver learns of the sender's device before the sends.
    awaitTask(receiver.engine->receiveSyncChanges(GatewaySync::parseGatewaySync(server.nextSyncFrame("@b:s", "BDEV"))));
    awaitTask(receiver.engine->pump(), 60000);

    std::fprintf(stderr, "sending %d events…\n", eventCount);
    for (int i = 0; i < eventCount; ++i) {
        const QJsonObject content{{"msgtype", "m.text"}, {"body", QStringLiteral("message %1").arg(i)}};
        awaitTask(sender.engine->encryptAndSend(roomId, {"@a:s", "@b:s"}, "m.room.message", content, {}, std::nullopt),
                  60000);
    }
    const GatewaySync frame = GatewaySync::parseGatewaySync(server.nextSyncFrame("@b:s", "BDEV"));
    awaitTask(receiver.engine->receiveSyncChanges(frame), 120000);
    SyncRoom room;
    for (const SyncRoom &candidate : frame.rooms) {
        if (candidate.id == roomId)
            room = candidate;
    }

    // Through the intake, on a session that has the receiver's engine.
    FakeScreenLockMonitor screen;
    FakeApplicationActivity application(true);
    qsizetype delivered = 0;
    qint64 intakeNs = 0;
    qint64 intakeCpuNs = 0;
    {
        MatrixSession session(MatrixSession::PresenceSources{&screen, &application});
        session.setUserId(QStringLiteral("@b:s"));
        session.cryptoStore().setCrypto(receiver.engine);
        QObject::connect(&session, &MatrixSession::roomEvent, &session, [&] { ++delivered; });
        QSet<QString> alreadyProcessed;
        StatusCollapseTable collapse;
        QElapsedTimer timer;
        const qint64 cpuBefore = processCpuNs();
        timer.start();
        // Waited for in an event loop that sleeps between events: the tests' awaitTask polls, and its
        // spinning would be counted as the intake's time and compete with it for the processors.
        QCoro::waitFor(
            session.timeline().processRoom(room, alreadyProcessed, session.syncPipeline().syncGeneration(), collapse));
        intakeNs = timer.nsecsElapsed();
        // The log lines of the intake are written by the log's own thread: waited for, and counted.
        AppLog::waitForPendingWrites();
        intakeCpuNs = processCpuNs() - cpuBefore;
        session.cryptoStore().dropCryptoEngine();
    }
    if (delivered != room.timeline.size())
        std::fprintf(stderr, "intake delivered %lld of %lld events\n", qlonglong(delivered), qlonglong(room.timeline.size()));

    // Bare: the engine alone on the same store, one event per call.
    sender.client->closeGateway();
    receiver.client->closeGateway();
    receiver.engine.reset();
    QCoreApplication::processEvents();
    qint64 bareNs = 0;
    qint64 bareCpuNs = 0;
    qsizetype decrypted = 0;
    {
        EngineMachine machine("@b:s", "BDEV", receiver.store, storeKey);
        const QByteArray settings = R"({"sender_device_trust_requirement":"Untrusted"})";
        QList<QByteArray> events;
        for (const SyncEvent &event : std::as_const(room.timeline))
            events.append(event.rawJSON.toUtf8());
        QElapsedTimer timer;
        const qint64 cpuBefore = processCpuNs();
        timer.start();
        for (const QByteArray &event : std::as_const(events)) {
            try {
                machine.decryptRoomEvent(event, roomId, settings);
                ++decrypted;
            } catch (...) {
            }
        }
        bareNs = timer.nsecsElapsed();
        bareCpuNs = processCpuNs() - cpuBefore;
    }

    const qsizetype events = room.timeline.size();
    std::printf("events %lld (delivered %lld, bare decrypted %lld)\n", qlonglong(events), qlonglong(delivered),
                qlonglong(decrypted));
    std::printf("logging: DEBUG lines %s\n", AppLog::isVerbose() ? "on (the product's setting)" : "off");
    std::printf("intake %.1f ms (%.3f ms/event), CPU %.1f ms\n", double(intakeNs) / 1e6, perEvent(intakeNs, events),
                double(intakeCpuNs) / 1e6);
    std::printf("bare %.1f ms (%.3f ms/event), CPU %.1f ms\n", double(bareNs) / 1e6, perEvent(bareNs, events),
                double(bareCpuNs) / 1e6);
    std::printf("ratio %.3f\n", double(intakeNs) / double(bareNs));
    std::printf("cpu ratio %.3f\n", double(intakeCpuNs) / double(bareCpuNs));
    std::printf("load average: %s\n", qPrintable(BenchFigures::loadAverage()));
    AppLog::waitForPendingWrites();
    return 0;
}
