/*
 * Reads the two user lists of the encryption extension, falling back to the shared empty value
 * when an enclosing object is missing or of the wrong type.
 */
#include "protocol/SyncDeviceLists.h"

#include "protocol/LenientJson.h"

const SyncDeviceLists &SyncDeviceLists::empty()
{
    static const SyncDeviceLists value;
    return value;
}

SyncDeviceLists SyncDeviceLists::parseDeviceLists(const QJsonValue &e2ee)
{
    const auto extension = LenientJson::object(e2ee);
    if (!extension)
        return empty();
    const auto lists = LenientJson::object(*extension, QLatin1String("device_lists"));
    if (!lists)
        return empty();
    // The lists are read independently: a malformed "left" becomes empty while "changed" keeps its
    // users.
    return SyncDeviceLists{
        LenientJson::arrayOfStrings(lists->value(QLatin1String("changed"))).value_or(QStringList()),
        LenientJson::arrayOfStrings(lists->value(QLatin1String("left"))).value_or(QStringList()),
    };
}
