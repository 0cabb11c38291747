#pragma once

#include "platform/SecretStore.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The credentials of the one Matrix device this installation is paired as, kept across launches.
// User id, device id and gateway address live in "matrix-session.json" (owner-only) in the
// application's folder; the access token lives only in the secret store, one item per device
// under the account "<user id>|<device id>". Stateless: every call works on what is stored.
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

    static inline const QString fileName = QStringLiteral("matrix-session.json");
    static inline const QString tokenService = QStringLiteral("com.brisklab.kestrel9.matrix-credentials");

    // Replaces whatever was stored. Throws AppError (storage) and then leaves the previous
    // credentials loadable.
    static void saveCredentials(const Stored &credentials);
    // The stored credentials; none when the file or the token is missing or unusable. Never throws,
    // never logs. An older file that still holds the token is converted on the way.
    static std::optional<Stored> loadCredentials();
    // Removes the file, every token item and the shared credentials. Never throws.
    static void deleteCredentials();
    // Whether this installation is paired, for choosing between onboarding and the chat: true when
    // the credentials load, and also when the file names a device whose token sits in a secret
    // store that does not answer in this run. That pairing stands; it just cannot connect yet.
    static bool isPaired();

    // Reads the bytes of a credentials file; none when they are not one.
    static std::optional<FileContents> parseFile(const QByteArray &bytes);
    // The bytes of a credentials file holding the three public values of `credentials`.
    static QByteArray fileBytes(const Stored &credentials);

    // "<application folder>/<bundle id>/matrix-session.json"; creates the folder (owner-only).
    static QString credentialsFilePath();

    static SecretStore::Key tokenKey(const QString &userId, const QString &deviceId);

private:
    // Atomically replaces the file with the three public values; false with `error` on failure.
    static bool writeFile(const QString &path, const Stored &credentials, QString &error);
    // The contents of the credentials file; none when it is missing or unusable.
    static std::optional<FileContents> readFile();
};
