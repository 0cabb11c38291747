#pragma once

#include "platform/SecretStore.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Which of the two install ids survived from earlier runs.
enum class InstallIdentityState {
    Existing,   // client id and device id
    NewInstall, // neither
    Reinstall,  // the client id only: the preferences were removed, the keychain item was not
    DeviceSwap, // the device id only: the preferences came to another machine without the keychain
};

// The analytics identity of this installation: a random client id in the secret store (it
// outlives a removal of the preferences and stays on this machine) and a random device id in the
// user defaults (it travels with the preferences). Neither is derived from the hardware or the user.
// Both are minted only when analytics starts with consent; requests to the registrar and the
// gateway only ever read the client id, through clientIdHeaderValue().
//
// Secret-store failures are never reported: a failed read is no client id, a failed write leaves
// the item as it was.
class InstallIdentity
{
public:
    static inline const QString clientIdAccount = QStringLiteral("client_id");
    static inline const QString deviceIdKey = QStringLiteral("kestrel9.analytics.appDeviceId");
    static inline const QByteArray clientIdHeader = QByteArrayLiteral("X-Client-Id");

    // "com.brisklab.kestrel9.analytics." + the bundle identifier, worked out once per process.
    static QString keychainService();
    // The same rule for a given identifier: without one, "com.brisklab.kestrel9.analytics" (no dot).
    static QString keychainServiceFor(const std::optional<QString> &bundleIdentifier);

    // The client id's item in the secret store; also what the opt-out deletes.
    static SecretStore::Key keychainQuery();

    // The client id; none when the item is missing, unreadable, empty or not UTF-8.
    static std::optional<QString> readClientId();
    // Stores the client id, replacing the data of an existing item.
    static void writeClientId(const QString &clientId);

    // The device id, minted and stored when none is stored (an empty text is kept as it is).
    static QString appDeviceId();

    // Taken before either id is created, it tells what survived from earlier runs.
    static InstallIdentityState state();

    // The value of "X-Client-Id" for a registrar request or the gateway's opening request: none
    // while collection is disabled (the secret store is then not even read) or while no client id
    // exists. Never mints one.
    static std::optional<QString> clientIdHeaderValue(bool collectionEnabled);
};
