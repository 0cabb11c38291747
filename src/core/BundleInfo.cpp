/*
 * Answers lookups in the build's information dictionary, taken either from the values compiled
 * into BundleValues or from the replacement a test has installed. The lookups go through
 * dictionary(), so an override reaches string() and releaseChannel() alike. The override variables
 * are shared by the whole process and are read and written under one mutex.
 */
#include "core/BundleInfo.h"

#include "core/BundleValues.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex overrideMutex;
// Kept apart from overrideValue because an empty override has a meaning of its own: no dictionary
// at all, not a return to the built-in one.
bool overridden = false;
std::optional<QVariantMap> overrideValue;
}

QVariantMap BundleInfo::builtIn()
{
    QVariantMap values{
        {shortVersionKey, QString::fromUtf8(BundleValues::shortVersion)},
        {buildNumberKey, QString::fromUtf8(BundleValues::buildNumber)},
        {identifierKey, QString::fromUtf8(BundleValues::bundleIdentifier)},
        {appEnvKey, QString::fromUtf8(BundleValues::appEnv)},
        {releaseChannelKey, QString::fromUtf8(BundleValues::releaseChannel)},
    };
    // A build made outside a git checkout has no commit; leave the key out rather than store "".
    if (const QString commit = QString::fromUtf8(BundleValues::gitCommit); !commit.isEmpty())
        values.insert(gitCommitKey, commit);
    return values;
}

std::optional<QVariantMap> BundleInfo::dictionary()
{
    QMutexLocker lock(&overrideMutex);
    if (overridden)
        return overrideValue;
    return builtIn();
}

std::optional<QString> BundleInfo::string(const QString &key)
{
    const auto values = dictionary();
    if (!values)
        return std::nullopt;
    const auto it = values->constFind(key);
    // A value of another type, such as a number, counts as absent instead of being converted to
    // text.
    if (it == values->constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

void BundleInfo::overrideForTesting(std::optional<QVariantMap> dictionary)
{
    QMutexLocker lock(&overrideMutex);
    overridden = true;
    overrideValue = std::move(dictionary);
}

void BundleInfo::resetForTesting()
{
    QMutexLocker lock(&overrideMutex);
    overridden = false;
    overrideValue.reset();
}

QString releaseChannel()
{
    return BundleInfo::string(BundleInfo::releaseChannelKey).value_or(QStringLiteral("dev"));
}
