/*
 * Reads JSON values by exact type and reports a mismatch instead of hiding it. The optional
 * readers need two results, the value through the out parameter and the verdict as the return
 * value, because an absent key is acceptable and a wrong type is not.
 */
#include "protocol/StrictJson.h"

#include <QJsonDocument>
#include <QJsonValue>

std::optional<QString> StrictJson::requiredText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

bool StrictJson::readOptionalText(const QJsonObject &object, const QString &key, std::optional<QString> &text)
{
    const QJsonValue value = object.value(key);
    // Cleared before any test, so a caller's earlier value survives neither an absent key nor a
    // failure.
    text.reset();
    // An absent key reads as undefined, and an explicit null is treated the same way.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    text = value.toString();
    return true;
}

bool StrictJson::readOptionalBool(const QJsonObject &object, const QString &key, std::optional<bool> &flag)
{
    const QJsonValue value = object.value(key);
    flag.reset();
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isBool())
        return false;
    flag = value.toBool();
    return true;
}

std::optional<QJsonObject> StrictJson::answerWithAction(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QJsonObject object = document.object();
    // A missing "action" is undefined, so this one test covers both absence and a wrong type.
    if (!object.value(QStringLiteral("action")).isString())
        return std::nullopt;
    return object;
}
