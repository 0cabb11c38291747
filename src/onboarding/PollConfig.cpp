/*
 * Turns registrar JSON into a PollConfig and back. The bytes overload only checks the syntax and
 * the outer object, then hands over to the object overload, which passes each question to
 * PollQuestion. Parsing is all or nothing, while `heardFromQuestion` separately decides whether a
 * valid poll is of use.
 */
#include "onboarding/PollConfig.h"

#include "protocol/StrictJson.h"

#include <QJsonDocument>

#include <cmath>

namespace {

const QString versionKey = QStringLiteral("version");
const QString questionsKey = QStringLiteral("questions");
const QString commitKey = QStringLiteral("commit");

// A whole JSON number that fits a signed 64-bit integer ("1" as text or 1.5 do not).
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The upper bound is exclusive because the largest qint64, 2^63 - 1, has no exact double and
    // would round to 2^63. The lower bound, -2^63, is exact and allowed. 1.0 passes; 1.5 truncates
    // to 1 and fails.
    if (std::trunc(number) != number || number < -0x1p63 || number >= 0x1p63)
        return std::nullopt;
    // Read from the JSON value, not cast from `number`: a double cannot hold every integer above
    // 2^53.
    return value.toInteger();
}

} // namespace

std::optional<PollConfig> PollConfig::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

std::optional<PollConfig> PollConfig::fromJson(const QJsonObject &object)
{
    PollConfig poll;
    const auto version = wholeNumber(object.value(versionKey));
    const QJsonValue questions = object.value(questionsKey);
    if (!version || !questions.isObject() || !StrictJson::readOptionalText(object, commitKey, poll.commit))
        return std::nullopt;
    poll.version = *version;
    const QJsonObject entries = questions.toObject();
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        auto question = PollQuestion::fromJson(entry.value());
        // One malformed question rejects the poll, even when "heard_from" itself is fine.
        if (!question)
            return std::nullopt;
        poll.questions.insert(entry.key(), *question);
    }
    return poll;
}

QJsonObject PollConfig::toJson() const
{
    QJsonObject entries;
    for (auto question = questions.begin(); question != questions.end(); ++question)
        entries.insert(question.key(), question.value().toJson());
    QJsonObject object{{versionKey, version}, {questionsKey, entries}};
    if (commit)
        object.insert(commitKey, *commit);
    return object;
}

std::optional<PollQuestion> PollConfig::heardFromQuestion() const
{
    const auto question = questions.find(heardFromQuestionId);
    if (question == questions.end() || question->options.isEmpty())
        return std::nullopt;
    return *question;
}
