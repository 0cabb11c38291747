#pragma once

#include "platform/SecretStore.h"

#include <chrono>
#include <memory>
#include <mutex>

// GLib's type, kept out of this header so that its includes never meet Qt's "signals" macro.
struct _SecretService;

// Secret items in the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC…), reached
// through libsecret. Items are stored in the default collection with the attributes "service"
// and "account" under this application's own schema, so they never mix with other programs' items.
//
// Each call is bounded in time: a Secret Service that stops answering (or a prompt nobody
// answers) fails the operation instead of freezing the caller.
class LibsecretSecretStore : public SecretStore
{
public:
    static constexpr std::chrono::seconds connectTimeout{10};
    static constexpr std::chrono::seconds operationTimeout{30};

    // A store over the Secret Service of the session bus, or none when no bus is reachable or
    // no Secret Service answers within the time given.
    static std::shared_ptr<LibsecretSecretStore> connect(std::chrono::milliseconds timeout = connectTimeout);

    ~LibsecretSecretStore() override;
    LibsecretSecretStore(const LibsecretSecretStore &) = delete;
    LibsecretSecretStore &operator=(const LibsecretSecretStore &) = delete;

    AddResult add(const Key &key, const QByteArray &data) override;
    bool update(const Key &key, const QByteArray &data) override;
    std::optional<QByteArray> find(const Key &key) override;
    bool remove(const Key &key) override;
    bool removeAll(const QString &service) override;
    QStringList accounts(const QString &service) override;

private:
    explicit LibsecretSecretStore(_SecretService *service);

    // One lookup: the data, none when there is no item; false when the service failed.
    bool lookup(const Key &key, std::optional<QByteArray> &data);
    bool store(const Key &key, const QByteArray &data);

    _SecretService *m_service;
    std::mutex m_mutex; // one call at a time on the service object
};
