/*
 * Assembles the key, team, folder and platform an update is checked against, from the app
 * configuration or from a whole replacement set by a test.
 */
#include "updates/UpdateTrust.h"

#include "platform/AppConfiguration.h"

#include <QDir>
#include <QSysInfo>

#include <mutex>

namespace {

std::mutex overrideMutex;
std::optional<UpdateTrust> trustOverride;

} // namespace

UpdateTrust UpdateTrust::configured()
{
    {
        // The override is copied out under the lock, which is released before the configuration is
        // read.
        const std::lock_guard lock(overrideMutex);
        if (trustOverride)
            return *trustOverride;
    }
    UpdateTrust trust;
    // Aborting on errors makes malformed Base64 decode to nothing instead of skipping bad
    // characters; the length test then leaves publicKey empty.
    const QByteArray key = QByteArray::fromBase64(AppConfiguration::value(AppConfiguration::Key::UpdatePublicKey).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (key.size() == 32)
        trust.publicKey = key;
    trust.teamId = AppConfiguration::value(AppConfiguration::Key::UpdateTeamId);
    const QString folder = AppConfiguration::value(AppConfiguration::Key::ApplicationsFolder);
    trust.applicationsFolder = folder.isEmpty() ? QDir::homePath() + QStringLiteral("/Applications") : folder;
    return trust;
}

void UpdateTrust::overrideForTesting(std::optional<UpdateTrust> trust)
{
    const std::lock_guard lock(overrideMutex);
    trustOverride = std::move(trust);
}

QString UpdateTrust::platform()
{
    return QStringLiteral("linux-") + QSysInfo::buildCpuArchitecture();
}
