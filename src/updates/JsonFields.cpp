/*
 * Parses an answer's body and reads its optional members, reporting unusable input through the
 * return value instead of an error text.
 */
#include "updates/JsonFields.h"

#include <QJsonDocument>
#include <QJsonValue>

std::optional<QJsonObject> JsonFields::answerWithAction(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QJsonObject object = document.object();
    if (!object.value(QStringLiteral("action")).isString())
        return std::nullopt;
    return object;
}

bool JsonFields::readOptionalText(const QJsonObject &object, const QString &key, std::optional<QString> &text)
{
    const QJsonValue value = object.value(key);
    // Absence counts as success and leaves `text` untouched, so a value the caller put there
    // earlier survives.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    text = value.toString();
    return true;
}
