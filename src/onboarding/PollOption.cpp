/*
 * Converts one poll option between JSON and its three texts, with the same keys in both directions
 * so that a written option can be read back.
 */
#include "onboarding/PollOption.h"

#include "protocol/StrictJson.h"

namespace {
const QString idKey = QStringLiteral("id");
const QString labelKey = QStringLiteral("label");
const QString kindKey = QStringLiteral("kind");
} // namespace

std::optional<PollOption> PollOption::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    auto id = StrictJson::requiredText(object, idKey);
    auto label = StrictJson::requiredText(object, labelKey);
    auto kind = StrictJson::requiredText(object, kindKey);
    if (!id || !label || !kind)
        return std::nullopt;
    // `kind` is not compared with the known kinds, so an unfamiliar one is still accepted.
    return PollOption{*id, *label, *kind};
}

QJsonObject PollOption::toJson() const
{
    return {{idKey, id}, {labelKey, label}, {kindKey, kind}};
}
