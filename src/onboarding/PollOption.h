#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One answer a poll question offers, in the registrar's JSON ({"id", "label", "kind"}).
struct PollOption {
    // A plain option, and one that asks for free text which becomes the answer text.
    static inline const QString choiceKind = QStringLiteral("choice");
    static inline const QString textKind = QStringLiteral("text");

    QString id;
    QString label;
    QString kind;

    // None unless `value` is an object whose three keys hold text; other keys are ignored.
    static std::optional<PollOption> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const PollOption &) const = default;
};
