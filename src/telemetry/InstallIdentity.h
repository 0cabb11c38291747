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
// Reading and writing the client id block on the secret store (the desktop's keyring may be
// asking the user to unlock it), so they run on the secret store's thread; requests carry the
// client id this process last read or wrote, and never wait for the keyring.
//
// Secret-store failures are never reported: a failed read is no client id, a failed write leaves
// the item as it was.
class InstallIdentity
{
public:
    static inline const QString clientIdAccount = QStringLiteral("client_id");
    static inline const QString deviceIdKey = QStringLiteral("kestrel9.analytics.appDeviceId");
    static inline const QByteArray clientIdHeader = QByteArrayLiteral("X-Client-Id");

    // The client id as the secret store answered: `answered` is false when the store did not
    // answer (a locked keyring), which says nothing about whether an id exists.
    struct StoredClientId {
        bool answered = true;
        std::optional<QString> clientId;
    };

    // "com.brisklab.kestrel9.analytics." + the bundle identifier, worked out once per process.
    static QString keychainService();
    // The same rule for a given identifier: without one, "com.brisklab.kestrel9.analytics" (no dot).
    static QString keychainServiceFor(const std::optional<QString> &bundleIdentifier);

    // The client id's item in the secret store; also what the opt-out deletes.
    static SecretStore::Key keychainQuery();

    // Reads the client id from the secret store (blocking); none when the item is missing,
    // unreadable, empty or not UTF-8. An answer becomes the id requests carry.
    static StoredClientId lookUpClientId();
    static std::optional<QString> readClientId() { return lookUpClientId().clientId; }
    // Stores the client id, replacing the data of an existing item (blocking); once stored, it is
    // the id requests carry.
    static void writeClientId(const QString &clientId);
    // Deletes the client id's item (blocking).
    static void removeClientId();
    // Requests carry no client id from now on (the opt-out); the item goes with removeClientId().
    static void forgetClientId();

    // The device id, minted and stored when none is stored (an empty text is kept as it is).
    static QString appDeviceId();

    // Taken before either id is created, it tells what survived from earlier runs.
    static InstallIdentityState state();
    // The same, given whether a client id was found.
    static InstallIdentityState stateFor(bool hasClientId);

    // The value of "X-Client-Id" for a registrar request or the gateway's opening request: none
    // while collection is disabled or while this process knows no client id (none read or written
    // yet). Never mints one, never touches the secret store.
    static std::optional<QString> clientIdHeaderValue(bool collectionEnabled);
};
