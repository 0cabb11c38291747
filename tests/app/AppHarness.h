#pragma once

#include "app/AppController.h"
#include "app/Kestrel9App.h"
#include "app/PairingTask.h"
#include "telemetry/TelemetryManager.h"
#include "updates/MacUpdater.h"
#include "updates/VersionPolicyManager.h"

#include "FakeDevicePairingControls.h"
#include "FakeSessionApi.h"
#include "FakeSessionControls.h"
#include "FakeShellSession.h"
#include "RecordingAnalytics.h"
#include "TestGate.h"

#include <QStringList>

#include <chrono>
#include <memory>

// Analytics that also write down which common properties were removed.
class UserIdAnalytics : public RecordingAnalytics
{
public:
    QStringList unregistered;
    void unregisterSuperProperty(const QString &key) override { unregistered.append(key); }
};

// A pairing task that only writes its calls into the journal it shares with the fake session.
class RecordingPairingTask : public PairingTask
{
public:
    explicit RecordingPairingTask(std::shared_ptr<QStringList> journal) : m_journal(std::move(journal)) {}
    void start(const QString &code) override { m_journal->append(QStringLiteral("pairing start ") + code); }
    void cancel() override { m_journal->append(QStringLiteral("pairing cancel")); }

private:
    std::shared_ptr<QStringList> m_journal;
};

// The application as its composition root builds it, over recording telemetry, its own version
// policy and updater, and either the fakes of the session (the default) or the product's session.
// The celebration's wait holds until the test opens `celebrationGate`.
struct AppHarness {
    enum class SessionKind { Fake, Product };

    std::shared_ptr<UserIdAnalytics> analytics = std::make_shared<UserIdAnalytics>();
    TelemetryManager telemetry{analytics, nullptr};
    VersionPolicyManager versionPolicy{telemetry};
    MacUpdater updater{telemetry, [] { return std::chrono::system_clock::now(); },
                       [](std::chrono::seconds) -> QCoro::Task<> { co_return; }};
    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    FakeSessionApi *session = nullptr;   // owned by the app
    FakeShellSession *shell = nullptr;   // owned by the app
    FakeSessionControls *controls = nullptr; // owned by the app
    FakeDevicePairingControls *devicePairing = nullptr; // owned by the app
    Gate celebrationGate;
    int celebrationWaits = 0;
    std::unique_ptr<Kestrel9App> app;

    explicit AppHarness(const QString &devConfigPath, SessionKind kind = SessionKind::Fake)
    {
        Kestrel9App::Options options;
        options.telemetry = &telemetry;
        options.versionPolicy = &versionPolicy;
        options.updater = &updater;
        options.devConfigPath = devConfigPath;
        options.sleep = [this](BootClock::duration, CancelToken) -> QCoro::Task<bool> {
            ++celebrationWaits;
            co_await GateAwaiter{&celebrationGate};
            co_return true;
        };
        if (kind == SessionKind::Fake) {
            auto fakeSession = std::make_unique<FakeSessionApi>();
            fakeSession->journal = journal;
            session = fakeSession.get();
            auto fakeShell = std::make_unique<FakeShellSession>();
            shell = fakeShell.get();
            options.sessionApi = std::move(fakeSession);
            options.shellSession = std::move(fakeShell);
            options.pairing = std::make_unique<RecordingPairingTask>(journal);
            auto fakeControls = std::make_unique<FakeSessionControls>();
            fakeControls->journal = journal;
            controls = fakeControls.get();
            options.sessionControls = std::move(fakeControls);
            auto fakePairing = std::make_unique<FakeDevicePairingControls>();
            devicePairing = fakePairing.get();
            options.devicePairing = std::move(fakePairing);
        }
        app = std::make_unique<Kestrel9App>(std::move(options));
    }

    AppController &controller() { return app->controller(); }
};
