/*
 * Both readers check the JSON type before converting, since `toString` alone would turn a wrong
 * type into an empty string.
 */
#include "onboarding/PollJson.h"

std::optional<QString> PollJson::requiredText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

bool PollJson::readOptionalText(const QJsonObject &object, const QString &key, std::optional<QString> &text)
{
    const QJsonValue value = object.value(key);
    // Cleared first, so no earlier value survives a false return.
    text.reset();
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    text = value.toString();
    return true;
}
