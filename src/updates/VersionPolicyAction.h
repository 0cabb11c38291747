#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

// The client's standing under the servers' version policy: no constraint, a newer build recommended
// (the client stays usable), or an update required before the client may be used. Equal when the
// case and its payload are equal (an absent text equals only an absent text). Made only through the
// three constructors below, so a case never carries another case's payload.
struct VersionPolicyAction {
    Q_GADGET
    Q_PROPERTY(Kind kind MEMBER kind CONSTANT)
    Q_PROPERTY(QString minVersion READ minVersionText CONSTANT)
    Q_PROPERTY(QString recommended READ recommendedText CONSTANT)
    Q_PROPERTY(QString message READ messageText CONSTANT)

public:
    enum class Kind { Ok, RecommendUpgrade, ForceUpgrade };
    Q_ENUM(Kind)

    Kind kind = Kind::Ok;
    std::optional<QString> minVersion; // forceUpgrade only
    std::optional<QString> recommended;
    // The user-facing explanation, when the server gave one.
    std::optional<QString> message;

    static VersionPolicyAction ok() { return {}; }
    static VersionPolicyAction recommendUpgrade(std::optional<QString> recommended, std::optional<QString> message);
    static VersionPolicyAction forceUpgrade(std::optional<QString> minVersion, std::optional<QString> recommended,
                                            std::optional<QString> message);

    QString minVersionText() const { return minVersion.value_or(QString()); }
    QString recommendedText() const { return recommended.value_or(QString()); }
    QString messageText() const { return message.value_or(QString()); }

    // The developer's form for logs and test output: `forceUpgrade(minVersion: "2.0", recommended: nil, message: nil)`.
    QString rendering() const;

    bool operator==(const VersionPolicyAction &) const = default;
};

Q_DECLARE_METATYPE(VersionPolicyAction)
