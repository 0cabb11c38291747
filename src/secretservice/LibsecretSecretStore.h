#pragma once

#include "platform/SecretStore.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

// GLib's type, kept out of this header so that its includes never meet Qt's "signals" macro.
struct _SecretService;

// Secret items in the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC…), reached
// through libsecret. Items are stored in the default collection with the attributes "service"
// and "account" under this application's own schema; searches match the two attributes only (a
// locked GNOME Keyring does not match schema names), whose service names are this application's own.
//
// A locked keyring (or one not created yet) makes the desktop show its own prompt. While such a
// prompt is open, a call waits for the user, however long that takes; otherwise each call is
// bounded in time, so a Secret Service that stops answering fails the call instead of holding its
// thread. A dismissed prompt fails the call; an unlock the user declined is not asked for again by
// later reads until allowUnlockPrompts(). Failures are logged with their reason, never answered
// with it. Calls block: they belong on the secret store's own thread.
//
// Built into the module k9_secretservice.so, which links none of the application's libraries: the
// application reaches it through SecretServiceModule and gives it the function its lines go to.
class LibsecretSecretStore : public SecretStore
{
public:
    using LogFunction = void (*)(const QString &line);

    // A store over the Secret Service of the session bus, or none when no bus is reachable or
    // no Secret Service answers within `timeout`. Each later call may take `callTimeout` without a
    // prompt open. The store's failures go to `log`.
    static std::unique_ptr<LibsecretSecretStore> connect(std::chrono::milliseconds timeout,
                                                         std::chrono::milliseconds callTimeout, LogFunction log);

    // Dismisses every keyring prompt this process has open, now and from now on, so that a call
    // waiting for one returns (the application is quitting). Thread-safe.
    static void dismissPrompts();

    ~LibsecretSecretStore() override;
    LibsecretSecretStore(const LibsecretSecretStore &) = delete;
    LibsecretSecretStore &operator=(const LibsecretSecretStore &) = delete;

    AddResult add(const Key &key, const QByteArray &data) override;
    bool update(const Key &key, const QByteArray &data) override;
    std::optional<QByteArray> find(const Key &key) override;
    Lookup read(const Key &key) override;
    bool remove(const Key &key) override;
    bool removeAll(const QString &service) override;
    QStringList accounts(const QString &service) override;
    bool usesSecretService() const override { return true; }
    void allowUnlockPrompts() override { m_unlockDeclined = false; }

private:
    LibsecretSecretStore(_SecretService *service, std::chrono::milliseconds callTimeout, LogFunction log);

    // One read; may ask the desktop to unlock the keyring when `mayPrompt`.
    Lookup lookup(const Key &key, bool mayPrompt);
    bool store(const Key &key, const QByteArray &data);
    void logFailure(const char *what, const QString &reason) const;

    _SecretService *m_service;
    std::chrono::milliseconds m_callTimeout;
    LogFunction m_log;
    std::mutex m_mutex; // one call at a time on the service object
    std::atomic<bool> m_unlockDeclined{false};
};
