#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

// Where one add-device pairing stands, as the pairing sheet shows it. Equal only when all four
// fields are equal (an absent text equals only an absent text).
struct DevicePairingState {
    Q_GADGET
    Q_PROPERTY(Phase phase MEMBER phase CONSTANT)
    Q_PROPERTY(QString pairId READ pairIdText CONSTANT)
    Q_PROPERTY(QString code READ codeText CONSTANT)
    Q_PROPERTY(QString message READ messageText CONSTANT)

public:
    // Raw values are the case names, in this order: "idle", "starting", "codeReady", "completed",
    // "expired", "cancelled", "failed".
    enum class Phase { Idle, Starting, CodeReady, Completed, Expired, Cancelled, Failed };
    Q_ENUM(Phase)

    Phase phase = Phase::Idle;
    std::optional<QString> pairId;
    std::optional<QString> code;
    std::optional<QString> message;

    static QString rawValue(Phase phase);
    // Exactly the seven raw values, case-sensitively; none for any other text.
    static std::optional<Phase> phaseFromRawValue(const QString &rawValue);

    QString pairIdText() const { return pairId.value_or(QString()); }
    QString codeText() const { return code.value_or(QString()); }
    QString messageText() const { return message.value_or(QString()); }

    bool operator==(const DevicePairingState &) const = default;
};

Q_DECLARE_METATYPE(DevicePairingState)
