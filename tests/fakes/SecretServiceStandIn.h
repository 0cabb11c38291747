#pragma once

#include "PrivateSessionBus.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QVariantList>

// A Secret Service of the test's own making (secret_service_standin.py, with Debian's python3-dbus)
// on a private session bus, which the test steers: it can hold the answers of a method until
// released, keep its collection locked, have no keyring at all yet, and answer keyring prompts at
// once, dismiss them or keep them open. Starting it points DBUS_SESSION_BUS_ADDRESS of this
// process at its bus. Stopped by the destructor; dies with the test process.
class SecretServiceStandIn
{
public:
    enum class PromptAnswer { Complete, Dismiss, KeepOpen };

    SecretServiceStandIn();
    ~SecretServiceStandIn();
    SecretServiceStandIn(const SecretServiceStandIn &) = delete;
    SecretServiceStandIn &operator=(const SecretServiceStandIn &) = delete;

    // False, with failureReason(), when the bus or the stand-in cannot be started.
    bool start();
    QString failureReason() const { return m_failure; }
    QString busAddress() const { return m_bus.address(); }

    // Calls of `method` ("SearchItems", "CreateItem", "GetSecret"…) get no answer until release().
    void hold(const QString &method);
    void release(const QString &method);
    int heldCalls(const QString &method);

    void setPromptAnswer(PromptAnswer answer);
    int openPrompts();
    int promptsShown();
    // Answers the prompts kept open: unlocked (or created) unless `dismissed`.
    void finishPrompts(bool dismissed);

    void setLocked(bool locked);
    // No keyring yet: the collection and its items are gone until a prompt creates it again.
    void removeCollection();
    int itemCount();

private:
    QVariant call(const QString &method, const QVariantList &arguments = {});
    bool fail(const QString &reason);

    PrivateSessionBus m_bus;
    QProcess m_process;
    QString m_failure;
    QString m_connectionName;
};
