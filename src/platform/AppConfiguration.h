#pragma once

#include <QHash>
#include <QString>

#include <optional>

// The values a deployment chooses for itself: service addresses, the pairing-link hosts, the
// diagnostics drop, the support messenger, the makers' contact handles, the update signer and the
// addresses on the product's web site (the plug-in's install script, the terms, the privacy policy). Each
// is fixed when the build is configured (a K9_* CMake setting). For tests and local development one
// JSON file named by KESTREL9_APP_CONFIG may replace any of them, read once when the application
// starts (or at first use); a production build ignores it, so nothing outside the build can point
// it at other services. Values are never logged: the passphrase is among them.
class AppConfiguration
{
public:
    enum class Key {
        RegistrarProductionURL,
        RegistrarStagingURL,
        PairingHost,
        PairingWebDomain,
        DiagnosticsUploadURL,
        DiagnosticsPassphrase,
        MessengerWorkspaceId,
        MessengerApiBase,
        MessengerWidgetBase,
        MessengerPageBaseURL,
        FounderWhatsAppNumber,
        FounderTelegramHandle,
        CommunityTelegramHandle,
        CommunityWebAddress,
        UpdatePublicKey,
        UpdateTeamId,
        ApplicationsFolder,
        InstallScriptURL,
        TermsOfServiceURL,
        PrivacyPolicyURL,
    };

    static constexpr const char *overrideVariable = "KESTREL9_APP_CONFIG";

    // The key's name in the override file, e.g. "registrarStagingURL".
    static QString name(Key key);
    static std::optional<Key> keyNamed(const QString &name);
    static const QList<Key> &allKeys();

    // The value in use: the override file's when it names the key, else the build's.
    static QString value(Key key);
    static QString buildValue(Key key);

    // Reads the override file now (the application's start); later calls read it again. A file
    // that is missing, not a JSON object, or in a production build changes nothing; keys it does
    // not know and values that are not text are skipped. The log names the file and the keys.
    static void load();
    static void resetForTesting();

private:
    static QHash<Key, QString> readOverrides();
};
