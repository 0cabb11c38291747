#pragma once

#include "store/ChatMessage.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// Small values every handler of room events derives the same way.
namespace EventValues {

// A fresh id in the upper-case form message ids and transaction ids take everywhere.
QString newUuidString();
// The time a message is shown at: the event's time (milliseconds since 1970) when it has one
// (1 or more), else now.
QDateTime messageTime(qint64 ts);
// The signed-in user's events are the user's; every other one is the agent's.
MessageSender senderOf(bool isOwn);
// The member `key` of `object` when it is a string.
std::optional<QString> stringMember(const QJsonObject &object, const QString &key);

} // namespace EventValues
