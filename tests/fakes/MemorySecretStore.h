#pragma once

#include "platform/SecretStore.h"

#include <QHash>
#include <QPair>

#include <mutex>

// A secret store kept in memory that can be told to refuse writes, to miss reads or to leave them
// unanswered, like a keyring that fails, or is locked or busy for a moment.
class MemorySecretStore : public SecretStore
{
public:
    bool refuseWrites = false;
    int missedReads = 0; // the next reads that find nothing
    bool unansweredReads = false; // reads get no answer, as from a locked keyring
    bool secretService = false; // stands for the desktop's Secret Service

    AddResult add(const Key &key, const QByteArray &data) override
    {
        std::lock_guard lock(m_mutex);
        if (refuseWrites)
            return AddResult::Failed;
        if (m_items.contains(id(key)))
            return AddResult::Duplicate;
        m_items.insert(id(key), data);
        return AddResult::Added;
    }
    bool update(const Key &key, const QByteArray &data) override
    {
        std::lock_guard lock(m_mutex);
        if (refuseWrites || !m_items.contains(id(key)))
            return false;
        m_items.insert(id(key), data);
        return true;
    }
    std::optional<QByteArray> find(const Key &key) override
    {
        std::lock_guard lock(m_mutex);
        if (missedReads > 0) {
            --missedReads;
            return std::nullopt;
        }
        const auto it = m_items.constFind(id(key));
        return it == m_items.constEnd() ? std::nullopt : std::optional(*it);
    }
    Lookup read(const Key &key) override
    {
        {
            std::lock_guard lock(m_mutex);
            if (unansweredReads)
                return Lookup::unanswered();
        }
        return SecretStore::read(key);
    }
    bool usesSecretService() const override { return secretService; }
    bool remove(const Key &key) override
    {
        std::lock_guard lock(m_mutex);
        return m_items.remove(id(key)) > 0;
    }
    bool removeAll(const QString &service) override
    {
        for (const QString &account : accounts(service))
            remove({service, account});
        return true;
    }
    QStringList accounts(const QString &service) override
    {
        std::lock_guard lock(m_mutex);
        QStringList result;
        for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it) {
            if (it.key().first == service)
                result.append(it.key().second);
        }
        return result;
    }
    qsizetype size() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    static QPair<QString, QString> id(const Key &key) { return {key.service, key.account}; }
    mutable std::mutex m_mutex;
    QHash<QPair<QString, QString>, QByteArray> m_items;
};
