#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

// The application's information dictionary: the values a packaged build carries about itself
// (version, identifier, environment, release channel, commit). They are fixed at configure time;
// tests replace the whole dictionary to exercise missing keys and values of the wrong type.
class BundleInfo
{
public:
    static inline const QString shortVersionKey = QStringLiteral("CFBundleShortVersionString");
    static inline const QString buildNumberKey = QStringLiteral("CFBundleVersion");
    static inline const QString identifierKey = QStringLiteral("CFBundleIdentifier");
    static inline const QString appEnvKey = QStringLiteral("APP_ENV");
    static inline const QString releaseChannelKey = QStringLiteral("TelemetryDistributionChannel");
    static inline const QString gitCommitKey = QStringLiteral("GitCommit");

    // The dictionary, or none when a test has removed it.
    static std::optional<QVariantMap> dictionary();

    // The value under `key` when it is present and is text.
    static std::optional<QString> string(const QString &key);

    // Replaces the dictionary (none: no dictionary at all) until resetForTesting().
    static void overrideForTesting(std::optional<QVariantMap> dictionary);
    static void resetForTesting();

private:
    static QVariantMap builtIn();
};

// The release channel this build names itself by to the registrar and the gateway: the text under
// "TelemetryDistributionChannel" (an empty text included), "dev" when there is no text there.
QString releaseChannel();
