#pragma once

#include "core/AppError.h"
#include "platform/UserDefaults.h"
#include "telemetry/TelemetryManager.h"
#include "updates/MacUpdater.h"
#include "updates/VersionPolicyManager.h"

#include "AwaitTask.h"
#include "FakeRegistrar.h"
#include "RecordingAnalytics.h"
#include "RegistrarTestSetup.h"
#include "TestHome.h"

#include <QStringList>

#include <memory>

// An updater and a version policy of the test's own over a fake registrar and recording analytics,
// for the tests of the update views: its clock is the test's, its downloads fail at once, and a
// relaunch shows the staged bundle (the test does not run from the applications folder) into
// `revealed`. One per test function: build it in init(), drop it in cleanup().
class UpdaterBench
{
public:
    static inline const QString runningVersion = QStringLiteral("1.2.0");

    explicit UpdaterBench(RegistrarTestSetup &setup)
        : m_setup(setup)
    {
        registrar = setup.start({{BundleInfo::identifierKey, QStringLiteral("org.example.k9")},
                                 {BundleInfo::shortVersionKey, runningVersion}});
        registrar->http().setHandler([this](const FakeHttpRequest &request) {
            if (request.path() == FakeRegistrar::macUpdatePath)
                return updateAnswer;
            if (request.path() == FakeRegistrar::versionPath)
                return policyAnswer;
            return FakeRegistrar::answer(404, {});
        });
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = RegistrarTestSetup::telemetry(analytics, true);
        makeUpdater();
        policy = std::make_unique<VersionPolicyManager>(*telemetry);
        analytics->events.clear();
    }

    ~UpdaterBench()
    {
        updater.reset();
        policy.reset();
        telemetry.reset();
        UserDefaults::standard().remove(MacUpdater::popupShownVersionsKey);
        m_setup.finish();
    }

    UpdaterBench(const UpdaterBench &) = delete;
    UpdaterBench &operator=(const UpdaterBench &) = delete;

    // A new updater, as at the next launch: only what it persisted carries over.
    void makeUpdater()
    {
        updater = std::make_unique<MacUpdater>(
            *telemetry, [this] { return now; }, [](std::chrono::seconds) -> QCoro::Task<> { co_return; });
        updater->setDownloadForTesting([](MacUpdater::Target) -> QCoro::Task<QString> {
            throw AppError::network(QStringLiteral("no network in tests"));
            co_return QString();
        });
        updater->setRevealForTesting([this](const QString &path) { revealed.append(path); });
    }

    // The updater where a finished pipeline leaves a newer non-forced offer of `version`.
    void stage(const QString &version)
    {
        updateAnswer = offer("upgrade", version);
        awaitCheck();
        now += std::chrono::minutes(2);
        updater->setStateForTesting(MacUpdater::State::readyToInstall(version));
    }

    // A complete offer of `version` by the registrar, with `action` "upgrade" or "force_upgrade".
    static FakeHttpResponse offer(const QString &action, const QString &version)
    {
        return FakeRegistrar::answer(200, {{"action", action},
                                           {"version", version},
                                           {"dmg_url", "https://updates.example.org/k9.tar.gz"},
                                           {"sha256", "ab12"}});
    }

    void awaitCheck() { awaitTask(updater->checkForUpdate()); }

    // The version policy takes the registrar's answer `body` to "/version".
    void answerPolicy(const QJsonObject &body)
    {
        policyAnswer = FakeRegistrar::answer(200, body);
        awaitTask(policy->checkVersionPolicy());
    }

    qsizetype updateChecks() const { return registrar->requests("POST", FakeRegistrar::macUpdatePath).size(); }

    // The surfaces of the relaunches asked for, in order.
    QStringList relaunchSurfaces() const
    {
        QStringList surfaces;
        for (const RecordingAnalytics::Event &event : analytics->named(QStringLiteral("macos_update_relaunch_clicked")))
            surfaces.append(event.properties.value(QStringLiteral("surface")).toString());
        return surfaces;
    }

    qsizetype eventCount(const QString &name) const { return analytics->named(name).size(); }

    FakeRegistrar *registrar = nullptr;
    // What the registrar answers to every update check and policy call from now on.
    FakeHttpResponse updateAnswer = FakeRegistrar::answer(200, {{"action", "ok"}});
    FakeHttpResponse policyAnswer = FakeRegistrar::answer(200, {{"action", "ok"}});
    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;
    std::unique_ptr<MacUpdater> updater;
    std::unique_ptr<VersionPolicyManager> policy;
    MacUpdater::TimePoint now = MacUpdater::TimePoint(std::chrono::hours(480000));
    QStringList revealed;

private:
    RegistrarTestSetup &m_setup;
};
