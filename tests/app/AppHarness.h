#pragma once

#include "app/AppController.h"
#include "app/Kestrel9App.h"
#include "gateway/MatrixCredentialStore.h"
#include "telemetry/TelemetryManager.h"
#include "updates/MacUpdater.h"
#include "updates/VersionPolicyManager.h"

#include "FakeSessionApi.h"
#include "FakeShellSession.h"
#include "RecordingAnalytics.h"
#include "StoredCredentials.h"
#include "TestGate.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>

#include <chrono>
#include <memory>

// Runs what is queued: the routing's reactions and the first step of started tasks.
inline void settle()
{
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

// A paired installation's credentials, with a gateway nobody answers on.
inline void storeCredentials()
{
    saveCredentialsNow({QStringLiteral("token-1"), QStringLiteral("@person:example.test"), QStringLiteral("DEVICE1"),
                        QStringLiteral("ws://127.0.0.1:9/gateway")});
}

// Writes telemetry settings that start analytics as "dev-config.json" into `folder`; their path.
inline QString writeAnalyticsSettings(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("dev-config.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write("{\"analyticsApiKey\": \"K\", \"analyticsHost\": \"https://ingest.test\"}") < 0)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Analytics that also write down which common properties were removed and count their flushes.
class UserIdAnalytics : public RecordingAnalytics
{
public:
    QStringList unregistered;
    int flushes = 0;
    void unregisterSuperProperty(const QString &key) override { unregistered.append(key); }
    void flush() override { ++flushes; }
};

// The application as its composition root builds it, over recording telemetry, its own version
// policy and updater, and either the fakes of the session (the default) or the product's session.
// The celebration's wait holds until the test opens `celebrationGate`; the lifecycle's clock is `now`.
struct AppHarness {
    enum class SessionKind { Fake, Product };

    std::shared_ptr<UserIdAnalytics> analytics = std::make_shared<UserIdAnalytics>();
    TelemetryManager telemetry{analytics, nullptr};
    VersionPolicyManager versionPolicy{telemetry};
    // The updater's hourly wait never ends: a started loop checks no more.
    Gate hourlyGate;
    MacUpdater updater{telemetry, [] { return std::chrono::system_clock::now(); },
                       [this](std::chrono::seconds) -> QCoro::Task<> { co_await GateAwaiter{&hourlyGate}; }};
    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    FakeSessionApi *session = nullptr;   // owned by the app
    FakeShellSession *shell = nullptr;   // owned by the app
    Gate celebrationGate;
    int celebrationWaits = 0;
    // The lifecycle's session clock, moved by the test; the waits a dismissed founder prompt asked
    // for, each of which ends at once.
    BootClock::time_point now = BootClock::time_point(std::chrono::hours(1));
    QList<BootClock::duration> founderPromptWaits;
    std::unique_ptr<Kestrel9App> app;

    // Returns once the shell has read the stored credentials and chosen its first screen, unless
    // `readCredentials` (a stand-in for the credential store) is given.
    explicit AppHarness(const QString &devConfigPath, SessionKind kind = SessionKind::Fake,
                        AppController::CredentialsReader readCredentials = {})
    {
        const bool waitForFirstScreen = !readCredentials;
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
        options.lifecycleClock = [this] { return now; };
        options.founderPromptSleep = [this](BootClock::duration delay, CancelToken) -> QCoro::Task<bool> {
            founderPromptWaits.append(delay);
            co_return true;
        };
        if (kind == SessionKind::Fake) {
            auto fakeSession = std::make_unique<FakeSessionApi>();
            fakeSession->journal = journal;
            session = fakeSession.get();
            auto fakeShell = std::make_unique<FakeShellSession>();
            fakeShell->journal = journal;
            shell = fakeShell.get();
            options.sessionApi = std::move(fakeSession);
            options.shellSession = std::move(fakeShell);
        }
        options.readCredentials = std::move(readCredentials);
        app = std::make_unique<Kestrel9App>(std::move(options));
        if (waitForFirstScreen && !waitUntil([this] { return app->controller().hasChosenFirstScreen(); }, 30000))
            qFatal("AppHarness: the shell chose no first screen");
        // Events recorded before the install identity is read wait for it.
        if (!waitUntil([this] { return !telemetry.isIdentifyingInstall(); }, 30000))
            qFatal("AppHarness: the install identity was not read");
    }

    AppController &controller() { return app->controller(); }
    AppLifecycle &lifecycle() { return app->lifecycle(); }
};
