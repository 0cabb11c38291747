#pragma once

#include "platform/SecretStore.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The credentials of the one Matrix device this installation is paired as, kept across launches.
// User id, device id and gateway address live in "matrix-session.json" (owner-only) in the
// application's folder; the access token lives only in the secret store, one item per device
// under the account "<user id>|<device id>". Stateless: every call works on what is stored.
//
// The secret store may have to wait for the desktop's keyring (its unlock prompt), so the three
// operations run on the secret store's thread and are awaited; the main thread never waits for them.
class MatrixCredentialStore
{
public:
    MatrixCredentialStore() = delete;

    struct Stored {
        QString accessToken;
        QString userId;
        QString deviceId;
        QString gatewayURL;

        bool operator==(const Stored &) const = default;
    };

    // What a credentials file says: the three public values, and the token when the file is in the
    // older form that still holds one.
    struct FileContents {
        QString userId;
        QString deviceId;
        QString gatewayURL;
        std::optional<QString> legacyAccessToken;

        bool operator==(const FileContents &) const = default;
    };

    // What a load found. A keyring that did not answer (locked, its unlock declined, or silent)
    // is not "nothing stored": the installation stays paired, its token merely out of reach for now.
    struct Loaded {
        enum class Outcome { Found, NotStored, KeyringUnanswered };

        Outcome outcome = Outcome::NotStored;
        Stored credentials; // when Found

        static Loaded found(Stored credentials) { return {Outcome::Found, std::move(credentials)}; }
        static Loaded notStored() { return {}; }
        static Loaded keyringUnanswered() { return {Outcome::KeyringUnanswered, {}}; }

        bool isFound() const { return outcome == Outcome::Found; }
        bool isKeyringUnanswered() const { return outcome == Outcome::KeyringUnanswered; }
        std::optional<Stored> value() const { return isFound() ? std::optional(credentials) : std::nullopt; }

        bool operator==(const Loaded &) const = default;
    };

    static inline const QString fileName = QStringLiteral("matrix-session.json");
    static inline const QString tokenService = QStringLiteral("com.brisklab.kestrel9.matrix-credentials");
    // What the user reads while the keyring that holds the token does not answer.
    static inline const QString keyringUnanswered = QStringLiteral(
        "Your desktop keyring is locked or did not answer, so kestrel9 cannot read its sign-in. Unlock it, then try again.");
    // A save that the desktop's keyring refused (or whose prompt the user dismissed); after
    // "Storage error: " it is what the pairing screen shows.
    static inline const QString keyringRefusedSave = QStringLiteral(
        "your desktop keyring did not save the sign-in — unlock it (or create a keyring) and pair again.");

    // Replaces whatever was stored. Throws AppError (storage) and then leaves the previous
    // credentials loadable. A token the desktop's keyring does not take fails the save with
    // keyringRefusedSave (its reason is in the log); it never goes to the owner-only file instead.
    static QCoro::Task<> saveCredentials(Stored credentials);
    // The stored credentials, none, or no answer from the keyring that holds the token. Never
    // throws, never logs. An older file that still holds the token is converted on the way.
    static QCoro::Task<Loaded> loadCredentials();
    // Removes the file, every token item and the shared credentials. Never throws.
    static QCoro::Task<> deleteCredentials();

    // What the credentials file says, without the token: it only reads the file and never waits
    // for a keyring. None when there is no usable file.
    static std::optional<FileContents> readFile();

    // Reads the bytes of a credentials file; none when they are not one.
    static std::optional<FileContents> parseFile(const QByteArray &bytes);
    // The bytes of a credentials file holding the three public values of `credentials`.
    static QByteArray fileBytes(const Stored &credentials);

    // "<application folder>/<bundle id>/matrix-session.json"; creates the folder (owner-only).
    static QString credentialsFilePath();

    static SecretStore::Key tokenKey(const QString &userId, const QString &deviceId);

private:
    // The three operations as the secret store's thread runs them, blocking.
    static void save(SecretStore &secrets, const Stored &credentials);
    static Loaded load(SecretStore &secrets);
    static void remove(SecretStore &secrets);
    // Atomically replaces the file with the three public values; false with `error` on failure.
    static bool writeFile(const QString &path, const Stored &credentials, QString &error);
};
