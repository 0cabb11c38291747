#pragma once

// What the CryptoEngine tests share: a gateway client connected to the fake gateway, and an
// engine on a scripted machine or on the real one.

#include "telemetry/NonFatalReporter.h"
#include "gateway/GatewayClient.h"
#include "session/CryptoEngine.h"

#include "FakeGateway.h"
#include "LogCapture.h"
#include "RecordingCrashReporting.h"
#include "ScriptedCryptoMachine.h"
#include "TaskOutcome.h"
#include "TestHome.h"

#include <QtTest>

#include <chrono>
#include <memory>

class CryptoEngineFixture
{
public:
    TestHome home;
    std::unique_ptr<FakeGateway> fake;
    std::shared_ptr<GatewayClient> client;
    std::shared_ptr<ScriptedCryptoMachine::Script> script;
    std::shared_ptr<RecordingCrashReporting> crashReports;
    std::unique_ptr<LogCapture> log;
    std::chrono::system_clock::time_point reporterNow;

    // Once per test process.
    void installReporter()
    {
        using namespace std::chrono_literals;
        crashReports = std::make_shared<RecordingCrashReporting>();
        NonFatalReporter::shared().setClient(crashReports);
        // Every test may report the same error again: a clock that jumps past the hourly limit.
        NonFatalReporter::shared().setClock([this] { return reporterNow += 2h; });
    }

    // Before each test: a fresh fake gateway with a connected client.
    bool start()
    {
        qunsetenv("KESTREL9_VERBOSE");
        crashReports->clear();
        fake = std::make_unique<FakeGateway>();
        if (!fake->listen())
            return false;
        client = std::make_shared<GatewayClient>(fake->url(), QStringLiteral("tok-crypto"),
                                                 GatewayClient::Identity{"com.example.kestrel", "1.0", "macos", "dev"});
        if (!awaitOutcome(client->connect()).succeeded())
            return false;
        script = std::make_shared<ScriptedCryptoMachine::Script>();
        log = std::make_unique<LogCapture>();
        return true;
    }

    void stop()
    {
        log.reset();
        if (client)
            client->closeGateway();
        client.reset();
        fake.reset();
    }

    // An engine on the scripted machine, sending through `gateway` (the client when none).
    std::shared_ptr<CryptoEngine> scriptedEngine(std::shared_ptr<GatewayRequesting> gateway = nullptr)
    {
        auto machineScript = script;
        return std::make_shared<CryptoEngine>(
            FakeGateway::defaultUserId, FakeGateway::defaultDeviceId, home.path() + QStringLiteral("/matrix-crypto"),
            gateway ? gateway : client,
            [machineScript](const QString &, const QString &, const QString &) {
                return std::make_unique<ScriptedCryptoMachine>(machineScript);
            });
    }

    // The requests the fake gateway received, as "METHOD path".
    QStringList requestPaths() const
    {
        QStringList paths;
        for (const FakeGatewayRequest &request : fake->requests())
            paths.append(request.method + QLatin1Char(' ') + request.path);
        return paths;
    }
};
