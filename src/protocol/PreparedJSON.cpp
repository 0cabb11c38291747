/*
 * Turns JSON text into a tree of PreparedJSONValue nodes. Qt's reader parses the UTF-8 bytes, then
 * the top-level object or array is converted recursively, so the result holds none of Qt's JSON
 * values.
 */
#include "protocol/PreparedJSON.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

std::optional<PreparedJSON> PreparedJSON::parsePreparedJSON(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    // Qt's reader itself refuses a scalar at the top level.
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isObject())
        return PreparedJSON{PreparedJSONValue::preparedFromJSONObject(document.object())};
    if (document.isArray())
        return PreparedJSON{PreparedJSONValue::preparedFromJSONObject(document.array())};
    return std::nullopt;
}
