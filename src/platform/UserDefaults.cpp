#include "platform/UserDefaults.h"

#include "core/AppPaths.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <map>

namespace {

QString configFilePath()
{
    return AppPaths::configDirectory() + QStringLiteral("/kestrel9.ini");
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    static QMutex instancesMutex;
    static std::map<QString, std::unique_ptr<UserDefaults>> instances; // one per file, never destroyed while in use
    const QString path = configFilePath();
    QMutexLocker lock(&instancesMutex);
    auto &instance = instances[path];
    if (!instance)
        instance = std::make_unique<UserDefaults>(path);
    return *instance;
}

UserDefaults::UserDefaults(const QString &filePath)
{
    AppPaths::ensurePrivateDirectory(QFileInfo(filePath).path());
    // The file holds the analytics device id and sync positions. QSettings rewrites it through a
    // new file that takes the old one's mode, so owner-only from the first write on means
    // creating it so now, and narrowing one that an older build left readable.
    AppPaths::createOwnerOnlyFile(filePath);
    AppPaths::makeOwnerOnly(filePath);
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

QString UserDefaults::filePath() const
{
    return m_settings->fileName();
}

QString UserDefaults::escape(const QString &key)
{
    QString escaped;
    escaped.reserve(key.size());
    for (const QChar c : key) {
        if (c == QLatin1Char('%'))
            escaped += QLatin1String("%25");
        else if (c == QLatin1Char('/'))
            escaped += QLatin1String("%2F");
        else if (c == QLatin1Char('\\'))
            escaped += QLatin1String("%5C");
        else
            escaped += c;
    }
    return escaped;
}

QString UserDefaults::unescape(const QString &key)
{
    QString plain = key;
    plain.replace(QLatin1String("%2F"), QLatin1String("/"))
        .replace(QLatin1String("%5C"), QLatin1String("\\"))
        .replace(QLatin1String("%25"), QLatin1String("%"));
    return plain;
}

bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(escape(key));
}

QVariant UserDefaults::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->value(escape(key));
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&m_mutex);
    m_settings->setValue(escape(key), value);
    m_settings->sync();
}

void UserDefaults::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    m_settings->remove(escape(key));
    m_settings->sync();
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    return stored.toString();
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    // The settings file keeps no types: a boolean written here reads back as "true" or "false".
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    if (stored.typeId() == QMetaType::QString) {
        if (stored.toString() == QLatin1String("true"))
            return true;
        if (stored.toString() == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<QStringList> UserDefaults::stringList(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList();
    if (stored.typeId() == QMetaType::QVariantList) {
        QStringList list;
        for (const QVariant &item : stored.toList()) {
            if (item.typeId() != QMetaType::QString)
                return std::nullopt;
            list.append(item.toString());
        }
        return list;
    }
    // A one-element list reads back from the file as its single string.
    if (stored.typeId() == QMetaType::QString)
        return QStringList{stored.toString()};
    return std::nullopt;
}

QStringList UserDefaults::keysWithPrefix(const QString &prefix) const
{
    QMutexLocker lock(&m_mutex);
    QStringList keys;
    for (const QString &stored : m_settings->allKeys()) {
        const QString key = unescape(stored);
        if (key.startsWith(prefix))
            keys.append(key);
    }
    return keys;
}
