#pragma once

#include <QMutex>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

// The user's preferences and small markers ("kestrel9.syncPos.@u:s", "telemetry.collectionEnabled", …),
// kept in "$XDG_CONFIG_HOME/kestrel9/kestrel9.ini". Keys are stored exactly as given: characters the
// settings file would read as structure ("/", "\", "%") are escaped, so a user id containing "/" stays one key.
// Thread-safe.
class UserDefaults
{
public:
    // The defaults file of the current configuration folder (re-resolved when the folder changes, for tests).
    static UserDefaults &standard();

    explicit UserDefaults(const QString &filePath);

    bool contains(const QString &key) const;
    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Typed reads: none when the key is absent or holds another type.
    std::optional<QString> string(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<QStringList> stringList(const QString &key) const;

    // Every stored key that begins with `prefix`, unescaped.
    QStringList keysWithPrefix(const QString &prefix) const;

    QString filePath() const;

private:
    static QString escape(const QString &key);
    static QString unescape(const QString &key);

    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};
