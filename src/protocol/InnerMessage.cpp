/*
 * Maps sender roles to raw texts and back, and supplies the install's device id, which is made on
 * first need and kept in the user defaults.
 */
#include "protocol/InnerMessage.h"

#include "platform/UserDefaults.h"

#include <QUuid>

namespace {

const QString deviceIdKey = QStringLiteral("kestrel9.device-id");

} // namespace

QString rawValue(SenderRole role)
{
    switch (role) {
    case SenderRole::App: return QStringLiteral("app");
    case SenderRole::Plugin: return QStringLiteral("plugin");
    case SenderRole::Unknown: return QStringLiteral("unknown");
    }
    return {};
}

std::optional<SenderRole> senderRoleFromRawValue(const QString &raw)
{
    // Searches through rawValue, so a role missing from this list would have a text that never
    // reads back.
    for (SenderRole role : {SenderRole::App, SenderRole::Plugin, SenderRole::Unknown}) {
        if (rawValue(role) == raw)
            return role;
    }
    return std::nullopt;
}

QString currentDeviceId()
{
    UserDefaults &defaults = UserDefaults::standard();
    const std::optional<QString> stored = defaults.string(deviceIdKey);
    if (stored && !stored->isEmpty())
        return *stored;

    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Stored before it is returned, so that later calls find this id instead of making another.
    defaults.setValue(deviceIdKey, created);
    return created;
}
