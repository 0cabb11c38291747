#pragma once

#include "platform/SecretStore.h"

#include <QJsonArray>

#include <functional>
#include <mutex>

// Secret items kept in one JSON file, for sessions without a Secret Service (headless machines,
// minimal desktops). The data is not encrypted: the file is the owner's alone (0600) in a folder
// that is the owner's alone (0700), the protection a plain file can have.
//
// Every operation reads the file afresh and rewrites it whole and atomically, under a lock file
// in the same folder, so two processes never lose each other's changes. A store whose last item
// goes leaves no file behind.
class FileSecretStore : public SecretStore
{
public:
    struct Item {
        Key key;
        QByteArray data;
    };

    explicit FileSecretStore(const QString &directory);

    // "<data directory>/keyring".
    static QString defaultDirectory();

    QString filePath() const;

    AddResult add(const Key &key, const QByteArray &data) override;
    bool update(const Key &key, const QByteArray &data) override;
    std::optional<QByteArray> find(const Key &key) override;
    bool remove(const Key &key) override;
    bool removeAll(const QString &service) override;
    QStringList accounts(const QString &service) override;

    // Every item, whatever its service, in the order stored; none when the file cannot be read.
    std::optional<QList<Item>> items();

private:
    // Runs `body` holding both the in-process mutex and the folder's lock file; false when the
    // lock could not be had in time or `body` failed.
    bool whileLocked(const std::function<bool()> &body);
    // The items as stored: an empty list when there is no file; none when it cannot be read.
    std::optional<QJsonArray> readItems() const;
    bool writeItems(const QJsonArray &items) const;
    static qsizetype indexOf(const QJsonArray &items, const Key &key);

    QString m_directory;
    std::mutex m_mutex;
};
