/*
 * Derives the small values that room event code needs, each from its arguments apart from the
 * fresh id and the current time.
 */
#include "rooms/EventValues.h"

#include <QUuid>

namespace EventValues {

QString newUuidString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QDateTime messageTime(qint64 ts)
{
    return ts >= 1 ? QDateTime::fromMSecsSinceEpoch(ts, Qt::UTC) : QDateTime::currentDateTimeUtc();
}

MessageSender senderOf(bool isOwn)
{
    return isOwn ? MessageSender::user : MessageSender::agent;
}

std::optional<QString> stringMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // An empty string still counts as present.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace EventValues
