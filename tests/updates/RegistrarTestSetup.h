#pragma once

#include "core/BundleInfo.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/FileSecretStore.h"
#include "platform/UserDefaults.h"
#include "telemetry/InstallIdentity.h"
#include "telemetry/TelemetryManager.h"

#include "FakeRegistrar.h"
#include "RecordingAnalytics.h"
#include "TelemetryReady.h"
#include "TestHome.h"

#include <QJsonObject>

#include <memory>

// What the tests of the registrar's callers here share: a keyring of the test's own for the
// install's client id, a fresh fake registrar for each test that the registrar address names, a
// build described by the test, and telemetry over a recording analytics client.
class RegistrarTestSetup
{
public:
    explicit RegistrarTestSetup(const TestHome &home)
    {
        SecretStore::overrideForTesting(std::make_shared<FileSecretStore>(home.path() + "/keyring"));
    }
    ~RegistrarTestSetup() { SecretStore::overrideForTesting(nullptr); }
    RegistrarTestSetup(const RegistrarTestSetup &) = delete;
    RegistrarTestSetup &operator=(const RegistrarTestSetup &) = delete;

    // Before a test: the build is `bundle`; gives the registrar, or null when it cannot listen.
    FakeRegistrar *start(const QVariantMap &bundle)
    {
        BundleInfo::overrideForTesting(bundle);
        m_registrar = std::make_unique<FakeRegistrar>();
        if (!m_registrar->listen())
            return nullptr;
        qputenv(MatrixEnvironment::registrarOverrideVariable, m_registrar->baseUrl().toString().toUtf8());
        return m_registrar.get();
    }

    // After a test: forgets the registrar, the consent, the install identity and the build.
    void finish()
    {
        m_registrar.reset();
        qunsetenv(MatrixEnvironment::registrarOverrideVariable);
        UserDefaults::standard().remove(TelemetryManager::collectionEnabledKey);
        SecretStore::standard().removeAll(InstallIdentity::keychainService());
        // Requests carry the id this process knows; the next test starts without one.
        InstallIdentity::forgetClientId();
        UserDefaults::standard().remove(InstallIdentity::deviceIdKey);
        BundleInfo::resetForTesting();
    }

    // Telemetry over `analytics`, whose client runs (when consent allows) or was never configured to.
    static std::unique_ptr<TelemetryManager> telemetry(std::shared_ptr<RecordingAnalytics> analytics,
                                                       bool analyticsStarted)
    {
        auto manager = std::make_unique<TelemetryManager>(std::move(analytics), nullptr);
        configureTelemetryNow(*manager, analyticsStarted ? std::optional(QJsonObject{{"analyticsApiKey", "K"}})
                                                          : std::optional<QJsonObject>());
        return manager;
    }

private:
    std::unique_ptr<FakeRegistrar> m_registrar;
};
