#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Reading the optional members of the registrar's answers, whose rule is strict: a member may be
// missing or null (then it is absent), but a value of another JSON type makes the whole answer
// unusable rather than being skipped.
class JsonFields
{
public:
    // The body as a JSON object whose "action" is text (every registrar answer names one); none
    // when it is not JSON, not an object, or has no text under "action".
    static std::optional<QJsonObject> answerWithAction(const QByteArray &body);

    // Sets `text` when the value under `key` is text; false when it is there, not null, and not text.
    static bool readOptionalText(const QJsonObject &object, const QString &key, std::optional<QString> &text);

    JsonFields() = delete;
};
