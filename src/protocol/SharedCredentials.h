#pragma once

#include <QString>

class SecretStore;

// Credentials of a Matrix device that other applications of the same maker may have kept, one
// secret item per account ("<user id>|<device id>"). This application never creates or reads
// them; it only removes them when the person disconnects, so that no other application goes on
// using the signed-out device.
class SharedCredentials
{
public:
    SharedCredentials() = delete;

    static inline const QString service = QStringLiteral("com.brisklab.kestrelmb.shared-credentials");

    // Deletes every item of the service from `secrets`, whatever its account. On a Mac the items
    // also sit in a shared keychain access group; the Secret Service has no such grouping, so the
    // service alone names them. Outcome ignored: nothing stored, or a store that fails, changes
    // nothing for the caller. Blocks like every secret-store call: the credential store's delete
    // calls it on the secret store's thread.
    static void deleteSharedCredentials(SecretStore &secrets);
};
