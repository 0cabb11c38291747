/*
 * Answers each configuration key from two layers: a table that pairs the key with its override
 * name and build value, and a hash of overrides kept in one process-wide optional. value() fills
 * the optional when it is unset, load() refills it, and resetForTesting() clears it so that the
 * next value() reads again. readOverrides() builds the hash from the JSON file and uses the same
 * table to recognise names. Nothing locks the optional, so load() and resetForTesting() must not
 * run while another thread is in value().
 */
#include "platform/AppConfiguration.h"

#include "core/AppLog.h"
#include "core/BundleInfo.h"
#include "platform/AppConfigurationValues.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace {

// The row borrows both pointers, so they must refer to storage that lasts as long as the table.
// name is read as Latin-1 and buildValue as UTF-8.
struct Entry {
    AppConfiguration::Key key;
    const char *name;
    const char *buildValue;
};

// One row per key: its name in the override file and the build's value.
const Entry entries[] = {
    {AppConfiguration::Key::RegistrarProductionURL, "registrarProductionURL", AppConfigurationValues::registrarProductionURL},
    {AppConfiguration::Key::RegistrarStagingURL, "registrarStagingURL", AppConfigurationValues::registrarStagingURL},
    {AppConfiguration::Key::PairingHost, "pairingHost", AppConfigurationValues::pairingHost},
    {AppConfiguration::Key::PairingWebDomain, "pairingWebDomain", AppConfigurationValues::pairingWebDomain},
    {AppConfiguration::Key::DiagnosticsUploadURL, "diagnosticsUploadURL", AppConfigurationValues::diagnosticsUploadURL},
    {AppConfiguration::Key::DiagnosticsPassphrase, "diagnosticsPassphrase", AppConfigurationValues::diagnosticsPassphrase},
    {AppConfiguration::Key::MessengerWorkspaceId, "messengerWorkspaceId", AppConfigurationValues::messengerWorkspaceId},
    {AppConfiguration::Key::MessengerApiBase, "messengerApiBase", AppConfigurationValues::messengerApiBase},
    {AppConfiguration::Key::MessengerWidgetBase, "messengerWidgetBase", AppConfigurationValues::messengerWidgetBase},
    {AppConfiguration::Key::MessengerPageBaseURL, "messengerPageBaseURL", AppConfigurationValues::messengerPageBaseURL},
    {AppConfiguration::Key::FounderWhatsAppNumber, "founderWhatsAppNumber", AppConfigurationValues::founderWhatsAppNumber},
    {AppConfiguration::Key::FounderTelegramHandle, "founderTelegramHandle", AppConfigurationValues::founderTelegramHandle},
    {AppConfiguration::Key::CommunityTelegramHandle, "communityTelegramHandle",
     AppConfigurationValues::communityTelegramHandle},
    {AppConfiguration::Key::CommunityWebAddress, "communityWebAddress", AppConfigurationValues::communityWebAddress},
    {AppConfiguration::Key::UpdatePublicKey, "updatePublicKey", AppConfigurationValues::updatePublicKey},
    {AppConfiguration::Key::UpdateTeamId, "updateTeamId", AppConfigurationValues::updateTeamId},
    {AppConfiguration::Key::ApplicationsFolder, "applicationsFolder", AppConfigurationValues::applicationsFolder},
    {AppConfiguration::Key::InstallScriptURL, "installScriptURL", AppConfigurationValues::installScriptURL},
    {AppConfiguration::Key::TermsOfServiceURL, "termsOfServiceURL", AppConfigurationValues::termsOfServiceURL},
    {AppConfiguration::Key::PrivacyPolicyURL, "privacyPolicyURL", AppConfigurationValues::privacyPolicyURL},
};

// The search result is dereferenced without an end check, so each enumerator of Key needs a row in
// the table. Add the row together with the enumerator.
const Entry &entryFor(AppConfiguration::Key key)
{
    return *std::find_if(std::begin(entries), std::end(entries), [key](const Entry &entry) { return entry.key == key; });
}

// Unset means the file was not consulted yet; a set but empty hash means it was and nothing is
// replaced. The difference keeps value() from reading and logging again on each call when there
// are no overrides.
std::optional<QHash<AppConfiguration::Key, QString>> &overrides()
{
    static std::optional<QHash<AppConfiguration::Key, QString>> loaded;
    return loaded;
}

} // namespace

QString AppConfiguration::name(Key key)
{
    return QString::fromLatin1(entryFor(key).name);
}

std::optional<AppConfiguration::Key> AppConfiguration::keyNamed(const QString &name)
{
    for (const Entry &entry : entries) {
        // The match is exact and case-sensitive: "PairingHost" does not find "pairingHost".
        if (name == QLatin1String(entry.name))
            return entry.key;
    }
    return std::nullopt;
}

const QList<AppConfiguration::Key> &AppConfiguration::allKeys()
{
    // Built once from the table, in row order, so a new row shows up here by itself.
    static const QList<Key> keys = [] {
        QList<Key> all;
        for (const Entry &entry : entries)
            all.append(entry.key);
        return all;
    }();
    return keys;
}

QString AppConfiguration::buildValue(Key key)
{
    return QString::fromUtf8(entryFor(key).buildValue);
}

QString AppConfiguration::value(Key key)
{
    if (!overrides())
        overrides() = readOverrides();
    // Presence in the hash decides, not content: an override of "" yields an empty string and does
    // not fall back to the build's value.
    const auto found = overrides()->constFind(key);
    return found != overrides()->constEnd() ? *found : buildValue(key);
}

void AppConfiguration::load()
{
    // The whole hash is replaced, so a key that has gone from the file since the last read returns
    // to its build value.
    overrides() = readOverrides();
}

void AppConfiguration::resetForTesting()
{
    overrides().reset();
}

QHash<AppConfiguration::Key, QString> AppConfiguration::readOverrides()
{
    const QString path = qEnvironmentVariable(overrideVariable);
    if (path.isEmpty())
        return {};
    // Tested before the file is opened, so a production build does not even read it.
    if (BundleInfo::string(BundleInfo::appEnvKey) == QStringLiteral("prod")) {
        AppLog::info(QStringLiteral("⚙️ app configuration: ") + QLatin1String(overrideVariable)
                     + QStringLiteral(" ignored in a production build"));
        return {};
    }
    QFile file(path);
    QJsonParseError error;
    // A failed open and a parse error both end in a null document, which fails the isObject() test
    // below just as a top-level array does.
    const QJsonDocument document =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    if (!document.isObject()) {
        AppLog::info(QStringLiteral("⚙️ app configuration: ") + path + QStringLiteral(" is not a readable JSON object; ignored"));
        return {};
    }
    QHash<Key, QString> values;
    QStringList used;
    QStringList skipped;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::optional<Key> key = keyNamed(it.key());
        // With {"pairingHost": "a.test", "updateTeamId": 5, "other": "x"}, the first is stored,
        // while the number and the unknown name go to skipped. One bad entry does not discard the
        // rest.
        if (key && it.value().isString()) {
            values.insert(*key, it.value().toString());
            used.append(it.key());
        } else {
            skipped.append(it.key());
        }
    }
    AppLog::info(QStringLiteral("⚙️ app configuration: ") + path + QStringLiteral(" replaces ")
                 + (used.isEmpty() ? QStringLiteral("nothing") : used.join(QStringLiteral(", ")))
                 + (skipped.isEmpty() ? QString() : QStringLiteral("; skipped ") + skipped.join(QStringLiteral(", "))));
    return values;
}
