#pragma once

#include "onboarding/PollQuestion.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

// The onboarding poll as the registrar serves it: {"version": <int>, "questions": {<id>: PollQuestion},
// "commit"?: <text|null>}. The client shows only the "heard_from" question; the version and any other
// question are kept but not read, and the commit only travels back with the answers.
struct PollConfig {
    // The question about where the user heard of the product; a poll without it is of no use.
    static inline const QString heardFromQuestionId = QStringLiteral("heard_from");

    qint64 version = 0;
    QMap<QString, PollQuestion> questions;
    std::optional<QString> commit;

    // None when the bytes are not a JSON object, a required key is missing, or any key has the wrong
    // type ("version": "1" included). Other keys are ignored.
    static std::optional<PollConfig> fromJson(const QByteArray &json);
    static std::optional<PollConfig> fromJson(const QJsonObject &object);
    // Writes "commit" only when there is one.
    QJsonObject toJson() const;

    // The "heard_from" question when the poll has it with at least one option: what makes a poll usable.
    std::optional<PollQuestion> heardFromQuestion() const;

    bool operator==(const PollConfig &) const = default;
};
