#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The strict reading rules the poll records share: a key of the wrong JSON type spoils the whole poll.
namespace PollJson {

// The text under `key`, or none when the key is missing or holds anything else.
std::optional<QString> requiredText(const QJsonObject &object, const QString &key);

// A key that may be absent or null. Stores the text (or none) in `text`; false when the key holds
// another type.
bool readOptionalText(const QJsonObject &object, const QString &key, std::optional<QString> &text);

} // namespace PollJson
