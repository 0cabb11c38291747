#include "app/PushOpenSource.h"

#include "platform/UserDefaults.h"

PushOpenSource PushOpenSource::consume(UserDefaults &defaults)
{
    const bool viaPush = defaults.boolean(pendingOpenViaPushKey).value_or(false);
    const std::optional<QString> pushId = defaults.string(pendingOpenPushIdKey);
    defaults.remove(pendingOpenViaPushKey);
    defaults.remove(pendingOpenPushIdKey);
    if (!viaPush)
        return {QStringLiteral("direct"), std::nullopt};
    return {QStringLiteral("push"), pushId};
}
