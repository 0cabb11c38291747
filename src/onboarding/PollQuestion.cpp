/*
 * Reads and writes one poll question, leaving each option to PollOption. A question is returned
 * only after its texts and the whole option list have passed, so callers never see a partly read
 * one.
 */
#include "onboarding/PollQuestion.h"

#include "protocol/StrictJson.h"

#include <QJsonArray>

namespace {
const QString titleKey = QStringLiteral("title");
const QString subtitleKey = QStringLiteral("subtitle");
const QString optionsKey = QStringLiteral("options");
} // namespace

std::optional<PollQuestion> PollQuestion::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    PollQuestion question;
    const auto title = StrictJson::requiredText(object, titleKey);
    if (!title || !StrictJson::readOptionalText(object, subtitleKey, question.subtitle))
        return std::nullopt;
    question.title = *title;
    const QJsonValue options = object.value(optionsKey);
    // An empty array passes here; `PollConfig::heardFromQuestion` is what turns down a question
    // without options.
    if (!options.isArray())
        return std::nullopt;
    for (const QJsonValue &element : options.toArray()) {
        auto option = PollOption::fromJson(element);
        if (!option)
            return std::nullopt;
        // Appending in array order keeps the display order, and `toJson` writes the options back
        // in that same order.
        question.options.append(*option);
    }
    return question;
}

QJsonObject PollQuestion::toJson() const
{
    QJsonArray options;
    for (const PollOption &option : this->options)
        options.append(option.toJson());
    QJsonObject object{{titleKey, title}, {optionsKey, options}};
    if (subtitle)
        object.insert(subtitleKey, *subtitle);
    return object;
}
