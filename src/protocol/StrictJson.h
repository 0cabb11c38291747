#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Reads JSON in which every key must hold its stated type: the registrar's answers and the onboarding
// poll, where one key of the wrong type makes the whole answer unusable (the opposite of LenientJson).
class StrictJson
{
public:
    // The body as a JSON object whose "action" is text (every registrar answer names one); none
    // when it is not JSON, not an object, or has no text under "action".
    static std::optional<QJsonObject> answerWithAction(const QByteArray &body);

    // The text under `key`; none when the key is missing or holds another type.
    static std::optional<QString> requiredText(const QJsonObject &object, const QString &key);

    // A key that may be absent or null. Stores its text, or none, in `text`; false when the key holds
    // another type.
    static bool readOptionalText(const QJsonObject &object, const QString &key, std::optional<QString> &text);
    // The same for a boolean.
    static bool readOptionalBool(const QJsonObject &object, const QString &key, std::optional<bool> &flag);

    StrictJson() = delete;
};
