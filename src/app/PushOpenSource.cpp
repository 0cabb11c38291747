/*
 * Keeps a one-shot mark in the user defaults: a tap sets it, and the next read consumes it, so it
 * also survives a restart between the two.
 */
#include "app/PushOpenSource.h"

#include "platform/UserDefaults.h"

PushOpenSource::PushOpenSource(UserDefaults *defaults)
    : m_defaults(defaults)
{
}

UserDefaults &PushOpenSource::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

void PushOpenSource::markOpenedViaPush(const std::optional<QString> &pushId)
{
    UserDefaults &store = defaults();
    store.setValue(pendingOpenViaPushKey, true);
    if (pushId)
        store.setValue(pendingOpenPushIdKey, *pushId);
    else
        store.remove(pendingOpenPushIdKey);
}

PushOpenSource::OpenSource PushOpenSource::consumeOpenSource()
{
    UserDefaults &store = defaults();
    // Both values are read before either key is removed.
    const bool viaPush = store.boolean(pendingOpenViaPushKey).value_or(false);
    const std::optional<QString> pushId = store.string(pendingOpenPushIdKey);
    store.remove(pendingOpenViaPushKey);
    store.remove(pendingOpenPushIdKey);
    // The flag alone decides; an id found without it is cleared and not reported.
    if (!viaPush)
        return {QStringLiteral("direct"), std::nullopt};
    return {QStringLiteral("push"), pushId};
}
