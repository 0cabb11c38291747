#include "platform/AsyncSecretStore.h"

#include "platform/SecretServiceModule.h"

#include <QThreadPool>

QThreadPool &AsyncSecretStore::pool()
{
    // One thread, kept for the life of the process: calls never overlap, and the Secret Service's
    // objects stay with the thread that made them. Never destroyed, so the end of the process
    // never waits for a call that waits for the user.
    static QThreadPool *const instance = [] {
        auto *threads = new QThreadPool;
        threads->setObjectName(QStringLiteral("kestrel9.secrets"));
        threads->setMaxThreadCount(1);
        threads->setExpiryTimeout(-1);
        return threads;
    }();
    return *instance;
}

QCoro::Task<SecretStore::Lookup> AsyncSecretStore::read(SecretStore::Key key)
{
    auto work = [key](SecretStore &secrets) { return secrets.read(key); };
    co_return co_await run(std::move(work));
}

QCoro::Task<bool> AsyncSecretStore::save(SecretStore::Key key, QByteArray data)
{
    auto work = [key, data](SecretStore &secrets) { return secrets.save(key, data); };
    co_return co_await run(std::move(work));
}

QCoro::Task<bool> AsyncSecretStore::remove(SecretStore::Key key)
{
    auto work = [key](SecretStore &secrets) { return secrets.remove(key); };
    co_return co_await run(std::move(work));
}

QCoro::Task<> AsyncSecretStore::allowUnlockPrompts()
{
    auto work = [](SecretStore &secrets) { secrets.allowUnlockPrompts(); };
    co_await run(std::move(work));
}

void AsyncSecretStore::shutDown(int waitMs)
{
    SecretServiceModule::dismissPrompts();
    pool().waitForDone(waitMs);
}
