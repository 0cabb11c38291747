#pragma once

#include "onboarding/PollOption.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// One question of the onboarding poll: {"title", "subtitle"?, "options": [PollOption, …]} with the
// options in display order.
struct PollQuestion {
    QString title;
    std::optional<QString> subtitle;
    QList<PollOption> options;

    // None when `value` is not an object, a required key is missing, or any key has the wrong type
    // (one bad option spoils the question). "subtitle" may be absent or null; other keys are ignored.
    static std::optional<PollQuestion> fromJson(const QJsonValue &value);
    // Writes "subtitle" only when there is one.
    QJsonObject toJson() const;

    bool operator==(const PollQuestion &) const = default;
};
