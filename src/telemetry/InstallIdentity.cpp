/*
 * Keeps the two install ids in their two stores and mirrors the client id in one mutex-guarded
 * process variable. Lookups that get an answer and successful writes update that mirror, and the
 * header getter reads nothing else, so a request costs a lock rather than a keyring round trip.
 * Classifying the install has to come before appDeviceId(), which stores a device id as soon as it
 * is asked for one.
 */
#include "telemetry/InstallIdentity.h"

#include "core/Text.h"

#include "core/BundleInfo.h"
#include "platform/UserDefaults.h"

#include <QUuid>

#include <mutex>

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

namespace {

// The client id last read or written in this process: what requests carry.
std::mutex knownMutex;
std::optional<QString> known;

void setKnown(std::optional<QString> clientId)
{
    std::lock_guard lock(knownMutex);
    known = std::move(clientId);
}

} // namespace

InstallIdentity::StoredClientId InstallIdentity::lookUpClientId()
{
    const SecretStore::Lookup item = SecretStore::standard().read(keychainQuery());
    // An unanswered read returns before the mirror is touched, so a locked keyring does not wipe
    // an id that requests already carry.
    if (item.isUnanswered())
        return {false, std::nullopt};
    std::optional<QString> clientId;
    if (const std::optional<QByteArray> data = item.value()) {
        const std::optional<QString> text = Text::fromStrictUtf8(*data);
        if (text && !text->isEmpty())
            clientId = text;
    }
    // Runs for a missing or unusable item too: the store did answer, so an id still held in memory
    // gives way to none.
    setKnown(clientId);
    return {true, clientId};
}

void InstallIdentity::writeClientId(const QString &clientId)
{
    // The mirror changes only after a successful save, so requests do not carry an id that the
    // store refused.
    if (SecretStore::standard().save(keychainQuery(), clientId.toUtf8()))
        setKnown(clientId);
}

void InstallIdentity::removeClientId()
{
    SecretStore::standard().remove(keychainQuery());
}

void InstallIdentity::forgetClientId()
{
    setKnown(std::nullopt);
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
    return stateFor(readClientId().has_value());
}

InstallIdentityState InstallIdentity::stateFor(bool hasClientId)
{
    const bool hasDeviceId = UserDefaults::standard().string(deviceIdKey).has_value();
    if (!hasDeviceId)
        return hasClientId ? InstallIdentityState::Reinstall : InstallIdentityState::NewInstall;
    return hasClientId ? InstallIdentityState::Existing : InstallIdentityState::DeviceSwap;
}

std::optional<QString> InstallIdentity::clientIdHeaderValue(bool collectionEnabled)
{
    if (!collectionEnabled)
        return std::nullopt;
    std::lock_guard lock(knownMutex);
    return known;
}
