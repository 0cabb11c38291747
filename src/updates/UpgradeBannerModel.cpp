/*
 * Derives the banner's visibility and version text from a policy manager. setVersionPolicy() and
 * componentComplete() both go through follow(), which rewires the two policy signals and refreshes
 * at once; refresh() then caches the result and emits changed() only when it differs. dismiss()
 * changes the policy manager alone, and the banner follows through nagDismissedChanged.
 */
#include "updates/UpgradeBannerModel.h"

#include "updates/VersionPolicyManager.h"

UpgradeBannerModel::UpgradeBannerModel(QObject *parent)
    : QObject(parent)
{
}

VersionPolicyManager &UpgradeBannerModel::versionPolicy() const
{
    return m_given ? *m_given : VersionPolicyManager::shared();
}

void UpgradeBannerModel::setVersionPolicy(VersionPolicyManager *policy)
{
    if (m_given == policy)
        return;
    m_given = policy;
    follow();
    emit versionPolicyChanged();
}

void UpgradeBannerModel::componentComplete()
{
    m_complete = true;
    if (!m_given)
        follow();
}

void UpgradeBannerModel::follow()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    // With no policy given and the view incomplete, versionPolicy() would already call up the
    // shared manager, so following waits for componentComplete().
    if (!m_given && !m_complete)
        return;
    VersionPolicyManager *policy = &versionPolicy();
    m_connections.append(connect(policy, &VersionPolicyManager::actionChanged, this, &UpgradeBannerModel::refresh));
    m_connections.append(connect(policy, &VersionPolicyManager::nagDismissedChanged, this, &UpgradeBannerModel::refresh));
    refresh();
}

void UpgradeBannerModel::refresh()
{
    const VersionPolicyManager &policy = versionPolicy();
    const bool recommends = policy.action().kind == VersionPolicyManager::Action::Kind::RecommendUpgrade;
    const bool shown = recommends && !policy.nagDismissed();
    const QString version = shown ? policy.action().recommendedText() : QString();
    if (shown == m_shown && version == m_recommendedVersion)
        return;
    m_shown = shown;
    m_recommendedVersion = version;
    emit changed();
}

void UpgradeBannerModel::dismiss()
{
    versionPolicy().dismissNag();
}
