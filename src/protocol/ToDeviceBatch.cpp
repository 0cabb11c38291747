#include "protocol/ToDeviceBatch.h"

#include "protocol/LenientJson.h"

#include <QJsonArray>
#include <QJsonDocument>

ToDeviceBatch ToDeviceBatch::parseToDeviceBatch(const QJsonValue &toDevice)
{
    const auto extension = LenientJson::object(toDevice);
    if (!extension)
        return {};
    const QJsonValue events = extension->value(QLatin1String("events"));
    // Only checked here, not copied: the array goes into the text exactly as it arrived.
    const auto objects = LenientJson::listOfObjects(events);
    if (!objects || objects->isEmpty())
        return {};
    ToDeviceBatch batch;
    batch.eventsJSON = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("events"), events}}).toJson(QJsonDocument::Compact));
    batch.count = objects->size();
    return batch;
}
