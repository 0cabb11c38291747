#include "telemetry/InstallIdentity.h"

#include "core/Text.h"

#include "core/BundleInfo.h"
#include "platform/UserDefaults.h"

#include <QUuid>

QString InstallIdentity::keychainServiceFor(const std::optional<QString> &bundleIdentifier)
{
    const QString base = QStringLiteral("com.brisklab.kestrel9.analytics");
    return bundleIdentifier ? base + QLatin1Char('.') + *bundleIdentifier : base;
}

QString InstallIdentity::keychainService()
{
    static const QString service = keychainServiceFor(BundleInfo::string(BundleInfo::identifierKey));
    return service;
}

SecretStore::Key InstallIdentity::keychainQuery()
{
    return {keychainService(), clientIdAccount};
}

std::optional<QString> InstallIdentity::readClientId()
{
    const auto data = SecretStore::standard().find(keychainQuery());
    if (!data)
        return std::nullopt;
    const std::optional<QString> text = Text::fromStrictUtf8(*data);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

void InstallIdentity::writeClientId(const QString &clientId)
{
    SecretStore::standard().save(keychainQuery(), clientId.toUtf8());
}

QString InstallIdentity::appDeviceId()
{
    auto &defaults = UserDefaults::standard();
    if (const auto stored = defaults.string(deviceIdKey))
        return *stored;
    const QString minted = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults.setValue(deviceIdKey, minted);
    return minted;
}

InstallIdentityState InstallIdentity::state()
{
    const bool hasClientId = readClientId().has_value();
    const bool hasDeviceId = UserDefaults::standard().string(deviceIdKey).has_value();
    if (!hasDeviceId)
        return hasClientId ? InstallIdentityState::Reinstall : InstallIdentityState::NewInstall;
    return hasClientId ? InstallIdentityState::Existing : InstallIdentityState::DeviceSwap;
}

std::optional<QString> InstallIdentity::clientIdHeaderValue(bool collectionEnabled)
{
    if (!collectionEnabled)
        return std::nullopt;
    return readClientId();
}
