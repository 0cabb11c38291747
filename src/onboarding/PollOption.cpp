#include "onboarding/PollOption.h"

#include "onboarding/PollJson.h"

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
    auto id = PollJson::requiredText(object, idKey);
    auto label = PollJson::requiredText(object, labelKey);
    auto kind = PollJson::requiredText(object, kindKey);
    if (!id || !label || !kind)
        return std::nullopt;
    return PollOption{*id, *label, *kind};
}

QJsonObject PollOption::toJson() const
{
    return {{idKey, id}, {labelKey, label}, {kindKey, kind}};
}
